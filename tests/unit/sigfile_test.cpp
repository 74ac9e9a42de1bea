// The fix's reading of a build's signature file, with this test program as the game: a table of
// files with faults, each of which gives its line while the rest of the file still applies. The
// hash it checks the file by has its own test (sha256_test.cpp).

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "base/game.h"
#include "base/log.h"
#include "base/sha256.h"
#include "config/settings.h"
#include "fixes/common.h"
#include "fixes/sigfile.h"
#include "fixes/step.h"
#include "patching/image.h"
#include "start.h"

namespace {

// Bytes that lie once in this program's image: the place a good entry names.
extern "C" const volatile std::uint8_t kPlace[12] = {0xD3, 0x5A, 0xE7, 0x19, 0x3C, 0xB1,
                                                     0x6E, 0xF2, 0x08, 0x9D, 0x4B, 0xC5};
constexpr const char* kPlaceSignature = "D3 5A E7 19 3C B1 6E F2 08 9D 4B C5";
constexpr const char* kLabel = "MG/MG2 | MGS 3: Aspect Ratio";

std::string FileSha256(const std::wstring& path, std::uint64_t& size) {
    std::FILE* f = _wfopen(path.c_str(), L"rb");
    Sha256 hash;
    size = 0;
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0; size += n) hash.Add(buffer, n);
    std::fclose(f);
    return hash.HexDigest();
}

// This program as the game METAL GEAR SOLID3.exe, its INI (and so its signature file) in a folder of its own.
class SignatureFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(kPlace[0], 0xD3);
        exeName_ = ExeName;
        configFile_ = ConfigFile;
        ExeName = kExeMGS3;
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        folder_ = std::string(temp) + "vellorin-sigfile-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(folder_.c_str(), nullptr);
        ConfigFile = folder_ + "\\Vellorin.ini";
        const auto* image = reinterpret_cast<const std::uint8_t*>(GameImage);
        build_.file = "METAL GEAR SOLID3.exe";
        build_.sha256 = FileSha256(GameFilePath(), build_.size);
        build_.timeDateStamp = ImageValue<std::uint32_t>(image, NtHeadersOffset(image) + kTimeDateStamp);
        build_.sizeOfImage = ImageValue<std::uint32_t>(image, NtHeadersOffset(image) + kSizeOfImage);
        name_ = sigfile::FileName(build_.timeDateStamp, build_.sizeOfImage);
    }
    void TearDown() override {
        DropSignatureFile();
        DeleteFileA((folder_ + "\\" + name_).c_str());
        RemoveDirectoryA(folder_.c_str());
        ConfigFile = configFile_;
        ExeName = exeName_;
    }
    void Put(const std::string& text) {
        std::FILE* f = std::fopen((folder_ + "\\" + name_).c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // The file's text: the build, then these lines of entries.
    std::string WithEntries(const std::string& entries) { return sigfile::Format(build_, {}, {}) + entries; }
    // The site the game's search of that name looks for.
    static const Site& SiteNamed(const std::string& name) {
        for (const NamedSearch& search : NamedSearches(StartFixSteps())) {
            if (search.name == name && std::string(search.exe) == kExeMGS3) return *search.site;
        }
        ADD_FAILURE() << "no search " << name;
        static const Site none{"00", {}};
        return none;
    }
    // What the good entry gives the search of its site.
    const char* Supplied() {
        std::string file;
        return SignatureFromFile(kLabel, SiteNamed(kLabel), file);
    }

    sigfile::Build build_;
    std::string name_, folder_, exeName_, configFile_;
};

TEST_F(SignatureFile, GoodEntryIsUsedForItsSite) {
    // The build's hash in capitals names the same build.
    std::string upper = WithEntries("");
    const std::size_t hash = upper.find(build_.sha256);
    ASSERT_NE(hash, std::string::npos);
    for (std::size_t i = hash; i < hash + 64; ++i) {
        upper[i] = static_cast<char>(std::toupper(upper[i]));
    }
    Put(upper + kLabel + " = " + kPlaceSignature + "\n");
    ReadSignatureFile();
    EXPECT_STREQ(Supplied(), kPlaceSignature);
    DropSignatureFile();

    Put(WithEntries(std::string(kLabel) + " = " + kPlaceSignature + "\n"));
    vlog::Capture capture;
    ReadSignatureFile();
    ASSERT_NE(Supplied(), nullptr);
    EXPECT_STREQ(Supplied(), kPlaceSignature);
    EXPECT_EQ(capture.Messages().back(), std::string(kLabel) + ": signature from '" + name_ + "'");
    // Another site's search keeps its own signature.
    std::string file;
    EXPECT_EQ(SignatureFromFile("MGS 3: FOV", SiteNamed("MGS 3: FOV"), file), nullptr);
}

TEST_F(SignatureFile, NoFileChangesNothing) {
    vlog::Capture capture;
    ReadSignatureFile();
    EXPECT_TRUE(capture.Messages().empty());
    EXPECT_EQ(Supplied(), nullptr);
    EXPECT_TRUE(SuppliedSignatures().empty());
}

TEST_F(SignatureFile, EachFaultGivesItsLineAndTheRestApplies) {
    const std::string good = std::string(kLabel) + " = " + kPlaceSignature + "\n";
    const struct {
        const char* name;
        std::string entries;     // after the build, whose entries begin on line 11
        std::string line;        // the line the fault gives, after "'<file>' "
        std::string before = {};  // lines before the build
    } cases[] = {
        {"bad hex", "MGS 3: FOV = 48 ZZ 05\n" + good,
         "line 11: 'ZZ' is neither a byte (two hex digits) nor a wildcard (?\?), not used."},
        {"unknown site", "MGS 3: Nothing Here = 48 8B 05\n" + good,
         "line 11: no site of the fix is named 'MGS 3: Nothing Here', not used."},
        {"duplicate entry", good + good, "line 12: '" + std::string(kLabel) + "' is given on line 11 already, not used."},
        // Two of the places that one signature serves: the entry of the first stands for all.
        {"two names of one site",
         "MG/MG2 | MGS 3: Texture Buffer Size: #0 = 75 ?? B9 00 00 00 02\n"
         "MG/MG2 | MGS 3: Texture Buffer Size: #1 = 75 ?? B9 00 00 00 03\n" + good,
         "line 12: 'MG/MG2 | MGS 3: Texture Buffer Size: #1' searches for the site of 'MG/MG2 | MGS 3: Texture Buffer "
         "Size: #0', given on line 11 already, not used."},
        {"non-UTF-8 name", "MGS 3: \xFF\xFE = 48 8B 05\n" + good, "line 11: the name is not UTF-8 text, not used."},
        {"no value", "MGS 3: FOV\n" + good, "line 11: no '=' between a name and its value, not used."},
        {"a part of no signature file", "[sites]\n" + good,
         "line 11: not a part of a signature file ([build] or [signatures]), not used."},
        {"a line before the build", good, "line 1: a line before [build], not used.",
         "MGS 3: FOV = 48 8B 05\n"},
        // The second name of a site is found wanting only after the file is read; its line still
        // comes first.
        {"faults in the order of their lines",
         "MG/MG2 | MGS 3: Texture Buffer Size: #0 = 75 ?? B9 00 00 00 02\n"
         "MG/MG2 | MGS 3: Texture Buffer Size: #1 = 75 ?? B9 00 00 00 03\n"
         "MGS 3: FOV = 48 ZZ 05\n" + good,
         "line 12: 'MG/MG2 | MGS 3: Texture Buffer Size: #1' searches for the site of "
         "'MG/MG2 | MGS 3: Texture Buffer Size: #0', given on line 11 already, not used."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.before + WithEntries(c.entries));
        vlog::Capture capture;
        ReadSignatureFile();
        const auto& lines = capture.Messages();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "'" + name_ + "' " + c.line);
        EXPECT_STREQ(Supplied(), kPlaceSignature);
        DropSignatureFile();
    }
}

TEST_F(SignatureFile, AFileThatCannotBeToldToBeThisBuildsIsNotUsed) {
    const std::string good = std::string(kLabel) + " = " + kPlaceSignature + "\n";
    const std::string whole = WithEntries(good);
    sigfile::Build other = build_;
    other.sha256[0] = other.sha256[0] == '0' ? '1' : '0';
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> lines;  // after "'<file>' "
    } cases[] = {
        {"cut short in its hash", whole.substr(0, whole.find("sha256 = ") + 20),
         {"line 7: the build's sha256 is not 64 hex digits, not used.",
          "does not name its build fully (file, size, sha256, TimeDateStamp, SizeOfImage): it may be cut short, not used."}},
        {"100 MB of text", std::string(100u << 20, 'x'),
         {"is larger than the 1048576 bytes a signature file may have, not used."}},
        {"another build's hash", sigfile::Format(other, {}, {}) + good,
         {"is for another build of the game (SHA-256 " + other.sha256 + ", this game's " + build_.sha256 + "), not used."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.text);
        vlog::Capture capture;
        ReadSignatureFile();
        std::vector<std::string> wanted;
        for (const std::string& line : c.lines) wanted.push_back("'" + name_ + "' " + line);
        EXPECT_EQ(capture.Messages(), wanted);
        EXPECT_EQ(Supplied(), nullptr);
        DropSignatureFile();
    }
}

}  // namespace
