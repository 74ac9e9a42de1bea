/*
 * Boils the rows, the number of lint findings, the facts about the file and the install problems
 * down to one line of text and an exit status. Count adds up the rows, RowsPart puts the tally in
 * words, or says why the file is not served, and Summarize appends the rest and sets the status.
 * The status comes from the same counts as the text and not from the text itself.
 */
#include "summary.h"

#include <iterator>

#include "base/game_names.h"
#include "patching/imports.h"

namespace summary {

namespace {

// Only 1 takes the singular: "1 step", but "0 steps" and "2 steps".
std::string Plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What the rows add up to.
struct Tally {
    std::vector<std::string> failing;  // the labels of the steps that would not apply
    bool forThisGame = false;          // some step serves this game
    std::size_t doubtful = 0;          // first-match signatures that match more than one place
};

// A step that is off by its settings still shows that the game is served, so a game with every
// step off is not taken for a foreign file. Without rows, forThisGame stays false.
Tally Count(const std::vector<report::Row>& rows) {
    Tally tally;
    for (const report::Row& row : rows) {
        if (report::IsFailure(row.result)) tally.failing.push_back(row.label);
        if (row.result != report::Result::NotForThisGame) tally.forThisGame = true;
        for (const report::Search& search : row.searches) {
            // This goes by the places the diagnosis filled in. Signatures that the fix takes at
            // several places keep theirs in shared and so do not count here.
            if (search.places.size() > 1) ++tally.doubtful;
        }
    }
    return tally;
}

// Why no step serves the file.
std::string NotAGame(const Checked& file) {
    // Tested before the name, since with too long a path even an exact name would not be
    // recognised. A path of exactly kLongestGamePath units passes.
    if (file.pathLength > kLongestGamePath) {
        return "its path is " + std::to_string(file.pathLength) + " characters long, and the fix reads at most " +
               std::to_string(kLongestGamePath) +
               " of the game's path, so it would not recognise the game. Move the game's folder to a shorter path";
    }
    if (const char* game = GameNameInOtherCase(file.name)) {
        return "'" + file.name + "' differs from " + game +
               " only in letter case, and the fix takes only that exact name, so it would do nothing. Rename "
               "the file to " + game;
    }
    return "'" + file.name + "' is not one of the three games (" + GameNames() +
           "), so the fix does nothing to it. Rename nothing: check the game's own executable instead";
}

// The order of the tests matters. A file that does not start has no rows, so it would otherwise be
// reported as no game, and an empty list of failures means success only once both earlier tests
// have passed.
std::string RowsPart(const Tally& tally, const Checked& file) {
    if (!file.starts) return "the fix would never start in this file: it does not import memset from VCRUNTIME140.dll";
    if (!tally.forThisGame) return NotAGame(file);
    if (tally.failing.empty()) return "every step that the settings turn on would apply";
    std::string names;
    for (const std::string& label : tally.failing) names += (names.empty() ? "" : "; ") + label;
    return Plural(tally.failing.size(), "step", "steps") + " would not apply (" + names + ")";
}

}  // namespace

std::string GameNames() {
    std::string text;
    const std::size_t n = std::size(kGameExes);
    for (std::size_t i = 0; i < n; ++i) {
        // The first name is tested for first, so a single name would get no separator. With three,
        // the separators are nothing, ", " and " or ".
        text += (i == 0 ? "" : i + 1 == n ? " or " : ", ") + std::string(kGameExes[i]);
    }
    return text;
}

const char* GameNameInOtherCase(const std::string& name) {
    for (const char* game : kGameExes) {
        const std::string exact = game;
        // An exact match is skipped and not returned, as the caller asks only for a wrong case.
        // The equal sizes also keep exact[i] within bounds in the loop below.
        if (exact == name || exact.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size(); ++i) same = same && AsciiLower(name[i]) == AsciiLower(exact[i]);
        if (same) return game;
    }
    return nullptr;
}

// Two failed steps A and B with one lint finding give "2 steps would not apply (A; B); the lint
// found 1 thing." and status 1.
Verdict Summarize(const std::vector<report::Row>& rows, std::size_t lintFindings, const Checked& file,
                  const std::vector<std::string>& installProblems) {
    const Tally tally = Count(rows);
    Verdict verdict{};
    verdict.result = RowsPart(tally, file) + "; " +
                     (lintFindings == 0 ? "the INI is clean"
                                        : "the lint found " + Plural(lintFindings, "thing", "things")) +
                     ".";
    // Doubtful signatures add a sentence but leave the status alone: a step whose first match is
    // right still applies.
    if (tally.doubtful > 0) {
        verdict.result += " " + Plural(tally.doubtful, "signature matches", "signatures match") +
                          " more than one place: see the report.";
    }
    if (!installProblems.empty()) {
        verdict.result += " " + Plural(installProblems.size(), "install problem", "install problems") +
                          ": see the Install section.";
    }
    // The tally's empty failure list is not enough, because it is also empty when the file never
    // starts or no step serves it. kBadInput is never set here.
    const bool applies = file.starts && tally.forThisGame && tally.failing.empty();
    verdict.status = applies && lintFindings == 0 && installProblems.empty() ? kApplies : kDoesNotApply;
    return verdict;
}

}  // namespace summary
