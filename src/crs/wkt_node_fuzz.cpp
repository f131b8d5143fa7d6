// libFuzzer entry: untrusted bytes through the WKT tree parser and printer.
#include <cstddef>
#include <cstdint>

#include "crs/wkt_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzWktNode(data, size);
    return 0;
}
