#include "fixes/common.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

#include "base/game.h"
#include "base/log.h"
#include "fixes/sigfile.h"
#include "patching/othermods.h"
#include "patching/detour.h"
#include "patching/length.h"
#include "patching/image.h"
#include "patching/index.h"
#include "patching/jump.h"
#include "patching/memory.h"
#include "patching/readable.h"
#include "patching/pattern_scan.h"
#include "patching/scanner.h"

FixObserver* Observer = nullptr;

namespace {

std::size_t GameImageSize() {
    const auto* image = reinterpret_cast<const std::uint8_t*>(GameImage);
    return ImageValue<std::uint32_t>(image, NtHeadersOffset(image) + kSizeOfImage);
}

bool InsideGameImage(std::uintptr_t address) {
    const auto image = reinterpret_cast<std::uintptr_t>(GameImage);
    return address >= image && address - image < GameImageSize();
}

// A site of count bytes at address that does not end inside the game image: its last byte lies
// past the image's last byte. A site that ends with the image's last byte lies inside it.
bool PastImageEnd(const void* address, std::size_t count) {
    const auto image = reinterpret_cast<std::uintptr_t>(GameImage);
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    return at >= image && at - image + count > GameImageSize();
}

// Refuses a site past the image's end with a line that says so: there is no code there to be
// unexpected.
bool RefuseIfPastEnd(const std::string& label, const void* address, std::size_t count, Change change,
                     std::source_location where) {
    if (!PastImageEnd(address, count)) return false;
    FixFailure(label, Outcome::PastImageEnd, address,
               fmt::sprintf("the site at 0x%llx lies past the end of the game image, not %s.", AddressOf(address),
                            change == Change::Patch ? "patched" : "hooked"),
               where);
    return true;
}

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
    if (RefuseIfPastEnd(label, address, 1, change, where)) return;
    FixFailure(label, outcome, address,
               fmt::sprintf("Unexpected code at 0x%llx, not %s.", AddressOf(address),
                            change == Change::Patch ? "patched" : "hooked"),
               where);
}

namespace {

// The site as the start searches it: with the signature that the build's signature file gives.
Site AsSearched(const std::string& label, const Site& site, std::string& file, std::source_location where) {
    Site searched = site;
    if (const char* signature = SignatureFromFile(label, site, file, where)) searched.signature = signature;
    return searched;
}

}  // namespace

std::uint8_t* SearchSite(const std::string& label, const Site& site, std::source_location where) {
    std::string file;
    const Site searched = AsSearched(label, site, file, where);
    std::uint8_t* match = PatternScan(GameImage, searched.signature);
    if (Observer != nullptr) {
        if (!file.empty()) Observer->SignatureFrom(label, file);
        Observer->Searched(label, searched, match);
    }
    return match;
}

std::uint8_t* FindSignature(const std::string& label, const Site& site, std::source_location where) {
    std::uint8_t* match = SearchSite(label, site, where);
    if (match == nullptr) ReportMiss(label, site, "Pattern scan failed.", where);
    return match;
}

void ReportMiss(const std::string& label, const Site& site, const std::string& event, std::source_location where) {
    if (!RefuseIfSignatureHeld(label, site, where)) FixFailure(label, Outcome::NotFound, nullptr, event, where);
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
    if (!InsideGameImage(reinterpret_cast<std::uintptr_t>(at))) return at;
    for (const ByteRange& part : ReadableParts(GameImage, GameImageSize())) {
        if (at >= part.begin && at < part.end) return part.end;
    }
    return at;
}

bool InImage(const void* address, std::size_t count) {
    const auto* at = static_cast<const std::uint8_t*>(address);
    return static_cast<std::size_t>(ReadableEnd(at) - at) >= count;
}

namespace {

// A pointer that a jump goes through: read where the image may be read, and outside the image
// only where the system says its memory may be read. A pointer into a part of the image that
// may not be read is not read at all.
std::optional<std::uint64_t> ReadJumpPointer(std::uintptr_t address) {
    const auto* at = reinterpret_cast<const std::uint8_t*>(address);
    if (InsideGameImage(address)) {
        if (!InImage(at, sizeof(std::uint64_t))) return std::nullopt;
        return ImageValue<std::uint64_t>(at, 0);
    }
    return ReadPointerIfReadable(address);
}

// The jump out of the game image that the code at address begins with, reading only the
// readable part of the image it lies in. Its target must be memory that code may run from: a hook
// goes somewhere that runs, while bytes that merely look like a jump (data, or code the decoder
// reads from the wrong start) mostly point nowhere.
std::optional<JumpAway> JumpOutOfGame(const std::uint8_t* code) {
    std::optional<JumpAway> jump = JumpAt(code, ReadableEnd(code), ReadJumpPointer);
    if (!jump || InsideGameImage(jump->target) || !MayRunAt(jump->target)) return std::nullopt;
    return jump;
}

// Whether the signature holds at place but for its first `free` bytes.
bool HoldsFrom(const scanner::Pattern& pattern, const std::uint8_t* place, std::size_t free) {
    for (std::size_t j = free; j < pattern.size(); ++j) {
        if (pattern[j] != -1 && pattern[j] != place[j]) return false;
    }
    return true;
}

// The places within the code part at which a jump out of the image may begin, in order, as
// offsets from image, each with its form's length and the bytes behind it up to readableEnd: from
// the index, which took them in its pass over the image (readable whole), or found here into
// `found`.
std::span<const JumpStart> JumpStartsOf(const ByteRange& code, const std::uint8_t* image,
                                        const std::uint8_t* readableEnd, const std::vector<JumpStart>* indexed,
                                        std::vector<JumpStart>& found) {
    const auto from = static_cast<std::uint32_t>(code.begin - image);
    if (indexed != nullptr) {
        const auto to = static_cast<std::uint32_t>(code.end - image);
        const auto byAt = [](const JumpStart& s, std::uint32_t at) { return s.at < at; };
        const auto begin = std::lower_bound(indexed->begin(), indexed->end(), from, byAt);
        return {begin, std::lower_bound(begin, indexed->end(), to, byAt)};
    }
    std::vector<std::uint32_t> offsets;
    JumpStarts(code.begin, static_cast<std::size_t>(code.end - code.begin), offsets);
    found.clear();
    for (const std::uint32_t at : offsets) {
        found.push_back(JumpStartOf(image, static_cast<std::size_t>(readableEnd - image), at + from));
    }
    return found;
}

}  // namespace

// Only places in the image's code where a jump form begins are looked at (a hook jumps from code
// that runs): on a miss the look costs a walk over those few places, not a search of the image
// with what is left of the signature. A place counts where a jump out of the image of at most 5
// bytes (else at most 14) stands, at least two fixed bytes of the signature lie behind it, and
// every byte behind it is the signature's.
std::uint8_t* HeldPlaceOf(const Site& site) {
    const scanner::Pattern pattern = scanner::ParseSignature(site.signature);
    const std::size_t n = pattern.size();
    // fixedFrom[L]: the signature's fixed bytes behind a jump of L bytes; want[L] and mask[L]:
    // those of them among the kBehind bytes behind it, which rule out most places with one
    // compare of what each start keeps.
    std::vector<std::size_t> fixedFrom(n + 1, 0);
    for (std::size_t j = n; j-- > 0;) fixedFrom[j] = fixedFrom[j + 1] + (pattern[j] != -1 ? 1 : 0);
    std::uint64_t want[kLongestJump + 1] = {}, mask[kLongestJump + 1] = {};
    for (std::size_t length = 0; length <= kLongestJump; ++length) {
        for (std::size_t i = 0; i < kBehind && length + i < n; ++i) {
            if (pattern[length + i] == -1) continue;
            want[length] |= static_cast<std::uint64_t>(pattern[length + i] & 0xFF) << (8 * i);
            mask[length] |= std::uint64_t{0xFF} << (8 * i);
        }
    }
    const auto* image = reinterpret_cast<const std::uint8_t*>(GameImage);
    const std::size_t size = GameImageSize();
    const auto* imageEnd = image + size;
    const std::vector<JumpStart>* indexed = scanner::ImageJumpStarts(image, size);
    const std::uint8_t* longer = nullptr;  // the first place under a jump of 6 to 14 bytes
    std::vector<JumpStart> found;
    // The index was built over an image readable whole, its starts gathered in its code; without
    // one, the system says where the image may be read and run.
    const std::vector<ByteRange> readable = indexed ? std::vector<ByteRange>{{image, imageEnd}} : ReadableParts(image, size);
    for (const ByteRange& code : indexed ? readable : CodeParts(image, size)) {
        const auto part = std::find_if(readable.begin(), readable.end(),
                                       [&](const ByteRange& r) { return code.begin >= r.begin && code.begin < r.end; });
        if (part == readable.end()) continue;
        // As PatternScan searches the readable part: a match ends before the image's last byte,
        // or at a part's last byte.
        const auto* last = part->end - (part->end == imageEnd ? 1 : 0);
        for (const JumpStart& start : JumpStartsOf(code, image, part->end, indexed, found)) {
            const std::uint8_t* place = image + start.at;
            if (place + n > last) break;
            const std::size_t freed = start.length;
            if (freed == 0 || freed >= n || fixedFrom[freed] < 2) continue;
            if (freed > 5 && longer != nullptr) continue;
            if ((start.behind & mask[freed]) != want[freed] || !HoldsFrom(pattern, place, freed)) continue;
            const std::optional<JumpAway> jump = JumpOutOfGame(place);
            if (!jump || jump->length != static_cast<int>(freed)) continue;
            if (freed <= 5) return const_cast<std::uint8_t*>(place);
            longer = place;
        }
    }
    return const_cast<std::uint8_t*>(longer);
}

namespace {

void RefuseHeld(const std::string& label, const void* address, std::uintptr_t target, Change change,
                std::source_location where) {
    const char* what = change == Change::Patch ? "patched" : "hooked";
    const std::string module = ModuleFileNameAt(target);
    const std::string event =
        module.empty()
            ? fmt::sprintf("the code at 0x%llx already jumps to 0x%llx outside the game (another program changed "
                           "it), not %s.", AddressOf(address), static_cast<unsigned long long>(target), what)
            : fmt::sprintf("the code at 0x%llx already jumps into '%s' (another mod changed it), not %s.",
                           AddressOf(address), module, what);
    FixFailure(label, Outcome::HeldByOtherMod, address, event, where);
}

}  // namespace

bool RefuseIfHeld(const std::string& label, const void* address, Change change, std::source_location where) {
    const std::optional<JumpAway> jump = JumpOutOfGame(static_cast<const std::uint8_t*>(address));
    if (!jump) return false;
    RefuseHeld(label, address, jump->target, change, where);
    return true;
}

bool RefuseIfSignatureHeld(const std::string& label, const Site& shipped, std::source_location where) {
    std::string file;
    const Site site = AsSearched(label, shipped, file, where);
    std::uint8_t* place = HeldPlaceOf(site);
    if (place == nullptr) return false;
    const auto detour = std::find_if(site.checks.begin(), site.checks.end(),
                                     [](const SiteCheck& c) { return c.offset == 0 && c.covered != nullptr; });
    const std::optional<JumpAway> jump = JumpOutOfGame(place);
    RefuseHeld(label, place, jump->target, detour != site.checks.end() ? Change::Hook : Change::Patch, where);
    return true;
}

std::optional<Mismatch> LayoutMismatch(const std::uint8_t* match, const CodeLayout& layout, const std::uint8_t* end) {
    int at = 0;
    for (const int length : layout.lengths) {
        const int found = InstructionLengthWithin(match + at, end);
        if (found == 0) return Mismatch{.kind = Mismatch::Kind::PastReadableEnd, .offset = at};
        if (found != length) {
            return Mismatch{.kind = Mismatch::Kind::Length, .offset = at, .expected = length, .found = found};
        }
        at += length;
    }
    for (const ByteCondition& c : layout.conditions) {
        if (c.offset < 0 || c.offset >= end - match) {
            return Mismatch{.kind = Mismatch::Kind::PastReadableEnd, .offset = c.offset};
        }
        if (match[c.offset] < c.low || match[c.offset] > c.high) {
            return Mismatch{.kind = Mismatch::Kind::Condition, .offset = c.offset, .expected = c.low,
                            .found = match[c.offset], .high = c.high};
        }
    }
    return std::nullopt;
}

bool CheckLayout(const std::string& label, const std::uint8_t* match, const CodeLayout& layout,
                 const void* address, std::source_location where) {
    // Another mod's jump where the patch would write, or at the code it checks, makes the place
    // that mod's.
    if (RefuseIfHeld(label, address, Change::Patch, where)) return false;
    if (match != address && RefuseIfHeld(label, match, Change::Patch, where)) return false;
    if (!LayoutMismatch(match, layout, ReadableEnd(match))) return true;
    RefuseSite(label, Outcome::RefusedByLayout, address, Change::Patch, where);
    return false;
}

bool ApplyBytePatch(const std::string& label, const BytePatch& patch, bool writeWhenFound,
                    std::source_location where) {
    std::uint8_t* match = FindSignature(label, patch.AsSite(), where);
    if (match == nullptr || !writeWhenFound) return false;
    std::uint8_t* address = match + patch.offset;
    if (RefuseIfPastEnd(label, address, patch.bytes.size(), Change::Patch, where)) return false;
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
    // Another mod's jump over the site comes first: a 5-byte jump has the length of many a
    // covered instruction, and hooking over it would throw that mod's hook away.
    if (RefuseIfHeld(label, hook, Change::Hook, where)) return false;
    if (length > 0 && RefuseIfPastEnd(label, hook, static_cast<std::size_t>(length), Change::Hook, where)) {
        return false;
    }
    // A site that runs past what may be read of the image (a page without access) is not the code
    // the cave was written for.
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

bool PlaceDetour(const std::string& label, std::uint8_t* match, const SiteCheck& check, std::source_location where) {
    std::uint8_t* hook = match + check.offset;
    const int length = check.hookLength > 0 ? check.hookLength : HookLength(hook, ReadableEnd(hook));
    return Detour(label, hook, length, Cave(check.cave), check.returnTo, check.covered, where);
}
