// libFuzzer entry: untrusted bytes through the front end as format TIFF (also DNG).
//
// Seed corpus in testdata/fuzz/tiff/: a 12 x 9 RGB gradient, a 16-bit grey ramp and a float ramp
// made with `raw2tiff -L`, then `tiffcp` with -c none|lzw|lzw:2|zip|packbits|jpeg, -t -w 16 -l 16,
// -p separate, -B and two inputs (two-pages.tif); palette.tif by `tiffmedian -C 16`,
// bilevel.tif by `tiff2bw` + `tiffdither`, exif-gps.tif by `exiftool -ExposureTime=1/250
// -GPSLatitude=48.5 -GPSLatitudeRef=N -Make=Test`; the two .dng files (16-bit raw behind an RGB
// preview with a SubIFD, and a 12-bit raw with a linearisation table) written with libtiff calls
// like those of dng_test.cpp.
#include <cstddef>
#include <cstdint>

#include "image/formats/testing/fuzz_decode.h"

using namespace orb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzDecodeImage(data, size, ImageFormat::TIFF);
    return 0;
}
