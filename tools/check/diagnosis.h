#pragma once
// The checker's diagnosis of a game build whose code moved: for every search of the start that
// takes its first match, every place its signature matches in the file; for every signature
// that was not found or whose site the fix refused, the places nearest to it, each held against
// the checks the fix makes there. The game never runs this.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "report.h"

// How the diagnosis looks for its signatures: every pattern it needs found in one pass over the
// image (one index, built first), or each signature's own sweeps of the image. Both give the
// same report; the second is the reference that the tests and the benchmark hold the first to.
enum class Searching { Indexed, Swept };

// What the one pass did.
struct DiagnosisFigures {
    std::size_t patterns = 0;   // distinct patterns indexed: signatures and their runs
    std::size_t unkept = 0;     // of them, those the index keeps no offsets for (swept for)
    std::size_t memory = 0;     // bytes the index holds
    std::size_t scratch = 0;    // bytes its build used besides, for a while
};

// Fills the searches of the rows, on the image as the file lays it out (before any write).
void Diagnose(std::vector<report::Row>& rows, const std::vector<std::uint8_t>& image,
              Searching searching = Searching::Indexed, DiagnosisFigures* figures = nullptr);
