#pragma once
// The game file as the checker holds it: read whole, laid out as its headers say, and mapped as
// the loader maps it, at its preferred base, for the fix's start to run over.

#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include "image_map.h"
#include "report.h"

// The copy of the game: the file mapped as an image, as the loader maps it, at its preferred base.
// Its pages are copy-on-write image pages, on which the fix's writes take the same protections as
// in the game; nothing reaches the file.
struct MappedGame {
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE section = nullptr;
    void* view = nullptr;

    ~MappedGame() {
        if (view) UnmapViewOfFile(view);
        if (section) CloseHandle(section);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
};

// The ranges the headers define that the mapped view lets be read (in address order), and those
// it does not: a section the loader maps without access, as a protected or wrapped executable may
// hold. The game cannot read those, so neither the fix's searches nor the check look there.
struct Readability {
    std::vector<imagemap::Range> readable, unreadable;
};

// The game file, read and mapped as the loader maps it.
struct LoadedGame {
    std::string bytes;
    imagemap::Headers headers;
    std::vector<std::uint8_t> layout;  // what the game can read of the file, laid out; 0 elsewhere
    MappedGame mapped;
    Readability readability;
};

// Reads, lays out and maps the game at path; the line that refuses it (beginning with shown, the
// path as the player gave it) if it is no 64-bit executable or the system maps it otherwise than
// its headers say.
std::optional<std::string> LoadGame(const std::wstring& path, const std::string& shown,
                                    LoadedGame& game);

// Bytes that changed in the mapped copy but that no fix helper reported writing.
std::vector<report::Write> Unreported(const void* view, const std::vector<std::uint8_t>& layout,
                                      const std::vector<imagemap::Range>& readable,
                                      const std::vector<report::Row>& rows);
