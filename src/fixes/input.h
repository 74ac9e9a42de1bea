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

// The largest texture buffer size the step writes: from 4096 MB on a size does not fit the 32-bit
// immediate (4096 MB would make it 0), and the game keeps its own.
inline constexpr int kLargestTextureBufferMB = 4095;

struct FixStep;
// The group's steps, in the order it runs them: what each serves and needs.
std::vector<const FixStep*> InputSteps();
