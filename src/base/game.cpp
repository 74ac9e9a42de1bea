#include "base/game.h"

#include <cstdint>

#include "base/log.h"
#include "patching/image.h"

HMODULE GameImage = GetModuleHandleW(nullptr);
std::string ExePath;
std::string ExeName;

namespace {

bool bGamePathGiven = false;
std::wstring GivenGamePath;

}  // namespace

void UseGame(HMODULE image, const std::wstring& path) {
    GameImage = image;
    GivenGamePath = path;
    bGamePathGiven = true;
}

void UseProcessGame(HMODULE image) {
    GameImage = image;
    GivenGamePath.clear();
    bGamePathGiven = false;
}

bool IsGame(const char* exeName) { return ExeName == exeName; }

void DetectGame() {
    // A given path is cut to the buffer as the system cuts a module file name.
    wchar_t path[MAX_PATH] = {};
    if (bGamePathGiven) {
        GivenGamePath.copy(path, kLongestGamePath);
    } else {
        GetModuleFileNameW(GameImage, path, MAX_PATH);
    }

    // One byte per UTF-16 unit, its low 8 bits: the log shows the path, ExeName is compared.
    ExePath.clear();
    for (const wchar_t* p = path; p < path + MAX_PATH && *p; ++p) {
        ExePath.push_back(static_cast<char>(*p & 0xFF));
    }
    const auto separator = ExePath.find_last_of("/\\");
    ExeName = separator == std::string::npos ? ExePath : ExePath.substr(separator + 1);

    const auto timeDateStamp =
        ImageValue<std::uint32_t>(GameImage, NtHeadersOffset(GameImage) + kTimeDateStamp);

    LOG_INFO("Game Name: %s", ExeName);
    LOG_INFO("Game Path: %s", ExePath);
    LOG_INFO("Game Timestamp: %u", timeDateStamp);

    if (IsGame(kExeMGS2)) {
        LOG_INFO("Detected game is: Metal Gear Solid 2");
    } else if (IsGame(kExeMGS3)) {
        LOG_INFO("Detected game is: Metal Gear Solid 3");
    } else if (IsGame(kExeMG)) {
        LOG_INFO("Detected game is: Metal Gear / Metal Gear 2 (MSX)");
    }
}
