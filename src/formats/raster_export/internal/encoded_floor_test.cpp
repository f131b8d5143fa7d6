// The floors of compressed output measured through the exporters that write it: the program's
// most compressible content (one value everywhere, bands of no-data between bands of one value,
// a raster of no-data but a block) exported in every compressed form, each output above the
// floor its plan counted (never refused though it fits) and the best within ten times of it (so
// that a plan absurd by orders of magnitude is still refused); an uncompressed TIFF as its plan
// counts it, its directories aside. The floor a plan counted is found where it stops being
// refused, on the exporters' own seam for the disk's room.

#include "formats/raster_export/internal/encoded_floor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/raster_export/kmz_exporter.h"
#include "formats/raster_export/mbtiles_exporter.h"
#include "formats/raster_export/raster_file_exporter.h"
#include "formats/raster_export/raster_source.h"
#include "formats/raster_export/testing/mercator_colour.h"
#include "formats/raster_export/world_wind_exporter.h"
#include "formats/raster_export/xyz_tile_exporter.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace encoded_floor_test {

using raster_export_test::MercatorColour;

// What the cells hold: one value everywhere (white, or 0 m: every byte alike, which no codec
// packs better), bands of 64 rows of it between bands of no-data, or no-data but for a block of
// 64 x 64 cells at the centre.
enum class Content { OneValue, NoDataBands, OneBlockOfData };
constexpr float kNoData = -32767;
constexpr std::uint64_t kSide = 1024;
constexpr std::uint64_t kBand = 64;
constexpr double kPixel = 10;

const char* nameOf(Content c) {
    return c == Content::OneValue      ? "one value"
           : c == Content::NoDataBands ? "bands of no-data"
                                       : "one block of data";
}

// kSide x kSide cells of `content`, colour (RGB, mask 0 where there is no data) or heights, in
// Web Mercator from (1000, 1000 + kSide * kPixel); a window holds a stored tile where it holds
// data, as the components report their tiles.
class ContentLevels : public RasterLevels {
  public:
    ContentLevels(Content content, bool elevation) : content_(content), elevation_(elevation) {}
    const CoordinateSystem& crs() const override { return crs_; }
    int levelCount() const override { return 1; }
    std::uint64_t width(int) const override { return kSide; }
    std::uint64_t height(int) const override { return kSide; }
    vector2<double> topLeft(int) const override { return {1000, 1000 + kSide * kPixel}; }
    vector2<double> bottomRight(int) const override { return {1000 + kSide * kPixel, 1000}; }
    bool findTile(int, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                  std::uint64_t h) const override {
        switch (content_) {
            case Content::OneValue:
                return true;
            case Content::NoDataBands:
                return h >= kBand || (y / kBand) % 2 == 0 || ((y + h - 1) / kBand) % 2 == 0;
            case Content::OneBlockOfData:
                return x < kBlockEnd && x + w > kBlockStart && y < kBlockEnd && y + h > kBlockStart;
        }
        return true;
    }
    bool isElevation() const override { return elevation_; }
    ImageDataType dataType() const override {
        return elevation_ ? ImageDataType::F32 : ImageDataType::U8;
    }
    ChannelLayout channelLayout() const override {
        return ChannelLayout(elevation_ ? ChannelLayout::kGray : ChannelLayout::kRGB);
    }
    float noDataValue() const override { return kNoData; }
    std::shared_ptr<Frame> frame() const override { return nullptr; }
    void readRegion(int, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                    Image& image, typed_image<unsigned char>& mask) const override {
        const auto holds = [this](std::uint64_t c, std::uint64_t r) {
            switch (content_) {
                case Content::OneValue:
                    return true;
                case Content::NoDataBands:
                    return (r / kBand) % 2 == 0;
                case Content::OneBlockOfData:
                    return c >= kBlockStart && c < kBlockEnd && r >= kBlockStart && r < kBlockEnd;
            }
            return true;
        };
        if (elevation_) {
            typed_image<float> out(w, h, 1);
            for (std::uint64_t r = 0; r < h; ++r) {
                for (std::uint64_t c = 0; c < w; ++c) {
                    out.at(c, r, 0) = holds(x + c, y + r) ? 0.0f : kNoData;
                }
            }
            out.setChannelLayout(channelLayout());
            image = Image(out);
            return;
        }
        typed_image<unsigned char> out(w, h, 3);
        mask = typed_image<unsigned char>(w, h, 1);
        for (std::uint64_t r = 0; r < h; ++r) {
            for (std::uint64_t c = 0; c < w; ++c) {
                const bool data = holds(x + c, y + r);
                for (int k = 0; k < 3; ++k) {
                    out.at(c, r, k) = data ? 255 : 0;
                }
                mask.at(c, r, 0) = data ? 255 : 0;
            }
        }
        out.setChannelLayout(channelLayout());
        image = Image(out);
    }

  private:
    static constexpr std::uint64_t kBlockStart = kSide / 2 - kBand / 2;
    static constexpr std::uint64_t kBlockEnd = kSide / 2 + kBand / 2;
    Content content_;
    bool elevation_;
    CoordinateSystem crs_ = MercatorColour::mercator();
};

// The bytes of every file in a folder.
std::uint64_t bytesIn(const std::string& folder) {
    std::uint64_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        bytes += entry.file_size();
    }
    return bytes;
}

// The least room `fits` (true: the plan passed) accepts, found by halving: the plan's bytes.
std::uint64_t floorOf(const std::function<bool(std::uint64_t room)>& fits) {
    std::uint64_t low = 0, high = std::uint64_t{1} << 32;  // refused at low, passes at high
    if (fits(0)) {
        return 0;
    }
    while (high - low > 1) {
        const std::uint64_t middle = low + (high - low) / 2;
        (fits(middle) ? high : low) = middle;
    }
    return high;
}

struct Measured {
    std::uint64_t floor = 0;    // the plan's bytes
    std::uint64_t written = 0;  // what the export wrote
};

// One file export of the content, its plan's floor and the bytes it writes.
Measured measureFile(const RasterSource& source, int format, int compression) {
    const auto exporter = [&] {
        RasterFileExporter e;
        e.setCrs(MercatorColour::mercator());
        e.format = format;
        e.tiffCompression = compression;
        e.region = {1000, 1000, 1000 + kSide * kPixel, 1000 + kSide * kPixel};
        e.resolutionX = e.resolutionY = kPixel;
        return e;
    };
    const std::string name = std::string("raster") + rasterFormatRow(format)->extensions[0];
    Measured m;
    m.floor = floorOf([&](std::uint64_t room) {
        ScratchDirectory out;
        RasterFileExporter e = exporter();
        e.freeSpace = [room](const std::string&) { return room; };
        e.beforeWriting = [](const std::vector<std::string>&) { throw std::runtime_error("fits"); };
        try {
            e.write(source, out / name, ProgressCallback());
        } catch (const std::runtime_error& error) {
            return std::string(error.what()) == "fits";
        }
        return true;
    });
    ScratchDirectory out;
    RasterFileExporter e = exporter();
    e.freeSpace = nullptr;
    e.write(source, out / name, ProgressCallback());
    m.written = bytesIn(out.path());
    return m;
}

// One pyramid export of the content to `name`, its plan's floor and the bytes it writes. A plan
// that passes is stopped at the first tile's progress, or by its watch, while its floor is
// sought.
template <typename Exporter>
Measured measurePyramid(const RasterSource& source, const std::string& name,
                        const std::function<void(Exporter&)>& setUp) {
    Measured m;
    m.floor = floorOf([&](std::uint64_t room) {
        ScratchDirectory out;
        Exporter e;
        setUp(e);
        e.freeSpace = [room](const std::string&) { return room; };
        try {
            (void)e.write(source, out / name, raster_export_test::AbortingProgress(0));
        } catch (const aborted&) {
            return true;
        } catch (const std::runtime_error& error) {
            const std::string said = error.what();
            if (said.find(" kept free for other writers") != std::string::npos) {
                return true;  // the plan passed: its watch then kept the disk's reserve
            }
            if (said.find(" free on the disk of ") == std::string::npos) {
                throw;
            }
            return false;
        }
        return true;
    });
    ScratchDirectory out;
    Exporter e;
    setUp(e);
    e.freeSpace = nullptr;
    EXPECT_TRUE(e.write(source, out / name, ProgressCallback()));
    m.written = bytesIn(out.path());
    return m;
}

// The World Wind and KMZ extents: the content's box in degrees.
constexpr double kDegrees = kPixel / 111320;
constexpr std::array<double, 4> kDegreeBox = {0.009, 0.009, 0.009 + kSide* kDegrees,
                                              0.009 + kSide* kDegrees};

Measured kmz(const RasterSource& s, int format) {
    return measurePyramid<KmzExporter>(s, "ortho.kmz", [format](KmzExporter& e) {
        e.format = format;
        e.extent = kDegreeBox;
        e.pixelSize = {kDegrees, kDegrees};
    });
}

// Every compressed writer on each content: never below its floor, and the best of them within
// kTightest times it; an uncompressed TIFF as counted.
TEST(EncodedFloor, EveryCompressedExportOfTheMostCompressibleContentLiesAboveItsFloor) {
    // The floor may lie this many times below the best a writer reaches: a plan this far past
    // the disk is refused whatever its content.
    constexpr double kTightest = 10;
    struct Case {
        const char* what;
        bool elevation;
        std::function<Measured(const RasterSource&)> measure;
        bool exact;  // uncompressed: written as counted, its directories aside
    };
    const auto file = [](int format, int compression) {
        return [=](const RasterSource& s) { return measureFile(s, format, compression); };
    };
    const std::array<double, 4> box = {1000, 1000, 1000 + kSide * kPixel, 1000 + kSide * kPixel};
    const std::vector<Case> cases = {
        {"DEM TIFF, LZW", true, file(RasterFormatTiff, 5), false},
        {"DEM TIFF, deflate", true, file(RasterFormatTiff, 8), false},
        {"DEM TIFF, old deflate", true, file(RasterFormatTiff, 32946), false},
        {"DEM TIFF, PackBits", true, file(RasterFormatTiff, 32773), false},
        {"DEM TIFF, uncompressed", true, file(RasterFormatTiff, 1), true},
        {"colour TIFF, LZW", false, file(RasterFormatTiff, 5), false},
        {"colour TIFF, deflate", false, file(RasterFormatTiff, 8), false},
        {"colour TIFF, JPEG", false, file(RasterFormatTiff, 7), false},
        {"colour TIFF, PackBits", false, file(RasterFormatTiff, 32773), false},
        {"colour TIFF, uncompressed", false, file(RasterFormatTiff, 1), true},
        {"colour PNG", false, file(RasterFormatPng, 5), false},
        {"colour JPEG", false, file(RasterFormatJpeg, 5), false},
        {"XYZ tiles", false,
         [box](const RasterSource& s) {
             return measurePyramid<XyzTileExporter>(s, "tiles.zip",
                                                    [box](XyzTileExporter& e) { e.extent = box; });
         },
         false},
        {"MBTiles", false,
         [box](const RasterSource& s) {
             return measurePyramid<MbTilesExporter>(s, "tiles.mbtiles",
                                                    [box](MbTilesExporter& e) { e.extent = box; });
         },
         false},
        {"World Wind tiles", false,
         [](const RasterSource& s) {
             return measurePyramid<WorldWindExporter>(
                 s, "layer.zip", [](WorldWindExporter& e) { e.extent = kDegreeBox; });
         },
         false},
        {"KMZ of JPEG and PNG tiles", false, [](const RasterSource& s) { return kmz(s, 4); },
         false},
        {"KMZ of PNG tiles", false, [](const RasterSource& s) { return kmz(s, 3); }, false},
        {"KMZ of JPEG tiles", false, [](const RasterSource& s) { return kmz(s, 2); }, false},
    };
    const Content contents[] = {Content::OneValue, Content::NoDataBands, Content::OneBlockOfData};
    for (const Case& c : cases) {
        double best = std::numeric_limits<double>::infinity();  // the least written / floor
        for (const Content content : contents) {
            SCOPED_TRACE(std::string(c.what) + ", " + nameOf(content));
            RasterSource source;
            source.setLevels(std::make_shared<ContentLevels>(content, c.elevation));
            const Measured m = c.measure(source);
            RecordProperty(
                std::string(c.what) + ", " + nameOf(content),
                std::to_string(m.written) + " written, floor " + std::to_string(m.floor));
            EXPECT_GE(m.written, m.floor);
            ASSERT_GT(m.floor, 0u);
            const double ratio = static_cast<double>(m.written) / static_cast<double>(m.floor);
            if (c.exact) {
                EXPECT_LE(ratio, 1.001);
            }
            best = std::min(best, ratio);
        }
        SCOPED_TRACE(c.what);
        EXPECT_LE(best, kTightest);
    }
}

}  // namespace encoded_floor_test
}  // namespace orb
