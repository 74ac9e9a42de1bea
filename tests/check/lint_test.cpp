// The INI lint: for a table of files, each finding with its line number and what the fix does
// instead, and files that must give none; the shipped file lints clean.

#include "lint.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

using lint::Finding;
using Findings = std::vector<Finding>;

// Each row of kCases pairs an INI text with the complete list of findings that lint::LintIni must
// return for it, so a missing, extra, reordered or reworded finding fails the row. The
// parameterised suite below turns the rows into separate tests named after them. Three plain tests
// cover what a row cannot express: a file that is not there, the printing of a finding, and the
// file that ships with the fix. No state passes between tests, so they can run in any order or
// alone.
struct LintCase {
    // Also becomes the last part of the test's name once its punctuation is replaced, so it must
    // not be empty and must still differ from the other names after that replacement: "CR-only"
    // and "CR only" would both turn into CR_only.
    const char* name;
    // A std::string and not a char pointer, because the UTF-16 rows contain NUL bytes. The string
    // carries its own length, whereas a pointer would lose everything after the first NUL.
    std::string ini;
    Findings findings;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter, so it
// has to stay in the same namespace as LintCase. Without it the struct would be dumped as raw
// bytes, pointers included, which tells the reader nothing and can change from run to run.
void PrintTo(const LintCase& c, std::ostream* out) { *out << c.name; }

// The text as Notepad saves it as "Unicode" (little-endian) or "Unicode big endian", with or
// without the byte-order mark; the text is ASCII.
std::string Utf16(const std::string& text, bool bigEndian, bool mark) {
    // The mark is U+FEFF in the chosen byte order: FE FF for big-endian, FF FE for little-endian.
    // Neither form contains a NUL, so building the string from a plain literal keeps both bytes.
    // With no mark the result starts empty.
    std::string bytes = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
    // Taking one char as one UTF-16 unit holds only for ASCII. A character that UTF-8 spells with
    // two bytes would come out as two wrong units, so rows with other text cannot be built this
    // way.
    for (char c : text) {
        // The braces pick the initializer-list constructor, which gives a string of exactly two
        // chars, NUL included; appending a literal with a NUL in it would stop at that NUL. For
        // '[' (5B) this adds 5B 00 in little-endian order and 00 5B in big-endian order.
        bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return bytes;
}

// Must stay above kCases: both are initialised at run time in the order they are defined, and the
// UTF-16 rows read this string while the table is being built. Its settings are valid ones, so
// those rows expect one finding about the encoding and none about single lines.
const std::string kNotepadIni = "; mine\r\n[Custom Resolution]\r\nEnabled = true\r\nWidth = 3440\r\n"
                                "Height = 1440\r\n\r\n[Fix HUD]\r\nEnabled = false\r\n";

// Findings with a line number come in rising order, and the one saying that no setting is set
// comes last although its line is 0. One line can give two: 'Height = 1080p' is first reported as
// not converting, then as the reason Width = 2560 is not used. Limits are tested from both sides,
// so a changed limit needs both rows changed: 16 samples, 4095 MB and a delay of 10000 are clean,
// while 32, 4096 and 10001 are reported. Of a setting given twice only the first value is judged;
// the second delay, 10001, is reported just as a repeat.
const LintCase kCases[] = {
    {"clean", "; mine\n[Custom Resolution]\nEnabled = true\nWidth = 3440\nHeight = 1440\n\n[Fix HUD]\nEnabled=false\n", {}},
    {"keys are case-sensitive", "[Fix FOV]\nenabled = true\n",
     {{2, "[Fix FOV] has no key 'enabled'; did you mean 'Enabled'? Keys are case-sensitive. The line is ignored."},
      {0, "Vellorin.ini sets none of the fix's settings: every setting stays off."}}},
    {"a section the fix does not read", "[Fix Hud]\nEnabled = true\n[Fix HUD]\nEnabled = true\n",
     {{1, "section '[Fix Hud]' is not one the fix reads; did you mean [Fix HUD]? Its keys are ignored."}}},
    {"a spaced section", "[ Custom Resolution ]\nWidth = 3440\n[Fix FOV]\nEnabled = true\n",
     {{1, "section '[ Custom Resolution ]' is not one the fix reads; did you mean [Custom Resolution]? "
          "Its keys are ignored."}}},
    {"an unknown key far from any", "[Mouse Sensitivity]\nEnabled = true\nSpeed = 2\n",
     {{2, "Mouse Sensitivity is on but X Multiplier is missing (read as 0.0), so the "
          "fix leaves the horizontal axis as the game has it (not hooked; MGS 3): add X Multiplier = 1.0 or "
          "the factor you want."},
      {2, "Mouse Sensitivity is on but Y Multiplier is missing (read as 0.0), so the "
          "fix leaves the vertical axis as the game has it (not hooked; MGS 3): add Y Multiplier = 1.0 or "
          "the factor you want."},
      {3, "[Mouse Sensitivity] has no key 'Speed'; its keys are Enabled, X Multiplier, Y Multiplier. "
          "The line is ignored."}}},
    {"values that do not convert",
     "[Fix HUD]\nEnabled = 1\n[Custom Resolution]\nWidth = 3440px\nHeight = 1440 ; mine\nEnabled =\n"
     "[Mouse Sensitivity]\nX Multiplier = fast\n",
     {{2, "'Enabled = 1' is not true or false (lower case), so Enabled is read as false and the HUD, radar and codec portraits keep their 16:9 places."},
      {4, "'Width = 3440px' is not a whole number, so Width is read as 0 and the desktop's width is used."},
      {5, "'Height = 1440 ; mine' is not a whole number (a comment after a value is read as part of "
          "it), so Height is read as 0 and the desktop's height is used."},
      {6, "'Enabled =' has no value, so Enabled is read as false and the game keeps its own 1280x720, and the framebuffer and window mode fixes stay off."},
      {8, "'X Multiplier = fast' is not a number, so X Multiplier is read as 0.0 and the horizontal axis keeps the game's own scaling."}}},
    {"values that the start corrects",
     "[Anisotropic Filtering]\nSamples = 32\n[Vellorin Parameters]\nInjectionDelay = -5\n"
     "[Texture Buffer]\nSizeMB = 4096\n",
     {{2, "'Samples = 32' is above 16; the fix uses 16 samples."},
      {4, "'InjectionDelay = -5' is negative; the fix waits 0 ms."},
      {6, "'SizeMB = 4096' is 4096 MB or more, which the game's buffer size cannot hold; the texture "
          "buffer keeps the game's own size."}}},
    {"values at the limits are clean",
     "[Anisotropic Filtering]\nSamples = 16\n[Vellorin Parameters]\nInjectionDelay = 0\n"
     "[Texture Buffer]\nSizeMB = 4095\n[Custom Resolution]\nWidth = 0\n",
     {}},
    {"negative samples", "[Anisotropic Filtering]\nSamples = -4\n",
     {{2, "'Samples = -4' is below 0; the fix uses 0 (no anisotropic filtering)."}}},
    {"lines the reader cannot parse",
     "# a note\n[Fix HUD] ; the HUD\nEnabled = true\n=5\n[Fix FOV\n",
     {{1, "'# a note' is neither a setting, a section nor a comment (comments start with ';'); the "
          "line is ignored."},
      {2, "'[Fix HUD] ; the HUD' is not a section header (it must end with ']'; comments go on lines "
          "of their own), so the keys below it stay in no section."},
      {3, "'Enabled = true' lies outside any section; the fix does not read it."},
      {4, "'=5' has no key; the line is ignored."},
      {5, "'[Fix FOV' is not a section header (it must end with ']'; comments go on lines of their "
          "own), so the keys below it stay in no section."},
      {0, "Vellorin.ini sets none of the fix's settings: every setting stays off."}}},
    {"a header without its bracket keeps the section before",
     "[Custom Resolution]\nEnabled = true\n[Fix HUD ; x\nWidth = 3440\n",
     {{3, "'[Fix HUD ; x' is not a section header (it must end with ']'; comments go on lines of their "
          "own), so the keys below it stay in [Custom Resolution]."},
      {4, "'Width = 3440' is set but Height is missing from [Custom Resolution], so both Width and "
          "Height come from the desktop and this Width is not used: set Height as well, or Width = 0 "
          "for the desktop's size."}}},
    {"a setting given twice",
     "[Custom Resolution]\nWidth = 3440\nHeight = 1440\n\n[Fix HUD]\nEnabled = true\n[Custom Resolution]\nWidth = 1920\n",
     {{8, "Width is given again in [Custom Resolution] (first on line 2); the fix uses the first and "
          "ignores this one."}}},
    {"a byte-order mark", "\xEF\xBB\xBF[Vellorin Parameters]\r\nInjectionDelay = 20\r\n[Fix HUD]\r\nEnabled = true\r\n",
     {{1, "the file begins with a byte-order mark, which the fix reads as text: save it without one "
          "(as plain text or UTF-8 without BOM)."},
      {1, "'[Vellorin Parameters]' follows the byte-order mark, so the fix takes it for neither a setting, a "
          "section nor a comment; the line is ignored."},
      {2, "'InjectionDelay = 20' lies outside any section; the fix does not read it."}}},
    {"a byte-order mark before a comment", "\xEF\xBB\xBF; mine\n[Fix HUD]\nEnabled = true\n",
     {{1, "the file begins with a byte-order mark, which the fix reads as text: save it without one "
          "(as plain text or UTF-8 without BOM)."},
      {1, "'; mine' follows the byte-order mark, so the fix takes it for neither a setting, a section nor a "
          "comment; the line is ignored."}}},
    // Old Mac line ends: the fix reads one line, a header that does not end with ']'; the CR in it
    // is shown, not printed.
    {"CR-only line ends", "[Fix HUD]\rEnabled = true\r",
     {{0, "Vellorin.ini ends its lines with CR alone (as old Mac files do), which the fix does not take for line "
          "ends, so it reads the lines joined into one: save it with Windows (CR LF) or Unix (LF) line ends."},
      {1, "'[Fix HUD]\\x0DEnabled = true' is not a section header (it must end with ']'; comments go on lines of "
          "their own), so the keys below it stay in no section."},
      {0, "Vellorin.ini sets none of the fix's settings: every setting stays off."}}},
    {"whole numbers too large for 32 bits",
     "[Custom Resolution]\nWidth = 99999999999\nHeight = -3000000000\n[Vellorin Parameters]\n"
     "InjectionDelay = 2147483648\n[Texture Buffer]\nSizeMB = 99999999999MB\n",
     {{2, "'Width = 99999999999' is too large for a whole number (at most 2147483647), so Width is read as 0 and the desktop's width is used."},
      {3, "'Height = -3000000000' is too far below 0 for a whole number (at least -2147483648), so "
          "Height is read as 0 and the desktop's height is used."},
      {5, "'InjectionDelay = 2147483648' is too large for a whole number (at most 2147483647), so "
          "InjectionDelay is read as 0 and the later fixes go in without a wait."},
      {7, "'SizeMB = 99999999999MB' is not a whole number, so SizeMB is read as 0 and the game keeps its own 16 MB."}}},
    {"UTF-16 little-endian with its mark", Utf16(kNotepadIni, false, true),
     {{0, "Vellorin.ini is saved as UTF-16 little-endian (Notepad's \"Unicode\"), which the fix reads as "
          "single bytes and finds none of its settings in: every setting stays off. Save it as ANSI or as "
          "UTF-8 without BOM."}}},
    {"UTF-16 big-endian with its mark", Utf16(kNotepadIni, true, true),
     {{0, "Vellorin.ini is saved as UTF-16 big-endian (Notepad's \"Unicode big endian\"), which the fix "
          "reads as single bytes and finds none of its settings in: every setting stays off. Save it as "
          "ANSI or as UTF-8 without BOM."}}},
    {"UTF-16 little-endian without a mark", Utf16(kNotepadIni, false, false),
     {{0, "Vellorin.ini is saved as UTF-16 little-endian without a byte-order mark, which the fix reads as "
          "single bytes and finds none of its settings in: every setting stays off. Save it as ANSI or as "
          "UTF-8 without BOM."}}},
    {"UTF-16 big-endian without a mark", Utf16(kNotepadIni, true, false),
     {{0, "Vellorin.ini is saved as UTF-16 big-endian without a byte-order mark, which the fix reads as "
          "single bytes and finds none of its settings in: every setting stays off. Save it as ANSI or as "
          "UTF-8 without BOM."}}},
    {"NUL bytes in a file whose settings the fix reads",
     "[Fix HUD]\nEnabled = true\n; " + Utf16("a note pasted from a program that writes UTF-16", false, false) + "\n",
     {}},
    {"a width without its height", "[Custom Resolution]\nEnabled = true\nWidth = 3440\n",
     {{3, "'Width = 3440' is set but Height is missing from [Custom Resolution], so both Width and "
          "Height come from the desktop and this Width is not used: set Height as well, or Width = 0 "
          "for the desktop's size."}}},
    {"a height without its width", "[Custom Resolution]\n\nHeight = 1440\n",
     {{3, "'Height = 1440' is set but Width is missing from [Custom Resolution], so both Width and "
          "Height come from the desktop and this Height is not used: set Width as well, or Height = 0 "
          "for the desktop's size."}}},
    {"a width with a height of 0", "[Custom Resolution]\nWidth = 3440\n\nHeight = 0\n",
     {{4, "'Height = 0' is not above 0, so both Width and Height come from the desktop and "
          "'Width = 3440' (line 2) is not used: set Height as well, or Width = 0 for the desktop's size."}}},
    {"a height with a negative width", "[Custom Resolution]\nHeight = 1440\nWidth = -1\n",
     {{3, "'Width = -1' is not above 0, so both Width and Height come from the desktop and "
          "'Height = 1440' (line 2) is not used: set Width as well, or Height = 0 for the desktop's size."}}},
    {"a width with a height that does not convert", "[Custom Resolution]\nWidth = 2560\nHeight = 1080p\n",
     {{3, "'Height = 1080p' is not a whole number, so Height is read as 0 and the desktop's height is used."},
      {3, "'Height = 1080p' leaves Height at 0, so both Width and Height come from the "
          "desktop and 'Width = 2560' (line 2) is not used: set Height as well, or Width = 0 for the "
          "desktop's size."}}},
    {"windowed and borderless with the custom resolution off",
     "[Custom Resolution]\nEnabled = false\nWindowed = true\nBorderless = true\n",
     {{3, "'Windowed = true' while Custom Resolution is off ('Enabled = false', line 2): the fix does not "
          "patch the game's full-screen switch, so the game stays full screen, yet the mouse cursor fix, "
          "Disable Background Input and MGS 2's motion blur patch act as in a window. Set Enabled = true on "
          "line 2 to play in a window."},
      {4, "'Borderless = true' while Custom Resolution is off ('Enabled = false', line 2): the fix makes the "
          "game's window borderless but does not patch its full-screen switch, so the game stays full "
          "screen; Borderless also turns Windowed on, so the mouse cursor fix, Disable Background Input and "
          "MGS 2's motion blur patch act as in a window. Set Enabled = true on line 2 for a borderless "
          "window."}}},
    {"borderless with no custom resolution key", "[Fix HUD]\nEnabled = true\n[Custom Resolution]\nBorderless = true\n",
     {{4, "'Borderless = true' while Custom Resolution is off ([Custom Resolution] has no Enabled): the fix "
          "makes the game's window borderless but does not patch its full-screen switch, so the game stays "
          "full screen; Borderless also turns Windowed on, so the mouse cursor fix, Disable Background Input "
          "and MGS 2's motion blur patch act as in a window. Add Enabled = true to [Custom Resolution] for a "
          "borderless window."}}},
    {"windowed and borderless with the custom resolution on",
     "[Custom Resolution]\nEnabled = true\nWindowed = true\nBorderless = true\n", {}},
    {"mouse multipliers that leave an axis",
     "[Mouse Sensitivity]\nEnabled = true\nX Multiplier = 0\nY Multiplier = 1e39\n",
     {{3, "'X Multiplier = 0' with Mouse Sensitivity on (line 2) gives a factor of 0.00, so the fix leaves the "
          "horizontal axis as the game has it (not hooked; MGS 3): use a factor other than 0 (1.0 is the "
          "game's own speed; a negative one inverts the axis)."},
      {4, "'Y Multiplier = 1e39' is not a number, so Y Multiplier is read as 0.0 and the vertical axis keeps the game's own scaling."},
      {4, "'Y Multiplier = 1e39' with Mouse Sensitivity on (line 2) gives a factor of 0.00, so the fix leaves "
          "the vertical axis as the game has it (not hooked; MGS 3): use a factor other than 0 (1.0 is the "
          "game's own speed; a negative one inverts the axis)."}}},
    {"a mouse multiplier that is not a number, the other missing",
     "[Mouse Sensitivity]\nY Multiplier = fast\nEnabled = true\n",
     {{2, "'Y Multiplier = fast' is not a number, so Y Multiplier is read as 0.0 and the vertical axis keeps the game's own scaling."},
      {2, "'Y Multiplier = fast' with Mouse Sensitivity on (line 3) gives a factor of 0.00, so the fix leaves "
          "the vertical axis as the game has it (not hooked; MGS 3): use a factor other than 0 (1.0 is the "
          "game's own speed; a negative one inverts the axis)."},
      {3, "Mouse Sensitivity is on but X Multiplier is missing (read as 0.0), so the "
          "fix leaves the horizontal axis as the game has it (not hooked; MGS 3): add X Multiplier = 1.0 or "
          "the factor you want."}}},
    {"negative mouse multipliers invert the axes",
     "[Mouse Sensitivity]\nEnabled = true\nX Multiplier = -1.0\nY Multiplier = -0.5\n", {}},
    {"mouse multipliers of 0 with the sensitivity off",
     "[Mouse Sensitivity]\nEnabled = false\nX Multiplier = 0\n", {}},
    {"a delay of more than 10 seconds",
     "[Vellorin Parameters]\nInjectionDelay = 15000\n[Fix HUD]\nEnabled = true\n[Vellorin Parameters]\n"
     "InjectionDelay = 10001\n",
     {{2, "'InjectionDelay = 15000' is more than 10 seconds: at every start the game stands still, blocked, "
          "for 15 seconds before the effects scaling, aspect ratio and FOV, HUD, input and rendering fixes "
          "apply. Use 10000 or less (0 = no wait)."},
      {6, "InjectionDelay is given again in [Vellorin Parameters] (first on line 2); the fix uses the first "
          "and ignores this one."}}},
    {"a delay just over 10 seconds", "[Vellorin Parameters]\nInjectionDelay = 10001\n",
     {{2, "'InjectionDelay = 10001' is more than 10 seconds: at every start the game stands still, blocked, "
          "for 10.001 seconds before the effects scaling, aspect ratio and FOV, HUD, input and rendering "
          "fixes apply. Use 10000 or less (0 = no wait)."}}},
    {"a delay of exactly 10 seconds", "[Vellorin Parameters]\nInjectionDelay = 10000\n", {}},
    {"only comments", "; nothing here\n  ; nor here\n",
     {{0, "Vellorin.ini sets none of the fix's settings: every setting stays off."}}},
    {"empty", "", {{0, "Vellorin.ini is empty: every setting stays off."}}},
    {"blank lines only", "\n \r\n\t\n", {{0, "Vellorin.ini is empty: every setting stays off."}}},
};

// Carries no members of its own; it only ties the parameter type to the name that TEST_P and
// INSTANTIATE_TEST_SUITE_P below must both use. GoogleTest makes a new object of it for every row.
class LintTest : public testing::TestWithParam<LintCase> {};

// Runs once per row. The body has no branches for special rows, so a new case needs only a new
// entry in kCases.
TEST_P(LintTest, FindsEachLineWithItsNumber) {
    // The text is handed over as a temporary copy, which leaves the row itself untouched.
    // Comparing whole vectors checks number, order, line and wording at once, so changing a
    // message in the lint means changing it in each row that expects it.
    EXPECT_EQ(lint::LintIni(std::string(GetParam().ini)), GetParam().findings);
}

// ValuesIn makes one test from each element of the table, so rows are picked up without a count to
// maintain. The lambda names them, which allows a single row to be selected with a filter, as in
// Files/LintTest.FindsEachLineWithItsNumber/blank_lines_only.
INSTANTIATE_TEST_SUITE_P(Files, LintTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LintCase>& info) {
                             // A copy, because the name in the row points at a string literal that
                             // must not be written to.
                             std::string name = info.param.name;
                             // By reference, so that the replacement changes the string that is
                             // returned.
                             for (char& c : name) {
                                 // Spaces and hyphens are not allowed in a GoogleTest name:
                                 // "UTF-16 big-endian without a mark" becomes
                                 // UTF_16_big_endian_without_a_mark. The cast matters because
                                 // std::isalnum is undefined for negative values, which a plain
                                 // char above 7F can have.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             // GoogleTest stops with an error at start-up if two rows end up with
                             // the same name here, so a clash shows before any test runs.
                             return name;
                         });

// A missing file is passed as std::nullopt, which is distinct from a file with no bytes: the
// "empty" row passes "" and expects "is empty" where this expects "not found". A caller must
// therefore keep the two apart and not turn a failed open into an empty string.
TEST(Lint, MissingFile) {
    // The parentheses around the expected list are needed: the preprocessor does not treat braces
    // as grouping, so the comma after the 0 would otherwise split it into two macro arguments.
    EXPECT_EQ(lint::LintIni(std::nullopt),
              (Findings{{0, "Vellorin.ini not found: the game runs with every setting off."}}));
}

TEST(Lint, FormatsLineNumbers) {
    EXPECT_EQ(lint::Format({7, "text"}), "line 7: text");
    EXPECT_EQ(lint::Format({0, "text"}), "text");
}

// Binary mode hands the lint the bytes as they are on disk. Text mode on Windows would turn CR LF
// into LF and could end the input at a 1A byte, so the text checked would not be the text shipped.
TEST(Lint, ShippedIniIsClean) {
    // Under Wine the build tree's Linux path is reachable on drive Z:.
    std::ifstream file(std::string("Z:") + VELLORIN_SHIPPED_INI, std::ios::binary);
    // An ASSERT, so the test ends here if the file cannot be opened. Going on would lint an empty
    // string and report "Vellorin.ini is empty", hiding the wrong path that this message prints.
    ASSERT_TRUE(file) << VELLORIN_SHIPPED_INI;
    std::ostringstream text;
    // Copies the whole file in one step, line ends and any NUL bytes included. A file of zero
    // length leaves the text empty, and the comparison below then fails on the finding for an
    // empty file.
    text << file.rdbuf();
    // Clean asks for more than correct syntax: the shipped file must also set at least one setting
    // that the fix reads, use only sections and keys the lint knows, and repeat none, as each of
    // these gives a finding in the table above. A setting added to the shipped file has to be
    // known to the lint too.
    EXPECT_EQ(lint::LintIni(text.str()), Findings{});
}

}  // namespace
