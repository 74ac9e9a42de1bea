// The install check's pure parts: the DLL names of the import and delay-load tables, which of
// them a loader may take, the marker export, and the problem lines for each way an install goes
// wrong (none for a right one).

#include "install.h"

#include <gtest/gtest.h>

#include "tiny_image.h"

namespace {

using File = std::vector<std::uint8_t>;
using tiny::Put;
using tiny::PutText;

// The tiny image laid out, with its headers.
struct Laid {
    imagemap::Headers headers;
    std::vector<std::uint8_t> image;
};

Laid LayOut(const File& file) {
    Laid laid;
    std::string error;
    EXPECT_TRUE(imagemap::ReadHeaders(file.data(), file.size(), laid.headers, error)) << error;
    laid.image = imagemap::LayOut(file.data(), file.size(), laid.headers);
    return laid;
}

std::vector<std::string> Names(const std::vector<imagemap::ImportedModule>& modules) {
    std::vector<std::string> names;
    for (const auto& m : modules) names.push_back(m.name + (m.delayLoad ? " (delay)" : ""));
    return names;
}

// .idata holds the import table at rva 0x2000 (file 0x400); the delay-load descriptors go at
// rva 0x20C0, their names at 0x2150 on.
constexpr std::uint32_t kDelayEntry = tiny::kOptional + 112 + 13 * 8;
constexpr std::uint32_t kDelayTable = 0x4C0;  // file offset of rva 0x20C0

void PutDelay(File& file, int index, std::uint32_t attributes, std::uint32_t name) {
    Put<std::uint32_t>(file, kDelayTable + 32 * index, attributes);
    Put<std::uint32_t>(file, kDelayTable + 32 * index + 4, name);
}

File WithDelayTable() {
    File file = tiny::Image();
    Put<std::uint32_t>(file, kDelayEntry, 0x20C0);
    Put<std::uint32_t>(file, kDelayEntry + 4, 96);
    PutText(file, 0x550, "dinput8.dll");        // rva 0x2150
    PutText(file, 0x560, "vcruntime140.DLL");   // rva 0x2160
    PutDelay(file, 0, 1, 0x2150);
    PutDelay(file, 1, 1, 0x2160);               // named by the import table already
    return file;
}

TEST(InstallImports, TheImportTableThenTheDelayLoadTableEachNameOnce) {
    EXPECT_EQ(Names(imagemap::ImportedModules(LayOut(tiny::Image()).image, LayOut(tiny::Image()).headers)),
              (std::vector<std::string>{"VCRUNTIME140.dll"}));

    struct Case {
        const char* name;
        void (*change)(File&);
        std::vector<std::string> names;
    } cases[] = {
        {"both tables", [](File&) {}, {"VCRUNTIME140.dll", "dinput8.dll (delay)"}},
        // The old layout (attributes 0) gives addresses, not RVAs.
        {"an address for a name",
         [](File& f) { PutDelay(f, 0, 0, static_cast<std::uint32_t>(tiny::kImageBase) + 0x2150); },
         {"VCRUNTIME140.dll"}},
        {"a name outside the image", [](File& f) { PutDelay(f, 0, 1, 0x7FFF0000); }, {"VCRUNTIME140.dll"}},
        // Thirteen data directories: the fourteenth, the delay-load table's, is not there.
        {"too few directories", [](File& f) { Put<std::uint32_t>(f, tiny::kOptional + 108, 13); },
         {"VCRUNTIME140.dll"}},
        // The first descriptor without a name ends the table.
        {"an empty descriptor first", [](File& f) { PutDelay(f, 0, 0, 0); }, {"VCRUNTIME140.dll"}},
        // An import descriptor without its address table is where the loader stops; the runtime is
        // then named by the delay-load table alone.
        {"no FirstThunk", [](File& f) { Put<std::uint32_t>(f, 0x400 + 16, 0); },
         {"dinput8.dll (delay)", "vcruntime140.DLL (delay)"}},
    };
    for (const Case& c : cases) {
        File file = WithDelayTable();
        c.change(file);
        const Laid laid = LayOut(file);
        EXPECT_EQ(Names(imagemap::ImportedModules(laid.image, laid.headers)), c.names) << c.name;
    }
}

TEST(InstallImports, ALoaderTakesNoNameThatTheSystemTakesFromItsOwnFolder) {
    const std::set<std::string> known{"user32.dll", "gdi32.dll"};
    struct Case {
        const char* name;
        bool systems;
    } cases[] = {
        {"KERNEL32.dll", true},      {"ntdll.dll", true},  {"KernelBase.dll", true},
        {"api-ms-win-crt-runtime-l1-1-0.dll", true},       {"ext-ms-win-gdi-desktop-l1-1-0.dll", true},
        {"USER32.dll", true},        // a KnownDLL, in any letter case
        {"winmm.dll", false},        {"dinput8.dll", false}, {"VCRUNTIME140.dll", false},
        {"kernel32.dll.bak", false}, {"api-ms.dll", false},
    };
    for (const Case& c : cases) EXPECT_EQ(install::SystemsOwn(c.name, known), c.systems) << c.name;

    const install::Names names = install::LoaderNames(
        {{"KERNEL32.dll", false}, {"winmm.dll", false}, {"USER32.dll", false}, {"dinput8.dll", true}}, known);
    EXPECT_EQ(Names(names.loader), (std::vector<std::string>{"winmm.dll", "dinput8.dll (delay)"}));
    EXPECT_EQ(Names(names.systems), (std::vector<std::string>{"KERNEL32.dll", "USER32.dll"}));
}

// An export directory at rva 0x2180 with two names; the marker is the second.
File WithExports() {
    File file = tiny::Image();
    Put<std::uint32_t>(file, tiny::kOptional + 112, 0x2180);
    Put<std::uint32_t>(file, tiny::kOptional + 116, 40);
    Put<std::uint32_t>(file, 0x580 + 24, 2);       // NumberOfNames
    Put<std::uint32_t>(file, 0x580 + 32, 0x21B0);  // AddressOfNames
    Put<std::uint32_t>(file, 0x5B0, 0x21C0);
    Put<std::uint32_t>(file, 0x5B4, 0x21D0);
    PutText(file, 0x5C0, "Other");
    PutText(file, 0x5D0, "VellorinInstance");
    return file;
}

TEST(InstallMarker, FoundByItsWholeNameInTheExportTable) {
    const Laid laid = LayOut(WithExports());
    EXPECT_TRUE(install::ExportsName(laid.image, laid.headers, kInstanceMarker));
    EXPECT_TRUE(install::ExportsName(laid.image, laid.headers, "Other"));
    for (const char* name : {"Vellorin", "VellorinInstanceX", "vellorininstance", ""}) {
        EXPECT_FALSE(install::ExportsName(laid.image, laid.headers, name)) << name;
    }
    const Laid none = LayOut(tiny::Image());
    EXPECT_FALSE(install::ExportsName(none.image, none.headers, kInstanceMarker));

    File outside = WithExports();
    Put<std::uint32_t>(outside, 0x580 + 32, 0x2FFE);  // the name table runs past the image's end
    const Laid bad = LayOut(outside);
    EXPECT_FALSE(install::ExportsName(bad.image, bad.headers, kInstanceMarker));
}

// A resource tree at rva 0x2100: type, name and language directories of one entry each, the data
// entry, and 8 bytes of data at rva 0x2158.
File WithResource(std::uint32_t type) {
    File file = tiny::Image();
    Put<std::uint32_t>(file, tiny::kOptional + 112 + 16, 0x2100);
    Put<std::uint32_t>(file, tiny::kOptional + 116 + 16, 0x60);
    for (std::uint32_t level = 0; level < 3; ++level) {
        const std::uint32_t at = 0x500 + 24 * level;
        Put<std::uint16_t>(file, at + 14, 1);  // one numbered entry
        Put<std::uint32_t>(file, at + 16, level == 0 ? type : level == 1 ? 1 : 0x409);
        // the next directory (high bit set), or the data entry, as offsets from the tree's start
        Put<std::uint32_t>(file, at + 20, level < 2 ? (0x80000000u | (24 * (level + 1))) : 0x48);
    }
    Put<std::uint32_t>(file, 0x548, 0x2158);  // the data entry: the data's rva and size
    Put<std::uint32_t>(file, 0x54C, 8);
    std::memcpy(file.data() + 0x558, "VERSION!", 8);
    return file;
}

TEST(InstallVersion, TheVersionResourceIsTheDataOfItsFirstNameAndLanguage) {
    const Laid laid = LayOut(WithResource(16));
    const auto block = install::VersionResource(laid.image, laid.headers);
    EXPECT_EQ(std::string(block.begin(), block.end()), "VERSION!");

    struct Case {
        const char* name;
        void (*change)(File&);
    } cases[] = {
        {"no resources", [](File& f) { Put<std::uint32_t>(f, tiny::kOptional + 112 + 16, 0); }},
        {"data past the image", [](File& f) { Put<std::uint32_t>(f, 0x54C, 0x1000); }},
        {"a directory where the data entry belongs", [](File& f) { Put<std::uint32_t>(f, 0x500 + 48 + 20, 0x80000048); }},
        {"entries past the image", [](File& f) { Put<std::uint16_t>(f, 0x500 + 14, 0x7FFF); }},
    };
    for (const Case& c : cases) {
        File file = WithResource(16);
        c.change(file);
        const Laid bad = LayOut(file);
        EXPECT_TRUE(install::VersionResource(bad.image, bad.headers).empty()) << c.name;
    }
    // An icon (type 3) is not the version.
    const Laid icon = LayOut(WithResource(3));
    EXPECT_TRUE(install::VersionResource(icon.image, icon.headers).empty());
}

// --- the problem lines -----------------------------------------------------------------------

install::File Loader(const char* name, install::Kind kind, const char* product = "Loader") {
    install::File f;
    f.name = name;
    f.kind = kind;
    f.product = kind == install::Kind::Absent ? "" : product;
    return f;
}

// A right install: a 64-bit loader as winmm.dll (dinput8.dll, delay-loaded, not there), one
// copy, its INI and a log written after the copy was put there.
install::Facts Right() {
    install::Facts facts;
    facts.folder = "C:\\Games\\MGS3";
    facts.loaders = {Loader("winmm.dll", install::Kind::Dll64), Loader("dinput8.dll", install::Kind::Absent)};
    facts.loaders[1].delayLoad = true;
    facts.systemNames = {"KERNEL32.dll"};
    facts.copies = {{"Vellorin.asi", "0.9", {100, "2026-01-02 10:00:00"}}};
    facts.iniBeside = true;
    facts.log = install::Time{200, "2026-01-02 11:00:00"};
    return facts;
}

const std::string kStartAgain =
    "if you have started the game since installing Vellorin, the loader did not load it; otherwise start the "
    "game once and check again.";
const std::string kNoLog = "No Vellorin.log beside the game: " + kStartAgain;
const std::string kNoLoader =
    "No ASI loader: the game's folder holds no DLL under a name the game loads. Put the loader's 64-bit DLL "
    "there as winmm.dll or dinput8.dll.";

TEST(InstallProblems, OneLineForEachWayAnInstallGoesWrong) {
    struct Case {
        const char* name;
        void (*change)(install::Facts&);
        std::vector<std::string> problems;
    } cases[] = {
        {"the right install", [](install::Facts&) {}, {}},
        // A log of the very moment the copy was put there counts as written after it.
        {"a log as old as the copy", [](install::Facts& f) { f.log->ticks = 100; }, {}},
        {"nothing installed: nothing judged",
         [](install::Facts& f) {
             f.copies.clear();
             f.loaders[0].kind = install::Kind::Absent;
             f.iniBeside = false;
             f.log.reset();
         },
         {}},
        {"no loader",
         [](install::Facts& f) {
             f.loaders[0] = Loader("winmm.dll", install::Kind::Absent);
             f.log.reset();
         },
         {kNoLoader, kNoLog}},
        // A log written since the copy came shows that something loaded it: no loader line.
        {"no loader, but a fresh log", [](install::Facts& f) { f.loaders[0].kind = install::Kind::Absent; }, {}},
        {"a 32-bit loader", [](install::Facts& f) { f.loaders[0].kind = install::Kind::Dll32; },
         {"'winmm.dll' is a 32-bit DLL, which the 64-bit game cannot load: put the loader's 64-bit (x64) DLL in its "
          "place."}},
        {"a file that is no DLL",
         [](install::Facts& f) {
             f.loaders[1] = Loader("dinput8.dll", install::Kind::Other);
             f.loaders[1].why = "not a Windows executable (no MZ signature)";
         },
         {"'dinput8.dll' is not a 64-bit DLL (not a Windows executable (no MZ signature)): put the loader's 64-bit "
          "(x64) DLL in its place."}},
        // The system's own winmm.dll copied beside the game is no loader.
        {"the system's own DLL",
         [](install::Facts& f) {
             f.loaders[0].inSystem = true;
             f.loaders[0].product = f.loaders[0].systemProduct = "Microsoft Windows Operating System";
             f.log->ticks = 50;
         },
         {kNoLoader, "Vellorin.log (written 2026-01-02 11:00:00) is older than 'Vellorin.asi' (dated 2026-01-02 "
                     "10:00:00): " + kStartAgain}},
        {"a copy of Vellorin under a loader name",
         [](install::Facts& f) {
             f.loaders[0].copy = true;
             f.log.reset();
         },
         {kNoLoader, kNoLog}},
        {"a loader under a name the game does not load",
         [](install::Facts& f) {
             f.loaders[0] = Loader("winmm.dll", install::Kind::Absent);
             f.misnamed = {Loader("version.dll", install::Kind::Dll64)};
             f.log.reset();
         },
         {"'version.dll' is named after a system DLL that the game does not load itself, so Windows may never load "
          "it: if it is the ASI loader, rename it to winmm.dll or dinput8.dll.",
          kNoLog}},
        {"no name for a loader at all",
         [](install::Facts& f) {
             f.loaders.clear();
             f.log.reset();
         },
         {"No DLL name for an ASI loader: every DLL the game imports is one the system takes from its own folder, "
          "so no loader beside the game is ever loaded; Vellorin needs another way into this game.",
          kNoLog}},
        {"two copies",
         [](install::Facts& f) { f.copies.push_back({"plugins\\Old.asi", "", {150, "2026-01-02 10:30:00"}}); },
         {"2 copies of Vellorin: 'Vellorin.asi' (0.9), 'plugins\\Old.asi' (no version); the first loaded works and "
          "the others do nothing. Keep one: delete the others or move them out of these folders."}},
        // The log must be newer than the copy put there last.
        {"a log older than the newer copy",
         [](install::Facts& f) { f.copies.push_back({"scripts\\Vellorin.asi", "0.8", {300, "2026-01-02 12:00:00"}}); },
         {"2 copies of Vellorin: 'Vellorin.asi' (0.9), 'scripts\\Vellorin.asi' (0.8); the first loaded works and "
          "the others do nothing. Keep one: delete the others or move them out of these folders.",
          "Vellorin.log (written 2026-01-02 11:00:00) is older than 'scripts\\Vellorin.asi' (dated 2026-01-02 "
          "12:00:00): " + kStartAgain}},
        {"no INI", [](install::Facts& f) { f.iniBeside = false; },
         {"No Vellorin.ini beside the game, so every fix stays off: copy Vellorin.ini into the game's folder."}},
        {"a log older than the copy", [](install::Facts& f) { f.log->ticks = 99; },
         {"Vellorin.log (written 2026-01-02 11:00:00) is older than 'Vellorin.asi' (dated 2026-01-02 10:00:00): " +
          kStartAgain}},
        // Under Wine a loader that is there is most often not loaded for want of the override.
        {"under Wine, no log",
         [](install::Facts& f) {
             f.underWine = true;
             f.loaders[0].name = "WinMM.dll";
             f.log.reset();
         },
         {"No Vellorin.log beside the game: if you have started the game since installing Vellorin, the loader did "
          "not load it (under Wine or Proton the game takes Wine's own WinMM.dll unless its launch options say "
          "WINEDLLOVERRIDES=\"winmm=n,b\" %command%); otherwise start the game once and check again."}},
    };
    for (const Case& c : cases) {
        install::Facts facts = Right();
        c.change(facts);
        EXPECT_EQ(install::Problems(facts), c.problems) << c.name;
    }
}

TEST(InstallProblems, TheSectionPrintsEachProblemOrSaysThereIsNone) {
    const auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        for (std::size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
            out.push_back(text.substr(begin, end - begin));
        }
        return out;
    };
    const install::Facts right = Right();
    EXPECT_EQ(lines(install::Format(right, install::Problems(right))),
              (std::vector<std::string>{
                  "== Install (the game's folder: C:\\Games\\MGS3) ==",
                  "DLL names an ASI loader may take (DLLs the game loads, which Windows looks for in the game's "
                  "folder first):",
                  "  winmm.dll                     a 64-bit DLL, product \"Loader\"",
                  "  dinput8.dll (delay-loaded)    not here",
                  "The game's other DLLs, which Windows always takes from its own folder: KERNEL32.dll",
                  "Copies of Vellorin (by their marker export) in the folder, scripts\\ and plugins\\: 1",
                  "  Vellorin.asi                  version 0.9, dated 2026-01-02 10:00:00",
                  "Vellorin.ini: beside the game",
                  "Vellorin.log: written 2026-01-02 11:00:00, after Vellorin.asi",
                  "No problems: a loader under a name the game loads, one copy of Vellorin, its INI, and a log "
                  "written since it was put there."}));

    install::Facts wrong = Right();
    wrong.iniBeside = false;
    wrong.log->ticks = 1;
    const auto shown = lines(install::Format(wrong, install::Problems(wrong)));
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[shown.size() - 2], "Problem: " + install::Problems(wrong)[0]);
    EXPECT_EQ(shown.back(), "Problem: " + install::Problems(wrong)[1]);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Vellorin.log: written 2026-01-02 11:00:00, before Vellorin.asi"),
              1);

    install::Facts none = Right();
    none.copies.clear();
    const auto unjudged = lines(install::Format(none, install::Problems(none)));
    EXPECT_EQ(unjudged.back(), "No copy of Vellorin here: nothing installed to check.");
}

}  // namespace
