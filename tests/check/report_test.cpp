// The report's rows: what the helpers did under a step's labels gives its result, and a step that
// logged nothing is off by its settings, not for this game, or did not run.

#include "report.h"

#include <gtest/gtest.h>

#include "config/settings.h"
#include "game.h"

namespace {

using report::Result;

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

    const report::Row& Row(const std::vector<report::Row>& rows, const std::string& label) {
        for (const auto& r : rows) {
            if (r.label == label) return r;
        }
        ADD_FAILURE() << "no row " << label;
        static const report::Row none{};
        return none;
    }

    void Write(const std::string& label, std::uintptr_t address, int hookLength = 0) {
        const std::vector<std::uint8_t> before{1, 2}, after{3, 4};
        recorder_.Wrote(label, reinterpret_cast<const std::uint8_t*>(address), before, after, hookLength);
    }

    report::Recorder recorder_;
};

TEST_F(ReportTest, EachLineOfAStepGivesItsResult) {
    bCustomResolution = bFramebufferFix = bWindowedMode = bBorderlessMode = bSkipIntroLogos = true;
    iTextureBufferSizeMB = 4096;
    const std::string all = "MG/MG2 | MGS 2 | MGS 3: ";
    recorder_.Logged(all + "Custom Resolution", "Address is 0x140001003");
    Write(all + "Custom Resolution", 0x140001003);
    recorder_.Logged(all + "Framebuffer 1", "Address is 0x140002000");
    recorder_.Logged(all + "Framebuffer 1", "Could not write at 0x140002000.");
    recorder_.Logged(all + "Framebuffer 2", "Pattern scan failed.");
    recorder_.Logged(all + "Window Mode", "Unexpected code at 0x140003000, not patched.");
    Write("MG/MG2 | MGS 3: Borderless", 0x140004000, 17);
    recorder_.Logged("MG/MG2 | MGS 3: Texture Buffer Size",
                     "4096 MB is too large (at most 4095), not patched.");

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
    // Its settings turn the intro step on for MGS 3, yet nothing came of it.
    EXPECT_EQ(Row(rows, "MGS 2 | MGS 3: Skip Intro Logos").result, Result::DidNotRun);
    EXPECT_EQ(Row(rows, "MGS 3: Mouse Sensitivity").result, Result::OffBySettings);
    EXPECT_EQ(Row(rows, "MGS 2: Scale Effects").result, Result::NotForThisGame);

    for (Result r : {Result::NotFound, Result::UnexpectedCode, Result::WriteRefused, Result::Refused,
                     Result::NothingWritten, Result::DidNotRun}) {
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
    recorder_.Logged("MGS 2: HUD Fix", "Pattern scan failed.");
    recorder_.Logged("MGS 2: Codec Portraitsx", "Hook length is 14 bytes");  // no step's label

    const auto rows = report::BuildRows(recorder_);
    EXPECT_EQ(Row(rows, "MGS 2: Radar").result, Result::Applied);
    EXPECT_EQ(Row(rows, "MGS 2: Radar").writes.size(), 2u);
    EXPECT_EQ(Row(rows, "MGS 2: HUD").result, Result::NotFound);
    EXPECT_EQ(Row(rows, "MGS 2: Codec Portraits").result, Result::DidNotRun);
    EXPECT_EQ(Row(rows, "MGS 2: Codec Portraitsx").result, Result::NothingWritten);
}

TEST_F(ReportTest, AGameOfNoneOfTheNames) {
    ExeName = "Game.exe";
    EXPECT_FALSE(report::AnyStepEnabled());
    for (const auto& row : report::BuildRows(recorder_)) {
        EXPECT_EQ(row.result, Result::NotForThisGame) << row.label;
    }
    bDisableCursor = true;  // the cursor step also needs a window
    EXPECT_FALSE(report::AnyStepEnabled());
    bWindowedMode = true;
    EXPECT_TRUE(report::AnyStepEnabled());
}

TEST_F(ReportTest, FormatsRowsAndWrites) {
    bCustomResolution = bBorderlessMode = true;
    Write("MG/MG2 | MGS 2 | MGS 3: Custom Resolution", 0x1400011DF);
    Write("MG/MG2 | MGS 3: Borderless", 0x140001292, 17);
    const auto rows = report::BuildRows(recorder_);
    const std::string text = report::Format({rows[0], Row(rows, "MG/MG2 | MGS 3: Borderless")});
    EXPECT_EQ(text,
              "applied               MG/MG2 | MGS 2 | MGS 3: Custom Resolution  [Custom Resolution]\n"
              "    write at 0x11df: 01 02 -> 03 04\n"
              "applied               MG/MG2 | MGS 3: Borderless  [Custom Resolution]\n"
              "    hook at 0x1292, 17 bytes: 01 02 -> 03 04\n");
}

}  // namespace
