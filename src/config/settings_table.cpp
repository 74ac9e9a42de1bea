#include "config/settings_table.h"

#include "config/settings.h"

namespace {

const Setting kSettings[] = {
    {"Vellorin Parameters", "InjectionDelay", "iInjectionDelay", &iInjectionDelay,
     "Milliseconds to wait before the widescreen, HUD and input fixes are applied (0 = no wait).", "0"},
    {"Custom Resolution", "Enabled", "bCustomResolution", &bCustomResolution,
     "Render the game at the resolution below instead of the built-in 1280x720.", "true"},
    {"Custom Resolution", "Width", "iCustomResX", &iCustomResX,
     "Width in pixels; 0 uses your desktop's width.", "0"},
    {"Custom Resolution", "Height", "iCustomResY", &iCustomResY,
     "Height in pixels; 0 uses your desktop's height.", "0"},
    {"Custom Resolution", "Windowed", "bWindowedMode", &bWindowedMode,
     "Play in a window instead of fullscreen (works only with Custom Resolution on).", "false"},
    {"Custom Resolution", "Borderless", "bBorderlessMode", &bBorderlessMode,
     "Play in a borderless window covering the screen (turns Windowed on as well).", "false"},
    {"Anisotropic Filtering", "Samples", "iAnisotropicFiltering", &iAnisotropicFiltering,
     "Texture filtering samples, 0 (off) to 16; sharper textures at steep angles (MGS 2 and MGS 3).", "16"},
    {"Framebuffer Fix", "Enabled", "bFramebufferFix", &bFramebufferFix,
     "Make the game's framebuffer match the custom resolution (works only with Custom Resolution on).", "true"},
    {"Skip Intro Logos", "Enabled", "bSkipIntroLogos", &bSkipIntroLogos,
     "Skip the logos shown when the game starts (MGS 2 and MGS 3).", "true"},
    {"Disable Background Input", "Enabled", "bDisableBackgroundInput", &bDisableBackgroundInput,
     "In windowed mode, stop the game reacting to input while its window is in the background.", "false"},
    {"Disable Mouse Cursor", "Enabled", "bDisableCursor", &bDisableCursor,
     "In windowed mode, hide the mouse cursor over the game.", "true"},
    {"Mouse Sensitivity", "Enabled", "bMouseSensitivity", &bMouseSensitivity,
     "Scale the mouse axes by the factors below (MGS 3).", "false"},
    {"Mouse Sensitivity", "X Multiplier", "fMouseSensitivityXMulti", &fMouseSensitivityXMulti,
     "Horizontal factor: 1.0 is the game's own speed, 2.0 twice as fast.", "1.0"},
    {"Mouse Sensitivity", "Y Multiplier", "fMouseSensitivityYMulti", &fMouseSensitivityYMulti,
     "Vertical factor: 1.0 is the game's own speed, 0.5 half as fast.", "1.0"},
    {"Texture Buffer", "SizeMB", "iTextureBufferSizeMB", &iTextureBufferSizeMB,
     "Texture buffer size in megabytes; the game's own is 16, and values of 16 or less leave it (MG/MG2 and MGS 3).",
     "128"},
    {"Fix Aspect Ratio", "Enabled", "bAspectFix", &bAspectFix,
     "Correct the picture's proportions on screens wider or narrower than 16:9.", "true"},
    {"Fix HUD", "Enabled", "bHUDFix", &bHUDFix,
     "Keep the HUD, radar and codec portraits in a centred 16:9 area on other screen shapes.", "true"},
    {"Fix FOV", "Enabled", "bFOVFix", &bFOVFix,
     "Correct the field of view on screens narrower than 16:9 (MGS 2 and MGS 3).", "true"},
};

constexpr const char* kHeader =
    "; Vellorin settings. Lines starting with ';' are comments; never put a comment after a value.\n"
    "; On/off settings take the words true or false (lower case only).\n";

}  // namespace

const std::span<const Setting> SettingsTable = kSettings;

std::string ShippedIni() {
    std::string text = kHeader;
    std::string section;
    for (const Setting& s : SettingsTable) {
        if (section != s.section) {
            section = s.section;
            text += "\n[" + section + "]\n";
        }
        text += std::string("; ") + s.comment + "\n" + s.key + " = " + s.shipped + "\n";
    }
    return text;
}
