#pragma once
// What each fix step serves, needs and touches, as data: the games it serves, the label its
// lines begin with in each and the sites it searches there, each by its name; the INI sections
// that control it, and the conditions it runs under. The fix code asks its step whether it runs,
// whether it may write and where to search; the offline checker explains a step that is off from
// the same conditions and claims its lines by the same names.

#include <source_location>
#include <string>
#include <vector>

#include "config/settings.h"
#include "fixes/common.h"

// What a condition that does not hold leaves the step doing.
enum class WhenUnmet {
    Skips,             // the step does not run and logs nothing
    KeepsFromWriting,  // it searches, so that the log shows a missing place, and writes nothing
};

// The flag a condition reads may be one that DeriveGeometry turns off (bAspectFix, bHUDFix):
// the reason is then the screen, not the INI key.
enum class FlagSource { Settings, SettingsAndScreen };

// A setting that is on (Needs), a setting above a value (Above), or anything else the step
// depends on (holds, with its own words). The words for a setting come from the settings table.
struct StepCondition {
    bool (*holds)() = nullptr;
    const char* off = nullptr;  // "off: ...": why the step is off when holds does not
    const bool* flag = nullptr;
    const int* setting = nullptr;
    int above = 0;
    WhenUnmet unmet = WhenUnmet::Skips;
    FlagSource source = FlagSource::Settings;
};

// One search a step makes: the site, and its name, the step's label followed by part. Its lines
// carry that name; a search whose part only tells it from the step's other searches logs under
// the step's label (logsAsStep).
struct StepSearch {
    const Site* site;
    const char* part = "";
    bool logsAsStep = false;
};

// One game a step serves: the executable, the label its lines begin with there, the searches it
// makes there in order, and the conditions it has there beyond the step's.
struct StepGame {
    const char* exe;
    const char* games;  // the games prefix of its lines (kAllGames, kMGS2, ...)
    const char* name;   // the fix name that follows it
    std::vector<StepSearch> searches{};
    std::vector<StepCondition> conditions{};
    const char* onWithout = nullptr;  // why it is on where no section of its own turns it on
};

struct FixStep {
    std::vector<StepGame> games;
    std::vector<const char*> sections;  // without brackets
    std::vector<StepCondition> conditions;
};

// The games a step serves: all three under one label and with the same searches, or one game.
std::vector<StepGame> AllThreeGames(const char* name, const std::vector<StepSearch>& searches);

// The step's game for the running one (ExeName), or null if it serves another.
const StepGame* GameOf(const FixStep& step);

// The first condition that does not hold for game exe (the step's, then the game's own), of any
// effect or of the given one; null when all hold.
const StepCondition* UnmetCondition(const FixStep& step, const char* exe);
const StepCondition* UnmetCondition(const FixStep& step, const char* exe, WhenUnmet effect);

// The running game's entry when the step serves it and every condition that would skip it holds:
// the step runs. Null otherwise.
const StepGame* Runs(const FixStep& step);
// Whether a running step may write: every condition holds.
bool Writes(const FixStep& step);

// "<games>: <name>", the label of the step's lines in that game.
std::string StepLabel(const StepGame& game);

// A search's name: the step's label and its part. No two searches of a game share one.
std::string SearchName(const StepGame& game, const StepSearch& search);
// The label of a search's lines: its name, or the step's label where it logs as the step.
std::string SearchLabel(const StepGame& game, const StepSearch& search);
// The label of the lines of a check of a search's site: the step's label and the check's part, or
// the search's label for a check of no part.
std::string CheckLabel(const StepGame& game, const StepSearch& search, const SiteCheck& check);
// Every label the step's lines carry in that game: its own, its searches' and their checks'.
std::vector<std::string> LineLabels(const StepGame& game);

// Every search of the steps, in every game they serve, by its name: the one key by which a site
// is known to the log, the checker and a player's file.
struct NamedSearch {
    std::string name;
    const char* exe;
    const Site* site;
};
std::vector<NamedSearch> NamedSearches(const std::vector<const FixStep*>& steps);
// The sites those searches look for, each once, in the order first searched.
std::vector<Site> SitesOf(const std::vector<const FixStep*>& steps);

// A step that runs, its first search in the running game, and where that found its site (null:
// the step does not run, or the search missed and logged so).
struct FoundSite {
    const StepGame* game = nullptr;
    const StepSearch* search = nullptr;
    std::uint8_t* match = nullptr;

    explicit operator bool() const { return match != nullptr; }
    // The label of the lines of the write at one of the site's checks.
    std::string LabelOf(const SiteCheck& check) const { return CheckLabel(*game, *search, check); }
};
FoundSite FindStepSite(const FixStep& step, std::source_location where = std::source_location::current());

// For a step whose work is its detours alone: its site (FindStepSite), then the detour of each
// check of that site. Its lines cite where.
void HookSite(const FixStep& step, std::source_location where = std::source_location::current());

// Whether the condition holds with the settings and the screen as they are.
bool Holds(const StepCondition& condition);

// Why the step is off when condition does not hold, in the player's words.
std::string WhyOff(const StepCondition& condition);

// A setting that must be on, or above a value.
constexpr StepCondition Needs(const bool& flag, FlagSource source = FlagSource::Settings) {
    return {.flag = &flag, .source = source};
}
constexpr StepCondition Above(const int& setting, int above) { return {.setting = &setting, .above = above}; }

// The same condition with another effect.
constexpr StepCondition KeepsFromWriting(StepCondition c) {
    c.unmet = WhenUnmet::KeepsFromWriting;
    return c;
}

// Conditions that several groups share.
inline constexpr StepCondition kNeedsCustomResolution = Needs(bCustomResolution);
inline constexpr StepCondition kNeedsWindowed = Needs(bWindowedMode);
// On a 16:9 screen DeriveGeometry turns the HUD fix off: there is nothing to correct.
inline constexpr StepCondition kNeedsHUD = Needs(bHUDFix, FlagSource::SettingsAndScreen);

// Why the wide-screen fixes are off when the screen cut them (WhyOff), and the conditions of a
// step that follows the screen's shape alone.
inline constexpr const char* kOffSixteenByNine = "off: the screen is 16:9, so nothing needs fixing";
inline constexpr const char* kOffShapeUnknown =
    "off: the screen's size could not be read, so its shape is not known";
