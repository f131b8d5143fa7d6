/*
 * Returns the constant 5 to callers and keeps no state.
 */
#include "d/script.h"

int scriptedOnly() {
    return 5;
}
