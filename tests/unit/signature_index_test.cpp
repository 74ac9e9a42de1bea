// The start's signature index in the DLL's own code: every toolkit write reaches it, and the
// start searches every end-to-end game image and the real program exactly as the plain scan
// does, with the same log, also when memory runs out for the index.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/settings.h"
#include "fixes/common.h"
#include "base/game.h"
#include "base/log.h"
#include "patching/detour.h"
#include "patching/image.h"
#include "patching/index.h"
#include "patching/memory.h"
#include "patching/pattern_scan.h"
#include "patching/scanner.h"
#include "start.h"

#include "every_fix_on.h"
#include "signatures.h"

// operator new refuses anything larger: memory has run out.
std::atomic<std::size_t> gLargestAllocation{SIZE_MAX};

void* operator new(std::size_t count) {
    if (count > gLargestAllocation) throw std::bad_alloc();
    if (void* p = HeapAlloc(GetProcessHeap(), 0, count ? count : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    if (p) HeapFree(GetProcessHeap(), 0, p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

// A page of image code in this program's own image, where the writes go.
asm(R"(
    .section .sicode,"xr"
    .balign 4096
    .globl siImageCode
siImageCode:
    .fill 4096, 1, 0xCC
    .text
)");
extern "C" std::uint8_t siImageCode[];

namespace {

std::set<scanner::Pattern> Patterns(const std::vector<const char*>& texts) {
    std::set<scanner::Pattern> patterns;
    for (const char* text : texts) patterns.insert(scanner::ParseSignature(text));
    return patterns;
}

// The host tests and benchmarks search the list of support/signatures.h; it must be the start's.
TEST(SignatureIndex, TheHostListIsEverySignatureTheStartSearches) {
    std::vector<const char*> start, host;
    for (const Site& site : StartSites()) start.push_back(site.signature);
    for (const auto& s : scanbench::kSignatures) host.push_back(s.text);
    EXPECT_EQ(Patterns(start), Patterns(host));
    EXPECT_EQ(Patterns(host).size(), std::size(scanbench::kSignatures));
}

void Cave() {}

// The fixed bytes of a signature, made at run time so that this program's image holds them
// nowhere (as a literal or an immediate would).
std::vector<std::uint8_t> BytesOf(const char* signature) {
    std::vector<std::uint8_t> bytes;
    for (const std::int32_t e : scanner::ParseSignature(signature)) bytes.push_back(static_cast<std::uint8_t>(e));
    return bytes;
}

template <typename T>
T ValueOf(const char* signature) {
    T value;
    std::memcpy(&value, BytesOf(signature).data(), sizeof value);
    return value;
}

// Each write form makes a match that was nowhere in this program's image before; the index
// built before the write must answer with it.
TEST(SignatureIndex, EveryToolkitWriteIsRechecked) {
    const void* image = GetModuleHandleW(nullptr);
    const struct {
        const char* form;
        const char* signature;
        bool (*write)(std::uint8_t* at, const char* signature);
    } cases[] = {
        {"WriteProtected", "D6 5A A5 3C C3 D6",
         [](std::uint8_t* at, const char* signature) { return WriteProtected(at, BytesOf(signature).data(), 6); }},
        {"WriteProtectedValue", "D6 5A A5 3D",
         [](std::uint8_t* at, const char* signature) {
             return WriteProtectedValue(at, ValueOf<std::uint32_t>(signature));
         }},
        {"WriteProtectedPointer", "D6 5A A5 3E 17 71 00 00",
         [](std::uint8_t* at, const char* signature) {
             return WriteProtectedPointer(at, ValueOf<void*>(signature));
         }},
        // The jump and the NOPs it leaves meet two bytes placed behind the covered code first.
        {"InstallDetour", "FF 25 00 00 00 00 ?? ?? ?? ?? ?? ?? ?? ?? 90 90 90 D6 5B",
         [](std::uint8_t* at, const char* signature) {
             std::vector<std::uint8_t> code = BytesOf("48 8B 85 C8 00 00 00 4C 89 64 24 48 48 89 44 24 40");
             for (const std::uint8_t b : BytesOf(signature)) code.push_back(b);
             code.resize(17 + 2);
             code[17] = BytesOf(signature)[17];
             code[18] = BytesOf(signature)[18];
             const void* image = GetModuleHandleW(nullptr);
             scanner::DropImageIndex();
             WriteProtected(at, code.data(), code.size());
             if (PatternScan(image, signature) != nullptr || !scanner::IndexImage(image, {signature})) return false;
             return InstallDetour(at, reinterpret_cast<const void*>(&Cave), 17, nullptr,
                                  "48 8B 85 C8 00 00 00 4C 89 64 24 48 48 89 44 24 40") == DetourResult::Installed;
         }},
    };
    std::uint8_t* at = siImageCode + 0x100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        ASSERT_EQ(PatternScan(image, c.signature), nullptr);
        ASSERT_TRUE(scanner::IndexImage(image, {c.signature}));
        ASSERT_TRUE(c.write(at, c.signature));
        const std::uint8_t* found = nullptr;
        const auto size = ImageValue<std::uint32_t>(image, NtHeadersOffset(image) + kSizeOfImage);
        ASSERT_TRUE(scanner::AnswerFromIndex(image, size, scanner::ParseSignature(c.signature), found));
        EXPECT_EQ(found, at);
        EXPECT_EQ(scanner::FindReference(static_cast<const std::uint8_t*>(image), size,
                                         scanner::ParseSignature(c.signature)), at);
        scanner::DropImageIndex();
        at += 0x100;
    }
}

// The game file mapped as the loader maps it, at its preferred base (this program lies away
// from the games' 0x140000000), copy-on-write.
class MappedGame {
public:
    explicit MappedGame(const std::filesystem::path& path) {
        file_ = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file_ == INVALID_HANDLE_VALUE) return;
        section_ = CreateFileMappingW(file_, nullptr, PAGE_EXECUTE_WRITECOPY | SEC_IMAGE, 0, 0, nullptr);
        if (section_ == nullptr) return;
        view_ = MapViewOfFile(section_, FILE_MAP_COPY | FILE_MAP_EXECUTE, 0, 0, 0);
    }
    ~MappedGame() {
        if (view_) UnmapViewOfFile(view_);
        if (section_) CloseHandle(section_);
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    }
    MappedGame(const MappedGame&) = delete;
    MappedGame& operator=(const MappedGame&) = delete;
    HMODULE Base() const { return static_cast<HMODULE>(view_); }

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
    HANDLE section_ = nullptr;
    void* view_ = nullptr;
};

// Each search the start makes, held to the plain scan of the image as it is at that moment.
class PlainScanWitness : public FixObserver {
public:
    void Searched(const std::string& label, const Site& site, const std::uint8_t* match) override {
        const auto pattern = scanner::ParseSignature(site.signature);
        const auto size = ImageValue<std::uint32_t>(GameImage, NtHeadersOffset(GameImage) + kSizeOfImage);
        const auto* base = reinterpret_cast<const std::uint8_t*>(GameImage);
        const std::uint8_t* plain = scanner::FindReference(base, size, pattern);
        const std::uint8_t* indexed = nullptr;
        if (scanner::AnswerFromIndex(GameImage, size, pattern, indexed)) ++answered;
        ++searches;
        if (plain != nullptr) ++found;
        if (match != plain) differences.push_back(label + " (" + site.signature + ")");
    }
    void Logged(const std::string&, const std::string&) override {}
    void Wrote(const std::string&, const std::uint8_t*, const std::vector<std::uint8_t>&,
               const std::vector<std::uint8_t>&, int) override {}

    int searches = 0, answered = 0, found = 0;
    std::vector<std::string> differences;
};

// Whether the start's index of the game image answers PatternScan, for any of its signatures.
bool ImageIndexed() {
    const auto size = ImageValue<std::uint32_t>(GameImage, NtHeadersOffset(GameImage) + kSizeOfImage);
    for (const Site& site : StartSites()) {
        const std::uint8_t* found = nullptr;
        if (scanner::AnswerFromIndex(GameImage, size, scanner::ParseSignature(site.signature), found)) return true;
    }
    return false;
}

// The index step as the start runs it, skipped, or run when memory for more than 1 KiB (the
// step's list of sites fails) or 16 KiB (the index's own buffers fail) has run out.
enum class Index { Built, Skipped, Under1KiB, Under16KiB };

struct StartRun {
    std::vector<std::string> messages;
    PlainScanWitness witness;
    bool indexed = false;
};

// Every step but the log's set-up and the delay, on a fresh mapping of the game file named as
// the game; with the index step run as the start runs it, skipped, or run without memory.
void RunStart(const std::filesystem::path& file, const char* game, Index index, StartRun& run) {
    MappedGame mapped(file);
    ASSERT_NE(mapped.Base(), nullptr) << file;
    UseGame(mapped.Base(), L"C:\\Games\\" + std::filesystem::path(game).wstring());
    vlog::Capture capture;
    Observer = &run.witness;
    for (const StartStep& step : StartSteps) {
        if (step.roles & (kOpensLog | kWaits)) continue;
        if (step.roles & kIndexesImage) {
            if (index == Index::Skipped) continue;
            gLargestAllocation = index == Index::Under1KiB ? 1024 : index == Index::Under16KiB ? 16384 : SIZE_MAX;
            RunStep(step);
            gLargestAllocation = SIZE_MAX;
            run.indexed = ImageIndexed();
            continue;
        }
        RunStep(step);
    }
    Observer = nullptr;
    scanner::DropImageIndex();
    run.messages = capture.Messages();
}

class StartSearches : public testing::Test {
protected:
    void SetUp() override {
        image_ = GameImage;
        ini_ = std::filesystem::temp_directory_path() / "signature_index_test.ini";
        // Every fix on, as the real-program test has it.
        std::ofstream(ini_) << kEveryFixOnIni;
        ConfigFile = ini_.string();
    }
    void TearDown() override {
        UseGame(image_, L"");
        ConfigFile = ".\\Vellorin.ini";
        std::filesystem::remove(ini_);
    }

    // The start over the file as each named game: indexed, every search as the plain scan's and
    // answered by the index, with the log of the start without an index.
    void Compare(const std::filesystem::path& file, const std::vector<const char*>& games) {
        for (const char* game : games) {
            SCOPED_TRACE(file.filename().string() + " as " + game);
            StartRun plain, indexed;
            RunStart(file, game, Index::Skipped, plain);
            RunStart(file, game, Index::Built, indexed);
            EXPECT_TRUE(indexed.indexed);
            EXPECT_EQ(indexed.witness.differences, std::vector<std::string>{});
            EXPECT_EQ(indexed.witness.answered, indexed.witness.searches);
            EXPECT_EQ(plain.witness.answered, 0);
            EXPECT_EQ(indexed.messages, plain.messages);
            searches_ += indexed.witness.searches;
            found_ += indexed.witness.found;
            if (file.filename() != "mgs3.exe") continue;
            for (const Index starving : {Index::Under1KiB, Index::Under16KiB}) {
                StartRun starved;
                RunStart(file, game, starving, starved);
                EXPECT_FALSE(starved.indexed);
                EXPECT_EQ(starved.witness.answered, 0);
                EXPECT_EQ(starved.witness.differences, std::vector<std::string>{});
                EXPECT_EQ(starved.messages, plain.messages);
            }
        }
    }

    HMODULE image_ = nullptr;
    std::filesystem::path ini_;
    int searches_ = 0, found_ = 0;
};

const char* const kGames[] = {kExeMGS2, kExeMGS3, kExeMG};

TEST_F(StartSearches, EveryEndToEndImageAsItsGame) {
    const std::filesystem::path folder = std::string("Z:") + VELLORIN_E2E_IMAGES;
    int images = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".exe") continue;
        ++images;
        const std::string name = entry.path().filename().string();
        if (name.rfind("mgs2", 0) == 0) {
            Compare(entry.path(), {kExeMGS2});
        } else if (name.rfind("mgs3", 0) == 0) {
            Compare(entry.path(), {kExeMGS3});
        } else if (name.rfind("mg", 0) == 0) {
            Compare(entry.path(), {kExeMG});
        } else {
            Compare(entry.path(), {std::begin(kGames), std::end(kGames)});
        }
    }
    EXPECT_GT(images, 30);
    EXPECT_GT(found_, searches_ / 2) << found_ << " of " << searches_ << " searches found their site";
}

const StartStep& StepWith(unsigned role) {
    for (const StartStep& step : StartSteps) {
        if (step.roles & role) return step;
    }
    throw std::runtime_error("no such step");
}

// Other code may write the image while the start waits (other threads, other mods), and such
// writes pass no recheck: after a delay the searches answer for the image as it then is.
TEST_F(StartSearches, AFreshIndexFollowsADelay) {
    const char* texture = "75 ?? B9 00 00 00 01 FF";
    MappedGame mapped(std::string("Z:") + VELLORIN_E2E_IMAGES + "/mgs3.exe");
    ASSERT_NE(mapped.Base(), nullptr);
    UseGame(mapped.Base(), L"C:\\Games\\METAL GEAR SOLID3.exe");
    vlog::Capture capture;
    DetectGame();
    RunStep(StepWith(kIndexesImage));
    ASSERT_TRUE(ImageIndexed());
    const std::uint8_t* before = PatternScan(GameImage, texture);
    ASSERT_NE(before, nullptr);

    // A place below the game's first one, in the headers, written behind the toolkit's back.
    auto* place = reinterpret_cast<std::uint8_t*>(mapped.Base()) + 0x300;
    ASSERT_LT(place, before);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(place, 8, PAGE_READWRITE, &old));
    std::memcpy(place, BytesOf("75 10 B9 00 00 00 01 FF").data(), 8);
    VirtualProtect(place, 8, old, &old);

    iInjectionDelay = 1;
    RunStep(StepWith(kWaits));
    iInjectionDelay = 0;
    EXPECT_EQ(PatternScan(GameImage, texture), place);
    scanner::DropImageIndex();
}

TEST_F(StartSearches, TheRealProgramAsEachGame) {
    Compare(std::string("Z:") + VELLORIN_REAL_PROGRAM, {std::begin(kGames), std::end(kGames)});
    EXPECT_GT(found_, 0);
}

}  // namespace
