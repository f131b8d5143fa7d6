// libFuzzer target: arbitrary bytes loaded as a zipped project.
#include <cstddef>
#include <cstdint>

#include "project/loading/testing/project_archive_reader_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)orb::runProjectArchiveFuzzInput(data, size);
    return 0;
}
