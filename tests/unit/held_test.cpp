// A place that another mod's jump already begins with is refused and named for that mod: only a
// jump whose target lies outside the game image counts, and a pointer that a jump goes through is
// read only where memory may be read. Run over a small image of committed pages with one page
// without access inside it, and memory outside it that this test reserves.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "fixes/common.h"
#include "base/game.h"
#include "base/log.h"

namespace {

constexpr std::uint32_t kPage = 4096;
constexpr std::uint32_t kImageSize = 4 * kPage;  // headers, code, a page without access, data

struct Image {
    // Every page but one may run code: a target inside counts as the image's for where it is.
    std::uint8_t* base = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, kImageSize, MEM_RESERVE | MEM_COMMIT,
                                                                  PAGE_EXECUTE_READWRITE));
    // Outside the image: a page code may run from, one without access and one of data.
    std::uint8_t* outside = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 3 * kPage, MEM_RESERVE | MEM_COMMIT,
                                                                     PAGE_EXECUTE_READWRITE));
    HMODULE previous = GameImage;

    Image() {
        const std::uint32_t ntHeaders = 0x40;
        std::memcpy(base + 0x3C, &ntHeaders, sizeof ntHeaders);
        std::memcpy(base + ntHeaders + 0x50, &kImageSize, sizeof kImageSize);
        std::memset(base + kPage, 0xCC, kPage);
        DWORD old;
        VirtualProtect(base + 2 * kPage, kPage, PAGE_NOACCESS, &old);
        VirtualProtect(outside + kPage, kPage, PAGE_NOACCESS, &old);
        VirtualProtect(outside + 2 * kPage, kPage, PAGE_READWRITE, &old);
        GameImage = reinterpret_cast<HMODULE>(base);
    }
    ~Image() {
        GameImage = previous;
        VirtualFree(base, 0, MEM_RELEASE);
        VirtualFree(outside, 0, MEM_RELEASE);
    }
    std::uint8_t* Code(std::size_t offset = 0x100) const { return base + kPage + offset; }
};

void Put32(std::uint8_t* at, std::uint32_t v) { std::memcpy(at, &v, sizeof v); }
void Put64(std::uint8_t* at, std::uint64_t v) { std::memcpy(at, &v, sizeof v); }

std::uint32_t Rel32(const std::uint8_t* from, const void* to) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(to) - reinterpret_cast<std::uintptr_t>(from));
}

// The observer's outcomes, and whether the place was refused, with its line.
struct Seen : FixObserver {
    std::vector<Outcome> outcomes;
    void Searched(const std::string&, const Site&, const std::uint8_t*) override {}
    void Logged(const std::string&, const std::string&) override {}
    void Wrote(const std::string&, const std::uint8_t*, const std::vector<std::uint8_t>&,
               const std::vector<std::uint8_t>&, int) override {}
    void Failed(const std::string&, Outcome outcome, const void*, const std::string&) override {
        outcomes.push_back(outcome);
    }
};

struct Refusal {
    bool refused;
    std::vector<std::string> lines;
    std::vector<Outcome> outcomes;
};

Refusal Refuse(const std::uint8_t* at) {
    Seen seen;
    Observer = &seen;
    vlog::Capture capture;
    const bool refused = RefuseIfHeld("Test: Place", at, Change::Hook);
    Observer = nullptr;
    return {refused, capture.Messages(), seen.outcomes};
}

std::string Hex(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
    return text;
}

// Where each jump form goes decides: into the image it is the game's own code, outside it
// another mod's (here no module holds the target: the line names the address).
TEST(HeldByOtherMod, OnlyAJumpOutOfTheImageIsAnotherMods) {
    Image image;
    std::uint8_t* code = image.Code();
    std::uint8_t* away = image.outside + 0x10;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;  // written at the place, then fixed up by fill
        void (*fill)(std::uint8_t* code, const void* target);
        bool outside;
    };
    const std::vector<Case> cases = {
        {"jmp rel32", {0xE9, 0, 0, 0, 0}, [](std::uint8_t* c, const void* t) { Put32(c + 1, Rel32(c + 5, t)); }, true},
        {"jmp [rip+0]", {0xFF, 0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         [](std::uint8_t* c, const void* t) { Put64(c + 6, reinterpret_cast<std::uintptr_t>(t)); }, true},
        {"mov rax; jmp rax", {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0},
         [](std::uint8_t* c, const void* t) { Put64(c + 2, reinterpret_cast<std::uintptr_t>(t)); }, true},
        {"push; mov [rsp+4]; ret", {0x68, 0, 0, 0, 0, 0xC7, 0x44, 0x24, 0x04, 0, 0, 0, 0, 0xC3},
         [](std::uint8_t* c, const void* t) {
             const auto a = reinterpret_cast<std::uintptr_t>(t);
             Put32(c + 1, static_cast<std::uint32_t>(a));
             Put32(c + 9, static_cast<std::uint32_t>(a >> 32));
         }, true},
    };
    for (const Case& c : cases) {
        for (const bool outside : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (outside ? ", outside" : ", inside"));
            std::memcpy(code, c.bytes.data(), c.bytes.size());
            const void* target = outside ? static_cast<const void*>(away) : image.Code(0x800);
            c.fill(code, target);
            const Refusal r = Refuse(code);
            EXPECT_EQ(r.refused, outside);
            if (!outside) {
                EXPECT_TRUE(r.lines.empty());
                continue;
            }
            ASSERT_EQ(r.lines.size(), 1u);
            EXPECT_EQ(r.lines[0], "Test: Place: the code at " + Hex(code) + " already jumps to " + Hex(away) +
                                      " outside the game (another program changed it), not hooked.");
            EXPECT_EQ(r.outcomes, std::vector<Outcome>{Outcome::HeldByOtherMod});
        }
    }
    // Outside the image, but where no code may run (data, or no access): bytes that only look
    // like a jump.
    for (std::uint8_t* nowhere : {image.outside + 2 * kPage + 0x10, image.outside + kPage + 0x10}) {
        code[0] = 0xE9;
        Put32(code + 1, Rel32(code + 5, nowhere));
        EXPECT_FALSE(Refuse(code).refused);
    }
    // The image's last byte is inside.
    code[0] = 0xE9;
    Put32(code + 1, Rel32(code + 5, image.base + kImageSize - 1));
    EXPECT_FALSE(Refuse(code).refused);

}

// jmp qword [rip+disp32]: the pointer is read in the readable image and in readable memory
// outside it, never on a page without access.
TEST(HeldByOtherMod, JumpThroughAPointerIsReadOnlyWhereMemoryAllows) {
    Image image;
    std::uint8_t* code = image.Code();
    const std::uint8_t jump[6] = {0xFF, 0x25, 0, 0, 0, 0};
    std::memcpy(code, jump, sizeof jump);
    const auto farTarget = reinterpret_cast<std::uintptr_t>(image.outside + 0x20);
    struct Case {
        const char* name;
        std::uint8_t* pointer;
        bool refused;
    };
    std::uint8_t* imageData = image.base + 3 * kPage + 0x10;
    const std::vector<Case> cases = {
        {"pointer in the image's data", imageData, true},
        {"pointer outside the image, readable", image.outside + 0x100, true},
        {"pointer in the image's page without access", image.base + 2 * kPage + 0x10, false},
        {"pointer outside the image, without access", image.outside + kPage + 0x10, false},
        {"pointer straddling into a page without access", image.outside + kPage - 4, false},
        {"pointer in the image straddling into its page without access", image.base + 2 * kPage - 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put32(code + 2, Rel32(code + 6, c.pointer));
        if (c.refused) Put64(c.pointer, farTarget);
        EXPECT_EQ(Refuse(code).refused, c.refused);
    }
    // jmp [rip+0] whose address bytes would run into the page without access: a jump cut short,
    // its address not read.
    std::uint8_t* cut = image.base + 2 * kPage - 10;
    std::memcpy(cut, jump, sizeof jump);
    EXPECT_FALSE(Refuse(cut).refused);
    // A readable pointer to the image's own code: the game's jump, not a mod's.
    Put32(code + 2, Rel32(code + 6, imageData));
    Put64(imageData, reinterpret_cast<std::uintptr_t>(image.Code(0x900)));
    EXPECT_FALSE(Refuse(code).refused);
}

// A jump over a signature's first bytes: its place is found where a jump out of the image stands
// and the rest of the signature holds, nowhere else.
TEST(HeldByOtherMod, SignatureUnderAJumpIsFoundOnlyWhereTheJumpLeavesTheImage) {
    Image image;
    const Site site{"F3 0F 59 43 2C 89 53 50 F3 0F 2C C0", {{.offset = 0, .covered = "<*> 89 53 50 F3 0F 2C C0"}}};
    const std::uint8_t rest[] = {0x89, 0x53, 0x50, 0xF3, 0x0F, 0x2C, 0xC0};
    // The rest of the signature at three places: behind a jump into the image, behind a jump
    // out of it, and behind a 5-byte instruction that is no jump.
    std::uint8_t* inside = image.Code(0x100);
    std::uint8_t* held = image.Code(0x200);
    std::uint8_t* plain = image.Code(0x300);
    for (std::uint8_t* at : {inside, held, plain}) std::memcpy(at + 5, rest, sizeof rest);
    inside[0] = held[0] = 0xE9;
    Put32(inside + 1, Rel32(inside + 5, image.Code(0xA00)));
    Put32(held + 1, Rel32(held + 5, image.outside));
    const std::uint8_t mov[5] = {0xB8, 1, 2, 3, 4};
    std::memcpy(plain, mov, sizeof mov);
    EXPECT_EQ(HeldPlaceOf(site), held);

    // A jump out of the image in front of bytes that are not the signature's rest: no place.
    held[5] = 0x8B;
    EXPECT_EQ(HeldPlaceOf(site), nullptr);
    held[5] = 0x89;

    Seen seen;
    Observer = &seen;
    vlog::Capture capture;
    EXPECT_TRUE(RefuseIfSignatureHeld("Test: Signature", site));
    Observer = nullptr;
    ASSERT_EQ(capture.Messages().size(), 1u);
    EXPECT_EQ(capture.Messages()[0], "Test: Signature: the code at " + Hex(held) + " already jumps to " +
                                         Hex(image.outside) + " outside the game (another program changed it), not hooked.");
    EXPECT_EQ(seen.outcomes, std::vector<Outcome>{Outcome::HeldByOtherMod});
}

// Another mod's jump of each form over a signature's first bytes: the place is found for every
// length, 5 to 14 bytes, with the signature's bytes behind the jump.
TEST(HeldByOtherMod, SignatureUnderEachJumpFormIsFound) {
    Image image;
    const char* signature = "F3 0F 59 43 2C 89 53 50 F3 0F 2C C0 66 0F 6E C1 8B 4B 24 89";
    const std::uint8_t code[] = {0xF3, 0x0F, 0x59, 0x43, 0x2C, 0x89, 0x53, 0x50, 0xF3, 0x0F,
                                 0x2C, 0xC0, 0x66, 0x0F, 0x6E, 0xC1, 0x8B, 0x4B, 0x24, 0x89};
    const Site site{signature, {{.offset = 0, .covered = "<*> 89 53 50 F3 0F 2C C0"}}};
    const auto target = reinterpret_cast<std::uintptr_t>(image.outside);
    std::uint8_t* pointer = image.base + 3 * kPage + 0x40;  // in the image's data
    Put64(pointer, target);
    struct Form {
        const char* name;
        std::vector<std::uint8_t> bytes;  // the jump, its target filled in by fill
        void (*fill)(std::uint8_t* at, std::uintptr_t target, const std::uint8_t* pointer);
    };
    const std::vector<Form> forms = {
        {"jmp rel32", {0xE9, 0, 0, 0, 0},
         [](std::uint8_t* at, std::uintptr_t t, const std::uint8_t*) { Put32(at + 1, Rel32(at + 5, reinterpret_cast<const void*>(t))); }},
        {"jmp [rip+disp32] through a pointer", {0xFF, 0x25, 0, 0, 0, 0},
         [](std::uint8_t* at, std::uintptr_t, const std::uint8_t* p) { Put32(at + 2, Rel32(at + 6, p)); }},
        {"mov rax; jmp rax", {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0},
         [](std::uint8_t* at, std::uintptr_t t, const std::uint8_t*) { Put64(at + 2, t); }},
        {"jmp [rip+0] and its address", {0xFF, 0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         [](std::uint8_t* at, std::uintptr_t t, const std::uint8_t*) { Put64(at + 6, t); }},
        {"push; mov [rsp+4]; ret", {0x68, 0, 0, 0, 0, 0xC7, 0x44, 0x24, 0x04, 0, 0, 0, 0, 0xC3},
         [](std::uint8_t* at, std::uintptr_t t, const std::uint8_t*) {
             Put32(at + 1, static_cast<std::uint32_t>(t));
             Put32(at + 9, static_cast<std::uint32_t>(t >> 32));
         }},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        std::memset(image.Code(0), 0xCC, kPage);
        std::uint8_t* place = image.Code(0x300);
        std::memcpy(place, code, sizeof code);
        std::memcpy(place, form.bytes.data(), form.bytes.size());
        form.fill(place, target, pointer);
        EXPECT_EQ(HeldPlaceOf(site), place);
    }
}

}  // namespace
