/*
 * Answers questions about the fix steps from their declared data: whether a step serves the
 * running game, whether its conditions let it run or write, what its log lines are called and
 * which sites it searches. Runs and Writes both rest on FirstUnmet, which tests conditions through
 * Holds, and differ only in which conditions they count. The labels are all built on StepLabel, so
 * the log and the lists of searches agree. FindStepSite and HookSite join the two halves: they act
 * only if Runs gives a game, and log under those labels.
 */
#include "fixes/step.h"

#include <algorithm>

#include "base/game.h"
#include "config/geometry.h"
#include "config/settings_table.h"
#include "fixes/common.h"

namespace {

// Takes the executable's name, so a step can be examined for a game that is not running. The
// strings are compared by content, as equal names may lie at different addresses.
const StepGame* GameFor(const FixStep& step, const char* exe) {
    for (const StepGame& game : step.games) {
        if (std::string(game.exe) == exe) return &game;
    }
    return nullptr;
}

// Returns the first failing condition that pick accepts, the step's before the game's. pick is
// asked first, so Holds is not evaluated for conditions of another effect. Null does not prove
// that the step serves exe: for an unknown game only the step's own conditions are tested.
template <typename Pick>
const StepCondition* FirstUnmet(const FixStep& step, const char* exe, Pick pick) {
    for (const StepCondition& c : step.conditions) {
        if (pick(c) && !Holds(c)) return &c;
    }
    if (const StepGame* game = GameFor(step, exe)) {
        for (const StepCondition& c : game->conditions) {
            if (pick(c) && !Holds(c)) return &c;
        }
    }
    return nullptr;
}

}  // namespace

std::vector<StepGame> AllThreeGames(const char* name, const std::vector<StepSearch>& searches) {
    return {{kExeMGS2, kAllGames, name, searches}, {kExeMGS3, kAllGames, name, searches},
            {kExeMG, kAllGames, name, searches}};
}

const StepGame* GameOf(const FixStep& step) {
    for (const StepGame& game : step.games) {
        if (IsGame(game.exe)) return &game;
    }
    return nullptr;
}

const StepCondition* UnmetCondition(const FixStep& step, const char* exe) {
    return FirstUnmet(step, exe, [](const StepCondition&) { return true; });
}

const StepCondition* UnmetCondition(const FixStep& step, const char* exe, WhenUnmet effect) {
    return FirstUnmet(step, exe, [effect](const StepCondition& c) { return c.unmet == effect; });
}

const StepGame* Runs(const FixStep& step) {
    const StepGame* game = GameOf(step);
    // Conditions that merely keep the step from writing are ignored here, so such a step still
    // searches and can log a missing place.
    if (game == nullptr || UnmetCondition(step, game->exe, WhenUnmet::Skips) != nullptr) return nullptr;
    return game;
}

bool Writes(const FixStep& step) {
    const StepGame* game = GameOf(step);
    // Counts conditions of either effect, so whenever this is true Runs gives a game too.
    return game != nullptr && UnmetCondition(step, game->exe) == nullptr;
}

std::string StepLabel(const StepGame& game) { return FixLabel(game.games, game.name); }

// The part is appended without a separator, so it must bring its own. It must not be null; the
// default is an empty string.
std::string SearchName(const StepGame& game, const StepSearch& search) { return StepLabel(game) + search.part; }

std::string SearchLabel(const StepGame& game, const StepSearch& search) {
    return search.logsAsStep ? StepLabel(game) : SearchName(game, search);
}

std::string CheckLabel(const StepGame& game, const StepSearch& search, const SiteCheck& check) {
    // A null part and an empty one differ: null takes the search's label, which may include the
    // search's part, while an empty one gives the bare step label.
    return check.part != nullptr ? StepLabel(game) + check.part : SearchLabel(game, search);
}

std::vector<std::string> LineLabels(const StepGame& game) {
    std::vector<std::string> labels{StepLabel(game)};
    auto add = [&labels](std::string label) {
        // Labels often coincide, as with a search that logs as the step, so each is kept once, in
        // the order first met.
        if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(std::move(label));
    };
    for (const StepSearch& search : game.searches) {
        add(SearchLabel(game, search));
        for (const SiteCheck& check : search.site->checks) add(CheckLabel(game, search, check));
    }
    return labels;
}

// Covers the games of all the steps, not just the running one; a caller that wants one game
// filters by exe.
std::vector<NamedSearch> NamedSearches(const std::vector<const FixStep*>& steps) {
    std::vector<NamedSearch> searches;
    for (const FixStep* step : steps) {
        for (const StepGame& game : step->games) {
            for (const StepSearch& search : game.searches) {
                searches.push_back({SearchName(game, search), game.exe, search.site});
            }
        }
    }
    return searches;
}

FoundSite FindStepSite(const FixStep& step, std::source_location where) {
    FoundSite found{.game = Runs(step)};
    if (found.game == nullptr) return found;
    // Only the first search is made, and front() needs at least one, so a step passed here must
    // declare a search for each game it serves.
    found.search = &found.game->searches.front();
    found.match = FindSignature(SearchLabel(*found.game, *found.search), *found.search->site, where);
    return found;
}

void HookSite(const FixStep& step, std::source_location where) {
    const FoundSite site = FindStepSite(step, where);
    if (!site) return;
    // One match serves all the checks of the site. Runs was consulted but Writes was not, so this
    // suits steps whose conditions all have the Skips effect.
    for (const SiteCheck& hook : site.search->site->checks) PlaceDetour(site.LabelOf(hook), site.match, hook, where);
}

std::vector<Site> SitesOf(const std::vector<const FixStep*>& steps) {
    std::vector<const Site*> seen;
    std::vector<Site> sites;
    for (const NamedSearch& search : NamedSearches(steps)) {
        // Duplicates are told by address, so two Site objects with equal signatures both stay.
        // seen is needed because sites holds copies.
        if (std::find(seen.begin(), seen.end(), search.site) != seen.end()) continue;
        seen.push_back(search.site);
        sites.push_back(*search.site);
    }
    return sites;
}

// The first source that is set decides: flag, then setting, then holds. One of them must be set,
// as holds is called without a test. The limit is exclusive: with above 0, a setting of 0 fails
// and 1 holds.
bool Holds(const StepCondition& condition) {
    if (condition.flag != nullptr) return *condition.flag;
    if (condition.setting != nullptr) return *condition.setting > condition.above;
    return condition.holds();
}

std::string WhyOff(const StepCondition& condition) {
    // The screen's reason goes first, because the flag may be off although the player turned the
    // setting on. If the screen cut nothing, the words for the setting follow.
    if (condition.source == FlagSource::SettingsAndScreen) {
        switch (WideFixesCut) {
            case ScreenCut::SixteenByNine: return kOffSixteenByNine;
            case ScreenCut::SizeUnknown: return kOffShapeUnknown;
            case ScreenCut::None: break;
        }
    }
    if (condition.flag != nullptr) return "off: needs " + SettingOnWords(condition.flag);
    if (condition.setting != nullptr) return "off: needs " + SettingAboveWords(condition.setting, condition.above);
    // Reached only by a condition that uses holds, which must therefore bring its own text in off.
    return condition.off;
}
