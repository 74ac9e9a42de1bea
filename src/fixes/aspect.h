#pragma once
// The 3D picture's proportions on any screen shape, and the field of view on narrow screens.

void FixAspectAndFOV();
