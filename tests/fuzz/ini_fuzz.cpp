// Arbitrary bytes as an INI file: parse them, then look up every section found and a few that
// are not there, and read every value as each type.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "config/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    inipp::IniDocument document;
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    inipp::ParseStream(document, input);

    std::vector<std::string> names;
    for (const auto& entry : document.sections) names.push_back(entry.first);
    names.push_back("Custom Resolution");
    names.push_back("");

    for (const auto& name : names) {
        const inipp::Section& section = document[name];
        for (const auto& entry : section) {
            bool flag = false;
            int number = 0;
            float factor = 0.0f;
            inipp::ReadValue(section, entry.first, flag);
            inipp::ReadValue(section, entry.first, number);
            inipp::ReadValue(section, entry.first, factor);
        }
        bool flag = false;
        int number = 0;
        float factor = 0.0f;
        inipp::ReadValue(section, "Enabled", flag);
        inipp::ReadValue(section, "Width", number);
        inipp::ReadValue(section, "X Multiplier", factor);
    }
    return 0;
}
