// libFuzzer entry: untrusted bytes through the front end as format PNG.
// Seed corpus (testdata/fuzz/png): 12 x 9 files made with ImageMagick 6.9 from random RGBA
// bytes -- gray of 1, 2, 4, 8 and 16 bits (-define png:color-type=0 -define png:bit-depth=N),
// gray + alpha, RGB and RGBA of 8 and 16 bits, palettes with and without tRNS (PNG8:,
// png:color-type=3), gray and RGB with a tRNS colour (-transparent), an interlaced RGB file
// (-interlace PNG) -- and forged_text_length.png, a fuzzer find (a tEXt chunk claiming 2 GB).
#include <cstddef>
#include <cstdint>

#include "image/formats/testing/fuzz_decode.h"

using namespace orb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzDecodeImage(data, size, ImageFormat::PNG);
    return 0;
}
