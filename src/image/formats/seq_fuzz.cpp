// libFuzzer entry: untrusted bytes through the front end as format SEQ.
//
// Seed corpus in testdata/fuzz/seq/: small synthetic Norpix recordings made by the builder of the
// SEQ tests (seq_test_support.h): monochrome and Bayer frames, several pattern fields.
#include <cstddef>
#include <cstdint>

#include "image/formats/testing/fuzz_decode.h"

using namespace orb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzDecodeImage(data, size, ImageFormat::SEQ);
    return 0;
}
