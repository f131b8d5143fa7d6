// libFuzzer entry: untrusted bytes through the front end as format EXR.
// Seed corpus (testdata/fuzz/exr): 12 x 9 files written with the OpenEXR 3.1 library -- half RGBA
// scanline files in every compression (none, rle, zips, zip, piz, pxr24, b44, dwaa), a float
// depth channel, two UINT channels, layered channels in a shifted data window, and tiled files
// (one level, mipmap rounded up, ripmap) with 4 x 4 tiles; and six whose data window was widened
// by 100 columns beyond what their blocks hold (uncompressed, ZIP, PIZ, PXR24, B44 and DWAA),
// refused at open or at the read of their first block; and an attribute's size forged to 1.6 GB
// in a PIZ file, whose header OpenEXR's core decoder reads too.
#include <cstddef>
#include <cstdint>

#include "image/formats/testing/fuzz_decode.h"

using namespace orb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzDecodeImage(data, size, ImageFormat::EXR);
    return 0;
}
