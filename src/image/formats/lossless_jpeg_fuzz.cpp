// libFuzzer entry: untrusted bytes as a lossless JPEG stream (header parsing and row decoding).
//
// Seed corpus in testdata/fuzz/lossless_jpeg/: streams made by the encoder of the decoder's tests
// (lossless_jpeg_test_support.h): predictors 1, 4, 6 and 7, 8 to 16 bits, one to four
// components, a subsampled first component, a restart marker on every row, a stray byte after a
// single-component frame header.
#include <cstddef>
#include <cstdint>

#include "image/formats/testing/lossless_jpeg_fuzz_body.h"

using namespace orb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzLosslessJpeg(data, size);
    return 0;
}
