#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "formats/raster/testing/geotiff_reader_fuzz_run.h"

namespace orb {

namespace {

// Replays the GeoTIFF reader fuzz corpus (src/formats/raster/testdata/fuzz/geotiff_reader_fuzz:
// small rasters made with gdal_create, tiled and striped, compressed, 1-bit, several sample types
// and coordinate systems), whole and cut short at many lengths, and with bytes flipped.
TEST(GeoTiffFuzzCorpus, ReplaysEveryInputTruncatedAndDamaged) {
    const char* root = std::getenv("ORB_SOURCE_DIR");
    const std::filesystem::path folder = std::filesystem::path(root ? root : ".") /
                                         "src/formats/raster/testdata/fuzz/geotiff_reader_fuzz";
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder << " is missing";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        for (size_t size = 0; size <= bytes.size(); size += 7) {
            runGeoTiffFuzzInput(data, size);
        }
        runGeoTiffFuzzInput(data, bytes.size());
        for (size_t i = 8; i < bytes.size(); i += 13) {
            std::string damaged = bytes;
            damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
            runGeoTiffFuzzInput(reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size());
        }
        ++files;
    }
    EXPECT_GE(files, 5);
}

}  // namespace

}  // namespace orb
