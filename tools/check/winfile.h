#pragma once
// The checker's console and file layer on Windows: paths, folder listings, file reading and what
// it shows on a console. Every other unit of the checker reaches the file system through here.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// UTF-16 text as UTF-8, and back: what the checker shows and writes is UTF-8, paths as they are;
// only the would-be log keeps the game's own byte form of its path (one byte per UTF-16 unit, as
// DetectGame narrows it).
std::string Utf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

// To a console as UTF-16, which it shows whatever its code page; to a pipe or a file as UTF-8.
void Put(std::FILE* stream, const std::string& text);

// The path made absolute by the system; the path itself where it cannot be.
std::wstring FullPath(const std::wstring& path);

// The folder part of the path ("." for a bare name), and its last part as UTF-8.
std::wstring FolderOf(const std::wstring& path);
std::string NameOf(const std::wstring& path);

bool IsFolder(const std::wstring& path);
bool IsFile(const std::wstring& path);

// Whether the file can be read and begins with MZ, as every executable does.
bool BeginsWithMZ(const std::wstring& path);

// The file's first count bytes (fewer if it is shorter), and its size; nullopt if it cannot be
// read as a file. On a console, a large file's reading shows how far it has come.
std::optional<std::string> ReadFile(const std::wstring& path, std::uint64_t count = UINT64_MAX,
                                    std::uint64_t* size = nullptr);

// The files and folders of a folder ("." and ".." aside), by the names the folder spells them, in
// the order the system lists them.
struct FolderEntry {
    std::wstring name;
    bool folder = false;
    std::uint64_t created = 0, written = 0;  // FILETIME ticks
};
std::vector<FolderEntry> EntriesIn(const std::wstring& folder);

// The path with its file name as the folder holds it (the loader reports that spelling).
std::wstring AsStored(const std::wstring& full);

// The INI path as ReadConfig opens it (a byte string in the system's code page); a folder name
// that the code page cannot spell is given in its short form.
std::string ConfigPathFor(const std::wstring& path);

// Started by a double click (or a file dropped on it): the console is the checker's own and
// closes with it, and the checker was started by the Windows shell. A terminal, a script and a
// Linux shell under Wine keep their window.
bool OwnConsole();
