#pragma once
// The 3D picture's proportions on any screen shape, and the field of view on narrow screens.

#include <cstdint>
#include <vector>

extern "C" {
// The aspect ratio caves return the routine's result themselves; their return variables are
// set like every detour's and read by nobody.
void AspectRatioCave();
void MGS2AspectRatioCave();
void FOVCave();
void MGS2FOVCave();
extern std::uintptr_t AspectRatioReturn;
extern std::uintptr_t MGS2AspectRatioReturn;
extern std::uintptr_t FOVReturn;
extern std::uintptr_t MGS2FOVReturn;
}

void FixAspectAndFOV();

struct FixStep;
// The group's steps, in the order it runs them: what each serves and needs.
std::vector<const FixStep*> ViewSteps();
