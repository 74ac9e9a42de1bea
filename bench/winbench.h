#pragma once
// What the benchmarks under Wine share: their clock and the fastest of several timed runs.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace winbench {

using Clock = std::chrono::steady_clock;

inline double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The fastest of runs calls of pass, in milliseconds.
template <typename Pass>
double Fastest(int runs, Pass pass) {
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        pass();
        best = std::min(best, Milliseconds(Clock::now() - start));
    }
    return best;
}

[[noreturn]] inline void Fail(const std::string& what) {
    std::fprintf(stderr, "benchmark: %s\n", what.c_str());
    std::exit(1);
}

// The file mapped as the loader maps an image, copy-on-write: at base (as the checker maps a
// game), or wherever there is room.
class MappedImage {
public:
    explicit MappedImage(const std::wstring& path, void* base = nullptr) {
        file_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file_ == INVALID_HANDLE_VALUE) Fail("cannot open the program");
        section_ = CreateFileMappingW(file_, nullptr, PAGE_EXECUTE_WRITECOPY | SEC_IMAGE, 0, 0, nullptr);
        if (section_ == nullptr) Fail("cannot map the program as an image");
        view_ = static_cast<std::uint8_t*>(MapViewOfFileEx(section_, FILE_MAP_COPY | FILE_MAP_EXECUTE, 0, 0, 0, base));
        if (view_ == nullptr) Fail(base ? "cannot map the program at its preferred base" : "cannot map a view of the program");
    }
    ~MappedImage() {
        UnmapViewOfFile(view_);
        CloseHandle(section_);
        CloseHandle(file_);
    }
    MappedImage(const MappedImage&) = delete;
    MappedImage& operator=(const MappedImage&) = delete;
    std::uint8_t* Base() const { return view_; }

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
    HANDLE section_ = nullptr;
    std::uint8_t* view_ = nullptr;
};

}  // namespace winbench
