// The helpers every fix group uses: each outcome logs exactly one line in the fix's own prefix,
// and no success line follows a write or detour that did not happen.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "fixes/common.h"
#include "log.h"

namespace {

const std::string kLabel = FixLabel(kMGS2, "Borderless");

std::string Hex(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
    return text;
}

// A site as the MGS 2 window creation has it: three covered instructions, then the next one.
constexpr std::uint8_t kSite[] = {
    0x41, 0x8B, 0x4D, 0x08,                    // mov ecx, [r13+8]
    0x48, 0x8B, 0x45, 0x98,                    // mov rax, [rbp-0x68]
    0x44, 0x8B, 0x8D, 0xB0, 0x00, 0x00, 0x00,  // mov r9d, [rbp+0xB0]
    0x4C, 0x89, 0x64, 0x24, 0x28,              // mov [rsp+0x28], r12
};
constexpr const char* kCovered = "41 8B 4D 08 48 8B 45 98 44 8B 8D B0 00 00 00";

struct CodePage {
    std::uint8_t* page = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READ));
    ~CodePage() { VirtualFree(page, 0, MEM_RELEASE); }
    void Load(const std::uint8_t* bytes, std::size_t count) {
        DWORD old;
        VirtualProtect(page, 4096, PAGE_EXECUTE_READWRITE, &old);
        std::memcpy(page, bytes, count);
        VirtualProtect(page, 4096, PAGE_EXECUTE_READ, &old);
    }
};

void Cave() {}

TEST(FixHelpers, LabelJoinsGamesAndFixName) {
    EXPECT_EQ(FixLabel(kAllGames, "Framebuffer 2"), "MG/MG2 | MGS 2 | MGS 3: Framebuffer 2");
}

TEST(FixHelpers, MissingSignatureLogsPatternScanFailed) {
    vlog::Capture capture;
    // Ten bytes that no instruction stream of this program holds in this order.
    EXPECT_EQ(FindSignature(kLabel, "F1 F1 0E 0E 0E D6 D6 F1 0E D6"), nullptr);
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"MGS 2: Borderless: Pattern scan failed."});
}

TEST(FixHelpers, RefusedWritesReportTheAddressAndWriteNothing) {
    // Reserved, uncommitted memory: the protection change is refused.
    void* reserved = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(reserved, nullptr);
    const std::uint8_t nops[] = {0x90, 0x90, 0x90};
    {
        vlog::Capture capture;
        EXPECT_FALSE(WriteBytes(kLabel, reserved, nops, sizeof nops));
        EXPECT_FALSE(WriteValue(kLabel, reserved, 1280));
        const std::string line = "MGS 2: Borderless: Could not write at " + Hex(reserved) + ".";
        EXPECT_EQ(capture.Messages(), (std::vector<std::string>{line, line}));
    }
    VirtualFree(reserved, 0, MEM_RELEASE);
}

TEST(FixHelpers, WritesThatHappenLogNothing) {
    CodePage code;
    code.Load(kSite, sizeof kSite);
    const std::uint8_t nops[] = {0x90, 0x90, 0x90};
    vlog::Capture capture;
    EXPECT_TRUE(WriteBytes(kLabel, code.page + 1, nops, sizeof nops));
    EXPECT_TRUE(capture.Messages().empty());
    EXPECT_EQ(std::memcmp(code.page + 1, nops, sizeof nops), 0);
}

TEST(FixHelpers, DetourOnTheExpectedCodeLogsLengthThenAddress) {
    CodePage code;
    code.Load(kSite, sizeof kSite);
    std::uintptr_t returnAddress = 0;
    vlog::Capture capture;
    EXPECT_TRUE(PlaceDetour(kLabel, code.page, reinterpret_cast<const void*>(&Cave), &returnAddress, kCovered));
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{
                                      "MGS 2: Borderless: Hook length is 15 bytes",
                                      "MGS 2: Borderless: Hook address is " + Hex(code.page)}));
    EXPECT_EQ(returnAddress, reinterpret_cast<std::uintptr_t>(code.page) + 15);
    EXPECT_EQ(code.page[0], 0xFF);
}

TEST(FixHelpers, DetourOnOtherCodeIsRefusedAndLeavesTheSite) {
    std::uint8_t moved[sizeof kSite];
    std::memcpy(moved, kSite, sizeof kSite);
    moved[11] = 0xB8;  // the style is loaded from another stack slot in this build
    CodePage code;
    code.Load(moved, sizeof moved);
    std::uintptr_t returnAddress = 0;
    vlog::Capture capture;
    EXPECT_FALSE(PlaceDetour(kLabel, code.page, reinterpret_cast<const void*>(&Cave), &returnAddress, kCovered));
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{
                                      "MGS 2: Borderless: Unexpected code at " + Hex(code.page) + ", not hooked."});
    EXPECT_EQ(std::memcmp(code.page, moved, sizeof moved), 0);
    EXPECT_EQ(returnAddress, 0u);
}

}  // namespace
