// The report's rows: what the helpers did under a step's labels gives its result, and a step that
// logged nothing is off by its settings, not for this game, or did not run.

#include "report.h"

#include <gtest/gtest.h>

#include "config/geometry.h"
#include "config/settings.h"
#include "base/game.h"

namespace {

using report::Result;

// Feeds a report::Recorder by hand with the calls a step's helpers make, then checks the rows
// report::BuildRows derives from it and how report::Format, RelativeAddresses and After print
// them. A row depends on global state as well as on the recorder: ExeName picks the game and the
// settings decide which steps are on, so both must be in place before BuildRows runs. The fixture
// starts as MGS 3 with reset settings and resets those globals afterwards, so that no test sees
// another's.
class ReportTest : public testing::Test {
protected:
    void SetUp() override {
        ResetConfigForTests();
        ExeName = kExeMGS3;
        recorder_.imageBase = 0x140000000;
    }
    void TearDown() override {
        ResetConfigForTests();
        ExeName.clear();
    }

    // Returns a reference into rows, so rows must outlive its use. A missing label is a non-fatal
    // failure: the caller gets an empty row and its later checks still run.
    const report::Row& Row(const std::vector<report::Row>& rows, const std::string& label) {
        for (const auto& r : rows) {
            if (r.label == label) return r;
        }
        ADD_FAILURE() << "no row " << label;
        // Static because a reference to it leaves the function; a plain local would dangle.
        static const report::Row none{};
        return none;
    }

    // As FixFailure hands it on: the line, then what happened.
    void Fail(const std::string& label, Outcome outcome, const std::string& event, std::uintptr_t address = 0) {
        recorder_.Logged(label, event);
        // The address is a made-up number cast to a pointer. The default 0 gives null, for a
        // failure without a place, such as a pattern that was not found.
        recorder_.Failed(label, outcome, reinterpret_cast<const void*>(address), event);
    }

    // The bytes are fixed, so the tests can expect 01 02 -> 03 04. A hookLength of 0 marks a plain
    // write, and 17, say, a hook over 17 bytes.
    void Write(const std::string& label, std::uintptr_t address, int hookLength = 0) {
        const std::vector<std::uint8_t> before{1, 2}, after{3, 4};
        recorder_.Wrote(label, reinterpret_cast<const std::uint8_t*>(address), before, after, hookLength);
    }

    // GoogleTest builds a new fixture object for each test, so the recorder starts empty without a
    // reset in SetUp.
    report::Recorder recorder_;
};

TEST_F(ReportTest, EachLineOfAStepGivesItsResult) {
    bCustomResolution = bFramebufferFix = bWindowedMode = bBorderlessMode = bSkipIntroLogos = true;
    bMouseSensitivity = true;
    iTextureBufferSizeMB = 4096;
    const std::string all = "MG/MG2 | MGS 2 | MGS 3: ";
    recorder_.Logged(all + "Custom Resolution", "Address is 0x140001003");
    Write(all + "Custom Resolution", 0x140001003);
    recorder_.Logged(all + "Framebuffer 1", "Address is 0x140002000");
    Fail(all + "Framebuffer 1", Outcome::WriteFailed, "Could not write at 0x140002000.", 0x140002000);
    Fail(all + "Framebuffer 2", Outcome::NotFound, "Pattern scan failed.");
    Fail(all + "Window Mode", Outcome::RefusedByLayout, "Unexpected code at 0x140003000, not patched.",
         0x140003000);
    Write("MG/MG2 | MGS 3: Borderless", 0x140004000, 17);
    Fail("MG/MG2 | MGS 3: Texture Buffer Size", Outcome::Declined,
         "4096 MB is too large (at most 4095), not patched.");
    bAspectFix = true;
    Fail("MG/MG2 | MGS 3: Aspect Ratio", Outcome::PastImageEnd,
         "the site at 0x140900000 lies past the end of the game image, not hooked.", 0x140900000);
    // The words of a line decide nothing: only what the helper handed on. The step is on, so its
    // row is what its lines gave: nothing written, not the miss the words tell of.
    recorder_.Logged("MGS 3: Mouse Sensitivity", "Pattern scan failed.");

    const auto rows = report::BuildRows(recorder_);
    EXPECT_EQ(Row(rows, all + "Custom Resolution").result, Result::Applied);
    ASSERT_EQ(Row(rows, all + "Custom Resolution").writes.size(), 1u);
    EXPECT_EQ(Row(rows, all + "Custom Resolution").writes[0].rva, 0x1003u);
    EXPECT_EQ(Row(rows, all + "Framebuffer 1").result, Result::WriteRefused);
    EXPECT_EQ(Row(rows, all + "Framebuffer 2").result, Result::NotFound);
    EXPECT_EQ(Row(rows, all + "Window Mode").result, Result::UnexpectedCode);
    EXPECT_EQ(Row(rows, "MG/MG2 | MGS 3: Borderless").result, Result::Applied);
    EXPECT_EQ(Row(rows, "MG/MG2 | MGS 3: Borderless").writes[0].hookLength, 17);
    EXPECT_EQ(Row(rows, "MG/MG2 | MGS 3: Texture Buffer Size").result, Result::Refused);
    EXPECT_EQ(Row(rows, "MG/MG2 | MGS 3: Texture Buffer Size").note,
              "MG/MG2 | MGS 3: Texture Buffer Size: 4096 MB is too large (at most 4095), not patched.");
    EXPECT_EQ(Row(rows, "MG/MG2 | MGS 3: Aspect Ratio").result, Result::PastImageEnd);
    // Its settings turn the intro step on for MGS 3, yet nothing came of it.
    EXPECT_EQ(Row(rows, "MGS 2 | MGS 3: Skip Intro Logos").result, Result::DidNotRun);
    EXPECT_EQ(Row(rows, "MGS 3: Mouse Sensitivity").result, Result::NothingWritten);
    EXPECT_EQ(Row(rows, "MGS 3: Mouse Sensitivity").why, "");
    EXPECT_EQ(Row(rows, "MGS 3: FOV").result, Result::OffBySettings);
    EXPECT_EQ(Row(rows, "MGS 3: FOV").why, "off: acts only on screens narrower than 16:9");
    EXPECT_EQ(Row(rows, "MGS 2: Scale Effects").result, Result::NotForThisGame);

    for (Result r : {Result::NotFound, Result::UnexpectedCode, Result::WriteRefused, Result::PastImageEnd,
                     Result::Refused, Result::NothingWritten, Result::DidNotRun}) {
        EXPECT_TRUE(report::IsFailure(r)) << report::Text(r);
    }
    for (Result r : {Result::Applied, Result::OffBySettings, Result::NotForThisGame}) {
        EXPECT_FALSE(report::IsFailure(r)) << report::Text(r);
    }
}

TEST_F(ReportTest, PlacesOfAStepShareItsRowAndAFailureWins) {
    ExeName = kExeMGS2;
    bHUDFix = true;
    Write("MGS 2: Radar Width", 0x140001000, 16);
    Write("MGS 2: Radar Width Offset", 0x140001100, 18);
    Fail("MGS 2: HUD Fix", Outcome::NotFound, "Pattern scan failed.");
    recorder_.Logged("MGS 2: Codec Portraitsx", "Hook length is 14 bytes");  // no step's label
    Write("MGS 2: Radar Spare", 0x140001200, 14);  // begins as the radar's, yet no part of it

    const auto rows = report::BuildRows(recorder_);
    EXPECT_EQ(Row(rows, "MGS 2: Radar").result, Result::Applied);
    EXPECT_EQ(Row(rows, "MGS 2: Radar").writes.size(), 2u);
    EXPECT_EQ(Row(rows, "MGS 2: HUD").result, Result::NotFound);
    EXPECT_EQ(Row(rows, "MGS 2: Codec Portraits").result, Result::DidNotRun);
    EXPECT_EQ(Row(rows, "MGS 2: Codec Portraitsx").result, Result::NothingWritten);
    EXPECT_EQ(Row(rows, "MGS 2: Radar Spare").result, Result::Applied);
}

// A step whose parts fail one after another takes the first failure, in the order they came, as
// its result and its note: the one that stopped it, not one that followed.
TEST_F(ReportTest, TheFirstFailureOfAStepIsItsResult) {
    bMouseSensitivity = bDisableBackgroundInput = bWindowedMode = true;
    Fail("MGS 3: Mouse Sensitivity X", Outcome::Declined, "Multiplier 0.00 would break the axis, not hooked.");
    Fail("MGS 3: Mouse Sensitivity Y", Outcome::RefusedByCoveredCode, "Unexpected code at 0x140001033, not hooked.",
         0x140001033);
    const std::string input = "MG/MG2 | MGS 2 | MGS 3: Disable Background Input";
    Fail(input, Outcome::RefusedByLayout, "Unexpected code at 0x140002000, not patched.", 0x140002000);
    Fail(input, Outcome::OutOfReach, "Unexpected code at 0x140002100, not patched.", 0x140002100);

    const auto rows = report::BuildRows(recorder_);
    const struct {
        const char* row;
        Result result;
        const char* note;
    } cases[] = {
        {"MGS 3: Mouse Sensitivity", Result::Refused,
         "MGS 3: Mouse Sensitivity X: Multiplier 0.00 would break the axis, not hooked."},
        {"MG/MG2 | MGS 2 | MGS 3: Disable Background Input", Result::UnexpectedCode,
         "MG/MG2 | MGS 2 | MGS 3: Disable Background Input: Unexpected code at 0x2000, not patched."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Row(rows, c.row).result, c.result) << c.row;
        EXPECT_EQ(Row(rows, c.row).note, c.note) << c.row;
    }
}

TEST_F(ReportTest, AGameOfNoneOfTheNames) {
    ExeName = "Game.exe";
    // Switched on so that the settings cannot be what turns these steps off; only the unknown name
    // is left as the reason.
    bDisableCursor = bWindowedMode = bCustomResolution = true;
    for (const auto& row : report::BuildRows(recorder_)) {
        EXPECT_EQ(row.result, Result::NotForThisGame) << row.label;
    }
}

// DeriveGeometry turns the aspect and HUD fixes off on a 16:9 screen and on one whose size cannot
// be had: the rows name the screen, not the INI key the player has set.
TEST_F(ReportTest, TheScreenTurnsTheWideFixesOff) {
    // 1920x1080 is exactly 16:9, while 2560/1080 is about 2.37 and therefore wide. An empty why
    // means that nothing turned the step off.
    struct Case {
        int width, height;
        const char* why;
    } cases[] = {{1920, 1080, "off: the screen is 16:9, so nothing needs fixing"},
                 {0, 0, "off: the screen's size could not be read, so its shape is not known"},
                 {2560, 1080, ""}};
    // TearDown does not restore this global, so the test does it itself after the loop. The checks
    // in between are EXPECTs, which do not return early and skip that.
    const auto desktop = QueryDesktopSize;
    // With a custom size of 0x0 the size has to come from the desktop; this stub makes that query
    // fail, whatever screen the test runs on.
    QueryDesktopSize = [](int&, int&) { return false; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        // DeriveGeometry clears the fix flags on some screens, so each case starts afresh and sets
        // flags and size before calling it.
        ResetConfigForTests();
        bAspectFix = bHUDFix = true;
        iCustomResX = c.width;
        iCustomResY = c.height;
        DeriveGeometry();
        const auto rows = report::BuildRows(recorder_);
        for (const char* label : {"MG/MG2 | MGS 3: Aspect Ratio", "MGS 3: HUD Width", "MGS 2 | MGS 3: Letterboxing"}) {
            EXPECT_EQ(Row(rows, label).why, c.why) << label;
        }
    }
    QueryDesktopSize = desktop;
    // Not set in the INI on a wide screen: the key is the reason.
    ResetConfigForTests();
    iCustomResX = 2560;
    iCustomResY = 1080;
    DeriveGeometry();
    // The temporary vector lives until the comparison is done, so the reference that Row returns
    // is still valid here.
    EXPECT_EQ(Row(report::BuildRows(recorder_), "MGS 3: HUD Width").why, "off: needs [Fix HUD] Enabled = true");
}

TEST_F(ReportTest, FormatsRowsAndWrites) {
    bCustomResolution = bBorderlessMode = true;
    Write("MG/MG2 | MGS 2 | MGS 3: Custom Resolution", 0x1400011DF);
    Write("MG/MG2 | MGS 3: Borderless", 0x140001292, 17);
    const auto rows = report::BuildRows(recorder_);
    // rows[0] is the Custom Resolution row, the first that BuildRows lists. The hook length picks
    // the wording: 0 prints "write at", 17 prints "hook at" with the byte count.
    const std::string text = report::Format({rows[0], Row(rows, "MG/MG2 | MGS 3: Borderless")});
    EXPECT_EQ(text,
              "applied               MG/MG2 | MGS 2 | MGS 3: Custom Resolution  [Custom Resolution]\n"
              "    write at 0x11df: 01 02 -> 03 04\n"
              "applied               MG/MG2 | MGS 3: Borderless  [Custom Resolution]\n"
              "    hook at 0x1292, 17 bytes: 01 02 -> 03 04\n");
}

// Every address of a row is relative to the image base, the quoted log line's too (the log
// itself keeps the game's absolute ones); a hook's jump shows the cave's address, which lies in
// the DLL and not in the checker, as ??.
TEST_F(ReportTest, AddressesRelativeAndTheCaveUnknown) {
    bWindowedMode = bCustomResolution = true;
    const std::string label = "MG/MG2 | MGS 2 | MGS 3: Window Mode";
    Fail(label, Outcome::RefusedByLayout, "Unexpected code at 0x140003000, not patched.", 0x140003000);
    const auto rows = report::BuildRows(recorder_);
    EXPECT_EQ(Row(rows, label).note, label + ": Unexpected code at 0x3000, not patched.");
    // Only a whole hex number from the image base up to less than 4 GiB above it is rewritten.
    // 0x13fffffff lies one below the base and 0x240000000 exactly 4 GiB above it, so both stay;
    // 0x1400FFFFF becomes 0xfffff, in lower case.
    const struct {
        const char* text;
        const char* relative;
    } cases[] = {
        {"Hook address is 0x1400011df", "Hook address is 0x11df"},
        {"#3 (0x140002000) old buffer size: 16777216", "#3 (0x2000) old buffer size: 16777216"},
        {"below the image 0x13fffffff, past 4 GiB 0x240000000", "below the image 0x13fffffff, past 4 GiB 0x240000000"},
        {"not a number of its own: a0x140001000, 0x", "not a number of its own: a0x140001000, 0x"},
        {"0x140000000 and 0x1400FFFFF.", "0x0 and 0xfffff."},
    };
    for (const auto& c : cases) EXPECT_EQ(report::RelativeAddresses(c.text, 0x140000000), c.relative) << c.text;

    const std::vector<std::uint8_t> before(17, 0x48);
    // A 17-byte hook: FF 25 with a zero displacement (6 bytes) jumps through the 8-byte address
    // that follows it, and three NOPs fill the rest. Only those 8 address bytes are masked.
    std::vector<std::uint8_t> after = {0xFF, 0x25, 0, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x01, 0, 0, 0, 0x90, 0x90, 0x90};
    EXPECT_EQ(report::After({0x1292, before, after, 17}),
              "FF 25 00 00 00 00 ?? ?? ?? ?? ?? ?? ?? ?? 90 90 90");
    // With a hook length of 0 there is no jump to mask, so the bytes print as they are.
    EXPECT_EQ(report::After({0x1292, {1, 2}, {3, 4}, 0}), "03 04");
}

}  // namespace
