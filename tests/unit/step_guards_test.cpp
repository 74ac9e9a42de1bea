// Which fix steps act for which settings, screens and games, and by which names their searches
// and lines go. Over an image that holds no site,
// every step that runs logs at least its "Pattern scan failed." line, so the labels that log
// anything are the steps that ran. For every combination of each group's inputs, the three game
// names and one other name, the labels are held against step_guards.txt, recorded from the fix
// code's guards before they became declarations, and against what the declarations say.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "config/geometry.h"
#include "config/settings.h"
#include "fixes/display.h"
#include "fixes/effects.h"
#include "fixes/hud.h"
#include "fixes/input.h"
#include "fixes/intro.h"
#include "fixes/step.h"
#include "fixes/view.h"
#include "base/game.h"
#include "base/log.h"
#include "small_image.h"
#include "start.h"

namespace {


// The screens DeriveGeometry tells apart: 16:9 (it turns the aspect and HUD fixes off), wider,
// narrower, and one whose size cannot be had (no size in the INI, no desktop).
struct Screen {
    const char* name;
    int width, height;
};
constexpr Screen kScreens[] = {
    {"16:9", 1920, 1080}, {"wide", 2560, 1080}, {"narrow", 1280, 1024}, {"unknown", 0, 0}};

bool NoDesktop(int&, int&) { return false; }

// One input of a group: its name in the table and how a combination sets it.
struct Input {
    const char* name;
    std::function<void(bool)> set;
};

Input Flag(const char* name, bool& variable) {
    return {name, [&variable](bool on) { variable = on; }};
}

struct Group {
    const char* name;
    void (*run)();
    std::vector<const FixStep*> (*steps)();  // what the group declares
    std::vector<Input> inputs;
    bool screen;  // whether the screens are an input too
};

std::vector<Group> Groups() {
    return {
        {"FixResolutionAndWindow", FixResolutionAndWindow, DisplaySteps,
         {Flag("customResolution", bCustomResolution), Flag("framebuffer", bFramebufferFix),
          Flag("windowed", bWindowedMode), Flag("borderless", bBorderlessMode)},
         false},
        {"SkipIntroLogos", SkipIntroLogos, IntroSteps, {Flag("skipIntroLogos", bSkipIntroLogos)}, false},
        {"ScaleEffects", ScaleEffects, EffectsSteps,
         {Flag("customResolution", bCustomResolution), Flag("hud", bHUDFix)}, true},
        {"FixAspectAndFOV", FixAspectAndFOV, ViewSteps, {Flag("aspect", bAspectFix), Flag("fov", bFOVFix)}, true},
        {"FixHUD", FixHUD, HUDSteps, {Flag("hud", bHUDFix), Flag("windowed", bWindowedMode)}, true},
        {"FixInputAndRendering", FixInputAndRendering, InputSteps,
         {Flag("cursor", bDisableCursor), Flag("windowed", bWindowedMode),
          Flag("backgroundInput", bDisableBackgroundInput),
          {"anisotropic", [](bool on) { iAnisotropicFiltering = on ? 16 : 0; }},
          Flag("mouseSensitivity", bMouseSensitivity),
          {"textureBuffer", [](bool on) { iTextureBufferSizeMB = on ? 17 : 16; }}},
         false},
    };
}

// Every setting a group does not name, all off or all on: a guard that reads one of them makes
// the two runs of a combination differ.
void SetOthers(bool on) {
    for (bool* flag : {&bCustomResolution, &bFramebufferFix, &bWindowedMode, &bBorderlessMode,
                       &bSkipIntroLogos, &bAspectFix, &bFOVFix, &bHUDFix, &bDisableCursor,
                       &bDisableBackgroundInput, &bMouseSensitivity}) {
        *flag = on;
    }
    iAnisotropicFiltering = on ? 16 : 0;
    iTextureBufferSizeMB = on ? 17 : 16;
    fMouseSensitivityXMulti = on ? 1.5f : 0.0f;
    fMouseSensitivityYMulti = on ? 1.5f : 0.0f;
}

// "<games>: <fix name>" of each line the group logged, in order, each once.
std::string LabelsLogged(const std::vector<std::string>& messages) {
    std::vector<std::string> labels;
    for (const std::string& m : messages) {
        const auto first = m.find(": ");
        const auto second = first == std::string::npos ? first : m.find(": ", first + 2);
        const std::string label = m.substr(0, second);
        if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
    }
    std::string text;
    for (const std::string& l : labels) text += (text.empty() ? "" : "; ") + l;
    return text.empty() ? "(nothing)" : text;
}

// Whether message is a line of one of the labels: "<label>: <event>".
bool LineOf(const std::string& message, const std::vector<std::string>& labels) {
    return std::any_of(labels.begin(), labels.end(),
                       [&](const std::string& label) { return message.rfind(label + ": ", 0) == 0; });
}

// Every step the group ran logged a line, and every line carries a label its declaration gives a
// step that runs: the declaration tells the checker no more and no less than the code does.
void ExpectDeclarationAgrees(const Group& group, const std::vector<std::string>& messages) {
    std::vector<std::vector<std::string>> running;
    for (const FixStep* step : group.steps()) {
        if (const StepGame* game = Runs(*step)) running.push_back(LineLabels(*game));
    }
    for (const std::string& m : messages) {
        const bool declared = std::any_of(running.begin(), running.end(),
                                          [&](const std::vector<std::string>& labels) { return LineOf(m, labels); });
        EXPECT_TRUE(declared) << group.name << " in " << ExeName << ": '" << m << "' belongs to no running step";
    }
    for (const std::vector<std::string>& labels : running) {
        const bool logged = std::any_of(messages.begin(), messages.end(),
                                        [&](const std::string& m) { return LineOf(m, labels); });
        EXPECT_TRUE(logged) << group.name << " in " << ExeName << ": " << labels.front() << " runs, yet logged nothing";
    }
}

// The labels a group logs for one combination, with the other settings set to others.
std::string Run(const Group& group, const char* exe, unsigned combination, const Screen& screen,
                bool others) {
    ResetConfigForTests();
    SetOthers(others);
    for (std::size_t i = 0; i < group.inputs.size(); ++i) group.inputs[i].set((combination >> i) & 1);
    iCustomResX = screen.width;
    iCustomResY = screen.height;
    ExeName = exe;
    const auto desktop = QueryDesktopSize;
    QueryDesktopSize = NoDesktop;
    {
        vlog::Capture geometryLines;
        DeriveGeometry();
    }
    QueryDesktopSize = desktop;
    vlog::Capture capture;
    group.run();
    ExpectDeclarationAgrees(group, capture.Messages());
    return LabelsLogged(capture.Messages());
}

// One line per group, game, combination and screen: what the group logged.
std::vector<std::string> Table() {
    const char* const exes[] = {kExeMGS2, kExeMGS3, kExeMG, "MGS2.exe"};
    std::vector<std::string> lines;
    for (const Group& group : Groups()) {
        const std::vector<Screen> screens =
            group.screen ? std::vector<Screen>(std::begin(kScreens), std::end(kScreens))
                         : std::vector<Screen>{kScreens[1]};
        for (const char* exe : exes) {
            for (unsigned c = 0; c < (1u << group.inputs.size()); ++c) {
                for (const Screen& screen : screens) {
                    std::string line = std::string(group.name) + " | " + exe + " |";
                    for (std::size_t i = 0; i < group.inputs.size(); ++i) {
                        line += std::string(" ") + group.inputs[i].name + "=" + ((c >> i) & 1 ? "1" : "0");
                    }
                    if (group.screen) line += std::string(" screen=") + screen.name;
                    const std::string off = Run(group, exe, c, screen, false);
                    const std::string on = Run(group, exe, c, screen, true);
                    line += " | " + off;
                    if (on != off) line += " | with every other setting on: " + on;
                    lines.push_back(line);
                }
            }
        }
    }
    return lines;
}

std::vector<std::string> Recorded() {
    std::ifstream file(VELLORIN_STEP_GUARDS);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

TEST(StepGuards, EveryCombinationLogsTheRecordedLabels) {
    SmallImage game(8192);  // zeros but for two header fields: no signature matches there
    ASSERT_NE(game.base, nullptr);
    const std::vector<std::string> table = Table();
    // Recording a new table is a deliberate act: the variable names the file to write.
    if (const char* out = std::getenv("VELLORIN_RECORD_STEP_GUARDS")) {
        std::ofstream file(out, std::ios::binary);
        for (const std::string& l : table) file << l << "\n";
    }
    const std::vector<std::string> recorded = Recorded();
    ASSERT_FALSE(recorded.empty()) << "cannot read " << VELLORIN_STEP_GUARDS;
    std::set<std::string> expected(recorded.begin(), recorded.end());
    std::set<std::string> actual(table.begin(), table.end());
    std::vector<std::string> missing, extra;
    for (const std::string& l : recorded) {
        if (!actual.count(l)) missing.push_back(l);
    }
    for (const std::string& l : table) {
        if (!expected.count(l)) extra.push_back(l);
    }
    std::ostringstream report;
    for (const std::string& l : missing) report << "recorded: " << l << "\n";
    for (const std::string& l : extra) report << "now:      " << l << "\n";
    EXPECT_TRUE(missing.empty() && extra.empty()) << report.str();
    EXPECT_EQ(table.size(), recorded.size());
}

// One line of step_names.txt: the game, the step's label, its searches' names and its lines'
// labels, as the declarations give them.
std::string Joined(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : "; ") + item;
    return text;
}

std::set<std::string> Declared() {
    std::set<std::string> lines;
    for (const FixStep* step : StartFixSteps()) {
        for (const StepGame& game : step->games) {
            std::vector<std::string> searches;
            for (const StepSearch& search : game.searches) searches.push_back(SearchName(game, search));
            lines.insert(std::string(game.exe) + "\t" + StepLabel(game) + "\t" + Joined(searches) + "\t" +
                         Joined(LineLabels(game)));
        }
    }
    return lines;
}

std::set<std::string> Written() {
    std::ifstream file(VELLORIN_STEP_NAMES);
    std::set<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> columns;
        for (std::size_t at = 0, tab; at != std::string::npos; at = tab == std::string::npos ? tab : tab + 1) {
            tab = line.find('\t', at);
            columns.push_back(line.substr(at, tab == std::string::npos ? tab : tab - at));
        }
        std::vector<std::string> lists[2];
        for (int i = 0; i < 2 && 2 + i < static_cast<int>(columns.size()); ++i) {
            std::istringstream items(columns[2 + i]);
            for (std::string item; std::getline(items, item, ';');) lists[i].push_back(item.substr(item[0] == ' '));
        }
        lines.insert(columns[0] + "\t" + columns[1] + "\t" + Joined(lists[0]) + "\t" + Joined(lists[1]));
    }
    return lines;
}

// Each step names, per game, the searches it makes and the labels its lines carry, as the
// end-to-end logs show them; and each search's name is its own.
TEST(StepNames, EveryStepNamesItsSearchesAndLinesPerGame) {
    const std::set<std::string> written = Written();
    ASSERT_FALSE(written.empty()) << "cannot read " << VELLORIN_STEP_NAMES;
    const std::set<std::string> declared = Declared();
    std::ostringstream report;
    for (const std::string& l : written) {
        if (!declared.count(l)) report << "written:  " << l << "\n";
    }
    for (const std::string& l : declared) {
        if (!written.count(l)) report << "declared: " << l << "\n";
    }
    EXPECT_TRUE(report.str().empty()) << report.str();

    std::set<std::pair<std::string, std::string>> names;  // (game, search name)
    for (const NamedSearch& search : NamedSearches(StartFixSteps())) {
        EXPECT_TRUE(names.insert({search.exe, search.name}).second) << search.name << " twice in " << search.exe;
    }
}

}  // namespace
