#pragma once
// What the scanner benchmarks and the diagnosis test share: the game signatures, a large image
// of real x86-64 code behind a PE header, and the table of figures the benchmarks print.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "patching/scanner.h"
#include "signatures.h"

namespace scanbench {

inline constexpr std::size_t kImageSize = std::size_t{128} << 20;
// Taken out of the image, so that memchr for it reads all of it.
inline constexpr std::uint8_t kAbsentByte = 0xD6;
// A found signature is planted this far before the end of the image.
inline constexpr std::size_t kPlantDistance = 4096;

[[noreturn]] inline void Fail(const std::string& what) {
    std::fprintf(stderr, "scan benchmark: %s\n", what.c_str());
    std::exit(1);
}

template <typename T>
T ReadAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    T value{};
    if (offset + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The code sections of one 64-bit PE file, or nothing if it is not one.
inline void AppendCodeSections(const std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& out) {
    if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') return;
    const auto nt = ReadAt<std::uint32_t>(file, 0x3C);
    if (ReadAt<std::uint32_t>(file, nt) != 0x00004550 || ReadAt<std::uint16_t>(file, nt + 4) != 0x8664) return;
    const std::size_t sections = ReadAt<std::uint16_t>(file, nt + 6);
    const std::size_t table = nt + 24 + ReadAt<std::uint16_t>(file, nt + 20);
    for (std::size_t k = 0; k < sections; ++k) {
        const std::size_t header = table + 40 * k;
        const std::uint32_t virtualSize = ReadAt<std::uint32_t>(file, header + 8);
        const std::uint32_t rawSize = ReadAt<std::uint32_t>(file, header + 16);
        const std::uint32_t rawOffset = ReadAt<std::uint32_t>(file, header + 20);
        const std::uint32_t flags = ReadAt<std::uint32_t>(file, header + 36);
        if (!(flags & 0x20)) continue;  // not code
        const std::size_t length = std::min<std::size_t>(virtualSize ? virtualSize : rawSize, rawSize);
        if (rawOffset >= file.size()) continue;
        const std::size_t available = std::min(length, file.size() - rawOffset);
        out.insert(out.end(), file.begin() + rawOffset, file.begin() + rawOffset + available);
    }
}

inline std::vector<std::uint8_t> LoadCode(const std::string& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".dll") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::uint8_t> code;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
        AppendCodeSections(file, code);
    }
    if (code.empty()) Fail("no 64-bit PE code found in " + folder);
    return code;
}

inline void PutU32(std::vector<std::uint8_t>& image, std::size_t offset, std::uint32_t value) {
    std::memcpy(image.data() + offset, &value, sizeof value);
}

// Changes a byte of every occurrence until no signature occurs anywhere.
inline void ScrubSignatures(std::vector<std::uint8_t>& image) {
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& signature : kSignatures) {
            const auto pattern = scanner::ParseSignature(signature.text);
            const std::size_t fixed = static_cast<std::size_t>(
                std::find_if(pattern.begin(), pattern.end(), [](std::int32_t e) { return e != -1; }) -
                pattern.begin());
            std::size_t from = 0;
            while (const std::uint8_t* hit = scanner::Find(image.data() + from, image.size() - from, pattern)) {
                std::uint8_t& byte = image[static_cast<std::size_t>(hit - image.data()) + fixed];
                byte = static_cast<std::uint8_t>(byte == 0x90 ? 0x91 : 0x90);
                from = static_cast<std::size_t>(hit - image.data()) + 1;
                changed = true;
            }
        }
    }
}

// Code bytes from the PE DLLs in the folder, repeated to kImageSize behind a PE header whose
// SizeOfImage covers it all; no signature occurs in it and kAbsentByte is nowhere.
inline std::vector<std::uint8_t> BuildImage(const std::string& folder) {
    const std::vector<std::uint8_t> code = LoadCode(folder);
    std::vector<std::uint8_t> image(kImageSize);
    for (std::size_t at = 0; at < image.size(); at += code.size()) {
        std::memcpy(image.data() + at, code.data(), std::min(code.size(), image.size() - at));
    }
    std::fill(image.begin(), image.begin() + 0x400, 0);
    image[0] = 'M';
    image[1] = 'Z';
    PutU32(image, 0x3C, 0x80);
    PutU32(image, 0x80, 0x00004550);
    PutU32(image, 0x80 + 0x50, static_cast<std::uint32_t>(image.size()));
    std::replace(image.begin(), image.end(), kAbsentByte, static_cast<std::uint8_t>(kAbsentByte + 1));
    ScrubSignatures(image);
    std::printf("image: %zu MiB of code bytes (%zu MiB of code sections, repeated)\n", image.size() >> 20,
                code.size() >> 20);
    return image;
}

// Writes the signature's fixed bytes near the end of the image while it lives.
class Planted {
public:
    Planted(std::vector<std::uint8_t>& image, const char* signature)
        : image_(image), pattern_(scanner::ParseSignature(signature)),
          offset_(image.size() - kPlantDistance),
          saved_(image.begin() + offset_, image.begin() + offset_ + pattern_.size()) {
        for (std::size_t j = 0; j < pattern_.size(); ++j) {
            if (pattern_[j] != -1) image_[offset_ + j] = static_cast<std::uint8_t>(pattern_[j]);
        }
    }
    ~Planted() { std::copy(saved_.begin(), saved_.end(), image_.begin() + offset_); }
    Planted(const Planted&) = delete;
    Planted& operator=(const Planted&) = delete;
    const std::uint8_t* Address() const { return image_.data() + offset_; }

private:
    std::vector<std::uint8_t>& image_;
    std::vector<std::int32_t> pattern_;
    std::size_t offset_;
    std::vector<std::uint8_t> saved_;
};

// Throughputs in GB/s (10^9 bytes per second).
struct Figures {
    double scanAbsent = 0;
    double scanFound = 0;
    double reference = 0;
};

inline void PrintTable(const std::vector<Figures>& rows, double memchrRate) {
    std::printf("\nmemchr, absent byte: %.2f GB/s\n\n", memchrRate);
    std::printf("%-22s %10s %10s %10s %9s %9s\n", "signature", "absent", "found", "reference", "/memchr", "/ref");
    double worstMemchr = 1e9;
    double worstReference = 1e9;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const Figures& f = rows[k];
        const double slower = std::min(f.scanAbsent, f.scanFound);
        worstMemchr = std::min(worstMemchr, slower / memchrRate);
        worstReference = std::min(worstReference, slower / f.reference);
        std::printf("%-22s %10.2f %10.2f %10.2f %9.2f %9.1f\n", kSignatures[k].name, f.scanAbsent, f.scanFound,
                    f.reference, slower / memchrRate, slower / f.reference);
    }
    std::printf("\nGB/s; ratios use the slower of absent and found. Lowest PatternScan/memchr %.2f, "
                "lowest PatternScan/reference %.1f\n",
                worstMemchr, worstReference);
}

}  // namespace scanbench
