#pragma once
// MGS 2: screen effects follow the render resolution (three detours found from one signature).

void ScaleEffects();
