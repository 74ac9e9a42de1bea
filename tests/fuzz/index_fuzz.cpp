// Image bytes and signatures from the fuzzer: the indexed PatternScan must answer every search
// as the plain scan does while the image is written between the searches (index_diff.h), and
// nothing may read outside the image.
//
// Input: a byte choosing the filter loop and whether the game signatures join; a count byte
// and that many signatures, each a length byte and its elements ('?' a wildcard, any other byte
// itself); the image's bytes behind its headers after them. The steps between the searches
// follow from the input's hash.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "index_diff.h"
#include "signatures.h"

namespace {

std::uint32_t Hash(const std::uint8_t* data, std::size_t size) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint32_t seed = Hash(data, size);
    const scanner::Filter filters[] = {scanner::Filter::Portable, scanner::Filter::Ssse3, scanner::Filter::Avx2};
    const scanner::Filter filter = filters[data[0] % 3];
    const bool withGames = data[0] & 4;
    std::size_t count = data[1] % 24;
    std::size_t at = 2;

    std::vector<std::string> signatures;
    if (withGames) {
        for (const auto& s : scanbench::kSignatures) signatures.push_back(s.text);
    }
    for (; count > 0 && at < size; --count) {
        const std::size_t n = data[at++] % 40;
        std::string text;
        for (std::size_t j = 0; j < n && at < size; ++j, ++at) {
            char token[4];
            std::snprintf(token, sizeof token, "%02X", data[at]);
            text += (j ? " " : "") + std::string(data[at] == '?' ? "??" : token);
        }
        signatures.push_back(text);
    }
    if (signatures.empty()) return 0;

    // The headers in front: the driver leaves them as they are.
    std::vector<std::uint8_t> image(indexdiff::kHeaderSize);
    image.insert(image.end(), data + at, data + size);
    indexdiff::GiveHeader(image);
    const std::string failure = indexdiff::Driver(image, signatures, seed, {60, true, filter}).Run();
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
