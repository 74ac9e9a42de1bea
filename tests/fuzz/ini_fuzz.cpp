// Arbitrary bytes as an INI file. Beyond not crashing, the document must hold what the reader
// promises: keys never empty, keys, values and rejected lines with no white space around them
// and no line break or (keys) '=' inside, look-ups that fail leave the destination as it was,
// and the same bytes always give the same document.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "config/ini.h"

namespace {

#define CHECK(condition)                                                            \
    do {                                                                            \
        if (!(condition)) {                                                         \
            std::fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                           \
        }                                                                           \
    } while (false)

// White space as the classic locale has it; no byte from 0x80 up.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool Trimmed(const std::string& text) {
    return text.empty() || (!IsSpace(text.front()) && !IsSpace(text.back()));
}

inipp::IniDocument Parse(const std::string& bytes) {
    inipp::IniDocument document;
    std::istringstream input(bytes);
    inipp::ParseStream(document, input);
    return document;
}

void CheckEntries(const inipp::IniDocument& document) {
    for (const auto& [name, section] : document.sections) {
        CHECK(name.find('\n') == std::string::npos);
        for (const auto& [key, value] : section) {
            CHECK(!key.empty());
            CHECK(Trimmed(key));
            CHECK(Trimmed(value));
            CHECK(key.find('=') == std::string::npos);
            CHECK(key.find('\n') == std::string::npos);
            CHECK(value.find('\n') == std::string::npos);
        }
    }
    for (const std::string& line : document.errors) {
        CHECK(!line.empty());
        CHECK(Trimmed(line));
    }
}

// A look-up that fails must leave every bit of the destination as it was.
template <typename T>
void CheckUntouchedOnFailure(const inipp::Section& section, const std::string& key, T sentinel) {
    T destination = sentinel;
    if (!inipp::ReadValue(section, key, destination)) {
        CHECK(std::memcmp(&destination, &sentinel, sizeof destination) == 0);
    }
}

void CheckLookUps(const inipp::Section& section, const std::string& key) {
    CheckUntouchedOnFailure(section, key, false);
    CheckUntouchedOnFailure(section, key, true);
    CheckUntouchedOnFailure(section, key, 0x5EED5EED);
    CheckUntouchedOnFailure(section, key, -1);
    float quiet;  // a NaN with a payload: no conversion yields these bits
    const std::uint32_t bits = 0x7FC0BEEFu;
    std::memcpy(&quiet, &bits, sizeof quiet);
    CheckUntouchedOnFailure(section, key, quiet);
    CheckUntouchedOnFailure(section, key, 2.5f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    inipp::IniDocument document = Parse(bytes);
    CheckEntries(document);

    // The same bytes again: the same document.
    const inipp::IniDocument again = Parse(bytes);
    CHECK(again.sections == document.sections);
    CHECK(again.errors == document.errors);

    std::vector<std::string> names;
    for (const auto& entry : document.sections) names.push_back(entry.first);
    names.push_back("Custom Resolution");
    names.push_back("");

    for (const auto& name : names) {
        const inipp::Section& section = document[name];
        for (const auto& entry : section) CheckLookUps(section, entry.first);
        CheckLookUps(section, "Enabled");
        CheckLookUps(section, "Width");
        CheckLookUps(section, "X Multiplier");
    }
    return 0;
}
