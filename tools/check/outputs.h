#pragma once
// The report files the checker writes (--report, --json), kept away from everything it reads and
// from the player's install, and never left half-written: each is written beside its final name
// and then renamed over it.

#include <optional>
#include <string>
#include <vector>

namespace outputs {

// A file the checker must never write: its path, and what it is in the player's words.
struct Guarded {
    std::wstring path;
    std::string what;  // "the game", "the INI the check reads", ...
};

// Whether the two paths name the same file: by the file's identity (volume and file index), so
// that another letter case, another spelling of the path or a hard link count; where either file
// does not exist, by the full path, ignoring letter case.
bool SameFile(const std::wstring& a, const std::wstring& b);

// Why the report may not go to path, or nullopt when it may: it is one of the guarded files, an
// existing executable (it begins with MZ), a folder, a read-only file, or a place where no file
// can be made. The line begins with named, the option and the path as the player gave them.
std::optional<std::string> Refusal(const std::string& named, const std::wstring& path,
                                   const std::vector<Guarded>& guarded);

// Writes bytes to a new file beside path and renames it over path, so that an existing file is
// replaced only by complete new content. False, with path unchanged and nothing left beside it,
// if that cannot be done.
bool Replace(const std::wstring& path, const std::string& bytes);

}  // namespace outputs
