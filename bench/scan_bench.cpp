// PatternScan throughput over 128 MiB of real x86-64 code for every game signature, absent and
// planted near the end, against the plain forward search and memchr for an absent byte; and the
// index's one pass for all of them, with each filter loop this processor has.
// Usage: scan_bench [folder of 64-bit PE DLLs] [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>

#include "patching/index.h"
#include "patching/pattern_scan.h"
#include "scan_image.h"

namespace {

constexpr const char* kDefaultFolder = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";

// Set by main before the benchmarks run and pointing at a vector that lives in main until the end.
// It is not const because ScanFound plants signatures in it.
std::vector<std::uint8_t>* gImage = nullptr;

void ScanAbsent(benchmark::State& state, const char* signature) {
    for (auto _ : state) {
        std::uint8_t* hit = PatternScan(gImage->data(), signature);
        benchmark::DoNotOptimize(hit);
        if (hit != nullptr) state.SkipWithError("found a signature the image does not hold");
    }
}

void ScanFound(benchmark::State& state, const char* signature) {
    // Planted ahead of the timed loop, so the write is not measured. The reference run of the same
    // signature comes later on this same image and expects no match, so the planting must not
    // outlast this function.
    const scanbench::Planted planted(*gImage, signature);
    for (auto _ : state) {
        std::uint8_t* hit = PatternScan(gImage->data(), signature);
        benchmark::DoNotOptimize(hit);
        if (hit != planted.Address()) state.SkipWithError("missed the planted signature");
    }
}

void Reference(benchmark::State& state, const char* signature) {
    // Parsed once before the loop, so only the search is timed. PatternScan is instead handed the
    // signature's text in every iteration.
    const auto pattern = scanner::ParseSignature(signature);
    for (auto _ : state) {
        const std::uint8_t* hit = scanner::FindReference(gImage->data(), gImage->size(), pattern);
        benchmark::DoNotOptimize(hit);
        if (hit != nullptr) state.SkipWithError("found a signature the image does not hold");
    }
}

void Index(benchmark::State& state, scanner::Filter filter) {
    std::vector<scanner::Pattern> patterns;
    for (const auto& signature : scanbench::kSignatures) patterns.push_back(scanner::ParseSignature(signature.text));
    for (auto _ : state) {
        // Building the index is the work being measured, so it is constructed anew in every
        // iteration. The check of its offsets falls inside the timing too.
        const scanner::PatternIndex index(gImage->data(), gImage->size(), patterns, {filter});
        for (std::size_t k = 0; k < index.PatternCount(); ++k) {
            if (!index.Offsets(k).empty()) state.SkipWithError("the index found a signature the image does not hold");
        }
    }
}

// The names become the "index/..." benchmark names, by which main later looks up the rates.
const struct {
    const char* name;
    scanner::Filter filter;
} kFilters[] = {
    {"portable", scanner::Filter::Portable}, {"ssse3", scanner::Filter::Ssse3}, {"avx2", scanner::Filter::Avx2}};

void Memchr(benchmark::State& state) {
    for (auto _ : state) {
        // A hit would end the pass early and overstate the rate that the other figures are
        // compared with, so it counts as an error.
        const void* hit = std::memchr(gImage->data(), scanbench::kAbsentByte, gImage->size());
        benchmark::DoNotOptimize(hit);
        if (hit != nullptr) state.SkipWithError("found the absent byte");
    }
}

// Keeps each run's throughput by name while printing as usual.
class Collector : public benchmark::ConsoleReporter {
public:
    Collector() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) failed = true;
            // A failed run leaves no rate, so main finds its name missing; a zero time would
            // divide by zero.
            if (run.error_occurred || run.real_accumulated_time <= 0) continue;
            // Keyed by function_name, which leaves out the "/real_time" suffix that UseRealTime
            // adds, so the keys equal the registered names. The time is the total over all
            // iterations in seconds: 10 passes over 134,217,728 bytes in 0.05 s give 26.8 GB/s.
            rates[run.run_name.function_name] =
                static_cast<double>(gImage->size()) * static_cast<double>(run.iterations) /
                run.real_accumulated_time / 1e9;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
    bool failed = false;
};

}  // namespace

int main(int argc, char** argv) {
    // Must come first: it removes the Google Benchmark flags from argv, leaving the folder, if
    // given, as argv[1].
    benchmark::Initialize(&argc, argv);
    std::vector<std::uint8_t> image = scanbench::BuildImage(argc > 1 ? argv[1] : kDefaultFolder);
    gImage = &image;

    for (const auto& signature : scanbench::kSignatures) {
        const std::string name = signature.name;
        benchmark::RegisterBenchmark(("scan/absent/" + name).c_str(), ScanAbsent, signature.text)->UseRealTime();
        benchmark::RegisterBenchmark(("scan/found/" + name).c_str(), ScanFound, signature.text)->UseRealTime();
        benchmark::RegisterBenchmark(("reference/" + name).c_str(), Reference, signature.text)->UseRealTime();
    }
    benchmark::RegisterBenchmark("memchr/absent-byte", Memchr)->UseRealTime();
    for (const auto& f : kFilters) {
        // A loop this processor lacks is never registered, so it has no rate and the closing
        // report passes over it.
        if (scanner::FilterAvailable(f.filter)) {
            benchmark::RegisterBenchmark((std::string("index/") + f.name).c_str(), Index, f.filter)->UseRealTime();
        }
    }

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    if (collector.failed) return 1;

    std::vector<scanbench::Figures> rows;
    for (const auto& signature : scanbench::kSignatures) {
        const std::string name = signature.name;
        auto& rates = collector.rates;
        // Tested with count because operator[] would insert a zero rate for a missing name, and
        // the sums below divide by the rates.
        if (!rates.count("scan/absent/" + name) || !rates.count("scan/found/" + name) ||
            !rates.count("reference/" + name)) {
            return 0;  // a filtered or failed run: no table
        }
        rows.push_back({rates["scan/absent/" + name], rates["scan/found/" + name], rates["reference/" + name]});
    }
    if (!collector.rates.count("memchr/absent-byte")) return 0;
    scanbench::PrintTable(rows, collector.rates["memchr/absent-byte"]);
    // One search per signature reads the image once each; the index reads it once for all.
    double oneByOne = 0;
    // Adds seconds per GB at the slower of the two rates: 20 and 10 GB/s add 1/10 = 0.1.
    for (const scanbench::Figures& f : rows) oneByOne += 1.0 / std::min(f.scanAbsent, f.scanFound);
    // Seconds per GB times bytes, over 1e6, gives milliseconds: 0.2 over 134,217,728 bytes is 26.8
    // ms.
    std::printf("\nAll %zu signatures one by one: %.1f ms\n", rows.size(), oneByOne * gImage->size() / 1e6);
    for (const auto& f : kFilters) {
        const std::string name = std::string("index/") + f.name;
        if (!collector.rates.count(name)) continue;
        // Time is inverse to rate, so the memchr rate over the index's gives the passes: 30 GB/s
        // against 10 is 3.
        std::printf("Index of all %zu, %-8s: %.1f ms (%.2f GB/s, %.2f memchr passes)\n", rows.size(), f.name,
                    gImage->size() / collector.rates[name] / 1e6, collector.rates[name],
                    collector.rates["memchr/absent-byte"] / collector.rates[name]);
    }
    return 0;
}
