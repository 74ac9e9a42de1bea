/*
 * Finds out how the game's folder is set up for the ASI loader and Vellorin, judges it, and
 * reports it as text or JSON. Gather does the reading: the game's imports, the DLLs and plugin
 * copies on disk, the loader's option files, the INI and the log all end up in one Facts value.
 * Problems, Format and WriteJson then work from Facts alone and touch neither disk nor registry.
 * PE images are read through ReadAt callbacks that refuse a range outside the image, so the same
 * parsers serve an image in memory and a file read piece by piece. Text taken from names and
 * version resources passes through Shown before it enters Facts.
 */
#include "install.h"

#include "base/log.h"
#include "patching/imports.h"
#include "winfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <windows.h>

namespace install {

namespace {

// rfind with start position 0 can match at the very beginning or not at all, so the rest of the
// text is not searched.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The size test has to come first: with a suffix longer than the text, the subtraction would wrap
// around.
bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// "a, b or c" (or "and")
std::string OneOf(const std::vector<std::string>& names, const char* last = " or ") {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The first name gets no separator, the last one gets the closing word and those between
        // get a comma. A single name is both first and last and stays bare, because i == 0 is
        // tested first. With ", " as the closing word the result is a plain list.
        text += (i == 0 ? "" : i + 1 == names.size() ? last : ", ") + names[i];
    }
    return text;
}

std::string Trimmed(const std::string& text) {
    // The carriage return is trimmed too because ReadOptions splits at line feeds alone, so a file
    // with CRLF line ends would otherwise leave one at the end of each value.
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return "";
    // A character to keep was found above, so this second search cannot fail. For " a b " begin is
    // 1 and the last kept index is 3, which gives a length of 3.
    return text.substr(begin, text.find_last_not_of(" \t\r") + 1 - begin);
}

// Reads a T at any RVA, aligned or not, by copying bytes instead of casting a pointer. The bytes
// are taken in the machine's own order, which on Windows is the little-endian order of PE files.
// nullopt means that the range is not in the image.
template <typename T>
std::optional<T> Value(const ReadAt& image, std::uint64_t rva) {
    std::uint8_t bytes[sizeof(T)];
    if (!image(rva, sizeof bytes, bytes)) return std::nullopt;
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Data directory i of the optional header (which follows the 4-byte signature and the 20-byte
// file header; its fixed part is 112 bytes): its RVA, or 0 where the image has none.
std::uint32_t Directory(const ReadAt& image, const imagemap::Headers& headers, std::uint32_t i) {
    // Widened to 64 bits before the addition, so a header offset near the 32-bit limit cannot wrap
    // to a small one.
    const std::uint64_t optional = std::uint64_t{headers.ntHeaders} + 24;
    // The number of data directories is the last fixed field of the 64-bit optional header. An
    // index at or past it names a directory that the image does not have, even if bytes follow
    // there.
    const auto count = Value<std::uint32_t>(image, optional + 108);
    if (!count || *count <= i) return 0;
    // Each directory entry is an RVA and a size of 4 bytes each, and the size is not used. Entry 2
    // thus lies at optional + 112 + 16 = optional + 128.
    return Value<std::uint32_t>(image, optional + 112 + 8 * i).value_or(0);
}

// The zero-terminated text at rva, of at most 260 characters (a file name), or nullopt.
std::optional<std::string> TextAt(const ReadAt& image, std::uint64_t rva) {
    std::string text;
    // One byte is read at a time, so a short name that ends just before the end of the image is
    // still found. The 261st read may still be the terminating zero; if it is not, the text is too
    // long and the loop ends with nullopt.
    for (std::uint8_t c; text.size() <= 260; text += static_cast<char>(c)) {
        if (!image(rva + text.size(), 1, &c)) return std::nullopt;
        if (c == 0) return text;
    }
    return std::nullopt;
}

std::vector<std::string> NamesOf(const std::vector<File>& files) {
    std::vector<std::string> names;
    for (const File& f : files) names.push_back(f.name);
    return names;
}

// "0.10" is newer than "0.9": the numbers, part by part.
bool OlderVersion(const std::string& a, const std::string& b) {
    // Splits a version into numbers for a lexicographic comparison: "0.10" gives {0, 10} and "0.9"
    // gives {0, 9}, so 10 > 9 decides. Where one list is the start of the other, the shorter one
    // is older, so "1.2" comes before "1.2.0".
    const auto parts = [](const std::string& v) {
        std::vector<long> numbers;
        for (const char* p = v.c_str(); *p != '\0';) {
            char* end = nullptr;
            numbers.push_back(std::strtol(p, &end, 10));
            // Where strtol finds no number it leaves end at p. Stepping over that character keeps
            // the loop moving, and the 0 already pushed stands for it: "1.2b" gives {1, 2, 0}.
            p = end == p ? p + 1 : end;
            if (*p == '.') ++p;
        }
        return numbers;
    };
    // A copy without a version is older than one with any version. Two empty versions go on to the
    // comparison below, which finds neither older.
    if (a.empty() != b.empty()) return a.empty();
    return parts(a) < parts(b);
}

}  // namespace

// Writes control characters as \xNN, so that a name holding a line break stays on one line of the
// report: a line feed becomes \x0A. Bytes from 0x80 up pass through unchanged, which keeps UTF-8
// text whole.
std::string Shown(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes are negative and would pass the test for control
        // characters below; the unsigned value prevents that.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", u);
            shown += escape;
        } else {
            shown += c;
        }
    }
    return shown;
}

// Only the name is lowered here, not the list, so the entries of kLoaderNames have to be in lower
// case to match.
bool IsLoaderName(const std::string& name) {
    const std::string lower = AsciiLower(name);
    return std::any_of(std::begin(kLoaderNames), std::end(kLoaderNames), [&](const char* n) { return lower == n; });
}

// Tells whether a DLL name belongs to the system, so that a file of that name in the game's folder
// would not be taken. The names in knownDlls must be in lower case, as KnownDlls returns them.
bool SystemsOwn(const std::string& name, const std::set<std::string>& knownDlls) {
    const std::string lower = AsciiLower(name);
    // These prefixes mark API sets, which Windows resolves to a DLL of its own instead of looking
    // for a file of that name.
    if (StartsWith(lower, "api-ms-win-") || StartsWith(lower, "ext-ms-")) return true;
    // These three count as the system's whatever knownDlls holds, so the answer stays the same for
    // them when the set is empty.
    for (const char* always : {"ntdll.dll", "kernel32.dll", "kernelbase.dll"}) {
        if (lower == always) return true;
    }
    return knownDlls.count(lower) != 0;
}

// Splits the game's imports into names a loader could stand under and the rest. A loader name that
// the system keeps for itself goes to the others, because putting a DLL there would have no
// effect.
Names LoaderNames(const std::vector<imagemap::ImportedModule>& imports, const std::set<std::string>& knownDlls) {
    Names names;
    for (const imagemap::ImportedModule& m : imports) {
        (IsLoaderName(m.name) && !SystemsOwn(m.name, knownDlls) ? names.loader : names.others).push_back(m);
    }
    // Moves the delay-loaded names behind the directly imported ones and keeps the order within
    // both groups: a delay-loaded A followed by direct B and C becomes B, C, A. FirstLoader takes
    // the first match, so this order makes it prefer a loader that runs at the start.
    std::stable_partition(names.loader.begin(), names.loader.end(),
                          [](const imagemap::ImportedModule& m) { return !m.delayLoad; });
    return names;
}

// The returned reader holds a reference to the vector and no copy, so the vector must outlive it
// and must not be a temporary stored past the call.
ReadAt FromLayout(const std::vector<std::uint8_t>& image) {
    return [&image](std::uint64_t rva, std::size_t n, std::uint8_t* out) {
        // The subtraction happens only once rva is known to be within the size, so it cannot wrap.
        // Testing rva + n > size instead could overflow for a large rva.
        if (rva > image.size() || image.size() - rva < n) return false;
        std::memcpy(out, image.data() + rva, n);
        return true;
    };
}

// Walks the export name table from start to end and compares text, without relying on the table
// being sorted. An image without an export directory, or with one that cannot be read, exports
// nothing.
bool ExportsName(const ReadAt& image, const imagemap::Headers& headers, const char* name) {
    const std::uint64_t directory = Directory(image, headers, 0);
    if (directory == 0) return false;
    const auto count = Value<std::uint32_t>(image, directory + 24);  // NumberOfNames
    const auto names = Value<std::uint32_t>(image, directory + 32);  // AddressOfNames
    if (!count || !names) return false;
    // Names are found through 16-bit ordinals: no table holds more.
    const std::uint64_t n = std::min<std::uint64_t>(*count, 0x10000);
    // The comparison covers the terminating zero as well, so looking for "Foo" does not match an
    // export called "FooBar".
    const std::size_t length = std::strlen(name);
    std::vector<std::uint8_t> text(length + 1);
    for (std::uint64_t i = 0; i < n; ++i) {
        const auto at = Value<std::uint32_t>(image, *names + 4 * i);
        // An entry outside the image means that the later ones are outside too, so the search ends
        // here.
        if (!at) return false;
        // A name whose length + 1 bytes do not all lie in the image cannot be equal to the wanted
        // one. It is passed over and the search goes on.
        if (image(*at, length + 1, text.data()) && std::memcmp(text.data(), name, length + 1) == 0) return true;
    }
    return false;
}

bool ExportsName(const std::vector<std::uint8_t>& image, const imagemap::Headers& headers, const char* name) {
    return ExportsName(FromLayout(image), headers, name);
}

// Returns the raw bytes of the image's version resource for VersionValue to parse, or an empty
// vector where there is none or any step of the way fails. It goes down the three levels of the
// resource tree: type, then name, then language.
std::vector<std::uint8_t> VersionResource(const ReadAt& image, const imagemap::Headers& headers) {
    // Data directory 2; each level of the tree is a directory (16 bytes, then its named and its
    // numbered entries, 8 bytes each) at an offset from the tree's start, the last a data entry.
    const std::uint64_t root = Directory(image, headers, 2);
    if (root == 0) return {};
    constexpr std::uint32_t kSubdirectory = 0x80000000;
    constexpr std::uint32_t kVersion = 16;  // RT_VERSION
    // The entry of the directory at offset that has the id (or the first entry, for id 0).
    const auto entry = [&](std::uint64_t directory, std::uint32_t id) -> std::optional<std::uint32_t> {
        const std::uint64_t at = root + directory;
        // The two counts are separate fields, but the entries form one array with the named ones
        // first.
        const auto named = Value<std::uint16_t>(image, at + 12), numbered = Value<std::uint16_t>(image, at + 14);
        if (!named || !numbered) return std::nullopt;
        // A directory whose entries leave the image is no directory.
        std::uint8_t last = 0;
        // Tests the last byte of the last entry once, before the loop. With no entries at all the
        // expression gives at + 15, the last byte of the directory's own header.
        if (!image(at + 16 + 8 * (std::uint64_t{*named} + *numbered) - 1, 1, &last)) return std::nullopt;
        // A search by number starts behind the named entries, whose key field is a string offset
        // that could look like the id. With id 0 the very first entry is taken, whichever kind it
        // is.
        for (std::uint64_t i = id == 0 ? 0 : *named; i < std::uint64_t{*named} + *numbered; ++i) {
            const auto key = Value<std::uint32_t>(image, at + 16 + 8 * i);
            if (!key) return std::nullopt;
            // The second half of an entry is an offset from the tree's start; its top bit tells a
            // further directory from a data entry.
            if (id == 0 || *key == id) return Value<std::uint32_t>(image, at + 16 + 8 * i + 4);
        }
        return std::nullopt;
    };
    // The first two levels must lead to directories and the third to a data entry. Each check
    // stops before an offset of the wrong kind is followed, and the flag is masked off before the
    // offset is used.
    const auto type = entry(0, kVersion);
    if (!type || !(*type & kSubdirectory)) return {};
    // Takes the first name and, below it, the first language, so with several version resources or
    // languages the others are not looked at.
    const auto name = entry(*type & ~kSubdirectory, 0);
    if (!name || !(*name & kSubdirectory)) return {};
    const auto language = entry(*name & ~kSubdirectory, 0);
    if (!language || (*language & kSubdirectory)) return {};
    // Unlike the offsets in the tree, the address in a data entry is an RVA of the image. That is
    // why the read of the block below does not add root.
    const auto data = Value<std::uint32_t>(image, root + *language);
    const auto size = Value<std::uint32_t>(image, root + *language + 4);
    if (!data || !size || *data == 0) return {};
    // The block's own length is a 16-bit field: it never holds more.
    std::vector<std::uint8_t> block(std::min<std::uint32_t>(*size, 0xFFFF));
    if (!image(*data, block.size(), block.data())) return {};
    return block;
}

std::vector<std::uint8_t> VersionResource(const std::vector<std::uint8_t>& image, const imagemap::Headers& headers) {
    return VersionResource(FromLayout(image), headers);
}

namespace {

// One node of a version block: its key, its value's bytes and where its children lie.
struct Node {
    std::string key;
    // Offsets from the start of the block. NodeAt clips them so that value <= valueEnd <= children
    // <= end holds, which lets the readers below loop up to end without further checks against the
    // block's size.
    std::size_t value = 0, valueEnd = 0, children = 0, end = 0;
};

// A little-endian 16-bit value. There is no range check here: the caller must know that at + 2
// bytes are within the block.
std::uint16_t Word(const std::vector<std::uint8_t>& block, std::size_t at) {
    return static_cast<std::uint16_t>(block[at] | (block[at + 1] << 8));
}

// Rounds up to a multiple of 4: 5 becomes 8 and 8 stays 8. Positions count from the block's start,
// which is what the format's padding is measured from.
std::size_t Align4(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

// The node at `at`, inside [at, limit): wide for the UTF-16 layout (length, value length, type,
// key), else the 16-bit one (length, value length, ANSI key).
std::optional<Node> NodeAt(const std::vector<std::uint8_t>& block, std::size_t at, std::size_t limit, bool wide) {
    // Both length fields have to be inside the limit before they can be read.
    if (at + 4 > limit) return std::nullopt;
    const std::size_t length = Word(block, at);
    // A node is at least as long as its two length fields. This also guarantees that Children
    // moves on: a zero length, as padding would give, ends the list instead of repeating the same
    // position for ever.
    if (length < 4) return std::nullopt;
    Node node;
    // A length that reaches past the parent is cut at the parent's end, so a child cannot take in
    // bytes of what follows it.
    node.end = std::min(at + length, limit);
    const std::size_t valueLength = Word(block, at + 2);
    std::size_t p = at + (wide ? 6 : 4);
    bool text = !wide;
    // In the wide layout a type of 1 marks a text value, whose length field counts 16-bit
    // characters. The 16-bit layout has no type field and counts bytes.
    if (wide && at + 6 <= node.end) text = Word(block, at + 4) == 1;
    for (;;) {
        // A key that has no terminating zero before the node's end makes the node invalid.
        if (p + (wide ? 2 : 1) > node.end) return std::nullopt;
        const unsigned c = wide ? Word(block, p) : block[p];
        p += wide ? 2 : 1;
        if (c == 0) break;
        // The keys this code looks for are plain ASCII, so other characters only need to make the
        // key differ, not to survive.
        node.key += c < 0x80 ? static_cast<char>(c) : '?';
    }
    // The value starts at the next multiple of 4 after the key. A wide node at 0 with the key "A"
    // has 6 bytes of header, 2 for the letter and 2 for the zero, so p is 10 and the value starts
    // at 12.
    node.value = std::min(Align4(p), node.end);
    // A wide text value of length 5 takes 10 bytes, while a binary value of length 52 takes 52.
    node.valueEnd = std::min(node.value + (text && wide ? 2 * valueLength : valueLength), node.end);
    node.children = std::min(Align4(node.valueEnd), node.end);
    return node;
}

// Reads the nodes that lie one after another between a node's value and its end. One that cannot
// be parsed ends the list, and those before it are kept.
std::vector<Node> Children(const std::vector<std::uint8_t>& block, const Node& node, bool wide) {
    std::vector<Node> children;
    for (std::size_t at = node.children; at < node.end;) {
        const auto child = NodeAt(block, at, node.end, wide);
        if (!child) break;
        children.push_back(*child);
        // The length of a child leaves out the padding behind it, so the next one is looked for at
        // the next multiple of 4.
        at = Align4(child->end);
    }
    return children;
}

// Appends one code point as one to four bytes, the count set by its size. U+00E9, for example,
// takes the second branch: 0xE9 >> 6 is 3 and its low six bits are 0x29, which gives C3 A9.
void PutUtf8(std::string& text, std::uint32_t c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A string node's value up to its terminating zero, as UTF-8 (the 16-bit layout's as Latin-1).
std::string TextOf(const std::vector<std::uint8_t>& block, const Node& node, bool wide) {
    std::string text;
    if (!wide) {
        // Latin-1 byte values are the same as their code points, so each byte can go to PutUtf8 as
        // it is. The loop runs to the node's end and not to valueEnd, so a value length that is
        // too small does not cut the text.
        for (std::size_t p = node.value; p < node.end && block[p] != 0; ++p) PutUtf8(text, block[p]);
        return text;
    }
    // Requires two whole bytes for each step, so an odd byte at the end is left alone.
    for (std::size_t p = node.value; p + 2 <= node.end; p += 2) {
        std::uint32_t c = Word(block, p);
        if (c == 0) break;
        // Joins a high and a low surrogate when both are inside the node. D83D DE00 gives 0x10000
        // + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && p + 4 <= node.end && Word(block, p + 2) >= 0xDC00 &&
            Word(block, p + 2) < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (Word(block, p + 2) - 0xDC00);
            // Steps over the low surrogate; the loop's own step then passes the high one.
            p += 2;
        }
        PutUtf8(text, c);
    }
    return text;
}

}  // namespace

// Looks up one string, such as "ProductVersion", in a version block. The field name must match in
// letter case. An empty result stands for a block that is too short or malformed as well as for a
// field that is not there.
std::string VersionValue(const std::vector<std::uint8_t>& block, const std::string& field) {
    if (block.size() < 8) return "";
    // The root's key is VS_VERSION_INFO. In the wide layout it starts at byte 6, so bytes 6 and 7
    // are 'V' and 0; in the 16-bit layout it starts at byte 4, and byte 6 is the underscore.
    const bool wide = block[6] == 'V' && block[7] == 0;
    const auto root = NodeAt(block, 0, block.size(), wide);
    if (!root) return "";
    std::string wanted;  // the string table the translation table names first
    std::vector<Node> tables;
    for (const Node& child : Children(block, *root, wide)) {
        if (child.key == "VarFileInfo") {
            for (const Node& var : Children(block, child, wide)) {
                // The emptiness test keeps the first usable translation, and the range test makes
                // sure that both of its words are there.
                if (var.key == "Translation" && var.value + 4 <= var.valueEnd && wanted.empty()) {
                    char key[16];
                    // A string table's key is the language and then the code page, four hex digits
                    // each: 0x0409 and 0x04B0 give "040904b0".
                    std::snprintf(key, sizeof key, "%04x%04x", Word(block, var.value), Word(block, var.value + 2));
                    wanted = key;
                }
            }
        } else if (child.key == "StringFileInfo") {
            // The tables are collected and chosen from later, because the translation may stand
            // before or after them in the block.
            for (const Node& table : Children(block, child, wide)) tables.push_back(table);
        }
    }
    if (tables.empty()) return "";
    // Falls back to the first table when no translation was found or when it names a table that
    // does not exist. The pointer goes into the vector, which must not grow from here on.
    const Node* table = &tables.front();
    for (const Node& t : tables) {
        // The wanted key was written with lower-case hex digits, while the block may use upper
        // case.
        if (AsciiLower(t.key) == wanted) table = &t;
    }
    for (const Node& s : Children(block, *table, wide)) {
        if (s.key == field) return TextOf(block, s, wide);
    }
    return "";
}

// Lists the DLL names of the import table in its own order, without the delay-loaded ones. At a
// descriptor or name that cannot be read it stops and returns what it has so far.
std::vector<std::string> ImportNames(const ReadAt& image, const imagemap::Headers& headers) {
    std::vector<std::string> names;
    // An import descriptor takes 20 bytes. A directory address of 0 means that there are no
    // imports, and the loop does not run.
    for (std::uint64_t d = headers.importDirectory; d != 0; d += 20) {
        const auto name = Value<std::uint32_t>(image, d + 12), thunks = Value<std::uint32_t>(image, d + 16);
        // The table ends with a descriptor of zeros; a zero in either the name or the thunk
        // address is enough to end it here.
        if (!name || !thunks || *name == 0 || *thunks == 0) break;
        const auto text = TextAt(image, *name);
        if (!text) break;
        names.push_back(*text);
    }
    return names;
}

// Finds the first log line that has the banner's form and returns what stands in the place of
// "%s", or empty text if no line fits. kBanner must contain that "%s", since both halves are cut
// around it.
std::string BannerVersion(const std::string& logText) {
    const std::string banner = kBanner;
    const std::string prefix = "| " + banner.substr(0, banner.find("%s"));
    const std::string suffix = banner.substr(banner.find("%s") + 2);
    for (std::size_t begin = 0; begin < logText.size();) {
        std::size_t end = logText.find('\n', begin);
        if (end == std::string::npos) end = logText.size();
        std::string line = logText.substr(begin, end - begin);
        // The carriage return has to go before the suffix is compared, or no line of a CRLF log
        // would end with it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto at = line.find(prefix);
        // The prefix may stand anywhere in the line, so other text can come before it. The length
        // test makes sure that prefix and suffix do not share characters.
        if (at != std::string::npos && EndsWith(line, suffix) && line.size() >= at + prefix.size() + suffix.size()) {
            // What is left between prefix and suffix: in a line of 20 characters with the prefix
            // at 3, 10 characters long, and a suffix of 4, it starts at 13 and has 20 - 4 - 3 - 10
            // = 3 characters.
            return line.substr(at + prefix.size(), line.size() - suffix.size() - at - prefix.size());
        }
        begin = end + 1;
    }
    return "";
}

// Collects the two loader settings this check knows from the text of one INI file. The name in
// file is only passed on into the results.
std::vector<Option> ReadOptions(const std::string& file, const std::string& text) {
    std::vector<Option> options;
    bool inSection = false;
    std::set<std::string> seen;  // the loader takes a key's first line in the section
    int number = 0;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trimmed(text.substr(begin, end - begin));
        // Moves on before any of the continue statements below, so each of them goes to the next
        // line.
        begin = end + 1;
        // Blank lines and comments count too, so the number is the one a text editor shows.
        ++number;
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            const auto close = line.find(']');
            // Any section line ends the previous section, and one without a closing bracket opens
            // none. Spaces inside the brackets and letter case do not matter, so "[ GlobalSets ]"
            // counts.
            inSection = close != std::string::npos && AsciiLower(Trimmed(line.substr(1, close - 1))) == "globalsets";
            continue;
        }
        const auto equals = line.find('=');
        if (!inSection || equals == std::string::npos) continue;
        const std::string key = Trimmed(line.substr(0, equals));
        const std::string lower = AsciiLower(key);
        // insert runs only for the two known keys and fails for a repeated one: of "LoadPlugins=0"
        // and a later "LoadPlugins=1" the 0 stays. The set lives for the whole file, so a second
        // section of the same name does not start afresh.
        if ((lower != "loadplugins" && lower != "loadfromscriptsonly") || !seen.insert(lower).second) continue;
        // strtol reads the leading number and ignores the rest, so "1 ; on" is 1, and a value
        // without a number is 0.
        options.push_back({file, number, key, std::strtol(Trimmed(line.substr(equals + 1)).c_str(), nullptr, 10)});
    }
    return options;
}

bool File::Microsoft() const { return AsciiLower(company).find("microsoft") != std::string::npos; }

// The first entry that really is the loader, or null. The pointer goes into facts.loaders and is
// valid as long as that vector is not changed.
const File* FirstLoader(const Facts& facts) {
    for (const File& f : facts.loaders) {
        if (f.IsLoader()) return &f;
    }
    return nullptr;
}

// The copy with the latest date, or null without copies; of equal dates the first stays. This is
// about when a copy arrived, which is what the log's time is compared with, whereas ToKeep goes by
// version.
const Copy* Newest(const Facts& facts) {
    const Copy* newest = nullptr;
    for (const Copy& c : facts.copies) {
        if (newest == nullptr || c.dated.ticks > newest->dated.ticks) newest = &c;
    }
    return newest;
}

// The copy with the highest version, or null without copies. Among equal versions the first one
// gathered stays, so one in the game's own folder comes before one in a subfolder.
const Copy* ToKeep(const Facts& facts) {
    const Copy* keep = nullptr;
    for (const Copy& c : facts.copies) {
        if (keep == nullptr || OlderVersion(keep->version, c.version)) keep = &c;
    }
    return keep;
}

namespace {

// Whether the log's banner names another version than the copy to keep.
bool LogOfAnotherVersion(const Facts& facts) {
    // An unknown version on either side counts as no difference, so a log without a banner is
    // judged by its date alone. The versions are compared as text.
    const Copy* keep = ToKeep(facts);
    return keep != nullptr && facts.log && !facts.logVersion.empty() && !keep->version.empty() &&
           facts.logVersion != keep->version;
}

}  // namespace

// Whether the log shows that the present copy has run: it must not name another version and must
// be at least as recent as the newest copy. Equal times count as fresh.
bool FreshLog(const Facts& facts) {
    const Copy* newest = Newest(facts);
    return newest != nullptr && facts.log && !LogOfAnotherVersion(facts) && facts.log->ticks >= newest->dated.ticks;
}

namespace {

const char* const kLate = "loaded only when the game first uses it, which may be too late or never";

// A loader name as advice names it: with the DLL that loads it, where the game does not import it.
std::string Advised(const File& f) { return f.via.empty() ? f.name : f.name + " (through " + f.via + ")"; }

// The names to put the loader under: the import table's, then the delay-load table's with why they
// come last.
std::string PutAs(const Facts& facts) {
    // Callers must make sure that facts.loaders is not empty, or the advice would name nothing.
    // With a direct A and a delay-loaded B the result reads "A (not B: loaded only when ...)".
    std::vector<std::string> direct, late;
    for (const File& f : facts.loaders) (f.delayLoad ? late : direct).push_back(Advised(f));
    if (direct.empty()) return OneOf(late) + ", though the game has it only in its delay-load table: " + kLate;
    if (late.empty()) return OneOf(direct);
    return OneOf(direct) + " (not " + OneOf(late) + ": " + kLate + ")";
}

// Where the log says the loader did not load the fix, what more to look at: the launch option
// under Wine, and a loader that the game loads late.
std::string NotLoadedHint(const Facts& facts) {
    const File* loader = FirstLoader(facts);
    // Without a loader there is nothing to hint at here; Problems has by then listed the bad or
    // absent loader itself.
    if (loader == nullptr) return "";
    std::vector<std::string> hints;
    if (loader->delayLoad) hints.push_back(Quoted(loader->name) + " is " + kLate);
    if (facts.underWine) {
        // WINEDLLOVERRIDES takes the name without ".dll", and "n,b" asks for the native DLL before
        // Wine's builtin one. The stem of foo.dll gives foo=n,b.
        std::string stem = AsciiLower(loader->name);
        if (EndsWith(stem, ".dll")) stem.resize(stem.size() - 4);
        hints.push_back("under Wine or Proton the game takes Wine's own " + loader->name +
                        " unless its launch options say WINEDLLOVERRIDES=\"" + stem + "=n,b\" %command%");
    }
    // The result starts with a space and stands in brackets, because the caller puts it into the
    // middle of a sentence.
    return hints.empty() ? "" : " (" + OneOf(hints, "; ") + ")";
}

// A file the game loads that is not a 64-bit DLL: the game cannot start with it, or the loader it
// was meant to be never runs. True if there is one.
bool LoaderProblems(const Facts& facts, std::vector<std::string>& problems) {
    // Absent files and 64-bit DLLs pass without a word here, including a 64-bit DLL that is not
    // the loader, which MissingLoader deals with.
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

// No loader under a name the game loads, unless a log of this install shows that something
// loaded Vellorin all the same.
void MissingLoader(const Facts& facts, std::vector<std::string>& problems) {
    // A fresh log proves that something loads Vellorin, so the lack of a known loader is then no
    // problem.
    if (FirstLoader(facts) != nullptr || FreshLog(facts)) return;
    const bool none = facts.loaders.empty();
    const std::string noWay = "Vellorin needs another way into this game.";
    for (const File& f : facts.misnamed) {
        // Tells apart two effects of the wrong name: if the game imports it, the loader stands in
        // for a DLL whose functions the game needs; if not, the file is simply never loaded.
        const bool needed = std::any_of(facts.otherNames.begin(), facts.otherNames.end(),
                                        [&](const std::string& n) { return AsciiLower(n) == AsciiLower(f.name); });
        problems.push_back(Quoted(f.name) + " is the ASI loader under " +
                           (needed ? "the name of a DLL whose functions the game needs and no loader provides, so "
                                     "the game cannot start with it"
                                   : "a name the game does not load, so Windows never loads it") +
                           (none ? ", and the game loads none of the names the loader is built under: " + noWay
                                 : ": rename it to " + PutAs(facts) + "."));
    }
    // A misnamed loader already explains why none was found, so the general advice to add one
    // would only repeat it.
    if (!facts.misnamed.empty()) return;
    if (none) {
        std::vector<std::string> all(std::begin(kLoaderNames), std::end(kLoaderNames));
        problems.push_back("No DLL name for an ASI loader: the game imports none of the names the loader is built "
                           "under (" + OneOf(all) + "), and no DLL it imports is known to load one. " + noWay);
    } else if (std::all_of(facts.loaders.begin(), facts.loaders.end(), [](const File& f) { return !f.via.empty(); })) {
        problems.push_back("No ASI loader: the game imports none of the names the loader is built under, but Windows "
                           "still loads " + OneOf(NamesOf(facts.loaders)) + " for it through a DLL it imports. Put the "
                           "loader's 64-bit DLL in the game's folder as " + PutAs(facts) + ".");
    } else {
        problems.push_back("No ASI loader: the game's folder holds none under a name the game loads. Put the "
                           "loader's 64-bit DLL there as " + PutAs(facts) + ".");
    }
}

// The loader's own settings that keep it from loading Vellorin: the last file's line wins.
void SettingProblems(const Facts& facts, std::vector<std::string>& problems) {
    // The options come in the order the loader reads its files, and ReadOptions has kept the first
    // line for each key in each file. The last match is therefore the value that counts: 0 in one
    // file and 1 in a later one gives 1.
    const auto last = [&](const char* key) -> const Option* {
        const Option* found = nullptr;
        for (const Option& o : facts.options) {
            if (AsciiLower(o.key) == AsciiLower(key)) found = &o;
        }
        return found;
    };
    const auto where = [](const Option& o) {
        return Quoted(o.file) + " line " + std::to_string(o.line) + " sets " + o.key + "=" + std::to_string(o.value);
    };
    if (const Option* o = last("LoadPlugins"); o != nullptr && o->value == 0) {
        problems.push_back(where(*o) + " in [GlobalSets], so the loader loads no plugin and Vellorin never starts: "
                           "set it to 1 or delete the line.");
    }
    // Copy paths are relative to the game's folder, so a backslash means that the copy lies in a
    // subfolder. One such copy is enough for LoadFromScriptsOnly not to be reported.
    const bool outside = std::any_of(facts.copies.begin(), facts.copies.end(),
                                     [](const Copy& c) { return c.path.find('\\') != std::string::npos; });
    if (const Option* o = last("LoadFromScriptsOnly"); o != nullptr && o->value != 0 && !outside) {
        problems.push_back(where(*o) + " in [GlobalSets], so the loader loads no plugin from the game's folder and "
                           "Vellorin never starts: set it to 0, or move Vellorin.asi into scripts\\.");
    }
}

// More than one copy, Vellorin.asi that is none, the INI and the log.
void FolderProblems(const Facts& facts, std::vector<std::string>& problems) {
    if (!facts.notACopy.empty()) {
        problems.push_back("'Vellorin.asi' is not Vellorin: " + facts.notACopy +
                           ". Copy Vellorin.asi from the release zip into the game's folder in its place.");
    }
    if (facts.copies.size() > 1) {
        // Cannot be null here, since there are at least two copies.
        const Copy* keep = ToKeep(facts);
        std::string list;
        std::vector<std::string> others;
        for (const Copy& c : facts.copies) {
            list += (list.empty() ? "" : ", ") + Quoted(c.path) + " (" +
                    (c.version.empty() ? "no version" : c.version) + ")";
            // Compares addresses, not versions, because two copies may have the same version and
            // all but one still have to go.
            if (&c != keep) others.push_back(Quoted(c.path));
        }
        problems.push_back(std::to_string(facts.copies.size()) + " copies of Vellorin: " + list +
                           "; the first loaded works and the others do nothing. Keep " + Quoted(keep->path) +
                           " (the newest version) and delete " + OneOf(others, " and ") + " or move " +
                           (others.size() > 1 ? "them" : "it") + " out of these folders.");
    }
    if (facts.ini == Entry::Folder) {
        problems.push_back("Vellorin.ini beside the game is a folder, so every fix stays off: move the folder away "
                           "and copy Vellorin.ini into the game's folder.");
    } else if (facts.ini == Entry::Absent) {
        problems.push_back("No Vellorin.ini beside the game, so every fix stays off: copy Vellorin.ini into the "
                           "game's folder.");
    }
    // The log can only be judged against a copy, so without one the checks below have nothing to
    // compare.
    if (facts.copies.empty()) return;
    // The ending shared by the three cases below in which the log does not show that the present
    // copy ran.
    const std::string notLoaded = "if you have started the game since installing Vellorin, the loader did not load "
                                  "it" + NotLoadedHint(facts) + "; otherwise start the game once and check again.";
    // The order of these cases matters. A folder leaves facts.log unset, so it has to be tested
    // before the absent log, and a log of another version also fails FreshLog, so it has to be
    // tested before the log's age.
    if (facts.logEntry == Entry::Folder) {
        problems.push_back("Vellorin.log beside the game is a folder, so the fix cannot write its log: move the "
                           "folder away.");
    } else if (!facts.log) {
        problems.push_back("No Vellorin.log beside the game: " + notLoaded);
    } else if (LogOfAnotherVersion(facts)) {
        const Copy* keep = ToKeep(facts);
        problems.push_back("Vellorin.log (written " + facts.log->text + ") is from Vellorin " + facts.logVersion +
                           ", not from " + Quoted(keep->path) + " (" + keep->version + "), so another copy wrote "
                           "it: " + notLoaded);
    } else if (!FreshLog(facts)) {
        // A copy and a log of no other version are certain at this point, so FreshLog can only
        // have failed because the log's time is before the newest copy's date.
        const Copy* newest = Newest(facts);
        problems.push_back("Vellorin.log (written " + facts.log->text + ") is older than " + Quoted(newest->path) +
                           " (dated " + newest->dated.text + "): " + notLoaded);
    }
}

}  // namespace

// Lists what is wrong, the loader first, then its settings, then the folder. An install that is
// not judged gets an empty list, so callers must ask Judged before they read an empty list as
// success.
std::vector<std::string> Problems(const Facts& facts) {
    std::vector<std::string> problems;
    if (!Judged(facts)) return problems;
    // A file that cannot be loaded already says why no loader runs, so MissingLoader is asked only
    // when there is none such. Otherwise the same cause would be listed twice.
    if (!LoaderProblems(facts, problems)) MissingLoader(facts, problems);
    SettingProblems(facts, problems);
    FolderProblems(facts, problems);
    return problems;
}

std::string KindText(const File& f) {
    std::string text;
    // Only a 64-bit DLL gets past this switch; the text added below speaks of its version resource
    // and exports.
    switch (f.kind) {
        case Kind::Absent: return "not here";
        case Kind::Dll64: text = "a 64-bit DLL"; break;
        case Kind::Dll32: return "a 32-bit DLL";  // its headers are not read further
        case Kind::Other: return "not a 64-bit DLL: " + f.why;
    }
    text += f.product.empty() ? ", no product name" : ", product \"" + f.product + "\"";
    // The order sets which description wins when several fit: a copy of Vellorin before the loader
    // marker, and the marker before the company name.
    if (f.copy) return text + ", a copy of Vellorin";
    if (f.marked) return text + ", the ASI loader";
    if (f.Microsoft()) return text + ", made by Microsoft: a system or runtime DLL, not an ASI loader";
    return text + ", not an ASI loader (it does not export " + kLoaderMarker + ")";
}

namespace {

// A line of the install's report: a name, and what it is from the 33rd column on.
void AddRow(std::string& text, const std::string& name, const std::string& what) {
    std::string line = "  " + name;
    // A name of 7 characters makes a line of 9 and gets 23 spaces. One that already fills the 32
    // columns gets a single space, so the two texts never run together.
    line += std::string(line.size() < 32 ? 32 - line.size() : 1, ' ');
    text += line + what + "\n";
}

// The DLL names a loader may take, the game's other DLLs, and the loader under another name.
void FormatLoaderNames(std::string& text, const Facts& facts) {
    if (facts.loaders.empty()) {
        text +=
            "DLL names an ASI loader may take: none (the game loads none of the names the loader "
            "is built under, and no DLL it imports is known to load one)\n";
    } else {
        text +=
            "DLL names an ASI loader may take (names the loader is built under that the game "
            "loads, which Windows looks for in the game's folder first):\n";
        for (const File& f : facts.loaders) {
            AddRow(text,
                   f.name + (f.delayLoad ? " (delay-loaded)" : "") +
                       (f.via.empty() ? "" : " (through " + f.via + ")"),
                   KindText(f));
        }
    }
    if (!facts.otherNames.empty()) {
        text += "The game's other DLLs, which no loader stands in for: " +
                OneOf(facts.otherNames, ", ") + "\n";
    }
    if (!facts.misnamed.empty()) {
        text += "The ASI loader under a name that is none of those:\n";
        for (const File& f : facts.misnamed) AddRow(text, f.name, KindText(f));
    }
}

// The copies of Vellorin, a Vellorin.asi that is none, and the loader's settings.
void FormatCopiesAndOptions(std::string& text, const Facts& facts) {
    text +=
        "Copies of Vellorin (by their marker export) in the folder, scripts\\ and plugins\\ (each "
        "with its subfolders) and update\\: " +
        std::to_string(facts.copies.size()) + "\n";
    for (const Copy& c : facts.copies) {
        AddRow(text, c.path,
               (c.version.empty() ? "no version" : "version " + c.version) + ", dated " +
                   c.dated.text);
    }
    if (!facts.notACopy.empty()) AddRow(text, "Vellorin.asi", "not Vellorin: " + facts.notACopy);
    if (!facts.options.empty()) {
        text += "The loader's settings ([GlobalSets], in the order it reads them; the last one "
                "counts):\n";
        for (const Option& o : facts.options) {
            AddRow(text, o.file + " line " + std::to_string(o.line),
                   o.key + "=" + std::to_string(o.value));
        }
    }
}

// The INI and the log beside the game: whether they are there, and when the log was written.
void FormatIniAndLog(std::string& text, const Facts& facts) {
    // Indexed by the numeric value of Entry, so the texts have to stay in the enum's order:
    // absent, file, folder.
    const char* ini[] = {"not here", "beside the game", "a folder, not a file"};
    text += std::string("Vellorin.ini: ") + ini[static_cast<int>(facts.ini)] + "\n";
    if (facts.logEntry == Entry::Folder) {
        text += "Vellorin.log: a folder, not a file\n";
    } else if (!facts.log) {
        text += "Vellorin.log: not here\n";
    } else {
        text += "Vellorin.log: written " + facts.log->text;
        text += facts.logVersion.empty() ? ", no banner" : ", by Vellorin " + facts.logVersion;
        // Without a copy there is no date to compare with, and the line ends after the version.
        // Equal times are shown as "after", in line with FreshLog.
        if (const Copy* newest = Newest(facts)) {
            text +=
                std::string(facts.log->ticks >= newest->dated.ticks ? ", after " : ", before ") +
                newest->path;
        }
        text += "\n";
    }
}

// What the install comes to: nothing to check, no problems (and how Vellorin loads), or each
// problem.
void FormatJudgement(std::string& text, const Facts& facts,
                     const std::vector<std::string>& problems) {
    // An install that is not judged has an empty problem list as well, so this has to be tested
    // before the list is.
    if (!Judged(facts)) {
        text += "No copy of Vellorin here: nothing installed to check.\n";
    } else if (problems.empty() && FirstLoader(facts) != nullptr) {
        // No problems and no loader can occur together only when MissingLoader accepted a fresh
        // log, which is why the next branch speaks of a log and of something that loads Vellorin.
        text += "No problems: the ASI loader under a name the game loads, one copy of Vellorin, "
                "its INI, and a log it wrote since it was put there.\n";
    } else if (problems.empty()) {
        text += "No problems: one copy of Vellorin, its INI, and a log it wrote since it was put "
                "there, so something loads it, though no ASI loader stands under a name the game "
                "loads.\n";
    }
    for (const std::string& p : problems) text += "Problem: " + p + "\n";
}

}  // namespace

// Puts the whole report together. The list must be the one that Problems returned for the same
// facts, because the judgement at the end takes an empty list as "No problems".
std::string Format(const Facts& facts, const std::vector<std::string>& problems) {
    std::string text = "== Install (the game's folder: " + facts.folder + ") ==\n";
    FormatLoaderNames(text, facts);
    FormatCopiesAndOptions(text, facts);
    FormatIniAndLog(text, facts);
    FormatJudgement(text, facts, problems);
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

// Writes one complete object, so it can serve both as an array element and as the value after a
// key.
void FileJson(json::Writer& w, const File& f) {
    w.BeginObject().Key("name").String(f.name).Key("kind").String(KindName(f.kind)).Key("why").String(f.why);
    w.Key("product").String(f.product).Key("company").String(f.company).Key("copyOfVellorin").Bool(f.copy);
    // "systemsOwn" and "mayBeLoader" keep the names that tools reading earlier reports know.
    w.Key("systemsOwn").Bool(f.Microsoft());
    w.Key("mayBeLoader").Bool(f.IsLoader()).EndObject();
}

const char* EntryName(Entry entry) {
    switch (entry) {
        case Entry::Absent: return "absent";
        case Entry::File: return "file";
        case Entry::Folder: return "folder";
    }
    return "";
}

}  // namespace

// Writes the same facts and problem list as Format, as one JSON object. Things that are not there
// are written as null or as an empty string or array, so the set of top-level keys stays the same.
void WriteJson(json::Writer& w, const Facts& facts, const std::vector<std::string>& problems) {
    w.BeginObject().Key("folder").String(facts.folder).Key("judged").Bool(Judged(facts));
    w.Key("loaderNames").BeginArray();
    for (const File& f : facts.loaders) {
        w.BeginObject().Key("name").String(f.name).Key("delayLoad").Bool(f.delayLoad).Key("via");
        // Null means that the game itself names the DLL; otherwise this is the imported DLL
        // through which it gets loaded.
        f.via.empty() ? w.Null() : w.String(f.via);
        w.Key("file");
        // The name is one the game loads, but no such file lies in its folder, so there is nothing
        // to describe.
        if (f.kind == Kind::Absent) {
            w.Null();
        } else {
            FileJson(w, f);
        }
        w.EndObject();
    }
    w.EndArray().Key("systemNames").Strings(facts.otherNames);
    w.Key("misnamed").BeginArray();
    for (const File& f : facts.misnamed) FileJson(w, f);
    w.EndArray().Key("copies").BeginArray();
    for (const Copy& c : facts.copies) {
        w.BeginObject().Key("path").String(c.path).Key("version").String(c.version);
        w.Key("dated").String(c.dated.text).EndObject();
    }
    w.EndArray().Key("keep");
    if (const Copy* keep = ToKeep(facts)) {
        w.String(keep->path);
    } else {
        w.Null();
    }
    w.Key("notACopy").String(facts.notACopy).Key("options").BeginArray();
    for (const Option& o : facts.options) {
        w.BeginObject().Key("file").String(o.file).Key("line").Number(o.line).Key("key").String(o.key);
        w.Key("value").Number(static_cast<std::int64_t>(o.value)).EndObject();
    }
    // "ini" and "log" keep the types of earlier reports (a file beside the game: true, or the
    // log's object); "iniEntry" and "logEntry" also tell a folder of that name from nothing.
    w.EndArray().Key("ini").Bool(facts.ini == Entry::File).Key("iniEntry").String(EntryName(facts.ini));
    w.Key("log");
    if (facts.log) {
        w.BeginObject().Key("written").String(facts.log->text).Key("version").String(facts.logVersion);
        // True for any log of a judged install that FreshLog turns down, so also for one whose
        // banner names another version, whatever its date.
        w.Key("olderThanFix").Bool(!FreshLog(facts) && Judged(facts)).EndObject();
    } else {
        w.Null();
    }
    w.Key("logEntry").String(EntryName(facts.logEntry));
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
        // Without the key the set is empty, and SystemsOwn goes by its fixed names and prefixes
        // alone.
        return names;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t value[256];
        wchar_t data[512];
        // The call overwrites both sizes, so they are set anew for each value. One character of
        // data is held back for the zero written below, because registry strings need not be
        // terminated.
        DWORD valueLength = 256, dataSize = sizeof data - sizeof(wchar_t), type = 0;
        const LONG result = RegEnumValueW(key, i, value, &valueLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS) break;
        // A value that does not fit the buffers or is no string is passed over, and the index
        // still moves on.
        if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
        // dataSize is in bytes and is now what was really read. At its maximum of 1022 bytes the
        // index is 511, the last element.
        data[dataSize / sizeof(wchar_t)] = L'\0';
        const std::string name = AsciiLower(Utf8(data));
        if (EndsWith(name, ".dll")) names.insert(name);
    }
    RegCloseKey(key);
    return names;
}

// Wine's ntdll exports this function and Windows' own does not. ntdll is loaded in every process,
// so its handle can be had without loading anything.
bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring SystemFolder() {
    wchar_t folder[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    // On a buffer that is too small the call returns the size it needs, which is not below
    // MAX_PATH, and on failure 0. Both give an empty path, which LoadedThrough treats as no system
    // folder.
    return n > 0 && n < MAX_PATH ? std::wstring(folder, n) : L"";
}

// A file opened for reading at any offset, through one cached block, so that reading a table
// name by name costs one system call per block.
class FileReader {
public:
    // Sharing reads, writes and deletes lets a file be opened that another process still holds
    // open, such as the log while the game runs.
    explicit FileReader(const std::wstring& path)
        : file_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
        LARGE_INTEGER size{};
        // Only disk files have a size and can be read at any offset; a pipe or device leaves the
        // reader closed, and Bytes then returns false.
        if (file_ != INVALID_HANDLE_VALUE && GetFileType(file_) == FILE_TYPE_DISK && GetFileSizeEx(file_, &size)) {
            size_ = static_cast<std::uint64_t>(size.QuadPart);
            open_ = true;
        }
    }
    ~FileReader() {
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    }
    // The destructor closes the handle, so a copy would close it a second time.
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool Open() const { return open_; }
    std::uint64_t Size() const { return size_; }

    // The n bytes at offset; false where they are not all in the file.
    bool Bytes(std::uint64_t offset, std::size_t n, std::uint8_t* out) {
        if (!open_ || offset > size_ || size_ - offset < n) return false;
        // A range that crosses a block border is copied in parts: 4 bytes at 0xFFFE take 2 from
        // block 0 and 2 from block 1.
        while (n > 0) {
            const std::uint64_t block = offset / kBlock;
            if (block != cached_ && !Load(block)) return false;
            const std::size_t at = static_cast<std::size_t>(offset - block * kBlock);
            const std::size_t take = std::min(n, cache_.size() - at);
            if (take == 0) return false;
            std::memcpy(out, cache_.data() + at, take);
            out += take;
            offset += take;
            n -= take;
        }
        return true;
    }

private:
    static constexpr std::uint64_t kBlock = 0x10000;

    bool Load(std::uint64_t block) {
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(block * kBlock);
        // The last block is as long as what is left of the file: in a file of 0x18000 bytes block
        // 1 has 0x8000. Bytes has checked the range before, so the subtraction does not wrap.
        cache_.resize(static_cast<std::size_t>(std::min(kBlock, size_ - block * kBlock)));
        DWORD n = 0;
        // Fewer bytes than asked for count as a failure, as when the file has become shorter since
        // its size was taken.
        if (!SetFilePointerEx(file_, at, nullptr, FILE_BEGIN) ||
            !::ReadFile(file_, cache_.data(), static_cast<DWORD>(cache_.size()), &n, nullptr) || n != cache_.size()) {
            // The buffer may be partly overwritten by now, so it must no longer pass for the block
            // it held before.
            cached_ = ~std::uint64_t{0};
            return false;
        }
        cached_ = block;
        return true;
    }

    HANDLE file_;
    bool open_ = false;
    std::uint64_t size_ = 0;
    // All ones stands for no block. No real block has this number, since a 64-bit offset divided
    // by the block size stays far below it.
    std::uint64_t cached_ = ~std::uint64_t{0};
    std::vector<std::uint8_t> cache_;
};

// The file's headers, read from no more of it than they take: the DOS header, and from e_lfanew
// through the section table (zeros between them are never read by the header reader).
bool ReadFileHeaders(FileReader& file, imagemap::Headers& headers, std::string& why) {
    // A file shorter than a DOS header gives a shorter buffer, which goes to the header reader at
    // the end of this function.
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(file.Size(), 0x40)));
    if (!file.Bytes(0, head.size(), head.data())) return (why = "it cannot be read", false);
    if (head.size() == 0x40 && head[0] == 'M' && head[1] == 'Z') {
        std::uint32_t nt = 0;
        std::memcpy(&nt, head.data() + 0x3C, sizeof nt);
        std::uint8_t file24[24];
        // The sum is made in 64 bits, so a header offset near 4 GiB cannot wrap and pass as being
        // inside the file.
        if (std::uint64_t{nt} + 24 <= file.Size() && file.Bytes(nt, sizeof file24, file24)) {
            // Both fields are in the file header behind the 4-byte signature: the size of the
            // optional header at 16 in it, and so at 20 here, and the number of sections at 2, and
            // so at 6.
            const std::uint64_t optionalSize = file24[20] | (file24[21] << 8);
            const std::uint64_t sections = file24[6] | (file24[7] << 8);
            // Each section header takes 40 bytes. With the NT headers at 128, an optional header
            // of 240 bytes and 6 sections the end is 128 + 24 + 240 + 240 = 632.
            const std::uint64_t end = std::min(file.Size(), std::uint64_t{nt} + 24 + optionalSize + 40 * sections);
            std::vector<std::uint8_t> headerBytes(static_cast<std::size_t>(end), 0);
            std::memcpy(headerBytes.data(), head.data(), head.size());
            if (!file.Bytes(nt, static_cast<std::size_t>(end - nt), headerBytes.data() + nt)) {
                return (why = "it cannot be read", false);
            }
            return imagemap::ReadHeaders(headerBytes.data(), static_cast<std::size_t>(file.Size()), headers, why);
        }
    }
    return imagemap::ReadHeaders(head.data(), static_cast<std::size_t>(file.Size()), headers, why);
}

// The image as the loader would map it, read from the file where it is asked for: never laid out
// whole, whatever size its headers claim.
ReadAt FromFile(FileReader& file, const imagemap::Headers& headers) {
    // Both arguments are captured by reference, so the file reader and the headers must live as
    // long as the returned function. ReadImage keeps all three as locals of the same call.
    return [&file, &headers](std::uint64_t rva, std::size_t n, std::uint8_t* out) {
        if (rva > headers.sizeOfImage || headers.sizeOfImage - rva < n) return false;
        while (n > 0) {
            // The part of [rva, rva + n) that one header or section gives, from the file or as zeros.
            std::uint64_t fileAt = 0, span = 0;
            bool fromFile = false;
            // The headers are mapped at the start of the image just as they lie in the file, so
            // here the RVA is also the file offset.
            if (rva < headers.sizeOfHeaders) {
                fromFile = true, fileAt = rva, span = headers.sizeOfHeaders - rva;
            } else {
                // Starts from the assumption that rva lies in a gap up to the image's end. A
                // section that begins later shortens the gap, and one that contains rva replaces
                // it. Because of this, the sections need not be sorted.
                span = headers.sizeOfImage - rva;
                for (const imagemap::Section& s : headers.sections) {
                    if (rva < s.rva) {
                        span = std::min<std::uint64_t>(span, s.rva - rva);
                    } else if (rva - s.rva < s.virtualSize) {
                        const std::uint64_t into = rva - s.rva;
                        // The part of a section beyond its raw data is zeros in memory. With the
                        // section at 0x1000, 0x3000 bytes in memory and 0x200 in the file, reading
                        // 0x20 bytes at 0x11F0 takes 0x10 from the file and 0x10 as zeros.
                        fromFile = into < s.rawSize;
                        fileAt = s.rawOffset + into;
                        span = fromFile ? s.rawSize - into : s.virtualSize - into;
                        break;
                    }
                }
            }
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, span));
            if (take == 0) return false;
            if (fromFile) {
                if (!file.Bytes(fileAt, take, out)) return false;
            } else {
                std::memset(out, 0, take);
            }
            out += take;
            rva += take;
            n -= take;
        }
        return true;
    };
}

// What a file is, from its headers, its export names and its version resource.
struct Image {
    // Starts as Other, so each early return in ReadImage leaves a file that is no usable DLL, with
    // the reason in why.
    Kind kind = Kind::Other;
    std::string why;
    bool copy = false, marked = false;
    std::vector<std::uint8_t> version;  // its version resource, empty if none
    std::vector<std::string> imports;   // its import table's DLL names, where asked for
};

// Opens a file and sorts it into one of the kinds. The import names are read only on request, as
// LoadedThrough is the one caller that needs them.
Image ReadImage(const std::wstring& path, bool imports = false) {
    Image image;
    FileReader file(path);
    if (!file.Open()) {
        image.why = "it cannot be read as a file";
        return image;
    }
    imagemap::Headers headers;
    if (!ReadFileHeaders(file, headers, image.why)) {
        // The kind is recognised by the wording of the reason, so the header reader's text for a
        // 32-bit image has to go on containing "32-bit".
        if (image.why.find("32-bit") != std::string::npos) image.kind = Kind::Dll32;
        return image;
    }
    const ReadAt read = FromFile(file, headers);
    constexpr std::uint16_t kFileDll = 0x2000;  // IMAGE_FILE_DLL
    // The characteristics are the last 2 bytes of the file header: 4 bytes of signature plus 18.
    const auto characteristics = Value<std::uint16_t>(read, headers.ntHeaders + 22);
    // Comes before the test for a DLL, so the names are filled in for a program as well.
    if (imports) image.imports = ImportNames(read, headers);
    if (!characteristics || !(*characteristics & kFileDll)) {
        image.why = "a 64-bit program, not a DLL";
        return image;
    }
    image.kind = Kind::Dll64;
    image.copy = ExportsName(read, headers, kInstanceMarker);
    image.marked = ExportsName(read, headers, kLoaderMarker);
    image.version = VersionResource(read, headers);
    return image;
}

// The files and folders of the folder, in order of their names (letter case aside).
std::vector<FolderEntry> EntriesOf(const std::wstring& folder) {
    // Sorting makes the order of the report independent of how the file system lists a folder, and
    // it also decides which of several equal copies Newest and ToKeep meet first.
    std::vector<FolderEntry> entries = EntriesIn(folder);
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        return AsciiLower(Utf8(a.name)) < AsciiLower(Utf8(b.name));
    });
    return entries;
}

// The entry under that name (any letter case) in the folder, as the folder spells it.
const FolderEntry* Find(const std::vector<FolderEntry>& entries, const std::string& name) {
    // Lowers both sides because Windows does not tell file names apart by letter case. The pointer
    // goes into the given vector and is valid only as long as that is.
    for (const FolderEntry& e : entries) {
        if (AsciiLower(Utf8(e.name)) == AsciiLower(name)) return &e;
    }
    return nullptr;
}

install::Entry EntryOf(const FolderEntry* e) {
    return e == nullptr ? install::Entry::Absent : e->folder ? install::Entry::Folder : install::Entry::File;
}

Time TimeOf(std::uint64_t ticks) {
    // If a conversion below fails, the text stays "?" while the ticks are kept, so comparisons
    // still work.
    Time time{ticks, "?"};
    // Splits the 64-bit count into the two halves of a FILETIME. Only the text is turned into
    // local time; dates are compared by the unconverted ticks.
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

// The first bytes of a regular file (at most limit), or nullopt.
std::optional<std::string> Head(const std::wstring& path, std::size_t limit) {
    FileReader file(path);
    if (!file.Open()) return std::nullopt;
    // An empty file gives empty text and not nullopt, since reading zero bytes of an open file
    // succeeds.
    std::string text(static_cast<std::size_t>(std::min<std::uint64_t>(file.Size(), limit)), '\0');
    if (!file.Bytes(0, text.size(), reinterpret_cast<std::uint8_t*>(text.data()))) return std::nullopt;
    return text;
}

// The file's facts under a name the check looks for; name: the name looked for.
File Describe(const std::wstring& folder, const std::vector<FolderEntry>& entries, const std::string& name) {
    File f;
    // Holds the name as it was asked for, in case the folder has no such entry; otherwise the
    // spelling on disk replaces it below.
    f.name = Shown(name);
    const FolderEntry* entry = Find(entries, name);
    if (entry == nullptr) return f;
    f.name = Shown(Utf8(entry->name));
    // A folder under a DLL's name gets the kind Other, so LoaderProblems reports it if it stands
    // where a loader should be.
    if (entry->folder) {
        f.kind = Kind::Other;
        f.why = "a folder";
        return f;
    }
    const Image image = ReadImage(folder + L"\\" + entry->name);
    f.kind = image.kind;
    f.why = image.why;
    f.copy = image.copy;
    f.marked = image.marked;
    f.product = Shown(VersionValue(image.version, "ProductName"));
    f.company = Shown(VersionValue(image.version, "CompanyName"));
    return f;
}

// The loader names that Windows loads for the game through the DLLs it imports (each from the
// game's folder, or else the system's): their own import tables.
std::vector<File> LoadedThrough(const std::wstring& folder, const std::vector<FolderEntry>& entries,
                                const std::wstring& systemFolder, const std::vector<imagemap::ImportedModule>& imports,
                                const std::set<std::string>& known) {
    std::vector<File> found;
    std::set<std::string> seen;
    for (const imagemap::ImportedModule& m : imports) {
        // Delay-loaded DLLs are not loaded when the game starts, so what they import is no
        // dependable way in.
        if (m.delayLoad || m.name.empty()) continue;
        const FolderEntry* here = Find(entries, m.name);
        // Follows the order in which Windows looks for a DLL, the game's folder before the
        // system's. A folder of that name does not count as the DLL.
        const std::wstring path = here != nullptr && !here->folder ? folder + L"\\" + here->name
                                  : systemFolder.empty()           ? L""
                                                                   : systemFolder + L"\\" + FromUtf8(m.name);
        if (path.empty()) continue;
        // The loop refers to a member of the returned temporary, which keeps the whole Image alive
        // until the loop ends. Only the imports of these DLLs are read, not those of the DLLs
        // below them.
        for (const std::string& name : ReadImage(path, true).imports) {
            // insert comes last, so only names that pass the other tests are remembered. A name
            // that several DLLs import is listed once, with the first of them in via.
            if (!IsLoaderName(name) || SystemsOwn(name, known) || !seen.insert(AsciiLower(name)).second) continue;
            File f = Describe(folder, entries, AsciiLower(name));
            f.via = Shown(m.name);
            found.push_back(f);
        }
    }
    return found;
}

// Every copy of Vellorin in one folder, whatever its name; the game itself is skipped.
void CopiesIn(const std::wstring& where, const std::string& prefix, const std::vector<FolderEntry>& entries,
              const std::string& gameName, std::vector<Copy>& copies) {
    for (const FolderEntry& e : entries) {
        // An empty prefix stands for the game's own folder, so a file elsewhere that happens to
        // have the game's name is still examined.
        if (e.folder || (prefix.empty() && AsciiLower(Utf8(e.name)) == AsciiLower(gameName))) continue;
        const std::wstring path = where + L"\\" + e.name;
        if (!BeginsWithMZ(path)) continue;
        const Image read = ReadImage(path);
        if (!read.copy) continue;
        // Copying a file on Windows keeps its time of writing but gives it a new time of creation.
        // The later of the two thus shows when the copy came here: a release written in May and
        // copied in June is dated June.
        copies.push_back({Shown(prefix + Utf8(e.name)), Shown(VersionValue(read.version, "ProductVersion")),
                          TimeOf(std::max(e.created, e.written))});
    }
}

// What Vellorin.asi beside the game is where it is no copy of Vellorin; empty where it is one or
// is not there.
std::string WhatTheAsiIs(const std::wstring& folder, const std::vector<FolderEntry>& entries) {
    const FolderEntry* e = Find(entries, "Vellorin.asi");
    if (e == nullptr) return "";
    if (e->folder) return "a folder";
    const Image image = ReadImage(folder + L"\\" + e->name);
    // A real copy is covered by facts.copies, and the empty text keeps FolderProblems from
    // reporting it.
    if (image.copy) return "";
    if (image.kind == Kind::Dll64) return std::string("a 64-bit DLL without Vellorin's marker export ") + kInstanceMarker;
    return "not a 64-bit DLL (" + image.why + ")";
}

// The loader's option files in the order it reads them: its own name's .ini, then global.ini,
// beside it, then in each plugin folder and update\.
std::vector<Option> LoaderOptions(const std::wstring& folder, const std::vector<FolderEntry>& entries, const File* loader) {
    std::vector<std::string> names;
    if (loader != nullptr) {
        // The loader's own option file has its name with .ini in place of .dll: foo.dll reads
        // foo.ini. Without a known loader only global.ini is looked for.
        std::string stem = loader->name;
        if (EndsWith(AsciiLower(stem), ".dll")) stem.resize(stem.size() - 4);
        names.push_back(stem + ".ini");
    }
    names.push_back("global.ini");
    std::vector<std::string> places{""};
    for (const char* sub : kPluginFolders) places.push_back(sub);
    places.push_back(kUpdateFolder);
    std::vector<Option> options;
    // The places form the outer loop, so both files of one folder come before those of the next.
    // SettingProblems takes the last value it finds, which makes this order part of the result.
    for (const std::string& place : places) {
        const std::wstring where = place.empty() ? folder : folder + L"\\" + FromUtf8(place);
        const std::vector<FolderEntry> here = place.empty() ? entries : EntriesOf(where);
        for (const std::string& name : names) {
            const FolderEntry* e = Find(here, name);
            if (e == nullptr || e->folder) continue;
            // Reads at most 1 MiB; options behind that are not seen.
            const auto text = Head(where + L"\\" + e->name, 1 << 20);
            if (!text) continue;
            const std::string shown = Shown((place.empty() ? "" : place + "\\") + Utf8(e->name));
            for (const Option& o : ReadOptions(shown, *text)) options.push_back(o);
        }
    }
    return options;
}

// The DLL names a loader may take, by the game's imports (or the DLLs they load), the game's
// other DLLs, and the loader beside the game under a name that is none of those.
void GatherLoaders(Facts& facts, const std::wstring& folder,
                   const std::vector<FolderEntry>& entries, const std::wstring& systemFolder,
                   const std::set<std::string>& known, const std::vector<std::uint8_t>& image,
                   const imagemap::Headers& headers) {
    const std::vector<imagemap::ImportedModule> imports = imagemap::ImportedModules(image, headers);
    const Names names = LoaderNames(imports, known);
    std::set<std::string> loaderNames;
    for (const imagemap::ImportedModule& m : names.loader) {
        File f = Describe(folder, entries, m.name);
        f.delayLoad = m.delayLoad;
        facts.loaders.push_back(f);
    }
    for (const imagemap::ImportedModule& m : names.others) {
        if (!m.name.empty()) facts.otherNames.push_back(Shown(m.name));
    }
    // The DLLs' own imports are read only when the game names no loader DLL itself, directly or
    // delay-loaded, so an entry with via never stands beside one without it.
    if (facts.loaders.empty()) facts.loaders = LoadedThrough(folder, entries, systemFolder, imports, known);
    // facts.loaders holds names that have been through Shown, which is why the file name is put
    // through it as well before it is looked up below.
    for (const File& f : facts.loaders) loaderNames.insert(AsciiLower(f.name));

    // The loader beside the game under a name that is none of those.
    for (const FolderEntry& e : entries) {
        const std::string name = Utf8(e.name);
        if (e.folder || !EndsWith(AsciiLower(name), ".dll") ||
            loaderNames.count(AsciiLower(Shown(name)))) {
            continue;
        }
        File f = Describe(folder, entries, name);
        // Other DLLs in the folder are no concern of this check; only one that proves to be the
        // loader is noted.
        if (f.IsLoader()) facts.misnamed.push_back(f);
    }
}

// Every copy of Vellorin, whatever its name, where the loader loads plugins from.
void GatherCopies(Facts& facts, const std::wstring& folder, const std::vector<FolderEntry>& entries,
                  const std::string& gameName) {
    // The game's folder comes first, then each plugin folder with its direct subfolders, then the
    // update folder without any. Newest and ToKeep keep the earlier of two equal copies, so this
    // order decides ties.
    CopiesIn(folder, "", entries, gameName, facts.copies);
    for (const char* sub : kPluginFolders) {
        const std::wstring where = folder + L"\\" + FromUtf8(sub);
        const std::vector<FolderEntry> inside = EntriesOf(where);
        CopiesIn(where, std::string(sub) + "\\", inside, gameName, facts.copies);
        for (const FolderEntry& e : inside) {
            if (!e.folder) continue;
            const std::wstring deeper = where + L"\\" + e.name;
            CopiesIn(deeper, std::string(sub) + "\\" + Utf8(e.name) + "\\", EntriesOf(deeper),
                     gameName, facts.copies);
        }
    }
    const std::wstring update = folder + L"\\" + FromUtf8(kUpdateFolder);
    CopiesIn(update, std::string(kUpdateFolder) + "\\", EntriesOf(update), gameName, facts.copies);
}

// Vellorin.ini and Vellorin.log beside the game: what each is, and the log's time and banner.
void GatherIniAndLog(Facts& facts, const std::wstring& folder,
                     const std::vector<FolderEntry>& entries) {
    facts.ini = EntryOf(Find(entries, "Vellorin.ini"));
    const FolderEntry* log = Find(entries, "Vellorin.log");
    facts.logEntry = EntryOf(log);
    if (facts.logEntry == install::Entry::File) {
        // Set only for a real file, so facts.log being empty together with a logEntry of Folder
        // tells a folder from an absent log.
        facts.log = TimeOf(log->written);
        // The banner is the log's second line; a few kilobytes hold it.
        if (const auto text = Head(folder + L"\\" + log->name, 4096)) facts.logVersion = Shown(BannerVersion(*text));
    }
}

}  // namespace

// Fills Facts from the disk and the machine. The image and headers are the game's own, already
// read by the caller, while gamePath serves to find its folder and its name.
Facts Gather(const std::wstring& gamePath, const std::vector<std::uint8_t>& image,
             const imagemap::Headers& headers) {
    Facts facts;
    const auto separator = gamePath.find_last_of(L"\\/");
    // A bare file name has no folder part and stands for the current folder.
    const std::wstring folder =
        separator == std::wstring::npos ? L"." : gamePath.substr(0, separator);
    const std::string gameName =
        Utf8(separator == std::wstring::npos ? gamePath : gamePath.substr(separator + 1));
    facts.folder = Shown(Utf8(folder));
    facts.underWine = UnderWine();
    const std::wstring systemFolder = SystemFolder();
    const std::set<std::string> known = KnownDlls();
    // The game's folder is listed once and the list is passed on, so the steps below all judge the
    // same state of it.
    const std::vector<FolderEntry> entries = EntriesOf(folder);

    GatherLoaders(facts, folder, entries, systemFolder, known, image, headers);
    GatherCopies(facts, folder, entries, gameName);
    facts.notACopy = WhatTheAsiIs(folder, entries);
    // Needs facts.loaders, so it must come after GatherLoaders: the loader's name decides which
    // option file is read besides global.ini.
    facts.options = LoaderOptions(folder, entries, FirstLoader(facts));
    GatherIniAndLog(facts, folder, entries);
    return facts;
}

}  // namespace install
