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

// The game name that name differs from only in letter case, or null (also when it is exact).
const char* GameNameInOtherCase(const std::string& name);

// The file checked.
struct Checked {
    std::string name;              // its file name
    bool starts = true;            // it imports memset from VCRUNTIME140.dll, so the fix starts in it
    std::size_t pathLength = 0;    // of its full path, in UTF-16 units
};

struct Verdict {
    std::string result;  // the text after "Result: "
    int status;
};

// The rows of the start (none where it does not start), how many findings the INI lint made, and
// the install's problems (install::Problems: one line each). Each problem makes the status 1.
Verdict Summarize(const std::vector<report::Row>& rows, std::size_t lintFindings, const Checked& file,
                  const std::vector<std::string>& installProblems = {});

}  // namespace summary
