#pragma once
// Skips the intro logos of MGS 2 and MGS 3.

#include <vector>

void SkipIntroLogos();

struct FixStep;
// The group's steps, in the order it runs them: what each serves and needs.
std::vector<const FixStep*> IntroSteps();
