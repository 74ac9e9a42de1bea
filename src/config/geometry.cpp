/*
 * Turns the configured or desktop resolution into the screen's aspect ratio and a centred 16:9 HUD
 * area, kept in globals as floats and as whole pixels. DeriveGeometry takes iCustomResX and
 * iCustomResY as its input, so the settings must be read first. It also writes back to the
 * settings: a desktop size replaces a missing one, and bAspectFix and bHUDFix go off where there
 * is nothing to correct, with the reason left in WideFixesCut.
 */
#include "config/geometry.h"

#include <climits>

#include <windows.h>

#include "config/settings.h"
#include "base/log.h"

extern "C" {
// The extern declaration in geometry.h gives this const external linkage; without it the name
// would stay local to this file.
const float fNativeAspect = 16.0f / 9.0f;
float fScreenWidth = 0.0f;
float fScreenHeight = 0.0f;
float fNewAspect = 0.0f;
bool bNarrowAspect = false;
float fAspectMultiplier = 0.0f;
float fHUDWidth = 0.0f;
float fHUDHeight = 0.0f;
float fHUDWidthOffset = 0.0f;
float fHUDHeightOffset = 0.0f;
int iHUDWidth = 0;
int iHUDHeight = 0;
int iHUDWidthOffset = 0;
int iHUDHeightOffset = 0;
}

ScreenCut WideFixesCut = ScreenCut::None;

namespace {

bool SystemDesktopSize(int& right, int& bottom) {
    RECT desktop;
    if (!GetWindowRect(GetDesktopWindow(), &desktop)) return false;
    right = desktop.right;
    bottom = desktop.bottom;
    return true;
}

// Toward zero; a float beyond the int range (only from absurd resolutions) saturates.
int TruncateToInt(float value) {
    // Converting a float outside the int range is undefined, so the bounds are tested first.
    // 2147483648.0f is exact, while INT_MAX has no exact float.
    if (value >= 2147483648.0f) return INT_MAX;
    if (value < -2147483648.0f) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

bool (*QueryDesktopSize)(int& right, int& bottom) = SystemDesktopSize;

void DeriveGeometry() {
    WideFixesCut = ScreenCut::None;
    // One missing side discards both: 1920x0 takes the whole desktop size, not 1920 by the
    // desktop's height.
    if (iCustomResX <= 0 || iCustomResY <= 0) {
        int right = 0;
        int bottom = 0;
        if (!QueryDesktopSize(right, bottom) || right <= 0 || bottom <= 0) {
            bAspectFix = false;
            bHUDFix = false;
            WideFixesCut = ScreenCut::SizeUnknown;
            LOG_INFO("Custom Resolution: Desktop size unavailable, disabling ultrawide fixes.");
            return;
        }
        iCustomResX = right;
        iCustomResY = bottom;
    }

    const float width = static_cast<float>(iCustomResX);
    const float height = static_cast<float>(iCustomResY);
    fScreenWidth = width;
    fScreenHeight = height;
    fNewAspect = width / height;

    if (fNativeAspect > fNewAspect) bNarrowAspect = true;
    // Exact comparison works because division rounds correctly: 1920/1080 and 2560/1440 give the
    // same float as 16/9. 1366x768 gives about 1.7786, so its fixes stay on.
    if (fNewAspect == fNativeAspect) {
        bAspectFix = false;
        bHUDFix = false;
        WideFixesCut = ScreenCut::SixteenByNine;
        LOG_INFO("Config Parse: Aspect ratio is native, disabling ultrawide fixes.");
    }

    fAspectMultiplier = fNewAspect / fNativeAspect;

    // The centred 16:9 area: full height on wider screens, full width on narrower ones.
    if (!bNarrowAspect) {
        // For 3440x1440 the area is 2560x1440, with 440 pixels left free on each side.
        fHUDWidth = height * fNativeAspect;
        fHUDHeight = height;
        fHUDWidthOffset = (width - fHUDWidth) * 0.5f;
        fHUDHeightOffset = 0.0f;
    } else {
        fHUDWidth = width;
        // For 1280x800 the area is 1280x720, with 40 pixels free above and below.
        fHUDHeight = width / fNativeAspect;
        fHUDWidthOffset = 0.0f;
        fHUDHeightOffset = 0.5f * (height - fHUDHeight);
    }

    iHUDWidth = TruncateToInt(fHUDWidth);
    iHUDHeight = TruncateToInt(fHUDHeight);
    iHUDWidthOffset = TruncateToInt(fHUDWidthOffset);
    iHUDHeightOffset = TruncateToInt(fHUDHeightOffset);

    LOG_INFO("Custom Resolution: fNewAspect: %.4f", static_cast<double>(fNewAspect));
    LOG_INFO("Custom Resolution: fAspectMultiplier: %.4f", static_cast<double>(fAspectMultiplier));
    LOG_INFO("Custom Resolution: fHUDWidth: %.4f", static_cast<double>(fHUDWidth));
    LOG_INFO("Custom Resolution: fHUDHeight: %.4f", static_cast<double>(fHUDHeight));
    LOG_INFO("Custom Resolution: fHUDWidthOffset: %.4f", static_cast<double>(fHUDWidthOffset));
    LOG_INFO("Custom Resolution: fHUDHeightOffset: %.4f", static_cast<double>(fHUDHeightOffset));
}
