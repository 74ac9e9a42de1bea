#pragma once
// Skips the intro logos of MGS 2 and MGS 3.
void SkipIntroLogos();
