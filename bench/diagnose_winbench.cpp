// The checker's diagnosis on the real program, in process under Wine: for each game's name, the
// start runs with every fix on over the program mapped at its preferred base (as VellorinCheck
// maps a game), and its rows are diagnosed on the image as the file lays it out, as the checker
// does. Against one memchr pass (the C runtime's) over an image of that size.
// Usage: diagnose_winbench.exe REAL_PROGRAM.exe   (tests/real fetches it into ~/.cache/vellorin)

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "every_fix_on.h"
#include "config/settings.h"
#include "diagnosis.h"
#include "fixes/common.h"
#include "base/game.h"
#include "image_map.h"
#include "report.h"
#include "start.h"
#include "winbench.h"

namespace {

using winbench::Clock;
using winbench::Fastest;
using winbench::Milliseconds;

using winbench::Fail;

// The rows of a start under the game's name, before the diagnosis, as the checker builds them.
std::vector<report::Row> StartRows(const std::wstring& path, std::uint64_t base, const char* game) {
    const winbench::MappedImage image(path, reinterpret_cast<void*>(base));
    UseGame(reinterpret_cast<HMODULE>(image.Base()), L"C:\\Games\\" + std::filesystem::path(game).wstring());
    report::Recorder recorder;
    recorder.imageBase = base;
    Observer = &recorder;
    for (const StartStep& step : StartSteps) {
        if (!(step.roles & (kOpensLog | kWaits))) RunStep(step);
    }
    Observer = nullptr;
    return report::BuildRows(recorder);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) Fail("usage: diagnose_winbench.exe REAL_PROGRAM.exe");
    const std::wstring path = argv[1];
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    imagemap::Headers headers;
    std::string error;
    if (!imagemap::ReadHeaders(file.data(), file.size(), headers, error)) Fail(error);
    const std::vector<std::uint8_t> layout = imagemap::LayOut(file.data(), file.size(), headers);

    // The INI of tests/real/run.py: every fix on.
    const std::filesystem::path ini = std::filesystem::temp_directory_path() / "diagnose_winbench.ini";
    std::ofstream(ini) << kEveryFixOnIni;
    ConfigFile = ini.string();

    // memchr for a byte value that the copy does not hold reads all of it.
    std::vector<std::uint8_t> copy = layout;
    constexpr std::uint8_t kAbsent = 0xD6;
    std::replace(copy.begin(), copy.end(), kAbsent, static_cast<std::uint8_t>(kAbsent + 1));
    const double memchrPass = Fastest(10, [&] {
        if (std::memchr(copy.data(), kAbsent, copy.size()) != nullptr) Fail("memchr found the absent byte");
    });
    std::printf("%ls: %zu bytes laid out; one memchr pass %.2f ms (fastest of 10)\n\n", path.c_str(), layout.size(),
                memchrPass);
    std::printf("%-22s %8s %7s %10s %9s\n", "game", "searches", "nearest", "ms", "memchr");

    for (const char* game : {kExeMGS2, kExeMGS3, kExeMG}) {
        const std::vector<report::Row> rows = StartRows(path, headers.imageBase, game);
        std::size_t searches = 0, nearest = 0;
        for (const report::Row& row : rows) {
            for (const report::Search& search : row.searches) {
                ++searches;
                nearest += !search.rva || search.refusedAt;
            }
        }
        // Five diagnoses; the fastest counts.
        double fastest = 1e30;
        for (int round = 0; round < 5; ++round) {
            std::vector<report::Row> diagnosed = rows;
            const auto start = Clock::now();
            Diagnose(diagnosed, layout);
            fastest = std::min(fastest, Milliseconds(Clock::now() - start));
        }
        std::printf("%-22s %8zu %7zu %10.2f %9.2f\n", game, searches, nearest, fastest, fastest / memchrPass);
    }
    std::printf(
        "\nms: the fastest of 5 diagnoses of the start's rows (Matches and Nearest of every search); memchr:\n"
        "the same in memchr passes.\n");
    std::filesystem::remove(ini);
    return 0;
}
