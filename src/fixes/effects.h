#pragma once
// MGS 2: screen effects follow the render resolution (three detours found from one signature).

#include <cstdint>
#include <vector>

extern "C" {
// The game's two effect constants, scaled to the screen; the caves load them in their place.
extern float fEffectsScaleX;
extern float fEffectsScaleY;

void EffectsScaleXCave();
void EffectsScaleX2Cave();
void EffectsScaleYCave();
extern std::uintptr_t EffectsScaleXReturn;
extern std::uintptr_t EffectsScaleX2Return;
extern std::uintptr_t EffectsScaleYReturn;
}

// The horizontal constant over 1280 / width (the HUD width with the HUD fix, else the screen's).
float EffectsScaleX(float gameConstant);
// The vertical constant over 720 / height, or over 1280 / width with the HUD fix on a screen
// narrower than 16:9.
float EffectsScaleY(float gameConstant);

void ScaleEffects();

struct FixStep;
// The group's steps, in the order it runs them: what each serves and needs.
std::vector<const FixStep*> EffectsSteps();
