#include "fixes/hud.h"

void FixHUD() {}
