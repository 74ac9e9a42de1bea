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
#include <functional>
#include <string>
#include <vector>

namespace code {
class Reader;
}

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

// Every offset at which the signature matches (what scanner::Find would return, repeated).
std::vector<std::size_t> Matches(const std::uint8_t* image, std::size_t size,
                                 const std::vector<std::int32_t>& pattern);

// What a search did, for the benchmark and the tests.
struct Counts {
    struct Run {
        int first, last;       // its first and last element
        int anchor1, anchor2;  // the elements the sweep tests at each offset
    };
    std::vector<Run> runs;       // the runs the fixed bytes were split into
    std::size_t checked = 0;     // offsets where a run's two anchor bytes held
    std::size_t candidates = 0;  // offsets verified because a whole run held there
    std::size_t places = 0;      // places found before ranking
    std::size_t tied = 0;        // places as near as the last one listed, left out for want of room
};

// Whether the decoder reads, at a place, the instruction lengths that the fix declares there:
// all of them, or all but the instruction that the place's edit falls in. The checker holds the
// place against the fix's own checks.
using Fits = std::function<bool(const Place&)>;
// Whether a place can go into the fix's declaration as it stands: every check of the fix accepts
// it there (accepts, asked first), and its proposal (Place::proposed) matches first where the fix
// needs it (serves). The checker holds the place against the fix's own checks and the places it
// takes.
struct Adoptable {
    std::function<bool(const Place&)> accepts, serves;
};

// Up to `most` places nearest to the signature, best first: fewer differences (a run of
// inserted or removed bytes is one difference, as one edit of the code makes it), then fewer
// bytes changed, inserted or removed; then, among those, places that `fits` accepts, then (with
// the code) those whose first edit falls on an instruction boundary; the lower address first
// only among places equal in all of these, and Counts::tied says how many more such places the
// list had no room for. A place that overlaps a better one is left out, so the list names
// distinct spots.
//
// With the image's code (code.h), places name distinct spots by the instructions they start: a
// place that starts an instruction is left out only where a better one starts at the same byte
// or the signature matches as it is over it, and one that starts inside an instruction is left
// out where a place that starts one overlaps it, however many differences each has, but where
// `adoptable` takes it and none of those: it is kept beside them, and listed before them. Each
// proposal then wildcards every byte of a rel8 / rel32 target or RIP-relative displacement,
// which a relink of the game rewrites, and where it is lengthened to match first, it takes such
// bytes that follow as wildcards too.
//
// A place keeps all of the signature's fixed bytes but at most MostChanged of them (changed, or
// among removed elements) and at least one; each part around inserted or removed bytes holds a
// fixed byte, and a place may have bytes both changed and moved. A moved place is found where one
// of the runs the search splits the fixed bytes into (Counts::runs) lies wholly in one of its
// parts and holds there, which a move without changed bytes always has. A signature with an element
// that matches no byte (digits written together) has no places. Where wildcards let bytes be
// inserted or removed at several elements alike, the latest is named: operand bytes end an
// instruction, so the wildcards of an operand stay before bytes that were added behind it.
std::vector<Place> Nearest(const std::uint8_t* image, std::size_t size,
                           const std::vector<std::int32_t>& pattern, int most = 3,
                           Counts* counts = nullptr, const code::Reader* code = nullptr, const Fits& fits = nullptr,
                           const Adoptable& adoptable = {});

// The place of a signature that matches `grown` bytes into an instruction that begins at `start`
// (one that grew in front of the match, as a short jump become a near one, whose tail the
// signature's leading wildcards now take): `grown` bytes inserted before its first element, and
// a proposal of those bytes (each that a relink rewrites a wildcard) and the signature, lengthened
// on the bytes that follow until it matches there first.
Place GrownAt(const std::uint8_t* image, std::size_t size, const std::vector<std::int32_t>& pattern,
              std::size_t start, std::size_t grown, const code::Reader* code = nullptr);

// A signature that the fix takes at several places in turn (the first match each time, each
// place's write breaking its match): one text for every one of `places`, places of this
// signature in ascending order (a match as it is has no differences). Each place's proposal
// as Nearest makes it, the elements in which they differ as wildcards, lengthened on the bytes
// that follow until no other match lies before the last place; its first matches are then the
// places, in their order. Empty where the places differ in length or no such text is found
// within kMaxAppended bytes. `appended` (if given) is set to the bytes it ends with, `matches`
// to every offset the text matches at.
std::string ProposedForAll(const std::uint8_t* image, std::size_t size, const std::vector<std::int32_t>& pattern,
                           const std::vector<Place>& places, const code::Reader* code = nullptr,
                           std::size_t* appended = nullptr, std::vector<std::size_t>* matches = nullptr);

// The proposal, which matches at each of places (ascending) among others, lengthened as
// ProposedForAll lengthens until it matches at those places and nowhere else in the image. Empty
// where it does not match at every one of them or no such text is found within kMaxAppended bytes.
std::string OnlyAt(const std::uint8_t* image, std::size_t size, const std::string& proposal,
                   const std::vector<std::size_t>& places, const code::Reader* code = nullptr);

// The one line for a signature without places.
std::string NothingNear(const std::vector<std::int32_t>& pattern);

// The signature's text: upper-case two-digit bytes and "??", single spaces between.
std::string Text(const std::vector<std::int32_t>& pattern);

}  // namespace diagnose
