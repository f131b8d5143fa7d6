/*
 * Returns maskStep's value from viewDraw, and the constant 3 from viewOnlyForMask.
 */
#include "a/view.h"

int viewDraw() {
    return maskStep();
}

int viewOnlyForMask() {
    return 3;
}
