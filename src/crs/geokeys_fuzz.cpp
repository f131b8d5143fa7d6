// libFuzzer target: GeoKeys from arbitrary directories, double lists and texts.
#include "crs/testing/geokeys_fuzz_run.h"

using namespace orb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    runGeoKeysFuzzInput(data, size);
    return 0;
}
