/*
 * Returns the constant 4, which the fuzz entry point subtracts again.
 */
#include "c/fuzzy.h"

int fuzzedOnly() {
    return 4;
}
