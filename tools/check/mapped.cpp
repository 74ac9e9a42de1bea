/*
 * Loads a game executable twice over, once as bytes laid out from its headers and once as the
 * system's own image mapping, and refuses it unless the two agree wherever memory can be read.
 * LoadGame runs its stages in a fixed order, since later ones read what earlier ones stored:
 * bytes, headers, layout, mapping, readability. The layout then serves as the picture from before
 * the fix ran, while the fix steps write into the mapping. Unreported compares the two afterwards
 * to find changes that no report row accounts for.
 */
#include "mapped.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "patching/readable.h"
#include "winfile.h"

namespace {

std::string ErrorText(DWORD code) {
    return "Windows error " + std::to_string(code);
}

// Each handle and the view go into game as soon as they are obtained, so after a failure game
// still holds whatever was opened up to that point.
bool MapGame(const std::wstring& path, const imagemap::Headers& headers, MappedGame& game,
             std::string& error) {
    // The executable section below needs execute access on the file. Without FILE_SHARE_WRITE, the
    // open fails while another process has the file open for writing.
    game.file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_EXECUTE,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (game.file == INVALID_HANDLE_VALUE) {
        error = "cannot be opened (" + ErrorText(GetLastError()) + ")";
        return false;
    }
    // Copy-on-write and executable, as the loader maps an executable: the write brackets may then
    // change the pages' protection as they do in the game.
    game.section = CreateFileMappingW(game.file, nullptr, PAGE_EXECUTE_WRITECOPY | SEC_IMAGE, 0, 0, nullptr);
    if (game.section == nullptr) {
        error = "cannot be mapped as an executable image (" + ErrorText(GetLastError()) + ")";
        return false;
    }
    game.view = MapViewOfFileEx(game.section, FILE_MAP_COPY | FILE_MAP_EXECUTE, 0, 0, 0,
                                reinterpret_cast<void*>(headers.imageBase));
    // Where the preferred base is taken, the system maps the image elsewhere instead of failing:
    // every address the fix would log would then be wrong.
    if (game.view != nullptr && reinterpret_cast<std::uintptr_t>(game.view) != headers.imageBase) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "cannot be mapped at its preferred base 0x%llx (the system placed it at 0x%llx)",
                      static_cast<unsigned long long>(headers.imageBase),
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(game.view)));
        error = text;
        return false;
    }
    if (game.view == nullptr) {
        char text[160];
        std::snprintf(text, sizeof text, "cannot be mapped at its preferred base 0x%llx (%s)",
                      static_cast<unsigned long long>(headers.imageBase),
                      ErrorText(GetLastError()).c_str());
        error = text;
        return false;
    }
    return true;
}

Readability ReadabilityOf(const void* view, const imagemap::Headers& headers) {
    const auto* base = static_cast<const std::uint8_t*>(view);
    const std::vector<ByteRange> parts = ReadableParts(view, headers.sizeOfImage);
    Readability result;
    // The walk relies on parts ascending by address. For a range of 0x3000 bytes at 0x1000 with
    // one readable part from 0x2000 to 0x3000, it gives 0x1000 unreadable bytes at 0x1000, 0x1000
    // readable at 0x2000, and an unreadable tail of 0x1000 at 0x3000.
    for (const imagemap::Range& r : imagemap::DefinedRanges(headers)) {
        std::uint32_t at = r.rva;
        for (const ByteRange& part : parts) {
            const auto from = std::max<std::uint32_t>(at, static_cast<std::uint32_t>(part.begin - base));
            const auto to = std::min<std::uint32_t>(r.rva + r.size, static_cast<std::uint32_t>(part.end - base));
            if (from >= to) continue;
            if (from > at) result.unreadable.push_back({at, from - at});
            result.readable.push_back({from, to - from});
            at = to;
        }
        // If no part overlapped, at never moved and the whole range counts as unreadable.
        if (at < r.rva + r.size) result.unreadable.push_back({at, r.rva + r.size - at});
    }
    return result;
}

// The first range in which the system's mapping differs from the layout the headers give.
std::optional<imagemap::Range> Differs(const void* view, const std::vector<std::uint8_t>& layout,
                                       const std::vector<imagemap::Range>& readable) {
    // Only readable ranges may be compared, as touching the others would fault. The result is the
    // whole range, not the first differing byte.
    for (const imagemap::Range& r : readable) {
        if (std::memcmp(static_cast<const std::uint8_t*>(view) + r.rva, layout.data() + r.rva, r.size) != 0) {
            return r;
        }
    }
    return std::nullopt;
}

// A file that does not even begin as an executable is refused from its first bytes, before a
// large one is read whole.
std::optional<std::string> NotAnExecutable(const std::wstring& path, const std::string& shown) {
    const auto head = ReadFile(path, 0x40);
    if (!head || head->size() < 0x40) return std::nullopt;  // the whole file's reading tells
    imagemap::Headers headers;
    std::string error;
    const auto* data = reinterpret_cast<const std::uint8_t*>(head->data());
    if ((*head)[0] == 'M' && (*head)[1] == 'Z') return std::nullopt;
    // Refusal is already certain here, so the return value is ignored and the call only supplies
    // the wording in error.
    imagemap::ReadHeaders(data, head->size(), headers, error);
    return shown + ": not a 64-bit game executable: " + error;
}

}  // namespace

std::optional<std::string> LoadGame(const std::wstring& path, const std::string& shown, LoadedGame& game) {
    if (auto refusal = NotAnExecutable(path, shown)) return refusal;
    auto bytes = ReadFile(path);
    if (!bytes) return shown + ": cannot be read";
    game.bytes = std::move(*bytes);
    const auto* data = reinterpret_cast<const std::uint8_t*>(game.bytes.data());
    std::string error;
    if (!imagemap::ReadHeaders(data, game.bytes.size(), game.headers, error)) {
        return shown + ": not a 64-bit game executable: " + error;
    }
    game.layout = imagemap::LayOut(data, game.bytes.size(), game.headers);
    if (!MapGame(path, game.headers, game.mapped, error)) return shown + ": " + error;
    game.readability = ReadabilityOf(game.mapped.view, game.headers);
    // Zeroed so that code searching the layout finds no bytes there that the game itself could not
    // read.
    for (const imagemap::Range& r : game.readability.unreadable) {
        std::fill_n(game.layout.begin() + r.rva, r.size, std::uint8_t{0});
    }
    // This must pass before any fix step writes to the view: from then on, a readable byte that
    // differs from the layout was changed after loading.
    if (const auto range = Differs(game.mapped.view, game.layout, game.readability.readable)) {
        char text[128];
        std::snprintf(text, sizeof text, "the system maps 0x%x bytes at 0x%x otherwise than its headers say",
                      range->size, range->rva);
        return shown + ": " + text;
    }
    return std::nullopt;
}

// Bytes that changed in the mapped copy but that no fix helper reported writing.
std::vector<report::Write> Unreported(const void* view, const std::vector<std::uint8_t>& layout,
                                      const std::vector<imagemap::Range>& readable,
                                      const std::vector<report::Row>& rows) {
    std::vector<bool> reported(layout.size(), false);
    for (const report::Row& row : rows) {
        for (const report::Write& w : row.writes) {
            // The bound drops the part of a write that reaches past the image, where reported has
            // no flag.
            for (std::size_t i = 0; i < w.after.size() && w.rva + i < layout.size(); ++i) {
                reported[w.rva + i] = true;
            }
        }
    }
    std::vector<report::Write> writes;
    const auto* now = static_cast<const std::uint8_t*>(view);
    for (const imagemap::Range& r : readable) {
        for (std::uint32_t i = r.rva; i < r.rva + r.size; ++i) {
            if (now[i] == layout[i] || reported[i]) continue;
            std::uint32_t end = i;
            while (end < r.rva + r.size && now[end] != layout[end] && !reported[end]) ++end;
            writes.push_back({i, {layout.begin() + i, layout.begin() + end}, {now + i, now + end}, 0});
            // The loop's own increment then skips the byte at end, which is unchanged, reported or
            // outside the range. With unreported changes at 0x10, 0x11 and 0x13, the first run
            // ends at 0x12 and the next starts at 0x13.
            i = end;
        }
    }
    return writes;
}
