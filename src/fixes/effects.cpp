#include "fixes/effects.h"

void ScaleEffects() {}
