#include "install.h"

#include "patching/imports.h"
#include "winfile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <windows.h>

#include <winver.h>

namespace install {

namespace {

template <typename T>
T Read(const std::vector<std::uint8_t>& image, std::uint64_t offset) {
    T value{};
    if (offset + sizeof value <= image.size()) std::memcpy(&value, image.data() + offset, sizeof value);
    return value;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// "a, b or c"
std::string OneOf(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    }
    return text;
}

std::vector<std::string> LoaderNameList(const Facts& facts) {
    std::vector<std::string> names;
    for (const File& f : facts.loaders) names.push_back(f.name);
    return names;
}

const File* FirstLoader(const Facts& facts) {
    for (const File& f : facts.loaders) {
        if (f.MayBeLoader()) return &f;
    }
    return nullptr;
}

// Where the log says the loader did not load the fix, what more to look at under Wine.
std::string WineHint(const Facts& facts) {
    const File* loader = FirstLoader(facts);
    if (!facts.underWine || loader == nullptr) return "";
    std::string stem = AsciiLower(loader->name);
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".dll") == 0) stem.resize(stem.size() - 4);
    return " (under Wine or Proton the game takes Wine's own " + loader->name +
           " unless its launch options say WINEDLLOVERRIDES=\"" + stem + "=n,b\" %command%)";
}

}  // namespace

bool SystemsOwn(const std::string& name, const std::set<std::string>& knownDlls) {
    const std::string lower = AsciiLower(name);
    if (StartsWith(lower, "api-ms-win-") || StartsWith(lower, "ext-ms-")) return true;
    for (const char* always : {"ntdll.dll", "kernel32.dll", "kernelbase.dll"}) {
        if (lower == always) return true;
    }
    return knownDlls.count(lower) != 0;
}

Names LoaderNames(const std::vector<imagemap::ImportedModule>& imports, const std::set<std::string>& knownDlls) {
    Names names;
    for (const imagemap::ImportedModule& m : imports) {
        (SystemsOwn(m.name, knownDlls) ? names.systems : names.loader).push_back(m);
    }
    return names;
}

bool ExportsName(const std::vector<std::uint8_t>& image, const imagemap::Headers& headers, const char* name) {
    // Data directory 0 of the optional header, which follows the 4-byte signature and the
    // 20-byte file header; its fixed part is 112 bytes.
    const std::uint64_t optional = std::uint64_t{headers.ntHeaders} + 24;
    if (Read<std::uint32_t>(image, optional + 108) < 1) return false;
    const std::uint64_t directory = Read<std::uint32_t>(image, optional + 112);
    if (directory == 0 || directory + 40 > image.size()) return false;
    const std::uint64_t count = Read<std::uint32_t>(image, directory + 24);   // NumberOfNames
    const std::uint64_t names = Read<std::uint32_t>(image, directory + 32);   // AddressOfNames
    if (names + 4 * count > image.size()) return false;
    const std::size_t length = std::strlen(name);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = Read<std::uint32_t>(image, names + 4 * i);
        if (at + length + 1 <= image.size() && std::memcmp(image.data() + at, name, length + 1) == 0) return true;
    }
    return false;
}

std::vector<std::uint8_t> VersionResource(const std::vector<std::uint8_t>& image, const imagemap::Headers& headers) {
    // Data directory 2; each level of the tree is a directory (16 bytes, then its named and its
    // numbered entries, 8 bytes each) at an offset from the tree's start, the last a data entry.
    const std::uint64_t optional = std::uint64_t{headers.ntHeaders} + 24;
    if (Read<std::uint32_t>(image, optional + 108) < 3) return {};
    const std::uint64_t root = Read<std::uint32_t>(image, optional + 112 + 2 * 8);
    if (root == 0 || root >= image.size()) return {};
    constexpr std::uint32_t kSubdirectory = 0x80000000;
    constexpr std::uint32_t kVersion = 16;  // RT_VERSION
    // The entry of the directory at offset that has the id (or the first entry, for id 0).
    const auto entry = [&](std::uint64_t directory, std::uint32_t id) -> std::optional<std::uint32_t> {
        const std::uint64_t at = root + directory;
        const std::uint64_t named = Read<std::uint16_t>(image, at + 12), numbered = Read<std::uint16_t>(image, at + 14);
        if (at + 16 + 8 * (named + numbered) > image.size()) return std::nullopt;
        for (std::uint64_t i = id == 0 ? 0 : named; i < named + numbered; ++i) {
            if (id == 0 || Read<std::uint32_t>(image, at + 16 + 8 * i) == id) {
                return Read<std::uint32_t>(image, at + 16 + 8 * i + 4);
            }
        }
        return std::nullopt;
    };
    const auto type = entry(0, kVersion);
    if (!type || !(*type & kSubdirectory)) return {};
    const auto name = entry(*type & ~kSubdirectory, 0);
    if (!name || !(*name & kSubdirectory)) return {};
    const auto language = entry(*name & ~kSubdirectory, 0);
    if (!language || (*language & kSubdirectory) || root + *language + 16 > image.size()) return {};
    const std::uint64_t data = Read<std::uint32_t>(image, root + *language);
    const std::uint64_t size = Read<std::uint32_t>(image, root + *language + 4);
    if (data == 0 || data + size > image.size()) return {};
    return {image.begin() + data, image.begin() + data + size};
}

const Copy* Newest(const Facts& facts) {
    const Copy* newest = nullptr;
    for (const Copy& c : facts.copies) {
        if (newest == nullptr || c.dated.ticks > newest->dated.ticks) newest = &c;
    }
    return newest;
}

bool FreshLog(const Facts& facts) {
    const Copy* newest = Newest(facts);
    return newest != nullptr && facts.log && facts.log->ticks >= newest->dated.ticks;
}

namespace {

// A file the game loads that is not a 64-bit DLL: the game cannot start with it, or the loader it
// was meant to be never runs. True if there is one.
bool LoaderProblems(const Facts& facts, std::vector<std::string>& problems) {
    bool badLoader = false;
    for (const File& f : facts.loaders) {
        if (f.kind == Kind::Dll32) {
            problems.push_back(Quoted(f.name) + " is a 32-bit DLL, which the 64-bit game cannot load: put the "
                               "loader's 64-bit (x64) DLL in its place.");
            badLoader = true;
        } else if (f.kind == Kind::Other) {
            problems.push_back(Quoted(f.name) + " is not a 64-bit DLL (" + f.why +
                               "): put the loader's 64-bit (x64) DLL in its place.");
            badLoader = true;
        }
    }
    return badLoader;
}

// No loader under a name the game loads, unless a log written since the install shows that
// something loaded Vellorin all the same.
void MissingLoader(const Facts& facts, std::vector<std::string>& problems) {
    if (FirstLoader(facts) != nullptr || FreshLog(facts)) return;
    const std::vector<std::string> names = LoaderNameList(facts);
    if (names.empty()) {
        problems.push_back("No DLL name for an ASI loader: every DLL the game imports is one the system takes "
                           "from its own folder, so no loader beside the game is ever loaded; Vellorin needs "
                           "another way into this game.");
    } else if (!facts.misnamed.empty()) {
        for (const File& f : facts.misnamed) {
            problems.push_back(Quoted(f.name) + " is named after a system DLL that the game does not load "
                               "itself, so Windows may never load it: if it is the ASI loader, rename it to " +
                               OneOf(names) + ".");
        }
    } else {
        problems.push_back("No ASI loader: the game's folder holds no DLL under a name the game loads. Put the "
                           "loader's 64-bit DLL there as " + OneOf(names) + ".");
    }
}

// More than one copy, the INI and the log.
void FolderProblems(const Facts& facts, std::vector<std::string>& problems) {
    if (facts.copies.size() > 1) {
        std::string list;
        for (const Copy& c : facts.copies) {
            list += (list.empty() ? "" : ", ") + Quoted(c.path) + " (" +
                    (c.version.empty() ? "no version" : c.version) + ")";
        }
        problems.push_back(std::to_string(facts.copies.size()) + " copies of Vellorin: " + list +
                           "; the first loaded works and the others do nothing. Keep one: delete the others or "
                           "move them out of these folders.");
    }
    if (!facts.iniBeside) {
        problems.push_back("No Vellorin.ini beside the game, so every fix stays off: copy Vellorin.ini into the "
                           "game's folder.");
    }
    const std::string notLoaded = "if you have started the game since installing Vellorin, the loader did not load "
                                  "it" + WineHint(facts) + "; otherwise start the game once and check again.";
    if (!facts.log) {
        problems.push_back("No Vellorin.log beside the game: " + notLoaded);
    } else if (!FreshLog(facts)) {
        const Copy* newest = Newest(facts);
        problems.push_back("Vellorin.log (written " + facts.log->text + ") is older than " + Quoted(newest->path) +
                           " (dated " + newest->dated.text + "): " + notLoaded);
    }
}

}  // namespace

std::vector<std::string> Problems(const Facts& facts) {
    std::vector<std::string> problems;
    if (!Judged(facts)) return problems;
    if (!LoaderProblems(facts, problems)) MissingLoader(facts, problems);
    FolderProblems(facts, problems);
    return problems;
}

std::string KindText(const File& f) {
    std::string text;
    switch (f.kind) {
        case Kind::Absent: return "not here";
        case Kind::Dll64: text = "a 64-bit DLL"; break;
        case Kind::Dll32: text = "a 32-bit DLL"; break;
        case Kind::Other: return "not a 64-bit DLL: " + f.why;
    }
    if (f.copy) text += ", a copy of Vellorin";
    if (f.SystemsCopy()) return text + ", the system's own (product \"" + f.product + "\")";
    if (f.kind == Kind::Dll32) return text;  // its headers are not read further
    return text + (f.product.empty() ? ", no product name" : ", product \"" + f.product + "\"");
}

std::string Format(const Facts& facts, const std::vector<std::string>& problems) {
    std::string text = "== Install (the game's folder: " + facts.folder + ") ==\n";
    const auto row = [&](const std::string& name, const std::string& what) {
        std::string line = "  " + name;
        line += std::string(line.size() < 32 ? 32 - line.size() : 1, ' ');
        text += line + what + "\n";
    };
    if (facts.loaders.empty()) {
        text += "DLL names an ASI loader may take: none (the game loads only DLLs that Windows takes from its own "
                "folder)\n";
    } else {
        text += "DLL names an ASI loader may take (DLLs the game loads, which Windows looks for in the game's "
                "folder first):\n";
        for (const File& f : facts.loaders) row(f.name + (f.delayLoad ? " (delay-loaded)" : ""), KindText(f));
    }
    if (!facts.systemNames.empty()) {
        std::string names;
        for (const std::string& n : facts.systemNames) names += (names.empty() ? "" : ", ") + n;
        text += "The game's other DLLs, which Windows always takes from its own folder: " + names + "\n";
    }
    if (!facts.misnamed.empty()) {
        text += "DLLs named after a system DLL that the game does not load itself:\n";
        for (const File& f : facts.misnamed) row(f.name, KindText(f));
    }
    text += "Copies of Vellorin (by their marker export) in the folder, scripts\\ and plugins\\: " +
            std::to_string(facts.copies.size()) + "\n";
    for (const Copy& c : facts.copies) {
        row(c.path, (c.version.empty() ? "no version" : "version " + c.version) + ", dated " + c.dated.text);
    }
    text += std::string("Vellorin.ini: ") + (facts.iniBeside ? "beside the game" : "not here") + "\n";
    if (!facts.log) {
        text += "Vellorin.log: not here\n";
    } else {
        text += "Vellorin.log: written " + facts.log->text;
        if (const Copy* newest = Newest(facts)) {
            text += std::string(FreshLog(facts) ? ", after " : ", before ") + newest->path;
        }
        text += "\n";
    }
    if (!Judged(facts)) {
        text += "No copy of Vellorin here: nothing installed to check.\n";
    } else if (problems.empty()) {
        text += "No problems: a loader under a name the game loads, one copy of Vellorin, its INI, and a log "
                "written since it was put there.\n";
    }
    for (const std::string& p : problems) text += "Problem: " + p + "\n";
    return text;
}

namespace {

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Absent: return "absent";
        case Kind::Dll64: return "64-bit DLL";
        case Kind::Dll32: return "32-bit DLL";
        case Kind::Other: return "other";
    }
    return "";
}

void FileJson(json::Writer& w, const File& f) {
    w.BeginObject().Key("name").String(f.name).Key("kind").String(KindName(f.kind)).Key("why").String(f.why);
    w.Key("product").String(f.product).Key("copyOfVellorin").Bool(f.copy).Key("systemsOwn").Bool(f.SystemsCopy());
    w.Key("mayBeLoader").Bool(f.MayBeLoader()).EndObject();
}

}  // namespace

void WriteJson(json::Writer& w, const Facts& facts, const std::vector<std::string>& problems) {
    w.BeginObject().Key("folder").String(facts.folder).Key("judged").Bool(Judged(facts));
    w.Key("loaderNames").BeginArray();
    for (const File& f : facts.loaders) {
        w.BeginObject().Key("name").String(f.name).Key("delayLoad").Bool(f.delayLoad).Key("file");
        if (f.kind == Kind::Absent) {
            w.Null();
        } else {
            FileJson(w, f);
        }
        w.EndObject();
    }
    w.EndArray().Key("systemNames").Strings(facts.systemNames);
    w.Key("misnamed").BeginArray();
    for (const File& f : facts.misnamed) FileJson(w, f);
    w.EndArray().Key("copies").BeginArray();
    for (const Copy& c : facts.copies) {
        w.BeginObject().Key("path").String(c.path).Key("version").String(c.version);
        w.Key("dated").String(c.dated.text).EndObject();
    }
    w.EndArray().Key("ini").Bool(facts.iniBeside).Key("log");
    if (facts.log) {
        w.BeginObject().Key("written").String(facts.log->text).Key("olderThanFix").Bool(!FreshLog(facts) && Judged(facts));
        w.EndObject();
    } else {
        w.Null();
    }
    w.Key("underWine").Bool(facts.underWine).Key("problems").Strings(problems).EndObject();
}

// --- reading the machine and the folder ----------------------------------------------------------

namespace {



// The machine's KnownDLLs: every value's data that names a DLL (the key also holds the folder
// they come from), lower case. Wine keeps none.
std::set<std::string> KnownDlls() {
    std::set<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs", 0,
                      KEY_READ, &key) != ERROR_SUCCESS) {
        return names;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t value[256];
        wchar_t data[512];
        DWORD valueLength = 256, dataSize = sizeof data - sizeof(wchar_t), type = 0;
        const LONG result = RegEnumValueW(key, i, value, &valueLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
        data[dataSize / sizeof(wchar_t)] = L'\0';
        const std::string name = AsciiLower(Utf8(data));
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0) names.insert(name);
    }
    RegCloseKey(key);
    return names;
}

bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring SystemFolder() {
    wchar_t folder[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(folder, n) : L"";
}

// The file's bytes, if it is a file no larger than limit.
std::optional<std::vector<std::uint8_t>> Bytes(const std::wstring& path, std::uint64_t limit) {
    std::uint64_t size = 0;
    if (!ReadFile(path, 0, &size) || size > limit) return std::nullopt;
    const auto bytes = ReadFile(path);
    if (!bytes) return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// A value ("ProductName", "ProductVersion") of a version block, read with VerQueryValueW in the
// language its translation table names first (U.S. English, Unicode, where it has none); empty if
// none. The block is the file's own resource (VersionResource), not GetFileVersionInfoW's: under
// Wine that answers for Wine's own DLL of the file's name (winmm.dll, version.dll), which are the
// very names a loader takes.
std::string VersionString(std::vector<std::uint8_t> block, const wchar_t* field) {
    if (block.size() < 6) return "";
    // VerQueryValueW walks the block by the lengths it holds: zeros behind it keep a block that
    // claims more than the resource gives from being read past its end.
    std::uint16_t claimed = 0;
    std::memcpy(&claimed, block.data(), sizeof claimed);
    block.resize(std::max<std::size_t>(block.size(), claimed) + 8, 0);
    unsigned language = 0x0409, codePage = 1200;
    void* translation = nullptr;
    UINT length = 0;
    if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &translation, &length) && length >= 4) {
        const auto* pair = static_cast<const WORD*>(translation);
        language = pair[0];
        codePage = pair[1];
    }
    wchar_t query[96];
    std::swprintf(query, 96, L"\\StringFileInfo\\%04x%04x\\%ls", language, codePage, field);
    void* value = nullptr;
    if (!VerQueryValueW(block.data(), query, &value, &length) || length == 0) return "";
    return Utf8(std::wstring(static_cast<const wchar_t*>(value)));
}

// Vellorin is far smaller; no game DLL a loader stands in for is larger.
constexpr std::uint64_t kLargestDll = 256u << 20;

// What a file is, from its headers: the checker's image reader says why it is not an x64 image.
struct Image {
    Kind kind = Kind::Other;
    std::string why;
    bool copy = false;
    std::vector<std::uint8_t> version;  // its version resource, empty if none
};

Image ReadImage(const std::vector<std::uint8_t>& bytes) {
    Image image;
    imagemap::Headers headers;
    if (!imagemap::ReadHeaders(bytes.data(), bytes.size(), headers, image.why)) {
        if (image.why.find("32-bit") != std::string::npos) image.kind = Kind::Dll32;
        return image;
    }
    constexpr std::uint16_t kFileDll = 0x2000;  // IMAGE_FILE_DLL
    std::uint16_t characteristics = 0;
    std::memcpy(&characteristics, bytes.data() + headers.ntHeaders + 22, sizeof characteristics);
    if (!(characteristics & kFileDll)) {
        image.why = "a 64-bit program, not a DLL";
        return image;
    }
    image.kind = Kind::Dll64;
    const std::vector<std::uint8_t> layout = imagemap::LayOut(bytes.data(), bytes.size(), headers);
    image.copy = ExportsName(layout, headers, kInstanceMarker);
    image.version = VersionResource(layout, headers);
    return image;
}

// The files of the folder, in order of their names (letter case aside).
std::vector<FolderEntry> FilesOf(const std::wstring& folder) {
    std::vector<FolderEntry> files = FilesIn(folder);
    std::sort(files.begin(), files.end(), [](const FolderEntry& a, const FolderEntry& b) {
        return AsciiLower(Utf8(a.name)) < AsciiLower(Utf8(b.name));
    });
    return files;
}

// The file under that name (any letter case) in the folder, as the folder spells it.
const FolderEntry* Find(const std::vector<FolderEntry>& files, const std::string& name) {
    for (const FolderEntry& e : files) {
        if (AsciiLower(Utf8(e.name)) == AsciiLower(name)) return &e;
    }
    return nullptr;
}

Time TimeOf(std::uint64_t ticks) {
    Time time{ticks, "?"};
    FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}, local{};
    SYSTEMTIME t{};
    if (FileTimeToLocalFileTime(&utc, &local) && FileTimeToSystemTime(&local, &t)) {
        char text[32];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                      t.wMinute, t.wSecond);
        time.text = text;
    }
    return time;
}


// The file's facts; name: as the folder spells it, or the name looked for where it is absent.
File Describe(const std::wstring& folder, const std::vector<FolderEntry>& files, const std::string& name,
              const std::wstring& systemFolder) {
    File f;
    f.name = name;
    const std::wstring system = systemFolder.empty() ? L"" : systemFolder + L"\\" + FromUtf8(name);
    f.inSystem = !system.empty() && IsFile(system);
    if (f.inSystem) {
        if (const auto bytes = Bytes(system, kLargestDll)) f.systemProduct = VersionString(ReadImage(*bytes).version, L"ProductName");
    }
    const FolderEntry* entry = Find(files, name);
    if (entry == nullptr) return f;
    f.name = Utf8(entry->name);
    const std::wstring path = folder + L"\\" + entry->name;
    const auto bytes = Bytes(path, kLargestDll);
    if (!bytes) {
        f.kind = Kind::Other;
        f.why = "it cannot be read, or it is larger than any DLL";
        return f;
    }
    const Image image = ReadImage(*bytes);
    f.kind = image.kind;
    f.why = image.why;
    f.copy = image.copy;
    f.product = VersionString(image.version, L"ProductName");
    return f;
}

}  // namespace

Facts Gather(const std::wstring& gamePath, const std::vector<std::uint8_t>& image, const imagemap::Headers& headers) {
    Facts facts;
    const auto separator = gamePath.find_last_of(L"\\/");
    const std::wstring folder = separator == std::wstring::npos ? L"." : gamePath.substr(0, separator);
    const std::string gameName = Utf8(separator == std::wstring::npos ? gamePath : gamePath.substr(separator + 1));
    facts.folder = Utf8(folder);
    facts.underWine = UnderWine();
    const std::wstring systemFolder = SystemFolder();
    const std::set<std::string> known = KnownDlls();
    const std::vector<FolderEntry> files = FilesOf(folder);

    const Names names = LoaderNames(imagemap::ImportedModules(image, headers), known);
    std::set<std::string> loaderNames;
    for (const imagemap::ImportedModule& m : names.loader) {
        File f = Describe(folder, files, m.name, systemFolder);
        f.delayLoad = m.delayLoad;
        facts.loaders.push_back(f);
        loaderNames.insert(AsciiLower(m.name));
    }
    for (const imagemap::ImportedModule& m : names.systems) facts.systemNames.push_back(m.name);

    // The DLLs beside the game that carry a system DLL's name but no name the game loads.
    for (const FolderEntry& e : files) {
        const std::string name = Utf8(e.name);
        const std::string lower = AsciiLower(name);
        if (lower.size() < 5 || lower.compare(lower.size() - 4, 4, ".dll") != 0 || loaderNames.count(lower)) continue;
        if (!SystemsOwn(name, known) && !IsFile(systemFolder + L"\\" + e.name)) continue;
        File f = Describe(folder, files, name, systemFolder);
        f.inSystem = true;
        if (f.kind != Kind::Absent && !f.copy && !f.SystemsCopy()) facts.misnamed.push_back(f);
    }

    // Every copy of Vellorin, whatever its name: the game's folder, then each plugin folder.
    std::vector<std::pair<std::string, std::wstring>> places{{"", folder}};
    for (const char* sub : kPluginFolders) places.push_back({std::string(sub) + "\\", folder + L"\\" + FromUtf8(sub)});
    for (const auto& [prefix, where] : places) {
        for (const FolderEntry& e : where == folder ? files : FilesOf(where)) {
            const std::wstring path = where + L"\\" + e.name;
            if (prefix.empty() && AsciiLower(Utf8(e.name)) == AsciiLower(gameName)) continue;
            if (!BeginsWithMZ(path)) continue;
            const auto bytes = Bytes(path, kLargestDll);
            if (!bytes) continue;
            const Image read = ReadImage(*bytes);
            if (!read.copy) continue;
            facts.copies.push_back({prefix + Utf8(e.name), VersionString(read.version, L"ProductVersion"),
                                    TimeOf(std::max(e.created, e.written))});
        }
    }

    facts.iniBeside = Find(files, "Vellorin.ini") != nullptr;
    if (const FolderEntry* log = Find(files, "Vellorin.log")) facts.log = TimeOf(log->written);
    return facts;
}

}  // namespace install
