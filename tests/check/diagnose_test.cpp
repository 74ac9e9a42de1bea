// The diagnosis of a signature that no longer matches: a table of edits to a planted site, a
// place found through each run alone, places at the image's end, the game signatures under a
// few edits, and the whole result against a plain search that tries every place at every offset.

#include "diagnose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "code.h"
#include "patching/scanner.h"
#include "scan_image.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Pattern = std::vector<std::int32_t>;
using Kind = diagnose::Difference::Kind;

// ---------------------------------------------------------------------------------------------
// The plain search: every offset, every kind, every split.

struct Plain {
    std::size_t offset, length;
    std::vector<diagnose::Difference> differences;
    std::vector<std::int32_t> corrected;
};

bool PartHolds(const Bytes& image, const Pattern& p, int from, int to, std::size_t at) {
    for (int j = from; j < to; ++j) {
        if (p[j] != -1 && p[j] != image[at + static_cast<std::size_t>(j - from)]) return false;
    }
    return true;
}

int FixedIn(const Pattern& p, int from, int to) {
    auto isFixed = [](std::int32_t e) { return e != -1; };
    return static_cast<int>(std::count_if(p.begin() + from, p.begin() + to, isFixed));
}
bool HasFixed(const Pattern& p, int from, int to) { return FixedIn(p, from, to) > 0; }

std::vector<std::int32_t> Found(const Bytes& image, const Pattern& p, int from, int to, std::size_t at) {
    std::vector<std::int32_t> out;
    for (int j = from; j < to; ++j) {
        out.push_back(p[j] == -1 ? -1 : image[at + static_cast<std::size_t>(j - from)]);
    }
    return out;
}

// Whether one of the search's runs that lies wholly in elements [from, to) holds whole with the
// signature at `at`.
bool SomeRunHolds(const Bytes& image, const Pattern& p, const std::vector<diagnose::Counts::Run>& runs,
                  std::ptrdiff_t at, std::size_t usable, int from, int to) {
    return std::any_of(runs.begin(), runs.end(), [&](const diagnose::Counts::Run& run) {
        if (run.first < from || run.last >= to) return false;
        for (int j = run.first; j <= run.last; ++j) {
            const std::ptrdiff_t where = at + j;
            if (p[j] != -1 && (where < 0 || static_cast<std::size_t>(where) >= usable || p[j] != image[where])) {
                return false;
            }
        }
        return true;
    });
}

// The places with bytes moved are those with a split at which one of the runs lies wholly in a
// part and holds there (with no byte changed as well, one always does).
std::vector<Plain> EveryPlace(const Bytes& image, const Pattern& p, const std::vector<diagnose::Counts::Run>& runs) {
    const int n = static_cast<int>(p.size());
    const int fixed =
        static_cast<int>(std::count_if(p.begin(), p.end(), [](std::int32_t e) { return e != -1; }));
    const int k = std::max(1, fixed / 4);
    const std::size_t usable = image.empty() ? 0 : image.size() - 1;  // a place ends before the last byte
    std::vector<Plain> out;
    for (std::size_t at = 0; at < usable; ++at) {
        if (at + n <= usable) {
            Plain place{at, static_cast<std::size_t>(n), {}, Found(image, p, 0, n, at)};
            for (int j = 0; j < n; ++j) {
                if (p[j] != -1 && p[j] != image[at + j]) {
                    place.differences.push_back(
                        {Kind::Changed, j, static_cast<std::uint8_t>(p[j]), image[at + j]});
                }
            }
            const int changed = static_cast<int>(place.differences.size());
            if (changed <= k && changed < std::max(fixed, 1)) out.push_back(place);
        }
        for (int d = 1; d <= diagnose::kMaxMoved; ++d) {
            for (const bool inserted : {true, false}) {
                const int gap = inserted ? 0 : d;  // elements missing at the split
                const std::size_t length = inserted ? n + d : n - d;
                if (n - gap < 2 || at + length > usable) continue;
                // Elements behind the split lie d bytes further, or (those from split + d) d nearer.
                int best = -1, fewest = k + 1;
                for (int s = n - 1 - gap; s >= 1; --s) {
                    if (!HasFixed(p, 0, s) || !HasFixed(p, s + gap, n)) continue;
                    int changed = 0;
                    for (int j = 0; j < n; ++j) {
                        if (p[j] == -1 || (j >= s && j < s + gap)) continue;
                        const std::size_t where = j < s ? at + j : at + j + d - 2 * gap;
                        changed += p[j] != image[where];
                    }
                    const auto lead = static_cast<std::ptrdiff_t>(at);
                    const bool held = SomeRunHolds(image, p, runs, lead, usable, 0, s) ||
                                      SomeRunHolds(image, p, runs, inserted ? lead + d : lead - d, usable, s + gap, n);
                    if (held && changed + FixedIn(p, s, s + gap) <= k && changed < fewest) best = s, fewest = changed;
                }
                if (best < 0) continue;
                const int s = best;
                const std::size_t trailing = at + s + (inserted ? d : 0);  // where element s + gap lies
                std::vector<diagnose::Difference> differences;
                for (int j = 0; j < n; ++j) {
                    if (p[j] == -1 || (j >= s && j < s + gap)) continue;
                    const std::uint8_t found = image[j < s ? at + j : trailing + (j - s - gap)];
                    if (found != p[j]) differences.push_back({Kind::Changed, j, static_cast<std::uint8_t>(p[j]), found});
                }
                const auto behind = std::find_if(differences.begin(), differences.end(),
                                                 [&](const diagnose::Difference& x) { return x.offset >= s; });
                differences.insert(behind, {inserted ? Kind::Inserted : Kind::Removed, s, 0, 0, d});
                auto corrected = Found(image, p, 0, s, at);
                for (int i = 0; inserted && i < d; ++i) corrected.push_back(image[at + s + i]);
                const auto tail = Found(image, p, s + gap, n, trailing);
                corrected.insert(corrected.end(), tail.begin(), tail.end());
                out.push_back({at, length, differences, corrected});
            }
        }
    }
    return out;
}

int MovedOrChanged(const Plain& x) {
    int total = 0;
    for (const auto& d : x.differences) total += d.kind == Kind::Changed ? 1 : d.count;
    return total;
}

// The first offset at which scanner::FindReference finds the pattern, or -1.
std::ptrdiff_t First(const Bytes& image, const Pattern& q) {
    const std::uint8_t* hit = scanner::FindReference(image.data(), image.size(), q);
    return hit ? hit - image.data() : -1;
}

std::vector<diagnose::Place> PlainNearest(const Bytes& image, const Pattern& p, int most) {
    auto matchesNoByte = [](std::int32_t e) { return e != -1 && (e < 0 || e > 0xFF); };
    if (std::any_of(p.begin(), p.end(), matchesNoByte)) return {};
    diagnose::Counts counts;
    diagnose::Nearest(image.data(), image.size(), p, 1, &counts);
    std::vector<Plain> all = EveryPlace(image, p, counts.runs);
    auto kindOf = [](const Plain& x) {
        for (const auto& d : x.differences) {
            if (d.kind != Kind::Changed) return d.kind;
        }
        return Kind::Changed;
    };
    std::stable_sort(all.begin(), all.end(), [&](const Plain& x, const Plain& y) {
        const auto kx =
            std::make_tuple(x.differences.size(), MovedOrChanged(x), x.offset, kindOf(x), x.length);
        const auto ky =
            std::make_tuple(y.differences.size(), MovedOrChanged(y), y.offset, kindOf(y), y.length);
        return kx < ky;
    });
    std::vector<diagnose::Place> out;
    std::vector<const Plain*> taken;
    for (const Plain& x : all) {
        if (static_cast<int>(out.size()) == most) break;
        const bool overlaps = std::any_of(taken.begin(), taken.end(), [&](const Plain* t) {
            return x.offset < t->offset + t->length && t->offset < x.offset + x.length;
        });
        if (overlaps) continue;
        taken.push_back(&x);
        diagnose::Place place{x.offset, x.length, x.differences, {}};
        Pattern q = x.corrected;
        std::size_t appended = 0;
        while (First(image, q) != static_cast<std::ptrdiff_t>(x.offset) &&
               appended < diagnose::kMaxAppended && x.offset + q.size() + 1 < image.size()) {
            q.push_back(image[x.offset + q.size()]);
            ++appended;
        }
        if (First(image, q) == static_cast<std::ptrdiff_t>(x.offset)) {
            place.proposed = diagnose::Text(q);
            place.appended = appended;
        } else {
            place.unique = false;
        }
        out.push_back(place);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

std::string Describe(const diagnose::Place& place) {
    std::string text = std::to_string(place.offset) + "+" + std::to_string(place.length) + " [";
    for (const auto& d : place.differences) {
        char item[48];
        if (d.kind == Kind::Changed) {
            std::snprintf(item, sizeof item, " changed@%d %02X>%02X", d.offset, d.expected, d.found);
        } else {
            std::snprintf(item, sizeof item, " %s@%d x%d", d.kind == Kind::Inserted ? "inserted" : "removed",
                          d.offset, d.count);
        }
        text += item;
    }
    text += " ] '" + place.proposed + "'" + (place.unique ? "" : " not unique") + " +" +
            std::to_string(place.appended);
    return text;
}

std::vector<std::string> Describe(const std::vector<diagnose::Place>& places) {
    std::vector<std::string> out;
    for (const auto& place : places) out.push_back(Describe(place));
    return out;
}

Bytes Random(std::size_t size, std::mt19937& random) {
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// The offset at which the proposal matches first, as the fix's scan would take it.
std::ptrdiff_t FirstFast(const Bytes& image, const std::string& proposal) {
    const std::uint8_t* hit =
        scanner::Find(image.data(), image.size(), scanner::ParseSignature(proposal.c_str()));
    return hit ? hit - image.data() : -1;
}

// ---------------------------------------------------------------------------------------------
// A planted site and the edits a game update makes to it.

// mov rcx, [rbx+10h] / movss xmm0, [rbx+24h] / call ... / test eax, eax / je ...
const char* const kSite = "48 8B 4B ?? F3 0F 10 ?? ?? E8 ?? ?? ?? ?? 85 C0 74 ??";
const Bytes kSiteCode = {0x48, 0x8B, 0x4B, 0x10, 0xF3, 0x0F, 0x10, 0x43, 0x24,
                         0xE8, 0x11, 0x22, 0x33, 0x44, 0x85, 0xC0, 0x74, 0x0A};

Bytes Edited(std::size_t at, std::size_t remove, Bytes insert, Bytes code = kSiteCode) {
    code.erase(code.begin() + static_cast<std::ptrdiff_t>(at),
               code.begin() + static_cast<std::ptrdiff_t>(at + remove));
    code.insert(code.begin() + static_cast<std::ptrdiff_t>(at), insert.begin(), insert.end());
    return code;
}

struct Buffer {
    Bytes bytes;
    void Put(std::size_t at, const Bytes& code) {
        std::copy(code.begin(), code.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
};

// Random bytes with decoys just out of reach: three fixed bytes changed (one more than the
// signature's 2), nine bytes inserted (one more than 8), and pieces of the site's instructions.
Buffer WithDecoys() {
    std::mt19937 random(7);
    Buffer buffer{Random(1 << 16, random)};
    Bytes threeChanged = kSiteCode;
    threeChanged[1] = 0x89;
    threeChanged[5] = 0x0E;
    threeChanged[15] = 0xC9;
    buffer.Put(0x1000, threeChanged);
    buffer.Put(0x2000, Edited(14, 0, Bytes(9, 0x90)));
    for (std::size_t at = 0x3000; at < 0x4000; at += 0x40) {
        buffer.Put(at, {0x48, 0x8B, 0x4B, 0x10, 0xF3, 0x0F, 0x10, 0x43});
        buffer.Put(at + 0x20, {0xE8, 0x11, 0x22, 0x33, 0x44, 0x85, 0xC0, 0x74});
    }
    return buffer;
}

// An edit of the site, and the place the diagnosis must find for it.
struct SiteEdit {
    const char* edit;
    Bytes code;
    std::vector<diagnose::Difference> differences;
    std::size_t length;
    const char* proposed;
};

std::vector<SiteEdit> SiteEdits() {
    return {
        {"as it was", kSiteCode, {}, 18, kSite},
        {"one byte changed (another register)",
         Edited(2, 1, {0x4F}),
         {{Kind::Changed, 2, 0x4B, 0x4F}},
         18,
         "48 8B 4F ?? F3 0F 10 ?? ?? E8 ?? ?? ?? ?? 85 C0 74 ??"},
        // mov r9, [rbx+10h] ... jne: the first and the last fixed byte.
        {"two bytes changed",
         Edited(16, 1, {0x75}, Edited(0, 1, {0x4C})),
         {{Kind::Changed, 0, 0x48, 0x4C}, {Kind::Changed, 16, 0x74, 0x75}},
         18,
         "4C 8B 4B ?? F3 0F 10 ?? ?? E8 ?? ?? ?? ?? 85 C0 75 ??"},
        // movss xmm0, [rbx+24h] with a 32-bit displacement: modrm 83, then 24 00 00 00.
        {"disp8 grown to disp32",
         Edited(7, 2, {0x83, 0x24, 0x00, 0x00, 0x00}),
         {{Kind::Inserted, 9, 0, 0, 3}},
         21,
         "48 8B 4B ?? F3 0F 10 ?? ?? 00 00 00 E8 ?? ?? ?? ?? 85 C0 74 ??"},
        // mov rcx, rax between the call and the test.
        {"instruction inserted",
         Edited(14, 0, {0x48, 0x89, 0xC1}),
         {{Kind::Inserted, 14, 0, 0, 3}},
         21,
         "48 8B 4B ?? F3 0F 10 ?? ?? E8 ?? ?? ?? ?? 48 89 C1 85 C0 74 ??"},
        // test eax, eax gone: the call's result sets the flags some other way.
        {"instruction removed",
         Edited(14, 2, {}),
         {{Kind::Removed, 14, 0, 0, 2}},
         16,
         "48 8B 4B ?? F3 0F 10 ?? ?? E8 ?? ?? ?? ?? 74 ??"},
    };
}

void ExpectDifferences(const std::vector<diagnose::Difference>& got, const std::vector<diagnose::Difference>& want) {
    for (std::size_t i = 0; i < want.size() && i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, want[i].kind);
        EXPECT_EQ(got[i].offset, want[i].offset);
        EXPECT_EQ(got[i].expected, want[i].expected);
        EXPECT_EQ(got[i].found, want[i].found);
        EXPECT_EQ(got[i].count, want[i].count);
    }
}

TEST(Nearest, FindsTheEditedSiteWithWhatDiffers) {
    constexpr std::size_t kAt = 0x8000;
    const Pattern site = scanner::ParseSignature(kSite);
    for (const auto& c : SiteEdits()) {
        SCOPED_TRACE(c.edit);
        Buffer buffer = WithDecoys();
        buffer.Put(kAt, c.code);
        const auto places = diagnose::Nearest(buffer.bytes.data(), buffer.bytes.size(), site);
        ASSERT_FALSE(places.empty());
        const auto& best = places[0];
        EXPECT_EQ(best.offset, kAt);
        EXPECT_EQ(best.length, c.length);
        ASSERT_EQ(best.differences.size(), c.differences.size()) << Describe(best);
        ExpectDifferences(best.differences, c.differences);
        EXPECT_EQ(best.proposed, c.proposed);
        EXPECT_TRUE(best.unique);
        EXPECT_EQ(FirstFast(buffer.bytes, best.proposed), static_cast<std::ptrdiff_t>(kAt));
        // The decoys are out of reach: nothing else in the buffer is near.
        EXPECT_EQ(places.size(), 1u) << ::testing::PrintToString(Describe(places));
    }
}

TEST(Nearest, SiteMovedRemovedOrTwice) {
    const Pattern site = scanner::ParseSignature(kSite);
    {
        SCOPED_TRACE("moved");
        Buffer buffer = WithDecoys();
        buffer.Put(0x9123, kSiteCode);
        const auto places = diagnose::Nearest(buffer.bytes.data(), buffer.bytes.size(), site);
        ASSERT_EQ(places.size(), 1u);
        EXPECT_EQ(places[0].offset, 0x9123u);
        EXPECT_TRUE(places[0].differences.empty());
        EXPECT_EQ(diagnose::Matches(buffer.bytes.data(), buffer.bytes.size(), site),
                  std::vector<std::size_t>{0x9123});
    }
    {
        SCOPED_TRACE("removed");
        const Buffer buffer = WithDecoys();
        EXPECT_TRUE(diagnose::Nearest(buffer.bytes.data(), buffer.bytes.size(), site).empty());
        EXPECT_TRUE(diagnose::Matches(buffer.bytes.data(), buffer.bytes.size(), site).empty());
        EXPECT_EQ(diagnose::NothingNear(site),
                  "no place within 2 changed bytes or 8 moved bytes: the code is gone or rewritten");
        EXPECT_EQ(diagnose::NothingNear(scanner::ParseSignature("75 ?? B8 00 00 00 01")),
                  "no place within 1 changed byte or 8 moved bytes: the code is gone or rewritten");
    }
    {
        SCOPED_TRACE("twice");
        Buffer buffer = WithDecoys();
        buffer.Put(0x8000, kSiteCode);
        buffer.Put(0xA000, kSiteCode);
        buffer.bytes[0x8000 + 18] = 0x5A;  // what follows each copy tells them apart
        buffer.bytes[0xA000 + 18] = 0xA5;
        const auto places = diagnose::Nearest(buffer.bytes.data(), buffer.bytes.size(), site);
        ASSERT_EQ(places.size(), 2u);
        EXPECT_EQ(places[0].offset, 0x8000u);
        EXPECT_EQ(places[0].proposed, kSite);
        EXPECT_EQ(places[1].offset, 0xA000u);
        EXPECT_TRUE(places[1].differences.empty());
        EXPECT_EQ(places[1].proposed, std::string(kSite) + " A5");
        EXPECT_EQ(places[1].appended, 1u);
        for (const auto& place : places) {
            EXPECT_EQ(FirstFast(buffer.bytes, place.proposed), static_cast<std::ptrdiff_t>(place.offset));
        }
        EXPECT_EQ(diagnose::Matches(buffer.bytes.data(), buffer.bytes.size(), site),
                  (std::vector<std::size_t>{0x8000, 0xA000}));
    }
    {
        SCOPED_TRACE("twice with the same bytes after: no unique proposal");
        Buffer buffer = WithDecoys();
        Bytes copy = kSiteCode;
        copy.resize(kSiteCode.size() + diagnose::kMaxAppended + 4, 0xCC);
        buffer.Put(0x8000, copy);
        buffer.Put(0xA000, copy);
        const auto places = diagnose::Nearest(buffer.bytes.data(), buffer.bytes.size(), site);
        ASSERT_EQ(places.size(), 2u);
        EXPECT_EQ(places[0].proposed, kSite);
        EXPECT_FALSE(places[1].unique);
        EXPECT_EQ(places[1].proposed, "");
    }
}

// int3s with the code at `at`.
Bytes Padded(std::size_t size, std::initializer_list<std::pair<std::size_t, Bytes>> code) {
    Bytes image(size, 0xCC);
    for (const auto& [at, bytes] : code) std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    return image;
}

Bytes Joined(std::initializer_list<Bytes> instructions) {
    Bytes code;
    for (const Bytes& i : instructions) code.insert(code.end(), i.begin(), i.end());
    return code;
}

// As far as bytes may move, both ways: MGS 2's field-of-view place with its 8-byte store (the
// most) dropped, and with an 8-byte load added behind it.
TEST(Nearest, EightBytesMovedEitherWay) {
    const Pattern p = scanner::ParseSignature(
        "44 ?? ?? ?? ?? F3 0F ?? ?? ?? ?? ?? ?? 44 ?? ?? ?? ?? 48 ?? ?? 48 ?? ?? ?? ?? 00 00");
    const Bytes store = {0xF3, 0x0F, 0x11, 0x91, 0x00, 0x03, 0x00, 0x00};  // movss [rcx+0x300], xmm2
    const Bytes code = Joined({{0x44, 0x0F, 0x29, 0x58, 0x98},                // movaps [rax-0x68], xmm11
                               store,
                               {0x44, 0x0F, 0x29, 0x60, 0x88},                // movaps [rax-0x78], xmm12
                               {0x48, 0x8B, 0xC8},                            // mov rcx, rax
                               {0x48, 0x8B, 0x81, 0x10, 0x01, 0x00, 0x00}});  // mov rax, [rcx+0x110]
    const struct {
        const char* what;
        Bytes code;
        diagnose::Difference difference;
    } cases[] = {
        {"the store dropped", Edited(5, 8, {}, code), {Kind::Removed, 5, 0, 0, 8}},
        // mov rax, [rsp+0x88]; the split is the latest that explains it, behind the store.
        {"a load added", Edited(13, 0, {0x48, 0x8B, 0x84, 0x24, 0x88, 0x00, 0x00, 0x00}, code),
         {Kind::Inserted, 13, 0, 0, 8}},
    };
    constexpr std::size_t kAt = 0x1010;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes image = Padded(0x3000, {{kAt, c.code}});
        const auto places = diagnose::Nearest(image.data(), image.size(), p);
        ASSERT_EQ(places.size(), 1u) << ::testing::PrintToString(Describe(places));
        EXPECT_EQ(places[0].offset, kAt);
        EXPECT_EQ(places[0].length, c.code.size());
        ASSERT_EQ(places[0].differences.size(), 1u);
        ExpectDifferences(places[0].differences, {c.difference});
        EXPECT_EQ(FirstFast(image, places[0].proposed), static_cast<std::ptrdiff_t>(kAt));
    }
}

// A place with k changed bytes, one anchor of each run but one, is found through that run
// alone: so each run in turn is the one left whole, for the site and for a signature long enough
// to take more runs than one sweep does.
TEST(Nearest, FindsAPlaceThroughEachRun) {
    std::mt19937 random(9);
    Pattern longer;
    for (int j = 0; j < 56; ++j) {
        longer.push_back(j % 7 == 3 ? -1 : static_cast<std::int32_t>(random() & 0xFF));
    }
    for (const Pattern& p : {scanner::ParseSignature(kSite), longer}) {
        SCOPED_TRACE(diagnose::Text(p));
        const Bytes image = Random(1 << 13, random);
        diagnose::Counts counts;
        diagnose::Nearest(image.data(), image.size(), p, 3, &counts);
        const std::size_t runs = counts.runs.size();
        ASSERT_EQ(runs, static_cast<std::size_t>(diagnose::MostChanged(p) + 1));
        for (std::size_t whole = 0; whole < runs; ++whole) {
            SCOPED_TRACE("run " + std::to_string(whole) + " of " + std::to_string(runs) + " whole");
            Bytes edited = image;
            constexpr std::size_t kAt = 0x1234;
            for (std::size_t j = 0; j < p.size(); ++j) {
                if (p[j] != -1) edited[kAt + j] = static_cast<std::uint8_t>(p[j]);
            }
            for (std::size_t r = 0; r < runs; ++r) {
                if (r != whole) edited[kAt + counts.runs[r].anchor1] ^= 0x10;
            }
            const auto places = diagnose::Nearest(edited.data(), edited.size(), p);
            ASSERT_FALSE(places.empty());
            EXPECT_EQ(places[0].offset, kAt);
            EXPECT_EQ(places[0].differences.size(), runs - 1);
        }
    }
}

// Places of as many differences are ranked by what the fix declares: those where the decoder
// reads its instruction lengths first, the lower address first only among equals, and the row
// told how many more equal ones the list had no room for.
TEST(Nearest, RanksEqualPlacesByTheDeclaredLengths) {
    const Pattern site = scanner::ParseSignature(kSite);
    const std::size_t at[] = {0x1000, 0x2000, 0x3000, 0x4000};
    Buffer buffer = WithDecoys();
    const std::size_t changed[] = {0, 1, 2, 4};  // a fixed byte of each copy
    for (std::size_t i = 0; i < 4; ++i) buffer.Put(at[i], Edited(changed[i], 1, {0x55}));
    const struct {
        const char* what;
        std::vector<std::size_t> fitting;  // the places where the declared lengths are read
        std::vector<std::size_t> listed;
        std::size_t tied;
    } cases[] = {
        {"none asked", {}, {0x1000, 0x2000, 0x3000}, 1},
        {"none fits", {0x9999}, {0x1000, 0x2000, 0x3000}, 1},
        {"all fit", {0x1000, 0x2000, 0x3000, 0x4000}, {0x1000, 0x2000, 0x3000}, 1},
        {"the last fits", {0x4000}, {0x4000, 0x1000, 0x2000}, 1},
        {"the last two fit", {0x3000, 0x4000}, {0x3000, 0x4000, 0x1000}, 1},
        {"all but the first fit", {0x2000, 0x3000, 0x4000}, {0x2000, 0x3000, 0x4000}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        diagnose::Fits fits = nullptr;
        if (!c.fitting.empty()) {
            fits = [&](const diagnose::Place& place) {
                return std::find(c.fitting.begin(), c.fitting.end(), place.offset) != c.fitting.end();
            };
        }
        diagnose::Counts counts;
        const auto places = diagnose::Nearest(buffer.bytes.data(), buffer.bytes.size(), site, 3, &counts, nullptr, fits);
        std::vector<std::size_t> listed;
        for (const auto& place : places) listed.push_back(place.offset);
        EXPECT_EQ(listed, c.listed) << ::testing::PrintToString(Describe(places));
        EXPECT_EQ(counts.tied, c.tied);
    }
}

// A match of scanner::Find ends before the image's last byte; so does a place, whose proposal
// must be found there.
TEST(Nearest, PlacesEndBeforeTheLastByte) {
    const Pattern site = scanner::ParseSignature(kSite);
    const struct {
        const char* edit;
        Bytes code;
    } cases[] = {
        {"as it was", kSiteCode},
        {"8 bytes inserted", Edited(14, 0, Bytes(8, 0x90))},
        {"2 bytes removed", Edited(14, 2, {})},
    };
    std::mt19937 random(5);
    for (const auto& c : cases) {
        for (const std::size_t gap : {0, 1}) {
            SCOPED_TRACE(std::string(c.edit) + (gap ? ", one byte after it" : ", at the very end"));
            Bytes image = Random(4096, random);
            const std::size_t at = image.size() - gap - c.code.size();
            std::copy(c.code.begin(), c.code.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
            const auto places = diagnose::Nearest(image.data(), image.size(), site);
            const bool found = std::any_of(places.begin(), places.end(), [&](const auto& p) {
                return p.offset == at && p.length == c.code.size();
            });
            EXPECT_EQ(found, gap == 1) << ::testing::PrintToString(Describe(places));
            for (const auto& p : places) EXPECT_LT(p.offset + p.length, image.size()) << Describe(p);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The game's own signatures, each planted in random bytes and edited.

// Whether the signature, edited as the differences say, matches the image at `at`: an inserted
// run reads as wildcards, removed elements are dropped, a changed byte is the found one.
bool Explains(const Bytes& image, std::size_t at, Pattern p,
              const std::vector<diagnose::Difference>& differences) {
    for (auto d = differences.rbegin(); d != differences.rend(); ++d) {
        const auto where = p.begin() + d->offset;
        switch (d->kind) {
        case Kind::Changed:
            if (*where != d->expected) return false;
            *where = d->found;
            break;
        case Kind::Inserted: p.insert(where, static_cast<std::size_t>(d->count), -1); break;
        case Kind::Removed: p.erase(where, where + d->count); break;
        }
    }
    return at + p.size() < image.size() && PartHolds(image, p, 0, static_cast<int>(p.size()), at);
}

struct SignatureEdit {
    const char* what;
    Bytes code;
    diagnose::Difference difference;
};

// A middle fixed byte of the site changed, 3 bytes inserted before it, and bytes removed there.
std::vector<SignatureEdit> EditsOf(const Pattern& p, const Bytes& site, const std::vector<int>& fixed) {
    std::vector<SignatureEdit> edits;
    const int middle = fixed[fixed.size() / 2];
    Bytes changed = site;
    changed[middle] ^= 0x40;
    edits.push_back({"a middle byte changed",
                     changed,
                     {Kind::Changed, middle, static_cast<std::uint8_t>(p[middle]), changed[middle]}});
    // Inserted before the middle fixed byte: the split is exactly there when the first
    // inserted byte differs from it.
    edits.push_back(
        {"3 bytes inserted", Edited(middle, 0, {0xCC, 0xCC, 0xCC}, site), {Kind::Inserted, middle, 0, 0, 3}});
    // Elements removed from the middle byte on (two, unless that drops more fixed bytes than
    // a place may lose), when what then stands there differs from it.
    const int removed = p[middle + 1] == -1 || diagnose::MostChanged(p) >= 2 ? 2 : 1;
    if (middle + removed <= fixed.back() && site[middle + removed] != p[middle]) {
        edits.push_back({"bytes removed", Edited(middle, removed, {}, site), {Kind::Removed, middle, 0, 0, removed}});
    }
    return edits;
}

// The best place is the edited site at `at`, with the edit or a smaller one that explains it.
void ExpectEditFound(const Bytes& image, std::size_t at, const Pattern& p, const SignatureEdit& edit) {
    const auto places = diagnose::Nearest(image.data(), image.size(), p);
    ASSERT_FALSE(places.empty());
    const auto& best = places[0];
    EXPECT_EQ(best.offset, at) << Describe(best);
    ASSERT_EQ(best.differences.size(), 1u) << Describe(best);
    // Wildcards can make a smaller edit explain the site as well (three bytes inserted
    // before F3 0F ?? ?? ?? read as F3 0F removed after ?? ?? ??): then that one is shown.
    const auto& got = best.differences[0];
    const auto bytes = [](const diagnose::Difference& d) { return d.kind == Kind::Changed ? 1 : d.count; };
    if (got.kind != edit.difference.kind || got.offset != edit.difference.offset ||
        got.count != edit.difference.count) {
        EXPECT_LT(bytes(got), bytes(edit.difference)) << Describe(best);
    } else {
        EXPECT_EQ(got.expected, edit.difference.expected);
        EXPECT_EQ(got.found, edit.difference.found);
        EXPECT_EQ(best.length, edit.code.size());
    }
    EXPECT_TRUE(Explains(image, at, p, best.differences)) << Describe(best);
    EXPECT_EQ(FirstFast(image, best.proposed), static_cast<std::ptrdiff_t>(at)) << Describe(best);
}

TEST(Nearest, GameSignaturesUnderEdits) {
    std::mt19937 random(11);
    for (const auto& signature : scanbench::kSignatures) {
        SCOPED_TRACE(signature.name);
        const Pattern p = scanner::ParseSignature(signature.text);
        const int n = static_cast<int>(p.size());
        std::vector<int> fixed;
        for (int j = 0; j < n; ++j) {
            if (p[j] != -1) fixed.push_back(j);
        }
        constexpr std::size_t kAt = 0x4321;
        Bytes site = Random(static_cast<std::size_t>(n), random);
        for (int j : fixed) site[j] = static_cast<std::uint8_t>(p[j]);
        for (const auto& edit : EditsOf(p, site, fixed)) {
            SCOPED_TRACE(edit.what);
            Bytes image = Random(1 << 15, random);
            std::copy(edit.code.begin(), edit.code.end(), image.begin() + kAt);
            ExpectEditFound(image, kAt, p, edit);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Against the plain search: random signatures over bytes drawn from a few common instruction
// bytes, with edited copies planted as decoys, at both ends of the buffer too.

const std::uint8_t kAlphabet[] = {0x00, 0x48, 0x8B, 0x0F, 0xF3, 0x05, 0xC3, 0xE8};
std::uint8_t Draw(std::mt19937& random) { return kAlphabet[random() % sizeof kAlphabet]; }

// A copy of the signature's code with up to three bytes changed, inserted or removed, planted
// within 8 bytes of either end (where a place may reach the last byte but one or its trailing
// part start before the image), across 32768 (where one chunk of alignments ends), or anywhere:
// the k-th plant of the image.
void PlantEdited(Bytes& image, const Pattern& p, int k, std::mt19937& random) {
    const std::size_t size = image.size();
    Bytes code(p.size());
    for (std::size_t j = 0; j < p.size(); ++j) code[j] = p[j] == -1 ? Draw(random) : static_cast<std::uint8_t>(p[j]);
    const int edits = static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !code.empty(); ++e) {
        const std::size_t at = random() % code.size();
        switch (random() % 3) {
        case 0: code[at] = Draw(random); break;
        case 1: code.insert(code.begin() + static_cast<std::ptrdiff_t>(at), 1 + random() % 9, Draw(random)); break;
        default:
            code.erase(code.begin() + static_cast<std::ptrdiff_t>(at),
                       code.begin() + static_cast<std::ptrdiff_t>(std::min(code.size(), at + 1 + random() % 9)));
        }
    }
    if (code.size() > size) return;
    const std::size_t room = size - code.size();
    const std::size_t where = k == 0                 ? std::min<std::size_t>(room, random() % 10)
                              : k == 1               ? room - std::min<std::size_t>(room, random() % 10)
                              : k == 2 && size > 33000 ? 32768 - random() % code.size()
                                                     : random() % (room + 1);
    std::copy(code.begin(), code.end(), image.begin() + static_cast<std::ptrdiff_t>(where));
}

// Every offset at which scanner::FindReference finds the pattern.
std::vector<std::size_t> ReferenceMatches(const Bytes& image, const Pattern& p) {
    std::vector<std::size_t> matches;
    for (std::size_t from = 0;
         const std::uint8_t* hit = scanner::FindReference(image.data() + from, image.size() - from, p);) {
        matches.push_back(static_cast<std::size_t>(hit - image.data()));
        from = matches.back() + 1;
    }
    return matches;
}

TEST(Nearest, AgreesWithThePlainSearch) {
    std::mt19937 random(2024);
    int withPlaces = 0;
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // Now and then long enough for more runs than one sweep takes (32 fixed bytes and more).
        const bool isLong = trial % 10 == 1;
        const int n = isLong ? 48 + static_cast<int>(random() % 8) : 2 + static_cast<int>(random() % 20);
        Pattern p(static_cast<std::size_t>(n));
        for (auto& e : p) e = random() % (isLong ? 8 : 3) == 0 ? -1 : Draw(random);
        if (trial % 50 == 7) p.assign(static_cast<std::size_t>(n), -1);  // no fixed byte at all
        if (trial % 50 == 8) p[random() % p.size()] = 0x8B05;            // matches no byte

        // Tiny buffers; a few long enough that the search takes its alignments in several chunks.
        const std::size_t size = trial % 25 == 3     ? static_cast<std::size_t>(random() % 24)
                                 : trial % 100 == 42 ? 33000 + random() % 600
                                 : isLong            ? 200 + random() % 200
                                                     : 200 + random() % 600;
        Bytes image(size);
        // Mostly uniform bytes, some runs of the alphabet that make partial matches common.
        for (auto& b : image) b = random() % 4 == 0 ? Draw(random) : static_cast<std::uint8_t>(random());
        const int plants = static_cast<int>(random() % 6);
        for (int k = 0; k < plants && size > 0; ++k) PlantEdited(image, p, k, random);
        const auto want = PlainNearest(image, p, 1000);
        if (!want.empty()) ++withPlaces;
        const auto got = diagnose::Nearest(image.data(), image.size(), p, 1000);
        ASSERT_EQ(Describe(got), Describe(want)) << "signature " << diagnose::Text(p);
        // The first three are the best three.
        const auto three = diagnose::Nearest(image.data(), image.size(), p);
        ASSERT_EQ(Describe(three),
                  Describe(std::vector(want.begin(), want.begin() + std::min<std::size_t>(3, want.size()))));
        ASSERT_EQ(diagnose::Matches(image.data(), image.size(), p), ReferenceMatches(image, p));
    }
    EXPECT_GT(withPlaces, 150);  // the inputs exercise the search
}

// ---------------------------------------------------------------------------------------------
// With the image's code: game code planted after int3 padding (each instruction checked with
// objdump), as a linker lays functions out.

// MGS 2's codec place with mov ecx, [rip+disp] inserted behind the three instructions the
// detour covers; lea rsi, [rip+disp2] follows the signature.
Bytes CodecWithLoad(std::uint32_t disp, std::uint32_t disp2) {
    auto withDisplacement = [](Bytes code, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) code.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return code;
    };
    return Joined({{0xF3, 0x0F, 0x58, 0x40, 0x60},                  // addss xmm0, [rax+0x60]
                   {0xF3, 0x0F, 0x2C, 0xC4},                        // cvttss2si eax, xmm4
                   {0xF3, 0x0F, 0x10, 0x63, 0x64},                  // movss xmm4, [rbx+0x64]
                   withDisplacement({0x8B, 0x0D}, disp),            // mov ecx, [rip+disp]
                   {0xF3, 0x0F, 0x5C, 0xE5},                        // subss xmm4, xmm5
                   {0x66, 0x0F, 0x6E, 0xC8},                        // movd xmm1, eax
                   {0x0F, 0x5B, 0xC9},                              // cvtdq2ps xmm1, xmm1
                   withDisplacement({0x48, 0x8D, 0x35}, disp2)});   // lea rsi, [rip+disp2]
}
const char* const kCodecSite = "F3 0F ?? ?? ?? F3 0F ?? ?? F3 0F ?? ?? ?? F3 0F ?? ?? 66 0F ?? ?? 0F ?? ??";

// A texture place with its short jne grown to jne rel32; the same with jne rel8.
const Bytes kTextureNear = Joined({{0x0F, 0x85, 0x0B, 0x00, 0x00, 0x00},  // jne rel32 (to the ret)
                                   {0xB9, 0x00, 0x00, 0x00, 0x01},        // mov ecx, 0x01000000
                                   {0xFF, 0x15, 0x10, 0x20, 0x00, 0x00},  // call [rip+0x2010]
                                   {0xC3}});                              // ret
const Bytes kTextureShort = Joined({{0x75, 0x07}, {0xB9, 0x00, 0x00, 0x00, 0x01}, {0xFF, 0x15, 0x10, 0x20, 0x00, 0x00},
                                    {0xC3}});
const char* const kTextureSite = "75 ?? B9 00 00 00 01 FF";

// MGS 2's aspect routine with its first two instructions swapped: cmove rax, rcx; xorps xmm1,
// xmm1; movss xmm0, [rax+0x14]; ucomiss xmm0, xmm1; jne rel8; movss xmm0, [rip+disp]; ret; ret.
const Bytes kAspectSwapped = Joined({{0x48, 0x0F, 0x44, 0xC1}, {0x0F, 0x57, 0xC9}, {0xF3, 0x0F, 0x10, 0x40, 0x14},
                                     {0x0F, 0x2E, 0xC1}, {0x75, 0x09}, {0xF3, 0x0F, 0x10, 0x05, 0xF0, 0x0F, 0x00, 0x00},
                                     {0xC3}, {0xC3}});
const char* const kAspectSite = "0F ?? ?? 48 ?? ?? ?? F3 0F ?? ?? ?? 0F ?? ?? 75 ?? F3 0F ?? ?? ?? ?? ?? ?? C3";

TEST(NearestWithCode, ProposalsLeaveTheBytesOfARelinkFree) {
    constexpr std::size_t kAt = 0x1010;
    {
        SCOPED_TRACE("a RIP-relative load inserted, in two builds linked differently");
        const Pattern p = scanner::ParseSignature(kCodecSite);
        const Bytes a = Padded(0x3000, {{kAt, CodecWithLoad(0x16FF, 0x100)}});
        const Bytes b = Padded(0x3000, {{kAt + 0x40, CodecWithLoad(0x16BC, 0xC0)}});
        const code::Reader readA(a.data(), a.size()), readB(b.data(), b.size());
        const auto inA = diagnose::Nearest(a.data(), a.size(), p, 3, nullptr, &readA);
        const auto inB = diagnose::Nearest(b.data(), b.size(), p, 3, nullptr, &readB);
        ASSERT_EQ(inA.size(), 1u);
        ASSERT_EQ(inB.size(), 1u);
        ASSERT_EQ(inA[0].differences.size(), 1u);
        EXPECT_EQ(inA[0].differences[0].kind, Kind::Inserted);
        EXPECT_EQ(inA[0].differences[0].offset, 14);
        EXPECT_EQ(inA[0].differences[0].count, 6);
        const char* const want =
            "F3 0F ?? ?? ?? F3 0F ?? ?? F3 0F ?? ?? ?? 8B 0D ?? ?? ?? ?? F3 0F ?? ?? 66 0F ?? ?? 0F ?? ??";
        EXPECT_EQ(inA[0].proposed, want);
        EXPECT_EQ(inB[0].proposed, want);
        EXPECT_EQ(FirstFast(b, inA[0].proposed), static_cast<std::ptrdiff_t>(kAt + 0x40));
        EXPECT_EQ(FirstFast(a, inB[0].proposed), static_cast<std::ptrdiff_t>(kAt));
    }
    {
        SCOPED_TRACE("jne rel8 grown to jne rel32: one place, its opcode changed and its displacement grown");
        const Pattern p = scanner::ParseSignature(kTextureSite);
        const Bytes image = Padded(0x3000, {{kAt, kTextureNear}});
        const code::Reader read(image.data(), image.size());
        const auto places = diagnose::Nearest(image.data(), image.size(), p, 3, nullptr, &read);
        ASSERT_EQ(places.size(), 1u) << ::testing::PrintToString(Describe(places));
        EXPECT_EQ(places[0].offset, kAt);
        EXPECT_EQ(places[0].length, 12u);
        ASSERT_EQ(places[0].differences.size(), 2u);
        ExpectDifferences(places[0].differences, {{Kind::Changed, 0, 0x75, 0x0F}, {Kind::Inserted, 2, 0, 0, 4}});
        EXPECT_EQ(places[0].proposed, "0F ?? ?? ?? ?? ?? B9 00 00 00 01 FF");
        // Without the code the place inside the displacement, one byte changed, is nearer.
        const auto plain = diagnose::Nearest(image.data(), image.size(), p);
        ASSERT_FALSE(plain.empty());
        EXPECT_EQ(plain[0].offset, kAt + 4);
        EXPECT_EQ(plain[0].proposed, "00 ?? B9 00 00 00 01 FF");
    }
}

// Where a proposal must be lengthened to match first, the bytes it takes on are a relink's as
// wildcards too; and one that lost a fixed byte so is held against every offset of the image.
TEST(NearestWithCode, LengthenedProposalsLeaveTheBytesOfARelinkFree) {
    {
        SCOPED_TRACE("lengthened past a call: its rel32 as wildcards, then a fixed byte");
        const Pattern p = scanner::ParseSignature(kSite);
        const Bytes edited = Edited(2, 1, {0x4F});  // mov rcx, [rdi+0x10]
        Bytes earlier = edited, later = edited;
        for (const auto& [code, next] : {std::pair{&earlier, 0x90}, std::pair{&later, 0x91}}) {
            const Bytes call = {0xE8, 0x10, 0x20, 0x30, 0x00, static_cast<std::uint8_t>(next)};
            code->insert(code->end(), call.begin(), call.end());
        }
        later[19] = 0x55;  // the calls reach elsewhere
        const Bytes image = Padded(0x3000, {{0x1010, earlier}, {0x2010, later}});
        const code::Reader read(image.data(), image.size());
        const auto places = diagnose::Nearest(image.data(), image.size(), p, 3, nullptr, &read);
        ASSERT_EQ(places.size(), 2u) << ::testing::PrintToString(Describe(places));
        EXPECT_EQ(places[1].offset, 0x2010u);
        EXPECT_EQ(places[1].proposed, "48 8B 4F ?? F3 0F 10 ?? ?? E8 ?? ?? ?? ?? 85 C0 74 ?? E8 ?? ?? ?? ?? 91");
        EXPECT_EQ(places[1].appended, 6u);
        EXPECT_EQ(FirstFast(image, places[1].proposed), 0x2010);
    }
    {
        SCOPED_TRACE("a signature that pins a displacement: the wildcards let it match where no place lies");
        // mov ecx, [rip+0x2010]; test eax, eax, then the place's test ecx, ecx (one byte changed)
        const Pattern p = scanner::ParseSignature("8B 0D 10 20 00 00 85 C0");
        const Bytes place = {0x8B, 0x0D, 0x10, 0x20, 0x00, 0x00, 0x85, 0xC9, 0x74, 0x02};
        const Bytes far = {0x8B, 0x0D, 0x55, 0x66, 0x77, 0x00, 0x85, 0xC9, 0x75, 0x02};  // four bytes off
        const Bytes image = Padded(0x3000, {{0x1010, far}, {0x2010, place}});
        const code::Reader read(image.data(), image.size());
        const auto places = diagnose::Nearest(image.data(), image.size(), p, 3, nullptr, &read);
        ASSERT_EQ(places.size(), 1u);
        EXPECT_EQ(places[0].proposed, "8B 0D ?? ?? ?? ?? 85 C9 74");
        EXPECT_EQ(FirstFast(image, places[0].proposed), 0x2010);
    }
}

// Two instructions swapped. The place one byte in (dropping the REX byte of cmove: "+3: 1 byte
// removed") has the fewest differences, and the overlap rule alone shows it only; but it starts
// inside cmove. The places that start instructions are shown: at xorps (cmove "removed") and
// the true start at cmove, with two changed bytes.
TEST(NearestWithCode, APlaceAtABoundaryIsNotHiddenByOneInsideAnInstruction) {
    constexpr std::size_t kAt = 0x1010;
    const Pattern p = scanner::ParseSignature(kAspectSite);
    const Bytes image = Padded(0x3000, {{kAt, kAspectSwapped}});
    const auto plain = diagnose::Nearest(image.data(), image.size(), p);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].offset, kAt + 1);
    const code::Reader read(image.data(), image.size());
    const auto places = diagnose::Nearest(image.data(), image.size(), p, 3, nullptr, &read);
    ASSERT_GE(places.size(), 2u) << ::testing::PrintToString(Describe(places));
    EXPECT_EQ(places[0].offset, kAt + 4);
    ASSERT_EQ(places[0].differences.size(), 1u);
    ExpectDifferences(places[0].differences, {{Kind::Removed, 3, 0, 0, 4}});
    EXPECT_EQ(places[1].offset, kAt);
    ASSERT_EQ(places[1].differences.size(), 2u);
    ExpectDifferences(places[1].differences, {{Kind::Changed, 0, 0x0F, 0x48}, {Kind::Changed, 3, 0x48, 0xC1}});
    EXPECT_EQ(places[1].proposed, "48 ?? ?? C1 ?? ?? ?? F3 0F ?? ?? ?? 0F ?? ?? 75 ?? F3 0F ?? ?? ?? ?? ?? ?? C3");
}

// Where the signature matches as it is (the fix refused the site for its covered code), the
// places that start at later instructions over it explain nothing more: none is listed.
TEST(NearestWithCode, AMatchAsItIsHidesThePlacesOverIt) {
    constexpr std::size_t kAt = 0x1010;
    const Pattern p = scanner::ParseSignature(kCodecSite);
    Bytes code = CodecWithLoad(0x16FF, 0x100);
    code.erase(code.begin() + 14, code.begin() + 20);  // no load: the codec place as the game has it
    code[3] = 0x41;                                     // addss xmm0, [rcx+0x60]
    const Bytes image = Padded(0x3000, {{kAt, code}});
    const code::Reader read(image.data(), image.size());
    const auto places = diagnose::Nearest(image.data(), image.size(), p, 3, nullptr, &read);
    ASSERT_EQ(places.size(), 1u) << ::testing::PrintToString(Describe(places));
    EXPECT_EQ(places[0].offset, kAt);
    EXPECT_TRUE(places[0].differences.empty());
}

// A place inside an instruction that can be adopted as it stands is kept beside the places that
// start an instruction over it where none of them can be, and is listed before them, also where it
// has more differences; otherwise they hide it. Which places can be adopted is the caller's word
// (the checker holds them against the fix's checks): here a table of offsets.
TEST(NearestWithCode, AnAdoptablePlaceInsideAnInstructionIsKeptBeside) {
    constexpr std::size_t kAt = 0x1010;
    // The texture place with its jne grown to je rel8: one changed byte at the jump; one byte
    // into it the jump's displacement stands for the 75 and the wildcard is gone (two differences).
    const Bytes je = Joined({{0x74, 0x0B}, {0xB9, 0x00, 0x00, 0x00, 0x01}, {0xFF, 0x15, 0x10, 0x20, 0x00, 0x00}, {0xC3}});
    const struct {
        const char* what;
        Bytes code;
        std::vector<std::size_t> adoptable;  // from kAt
        std::vector<std::size_t> listed;     // from kAt, best first
        int most = 3;                        // how many places the list may hold
    } cases[] = {
        {"the grown jump, none adoptable: the place at the jump alone", kTextureNear, {}, {0}},
        {"the grown jump, the place in its displacement adoptable: it first, the jump beside it", kTextureNear, {4},
         {4, 0}},
        {"the grown jump, both adoptable: the place at the jump alone", kTextureNear, {0, 4}, {0}},
        {"the grown jump, the place at the jump adoptable: it alone", kTextureNear, {0}, {0}},
        {"je for jne, none adoptable: the place at the jump alone", je, {}, {0}},
        {"je for jne, the place one byte in adoptable: before the nearer place at the jump", je, {1}, {1, 0}},
        // The grown jump's place inside it (one changed byte) is best; the je place after it is
        // taken next and the place one byte into it goes before it, which leaves it no room. That
        // place's trailing part lies just past the first one's end, and is looked for from there.
        {"the grown jump, then je for jne, both inner places adoptable, room for two: those two",
         Joined({kTextureNear, je}), {4, 19}, {4, 19}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Pattern p = scanner::ParseSignature(kTextureSite);
        const Bytes image = Padded(0x3000, {{kAt, c.code}});
        const code::Reader read(image.data(), image.size());
        auto listed = [&](const diagnose::Place& place) {
            return std::find(c.adoptable.begin(), c.adoptable.end(), place.offset - kAt) != c.adoptable.end();
        };
        const diagnose::Adoptable adoptable{listed, [&](const diagnose::Place& place) {
                                                EXPECT_FALSE(place.proposed.empty());
                                                return listed(place);
                                            }};
        const auto places = diagnose::Nearest(image.data(), image.size(), p, c.most, nullptr, &read,
                                              nullptr, adoptable);
        std::vector<std::size_t> offsets;
        for (const auto& place : places) offsets.push_back(place.offset - kAt);
        EXPECT_EQ(offsets, c.listed) << ::testing::PrintToString(Describe(places));
    }
}

// The first matches of a shared proposal are its places, in order.
void ExpectFirstMatches(const Bytes& image, const std::string& proposal, const std::vector<std::size_t>& places) {
    const auto matches = diagnose::Matches(image.data(), image.size(), scanner::ParseSignature(proposal.c_str()));
    ASSERT_GE(matches.size(), places.size()) << proposal;
    EXPECT_EQ(std::vector(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(places.size())), places)
        << proposal;
}

TEST(ProposedForAll, OneSignatureForEveryPlace) {
    const char* const fb = "8B ?? ?? 48 ?? ?? ?? 03 C2 89 ?? ??";
    // mov eax, [rbx+8]; mov rcx, [rbx+0x10]; add eax, ecx (the edit: it added edx); mov [rcx+0xC], eax
    const Bytes first = {0x8B, 0x43, 0x08, 0x48, 0x8B, 0x4B, 0x10, 0x03, 0xC1, 0x89, 0x41, 0x0C, 0x5B, 0xC3};
    // mov eax, [rsi+4]; mov rdi, [rsi+0x18]; add eax, edx; mov [rdi+0x20], eax
    const Bytes second = {0x8B, 0x46, 0x04, 0x48, 0x8B, 0x7E, 0x18, 0x03, 0xC2, 0x89, 0x47, 0x20, 0x5B, 0xC3};
    // mov eax, [rbp+0x10]; mov rcx, [rbp+0x18]; add ecx, eax; mov [rcx+0xC], eax; then a call
    const Bytes decoy = {0x8B, 0x45, 0x10, 0x48, 0x8B, 0x4D, 0x18, 0x03, 0xC8, 0x89, 0x41, 0x0C, 0xE8, 0, 0, 0, 0};
    const diagnose::Place edited{0x2000, 12, {{Kind::Changed, 8, 0xC2, 0xC1}}, {}};
    const diagnose::Place exact{0x2400, 12, {}, {}};
    const Pattern p = scanner::ParseSignature(fb);
    const struct {
        const char* what;
        Bytes image;
        const char* proposed;
        std::size_t appended;
    } cases[] = {
        {"the byte that differs a wildcard", Padded(0x3000, {{0x2000, first}, {0x2400, second}}),
         "8B ?? ?? 48 ?? ?? ?? 03 ?? 89 ?? ??", 0},
        {"lengthened past a match before the places", Padded(0x3000, {{0x1000, decoy}, {0x2000, first}, {0x2400, second}}),
         "8B ?? ?? 48 ?? ?? ?? 03 ?? 89 ?? ?? 5B", 1},
        {"a match between them too", Padded(0x3000, {{0x2000, first}, {0x2200, decoy}, {0x2400, second}}),
         "8B ?? ?? 48 ?? ?? ?? 03 ?? 89 ?? ?? 5B", 1},
        {"one after the last place is never taken", Padded(0x3000, {{0x2000, first}, {0x2400, second}, {0x2800, decoy}}),
         "8B ?? ?? 48 ?? ?? ?? 03 ?? 89 ?? ??", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const code::Reader read(c.image.data(), c.image.size());
        std::size_t appended = 99;
        const std::string proposed =
            diagnose::ProposedForAll(c.image.data(), c.image.size(), p, {edited, exact}, &read, &appended);
        EXPECT_EQ(proposed, c.proposed);
        EXPECT_EQ(appended, c.appended);
        ExpectFirstMatches(c.image, proposed, {0x2000, 0x2400});
    }
}

// Bytes a relink rewrites stay wildcards in the shared proposal too, whether they follow the
// places or lie in them; places of different lengths have no one text.
TEST(ProposedForAll, RelinkBytesStayFreeAndLengthsMustAgree) {
    const Pattern p = scanner::ParseSignature("8B ?? ?? 48 ?? ?? ?? 03 C2 89 ?? ??");
    const Bytes first = {0x8B, 0x43, 0x08, 0x48, 0x8B, 0x4B, 0x10, 0x03, 0xC1, 0x89, 0x41, 0x0C};
    const Bytes second = {0x8B, 0x46, 0x04, 0x48, 0x8B, 0x7E, 0x18, 0x03, 0xC2, 0x89, 0x47, 0x20};
    const Bytes decoy = {0x8B, 0x45, 0x10, 0x48, 0x8B, 0x4D, 0x18, 0x03, 0xC8, 0x89, 0x41, 0x0C, 0xE8, 0, 0, 0, 0};
    const diagnose::Place edited{0x2000, 12, {{Kind::Changed, 8, 0xC2, 0xC1}}, {}};
    const diagnose::Place exact{0x2400, 12, {}, {}};
    {
        SCOPED_TRACE("places followed by calls that reach elsewhere: their rel32 stays free");
        Bytes a = first, b = second, d = decoy;
        for (Bytes* code : {&a, &b}) code->insert(code->end(), {0xE8, 0x00, 0x01, 0x00, 0x00, 0xC3});
        b[13] = 0x40;
        d.insert(d.end(), {0x90});
        const Bytes image = Padded(0x3000, {{0x1000, d}, {0x2000, a}, {0x2400, b}});
        const code::Reader read(image.data(), image.size());
        const std::string proposed = diagnose::ProposedForAll(image.data(), image.size(), p, {edited, exact}, &read);
        EXPECT_EQ(proposed, "8B ?? ?? 48 ?? ?? ?? 03 ?? 89 ?? ?? E8 ?? ?? ?? ?? C3");
        ExpectFirstMatches(image, proposed, {0x2000, 0x2400});
    }
    {
        SCOPED_TRACE("texture places: two as they are, one with jne rel32");
        const Pattern t = scanner::ParseSignature(kTextureSite);
        const Bytes image = Padded(0x3000, {{0x1000, kTextureShort}, {0x1800, kTextureNear}, {0x2000, kTextureShort}});
        const code::Reader read(image.data(), image.size());
        const diagnose::Place inside{0x1804, 8, {{Kind::Changed, 0, 0x75, 0x00}}, {}};
        const std::string proposed = diagnose::ProposedForAll(
            image.data(), image.size(), t, {{0x1000, 8, {}, {}}, inside, {0x2000, 8, {}, {}}}, &read);
        EXPECT_EQ(proposed, "?? ?? B9 00 00 00 01 FF");
        ExpectFirstMatches(image, proposed, {0x1000, 0x1804, 0x2000});
    }
    {
        SCOPED_TRACE("places of different lengths: no one text");
        const Bytes image = Padded(0x3000, {{0x2000, first}, {0x2400, second}});
        const diagnose::Place longer{0x2000, 15, {{Kind::Inserted, 9, 0, 0, 3}}, {}};
        EXPECT_EQ(diagnose::ProposedForAll(image.data(), image.size(), p, {longer, exact}), "");
    }
}

}  // namespace
