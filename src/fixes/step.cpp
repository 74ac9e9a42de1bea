#include "fixes/step.h"

#include <cstring>

#include "config/geometry.h"
#include "fixes/common.h"
#include "base/game.h"

namespace {

bool AppliesTo(const StepCondition& c, const char* exe) {
    if (c.onlyFor != nullptr && std::strcmp(c.onlyFor, exe) != 0) return false;
    if (c.exceptFor != nullptr && std::strcmp(c.exceptFor, exe) == 0) return false;
    return true;
}

}  // namespace

std::vector<StepGame> AllThreeGames(const char* name) {
    return {{kExeMGS2, kAllGames, name}, {kExeMGS3, kAllGames, name}, {kExeMG, kAllGames, name}};
}

const StepGame* GameOf(const FixStep& step) {
    for (const StepGame& game : step.games) {
        if (IsGame(game.exe)) return &game;
    }
    return nullptr;
}

const StepCondition* UnmetCondition(const FixStep& step, const char* exe) {
    for (const StepCondition& c : step.conditions) {
        if (AppliesTo(c, exe) && !c.holds()) return &c;
    }
    return nullptr;
}

const StepCondition* UnmetCondition(const FixStep& step, const char* exe, WhenUnmet effect) {
    for (const StepCondition& c : step.conditions) {
        if (c.unmet == effect && AppliesTo(c, exe) && !c.holds()) return &c;
    }
    return nullptr;
}

const StepGame* Runs(const FixStep& step) {
    const StepGame* game = GameOf(step);
    if (game == nullptr || UnmetCondition(step, game->exe, WhenUnmet::Skips) != nullptr) return nullptr;
    return game;
}

bool Writes(const FixStep& step) {
    const StepGame* game = GameOf(step);
    return game != nullptr && UnmetCondition(step, game->exe) == nullptr;
}

std::string StepLabel(const StepGame& game) { return FixLabel(game.games, game.name); }

std::string WhyOff(const StepCondition& condition) {
    if (condition.source == FlagSource::SettingsAndScreen) {
        switch (WideFixesCut) {
            case ScreenCut::SixteenByNine: return kOffSixteenByNine;
            case ScreenCut::SizeUnknown: return kOffShapeUnknown;
            case ScreenCut::None: break;
        }
    }
    return condition.off;
}
