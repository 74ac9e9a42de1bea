#include "lint.h"

#include <algorithm>
#include <cstdio>
#include <list>
#include <map>
#include <sstream>
#include <variant>

#include "config/ini.h"
#include "config/settings.h"
#include "config/settings_table.h"
#include "fixes/input.h"
#include "patching/imports.h"

namespace lint {

namespace {

constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";
// Longer than this, the delay before the later fixes is more than a player waits for.
constexpr int kLongestInjectionDelayMs = 10000;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string TrimLeft(const std::string& text) {
    std::size_t first = 0;
    while (first < text.size() && IsSpace(text[first])) ++first;
    return text.substr(first);
}

std::string Trim(const std::string& text) {
    std::size_t first = 0, end = text.size();
    while (first < end && IsSpace(text[first])) ++first;
    while (end > first && IsSpace(text[end - 1])) --end;
    return text.substr(first, end - first);
}

// Edits between a and b, letter case aside.
std::size_t Distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                               diagonal + (AsciiLower(a[i - 1]) == AsciiLower(b[j - 1]) ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The most edits a known spelling may be from what was written and still be taken for it.
std::size_t Near(const std::string& known) { return std::max<std::size_t>(3, known.size() / 3); }

// The known spelling nearest to text, if one is near enough to be what was meant. A text whose
// length is farther from a spelling's than the most edits any spelling allows is at least that
// many edits from it: such pairs are not measured, so a name of any length costs no more than a
// plausible one.
std::optional<std::string> Nearest(const std::string& text, const std::vector<std::string>& known) {
    std::size_t most = 0;
    for (const std::string& candidate : known) most = std::max(most, Near(candidate));
    std::optional<std::string> best;
    std::size_t bestDistance = 0;
    for (const std::string& candidate : known) {
        const std::size_t apart = text.size() > candidate.size() ? text.size() - candidate.size()
                                                                 : candidate.size() - text.size();
        const std::size_t d = apart > most ? most + 1 : Distance(text, candidate);
        if (!best || d < bestDistance) {
            best = candidate;
            bestDistance = d;
        }
    }
    if (best && bestDistance <= Near(*best)) return best;
    return std::nullopt;
}

std::vector<std::string> KnownSections() {
    std::vector<std::string> names;
    for (const Setting& s : SettingsTable) {
        if (std::find(names.begin(), names.end(), s.section) == names.end()) names.push_back(s.section);
    }
    return names;
}

std::vector<std::string> KnownKeys(const std::string& section) {
    std::vector<std::string> keys;
    for (const Setting& s : SettingsTable) {
        if (section == s.section) keys.push_back(s.key);
    }
    return keys;
}

const Setting* Find(const std::string& section, const std::string& key) {
    for (const Setting& s : SettingsTable) {
        if (section == s.section && key == s.key) return &s;
    }
    return nullptr;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string Join(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// A setting's zero in the INI's words.
const char* Zero(const Setting& s) {
    switch (s.Kind()) {
        case SettingKind::Bool: return "false";
        case SettingKind::Int: return "0";
        case SettingKind::Float: return "0.0";
    }
    return "";
}

// What a setting holds when its value does not convert, and what the game then does, in the
// INI's words: "Width is read as 0 and the desktop's width is used".
std::string Unchanged(const Setting& s) {
    return std::string(s.key) + " is read as " + Zero(s) + " and " + s.whenZero;
}

// An optional sign and decimal digits: the form of a whole number, whatever its size.
bool IsWholeNumberForm(const std::string& value) {
    const std::size_t digits = !value.empty() && (value[0] == '+' || value[0] == '-') ? 1 : 0;
    if (value.size() == digits) return false;
    return std::all_of(value.begin() + digits, value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string NotConverting(const Setting& s, const std::string& line, const std::string& value) {
    std::string what;
    switch (s.Kind()) {
        case SettingKind::Bool: what = "is not true or false (lower case)"; break;
        case SettingKind::Int: what = "is not a whole number"; break;
        case SettingKind::Float: what = "is not a number"; break;
    }
    // The reader fails on a number outside the 32-bit range and leaves the setting as it was.
    if (s.Kind() == SettingKind::Int && IsWholeNumberForm(value)) {
        what = value[0] == '-' ? "is too far below 0 for a whole number (at least -2147483648)"
                               : "is too large for a whole number (at most 2147483647)";
    }
    if (value.empty()) what = "has no value";
    std::string text = Quoted(line) + " " + what;
    if (value.find(';') != std::string::npos) text += " (a comment after a value is read as part of it)";
    return text + ", so " + Unchanged(s) + ".";
}

// Milliseconds as seconds: "15 seconds", "12.5 seconds".
std::string Seconds(int ms) {
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03d", ms % 1000);
        std::string digits = fraction;
        while (digits.back() == '0') digits.pop_back();
        text += digits;
    }
    return text + " seconds";
}

// What the start does to a value that it corrects; nothing for others.
std::optional<std::string> Correction(const Setting& s, const std::string& line,
                                      const std::string& text) {
    const std::string variable = s.variable;
    int value = 0;
    if (s.Kind() != SettingKind::Int) return std::nullopt;
    if (!inipp::ReadValue(inipp::Section{{s.key, text}}, s.key, value)) return std::nullopt;

    // The limits the start corrects a value to: ReadConfig's, and the texture buffer step's.
    if (variable == "iAnisotropicFiltering" && value > kMostAnisotropicSamples) {
        const std::string most = std::to_string(kMostAnisotropicSamples);
        return Quoted(line) + " is above " + most + "; the fix uses " + most + " samples.";
    }
    if (variable == "iAnisotropicFiltering" && value < 0) {
        return Quoted(line) + " is below 0; the fix uses 0 (no anisotropic filtering).";
    }
    if (variable == "iInjectionDelay" && value < 0) {
        return Quoted(line) + " is negative; the fix waits 0 ms.";
    }
    if (variable == "iInjectionDelay" && value > kLongestInjectionDelayMs) {
        return Quoted(line) + " is more than 10 seconds: at every start the game stands still, blocked, for " +
               Seconds(value) + " before the effects scaling, aspect ratio and FOV, HUD, input and rendering "
               "fixes apply. Use 10000 or less (0 = no wait).";
    }
    if (variable == "iTextureBufferSizeMB" && value > kLargestTextureBufferMB) {
        return Quoted(line) + " is " + std::to_string(kLargestTextureBufferMB + 1) +
               " MB or more, which the game's buffer size cannot hold; the texture buffer keeps "
               "the game's own size.";
    }
    return std::nullopt;
}

// The lines as the fix's reader takes them (the INI reader's rules): each trimmed line is blank, a
// comment, a section header, a key line, or rejected.
struct Line {
    enum Kind { Blank, Comment, Header, Key, Rejected } kind = Blank;
    int number = 0;
    std::string text;     // trimmed
    std::string section;  // Header: its name; Key: the section it lands in
    std::string key, value;
    int firstLine = 0;    // Key given twice: the line that stays in force
};

std::vector<Line> ReadLines(const std::string& bytes) {
    std::vector<Line> lines;
    std::map<std::pair<std::string, std::string>, int> stored;
    std::string section;
    std::istringstream input(bytes);
    std::string raw;
    for (int number = 1; std::getline(input, raw); ++number) {
        Line line;
        line.number = number;
        line.text = Trim(raw);
        const std::string& t = line.text;
        if (t.empty()) {
            line.kind = Line::Blank;
        } else if (t.front() == ';') {
            line.kind = Line::Comment;
        } else if (t.front() == '[') {
            if (t.size() >= 2 && t.back() == ']') {
                line.kind = Line::Header;
                section = t.substr(1, t.size() - 2);
                line.section = section;
            } else {
                line.kind = Line::Rejected;
            }
        } else if (const auto assignment = t.find('='); assignment == std::string::npos || assignment == 0) {
            line.kind = Line::Rejected;
        } else {
            line.kind = Line::Key;
            line.section = section;
            line.key = Trim(t.substr(0, assignment));
            line.value = TrimLeft(t.substr(assignment + 1));
            const auto [entry, first] = stored.emplace(std::make_pair(section, line.key), number);
            if (!first) {
                line.kind = Line::Rejected;
                line.firstLine = entry->second;
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// True if the reader itself makes of the bytes what lines say: the same keys and values in the
// same sections, and the same rejected lines in order.
bool ReaderAgrees(const std::string& bytes, const std::vector<Line>& lines) {
    inipp::IniDocument document;
    std::istringstream input(bytes);
    inipp::ParseStream(document, input);

    std::map<std::string, inipp::Section> sections;
    std::list<std::string> errors;
    for (const Line& line : lines) {
        if (line.kind == Line::Key) sections[line.section][line.key] = line.value;
        if (line.kind == Line::Rejected) errors.push_back(line.text);
    }
    return sections == document.sections && errors == document.errors;
}

// The setting a key line sets: one of the table's keys in one of its sections.
const Setting* SettingOf(const Line& line) {
    return line.kind == Line::Key ? Find(line.section, line.key) : nullptr;
}

bool SetsAnySetting(const std::vector<Line>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const Line& line) { return SettingOf(line) != nullptr; });
}

// Notepad's "Unicode" (UTF-16 little-endian) and "Unicode big endian", told by their byte-order
// mark or, without one, by the NUL bytes that every ASCII character brings in one byte position
// of its pair and not in the other. Text that the fix can read holds no NUL bytes.
std::optional<std::string> Utf16Encoding(const std::string& bytes) {
    if (bytes.rfind("\xFF\xFE", 0) == 0) return "UTF-16 little-endian (Notepad's \"Unicode\")";
    if (bytes.rfind("\xFE\xFF", 0) == 0) return "UTF-16 big-endian (Notepad's \"Unicode big endian\")";
    const std::size_t pairs = std::min<std::size_t>(bytes.size(), 4096) / 2;
    std::size_t nulSecond = 0, nulFirst = 0;  // pairs with a NUL in that position only
    for (std::size_t i = 0; i < pairs; ++i) {
        const bool first = bytes[2 * i] == '\0', second = bytes[2 * i + 1] == '\0';
        if (second && !first) ++nulSecond;
        if (first && !second) ++nulFirst;
    }
    // Most pairs carry the NUL in one position and hardly any in the other.
    const auto oneSided = [pairs](std::size_t many, std::size_t few) {
        return pairs >= 4 && 2 * many >= pairs && 8 * few <= many;
    };
    if (oneSided(nulSecond, nulFirst)) return "UTF-16 little-endian without a byte-order mark";
    if (oneSided(nulFirst, nulSecond)) return "UTF-16 big-endian without a byte-order mark";
    return std::nullopt;
}

std::string OnLine(int number) { return "line " + std::to_string(number); }

// The line of each setting that the fix reads (the first of a key given twice), and what the
// reader makes of it.
class SettingsRead {
public:
    explicit SettingsRead(const std::vector<Line>& lines) {
        for (const Line& line : lines) {
            if (const Setting* s = SettingOf(line)) lines_.emplace(s->variable, &line);
        }
    }

    const Line* LineOf(const std::string& variable) const {
        const auto entry = lines_.find(variable);
        return entry == lines_.end() ? nullptr : entry->second;
    }

    // The variable as the reader leaves it, before the start's corrections: its zero when the key
    // is missing or does not convert.
    template <typename T>
    T Value(const std::string& variable) const {
        T value{};
        if (const Line* line = LineOf(variable)) {
            inipp::ReadValue(inipp::Section{{line->key, line->value}}, line->key, value);
        }
        return value;
    }

private:
    std::map<std::string, const Line*> lines_;
};

// DeriveGeometry takes both sides of the resolution from the desktop as soon as either is 0 or
// below, so one side set alone is not used.
std::vector<Finding> OneSideOfResolution(const SettingsRead& read) {
    const bool widthSet = read.Value<int>("iCustomResX") > 0;
    const bool heightSet = read.Value<int>("iCustomResY") > 0;
    if (widthSet == heightSet) return {};
    const char* unsetVariable = widthSet ? "iCustomResY" : "iCustomResX";
    const Line& setLine = *read.LineOf(widthSet ? "iCustomResX" : "iCustomResY");
    const std::string setKey = setLine.key, unsetKey = widthSet ? "Height" : "Width";
    const std::string outcome = "both Width and Height come from the desktop";
    const std::string advice = ": set " + unsetKey + " as well, or " + setKey + " = 0 for the desktop's size.";

    if (const Line* unset = read.LineOf(unsetVariable)) {
        int value = 0;
        const bool converts =
            inipp::ReadValue(inipp::Section{{unset->key, unset->value}}, unset->key, value);
        return {{unset->number, Quoted(unset->text) +
                                    (converts ? " is not above 0" : " leaves " + unsetKey + " at 0") +
                                    ", so " + outcome + " and " + Quoted(setLine.text) + " (" +
                                    OnLine(setLine.number) + ") is not used" + advice}};
    }
    return {{setLine.number, Quoted(setLine.text) + " is set but " + unsetKey +
                                 " is missing from [Custom Resolution], so " + outcome + " and this " +
                                 setKey + " is not used" + advice}};
}

// The Window Mode step runs only with the custom resolution on; the cursor and background input
// fixes and MGS 2's motion blur patch follow bWindowedMode alone, which Borderless turns on, and
// the borderless window style is patched on its own.
std::vector<Finding> WindowWithoutCustomResolution(const SettingsRead& read) {
    if (read.Value<bool>("bCustomResolution")) return {};
    const Line* enabled = read.LineOf("bCustomResolution");
    const std::string off = "while Custom Resolution is off (" +
                            (enabled ? Quoted(enabled->text) + ", " + OnLine(enabled->number)
                                     : std::string("[Custom Resolution] has no Enabled")) + ")";
    const std::string fix = enabled ? "Set Enabled = true on " + OnLine(enabled->number)
                                    : std::string("Add Enabled = true to [Custom Resolution]");
    const std::string asWindowed = "the mouse cursor fix, Disable Background Input and MGS 2's motion "
                                   "blur patch act as in a window";

    std::vector<Finding> findings;
    if (read.Value<bool>("bWindowedMode")) {
        const Line& windowed = *read.LineOf("bWindowedMode");
        findings.push_back({windowed.number, Quoted(windowed.text) + " " + off +
                                                 ": the fix does not patch the game's full-screen switch, "
                                                 "so the game stays full screen, yet " + asWindowed + ". " +
                                                 fix + " to play in a window."});
    }
    if (read.Value<bool>("bBorderlessMode")) {
        const Line& borderless = *read.LineOf("bBorderlessMode");
        findings.push_back({borderless.number, Quoted(borderless.text) + " " + off +
                                                   ": the fix makes the game's window borderless but does "
                                                   "not patch its full-screen switch, so the game stays full "
                                                   "screen; Borderless also turns Windowed on, so " + asWindowed +
                                                   ". " + fix + " for a borderless window."});
    }
    return findings;
}

// The fix leaves an axis unhooked when its multiplier is 0 (or not finite, which the reader
// never yields: a number beyond the float range fails and leaves 0).
std::vector<Finding> MouseAxesLeft(const SettingsRead& read) {
    if (!read.Value<bool>("bMouseSensitivity")) return {};
    const Line& enabled = *read.LineOf("bMouseSensitivity");
    struct Axis { const char* variable; const char* key; const char* name; };
    static constexpr Axis kAxes[] = {{"fMouseSensitivityXMulti", "X Multiplier", "horizontal"},
                                     {"fMouseSensitivityYMulti", "Y Multiplier", "vertical"}};
    std::vector<Finding> findings;
    for (const Axis& axis : kAxes) {
        if (read.Value<float>(axis.variable) != 0.0f) continue;
        const std::string left = std::string(", so the fix leaves the ") + axis.name +
                                 " axis as the game has it (not hooked; MGS 3)";
        if (const Line* multiplier = read.LineOf(axis.variable)) {
            findings.push_back({multiplier->number,
                                Quoted(multiplier->text) + " with Mouse Sensitivity on (" +
                                    OnLine(enabled.number) + ") gives a factor of 0.00" + left +
                                    ": use a factor other than 0 (1.0 is the game's own speed; a negative "
                                    "one inverts the axis)."});
        } else {
            findings.push_back({enabled.number, std::string("Mouse Sensitivity is on but ") + axis.key +
                                                    " is missing (read as 0.0)" + left +
                                                    ": add " + axis.key + " = 1.0 or the factor you want."});
        }
    }
    return findings;
}

// Read byte by byte, a UTF-16 file gives lines that begin with NUL bytes and none of the
// settings; one finding says why, in place of one for each of its lines.
std::optional<Finding> Utf16File(const std::string& bytes, const std::vector<Line>& lines) {
    const auto encoding = Utf16Encoding(bytes);
    if (!encoding || SetsAnySetting(lines)) return std::nullopt;
    return Finding{0, "Vellorin.ini is saved as " + *encoding + ", which the fix reads as single bytes and "
                      "finds none of its settings in: every setting stays off. Save it as ANSI or as UTF-8 "
                      "without BOM."};
}

// What concerns the file as a whole: the lint's doubt of its own reading, a byte-order mark.
std::vector<Finding> FileFindings(const std::string& bytes, const std::vector<Line>& lines) {
    std::vector<Finding> findings;
    if (!ReaderAgrees(bytes, lines)) {
        findings.push_back({0, "The lint reads this file otherwise than the fix does; "
                               "its findings below may be wrong."});
    }
    if (bytes.rfind(kByteOrderMark, 0) == 0) {
        findings.push_back({1, "the file begins with a byte-order mark, which the fix reads as "
                               "text: save it without one (as plain text or UTF-8 without BOM)."});
    }
    // The fix ends a line at LF only: a CR without one behind it is text within the line.
    for (std::size_t cr = bytes.find('\r'); cr != std::string::npos; cr = bytes.find('\r', cr + 1)) {
        if (cr + 1 < bytes.size() && bytes[cr + 1] != '\n') {
            findings.push_back({0, "Vellorin.ini ends its lines with CR alone (as old Mac files do), which the fix "
                                   "does not take for line ends, so it reads the lines joined into one: save it with "
                                   "Windows (CR LF) or Unix (LF) line ends."});
            break;
        }
    }
    return findings;
}

bool IsKnown(const std::vector<std::string>& sections, const std::string& section) {
    return std::find(sections.begin(), sections.end(), section) != sections.end();
}

std::optional<Finding> HeaderFinding(const Line& line, const std::vector<std::string>& sections) {
    if (IsKnown(sections, line.section)) return std::nullopt;
    const auto nearest = Nearest(line.section, sections);
    return Finding{line.number, "section " + Quoted("[" + line.section + "]") + " is not one the fix reads" +
                                    (nearest ? "; did you mean [" + *nearest + "]?" : ".") +
                                    " Its keys are ignored."};
}

// A line the reader rejects; previousSection is the section its keys would have gone to.
std::optional<Finding> RejectedFinding(const Line& line, const std::string& previousSection) {
    const int n = line.number;
    const std::string& t = line.text;
    // The file's byte-order mark is the first line's first text for the fix: whatever follows it
    // is neither a section, a comment nor a key. The line is quoted as the player sees it.
    if (t.rfind(kByteOrderMark, 0) == 0 && t.size() > 3) {
        return Finding{n, Quoted(t.substr(3)) + " follows the byte-order mark, so the fix takes it for neither a "
                                                "setting, a section nor a comment; the line is ignored."};
    }
    if (line.firstLine != 0) {
        const Setting* s = Find(line.section, line.key);
        if (s == nullptr) return std::nullopt;
        return Finding{n, std::string(s->key) + " is given again in [" + line.section +
                              "] (first on line " + std::to_string(line.firstLine) +
                              "); the fix uses the first and ignores this one."};
    }
    if (t.front() == '[') {
        return Finding{n, Quoted(t) + " is not a section header (it must end with "
                                      "']'; comments go on lines of their own), so "
                                      "the keys below it stay in " +
                              (previousSection.empty() ? std::string("no section")
                                                       : "[" + previousSection + "]") +
                              "."};
    }
    if (t.front() == '=') return Finding{n, Quoted(t) + " has no key; the line is ignored."};
    return Finding{n, Quoted(t) + " is neither a setting, a section nor a comment "
                                  "(comments start with ';'); the line is ignored."};
}

// A key of a known section that is not one of its settings.
Finding UnknownKey(const Line& line) {
    const auto keys = KnownKeys(line.section);
    const auto nearest = Nearest(line.key, keys);
    return {line.number, "[" + line.section + "] has no key " + Quoted(line.key) +
                             (nearest ? "; did you mean " + Quoted(*nearest) + "? Keys are case-sensitive."
                                      : "; its keys are " + Join(keys) + ".") +
                             " The line is ignored."};
}

std::optional<Finding> KeyFinding(const Line& line, const std::vector<std::string>& sections) {
    const int n = line.number;
    if (line.section.empty()) {
        return Finding{n, Quoted(line.text) + " lies outside any section; the fix does not read it."};
    }
    if (!IsKnown(sections, line.section)) return std::nullopt;
    const Setting* s = Find(line.section, line.key);
    if (s == nullptr) return UnknownKey(line);
    const bool converts = std::visit([&](auto* variable) {
        auto value = *variable;
        return inipp::ReadValue(inipp::Section{{line.key, line.value}}, line.key, value);
    }, s->value);
    if (!converts) return Finding{n, NotConverting(*s, line.text, line.value)};
    if (auto correction = Correction(*s, line.text, line.value)) return Finding{n, *correction};
    return std::nullopt;
}

// Each line by itself, in line order.
std::vector<Finding> LineFindings(const std::vector<Line>& lines) {
    const std::vector<std::string> sections = KnownSections();
    std::vector<Finding> findings;
    std::string previousSection;
    for (const Line& line : lines) {
        std::optional<Finding> finding;
        switch (line.kind) {
            case Line::Blank:
            case Line::Comment:
                break;
            case Line::Header:
                previousSection = line.section;
                finding = HeaderFinding(line, sections);
                break;
            case Line::Rejected:
                finding = RejectedFinding(line, previousSection);
                break;
            case Line::Key:
                finding = KeyFinding(line, sections);
                break;
        }
        if (finding) findings.push_back(std::move(*finding));
    }
    return findings;
}

// What settings do together, on the lines they concern.
std::vector<Finding> CombinedFindings(const std::vector<Line>& lines) {
    const SettingsRead read(lines);
    std::vector<Finding> findings;
    for (auto rule : {OneSideOfResolution, WindowWithoutCustomResolution, MouseAxesLeft}) {
        for (Finding& finding : rule(read)) findings.push_back(std::move(finding));
    }
    return findings;
}

}  // namespace

std::vector<Finding> LintIni(const std::optional<std::string>& bytes) {
    if (!bytes) return {{0, "Vellorin.ini not found: the game runs with every setting off."}};
    if (Trim(*bytes).empty()) return {{0, "Vellorin.ini is empty: every setting stays off."}};

    const std::vector<Line> lines = ReadLines(*bytes);
    if (auto utf16 = Utf16File(*bytes, lines)) return {std::move(*utf16)};
    std::vector<Finding> findings = FileFindings(*bytes, lines);
    for (auto phase : {LineFindings, CombinedFindings}) {
        for (Finding& finding : phase(lines)) findings.push_back(std::move(finding));
    }
    // In line order, each line's own findings before those of settings together.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding& a, const Finding& b) { return a.line < b.line; });
    if (!SetsAnySetting(lines)) {
        findings.push_back({0, "Vellorin.ini sets none of the fix's settings: every setting stays off."});
    }
    // A line quoted from the file shows its control characters (a lone CR) as \xNN: a finding
    // stays one line on the console and says the same in the JSON.
    for (Finding& f : findings) {
        std::string shown;
        for (const char c : f.text) {
            const auto u = static_cast<unsigned char>(c);
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", u);
            shown += (u < 0x20 && c != '\t') || u == 0x7F ? std::string(escape) : std::string(1, c);
        }
        f.text = std::move(shown);
    }
    return findings;
}

std::string Format(const Finding& finding) {
    if (finding.line == 0) return finding.text;
    return "line " + std::to_string(finding.line) + ": " + finding.text;
}

}  // namespace lint
