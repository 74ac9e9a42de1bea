// The start's signature searches on the real program, in process under Wine: for each game's
// name, every PatternScan call that the start makes with every fix on, recorded from a real start
// over the mapped file and replayed with the writes between them (each search must give what it
// gave there), once plainly and once from the index, its build included. Against one memchr pass
// (the C runtime's) and one pass of the scanner's own vector search over an image of that size.
// The image's pages are touched before each timing, so that no figure includes first faults.
// Usage: start_winbench.exe REAL_PROGRAM.exe   (tests/real fetches it into ~/.cache/vellorin)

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
#include "patching/scanner.h"
#include "start.h"
#include "winbench.h"

namespace {

using winbench::Clock;
using winbench::Fastest;
using winbench::Milliseconds;

using winbench::Fail;

// The program mapped as an image, its pages touched once, so that no figure includes first faults.
class Mapped {
public:
    explicit Mapped(const std::wstring& path) : image_(path) {
        size_ = ImageValue<std::uint32_t>(image_.Base(), NtHeadersOffset(image_.Base()) + kSizeOfImage);
        volatile std::uint8_t sink = 0;
        for (std::size_t at = 0; at < size_; at += 4096) sink = sink + image_.Base()[at];
    }
    std::uint8_t* Base() const { return image_.Base(); }
    std::size_t Size() const { return size_; }

private:
    winbench::MappedImage image_;
    std::size_t size_ = 0;
};

// What the start did, in order: searches (with the offset found, or -1) and writes.
struct Event {
    std::string signature;  // empty for a write
    std::ptrdiff_t found = -1;
    std::size_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

class Recorder : public FixObserver {
public:
    explicit Recorder(const std::uint8_t* base) : base_(base) {}
    void Searched(const std::string&, const Site& site, const std::uint8_t* match) override {
        events.push_back({site.signature, match ? match - base_ : -1, 0, {}});
    }
    void Logged(const std::string&, const std::string&) override {}
    void Wrote(const std::string&, const std::uint8_t* address, const std::vector<std::uint8_t>&,
               const std::vector<std::uint8_t>& after, int) override {
        events.push_back({"", -1, static_cast<std::size_t>(address - base_), after});
    }
    std::vector<Event> events;

private:
    const std::uint8_t* base_;
};

// Every step of the start but the log's set-up, the index and the delay, observed.
std::vector<Event> Record(const std::wstring& path, const char* game) {
    Mapped image(path);
    UseGame(reinterpret_cast<HMODULE>(image.Base()), L"C:\\Games\\" + std::filesystem::path(game).wstring());
    Recorder recorder(image.Base());
    Observer = &recorder;
    for (const StartStep& step : StartSteps) {
        if (!(step.roles & (kOpensLog | kIndexesImage | kWaits))) RunStep(step);
    }
    Observer = nullptr;
    return recorder.events;
}

struct Replayed {
    double total = 0;  // milliseconds in the searches (and the index's build)
    double build = 0;
};

// The searches timed one by one, the writes (through the toolkit, as the fixes write) between.
Replayed Replay(const std::wstring& path, const std::vector<Event>& events, bool indexed) {
    Mapped image(path);
    Replayed r;
    if (indexed) {
        const auto start = Clock::now();
        std::vector<const char*> signatures;
        for (const Site& site : StartSites()) signatures.push_back(site.signature);
        if (!scanner::IndexImage(image.Base(), signatures)) Fail("the index could not be built");
        r.build = Milliseconds(Clock::now() - start);
        r.total = r.build;
    }
    for (const Event& e : events) {
        if (e.signature.empty()) {
            WriteProtected(image.Base() + e.offset, e.bytes.data(), e.bytes.size());
            continue;
        }
        const auto start = Clock::now();
        const std::uint8_t* match = PatternScan(image.Base(), e.signature.c_str());
        r.total += Milliseconds(Clock::now() - start);
        if ((match ? match - image.Base() : -1) != e.found) Fail("a replayed search gave another result");
    }
    scanner::DropImageIndex();
    return r;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) Fail("usage: start_winbench.exe REAL_PROGRAM.exe");
    const std::wstring path = argv[1];
    const std::filesystem::path ini = std::filesystem::temp_directory_path() / "start_winbench.ini";
    std::ofstream(ini) << kEveryFixOnIni;
    ConfigFile = ini.string();

    // The passes read a copy of the image in which one byte value is replaced, so that a search
    // for it reads every byte.
    double memchrPass = 0, scannerPass = 0;
    std::size_t size = 0;
    {
        Mapped image(path);
        size = image.Size();
        std::vector<std::uint8_t> copy(image.Base(), image.Base() + size);
        constexpr std::uint8_t kAbsent = 0xD6;
        std::replace(copy.begin(), copy.end(), kAbsent, static_cast<std::uint8_t>(kAbsent + 1));
        memchrPass = Fastest(10, [&] {
            if (std::memchr(copy.data(), kAbsent, size) != nullptr) Fail("memchr found the absent byte");
        });
        const scanner::Pattern one{kAbsent};
        scannerPass = Fastest(10, [&] {
            if (scanner::Find(copy.data(), size, one) != nullptr) Fail("the scanner found the absent byte");
        });
    }
    std::printf("%ls: %zu bytes mapped; filter loop %s\n", path.c_str(), size,
                scanner::FilterAvailable(scanner::Filter::Avx2)    ? "AVX2"
                : scanner::FilterAvailable(scanner::Filter::Ssse3) ? "SSSE3"
                                                                   : "portable");
    std::printf("one memchr pass %.2f ms, one pass of the scanner's vector search %.2f ms (fastest of 10)\n\n",
                memchrPass, scannerPass);
    std::printf("%-22s %8s %9s %11s %9s %13s %15s\n", "game", "searches", "plain ms", "indexed ms", "build ms",
                "plain/memchr", "indexed/memchr");

    for (const char* game : {kExeMGS2, kExeMGS3, kExeMG}) {
        const std::vector<Event> events = Record(path, game);
        const auto searches =
            std::count_if(events.begin(), events.end(), [](const Event& e) { return !e.signature.empty(); });
        Replayed plain{1e30}, indexed{1e30};
        for (int run = 0; run < 5; ++run) {
            const Replayed p = Replay(path, events, false);
            const Replayed i = Replay(path, events, true);
            if (p.total < plain.total) plain = p;
            if (i.total < indexed.total) indexed = i;
        }
        std::printf("%-22s %8lld %9.2f %11.2f %9.2f %13.2f %15.2f\n", game, static_cast<long long>(searches),
                    plain.total, indexed.total, indexed.build, plain.total / memchrPass, indexed.total / memchrPass);
    }
    std::printf("\nms: the fastest of 5 replays; indexed includes the index's build. The ratios count memchr passes.\n");
    std::filesystem::remove(ini);
    return 0;
}
