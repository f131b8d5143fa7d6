// libFuzzer target: arbitrary bytes read as a PLY point file and as an octree store.
#include <cstddef>
#include <cstdint>

#include "formats/points/testing/point_file_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)orb::runPointFileFuzzInput(data, size);
    return 0;
}
