// The hash of the game's file: the standard's test messages through each way of compressing the
// blocks that this processor has, and the two ways against each other on random messages.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/sha256.h"

namespace {

using Blocks = Sha256::Blocks;

std::vector<Blocks> UsableBlocks() {
    std::vector<Blocks> usable{Blocks::Portable};
    if (Sha256::CanUse(Blocks::ShaInstructions)) usable.push_back(Blocks::ShaInstructions);
    return usable;
}

const char* Name(Blocks blocks) { return blocks == Blocks::Portable ? "portable" : "SHA instructions"; }

// The message fed to one hash in parts of the given size (the last one shorter).
std::string Digest(Blocks blocks, const std::string& message, std::size_t part) {
    Sha256 hash(blocks);
    for (std::size_t at = 0; at < message.size(); at += part) {
        hash.Add(message.data() + at, std::min(part, message.size() - at));
    }
    return hash.HexDigest();
}

// The standard's test messages and their digests, whole and in parts that straddle the 64-byte blocks.
TEST(Sha256, KnownDigests) {
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Blocks blocks : UsableBlocks()) {
        for (const auto& c : cases) {
            for (const std::size_t part : {c.message.size() + 1, std::size_t{37}}) {
                EXPECT_EQ(Digest(blocks, c.message, part), c.digest)
                    << Name(blocks) << ", " << c.message.size() << " bytes in parts of " << part;
            }
        }
    }
}

// Random messages of every length up to a few blocks past the padding's edges, and a few MiB with
// a tail, hashed with the instructions (whole and in random parts) against the portable blocks.
TEST(Sha256, InstructionsAgreeWithPortable) {
    if (!Sha256::CanUse(Blocks::ShaInstructions)) GTEST_SKIP() << "this processor has no SHA instructions";
    std::mt19937 random(20270104);
    const auto message = [&](std::size_t size) {
        std::string text(size, '\0');
        for (char& c : text) c = static_cast<char>(random());
        return text;
    };
    std::vector<std::size_t> sizes;
    for (std::size_t size = 0; size <= 300; ++size) sizes.push_back(size);
    sizes.push_back((3 << 20) + 45);
    for (const std::size_t size : sizes) {
        const std::string text = message(size);
        const std::string portable = Digest(Blocks::Portable, text, text.size() + 1);
        EXPECT_EQ(Digest(Blocks::ShaInstructions, text, text.size() + 1), portable) << size << " bytes";
        Sha256 parts(Blocks::ShaInstructions);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t n = std::min<std::size_t>(random() % 300, text.size() - at);
            parts.Add(text.data() + at, n);
            at += n;
        }
        EXPECT_EQ(parts.HexDigest(), portable) << size << " bytes in random parts";
    }
}

}  // namespace
