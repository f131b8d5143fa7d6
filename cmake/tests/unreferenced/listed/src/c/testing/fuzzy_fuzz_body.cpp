/*
 * Passes on fuzzedOnly's value without taking any input of its own.
 */
#include "c/fuzzy.h"

int fuzzBody() {
    return fuzzedOnly();
}
