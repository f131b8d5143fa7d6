#pragma once

// Test support of the raster reader tests: a page of counting samples, and a fixture that writes
// pages into a GeoTIFF file of a scratch folder.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crs/testing/geotiff_fixture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb::raster_test {

// A U16 page whose sample (x, y, c) is x + 100 * y + 10000 * c.
inline geotiff_fixture::Page countingPage(uint32_t width, uint32_t height, uint16_t samples = 1) {
    geotiff_fixture::Page page;
    page.width = width;
    page.height = height;
    page.samples = samples;
    page.bits = 16;
    page.sampleFormat = SAMPLEFORMAT_UINT;
    std::vector<uint16_t> values;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (uint16_t c = 0; c < samples; ++c) {
                values.push_back(static_cast<uint16_t>(x + 100 * y + 10000 * c));
            }
        }
    }
    page.pixels.resize(values.size() * 2);
    std::memcpy(page.pixels.data(), values.data(), page.pixels.size());
    return page;
}

// Writes pages into GeoTIFF files of a scratch folder of its own.
class TiffReaderTest : public ::testing::Test {
  protected:
    std::string write(const std::vector<geotiff_fixture::Page>& pages,
                      const std::string& name = "t.tif") {
        const std::string path = dir / name;
        EXPECT_TRUE(geotiff_fixture::write(path, pages));
        return path;
    }
    ScratchDirectory dir;
};

}  // namespace orb::raster_test
