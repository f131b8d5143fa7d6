/*
 * Ignores the fuzzer's input and returns 0, worked out as 4 - 4.
 */
#include "c/fuzzy.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) {
    return fuzzedOnly() - 4;
}
