#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "formats/raster/testing/geotiff_reader_fuzz_run.h"

namespace orb {
namespace geotiff_reader_fuzz_test {

// Replays the GeoTIFF reader fuzz corpus (src/formats/raster/testdata/fuzz/geotiff_reader_fuzz:
// small rasters made with gdal_create, tiled and striped, compressed, 1-bit, several sample types
// and coordinate systems, band-separated ones among them), whole and cut short at many lengths,
// and with bytes flipped. The band-separated ones:
//   gdal_create -outsize 20 12 -bands 3 -ot UInt16 -burn 7 -burn 500 -burn 65000
//     -a_srs EPSG:32633 -a_ullr 500000 4000120 500200 4000000 -co INTERLEAVE=BAND -co TILED=YES
//     -co BLOCKXSIZE=16 -co BLOCKYSIZE=16 -co COMPRESS=DEFLATE planar_tiled_u16_deflate_utm.tif
//   gdal_create -outsize 21 9 -bands 3 -ot Byte -burn 1 -burn 0 -burn 1 -a_srs EPSG:4326
//     -a_ullr 10 50 10.21 49.91 -co NBITS=1 -co INTERLEAVE=BAND -co BLOCKYSIZE=4
//     -co COMPRESS=LZW planar_striped_onebit_lzw.tif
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

}  // namespace geotiff_reader_fuzz_test

}  // namespace orb
