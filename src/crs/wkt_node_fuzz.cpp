// libFuzzer entry: untrusted bytes through the WKT tree parser and printer.
#include <cstddef>
#include <cstdint>

#include "crs/testing/wkt_fuzz_body.h"

using namespace orb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzWktNode(data, size);
    return 0;
}
