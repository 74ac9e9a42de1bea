#pragma once
// Display values derived from the resolution: aspect ratio, its factor to 16:9, and the centred
// 16:9 HUD area. 32-bit float arithmetic, one rounding per operation. Caves read these.

extern "C" {
extern const float fNativeAspect;  // 16/9
extern float fScreenWidth;
extern float fScreenHeight;
extern float fNewAspect;
extern bool bNarrowAspect;  // exactly 1 when set: caves compare it with 1
extern float fAspectMultiplier;
extern float fHUDWidth;
extern float fHUDHeight;
extern float fHUDWidthOffset;
extern float fHUDHeightOffset;
extern int iHUDWidth;
extern int iHUDHeight;
extern int iHUDWidthOffset;
extern int iHUDHeightOffset;
}

// Why DeriveGeometry turned bAspectFix and bHUDFix off, if it did: a 16:9 screen needs neither,
// and a screen of unknown size has no shape to fix for.
enum class ScreenCut { None, SixteenByNine, SizeUnknown };
extern ScreenCut WideFixesCut;

// The desktop window's right and bottom edges; false if the system cannot give them.
// Tests replace it to play a desktop of their choosing.
extern bool (*QueryDesktopSize)(int& right, int& bottom);

// The last step of ReadConfig. Without a configured size it takes the desktop's; should that be
// unavailable, the geometry stays zero and the aspect and HUD fixes are turned off.
void DeriveGeometry();
