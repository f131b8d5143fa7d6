#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "crs/testing/geokeys_fuzz_run.h"

namespace orb {
namespace geokeys_fuzz_test {

// Replays the GeoKeys fuzz corpus (src/crs/testdata/fuzz/geokeys_fuzz, files in the fuzz
// target's input layout, written by hand from key sets of real files and of our writer), so
// that every run of the tests goes through it, under the sanitizers when they are on.
TEST(GeoKeysFuzzCorpus, ReplaysEveryInputAndEveryTruncation) {
    const char* root = std::getenv("ORB_SOURCE_DIR");
    const std::filesystem::path folder =
        std::filesystem::path(root ? root : ".") / "src/crs/testdata/fuzz/geokeys_fuzz";
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder << " is missing";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        for (size_t size = 0; size <= bytes.size(); ++size) {
            runGeoKeysFuzzInput(data, size);
        }
        ++files;
    }
    EXPECT_GE(files, 5);
}

}  // namespace geokeys_fuzz_test

}  // namespace orb
