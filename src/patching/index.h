#pragma once
// Every match of many signatures in one buffer, found in one pass over it, and the index of the
// game image that PatternScan answers from during the start. Portable: no <windows.h>.
//
// Why one pass: a search for one signature reads the whole image, and the start searches once
// for each site of the game's fix steps (each framebuffer and texture place among them). Reading
// the image once for all of them and keeping every match position turns each later search into
// a few byte compares.
//
// The filter. Every pattern gets a fingerprint: the bytes it fixes at three slots, anchor + 0, +2
// and +5, the anchor placed where those bytes are rarest (by a byte histogram of 64 KiB
// sampled from the buffer; a slot on a wildcard or past the pattern's end takes any byte). The
// patterns are grouped into 16 buckets, one bit each. For each slot, two 16-entry tables,
// indexed by a byte's low and by its high four bits, give the buckets that allow the byte there;
// 16 positions at a time (32 with AVX2) are looked up with one byte shuffle per table, the three
// slots are ANDed, and a position survives only if a bucket bit is left. Each survivor is
// checked exactly against its buckets' patterns, so the filter may let too much through but
// never loses a match. More than 32 patterns take more passes of 32. The slots are spread
// because neighbouring code bytes go together (F3 0F, 48 8B); there are three, not four, because
// a fourth slot's lookups cost more than the survivors it rules out; each pass has 16 buckets
// because a bucket shared by unlike patterns lets more positions through; README.md ("Measured
// figures") gives what was measured, and the filters weighed against this one.
//
// Results are exact. The index keeps, for every pattern, every offset at which it matched; an
// answer is the lowest kept offset at which the pattern matches the bytes as they are now (a
// write may have broken a match), and after every write Recheck adds the matches that the write
// made, which can only lie at offsets whose bytes overlap the written range.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "patching/jump.h"

namespace scanner {

// One element per token, as ParseSignature gives it: a byte value, or -1 for a wildcard.
using Pattern = std::vector<std::int32_t>;

// Which filter loop the index runs. Best picks the fastest that this processor has.
enum class Filter { Best, Portable, Ssse3, Avx2 };
bool FilterAvailable(Filter filter);

// Threads started ahead of a build and waiting for it, so that their start (which takes a while
// under Wine) overlaps other work; a build given them runs its parts on them instead of starting
// threads of its own. Stop ends them and returns once each has ended.
class Workers {
public:
    Workers() = default;
    ~Workers() { Stop(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Starts count threads, in place of any earlier, numbered 1 to count; the first starts the
    // others. Fewer run where no more can be had, none where not even the first.
    void Start(std::size_t count) noexcept;
    void Stop() noexcept;
    // The threads' numbers go up to this (0 after Stop or where none could be started).
    std::size_t Size() const { return size_; }
    // A round: call(context, 0) here and call(context, w) on each thread w that is ready for it
    // before that returns, none after; returns once every call has returned. The call must take
    // its work in parts, so that whichever threads join in, all of it is done. After the last
    // round the threads end by themselves.
    void Run(void (*call)(void*, std::size_t), void* context, bool last) noexcept;

private:
    struct State;  // the threads and what they wait on (index.cpp)
    State* state_ = nullptr;
    std::size_t size_ = 0;
};

struct IndexOptions {
    Filter filter = Filter::Best;
    // A pattern that matches more often keeps no offsets (see Kept).
    std::size_t keepAtMost = SIZE_MAX;
    // The build's threads at most: parts of 1 MiB, filtered at once, all joined before the
    // constructor returns.
    std::size_t threads = 1;
    // Where JumpStarts are gathered: these ranges of offsets [from, to), ascending (an image's
    // code); the whole buffer where none are given.
    std::optional<std::vector<std::pair<std::size_t, std::size_t>>> jumpRanges{};
    // Threads started ahead: where they stand, the build runs on them and this thread, whatever
    // `threads` says, and starts none.
    Workers* workers = nullptr;
};

class PatternIndex {
public:
    // Reads data[0, size) once and keeps, for every pattern, every offset i < size - n at which
    // it matches (the offsets Find tries, n the pattern's element count). size must be below
    // 4 GiB. Throws std::bad_alloc if memory runs out. The buffer must outlive the index.
    PatternIndex(const std::uint8_t* data, std::size_t size, std::vector<Pattern> patterns,
                 IndexOptions options = {});

    const std::uint8_t* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    std::size_t PatternCount() const { return slotOf_.size(); }
    const Pattern& PatternAt(std::size_t k) const { return entries_[slotOf_[k]].pattern; }

    // Whether the index keeps pattern k's offsets. Not for a pattern without a fixed byte (it
    // matches everywhere), nor, in a buffer of 1 MiB or more, one whose fixed bytes are so common
    // that its fingerprint would let more than 1 % of the positions through (such as "00 00"),
    // nor one that matched more than keepAtMost times. First then answers by the plain search.
    bool Kept(std::size_t k) const;
    // Pattern k's kept offsets, ascending: every match when the index was built and every match
    // Recheck found since. A write may have broken some of them.
    const std::vector<std::uint32_t>& Offsets(std::size_t k) const;
    // The lowest offset at which pattern k matches the buffer now, as data + offset: exactly what
    // Find(data, size, pattern) returns, if every change to the buffer was rechecked. Null: none.
    const std::uint8_t* First(std::size_t k) const;

    // The offsets in the jump ranges at which a jump out of the buffer may begin (JumpStarts,
    // patching/jump.h), as the buffer is now, if every change was rechecked: found in the same
    // pass as the matches.
    // Each with its form's length and the bytes behind it, as the buffer is now.
    const std::vector<JumpStart>& JumpStarts() const { return jumpStarts_; }

    // Bytes [offset, offset + count) of the buffer have changed: keeps the matches that overlap
    // them, and the jump starts they make or break. Ranges reaching past the buffer are cut to
    // it. Throws std::bad_alloc.
    void Recheck(std::size_t offset, std::size_t count);

private:
    struct Entry {
        Pattern pattern;
        bool kept = false;   // its offsets are kept
        bool never = false;  // has an element that is no byte value: matches nowhere
        std::uint32_t anchor = 0;
        std::vector<std::uint32_t> fixedOffsets;  // of its fixed bytes, rarest first
        std::vector<std::uint8_t> fixedValues;
        std::vector<std::uint32_t> offsets;
    };
    class Builder;  // the build's phases (index.cpp)
    bool Holds(const Entry& e, std::size_t offset) const;
    // The jump starts of [from, to) within the jump ranges, appended to out in order.
    // scratch holds the offsets on the way.
    void JudgeJumps(std::size_t from, std::size_t to, std::vector<JumpStart>& out,
                    std::vector<std::uint32_t>& scratch) const;

    const std::uint8_t* data_;
    std::size_t size_;
    std::vector<Entry> entries_;       // one per distinct pattern
    std::vector<std::size_t> slotOf_;  // pattern k -> its entry
    std::vector<std::pair<std::size_t, std::size_t>> jumpRanges_;
    std::vector<JumpStart> jumpStarts_;
};

// --- the game image ------------------------------------------------------------------------
// PatternScan answers from this index when it is asked about the indexed image, for a signature
// that the index holds, while the image's SizeOfImage is what it was; otherwise it scans.
// Used on the start routine's thread only.

// Builds the index over the image at base (SizeOfImage bytes, from its own header) for the
// given signatures (identical ones once), in place of any earlier one; a signature found more
// than 4096 times keeps no offsets. The build takes up to 4 threads, joined before it returns.
// False if memory ran out: there is then no index and PatternScan scans plainly.
bool IndexImage(const void* base, const std::vector<const char*>& signatures,
                Filter filter = Filter::Best) noexcept;
void DropImageIndex() noexcept;

// The threads of the next IndexImage, started ahead of it. That build takes them; they end
// after its last pass and are joined before the next write through the bracket (memory.h), or
// by StopIndexThreads, or by the next IndexImage, which then starts threads of its own.
// StopIndexThreads joins them (once it returns, none runs) and ends any still waiting.
void StartIndexThreads() noexcept;
void StopIndexThreads() noexcept;
// Whether threads started ahead are not yet joined.
bool IndexThreadsStanding() noexcept;

// While the index stands it listens to the write bracket (patching/memory.h), so every write
// through the toolkit reports here once its bytes are in place: the protected writes, the detour,
// the import slot. A range in the indexed image is rechecked; if memory runs out on the way, the
// index is dropped, so that later searches scan plainly.
void NoteWrite(const void* address, std::size_t count) noexcept;

// The indexed image's jump starts (PatternIndex::JumpStarts, gathered in its code: CodeParts of
// patching/readable.h) for this base and size, offsets from base; null where there is no index
// of it.
const std::vector<JumpStart>* ImageJumpStarts(const void* base, std::size_t size) noexcept;

// The indexed answer for PatternScan: true and the match (or null) in found if the index can
// answer for this base, size and pattern; false if the plain scan must.
bool AnswerFromIndex(const void* base, std::size_t size, const Pattern& pattern,
                     const std::uint8_t*& found) noexcept;

// How many places of the indexed image the pattern matches now: true, and count, where the index
// keeps the pattern's offsets (for this base and size); false if a search must count them.
bool CountFromIndex(const void* base, std::size_t size, const Pattern& pattern, std::size_t& count) noexcept;

}  // namespace scanner
