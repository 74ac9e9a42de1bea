// The diagnosis on the rows: why the fix's own check would refuse a place (each way SiteMismatch
// and LayoutMismatch can), where a place begins among the instructions and the bytes shown around
// it, and one proposal for the places of a signature that the fix takes in turn. Hand-assembled
// code after int3 padding, each instruction checked with objdump.

#include "diagnosis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patching/detour.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kAt = 0x1010;

Bytes Padded(std::initializer_list<std::pair<std::uint32_t, Bytes>> code) {
    Bytes image(0x3000, 0xCC);
    for (const auto& [at, bytes] : code) std::copy(bytes.begin(), bytes.end(), image.begin() + at);
    return image;
}

// addss xmm0, [rcx+0x60]; cvttss2si eax, xmm4; movss xmm4, [rbx+0x64]; subss xmm4, xmm5
const Bytes kCodec = {0xF3, 0x0F, 0x58, 0x41, 0x60, 0xF3, 0x0F, 0x2C, 0xC4, 0xF3, 0x0F, 0x10, 0x63, 0x64,
                      0xF3, 0x0F, 0x5C, 0xE5};
// jmp short +2; mov eax, 0x01000000; ret; ret
const Bytes kJump = {0xEB, 0x02, 0xB8, 0x00, 0x00, 0x00, 0x01, 0xC3, 0xC3};

// A search whose site the fix refused at kAt, diagnosed: its place there, with its checks.
report::NearPlace Refused(const char* signature, const Bytes& code, const SiteCheck& check) {
    std::vector<report::Row> rows(1);
    rows[0].searches.push_back({.label = "MGS 2: Test", .site = {signature, {check}}, .rva = kAt, .refusedAt = kAt});
    Diagnose(rows, Padded({{kAt, code}}));
    const auto& nearest = rows[0].searches[0].nearest;
    if (nearest.empty() || nearest[0].rva != kAt) {
        ADD_FAILURE() << "no place at the site";
        return {};
    }
    return nearest[0];
}

TEST(Diagnosis, SaysWhyTheFixsCheckWouldRefuse) {
    const char* const codec = "F3 0F ?? ?? ?? F3 0F ?? ?? F3 0F ?? ?? ?? F3 0F ?? ??";
    const struct {
        const char* what;
        const char* signature;
        Bytes code;
        SiteCheck check;
        const char* refusal;  // empty: accepted
    } cases[] = {
        {"the covered code as the site holds it", codec, kCodec,
         {.offset = 0, .covered = "F3 0F 58 41 60 F3 0F 2C C4 F3 0F 10 63 64"}, ""},
        {"a register under the signature's wildcards", codec, kCodec,
         {.offset = 0, .covered = "F3 0F 58 40 60 F3 0F 2C C4 F3 0F 10 63 64"}, "+3: 40 expected, 41 found"},
        {"an instruction of another length than <N>", codec, kCodec,
         {.offset = 0, .covered = "<4> F3 0F 2C C4 F3 0F 10 63 64"}, "+0: an instruction of 5 bytes, the fix expects 4"},
        {"covered code shorter than the hook", codec, kCodec, {.offset = 0, .covered = "F3 0F 58 41 60 F3 0F 2C C4"},
         "the covered code is 9 bytes, the hook 14"},
        {"covered code longer than the hook", codec, kCodec,
         {.offset = 0, .covered = "F3 0F 58 41 60 F3 0F 2C C4 F3 0F 10 63 64 F3"},
         "the covered code runs past the hook's 14 bytes"},
        {"a fixed hook length too short for the jump", codec, kCodec,
         {.offset = 0, .covered = "F3 0F 58 41 60 F3 0F 2C C4", .hookLength = 9},
         "the hook would be 9 bytes, fewer than the jump's 14"},
        {"a byte patch's instruction of another length", "EB ?? B8 00 00 00 01", kJump,
         {.offset = 0, .layout = {{2, 4}}}, "+2: an instruction of 5 bytes, the fix expects 4"},
        {"a byte patch's byte out of its range", "EB ?? B8 00 00 00 01", kJump,
         {.offset = 0, .layout = {{2, 5}, {{0, 0x70, 0x7F}}}}, "+0: EB found, the fix needs 70 to 7F"},
        {"a byte patch's byte not the one value", "EB ?? B8 00 00 00 01", kJump,
         {.offset = 0, .layout = {{2, 5}, {{2, 0xB9, 0xB9}}}}, "+2: B8 found, the fix needs B9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const report::NearPlace place = Refused(c.signature, c.code, c.check);
        ASSERT_EQ(place.checks.size(), 1u);
        EXPECT_EQ(place.checks[0].accepted, std::string(c.refusal).empty());
        EXPECT_EQ(place.checks[0].refusal, c.refusal);
    }
}

TEST(Diagnosis, ShowsWhereAPlaceLiesAmongTheInstructions) {
    // jne rel32 to the ret, mov ecx, 0x01000000, call [rip+0x2010], ret: the texture signature's
    // short jne grown to a near one, its opcode changed and four bytes inserted, is one place at
    // the jump; the byte patch's check there names the grown instruction. The place 4 bytes into
    // the jump, which the check accepts, is listed before it, inside the jump.
    const Bytes code = {0x0F, 0x85, 0x0B, 0x00, 0x00, 0x00, 0xB9, 0x00, 0x00, 0x00,
                        0x01, 0xFF, 0x15, 0x10, 0x20, 0x00, 0x00, 0xC3};
    std::vector<report::Row> rows(1);
    rows[0].searches.push_back({.label = "MG/MG2 | MGS 3: Texture Buffer Size: #0",
                                .site = {"75 ?? B9 00 00 00 01 FF", {{0, {{2, 5}}}}}});
    Diagnose(rows, Padded({{kAt, code}}));
    const auto& nearest = rows[0].searches[0].nearest;
    ASSERT_EQ(nearest.size(), 2u);
    EXPECT_EQ(nearest[0].rva, kAt + 4);
    EXPECT_EQ(nearest[0].inside, kAt);
    const report::NearPlace& place = nearest[1];
    EXPECT_EQ(place.rva, kAt);
    EXPECT_EQ(place.inside, std::nullopt);
    EXPECT_EQ(place.differences, (std::vector<std::string>{"+0: 75 expected, 0F found", "+2: 4 bytes inserted"}));
    EXPECT_FALSE(place.checks[0].accepted);
    EXPECT_EQ(place.checks[0].refusal, "+0: an instruction of 6 bytes, the fix expects 2");
    EXPECT_EQ(place.proposed, "0F ?? ?? ?? ?? ?? B9 00 00 00 01 FF");
    // 16 bytes before the place, through the int3s that follow 16 bytes after it.
    EXPECT_EQ(place.bytesAt, kAt - 16);
    EXPECT_EQ(place.bytes.size(), 16u + 12 + 16);
    std::vector<std::uint32_t> starts;
    for (std::uint32_t at = place.bytesAt; at < kAt; ++at) starts.push_back(at);  // the int3s
    for (const std::uint32_t at : {kAt, kAt + 6, kAt + 11, kAt + 17}) starts.push_back(at);
    for (std::uint32_t at = kAt + 18; at < place.bytesAt + place.bytes.size(); ++at) starts.push_back(at);
    EXPECT_EQ(place.starts, starts);
    const std::string text = report::Format(rows);
    EXPECT_NE(text.find(" | CC | [0F 85 0B 00 00 00 | B9 00 00 00 01 | FF] 15 10 20 00 00 | C3 | CC"), std::string::npos)
        << text;
}

// Two passes of one signature, as Framebuffer's: the first takes the place as it was; the
// second misses the edited one, and its proposal serves both, in the order the fix takes them.
TEST(Diagnosis, OneProposalForTheSharedSignature) {
    // mov eax, [rbx+8]; mov rcx, [rbx+0x10]; add eax, ecx (once edx); mov [rcx+0xC], eax; pop rbx; ret
    const Bytes edited = {0x8B, 0x43, 0x08, 0x48, 0x8B, 0x4B, 0x10, 0x03, 0xC1, 0x89, 0x41, 0x0C, 0x5B, 0xC3};
    Bytes asItWas = edited;
    asItWas[8] = 0xC2;
    const Site site{"8B ?? ?? 48 ?? ?? ?? 03 C2 89 ?? ??", {{0, {{3, 4, 2, 3}}}}, true, 2};
    std::vector<report::Row> rows(2);
    rows[0].label = "MG/MG2 | MGS 2 | MGS 3: Framebuffer 1";
    rows[1].label = "MG/MG2 | MGS 2 | MGS 3: Framebuffer 2";
    rows[0].searches.push_back({.label = rows[0].label, .site = site, .rva = 0x2010});
    rows[1].searches.push_back({.label = rows[1].label, .site = site});
    Diagnose(rows, Padded({{kAt, edited}, {0x2010, asItWas}}));
    EXPECT_EQ(rows[0].searches[0].shared, (std::vector<std::uint32_t>{0x2010}));
    EXPECT_TRUE(rows[0].searches[0].nearest.empty());
    const auto& nearest = rows[1].searches[0].nearest;
    ASSERT_EQ(nearest.size(), 1u);  // the first pass's place is the game's, already taken
    EXPECT_EQ(nearest[0].rva, kAt);
    EXPECT_EQ(nearest[0].proposed, "8B ?? ?? 48 ?? ?? ?? 03 ?? 89 ?? ??");
    EXPECT_EQ(nearest[0].proposedFor, (std::vector<std::uint32_t>{kAt, 0x2010}));
    const std::string text = report::Format(rows);
    const std::string shared = ": a shared signature: the fix takes 2 places with it in turn, each search the first "
                               "match left; the file has 1: 0x2010\n";
    EXPECT_NE(text.find("    MG/MG2 | MGS 2 | MGS 3: Framebuffer 1" + shared), std::string::npos) << text;
    EXPECT_NE(text.find("    MG/MG2 | MGS 2 | MGS 3: Framebuffer 2" + shared), std::string::npos) << text;
    EXPECT_NE(text.find("        proposed signature for all 2 places (0x1010 0x2010), in the order the fix takes "
                        "them: 8B ?? ?? 48 ?? ?? ?? 03 ?? 89 ?? ??\n"),
              std::string::npos)
        << text;
}

// A texture place whose jne grew to jne rel32 beside one as it was, the signature taken at both:
// the place 4 bytes into the grown jump is listed first, and the jump's beside it, only where the
// fix's check accepts the first and its one proposal takes every place the fix takes.
TEST(Diagnosis, KeepsAnAdoptablePlaceInsideTheGrownJump) {
    // jne rel32 / jne rel8 to the ret, mov ecx, 0x01000000, call [rip+0x2010], ret
    const Bytes grown = {0x0F, 0x85, 0x0B, 0x00, 0x00, 0x00, 0xB9, 0x00, 0x00, 0x00,
                         0x01, 0xFF, 0x15, 0x10, 0x20, 0x00, 0x00, 0xC3};
    const Bytes asItWas = {0x75, 0x07, 0xB9, 0x00, 0x00, 0x00, 0x01, 0xFF, 0x15, 0x10, 0x20, 0x00, 0x00, 0xC3};
    const struct {
        const char* what;
        CodeLayout layout;
        int places;
        std::vector<std::uint32_t> listed;
        const char* proposed;  // the first place's
    } cases[] = {
        {"accepted, and its proposal takes both places", {{2, 5}}, 2, {kAt + 4, kAt}, "?? ?? B9 00 00 00 01 FF"},
        {"the fix's check wants a short jump there", {{2, 5}, {{0, 0x70, 0x7F}}}, 2, {kAt}, ""},
        {"a third place that no proposal takes", {{2, 5}}, 3, {kAt}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Site site{"75 ?? B9 00 00 00 01 FF", {{0, c.layout}}, true, c.places};
        std::vector<report::Row> rows(1);
        rows[0].searches.push_back({.label = "MG/MG2 | MGS 3: Texture Buffer Size: #0", .site = site, .rva = 0x2010});
        rows[0].searches.push_back({.label = "MG/MG2 | MGS 3: Texture Buffer Size: #1", .site = site});
        Diagnose(rows, Padded({{kAt, grown}, {0x2010, asItWas}}));
        const auto& nearest = rows[0].searches[1].nearest;
        std::vector<std::uint32_t> listed;
        for (const report::NearPlace& place : nearest) listed.push_back(place.rva);
        EXPECT_EQ(listed, c.listed);
        ASSERT_FALSE(listed.empty());
        EXPECT_EQ(nearest[0].proposed, c.proposed);
    }
}

}  // namespace
