#include "diagnose.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>

#include "code.h"
#include "patching/machine.h"
#include "patching/scanner.h"
#include "patching/vectors.h"

// How the places are found. A place within k changed bytes holds at least one of k + 1 disjoint
// runs of the signature's fixed bytes whole. A place with bytes inserted or removed between two
// parts loses at most k fixed bytes, so at most k runs meet the missing elements and some run lies
// wholly in a part: then the first run lies wholly in the leading part, which holds where the
// place starts, or the last run wholly in the trailing part, which holds where it lies. One sweep
// of the image tests an anchor pair (two rare bytes) of every run at each alignment, 64 at a time;
// where a pair holds, its run is checked whole, and where a run holds, the places around that
// alignment are verified: with bytes changed there, with it as the start of a place, or with it
// as the alignment of a place's trailing part.

namespace diagnose {
namespace {

using Offset = std::int64_t;  // signed: a trailing part's alignment may lie before the image
using Kind = Difference::Kind;

// A signature's fixed elements and its tolerance.
struct Shape {
    explicit Shape(const std::vector<std::int32_t>& p) : pattern(p), n(static_cast<int>(p.size())) {
        for (int j = 0; j < n; ++j) {
            if (p[j] == -1) continue;
            if (p[j] < 0 || p[j] > 0xFF) valid = false;
            fixed.push_back(j);
        }
        k = MostChanged(p);
    }
    const std::vector<std::int32_t>& pattern;
    int n;
    std::vector<int> fixed;  // element indices, ascending
    int k = 1;
    bool valid = true;
};

struct FixedByte {
    int offset;  // element index
    std::uint8_t value;
};

// A run of consecutive fixed elements, first to last, and the two of its bytes the pass tests.
struct Run {
    int first, last;
    int anchor1, anchor2;          // element indices; the same one for a run of one fixed byte
    std::vector<FixedByte> bytes;  // its fixed bytes, rarest first
};

// A place before ranking. Changed: `changed` bytes differ. Inserted / Removed: `count` bytes at
// element `split`.
struct Found {
    Offset offset;
    Offset length;
    Kind kind;
    int split = 0;
    int count = 0;
    int changed = 0;
    bool bare = false;  // a part of the moved place holds none of its fixed bytes as they were
    // Its rank by the code and whether it can be adopted as it stands (Ranks), once worked out:
    // -1 until then.
    mutable std::int8_t reads = -1, onBoundary = -1, adoptable = -1;
};

// How often each byte value is expected at an offset of the image.
using Rates = std::array<double, 256>;

// The fixed elements from .. to as a run, anchored by its two rarest bytes.
Run Anchored(const Shape& shape, const Rates& rates, int from, int to) {
    Run run{shape.fixed[from], shape.fixed[to], shape.fixed[from], shape.fixed[from], {}};
    auto rarer = [&](int a, int b) { return rates[shape.pattern[a]] < rates[shape.pattern[b]]; };
    std::vector<int> members(shape.fixed.begin() + from, shape.fixed.begin() + to + 1);
    std::stable_sort(members.begin(), members.end(), rarer);
    run.anchor1 = members[0];
    run.anchor2 = members.size() > 1 ? members[1] : members[0];
    for (const int j : members) run.bytes.push_back({j, static_cast<std::uint8_t>(shape.pattern[j])});
    return run;
}

// What a run is expected to cost per offset: the offsets where its anchor pair holds are checked
// (a few compares), those where all of it holds verified (several times that).
double Cost(const Shape& shape, const Rates& rates, const Run& run) {
    constexpr double kVerify = 4;
    auto rate = [&](int j) { return rates[shape.pattern[j]]; };
    const double pair =
        run.anchor2 == run.anchor1 ? rate(run.anchor1) : rate(run.anchor1) * rate(run.anchor2);
    double whole = 1;
    for (int j = run.first; j <= run.last; ++j) {
        if (shape.pattern[j] != -1) whole *= rate(j);
    }
    return pair + kVerify * whole;
}

// The code byte frequencies, but with zero bytes as common as a sample of the image finds them:
// a mapped image holds long zero-filled stretches (uninitialised data, section padding) that
// code statistics know nothing of.
Rates ImageRates(const std::uint8_t* image, std::size_t size) {
    Rates rates;
    for (int v = 0; v < 256; ++v) {
        rates[v] = machine::CodeByteShare(static_cast<std::uint8_t>(v));
    }
    constexpr std::size_t kSlices = 256, kSlice = 64;
    if (size < kSlices * kSlice * 4) return rates;
    std::size_t zeros = 0;
    for (std::size_t s = 0; s < kSlices; ++s) {
        const std::uint8_t* slice = image + (size - kSlice) / kSlices * s;
        zeros += static_cast<std::size_t>(std::count(slice, slice + kSlice, 0));
    }
    rates[0] = std::max(rates[0], static_cast<double>(zeros) / (kSlices * kSlice));
    return rates;
}

// Splits the fixed bytes into `count` runs of least total cost: common instruction bytes
// (F3 0F, 48 8B, 00 00) then share a run with a rare byte rather than flood the verification.
std::vector<Run> SplitIntoRuns(const Shape& shape, const Rates& rates, int count) {
    const int f = static_cast<int>(shape.fixed.size());
    constexpr double kNone = std::numeric_limits<double>::infinity();
    // best[r][i]: the least total for the first i fixed bytes in r runs; cut[r][i]: where the last begins.
    std::vector<std::vector<double>> best(count + 1, std::vector<double>(f + 1, kNone));
    std::vector<std::vector<int>> cut(count + 1, std::vector<int>(f + 1, 0));
    best[0][0] = 0;
    for (int r = 1; r <= count; ++r) {
        for (int i = r; i <= f - (count - r); ++i) {
            for (int from = r - 1; from < i; ++from) {
                if (best[r - 1][from] == kNone) continue;
                const Run run = Anchored(shape, rates, from, i - 1);
                const double total = best[r - 1][from] + Cost(shape, rates, run);
                if (total < best[r][i]) {
                    best[r][i] = total;
                    cut[r][i] = from;
                }
            }
        }
    }
    std::vector<Run> runs(count);
    for (int r = count, i = f; r > 0; --r) {
        const int from = cut[r][i];
        runs[r - 1] = Anchored(shape, rates, from, i - 1);
        i = from;
    }
    return runs;
}

// The runs a search uses: k + 2 of them (k changed bytes and the split of a move break at most
// k + 1), as many as there are fixed bytes at most, or one for a lone fixed byte, which allows
// no change.
std::vector<Run> RunsOf(const Shape& shape, const std::uint8_t* image, std::size_t size) {
    const int f = static_cast<int>(shape.fixed.size());
    return SplitIntoRuns(shape, ImageRates(image, size), f >= 2 ? shape.k + 1 : 1);
}

// At most this many runs are swept at once; more take several sweeps.
constexpr std::size_t kLanes = 8;
// Alignments swept between verifications.
constexpr Offset kChunk = 1 << 13;

// The anchor pairs of up to kLanes runs: at1[r] + c and at2[r] + c are the bytes that alignment
// c must hold as want1[r] and want2[r].
struct Lanes {
    std::size_t count;
    const std::uint8_t* at1[kLanes];
    const std::uint8_t* at2[kLanes];
    std::uint8_t want1[kLanes], want2[kLanes];
};

namespace sse2 {
#include "diagnose_sweep.inc"
}  // namespace sse2

namespace avx2 {
VELLORIN_TARGET_BEGIN("avx2")
#include "diagnose_sweep.inc"
VELLORIN_TARGET_END
}  // namespace avx2

// The widest sweep this processor has.
std::size_t Sweep(const Lanes& lanes, Offset from, Offset to, std::uint32_t* out) {
    return machine::HasAvx2() ? avx2::Sweep<vectors::Bytes32>(lanes, from, to, out)
                              : sse2::Sweep<vectors::Bytes16>(lanes, from, to, out);
}

class Search {
public:
    Search(const std::uint8_t* image, std::size_t size, const Shape& shape)
        : image_(image), usable_(size > 0 ? static_cast<Offset>(size - 1) : 0), shape_(shape),
          n_(shape.n), firstFixed_(shape.fixed.front()), lastFixed_(shape.fixed.back()) {
        // A place keeps at least one fixed byte: a lone fixed byte allows no change.
        const int f = static_cast<int>(shape.fixed.size());
        k_ = f >= 2 ? shape.k : 0;
        runs_ = RunsOf(shape, image, size);
        span_ = (n_ + 15) / 16 * 16;
        for (const int j : shape.fixed) {
            if (j < 64) {
                bytes_[j] = static_cast<std::uint8_t>(shape.pattern[j]);
                fixedMask_ |= std::uint64_t{1} << j;
            }
        }
    }

    // The places with bytes changed or moved, and those with both where Both is asked for.
    const std::vector<Found>& All(Counts& counts) {
        for (const auto& run : runs_) counts.runs.push_back({run.first, run.last, run.anchor1, run.anchor2});
        SweepImage(usable_ - n_ + kMaxMoved, counts);  // the last alignment a place can use
        return Sorted(counts);
    }
    // All the places: those of All and the moved places with bytes changed too, verified at the
    // alignments that All's sweep held (each a place's alignment or that of a part of one).
    int MostChanged() const { return k_; }
    // With `near`, only the alignments in one of its spans [first, second).
    using Spans = std::vector<std::pair<Offset, Offset>>;
    // At most `most` bytes changed (k where negative).
    const std::vector<Found>& Both(Counts& counts, const Spans* near = nullptr, int most = -1) {
        moveChanges_ = most < 0 ? k_ : std::min(most, k_);
        const std::size_t before = found_.size();
        auto moves = [&](const Held& held) { held.inside ? Moves<true>(held.c) : Moves<false>(held.c); };
        if (near == nullptr) {
            for (const Held& held : held_) moves(held);
        } else {
            if (!heldSorted_) {
                std::sort(held_.begin(), held_.end(), [](const Held& x, const Held& y) { return x.c < y.c; });
                heldSorted_ = true;
            }
            for (const auto& [from, to] : *near) {
                auto held = std::lower_bound(held_.begin(), held_.end(), from,
                                             [](const Held& x, Offset at) { return x.c < at; });
                for (; held != held_.end() && held->c < to; ++held) moves(*held);
            }
        }
        // The places found before are in order: the new ones are sorted and merged with them.
        const auto tail = found_.begin() + static_cast<std::ptrdiff_t>(before);
        std::sort(tail, found_.end(), Before);
        std::inplace_merge(found_.begin(), tail, found_.end(), Before);
        return Unique(counts);
    }

private:
    // Of the explanations of one place, the one with fewest bytes changed first, the latest split
    // of those.
    static bool Before(const Found& x, const Found& y) {
        if (x.offset != y.offset) return x.offset < y.offset;
        if (x.length != y.length) return x.length < y.length;
        return x.changed != y.changed ? x.changed < y.changed : x.split > y.split;
    }
    const std::vector<Found>& Sorted(Counts& counts) {
        std::sort(found_.begin(), found_.end(), Before);
        return Unique(counts);
    }
    // Each place once: its first explanation.
    const std::vector<Found>& Unique(Counts& counts) {
        found_.erase(std::unique(found_.begin(), found_.end(),
                                 [](const Found& x, const Found& y) {
                                     return x.offset == y.offset && x.length == y.length;
                                 }),
                     found_.end());
        counts.places = found_.size();
        return found_;
    }

    // Verifies every alignment from -kMaxMoved to last at which one of the runs' anchor pairs
    // holds (and every one near an end of the image) where a run holds whole.
    void SweepImage(Offset last, Counts& counts) {
        int reach = 0;
        for (const Run& run : runs_) reach = std::max({reach, run.anchor1, run.anchor2});

        Offset c = -kMaxMoved;
        for (; c < 0 && c <= last; ++c) Check(c, counts);
        // Blocks of 64 alignments read only bytes below the last byte of the image; the
        // alignments after the last whole block are checked one by one.
        const Offset stop = std::max(c, std::min(usable_ - reach, last + 1));
        const Offset blocksEnd = c + (stop - c) / 64 * 64;
        if (blocksEnd > c) {
            std::vector<std::uint32_t> hits(kChunk);
            for (std::size_t first = 0; first < runs_.size(); first += kLanes) {
                const Lanes lanes = LanesOf(first);
                for (Offset from = c; from < blocksEnd; from += kChunk) {
                    const Offset to = std::min<Offset>(from + kChunk, blocksEnd);
                    const std::size_t count = Sweep(lanes, from, to, hits.data());
                    for (std::size_t h = 0; h < count; ++h) Check(from + hits[h], counts);
                }
            }
        }
        for (c = blocksEnd; c <= last; ++c) Check(c, counts);
    }

    // The anchor pairs of the runs from `first` on, kLanes at most.
    Lanes LanesOf(std::size_t first) const {
        Lanes lanes{};
        lanes.count = std::min(kLanes, runs_.size() - first);
        for (std::size_t r = 0; r < lanes.count; ++r) {
            const Run& run = runs_[first + r];
            lanes.at1[r] = image_ + run.anchor1;
            lanes.at2[r] = image_ + run.anchor2;
            lanes.want1[r] = static_cast<std::uint8_t>(shape_.pattern[run.anchor1]);
            lanes.want2[r] = static_cast<std::uint8_t>(shape_.pattern[run.anchor2]);
        }
        return lanes;
    }

    // An alignment whose anchor pair held, or one near an end of the image: verified if one run
    // holds there whole.
    void Check(Offset c, Counts& counts) {
        ++counts.checked;
        // Far enough from both ends, no read needs a bounds check.
        if (c >= kMaxMoved && c + kMaxMoved + span_ <= usable_) {
            for (const auto& run : runs_) {
                if (RunHolds<true>(run, c)) return Verify<true>(c, counts);
            }
        } else {
            for (const auto& run : runs_) {
                if (RunHolds<false>(run, c)) return Verify<false>(c, counts);
            }
        }
    }

    // Bit j set where fixed element j differs from the image byte at a + j; a byte outside the
    // image differs. Inside: a - kMaxMoved .. a + kMaxMoved + span_ lie in the image.
    template <bool Inside>
    std::uint64_t Mismatches(Offset a) const {
        std::uint64_t equal = 0;
        if constexpr (Inside) {
            for (int q = 0; q * 16 < n_; ++q) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(image_ + a + 16 * q));
                const __m128i want = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes_ + 16 * q));
                equal |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, want))))
                         << (16 * q);
            }
        } else {
            for (const int j : shape_.fixed) {
                const Offset at = a + j;
                if (at >= 0 && at < usable_ && image_[at] == bytes_[j]) equal |= std::uint64_t{1} << j;
            }
        }
        return ~equal & fixedMask_;
    }

    // Whether the run's fixed bytes hold at c (the wildcards between them lie in the image then).
    template <bool Inside>
    bool RunHolds(const Run& run, Offset c) const {
        for (const FixedByte& b : run.bytes) {
            const Offset at = c + b.offset;
            if ((!Inside && (at < 0 || at >= usable_)) || image_[at] != b.value) return false;
        }
        return true;
    }

    // The signature at c with at most k of its fixed bytes changed.
    void WithChanges(Offset c) {
        if (c < 0 || c + n_ > usable_) return;
        int changed = 0;
        for (const int j : shape_.fixed) {
            if (image_[c + j] != shape_.pattern[j] && ++changed > k_) return;
        }
        found_.push_back({c, n_, Kind::Changed, 0, 0, changed});
    }

    // Bit d - 1 set for each d = 1 .. 8 at which the image holds the value d bytes after `at`
    // (Ahead) or before it (Behind); both read only inside the image, as Inside verifies do.
    unsigned Equal8(Offset from, std::uint8_t value) const {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(image_ + from));
        const __m128i equal = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(value)));
        return static_cast<unsigned>(_mm_movemask_epi8(equal)) & 0xFF;
    }
    unsigned Ahead(Offset at, std::uint8_t value) const { return Equal8(at + 1, value); }
    unsigned Behind(Offset at, std::uint8_t value) const {
        unsigned before = Equal8(at - kMaxMoved, value);
        unsigned out = 0;  // byte at - 8 + i is d = 8 - i bytes before
        for (; before != 0; before &= before - 1) out |= 0x80u >> std::countr_zero(before);
        return out;
    }

    // Whether m has at most `most` bits set; how many it has.
    static bool AtMost(std::uint64_t m, int most) {
        for (int i = 0; i < most && m != 0; ++i) m &= m - 1;
        return m == 0;
    }
    static int Count(std::uint64_t m) {
        int count = 0;
        for (; m != 0; m &= m - 1) ++count;
        return count;
    }

    static std::uint64_t Below(int j) { return j >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << j) - 1; }

    // The alignment's mismatches and what they allow: elements below `upTo` hold there with at
    // most moveChanges_ changed (a leading part may end at upTo), those from `from` on likewise (a trailing
    // part may begin there).
    struct Aligned {
        std::uint64_t mismatches;
        int upTo, from;
    };
    Aligned Allowing(std::uint64_t m) const {
        std::uint64_t low = m, high = m;
        for (int i = 0; i < moveChanges_ && low != 0; ++i) low &= low - 1;
        for (int i = 0; i < moveChanges_ && high != 0; ++i) high &= ~(std::uint64_t{1} << (63 - std::countl_zero(high)));
        return {m, low != 0 ? std::countr_zero(low) : 64, high != 0 ? 64 - std::countl_zero(high) : 0};
    }

    // A place at `at` whose elements before the split lie at `at` (lead) and the rest d bytes
    // further (inserted) or, elements split .. split + d - 1 missing, d bytes nearer (removed),
    // the split from lowestSplit to highestSplit.
    // Of the splits that leave each part a fixed element and change at most k fixed bytes
    // (counting the missing ones), the one with fewest changed, the latest of those: operand
    // bytes end an instruction, so the wildcards before the moved bytes stay in front of them.
    void Moved(Offset at, int d, bool inserted, const Aligned& lead, const Aligned& rest, int lowestSplit,
               int highestSplit) {
        const Offset length = inserted ? n_ + d : n_ - d;
        if (at < 0 || at + length > usable_) return;
        const int gap = inserted ? 0 : d;  // elements missing at the split
        const int lowest = std::max({1, firstFixed_ + 1, rest.from - gap, lowestSplit});
        const int highest = std::min({lead.upTo, n_ - 1 - gap, lastFixed_ - gap, highestSplit});
        if (highest < lowest) return;
        int best = -1, fewest = k_ + 1;
        // Counted at the highest split, then kept as the split moves down one element at a time
        // (popcount is a library call where the processor's instruction may not be assumed).
        int missing = Count(fixedMask_ & Below(highest + gap) & ~Below(highest));
        int changed = Count(lead.mismatches & Below(highest)) + Count(rest.mismatches & ~Below(highest + gap));
        auto bit = [](std::uint64_t m, int j) { return static_cast<int>((m >> j) & 1); };
        for (int split = highest;; --split) {
            if (changed + missing <= k_ && changed <= moveChanges_ && changed < fewest) {
                best = split, fewest = changed;
                if (changed == 0) break;  // none fewer, and none later
            }
            if (split == lowest) break;
            // Element split - 1 leaves the leading part: it is missing, or its byte lies in the rest.
            changed -= bit(lead.mismatches, split - 1);
            missing += bit(fixedMask_, split - 1) - bit(fixedMask_, split - 1 + gap);
            changed += bit(rest.mismatches, split - 1 + gap);
        }
        if (best < 0) return;
        const bool bare = (fixedMask_ & Below(best) & ~lead.mismatches) == 0 ||
                          (fixedMask_ & ~Below(best + gap) & ~rest.mismatches) == 0;
        found_.push_back({at, length, inserted ? Kind::Inserted : Kind::Removed, best, d, fewest, bare});
    }

    // Inside: every place within kMaxMoved bytes of c lies in the image. A run held at c, so c is
    // a place's alignment with bytes changed, or that of one part of a place with bytes moved.
    template <bool Inside>
    void Verify(Offset c, Counts& counts) {
        ++counts.candidates;
        if (n_ > 64) return WithChanges(c);  // longer signatures: changed bytes only
        const std::uint64_t m = Mismatches<Inside>(c);
        if (c >= 0 && c + n_ <= usable_ && AtMost(m, k_)) found_.push_back({c, n_, Kind::Changed, 0, 0, Count(m)});
        if (shape_.fixed.size() < 2) return;
        held_.push_back({c, Inside});
        Moves<Inside>(c);
    }

    // The places with bytes moved (and at most moveChanges_ changed) of which c is the alignment
    // of a part: c leads a place whose elements before some split hold there, or holds the rest
    // after one.
    template <bool Inside>
    void Moves(Offset c) {
        // The runs that hold at c: one of them lies wholly in the part that c aligns, before the
        // split where c leads, behind it where c holds the rest.
        int leadFloor = n_, restCeiling = -1;
        for (const Run& run : runs_) {
            if (!RunHolds<Inside>(run, c)) continue;
            leadFloor = std::min(leadFloor, run.last + 1);
            restCeiling = std::max(restCeiling, run.first);
        }
        const Aligned here = Allowing(Mismatches<Inside>(c));
        const bool leads = here.upTo >= leadFloor;
        const bool trails = here.from <= restCeiling;
        // Only where the other part's alignment keeps few enough changed bytes on its side of
        // every split that c allows is the place looked at whole: as many as c's own part leaves,
        // which holds at least the elements before leadFloor, or those from restCeiling on.
        const int leadLeaves = moveChanges_ - Count(here.mismatches & Below(leadFloor));
        const int restLeaves = moveChanges_ - Count(here.mismatches & ~Below(restCeiling));
        auto allows = [](std::uint64_t other, std::uint64_t side, int most) {
            return most >= 0 && AtMost(other & side, most);
        };
        if (!leads && !trails) return;
        // With no byte changed, the other part holds the last fixed byte d bytes further or nearer
        // (where c leads), or the first (where c holds the rest): bit d - 1 of each, 8 at a time.
        unsigned worth = 0xFF;  // bit d - 1: some part d bytes away may hold
        if constexpr (Inside) {
            if (moveChanges_ == 0) {
                const auto last = static_cast<std::uint8_t>(shape_.pattern[lastFixed_]);
                const auto first = static_cast<std::uint8_t>(shape_.pattern[firstFixed_]);
                worth = (leads ? Ahead(c + lastFixed_, last) | Behind(c + lastFixed_, last) : 0) |
                        (trails ? Behind(c + firstFixed_, first) | Ahead(c + firstFixed_, first) : 0);
            }
        }
        for (; worth != 0; worth &= worth - 1) {
            const int d = std::countr_zero(worth) + 1;
            const bool removable = n_ - d >= 2;  // a removal leaves two elements at least
            const std::uint64_t ahead = Mismatches<Inside>(c + d);
            const std::uint64_t behind = Mismatches<Inside>(c - d);
            if (leads) {
                if (allows(ahead, ~Below(here.upTo), leadLeaves)) Moved(c, d, true, here, Allowing(ahead), leadFloor, n_);
                if (removable && allows(behind, ~Below(here.upTo + d), leadLeaves)) {
                    Moved(c, d, false, here, Allowing(behind), leadFloor, n_);
                }
            }
            if (trails) {
                if (allows(behind, Below(here.from), restLeaves)) {
                    Moved(c - d, d, true, Allowing(behind), here, 0, restCeiling);
                }
                if (removable && allows(ahead, Below(std::max(0, here.from - d)), restLeaves)) {
                    Moved(c + d, d, false, Allowing(ahead), here, 0, restCeiling - d);
                }
            }
        }
    }

    const std::uint8_t* image_;
    Offset usable_;  // places end before the image's last byte, as scanner::Find's matches do
    const Shape& shape_;
    int n_, firstFixed_, lastFixed_;
    int span_;                   // the signature's bytes that Mismatches reads, in 16-byte blocks
    int k_ = 1;
    std::vector<Run> runs_;
    std::uint8_t bytes_[64] = {};  // the fixed bytes at their elements (n <= 64)
    std::uint64_t fixedMask_ = 0;
    std::vector<Found> found_;
    int moveChanges_ = 0;  // bytes a moved place may have changed as well: none until Both
    struct Held {
        Offset c;
        bool inside;
    };
    std::vector<Held> held_;  // the alignments verified, for Both
    bool heldSorted_ = false;
};

// A run of moved bytes is one difference, as one edit of the code makes it.
int DifferenceCount(const Found& x) { return x.changed + (x.kind == Kind::Changed ? 0 : 1); }
int MovedOrChanged(const Found& x) { return x.changed + (x.kind == Kind::Changed ? 0 : x.count); }

bool Better(const Found& x, const Found& y) {
    if (DifferenceCount(x) != DifferenceCount(y)) return DifferenceCount(x) < DifferenceCount(y);
    if (MovedOrChanged(x) != MovedOrChanged(y)) return MovedOrChanged(x) < MovedOrChanged(y);
    if (x.offset != y.offset) return x.offset < y.offset;
    if (x.kind != y.kind) return x.kind < y.kind;
    return x.length < y.length;
}

bool Overlap(const Found& x, const Found& y) {
    return x.offset < y.offset + y.length && y.offset < x.offset + x.length;
}

// The signature as the place holds it: its fixed bytes as found, its wildcards kept (moved along
// with their part), inserted bytes as found; with the code, each byte that a relink rewrites a
// wildcard.
std::vector<std::int32_t> Corrected(const std::uint8_t* image, const Shape& shape, const Found& x,
                                    const code::Reader* code) {
    const auto& p = shape.pattern;
    std::vector<std::int32_t> q;
    auto found = [&](Offset at) -> std::int32_t {
        return code != nullptr && code->Relinks(static_cast<std::size_t>(at)) ? -1 : image[at];
    };
    auto take = [&](int from, int to, Offset at) {  // elements from .. to - 1, element from at `at`
        for (int j = from; j < to; ++j) q.push_back(p[j] == -1 ? -1 : found(at + (j - from)));
    };
    switch (x.kind) {
    case Kind::Changed:
        take(0, shape.n, x.offset);
        break;
    case Kind::Inserted:
        take(0, x.split, x.offset);
        for (int i = 0; i < x.count; ++i) q.push_back(found(x.offset + x.split + i));
        take(x.split, shape.n, x.offset + x.split + x.count);
        break;
    case Kind::Removed:
        take(0, x.split, x.offset);
        take(x.split + x.count, shape.n, x.offset + x.split);
        break;
    }
    return q;
}

bool HoldsAt(const std::uint8_t* image, const std::vector<std::int32_t>& q, Offset at) {
    for (std::size_t j = 0; j < q.size(); ++j) {
        if (q[j] != -1 && q[j] != image[at + static_cast<Offset>(j)]) return false;
    }
    return true;
}

std::vector<Difference> Differences(const std::uint8_t* image, const Shape& shape, const Found& x) {
    std::vector<Difference> out;
    const bool moved = x.kind != Kind::Changed;
    // Element j's byte in the place: behind a move it lies count bytes further or nearer.
    auto at = [&](int j) -> Offset {
        if (!moved || j < x.split) return x.offset + j;
        return x.offset + j + (x.kind == Kind::Inserted ? x.count : -x.count);
    };
    for (const int j : shape.fixed) {
        if (x.kind == Kind::Removed && j >= x.split && j < x.split + x.count) continue;
        const std::uint8_t found = image[at(j)];
        if (found != shape.pattern[j]) {
            out.push_back({Kind::Changed, j, static_cast<std::uint8_t>(shape.pattern[j]), found, 0});
        }
    }
    if (moved) {  // in element order: the moved bytes stand before element split
        const auto behind = std::find_if(out.begin(), out.end(), [&](const Difference& d) { return d.offset >= x.split; });
        out.insert(behind, {x.kind, x.split, 0, 0, x.count});
    }
    return out;
}

}  // namespace

int MostChanged(const std::vector<std::int32_t>& pattern) {
    const auto fixed = std::count_if(pattern.begin(), pattern.end(), [](std::int32_t e) { return e != -1; });
    return std::max(1, static_cast<int>(fixed / 4));
}

// The sweep with one run, all of the fixed bytes: the offsets i < size - n where they hold.
std::vector<std::size_t> Matches(const std::uint8_t* image, std::size_t size,
                                 const std::vector<std::int32_t>& pattern) {
    const Shape shape(pattern);
    std::vector<std::size_t> out;
    if (!shape.valid || size <= pattern.size()) return out;
    const std::size_t starts = size - pattern.size();
    if (shape.fixed.empty()) {
        out.resize(starts);
        for (std::size_t i = 0; i < starts; ++i) out[i] = i;
        return out;
    }
    const Run run = Anchored(shape, ImageRates(image, size), 0, static_cast<int>(shape.fixed.size()) - 1);
    auto holds = [&](std::size_t i) {
        for (const int j : shape.fixed) {
            if (image[i + j] != pattern[j]) return false;
        }
        return true;
    };
    // Blocks of 64 starts read only bytes below the last byte of the image.
    const std::size_t reach = static_cast<std::size_t>(std::max(run.anchor1, run.anchor2));
    const std::size_t blocks = size - 1 > reach ? std::min(starts, size - 1 - reach) / 64 * 64 : 0;
    if (blocks > 0) {
        Lanes lanes{};
        lanes.count = 1;
        lanes.at1[0] = image + run.anchor1;
        lanes.at2[0] = image + run.anchor2;
        lanes.want1[0] = static_cast<std::uint8_t>(pattern[run.anchor1]);
        lanes.want2[0] = static_cast<std::uint8_t>(pattern[run.anchor2]);
        std::vector<std::uint32_t> hits(kChunk);
        for (std::size_t from = 0; from < blocks; from += kChunk) {
            const std::size_t to = std::min<std::size_t>(from + kChunk, blocks);
            const std::size_t count =
                Sweep(lanes, static_cast<Offset>(from), static_cast<Offset>(to), hits.data());
            for (std::size_t h = 0; h < count; ++h) {
                if (holds(from + hits[h])) out.push_back(from + hits[h]);
            }
        }
    }
    for (std::size_t i = blocks; i < starts; ++i) {
        if (holds(i)) out.push_back(i);
    }
    return out;
}

namespace {

bool StartsAt(const code::Reader& code, const Found& x) {
    return x.offset >= 0 && code.StartsInstruction(static_cast<std::size_t>(x.offset));
}

// The places that overlap x (in found, ascending by offset) and start an instruction, or (starts
// false) start inside one.
std::vector<const Found*> PlacesOver(const std::vector<Found>& found, const Found& x, const code::Reader& code,
                                     bool starts) {
    const Offset longest = x.length + 2 * kMaxMoved;  // no place is longer than n + kMaxMoved
    auto from = std::lower_bound(found.begin(), found.end(), x.offset - longest,
                                 [](const Found& y, Offset at) { return y.offset < at; });
    std::vector<const Found*> over;
    for (auto y = from; y != found.end() && y->offset < x.offset + x.length; ++y) {
        if (&*y != &x && Overlap(x, *y) && StartsAt(code, *y) == starts) over.push_back(&*y);
    }
    return over;
}

Place Proposed(const std::uint8_t* image, std::size_t size, const Shape& shape, const std::vector<Found>& found,
               const Found& x, const code::Reader* code);

// What the code says of a place, for its rank among places of as many differences.
struct CodeRank {
    bool fits = true;        // the decoder reads the fix's declared lengths there
    bool onBoundary = true;  // its edit falls on an instruction boundary, read from the place's start
    bool operator==(const CodeRank&) const = default;
    bool operator<(const CodeRank& other) const {  // better
        return fits != other.fits ? fits : onBoundary && !other.onBoundary;
    }
};

// The ranks of places, each worked out once: by the caller's Fits and by the code.
class Ranks {
public:
    Ranks(const std::uint8_t* image, std::size_t size, const Shape& shape, const code::Reader* code, const Fits& fits,
          const Adoptable& adoptable)
        : image_(image), size_(size), shape_(shape), code_(code), fits_(fits), adoptable_(adoptable) {}
    bool Matter() const { return code_ != nullptr || fits_ != nullptr; }
    // Whether places are asked whether they can be adopted as they stand (with the code only).
    bool Adopts() const { return code_ != nullptr && adoptable_.accepts != nullptr && adoptable_.serves != nullptr; }
    // Whether x, with its proposal among the places found, can be adopted, worked out once: its
    // proposal only where the fix's checks accept it.
    bool CanAdopt(const Found& x, const std::vector<Found>& found) {
        if (x.adoptable < 0) {
            x.adoptable = adoptable_.accepts(
                {static_cast<std::size_t>(x.offset), static_cast<std::size_t>(x.length), Differences(image_, shape_, x), {}});
            if (x.adoptable == 1) {
                const Place place = Proposed(image_, size_, shape_, found, x, code_);
                x.adoptable = place.unique && adoptable_.serves(place);
            }
        }
        return x.adoptable == 1;
    }
    // Whether the decoder reads the fix's lengths at x, worked out once.
    bool Reads(const Found& x) {
        if (x.reads < 0) {
            const Place place{static_cast<std::size_t>(x.offset), static_cast<std::size_t>(x.length),
                              fits_ != nullptr ? Differences(image_, shape_, x) : std::vector<Difference>{}, {}};
            x.reads = fits_ == nullptr || fits_(place);
        }
        return x.reads == 1;
    }
    // The whole rank: the lengths, then where the edit falls (read from the place's start, as the
    // fix reads the code from a match), worked out once.
    CodeRank Of(const Found& x) {
        if (x.onBoundary < 0) {
            x.onBoundary = 1;
            if (code_ != nullptr && x.offset >= 0) {
                const std::vector<Difference> differences = Differences(image_, shape_, x);
                if (!differences.empty()) {
                    const Difference& first = differences.front();
                    const Offset at = x.offset + (first.kind == Kind::Changed ? first.offset : x.split);
                    x.onBoundary = code_->Lands(static_cast<std::size_t>(x.offset), static_cast<std::size_t>(at));
                }
            }
        }
        return {Reads(x), x.onBoundary == 1};
    }

private:
    const std::uint8_t* image_;
    std::size_t size_;
    const Shape& shape_;
    const code::Reader* code_;
    const Fits& fits_;
    const diagnose::Adoptable& adoptable_;
};

// Which places the list of the best places leaves out, and how it takes one, over the places
// taken so far (best first).
class Taking {
public:
    Taking(const std::vector<Found>& found, int most, const code::Reader* code, Ranks& ranks,
           std::vector<const Found*>& taken)
        : found_(found), most_(most), code_(code), ranks_(ranks), taken_(taken) {}

    // A place that starts an instruction is never hidden by one kept beside it.
    bool Left(const Found* x) const {
        return code_ == nullptr ? OverlapsTaken(*x)
               : StartsAt(*code_, *x)
                   ? SameStartOrMatch(*x) || (x->bare && OverlapsTakenStarting(*x, true))
                   : OverlapsTakenStarting(*x, false) || Hidden(*x);
    }

    // Where a place that starts an instruction is taken, those kept beside it that are not yet go
    // before it, even where that leaves it no room.
    void Take(const Found* x) {
        taken_.push_back(x);
        if (code_ == nullptr || !ranks_.Adopts() || !StartsAt(*code_, *x)) return;
        std::vector<const Found*> inside = PlacesOver(found_, *x, *code_, false);
        std::stable_sort(inside.begin(), inside.end(),
                         [](const Found* a, const Found* b) { return Better(*a, *b); });
        for (const Found* y : inside) {
            // One taken is left: it overlaps itself.
            if (!Left(y)) taken_.insert(taken_.end() - 1, y);
        }
        if (static_cast<int>(taken_.size()) > most_) taken_.resize(static_cast<std::size_t>(most_));
    }

private:
    bool OverlapsTaken(const Found& x) const {
        return std::any_of(taken_.begin(), taken_.end(),
                           [&](const Found* t) { return Overlap(x, *t); });
    }
    bool SameStartOrMatch(const Found& x) const {
        return std::any_of(taken_.begin(), taken_.end(), [&](const Found* t) {
            return t->offset == x.offset || (Overlap(x, *t) && DifferenceCount(*t) == 0);
        });
    }
    // Whether x overlaps a place taken that starts an instruction (starts) or one inside one.
    bool OverlapsTakenStarting(const Found& x, bool starts) const {
        return std::any_of(taken_.begin(), taken_.end(), [&](const Found* t) {
            return Overlap(x, *t) && StartsAt(*code_, *t) == starts;
        });
    }
    // A place inside an instruction that the places starting one over it hide, unless it is kept
    // beside them: it can be adopted and none of them can.
    bool Hidden(const Found& x) const {
        const std::vector<const Found*> over = PlacesOver(found_, x, *code_, true);
        if (over.empty()) return false;
        if (!ranks_.Adopts() || !ranks_.CanAdopt(x, found_)) return true;
        return std::any_of(over.begin(), over.end(),
                           [&](const Found* y) { return ranks_.CanAdopt(*y, found_); });
    }

    const std::vector<Found>& found_;
    int most_;
    const code::Reader* code_;
    Ranks& ranks_;
    std::vector<const Found*>& taken_;
};

// The best places, best first, each overlapping none before it. With the code, places name
// distinct spots by the instructions they start: a place that starts one is left out only where
// a better one starts at the same byte or the signature as it is matches over it (or a better one
// overlaps it and one of its parts holds none of the fixed bytes as they were), and a place that
// starts inside an instruction is left out where any place that starts one overlaps it, unless it
// can be adopted as it stands and none of those can: then it is kept beside them, before the first
// of them in the list, also where it ranks below them. Among places of as many differences and
// bytes, those the code ranks better come first, the lower address first only among equals;
// `tied` counts those equal to the last one taken that are left out for want of room.
std::vector<const Found*> Taken(const std::vector<Found>& found, int most, const code::Reader* code,
                                Ranks& ranks, std::size_t* tied = nullptr) {
    std::vector<const Found*> ranked;
    for (const auto& x : found) ranked.push_back(&x);
    std::sort(ranked.begin(), ranked.end(), [](const Found* x, const Found* y) { return Better(*x, *y); });
    std::vector<const Found*> taken;
    Taking taking(found, most, code, ranks, taken);
    if (tied != nullptr) *tied = 0;
    for (auto group = ranked.begin(); group != ranked.end() && static_cast<int>(taken.size()) < most;) {
        // The places of as many differences and bytes as this one, the code's better ones first.
        auto end = std::find_if(group, ranked.end(), [&](const Found* y) {
            return DifferenceCount(*y) != DifferenceCount(**group) || MovedOrChanged(*y) != MovedOrChanged(**group);
        });
        if (ranks.Matter()) {
            std::stable_sort(group, end, [&](const Found* x, const Found* y) { return ranks.Reads(*x) > ranks.Reads(*y); });
        }
        for (auto x = group; x != end; ++x) {
            if (ranks.Matter() && (x == group || ranks.Reads(**x) != ranks.Reads(**(x - 1)))) {
                // A class of places the fix's lengths tell alike: ordered by the code where the list
                // still has room when it begins, as then it may take some of them.
                const auto classEnd = std::find_if(x, end, [&](const Found* y) { return ranks.Reads(*y) != ranks.Reads(**x); });
                if (static_cast<int>(taken.size()) == most) break;
                std::stable_sort(x, classEnd, [&](const Found* a, const Found* b) { return ranks.Of(*a) < ranks.Of(*b); });
            }
            if (static_cast<int>(taken.size()) == most) {
                // Room is out: how many more of the last one's rank the list would hold.
                if (tied == nullptr) break;
                const Found* last = taken.back();
                if (DifferenceCount(**x) == DifferenceCount(*last) &&
                    MovedOrChanged(**x) == MovedOrChanged(*last) &&
                    (!ranks.Matter() || ranks.Of(**x) == ranks.Of(*last)) && !taking.Left(*x)) {
                    ++*tied;
                }
                continue;
            }
            if (!taking.Left(*x)) taking.Take(*x);
        }
        group = end;
    }
    return taken;
}

// The offsets before x's at which the proposal q matches. A match of the signature's own
// correction is a place of the same length (its parts hold the signature's fixed bytes where
// x's do), which the search found; a proposal that lost a fixed byte to a relink wildcard may
// match where no place lies, and is looked for in the whole image.
std::vector<Offset> Earlier(const std::uint8_t* image, std::size_t size, const Shape& shape,
                            const std::vector<Found>& found, const Found& x, const std::vector<std::int32_t>& q,
                            const code::Reader* code) {
    std::vector<Offset> earlier;
    if (shape.fixed.empty()) {
        for (Offset at = 0; at < x.offset; ++at) earlier.push_back(at);
    } else if (code != nullptr && q != Corrected(image, shape, x, nullptr)) {
        for (const std::size_t at : Matches(image, size, q)) {
            if (static_cast<Offset>(at) < x.offset) earlier.push_back(static_cast<Offset>(at));
        }
    } else {
        for (const auto& y : found) {
            if (y.offset < x.offset && y.length == x.length && HoldsAt(image, q, y.offset)) earlier.push_back(y.offset);
        }
    }
    return earlier;
}

// Lengthens q, which matches at `at`, on the bytes that follow there (a relink's bytes as
// wildcards) until it holds at none of the earlier offsets: the bytes appended, or none found.
std::optional<std::size_t> Lengthened(const std::uint8_t* image, Offset usable, Offset at, std::vector<std::int32_t>& q,
                                      std::vector<Offset> earlier, const code::Reader* code) {
    std::size_t appended = 0;
    while (!earlier.empty()) {
        const Offset next = at + static_cast<Offset>(q.size());
        if (appended == kMaxAppended || next + 1 > usable) return std::nullopt;
        const auto length = static_cast<Offset>(q.size());
        if (code != nullptr && code->Relinks(static_cast<std::size_t>(next))) {
            q.push_back(-1);
        } else {
            const std::uint8_t byte = image[next];
            std::erase_if(earlier, [&](Offset e) { return image[e + length] != byte; });
            q.push_back(byte);
        }
        ++appended;
    }
    return appended;
}

// The place x with its differences and the corrected signature that matches there first.
// Bytes that follow the place keep its start, from which the fixes' offsets count.
Place Proposed(const std::uint8_t* image, std::size_t size, const Shape& shape, const std::vector<Found>& found,
               const Found& x, const code::Reader* code) {
    Place place{static_cast<std::size_t>(x.offset), static_cast<std::size_t>(x.length), Differences(image, shape, x),
                {}};
    std::vector<std::int32_t> q = Corrected(image, shape, x, code);
    const auto earlier = Earlier(image, size, shape, found, x, q, code);
    const auto usable = static_cast<Offset>(size - 1);
    if (const auto appended = Lengthened(image, usable, x.offset, q, earlier, code)) {
        place.proposed = Text(q);
        place.appended = *appended;
    } else {
        place.unique = false;
    }
    return place;
}

// The place as the search found it, from what the diagnosis reports of it.
Found FoundOf(const Place& place) {
    Found x{static_cast<Offset>(place.offset), static_cast<Offset>(place.length), Kind::Changed};
    for (const Difference& d : place.differences) {
        if (d.kind == Kind::Changed) {
            ++x.changed;
        } else {
            x.kind = d.kind;
            x.split = d.offset;
            x.count = d.count;
        }
    }
    return x;
}

// The elements in which the proposals differ as wildcards; empty where their lengths differ.
std::vector<std::int32_t> Merged(const std::vector<std::vector<std::int32_t>>& proposals) {
    std::vector<std::int32_t> merged = proposals.front();
    for (const auto& q : proposals) {
        if (q.size() != merged.size()) return {};
        for (std::size_t j = 0; j < q.size(); ++j) {
            if (q[j] != merged[j]) merged[j] = -1;
        }
    }
    return merged;
}

// Where every offset matches: the first places that do not overlap.
std::vector<Found> EveryOffset(const Shape& shape, int most, Offset usable) {
    std::vector<Found> own;
    for (Offset at = 0; static_cast<int>(own.size()) < most && at + shape.n <= usable;
         at += std::max(shape.n, 1)) {
        own.push_back({at, shape.n, Kind::Changed});
    }
    return own;
}

// The places the list is taken from: those of the search's first look, widened until no place
// left out could take a place in the list.
// A place with bytes both changed and moved has two differences at least: it can take a
// place in the list only where fewer than `most` places of one difference are taken, or,
// with the code, where a place taken begins inside an instruction (one that begins one
// over it stands in its stead): those are looked for over such places first.
// Where the list is not full of places of one difference, the moved places of one changed
// byte are looked for first: where places of two differences at most then fill it, none
// with more changed can take a place in it.
const std::vector<Found>* PlacesToRank(Search& search, const Shape& shape, int most,
                                       const code::Reader* code, Ranks& ranks, Counts& tally) {
    const std::vector<Found>* found = &search.All(tally);
    std::vector<Offset> searched;
    int changedToo = 0;  // bytes the moved places looked for over the whole image may have changed
    for (int round = 0;; ++round) {
        const std::vector<const Found*> taken = Taken(*found, most, code, ranks);
        if (static_cast<int>(taken.size()) < most ||
            DifferenceCount(*taken.back()) > changedToo + 1) {
            if (changedToo == search.MostChanged()) break;
            changedToo = changedToo == 0 ? 1 : search.MostChanged();
            found = &search.Both(tally, nullptr, changedToo);
            continue;
        }
        if (code == nullptr) break;
        Search::Spans spans;
        for (const Found* x : taken) {
            if (StartsAt(*code, *x) ||
                std::find(searched.begin(), searched.end(), x->offset) != searched.end()) {
                continue;
            }
            searched.push_back(x->offset);
            // Every place over x has an alignment of a part within these bytes.
            spans.push_back(
                {x->offset - shape.n - 2 * kMaxMoved, x->offset + x->length + kMaxMoved});
        }
        if (spans.empty()) break;
        // Each round looks over the places that the one before brought into the list.
        constexpr int kRounds = 32;
        if (round >= kRounds) {
            found = &search.Both(tally);
            break;
        }
        found = &search.Both(tally, &spans);
    }
    return found;
}

}  // namespace

std::vector<Place> Nearest(const std::uint8_t* image, std::size_t size,
                           const std::vector<std::int32_t>& pattern, int most, Counts* counts,
                           const code::Reader* code, const Fits& fits, const Adoptable& adoptable) {
    Counts local;
    Counts& tally = counts ? *counts : local;
    tally = {};
    const Shape shape(pattern);
    if (most <= 0 || !shape.valid) return {};
    const Offset usable = size > 0 ? static_cast<Offset>(size - 1) : 0;

    std::vector<Found> own;
    const std::vector<Found>* found = &own;
    std::optional<Search> search;
    Ranks ranks(image, size, shape, code, fits, adoptable);
    if (shape.fixed.empty()) {
        own = EveryOffset(shape, most, usable);
        tally.places = own.size();
    } else {
        search.emplace(image, size, shape);
        found = PlacesToRank(*search, shape, most, code, ranks, tally);
    }
    std::vector<Place> places;
    for (const Found* x : Taken(*found, most, code, ranks, &tally.tied)) {
        places.push_back(Proposed(image, size, shape, *found, *x, code));
    }
    return places;
}

namespace {

// Lengthens q, which matches at every one of places (ascending), on the bytes that follow them
// (a byte every place has, unless a relink rewrites it at one of them, else a wildcard) until it
// holds at none of others: the bytes appended, or none found within kMaxAppended.
std::optional<std::size_t> LengthenedPast(const std::uint8_t* image, std::size_t size, std::vector<std::int32_t>& q,
                                          const std::vector<std::size_t>& places, std::vector<Offset> others,
                                          const code::Reader* code) {
    const auto last = static_cast<Offset>(places.back());
    const auto usable = static_cast<Offset>(size - 1);
    std::size_t added = 0;
    for (; !others.empty(); ++added) {
        const auto length = static_cast<Offset>(q.size());
        if (added == kMaxAppended || last + length + 1 > usable) return std::nullopt;
        std::int32_t next = image[places.front() + q.size()];
        for (const std::size_t place : places) {
            const std::size_t at = place + q.size();
            if (image[at] != next || (code != nullptr && code->Relinks(at))) next = -1;
        }
        if (next != -1) std::erase_if(others, [&](Offset at) { return image[at + length] != next; });
        q.push_back(next);
    }
    return added;
}

}  // namespace

Place GrownAt(const std::uint8_t* image, std::size_t size, const std::vector<std::int32_t>& pattern,
              std::size_t start, std::size_t grown, const code::Reader* code) {
    const Shape shape(pattern);
    const auto n = static_cast<Offset>(shape.n);
    Found x{static_cast<Offset>(start), n + static_cast<Offset>(grown), Kind::Inserted, 0, static_cast<int>(grown)};
    Place place{start, static_cast<std::size_t>(x.length), {{Kind::Inserted, 0, 0, 0, x.count}}, {}};
    if (!shape.valid || size == 0 || static_cast<std::size_t>(x.offset + x.length) >= size) {
        place.unique = false;
        return place;
    }
    std::vector<std::int32_t> q = Corrected(image, shape, x, code);
    std::vector<Offset> earlier;
    for (const std::size_t at : Matches(image, size, q)) {
        if (at < start) earlier.push_back(static_cast<Offset>(at));
    }
    if (const auto appended = Lengthened(image, static_cast<Offset>(size - 1), x.offset, q, earlier, code)) {
        place.proposed = Text(q);
        place.appended = *appended;
    } else {
        place.unique = false;
    }
    return place;
}

std::string ProposedForAll(const std::uint8_t* image, std::size_t size, const std::vector<std::int32_t>& pattern,
                           const std::vector<Place>& places, const code::Reader* code, std::size_t* appended,
                           std::vector<std::size_t>* matches) {
    const Shape shape(pattern);
    if (places.empty() || !shape.valid || size == 0) return {};
    std::vector<std::vector<std::int32_t>> proposals;
    for (const Place& place : places) proposals.push_back(Corrected(image, shape, FoundOf(place), code));
    std::vector<std::int32_t> q = Merged(proposals);
    if (std::all_of(q.begin(), q.end(), [](std::int32_t e) { return e == -1; })) return {};
    // Other matches before the last place would be taken in its stead; those after it never are.
    const auto last = static_cast<Offset>(places.back().offset);
    std::vector<Offset> others;
    std::vector<std::size_t> offsets;
    for (const Place& place : places) offsets.push_back(place.offset);
    const std::vector<std::size_t> all = Matches(image, size, q);
    for (const std::size_t at : all) {
        const bool isPlace = std::any_of(places.begin(), places.end(), [&](const Place& p) { return p.offset == at; });
        if (!isPlace && static_cast<Offset>(at) < last) others.push_back(static_cast<Offset>(at));
    }
    const auto added = LengthenedPast(image, size, q, offsets, others, code);
    if (!added) return {};
    if (appended != nullptr) *appended = *added;
    if (matches != nullptr) {  // the lengthened text's matches are among the first one's
        matches->clear();
        for (const std::size_t at : all) {
            if (at + q.size() < size && HoldsAt(image, q, static_cast<Offset>(at))) matches->push_back(at);
        }
    }
    return Text(q);
}

std::string OnlyAt(const std::uint8_t* image, std::size_t size, const std::string& proposal,
                   const std::vector<std::size_t>& places, const code::Reader* code) {
    std::vector<std::int32_t> q = scanner::ParseSignature(proposal.c_str());
    if (places.empty() || q.empty() || size == 0) return {};
    std::vector<Offset> others;
    std::size_t held = 0;
    for (const std::size_t at : Matches(image, size, q)) {
        if (std::find(places.begin(), places.end(), at) != places.end()) {
            ++held;
        } else {
            others.push_back(static_cast<Offset>(at));
        }
    }
    if (held != places.size() || !LengthenedPast(image, size, q, places, others, code)) return {};
    return Text(q);
}

std::string NothingNear(const std::vector<std::int32_t>& pattern) {
    const int k = MostChanged(pattern);
    char line[160];
    std::snprintf(line, sizeof line,
                  "no place within %d changed byte%s or %d moved bytes: the code is gone or rewritten", k,
                  k == 1 ? "" : "s", kMaxMoved);
    return line;
}

std::string Text(const std::vector<std::int32_t>& pattern) {
    std::string text;
    for (const std::int32_t element : pattern) {
        if (!text.empty()) text += ' ';
        if (element == -1) {
            text += "??";
        } else {
            char token[12];
            std::snprintf(token, sizeof token, "%02X", static_cast<std::uint32_t>(element));
            text += token;
        }
    }
    return text;
}

}  // namespace diagnose
