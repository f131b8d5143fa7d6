// libFuzzer entry: untrusted bytes through the front end as format SGI.
// Seed corpus (testdata/fuzz/sgi): 12 x 9 files made with ImageMagick 6.9 from random bytes and a
// six-colour picture -- gray, RGB and RGBA, verbatim (-compress None) and run-length
// (-compress RLE), RGB of two bytes per sample -- plus two written with Python struct: a
// two-byte run-length file and a one-byte run-length file whose rows share their data.
#include <cstddef>
#include <cstdint>

#include "image/formats/testing/fuzz_decode.h"

using namespace orb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzDecodeImage(data, size, ImageFormat::SGI);
    return 0;
}
