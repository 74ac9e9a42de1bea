#include "patching/pattern_scan.h"

#include "patching/image.h"
#include "patching/index.h"
#include "patching/readable.h"
#include "patching/scanner.h"

// Only the readable parts of the image are searched, in address order; a part that ends before
// the image does is searched up to its last byte (Find reads below data + size - 1), so that all
// of a readable image is one part, searched exactly as a whole.
std::uint8_t* PatternScan(const void* base, const char* signature) {
    const auto sizeOfImage = ImageValue<std::uint32_t>(base, NtHeadersOffset(base) + kSizeOfImage);
    const auto pattern = scanner::ParseSignature(signature);
    const std::uint8_t* match = nullptr;
    if (scanner::AnswerFromIndex(base, sizeOfImage, pattern, match)) return const_cast<std::uint8_t*>(match);
    const auto* imageEnd = static_cast<const std::uint8_t*>(base) + sizeOfImage;
    for (const ByteRange& part : ReadableParts(base, sizeOfImage)) {
        const std::size_t size = static_cast<std::size_t>(part.end - part.begin) + (part.end == imageEnd ? 0 : 1);
        if ((match = scanner::Find(part.begin, size, pattern)) != nullptr) break;
    }
    return const_cast<std::uint8_t*>(match);
}
