#pragma once
// The signature file the checker writes for one build of a game (--write-signatures): for every
// search that failed with the shipped signature, the diagnosis's proposal where it can go in as it
// stands, else a comment that says why not. The fix reads the file back (fixes/sigfile.h).

#include <cstdint>
#include <string>
#include <vector>

#include "fixes/sigfile.h"
#include "report.h"

namespace signatures {

struct Chosen {
    std::vector<sigfile::Entry> entries;
    std::vector<std::string> comments;  // "<site>: not here: <why>"
};

// The rows as the diagnosis filled them, on the image as the file lays it out. A proposal is
// taken where it serves exactly the places the fix takes with the site, in its order, every check
// of the fix accepts the place, and, lengthened on the bytes that follow where it must be, it
// matches nowhere else; the diagnosis's proposals never pin a byte that a relink rewrites.
Chosen Choose(const std::vector<report::Row>& rows, const std::vector<std::uint8_t>& image);

}  // namespace signatures
