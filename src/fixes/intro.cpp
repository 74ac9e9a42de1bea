// MGS 2 and MGS 3 store 1 into their intro state at start, which plays the logo sequence;
// storing 3 skips it.

#include "fixes/intro.h"

#include <cstdint>

#include "config/settings.h"
#include "fixes/common.h"
#include "fixes/step.h"
#include "base/game.h"
#include "base/log.h"
#include "patching/image.h"

namespace {

// jne short (2 bytes); mov dword [rip+disp32], 1 (10 bytes); ret. The immediate lies at
// match + 8.
constexpr const char* kIntroSignature = "75 ? C7 05 ? ? ? ? 01 00 00 00 C3";
const CodeLayout kIntroLayout{{2, 10, 1}};
const Site kIntro{kIntroSignature, {{0, kIntroLayout}}};

const FixStep kSkipIntroLogosStep{
    .games = {{kExeMGS2, kMGS2AndMGS3, "Skip Intro Logos", {{&kIntro}}},
              {kExeMGS3, kMGS2AndMGS3, "Skip Intro Logos", {{&kIntro}}}},
    .sections = {"Skip Intro Logos"},
    .conditions = {Needs(bSkipIntroLogos)}};

std::uint32_t ReadState(const std::uint8_t* address) {
    return ImageValue<std::uint32_t>(address, 0);
}

}  // namespace

std::vector<const FixStep*> IntroSteps() { return {&kSkipIntroLogosStep}; }

void SkipIntroLogos() {
    const StepGame* game = Runs(kSkipIntroLogosStep);
    if (game == nullptr) return;

    const std::string label = StepLabel(*game);
    std::uint8_t* match = FindSignature(label, kIntro);
    std::uint8_t* state = match ? match + 8 : nullptr;
    if (match == nullptr || !CheckLayout(label, match, kIntroLayout, state)) return;

    FixLog(label, fmt::sprintf("Initial state: %x", ReadState(state)));
    static constexpr std::uint8_t kSkipLogos[] = {0x03, 0x00, 0x00, 0x00};
    if (WriteBytes(label, state, kSkipLogos, sizeof kSkipLogos)) {
        FixLog(label, fmt::sprintf("Patched state: %x", ReadState(state)));
    }
}
