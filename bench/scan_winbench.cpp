// The scanner figures of scan_bench, as a plain Windows program for Wine: PatternScan over
// 128 MiB of real x86-64 code for every game signature, absent and planted near the end,
// against the plain forward search and memchr (the C runtime's) for an absent byte.
// Usage: scan_winbench.exe [folder of 64-bit PE DLLs]

#include <chrono>
#include <cstring>

#include "patching/pattern_scan.h"
#include "scan_image.h"

namespace {

constexpr const char* kDefaultFolder = "Z:\\usr\\lib\\x86_64-linux-gnu\\wine\\x86_64-windows";

// Throughput in GB/s of the fastest of a few runs over the image; every run must give want.
template <typename Search>
double Rate(const std::vector<std::uint8_t>& image, int runs, const void* want, Search search) {
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const void* hit = search();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (hit != want) scanbench::Fail("a search gave the wrong result");
        best = std::min(best, took.count());
    }
    return static_cast<double>(image.size()) / best / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::uint8_t> image = scanbench::BuildImage(argc > 1 ? argv[1] : kDefaultFolder);
    std::uint8_t* const base = image.data();

    const double memchrRate = Rate(image, 10, nullptr, [&] {
        return std::memchr(base, scanbench::kAbsentByte, image.size());
    });
    std::vector<scanbench::Figures> rows;
    for (const auto& signature : scanbench::kSignatures) {
        scanbench::Figures f;
        f.scanAbsent = Rate(image, 10, nullptr, [&] { return PatternScan(base, signature.text); });
        {
            const scanbench::Planted planted(image, signature.text);
            f.scanFound = Rate(image, 10, planted.Address(), [&] { return PatternScan(base, signature.text); });
        }
        const auto pattern = scanner::ParseSignature(signature.text);
        f.reference = Rate(image, 2, nullptr, [&] { return scanner::FindReference(base, image.size(), pattern); });
        rows.push_back(f);
        std::printf("%-22s done\n", signature.name);
    }
    scanbench::PrintTable(rows, memchrRate);
    return 0;
}
