#pragma once
// Mouse cursor, background input, anisotropic filtering, mouse sensitivity, texture buffer.

void FixInputAndRendering();
