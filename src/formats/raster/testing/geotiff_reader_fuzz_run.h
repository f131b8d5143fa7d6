#pragma once

// The body of the GeoTIFF reader fuzz target, shared with the test that replays its corpus:
// opens the bytes as a TIFF, reads every directory's description and, for rasters of at most
// kFuzzMaxSamples samples, all their pixels.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include "formats/raster/geotiff_reader.h"

namespace orb {

inline constexpr uint64_t kFuzzMaxSamples = 1 << 20;
inline constexpr int kFuzzMaxDirectories = 4;

inline void runGeoTiffFuzzInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    TiffReader reader;
    if (!reader.openStream(in) && reader.directory != 0) {
        return;
    }
    for (int d = 0; d < kFuzzMaxDirectories; ++d) {
        if (d > 0 && !reader.setDirectory(d)) {
            break;
        }
        const uint64_t samples =
            uint64_t{reader.width} * reader.height *
            static_cast<uint64_t>(reader.channelCount < 0 ? 0 : reader.channelCount);
        if (reader.dataType == ImageDataType::None || samples > kFuzzMaxSamples) {
            continue;
        }
        Image out;
        try {
            reader.readRegion(0, 0, reader.width, reader.height, out);
            if (reader.width > 2 && reader.height > 2) {
                reader.readRegion(1, 1, reader.width - 2, reader.height - 2, out);
            }
        } catch (const std::exception&) {
            // The documented allocation errors.
        }
    }
}

}  // namespace orb
