#pragma once
// Custom resolution, framebuffer, window mode and borderless window.

#include <cstdint>
#include <vector>

extern "C" {
// Borderless window: the caves replace the window style the game passes to its window creation.
void MGS2BorderlessCave();
void BorderlessCave();
extern std::uintptr_t MGS2BorderlessReturn;
extern std::uintptr_t BorderlessReturn;
}

void FixResolutionAndWindow();

struct FixStep;
// The group's steps, in the order it runs them: what each serves and needs.
std::vector<const FixStep*> DisplaySteps();
