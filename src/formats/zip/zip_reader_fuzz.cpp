// libFuzzer target: arbitrary bytes opened as a zip archive, every entry read.
#include <cstddef>
#include <cstdint>

#include "formats/zip/testing/zip_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orb::runZipReaderFuzzInput(data, size);
    return 0;
}
