// libFuzzer entry: untrusted bytes through the image front end as format JPEG (header listing,
// every listed image of a multi-picture file, own layout and 8-bit RGBA).
//
// Seed corpus in testdata/fuzz/jpeg/, made with libjpeg-turbo's cjpeg from a 16x12 gradient
// (baseline, gray, progressive, restart markers, arithmetic coding, 4:4:4), ImageMagick
// (`convert ... -colorspace CMYK`), exiftool (EXIF, GPS and XMP tags added to the baseline
// file), a two-image MPO assembled by hand (MPF index in both byte orders) and a truncated copy.
#include <cstddef>
#include <cstdint>

#include "image/formats/testing/fuzz_decode.h"

using namespace orb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzDecodeImage(data, size, ImageFormat::JPEG);
    return 0;
}
