// libFuzzer entry: untrusted bytes through the front end as format PNM.
#include <cstddef>
#include <cstdint>

#include "image/fuzz_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzDecodeImage(data, size, ImageFormat::PNM);
    return 0;
}
