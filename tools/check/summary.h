#pragma once
// The checker's verdict from its rows: the result line and the exit status. Portable: it reads
// nothing but what it is given.

#include <cstddef>
#include <string>
#include <vector>

#include "report.h"

namespace summary {

// Exit statuses.
inline constexpr int kApplies = 0;       // every step the settings turn on would apply; the INI is clean
inline constexpr int kDoesNotApply = 1;  // something the player can act on
inline constexpr int kBadInput = 2;      // bad usage, a file that is no game, a report that cannot be written

// "METAL GEAR SOLID2.exe, METAL GEAR SOLID3.exe or METAL GEAR.exe"
std::string GameNames();

struct Verdict {
    std::string result;  // the text after "Result: "
    int status;
};

// starts: whether the game imports memset from VCRUNTIME140.dll (else the fix never starts and
// there are no rows); lintFindings: how many findings the INI lint made; name: the file's name.
Verdict Summarize(const std::vector<report::Row>& rows, std::size_t lintFindings, bool starts,
                  const std::string& name);

}  // namespace summary
