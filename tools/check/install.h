#pragma once
// The install beside the game: which DLL names an ASI loader may take for this game and which of
// those files the game's folder holds, every copy of Vellorin in the folders a loader searches,
// and whether Vellorin.ini and a Vellorin.log newer than the fix are there. Gather reads the
// machine and the folder (Windows); everything else only reads what it is given, for the tests.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/instance_marker.h"
#include "image_map.h"
#include "json.h"

namespace install {

// The folders under the game's folder that a loader also loads plugins from.
inline constexpr const char* kPluginFolders[] = {"scripts", "plugins"};

// Whether the system always takes a DLL of this name from its own folder, so that no file of the
// game's folder stands in for it: a name of knownDlls (the machine's KnownDLLs, lower case),
// ntdll.dll, kernel32.dll and kernelbase.dll (in every process before the game's first line),
// and the API set names (api-ms-win-*, ext-ms-*), which name no file at all.
bool SystemsOwn(const std::string& name, const std::set<std::string>& knownDlls);

// The names of imports that a loader may take (in import order), and the others.
struct Names {
    std::vector<imagemap::ImportedModule> loader;
    std::vector<imagemap::ImportedModule> systems;
};
Names LoaderNames(const std::vector<imagemap::ImportedModule>& imports, const std::set<std::string>& knownDlls);

// Whether the laid-out image exports a symbol of this name (its export directory's name table);
// false where a table leaves the image.
bool ExportsName(const std::vector<std::uint8_t>& image, const imagemap::Headers& headers, const char* name);

// The data of the laid-out image's version resource (RT_VERSION, its first name and language): the
// block that VerQueryValueW reads. Empty where there is none or a table leaves the image.
std::vector<std::uint8_t> VersionResource(const std::vector<std::uint8_t>& image, const imagemap::Headers& headers);

// What a file is, for a loader.
enum class Kind {
    Absent,    // no file of that name
    Dll64,     // a PE32+ x64 DLL
    Dll32,     // a 32-bit image (machine i386 or PE32)
    Other,     // anything else: why says what
};

struct File {
    std::string name;            // as the folder spells it (for an absent file, the name looked for)
    Kind kind = Kind::Absent;
    std::string why;             // Other: what it is instead, in words
    std::string product;         // the ProductName of its version resource, empty if it has none
    bool copy = false;           // it exports Vellorin's marker
    bool inSystem = false;       // the system folder holds a DLL of that name
    std::string systemProduct;   // that DLL's ProductName
    bool delayLoad = false;      // a loader name that only the delay-load table gives

    // The system's own DLL, copied beside the game: a file of the system's product name.
    bool SystemsCopy() const { return inSystem && !product.empty() && product == systemProduct; }
    // A 64-bit DLL that may be an ASI loader: neither Vellorin nor the system's own.
    bool MayBeLoader() const { return kind == Kind::Dll64 && !copy && !SystemsCopy(); }
};

// A time as Windows keeps it (100 ns units since 1601), and as the report shows it.
struct Time {
    std::uint64_t ticks = 0;
    std::string text;
};

struct Copy {
    std::string path;  // relative to the game's folder: "Vellorin.asi", "scripts\Old.asi"
    std::string version;  // the ProductVersion of its version resource, empty if none
    Time dated;           // the later of its creation and its last write: when it was put there
};

struct Facts {
    std::string folder;                   // the game's folder, as shown
    std::vector<File> loaders;            // one per loader name, in Names::loader's order
    std::vector<std::string> systemNames; // imported names that a loader cannot take
    std::vector<File> misnamed;           // DLLs of the folder named after a system DLL that no
                                          // loader name gives, and not the system's own
    std::vector<Copy> copies;             // in the folder, then scripts\, then plugins\ (by name)
    bool iniBeside = false;
    std::optional<Time> log;              // Vellorin.log's last write, if it is there
    bool underWine = false;               // the checker runs under Wine (or Proton)
};

// The copy put there last: the one a log must be newer than.
const Copy* Newest(const Facts& facts);

// Whether the install is checked at all: some copy of Vellorin is there. A game checked before
// Vellorin is installed, or elsewhere, has nothing here to judge.
inline bool Judged(const Facts& facts) { return !facts.copies.empty(); }

// Whether a Vellorin.log is there that the newest copy cannot have missed: written after it.
bool FreshLog(const Facts& facts);

// One line per problem, each saying what to do; none for a right install or one not judged.
std::vector<std::string> Problems(const Facts& facts);

// The section as the report prints it, heading and problem lines included.
std::string Format(const Facts& facts, const std::vector<std::string>& problems);

// The facts as the --json file's "install" object (README.md's JSON table).
void WriteJson(json::Writer& w, const Facts& facts, const std::vector<std::string>& problems);

// What the file's kind is, in the report's words: "a 64-bit DLL", "not here", ...
std::string KindText(const File& file);

// Reads the machine and the game's folder (Windows only). image and headers: the game as the
// checker laid it out.
Facts Gather(const std::wstring& gamePath, const std::vector<std::uint8_t>& image, const imagemap::Headers& headers);

}  // namespace install
