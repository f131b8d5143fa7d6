// libFuzzer target: arbitrary bytes opened as a dense node file held in memory, every node read.
#include <cstddef>
#include <cstdint>

#include "dense/storage/testing/dense_tile_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)orb::runDenseTileFuzzInput(data, size);
    return 0;
}
