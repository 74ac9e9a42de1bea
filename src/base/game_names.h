#pragma once
// The three game executables, by the names the fix recognises: exactly these, letter case
// included. Portable: the offline checker's texts use them too.

#include <cstddef>

inline constexpr const char* kExeMGS2 = "METAL GEAR SOLID2.exe";
inline constexpr const char* kExeMGS3 = "METAL GEAR SOLID3.exe";
inline constexpr const char* kExeMG = "METAL GEAR.exe";
inline constexpr const char* kGameExes[] = {kExeMGS2, kExeMGS3, kExeMG};

// The longest path, in UTF-16 units, that the fix reads of the game's own file: the system cuts a
// module file name there (MAX_PATH less its terminating zero), and DetectGame a given path.
inline constexpr std::size_t kLongestGamePath = 259;
