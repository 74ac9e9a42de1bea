#pragma once
// The install beside the game: which of the names an ASI loader is built under the game loads,
// which of those files the game's folder holds and whether each is the loader, every copy of
// Vellorin in the folders the loader loads plugins from, the loader's own settings that keep it
// from loading them, and whether Vellorin.ini and a Vellorin.log of this copy are there. Gather
// reads the machine and the folder (Windows); everything else only reads what it is given, for
// the tests.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/instance_marker.h"
#include "image_map.h"
#include "json.h"

namespace install {

// The folders under the game's folder that the loader also loads plugins from; it loads them
// from each of their direct subfolders too.
inline constexpr const char* kPluginFolders[] = {"scripts", "plugins"};
// The loader's folder of plugins put there by an update; no subfolders.
inline constexpr const char* kUpdateFolder = "update";

// The export by which the ASI loader marks itself.
inline constexpr const char* kLoaderMarker = "IsUltimateASILoader";

// The DLL names the loader's 64-bit builds are made under, lower case: a game that loads one of
// them loads the loader in its place.
inline constexpr const char* kLoaderNames[] = {
    "d3d9.dll",      "d3d10.dll",     "d3d11.dll",     "d3d12.dll",     "dxgi.dll",       "dinput8.dll",
    "dsound.dll",    "version.dll",   "wininet.dll",   "winmm.dll",     "winhttp.dll",    "binkw64.dll",
    "bink2w64.dll",  "xinput1_1.dll", "xinput1_2.dll", "xinput1_3.dll", "xinput1_4.dll", "xinput9_1_0.dll",
    "xinputuap.dll",
};

// Text read from a file, as one line shows it: each control character as \xNN.
std::string Shown(const std::string& text);

// Whether the loader is built under this DLL name (any letter case).
bool IsLoaderName(const std::string& name);

// Whether the system always takes a DLL of this name from its own folder, so that no file of the
// game's folder stands in for it: a name of knownDlls (the machine's KnownDLLs, lower case),
// ntdll.dll, kernel32.dll and kernelbase.dll (in every process before the game's first line),
// and the API set names (api-ms-win-*, ext-ms-*), which name no file at all.
bool SystemsOwn(const std::string& name, const std::set<std::string>& knownDlls);

// The game's imports that the loader may stand in for (loader names the system does not take
// from its own folder: the import table's first, then the delay-load table's), and the others.
struct Names {
    std::vector<imagemap::ImportedModule> loader;
    std::vector<imagemap::ImportedModule> others;
};
Names LoaderNames(const std::vector<imagemap::ImportedModule>& imports, const std::set<std::string>& knownDlls);

// Reads n bytes at an RVA of an image into out; false where they are not all inside it.
using ReadAt = std::function<bool(std::uint64_t rva, std::size_t n, std::uint8_t* out)>;
// The reader of a laid-out image.
ReadAt FromLayout(const std::vector<std::uint8_t>& image);

// Whether the image exports a symbol of this name (its export directory's name table); false
// where a table leaves the image.
bool ExportsName(const ReadAt& image, const imagemap::Headers& headers, const char* name);
bool ExportsName(const std::vector<std::uint8_t>& image, const imagemap::Headers& headers, const char* name);

// The data of the image's version resource (RT_VERSION, its first name and language). Empty where
// there is none or a table leaves the image.
std::vector<std::uint8_t> VersionResource(const ReadAt& image, const imagemap::Headers& headers);
std::vector<std::uint8_t> VersionResource(const std::vector<std::uint8_t>& image, const imagemap::Headers& headers);

// A string value ("ProductName", "CompanyName", "ProductVersion") of a version block in either
// layout (UTF-16 keys, or the 16-bit one's ANSI keys), from the string table that its translation
// table names first, or its first string table; empty if none. Reads only inside the block.
std::string VersionValue(const std::vector<std::uint8_t>& block, const std::string& field);

// The DLL names of the image's import table (not the delay-load table), in table order.
std::vector<std::string> ImportNames(const ReadAt& image, const imagemap::Headers& headers);

// The version in a log's banner line ("... | Vellorin v0.9 loaded"), empty where no line of the
// text is one.
std::string BannerVersion(const std::string& logText);

// What a file is, for a loader.
enum class Kind {
    Absent,    // no file of that name
    Dll64,     // a PE32+ x64 DLL
    Dll32,     // a 32-bit image (machine i386 or PE32)
    Other,     // anything else, a folder included: why says what
};

struct File {
    std::string name;            // as the folder spells it (for an absent file, the name looked for)
    Kind kind = Kind::Absent;
    std::string why;             // Other: what it is instead, in words
    std::string product;         // the ProductName of its version resource, empty if it has none
    std::string company;         // its CompanyName
    bool copy = false;           // it exports Vellorin's marker
    bool marked = false;         // it exports the loader's marker
    bool delayLoad = false;      // a loader name that only the delay-load table gives
    std::string via;             // a loader name the game does not import: the DLL it imports that
                                 // loads this one

    // A system or runtime DLL: its version resource names Microsoft as its maker.
    bool Microsoft() const;
    // The ASI loader: a 64-bit DLL that carries the loader's marker.
    bool IsLoader() const { return kind == Kind::Dll64 && marked && !copy; }
};

// A time as Windows keeps it (100 ns units since 1601), and as the report shows it.
struct Time {
    std::uint64_t ticks = 0;
    std::string text;
};

struct Copy {
    std::string path;     // relative to the game's folder: "Vellorin.asi", "scripts\old\Old.asi"
    std::string version;  // the ProductVersion of its version resource, empty if none
    Time dated;           // the later of its creation and its last write: when it was put there
};

// A line of the loader's option files in its [GlobalSets] section.
struct Option {
    std::string file;  // relative to the game's folder
    int line = 0;
    std::string key;   // LoadPlugins or LoadFromScriptsOnly, as the file spells it
    long value = 0;    // as the loader reads a number: its leading digits, 0 without any
};

// What stands in the folder under a name the check looks for (Vellorin.ini, Vellorin.log).
enum class Entry { Absent, File, Folder };

struct Facts {
    std::string folder;                   // the game's folder, as shown
    std::vector<File> loaders;            // one per loader name the game loads, in Names::loader's
                                          // order; where it imports none, those it loads through
                                          // a DLL it imports
    std::vector<std::string> otherNames;  // the game's other imports, which no loader stands in for
    std::vector<File> misnamed;           // the loader under a name that is none of loaders'
    std::vector<Copy> copies;             // in the folder, scripts\ and its subfolders, plugins\ and
                                          // its subfolders, update\ (each by name)
    std::string notACopy;                 // what Vellorin.asi is where it is no copy (a folder, ...)
    std::vector<Option> options;          // the loader's settings, in the order it reads them
    Entry ini = Entry::Absent;
    Entry logEntry = Entry::Absent;
    std::optional<Time> log;              // Vellorin.log's last write, if it is a file
    std::string logVersion;               // the version its banner names, empty if none
    bool underWine = false;               // the checker runs under Wine (or Proton)
};

// The first file that is the loader under a name the game loads, or null.
const File* FirstLoader(const Facts& facts);

// The copy put there last: the one a log must be newer than.
const Copy* Newest(const Facts& facts);

// The copy to keep of several: the newest version (the first listed of those), or null.
const Copy* ToKeep(const Facts& facts);

// Whether the install is checked at all: some copy of Vellorin, or a Vellorin.asi, is there. A
// game checked before Vellorin is installed, or elsewhere, has nothing here to judge.
inline bool Judged(const Facts& facts) { return !facts.copies.empty() || !facts.notACopy.empty(); }

// Whether the Vellorin.log there is one this install wrote: its banner names the version of the
// copy to keep (where both say one), and it was written after the newest copy was put there.
bool FreshLog(const Facts& facts);

// One line per problem, each saying what to do; none for a right install or one not judged.
std::vector<std::string> Problems(const Facts& facts);

// The section as the report prints it, heading and problem lines included.
std::string Format(const Facts& facts, const std::vector<std::string>& problems);

// The facts as the --json file's "install" object (README.md's JSON table).
void WriteJson(json::Writer& w, const Facts& facts, const std::vector<std::string>& problems);

// What the file's kind is, in the report's words: "a 64-bit DLL", "not here", ...
std::string KindText(const File& file);

// The [GlobalSets] lines of an option file that set LoadPlugins or LoadFromScriptsOnly.
std::vector<Option> ReadOptions(const std::string& file, const std::string& text);

// Reads the machine and the game's folder (Windows only). image and headers: the game as the
// checker laid it out.
Facts Gather(const std::wstring& gamePath, const std::vector<std::uint8_t>& image, const imagemap::Headers& headers);

}  // namespace install
