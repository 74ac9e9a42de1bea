// The INI lint: for a table of files, each finding with its line number and what the fix does
// instead; the shipped file lints clean.

#include "lint.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

using lint::Finding;
using Findings = std::vector<Finding>;

struct LintCase {
    const char* name;
    const char* ini;
    Findings findings;
};

const LintCase kCases[] = {
    {"clean", "; mine\n[Custom Resolution]\nEnabled = true\nWidth = 3440\n\n[Fix HUD]\nEnabled=false\n", {}},
    {"keys are case-sensitive", "[Fix FOV]\nenabled = true\n",
     {{2, "[Fix FOV] has no key 'enabled'; did you mean 'Enabled'? Keys are case-sensitive. The line is ignored."},
      {0, "Vellorin.ini sets none of the fix's settings: every setting stays off."}}},
    {"a section the fix does not read", "[Fix Hud]\nEnabled = true\n[Fix HUD]\nEnabled = true\n",
     {{1, "section '[Fix Hud]' is not one the fix reads; did you mean [Fix HUD]? Its keys are ignored."}}},
    {"a spaced section", "[ Custom Resolution ]\nWidth = 3440\n[Fix FOV]\nEnabled = true\n",
     {{1, "section '[ Custom Resolution ]' is not one the fix reads; did you mean [Custom Resolution]? "
          "Its keys are ignored."}}},
    {"an unknown key far from any", "[Mouse Sensitivity]\nEnabled = true\nSpeed = 2\n",
     {{3, "[Mouse Sensitivity] has no key 'Speed'; its keys are Enabled, X Multiplier, Y Multiplier. "
          "The line is ignored."}}},
    {"values that do not convert",
     "[Fix HUD]\nEnabled = 1\n[Custom Resolution]\nWidth = 3440px\nHeight = 1440 ; mine\nEnabled =\n"
     "[Mouse Sensitivity]\nX Multiplier = fast\n",
     {{2, "'Enabled = 1' is not true or false (lower case), so bHUDFix stays off."},
      {4, "'Width = 3440px' is not a whole number, so iCustomResX stays 0."},
      {5, "'Height = 1440 ; mine' is not a whole number (a comment after a value is read as part of "
          "it), so iCustomResY stays 0."},
      {6, "'Enabled =' has no value, so bCustomResolution stays off."},
      {8, "'X Multiplier = fast' is not a number, so fMouseSensitivityXMulti stays 0.00."}}},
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
          "own), so the keys below it stay in [Custom Resolution]."}}},
    {"a setting given twice",
     "[Custom Resolution]\nWidth = 3440\nHeight = 1440\n\n[Fix HUD]\nEnabled = true\n[Custom Resolution]\nWidth = 1920\n",
     {{8, "Width is given again in [Custom Resolution] (first on line 2); the fix uses the first and "
          "ignores this one."}}},
    {"a byte-order mark", "\xEF\xBB\xBF[Vellorin Parameters]\r\nInjectionDelay = 20\r\n[Fix HUD]\r\nEnabled = true\r\n",
     {{1, "the file begins with a byte-order mark, which the fix reads as text: save it without one "
          "(as plain text or UTF-8 without BOM)."},
      {1, "'\xEF\xBB\xBF[Vellorin Parameters]' is neither a setting, a section nor a comment (comments "
          "start with ';'); the line is ignored."},
      {2, "'InjectionDelay = 20' lies outside any section; the fix does not read it."}}},
    {"only comments", "; nothing here\n  ; nor here\n",
     {{0, "Vellorin.ini sets none of the fix's settings: every setting stays off."}}},
    {"empty", "", {{0, "Vellorin.ini is empty: every setting stays off."}}},
    {"blank lines only", "\n \r\n\t\n", {{0, "Vellorin.ini is empty: every setting stays off."}}},
};

class LintTest : public testing::TestWithParam<LintCase> {};

TEST_P(LintTest, FindsEachLineWithItsNumber) {
    EXPECT_EQ(lint::LintIni(std::string(GetParam().ini)), GetParam().findings);
}

INSTANTIATE_TEST_SUITE_P(Files, LintTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LintCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

TEST(Lint, MissingFile) {
    EXPECT_EQ(lint::LintIni(std::nullopt),
              (Findings{{0, "Vellorin.ini not found: the game runs with every setting off."}}));
}

TEST(Lint, FormatsLineNumbers) {
    EXPECT_EQ(lint::Format({7, "text"}), "line 7: text");
    EXPECT_EQ(lint::Format({0, "text"}), "text");
}

TEST(Lint, ShippedIniIsClean) {
    // Under Wine the build tree's Linux path is reachable on drive Z:.
    std::ifstream file(std::string("Z:") + VELLORIN_SHIPPED_INI, std::ios::binary);
    ASSERT_TRUE(file) << VELLORIN_SHIPPED_INI;
    std::ostringstream text;
    text << file.rdbuf();
    EXPECT_EQ(lint::LintIni(text.str()), Findings{});
}

}  // namespace
