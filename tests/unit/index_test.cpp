// The signature index on small buffers whose matches are worked out by hand: what it keeps,
// what it answers after writes, and when PatternScan answers from it. Each case runs with every
// filter loop this processor has.

#include "patching/index.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "patching/jump.h"
#include "patching/pattern_scan.h"
#ifdef _WIN32
#include "patching/memory.h"
#endif
#include "patching/scanner.h"

namespace {

using scanner::Filter;
using scanner::Pattern;
using scanner::PatternIndex;
using Offsets = std::vector<std::uint32_t>;

std::vector<Filter> Filters() {
    std::vector<Filter> filters;
    for (Filter f : {Filter::Portable, Filter::Ssse3, Filter::Avx2}) {
        if (scanner::FilterAvailable(f)) filters.push_back(f);
    }
    return filters;
}

// 0x90 filler with runs written at the given offsets.
using Runs = std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>>;

std::vector<std::uint8_t> Buffer(std::size_t size, const Runs& runs) {
    std::vector<std::uint8_t> bytes(size, 0x90);
    for (const auto& [at, run] : runs) std::memcpy(bytes.data() + at, run.data(), run.size());
    return bytes;
}

TEST(PatternIndex, KeepsEveryMatchTheSearchWouldTry) {
    const std::vector<std::uint8_t> texture = {0x75, 0x10, 0xB9, 0x00, 0x00, 0x00, 0x01, 0xFF};
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        Pattern pattern;
        Offsets expected;
    } cases[] = {
        {"three places, one at 0", Buffer(300, {{0, texture}, {100, texture}, {291, texture}}),
         {0x75, -1, 0xB9, 0x00, 0x00, 0x00, 0x01, 0xFF}, {0, 100, 291}},
        // size 300, n 8: the last offset tried is 291; a match ending at the end is not kept.
        {"one ending at the end", Buffer(300, {{200, texture}, {292, texture}}),
         {0x75, -1, 0xB9, 0x00, 0x00, 0x00, 0x01, 0xFF}, {200}},
        {"overlapping", Buffer(64, {{10, {0xAB, 0xAB, 0xAB, 0xAB}}}), {0xAB, -1, 0xAB}, {10, 11}},
        // 62 is size - n - 1, the last offset tried; 63 is not tried.
        {"one fixed byte", Buffer(64, {{3, {0xD6}}, {62, {0xD6}}, {63, {0xD6}}}), {0xD6}, {3, 62}},
        {"fixed byte last, wildcards first", Buffer(64, {{20, {0xD6}}}), {-1, -1, -1, -1, -1, -1, -1, -1, 0xD6}, {12}},
        {"longer than the slots reach", Buffer(128, {{40, {0x41}}, {70, {0x99}}}),
         {0x41, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
          -1, -1, -1, -1, -1, 0x99},
         {40}},
        {"no match", Buffer(64, {}), {0x39, 0xAF, 0x48, 0x09}, {}},
        {"as long as the buffer", Buffer(4, {{0, {0x90, 0x90, 0x90, 0x90}}}), {0x90, 0x90, 0x90, 0x90}, {}},
        {"longer than the buffer", Buffer(4, {}), {0x90, 0x90, 0x90, 0x90, 0x90, 0x90}, {}},
        {"longer than the buffer, wildcards first", Buffer(4, {}), {-1, -1, -1, -1, -1, 0x90}, {}},
        {"a buffer of one byte", Buffer(1, {}), {0x90}, {}},
        {"a buffer of two bytes", Buffer(2, {}), {0x90}, {0}},
    };
    for (const Filter filter : Filters()) {
        for (const auto& c : cases) {
            const PatternIndex index(c.bytes.data(), c.bytes.size(), {c.pattern}, {filter});
            EXPECT_EQ(index.Offsets(0), c.expected) << c.what << " filter " << static_cast<int>(filter);
        }
    }
}

TEST(PatternIndex, PatternsWhoseOffsetsItDoesNotKeep) {
    const auto bytes = Buffer(64, {{8, {0x39, 0xAF, 0x48, 0x09}}, {20, {0x39, 0xAF, 0x48, 0x09}}});
    const Pattern setFullscreenEnd = {0x39, 0xAF, 0x48, 0x09};
    const PatternIndex index(bytes.data(), bytes.size(),
                             {{-1, -1}, {}, Pattern(64, -1), {0x8B05}, {0x90, -2}, {0x90, 0x90}, setFullscreenEnd,
                              setFullscreenEnd});
    ASSERT_EQ(index.PatternCount(), 8u);
    // Only wildcards: every offset; the first is the buffer's start while the buffer is longer.
    EXPECT_FALSE(index.Kept(0));
    EXPECT_EQ(index.First(0), bytes.data());
    EXPECT_EQ(index.First(1), bytes.data());
    EXPECT_EQ(index.First(2), nullptr);
    // An element that is no byte value: nowhere.
    EXPECT_TRUE(index.Kept(3));
    EXPECT_EQ(index.First(3), nullptr);
    EXPECT_TRUE(index.Offsets(4).empty());
    EXPECT_EQ(index.First(4), nullptr);
    // Identical patterns are one.
    EXPECT_EQ(index.Offsets(6), (Offsets{8, 20}));
    EXPECT_EQ(&index.PatternAt(7), &index.PatternAt(6));

    // More matches than it may keep.
    const PatternIndex capped(bytes.data(), bytes.size(), {setFullscreenEnd}, {Filter::Best, 1});
    EXPECT_FALSE(capped.Kept(0));
    EXPECT_TRUE(capped.Offsets(0).empty());
    EXPECT_EQ(capped.First(0), bytes.data() + 8);

    // In a large buffer, the filler itself: nearly every position would pass the filter.
    const auto large = Buffer(std::size_t{1} << 20, {{0x1000, {0x39, 0xAF, 0x48, 0x09}}});
    const PatternIndex common(large.data(), large.size(), {{0x90, 0x90}, {0x90, -1, 0x39}, setFullscreenEnd});
    EXPECT_FALSE(common.Kept(0));
    EXPECT_EQ(common.First(0), large.data());
    EXPECT_TRUE(common.Kept(1));  // its rare byte carries it
    EXPECT_EQ(common.Offsets(1), (Offsets{0x1000 - 2}));
    EXPECT_TRUE(common.Kept(2));
    EXPECT_EQ(common.Offsets(2), (Offsets{0x1000}));
}

// A write that breaks the first match makes the next one first; one that makes a match is kept
// after Recheck, at either edge of the written range, and one past the end is cut.
TEST(PatternIndex, AnswersForTheBytesAsTheyAreNow) {
    for (const Filter filter : Filters()) {
        std::vector<std::uint8_t> bytes = Buffer(200, {{50, {0x03, 0xC2, 0x89}}, {120, {0x03, 0xC2, 0x89}}});
        PatternIndex index(bytes.data(), bytes.size(), {{0x03, 0xC2, 0x89}}, {filter});
        auto write = [&](std::size_t at, std::vector<std::uint8_t> run) {
            std::memcpy(bytes.data() + at, run.data(), std::min(run.size(), bytes.size() - at));
            index.Recheck(at, run.size());
        };
        EXPECT_EQ(index.First(0), bytes.data() + 50);
        write(51, {0x90});
        EXPECT_EQ(index.First(0), bytes.data() + 120);
        EXPECT_EQ(index.Offsets(0), (Offsets{50, 120}));  // kept, though it no longer matches
        write(9, {0xC2, 0x89});
        write(8, {0x03});  // makes a match that begins with the written byte
        EXPECT_EQ(index.First(0), bytes.data() + 8);
        write(32, {0x03, 0xC2});
        write(34, {0x89});  // makes a match that ends with the written byte
        EXPECT_EQ(index.Offsets(0), (Offsets{8, 32, 50, 120}));
        write(51, {0xC2});  // the first place again
        EXPECT_EQ(index.Offsets(0), (Offsets{8, 32, 50, 120}));
        write(8, {0x90});
        write(32, {0x90});
        EXPECT_EQ(index.First(0), bytes.data() + 50);
        write(196, {0x03, 0xC2, 0x89, 0x90, 0x90, 0x90});  // reaches past the end; 196 is size - n - 1
        EXPECT_EQ(index.Offsets(0).back(), 196u);
        index.Recheck(500, 4);
        EXPECT_EQ(index.Offsets(0).size(), 5u);
    }
}

using Starts = std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>>;

Starts AsTuples(const std::vector<JumpStart>& starts) {
    Starts out;
    for (const JumpStart& s : starts) out.emplace_back(s.at, s.length, s.behind);
    return out;
}

// What the index should hold: each range's JumpStartsIn, each with JumpStartOf.
Starts StartsOfRanges(const std::vector<std::uint8_t>& bytes,
                      const std::vector<std::pair<std::size_t, std::size_t>>& ranges) {
    std::vector<JumpStart> starts;
    for (const auto& [from, to] : ranges) {
        std::vector<std::uint32_t> offsets;
        JumpStartsIn(bytes.data(), bytes.size(), from, to, offsets);
        for (const std::uint32_t at : offsets) starts.push_back(JumpStartOf(bytes.data(), bytes.size(), at));
    }
    return AsTuples(starts);
}

// This test's own program file: real x86-64 code.
std::vector<std::uint8_t> OwnProgram() {
#ifdef _WIN32
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
#else
    const char* path = "/proc/self/exe";
#endif
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

TEST(JumpStartOf, TheFormsLengthAndTheBytesBehindItUpToTheEnd) {
    const std::vector<std::uint8_t> rel = {0xE9, 1, 2, 3, 4, 0xAA, 0xBB};
    const JumpStart a = JumpStartOf(rel.data(), rel.size(), 0);
    EXPECT_EQ(std::make_tuple(a.at, a.length, a.behind), std::make_tuple(0u, 5u, std::uint64_t{0xBBAA}));
    std::vector<std::uint8_t> absolute = {0x90, 0xFF, 0x25, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    for (std::uint8_t v = 0x11; v <= 0x99; v += 0x11) absolute.push_back(v);
    const JumpStart b = JumpStartOf(absolute.data(), absolute.size(), 1);
    EXPECT_EQ(std::make_tuple(b.at, b.length, b.behind), std::make_tuple(1u, 14u, std::uint64_t{0x8877665544332211}));
    // A form cut by the end has no length; the bytes behind its first byte are kept.
    const JumpStart c = JumpStartOf(absolute.data(), 5, 1);
    EXPECT_EQ(std::make_tuple(c.length, c.behind), std::make_tuple(0u, std::uint64_t{0x0000000025FF}));
}

// The index takes each jump start with its bytes in its own pass, in parts several threads take,
// over ranges that begin and end inside a part, a chunk and a vector round; and keeps them as
// the bytes are after writes that reach the bytes behind a form. Random bytes thick with the
// forms' opcodes, and this program's own code.
TEST(PatternIndex, ItsJumpStartsAreEachRangesWithTheirBytes) {
    std::mt19937 random(24);
    const std::uint8_t kLikely[] = {0xE9, 0xFF, 0x25, 0x00, 0x48, 0xB8, 0xE0, 0x68, 0xC3, 0xC7, 0x44, 0x24, 0x04};
    std::vector<std::uint8_t> noisy((5u << 19) + 77);
    for (std::uint8_t& b : noisy) {
        b = random() % 3 == 0 ? static_cast<std::uint8_t>(random()) : kLikely[random() % std::size(kLikely)];
    }
    const std::vector<std::uint8_t> own = OwnProgram();
    ASSERT_GT(own.size(), std::size_t{1} << 16);
    for (std::vector<std::uint8_t> bytes : {noisy, own}) {
        const std::size_t size = bytes.size();
        // A 14-byte and a 12-byte form, whose kept bytes end 21 and 19 bytes behind their first.
        const std::size_t longest = 0x5000, moved = 0x6000;
        const std::uint8_t absolute[] = {0xFF, 0x25, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
        const std::uint8_t viaRax[] = {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xE0};
        std::memcpy(&bytes[longest], absolute, sizeof absolute);
        std::memcpy(&bytes[moved], viaRax, sizeof viaRax);
        const std::vector<std::pair<std::size_t, std::size_t>> ranges = {
            {3, 4093}, {4103, (1u << 20) + 4099}, {(1u << 20) + 9000, size - 9}, {size - 5, size}};
        for (const Filter filter : Filters()) {
            for (const std::vector<Pattern>& patterns : {std::vector<Pattern>{{0x0F, 0x2F, -1, 0x76}}, std::vector<Pattern>{}}) {
                PatternIndex index(bytes.data(), size, patterns, {filter, 4096, 3, ranges});
                ASSERT_EQ(AsTuples(index.JumpStarts()), StartsOfRanges(bytes, ranges)) << static_cast<int>(filter);
            }
        }
        PatternIndex index(bytes.data(), size, {{0x0F, 0x2F, -1, 0x76}}, {Filter::Best, 4096, 3, ranges});
        const std::vector<JumpStart> before = index.JumpStarts();
        ASSERT_GT(before.size(), 100u);
        // Writes 1 to 21 bytes behind a start's first byte (the last of the bytes it keeps lies 21
        // behind a 14-byte form), at a range's end, and past the buffer's end.
        for (std::size_t k = 0; k < 40; ++k) {
            const std::size_t at = before[random() % before.size()].at + 1 + random() % 21;
            const std::size_t count = 1 + random() % 3;
            for (std::size_t i = 0; i < count && at + i < size; ++i) bytes[at + i] = static_cast<std::uint8_t>(random());
            index.Recheck(at, count);
        }
        for (const std::size_t at : {longest + 21, moved + 19}) {
            bytes[at] = static_cast<std::uint8_t>(bytes[at] + 1);
            index.Recheck(at, 1);
        }
        bytes[size - 2] = 0xE9;
        index.Recheck(size - 2, 5);
        EXPECT_EQ(AsTuples(index.JumpStarts()), StartsOfRanges(bytes, ranges));
    }
}

// A loaded image as PatternScan reads it: "MZ", e_lfanew 0x40, "PE\0\0", SizeOfImage.
struct Image {
    explicit Image(std::size_t size) : bytes(size, 0x90) {
        bytes[0] = 'M';
        bytes[1] = 'Z';
        Put32(0x3C, 0x40);
        Put32(0x40, 0x00004550);
        SetSizeOfImage(static_cast<std::uint32_t>(size));
    }
    void Put32(std::size_t at, std::uint32_t value) { std::memcpy(&bytes[at], &value, 4); }
    void SetSizeOfImage(std::uint32_t size) { Put32(0x90, size); }
    // A write as the toolkit makes it.
    void Write(std::size_t at, const std::vector<std::uint8_t>& run) {
        std::memcpy(&bytes[at], run.data(), run.size());
        scanner::NoteWrite(&bytes[at], run.size());
    }
    std::ptrdiff_t Scan(const char* signature) const {
        const std::uint8_t* hit = PatternScan(bytes.data(), signature);
        return hit ? hit - bytes.data() : -1;
    }
    // Whether the index answers this signature, for the image's SizeOfImage now.
    bool Indexed(const char* signature) const {
        std::uint32_t size;
        std::memcpy(&size, &bytes[0x90], 4);
        const std::uint8_t* found = nullptr;
        return scanner::AnswerFromIndex(bytes.data(), size, scanner::ParseSignature(signature), found);
    }
    std::vector<std::uint8_t> bytes;
};

class ImageIndex : public testing::Test {
protected:
    void TearDown() override { scanner::DropImageIndex(); }
};

TEST_F(ImageIndex, PatternScanAnswersFromItWhileItCan) {
    Image image(0x400);
    image.Write(0x200, {0x75, 0x10, 0xB8, 0x00, 0x00, 0x00, 0x01});
    ASSERT_TRUE(scanner::IndexImage(image.bytes.data(), {"75 ?? B8 00 00 00 01", "75 ? B8 00 00 00 01", "AA BB"}));
    EXPECT_TRUE(image.Indexed("75 ?? B8 00 00 00 01"));
    EXPECT_TRUE(image.Indexed("75 ? B8 00 00 00 01"));
    EXPECT_TRUE(image.Indexed("AA BB"));
    EXPECT_EQ(image.Scan("75 ?? B8 00 00 00 01"), 0x200);
    EXPECT_EQ(image.Scan("AA BB"), -1);
    // A match that a write makes is found, also for a signature in the index with no match yet.
    image.Write(0x101, {0x75, 0x20});
    image.Write(0x103, {0xB8, 0x00, 0x00, 0x00, 0x01, 0xAA, 0xBB});
    EXPECT_EQ(image.Scan("75 ?? B8 00 00 00 01"), 0x101);
    EXPECT_EQ(image.Scan("AA BB"), 0x108);
    // Not in the index, or not the indexed image: the plain scan.
    EXPECT_FALSE(image.Indexed("B8 00 00 00 01"));
    EXPECT_EQ(image.Scan("B8 00 00 00 01"), 0x103);
    Image other = image;
    EXPECT_EQ(other.Scan("AA BB"), 0x108);
    // A SizeOfImage other than the indexed one: the plain scan of what it now covers.
    image.SetSizeOfImage(0x109);
    EXPECT_FALSE(image.Indexed("AA BB"));
    EXPECT_EQ(image.Scan("AA BB"), -1);
    image.SetSizeOfImage(0x400);
    EXPECT_EQ(image.Scan("AA BB"), 0x108);
    // Writes outside the image change nothing.
    std::uint8_t elsewhere[4] = {0xAA, 0xBB};
    scanner::NoteWrite(elsewhere, sizeof elsewhere);
    EXPECT_EQ(image.Scan("AA BB"), 0x108);

    scanner::DropImageIndex();
    EXPECT_FALSE(image.Indexed("AA BB"));
    EXPECT_EQ(image.Scan("AA BB"), 0x108);
}

// A signature so common that the index keeps none of its offsets is left to the plain scan: it is
// found at its first place, not reported missing, which in a game would silently turn a fix off.
TEST_F(ImageIndex, ASignatureItKeepsNoOffsetsForIsScanned) {
    Image image(1 << 20);  // all 90 but the headers' fields: "90 90" first at offset 2
    ASSERT_TRUE(scanner::IndexImage(image.bytes.data(), {"90 90", "AA BB"}));
    EXPECT_FALSE(image.Indexed("90 90")) << "the test needs a signature whose offsets the index does not keep";
    EXPECT_EQ(image.Scan("90 90"), 2);
    // Further on, where a search that begins past the headers would find it.
    std::fill(image.bytes.begin(), image.bytes.begin() + 4096, std::uint8_t{0x00});
    image.bytes[0] = 'M';
    image.bytes[1] = 'Z';
    image.Put32(0x3C, 0x40);
    image.Put32(0x40, 0x00004550);
    image.SetSizeOfImage(1 << 20);
    EXPECT_EQ(image.Scan("90 90"), 4096);
}

}  // namespace

// Threads started ahead of a build: once a round returns, no call of it is still running (the
// start's writes follow the build), whichever threads joined in; every round's work is done
// once; and a build on them finds what one on this thread alone finds, over several parts and
// several passes.
TEST(Workers, ARoundReturnsOnlyOnceEveryCallInItHasReturned) {
    constexpr std::size_t kParts = 8;
    struct Round {
        std::atomic<std::size_t> next{0};
        std::atomic<int> done[kParts] = {};
        std::atomic<int> byThreads{0};
    };
    scanner::Workers workers;
    workers.Start(3);
    ASSERT_EQ(workers.Size(), 3u);
    // Time for the threads to be waiting, so that they take parts.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const bool last : {false, false, true}) {
        Round round;
        workers.Run(
            [](void* context, std::size_t worker) {
                auto& r = *static_cast<Round*>(context);
                for (std::size_t part; (part = r.next.fetch_add(1)) < kParts;) {
                    // Every part takes a while, a thread's longer: the round must still wait for it.
                    std::this_thread::sleep_for(std::chrono::milliseconds(worker == 0 ? 10 : 50));
                    if (worker != 0) ++r.byThreads;
                    ++r.done[part];
                }
            },
            &round, last);
        for (std::size_t part = 0; part < kParts; ++part) EXPECT_EQ(round.done[part].load(), 1) << "part " << part;
        EXPECT_GT(round.byThreads.load(), 0) << "no thread joined in";
    }
    workers.Stop();
    EXPECT_EQ(workers.Size(), 0u);
    // Stopped without a round, and a round with no thread at all: the caller does the work.
    workers.Start(2);
    workers.Stop();
    int calls = 0;
    workers.Run([](void* context, std::size_t worker) { *static_cast<int*>(context) += worker == 0; }, &calls, true);
    EXPECT_EQ(calls, 1);
}

TEST(Workers, ABuildOnThemFindsWhatOneThreadFinds) {
    // 5 MiB (five parts) with a run planted in the first and the last part, and 40 patterns
    // (two passes of the filter), each planted at its own place.
    std::vector<std::uint8_t> bytes(5u << 20, 0x90);
    std::vector<Pattern> patterns;
    std::vector<Offsets> expected;
    for (std::uint32_t k = 0; k < 40; ++k) {
        const auto a = static_cast<std::uint8_t>(0x10 + k), b = static_cast<std::uint8_t>(0xC0 + k % 16);
        patterns.push_back({a, -1, b, 0x37});
        const std::uint32_t first = 0x1000 + 64 * k, second = (5u << 20) - 0x1000 + 64 * k;
        for (const std::uint32_t at : {first, second}) {
            bytes[at] = a;
            bytes[at + 2] = b;
            bytes[at + 3] = 0x37;
        }
        expected.push_back({first, second});
    }
    for (const std::size_t count : {1u, 3u}) {
        scanner::Workers workers;
        workers.Start(count);
        const PatternIndex index(bytes.data(), bytes.size(), patterns, {Filter::Best, SIZE_MAX, 1, {}, &workers});
        for (std::size_t k = 0; k < patterns.size(); ++k) EXPECT_EQ(index.Offsets(k), expected[k]) << "pattern " << k;
        workers.Stop();
    }
}

#ifdef _WIN32
// The start's threads, started ahead of the image's index, serve its build, end after it, and are
// joined before the first write: the game's code never changes while one of them is left. A
// later build (after the injection delay) joins them and starts its own.
TEST_F(ImageIndex, ItsThreadsAreJoinedBeforeTheFirstWrite) {
    Image image(0x400);
    image.Write(0x200, {0x75, 0x10, 0xB8, 0x00, 0x00, 0x00, 0x01});
    scanner::StartIndexThreads();
    EXPECT_TRUE(scanner::IndexThreadsStanding());
    ASSERT_TRUE(scanner::IndexImage(image.bytes.data(), {"75 ?? B8 00 00 00 01"}));
    EXPECT_EQ(image.Scan("75 ?? B8 00 00 00 01"), 0x200);
    ASSERT_TRUE(WriteProtected(image.bytes.data() + 0x201, "\x20", 1));
    EXPECT_FALSE(scanner::IndexThreadsStanding());
    EXPECT_EQ(image.Scan("75 ?? B8 00 00 00 01"), 0x200);

    scanner::StartIndexThreads();
    ASSERT_TRUE(scanner::IndexImage(image.bytes.data(), {"AA BB"}));
    ASSERT_TRUE(scanner::IndexImage(image.bytes.data(), {"75 ?? B8 00 00 00 01"}));
    EXPECT_FALSE(scanner::IndexThreadsStanding());
    EXPECT_EQ(image.Scan("75 ?? B8 00 00 00 01"), 0x200);
}
#endif
