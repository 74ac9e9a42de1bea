#pragma once
// A signature file: the signatures of one build of a game whose code an update moved, which the
// checker writes for that build and the fix then searches in place of the shipped ones. The file
// changes where the fix looks for a site, never what it checks or writes there: every site check,
// layout check and protected write applies to a place it names as to any other.
//
//   # comment lines
//   [build]
//   file = METAL GEAR SOLID3.exe
//   size = 1234567
//   sha256 = <64 hex digits>
//   TimeDateStamp = 5F3A1B2C
//   SizeOfImage = 00A4C000
//   [signatures]
//   <search name> = <signature>
//
// An entry names one of the running game's searches (NamedSearches of the steps: the step's
// label and the search's part) and replaces the signature of the site that search looks for, in
// every search of that site: a signature the fix takes at several places is one entry.
// The fix opens only Vellorin-<TimeDateStamp>-<SizeOfImage>.signatures (8 hex digits each), from
// the folder it reads Vellorin.ini from, and uses it only where the file's SHA-256 and size are
// its own executable's.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <source_location>
#include <string>
#include <vector>

struct Site;

namespace sigfile {

// Larger files are not read at all: a real one holds some 30 short lines.
inline constexpr std::size_t kLargestFile = 1 << 20;

struct Build {
    std::string file;
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex
    std::uint32_t timeDateStamp = 0, sizeOfImage = 0;
};

struct Entry {
    std::string site, signature;
    int line = 0;
};

// A line of the file that is not used, and why ("line 0": the file as a whole).
struct Problem {
    int line;
    std::string text;
};

struct Contents {
    Build build;
    bool identified = false;  // every field of the build was given, each well formed
    std::vector<Entry> entries;
    std::vector<Problem> problems;
};

// "Vellorin-5F3A1B2C-00A4C000.signatures"
std::string FileName(std::uint32_t timeDateStamp, std::uint32_t sizeOfImage);

// Reads the text; an entry whose site is not one known() accepts, is named twice, or whose
// signature is not byte tokens and wildcards with a byte among them is a problem, not an entry.
Contents Parse(const std::string& text, const std::function<bool(const std::string&)>& known);

// The file's text: the build, one line per entry and one comment line per comment.
std::string Format(const Build& build, const std::vector<Entry>& entries, const std::vector<std::string>& comments);

}  // namespace sigfile

// The start step, before the index of the image is built: reads the running build's signature
// file if there is one, logs each line of it that is not used, and keeps its entries for the
// searches. Without a file it does nothing more than try to open it.
void ReadSignatureFile();
// Right after the start's index of the image is built, before any write: how many places each
// entry's signature matches, from the index where it holds them. A search of an entry counts them
// itself where this did not run.
void CountSuppliedSignatures();
// Forgets the file's entries (the start's end, or a new start in the checker).
void DropSignatureFile();

// The signatures of the file's entries, for the start's index.
std::vector<const char*> SuppliedSignatures();

// The name of the running game's first search of site (by its signature), by which the file
// names it; empty if no step searches it.
std::string FirstSearchName(const Site& site);

// For a search of site under label: the file's signature for it, or null for the shipped one.
// The first search of an entry logs "<label>: signature from '<file>'", or why it is not used:
// it must match exactly as many places of the image (as read at the start) as the fix takes with
// the site. file is set to the file's name where the signature comes from it.
const char* SignatureFromFile(const std::string& label, const Site& site, std::string& file,
                              std::source_location where = std::source_location::current());
