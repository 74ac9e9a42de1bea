#include "fixes/common.h"

#include "game.h"
#include "log.h"
#include "patching/detour.h"
#include "patching/memory.h"
#include "patching/scanner.h"

namespace {

void ReportWriteFailure(const std::string& label, const void* address, std::source_location where) {
    FixLog(label, fmt::sprintf("Could not write at 0x%llx.", AddressOf(address)), where);
}

}  // namespace

std::string FixLabel(const char* games, const std::string& fixName) {
    return std::string(games) + ": " + fixName;
}

void FixLog(const std::string& label, const std::string& event, std::source_location where) {
    vlog::Write(vlog::Level::Info, where.file_name(), static_cast<int>(where.line()),
                label + ": " + event);
}

std::uint8_t* FindSignature(const std::string& label, const char* signature,
                            std::source_location where) {
    std::uint8_t* match = PatternScan(GameImage, signature);
    if (match == nullptr) FixLog(label, "Pattern scan failed.", where);
    return match;
}

bool WriteBytes(const std::string& label, void* address, const void* bytes, std::size_t count,
                std::source_location where) {
    if (WriteProtected(address, bytes, count)) return true;
    ReportWriteFailure(label, address, where);
    return false;
}

bool WriteValue(const std::string& label, void* address, std::uint32_t value,
                std::source_location where) {
    if (WriteProtectedValue(address, value)) return true;
    ReportWriteFailure(label, address, where);
    return false;
}

bool PlaceDetour(const std::string& label, std::uint8_t* hook, const void* cave,
                 std::uintptr_t* returnVariable, const char* coveredCode,
                 std::source_location where) {
    const int length = HookLength(hook);
    switch (InstallDetour(hook, cave, length, returnVariable, coveredCode)) {
        case DetourResult::Installed:
            FixLog(label, fmt::sprintf("Hook length is %d bytes", length), where);
            FixLog(label, fmt::sprintf("Hook address is 0x%llx", AddressOf(hook)), where);
            return true;
        case DetourResult::UnexpectedCode:
            FixLog(label, fmt::sprintf("Unexpected code at 0x%llx, not hooked.", AddressOf(hook)), where);
            return false;
        case DetourResult::WriteFailed:
            ReportWriteFailure(label, hook, where);
            return false;
    }
    return false;
}
