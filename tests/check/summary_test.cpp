// The verdict from the rows: which steps count against the status, and the result line's words.

#include "summary.h"

#include <gtest/gtest.h>

namespace {

using report::Result;

// Only the label and the result are set and the row's other fields keep their defaults, so a test
// that needs more, such as searches, adds it afterwards.
report::Row RowOf(const std::string& label, Result result) { return {.label = label, .result = result}; }

// One failing row is enough: Applied beside NotFound gives 1. Rows that are off or not for this
// game do not count by themselves, but when no row is for this game the status is 1 too, since the
// fix then does nothing to the file.
TEST(Summary, OnlyWhatThePlayerCanActOnMakesTheStatusOne) {
    struct Case {
        const char* name;
        std::vector<Result> results;
        // The lint's count reaches Summarize apart from the rows, and a single finding gives 1
        // even where every row applied.
        std::size_t findings;
        int status;
    } cases[] = {
        {"every step applied", {Result::Applied, Result::Applied}, 0, 0},
        {"off by its settings", {Result::Applied, Result::OffBySettings}, 0, 0},
        {"not for this game", {Result::NotForThisGame, Result::Applied}, 0, 0},
        {"a lint finding", {Result::Applied}, 1, 1},
        {"signature not found", {Result::Applied, Result::NotFound}, 0, 1},
        {"unexpected code", {Result::UnexpectedCode}, 0, 1},
        {"write refused", {Result::WriteRefused}, 0, 1},
        {"past the image's end", {Result::PastImageEnd}, 0, 1},
        {"refused", {Result::Refused}, 0, 1},
        {"nothing written", {Result::NothingWritten}, 0, 1},
        {"did not run", {Result::DidNotRun}, 0, 1},
        {"no step for this game", {Result::NotForThisGame, Result::NotForThisGame}, 0, 1},
    };
    for (const Case& c : cases) {
        std::vector<report::Row> rows;
        for (std::size_t i = 0; i < c.results.size(); ++i) rows.push_back(RowOf("step " + std::to_string(i), c.results[i]));
        // The name is a game's exact one and the fields after it keep their defaults, so a status
        // of 1 can only come from the rows or the findings.
        EXPECT_EQ(summary::Summarize(rows, c.findings, {"METAL GEAR SOLID3.exe"}).status, c.status) << c.name;
    }
    // A file the fix never starts in counts, whatever its rows.
    EXPECT_EQ(summary::Summarize({}, 0, {"METAL GEAR SOLID3.exe", false}).status, 1);
}

TEST(Summary, TheResultLineNamesWhatWouldNotApply) {
    // Two of these three rows fail, so the line counts 2 and names them in row order; the FOV row,
    // off by its settings, is left out.
    std::vector<report::Row> rows{RowOf("MGS 3: HUD Width", Result::NotFound), RowOf("MGS 3: FOV", Result::OffBySettings),
                                  RowOf("MGS 3: Mouse Sensitivity", Result::Refused)};
    // One search with two places gives the sentence on ambiguous matches, which counts signatures
    // (1) and not places (2).
    rows[0].searches.push_back({.label = "MGS 3: HUD Width", .site = {"90", {}}, .places = {0x10, 0x20}});
    EXPECT_EQ(summary::Summarize(rows, 2, {"METAL GEAR SOLID3.exe"}).result,
              "2 steps would not apply (MGS 3: HUD Width; MGS 3: Mouse Sensitivity); the lint found 2 things."
              " 1 signature matches more than one place: see the report.");
    EXPECT_EQ(summary::Summarize({RowOf("a", Result::Applied)}, 0, {"METAL GEAR SOLID3.exe"}).result,
              "every step that the settings turn on would apply; the INI is clean.");
    // With no row for this game the line speaks of the file's name instead of counting steps, and
    // the lint's part still follows.
    EXPECT_EQ(summary::Summarize({RowOf("a", Result::NotForThisGame)}, 1, {"mgs3.exe"}).result,
              "'mgs3.exe' is not one of the three games (METAL GEAR SOLID2.exe, METAL GEAR SOLID3.exe or "
              "METAL GEAR.exe), so the fix does nothing to it. Rename nothing: check the game's own executable "
              "instead; the lint found 1 thing.");
    // x.exe is no game's name either, yet the start that never happens is the reason given.
    EXPECT_EQ(summary::Summarize({}, 0, {"x.exe", false}).result,
              "the fix would never start in this file: it does not import memset from VCRUNTIME140.dll; the INI "
              "is clean.");
}

// The install's problems count against the status whatever the rows say, and the result line
// points at them; without any, the line is the rows' and the lint's alone.
TEST(Summary, InstallProblemsMakeTheStatusOne) {
    const std::vector<report::Row> applied{RowOf("a", Result::Applied)};
    const std::vector<std::string> one{"No Vellorin.ini beside the game, so every fix stays off: copy it there."};
    const std::vector<std::string> two{one[0], "No Vellorin.log beside the game."};
    // An empty list of problems reads the same as leaving the argument out.
    const summary::Verdict right = summary::Summarize(applied, 0, {"METAL GEAR SOLID3.exe"}, {});
    EXPECT_EQ(right.status, 0);
    EXPECT_EQ(right.result, "every step that the settings turn on would apply; the INI is clean.");

    // Rows and findings are those of the verdict above, so the problem list alone turns the status
    // from 0 to 1.
    const summary::Verdict wrong = summary::Summarize(applied, 0, {"METAL GEAR SOLID3.exe"}, one);
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.result,
              "every step that the settings turn on would apply; the INI is clean. 1 install problem: see the Install "
              "section.");
    // The parts come in a fixed order, steps, lint, install, and each takes its singular or plural
    // from its own count.
    EXPECT_EQ(summary::Summarize({RowOf("a", Result::NotFound)}, 1, {"METAL GEAR SOLID3.exe"}, two).result,
              "1 step would not apply (a); the lint found 1 thing. 2 install problems: see the Install section.");
    // Two reasons at once still give 1: the status is a flag, not a sum.
    EXPECT_EQ(summary::Summarize({}, 0, {"x.exe", false}, two).status, 1);
}

// A file no step serves: the advice says what to do about its name or its path.
TEST(Summary, AdviceForAFileNoStepServes) {
    const std::vector<report::Row> none{RowOf("a", Result::NotForThisGame)};
    EXPECT_EQ(summary::Summarize(none, 0, {"metal gear solid3.exe"}).result,
              "'metal gear solid3.exe' differs from METAL GEAR SOLID3.exe only in letter case, and the fix takes "
              "only that exact name, so it would do nothing. Rename the file to METAL GEAR SOLID3.exe; the INI is "
              "clean.");
    // This name is not a game's exact one, but at 300 characters the path's length decides the
    // advice, not the name.
    EXPECT_EQ(summary::Summarize(none, 0, {"METAL GEAR SOLID", true, 300}).result,
              "its path is 300 characters long, and the fix reads at most 259 of the game's path, so it would not "
              "recognise the game. Move the game's folder to a shorter path; the INI is clean.");
    // 259 units are read whole.
    EXPECT_NE(summary::Summarize(none, 0, {"game.exe", true, 259}).result.find("is not one of the three games"),
              std::string::npos);
    // An exact name has nothing to correct, and one that is a letter short or has another digit
    // differs in more than case, so all three give null.
    for (const char* name : {"METAL GEAR SOLID3.exe", "METAL GEAR SOLID3.ex", "METAL GEAR SOLID4.exe"}) {
        EXPECT_EQ(summary::GameNameInOtherCase(name), nullptr) << name;
    }
    // What comes back is the game's own spelling, ready to be shown as the name to rename to, not
    // the name passed in.
    EXPECT_STREQ(summary::GameNameInOtherCase("Metal Gear.EXE"), "METAL GEAR.exe");
}

}  // namespace
