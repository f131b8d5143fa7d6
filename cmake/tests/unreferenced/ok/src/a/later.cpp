/*
 * Returns the constant 3 to callers and keeps no state.
 */
#include "a/later.h"

int laterUsed() {
    return 3;
}
