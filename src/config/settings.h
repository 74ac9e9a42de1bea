#pragma once
// The player's settings from ".\Vellorin.ini". All zero or false until ReadConfig runs; the
// caves read some of them, so they have C names.

#include <string>

#include "config/ini.h"

extern "C" {
extern int iInjectionDelay;
extern bool bCustomResolution;
extern int iCustomResX;
extern int iCustomResY;
extern bool bWindowedMode;
extern bool bBorderlessMode;
extern int iAnisotropicFiltering;
extern bool bFramebufferFix;
extern bool bSkipIntroLogos;
extern bool bDisableBackgroundInput;
extern bool bDisableCursor;
extern bool bMouseSensitivity;
extern float fMouseSensitivityXMulti;
extern float fMouseSensitivityYMulti;
extern int iTextureBufferSizeMB;
extern bool bAspectFix;
extern bool bHUDFix;
extern bool bFOVFix;
}

// The most anisotropic filtering samples the game takes: ReadConfig brings iAnisotropicFiltering
// into 0 to this.
inline constexpr int kMostAnisotropicSamples = 16;

// The file ReadConfig reads: ".\Vellorin.ini", relative to the game's current folder. The offline
// checker points it at the file it checks.
extern std::string ConfigFile;

// The parsed configuration file; kept until unload.
extern inipp::IniDocument ConfigDocument;

// Reads ".\Vellorin.ini" into the settings, logs them, applies the corrections and ends with
// DeriveGeometry.
void ReadConfig();

// For tests only: zeroes every setting and derived display value and empties ConfigDocument, as
// they are at load.
void ResetConfigForTests();
