// libFuzzer target: arbitrary bytes read as a tiled model file, as both index stream forms and as
// a tile record.
#include <cstddef>
#include <cstdint>

#include "tiled/testing/tiled_index_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)orb::runTiledIndexFuzzInput(data, size);
    return 0;
}
