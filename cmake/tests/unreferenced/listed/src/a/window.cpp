/*
 * Defines an installer with an empty body and a function returning 2.
 */
#include "a/window.h"

void installBoxes() {}

int addedLater() {
    return 2;
}
