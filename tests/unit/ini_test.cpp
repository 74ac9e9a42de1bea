// The INI reader: line syntax into sections and errors, and the typed look-ups.

#include "config/ini.h"

#include <bit>
#include <cstdint>
#include <locale>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Sections = std::map<std::string, inipp::Section>;
using Errors = std::list<std::string>;

// Puts the text through a string stream into a fresh document with its default format. Such a
// stream translates no line ends, so a "\r\n" reaches the parser as both characters.
inipp::IniDocument Parse(const std::string& text) {
    inipp::IniDocument document;
    std::istringstream input(text);
    inipp::ParseStream(document, input);
    return document;
}

// One row of the table below. The text goes into an empty document, and sections and errors must
// then match in full, so even an empty section left behind fails the row.
struct ParseCase {
    // Becomes part of the test's name, so it must be unique and hold no spaces or punctuation.
    const char* name;
    std::string text;
    Sections sections;
    // Lists compare in order, so refused lines stand here as they appear in the text, without the
    // white space around them: "   = 5  " gives "= 5".
    Errors errors;
};

// A header creates its section only when a first key arrives, so "[A]\n[B]\n" leaves none. A
// refused header line leaves the current section as it was: after "[B" the line K=1 still goes to
// A. When adding rows with raw bytes, note that a \x escape swallows all hex digits behind it, so
// the next character must not be one.
const std::vector<ParseCase> kParseCases = {
    {"SectionAndKeys", "[Fix HUD]\nEnabled = true\nX Multiplier=1.5\n",
     {{"Fix HUD", {{"Enabled", "true"}, {"X Multiplier", "1.5"}}}}, {}},
    {"CrLfLineEnds", "[A]\r\nKey = 1\r\n\r\nOther=2\r\n", {{"A", {{"Key", "1"}, {"Other", "2"}}}}, {}},
    {"LastLineWithoutLineFeed", "[A]\nKey=1", {{"A", {{"Key", "1"}}}}, {}},
    {"BlankAndWhitespaceLinesIgnored", "\n   \n\t\v\f\r\n[A]\n \t \nK=v\n", {{"A", {{"K", "v"}}}}, {}},
    {"KeyAndValueTrimmed", "  \tKey \t =  \t value with  spaces \t\r\n",
     {{"", {{"Key", "value with  spaces"}}}}, {}},
    {"FurtherEqualsBelongToValue", "a = b = c\nx==y\n", {{"", {{"a", "b = c"}, {"x", "=y"}}}}, {}},
    {"EmptyValue", "Key=\nOther =   \n", {{"", {{"Key", ""}, {"Other", ""}}}}, {}},
    {"LeadingEqualsIsError", "=5\n   = 5  \n", {}, {"=5", "= 5"}},
    {"LineWithoutEqualsIsError", "[A]\njust words\n# note\n", {}, {"just words", "# note"}},
    {"CommentsOnlyAtLineStart", "; a comment\n   ; indented comment\n\t;x=1\nKey = 5 ; not a comment\n",
     {{"", {{"Key", "5 ; not a comment"}}}}, {}},
    {"SemicolonInsideKey", "a;b = 1\n", {{"", {{"a;b", "1"}}}}, {}},
    {"DuplicateKeyKeepsFirst", "[A]\nK=1\nK = 2\nk=3\n", {{"A", {{"K", "1"}, {"k", "3"}}}}, {"K = 2"}},
    {"RepeatedHeaderSharesSection", "[A]\nK=1\n[B]\nJ=2\n[A]\nK=3\nL=4\n",
     {{"A", {{"K", "1"}, {"L", "4"}}}, {"B", {{"J", "2"}}}}, {"K=3"}},
    {"KeysBeforeAnyHeader", "K=1\n[A]\nJ=2\n", {{"", {{"K", "1"}}}, {"A", {{"J", "2"}}}}, {}},
    {"HeaderAloneAddsNoSection", "[A]\n[B]\n", {}, {}},
    {"EmptyHeaderName", "[A]\n[]\nK=1\n", {{"", {{"K", "1"}}}}, {}},
    {"HeaderKeepsInnerSpaces", "[ Fix HUD ]\nEnabled=true\n", {{" Fix HUD ", {{"Enabled", "true"}}}}, {}},
    {"HeaderWithTrailingCommentIsError", "[A]\n[Fix HUD] ; comment\nK=1\n", {{"A", {{"K", "1"}}}},
     {"[Fix HUD] ; comment"}},
    {"UnclosedHeaderIsError", "[A]\n[B\nK=1\n[\n", {{"A", {{"K", "1"}}}}, {"[B", "["}},
    {"HeaderWithEqualsInside", "[a=b]\nK=1\n", {{"a=b", {{"K", "1"}}}}, {}},
    {"ByteOrderMarkIsNotWhitespace", "\xEF\xBB\xBF[A]\nK=1\n", {{"", {{"K", "1"}}}}, {"\xEF\xBB\xBF[A]"}},
    {"ByteOrderMarkBeforeKey", "\xEF\xBB\xBFK=1\n", {{"", {{"\xEF\xBB\xBFK", "1"}}}}, {}},
    {"HighBytesAreNotWhitespace", "\xA0K\xA0=\xA0v\xA0\n", {{"", {{"\xA0K\xA0", "\xA0v\xA0"}}}}, {}},
    {"SectionAndKeyCaseKept", "[a]\nK=1\n[A]\nk=2\n", {{"a", {{"K", "1"}}}, {"A", {{"k", "2"}}}}, {}},
};

class ParseStreamTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseStreamTest, SectionsAndErrors) {
    const ParseCase& c = GetParam();
    const inipp::IniDocument document = Parse(c.text);
    EXPECT_EQ(document.sections, c.sections);
    EXPECT_EQ(document.errors, c.errors);
}

INSTANTIATE_TEST_SUITE_P(Lines, ParseStreamTest, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(ParseStream, AddsToWhatTheDocumentHolds) {
    inipp::IniDocument document = Parse("[A]\nK=1\n");
    // K is already taken by the first call, so K=2 becomes an error and the value 1 stays, just as
    // for a duplicate within one text.
    std::istringstream more("[A]\nK=2\nL=3\n");
    inipp::ParseStream(document, more);
    EXPECT_EQ(document.sections, (Sections{{"A", {{"K", "1"}, {"L", "3"}}}}));
    EXPECT_EQ(document.errors, (Errors{"K=2"}));
}

// The parser takes every syntax decision from the document's Format.
class OtherSyntax final : public inipp::Format {
public:
    bool StartsSection(char c) const override { return c == '<'; }
    bool EndsSection(char c) const override { return c == '>'; }
    bool IsAssignment(char c) const override { return c == ':'; }
    bool StartsComment(char c) const override { return c == '#'; }
};

TEST(ParseStream, AsksTheFormatForSyntax) {
    inipp::IniDocument document;
    document.format = std::make_shared<OtherSyntax>();
    // With ':' as the assignment, "a=b" stays whole as a value. The bracketed line holds no ':'
    // and is an error, and "; x" is a plain key because ';' no longer starts a comment.
    std::istringstream input("# comment\n<Section>\nKey : a=b\n[Not a header]\n; x: 1\n");
    inipp::ParseStream(document, input);
    EXPECT_EQ(document.sections,
              (Sections{{"Section", {{"Key", "a=b"}, {"; x", "1"}}}}));
    EXPECT_EQ(document.errors, (Errors{"[Not a header]"}));
}

TEST(IniDocument, LookupAddsEmptySection) {
    inipp::IniDocument document = Parse("[A]\nK=1\n");
    // The look-up itself inserts "Missing", as operator[] of a std::map does, which is why the
    // count below is 2 and not 1.
    EXPECT_TRUE(document["Missing"].empty());
    EXPECT_EQ(document.sections.size(), 2u);
    EXPECT_EQ(document.sections.count("Missing"), 1u);
    EXPECT_EQ(document["A"].at("K"), "1");
}

// --- ReadValue ---------------------------------------------------------------------------------

template <typename T>
struct ValueCase {
    const char* text;
    bool converts;
    T value;  // when it converts
};

// The destination must stay exactly as it was whenever ReadValue fails.
template <typename T>
void CheckValues(const std::vector<ValueCase<T>>& cases, T sentinel) {
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "value text \"" << c.text << "\"");
        // The section is built by hand because the parser trims values: only this way does the
        // white space in a row such as "  true" reach ReadValue.
        const inipp::Section section{{"Key", c.text}};
        T destination = sentinel;
        EXPECT_EQ(inipp::ReadValue(section, "Key", destination), c.converts);
        // A refused row's own value is ignored, hence the {} in the tables. The sentinel has to
        // differ from whatever a failed read might store, or an overwritten destination goes
        // unnoticed.
        const T expected = c.converts ? c.value : sentinel;
        // Comparing bits also tells 0.0 from -0.0, which == does not. The choice is made at
        // compile time because bit_cast needs equal sizes and would not compile for a one-byte
        // bool.
        if constexpr (std::is_same_v<T, float>) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(destination), std::bit_cast<std::uint32_t>(expected))
                << destination << " vs " << expected;
        } else {
            EXPECT_EQ(destination, expected);
        }
    }
}

TEST(ReadValue, Bool) {
    CheckValues<bool>({{"true", true, true},
                       {"false", true, false},
                       {"  true", true, true},
                       {"false \t", true, false},
                       {"1", false, {}},
                       {"0", false, {}},
                       {"True", false, {}},
                       {"FALSE", false, {}},
                       {"yes", false, {}},
                       {"tru", false, {}},
                       {"truex", false, {}},
                       {"true false", false, {}},
                       {"true ; on", false, {}},
                       {"", false, {}}},
                      true);
    // A bool has no third value to serve as sentinel, so a second run starts from false. In the
    // first, a refused "1" that was still stored as true would not show.
    CheckValues<bool>({{"true", true, true}, {"1", false, {}}, {"0", false, {}}}, false);
}

TEST(ReadValue, Int) {
    // The whole text must be a number, so "720.0" and "3440px" are refused rather than cut to 720
    // and 3440. The lowest int is written as a subtraction because 2147483648 alone does not fit
    // an int.
    CheckValues<int>({{"3440", true, 3440},
                      {"-4", true, -4},
                      {"+7", true, 7},
                      {"007", true, 7},
                      {"0", true, 0},
                      {" 12 ", true, 12},
                      {"2147483647", true, 2147483647},
                      {"-2147483648", true, -2147483647 - 1},
                      {"2147483648", false, {}},
                      {"-2147483649", false, {}},
                      {"99999999999", false, {}},
                      {"3440px", false, {}},
                      {"720.0", false, {}},
                      {"3440 ; ultrawide", false, {}},
                      {"3 440", false, {}},
                      {"0x10", false, {}},
                      {"1e3", false, {}},
                      {"true", false, {}},
                      {"- 4", false, {}},
                      {"", false, {}}},
                     -12345);
}

TEST(ReadValue, Float) {
    // 1e40 lies above the largest float, about 3.4e38, and must be refused rather than stored as
    // infinity. "0.1" has no exact binary form and must round to the same bits as the literal
    // 0.1f.
    CheckValues<float>({{"1.5", true, 1.5f},
                        {"1.25", true, 1.25f},
                        {"-0.5", true, -0.5f},
                        {"+2", true, 2.0f},
                        {"3", true, 3.0f},
                        {".5", true, 0.5f},
                        {"5.", true, 5.0f},
                        {"1e3", true, 1000.0f},
                        {"2.5E-1", true, 0.25f},
                        {"-1.5e+2", true, -150.0f},
                        {"0.1", true, 0.1f},
                        {" 1.5\t", true, 1.5f},
                        {"1e40", false, {}},
                        {"-1e40", false, {}},
                        {"1.5x", false, {}},
                        {"1,5", false, {}},
                        {"1.5 ; fast", false, {}},
                        {"inf", false, {}},
                        {"nan", false, {}},
                        {"abc", false, {}},
                        {"", false, {}}},
                       -7.75f);
}

TEST(ReadValue, MissingKeyLeavesDestination) {
    const inipp::Section section{{"Enabled", "true"}, {"Width", "3440"}};
    bool flag = false;
    int number = 99;
    float factor = 2.5f;
    // Keys must match exactly, in case and in trailing spaces. The stored value is "true" while
    // flag starts as false, so a looser match would show in flag.
    EXPECT_FALSE(inipp::ReadValue(section, "enabled", flag));
    EXPECT_FALSE(inipp::ReadValue(section, "Enabled ", flag));
    EXPECT_FALSE(inipp::ReadValue(section, "Height", number));
    EXPECT_FALSE(inipp::ReadValue(section, "Factor", factor));
    EXPECT_FALSE(flag);
    EXPECT_EQ(number, 99);
    EXPECT_EQ(factor, 2.5f);
}

// Numbers read the same whatever the process-wide locale says.
class CommaDecimal final : public std::numpunct<char> {
protected:
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The byte's value is the group size: "\3" means three digits, not the character '3'.
    std::string do_grouping() const override { return "\3"; }
    std::string do_truename() const override { return "yes"; }
    std::string do_falsename() const override { return "no"; }
};

TEST(ReadValue, UsesClassicLocale) {
    // Streams made from here on start with this locale unless they are given another. The locale
    // owns the facet and deletes it, so no delete is needed.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    const inipp::Section section{{"Point", "1.5"}, {"Comma", "1,5"}, {"Grouped", "1.000"}, {"Word", "yes"}};
    float point = 0.0f;
    float comma = 0.0f;
    int grouped = 0;
    bool word = false;
    // The results are held in variables and checked once the old locale is back, so failure
    // messages are not formatted with this one.
    const bool pointRead = inipp::ReadValue(section, "Point", point);
    const bool commaRead = inipp::ReadValue(section, "Comma", comma);
    const bool groupedRead = inipp::ReadValue(section, "Grouped", grouped);
    const bool wordRead = inipp::ReadValue(section, "Word", word);
    std::locale::global(previous);

    EXPECT_TRUE(pointRead);
    EXPECT_EQ(point, 1.5f);
    // Read by the rules of CommaDecimal, these three would succeed as 1.5, 1000 and true.
    EXPECT_FALSE(commaRead);
    EXPECT_FALSE(groupedRead);
    EXPECT_FALSE(wordRead);
}

TEST(ReadValue, ValuesFromParsedLines) {
    // Width is stored as "3440 ; ultrawide", since the parser cuts no comment behind a value, and
    // ReadValue then refuses it whole, leaving 0 rather than 3440. Y Multiplier is present but
    // empty, which fails just as a missing key does.
    inipp::IniDocument document = Parse(
        "[Fix HUD]\nEnabled = 1\n[Custom Resolution]\nEnabled = true\nWidth = 3440 ; ultrawide\n"
        "Height=1440\n[Mouse Sensitivity]\nX Multiplier = 1.25\nY Multiplier=\n");
    bool hud = false;
    bool custom = false;
    int width = 0;
    int height = 0;
    float x = 0.0f;
    float y = 0.0f;
    EXPECT_FALSE(inipp::ReadValue(document["Fix HUD"], "Enabled", hud));
    EXPECT_TRUE(inipp::ReadValue(document["Custom Resolution"], "Enabled", custom));
    EXPECT_FALSE(inipp::ReadValue(document["Custom Resolution"], "Width", width));
    EXPECT_TRUE(inipp::ReadValue(document["Custom Resolution"], "Height", height));
    EXPECT_TRUE(inipp::ReadValue(document["Mouse Sensitivity"], "X Multiplier", x));
    EXPECT_FALSE(inipp::ReadValue(document["Mouse Sensitivity"], "Y Multiplier", y));
    EXPECT_FALSE(hud);
    EXPECT_TRUE(custom);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 1440);
    EXPECT_EQ(x, 1.25f);
    EXPECT_EQ(y, 0.0f);
}

}  // namespace
