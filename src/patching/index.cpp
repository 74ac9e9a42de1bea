#include "patching/index.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <atomic>
#include <exception>
#include <stdexcept>
#ifndef _WIN32
#include <condition_variable>
#include <mutex>
#endif

#include "patching/image.h"
#include "patching/index_filter.h"
#include "patching/jump.h"
#include "patching/machine.h"
#include "patching/memory_listener.h"
#include "patching/readable.h"
#include "patching/scanner.h"

namespace scanner {

namespace {

using filter::kBuckets;
using filter::kSlotOffsets;
using filter::kSlots;

using Frequencies = std::array<double, 256>;

// Positions per call of a filter loop: its survivors' buffer has room for all of them.
constexpr std::size_t kChunk = 4096;
// The positions a thread of the build takes at a time.
constexpr std::size_t kPart = std::size_t{1} << 20;

// How often each byte value occurs, from 256 runs of 256 bytes spread evenly over the buffer
// (all of it when it is smaller): code, data and padding in their proportions, for a fraction
// of a pass.
Frequencies SampleFrequencies(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kRun = 256, kRuns = 256;
    std::array<std::size_t, 256> counts{};
    std::size_t total = 0;
    if (size <= kRun * kRuns) {
        for (std::size_t i = 0; i < size; ++i) ++counts[data[i]];
        total = size;
    } else {
        const std::size_t step = (size - kRun) / (kRuns - 1);
        for (std::size_t r = 0; r < kRuns; ++r) {
            for (std::size_t i = 0; i < kRun; ++i) ++counts[data[r * step + i]];
        }
        total = kRun * kRuns;
    }
    Frequencies f;
    for (int v = 0; v < 256; ++v) f[v] = (static_cast<double>(counts[v]) + 0.5) / (static_cast<double>(total) + 128.0);
    return f;
}

// The bytes a bucket's fingerprints allow at one slot: the low and high halves seen (a byte
// passes if both of its halves are among them), or any byte.
struct SlotSet {
    std::uint16_t low = 0, high = 0;
    bool any = false;

    void Add(int value) {
        if (value < 0) {
            any = true;
        } else {
            low = static_cast<std::uint16_t>(low | 1u << (value & 15));
            high = static_cast<std::uint16_t>(high | 1u << (value >> 4));
        }
    }
    // The share of the buffer's bytes that pass.
    double Passing(const Frequencies& f) const {
        if (any) return 1.0;
        double share = 0;
        for (unsigned h = high; h != 0; h &= h - 1) {
            for (unsigned l = low; l != 0; l &= l - 1) {
                share += f[static_cast<unsigned>(__builtin_ctz(h)) * 16 + static_cast<unsigned>(__builtin_ctz(l))];
            }
        }
        return share;
    }
};

struct Bucket {
    SlotSet slots[kSlots];
    std::vector<std::uint32_t> members;  // entries
    double cost = 0;                     // the share of positions its fingerprints let through

    void Price(const Frequencies& f) {
        cost = 1.0;
        for (const SlotSet& s : slots) cost *= s.Passing(f);
    }
};

// The slots of a and b together: what a bucket of both allows.
void MergeSlots(const Bucket& a, const Bucket& b, SlotSet (&slots)[kSlots]) {
    for (int j = 0; j < kSlots; ++j) {
        slots[j].low = static_cast<std::uint16_t>(a.slots[j].low | b.slots[j].low);
        slots[j].high = static_cast<std::uint16_t>(a.slots[j].high | b.slots[j].high);
        slots[j].any = a.slots[j].any || b.slots[j].any;
    }
}

// What a bucket of a and b would let through, without making it (the merge order below weighs
// every pair each round).
double MergedCost(const Bucket& a, const Bucket& b, const Frequencies& f) {
    SlotSet slots[kSlots];
    MergeSlots(a, b, slots);
    double cost = 1.0;
    for (const SlotSet& s : slots) cost *= s.Passing(f);
    return cost;
}

Bucket Merged(const Bucket& a, const Bucket& b, const Frequencies& f) {
    Bucket m;
    MergeSlots(a, b, m.slots);
    m.members = a.members;
    m.members.insert(m.members.end(), b.members.begin(), b.members.end());
    m.Price(f);
    return m;
}

// At most kBuckets buckets, each holding fingerprints alike: merged pair by pair, always the
// pair whose merge lets the fewest more positions through.
std::vector<Bucket> FormBuckets(std::vector<Bucket> singles, const Frequencies& f) {
    while (singles.size() > static_cast<std::size_t>(kBuckets)) {
        double best = std::numeric_limits<double>::infinity();
        std::size_t bi = 0, bj = 1;
        for (std::size_t i = 0; i < singles.size(); ++i) {
            for (std::size_t j = i + 1; j < singles.size(); ++j) {
                const double added = MergedCost(singles[i], singles[j], f) - singles[i].cost - singles[j].cost;
                if (added < best) {
                    best = added;
                    bi = i;
                    bj = j;
                }
            }
        }
        singles[bi] = Merged(singles[bi], singles[bj], f);
        singles.erase(singles.begin() + static_cast<std::ptrdiff_t>(bj));
    }
    return singles;
}

filter::Tables MakeTables(const std::vector<Bucket>& buckets) {
    filter::Tables t{};
    for (std::size_t b = 0; b < buckets.size(); ++b) {
        const std::size_t plane = b / 8;
        const auto bit = static_cast<std::uint8_t>(1u << (b % 8));
        for (int j = 0; j < kSlots; ++j) {
            const SlotSet& s = buckets[b].slots[j];
            for (int half = 0; half < 16; ++half) {
                if (s.any || (s.low >> half & 1)) t.low[j][plane][half] |= bit;
                if (s.any || (s.high >> half & 1)) t.high[j][plane][half] |= bit;
            }
        }
    }
    for (int j = 0; j < kSlots; ++j) {
        for (int v = 0; v < 256; ++v) {
            const unsigned plane0 = t.low[j][0][v & 15] & t.high[j][0][v >> 4];
            const unsigned plane1 = t.low[j][1][v & 15] & t.high[j][1][v >> 4];
            t.full[j][v] = static_cast<std::uint16_t>(plane0 | plane1 << 8);
        }
    }
    return t;
}

filter::Loop LoopFor(Filter filter) {
    switch (filter) {
        case Filter::Portable: return filter::PortableLoop;
        case Filter::Ssse3: return machine::HasSsse3() ? filter::Ssse3Loop : filter::PortableLoop;
        case Filter::Avx2: return machine::HasAvx2() ? filter::Avx2Loop : filter::PortableLoop;
        case Filter::Best: break;
    }
    if (machine::HasAvx2()) return filter::Avx2Loop;
    if (machine::HasSsse3()) return filter::Ssse3Loop;
    return filter::PortableLoop;
}

// Runs work(0) to work(count - 1) at once, work(0) on this thread, and returns once every one has
// returned and its thread has ended. Each thread starts up to two more before it works, so that
// all are under way after a few starts' time (a thread takes a while to start under Wine). Where
// no thread can be had, the work left to it is done by the others (work takes parts in turn).
template <typename Work>
void RunOnThreads(std::size_t count, Work& work);

#ifdef _WIN32

template <typename Work>
struct Spawn {
    Work* work;
    std::size_t worker, count;
};

template <typename Work>
DWORD WINAPI RunSpawned(void* context);

template <typename Work>
void RunTree(Work& work, std::size_t worker, std::size_t count) {
    HANDLE started[2];
    Spawn<Work> spawns[2];
    DWORD n = 0;
    for (const std::size_t child : {2 * worker + 1, 2 * worker + 2}) {
        if (child >= count) break;
        spawns[n] = {&work, child, count};
        // A small stack: the work needs little, and a thread with less to map starts sooner.
        HANDLE thread = CreateThread(nullptr, 64 * 1024, RunSpawned<Work>, &spawns[n], STACK_SIZE_PARAM_IS_A_RESERVATION,
                                     nullptr);
        if (thread == nullptr) break;
        started[n++] = thread;
    }
    work(worker);
    if (n > 0) WaitForMultipleObjects(n, started, TRUE, INFINITE);
    for (DWORD i = 0; i < n; ++i) CloseHandle(started[i]);
}

template <typename Work>
DWORD WINAPI RunSpawned(void* context) {
    const auto* spawn = static_cast<const Spawn<Work>*>(context);
    RunTree(*spawn->work, spawn->worker, spawn->count);
    return 0;
}

template <typename Work>
void RunOnThreads(std::size_t count, Work& work) {
    RunTree(work, 0, count);
}

#else

template <typename Work>
void RunTree(Work& work, std::size_t worker, std::size_t count) {
    std::vector<std::thread> started;
    for (const std::size_t child : {2 * worker + 1, 2 * worker + 2}) {
        if (child >= count) break;
        try {
            started.emplace_back([&work, child, count] { RunTree(work, child, count); });
        } catch (...) {
            break;
        }
    }
    work(worker);
    for (std::thread& thread : started) thread.join();
}

template <typename Work>
void RunOnThreads(std::size_t count, Work& work) {
    RunTree(work, 0, count);
}

#endif

}  // namespace

// --- threads started ahead -------------------------------------------------------------------
// The first thread starts the others, so that starting them costs the caller one thread's start.
// Each waits for a round (a call and its context) to open, runs it, and leaves it; the caller,
// once its own call returns, closes the round and waits until no thread is in it. A thread that
// comes late to a round finds it closed and skips it: the work is taken in parts, so the threads
// in it have done all of it. After the last round the threads end by themselves, while the caller
// goes on; Stop ends any still waiting and returns once every thread has ended.

#ifdef _WIN32

struct Workers::State {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE wake = CONDITION_VARIABLE_INIT, left = CONDITION_VARIABLE_INIT;
    std::vector<HANDLE> threads;  // reserved for all, so that it never moves
    std::size_t count = 0;
    bool started = false;  // the first thread has started every other it could
    std::uint64_t round = 0;
    bool open = false, finished = false, stop = false;
    std::size_t inside = 0;
    void (*call)(void*, std::size_t) = nullptr;
    void* context = nullptr;

    struct Start {
        State* state;
        std::size_t worker;
    };
    std::vector<Start> starts;  // reserved for all

    HANDLE Spawn(std::size_t worker) {
        // A small stack: the work needs little, and a thread with less to map starts sooner.
        return CreateThread(nullptr, 64 * 1024, Loop, &starts[worker - 1], STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    }

    static DWORD WINAPI Loop(void* argument) {
        const Start start = *static_cast<const Start*>(argument);
        State& s = *start.state;
        if (start.worker == 1) {
            for (std::size_t w = 2; w <= s.count; ++w) {
                HANDLE thread = s.Spawn(w);
                if (thread == nullptr) break;
                AcquireSRWLockExclusive(&s.lock);
                s.threads.push_back(thread);
                ReleaseSRWLockExclusive(&s.lock);
            }
            AcquireSRWLockExclusive(&s.lock);
            s.started = true;
            ReleaseSRWLockExclusive(&s.lock);
            WakeAllConditionVariable(&s.left);
        }
        std::uint64_t seen = 0;
        AcquireSRWLockExclusive(&s.lock);
        for (;;) {
            while (!s.stop && !s.finished && !(s.open && s.round != seen)) {
                SleepConditionVariableSRW(&s.wake, &s.lock, INFINITE, 0);
            }
            if (!(s.open && s.round != seen)) break;
            seen = s.round;
            ++s.inside;
            const auto call = s.call;
            void* const context = s.context;
            ReleaseSRWLockExclusive(&s.lock);
            call(context, start.worker);
            AcquireSRWLockExclusive(&s.lock);
            if (--s.inside == 0) WakeAllConditionVariable(&s.left);
        }
        ReleaseSRWLockExclusive(&s.lock);
        return 0;
    }
};

void Workers::Start(std::size_t count) noexcept {
    Stop();
    if (count == 0) return;
    try {
        state_ = new State;
        state_->count = count;
        state_->threads.reserve(count);
        for (std::size_t w = 1; w <= count; ++w) state_->starts.push_back({state_, w});
    } catch (...) {
        delete state_;
        state_ = nullptr;
        return;
    }
    HANDLE first = state_->Spawn(1);
    if (first == nullptr) {
        delete state_;
        state_ = nullptr;
        return;
    }
    state_->threads.push_back(first);
    size_ = count;
}

void Workers::Run(void (*call)(void*, std::size_t), void* context, bool last) noexcept {
    if (state_ != nullptr) {
        AcquireSRWLockExclusive(&state_->lock);
        state_->call = call;
        state_->context = context;
        state_->open = true;
        ++state_->round;
        ReleaseSRWLockExclusive(&state_->lock);
        WakeAllConditionVariable(&state_->wake);
    }
    call(context, 0);
    if (state_ != nullptr) {
        AcquireSRWLockExclusive(&state_->lock);
        state_->open = false;
        state_->finished = last;
        while (state_->inside != 0) SleepConditionVariableSRW(&state_->left, &state_->lock, INFINITE, 0);
        ReleaseSRWLockExclusive(&state_->lock);
        if (last) WakeAllConditionVariable(&state_->wake);
    }
}

void Workers::Stop() noexcept {
    if (state_ == nullptr) return;
    AcquireSRWLockExclusive(&state_->lock);
    state_->stop = true;
    // The first thread may still be starting the others: their handles are needed.
    while (!state_->started && WaitForSingleObject(state_->threads.front(), 0) == WAIT_TIMEOUT) {
        SleepConditionVariableSRW(&state_->left, &state_->lock, 1, 0);
    }
    ReleaseSRWLockExclusive(&state_->lock);
    WakeAllConditionVariable(&state_->wake);
    WaitForMultipleObjects(static_cast<DWORD>(state_->threads.size()), state_->threads.data(), TRUE, INFINITE);
    for (HANDLE thread : state_->threads) CloseHandle(thread);
    delete state_;
    state_ = nullptr;
    size_ = 0;
}

#else

struct Workers::State {
    std::mutex lock;
    std::condition_variable wake, left;
    std::vector<std::thread> threads;
    std::uint64_t round = 0;
    bool open = false, finished = false, stop = false;
    std::size_t inside = 0;
    void (*call)(void*, std::size_t) = nullptr;
    void* context = nullptr;

    void Loop(std::size_t worker) {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            wake.wait(held, [&] { return stop || finished || (open && round != seen); });
            if (!(open && round != seen)) return;
            seen = round;
            ++inside;
            const auto run = call;
            void* const with = context;
            held.unlock();
            run(with, worker);
            held.lock();
            if (--inside == 0) left.notify_all();
        }
    }
};

void Workers::Start(std::size_t count) noexcept {
    Stop();
    if (count == 0) return;
    try {
        state_ = new State;
        state_->threads.reserve(count);
    } catch (...) {
        delete state_;
        state_ = nullptr;
        return;
    }
    for (std::size_t w = 1; w <= count; ++w) {
        try {
            state_->threads.emplace_back([s = state_, w] { s->Loop(w); });
        } catch (...) {
            break;
        }
    }
    size_ = count;
}

void Workers::Run(void (*call)(void*, std::size_t), void* context, bool last) noexcept {
    if (state_ != nullptr) {
        {
            std::lock_guard<std::mutex> held(state_->lock);
            state_->call = call;
            state_->context = context;
            state_->open = true;
            ++state_->round;
        }
        state_->wake.notify_all();
    }
    call(context, 0);
    if (state_ != nullptr) {
        {
            std::unique_lock<std::mutex> held(state_->lock);
            state_->open = false;
            state_->finished = last;
            state_->left.wait(held, [&] { return state_->inside == 0; });
        }
        if (last) state_->wake.notify_all();
    }
}

void Workers::Stop() noexcept {
    if (state_ == nullptr) return;
    {
        std::lock_guard<std::mutex> held(state_->lock);
        state_->stop = true;
    }
    state_->wake.notify_all();
    for (std::thread& thread : state_->threads) thread.join();
    delete state_;
    state_ = nullptr;
    size_ = 0;
}

#endif

bool FilterAvailable(Filter filter) {
    switch (filter) {
        case Filter::Ssse3: return machine::HasSsse3();
        case Filter::Avx2: return machine::HasAvx2();
        case Filter::Best:
        case Filter::Portable: return true;
    }
    return false;
}

// The build's phases: each entry's fingerprint, then passes of up to 32 patterns, each with its
// buckets' tables, its member table and one filter pass over the buffer with the check of every
// candidate.
class PatternIndex::Builder {
public:
    Builder(PatternIndex& index, const IndexOptions& options)
        : index_(index), keepAtMost_(options.keepAtMost), f_(SampleFrequencies(index.data_, index.size_)),
          loop_(LoopFor(options.filter)), threads_(std::max<std::size_t>(1, options.threads)),
          workers_(options.workers != nullptr && options.workers->Size() > 0 ? options.workers : nullptr) {}

    void Run() {
        std::vector<Bucket> singles;
        for (std::size_t id = 0; id < index_.entries_.size(); ++id) {
            if (std::optional<Bucket> single = Prepare(static_cast<std::uint32_t>(id))) {
                singles.push_back(std::move(*single));
            }
        }
        if (index_.size_ < 2) return;
        // Sixteen buckets keep two patterns apart each; more patterns would share buckets with
        // unlike ones and let most positions through, so they are found in further passes. The
        // first pass also gathers the jump starts; without a pattern to filter for, a pass of
        // its own does.
        constexpr std::size_t kPatternsPerPass = 2 * kBuckets;
        bool startsGathered = false;
        for (std::size_t first = 0; first < singles.size(); first += kPatternsPerPass) {
            const std::size_t last = std::min(first + kPatternsPerPass, singles.size());
            Pass(FormBuckets({singles.begin() + static_cast<std::ptrdiff_t>(first),
                              singles.begin() + static_cast<std::ptrdiff_t>(last)}, f_),
                 !startsGathered, last == singles.size());
            startsGathered = true;
        }
        if (!startsGathered) Pass({}, true, true);
    }

private:
    // Each bucket's patterns side by side, each with the one byte that rules out most survivors
    // quickly: its rarest fixed byte off the slots (the filter has looked at those), else its
    // rarest.
    struct Member {
        std::uint32_t id, anchor;
        std::size_t starts;  // a match starts below this
        std::uint32_t probe;
        std::uint8_t value;
    };
    struct MemberTable {
        std::vector<Member> members;
        std::uint32_t first[kBuckets + 1] = {};  // bucket b's members: first[b] to first[b + 1]
    };

    // The entry's fixed bytes, rarest first, and its fingerprint where they are rarest; nothing
    // if the filter does not look for it (it matches nowhere or everywhere, or is too common).
    std::optional<Bucket> Prepare(std::uint32_t id) {
        Entry& e = index_.entries_[id];
        const Pattern& p = e.pattern;
        const std::size_t n = p.size();
        for (std::size_t j = 0; j < n; ++j) {
            if (p[j] == -1) continue;
            if (p[j] < 0 || p[j] > 0xFF) e.never = true;
            e.fixedOffsets.push_back(static_cast<std::uint32_t>(j));
        }
        if (e.fixedOffsets.empty() && !e.never) return std::nullopt;
        // No offset below size - n exists for a pattern as long as the buffer or longer: it
        // matches nowhere, and the filter must not look at its bytes past the buffer's end.
        if (e.never || n >= index_.size_) {
            e.kept = true;
            e.fixedOffsets.clear();
            return std::nullopt;
        }
        std::stable_sort(e.fixedOffsets.begin(), e.fixedOffsets.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return f_[p[a]] < f_[p[b]]; });
        for (const std::uint32_t o : e.fixedOffsets) e.fixedValues.push_back(static_cast<std::uint8_t>(p[o]));
        e.anchor = AnchorOf(p);
        Bucket single;
        for (int j = 0; j < kSlots; ++j) {
            const std::size_t o = e.anchor + kSlotOffsets[j];
            single.slots[j].Add(o < n ? p[o] : -1);
        }
        single.members.push_back(id);
        single.Price(f_);
        // In a large buffer such a pattern would slow the pass and fill memory with offsets.
        constexpr double kMostShare = 0.01;
        constexpr std::size_t kLargeBuffer = std::size_t{1} << 20;
        if (single.cost > kMostShare && index_.size_ >= kLargeBuffer) return std::nullopt;
        e.kept = true;
        return single;
    }

    // Where the pattern's slots meet its rarest bytes. The anchor may stand on a wildcard, so
    // that the slots reach them. A value seen again in the window says less: code repeats its
    // instruction kinds.
    std::uint32_t AnchorOf(const Pattern& p) const {
        const std::size_t n = p.size();
        double bestShare = 2.0;
        std::uint32_t anchor = 0;
        for (std::size_t a = 0; a < n; ++a) {
            double share = 1.0;
            int seen[kSlots];
            for (int j = 0; j < kSlots; ++j) {
                const std::size_t o = a + kSlotOffsets[j];
                seen[j] = o < n ? p[o] : -1;
                if (seen[j] == -1) continue;
                const bool again = std::find(seen, seen + j, seen[j]) != seen + j;
                share *= again ? std::sqrt(f_[seen[j]]) : f_[seen[j]];
            }
            if (share < bestShare) {
                bestShare = share;
                anchor = static_cast<std::uint32_t>(a);
            }
        }
        return anchor;
    }

    MemberTable Members(const std::vector<Bucket>& buckets) const {
        MemberTable table;
        for (std::size_t b = 0; b < buckets.size(); ++b) {
            for (const std::uint32_t id : buckets[b].members) {
                const Entry& e = index_.entries_[id];
                std::size_t pick = 0;
                for (std::size_t i = 0; i < e.fixedOffsets.size(); ++i) {
                    const std::uint32_t o = e.fixedOffsets[i];
                    const bool onSlot = o >= e.anchor && std::find(std::begin(kSlotOffsets), std::end(kSlotOffsets),
                                                                   o - e.anchor) != std::end(kSlotOffsets);
                    if (!onSlot) {
                        pick = i;
                        break;
                    }
                }
                table.members.push_back(
                    {id, e.anchor, index_.size_ - e.pattern.size(), e.fixedOffsets[pick], e.fixedValues[pick]});
            }
            table.first[b + 1] = static_cast<std::uint32_t>(table.members.size());
        }
        for (std::size_t b = buckets.size(); b < static_cast<std::size_t>(kBuckets); ++b) {
            table.first[b + 1] = table.first[b];
        }
        return table;
    }

    // What one part of a pass found: each entry's matches (at most one more than the index
    // keeps), and the jump starts, both in order.
    struct Found {
        std::vector<std::vector<std::uint32_t>> offsets;
        std::vector<JumpStart> starts;
        std::vector<std::uint32_t> scratch;
    };

    // Adds the offset of every match among the candidates' buckets' members.
    void Check(const MemberTable& table, const filter::Candidate* candidates, std::size_t count,
               Found& found) const {
        for (std::size_t c = 0; c < count; ++c) {
            const std::uint32_t at = candidates[c].at;
            for (unsigned bits = candidates[c].buckets; bits != 0; bits &= bits - 1) {
                const unsigned b = static_cast<unsigned>(__builtin_ctz(bits));
                for (std::uint32_t m = table.first[b]; m < table.first[b + 1]; ++m) {
                    const Member& member = table.members[m];
                    if (at < member.anchor) continue;
                    const std::size_t start = at - member.anchor;
                    if (start >= member.starts || index_.data_[start + member.probe] != member.value) continue;
                    const Entry& e = index_.entries_[member.id];
                    std::vector<std::uint32_t>& offsets = found.offsets[member.id];
                    if (!e.kept || offsets.size() > keepAtMost_ || !index_.Holds(e, start)) continue;
                    offsets.push_back(static_cast<std::uint32_t>(start));
                }
            }
        }
    }

    // The anchors [from, to) of one part: the filter loop below `looped`, the tail loop from
    // there (the filter loops read kReach bytes past a position; the tail loop reads only what the
    // buffer holds), each chunk's candidates checked while its bytes are at hand.
    void PassPart(const filter::Tables& tables, const MemberTable& table, std::size_t from, std::size_t to,
                  std::size_t looped, bool starts, Found& found) const {
        found.offsets.resize(index_.entries_.size());
        if (table.members.empty() && !starts) return;
        std::vector<filter::Candidate> candidates(kChunk);
        const std::uint8_t* const data = index_.data_;
        const std::size_t size = index_.size_;
        for (std::size_t at = from; at < to; at += kChunk) {
            const std::size_t end = std::min(at + kChunk, to);
            if (!table.members.empty()) {
                const std::size_t split = std::clamp(looped, at, end);
                if (at < split) Check(table, candidates.data(), loop_(tables, data, at, split, candidates.data()), found);
                if (split < end) {
                    Check(table, candidates.data(), filter::TailLoop(tables, data, size, split, end, candidates.data()),
                          found);
                }
            }
            if (starts) index_.JudgeJumps(at, end, found.starts, found.scratch);
        }
    }

    // One read of the buffer for the buckets' patterns (and, if starts, the jump starts), in
    // parts that several threads take at once, all joined before it returns. An anchor lies below
    // size - 1 (a match starts below size - n and its anchor is one of its n elements).
    void Pass(const std::vector<Bucket>& buckets, bool starts, bool last) {
        const filter::Tables tables = MakeTables(buckets);
        const MemberTable table = Members(buckets);
        const std::size_t size = index_.size_;
        const std::size_t anchors = size - 1;
        const std::size_t looped = size > filter::kReach ? std::min(anchors, size - filter::kReach) : 0;
        // Parts of kPart positions, which the threads take in turn as each is done with one, so
        // that a thread that starts late (a thread takes a while to start under Wine) takes fewer.
        const std::size_t parts = (anchors + kPart - 1) / kPart;
        const std::size_t threads = workers_ != nullptr ? workers_->Size() + 1 : std::min(threads_, parts);
        std::vector<Found> found(parts);
        std::vector<std::exception_ptr> failures(threads);
        std::atomic<std::size_t> next{0};
        auto work = [&](std::size_t worker) {
            try {
                for (std::size_t part; (part = next.fetch_add(1)) < parts;) {
                    PassPart(tables, table, part * kPart, std::min(anchors, (part + 1) * kPart), looped, starts,
                             found[part]);
                }
            } catch (...) {
                failures[worker] = std::current_exception();
            }
        };
        if (workers_ != nullptr) {
            workers_->Run([](void* context, std::size_t worker) { (*static_cast<decltype(work)*>(context))(worker); },
                          &work, last);
        } else {
            RunOnThreads(threads, work);
        }
        for (const std::exception_ptr& failure : failures) {
            if (failure) std::rethrow_exception(failure);
        }
        for (std::size_t id = 0; id < index_.entries_.size(); ++id) {
            Entry& e = index_.entries_[id];
            for (const Found& part : found) {
                if (!e.kept) break;
                if (e.offsets.size() + part.offsets[id].size() > keepAtMost_) {
                    e.kept = false;
                    e.offsets = {};
                    break;
                }
                e.offsets.insert(e.offsets.end(), part.offsets[id].begin(), part.offsets[id].end());
            }
        }
        if (starts) {
            for (const Found& part : found) {
                index_.jumpStarts_.insert(index_.jumpStarts_.end(), part.starts.begin(), part.starts.end());
            }
        }
    }

    PatternIndex& index_;
    const std::size_t keepAtMost_;
    const Frequencies f_;
    const filter::Loop loop_;
    const std::size_t threads_;
    Workers* const workers_;
};

PatternIndex::PatternIndex(const std::uint8_t* data, std::size_t size, std::vector<Pattern> patterns,
                           IndexOptions options)
    : data_(data), size_(size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("buffer of 4 GiB or more");
    jumpRanges_ = options.jumpRanges ? *options.jumpRanges : decltype(jumpRanges_){{0, size}};
    for (Pattern& pattern : patterns) {
        const auto same = std::find_if(entries_.begin(), entries_.end(),
                                       [&](const Entry& e) { return e.pattern == pattern; });
        slotOf_.push_back(static_cast<std::size_t>(same - entries_.begin()));
        if (same == entries_.end()) {
            entries_.emplace_back();
            entries_.back().pattern = std::move(pattern);
        }
    }
    Builder(*this, options).Run();
}

void PatternIndex::JudgeJumps(std::size_t from, std::size_t to, std::vector<JumpStart>& out,
                              std::vector<std::uint32_t>& scratch) const {
    for (const auto& [begin, end] : jumpRanges_) {
        const std::size_t a = std::max(from, begin), b = std::min(to, end);
        if (a >= b) continue;
        scratch.clear();
        JumpStartsIn(data_, size_, a, b, scratch);
        for (const std::uint32_t at : scratch) out.push_back(JumpStartOf(data_, size_, at));
    }
}

bool PatternIndex::Holds(const Entry& e, std::size_t offset) const {
    for (std::size_t i = 0; i < e.fixedOffsets.size(); ++i) {
        if (data_[offset + e.fixedOffsets[i]] != e.fixedValues[i]) return false;
    }
    return true;
}

bool PatternIndex::Kept(std::size_t k) const { return entries_[slotOf_[k]].kept; }

const std::vector<std::uint32_t>& PatternIndex::Offsets(std::size_t k) const { return entries_[slotOf_[k]].offsets; }

const std::uint8_t* PatternIndex::First(std::size_t k) const {
    const Entry& e = entries_[slotOf_[k]];
    if (e.never || e.pattern.size() >= size_) return nullptr;
    if (!e.kept) return Find(data_, size_, e.pattern);
    for (const std::uint32_t offset : e.offsets) {
        if (Holds(e, offset)) return data_ + offset;
    }
    return nullptr;
}

void PatternIndex::Recheck(std::size_t offset, std::size_t count) {
    if (offset >= size_ || count == 0) return;
    const std::size_t last = offset + std::min(count, size_ - offset) - 1;
    // A jump form reads at most its own bytes, and a start keeps the kBehind bytes behind them:
    // the starts from kLongestJump + kBehind - 1 bytes before the change are judged again.
    {
        constexpr std::size_t kReads = kLongestJump + kBehind - 1;
        const std::size_t from = offset >= kReads ? offset - kReads : 0;
        const auto byAt = [](const JumpStart& s, std::size_t at) { return s.at < at; };
        const auto begin = std::lower_bound(jumpStarts_.begin(), jumpStarts_.end(), from, byAt);
        const auto end = std::lower_bound(begin, jumpStarts_.end(), last + 1, byAt);
        std::vector<JumpStart> judged;
        std::vector<std::uint32_t> scratch;
        JudgeJumps(from, last + 1, judged, scratch);
        const auto at = jumpStarts_.erase(begin, end);
        jumpStarts_.insert(at, judged.begin(), judged.end());
    }
    for (Entry& e : entries_) {
        const std::size_t n = e.pattern.size();
        if (e.never || !e.kept || n >= size_) continue;
        const std::size_t from = offset >= n - 1 ? offset - (n - 1) : 0;
        const std::size_t to = std::min(last, size_ - n - 1);
        for (std::size_t start = from; start <= to; ++start) {
            if (!Holds(e, start)) continue;
            const auto at = std::lower_bound(e.offsets.begin(), e.offsets.end(), start);
            if (at == e.offsets.end() || *at != start) e.offsets.insert(at, static_cast<std::uint32_t>(start));
        }
    }
}

// --- the game image ------------------------------------------------------------------------

namespace {

std::unique_ptr<PatternIndex> gImageIndex;
Workers gIndexThreads;
// The threads have had their build: they end by themselves, and are joined before the next write.
bool gIndexThreadsTaken = false;
// The image index's build threads at most (README.md, "Measured figures", gives the figures).
constexpr std::size_t kThreads = 4;

std::size_t SizeOfImage(const void* base) {
    return ImageValue<std::uint32_t>(base, NtHeadersOffset(base) + kSizeOfImage);
}

std::size_t IndexThreads() { return std::min<std::size_t>(kThreads, std::max(1u, std::thread::hardware_concurrency())); }

}  // namespace

// Only an image that can be read whole is indexed; the searches of one that cannot read its
// readable parts one by one.
bool IndexImage(const void* base, const std::vector<const char*>& signatures, Filter filter) noexcept {
    DropImageIndex();
    // Threads that had a build before are done: this one starts its own.
    if (gIndexThreadsTaken) StopIndexThreads();
    // The threads started ahead end after the build's last pass, whichever way it ends, while
    // this thread goes on with the searches: they are joined before the next write (or by
    // StopIndexThreads), since ending a thread takes a while under Wine.
    struct Ended {
        ~Ended() {
            if (gIndexThreads.Size() == 0) return;
            gIndexThreadsTaken = true;
            BeforeNextWrite(StopIndexThreads);
        }
    } ended;
    try {
        const auto* begin = static_cast<const std::uint8_t*>(base);
        const std::vector<ByteRange> parts = ReadableParts(base, SizeOfImage(base));
        if (parts.size() != 1 || parts.front().begin != begin || parts.front().end != begin + SizeOfImage(base)) {
            return false;
        }
        std::vector<Pattern> patterns;
        for (const char* signature : signatures) patterns.push_back(ParseSignature(signature));
        constexpr std::size_t kKeepAtMost = 4096;
        std::vector<std::pair<std::size_t, std::size_t>> code;
        for (const ByteRange& part : CodeParts(base, SizeOfImage(base))) {
            code.emplace_back(part.begin - begin, part.end - begin);
        }
        gImageIndex = std::make_unique<PatternIndex>(static_cast<const std::uint8_t*>(base), SizeOfImage(base),
                                                     std::move(patterns),
                                                     IndexOptions{filter, kKeepAtMost, IndexThreads(), std::move(code),
                                                                  &gIndexThreads});
        ListenToWrites(NoteWrite);
        return true;
    } catch (...) {
        gImageIndex.reset();
        return false;
    }
}

void StartIndexThreads() noexcept {
    StopIndexThreads();
    gIndexThreads.Start(IndexThreads() - 1);
}

bool IndexThreadsStanding() noexcept { return gIndexThreads.Size() > 0; }

void StopIndexThreads() noexcept {
    BeforeNextWrite(nullptr);
    gIndexThreads.Stop();
    gIndexThreadsTaken = false;
}

void DropImageIndex() noexcept {
    ListenToWrites(nullptr);
    gImageIndex.reset();
}

void NoteWrite(const void* address, std::size_t count) noexcept {
    if (!gImageIndex || count == 0) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(gImageIndex->Data());
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t from = std::max(at, begin);
    const std::uintptr_t to = std::min(at + count, begin + gImageIndex->Size());
    if (from >= to) return;
    try {
        gImageIndex->Recheck(from - begin, to - from);
    } catch (...) {
        DropImageIndex();
    }
}

const std::vector<JumpStart>* ImageJumpStarts(const void* base, std::size_t size) noexcept {
    if (!gImageIndex || base != gImageIndex->Data() || size != gImageIndex->Size()) return nullptr;
    return &gImageIndex->JumpStarts();
}

bool AnswerFromIndex(const void* base, std::size_t size, const Pattern& pattern, const std::uint8_t*& found) noexcept {
    if (!gImageIndex || base != gImageIndex->Data() || size != gImageIndex->Size()) return false;
    for (std::size_t k = 0; k < gImageIndex->PatternCount(); ++k) {
        if (gImageIndex->PatternAt(k) == pattern) {
            if (!gImageIndex->Kept(k)) return false;
            found = gImageIndex->First(k);
            return true;
        }
    }
    return false;
}

bool CountFromIndex(const void* base, std::size_t size, const Pattern& pattern, std::size_t& count) noexcept {
    if (!gImageIndex || base != gImageIndex->Data() || size != gImageIndex->Size()) return false;
    for (std::size_t k = 0; k < gImageIndex->PatternCount(); ++k) {
        if (gImageIndex->PatternAt(k) != pattern) continue;
        if (!gImageIndex->Kept(k)) return false;
        count = 0;
        for (const std::uint32_t offset : gImageIndex->Offsets(k)) {
            const std::uint8_t* at = gImageIndex->Data() + offset;
            bool holds = true;
            for (std::size_t j = 0; j < pattern.size() && holds; ++j) holds = pattern[j] == -1 || pattern[j] == at[j];
            if (holds) ++count;
        }
        return true;
    }
    return false;
}

}  // namespace scanner
