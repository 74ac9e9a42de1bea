// Plays another mod that hooks game code the way such mods do: at attach it writes a jump over the
// first whole instructions of one place and sends it to a copy of those instructions, which then
// jumps back behind them, so the game's code does what it did. Which place and which jump form
// come from OtherModSite.txt in the current folder ("<form> <address> <bytes covered>"), which
// the runner writes (run.py). E2ECheck.dll reads the exports below.
//
// Forms: e9 (jmp rel32), ff25 (jmp qword [rip+0] and the address behind it), ff25-away (jmp qword
// [rip+disp32] through a pointer in this DLL's data), mov-rax (mov rax, imm64; jmp rax), push-ret
// (push imm32; ret, to a page allocated low, outside every module) and push-ret-64 (push imm32;
// mov dword [rsp+4], imm32; ret). Every other form sends the place into this DLL.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <windows.h>

extern "C" {
__declspec(dllexport) std::uintptr_t OtherSiteAddress = 0;  // where the jump went in (0: nowhere)
__declspec(dllexport) std::uint32_t OtherSiteLength = 0;    // the bytes it covers
__declspec(dllexport) std::uint8_t OtherSiteBytes[32] = {};  // what it wrote there
}

namespace {

// The copies of the covered instructions, in this DLL's image: a jump there is a jump into it.
alignas(4096) std::uint8_t gCopy[4096];
// What jmp qword [rip+disp32] of the form ff25-away reads.
std::uint64_t gPointer = 0;
// The push-ret form's target must lie below 2 GiB, where push imm32 can name it.
constexpr std::uintptr_t kLowPage = 0x30000000;

struct Request {
    char form[32] = {};
    std::uintptr_t site = 0;
    unsigned covered = 0;
};

bool ReadRequest(Request& request) {
    FILE* file = std::fopen("OtherModSite.txt", "r");
    if (file == nullptr) return false;
    unsigned long long site = 0;
    const int read = std::fscanf(file, "%31s %llx %u", request.form, &site, &request.covered);
    std::fclose(file);
    request.site = static_cast<std::uintptr_t>(site);
    return read == 3 && request.covered >= 5 && request.covered <= sizeof OtherSiteBytes;
}

void Put32(std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, sizeof value); }
void Put64(std::uint8_t* at, std::uint64_t value) { std::memcpy(at, &value, sizeof value); }

// The covered instructions, then jmp qword [rip+0] back behind them.
void MakeCopy(std::uint8_t* copy, const Request& request) {
    std::memcpy(copy, reinterpret_cast<const void*>(request.site), request.covered);
    std::uint8_t* back = copy + request.covered;
    back[0] = 0xFF;
    back[1] = 0x25;
    Put32(back + 2, 0);
    Put64(back + 6, request.site + request.covered);
}

// The jump bytes of the form to target, NOP-filled to the bytes covered; its length, 0 if unknown.
unsigned MakeJump(std::uint8_t* jump, const Request& request, std::uintptr_t target) {
    std::memset(jump, 0x90, request.covered);
    const std::uintptr_t site = request.site;
    if (std::strcmp(request.form, "e9") == 0) {
        jump[0] = 0xE9;
        Put32(jump + 1, static_cast<std::uint32_t>(target - (site + 5)));
        return 5;
    }
    if (std::strcmp(request.form, "ff25") == 0) {
        const std::uint8_t code[6] = {0xFF, 0x25, 0, 0, 0, 0};
        std::memcpy(jump, code, sizeof code);
        Put64(jump + 6, target);
        return 14;
    }
    if (std::strcmp(request.form, "ff25-away") == 0) {
        gPointer = target;
        jump[0] = 0xFF;
        jump[1] = 0x25;
        Put32(jump + 2, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&gPointer) - (site + 6)));
        return 6;
    }
    if (std::strcmp(request.form, "mov-rax") == 0) {
        jump[0] = 0x48;
        jump[1] = 0xB8;
        Put64(jump + 2, target);
        jump[10] = 0xFF;
        jump[11] = 0xE0;
        return 12;
    }
    if (std::strcmp(request.form, "push-ret") == 0 || std::strcmp(request.form, "push-ret-64") == 0) {
        jump[0] = 0x68;
        Put32(jump + 1, static_cast<std::uint32_t>(target));
        if (request.form[8] == '\0') {
            jump[5] = 0xC3;
            return 6;
        }
        const std::uint8_t high[4] = {0xC7, 0x44, 0x24, 0x04};
        std::memcpy(jump + 5, high, sizeof high);
        Put32(jump + 9, static_cast<std::uint32_t>(target >> 32));
        jump[13] = 0xC3;
        return 14;
    }
    return 0;
}

void Hook(const Request& request) {
    std::uint8_t* copy = gCopy;
    DWORD old = 0;
    if (std::strcmp(request.form, "push-ret") == 0) {
        copy = static_cast<std::uint8_t*>(VirtualAlloc(reinterpret_cast<void*>(kLowPage), 4096,
                                                       MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
        if (copy == nullptr) return;
    } else if (!VirtualProtect(gCopy, sizeof gCopy, PAGE_EXECUTE_READWRITE, &old)) {
        return;
    }
    MakeCopy(copy, request);
    std::uint8_t jump[sizeof OtherSiteBytes];
    const unsigned length = MakeJump(jump, request, reinterpret_cast<std::uintptr_t>(copy));
    if (length == 0 || length > request.covered) return;
    auto* site = reinterpret_cast<std::uint8_t*>(request.site);
    if (!VirtualProtect(site, request.covered, PAGE_EXECUTE_READWRITE, &old)) return;
    std::memcpy(site, jump, request.covered);
    VirtualProtect(site, request.covered, old, &old);
    FlushInstructionCache(GetCurrentProcess(), site, request.covered);
    std::memcpy(OtherSiteBytes, jump, request.covered);
    OtherSiteLength = request.covered;
    OtherSiteAddress = request.site;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    Request request;
    if (ReadRequest(request)) Hook(request);
    return TRUE;
}
