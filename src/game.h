#pragma once
// Which game the fix was loaded into.

#include <string>

#include <windows.h>

// The game executable's loaded image. In the game: the process's main module, taken while the
// static objects are constructed.
extern HMODULE GameImage;

// Full path of the game executable, one byte per UTF-16 unit (its low 8 bits), and its file name.
extern std::string ExePath;
extern std::string ExeName;

// The three executables, compared exactly (letter case included) with ExeName.
inline constexpr const char* kExeMGS2 = "METAL GEAR SOLID2.exe";
inline constexpr const char* kExeMGS3 = "METAL GEAR SOLID3.exe";
inline constexpr const char* kExeMG = "METAL GEAR.exe";

bool IsGame(const char* exeName);  // ExeName == exeName, exactly

// Takes the game from the caller instead of from the process: its image and the full path of its
// file, which DetectGame then reads in place of the module file name. The offline checker passes
// its mapped copy of a game file; in the game nothing calls this.
void UseGame(HMODULE image, const std::wstring& path);

// Fills ExePath and ExeName from the game image's module file name (or the path given to
// UseGame) and logs what it found.
void DetectGame();
