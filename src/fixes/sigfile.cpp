/*
 * Lets a text file replace the signatures the fix searches with, for one exact build of a game.
 * ReadSignatureFile names the file from the loaded image's header, has Parse turn its text into
 * entries and problems, and keeps the entries in gSupplied only once the header fields, size and
 * hash of the running game agree. SuppliedSignatures then offers their patterns for an index,
 * CountSuppliedSignatures records how often each occurs, and SignatureFromFile hands one to a
 * search only if that count is the one the site needs. Counting belongs before any write to the
 * image, because a patched site may no longer match.
 */
#include "fixes/sigfile.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include <share.h>
#include <windows.h>

#include "base/game.h"
#include "base/log.h"
#include "base/sha256.h"
#include "config/settings.h"
#include "fixes/common.h"
#include "fixes/step.h"
#include "patching/image.h"
#include "patching/index.h"
#include "patching/readable.h"
#include "patching/scanner.h"
#include "start.h"

namespace sigfile {

namespace {

// Strips spaces and tabs only, at both ends. Text of nothing but blanks gives an empty string,
// which also keeps the second search from failing.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// The lead byte tells how many continuation bytes must follow: C3 A9 passes, with one, while C3 at
// the very end or C3 41 fails. Bytes 80 to C1 and F5 to FF cannot lead a character here. Empty
// text passes.
bool IsUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        if (c >= 0xC2 && c < 0xE0) {
            more = 1;
        } else if (c >= 0xE0 && c < 0xF0) {
            more = 2;
        } else if (c >= 0xF0 && c < 0xF5) {
            more = 3;
        } else if (c >= 0x80) {
            return false;
        }
        if (i + more >= text.size() && more > 0) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            // A continuation byte has 10 as its top two bits, so 0xA9 >> 6 is 2 and passes, while
            // 0x41 >> 6 is 1 and does not.
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
        }
        i += more + 1;
    }
    return true;
}

bool IsHex(const std::string& text, std::size_t digits) {
    return text.size() == digits && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Why the text is no signature, or empty: tokens of two hex digits or the wildcards ? and ??,
// single spaces between, at least one fixed byte.
std::string SignatureProblem(const std::string& text) {
    // Stays false for wildcards alone and for empty text, so both end in the last refusal below.
    bool fixed = false;
    std::size_t at = 0;
    while (at < text.size()) {
        // With no further space, find gives npos and min turns it into the text's length, so the
        // last token ends there and the loop stops after it.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string token = text.substr(at, end - at);
        if (token.empty()) return "the signature has two spaces in a row";
        if (IsHex(token, 2)) {
            fixed = true;
        } else if (token != "??" && token != "?") {
            return IsUtf8(token) ? "'" + token + "' is neither a byte (two hex digits) nor a wildcard (\?\?)"
                                 : "the signature holds bytes that are not text";
        }
        at = end + 1;
    }
    if (!fixed) return "the signature has no fixed byte, so it would match anywhere";
    return {};
}

std::string Hex8(std::uint32_t value) {
    // Eight digits and the terminating null. Leading zeros are kept, so 0xA4C000 becomes 00A4C000,
    // the width Parse demands when it reads the field back.
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

}  // namespace

std::string FileName(std::uint32_t timeDateStamp, std::uint32_t sizeOfImage) {
    return "Vellorin-" + Hex8(timeDateStamp) + "-" + Hex8(sizeOfImage) + ".signatures";
}

// Works line by line and never gives up: a bad line becomes a problem with its number, and reading
// goes on. The caller must check identified before using the build, since its fields may be
// missing or only partly filled.
Contents Parse(const std::string& text, const std::function<bool(const std::string&)>& known) {
    Contents contents;
    enum class Part { None, Build, Signatures } part = Part::None;
    // The prefixes build and site in the keys keep the two parts apart, so a search that happened
    // to be called size would not clash with the build's size.
    std::map<std::string, int> seen;  // the lines of the build's fields and of the entries
    int line = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string raw = text.substr(at, end - at);
        at = end + 1;
        ++line;
        // The file is read in binary mode, so a line that ends in CR LF still carries its CR here.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        const std::string content = Trimmed(raw);
        auto problem = [&](const std::string& why) { contents.problems.push_back({line, why}); };
        if (content.empty() || content[0] == '#') continue;
        if (content == "[build]") {
            part = Part::Build;
            continue;
        }
        if (content == "[signatures]") {
            part = Part::Signatures;
            continue;
        }
        // Only the first equals sign separates name from value; later ones stay in the value.
        const std::size_t equals = content.find('=');
        // An unknown header does not change part, so the lines after it still count towards the
        // part before it.
        if (content[0] == '[' || part == Part::None || equals == std::string::npos) {
            problem(content[0] == '[' ? "not a part of a signature file ([build] or [signatures])"
                    : part == Part::None ? "a line before [build]"
                                         : "no '=' between a name and its value");
            continue;
        }
        const std::string name = Trimmed(content.substr(0, equals));
        const std::string value = Trimmed(content.substr(equals + 1));
        if (!IsUtf8(name)) {
            problem("the name is not UTF-8 text");
            continue;
        }
        const std::string key = (part == Part::Build ? "build " : "site ") + name;
        if (const auto earlier = seen.find(key); earlier != seen.end()) {
            problem("'" + name + "' is given on line " + std::to_string(earlier->second) + " already");
            continue;
        }
        if (part == Part::Signatures) {
            // Asked before the signature is looked at, so an unknown name is reported as such
            // whatever its value is.
            if (!known(name)) {
                problem("no site of the fix is named '" + name + "'");
            } else if (const std::string why = SignatureProblem(value); !why.empty()) {
                problem(why);
            } else {
                seen[key] = line;
                contents.entries.push_back({name, value, line});
            }
            continue;
        }
        Build& b = contents.build;
        bool good = true;
        if (name == "file") {
            good = !value.empty() && IsUtf8(value);
            b.file = value;
        } else if (name == "size") {
            // Nineteen digits at most, because the largest such number, just under 10^19, still
            // fits 64 bits (about 1.8 * 10^19). stoull therefore cannot throw for a value that
            // passes.
            good = !value.empty() && value.size() <= 19 && value.find_first_not_of("0123456789") == std::string::npos;
            if (good) b.size = std::stoull(value);
        } else if (name == "sha256") {
            good = IsHex(value, 64);
            // Lower case, because ReadSignatureFile compares the digest as plain text.
            for (const char c : value) b.sha256 += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
        } else if (name == "TimeDateStamp" || name == "SizeOfImage") {
            good = IsHex(value, 8);
            // Exactly eight hex digits fit 32 bits, so stoul cannot overflow even where unsigned
            // long is that small. The conditional expression picks the field to assign to.
            if (good) (name == "TimeDateStamp" ? b.timeDateStamp : b.sizeOfImage) = std::stoul(value, nullptr, 16);
        } else {
            problem("the build has no field '" + name + "'");
            continue;
        }
        if (!good) {
            problem("the build's " + name + " is not " +
                    (name == "sha256" ? "64 hex digits"
                     : name == "size" ? "a number of bytes"
                     : name == "file" ? "a file name"
                                      : "8 hex digits"));
            continue;
        }
        seen[key] = line;
    }
    // A field enters seen only after its value passed, so this demands five well-formed fields and
    // not merely five lines.
    contents.identified = seen.count("build file") && seen.count("build size") && seen.count("build sha256") &&
                          seen.count("build TimeDateStamp") && seen.count("build SizeOfImage");
    return contents;
}

// Writes the layout Parse reads, with the header fields as eight digits. The comments come last,
// each behind a # that makes Parse pass over it.
std::string Format(const Build& build, const std::vector<Entry>& entries, const std::vector<std::string>& comments) {
    std::string text =
        "# Vellorin signatures for one build of a game, the one named below. The fix reads this file\n"
        "# from the folder of Vellorin.ini and uses it only for a game file with this SHA-256.\n"
        "# Each entry changes where the fix looks for a site, never what it checks or writes there.\n"
        "[build]\n";
    text += "file = " + build.file + "\n";
    text += "size = " + std::to_string(build.size) + "\n";
    text += "sha256 = " + build.sha256 + "\n";
    text += "TimeDateStamp = " + Hex8(build.timeDateStamp) + "\n";
    text += "SizeOfImage = " + Hex8(build.sizeOfImage) + "\n";
    text += "[signatures]\n";
    for (const Entry& e : entries) text += e.site + " = " + e.signature + "\n";
    for (const std::string& c : comments) text += "# " + c + "\n";
    return text;
}

}  // namespace sigfile

namespace {

// An entry together with what is known about its use. counted tells an entry that matches nowhere
// from one not counted yet, as matches is 0 in both cases; logged limits the report to the first
// search that asks.
struct Supplied {
    sigfile::Entry entry;
    const Site* site;         // the site the entry's name searches for
    std::size_t matches = 0;  // in the image as the start found it
    bool counted = false;
    bool logged = false;
};

// Set as soon as the file opens, so Refuse can name it. After a refusal it remains set while
// gSupplied is empty.
std::string gFileName;
// Callers hold pointers into these strings (SuppliedSignatures, SignatureFromFile). They last only
// until the vector is cleared or replaced, so nothing may be added to it or dropped from it while
// they are in use.
std::vector<Supplied> gSupplied;

// The running game's searches, each by its name (the steps' own declarations).
std::vector<NamedSearch> GameSearches() {
    std::vector<NamedSearch> searches;
    for (const NamedSearch& search : NamedSearches(StartFixSteps())) {
        // The steps declare searches for several games, and only those of the running executable
        // may be named in its file.
        if (IsGame(search.exe)) searches.push_back(search);
    }
    return searches;
}

const NamedSearch* Named(const std::vector<NamedSearch>& searches, const std::string& name) {
    for (const NamedSearch& search : searches) {
        if (search.name == name) return &search;
    }
    return nullptr;
}

// Compares the signature text and not the addresses, so two Site objects with the same signature
// count as one site.
bool SameSite(const Site& a, const Site& b) { return std::strcmp(a.signature, b.signature) == 0; }

// Keeps the separator, so a file name can be appended directly: C:\game\Vellorin.ini gives
// C:\game\. Without a separator the result is empty and the name is taken relative to the current
// directory.
std::string FolderOfConfig() {
    const auto separator = ConfigFile.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : ConfigFile.substr(0, separator + 1);
}

// The hash of the game's executable file as it is on disk, read once; empty if it cannot be read.
std::string GameFileSha256(std::uint64_t& size) {
    // All three sharing modes are granted, so the open does not fail merely because another handle
    // has the file open for reading, writing or deletion.
    HANDLE file = CreateFileW(GameFilePath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    LARGE_INTEGER length{};
    GetFileSizeEx(file, &length);
    size = static_cast<std::uint64_t>(length.QuadPart);
    Sha256 hash;
    // Blocks of 1 MiB: the read is then some 6 ms of the 55 MB real program's 32 under Wine, the
    // rest the hash. Blocks of 64 KiB read as fast; of 4 MiB, which no longer stay in the
    // processor's cache, read and hash slower.
    std::vector<std::uint8_t> buffer(1 << 20);
    DWORD read = 0;
    bool failed = false;
    // A successful read of 0 bytes is the end of the file; a failed read also ends the loop, but
    // failed then discards the partial hash.
    while (!(failed = !::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) && read > 0) {
        hash.Add(buffer.data(), read);
    }
    CloseHandle(file);
    return failed ? std::string() : hash.HexDigest();
}

// How many places of the image the signature matches, as PatternScan searches the readable parts:
// up to a part's last byte unless it ends the image. From the start's index where it holds them,
// else by the scanner's search.
std::size_t MatchCount(const std::string& signature) {
    const auto* image = reinterpret_cast<const std::uint8_t*>(GameImage);
    const auto size = ImageValue<std::uint32_t>(image, NtHeadersOffset(image) + kSizeOfImage);
    const std::vector<std::int32_t> pattern = scanner::ParseSignature(signature.c_str());
    std::size_t count = 0;
    // The index answers without a scan when it holds the pattern; otherwise each readable part is
    // searched below.
    if (scanner::CountFromIndex(image, size, pattern, count)) return count;
    for (const ByteRange& part : ReadableParts(image, size)) {
        const std::uint8_t* end = part.end + (part.end == image + size ? 0 : 1);
        for (const std::uint8_t* at = part.begin; at < end;) {
            const std::uint8_t* found = scanner::Find(at, static_cast<std::size_t>(end - at), pattern);
            if (found == nullptr) break;
            ++count;
            // Moves on by one byte and not by the pattern's length, so overlapping places count:
            // AA AA occurs twice in AA AA AA.
            at = found + 1;
        }
    }
    return count;
}

// Only logs. Its callers return at once, before gSupplied is filled, which is what leaves the
// shipped signatures in use.
void Refuse(const std::string& why) { LOG_INFO("'%s' %s, not used.", gFileName, why); }

}  // namespace

void DropSignatureFile() {
    gSupplied.clear();
    gFileName.clear();
}

void ReadSignatureFile() {
    // Dropping the earlier state first means that each early return below leaves no entries
    // behind.
    DropSignatureFile();
    if (!IsGame(kExeMGS2) && !IsGame(kExeMGS3) && !IsGame(kExeMG)) return;
    const auto* image = reinterpret_cast<const std::uint8_t*>(GameImage);
    // Both values come from the header of the loaded image. They choose the file's name here and
    // are compared with the file's own fields later, since a file can be renamed.
    const auto timeDateStamp = ImageValue<std::uint32_t>(image, NtHeadersOffset(image) + kTimeDateStamp);
    const auto sizeOfImage = ImageValue<std::uint32_t>(image, NtHeadersOffset(image) + kSizeOfImage);
    const std::string name = sigfile::FileName(timeDateStamp, sizeOfImage);
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    // The deleter closes the file on each way out of the function. Deny-none sharing lets other
    // programs keep it open meanwhile.
    std::unique_ptr<std::FILE, Closer> file(_fsopen((FolderOfConfig() + name).c_str(), "rb", _SH_DENYNO));
    // Having no signature file is the ordinary case, so nothing is logged.
    if (!file) return;
    gFileName = name;

    std::string text;
    char buffer[1 << 14];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
        text.append(buffer, n);
        // Tested after each block, so at most one buffer (16 KiB) beyond the limit is ever held.
        if (text.size() > sigfile::kLargestFile) {
            Refuse(fmt::sprintf("is larger than the %zu bytes a signature file may have", sigfile::kLargestFile));
            return;
        }
    }
    // fread returns 0 both at the end and on an error; without this test a partly read file would
    // be parsed as if whole.
    if (std::ferror(file.get())) return Refuse("cannot be read");
    const std::vector<NamedSearch> searches = GameSearches();
    sigfile::Contents contents =
        sigfile::Parse(text, [&](const std::string& site) { return Named(searches, site) != nullptr; });
    // Several searches may look for one site (the places of a shared signature): one entry each.
    std::vector<Supplied> supplied;
    for (const sigfile::Entry& e : contents.entries) {
        // Named cannot return null here, because Parse kept only names found in this same list.
        const Site* site = Named(searches, e.site)->site;
        // Parse catches a repeated name; this catches two different names whose searches share a
        // signature. The first entry wins and the later one is reported.
        const auto earlier = std::find_if(supplied.begin(), supplied.end(),
                                          [&](const Supplied& s) { return SameSite(*s.site, *site); });
        if (earlier != supplied.end()) {
            contents.problems.push_back({e.line, "'" + e.site + "' searches for the site of '" + earlier->entry.site +
                                                     "', given on line " + std::to_string(earlier->entry.line) +
                                                     " already"});
            continue;
        }
        supplied.push_back({e, site});
    }
    // The shared-site problems were appended after Parse's own, so sorting puts the log back in
    // line order. Stable sorting keeps problems of one line in the order they were found.
    std::stable_sort(contents.problems.begin(), contents.problems.end(),
                     [](const sigfile::Problem& x, const sigfile::Problem& y) { return x.line < y.line; });
    for (const sigfile::Problem& p : contents.problems) LOG_INFO("'%s' line %d: %s, not used.", name, p.line, p.text);
    if (!contents.identified) {
        return Refuse("does not name its build fully (file, size, sha256, TimeDateStamp, SizeOfImage): it may be cut short");
    }
    const sigfile::Build& build = contents.build;
    std::uint64_t size = 0;
    // Comparing header fields costs nothing, so it comes before the hash, which reads the whole
    // executable.
    if (build.timeDateStamp != timeDateStamp || build.sizeOfImage != sizeOfImage) {
        return Refuse(fmt::sprintf("is for another build of the game (TimeDateStamp %08X and SizeOfImage %08X, this "
                                   "game's %08X and %08X)", build.timeDateStamp, build.sizeOfImage, timeDateStamp,
                                   sizeOfImage));
    }
    const std::string sha256 = GameFileSha256(size);
    if (sha256.empty()) return Refuse("cannot be checked: the game's file cannot be read");
    if (size != build.size || sha256 != build.sha256) {
        return Refuse(fmt::sprintf("is for another build of the game (SHA-256 %s, this game's %s)", build.sha256, sha256));
    }
    // The one place where entries come into force, after every check has passed.
    gSupplied = std::move(supplied);
    LOG_INFO("'%s': signatures for this build of the game, %zu of them", name, gSupplied.size());
}

void CountSuppliedSignatures() {
    for (Supplied& s : gSupplied) {
        // Makes repeated calls cheap and keeps the first count, even if the image has been written
        // to since.
        if (s.counted) continue;
        s.matches = MatchCount(s.entry.signature);
        s.counted = true;
    }
}

std::vector<const char*> SuppliedSignatures() {
    std::vector<const char*> signatures;
    for (const Supplied& s : gSupplied) signatures.push_back(s.entry.signature.c_str());
    return signatures;
}

// Null means that the caller searches with the shipped signature, either because no entry is for
// this site or because its count is wrong. file is left untouched in both cases.
const char* SignatureFromFile(const std::string& label, const Site& site, std::string& file,
                              std::source_location where) {
    for (Supplied& s : gSupplied) {
        if (!SameSite(*s.site, site)) continue;
        const auto wanted = static_cast<std::size_t>(site.places);
        // Does nothing for entries counted already; otherwise it counts all that are pending, not
        // just this one.
        CountSuppliedSignatures();
        if (!s.logged) {
            s.logged = true;
            if (s.matches == wanted) {
                FixLog(label, fmt::sprintf("signature from '%s'", gFileName), where);
            } else {
                FixLog(label, fmt::sprintf("the signature from '%s' matches %zu place%s, the fix takes %zu; not used.",
                                           gFileName, s.matches, s.matches == 1 ? "" : "s", wanted),
                       where);
            }
        }
        // Both too few and too many matches disqualify: for a site with 2 places, a signature
        // found 3 times is ignored, since it would not tell which ones are meant.
        if (s.matches != wanted) return nullptr;
        file = gFileName;
        return s.entry.signature.c_str();
    }
    return nullptr;
}

std::string FirstSearchName(const Site& site) {
    // Several searches may share the site; the first in the order of the steps gives the name, so
    // the result is the same on each call.
    for (const NamedSearch& search : GameSearches()) {
        if (SameSite(*search.site, site)) return search.name;
    }
    return {};
}
