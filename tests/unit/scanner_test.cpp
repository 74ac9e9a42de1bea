/*
 * Checks the signature search in two layers. The first goes through text: a signature is parsed
 * into 32-bit elements, where -1 matches any byte, and PatternScan looks for them in a fake image
 * whose size it takes from the PE headers. The second hands scanner::Find raw buffers and
 * ready-made patterns, and holds its answer against scanner::FindReference over seeded random
 * data, then against known positions at the edges of the range. Both layers rest on one rule: a
 * start offset counts while offset + n stays below the size, so a match touching the last byte is
 * missed.
 */
#include "patching/pattern_scan.h"
#include "patching/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Pattern = std::vector<std::int32_t>;

// A loaded image: "MZ", e_lfanew 0x40, "PE\0\0" and SizeOfImage at 0x90, the rest 0x90 (NOPs)
// from 0x100 on. Its buffer is exactly SizeOfImage long, so an overread trips the sanitizer.
struct FakeImage {
    // The size must be at least 0x100, or the fill would begin past the end of the buffer. At
    // exactly 0x100 the image is headers with no NOPs behind them.
    explicit FakeImage(std::size_t size) : bytes(size, 0) {
        std::fill(bytes.begin() + 0x100, bytes.end(), 0x90);
        bytes[0] = 'M';
        bytes[1] = 'Z';
        Put32(0x3C, 0x40);
        // Stored little-endian, so memory holds 50 45 00 00, which a signature further down looks
        // for at 0x40.
        Put32(0x40, 0x00004550);
        SetSizeOfImage(static_cast<std::uint32_t>(size));
    }
    void Put32(std::size_t offset, std::uint32_t value) { std::memcpy(&bytes[offset], &value, 4); }
    // 0x50 is the 4-byte PE signature, the 20-byte file header and 56 bytes of the optional
    // header, which puts the field at 0x90. The buffer keeps its length, so a value above it would
    // send a scan past the end.
    void SetSizeOfImage(std::uint32_t size) { Put32(0x40 + 0x50, size); }
    // Overwrites in place and does not grow the buffer: offset plus the length of the code must
    // not exceed the image size.
    void Write(std::size_t offset, std::vector<std::uint8_t> code) {
        std::copy(code.begin(), code.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    // The match offset, or -1 for none.
    std::ptrdiff_t Scan(const char* signature) {
        // A hit on the first byte is offset 0, so a miss needs a value that no offset can take.
        const std::uint8_t* hit = PatternScan(bytes.data(), signature);
        return hit ? hit - bytes.data() : -1;
    }
    std::vector<std::uint8_t> bytes;
};

std::string Wildcards(std::size_t count) {
    std::string text;
    for (std::size_t k = 0; k < count; ++k) text += k ? " ??" : "??";
    return text;
}

TEST(ParseSignature, ReadsTokensAsTheTextStands) {
    const struct {
        const char* text;
        Pattern expected;
    } cases[] = {
        {"", {}},
        {"8B 05 ?? ?? 00 FF", {0x8B, 0x05, -1, -1, 0x00, 0xFF}},
        {"75 ? C7 05 ? ? ? ? 01 00 00 00 C3", {0x75, -1, 0xC7, 0x05, -1, -1, -1, -1, 1, 0, 0, 0, 0xC3}},
        {"8b c7 0f", {0x8B, 0xC7, 0x0F}},
        {"8B05", {0x8B05}},                  // glued digits are one element
        {"AA  BB   CC", {0xAA, 0xBB, 0xCC}},  // strtoul skips the extra spaces
        {"AA BB ", {0xAA, 0xBB}},             // the separator after the last token
        {"AA  ??", {0xAA, 0, -1}},            // a space before a wildcard reads as 0
        {"AA  ", {0xAA, 0}},
        {"??AA", {-1, 0x0A}},                 // the character after a token is skipped unseen
        {"?AA", {-1, 0x0A}},
        {"???", {-1}},
        {"?", {-1}},
        {" \t\n\v\f\r8B", {0x8B}},
        {"+8B", {0x8B}},
        {"0x8B 0X05", {0x8B, 0x05}},
        {"0x", {0}},                          // no digit after 0x: the 0 alone is read
        {"0xG1", {0, 0, 1}},
        {"G1", {0, 1}},                       // no digit: value 0, token ends at the cursor
        {"- 5", {0, 5}},
        {"-1", {-1}},                         // negated in 32 bits: FFFFFFFF, a wildcard
        {"-5", {-5}},
        {"-0x10", {-16}},
        {"-FFFFFFFF", {1}},
        {"FFFFFFFF", {-1}},
        {"FFFFFFFE", {-2}},
        {"100000000", {-1}},                  // too large for 32 bits
        {"-100000000", {-1}},
        {"123456789ABCDEF0123 05", {-1, 0x05}},
    };
    for (const auto& c : cases) {
        // The quotes make leading and trailing spaces visible in a failure.
        EXPECT_EQ(scanner::ParseSignature(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(PatternScan, FindsTheLowestMatchInTheImage) {
    FakeImage image(0x200);
    image.Write(0x120, {0x75, 0x12, 0xC7, 0x05, 0x44, 0x33, 0x22, 0x11, 0x01, 0x00, 0x00, 0x00, 0xC3});
    image.Write(0x140, {0xE8, 0x00, 0xFF, 0xC3});
    image.Write(0x150, {0x8B, 0x05, 0x10});
    const struct {
        const char* signature;
        std::ptrdiff_t expected;
    } cases[] = {
        {"75 ? C7 05 ? ? ? ? 01 00 00 00 C3", 0x120},
        {"75 ?? C7 05 ?? ?? ?? ?? 01 00 00 00 C3", 0x120},
        {"75 ?? c7 05 ?? ?? ?? ?? 01 00 00 00 c3", 0x120},
        {"75 12  C7   05 ", 0x120},
        {"E8 ?? ?? C3", 0x140},   // the wildcards stand on 00 and FF
        {"E8 ? ? C3", 0x140},
        {"?? 00 FF C3", 0x140},
        {"8B 05", 0x150},
        {"8B05", -1},
        {"4D 5A", 0},             // the headers are searched too
        {"", 0},
        {"50 45 00 00", 0x40},
        {"75 13 C7 05", -1},
        {"75  ?? C7 05", -1},     // the extra space makes a 00 element
    };
    for (const auto& c : cases) EXPECT_EQ(image.Scan(c.signature), c.expected) << '"' << c.signature << '"';
}

TEST(PatternScan, AChangedFirstMatchGivesTheNextOne) {
    FakeImage image(0x400);
    image.Write(0x180, {0x8B, 0x45, 0x10, 0x03, 0xC2, 0x89, 0x45, 0x10});
    image.Write(0x300, {0x8B, 0x4D, 0x20, 0x03, 0xC2, 0x89, 0x4D, 0x20});
    const char* signature = "8B ?? ?? 03 C2 89 ?? ??";
    EXPECT_EQ(image.Scan(signature), 0x180);
    // 0x185 is the sixth byte of the first match, the 89 its signature fixes. With 90 there the
    // first five elements still match and the sixth fails, so the scan has to go on to 0x300.
    image.Write(0x185, {0x90, 0x90, 0x90});
    EXPECT_EQ(image.Scan(signature), 0x300);
    image.Write(0x305, {0x90, 0x90, 0x90});
    EXPECT_EQ(image.Scan(signature), -1);
}

// The last start offset tried is size - n - 1: a match ending exactly at the end is not found.
TEST(PatternScan, StopsOneOffsetShortOfTheEnd) {
    for (std::size_t size : {0x100u, 0x101u, 0x10Fu, 0x110u, 0x13Fu, 0x140u, 0x141u, 0x1C7u}) {
        // For size 0x100 the three bytes start at 0xFD, while the last start tried for three
        // elements is 0xFC. Two elements may start at 0xFD, so the shorter signature is found in
        // the same place.
        FakeImage image(size);
        image.Write(size - 3, {0xAB, 0xCD, 0xEF});
        EXPECT_EQ(image.Scan("AB CD EF"), -1) << size;
        EXPECT_EQ(image.Scan("AB CD"), static_cast<std::ptrdiff_t>(size - 3)) << size;
        image.Write(size - 4, {0xAB, 0xCD, 0xEF});
        EXPECT_EQ(image.Scan("AB CD EF"), static_cast<std::ptrdiff_t>(size - 4)) << size;
    }
}

TEST(PatternScan, ASignatureAsLongAsTheImageIsNotFound) {
    FakeImage image(0x100);
    // With 0xFF elements, offset 0 is the one start left. From 0x100 on, size - n - 1 is below
    // zero, which must end the search and not wrap round to a huge unsigned range.
    EXPECT_EQ(image.Scan(Wildcards(0xFF).c_str()), 0);
    EXPECT_EQ(image.Scan(Wildcards(0x100).c_str()), -1);
    EXPECT_EQ(image.Scan(Wildcards(0x101).c_str()), -1);
    EXPECT_EQ(image.Scan(("4D 5A " + Wildcards(0x100)).c_str()), -1);
}

TEST(PatternScan, ReadsSizeOfImageAtEachCall) {
    FakeImage image(0x200);
    image.Write(0x1F0, {0x39, 0xAF, 0x48, 0x09, 0x00, 0x00});
    const char* signature = "39 AF 48 09 00 00";
    EXPECT_EQ(image.Scan(signature), 0x1F0);
    // The match covers 0x1F0 to 0x1F5, so a size of 0x1F6 makes it end exactly at the end and
    // 0x1F7 leaves the one spare byte it needs. The buffer stays 0x200 long throughout.
    image.SetSizeOfImage(0x1F6);
    EXPECT_EQ(image.Scan(signature), -1);
    image.SetSizeOfImage(0x1F7);
    EXPECT_EQ(image.Scan(signature), 0x1F0);
    image.SetSizeOfImage(0);
    // A size of 0 has no start offset at all, so even the empty signature, which otherwise matches
    // at 0, finds nothing.
    EXPECT_EQ(image.Scan(""), -1);
}

// Bytes like compiled x86-64 code: common instruction shapes with small displacements.
std::vector<std::uint8_t> CodeLike(std::mt19937& random, std::size_t size) {
    static const std::vector<std::vector<int>> shapes = {
        // -1 stands for an operand byte.
        {0x48, 0x8B, -1, -1}, {0x48, 0x89, -1, -1}, {0x8B, -1, -1}, {0x89, -1, -1},
        {0xE8, -1, -1, -1, -1}, {0xE9, -1, -1, -1, -1}, {0x0F, 0x84, -1, -1, -1, -1},
        {0x75, -1}, {0x74, -1}, {0x48, 0x83, 0xEC, -1}, {0x48, 0x83, 0xC4, -1}, {0xC3},
        {0xF3, 0x0F, 0x10, -1, -1}, {0xF3, 0x0F, 0x59, -1, -1}, {0xF3, 0x0F, 0x11, -1, -1},
        {0x66, 0x0F, 0x6E, -1}, {0x0F, 0x28, -1}, {0xC7, 0x45, -1, -1, -1, 0x00, 0x00},
        {0x41, 0xB9, -1, -1, 0x00, 0x00}, {0xB9, 0x00, 0x00, 0x00, 0x01}, {0x44, 0x8B, -1, -1},
        {0x4C, 0x89, 0x64, 0x24, -1}, {0x48, 0x8D, 0x0D, -1, -1, -1, -1}, {0x83, 0xF8, 0x01},
        {0x03, 0xC2}, {0x33, 0xC0}, {0xFF, 0x15, -1, -1, -1, -1}, {0x90}, {0xCC}, {0x00, 0x00},
    };
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < size) {
        for (int b : shapes[random() % shapes.size()]) {
            const unsigned r = random();
            // An operand byte is 00 for a quarter of the draws and FF for an eighth; otherwise it
            // is the second byte of the draw. For r = 0x12345, r & 3 is 1 and r & 7 is 5, so 0x23
            // is stored.
            bytes.push_back(static_cast<std::uint8_t>(b >= 0 ? b : (r & 3) == 0 ? 0 : (r & 7) == 1 ? 0xFF : r >> 8));
        }
    }
    // The last shape may run past the size, so it is cut off in the middle.
    bytes.resize(size);
    return bytes;
}

std::vector<std::uint8_t> Uniform(std::mt19937& random, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Two byte values only, so that partial and full matches are everywhere.
std::vector<std::uint8_t> LowEntropy(std::mt19937& random, std::size_t size) {
    const std::uint8_t values[][2] = {{0x00, 0xFF}, {0x48, 0x8B}, {0x00, 0x01}};
    // The pair is drawn once per image, so a whole image is made of the same two values.
    const auto& pair = values[random() % 3];
    std::vector<std::uint8_t> bytes(size);
    // The comparison is the index: the second value of the pair comes up about once in eight
    // bytes.
    for (auto& b : bytes) b = pair[random() % 8 == 0];
    return bytes;
}

// A piece of the image at a random place, with wildcards, a changed byte or an element that
// matches no byte thrown in; sometimes longer than the image.
Pattern SignatureFrom(std::mt19937& random, const std::vector<std::uint8_t>& bytes) {
    // One signature in eight is as long as the image or up to two elements longer; the others have
    // 0 to 39 elements, which can also exceed a small image.
    const std::size_t n = random() % 8 == 0 ? bytes.size() + random() % 3 : random() % 40;
    // The + 1 lets the piece end exactly at the end of the image, where the search must miss it.
    const std::size_t start = n < bytes.size() ? random() % (bytes.size() - n + 1) : 0;
    // 0 leaves every element fixed and 4 turns every one into a wildcard.
    const unsigned wildcardShare = random() % 5;  // in quarters
    Pattern pattern(n);
    for (std::size_t j = 0; j < n; ++j) {
        pattern[j] = start + j < bytes.size() ? bytes[start + j] : static_cast<int>(random() % 256);
        if (random() % 4 < wildcardShare) pattern[j] = -1;
    }
    if (n > 0 && random() % 3 == 0) pattern[random() % n] = static_cast<int>(random() % 256);
    // 0x8B05 and -2 are neither a byte value nor the wildcard -1, so such an element must fail at
    // every offset.
    if (n > 0 && random() % 16 == 0) pattern[random() % n] = random() % 2 ? 0x8B05 : -2;
    return pattern;
}

TEST(Find, AgreesWithThePlainForwardSearch) {
    const struct {
        const char* kind;
        std::vector<std::uint8_t> (*make)(std::mt19937&, std::size_t);
        std::uint32_t seed;
    } sources[] = {{"uniform", Uniform, 1}, {"low-entropy", LowEntropy, 2}, {"code-like", CodeLike, 3}};
    for (const auto& source : sources) {
        // The generator runs on from round to round, so a reported round is reached again by
        // replaying its source from the seed.
        std::mt19937 random(source.seed);
        for (int round = 0; round < 3000; ++round) {
            // Three sizes in four stay below 300, where the ends of the range weigh most; size 0
            // can come up too.
            const std::size_t size = round % 4 == 0 ? random() % 5000 : random() % 300;
            const std::vector<std::uint8_t> bytes = source.make(random, size);
            for (int k = 0; k < 4; ++k) {
                const Pattern pattern = SignatureFrom(random, bytes);
                const auto* expected = scanner::FindReference(bytes.data(), bytes.size(), pattern);
                ASSERT_EQ(scanner::Find(bytes.data(), bytes.size(), pattern), expected)
                    << source.kind << " seed " << source.seed << " round " << round << " size " << size
                    << " n " << pattern.size();
            }
        }
    }
}

// Around every block edge of the vector search: a match at 0, at size - n - 1, and at size - n.
TEST(Find, MatchesAtTheEdgesOfTheRange) {
    std::mt19937 random(4);
    for (std::size_t size = 1; size < 300; ++size) {
        // Each pattern contains 0xD6. Between them they cover a single byte, wildcards in the
        // middle and at both ends, and two fixed bytes far apart.
        for (const Pattern& pattern : {Pattern{0xD6}, Pattern{0xD6, -1, 0xD7}, Pattern{-1, 0xD6, 0xD7, -1},
                                       Pattern{0xD6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                               -1, -1, -1, -1, -1, -1, 0xD7}}) {
            const std::size_t n = pattern.size();
            // Without a spare byte there is no valid start, and size - n - 1 below would wrap.
            if (n >= size) continue;
            std::vector<std::uint8_t> base = CodeLike(random, size);
            // Takes chance 0xD6 bytes out of the base, so the planted match is the only one and
            // its position is certain.
            std::replace(base.begin(), base.end(), std::uint8_t{0xD6}, std::uint8_t{0x90});
            auto placed = [&](std::size_t at) {
                std::vector<std::uint8_t> bytes = base;
                for (std::size_t j = 0; j < n; ++j) {
                    // Wildcard positions keep the base's byte, so what lies under them varies with
                    // the random code.
                    if (pattern[j] != -1) bytes[at + j] = static_cast<std::uint8_t>(pattern[j]);
                }
                return bytes;
            };
            const auto atStart = placed(0);
            const auto atLast = placed(size - n - 1);
            const auto atEnd = placed(size - n);
            EXPECT_EQ(scanner::Find(atStart.data(), size, pattern), atStart.data()) << size << " n " << n;
            EXPECT_EQ(scanner::Find(atLast.data(), size, pattern), atLast.data() + size - n - 1) << size << " n " << n;
            EXPECT_EQ(scanner::Find(atEnd.data(), size, pattern), nullptr) << size << " n " << n;
            EXPECT_EQ(scanner::FindReference(atEnd.data(), size, pattern), nullptr) << size << " n " << n;
        }
    }
}

TEST(Find, WildcardsOnlyMatchAtTheStartWhileTheImageIsLonger) {
    const std::vector<std::uint8_t> bytes(100, 0xFF);
    // 99 wildcards on 100 bytes leave offset 0 as the single start.
    for (std::size_t n : {0u, 1u, 17u, 99u}) {
        EXPECT_EQ(scanner::Find(bytes.data(), bytes.size(), Pattern(n, -1)), bytes.data()) << n;
    }
    for (std::size_t n : {100u, 101u}) EXPECT_EQ(scanner::Find(bytes.data(), bytes.size(), Pattern(n, -1)), nullptr) << n;
    EXPECT_EQ(scanner::Find(bytes.data(), 0, Pattern{}), nullptr);
}

}  // namespace
