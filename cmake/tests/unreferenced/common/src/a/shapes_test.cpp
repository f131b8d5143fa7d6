#include "a/shapes.h"
// Tests do not count as callers: lonely() here does not reach anything.
double lonely() {
    return squared(2);
}
