#pragma once
// HUD, radar and codec portraits in a centred 16:9 area; letterboxing and motion blur.

#include <cstdint>
#include <vector>

extern "C" {
// The HUD scale factors the caves load in place of the game's, written by WriteHUDScales and
// WriteMGS2HUDScales from the display geometry.
extern float fHUDScaleX;
extern float fHUDScaleY;
extern float fMGS2HUDScaleX;
extern float fMGS2HUDScaleY;
extern float fMGS2HUDOffsetY;
// The game variable that the radar height store writes (its rip-relative target).
extern std::uintptr_t RadarHeightOffsetTarget;

void MGS2HUDWidthCave();
void RadarWidthCave();
void RadarWidthOffsetCave();
void RadarHeightOffsetCave();
void CodecPortraitsCave();
void HUDWidthCave();
extern std::uintptr_t MGS2HUDWidthReturn;
extern std::uintptr_t RadarWidthReturn;
extern std::uintptr_t RadarWidthOffsetReturn;
extern std::uintptr_t RadarHeightOffsetReturn;
extern std::uintptr_t CodecPortraitsReturn;
extern std::uintptr_t HUDWidthReturn;
}

// fHUDScaleX and fHUDScaleY (MGS 3, MG1/MG2).
void WriteHUDScales();
// fMGS2HUDScaleX, fMGS2HUDScaleY and fMGS2HUDOffsetY.
void WriteMGS2HUDScales();

void FixHUD();

struct FixStep;
// The group's steps, in the order it runs them: what each serves and needs.
std::vector<const FixStep*> HUDSteps();
