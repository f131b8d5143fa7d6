/*
 * Passes on the value of toolMaskStep, which another source defines.
 */
#include "a/tool.h"

int toolRun() {
    return toolMaskStep();
}
