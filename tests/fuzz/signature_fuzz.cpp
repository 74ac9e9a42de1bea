// Signature text (or raw elements) and image bytes from the fuzzer: the vector search must
// return what the plain forward search returns, and nothing may read outside the image.
//
// Input: a mode byte; if even, signature text up to the first NUL and the image after it;
// if odd, a count byte, that many element bytes ('?' a wildcard, any other the byte itself)
// and the image after them.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "patching/pattern_scan.h"
#include "patching/scanner.h"

namespace {

void Check(bool holds) {
    if (!holds) std::abort();
}

// Header of a loaded image whose SizeOfImage covers the header and the bytes behind it.
std::vector<std::uint8_t> WithHeader(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHeader = 0x40 + 0x54;
    std::vector<std::uint8_t> image(kHeader + size);
    image[0] = 'M';
    image[1] = 'Z';
    const std::uint32_t ntHeaders = 0x40;
    const auto sizeOfImage = static_cast<std::uint32_t>(image.size());
    std::memcpy(&image[0x3C], &ntHeaders, 4);
    std::memcpy(&image[0x40], "PE\0\0", 4);
    std::memcpy(&image[0x40 + 0x50], &sizeOfImage, 4);
    if (size) std::memcpy(&image[kHeader], data, size);
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool raw = data[0] & 1;
    ++data;
    --size;

    std::vector<std::int32_t> pattern;
    std::vector<char> text;
    if (raw) {
        const std::size_t count = size ? data[0] % 48u : 0;
        const std::size_t taken = size ? 1 + std::min(count, size - 1) : 0;
        for (std::size_t k = 1; k < taken; ++k) pattern.push_back(data[k] == '?' ? -1 : data[k]);
        data += taken;
        size -= taken;
    } else {
        const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
        const std::size_t length = nul ? static_cast<std::size_t>(nul - data) : size;
        text.assign(data, data + length);
        text.push_back('\0');
        pattern = scanner::ParseSignature(text.data());
        data += nul ? length + 1 : length;
        size -= nul ? length + 1 : length;
    }

    // An exact copy, so that a read past its end is caught.
    const std::vector<std::uint8_t> image(data, data + size);
    const std::uint8_t* expected = scanner::FindReference(image.data(), image.size(), pattern);
    Check(scanner::Find(image.data(), image.size(), pattern) == expected);

    if (!raw) {
        std::vector<std::uint8_t> loaded = WithHeader(image.data(), image.size());
        Check(PatternScan(loaded.data(), text.data()) ==
              scanner::FindReference(loaded.data(), loaded.size(), pattern));
    }
    return 0;
}
