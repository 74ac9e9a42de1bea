#pragma once
// HUD, radar and codec portraits in a centred 16:9 area; letterboxing and motion blur.

void FixHUD();
