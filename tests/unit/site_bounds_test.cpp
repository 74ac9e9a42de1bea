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

}  // namespace
