#pragma once
// Where a signature that no longer matches comes closest in a game image: the places that hold
// all of its fixed bytes but a few changed ones, or all of them with a few bytes inserted or
// removed between two of its parts, best first, each with what differs and a corrected
// signature. The checker shows them for a step whose signature was not found or whose site the
// fix refused; the game never runs this. Portable: no <windows.h>.
//
// A place lies where scanner::Find could match a signature of its length: it ends before the
// last byte of the image.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "patching/index.h"

namespace diagnose {

// Inserted or removed bytes between the two parts of a signature are looked for up to this many.
inline constexpr int kMaxMoved = 8;
// A proposal that would match earlier in the image is lengthened by at most this many of the
// bytes that follow its place.
inline constexpr std::size_t kMaxAppended = 64;

struct Difference {
    enum class Kind { Changed, Inserted, Removed } kind;
    int offset;                            // element index in the signature: the changed one,
                                           // the one the inserted bytes precede, the first removed
    std::uint8_t expected = 0, found = 0;  // Changed: the signature's byte and the image's byte
    int count = 0;                         // Inserted / Removed: how many bytes
};

struct Place {
    std::size_t offset;                   // of the place, from the start of the image buffer (the RVA)
    std::size_t length;                   // bytes the place covers in the image
    std::vector<Difference> differences;  // empty: the signature matches here as it is
    std::string proposed;                 // corrected signature text (same format as the input)
    std::size_t appended = 0;             // bytes after the place that proposed ends with, so that
                                          // it matches here first
    bool unique = true;                   // false: no proposal within kMaxAppended bytes matches
                                          // here first, and proposed is empty
};

// How many of the signature's fixed bytes a place may have changed: a quarter of them, rounded
// down, and at least 1.
int MostChanged(const std::vector<std::int32_t>& pattern);

// Every occurrence of many patterns in one image, found in one pass over it
// (scanner::PatternIndex): what Matches and Nearest take in place of their own sweep of the
// image. A pattern the index keeps no offsets for (too common, or found more than keepAtMost
// times) has none here, and the search sweeps for it as it does without an index.
class Occurrences {
public:
    // Throws std::bad_alloc if memory runs out.
    Occurrences(const std::uint8_t* image, std::size_t size,
                std::vector<std::vector<std::int32_t>> patterns, scanner::IndexOptions options = {});
    const std::uint8_t* Image() const { return index_.Data(); }
    std::size_t Size() const { return index_.Size(); }
    // Every offset i < size - n at which the pattern matches, ascending; null if the index keeps
    // none for it (or was not built for it).
    const std::vector<std::uint32_t>* Of(const std::vector<std::int32_t>& pattern) const;
    std::size_t MemoryBytes() const;
    std::size_t BuildScratchBytes() const { return index_.BuildScratchBytes(); }

private:
    scanner::PatternIndex index_;
    std::map<std::vector<std::int32_t>, std::size_t> slot_;
};

// The patterns whose occurrences Nearest looks for in this image: the parts of the signature
// that it splits the fixed bytes into, each from its first fixed element to its last. Matches
// looks for the signature itself.
std::vector<std::vector<std::int32_t>> Needs(const std::uint8_t* image, std::size_t size,
                                             const std::vector<std::int32_t>& pattern);

// Every offset at which the signature matches (what scanner::Find would return, repeated).
// With occurrences of this image that hold the signature, they are the answer; else a sweep.
std::vector<std::size_t> Matches(const std::uint8_t* image, std::size_t size,
                                 const std::vector<std::int32_t>& pattern,
                                 const Occurrences* occurrences = nullptr);

// What a search did, for the benchmark and the tests.
struct Counts {
    struct Run {
        int first, last;       // its first and last element
        int anchor1, anchor2;  // the elements the sweep tests at each offset
    };
    std::vector<Run> runs;       // the runs the fixed bytes were split into
    std::size_t checked = 0;     // offsets where a run's two anchor bytes held, or (from the
                                 // occurrences) where the run held
    std::size_t swept = 0;       // runs the image was swept for: not among the occurrences
    std::size_t candidates = 0;  // offsets verified because a whole run held there
    std::size_t places = 0;      // places found before ranking
};

// Up to `most` places nearest to the signature, best first: fewer differences (a run of
// inserted or removed bytes is one difference, as one edit of the code makes it), then fewer
// bytes changed, inserted or removed, then the lower address. A place that overlaps a better
// one is left out, so the list names distinct spots. A place keeps all of the signature's fixed
// bytes but at most MostChanged of them (changed, or among removed elements) and at least one;
// each part around inserted or removed bytes holds a fixed byte. A signature with an element
// that matches no byte (digits written together) has no places. Where wildcards let bytes be
// inserted or removed at several elements alike, the latest is named: operand bytes end an
// instruction, so the wildcards of an operand stay before bytes that were added behind it.
// With occurrences of this image, each run they hold is taken from them and the image is swept
// only for the others (none, when they hold every run); the places are the same either way.
std::vector<Place> Nearest(const std::uint8_t* image, std::size_t size,
                           const std::vector<std::int32_t>& pattern, int most = 3,
                           Counts* counts = nullptr, const Occurrences* occurrences = nullptr);

// The instructions the search sweeps the image with: by default the widest the processor has.
// The tests try each; asking for more than the processor has gives the widest it has, returned.
enum class Instructions { Sse2, Avx2 };
Instructions UseInstructions(Instructions instructions);

// The one line for a signature without places.
std::string NothingNear(const std::vector<std::int32_t>& pattern);

// The signature's text: upper-case two-digit bytes and "??", single spaces between.
std::string Text(const std::vector<std::int32_t>& pattern);

}  // namespace diagnose
