// The diagnosis from one index of the image against its own sweeps: the same places, in the same
// order, with the same differences and proposals, and the same match lists, on random buffers
// with planted, edited copies and decoys (the index told to keep no offsets for some patterns,
// so that their runs are swept for beside the indexed ones), on every game signature under edits
// in a buffer large enough that the index refuses common runs by itself, and on the real program.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "diagnose.h"
#include "image_map.h"
#include "patching/scanner.h"
#include "signatures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Pattern = std::vector<std::int32_t>;
using Kind = diagnose::Difference::Kind;

// Everything a place says, in one line.
std::string Describe(const diagnose::Place& place) {
    std::string text = std::to_string(place.offset) + "+" + std::to_string(place.length) + " [";
    for (const auto& d : place.differences) {
        char item[64];
        std::snprintf(item, sizeof item, " %d@%d %02X>%02X x%d", static_cast<int>(d.kind), d.offset, d.expected,
                      d.found, d.count);
        text += item;
    }
    return text + " ] '" + place.proposed + "'" + (place.unique ? "" : " not unique") + " +" +
           std::to_string(place.appended);
}

std::vector<std::string> Describe(const std::vector<diagnose::Place>& places) {
    std::vector<std::string> out;
    for (const auto& place : places) out.push_back(Describe(place));
    return out;
}

// What the indexed searches of a set of signatures took from the index and what they swept for.
struct Tally {
    std::size_t runs = 0, swept = 0;  // runs of all Nearest searches, and those swept for
    std::size_t mixed = 0;            // searches that took some runs from the index, swept for others
    std::size_t matchesIndexed = 0;   // Matches answered from the index
    std::size_t withPlaces = 0;       // signatures with a place at all
};

// Builds one index over the buffer for every signature's needs, as the checker does, and holds
// each signature's Matches and Nearest with it to the same without it.
void Compare(const Bytes& image, const std::vector<Pattern>& signatures, scanner::IndexOptions options, int most,
             Tally& tally) {
    std::vector<Pattern> needed;
    for (const Pattern& p : signatures) {
        for (auto& part : diagnose::Needs(image.data(), image.size(), p)) needed.push_back(std::move(part));
        needed.push_back(p);
    }
    const diagnose::Occurrences occurrences(image.data(), image.size(), needed, options);
    for (const Pattern& p : signatures) {
        SCOPED_TRACE("signature " + diagnose::Text(p));
        diagnose::Counts swept, indexed;
        const auto want = diagnose::Nearest(image.data(), image.size(), p, most, &swept);
        const auto got = diagnose::Nearest(image.data(), image.size(), p, most, &indexed, &occurrences);
        ASSERT_EQ(Describe(got), Describe(want));
        EXPECT_EQ(indexed.places, swept.places);
        EXPECT_EQ(indexed.runs.size(), swept.runs.size());
        tally.runs += indexed.runs.size();
        tally.swept += indexed.swept;
        tally.mixed += indexed.swept > 0 && indexed.swept < indexed.runs.size();
        tally.withPlaces += !want.empty();
        ASSERT_EQ(diagnose::Matches(image.data(), image.size(), p, &occurrences),
                  diagnose::Matches(image.data(), image.size(), p));
        tally.matchesIndexed += occurrences.Of(p) != nullptr;
    }
}

// The filter loops this processor has, in turn.
std::vector<scanner::Filter> Filters() {
    std::vector<scanner::Filter> out;
    for (const auto f : {scanner::Filter::Portable, scanner::Filter::Ssse3, scanner::Filter::Avx2}) {
        if (scanner::FilterAvailable(f)) out.push_back(f);
    }
    return out;
}

// A copy of the code with an edit a game update makes: bytes changed, inserted or removed.
Bytes EditedCopy(Bytes code, std::mt19937& random, const std::uint8_t* alphabet, std::size_t letters) {
    auto draw = [&] { return alphabet[random() % letters]; };
    const int edits = static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !code.empty(); ++e) {
        const std::size_t at = random() % code.size();
        switch (random() % 3) {
        case 0: code[at] = draw(); break;
        case 1: code.insert(code.begin() + static_cast<std::ptrdiff_t>(at), 1 + random() % 9, draw()); break;
        default:
            code.erase(code.begin() + static_cast<std::ptrdiff_t>(at),
                       code.begin() + static_cast<std::ptrdiff_t>(std::min(code.size(), at + 1 + random() % 9)));
        }
    }
    return code;
}

// The signature's code: its fixed bytes, and drawn bytes for its wildcards.
Bytes CodeOf(const Pattern& p, std::mt19937& random, const std::uint8_t* alphabet, std::size_t letters) {
    Bytes code(p.size());
    for (std::size_t j = 0; j < p.size(); ++j) {
        code[j] = p[j] == -1 ? alphabet[random() % letters] : static_cast<std::uint8_t>(p[j]);
    }
    return code;
}

const std::uint8_t kAlphabet[] = {0x00, 0x48, 0x8B, 0x0F, 0xF3, 0x05, 0xC3, 0xE8};

// Random signatures over a few common instruction bytes, several per buffer, each planted with
// edits (near both ends too); the index keeps all, none or only the rarest of the patterns.
TEST(DiagnoseIndex, RandomBuffersAgreeWithTheSweep) {
    std::mt19937 random(4711);
    const auto filters = Filters();
    const std::size_t caps[] = {SIZE_MAX, 0, 1, 4};
    Tally tally;
    for (int trial = 0; trial < 120; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const std::size_t size = trial % 20 == 3 ? random() % 40 : 300 + random() % (trial % 7 == 0 ? 40000 : 3000);
        Bytes image(size);
        for (auto& b : image) b = random() % 4 == 0 ? kAlphabet[random() % 8] : static_cast<std::uint8_t>(random());
        std::vector<Pattern> signatures;
        for (int s = 0; s < 4; ++s) {
            const bool isLong = random() % 8 == 0;  // more runs than one sweep takes
            const int n = isLong ? 40 + static_cast<int>(random() % 16) : 2 + static_cast<int>(random() % 24);
            Pattern p(static_cast<std::size_t>(n));
            for (auto& e : p) e = random() % 3 == 0 ? -1 : kAlphabet[random() % 8];
            if (trial % 40 == 5 && s == 0) p.assign(p.size(), -1);  // no fixed byte
            if (trial % 40 == 6 && s == 0) p[0] = 0x8B05;           // matches no byte
            signatures.push_back(p);
            for (int k = 0; k < 3; ++k) {
                const Bytes code = EditedCopy(CodeOf(p, random, kAlphabet, 8), random, kAlphabet, 8);
                if (code.size() > size) continue;
                const std::size_t room = size - code.size();
                const std::size_t at = k == 0   ? std::min<std::size_t>(room, random() % 10)
                                       : k == 1 ? room - std::min<std::size_t>(room, random() % 10)
                                                : random() % (room + 1);
                std::copy(code.begin(), code.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
            }
        }
        const scanner::IndexOptions options{filters[trial % filters.size()], caps[trial % 4]};
        Compare(image, signatures, options, 1000, tally);
        if (HasFatalFailure()) return;
    }
    // Every way is taken: runs from the index, runs swept for, both in one search.
    EXPECT_GT(tally.withPlaces, 200u);
    EXPECT_GT(tally.swept, 0u);
    EXPECT_LT(tally.swept, tally.runs);
    EXPECT_GT(tally.mixed, 10u);
    EXPECT_GT(tally.matchesIndexed, 100u);
}

// Every game signature planted as it is, edited, and as decoys out of reach, in a buffer of
// 2 MiB made mostly of eight common instruction bytes: there the index itself keeps no offsets
// for the runs of those bytes, which would let more than 1 % of the positions through.
TEST(DiagnoseIndex, GameSignaturesUnderEdits) {
    std::mt19937 random(77);
    Bytes image(std::size_t{2} << 20);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = i < image.size() / 8 ? static_cast<std::uint8_t>(random()) : kAlphabet[random() % 8];
    }
    std::vector<Pattern> signatures;
    for (const auto& signature : scanbench::kSignatures) signatures.push_back(scanner::ParseSignature(signature.text));
    std::size_t at = 0x100;
    for (const Pattern& p : signatures) {
        for (int copy = 0; copy < 6; ++copy) {
            Bytes code = CodeOf(p, random, kAlphabet, 8);
            if (copy > 0) code = EditedCopy(code, random, kAlphabet, 8);
            if (copy == 5) {  // decoy: more fixed bytes changed than a place may have
                int changed = 0;
                for (std::size_t j = 0; j < p.size() && changed <= diagnose::MostChanged(p); ++j) {
                    if (p[j] == -1) continue;
                    code[j] ^= 0x11;
                    ++changed;
                }
            }
            ASSERT_LT(at + code.size(), image.size());
            std::copy(code.begin(), code.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
            at += 0x2000 + random() % 0x1000;
        }
    }
    for (const auto filter : Filters()) {
        SCOPED_TRACE(static_cast<int>(filter));
        Tally tally;
        Compare(image, signatures, {filter, SIZE_MAX}, 20, tally);
        if (HasFatalFailure()) return;
        EXPECT_EQ(tally.withPlaces, signatures.size());
        EXPECT_GT(tally.swept, 0u) << "no run was common enough to be refused";
        EXPECT_LT(tally.swept, tally.runs);
    }
}

Bytes MappedRealProgram() {
    const std::filesystem::path path = VELLORIN_REAL_PROGRAM;
    std::ifstream in(path, std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), {}};
    imagemap::Headers headers;
    std::string error;
    if (!imagemap::ReadHeaders(file.data(), file.size(), headers, error)) {
        ADD_FAILURE() << path << ": " << error << " (the real-program fixture fetches it)";
        return {};
    }
    return imagemap::LayOut(file.data(), file.size(), headers);
}

// The real program as it is (the game signatures find few exact places in it, so the nearest
// are what its own code holds), then with every game signature planted in it under an edit.
TEST(DiagnoseIndex, RealProgram) {
    Bytes image = MappedRealProgram();
    ASSERT_FALSE(image.empty());
    std::vector<Pattern> signatures;
    for (const auto& signature : scanbench::kSignatures) signatures.push_back(scanner::ParseSignature(signature.text));
    // As the checker asks: the largest cap the diagnosis uses.
    const scanner::IndexOptions options{scanner::Filter::Best, std::size_t{1} << 18};
    {
        SCOPED_TRACE("as it is");
        Tally tally;
        Compare(image, signatures, options, 6, tally);
        if (HasFatalFailure()) return;
        std::printf("real program: %zu of %zu runs swept for, %zu of %zu match lists from the index\n",
                    tally.swept, tally.runs, tally.matchesIndexed, signatures.size());
        EXPECT_LT(tally.swept, tally.runs);
    }
    {
        SCOPED_TRACE("with edited sites");
        std::mt19937 random(3);
        const std::uint8_t code[] = {0x48, 0x8B, 0x0F, 0xF3, 0x44, 0x41, 0x89, 0xC0};
        std::size_t at = image.size() / 3;
        for (const Pattern& p : signatures) {
            const Bytes edited = EditedCopy(CodeOf(p, random, code, 8), random, code, 8);
            std::copy(edited.begin(), edited.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
            at += 0x10000 + random() % 0x1000;
        }
        Tally tally;
        Compare(image, signatures, options, 6, tally);
    }
}

}  // namespace
