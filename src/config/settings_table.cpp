/*
 * Holds the one list that ties each INI key to its variable, its explanation and its shipped
 * value, and builds texts from it. SettingsTable exposes the list to other code such as
 * ReadConfig. SettingOnWords and SettingAboveWords go from a variable's address back to its entry,
 * to name the setting as a player sees it in the file. ShippedIni walks the list in order and
 * writes the whole file.
 */
#include "config/settings_table.h"

#include "config/settings.h"

namespace {

// Entries of one section must stand together, because ShippedIni starts a new heading whenever the
// section name changes. The shipped text is not a fallback: with Samples missing from the player's
// file, iAnisotropicFiltering stays 0 and not 16, which is the case the last text of each entry
// describes. The pointer's type decides how the value is read, so the shipped text has to suit it.
const Setting kSettings[] = {
    {"Vellorin Parameters", "InjectionDelay", "iInjectionDelay", &iInjectionDelay,
     "Milliseconds to wait before the later fixes are applied (0 = no wait); the game waits,\n"
     "blocked, until the time is up. Before the wait: resolution, framebuffer, window and\n"
     "borderless, intro logos. After it: effects scaling, aspect ratio and FOV, HUD, radar, codec\n"
     "portraits, letterboxing, motion blur, mouse cursor, background input, anisotropic filtering,\n"
     "mouse sensitivity and texture buffer.",
     "0",
     "the later fixes go in without a wait"},
    {"Custom Resolution", "Enabled", "bCustomResolution", &bCustomResolution,
     "Render the game at the resolution below instead of the built-in 1280x720.", "true",
     "the game keeps its own 1280x720, and the framebuffer and window mode fixes stay off"},
    {"Custom Resolution", "Width", "iCustomResX", &iCustomResX,
     "Width in pixels; 0 (here or in Height) uses your desktop's size.", "0",
     "the desktop's width is used"},
    {"Custom Resolution", "Height", "iCustomResY", &iCustomResY,
     "Height in pixels; 0 (here or in Width) uses your desktop's size.", "0",
     "the desktop's height is used"},
    {"Custom Resolution", "Windowed", "bWindowedMode", &bWindowedMode,
     "Play in a window instead of fullscreen (works only with Custom Resolution on).", "false",
     "the game stays full screen"},
    {"Custom Resolution", "Borderless", "bBorderlessMode", &bBorderlessMode,
     "Play in a borderless window covering the screen (turns Windowed on as well).", "false",
     "the window keeps its frame"},
    {"Anisotropic Filtering", "Samples", "iAnisotropicFiltering", &iAnisotropicFiltering,
     "Anisotropic texture filtering, sharper textures at steep angles (MGS 2 and MGS 3): 1 to 16 is\n"
     "the most samples the filter takes, 16 the sharpest; 0 is off and keeps the game's own filtering.\n"
     "Values above 16 count as 16, values below 0 as 0.",
     "16",
     "the game keeps its own texture filtering"},
    {"Framebuffer Fix", "Enabled", "bFramebufferFix", &bFramebufferFix,
     "Make the game's framebuffer match the custom resolution (works only with Custom Resolution on).", "true",
     "the framebuffer keeps the game's own size"},
    {"Skip Intro Logos", "Enabled", "bSkipIntroLogos", &bSkipIntroLogos,
     "Skip the logos shown when the game starts (MGS 2 and MGS 3).", "true",
     "the intro logos play"},
    {"Disable Background Input", "Enabled", "bDisableBackgroundInput", &bDisableBackgroundInput,
     "In a window only (Windowed or Borderless on): changes the game's window-state code. The jump\n"
     "after its windowed-mode test is removed, and its call that shows the window is skipped up to\n"
     "the end of its fullscreen set-up. Nothing else is changed.",
     "false",
     "the game's window-state code stays as it is"},
    {"Disable Mouse Cursor", "Enabled", "bDisableCursor", &bDisableCursor,
     "In windowed mode, hide the mouse cursor over the game.", "true",
     "the mouse cursor shows over the game"},
    {"Mouse Sensitivity", "Enabled", "bMouseSensitivity", &bMouseSensitivity,
     "Scale the mouse axes by the factors below (MGS 3).", "false",
     "the mouse keeps the game's own speed"},
    {"Mouse Sensitivity", "X Multiplier", "fMouseSensitivityXMulti", &fMouseSensitivityXMulti,
     "Horizontal factor: 1.0 is the game's own speed, 2.0 twice as fast.", "1.0",
     "the horizontal axis keeps the game's own scaling"},
    {"Mouse Sensitivity", "Y Multiplier", "fMouseSensitivityYMulti", &fMouseSensitivityYMulti,
     "Vertical factor: 1.0 is the game's own speed, 0.5 half as fast.", "1.0",
     "the vertical axis keeps the game's own scaling"},
    {"Texture Buffer", "SizeMB", "iTextureBufferSizeMB", &iTextureBufferSizeMB,
     "Texture buffer size in megabytes, 17 to 4095 (MG/MG2 and MGS 3); 16 or less, or more than\n"
     "4095, leaves the game's own 16.",
     "128",
     "the game keeps its own 16 MB"},
    {"Fix Aspect Ratio", "Enabled", "bAspectFix", &bAspectFix,
     "Correct the picture's proportions on screens wider or narrower than 16:9.", "true",
     "the picture keeps the game's 16:9 proportions"},
    {"Fix HUD", "Enabled", "bHUDFix", &bHUDFix,
     "Keep the HUD, radar and codec portraits in a centred 16:9 area on other screen shapes (MGS 2 and\n"
     "MGS 3); also removes letterboxing (MGS 2 and MGS 3) and, in a window, motion blur (MGS 2).\n"
     "MG/MG2 always fits its HUD on a screen that is not 16:9, whatever this says.",
     "true",
     "the HUD, radar and codec portraits keep their 16:9 places"},
    {"Fix FOV", "Enabled", "bFOVFix", &bFOVFix,
     "Correct the field of view on screens narrower than 16:9 (MGS 2 and MGS 3).", "true",
     "the field of view stays as the game sets it"},
};

// Ends with a line break; the one ShippedIni puts before each heading then leaves a blank line
// ahead of the first section.
constexpr const char* kHeader =
    "; Vellorin settings. Lines starting with ';' are comments; never put a comment after a value.\n"
    "; On/off settings take the words true or false (lower case only).\n";

// Finds the entry by the address of its variable, not by name or value. The result points into the
// static table, so it stays valid; it is null for a variable that has no entry.
const Setting* SettingOf(const void* variable) {
    for (const Setting& s : kSettings) {
        // The variant holds pointers of three types; turning each into const void* lets them all
        // be compared with the one address.
        if (std::visit([](auto* v) { return static_cast<const void*>(v); }, s.value) == variable) return &s;
    }
    return nullptr;
}

}  // namespace

// A view of the array above, not a copy.
const std::span<const Setting> SettingsTable = kSettings;

std::string SettingOnWords(const bool* variable) {
    const Setting* s = SettingOf(variable);
    // A variable outside the table yields a question mark, so callers always get a text and no
    // null entry is read.
    if (s == nullptr) return "?";
    const std::string section = std::string("[") + s->section + "]";
    // Many sections have a key named Enabled, so the section has to lead: bSkipIntroLogos gives
    // "[Skip Intro Logos] Enabled = true". Other keys come first, as in "Borderless = true in
    // [Custom Resolution]".
    if (std::string(s->key) == "Enabled") return section + " Enabled = true";
    return std::string(s->key) + " = true in " + section;
}

// The limit comes from the caller and is not checked against the entry: iAnisotropicFiltering with
// 0 gives "Samples above 0 in [Anisotropic Filtering]".
std::string SettingAboveWords(const int* variable, int above) {
    const Setting* s = SettingOf(variable);
    if (s == nullptr) return "?";
    return std::string(s->key) + " above " + std::to_string(above) + " in [" + s->section + "]";
}

std::string ShippedIni() {
    std::string text = kHeader;
    std::string section;
    for (const Setting& s : SettingsTable) {
        // Only the previous entry's section is remembered. It starts out empty, so the first entry
        // always writes its heading, while Width, following Enabled in Custom Resolution, adds
        // none.
        if (section != s.section) {
            section = s.section;
            text += "\n[" + section + "]\n";
        }
        // A comment of several lines (parts ending in '\n') gets "; " before each.
        for (const char* line = s.comment; *line != '\0';) {
            // Each pass takes one line, from line up to but not including end, which stops at a
            // line break or at the end of the text.
            const char* end = line;
            while (*end != '\0' && *end != '\n') ++end;
            text += "; " + std::string(line, end) + "\n";
            // Steps over a line break but stays on the terminating zero, which ends the loop;
            // going one further would read past the string. A comment that ended in a line break
            // would therefore add no empty line.
            line = *end == '\n' ? end + 1 : end;
        }
        // The key follows its comment lines, so the two-line comment of SizeMB is written first,
        // each line behind its own semicolon, and then "SizeMB = 128".
        text += std::string(s.key) + " = " + s.shipped + "\n";
    }
    return text;
}
