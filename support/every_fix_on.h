#pragma once
// The INI with every fix on, as the real-program test (tests/real/run.py) writes it: the start's
// searches with the most signatures, for the tests and benchmarks that run the start on the real
// program. Width and Height 0 take the desktop's size.

inline constexpr const char* kEveryFixOnIni =
    "[Vellorin Parameters]\nInjectionDelay = 0\n"
    "[Custom Resolution]\nEnabled = true\nWidth = 0\nHeight = 0\nWindowed = true\n"
    "Borderless = true\n[Anisotropic Filtering]\nSamples = 16\n"
    "[Framebuffer Fix]\nEnabled = true\n[Skip Intro Logos]\nEnabled = true\n"
    "[Disable Background Input]\nEnabled = true\n[Disable Mouse Cursor]\nEnabled = true\n"
    "[Mouse Sensitivity]\nEnabled = true\nX Multiplier = 1.5\nY Multiplier = 0.5\n"
    "[Texture Buffer]\nSizeMB = 128\n[Fix Aspect Ratio]\nEnabled = true\n"
    "[Fix HUD]\nEnabled = true\n[Fix FOV]\nEnabled = true\n";
