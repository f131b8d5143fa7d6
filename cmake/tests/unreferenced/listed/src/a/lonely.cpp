/*
 * Builds the public result from its own step: 1 + 1 gives 2.
 */
#include "a/lonely.h"

int lonelyStep() {
    return 1;
}

int lonelyFunction() {
    return lonelyStep() + 1;
}
