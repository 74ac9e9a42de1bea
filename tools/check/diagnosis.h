#pragma once
// The checker's diagnosis of a game build whose code moved: for every search of the start that
// takes its first match, every place its signature matches in the file; for every signature
// that was not found or whose site the fix refused, the places nearest to it, each held against
// the checks the fix makes there. The game never runs this.

#include <cstdint>
#include <string>
#include <vector>

#include "report.h"

// Fills the searches of the rows, on the image as the file lays it out (before any write).
// Each search sweeps the image for its own signature (diagnose.h).
void Diagnose(std::vector<report::Row>& rows, const std::vector<std::uint8_t>& image);

// Why a nearest place's proposal cannot replace the signature in the site's declaration as it
// stands, or empty where it can: it serves exactly the places the fix takes with the site, in its
// order; every check of the fix lies at its own offset from the place and accepts it there; and
// it is not the shipped signature, which the fix refused there.
std::string WhyNotAdopted(const report::Search& search, const report::NearPlace& place);
