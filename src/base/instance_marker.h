#pragma once
// The name of the one export every build of Vellorin.asi carries (dllmain.cpp): a module that
// exports it is a copy of Vellorin, whatever its file is named. Portable: the offline checker
// looks for it in the files beside the game.

// A data export: the build's version string.
inline constexpr const char* kInstanceMarker = "VellorinInstance";
