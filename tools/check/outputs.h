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
// does not exist, or names a device, by the full path, ignoring letter case.
bool SameFile(const std::wstring& a, const std::wstring& b);

// Whether the path's last part is a device's name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to
// LPT9), with any extension: Windows opens the device, not a file.
bool IsDeviceName(const std::wstring& path);

// Why the report may not go to path, or nullopt when it may: a device's name or something else
// that is no regular file (a pipe), one of the guarded files, an existing executable (it begins
// with MZ), a folder, a read-only file, or a place where no file can be made. The line begins
// with named, the option and the path as the player gave them. A device is told by its name
// before anything is opened.
std::optional<std::string> Refusal(const std::string& named, const std::wstring& path,
                                   const std::vector<Guarded>& guarded);

// A report file and its whole content.
struct Output {
    std::wstring path;
    std::string bytes;
};

// Writes each file's content to a new file beside it and, once all are complete, renames each
// over its path, so that an existing file is replaced only by complete new content and a run
// that cannot write one of them writes none. Returns the path that could not be written, with
// nothing left beside any, or nullopt.
std::optional<std::wstring> Replace(const std::vector<Output>& files);

}  // namespace outputs
