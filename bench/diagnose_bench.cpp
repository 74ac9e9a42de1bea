// The checker's diagnosis over the image of a real MSVC-built program (the one the real-program
// test fetches), mapped as the loader would: for every game signature, its matches and its
// nearest places, each from the signature's own sweeps of the image, as the checker diagnoses.
// Prints the time of the whole diagnosis against one memchr pass over an image of the same
// size, and each signature's figures.
// Usage: diagnose_bench [program.exe] (default: the real-program test's cached copy)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "diagnose.h"
#include "image_map.h"
#include "scan_image.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::string DefaultProgram() {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.cache/vellorin/ast-grep-0.51.1/ast-grep.exe";
}

std::vector<std::uint8_t> MapProgram(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) scanbench::Fail("cannot read " + path + " (run the real-program test once to fetch it)");
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    imagemap::Headers headers;
    std::string error;
    if (!imagemap::ReadHeaders(file.data(), file.size(), headers, error)) {
        scanbench::Fail(path + ": " + error);
    }
    return imagemap::LayOut(file.data(), file.size(), headers);
}

struct Row {
    std::size_t fixed = 0;
    int changed = 0;
    std::size_t matches = 0;
    diagnose::Counts counts;
    std::vector<diagnose::Place> places;
    double matchSeconds = 0, nearestSeconds = 0;
};

std::string Summary(const diagnose::Place& place) {
    std::string text = "+" + std::to_string(place.offset);
    if (place.differences.empty()) return text + " exact";
    for (const auto& d : place.differences) {
        char item[40];
        switch (d.kind) {
        case diagnose::Difference::Kind::Changed:
            std::snprintf(item, sizeof item, " %d:%02X>%02X", d.offset, d.expected, d.found);
            break;
        case diagnose::Difference::Kind::Inserted:
            std::snprintf(item, sizeof item, " %d:+%d", d.offset, d.count);
            break;
        case diagnose::Difference::Kind::Removed:
            std::snprintf(item, sizeof item, " %d:-%d", d.offset, d.count);
            break;
        }
        text += item;
    }
    return text;
}

// One diagnosis of every signature; its total time.
double DiagnoseAll(const std::vector<std::uint8_t>& image, std::vector<Row>& rows) {
    rows.assign(std::size(scanbench::kSignatures), {});
    const auto start = Clock::now();
    for (std::size_t s = 0; s < rows.size(); ++s) {
        const auto pattern = scanner::ParseSignature(scanbench::kSignatures[s].text);
        Row& row = rows[s];
        const auto t0 = Clock::now();
        row.matches = diagnose::Matches(image.data(), image.size(), pattern).size();
        const auto t1 = Clock::now();
        row.places = diagnose::Nearest(image.data(), image.size(), pattern, 3, &row.counts);
        const auto t2 = Clock::now();
        row.matchSeconds = Seconds(t0, t1);
        row.nearestSeconds = Seconds(t1, t2);
        row.fixed = static_cast<std::size_t>(
            std::count_if(pattern.begin(), pattern.end(), [](std::int32_t e) { return e != -1; }));
        row.changed = diagnose::MostChanged(pattern);
    }
    return Seconds(start, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : DefaultProgram();
    const std::vector<std::uint8_t> image = MapProgram(path);
    std::printf("image: %s mapped, %.1f MiB\n", path.c_str(), static_cast<double>(image.size()) / (1 << 20));

    // memchr for a byte that the copy does not hold reads all of it.
    std::vector<std::uint8_t> copy = image;
    std::replace(copy.begin(), copy.end(), scanbench::kAbsentByte,
                 static_cast<std::uint8_t>(scanbench::kAbsentByte + 1));
    auto memchrPass = [&] {
        const auto t0 = Clock::now();
        const void* hit = std::memchr(copy.data(), scanbench::kAbsentByte, copy.size());
        const auto t1 = Clock::now();
        if (hit != nullptr) scanbench::Fail("memchr found the absent byte");
        return Seconds(t0, t1);
    };

    // Rounds of memchr passes and one whole diagnosis, so that both meet the same load on the
    // machine; the fastest of each counts.
    std::vector<Row> rows, best;
    double memchrSeconds = 1e9, whole = 1e9;
    for (int round = 0; round < 5; ++round) {
        for (int pass = 0; pass < 5; ++pass) memchrSeconds = std::min(memchrSeconds, memchrPass());
        const double seconds = DiagnoseAll(image, rows);
        if (seconds < whole) {
            whole = seconds;
            best = rows;
        }
    }

    std::printf("\n%-22s %5s %2s %4s %9s %10s %7s %7s %9s %9s  %s\n", "signature", "fixed", "k", "runs", "checked",
                "candidates", "places", "matches", "match ms", "near ms", "best places");
    for (std::size_t s = 0; s < best.size(); ++s) {
        const Row& row = best[s];
        std::string places;
        for (const auto& place : row.places) places += (places.empty() ? "" : ", ") + Summary(place);
        if (row.places.empty()) places = "none";
        std::printf("%-22s %5zu %2d %4zu %9zu %10zu %7zu %7zu %9.2f %9.2f  %s\n", scanbench::kSignatures[s].name,
                    row.fixed, row.changed, row.counts.runs.size(), row.counts.checked, row.counts.candidates,
                    row.counts.places, row.matches, row.matchSeconds * 1e3, row.nearestSeconds * 1e3,
                    places.c_str());
    }
    std::printf("\nmemchr pass: %.2f ms (%.2f GB/s)\n", memchrSeconds * 1e3,
                static_cast<double>(image.size()) / memchrSeconds / 1e9);
    std::printf("whole diagnosis (%zu signatures, Matches and Nearest): %.2f ms = %.1f memchr passes\n", best.size(),
                whole * 1e3, whole / memchrSeconds);
    return 0;
}
