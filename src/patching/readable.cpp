/*
 * Walks an address range one system region at a time and collects the stretches whose protection
 * allows the wanted use. Both public functions share that walk and differ only in the set of
 * protections they pass. Without Windows there is nothing to ask, and both return the whole range
 * as one part.
 */
#include "patching/readable.h"

#ifdef _WIN32
#include <windows.h>
#endif

#ifdef _WIN32

namespace {

constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD kReadableCode = PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

bool Allows(const MEMORY_BASIC_INFORMATION& region, DWORD kinds) {
    // PAGE_GUARD is set on top of an ordinary protection, so a guarded page would pass the test of
    // kinds below if it were not refused here.
    if (region.State != MEM_COMMIT || (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
    return (region.Protect & kinds) != 0;
}

// The committed parts of [base, base + size) whose protection is one of kinds.
std::vector<ByteRange> PartsAllowing(const void* base, std::size_t size, DWORD kinds) {
    std::vector<ByteRange> parts;
    const auto* at = static_cast<const std::uint8_t*>(base);
    const auto* end = at + size;
    while (at < end) {
        MEMORY_BASIC_INFORMATION region{};
        // A failed query ends the walk: the parts found so far are returned and the rest of the
        // range is left out.
        if (VirtualQuery(at, &region, sizeof region) == 0) break;
        const auto* regionEnd = static_cast<const std::uint8_t*>(region.BaseAddress) + region.RegionSize;
        // A region that ends at or before at would bring no progress, and the loop would not end.
        if (regionEnd <= at) break;
        const auto* partEnd = regionEnd < end ? regionEnd : end;
        if (Allows(region, kinds)) {
            // The last part ends at at only if the region just before was accepted. Accepted
            // regions 0x1000-0x2000 and 0x2000-0x3000 thus become one part, so a match across
            // their border can be found.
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

}  // namespace

std::vector<ByteRange> ReadableParts(const void* base, std::size_t size) {
    return PartsAllowing(base, size, kReadable);
}

std::vector<ByteRange> CodeParts(const void* base, std::size_t size) {
    return PartsAllowing(base, size, kReadableCode);
}

#else

std::vector<ByteRange> ReadableParts(const void* base, std::size_t size) {
    const auto* begin = static_cast<const std::uint8_t*>(base);
    return {{begin, begin + size}};
}

std::vector<ByteRange> CodeParts(const void* base, std::size_t size) { return ReadableParts(base, size); }

#endif
