// Every read the fix makes stays inside what may be read of the game image. Each site the start
// may search is laid at the very end of a small image with no readable page behind it, so that
// its signature matches there (one byte before the end: the scan's last place) and every check,
// covered code, displacement and constant of its step lies at or past the end. A read past the
// end faults and ends this test program; the fix refuses the site instead.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "config/geometry.h"
#include "config/settings.h"
#include "fixes/common.h"
#include "fixes/display.h"
#include "fixes/effects.h"
#include "fixes/hud.h"
#include "fixes/input.h"
#include "fixes/intro.h"
#include "fixes/view.h"
#include "base/game.h"
#include "base/log.h"
#include "patching/scanner.h"
#include "start.h"

namespace {

constexpr std::uint32_t kPage = 4096;
constexpr std::uint32_t kImageSize = 2 * kPage;

// Two committed pages (headers, then code) and a third reserved behind them, which faults.
struct ImageAtTheEdge {
    std::uint8_t* base = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 3 * kPage, MEM_RESERVE, PAGE_NOACCESS));
    HMODULE previous = GameImage;

    explicit ImageAtTheEdge(const std::vector<std::int32_t>& pattern) {
        VirtualAlloc(base, kImageSize, MEM_COMMIT, PAGE_READWRITE);
        const std::uint32_t ntHeaders = 0x40;
        std::memcpy(base + 0x3C, &ntHeaders, sizeof ntHeaders);
        std::memcpy(base + ntHeaders + 0x50, &kImageSize, sizeof kImageSize);
        // Wildcards as 00; the last byte of the image stays 00 too.
        std::uint8_t* at = Match(pattern);
        for (std::size_t i = 0; i < pattern.size(); ++i) at[i] = pattern[i] < 0 ? 0 : static_cast<std::uint8_t>(pattern[i]);
        DWORD old;
        VirtualProtect(base + kPage, kPage, PAGE_EXECUTE_READ, &old);
        GameImage = reinterpret_cast<HMODULE>(base);
    }
    ~ImageAtTheEdge() {
        GameImage = previous;
        VirtualFree(base, 0, MEM_RELEASE);
    }
    std::uint8_t* Match(const std::vector<std::int32_t>& pattern) const { return base + kImageSize - pattern.size() - 1; }
};

// Every fix on, on a screen narrower than 16:9 (so the field of view is fixed too), in a window.
void EveryFixOn() {
    ResetConfigForTests();
    for (bool* flag : {&bCustomResolution, &bWindowedMode, &bBorderlessMode, &bFramebufferFix, &bSkipIntroLogos,
                       &bDisableBackgroundInput, &bDisableCursor, &bMouseSensitivity, &bAspectFix, &bHUDFix,
                       &bFOVFix}) {
        *flag = true;
    }
    iAnisotropicFiltering = 16;
    iTextureBufferSizeMB = 128;
    fMouseSensitivityXMulti = fMouseSensitivityYMulti = 1.5f;
    iCustomResX = 1280;
    iCustomResY = 1024;
    vlog::Capture quiet;
    DeriveGeometry();
}

TEST(SiteBounds, EverySiteAtTheImagesEndIsReadOnlyInside) {
    const std::vector<Site> sites = StartSites();
    ASSERT_FALSE(sites.empty());
    for (const Site& site : sites) {
        for (const char* exe : {kExeMGS2, kExeMGS3, kExeMG}) {
            SCOPED_TRACE(std::string(exe) + ": " + site.signature);
            const std::vector<std::int32_t> pattern = scanner::ParseSignature(site.signature);
            ImageAtTheEdge image(pattern);
            ASSERT_NE(image.base, nullptr);
            EveryFixOn();
            ExeName = exe;
            vlog::Capture capture;
            for (auto group : {FixResolutionAndWindow, SkipIntroLogos, ScaleEffects, FixAspectAndFOV, FixHUD,
                               FixInputAndRendering}) {
                RunStep({"group", group});
            }
            // Still here: nothing past the end was read. Every line is the fix's own, none a
            // stopped step.
            EXPECT_TRUE(capture.ErrorMessages().empty());
        }
    }
}

// A site at the image's end: one that ends with the image's last byte (its last readable byte)
// lies inside and is hooked or patched; one whose last byte lies past it is refused with a line
// that says so, never as unexpected code at an address with no code.
void TestCave() {}
std::uintptr_t gTestReturn = 0;

std::string Hex(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
    return text;
}

struct Outcomes : FixObserver {
    std::vector<Outcome> seen;
    void Searched(const std::string&, const Site&, const std::uint8_t*) override {}
    void Logged(const std::string&, const std::string&) override {}
    void Wrote(const std::string&, const std::uint8_t*, const std::vector<std::uint8_t>&,
               const std::vector<std::uint8_t>&, int) override {}
    void Failed(const std::string&, Outcome outcome, const void*, const std::string&) override {
        seen.push_back(outcome);
    }
};

TEST(SiteBounds, ASiteThatEndsPastTheImageIsNamedSo) {
    // The byte patches' signature at the scan's last place, one byte before the end: the image's
    // last 14 bytes are then these.
    constexpr const char* kPatched = "C3 C3 C3 C3";
    constexpr const char* kLast14 = "00 00 00 00 00 00 00 00 00 C3 C3 C3 C3 00";
    enum Kind { FixedHook, MeasuredHook, Patch };
    struct Case {
        const char* name;
        Kind kind;
        int fromEnd;                      // the site's address, from the image's end
        std::vector<std::uint8_t> bytes;  // a patch's bytes
        std::vector<std::string> lines;   // with {at} for the site's address
        std::vector<Outcome> outcomes;
    };
    const std::string pastHook = "Test: Site: the site at {at} lies past the end of the game image, not hooked.";
    const std::string pastPatch = "Test: Site: the site at {at} lies past the end of the game image, not patched.";
    const std::vector<Case> cases = {
        {"a 14-byte hook ending with the image's last byte", FixedHook, -14, {},
         {"Test: Site: Hook length is 14 bytes", "Test: Site: Hook address is {at}"}, {}},
        {"a 14-byte hook one byte past it", FixedHook, -13, {}, {pastHook}, {Outcome::PastImageEnd}},
        {"a 14-byte hook at the image's end", FixedHook, 0, {}, {pastHook}, {Outcome::PastImageEnd}},
        {"a measured hook at the image's end", MeasuredHook, 0, {}, {pastHook}, {Outcome::PastImageEnd}},
        {"a measured hook far past it", MeasuredHook, 0x42, {}, {pastHook}, {Outcome::PastImageEnd}},
        {"a patch of the image's last byte", Patch, -1, {0xCC},
         {"Test: Site: Address is {at}", "Test: Site: Patched instruction."}, {}},
        {"a patch of 2 bytes from the image's last byte", Patch, -1, {0xCC, 0xCC}, {pastPatch}, {Outcome::PastImageEnd}},
        {"a patch at the image's end", Patch, 0, {0xCC}, {pastPatch}, {Outcome::PastImageEnd}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageAtTheEdge image(scanner::ParseSignature(kPatched));
        std::uint8_t* const end = image.base + kImageSize;
        std::uint8_t* at = end + c.fromEnd;
        Outcomes outcomes;
        Observer = &outcomes;
        vlog::Capture capture;
        switch (c.kind) {
            case FixedHook:
                PlaceDetour("Test: Site", at,
                            {.offset = 0, .covered = kLast14, .hookLength = 14, .cave = TestCave, .returnTo = &gTestReturn});
                break;
            case MeasuredHook:
                PlaceDetour("Test: Site", at, {.offset = 0, .covered = kLast14, .cave = TestCave, .returnTo = &gTestReturn});
                break;
            case Patch: {
                // Found at the image's end - 5; written at the case's place.
                const BytePatch patch{kPatched, {{1, 1, 1, 1}}, static_cast<int>(at - (end - 5)), c.bytes};
                ApplyBytePatch("Test: Site", patch);
                break;
            }
        }
        Observer = nullptr;
        std::vector<std::string> want;
        for (std::string line : c.lines) {
            if (const std::size_t hole = line.find("{at}"); hole != std::string::npos) line.replace(hole, 4, Hex(at));
            want.push_back(line);
        }
        EXPECT_EQ(capture.Messages(), want);
        EXPECT_EQ(outcomes.seen, c.outcomes);
    }
}

}  // namespace
