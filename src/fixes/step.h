#pragma once
// What each fix step serves and needs, as data: the games it serves and the label its lines
// begin with in each, the INI sections that control it, and the conditions it runs under. The
// fix code asks its step whether it runs and whether it may write; the offline checker explains
// a step that is off from the same conditions.

#include <string>
#include <vector>

#include "config/settings.h"

struct Site;

// One game a step serves: the executable, and the label its lines begin with there.
struct StepGame {
    const char* exe;
    const char* games;  // the games prefix of its lines (kAllGames, kMGS2, ...)
    const char* name;   // the fix name that follows it
};

// What a condition that does not hold leaves the step doing.
enum class WhenUnmet {
    Skips,             // the step does not run and logs nothing
    KeepsFromWriting,  // it searches, so that the log shows a missing place, and writes nothing
};

// The flag a condition reads may be one that DeriveGeometry turns off (bAspectFix, bHUDFix):
// the reason is then the screen, not the INI key.
enum class FlagSource { Settings, SettingsAndScreen };

struct StepCondition {
    bool (*holds)();
    const char* off;  // "off: ...": why the step is off when it does not hold
    WhenUnmet unmet = WhenUnmet::Skips;
    FlagSource source = FlagSource::Settings;
    const char* onlyFor = nullptr;    // a condition of this game alone
    const char* exceptFor = nullptr;  // a condition of every game but this one
};

struct FixStep {
    std::vector<StepGame> games;
    std::vector<const char*> sections;  // without brackets
    std::vector<StepCondition> conditions;
    // For the game onFor, where no section of its own turns the step on: why it is on.
    const char* onWithout = nullptr;
    const char* onFor = nullptr;
    // The sites a step searches one after another, each as many times as it has places, and that
    // it stops at the first place it cannot take: the step's code goes through this list, and the
    // checker searches the sites that the game then never reaches.
    std::vector<const Site*> searchedInTurn{};
};

// The games a step serves: all three under one label, or one game.
std::vector<StepGame> AllThreeGames(const char* name);

// The step's game for the running one (ExeName), or null if it serves another.
const StepGame* GameOf(const FixStep& step);

// The first condition that does not hold for game exe and has the given effect (any effect when
// null), or null when all hold.
const StepCondition* UnmetCondition(const FixStep& step, const char* exe);
const StepCondition* UnmetCondition(const FixStep& step, const char* exe, WhenUnmet effect);

// The running game's entry when the step serves it and every condition that would skip it holds:
// the step runs. Null otherwise.
const StepGame* Runs(const FixStep& step);
// Whether a running step may write: every condition holds.
bool Writes(const FixStep& step);

// "<games>: <name>", the label of the step's lines in that game.
std::string StepLabel(const StepGame& game);

// Why the step is off when condition does not hold, in the player's words.
std::string WhyOff(const StepCondition& condition);

// The same condition with another effect, or for every game but one.
constexpr StepCondition KeepsFromWriting(StepCondition c) {
    c.unmet = WhenUnmet::KeepsFromWriting;
    return c;
}
constexpr StepCondition ExceptFor(StepCondition c, const char* exe) {
    c.exceptFor = exe;
    return c;
}

// Conditions that several groups share.
inline constexpr StepCondition kNeedsCustomResolution{[] { return bCustomResolution; },
                                                      "off: needs [Custom Resolution] Enabled = true"};
inline constexpr StepCondition kNeedsWindowed{[] { return bWindowedMode; },
                                              "off: needs Windowed = true in [Custom Resolution]"};
// On a 16:9 screen DeriveGeometry turns the HUD fix off: there is nothing to correct.
inline constexpr StepCondition kNeedsHUD{.holds = [] { return bHUDFix; },
                                         .off = "off: needs [Fix HUD] Enabled = true",
                                         .source = FlagSource::SettingsAndScreen};

// Why the wide-screen fixes are off when the screen cut them (WhyOff), and the conditions of a
// step that follows the screen's shape alone.
inline constexpr const char* kOffSixteenByNine = "off: the screen is 16:9, so nothing needs fixing";
inline constexpr const char* kOffShapeUnknown =
    "off: the screen's size could not be read, so its shape is not known";
