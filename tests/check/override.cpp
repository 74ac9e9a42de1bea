// For the tests only, linked into VellorinCheckOverride.exe and never into the shipped checker
// or the game: the fix's signature searches (PatternScan, wrapped by the linker) look for
// another signature in place of a shipped one, so that a test can run the fix with a proposal
// pasted into a site's declaration. VELLORIN_CHECK_SIGNATURES holds "SHIPPED=PROPOSED" pairs
// separated by ";"; every other search is the fix's own.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

extern "C" std::uint8_t* __real__Z11PatternScanPKvPKc(const void* base, const char* signature);

namespace {

std::map<std::string, std::string> Replacements() {
    std::map<std::string, std::string> table;
    const char* value = std::getenv("VELLORIN_CHECK_SIGNATURES");
    const std::string text = value != nullptr ? value : "";
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(at, end - at);
        const std::size_t equals = pair.find('=');
        if (equals != std::string::npos) table[pair.substr(0, equals)] = pair.substr(equals + 1);
        at = end + 1;
    }
    return table;
}

}  // namespace

extern "C" std::uint8_t* __wrap__Z11PatternScanPKvPKc(const void* base, const char* signature) {
    static const std::map<std::string, std::string> replacements = Replacements();
    const auto found = replacements.find(signature);
    return __real__Z11PatternScanPKvPKc(base, found == replacements.end() ? signature : found->second.c_str());
}
