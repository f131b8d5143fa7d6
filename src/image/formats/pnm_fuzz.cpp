// libFuzzer entry: untrusted bytes through the front end as format PNM.
#include <cstddef>
#include <cstdint>

#include "image/formats/testing/fuzz_decode.h"

using namespace orb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzDecodeImage(data, size, ImageFormat::PNM);
    return 0;
}
