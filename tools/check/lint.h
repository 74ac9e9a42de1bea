#pragma once
// The INI lint: holds a player's Vellorin.ini against the settings table and says, line by line,
// where the fix will read something other than what the player meant, and what it does instead.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lint {

struct Finding {
    int line;  // 1-based; 0 for the file as a whole
    std::string text;

    bool operator==(const Finding&) const = default;
};

// For test messages.
inline void PrintTo(const Finding& f, std::ostream* out) { *out << f.line << ": " << f.text; }

// The findings for the file's bytes, in line order; nullopt: there is no file. A file that the
// fix reads as the player meant gives none.
std::vector<Finding> LintIni(const std::optional<std::string>& bytes);

// "line 7: ..." or, for the file as a whole, the text alone.
std::string Format(const Finding& finding);

}  // namespace lint
