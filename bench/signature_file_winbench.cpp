// What a signature file costs the start, on the real program under Wine as METAL GEAR SOLID3.exe
// with every fix on: the start without a file and with one of three entries, against the file's
// hash alone (reading and hashing the executable once) and one pass of the scanner's vector
// search over the image; of the hash, the file's blocks in memory through each compression this
// processor has, and the file read alone in blocks of several sizes as the fix reads it. Each
// start runs on a fresh mapping whose pages were touched first.
// Usage: signature_file_winbench.exe REAL_PROGRAM.exe   (tests/real fetches it into ~/.cache/vellorin)

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/game.h"
#include "base/sha256.h"
#include "config/settings.h"
#include "every_fix_on.h"
#include "fixes/sigfile.h"
#include "patching/image.h"
#include "patching/index.h"
#include "patching/scanner.h"
#include "start.h"
#include "winbench.h"

namespace {

using winbench::Fail;
using winbench::Fastest;

struct Mapped {
    explicit Mapped(const std::wstring& path) : image(path) {
        size = ImageValue<std::uint32_t>(image.Base(), NtHeadersOffset(image.Base()) + kSizeOfImage);
        volatile std::uint8_t sink = 0;
        for (std::size_t at = 0; at < size; at += 4096) sink = sink + image.Base()[at];
    }
    winbench::MappedImage image;
    std::size_t size = 0;
};

// The start's steps but the log's set-up and the delay, on a fresh mapping of the game: the
// fastest whole start of runs, and the fastest of each of the two steps the file touches.
struct Timed {
    double start = 1e30, read = 1e30, index = 1e30;
};

Timed Start(const std::wstring& game, int runs) {
    Timed best;
    for (int run = 0; run < runs; ++run) {
        Mapped mapped(game);
        UseGame(reinterpret_cast<HMODULE>(mapped.image.Base()), game);
        double start = 0;
        for (const StartStep& step : StartSteps) {
            if (step.roles & (kOpensLog | kWaits)) continue;
            const double took = Fastest(1, [&] { RunStep(step); });
            start += took;
            if (step.roles & kReadsSignatures) best.read = std::min(best.read, took);
            if (step.roles & kIndexesImage) best.index = std::min(best.index, took);
        }
        best.start = std::min(best.start, start);
        scanner::DropImageIndex();
        DropSignatureFile();
    }
    return best;
}

std::string FileSha256(const std::wstring& path, std::uint64_t& size) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::vector<char> buffer(1 << 20);
    Sha256 hash;
    size = 0;
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        hash.Add(buffer.data(), static_cast<std::size_t>(in.gcount()));
        size += static_cast<std::uint64_t>(in.gcount());
    }
    return hash.HexDigest();
}

// The same with the system's hash (bcrypt.dll), which the fix does not import: for comparison.
std::string SystemSha256(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::vector<char> buffer(1 << 20);
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0 ||
        BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0) {
        Fail("no SHA-256 in bcrypt.dll");
    }
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        BCryptHashData(hash, reinterpret_cast<PUCHAR>(buffer.data()), static_cast<ULONG>(in.gcount()), 0);
    }
    unsigned char digest[32];
    BCryptFinishHash(hash, digest, sizeof digest, 0);
    BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    std::string text;
    char part[3];
    for (const unsigned char b : digest) {
        std::snprintf(part, sizeof part, "%02x", b);
        text += part;
    }
    return text;
}

// The file read through once in blocks of the given size, with the fix's flags, each block added
// to the hash if there is one: its size.
std::uint64_t ReadThrough(const std::wstring& path, std::size_t block, Sha256* hash) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) Fail("cannot open the program");
    std::vector<std::uint8_t> buffer(block);
    std::uint64_t size = 0;
    DWORD read = 0;
    while (::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) && read > 0) {
        if (hash) hash->Add(buffer.data(), read);
        size += read;
    }
    CloseHandle(file);
    return size;
}

// The hash's parts: the file in memory through each compression, and the file read alone.
void HashParts(const std::wstring& path, const std::string& expected) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const double megabytes = static_cast<double>(bytes.size()) / 1e6;
    for (const Sha256::Blocks blocks : {Sha256::Blocks::Portable, Sha256::Blocks::ShaInstructions}) {
        const char* name = blocks == Sha256::Blocks::Portable ? "portable blocks" : "SHA instructions";
        if (!Sha256::CanUse(blocks)) {
            std::printf("the file in memory, %s: not on this processor\n", name);
            continue;
        }
        std::string digest;
        const double took = Fastest(5, [&] {
            Sha256 hash(blocks);
            hash.Add(bytes.data(), bytes.size());
            digest = hash.HexDigest();
        });
        if (digest != expected) Fail(std::string("the ") + name + " give another digest");
        std::printf("the file in memory, %s: %.2f ms, %.0f MB/s\n", name, took, megabytes / took * 1e3);
    }
    for (const std::size_t block : {std::size_t{64} << 10, std::size_t{256} << 10, std::size_t{1} << 20,
                                    std::size_t{4} << 20}) {
        const double alone = Fastest(5, [&] {
            if (ReadThrough(path, block, nullptr) != bytes.size()) Fail("the file read short");
        });
        std::string digest;
        const double hashed = Fastest(5, [&] {
            Sha256 hash;
            if (ReadThrough(path, block, &hash) != bytes.size()) Fail("the file read short");
            digest = hash.HexDigest();
        });
        if (digest != expected) Fail("the file read and hashed gives another digest");
        std::printf("the file read in blocks of %zu KiB: alone %.2f ms (%.0f MB/s), and hashed %.2f ms\n", block >> 10,
                    alone, megabytes / alone * 1e3, hashed);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) Fail("usage: signature_file_winbench.exe REAL_PROGRAM.exe");
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "vellorin-signature-bench";
    std::filesystem::create_directories(folder);
    const std::filesystem::path game = folder / "METAL GEAR SOLID3.exe";
    std::filesystem::copy_file(argv[1], game, std::filesystem::copy_options::overwrite_existing);
    std::ofstream(folder / "Vellorin.ini") << kEveryFixOnIni;
    ConfigFile = (folder / "Vellorin.ini").string();

    sigfile::Build build{"METAL GEAR SOLID3.exe"};
    std::vector<sigfile::Entry> entries;
    double pass = 0;
    {
        Mapped mapped(game.wstring());
        const std::uint8_t* base = mapped.image.Base();
        build.timeDateStamp = ImageValue<std::uint32_t>(base, NtHeadersOffset(base) + kTimeDateStamp);
        build.sizeOfImage = static_cast<std::uint32_t>(mapped.size);
        std::vector<std::uint8_t> copy(base, base + mapped.size);
        std::replace(copy.begin(), copy.end(), std::uint8_t{0xD6}, std::uint8_t{0xD7});
        const scanner::Pattern absent{0xD6};
        pass = Fastest(10, [&] {
            if (scanner::Find(copy.data(), copy.size(), absent) != nullptr) Fail("found the absent byte");
        });
        // Three entries of 16 bytes of the program's code, each where the fix then checks its site.
        const char* sites[] = {"MGS 3: FOV", "MG/MG2 | MGS 3: Aspect Ratio", "MGS 3: Mouse Sensitivity"};
        for (int k = 0; k < 3; ++k) {
            std::string signature;
            const std::size_t at = mapped.size / 4 * static_cast<std::size_t>(k + 1);
            char token[4];
            for (int i = 0; i < 16; ++i) {
                std::snprintf(token, sizeof token, i ? " %02X" : "%02X", base[at + i]);
                signature += token;
            }
            entries.push_back({sites[k], signature});
        }
    }
    const double hash = Fastest(5, [&] {
        std::uint64_t size = 0;
        build.sha256 = FileSha256(game.wstring(), size);
        build.size = size;
    });
    std::string system;
    const double systemHash = Fastest(5, [&] { system = SystemSha256(game.wstring()); });
    if (system != build.sha256) Fail("the fix's SHA-256 differs from the system's");
    const std::filesystem::path file = folder / sigfile::FileName(build.timeDateStamp, build.sizeOfImage);
    std::filesystem::remove(file);
    const Timed without = Start(game.wstring(), 5);
    // A file for another build of the same size: the start reads and hashes the game, then stops.
    sigfile::Build other = build;
    other.sha256[0] = other.sha256[0] == '0' ? '1' : '0';
    std::ofstream(file, std::ios::binary) << sigfile::Format(other, entries, {});
    const Timed otherBuild = Start(game.wstring(), 5);
    std::ofstream(file, std::ios::binary) << sigfile::Format(build, entries, {});
    const Timed with = Start(game.wstring(), 5);

    std::printf("%ls: %u bytes mapped, file %llu bytes\n", argv[1], build.sizeOfImage,
                static_cast<unsigned long long>(build.size));
    std::printf("one pass of the scanner's vector search %.2f ms; reading and hashing the file once %.2f ms\n", pass,
                hash);
    std::printf("the same with the system's SHA-256 (bcrypt.dll, which the fix does not import) %.2f ms\n",
                systemHash);
    std::printf("fastest of 5: the start without a signature file %.2f ms, with one of 3 entries %.2f ms\n",
                without.start, with.start);
    std::printf("  reading the file (ReadSignatureFile) %.3f ms without one, %.2f ms with it, %.2f ms with one for "
                "another build (the hash, then nothing)\n", without.read, with.read, otherBuild.read);
    std::printf("  the index (IndexSignatures) %.2f ms with the shipped signatures, %.2f ms with the file's too\n",
                without.index, with.index);
    const double beyond = (with.read - otherBuild.read) + (with.index - without.index);
    std::printf("the file's cost beyond its hash (reading it after the hash, and the index's part): %.2f ms, %.2f "
                "passes\n", beyond, beyond / pass);
    HashParts(game.wstring(), system);
    std::filesystem::remove_all(folder);
    return 0;
}
