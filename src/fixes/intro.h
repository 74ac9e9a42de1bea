#pragma once
// Skips the intro logos of MGS 2 and MGS 3.

#include <vector>

void SkipIntroLogos();

struct Site;
// The sites the group may search, for the start's index and the checker.
std::vector<Site> IntroSites();
