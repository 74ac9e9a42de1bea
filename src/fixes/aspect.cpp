/*
 * FixAspectAndFOV has an empty body, so calling it changes nothing.
 */
#include "fixes/aspect.h"

void FixAspectAndFOV() {}
