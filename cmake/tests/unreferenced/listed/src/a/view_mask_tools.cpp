/*
 * Supplies a constant step and a function that passes on viewOnlyForMask's value.
 */
#include "a/view.h"

int maskStep() {
    return 1;
}

int maskSpare() {
    return viewOnlyForMask();
}
