// ReadConfig: every key into its setting, the log lines in order, the corrections, and the INI
// shipped to players.

#include "config/settings.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <process.h>
#include <share.h>

#include <gtest/gtest.h>

#include "config/geometry.h"
#include "config/settings_table.h"
#include "base/log.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The desktop every test sees when the file gives no usable size.
bool FakeDesktop(int& right, int& bottom) {
    // 1920 by 1200 is 1.6, away from 16:9, so falling back to it brings no line about a native
    // aspect ratio.
    right = 1920;
    bottom = 1200;
    return true;
}

// 1.6 divided by 16/9 is 0.9. The HUD keeps 16:9 inside the narrower screen: 1920 wide gives 1080
// high, and the 120 rows left over are split into an offset of 60 above and below.
const Lines kFakeDesktopGeometry = {
    "Custom Resolution: fNewAspect: 1.6000",      "Custom Resolution: fAspectMultiplier: 0.9000",
    "Custom Resolution: fHUDWidth: 1920.0000",    "Custom Resolution: fHUDHeight: 1080.0000",
    "Custom Resolution: fHUDWidthOffset: 0.0000", "Custom Resolution: fHUDHeightOffset: 60.0000",
};

// The "Config Parse:" lines of a file that sets nothing.
Lines ZeroSettingLines() {
    // Returns a fresh list that each test edits into its own expectation. bDisableBackgroundInput
    // has no line here because ReadConfig logs none for it. The width and height lines show 0 even
    // though the variables end up at the desktop size, since the lines give what the file held.
    return {
        "Config Parse: iInjectionDelay: 0ms",       "Config Parse: bCustomResolution: 0",
        "Config Parse: iCustomResX: 0",             "Config Parse: iCustomResY: 0",
        "Config Parse: bWindowedMode: 0",           "Config Parse: bBorderlessMode: 0",
        "Config Parse: iAnisotropicFiltering: 0",   "Config Parse: bFramebufferFix: 0",
        "Config Parse: bSkipIntroLogos: 0",         "Config Parse: bDisableCursor: 0",
        "Config Parse: bMouseSensitivity: 0",       "Config Parse: fMouseSensitivityXMulti: 0.00",
        "Config Parse: fMouseSensitivityYMulti: 0.00", "Config Parse: iTextureBufferSizeMB: 0",
        "Config Parse: bAspectFix: 0",              "Config Parse: bHUDFix: 0",
        "Config Parse: bFOVFix: 0",
    };
}

// Returns the position of the setting's line for Show to overwrite or InsertAfter to add behind.
// The name must be one that has a line: a missing one is recorded as a test failure and yields
// end(), which is no line to write to.
Lines::iterator LineOf(Lines& lines, const std::string& name) {
    const std::string prefix = "Config Parse: " + name + ": ";
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        // Searching backwards from position 0 can match at the start alone, so this tests for a
        // prefix. The colon in the prefix makes the name match whole.
        if (it->rfind(prefix, 0) == 0) return it;
    }
    ADD_FAILURE() << "no line for " << name;
    return lines.end();
}

// The setting's line shows value instead.
void Show(Lines& lines, const std::string& name, const std::string& value) {
    *LineOf(lines, name) = "Config Parse: " + name + ": " + value;
}

// The insertion invalidates iterators into the list, so the position is looked up anew on each
// call. Two insertions after the same name would end up in reverse order.
void InsertAfter(Lines& lines, const std::string& name, const std::string& line) {
    lines.insert(LineOf(lines, name) + 1, line);
}

// The first list is taken by value, so the caller's own list stays as it was.
Lines Concat(Lines first, const Lines& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Each test runs in a directory of its own with a fresh configuration state.
class ReadConfigTest : public testing::Test {
protected:
    // The current directory, the settings and QueryDesktopSize belong to the whole process, so the
    // directory and the hook are saved before they are replaced. The process id and the test name
    // in the path keep test programs that run at the same time apart.
    void SetUp() override {
        previousDirectory_ = fs::current_path();
        directory_ = fs::temp_directory_path() /
                     ("vellorin-settings-" + std::to_string(_getpid()) + "-" +
                      testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run with the same process id may have left, since a stale INI would spoil
        // the missing-file test.
        fs::remove_all(directory_);
        fs::create_directories(directory_);
        // The INI is written under a bare file name, so the current directory decides where it
        // lands.
        fs::current_path(directory_);
        ResetConfigForTests();
        previousDesktop_ = QueryDesktopSize;
        // With the real query the geometry lines would depend on the machine the tests run on.
        QueryDesktopSize = FakeDesktop;
    }

    void TearDown() override {
        QueryDesktopSize = previousDesktop_;
        ResetConfigForTests();
        // The test directory has to be left before it is removed, as Windows does not delete a
        // process's current directory.
        fs::current_path(previousDirectory_);
        // With an error code remove_all reports a failed deletion there instead of throwing, so
        // leftovers do not fail the test.
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    }

    // Binary mode keeps line ends as the test wrote them; text mode on Windows would turn each \n
    // into \r\n. The stream is a temporary, so the file is closed by the end of the statement,
    // before ReadConfig opens it. A second call replaces the earlier text.
    static void WriteConfig(const std::string& text) {
        std::ofstream("Vellorin.ini", std::ios::binary) << text;
    }

    // ReadConfig on the given file; the messages it logged.
    static Lines Read(const std::string& text) {
        WriteConfig(text);
        // The capture has to exist before ReadConfig runs. Settings are not reset here, so a test
        // that reads several files calls ResetConfigForTests before each one.
        vlog::Capture capture;
        ReadConfig();
        // Reading a file that exists must log no error, whatever it holds; malformed values are no
        // exception.
        EXPECT_TRUE(capture.ErrorMessages().empty());
        return capture.Messages();
    }

private:
    fs::path previousDirectory_;
    fs::path directory_;
    // The hook as it stood before SetUp, put back by TearDown.
    bool (*previousDesktop_)(int&, int&) = nullptr;
};

TEST_F(ReadConfigTest, MissingFileLogsErrorAndZeroSettings) {
    // SetUp leaves the directory empty, so there is no INI to open.
    vlog::Capture capture;
    ReadConfig();

    // The error is captured twice: alone in the list of errors, and as the first of all messages.
    // Reading then carries on with zero settings and still works out the geometry.
    EXPECT_EQ(capture.ErrorMessages(), Lines{"Failed to load config file."});
    EXPECT_EQ(capture.Messages(),
              Concat(Concat({"Failed to load config file."}, ZeroSettingLines()), kFakeDesktopGeometry));
    EXPECT_EQ(iCustomResX, 1920);
    EXPECT_EQ(iCustomResY, 1200);
    EXPECT_FALSE(bCustomResolution);
    EXPECT_FALSE(bHUDFix);

    // Every section was looked up, which leaves it in the document, empty.
    const std::set<std::string> expected = {
        "Vellorin Parameters", "Custom Resolution",   "Anisotropic Filtering", "Framebuffer Fix",
        "Skip Intro Logos",    "Disable Background Input", "Disable Mouse Cursor",
        "Mouse Sensitivity",   "Texture Buffer",      "Fix Aspect Ratio", "Fix HUD", "Fix FOV"};
    std::set<std::string> names;
    // A section appears here because it was looked up, while looking up a key must not add an
    // entry to it. A new section in ReadConfig therefore needs its name in the expected set.
    for (const auto& [name, section] : ConfigDocument.sections) {
        names.insert(name);
        EXPECT_TRUE(section.empty()) << name;
    }
    EXPECT_EQ(names, expected);
}

// One key at a time: it reaches its own setting and only its own line changes.
struct KeyCase {
    const char* section;
    const char* key;
    const char* text;
    const char* name;    // the setting's name in its line; empty when it has none
    const char* shown;   // what its line shows
    // A plain function rather than a value, so that bool, int and float settings fit one table;
    // the lambdas capture nothing and convert to it.
    void (*check)();     // the setting's value afterwards
};

// Borderless has no row, since it also switches windowed mode on and logs a further line;
// BorderlessTurnsWindowedOn covers it. The 0.333 row shows that rounding to two decimals affects
// the line and not the variable.
const KeyCase kKeyCases[] = {
    {"Vellorin Parameters", "InjectionDelay", "500", "iInjectionDelay", "500ms",
     [] { EXPECT_EQ(iInjectionDelay, 500); }},
    {"Custom Resolution", "Enabled", "true", "bCustomResolution", "1", [] { EXPECT_TRUE(bCustomResolution); }},
    // Alone, a width or height sends the geometry to the desktop size; the line shows the file's.
    {"Custom Resolution", "Width", "3440", "iCustomResX", "3440", [] { EXPECT_EQ(iCustomResX, 1920); }},
    {"Custom Resolution", "Height", "1440", "iCustomResY", "1440", [] { EXPECT_EQ(iCustomResY, 1200); }},
    {"Custom Resolution", "Windowed", "true", "bWindowedMode", "1", [] { EXPECT_TRUE(bWindowedMode); }},
    {"Anisotropic Filtering", "Samples", "8", "iAnisotropicFiltering", "8",
     [] { EXPECT_EQ(iAnisotropicFiltering, 8); }},
    {"Framebuffer Fix", "Enabled", "true", "bFramebufferFix", "1", [] { EXPECT_TRUE(bFramebufferFix); }},
    {"Skip Intro Logos", "Enabled", "true", "bSkipIntroLogos", "1", [] { EXPECT_TRUE(bSkipIntroLogos); }},
    {"Disable Background Input", "Enabled", "true", "", "", [] { EXPECT_TRUE(bDisableBackgroundInput); }},
    {"Disable Mouse Cursor", "Enabled", "true", "bDisableCursor", "1", [] { EXPECT_TRUE(bDisableCursor); }},
    {"Mouse Sensitivity", "Enabled", "true", "bMouseSensitivity", "1", [] { EXPECT_TRUE(bMouseSensitivity); }},
    {"Mouse Sensitivity", "X Multiplier", "1.25", "fMouseSensitivityXMulti", "1.25",
     [] { EXPECT_EQ(fMouseSensitivityXMulti, 1.25f); }},
    {"Mouse Sensitivity", "Y Multiplier", "0.333", "fMouseSensitivityYMulti", "0.33",
     [] { EXPECT_EQ(fMouseSensitivityYMulti, 0.333f); }},
    {"Texture Buffer", "SizeMB", "64", "iTextureBufferSizeMB", "64", [] { EXPECT_EQ(iTextureBufferSizeMB, 64); }},
    {"Fix Aspect Ratio", "Enabled", "true", "bAspectFix", "1", [] { EXPECT_TRUE(bAspectFix); }},
    {"Fix HUD", "Enabled", "true", "bHUDFix", "1", [] { EXPECT_TRUE(bHUDFix); }},
    {"Fix FOV", "Enabled", "true", "bFOVFix", "1", [] { EXPECT_TRUE(bFOVFix); }},
};

TEST_F(ReadConfigTest, EachKeyReachesItsSetting) {
    for (const KeyCase& c : kKeyCases) {
        SCOPED_TRACE(testing::Message() << "[" << c.section << "] " << c.key);
        // SetUp runs once for the whole loop, so without this the key of the previous round would
        // still be set.
        ResetConfigForTests();
        const Lines messages = Read(std::string("[") + c.section + "]\n" + c.key + " = " + c.text + "\n");

        Lines expected = ZeroSettingLines();
        // With an empty name the expected lines stay those of a file that sets nothing, which
        // proves that this setting is read without being logged.
        if (*c.name) Show(expected, c.name, c.shown);
        EXPECT_EQ(messages, Concat(expected, kFakeDesktopGeometry));
        c.check();
    }
}

TEST_F(ReadConfigTest, FullFileInOrder) {
    // Windows line ends, a comment line and a blank line are mixed in: a \r left on a value would
    // keep "true" or "250" from converting.
    const Lines messages = Read(
        "; written by a player's editor\r\n"
        "[Vellorin Parameters]\r\nInjectionDelay = 250\r\n\r\n"
        "[Custom Resolution]\r\nEnabled = true\r\nWidth = 3440\r\nHeight = 1440\r\n"
        "Windowed = true\r\nBorderless = false\r\n"
        "[Anisotropic Filtering]\r\nSamples = 16\r\n"
        "[Framebuffer Fix]\r\nEnabled = true\r\n"
        "[Skip Intro Logos]\r\nEnabled = false\r\n"
        "[Disable Background Input]\r\nEnabled = true\r\n"
        "[Disable Mouse Cursor]\r\nEnabled = true\r\n"
        "[Mouse Sensitivity]\r\nEnabled = true\r\nX Multiplier = 1.5\r\nY Multiplier = 0.75\r\n"
        "[Texture Buffer]\r\nSizeMB = 128\r\n"
        "[Fix Aspect Ratio]\r\nEnabled = true\r\n"
        "[Fix HUD]\r\nEnabled = true\r\n"
        "[Fix FOV]\r\nEnabled = false\r\n");

    // The geometry lines follow from 3440 by 1440. 3440 / 1440 is 2.3889, and divided by 16/9 that
    // is 1.3438. A 16:9 HUD at full height is 1440 * 16 / 9 = 2560 wide, and half of the remaining
    // 880 gives the offset of 440.
    EXPECT_EQ(messages, (Lines{
                            "Config Parse: iInjectionDelay: 250ms",
                            "Config Parse: bCustomResolution: 1",
                            "Config Parse: iCustomResX: 3440",
                            "Config Parse: iCustomResY: 1440",
                            "Config Parse: bWindowedMode: 1",
                            "Config Parse: bBorderlessMode: 0",
                            "Config Parse: iAnisotropicFiltering: 16",
                            "Config Parse: bFramebufferFix: 1",
                            "Config Parse: bSkipIntroLogos: 0",
                            "Config Parse: bDisableCursor: 1",
                            "Config Parse: bMouseSensitivity: 1",
                            "Config Parse: fMouseSensitivityXMulti: 1.50",
                            "Config Parse: fMouseSensitivityYMulti: 0.75",
                            "Config Parse: iTextureBufferSizeMB: 128",
                            "Config Parse: bAspectFix: 1",
                            "Config Parse: bHUDFix: 1",
                            "Config Parse: bFOVFix: 0",
                            "Custom Resolution: fNewAspect: 2.3889",
                            "Custom Resolution: fAspectMultiplier: 1.3438",
                            "Custom Resolution: fHUDWidth: 2560.0000",
                            "Custom Resolution: fHUDHeight: 1440.0000",
                            "Custom Resolution: fHUDWidthOffset: 440.0000",
                            "Custom Resolution: fHUDHeightOffset: 0.0000",
                        }));
    EXPECT_EQ(iInjectionDelay, 250);
    EXPECT_EQ(iCustomResX, 3440);
    EXPECT_EQ(iCustomResY, 1440);
    // Checked through the variable, since no line above mentions it.
    EXPECT_TRUE(bDisableBackgroundInput);
    EXPECT_EQ(fMouseSensitivityXMulti, 1.5f);
    EXPECT_EQ(fMouseSensitivityYMulti, 0.75f);
    EXPECT_TRUE(bAspectFix);
    EXPECT_TRUE(bHUDFix);
    EXPECT_FALSE(bFOVFix);
    EXPECT_EQ(iHUDWidthOffset, 440);
}

// Values out of range are corrected after their line shows them as read.
struct CorrectionCase {
    const char* file;
    const char* name;
    const char* shown;
    const char* correction;  // the line right after, or null
    // Points at the global itself, so one loop can check different settings. ResetConfigForTests
    // must therefore reset the variables in place.
    int* setting;
    int corrected;
};

// The rows stand on both sides of each limit: 16 samples pass and 17 become 16, while a delay of
// -1 becomes 0. The delay has no upper limit, so the largest int is kept. The int extremes also
// show that such values convert and are not dropped as malformed.
const CorrectionCase kCorrectionCases[] = {
    {"[Anisotropic Filtering]\nSamples = 32\n", "iAnisotropicFiltering", "32",
     "Config Parse: iAnisotropicFiltering value invalid, clamped to 16", &iAnisotropicFiltering, 16},
    {"[Anisotropic Filtering]\nSamples = 17\n", "iAnisotropicFiltering", "17",
     "Config Parse: iAnisotropicFiltering value invalid, clamped to 16", &iAnisotropicFiltering, 16},
    {"[Anisotropic Filtering]\nSamples = -4\n", "iAnisotropicFiltering", "-4",
     "Config Parse: iAnisotropicFiltering value invalid, clamped to 0", &iAnisotropicFiltering, 0},
    {"[Anisotropic Filtering]\nSamples = -2147483648\n", "iAnisotropicFiltering", "-2147483648",
     "Config Parse: iAnisotropicFiltering value invalid, clamped to 0", &iAnisotropicFiltering, 0},
    {"[Anisotropic Filtering]\nSamples = 2147483647\n", "iAnisotropicFiltering", "2147483647",
     "Config Parse: iAnisotropicFiltering value invalid, clamped to 16", &iAnisotropicFiltering, 16},
    {"[Anisotropic Filtering]\nSamples = 16\n", "iAnisotropicFiltering", "16", nullptr, &iAnisotropicFiltering, 16},
    {"[Anisotropic Filtering]\nSamples = 1\n", "iAnisotropicFiltering", "1", nullptr, &iAnisotropicFiltering, 1},
    {"[Vellorin Parameters]\nInjectionDelay = -1\n", "iInjectionDelay", "-1ms",
     "Config Parse: iInjectionDelay value invalid, clamped to 0", &iInjectionDelay, 0},
    {"[Vellorin Parameters]\nInjectionDelay = -2147483648\n", "iInjectionDelay", "-2147483648ms",
     "Config Parse: iInjectionDelay value invalid, clamped to 0", &iInjectionDelay, 0},
    {"[Vellorin Parameters]\nInjectionDelay = 2147483647\n", "iInjectionDelay", "2147483647ms", nullptr,
     &iInjectionDelay, 2147483647},
};

TEST_F(ReadConfigTest, Corrections) {
    for (const CorrectionCase& c : kCorrectionCases) {
        SCOPED_TRACE(c.file);
        ResetConfigForTests();
        const Lines messages = Read(c.file);

        Lines expected = ZeroSettingLines();
        // The line keeps the raw number. For Samples = 32 it shows 32, the correction follows
        // directly behind it, and the variable ends at 16.
        Show(expected, c.name, c.shown);
        // A null correction means the value was in range, and then no extra line may appear.
        if (c.correction) InsertAfter(expected, c.name, c.correction);
        EXPECT_EQ(messages, Concat(expected, kFakeDesktopGeometry));
        EXPECT_EQ(*c.setting, c.corrected);
    }
}

TEST_F(ReadConfigTest, BorderlessTurnsWindowedOn) {
    const Lines messages = Read("[Custom Resolution]\nWindowed = false\nBorderless = true\n");

    Lines expected = ZeroSettingLines();
    // bWindowedMode still shows 0 here, as the file says, although the variable is true
    // afterwards: borderless is applied once the lines are written.
    Show(expected, "bBorderlessMode", "1");
    // This message comes behind the last setting line and before the geometry, not next to the
    // borderless line.
    expected.push_back("Config Parse: Borderless mode enabled.");
    EXPECT_EQ(messages, Concat(expected, kFakeDesktopGeometry));
    EXPECT_TRUE(bWindowedMode);
    EXPECT_TRUE(bBorderlessMode);
}

TEST_F(ReadConfigTest, MalformedValuesAndOtherSpellingsLeaveZero) {
    // Each entry misses in its own way. 1 and True are not the word true, section and key names
    // differ in case, 3440px and 1440.0 are not whole integers, and text after 64 is part of the
    // value because a comment does not start in mid-line. The one good entry, X Multiplier, shows
    // that the rest of the file is still read.
    const Lines messages = Read(
        "[Fix HUD]\nEnabled = 1\n"
        "[fix aspect ratio]\nEnabled = true\n"
        "[Fix FOV]\nenabled = true\n"
        "[Custom Resolution]\nEnabled = True\nWidth = 3440px\nHeight = 1440.0\n"
        "[Texture Buffer]\nSizeMB = 64 ; more\n"
        "[Mouse Sensitivity]\nX Multiplier = 1.25\n"
        "[Unknown]\nEnabled = true\n"
        "# not a comment\n");

    Lines expected = ZeroSettingLines();
    // Width and height failed to convert and stay 0 in their lines, so the geometry is that of the
    // fake desktop.
    Show(expected, "fMouseSensitivityXMulti", "1.25");
    EXPECT_EQ(messages, Concat(expected, kFakeDesktopGeometry));
    EXPECT_FALSE(bHUDFix);
    EXPECT_FALSE(bAspectFix);
    EXPECT_FALSE(bFOVFix);
    EXPECT_FALSE(bCustomResolution);
    EXPECT_EQ(iTextureBufferSizeMB, 0);
    EXPECT_EQ(fMouseSensitivityYMulti, 0.0f);
}

TEST_F(ReadConfigTest, DesktopSizeReplacesUnusableResolution) {
    // One unusable side is enough to replace both. The valid height of 1440 is dropped for 1200,
    // since mixing it with the desktop's width would give a shape that neither source asked for.
    const Lines messages = Read("[Custom Resolution]\nWidth = -5\nHeight = 1440\n");

    Lines expected = ZeroSettingLines();
    Show(expected, "iCustomResX", "-5");
    Show(expected, "iCustomResY", "1440");
    EXPECT_EQ(messages, Concat(expected, kFakeDesktopGeometry));
    EXPECT_EQ(iCustomResX, 1920);
    EXPECT_EQ(iCustomResY, 1200);
}

TEST_F(ReadConfigTest, NativeAspectTurnsFixesOffAfterTheirLines) {
    // 2560 by 1440 is exactly 16:9, so the multiplier is 1, the HUD fills the screen and both
    // offsets are 0.
    const Lines messages =
        Read("[Custom Resolution]\nWidth = 2560\nHeight = 1440\n[Fix Aspect Ratio]\nEnabled = true\n"
             "[Fix HUD]\nEnabled = true\n");

    Lines expected = ZeroSettingLines();
    Show(expected, "iCustomResX", "2560");
    Show(expected, "iCustomResY", "1440");
    // These lines show 1 because they are logged before the aspect ratio is examined; the
    // variables are turned off afterwards, as the last two checks confirm.
    Show(expected, "bAspectFix", "1");
    Show(expected, "bHUDFix", "1");
    EXPECT_EQ(messages, Concat(expected, {
                                             "Config Parse: Aspect ratio is native, disabling ultrawide fixes.",
                                             "Custom Resolution: fNewAspect: 1.7778",
                                             "Custom Resolution: fAspectMultiplier: 1.0000",
                                             "Custom Resolution: fHUDWidth: 2560.0000",
                                             "Custom Resolution: fHUDHeight: 1440.0000",
                                             "Custom Resolution: fHUDWidthOffset: 0.0000",
                                             "Custom Resolution: fHUDHeightOffset: 0.0000",
                                         }));
    EXPECT_FALSE(bAspectFix);
    EXPECT_FALSE(bHUDFix);
}

// A player's editor may hold the file open for writing while the game starts.
TEST_F(ReadConfigTest, ReadsFileAnotherHandleHoldsForWriting) {
    // The file has to be written first: the handle opened below denies writing to others.
    WriteConfig("[Fix FOV]\nEnabled = true\n");
    // Lets unique_ptr close the file when the test ends, a failed assertion included. That happens
    // before TearDown, which could not delete the file while it is open. A null pointer never
    // reaches the deleter.
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    // Opened for appending, this handle holds write access while others may still read. On Windows
    // a reader that does not itself agree to share writing is refused here, so ReadConfig has to
    // open the file with that sharing.
    std::unique_ptr<std::FILE, Closer> editor(_fsopen("Vellorin.ini", "a", _SH_DENYWR));
    ASSERT_TRUE(editor);

    vlog::Capture capture;
    ReadConfig();
    EXPECT_TRUE(capture.ErrorMessages().empty());
    EXPECT_TRUE(bFOVFix);
}

// --- the INI shipped to players ---------------------------------------------------------------

enum class Type { Bool, Int, Float };

// One expected row of the settings table, with the kind its value must convert to.
struct ShippedKey {
    const char* section;
    const char* key;
    Type type;
};

// Written out by hand and not derived from SettingsTable, so that a change there is noticed. A new
// setting needs a row here at the same position.
const ShippedKey kSettingsTable[] = {
    {"Vellorin Parameters", "InjectionDelay", Type::Int},
    {"Custom Resolution", "Enabled", Type::Bool},
    {"Custom Resolution", "Width", Type::Int},
    {"Custom Resolution", "Height", Type::Int},
    {"Custom Resolution", "Windowed", Type::Bool},
    {"Custom Resolution", "Borderless", Type::Bool},
    {"Anisotropic Filtering", "Samples", Type::Int},
    {"Framebuffer Fix", "Enabled", Type::Bool},
    {"Skip Intro Logos", "Enabled", Type::Bool},
    {"Disable Background Input", "Enabled", Type::Bool},
    {"Disable Mouse Cursor", "Enabled", Type::Bool},
    {"Mouse Sensitivity", "Enabled", Type::Bool},
    {"Mouse Sensitivity", "X Multiplier", Type::Float},
    {"Mouse Sensitivity", "Y Multiplier", Type::Float},
    {"Texture Buffer", "SizeMB", Type::Int},
    {"Fix Aspect Ratio", "Enabled", Type::Bool},
    {"Fix HUD", "Enabled", Type::Bool},
    {"Fix FOV", "Enabled", Type::Bool},
};

// The one table of settings that ReadConfig, the shipped file and the lint follow: every setting,
// in the order the settings are read, with its kind and variable.
TEST(SettingsTable, ListsEverySettingInOrder) {
    // Stops the test on a mismatch, as the loop uses one index for both tables.
    ASSERT_EQ(SettingsTable.size(), std::size(kSettingsTable));
    for (std::size_t i = 0; i < SettingsTable.size(); ++i) {
        const Setting& s = SettingsTable[i];
        SCOPED_TRACE(testing::Message() << "[" << s.section << "] " << s.key);
        EXPECT_STREQ(s.section, kSettingsTable[i].section);
        EXPECT_STREQ(s.key, kSettingsTable[i].key);
        // The two enums are different types and are compared by number, so Type must list its
        // values in the same order as the kinds in the settings table.
        EXPECT_EQ(static_cast<int>(s.Kind()), static_cast<int>(kSettingsTable[i].type));
    }
    // Pairs each name with the variable's address, which catches a table row whose name and
    // pointer belong to different settings. The loop below indexes this list by table position, so
    // it needs one entry per setting in the same order.
    const std::vector<std::pair<std::string, const void*>> variables = {
        {"iInjectionDelay", &iInjectionDelay}, {"bCustomResolution", &bCustomResolution},
        {"iCustomResX", &iCustomResX}, {"iCustomResY", &iCustomResY},
        {"bWindowedMode", &bWindowedMode}, {"bBorderlessMode", &bBorderlessMode},
        {"iAnisotropicFiltering", &iAnisotropicFiltering}, {"bFramebufferFix", &bFramebufferFix},
        {"bSkipIntroLogos", &bSkipIntroLogos}, {"bDisableBackgroundInput", &bDisableBackgroundInput},
        {"bDisableCursor", &bDisableCursor}, {"bMouseSensitivity", &bMouseSensitivity},
        {"fMouseSensitivityXMulti", &fMouseSensitivityXMulti},
        {"fMouseSensitivityYMulti", &fMouseSensitivityYMulti},
        {"iTextureBufferSizeMB", &iTextureBufferSizeMB}, {"bAspectFix", &bAspectFix},
        {"bHUDFix", &bHUDFix}, {"bFOVFix", &bFOVFix},
    };
    for (std::size_t i = 0; i < SettingsTable.size(); ++i) {
        // The value is a variant of pointers to different types. std::visit needs one result type
        // for all of them, hence the explicit const void*, which leaves an address to compare.
        const void* variable = std::visit([](auto* v) -> const void* { return v; }, SettingsTable[i].value);
        EXPECT_EQ(SettingsTable[i].variable, variables[i].first);
        EXPECT_EQ(variable, variables[i].second) << variables[i].first;
    }
}

// The shipped file is the table's, byte for byte: a new setting or comment goes into the table.
TEST(ShippedIni, IsWrittenFromTheTable) {
    // Binary mode, since the comparison covers line ends too and text mode would translate them.
    std::ifstream file(std::string("Z:") + VELLORIN_SHIPPED_INI, std::ios::binary);
    ASSERT_TRUE(file) << VELLORIN_SHIPPED_INI;
    std::ostringstream text;
    // Copies the whole file in one go, with nothing skipped or split at white space.
    text << file.rdbuf();
    EXPECT_EQ(text.str(), ShippedIni());
}

TEST(ShippedIni, HoldsExactlyTheSettingsWithConvertingValues) {
    // Under Wine the build tree's Linux path is reachable on drive Z:.
    std::ifstream file(std::string("Z:") + VELLORIN_SHIPPED_INI);
    ASSERT_TRUE(file) << VELLORIN_SHIPPED_INI;
    // Here the file goes through the INI parser, so this test looks at its meaning and not at its
    // bytes.
    inipp::IniDocument document;
    inipp::ParseStream(document, file);

    // A line the parser could not make sense of would be listed here.
    EXPECT_EQ(document.errors, std::list<std::string>{});

    // Comparing sets of section and key reports a missing setting as well as a surplus or misspelt
    // one. Order plays no part in it.
    std::set<std::pair<std::string, std::string>> expected;
    for (const ShippedKey& k : kSettingsTable) expected.emplace(k.section, k.key);
    std::set<std::pair<std::string, std::string>> found;
    for (const auto& [name, section] : document.sections) {
        for (const auto& entry : section) found.emplace(name, entry.first);
    }
    EXPECT_EQ(found, expected);

    for (const ShippedKey& k : kSettingsTable) {
        SCOPED_TRACE(testing::Message() << "[" << k.section << "] " << k.key);
        const inipp::Section& section = document[k.section];
        // One target for each kind of value. The checks look at whether the conversion succeeds
        // and not at the result, so the shipped defaults can change without touching this test.
        bool flag = false;
        int number = 0;
        float factor = 0.0f;
        switch (k.type) {
            case Type::Bool: EXPECT_TRUE(inipp::ReadValue(section, k.key, flag)); break;
            case Type::Int: EXPECT_TRUE(inipp::ReadValue(section, k.key, number)); break;
            case Type::Float: EXPECT_TRUE(inipp::ReadValue(section, k.key, factor)); break;
        }
    }
}

}  // namespace
