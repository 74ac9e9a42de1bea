/*
 * Parses INI text line by line into named sections of key and value strings, and converts a value
 * to a type only when it is asked for. ParseStream puts its syntax questions to the document's
 * Format, and collects the lines it rejects beside the sections. The ReadValue overloads share
 * Convert, which leaves the destination alone unless the whole text fits the type.
 */
#include "config/ini.h"

#include <locale>
#include <sstream>

namespace inipp {

namespace {

// The classic locale's space class; bytes from 0x80 up are never whitespace.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void TrimLeft(std::string& text) {
    std::size_t first = 0;
    while (first < text.size() && IsSpace(text[first])) ++first;
    text.erase(0, first);
}

void TrimRight(std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && IsSpace(text[end - 1])) --end;
    text.erase(end);
}

// Formatted stream input in the classic locale, truth values as words; the whole text must
// convert, trailing whitespace aside.
template <typename T>
bool Convert(const Section& section, const std::string& key, T& destination) {
    const auto entry = section.find(key);
    if (entry == section.end()) return false;

    std::istringstream input(entry->second);
    // A new stream takes the global locale; the classic one keeps '.' as the decimal point and no
    // digit grouping.
    input.imbue(std::locale::classic());
    T value{};
    if (!(input >> std::boolalpha >> value)) return false;
    // For an int, "1.5" converts to 1 and leaves ".5"; the '.' read here refuses the value.
    char rest;
    if (input >> rest) return false;
    destination = value;
    return true;
}

}  // namespace

Format::Format()
    : charSectionStart('['), charSectionEnd(']'), charAssign('='), charComment(';'),
      charInterpol('$'), charInterpolStart('{'), charInterpolSep(':'), charInterpolEnd('}') {}

bool Format::StartsSection(char c) const { return c == charSectionStart; }
bool Format::EndsSection(char c) const { return c == charSectionEnd; }
bool Format::IsAssignment(char c) const { return c == charAssign; }
bool Format::StartsComment(char c) const { return c == charComment; }

IniDocument::IniDocument() : format(std::make_shared<Format>()) {}

void ParseStream(IniDocument& document, std::istream& input) {
    const Format& format = *document.format;
    std::string sectionName;
    std::string line;
    while (std::getline(input, line)) {
        TrimLeft(line);
        TrimRight(line);
        if (line.empty()) continue;

        std::size_t assignment = 0;
        while (assignment < line.size() && !format.IsAssignment(line[assignment])) ++assignment;

        if (format.StartsComment(line.front())) continue;

        if (format.StartsSection(line.front())) {
            // "[]" names the empty section, the same one that takes keys standing before any
            // header.
            if (line.size() >= 2 && format.EndsSection(line.back())) {
                sectionName = line.substr(1, line.size() - 2);
            } else {
                document.errors.push_back(line);
            }
            continue;
        }

        if (assignment == line.size() || assignment == 0) {
            document.errors.push_back(line);
            continue;
        }

        // "Width = 1920" has its '=' at index 6: the key "Width " loses its last blank, the value
        // " 1920" its first. A later '=' stays in the value.
        std::string key = line.substr(0, assignment);
        TrimRight(key);
        std::string value = line.substr(assignment + 1);
        TrimLeft(value);

        // The first value of a key stays; a repeated key is a rejected line.
        if (!document[sectionName].emplace(std::move(key), std::move(value)).second) {
            // Key and value may have been moved from even when nothing was inserted, so the intact
            // line is recorded.
            document.errors.push_back(line);
        }
    }
}

bool ReadValue(const Section& section, const std::string& key, bool& destination) {
    return Convert(section, key, destination);
}

bool ReadValue(const Section& section, const std::string& key, int& destination) {
    return Convert(section, key, destination);
}

bool ReadValue(const Section& section, const std::string& key, float& destination) {
    return Convert(section, key, destination);
}

}  // namespace inipp
