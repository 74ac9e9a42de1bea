#pragma once
// Mouse cursor, background input, anisotropic filtering, mouse sensitivity, texture buffer.

#include <cstdint>
#include <vector>

extern "C" {
// Anisotropic filtering: the cave stores the configured anisotropy into the sampler description
// the game compares, and compares with the anisotropic filter instead of the game's.
void AnisotropicFilteringCave();
// The address of the game's own variable that points to its render backend (not its value): the
// cave reads the game's variable each time it runs.
extern std::uintptr_t gpRenderBackend;
extern std::uintptr_t AnisotropicFilteringReturn;

// Mouse sensitivity: the caves scale the mouse value in xmm0 before the game converts it.
void MouseSensitivityXCave();
void MouseSensitivityYCave();
extern std::uintptr_t MouseSensitivityXReturn;
extern std::uintptr_t MouseSensitivityYReturn;
}

void FixInputAndRendering();

struct FixStep;
// The group's steps, in the order it runs them: what each serves and needs.
std::vector<const FixStep*> InputSteps();
