/*
 * Walks an address range one system-reported region at a time, keeping the readable stretches
 * clipped to the range; the result describes the protections only as they were during the walk.
 */
#include "patching/readable.h"

#ifdef _WIN32
#include <windows.h>
#endif

#ifdef _WIN32

namespace {

bool CanRead(const MEMORY_BASIC_INFORMATION& region) {
    // PAGE_GUARD is a modifier set beside a readable protection, so the mask below would let it
    // through.
    if (region.State != MEM_COMMIT || (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
    constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return (region.Protect & kReadable) != 0;
}

}  // namespace

std::vector<ByteRange> ReadableParts(const void* base, std::size_t size) {
    std::vector<ByteRange> parts;
    const auto* at = static_cast<const std::uint8_t*>(base);
    const auto* end = at + size;
    while (at < end) {
        MEMORY_BASIC_INFORMATION region{};
        // A failed query ends the walk, and the parts found so far are still returned.
        if (VirtualQuery(at, &region, sizeof region) == 0) break;
        const auto* regionEnd = static_cast<const std::uint8_t*>(region.BaseAddress) + region.RegionSize;
        if (regionEnd <= at) break;
        const auto* partEnd = regionEnd < end ? regionEnd : end;
        if (CanRead(region)) {
            // Regions split wherever protection changes; joining them lets a search match bytes
            // that straddle such a border.
            if (!parts.empty() && parts.back().end == at) {
                parts.back().end = partEnd;
            } else {
                parts.push_back({at, partEnd});
            }
        }
        at = partEnd;
    }
    return parts;
}

#else

std::vector<ByteRange> ReadableParts(const void* base, std::size_t size) {
    const auto* begin = static_cast<const std::uint8_t*>(base);
    return {{begin, begin + size}};
}

#endif
