/*
 * Loads the player's INI file into the global settings, then corrects them. ReadConfig parses the
 * file into ConfigDocument, copies each entry of SettingsTable into its variable, logs the values,
 * clamps the delay and the filtering samples, and finally lets DeriveGeometry work out the display
 * values. ResetConfigForTests undoes this, so that ReadConfig can run again from a clean start.
 */
#include "config/settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <memory>
#include <variant>

#include <share.h>

#include <ext/stdio_filebuf.h>

#include "config/geometry.h"
#include "config/settings_table.h"
#include "base/log.h"

extern "C" {
int iInjectionDelay = 0;
bool bCustomResolution = false;
int iCustomResX = 0;
int iCustomResY = 0;
bool bWindowedMode = false;
bool bBorderlessMode = false;
int iAnisotropicFiltering = 0;
bool bFramebufferFix = false;
bool bSkipIntroLogos = false;
bool bDisableBackgroundInput = false;
bool bDisableCursor = false;
bool bMouseSensitivity = false;
float fMouseSensitivityXMulti = 0.0f;
float fMouseSensitivityYMulti = 0.0f;
int iTextureBufferSizeMB = 0;
bool bAspectFix = false;
bool bHUDFix = false;
bool bFOVFix = false;
}

inipp::IniDocument ConfigDocument;

std::string ConfigFile = ".\\Vellorin.ini";

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a failed open never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

void ReadConfig() {
    // Opened with sharing, so a player's editor holding the file does not keep it from us.
    std::unique_ptr<std::FILE, FileCloser> file(_fsopen(ConfigFile.c_str(), "r", _SH_DENYNO));
    // A missing file is not fatal: the document gains nothing, and the steps below still run with
    // the settings as they stand, down to deriving the geometry from the desktop.
    if (!file) {
        LOG_ERROR("Failed to load config file.");
    } else {
        // A stdio_filebuf made from a FILE* does not close it; the unique_ptr still owns the file
        // and outlives this buffer.
        __gnu_cxx::stdio_filebuf<char> buffer(file.get(), std::ios::in);
        std::istream input(&buffer);
        inipp::ParseStream(ConfigDocument, input);
    }

    // Every setting of the table, in its order; a false result is not reported.
    for (const Setting& setting : SettingsTable) {
        // The pointer type held by the variant selects the bool, int or float overload of
        // ReadValue. Looking up an absent section adds an empty one, so its keys simply are not
        // found and the variables keep their values.
        std::visit([&](auto* variable) {
            inipp::ReadValue(ConfigDocument[setting.section], setting.key, *variable);
        }, setting.value);
    }

    LOG_INFO("Config Parse: iInjectionDelay: %dms", iInjectionDelay);
    // The delay is handed to Sleep as an unsigned count: a negative one would wait for weeks.
    if (iInjectionDelay < 0) {
        iInjectionDelay = 0;
        LOG_INFO("Config Parse: iInjectionDelay value invalid, clamped to 0");
    }
    LOG_INFO("Config Parse: bCustomResolution: %d", bCustomResolution);
    LOG_INFO("Config Parse: iCustomResX: %d", iCustomResX);
    LOG_INFO("Config Parse: iCustomResY: %d", iCustomResY);
    LOG_INFO("Config Parse: bWindowedMode: %d", bWindowedMode);
    LOG_INFO("Config Parse: bBorderlessMode: %d", bBorderlessMode);
    LOG_INFO("Config Parse: iAnisotropicFiltering: %d", iAnisotropicFiltering);
    // The unsigned cast lets one comparison catch both ends: -1 becomes 4294967295 and is clamped
    // to 0, while 20 is clamped to 16.
    if (static_cast<std::uint32_t>(iAnisotropicFiltering) > kMostAnisotropicSamples) {
        iAnisotropicFiltering = std::clamp(iAnisotropicFiltering, 0, kMostAnisotropicSamples);
        LOG_INFO("Config Parse: iAnisotropicFiltering value invalid, clamped to %d", iAnisotropicFiltering);
    }
    LOG_INFO("Config Parse: bFramebufferFix: %d", bFramebufferFix);
    LOG_INFO("Config Parse: bSkipIntroLogos: %d", bSkipIntroLogos);
    LOG_INFO("Config Parse: bDisableCursor: %d", bDisableCursor);
    LOG_INFO("Config Parse: bMouseSensitivity: %d", bMouseSensitivity);
    LOG_INFO("Config Parse: fMouseSensitivityXMulti: %.2f", fMouseSensitivityXMulti);
    LOG_INFO("Config Parse: fMouseSensitivityYMulti: %.2f", fMouseSensitivityYMulti);
    LOG_INFO("Config Parse: iTextureBufferSizeMB: %d", iTextureBufferSizeMB);
    LOG_INFO("Config Parse: bAspectFix: %d", bAspectFix);
    LOG_INFO("Config Parse: bHUDFix: %d", bHUDFix);
    LOG_INFO("Config Parse: bFOVFix: %d", bFOVFix);

    // A borderless window is a windowed game; the windowed line above shows the file's value.
    if (bBorderlessMode) {
        bWindowedMode = true;
        LOG_INFO("Config Parse: Borderless mode enabled.");
    }

    // Must come last: it needs the resolution read above and may overwrite it, along with
    // bAspectFix and bHUDFix. The lines logged above therefore show the file's values, not the
    // final ones.
    DeriveGeometry();
}

void ResetConfigForTests() {
    for (const Setting& setting : SettingsTable) {
        // Empty braces give each type its own zero: false, 0 or 0.0f.
        std::visit([](auto* variable) { *variable = {}; }, setting.value);
    }

    fScreenWidth = 0.0f;
    fScreenHeight = 0.0f;
    fNewAspect = 0.0f;
    // DeriveGeometry only ever sets this flag, so one left over from a narrow screen would send
    // the next wide screen down the narrow branch.
    bNarrowAspect = false;
    fAspectMultiplier = 0.0f;
    fHUDWidth = 0.0f;
    fHUDHeight = 0.0f;
    fHUDWidthOffset = 0.0f;
    fHUDHeightOffset = 0.0f;
    iHUDWidth = 0;
    iHUDHeight = 0;
    iHUDWidthOffset = 0;
    iHUDHeightOffset = 0;
    WideFixesCut = ScreenCut::None;

    // Parsing adds to the document, so old sections and errors would otherwise mix with those of
    // the next file.
    ConfigDocument.sections.clear();
    ConfigDocument.errors.clear();
}
