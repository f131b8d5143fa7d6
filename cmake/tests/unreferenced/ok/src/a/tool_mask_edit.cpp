/*
 * Defines the step whose constant 5 becomes the result of toolRun.
 */
#include "a/tool.h"

int toolMaskStep() {
    return 5;
}
