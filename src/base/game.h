#pragma once
// Which game the fix was loaded into.

#include <string>

#include <windows.h>

#include "base/game_names.h"

static_assert(kLongestGamePath == MAX_PATH - 1);

// The game executable's loaded image. In the game: the process's main module, taken while the
// static objects are constructed.
extern HMODULE GameImage;

// Full path of the game executable, one byte per UTF-16 unit (its low 8 bits), and its file name.
extern std::string ExePath;
extern std::string ExeName;


bool IsGame(const char* exeName);  // ExeName == exeName, exactly

// Takes the game from the caller instead of from the process: its image and the full path of its
// file, which DetectGame then reads in place of the module file name. The offline checker passes
// its mapped copy of a game file; in the game nothing calls this.
void UseGame(HMODULE image, const std::wstring& path);

// Back to the process's own game after UseGame: image, and its module file name.
void UseProcessGame(HMODULE image);

// Fills ExePath and ExeName from the game image's module file name (or the path given to
// UseGame) and logs what it found.
void DetectGame();
