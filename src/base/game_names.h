#pragma once
// The three game executables, by the names the fix recognises: exactly these, letter case
// included. Portable: the offline checker's texts use them too.

inline constexpr const char* kExeMGS2 = "METAL GEAR SOLID2.exe";
inline constexpr const char* kExeMGS3 = "METAL GEAR SOLID3.exe";
inline constexpr const char* kExeMG = "METAL GEAR.exe";
inline constexpr const char* kGameExes[] = {kExeMGS2, kExeMGS3, kExeMG};
