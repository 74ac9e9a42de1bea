#pragma once
// Which game the fix was loaded into.

#include <string>

#include <windows.h>

// Base of the process's main module: the game executable's loaded image.
extern const HMODULE GameImage;

// Full path of the game executable, one byte per UTF-16 unit (its low 8 bits), and its file name.
extern std::string ExePath;
extern std::string ExeName;

// The three executables, compared exactly (letter case included) with ExeName.
inline constexpr const char* kExeMGS2 = "METAL GEAR SOLID2.exe";
inline constexpr const char* kExeMGS3 = "METAL GEAR SOLID3.exe";
inline constexpr const char* kExeMG = "METAL GEAR.exe";

bool IsGame(const char* exeName);  // ExeName == exeName, exactly

// Fills ExePath and ExeName from the game image's module file name and logs what it found.
void DetectGame();
