// The install check's pure parts: the DLL names of the import and delay-load tables, which of
// them the loader may take, the marker exports, the version resource in either layout, the log's
// banner, the loader's settings, and the problem lines for each way an install goes wrong (none
// for a right one).

#include "install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "tiny_image.h"

namespace {

using File = std::vector<std::uint8_t>;
using tiny::Put;
using tiny::PutText;

// The tiny image laid out, with its headers.
struct Laid {
    // Must come from the same file as the image beside it: the data directories in here hold rvas
    // that are looked up in that image.
    imagemap::Headers headers;
    // Indexed by rva, not by file offset. Bytes the tests write at file offset 0x400 and on turn
    // up here at 0x2000 and on.
    std::vector<std::uint8_t> image;
};

// Uses EXPECT and not ASSERT because a fatal assertion returns without a value, which a function
// that returns Laid cannot do. A refused file is therefore reported, and the helper still goes on
// to lay it out.
Laid LayOut(const File& file) {
    Laid laid;
    std::string error;
    EXPECT_TRUE(imagemap::ReadHeaders(file.data(), file.size(), laid.headers, error)) << error;
    laid.image = imagemap::LayOut(file.data(), file.size(), laid.headers);
    return laid;
}

// Turns the modules into plain strings, so that one vector comparison checks spelling, order and
// the delay-load flag together. The letter case is kept as found, which shows which table a name
// came from.
std::vector<std::string> Names(const std::vector<imagemap::ImportedModule>& modules) {
    std::vector<std::string> names;
    for (const auto& m : modules) names.push_back(m.name + (m.delayLoad ? " (delay)" : ""));
    return names;
}

// .idata holds the import table at rva 0x2000 (file 0x400); the delay-load descriptors go at
// rva 0x20C0, their names at 0x2150 on.
constexpr std::uint32_t kDelayEntry = tiny::kOptional + 112 + 13 * 8;
// .idata is shifted by 0x1C00 between file and memory: 0x20C0 - 0x2000 + 0x400 = 0x4C0. The same
// sum turns the other file offsets of these helpers into rvas, such as 0x550 into 0x2150.
constexpr std::uint32_t kDelayTable = 0x4C0;  // file offset of rva 0x20C0

// A delay-load descriptor is 32 bytes long, with its attributes at 0 and the rva of the DLL's name
// at 4, so index 1 lies at 0x4E0. The other fields keep what the image had there.
void PutDelay(File& file, int index, std::uint32_t attributes, std::uint32_t name) {
    Put<std::uint32_t>(file, kDelayTable + 32 * index, attributes);
    Put<std::uint32_t>(file, kDelayTable + 32 * index + 4, name);
}

File WithDelayTable() {
    File file = tiny::Image();
    // The data directories begin 112 bytes into the optional header, 8 bytes each (rva, then
    // size); the delay-load table's is index 13.
    Put<std::uint32_t>(file, kDelayEntry, 0x20C0);
    // 96 bytes are three descriptors of 32: the two written below and one more for the end of the
    // table.
    Put<std::uint32_t>(file, kDelayEntry + 4, 96);
    PutText(file, 0x550, "dinput8.dll");        // rva 0x2150
    PutText(file, 0x560, "vcruntime140.DLL");   // rva 0x2160
    PutDelay(file, 0, 1, 0x2150);
    PutDelay(file, 1, 1, 0x2160);               // named by the import table already
    return file;
}

TEST(InstallImports, TheImportTableThenTheDelayLoadTableEachNameOnce) {
    // Without a delay-load directory the import table's one name is the whole answer.
    EXPECT_EQ(Names(imagemap::ImportedModules(LayOut(tiny::Image()).image, LayOut(tiny::Image()).headers)),
              (std::vector<std::string>{"VCRUNTIME140.dll"}));

    // Each change starts from the image with both tables. In the first case the runtime is named
    // twice, as VCRUNTIME140.dll and vcruntime140.DLL; the comparison ignores letter case and the
    // import table's entry wins, so it appears once and without the delay mark.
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
    // A new file for each case, laid out after the change, so the edit passes through the header
    // reader too. Where the first descriptor is emptied, the second still holds a name, yet it
    // must not be reached.
    for (const Case& c : cases) {
        File file = WithDelayTable();
        c.change(file);
        const Laid laid = LayOut(file);
        EXPECT_EQ(Names(imagemap::ImportedModules(laid.image, laid.headers)), c.names) << c.name;
    }
}

TEST(InstallImports, OnlyTheNamesTheLoaderIsBuiltUnderAndTheImportTablesFirst) {
    // Stands for the system's KnownDLLs, in lower case. Windows takes such DLLs from its own
    // system folder, so a file of that name beside the game would not be loaded.
    const std::set<std::string> known{"user32.dll", "xinput1_3.dll"};
    // Pairs a name with whether the system owns it. The near misses are deliberate:
    // "kernel32.dll.bak" rules out matching by the beginning of a name, and "api-ms.dll" is too
    // short for the API set prefix.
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
    // The runtime is not the system's own here, yet the next list still puts it among the others:
    // passing this check does not make a name one for the loader.
    for (const Case& c : cases) EXPECT_EQ(install::SystemsOwn(c.name, known), c.systems) << c.name;

    // The runtimes, the game's own files, an empty name and a KnownDLL are no names for the loader;
    // a delay-loaded name comes after every name of the import table.
    const install::Names names = install::LoaderNames({{"KERNEL32.dll", false},
                                                       {"VCRUNTIME140.dll", false},
                                                       {"MSVCP140.dll", false},
                                                       {"api-ms-win-crt-heap-l1-1-0.dll", false},
                                                       {"dinput8.dll", true},
                                                       {"WINMM.dll", false},
                                                       {"METAL GEAR SOLID3.exe", false},
                                                       {"Vellorin.ini", false},
                                                       {"", false},
                                                       {"XInput1_3.dll", false},
                                                       {"d3d11.dll", false},
                                                       {"xinput1_4.dll", true},
                                                       {"winmm.dll.dll", false}},
                                                      known);
    // dinput8.dll stands before WINMM.dll in the input but is delay-loaded, so it moves behind
    // d3d11.dll. Within each of the two groups the input order and the spelling stay.
    EXPECT_EQ(Names(names.loader),
              (std::vector<std::string>{"WINMM.dll", "d3d11.dll", "dinput8.dll (delay)", "xinput1_4.dll (delay)"}));
    // What is not a loader name is kept, the empty name included: of the 13 modules 4 go to one
    // list and 9 to the other. XInput1_3.dll lands here through the known set, in spite of its
    // different letter case.
    EXPECT_EQ(Names(names.others),
              (std::vector<std::string>{"KERNEL32.dll", "VCRUNTIME140.dll", "MSVCP140.dll",
                                        "api-ms-win-crt-heap-l1-1-0.dll", "METAL GEAR SOLID3.exe", "Vellorin.ini", "",
                                        "XInput1_3.dll", "winmm.dll.dll"}));
    // Ties the list to the lookup, so that a name added to the list is also recognized.
    for (const char* name : install::kLoaderNames) EXPECT_TRUE(install::IsLoaderName(name)) << name;
}

// An export directory at rva 0x2180 with two names; the marker is the second.
File WithExports() {
    File file = tiny::Image();
    // Directory 0 is the export table: its rva at offset 112 of the optional header, its size at
    // 116. Rva 0x2180 is file offset 0x580.
    Put<std::uint32_t>(file, tiny::kOptional + 112, 0x2180);
    // 40 bytes cover the fixed part of the directory alone. The name table at 0x21B0 and the
    // strings behind it lie past 0x21A8, where that part ends.
    Put<std::uint32_t>(file, tiny::kOptional + 116, 40);
    Put<std::uint32_t>(file, 0x580 + 24, 2);       // NumberOfNames
    Put<std::uint32_t>(file, 0x580 + 32, 0x21B0);  // AddressOfNames
    // The name table is an array of 4-byte rvas; its two entries point at the strings at file
    // offsets 0x5C0 and 0x5D0.
    Put<std::uint32_t>(file, 0x5B0, 0x21C0);
    Put<std::uint32_t>(file, 0x5B4, 0x21D0);
    PutText(file, 0x5C0, "Other");
    PutText(file, 0x5D0, "VellorinInstance");
    // No entry of the name table points here yet. The text lies in the image but is not an
    // exported name until a test aims an entry at rva 0x21E8.
    PutText(file, 0x5E8, "IsUltimateASILoader");
    return file;
}

// The lookup has to follow the name table and compare whole names; searching the image for the
// text would pass the first checks but fail the third.
TEST(InstallMarker, FoundByItsWholeNameInTheExportTable) {
    const Laid laid = LayOut(WithExports());
    EXPECT_TRUE(install::ExportsName(laid.image, laid.headers, kInstanceMarker));
    EXPECT_TRUE(install::ExportsName(laid.image, laid.headers, "Other"));
    // The marker's text is in the image at rva 0x21E8, but no table entry names it.
    EXPECT_FALSE(install::ExportsName(laid.image, laid.headers, install::kLoaderMarker));
    File both = WithExports();
    Put<std::uint32_t>(both, 0x5B0, 0x21E8);  // the loader's marker in place of "Other"
    const Laid loader = LayOut(both);
    EXPECT_TRUE(install::ExportsName(loader.image, loader.headers, install::kLoaderMarker));
    // A shorter name, a longer one, one in another letter case and an empty one: the match is
    // exact in length and case.
    for (const char* name : {"Vellorin", "VellorinInstanceX", "vellorininstance", ""}) {
        EXPECT_FALSE(install::ExportsName(laid.image, laid.headers, name)) << name;
    }
    // The plain image has no such export, and the answer is simply false.
    const Laid none = LayOut(tiny::Image());
    EXPECT_FALSE(install::ExportsName(none.image, none.headers, kInstanceMarker));

    File outside = WithExports();
    // The image ends at 0x3000, so already the first 4-byte entry, from 0x2FFE to 0x3001, crosses
    // the end. The lookup has to give up and not read on.
    Put<std::uint32_t>(outside, 0x580 + 32, 0x2FFE);  // the name table runs past the image's end
    const Laid bad = LayOut(outside);
    EXPECT_FALSE(install::ExportsName(bad.image, bad.headers, kInstanceMarker));
}

// A resource tree at rva 0x2100: type, name and language directories of one entry each, the data
// entry, and 8 bytes of data at rva 0x2158.
File WithResource(std::uint32_t type) {
    // The type is left to the caller, so that the same tree can carry a version or some other
    // resource.
    File file = tiny::Image();
    // Directory 2, the resources, comes 16 bytes after the export table's entry; its rva 0x2100 is
    // file offset 0x500.
    Put<std::uint32_t>(file, tiny::kOptional + 112 + 16, 0x2100);
    Put<std::uint32_t>(file, tiny::kOptional + 116 + 16, 0x60);
    // A directory is a 16-byte head plus one 8-byte entry, so the levels lie at 0x500, 0x518 and
    // 0x530. Their entries lead to 0x80000018, 0x80000030 and at last 0x48, the data entry at file
    // offset 0x548. The high bit is what tells a directory from data.
    for (std::uint32_t level = 0; level < 3; ++level) {
        const std::uint32_t at = 0x500 + 24 * level;
        Put<std::uint16_t>(file, at + 14, 1);  // one numbered entry
        // The id of the one entry: the resource type, then name 1, then language 0x409, US
        // English.
        Put<std::uint32_t>(file, at + 16, level == 0 ? type : level == 1 ? 1 : 0x409);
        // the next directory (high bit set), or the data entry, as offsets from the tree's start
        Put<std::uint32_t>(file, at + 20, level < 2 ? (0x80000000u | (24 * (level + 1))) : 0x48);
    }
    // Unlike the offsets inside the tree, the data's address is an rva in the image and does not
    // count from 0x2100.
    Put<std::uint32_t>(file, 0x548, 0x2158);  // the data entry: the data's rva and size
    Put<std::uint32_t>(file, 0x54C, 8);
    // Exactly 8 bytes, without a closing zero: the size in the data entry sets the length.
    std::memcpy(file.data() + 0x558, "VERSION!", 8);
    return file;
}

TEST(InstallVersion, TheVersionResourceIsTheDataOfItsFirstNameAndLanguage) {
    // 16 is the resource type of version information, RT_VERSION.
    const Laid laid = LayOut(WithResource(16));
    const auto block = install::VersionResource(laid.image, laid.headers);
    EXPECT_EQ(std::string(block.begin(), block.end()), "VERSION!");

    // Each change breaks one step on the way down the tree, and the result must be empty and not a
    // partial block. For example, 0x1000 bytes from 0x2158 would end at 0x3158, past the image's
    // 0x3000, and 0x7FFF entries of 8 bytes do not fit in it either.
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


// --- the version resource's strings, in either layout -------------------------------------------

using Bytes = std::vector<std::uint8_t>;

// Adds a copy of the bytes at the end; the source may be empty, as for a node without a value.
void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }
// Pads with zeros to the next multiple of four: 5 bytes become 8, and 8 stay 8. Offsets count from
// the start of the buffer, so a child built on its own keeps its alignment when its parent aligns
// before appending it.
void Align(Bytes& b) { b.resize((b.size() + 3) & ~std::size_t{3}, 0); }

// Writes the closing zero as well, so the size of the result includes it: "Maker" gives 12 bytes,
// not 10. A surrogate pair is simply two units in a row.
Bytes Utf16(const std::u16string& text) {
    Bytes b;
    for (const char16_t c : text) {
        // Low byte first, as Windows stores UTF-16.
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

// A node of a version block: wide (type and key in UTF-16) or the 16-bit layout (ANSI key). A
// text value's length counts characters in the wide layout, bytes in the old one.
Bytes Node(bool wide, const std::string& key, const Bytes& value, bool text, const std::vector<Bytes>& children) {
    // Room for the node's length and its value's length, two bytes each. Both are filled in at the
    // end, because the total is known only after the children are in.
    Bytes b(4, 0);
    if (wide) {
        // The wide layout alone has a type word, 1 for text and 0 for binary. Without it the key
        // of the 16-bit layout starts right at offset 4.
        b.push_back(text ? 1 : 0);
        b.push_back(0);
        // Widens the key one char at a time, which is right for ASCII keys such as the ones used
        // here.
        Append(b, Utf16(std::u16string(key.begin(), key.end())));
    } else {
        b.insert(b.end(), key.begin(), key.end());
        b.push_back(0);
    }
    // The value starts on a four-byte boundary, behind the zeros that pad the key.
    Align(b);
    Append(b, value);
    for (const Bytes& child : children) {
        // Pads before a child and not after it, so the length written below ends with the last
        // child's bytes and counts no padding behind them.
        Align(b);
        Append(b, child);
    }
    // For "Maker" with its zero, the wide layout stores 12 bytes but a length of 6, and the old
    // layout 6 bytes and 6. A binary value counts bytes in both.
    const std::size_t valueLength = text && wide ? value.size() / 2 : value.size();
    // Both lengths are 16-bit, low byte first, so a node has to stay below 65536 bytes.
    b[0] = static_cast<std::uint8_t>(b.size()), b[1] = static_cast<std::uint8_t>(b.size() >> 8);
    b[2] = static_cast<std::uint8_t>(valueLength), b[3] = static_cast<std::uint8_t>(valueLength >> 8);
    return b;
}

// The old layout takes one byte per unit, so text for it must fit in single bytes; the test with a
// surrogate pair uses the wide one.
Bytes Text(bool wide, const std::u16string& text) {
    if (wide) return Utf16(text);
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    return b;
}

// A block with a fixed part, the string tables given (name, then ProductName and CompanyName)
// and, if translation is not empty, a translation table naming that one.
Bytes Block(bool wide, const std::vector<std::pair<std::string, std::u16string>>& tables, std::uint32_t translation) {
    std::vector<Bytes> stringTables;
    // CompanyName comes before ProductName in each table, so a reader has to step over a sibling,
    // padding included, to reach the product.
    for (const auto& [name, product] : tables) {
        stringTables.push_back(Node(wide, name,
                                    {}, false,
                                    {Node(wide, "CompanyName", Text(wide, u"Maker"), true, {}),
                                     Node(wide, "ProductName", Text(wide, product), true, {})}));
    }
    // Present even when no tables are given: the "no string table" case then has an empty
    // StringFileInfo, not a missing one.
    std::vector<Bytes> children{Node(wide, "StringFileInfo", {}, false, stringTables)};
    // Zero stands for "write no translation table", not for a translation of value zero.
    if (translation != 0) {
        // Two 16-bit words, language and then code page, low byte first: 0x040904B0 becomes 09 04
        // B0 04, which is the table named "040904b0".
        const Bytes pair{static_cast<std::uint8_t>(translation >> 16), static_cast<std::uint8_t>(translation >> 24),
                         static_cast<std::uint8_t>(translation), static_cast<std::uint8_t>(translation >> 8)};
        children.push_back(Node(wide, "VarFileInfo", {}, false, {Node(wide, "Translation", pair, false, {})}));
    }
    // The size of VS_FIXEDFILEINFO, zero but for its signature 0xFEEF04BD. The strings are read
    // from behind it, so its length must be honoured.
    Bytes fixed(52, 0);
    fixed[0] = 0xBD, fixed[1] = 0x04, fixed[2] = 0xEF, fixed[3] = 0xFE;
    return Node(wide, "VS_VERSION_INFO", fixed, false, children);
}

TEST(InstallVersion, StringsOfEitherLayoutFromTheTableTheTranslationNames) {
    // The same cases run in both layouts with the same answers; a reader has to find out from the
    // block itself which layout it has.
    for (const bool wide : {true, false}) {
        // Adds the layout to the message of a failure, since the case names are the same in both
        // rounds.
        SCOPED_TRACE(wide ? "UTF-16 keys" : "the 16-bit layout");
        // Built inside the loop, because the blocks depend on the layout. The table names are
        // compared without regard to letter case, and where the translation fits no table the
        // first one is used.
        struct Case {
            const char* name;
            Bytes block;
            std::string product;
        } cases[] = {
            {"one table", Block(wide, {{"040904b0", u"Stand-in loader"}}, 0x040904B0), "Stand-in loader"},
            {"the second table named", Block(wide, {{"040704b0", u"Lader"}, {"040904B0", u"Loader"}}, 0x040904B0),
             "Loader"},
            {"no translation: the first table", Block(wide, {{"040704b0", u"Lader"}, {"040904b0", u"Loader"}}, 0),
             "Lader"},
            {"a table the translation does not name", Block(wide, {{"041104b0", u"Only"}}, 0x040904B0), "Only"},
            {"no string table", Block(wide, {}, 0x040904B0), ""},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(install::VersionValue(c.block, "ProductName"), c.product) << c.name;
            // No block here has a FileVersion, so a missing key has to give an empty string, even
            // beside tables that hold other keys.
            EXPECT_EQ(install::VersionValue(c.block, "FileVersion"), "") << c.name;
        }
        EXPECT_EQ(install::VersionValue(cases[0].block, "CompanyName"), "Maker");
    }
    // UTF-16 text as UTF-8, a pair of surrogates included.
    EXPECT_EQ(install::VersionValue(Block(true, {{"040904b0", u"Microsoft\u00AE \U0001F600"}}, 0), "ProductName"),
              "Microsoft\xC2\xAE \xF0\x9F\x98\x80");
}

// Lengths inside the block may claim more than there is, so the reader must bound them by the
// bytes it was given.
TEST(InstallVersion, ABlockCutShortOrClaimingMoreIsReadOnlyInsideItself) {
    for (const bool wide : {true, false}) {
        const Bytes whole = Block(wide, {{"040904b0", u"Stand-in loader"}}, 0x040904B0);
        // Cuts after every byte, from an empty block to the whole one, so the end falls once
        // inside each length, key, padding and value.
        for (std::size_t n = 0; n <= whole.size(); ++n) {
            // The piece is copied into a vector of its own, so its end is the end of the data and
            // the rest of the block does not follow it.
            const std::string product = install::VersionValue(Bytes(whole.begin(), whole.begin() + n), "ProductName");
            // rfind at position 0 tests for a prefix. An empty result, "Stand" and the full text
            // all pass; text that is not the beginning of the product name fails.
            EXPECT_EQ(std::string("Stand-in loader").rfind(product, 0), 0u) << n << " bytes: " << product;
        }
        Bytes claims = whole;
        // Sets the root's length to 0xFFFF. The reader has to go by the real size instead, and
        // since the rest is whole, the product is still found in full.
        claims[0] = claims[1] = 0xFF;  // a length past the block's end
        EXPECT_EQ(install::VersionValue(claims, "ProductName"), "Stand-in loader");
    }
}

// --- the log's banner, the loader's settings, text from files -----------------------------------

TEST(InstallLog, TheBannerNamesTheVersionThatWroteTheLog) {
    // The head of a log line up to the bar after the level. The banner counts only behind such a
    // head, as the case without it shows.
    const std::string line = "2026-12-23 14:02:11.348 (   0.004s) [Main            ]      log.cpp:152     INFO| ";
    // The whole log text and the version expected from it. The banner may stand on a later line
    // and end in either kind of line break, but words after "loaded" make it a different message.
    struct Case {
        std::string text, version;
    } cases[] = {
        {line + "Vellorin v0.9 loaded\n", "0.9"},
        {line + "Logging to 'Vellorin.log', mode: 'w', verbosity: 0\r\n" + line + "Vellorin v1.10 loaded\r\n", "1.10"},
        {"Vellorin v0.9 loaded\n", ""},  // not a line of the log
        {line + "Vellorin v0.9 loaded twice\n", ""},
        {line + "Another copy of Vellorin is loaded from 'x' and does nothing; keep one.\n", ""},
        {"", ""},
    };
    // An empty version stands for "no banner found"; the text itself names the failing case.
    for (const Case& c : cases) EXPECT_EQ(install::BannerVersion(c.text), c.version) << c.text;
}

TEST(InstallOptions, TheGlobalSetsLinesThatKeepPluginsFromLoading) {
    using Options = std::vector<std::tuple<int, std::string, long>>;
    // The expected options are line, key and value, in file order. Lines count from 1 and include
    // comments and headings; the key keeps the file's spelling, though it is matched without
    // regard to letter case.
    struct Case {
        const char* text;
        Options options;
    } cases[] = {
        {"[GlobalSets]\nLoadPlugins=0\n", {{2, "LoadPlugins", 0}}},
        {"; mine\r\n[ globalsets ]\r\n  loadplugins = 1 ; on\r\nLoadFromScriptsOnly=1\r\n",
         {{3, "loadplugins", 1}, {4, "LoadFromScriptsOnly", 1}}},
        // Only its own section, the first line of a key, no comment.
        {"[Other]\nLoadPlugins=0\n[GlobalSets]\n;LoadPlugins=0\nLoadFromScriptsOnly = 1\nLoadFromScriptsOnly=0\n",
         {{5, "LoadFromScriptsOnly", 1}}},
        // A value without a number reads as 0, as the loader reads numbers.
        {"[GlobalSets]\nLoadPlugins = yes\nLoadFromScriptsOnly=2x\n", {{2, "LoadPlugins", 0}, {3, "LoadFromScriptsOnly", 2}}},
        {"LoadPlugins=0\n", {}},
    };
    for (const Case& c : cases) {
        Options found;
        // The file name is a label here: the text is passed in beside it, and nothing is read from
        // disk.
        for (const install::Option& o : install::ReadOptions("global.ini", c.text)) {
            // The label has to come back with each option, since the problem lines name the file a
            // setting stands in.
            EXPECT_EQ(o.file, "global.ini");
            found.emplace_back(o.line, o.key, o.value);
        }
        EXPECT_EQ(found, c.options) << c.text;
    }
}

TEST(InstallText, ControlCharactersShownSoThatALineStaysOne) {
    // A control character becomes \x and two hex digits, so a line feed shows as \x0A; 0x7F counts
    // as one too. The UTF-8 bytes on the next line are above that and pass unchanged.
    EXPECT_EQ(install::Shown("Stand\nin\r\tloader\x7F!"), "Stand\\x0Ain\\x0D\\x09loader\\x7F!");
    EXPECT_EQ(install::Shown("Microsoft\xC2\xAE"), "Microsoft\xC2\xAE");
}

// --- the problem lines -----------------------------------------------------------------------

install::File Loader(const char* name, install::Kind kind, const char* product = "Loader") {
    // Builds a whole new entry, so flags set on the one it replaces, such as delayLoad, are lost
    // and have to be set again.
    install::File f;
    f.name = name;
    f.kind = kind;
    f.product = kind == install::Kind::Absent ? "" : product;
    // A 64-bit DLL counts as the ASI loader unless a case clears this. Changing the kind later
    // does not change the mark or the product along with it.
    f.marked = kind == install::Kind::Dll64;
    return f;
}

// A right install: the loader as winmm.dll (dinput8.dll, delay-loaded, not there), one copy, its
// INI and a log of that copy's version written after it was put there.
install::Facts Right() {
    install::Facts facts;
    facts.folder = "C:\\Games\\MGS3";
    // The cases rely on this order: index 0 is winmm.dll, imported normally, and index 1 is
    // dinput8.dll, delay-loaded and absent.
    facts.loaders = {Loader("winmm.dll", install::Kind::Dll64), Loader("dinput8.dll", install::Kind::Absent)};
    facts.loaders[1].delayLoad = true;
    facts.otherNames = {"KERNEL32.dll", "VCRUNTIME140.dll"};
    // The number and the text of a time are set apart from each other: the number is compared, the
    // text is printed. A case that changes the ticks alone therefore still expects the old date in
    // its message.
    facts.copies = {{"Vellorin.asi", "0.9", {100, "2026-01-02 10:00:00"}}};
    facts.ini = install::Entry::File;
    facts.logEntry = install::Entry::File;
    // 200 is after the copy's 100. Such a log shows that something loaded the plugin, so cases
    // that need a loader complaint have to take it away or make it older.
    facts.log = install::Time{200, "2026-01-02 11:00:00"};
    facts.logVersion = "0.9";
    return facts;
}

// Pieces shared by several messages. They are built at start-up in the order they stand here, so a
// piece has to come before the strings made from it.
const std::string kLate = "loaded only when the game first uses it, which may be too late or never";
const std::string kStartAgain =
    "if you have started the game since installing Vellorin, the loader did not load it; otherwise start the "
    "game once and check again.";
const std::string kNoLog = "No Vellorin.log beside the game: " + kStartAgain;
// The advice names winmm.dll first and explains why the delay-loaded dinput8.dll is not the one to
// take.
const std::string kPutAs = "winmm.dll (not dinput8.dll: " + kLate + ")";
const std::string kNoLoader =
    "No ASI loader: the game's folder holds none under a name the game loads. Put the loader's 64-bit DLL there as " +
    kPutAs + ".";
const std::string kOlder = "Vellorin.log (written 2026-01-02 11:00:00) is older than 'Vellorin.asi' (dated 2026-01-02 "
                           "10:00:00): " + kStartAgain;

// Takes the log away together with the loader, because a log newer than the copy would silence the
// complaint about a missing loader. It writes to loaders[0], so it has to run before a case clears
// or shortens that list.
void NoLoader(install::Facts& f) {
    f.loaders[0] = Loader("winmm.dll", install::Kind::Absent);
    f.log.reset();
    f.logEntry = install::Entry::Absent;
}

// The values go in the order of the fields of Option: file, line, key and value.
install::Option Set(const char* file, int line, const char* key, long value) { return {file, line, key, value}; }

TEST(InstallProblems, OneLineForEachWayAnInstallGoesWrong) {
    // Expected are all problem lines in order, with the loader's line before the log's. An empty
    // list means that nothing is wrong or, without a copy, that nothing is judged.
    struct Case {
        const char* name;
        void (*change)(install::Facts&);
        std::vector<std::string> problems;
    } cases[] = {
        {"the right install", [](install::Facts&) {}, {}},
        // A log of the very moment the copy was put there counts as written after it.
        {"a log as old as the copy", [](install::Facts& f) { f.log->ticks = 100; }, {}},
        {"a log without a banner, written after the copy", [](install::Facts& f) { f.logVersion.clear(); }, {}},
        {"nothing installed: nothing judged",
         [](install::Facts& f) {
             // Loader, log and INI are gone too, which would give three lines if a copy were
             // there; without one, the result has to be empty.
             f.copies.clear();
             NoLoader(f);
             f.ini = install::Entry::Absent;
         },
         {}},
        {"no loader", NoLoader, {kNoLoader, kNoLog}},
        // A log written since the copy came shows that something loaded it: no loader line.
        {"no loader, but a fresh log", [](install::Facts& f) { f.loaders[0].kind = install::Kind::Absent; }, {}},
        {"a 32-bit loader", [](install::Facts& f) { f.loaders[0].kind = install::Kind::Dll32; },
         {"'winmm.dll' is a 32-bit DLL, which the 64-bit game cannot load: put the loader's 64-bit (x64) DLL in its "
          "place."}},
        {"a file that is no DLL",
         [](install::Facts& f) {
             f.loaders[1] = Loader("dinput8.dll", install::Kind::Other);
             // The reason is quoted in the message. The log is still fresh and winmm.dll is still
             // a loader, yet the bad file is reported: unlike a missing loader, it is not excused
             // by the log.
             f.loaders[1].why = "a folder";
         },
         {"'dinput8.dll' is not a 64-bit DLL (a folder): put the loader's 64-bit (x64) DLL in its place."}},
        // The runtime copied beside the game under a loader's name is no loader, nor is a DLL
        // without the loader's marker, nor a copy of Vellorin.
        {"a Microsoft DLL under a loader's name",
         [](install::Facts& f) {
             f.loaders[0].marked = false;
             f.loaders[0].company = "Microsoft Corporation";
             // 50 is before the copy's 100, so the log no longer shows that the plugin was loaded,
             // and the missing loader is reported along with the old log. The date in the text
             // stays the same.
             f.log->ticks = 50;
         },
         {kNoLoader, kOlder}},
        {"another DLL under a loader's name",
         [](install::Facts& f) {
             f.loaders[0].marked = false;
             // With the log at 200 this case would expect no loader line. Resetting the time is
             // enough for "no log", although logEntry still says that a file is there.
             f.log.reset();
         },
         {kNoLoader, kNoLog}},
        {"a copy of Vellorin under a loader name",
         [](install::Facts& f) {
             // The loader's marker is still set here, so this shows that being a copy of the
             // plugin outweighs it.
             f.loaders[0].copy = true;
             f.log.reset();
         },
         {kNoLoader, kNoLog}},
        {"the loader under a name the game does not load",
         [](install::Facts& f) {
             NoLoader(f);
             // Misnamed loaders have a list of their own. An entry there replaces the general line
             // about a missing loader with advice to rename the file.
             f.misnamed = {Loader("version.dll", install::Kind::Dll64)};
         },
         {"'version.dll' is the ASI loader under a name the game does not load, so Windows never loads it: rename it "
          "to " + kPutAs + ".",
          kNoLog}},
        {"the loader under the runtime's name",
         [](install::Facts& f) {
             NoLoader(f);
             // The same mistake with a different outcome: the game needs this DLL's own functions,
             // so the message says that it cannot start, not that the loader is ignored.
             f.misnamed = {Loader("vcruntime140.dll", install::Kind::Dll64)};
         },
         {"'vcruntime140.dll' is the ASI loader under the name of a DLL whose functions the game needs and no loader "
          "provides, so the game cannot start with it: rename it to " + kPutAs + ".",
          kNoLog}},
        {"the loader misnamed, and no name for it",
         [](install::Facts& f) {
             NoLoader(f);
             // With no loader name left there is nothing to rename the file to, so the message
             // drops that advice.
             f.loaders.clear();
             f.misnamed = {Loader("version.dll", install::Kind::Dll64)};
         },
         {"'version.dll' is the ASI loader under a name the game does not load, so Windows never loads it, and the "
          "game loads none of the names the loader is built under: Vellorin needs another way into this game.",
          kNoLog}},
        {"no name for a loader at all",
         [](install::Facts& f) {
             NoLoader(f);
             // The list of names in the expected text follows the loader's table of names and has
             // to change with it.
             f.loaders.clear();
         },
         {"No DLL name for an ASI loader: the game imports none of the names the loader is built under (d3d9.dll, "
          "d3d10.dll, d3d11.dll, d3d12.dll, dxgi.dll, dinput8.dll, dsound.dll, version.dll, wininet.dll, winmm.dll, "
          "winhttp.dll, binkw64.dll, bink2w64.dll, xinput1_1.dll, xinput1_2.dll, xinput1_3.dll, xinput1_4.dll, "
          "xinput9_1_0.dll or xinputuap.dll), and no DLL it imports is known to load one. Vellorin needs another way "
          "into this game.",
          kNoLog}},
        {"a loader name only through a DLL the game imports",
         [](install::Facts& f) {
             NoLoader(f);
             f.loaders = {Loader("winmm.dll", install::Kind::Absent), Loader("dsound.dll", install::Kind::Absent)};
             // The via field names the imported DLL that leads to this name. The message gives the
             // route for each, since the game's own tables do not mention them.
             f.loaders[0].via = "game.dll";
             f.loaders[1].via = "audio.dll";
         },
         {"No ASI loader: the game imports none of the names the loader is built under, but Windows still loads "
          "winmm.dll or dsound.dll for it through a DLL it imports. Put the loader's 64-bit DLL in the game's folder "
          "as winmm.dll (through game.dll) or dsound.dll (through audio.dll).",
          kNoLog}},
        {"a delay-loaded name only",
         [](install::Facts& f) {
             NoLoader(f);
             // Has to come after NoLoader: once winmm.dll is erased, dinput8.dll is at index 0,
             // and NoLoader would overwrite it with an entry that is not delay-loaded.
             f.loaders.erase(f.loaders.begin());
         },
         {"No ASI loader: the game's folder holds none under a name the game loads. Put the loader's 64-bit DLL "
          "there as dinput8.dll, though the game has it only in its delay-load table: " + kLate + ".",
          kNoLog}},
        {"the loader under a delay-loaded name only, no log",
         [](install::Facts& f) {
             NoLoader(f);
             f.loaders[1] = Loader("dinput8.dll", install::Kind::Dll64);
             // Set again because the line above replaced the entry. A loader is there, so the
             // loader line is missing; the doubt about the delay-loaded name goes into the log's
             // line.
             f.loaders[1].delayLoad = true;
         },
         {"No Vellorin.log beside the game: if you have started the game since installing Vellorin, the loader did "
          "not load it ('dinput8.dll' is " + kLate + "); otherwise start the game once and check again."}},
        // Two copies: the newest version is the one to keep, by its numbers ("0.10" after "0.9").
        {"two copies",
         [](install::Facts& f) { f.copies.push_back({"plugins\\Old.asi", "", {150, "2026-01-02 10:30:00"}}); },
         {"2 copies of Vellorin: 'Vellorin.asi' (0.9), 'plugins\\Old.asi' (no version); the first loaded works and "
          "the others do nothing. Keep 'Vellorin.asi' (the newest version) and delete 'plugins\\Old.asi' or move it "
          "out of these folders."}},
        {"three copies, the newest version in a subfolder, and a log of another",
         [](install::Facts& f) {
             // The newest version has the oldest date, 50 against 100 and 60, so version and not
             // time picks the copy to keep. The log at 200 is later than all three, which leaves
             // its own version, 0.9, as the reason for the second line.
             f.copies.push_back({"scripts\\old\\V.asi", "0.10", {50, "2026-01-02 09:00:00"}});
             f.copies.push_back({"update\\Vellorin.asi", "0.9", {60, "2026-01-02 09:10:00"}});
         },
         {"3 copies of Vellorin: 'Vellorin.asi' (0.9), 'scripts\\old\\V.asi' (0.10), 'update\\Vellorin.asi' (0.9); "
          "the first loaded works and the others do nothing. Keep 'scripts\\old\\V.asi' (the newest version) and "
          "delete 'Vellorin.asi' and 'update\\Vellorin.asi' or move them out of these folders.",
          "Vellorin.log (written 2026-01-02 11:00:00) is from Vellorin 0.9, not from 'scripts\\old\\V.asi' (0.10), "
          "so another copy wrote it: " + kStartAgain}},
        // The log must be newer than the copy put there last.
        {"a log older than the newer copy",
         [](install::Facts& f) { f.copies.push_back({"scripts\\Vellorin.asi", "0.9", {300, "2026-01-02 12:00:00"}}); },
         {"2 copies of Vellorin: 'Vellorin.asi' (0.9), 'scripts\\Vellorin.asi' (0.9); the first loaded works and "
          "the others do nothing. Keep 'Vellorin.asi' (the newest version) and delete 'scripts\\Vellorin.asi' or "
          "move it out of these folders.",
          "Vellorin.log (written 2026-01-02 11:00:00) is older than 'scripts\\Vellorin.asi' (dated 2026-01-02 "
          "12:00:00): " + kStartAgain}},
        // Its date says it came after the copy; its banner says another copy wrote it.
        {"a fresh log of another version", [](install::Facts& f) { f.logVersion = "0.8"; },
         {"Vellorin.log (written 2026-01-02 11:00:00) is from Vellorin 0.8, not from 'Vellorin.asi' (0.9), so another "
          "copy wrote it: " + kStartAgain}},
        {"a log older than the copy", [](install::Facts& f) { f.log->ticks = 99; }, {kOlder}},
        {"no INI", [](install::Facts& f) { f.ini = install::Entry::Absent; },
         {"No Vellorin.ini beside the game, so every fix stays off: copy Vellorin.ini into the game's folder."}},
        {"an INI that is a folder", [](install::Facts& f) { f.ini = install::Entry::Folder; },
         {"Vellorin.ini beside the game is a folder, so every fix stays off: move the folder away and copy "
          "Vellorin.ini into the game's folder."}},
        {"a log that is a folder",
         [](install::Facts& f) {
             f.log.reset();
             // Without this the missing time would be reported as a missing log. A folder needs
             // other advice, because it blocks the log from being written.
             f.logEntry = install::Entry::Folder;
         },
         {"Vellorin.log beside the game is a folder, so the fix cannot write its log: move the folder away."}},
        {"Vellorin.asi that is no copy",
         [](install::Facts& f) {
             f.copies.clear();
             // With this set, an empty list of copies is no longer "nothing installed": the file
             // that has the right name but is not the plugin gets a line of its own.
             f.notACopy = "a folder";
         },
         {"'Vellorin.asi' is not Vellorin: a folder. Copy Vellorin.asi from the release zip into the game's folder "
          "in its place."}},
        // The loader's settings: the last file's line counts.
        {"plugins off, on again in a later file",
         [](install::Facts& f) {
             // Keys are compared without regard to letter case, so "loadplugins" in the later file
             // overrides "LoadPlugins" and the plugin is loaded.
             f.options = {Set("global.ini", 2, "LoadPlugins", 0), Set("scripts\\global.ini", 3, "loadplugins", 1)};
         },
         {}},
        {"plugins on, off in a later file",
         [](install::Facts& f) {
             // The message points at the file and line that decide, here the second, and not at
             // the first one that mentions the key.
             f.options = {Set("winmm.ini", 2, "LoadPlugins", 1), Set("update\\global.ini", 4, "LoadPlugins", 0)};
         },
         {"'update\\global.ini' line 4 sets LoadPlugins=0 in [GlobalSets], so the loader loads no plugin and Vellorin "
          "never starts: set it to 1 or delete the line."}},
        {"plugins from scripts only",
         [](install::Facts& f) { f.options = {Set("winmm.ini", 3, "LoadFromScriptsOnly", 2)}; },
         {"'winmm.ini' line 3 sets LoadFromScriptsOnly=2 in [GlobalSets], so the loader loads no plugin from the "
          "game's folder and Vellorin never starts: set it to 0, or move Vellorin.asi into scripts\\."}},
        {"plugins from scripts only, and the copy there",
         [](install::Facts& f) {
             f.options = {Set("winmm.ini", 3, "LoadFromScriptsOnly", 1)};
             // The setting limits the loader to scripts, and that is where the copy is now, so it
             // does no harm. In the case before, the value 2 counts as switched on just as 1 does
             // here.
             f.copies[0].path = "scripts\\Vellorin.asi";
         },
         {}},
        // Under Wine a loader that is there is most often not loaded for want of the override.
        {"under Wine, no log",
         [](install::Facts& f) {
             f.underWine = true;
             // The mixed case tells two uses apart: the message repeats the name as it is, while
             // the override has it in lower case and without its extension, winmm=n,b.
             f.loaders[0].name = "WinMM.dll";
             f.log.reset();
         },
         {"No Vellorin.log beside the game: if you have started the game since installing Vellorin, the loader did "
          "not load it (under Wine or Proton the game takes Wine's own WinMM.dll unless its launch options say "
          "WINEDLLOVERRIDES=\"winmm=n,b\" %command%); otherwise start the game once and check again."}},
    };
    for (const Case& c : cases) {
        // A right install for each case, so a change does not carry over into the next one.
        install::Facts facts = Right();
        c.change(facts);
        // Compares the whole list, so an extra line fails the case just as a missing one does.
        EXPECT_EQ(install::Problems(facts), c.problems) << c.name;
    }
}

// Returns the lines without their breaks. Text after the last line break is dropped: "a\nb" gives
// just "a". Checks on the last line thus also need the section to end with a break.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    // The search sits in the loop's condition, so end is set before the body uses it, and the next
    // line begins one past the break.
    for (std::size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
        out.push_back(text.substr(begin, end - begin));
    }
    return out;
}

TEST(InstallProblems, TheSectionPrintsEachProblemOrSaysThereIsNone) {
    install::Facts right = Right();
    // A harmless setting: it must show up in the list of settings without counting as a problem.
    right.options = {Set("winmm.ini", 2, "LoadPlugins", 1)};
    // Format takes the problems as an argument, so both calls have to be given the same facts, or
    // the list would not fit the rest of the section.
    EXPECT_EQ(Lines(install::Format(right, install::Problems(right))),
              (std::vector<std::string>{
                  "== Install (the game's folder: C:\\Games\\MGS3) ==",
                  "DLL names an ASI loader may take (names the loader is built under that the game loads, which "
                  "Windows looks for in the game's folder first):",
                  "  winmm.dll                     a 64-bit DLL, product \"Loader\", the ASI loader",
                  "  dinput8.dll (delay-loaded)    not here",
                  "The game's other DLLs, which no loader stands in for: KERNEL32.dll, VCRUNTIME140.dll",
                  "Copies of Vellorin (by their marker export) in the folder, scripts\\ and plugins\\ (each with its "
                  "subfolders) and update\\: 1",
                  "  Vellorin.asi                  version 0.9, dated 2026-01-02 10:00:00",
                  "The loader's settings ([GlobalSets], in the order it reads them; the last one counts):",
                  "  winmm.ini line 2              LoadPlugins=1",
                  "Vellorin.ini: beside the game",
                  "Vellorin.log: written 2026-01-02 11:00:00, by Vellorin 0.9, after Vellorin.asi",
                  "No problems: the ASI loader under a name the game loads, one copy of Vellorin, its INI, and a log "
                  "it wrote since it was put there."}));

    // What each file under a loader's name is.
    struct Row {
        // Changes a marked 64-bit loader named winmm.dll; the text is the whole description
        // expected for the result.
        void (*change)(install::File&);
        std::string text;
    } rows[] = {
        {[](install::File& f) { f.marked = false; },
         "a 64-bit DLL, product \"Loader\", not an ASI loader (it does not export IsUltimateASILoader)"},
        {[](install::File& f) {
             f.marked = false;
             f.company = "Microsoft Corporation";
         },
         "a 64-bit DLL, product \"Loader\", made by Microsoft: a system or runtime DLL, not an ASI loader"},
        {[](install::File& f) { f.copy = true; }, "a 64-bit DLL, product \"Loader\", a copy of Vellorin"},
        {[](install::File& f) { f.product.clear(); }, "a 64-bit DLL, no product name, the ASI loader"},
        {[](install::File& f) { f.kind = install::Kind::Dll32; }, "a 32-bit DLL"},
        {[](install::File& f) { f.kind = install::Kind::Absent; }, "not here"},
    };
    // The order of the tests in KindText shows here: the copy is still marked but is called a
    // copy, and the 32-bit and the absent entry still have a product, which is not shown.
    for (const Row& r : rows) {
        install::File f = Loader("winmm.dll", install::Kind::Dll64);
        r.change(f);
        EXPECT_EQ(install::KindText(f), r.text);
    }

    // A fresh log with no loader under a name the game loads: no claim of one.
    install::Facts misnamed = Right();
    // The fresh log keeps the problem list empty, so the closing line has to admit that no loader
    // was found under a name the game loads.
    misnamed.loaders[0] = Loader("winmm.dll", install::Kind::Absent);
    misnamed.misnamed = {Loader("version.dll", install::Kind::Dll64)};
    EXPECT_EQ(Lines(install::Format(misnamed, install::Problems(misnamed))).back(),
              "No problems: one copy of Vellorin, its INI, and a log it wrote since it was put there, so something "
              "loads it, though no ASI loader stands under a name the game loads.");

    // The log line against the copy put there at 100: a log of that very moment is after it.
    const struct {
        // Tried one below, at and one above the copy's 100, so a slip between "older" and "not
        // newer" shows at once.
        std::uint64_t ticks;
        const char* side;
    } logs[] = {{99, "before"}, {100, "after"}, {101, "after"}};
    for (const auto& c : logs) {
        install::Facts f = Right();
        f.log->ticks = c.ticks;
        const auto lines = Lines(install::Format(f, install::Problems(f)));
        const std::string line =
            std::string("Vellorin.log: written 2026-01-02 11:00:00, by Vellorin 0.9, ") + c.side +
            " Vellorin.asi";
        // Counted over the whole section, so the line may stand anywhere in it but must appear
        // exactly once.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << c.ticks;
    }

    install::Facts wrong = Right();
    wrong.ini = install::Entry::Absent;
    // Together with the missing INI this gives two problems, enough to check their order.
    wrong.log->ticks = 1;
    const auto shown = Lines(install::Format(wrong, install::Problems(wrong)));
    // Has to stop the test: with fewer than two lines, size() - 2 would wrap around to a huge
    // index.
    ASSERT_GE(shown.size(), 2u);
    // The problems end the section, in the order of the list and each with its prefix, so the last
    // two lines are the first and second problem.
    EXPECT_EQ(shown[shown.size() - 2], "Problem: " + install::Problems(wrong)[0]);
    EXPECT_EQ(shown.back(), "Problem: " + install::Problems(wrong)[1]);
    EXPECT_EQ(std::count(shown.begin(), shown.end(),
                         "Vellorin.log: written 2026-01-02 11:00:00, by Vellorin 0.9, before Vellorin.asi"),
              1);

    install::Facts none = Right();
    // Loader, INI and log are all still in place; taking the copies away is enough to keep the
    // closing line from calling the install right or wrong.
    none.copies.clear();
    const auto unjudged = Lines(install::Format(none, install::Problems(none)));
    EXPECT_EQ(unjudged.back(), "No copy of Vellorin here: nothing installed to check.");
}

}  // namespace
