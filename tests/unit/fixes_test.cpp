// The helpers every fix group uses: each outcome logs exactly one line in the fix's own prefix,
// and no success line follows a write or detour that did not happen.

#include <cstdint>
#include <cstring>
#include <string>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "fixes/common.h"
#include "base/game.h"
#include "base/log.h"
#include "small_image.h"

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

// A page of game code in a small image of its own, which is the game while it lives: the
// helpers read only the game image.
struct CodePage {
    SmallImage image{8192};
    std::uint8_t* page = image.base + 4096;

    CodePage() {
        DWORD old;
        VirtualProtect(page, 4096, PAGE_EXECUTE_READ, &old);
    }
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
    EXPECT_EQ(FindSignature(kLabel, Site{"F1 F1 0E 0E 0E D6 D6 F1 0E D6"}), nullptr);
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
    EXPECT_TRUE(PlaceDetour(kLabel, code.page, {.offset = 0, .covered = kCovered, .cave = Cave, .returnTo = &returnAddress}));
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
    EXPECT_FALSE(PlaceDetour(kLabel, code.page, {.offset = 0, .covered = kCovered, .cave = Cave, .returnTo = &returnAddress}));
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{
                                      "MGS 2: Borderless: Unexpected code at " + Hex(code.page) + ", not hooked."});
    EXPECT_EQ(std::memcmp(code.page, moved, sizeof moved), 0);
    EXPECT_EQ(returnAddress, 0u);
}

// --- byte patches check the code they change ------------------------------------------------

struct LayoutCase {
    const char* name;
    std::vector<std::uint8_t> code;
    CodeLayout layout;
    std::optional<Mismatch> mismatch;  // none: laid out as stated
};

TEST(ByteLayout, DecodedLengthsAndByteConditionsDecide) {
    using Kind = Mismatch::Kind;
    const CodeLayout windowMode{{6, 2, 3, 5}};
    const CodeLayout cursor{{2, 5, 6, 3}, {{0, 0x70, 0x7F}}};
    const LayoutCase cases[] = {
        // je rel32; mov dl, 1; mov rcx, rbx; call rel32
        {"WindowModeAsMeant", {0x0F, 0x84, 0x10, 0, 0, 0, 0xB2, 0x01, 0x48, 0x8B, 0xCB, 0xE8, 0, 0, 0, 0},
         windowMode, std::nullopt},
        // je rel32; mov al, 1; lea rcx, [rip+disp32]: the signature's "48 ?? ?? E8" inside one instruction
        {"WindowModeInsideALea", {0x0F, 0x84, 0x10, 0, 0, 0, 0xB0, 0x01, 0x48, 0x8D, 0x0D, 0xE8, 0, 0, 0, 0},
         windowMode, Mismatch{.kind = Kind::Length, .offset = 8, .expected = 3, .found = 7}},
        // the same code ending inside mov rcx, rbx
        {"WindowModeCutShort", {0x0F, 0x84, 0x10, 0, 0, 0, 0xB2, 0x01, 0x48, 0x8B}, windowMode,
         Mismatch{.kind = Kind::PastReadableEnd, .offset = 8}},
        // jne short; mov edx, imm32; call [rip+disp32]; mov rcx, rbx
        {"CursorAsMeant", {0x75, 0x08, 0xBA, 0x7F, 0x7F, 0, 0, 0xFF, 0x15, 0, 0, 0, 0, 0x48, 0x8B, 0xCB},
         cursor, std::nullopt},
        // the same lengths, but a short jmp where a conditional one must be
        {"CursorNoConditionalJump", {0xEB, 0x08, 0xBA, 0x7F, 0x7F, 0, 0, 0xFF, 0x15, 0, 0, 0, 0, 0x48, 0x8B, 0xCB},
         cursor, Mismatch{.kind = Kind::Condition, .offset = 0, .expected = 0x70, .found = 0xEB, .high = 0x7F}},
        // lea rcx, [rsi+0x7F7FBA08]: "BA" is a displacement byte, not mov edx
        {"CursorInsideALea", {0x48, 0x8D, 0x8E, 0x08, 0xBA, 0x7F, 0x7F, 0, 0, 0xFF, 0x15, 0, 0, 0, 0, 0x48},
         cursor, Mismatch{.kind = Kind::Length, .offset = 0, .expected = 2, .found = 7}},
        // jne short, and a condition on a byte behind the code
        {"ConditionPastTheEnd", {0x75, 0x08}, {{2}, {{5, 0x00, 0xFF}}},
         Mismatch{.kind = Kind::PastReadableEnd, .offset = 5}},
    };
    for (const LayoutCase& c : cases) {
        EXPECT_EQ(LayoutMismatch(c.code.data(), c.layout, c.code.data() + c.code.size()), c.mismatch) << c.name;
    }
}

// One site in this program's writable data, so that a test signature finds it and only it: a
// marker instruction (mov eax, 0x3CC3A55A), then a window-mode site.
std::uint8_t gPatchSite[] = {
    0xB8, 0x5A, 0xA5, 0xC3, 0x3C,              // mov eax, 0x3CC3A55A
    0x0F, 0x84, 0x10, 0x00, 0x00, 0x00,        // je rel32
    0xB2, 0x01,                                // mov dl, 1
    0x48, 0x8B, 0xCB,                          // mov rcx, rbx
    0xE8, 0x00, 0x00, 0x00, 0x00,              // call rel32
};

TEST(BytePatches, CheckTheLayoutThenWriteAndLog) {
    const BytePatch patch{"B8 5A A5 C3 3C 0F 84 ?? ?? ?? ?? ?? 01 48 ?? ?? E8",
                          {{5, 6, 2, 3, 5}}, 12, {0x00}};
    const std::string label = FixLabel(kAllGames, "Window Mode");
    const std::string address = Hex(gPatchSite + 12);

    {   // the code the patch means: one line before the write, one after
        vlog::Capture capture;
        EXPECT_TRUE(ApplyBytePatch(label, patch));
        EXPECT_EQ(capture.Messages(), (std::vector<std::string>{label + ": Address is " + address,
                                                                label + ": Patched instruction."}));
        EXPECT_EQ(gPatchSite[12], 0x00);
        gPatchSite[12] = 0x01;
    }
    {   // found, but the patch is not wanted: silent, nothing written
        vlog::Capture capture;
        EXPECT_FALSE(ApplyBytePatch(label, patch, false));
        EXPECT_TRUE(capture.Messages().empty());
        EXPECT_EQ(gPatchSite[12], 0x01);
    }
    {   // mov al, 1; lea rcx, [rip+disp32]: the same signature matches other code
        gPatchSite[11] = 0xB0;
        gPatchSite[14] = 0x8D;
        gPatchSite[15] = 0x0D;
        vlog::Capture capture;
        EXPECT_FALSE(ApplyBytePatch(label, patch));
        EXPECT_EQ(capture.Messages(),
                  std::vector<std::string>{label + ": Unexpected code at " + address + ", not patched."});
        EXPECT_EQ(gPatchSite[12], 0x01);
        EXPECT_EQ(gPatchSite[15], 0x0D);
        gPatchSite[11] = 0xB2;
        gPatchSite[14] = 0x8B;
        gPatchSite[15] = 0xCB;
    }
}

TEST(BytePatches, ValueFormWritesFourBytesAndLogsItsOwnConfirmation) {
    // mov eax, 0x3CC3A55A; mov ecx, 0x01000000 at the marker, as a texture size would be
    static std::uint8_t site[] = {0xB8, 0x5A, 0xA5, 0xC3, 0x3D, 0xB9, 0x00, 0x00, 0x00, 0x01};
    const BytePatch patch{"B8 5A A5 C3 3D B9 00 00 00 01", {{5, 5}}, 6, {0x00, 0x00, 0x00, 0x04},
                          true, "Resized."};
    const std::string label = FixLabel(kMGAndMGS3, "Test");
    vlog::Capture capture;
    EXPECT_TRUE(ApplyBytePatch(label, patch));
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{label + ": Address is " + Hex(site + 6),
                                                            label + ": Resized."}));
    const std::uint8_t expected[] = {0xB8, 0x5A, 0xA5, 0xC3, 0x3D, 0xB9, 0x00, 0x00, 0x00, 0x04};
    EXPECT_EQ(std::memcmp(site, expected, sizeof site), 0);
}

// A game image whose pages refuse the protected writes' protection changes: a read-only view of
// a section that allows no execution. A view never takes a protection its section does not allow
// (Windows and Wine alike), and both write forms ask for an executable one; the test checks the
// refusal first. A second, writable view of the same section lays out the bytes and would show
// anything that reached them. The signature search reads only e_lfanew and SizeOfImage.
struct ReadOnlyImage {
    static constexpr std::uint32_t kSize = 4096;
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, nullptr);
    std::uint8_t* writable = static_cast<std::uint8_t*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, kSize));
    std::uint8_t* image = static_cast<std::uint8_t*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, kSize));
    HMODULE previous = GameImage;

    ReadOnlyImage() {
        const std::uint32_t ntHeaders = 0x40;
        std::memcpy(writable + 0x3C, &ntHeaders, sizeof ntHeaders);
        std::memcpy(writable + ntHeaders + 0x50, &kSize, sizeof kSize);
        GameImage = reinterpret_cast<HMODULE>(image);
    }
    ~ReadOnlyImage() {
        GameImage = previous;
        UnmapViewOfFile(image);
        UnmapViewOfFile(writable);
        CloseHandle(section);
    }
};

TEST(BytePatches, RefusedWriteGetsNoConfirmationAndWritesNothing) {
    ReadOnlyImage game;
    ASSERT_NE(game.image, nullptr);
    ASSERT_NE(game.writable, nullptr);
    // A window-mode site (bytes) and a texture-size site (a value), each behind a marker.
    // Markers of their own, so that the searches of the other tests never meet these bytes.
    const std::uint8_t windowMode[] = {0xB8, 0x5A, 0xA5, 0xC3, 0x3E,        // mov eax, 0x3EC3A55A
                                       0x0F, 0x84, 0x10, 0x00, 0x00, 0x00,  // je rel32
                                       0xB2, 0x01,                          // mov dl, 1
                                       0x48, 0x8B, 0xCB,                    // mov rcx, rbx
                                       0xE8, 0x00, 0x00, 0x00, 0x00};       // call rel32
    const std::uint8_t texture[] = {0xB8, 0x5A, 0xA5, 0xC3, 0x3F,           // mov eax, 0x3FC3A55A
                                    0xB9, 0x00, 0x00, 0x00, 0x01};          // mov ecx, 0x01000000
    std::memcpy(game.writable + 0x200, windowMode, sizeof windowMode);
    std::memcpy(game.writable + 0x300, texture, sizeof texture);
    const std::vector<std::uint8_t> laidOut(game.image, game.image + ReadOnlyImage::kSize);

    struct Case {
        const char* form;
        BytePatch patch;
        std::uint8_t* address;
    } cases[] = {
        {"bytes", {"B8 5A A5 C3 3E 0F 84 ?? ?? ?? ?? ?? 01 48 ?? ?? E8", {{5, 6, 2, 3, 5}}, 12, {0x00}},
         game.image + 0x200 + 12},
        {"value", {"B8 5A A5 C3 3F B9 00 00 00 01", {{5, 5}}, 6, {0x00, 0x00, 0x00, 0x04}, true, "Resized."},
         game.image + 0x300 + 6},
    };
    const std::string label = FixLabel(kAllGames, "Test");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        DWORD old = 0;
        ASSERT_FALSE(VirtualProtect(c.address, 4, PAGE_EXECUTE_READWRITE, &old)) << "the image must refuse";
        ASSERT_FALSE(VirtualProtect(c.address, 4, PAGE_EXECUTE_WRITECOPY, &old)) << "the image must refuse";
        vlog::Capture capture;
        EXPECT_FALSE(ApplyBytePatch(label, c.patch));
        EXPECT_EQ(capture.Messages(), (std::vector<std::string>{
                                          label + ": Address is " + Hex(c.address),
                                          label + ": Could not write at " + Hex(c.address) + "."}));
        EXPECT_EQ(std::memcmp(game.writable, laidOut.data(), laidOut.size()), 0);
    }
}

}  // namespace
