// The whole start with every fix on, in process under Wine, against the fastest read of an image
// of the same size measured in the same run (one pass of the scanner's vector search): every step
// after the log's set-up (the INI, the game's name, the index, every fix group with its searches,
// the looks for another mod's jump after each miss, the writes and their rechecks), timed whole.
//   - every signature missing: the real program under each game's name, as after a game update;
//   - every signature matching: each game's end-to-end image laid into the start of an image of
//     the real program's size, the real program's bytes behind it.
// Then the index's build alone over the real program with 1 to 8 threads. Log lines are formatted but written nowhere, so that no
// figure holds a disk. Every image is touched whole before each timing, so that no figure includes
// first faults.
// Usage: start_winbench.exe REAL_PROGRAM.exe E2E_IMAGES_FOLDER
//   (tests/real fetches the program into ~/.cache/vellorin; the Windows build makes the images in
//   build/windows/tests/e2e/images)

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "every_fix_on.h"
#include "config/settings.h"
#include "fixes/common.h"
#include "base/game.h"
#include "patching/image.h"
#include "patching/index.h"
#include "patching/memory.h"
#include "patching/pattern_scan.h"
#include "patching/readable.h"
#include "patching/scanner.h"
#include "start.h"
#include "winbench.h"

namespace {

using winbench::Clock;
using winbench::Fail;
using winbench::Fastest;
using winbench::Milliseconds;

std::size_t SizeOfImage(const std::uint8_t* base) {
    return ImageValue<std::uint32_t>(base, NtHeadersOffset(base) + kSizeOfImage);
}

void Touch(const std::uint8_t* at, std::size_t size) {
    volatile std::uint8_t sink = 0;
    for (std::size_t i = 0; i < size; i += 4096) sink = sink + at[i];
}

// The protection the loader gives a section.
DWORD ProtectionOf(std::uint32_t characteristics) {
    constexpr std::uint32_t kExecute = 0x20000000, kWrite = 0x80000000;
    if (characteristics & kExecute) return characteristics & kWrite ? PAGE_EXECUTE_READWRITE : PAGE_EXECUTE_READ;
    return characteristics & kWrite ? PAGE_READWRITE : PAGE_READONLY;
}

// Protects [from, to) of the image at base by the section table of the headers at `headers`.
void ProtectSections(std::uint8_t* base, const std::uint8_t* headers, std::size_t from, std::size_t to) {
    const std::uint32_t nt = NtHeadersOffset(headers);
    const auto count = ImageValue<std::uint16_t>(headers, nt + 6);
    const auto optional = ImageValue<std::uint16_t>(headers, nt + 20);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t at = nt + 24 + optional + 40 * i;
        const auto virtualSize = ImageValue<std::uint32_t>(headers, at + 8);
        const auto rva = ImageValue<std::uint32_t>(headers, at + 12);
        const std::size_t begin = std::max<std::size_t>(from, rva);
        const std::size_t end = std::min<std::size_t>(to, (std::size_t{rva} + virtualSize + 4095) / 4096 * 4096);
        DWORD old = 0;
        if (begin < end) VirtualProtect(base + begin, end - begin, ProtectionOf(ImageValue<std::uint32_t>(headers, at + 36)), &old);
    }
}

// An image the start may write into, remade from its pristine bytes before each run and
// protected as the loader protects its sections: [0, split) by the headers at the start of the
// bytes, the rest by those of `behind` (the real program, whose bytes lie there).
class Game {
public:
    Game(std::vector<std::uint8_t> pristine, std::size_t split, std::vector<std::uint8_t> behind)
        : pristine_(std::move(pristine)), split_(split), behind_(std::move(behind)) {
        base_ = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, pristine_.size(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (base_ == nullptr) Fail("no memory for the image");
    }
    ~Game() { VirtualFree(base_, 0, MEM_RELEASE); }
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;
    std::uint8_t* Fresh() {
        DWORD old = 0;
        VirtualProtect(base_, pristine_.size(), PAGE_READWRITE, &old);
        std::memcpy(base_, pristine_.data(), pristine_.size());
        VirtualProtect(base_, 4096, PAGE_READONLY, &old);
        ProtectSections(base_, pristine_.data(), 0, split_);
        if (split_ < pristine_.size()) ProtectSections(base_, behind_.data(), split_, pristine_.size());
        Touch(base_, pristine_.size());
        return base_;
    }
    std::size_t Size() const { return pristine_.size(); }

private:
    std::vector<std::uint8_t> pristine_;
    std::size_t split_;
    std::vector<std::uint8_t> behind_;
    std::uint8_t* base_ = nullptr;
};

std::vector<std::uint8_t> MappedBytes(const std::wstring& path) {
    winbench::MappedImage image(path);
    const std::size_t size = SizeOfImage(image.Base());
    return {image.Base(), image.Base() + size};
}

// The end-to-end image's bytes at the start of the real program's, its SizeOfImage that size.
std::vector<std::uint8_t> LaidIn(const std::vector<std::uint8_t>& real, const std::vector<std::uint8_t>& game) {
    std::vector<std::uint8_t> image = real;
    if (game.size() >= image.size()) Fail("the end-to-end image is not smaller than the real program");
    std::copy(game.begin(), game.end(), image.begin());
    const auto size = static_cast<std::uint32_t>(image.size());
    std::memcpy(&image[NtHeadersOffset(image.data()) + kSizeOfImage], &size, sizeof size);
    return image;
}

// Counts what the steps did, to show that the run is the one meant.
struct Counter : FixObserver {
    int searches = 0, found = 0, writes = 0, failures = 0;
    void Searched(const std::string&, const Site&, const std::uint8_t* match) override {
        ++searches;
        found += match != nullptr;
    }
    void Logged(const std::string&, const std::string&) override {}
    void Failed(const std::string&, Outcome, const void*, const std::string&) override { ++failures; }
    void Wrote(const std::string&, const std::uint8_t*, const std::vector<std::uint8_t>&,
               const std::vector<std::uint8_t>&, int) override {
        ++writes;
    }
};

constexpr std::size_t kMostSteps = 16;

// Every step but the log's set-up and the delay, as the start runs them, timed whole; each
// step's own time into steps.
double Start(std::uint8_t* base, const char* game, double (&steps)[kMostSteps]) {
    UseGame(reinterpret_cast<HMODULE>(base), L"C:\\Games\\" + std::filesystem::path(game).wstring());
    const auto start = Clock::now();
    scanner::StartIndexThreads();
    auto last = start;
    for (std::size_t i = 0; i < StartSteps.size() && i < kMostSteps; ++i) {
        if (!(StartSteps[i].roles & (kOpensLog | kWaits))) RunStep(StartSteps[i]);
        const auto now = Clock::now();
        steps[i] = Milliseconds(now - last);
        last = now;
    }
    // As the start routine ends: any index thread not yet joined is joined.
    scanner::StopIndexThreads();
    scanner::DropImageIndex();
    return Milliseconds(Clock::now() - start);
}

struct Run {
    double fastest = 1e30, slowest = 0;
    double steps[kMostSteps] = {};  // of the fastest run
    Counter seen;
};

Run Starts(Game& image, const char* game) {
    Run run;
    {
        std::uint8_t* base = image.Fresh();
        Observer = &run.seen;
        double steps[kMostSteps];
        Start(base, game, steps);
        Observer = nullptr;
    }
    for (int i = 0; i < 7; ++i) {
        std::uint8_t* base = image.Fresh();
        double steps[kMostSteps];
        const double ms = Start(base, game, steps);
        if (ms < run.fastest) std::copy(std::begin(steps), std::end(steps), run.steps);
        run.fastest = std::min(run.fastest, ms);
        run.slowest = std::max(run.slowest, ms);
    }
    return run;
}

void PrintRun(const char* game, const Run& run, double pass) {
    std::printf("  %-22s %5d %6d %7d %9.2f %9.2f %7.2f %7.2f\n", game, run.seen.searches, run.seen.found,
                run.seen.writes, run.fastest, run.slowest, run.fastest / pass, run.slowest / pass);
    std::printf("   ");
    for (std::size_t i = 0; i < StartSteps.size() && i < kMostSteps; ++i) {
        if (!(StartSteps[i].roles & (kOpensLog | kWaits))) std::printf(" %s %.2f", StartSteps[i].name, run.steps[i] / pass);
    }
    std::printf("\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) Fail("usage: start_winbench.exe REAL_PROGRAM.exe E2E_IMAGES_FOLDER");
    const std::wstring path = argv[1];
    const std::filesystem::path images = argv[2];
    const std::filesystem::path ini = std::filesystem::temp_directory_path() / "start_winbench.ini";
    std::ofstream(ini) << kEveryFixOnIni;
    ConfigFile = ini.string();

    const std::vector<std::uint8_t> real = MappedBytes(path);
    const std::size_t size = real.size();

    // The fastest read: a search for one byte value that the copy does not hold reads every byte.
    double memchrPass = 0, pass = 0;
    {
        std::vector<std::uint8_t> copy = real;
        constexpr std::uint8_t kAbsent = 0xD6;
        std::replace(copy.begin(), copy.end(), kAbsent, static_cast<std::uint8_t>(kAbsent + 1));
        memchrPass = Fastest(10, [&] {
            if (std::memchr(copy.data(), kAbsent, size) != nullptr) Fail("memchr found the absent byte");
        });
        const scanner::Pattern one{kAbsent};
        pass = Fastest(20, [&] {
            if (scanner::Find(copy.data(), size, one) != nullptr) Fail("the scanner found the absent byte");
        });
    }
    std::printf("%ls: %zu bytes mapped; filter loop %s\n", path.c_str(), size,
                scanner::FilterAvailable(scanner::Filter::Avx2)    ? "AVX2"
                : scanner::FilterAvailable(scanner::Filter::Ssse3) ? "SSSE3"
                                                                   : "portable");
    std::printf("fastest read: one pass of the scanner's vector search %.2f ms (%.1f GB/s; fastest of 20); "
                "one memchr pass %.2f ms\n\n", pass, static_cast<double>(size) / pass / 1e6, memchrPass);

    const char* kGames[] = {kExeMGS2, kExeMGS3, kExeMG};
    const char* kImages[] = {"mgs2.exe", "mgs3.exe", "mg.exe"};
    std::printf("the whole start, every fix on (ms: fastest and slowest of 7; passes: ms / the fastest read;\n"
                "below each, every step's passes in the fastest run)\n");
    std::printf("  %-22s %5s %6s %7s %9s %9s %7s %7s\n", "", "scans", "found", "writes", "ms", "slowest", "passes",
                "slowest");
    std::printf(" every signature missing, the real program:\n");
    {
        Game game(real, real.size(), {});
        for (const char* name : kGames) PrintRun(name, Starts(game, name), pass);
    }
    std::printf(" every signature matching, the end-to-end image laid into one of the real program's size:\n");
    for (int g = 0; g < 3; ++g) {
        const std::vector<std::uint8_t> e2e = MappedBytes((images / kImages[g]).wstring());
        Game game(LaidIn(real, e2e), e2e.size(), real);
        PrintRun(kGames[g], Starts(game, kGames[g]), pass);
    }

    std::printf("\nthe index's build over the real program, its jump starts gathered in its code, by threads "
                "(ms, fastest of 10; passes)\n");
    {
        std::vector<scanner::Pattern> patterns;
        for (const Site& site : StartSites()) patterns.push_back(scanner::ParseSignature(site.signature));
        Game game(real, real.size(), {});
        const std::uint8_t* base = game.Fresh();
        std::vector<std::pair<std::size_t, std::size_t>> code;
        for (const ByteRange& part : CodeParts(base, size)) code.emplace_back(part.begin - base, part.end - base);
        for (const std::size_t threads : {1, 2, 3, 4, 6, 8}) {
            const double ms = Fastest(10, [&] {
                scanner::PatternIndex index(base, size, patterns, {scanner::Filter::Best, 4096, threads, code});
                if (index.PatternCount() != patterns.size()) Fail("the index lost a pattern");
            });
            std::printf("  %zu threads %7.2f ms %6.2f passes\n", threads, ms, ms / pass);
        }
    }
    std::filesystem::remove(ini);
    return 0;
}
