#pragma once
// Other copies of Vellorin in the process. Every build of Vellorin.asi exports one symbol,
// kInstanceMarker; a module that exports it is a copy of Vellorin, whatever its file is named.
// The first copy that attaches is the one that works; every later one finds it and does nothing.

#include <string>
#include <vector>

#include <windows.h>

#include "base/instance_marker.h"

// The module that holds this code.
HMODULE ThisModule();

// Every module of the process but self that exports the marker, in the loader's order.
std::vector<HMODULE> OtherCopies(HMODULE self);

// A module's file name, one byte per UTF-16 unit (its low 8 bits), as the log shows the game's.
std::string ModulePathForLog(HMODULE module);

// Logs one line for each other copy loaded: it stood aside at its attach, since this copy was
// loaded first. The start runs this right after opening the log.
void ReportOtherCopies();
