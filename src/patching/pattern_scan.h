#pragma once
// The search the fixes call: the whole game image, or the start's index of it while that holds
// the signature. Portable: no <windows.h>.

#include <cstdint>

// The lowest-addressed match of the signature in the image at base (its extent is the
// SizeOfImage of its own PE header), or null. While the start's index of the image holds the
// signature (patching/index.h), the answer comes from it, the same as the plain scan's.
std::uint8_t* PatternScan(const void* base, const char* signature);
