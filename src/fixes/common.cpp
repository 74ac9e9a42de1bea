#include "fixes/common.h"

#include <algorithm>
#include <cstring>

#include "game.h"
#include "log.h"
#include "patching/detour.h"
#include "patching/length.h"
#include "patching/image.h"
#include "patching/memory.h"
#include "patching/readable.h"
#include "patching/scanner.h"

FixObserver* Observer = nullptr;

namespace {

std::vector<std::uint8_t> BytesAt(const void* address, std::size_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(address);
    return {bytes, bytes + count};
}

// Runs write, which reports whether it wrote count bytes at address, and tells the observer.
template <typename Write>
bool Observed(const std::string& label, void* address, std::size_t count, int hookLength, Write write) {
    if (Observer == nullptr) return write();
    const auto before = BytesAt(address, count);
    if (!write()) return false;
    Observer->Wrote(label, static_cast<const std::uint8_t*>(address), before, BytesAt(address, count),
                    hookLength);
    return true;
}

void ReportWriteFailure(const std::string& label, const void* address, std::source_location where) {
    FixFailure(label, Outcome::WriteFailed, address,
               fmt::sprintf("Could not write at 0x%llx.", AddressOf(address)), where);
}

}  // namespace

std::string FixLabel(const char* games, const std::string& fixName) {
    return std::string(games) + ": " + fixName;
}

void FixLog(const std::string& label, const std::string& event, std::source_location where) {
    if (Observer != nullptr) Observer->Logged(label, event);
    vlog::Write(vlog::Level::Info, where.file_name(), static_cast<int>(where.line()),
                label + ": " + event);
}

void FixFailure(const std::string& label, Outcome outcome, const void* address, const std::string& event,
                std::source_location where) {
    FixLog(label, event, where);
    if (Observer != nullptr) Observer->Failed(label, outcome, address, event);
}

void RefuseSite(const std::string& label, Outcome outcome, const void* address, Change change,
                std::source_location where) {
    FixFailure(label, outcome, address,
               fmt::sprintf("Unexpected code at 0x%llx, not %s.", AddressOf(address),
                            change == Change::Patch ? "patched" : "hooked"),
               where);
}

std::uint8_t* SearchSite(const std::string& label, const Site& site) {
    std::uint8_t* match = PatternScan(GameImage, site.signature);
    if (Observer != nullptr) Observer->Searched(label, site, match);
    return match;
}

std::uint8_t* FindSignature(const std::string& label, const Site& site, std::source_location where) {
    std::uint8_t* match = SearchSite(label, site);
    if (match == nullptr) FixFailure(label, Outcome::NotFound, nullptr, "Pattern scan failed.", where);
    return match;
}

bool WriteBytes(const std::string& label, void* address, const void* bytes, std::size_t count,
                std::source_location where) {
    if (Observed(label, address, count, 0, [&] { return WriteProtected(address, bytes, count); })) {
        return true;
    }
    ReportWriteFailure(label, address, where);
    return false;
}

bool WriteValue(const std::string& label, void* address, std::uint32_t value,
                std::source_location where) {
    if (Observed(label, address, sizeof value, 0, [&] { return WriteProtectedValue(address, value); })) {
        return true;
    }
    ReportWriteFailure(label, address, where);
    return false;
}

const std::uint8_t* ReadableEnd(const void* address) {
    const auto* at = static_cast<const std::uint8_t*>(address);
    const auto* image = reinterpret_cast<const std::uint8_t*>(GameImage);
    const auto size = ImageValue<std::uint32_t>(image, NtHeadersOffset(image) + kSizeOfImage);
    if (at < image || at >= image + size) return at;
    for (const ByteRange& part : ReadableParts(image, size)) {
        if (at >= part.begin && at < part.end) return part.end;
    }
    return at;
}

bool InImage(const void* address, std::size_t count) {
    const auto* at = static_cast<const std::uint8_t*>(address);
    return static_cast<std::size_t>(ReadableEnd(at) - at) >= count;
}

bool HasLayout(const std::uint8_t* match, const CodeLayout& layout, const std::uint8_t* end) {
    int at = 0;
    for (const int length : layout.lengths) {
        if (InstructionLengthWithin(match + at, end) != length) return false;
        at += length;
    }
    for (const ByteCondition& c : layout.conditions) {
        if (c.offset < 0 || c.offset >= end - match) return false;
        if (match[c.offset] < c.low || match[c.offset] > c.high) return false;
    }
    return true;
}

bool CheckLayout(const std::string& label, const std::uint8_t* match, const CodeLayout& layout,
                 const void* address, std::source_location where) {
    if (HasLayout(match, layout, ReadableEnd(match))) return true;
    RefuseSite(label, Outcome::RefusedByLayout, address, Change::Patch, where);
    return false;
}

bool ApplyBytePatch(const std::string& label, const BytePatch& patch, bool writeWhenFound,
                    std::source_location where) {
    std::uint8_t* match = FindSignature(label, patch.AsSite(), where);
    if (match == nullptr || !writeWhenFound) return false;
    std::uint8_t* address = match + patch.offset;
    if (!CheckLayout(label, match, patch.layout, address, where)) return false;
    FixLog(label, fmt::sprintf("Address is 0x%llx", AddressOf(address)), where);

    bool written;
    if (patch.asValue) {
        std::uint32_t value = 0;
        std::memcpy(&value, patch.bytes.data(), std::min(sizeof value, patch.bytes.size()));
        written = WriteValue(label, address, value, where);
    } else {
        written = WriteBytes(label, address, patch.bytes.data(), patch.bytes.size(), where);
    }
    if (written) FixLog(label, patch.confirmation, where);
    return written;
}

namespace {

bool Detour(const std::string& label, std::uint8_t* hook, int length, const void* cave,
            std::uintptr_t* returnVariable, const char* coveredCode, std::source_location where) {
    // A site that runs past what may be read of the image (its end, or a page without access) is
    // not the code the cave was written for.
    if (length <= 0 || !InImage(hook, static_cast<std::size_t>(length))) {
        RefuseSite(label, Outcome::RefusedByCoveredCode, hook, Change::Hook, where);
        return false;
    }
    DetourResult result = DetourResult::WriteFailed;
    Observed(label, hook, length, length, [&] {
        result = InstallDetour(hook, cave, length, returnVariable, coveredCode);
        return result == DetourResult::Installed;
    });
    switch (result) {
        case DetourResult::Installed:
            FixLog(label, fmt::sprintf("Hook length is %d bytes", length), where);
            FixLog(label, fmt::sprintf("Hook address is 0x%llx", AddressOf(hook)), where);
            return true;
        case DetourResult::UnexpectedCode:
            RefuseSite(label, Outcome::RefusedByCoveredCode, hook, Change::Hook, where);
            return false;
        case DetourResult::WriteFailed:
            ReportWriteFailure(label, hook, where);
            return false;
    }
    return false;
}

}  // namespace

bool PlaceDetour(const std::string& label, std::uint8_t* hook, const void* cave,
                 std::uintptr_t* returnVariable, const char* coveredCode,
                 std::source_location where) {
    return Detour(label, hook, HookLength(hook, ReadableEnd(hook)), cave, returnVariable, coveredCode, where);
}

bool PlaceFixedDetour(const std::string& label, std::uint8_t* hook, int hookLength,
                      const void* cave, std::uintptr_t* returnVariable, const char* coveredCode,
                      std::source_location where) {
    return Detour(label, hook, hookLength, cave, returnVariable, coveredCode, where);
}
