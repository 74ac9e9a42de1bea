#include "fixes/input.h"

void FixInputAndRendering() {}
