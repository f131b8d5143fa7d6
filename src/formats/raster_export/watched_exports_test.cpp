// Compressed exports whose plan passes at its codec's floor and whose output would not fit: the
// exporter judges what its first parts wrote (crs/raster_plan_watch.h) and stops after them,
// naming the file, the size it would take and the free space, having written no more than those
// parts, removing its temporaries and keeping the file it would have replaced. The disk is the
// exporter's freeSpace hook: a disk of `size` bytes that counts the files in the folder as they
// are now (temporaries too), and remembers the most they reached. The content repeats a tile of
// noise, so every part compresses to the same bytes and the judgement is exact.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "crs/raster_plan_watch.h"
#include "formats/raster_export/raster_file_exporter.h"
#include "formats/raster_export/raster_source.h"
#include "formats/raster_export/testing/mercator_colour.h"
#include "formats/raster_export/xyz_tile_exporter.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace watched_exports_test {

using raster_export_test::MercatorColour;
using ::testing::HasSubstr;

// Grey cells of 1 m in Web Mercator from (0, height) to (width, 0), each 1 or 2 as a hash of its
// place within a period of 256 cells says: noise that every 256 x 256 tile repeats. Generated as
// read, so that rasters of many blocks take no memory.
class RepeatingNoise : public RasterLevels {
  public:
    // Cells where `quiet` says hold 1, which compresses to next to nothing.
    using Quiet = std::function<bool(std::uint64_t x, std::uint64_t y)>;
    RepeatingNoise(std::uint64_t width, std::uint64_t height, Quiet quiet = {})
        : crs_(MercatorColour::mercator()),
          width_(width),
          height_(height),
          quiet_(std::move(quiet)) {}
    static unsigned char valueAt(std::uint64_t x, std::uint64_t y) {
        std::uint32_t h = static_cast<std::uint32_t>((x % 256) * 73856093u ^ (y % 256) * 19349663u);
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return static_cast<unsigned char>(1 + (h & 1));
    }
    const CoordinateSystem& crs() const override { return crs_; }
    int levelCount() const override { return 1; }
    std::uint64_t width(int) const override { return width_; }
    std::uint64_t height(int) const override { return height_; }
    vector2<double> topLeft(int) const override { return {0, static_cast<double>(height_)}; }
    vector2<double> bottomRight(int) const override { return {static_cast<double>(width_), 0}; }
    bool findTile(int, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) const override {
        return true;
    }
    bool isElevation() const override { return false; }
    ImageDataType dataType() const override { return ImageDataType::U8; }
    ChannelLayout channelLayout() const override { return ChannelLayout(ChannelLayout::kGray); }
    float noDataValue() const override { return 0; }
    std::shared_ptr<Frame> frame() const override { return nullptr; }
    void readRegion(int, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                    Image& image, typed_image<unsigned char>& mask) const override {
        typed_image<unsigned char> out(w, h, 1);
        mask = typed_image<unsigned char>(w, h, 1);
        for (std::uint64_t r = 0; r < h; ++r) {
            for (std::uint64_t c = 0; c < w; ++c) {
                const bool quiet = quiet_ && quiet_(x + c, y + r);
                out.at(c, r, 0) = quiet ? 1 : valueAt(x + c, y + r);
                mask.at(c, r, 0) = 255;
            }
        }
        out.setChannelLayout(channelLayout());
        image = Image(out);
    }

  private:
    CoordinateSystem crs_;
    std::uint64_t width_, height_;
    Quiet quiet_;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A disk of `size` bytes under `folder`: free is the size less the files there now.
struct FakeDisk {
    std::string folder;
    std::uint64_t size = 0;
    std::uint64_t most = 0;  // the most the files reached when the exporter asked

    std::uint64_t used() const {
        std::uint64_t bytes = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                bytes += entry.file_size();
            }
        }
        return bytes;
    }
    std::function<std::optional<std::uint64_t>(const std::string&)> hook() {
        return [this](const std::string& asked) -> std::optional<std::uint64_t> {
            EXPECT_EQ(asked, folder + "/");
            const std::uint64_t now = used();
            most = std::max(most, now);
            return now >= size ? 0 : size - now;
        };
    }
};

// The exporter of `format` over the source's whole extent at its own cells, in tiles of
// `tile` cells (0: one file).
RasterFileExporter noiseExporter(int format, std::uint64_t width, std::uint64_t height,
                                 std::uint64_t tile) {
    RasterFileExporter e;
    e.setCrs(MercatorColour::mercator());
    e.region = {0, 0, static_cast<double>(width), static_cast<double>(height)};
    e.resolutionX = e.resolutionY = 1;
    e.format = format;
    e.setTileSize(tile, tile);
    return e;
}

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// 64 PNG tiles of 256 x 256, alike: the sample is 16 tiles, after which 48 are left. The disk
// holds the earlier first tile (3 bytes) and, just inside, exactly the 64 tiles beside the
// watch's reserve (a quarter of what is free, on a disk this small); one byte less and the
// export stops once its sample is written, having written just that.
TEST(WatchedExports, TilesWhoseSampleSaysTheRestCannotFitStopAfterTheSample) {
    RasterSource source;
    source.setLevels(std::make_shared<RepeatingNoise>(2048, 2048));
    // One tile's bytes, in a roomy folder.
    std::uint64_t tileBytes = 0;
    {
        ScratchDirectory roomy;
        RasterFileExporter e = noiseExporter(RasterFormatPng, 256, 256, 0);
        e.region = {0, 1792, 256, 2048};  // the first tile's place
        e.write(source, roomy / "one.png", ProgressCallback());
        tileBytes = std::filesystem::file_size(roomy / "one.png");
    }
    ASSERT_GT(tileBytes, 4096u);  // more than the plan counts a file at the least
    for (const bool fits : {true, false}) {
        SCOPED_TRACE(fits ? "just inside" : "just outside");
        ScratchDirectory dir;
        const std::string folder = dir / "out";
        std::filesystem::create_directory(folder);
        const std::string first = folder + "/ortho-0-0.png";
        {
            std::ofstream earlier(first, std::ios::binary);
            earlier << "old";
        }
        // The least free space f whose part beside the reserve, f - f / 4, holds the tiles.
        std::uint64_t free = 64 * tileBytes;
        while (free - free / RasterPlanWatch::kReserveShareOfFree < 64 * tileBytes) {
            ++free;
        }
        FakeDisk disk{folder, 3 + free - (fits ? 0 : 1)};
        RasterFileExporter e = noiseExporter(RasterFormatPng, 2048, 2048, 256);
        e.freeSpace = disk.hook();
        std::string said;
        try {
            e.write(source, folder + "/ortho.png", ProgressCallback());
        } catch (const std::runtime_error& error) {
            said = error.what();
        }
        if (fits) {
            EXPECT_EQ(said, "");
            EXPECT_EQ(namesIn(folder).size(), 64u);
            EXPECT_EQ(std::filesystem::file_size(first), tileBytes);
            continue;
        }
        EXPECT_EQ(said, folder + "/ortho.png of 2048 x 2048 cells refused: it would take about " +
                            rasterPlanBytes(64.0L * tileBytes) +
                            " at the compression of its first 25 %, more than the " +
                            rasterPlanBytes(static_cast<long double>(disk.size - 3)) +
                            " free on the disk of " + folder + "/ less the " +
                            rasterPlanBytes(static_cast<long double>(
                                (disk.size - 3) / RasterPlanWatch::kReserveShareOfFree)) +
                            " kept free for other writers");
        EXPECT_EQ(disk.most, 3 + 16 * tileBytes);  // the sample, and nothing more
        EXPECT_EQ(namesIn(folder), std::set<std::string>{"ortho-0-0.png"});
        EXPECT_TRUE(slurp(first) == "old") << "the earlier tile changed";
    }
}

// One LZW TIFF of 8 x 1 blocks of 4096 x 4096 cells: the sample is two blocks, and on a disk of
// half the file the export stops after them, having written those two blocks and no more.
TEST(WatchedExports, ATiffWhoseFirstBlocksSayItCannotFitStopsAfterThem) {
    RasterSource source;
    source.setLevels(std::make_shared<RepeatingNoise>(8 * 4096, 4096));
    // One block's file, in a roomy folder: its full level and reduced levels.
    std::uint64_t blockFile = 0;
    {
        ScratchDirectory roomy;
        RasterFileExporter e = noiseExporter(RasterFormatTiff, 4096, 4096, 0);
        e.write(source, roomy / "one.tif", ProgressCallback());
        blockFile = std::filesystem::file_size(roomy / "one.tif");
    }
    ScratchDirectory dir;
    const std::string folder = dir / "out";
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/ortho.tif";
    {
        std::ofstream earlier(path, std::ios::binary);
        earlier << "old";
    }
    FakeDisk disk{folder, 4 * blockFile};
    RasterFileExporter e = noiseExporter(RasterFormatTiff, 8 * 4096, 4096, 0);
    e.freeSpace = disk.hook();
    std::string said;
    try {
        e.write(source, path, ProgressCallback());
    } catch (const std::runtime_error& error) {
        said = error.what();
    }
    EXPECT_THAT(said, HasSubstr(path + " of 32768 x 4096 cells refused: it would take about "));
    EXPECT_THAT(said, HasSubstr(" at the compression of its first 25 %, more than the "));
    EXPECT_THAT(said, HasSubstr(" free on the disk of " + folder + "/"));
    // Two blocks of the full level, each less than a file of one block with its levels.
    EXPECT_GT(disk.most, 3 + blockFile);
    EXPECT_LT(disk.most, 3 + 2 * blockFile);
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"ortho.tif"});
    EXPECT_TRUE(slurp(path) == "old") << "the earlier file changed";
}

// XYZ tiles of level 17 (tiles of 306 m) over 4 km of the noise: some 200 tiles that hold data, a
// sample of 16 of them spread over the level written first. On a disk of half of what the
// archive takes the export stops once its sample is written, long before the disk is full, and
// leaves no temporary.
TEST(WatchedExports, TilesOfAPyramidWhoseSampleSaysTheRestCannotFitStopAfterTheSample) {
    RasterSource source;
    source.setLevels(std::make_shared<RepeatingNoise>(4096, 4096));
    const auto exporter = [] {
        XyzTileExporter e;
        e.extent = {0, 0, 4096, 4096};
        e.minLevel = e.maxLevel = 17;
        return e;
    };
    std::uint64_t whole = 0;
    {
        ScratchDirectory roomy;
        XyzTileExporter e = exporter();
        ASSERT_TRUE(e.write(source, roomy / "tiles.zip", ProgressCallback()));
        whole = std::filesystem::file_size(roomy / "tiles.zip");
    }
    ScratchDirectory dir;
    const std::string folder = dir / "out";
    std::filesystem::create_directory(folder);
    FakeDisk disk{folder, whole / 2};
    XyzTileExporter e = exporter();
    e.freeSpace = disk.hook();
    std::string said;
    try {
        (void)e.write(source, folder + "/tiles.zip", ProgressCallback());
    } catch (const std::runtime_error& error) {
        said = error.what();
    }
    EXPECT_THAT(said, HasSubstr(folder + "/tiles.zip of "));
    EXPECT_THAT(said, HasSubstr(" cells refused: it would take about "));
    EXPECT_THAT(said, HasSubstr(" at the compression of its first "));
    EXPECT_THAT(said, HasSubstr(" free on the disk of " + folder + "/"));
    // The sample and the tiles stored beside it on the other threads: a fraction of the disk.
    EXPECT_LT(disk.most, disk.size / 2);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// The least free space f whose part beside the watch's reserve (a quarter of it on these small
// disks) holds `bytes`.
std::uint64_t freeHolding(long double bytes) {
    auto free = static_cast<std::uint64_t>(bytes);
    while (static_cast<long double>(free - free / RasterPlanWatch::kReserveShareOfFree) < bytes) {
        free += 1 + (free >> 20);
    }
    return free;
}

// Rasters whose northern half compresses to next to nothing and whose southern half is noise,
// and the opposite: the watch's sample is spread over the rows, so that what the parts written
// first say stands for the whole. Noise first, on a disk that holds the whole with a quarter to
// spare: the export is written (its first parts alone, all noise, would say it cannot fit). The
// quiet half first, on a disk that holds half of it: the export stops once its sample is
// written, having written a quarter of it (its first parts alone, all quiet, would let it go on
// until its reserve stopped it, with half written). PNG tiles of 512 x 512 (64 files, a sample of
// 16, whose noise takes far more than the plan's floor), and one LZW TIFF of 8 blocks of 4096 x
// 4096 cells down (a sample of 2, rows 2 and 6).
TEST(WatchedExports, TheSampleStandsForRowsThatCompressUnlike) {
    struct Case {
        const char* what;
        int format;
        std::uint64_t width, height, tile;
        bool noiseFirst;
        long double room;  // the share of the whole beside the reserve
    } const cases[] = {
        {"PNG tiles, noise first", RasterFormatPng, 4096, 4096, 512, true, 1.25},
        {"PNG tiles, the quiet half first", RasterFormatPng, 4096, 4096, 512, false, 0.5},
        {"a TIFF, noise first", RasterFormatTiff, 4096, 8 * 4096, 0, true, 1.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RasterSource source;
        const std::uint64_t half = c.height / 2;
        const bool noiseFirst = c.noiseFirst;
        source.setLevels(std::make_shared<RepeatingNoise>(
            c.width, c.height, [half, noiseFirst](std::uint64_t, std::uint64_t y) {
                return (y >= half) == noiseFirst;
            }));
        const std::string name = c.format == RasterFormatPng ? "ortho.png" : "ortho.tif";
        std::uint64_t whole = 0;
        {
            ScratchDirectory roomy;
            RasterFileExporter e = noiseExporter(c.format, c.width, c.height, c.tile);
            e.freeSpace = nullptr;
            e.write(source, roomy / name, ProgressCallback());
            for (const auto& entry : std::filesystem::directory_iterator(roomy.path())) {
                whole += entry.file_size();
            }
        }
        ScratchDirectory dir;
        const std::string folder = dir / "out";
        std::filesystem::create_directory(folder);
        FakeDisk disk{folder, freeHolding(c.room * whole)};
        RasterFileExporter e = noiseExporter(c.format, c.width, c.height, c.tile);
        e.freeSpace = disk.hook();
        std::string said;
        try {
            e.write(source, folder + "/" + name, ProgressCallback());
        } catch (const std::runtime_error& error) {
            said = error.what();
        }
        if (c.room > 1) {
            EXPECT_EQ(said, "");
            EXPECT_FALSE(std::filesystem::is_empty(folder));
            continue;
        }
        EXPECT_THAT(said, HasSubstr(" at the compression of its first 25 %, more than the "));
        EXPECT_LT(disk.most, whole * 3 / 8) << said;  // a quarter, never half
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
}

// 64 PNG tiles of 512 x 512 whose sample (the 16 tiles sampledFirst puts first) holds 1 in every
// cell while every other tile is noise: the rest compresses far worse than the tiles written
// first say. On a disk that holds half of the whole beside the reserve, the sample lets the
// export go on; once the rest at the plan's floor no longer fits beside the reserve, or the
// reserve is reached, it stops: the files never took the reserve, less one tile (the step of a
// tile export), and the folder is left empty.
TEST(WatchedExports, RestThatCompressesWorseThanTheSampleNeverTakesTheReserve) {
    const std::vector<size_t> order = sampledFirst(1, 64, 16);
    const std::set<size_t> sample(order.begin(), order.begin() + 16);
    RasterSource source;
    source.setLevels(
        std::make_shared<RepeatingNoise>(4096, 4096, [sample](std::uint64_t x, std::uint64_t y) {
            return sample.count(static_cast<size_t>((4095 - y) / 512 * 8 + x / 512)) > 0;
        }));
    std::uint64_t whole = 0, noiseTile = 0;
    {
        ScratchDirectory roomy;
        RasterFileExporter e = noiseExporter(RasterFormatPng, 4096, 4096, 512);
        e.freeSpace = nullptr;
        e.write(source, roomy / "ortho.png", ProgressCallback());
        for (const auto& entry : std::filesystem::directory_iterator(roomy.path())) {
            whole += entry.file_size();
            noiseTile = std::max<std::uint64_t>(noiseTile, entry.file_size());
        }
    }
    ScratchDirectory dir;
    const std::string folder = dir / "out";
    std::filesystem::create_directory(folder);
    FakeDisk disk{folder, freeHolding(whole / 2.0L)};
    const std::uint64_t reserve = disk.size / RasterPlanWatch::kReserveShareOfFree;
    RasterFileExporter e = noiseExporter(RasterFormatPng, 4096, 4096, 512);
    e.freeSpace = disk.hook();
    std::string said;
    try {
        e.write(source, folder + "/ortho.png", ProgressCallback());
    } catch (const std::runtime_error& error) {
        said = error.what();
    }
    EXPECT_THAT(said, HasSubstr(folder + "/ortho.png of 4096 x 4096 cells refused: "));
    EXPECT_THAT(said, HasSubstr(" free on the disk of " + folder + "/ less the " +
                                rasterPlanBytes(reserve) + " kept free for other writers"));
    EXPECT_GT(disk.most, whole / 4);  // it went on past its sample, a few kB
    EXPECT_LE(disk.most, disk.size - reserve + noiseTile);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace watched_exports_test
}  // namespace orb
