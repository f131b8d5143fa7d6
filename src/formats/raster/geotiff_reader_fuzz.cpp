// libFuzzer target: the GeoTIFF reader on arbitrary bytes.
#include "formats/raster/testing/geotiff_reader_fuzz_run.h"

using namespace orb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    runGeoTiffFuzzInput(data, size);
    return 0;
}
