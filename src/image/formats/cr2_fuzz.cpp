// libFuzzer entry: untrusted bytes through the front end as format CR2.
//
// Seed corpus in testdata/fuzz/cr2/: small synthetic CR2 files made by the builder of the CR2
// tests (cr2_test_support.h): sliced and unsliced strips, an RGGB and a GBRG camera, two and four
// components.
#include <cstddef>
#include <cstdint>

#include "image/formats/testing/fuzz_decode.h"

using namespace orb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzDecodeImage(data, size, ImageFormat::CR2);
    return 0;
}
