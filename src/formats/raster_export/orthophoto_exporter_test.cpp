#include "formats/raster_export/orthophoto_exporter.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "crs/raster_plan_watch.h"
#include "formats/raster/testing/gdal_raster_oracle.h"
#include "formats/raster_export/geo_image.h"
#include "formats/raster_export/raster_source.h"
#include "formats/raster_export/testing/terrain_dem.h"
#include "foundation/output_file.h"
#include "foundation/testing/output_faults.h"
#include "foundation/testing/small_filesystem.h"
#include "foundation/testing/special_files.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace orthophoto_exporter_test {

constexpr double kLeft = 500000, kTop = 4000064;  // mosaic of 64 x 64 one-metre pixels

CoordinateSystem utm() {
    CoordinateSystem crs;
    EXPECT_TRUE(crs.init("EPSG::32633"));
    return crs;
}

// Photo pixel (x, y) of photo p: red 10 + x, green 100 + y, blue 7 + p; all of it covered.
struct MemoryPhoto {
    std::int32_t cameraKey;
    vector2<double> topLeft, bottomRight;
    typed_image<unsigned char> pixels;
};

MemoryPhoto photo(std::int32_t key, double left, double top, size_t size, int p) {
    MemoryPhoto m{key, {left, top}, {left + double(size), top - double(size)}, {}};
    m.pixels = typed_image<unsigned char>(size, size, 3);
    for (size_t y = 0; y < size; ++y) {
        for (size_t x = 0; x < size; ++x) {
            m.pixels.at(x, y, 0) = static_cast<unsigned char>(10 + x);
            m.pixels.at(x, y, 1) = static_cast<unsigned char>(100 + y);
            m.pixels.at(x, y, 2) = static_cast<unsigned char>(7 + p);
        }
    }
    return m;
}

// Reads windows of in-memory photos and, like a TIFF decoder, refuses any window that does not
// lie inside the selected raster; the image of photo `failing` cannot be opened (a damaged block).
class MemoryReader : public OrthophotoReader {
  public:
    explicit MemoryReader(const std::vector<MemoryPhoto>& photos, int failing = -1)
        : photos_(photos), failing_(failing) {}
    bool openImage(int p, int level) override { return select(p, level, false); }
    bool openMask(int p, int level) override { return select(p, level, true); }
    vector2<double> origin() const override { return current().topLeft; }
    vector2<double> bottomRight() const override { return current().bottomRight; }
    std::uint64_t width() const override { return current().pixels.width; }
    std::uint64_t height() const override { return current().pixels.height; }
    bool readRegion(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                    Image& out) override {
        ++reads;
        const typed_image<unsigned char>& px = current().pixels;
        if (x > px.width || y > px.height || w > px.width - x || h > px.height - y || w == 0 ||
            h == 0) {
            return false;
        }
        typed_image<unsigned char> window(w, h, mask_ ? 1 : 3);
        for (std::uint64_t r = 0; r < h; ++r) {
            for (std::uint64_t c = 0; c < w; ++c) {
                for (int k = 0; k < window.channels; ++k) {
                    window.at(c, r, k) = mask_ ? 255 : px.at(x + c, y + r, k);
                }
            }
        }
        out = Image(window);
        return true;
    }
    int reads = 0;

  private:
    bool select(int p, int level, bool mask) {
        if (p < 0 || p >= static_cast<int>(photos_.size()) || level != 0 ||
            (p == failing_ && !mask)) {
            return false;
        }
        photo_ = p;
        mask_ = mask;
        return true;
    }
    const MemoryPhoto& current() const { return photos_[static_cast<size_t>(photo_)]; }
    const std::vector<MemoryPhoto>& photos_;
    int failing_ = -1;
    int photo_ = 0;
    bool mask_ = false;
};

class MemoryPhotos : public OrthophotoSet {
  public:
    std::vector<OrthophotoRecord> records() const override {
        std::vector<OrthophotoRecord> out;
        for (const MemoryPhoto& p : photos) {
            out.push_back({p.cameraKey, p.topLeft, p.bottomRight});
        }
        return out;
    }
    std::shared_ptr<OrthophotoReader> createReader() const override {
        return std::make_shared<MemoryReader>(photos, failing);
    }
    std::string expandName(const std::string& pattern, std::int32_t key,
                           int number) const override {
        std::string out = pattern;
        const auto put = [&](const std::string& field, const std::string& value) {
            const size_t at = out.find(field);
            if (at != std::string::npos) {
                out.replace(at, field.size(), value);
            }
        };
        put("{filename}", labels.count(key) ? labels.at(key) : "photo" + std::to_string(key));
        put("{filenum}", std::to_string(number));
        return out;
    }
    std::vector<std::string> inputPaths() const override { return inputs; }
    std::vector<MemoryPhoto> photos;
    std::map<std::int32_t, std::string> labels;
    std::vector<std::string> inputs;
    int failing = -1;  // the photo whose image its readers cannot open
};

RasterSource mosaicSource() {
    typed_image<unsigned char> pixels(64, 64, 3);
    for (size_t y = 0; y < 64; ++y) {
        for (size_t x = 0; x < 64; ++x) {
            for (int k = 0; k < 3; ++k) {
                pixels.at(x, y, k) = 50;
            }
        }
    }
    RasterSource source;
    source.setLevels(std::make_shared<raster_export_test::MemoryColourLevels>(
        pixels, utm(), vector2<double>{kLeft, kTop}, vector2<double>{kLeft + 64, kTop - 64}));
    return source;
}

OrthophotoExporter exporterOverTheMosaic(ImageFormat format) {
    OrthophotoExporter exporter;
    exporter.setCrs(utm());
    exporter.format = format;
    exporter.region = {kLeft, kTop - 64, kLeft + 64, kTop};
    exporter.resolutionX = exporter.resolutionY = 1;
    return exporter;
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        names.push_back(std::filesystem::relative(e.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string gdalSkipReason() {
    return raster_test::gdalToolsMissing();
}

// Each selected photo becomes a GeoTIFF on the export grid, cut to its footprint, that GDAL
// reads with the photo's pixels; a photo reaching past the region is cut at the region's edge.
TEST(OrthophotoExporter, WritesEachPhotoAsAGeoTiffGdalReads) {
    MemoryPhotos photos;
    photos.photos = {photo(4, kLeft + 10, kTop - 24, 20, 0), photo(9, kLeft + 50, kTop - 4, 20, 1),
                     photo(5, kLeft + 30, kTop - 30, 10, 2)};
    ScratchDirectory dir;
    OrthophotoExporter exporter = exporterOverTheMosaic(ImageFormat::TIFF);
    exporter.write(mosaicSource(), photos, {4, 9}, dir / "{filename}.tif", ProgressCallback());
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"photo4.tif", "photo9.tif"}));

    const std::string missing = gdalSkipReason();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    struct Expect {
        const char* name;
        long width, height;
        double left, top;
        int blue;
    };
    // Footprint box + one pixel on the far side, clipped to the 64 x 64 grid.
    for (const Expect& e : {Expect{"photo4.tif", 21, 21, kLeft + 10, kTop - 24, 7},
                            Expect{"photo9.tif", 14, 21, kLeft + 50, kTop - 4, 8}}) {
        SCOPED_TRACE(e.name);
        const std::string path = dir / e.name;
        const raster_test::GdalInfo info = raster_test::gdalInfo(path);
        ASSERT_TRUE(info.ok);
        EXPECT_EQ(info.width, e.width);
        EXPECT_EQ(info.height, e.height);
        EXPECT_EQ(info.bands, 4);
        EXPECT_EQ(info.type, "Byte");
        EXPECT_EQ(info.epsg, 32633);
        ASSERT_EQ(info.geoTransform.size(), 6u);
        EXPECT_DOUBLE_EQ(info.geoTransform[0], e.left);
        EXPECT_DOUBLE_EQ(info.geoTransform[3], e.top);
        EXPECT_DOUBLE_EQ(info.geoTransform[1], 1);
        EXPECT_DOUBLE_EQ(info.geoTransform[5], -1);
        // Output pixels lie on photo pixels: bilinear sampling returns them within rounding.
        for (const auto& [x, y] : std::vector<std::pair<long, long>>{{0, 0}, {5, 3}, {12, 17}}) {
            const std::string where =
                geotiff_fixture::quote(path) + " " + std::to_string(x) + " " + std::to_string(y);
            const std::string values = geotiff_fixture::run(
                "for b in 1 2 3 4; do gdallocationinfo -valonly -b $b " + where + "; done");
            std::istringstream in(values);
            int r = -1, g = -1, b = -1, a = -1;
            in >> r >> g >> b >> a;
            EXPECT_NEAR(r, 10 + x, 1) << x << "," << y;
            EXPECT_NEAR(g, 100 + y, 1) << x << "," << y;
            EXPECT_EQ(b, e.blue);
            EXPECT_EQ(a, 255);
        }
    }
}

// A plan no disk or block holds is refused before any photo is written, naming the template or
// the photo, its size and the cause: the disk's room (the exporter's own seam) just enough for
// the photos' windows and a byte short (uncompressed exactly, compressed at the least their cells
// take), cells of no size, and a photo whose window at 1 mm cells (20001 x 20001) is more than a
// block read whole.
TEST(OrthophotoExporter, PlansNoDiskOrBlockHoldsAreRefusedBeforeAnyPhoto) {
    MemoryPhotos photos;
    photos.photos = {photo(4, kLeft + 10, kTop - 24, 20, 0), photo(9, kLeft + 50, kTop - 4, 20, 1)};
    struct Case {
        const char* what;
        ImageFormat format;
        int compression;  // of a TIFF
        double cell;
        std::optional<std::uint64_t> room;
        std::string said;  // after the folder; "" when written
        double cellY = 0;  // the cells' height, when not `cell`
    };
    // The windows of 21 x 21 and 14 x 21 cells of RGBA, 2940 bytes: as PNG 65 bytes each at the
    // least (its chunks and the deflated rows), as a TIFF one tile of 256 x 256 each, 262144
    // bytes and 8 of place uncompressed, 817 and 8 as LZW.
    const std::vector<Case> cases = {
        {"PNG photos that just fit", ImageFormat::PNG, 5, 1, 130, ""},
        {"PNG photos a byte short", ImageFormat::PNG, 5, 1, 129,
         "{filename}.png of 64 x 64 cells refused: it would take at least 130 bytes compressed, "
         "more than the 129 bytes free on the disk of "},
        {"LZW TIFF photos that just fit", ImageFormat::TIFF, 5, 1, 1650, ""},
        {"LZW TIFF photos a byte short", ImageFormat::TIFF, 5, 1, 1649,
         "{filename}.tif of 64 x 64 cells refused: it would take at least 1.6 kB compressed, "
         "more than the 1.6 kB free on the disk of "},
        {"uncompressed TIFF photos that just fit", ImageFormat::TIFF, 1, 1, 524304, ""},
        {"uncompressed TIFF photos a byte short", ImageFormat::TIFF, 1, 1, 524303,
         "{filename}.tif of 64 x 64 cells refused: it would take 524 kB uncompressed, more than "
         "the 524 kB free on the disk of "},
        {"cells of no size", ImageFormat::PNG, 5, 0, std::uint64_t{1} << 50,
         "{filename}.png refused: its cells of 0 x 0 in WGS 84 / UTM zone 33N are no ground "
         "distance: a cell's sides must be finite and positive"},
        {"a photo past a block", ImageFormat::PNG, 5, 0.001, std::uint64_t{1} << 50,
         "photo4.png of 20001 x 20001 cells refused: one file of 20001 x 20001 cells is read "
         "whole, 1.6 GB of memory, more than the 268435456 cells a block may hold (choose larger "
         "cells)"},
        // A JPEG photo of 3 cells of 10 m by as many rows as libjpeg holds, and one more: the
        // footprint's 20 m in 65499 and 65500 rows, and the row past its far edge.
        {"JPEG photos as tall as JPEG holds", ImageFormat::JPEG, 5, 10, std::uint64_t{1} << 50, "",
         20.0 / 65499},
        {"a JPEG photo a row taller", ImageFormat::JPEG, 5, 10, std::uint64_t{1} << 50,
         "photo4.jpg of 3 x 65501 cells refused: a JPEG holds at most 65500 cells a side (choose "
         "larger cells, or TIFF or PNG)",
         20.0 / 65500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory dir;
        OrthophotoExporter exporter = exporterOverTheMosaic(c.format);
        exporter.resolutionX = c.cell;
        exporter.resolutionY = c.cellY != 0 ? c.cellY : c.cell;
        exporter.tiffCompression = c.compression;
        std::vector<std::string> asked;
        // The plan asks first; what the photos' watch asks as they are written finds the disk
        // roomy: these cases judge the plan.
        exporter.freeSpace = [&](const std::string& folder) -> std::optional<std::uint64_t> {
            asked.push_back(folder);
            return asked.size() == 1 || !c.room ? c.room : std::uint64_t{1} << 50;
        };
        const std::string extension = c.format == ImageFormat::TIFF   ? ".tif"
                                      : c.format == ImageFormat::JPEG ? ".jpg"
                                                                      : ".png";
        std::string said;
        try {
            exporter.write(mosaicSource(), photos, {4, 9}, dir / ("{filename}" + extension),
                           ProgressCallback());
        } catch (const std::runtime_error& e) {
            said = e.what();
        }
        if (c.said.empty()) {
            EXPECT_EQ(said, "");
            EXPECT_EQ(filesIn(dir.path()),
                      (std::vector<std::string>{"photo4" + extension, "photo9" + extension}));
            EXPECT_EQ(asked, std::vector<std::string>(std::max<size_t>(asked.size(), 1),
                                                      dir.path() + "/"));
            continue;
        }
        EXPECT_EQ(said.substr(0, dir.path().size() + 1 + c.said.size()), dir.path() + "/" + c.said);
        EXPECT_TRUE(filesIn(dir.path()).empty()) << said;
    }
}

// The photo window on the export grid: a box just inside the grid reaches its last column and
// row; a box just outside (or beyond it on the near side) gives no pixels instead of a window
// whose size wrapped below zero.
TEST(OrthophotoExporter, PhotoWindowsAreClippedToTheGrid) {
    const vector2<double> tl{0, 100}, br{100, 0};  // 100 x 100 pixels of 1
    struct Case {
        std::array<double, 4> box;
        SourceWindow window;
    };
    const Case cases[] = {
        {{10, 40, 20.5, 60}, {10, 40, 21, 61}},
        {{9.9999999999, 40, 20, 60}, {10, 40, 21, 61}},  // rounding below an edge: on it
        {{90, 0, 99.999, 5}, {90, 95, 100, 100}},        // just inside: last column and row
        {{100.001, 10, 130, 20}, {100, 80, 100, 91}},    // just outside on the right: empty
        {{-50, -40, -1.5, -10}, {0, 100, 0, 100}},       // wholly left of and below the grid
        {{-1e300, -1e300, 1e300, 1e300}, {0, 0, 100, 100}},
        {{0, 0, std::nan(""), 10}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const SourceWindow w = OrthophotoExporter::gridWindow(c.box, 100, 100, tl, br);
        SCOPED_TRACE(::testing::Message()
                     << c.box[0] << " " << c.box[1] << " " << c.box[2] << " " << c.box[3]);
        EXPECT_LE(w.x0, w.x1);
        EXPECT_LE(w.y0, w.y1);
        EXPECT_LE(w.x1, 100u);
        EXPECT_LE(w.y1, 100u);
        EXPECT_EQ(w.width(), c.window.width());
        EXPECT_EQ(w.height(), c.window.height());
        if (c.window.width() > 0 && c.window.height() > 0) {
            EXPECT_EQ(w.x0, c.window.x0);
            EXPECT_EQ(w.y0, c.window.y0);
        }
    }
}

// A block of the photo read partly or wholly beyond its raster reads what lies inside (or
// nothing): the reader is never asked for a window past the raster's edge.
TEST(OrthophotoExporter, BlocksBeyondThePhotoReadOnlyWhatLiesInside) {
    const std::vector<MemoryPhoto> photos = {photo(1, kLeft + 10, kTop - 10, 20, 0)};
    MemoryReader reader(photos);
    const RasterSource source = mosaicSource();
    GeoImage block;
    // Just inside: the block's last column is the photo's last one.
    source.readOrthophotoBlock(block, reader, 0, 4, 4, {kLeft + 26, kTop - 10},
                               {kLeft + 30, kTop - 14}, utm(), 0);
    EXPECT_FALSE(block.empty);
    EXPECT_EQ(block.image.channels, 4);
    EXPECT_EQ(typed_image<unsigned char>(block.image).at(3, 0, 0), 10 + 19);
    // Just outside: the block starts one pixel past the photo's right edge.
    source.readOrthophotoBlock(block, reader, 0, 4, 4, {kLeft + 31, kTop - 10},
                               {kLeft + 35, kTop - 14}, utm(), 0);
    EXPECT_TRUE(block.empty);
    // Far outside, on the near side.
    source.readOrthophotoBlock(block, reader, 0, 4, 4, {kLeft - 40, kTop + 30},
                               {kLeft - 36, kTop + 26}, utm(), 0);
    EXPECT_TRUE(block.empty);
    EXPECT_THROW(source.readOrthophotoBlock(block, reader, 3, 4, 4, {kLeft, kTop},
                                            {kLeft + 4, kTop - 4}, utm(), 0),
                 std::runtime_error);
}

// Camera labels name files, never folders: every output stays in the chosen folder.
TEST(OrthophotoExporter, HostileLabelsStayInTheOutputFolder) {
    struct Case {
        std::string name, confined;
    };
    for (const Case& c : {Case{"a/b", "a_b"}, Case{"..", "_.."}, Case{".", "_."}, Case{"", "_"},
                          Case{"..\\..\\x", ".._.._x"}, Case{"C:x", "C_x"}, Case{"a\nb", "a_b"},
                          Case{"ok..name", "ok..name"}}) {
        EXPECT_EQ(confinedFileName(c.name), c.confined) << c.name;
    }

    MemoryPhotos photos;
    photos.photos = {photo(1, kLeft + 10, kTop - 10, 8, 0), photo(2, kLeft + 20, kTop - 20, 8, 1),
                     photo(3, kLeft + 30, kTop - 30, 8, 2)};
    photos.labels = {{1, "../../escaped"}, {2, "/tmp/absolute"}, {3, ".."}};
    ScratchDirectory root;
    const std::string out = root / "a/b";
    std::filesystem::create_directories(out);
    OrthophotoExporter exporter = exporterOverTheMosaic(ImageFormat::TIFF);
    exporter.write(mosaicSource(), photos, {1, 2, 3}, out + "/{filename}", ProgressCallback());
    EXPECT_EQ(filesIn(root.path()), (std::vector<std::string>{"a", "a/b", "a/b/.._.._escaped",
                                                              "a/b/_..", "a/b/_tmp_absolute"}));
}

// Nothing compared the outputs with the photos or with each other: "{filename}.tif" into the
// folder of TIFF photos replaced them, and two photos of one name from two folders left one
// orthophoto. Both are refused before anything is written, sidecars included.
TEST(OrthophotoExporter, OutputsNeverOverwriteAPhotoOrEachOther) {
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "photos");
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    std::filesystem::create_directories(dir / "out");
    const std::vector<std::string> inputs = {
        dir.write("photos/IMG_1.tif", "photo 1"), dir.write("photos/IMG_2.tif", "photo 2"),
        dir.write("photos/IMG_3.tfw", "photo 3"), dir.write("a/IMG_1.JPG", "photo a"),
        dir.write("b/IMG_1.JPG", "photo b")};
    struct Case {
        const char* name;
        std::map<std::int32_t, std::string> labels;
        std::string pattern;
        bool world;
        const char* message;  // the start of the error; "" when written
    };
    const std::vector<Case> cases = {
        {"the photos' own names",
         {{1, "IMG_1"}, {2, "IMG_2"}},
         dir / "photos/{filename}.tif",
         false,
         "Output would overwrite the photo "},
        {"a world file on a photo",
         {{1, "IMG_3"}, {2, "IMG_4"}},
         dir / "photos/{filename}.tif",
         true,
         "Output would overwrite the photo "},
        {"one name from two folders",
         {{1, "IMG_1"}, {2, "IMG_1"}},
         dir / "out/{filename}.tif",
         false,
         "Two orthophotos would be written to "},
        {"beside the photos under new names",
         {{1, "IMG_1"}, {2, "IMG_2"}},
         dir / "photos/{filename}_ortho.tif",
         false,
         ""},
    };
    for (const Case& c : cases) {
        MemoryPhotos photos;
        photos.photos = {photo(1, kLeft + 10, kTop - 10, 8, 0),
                         photo(2, kLeft + 20, kTop - 20, 8, 1)};
        photos.labels = c.labels;
        photos.inputs = inputs;
        const std::vector<std::string> before = filesIn(dir.path());
        OrthophotoExporter exporter = exporterOverTheMosaic(ImageFormat::TIFF);
        exporter.writeWorld = c.world;
        if (std::string(c.message).empty()) {
            exporter.write(mosaicSource(), photos, {1, 2}, c.pattern, ProgressCallback());
            EXPECT_EQ(filesIn(dir.path()).size(), before.size() + 2) << c.name;
        } else {
            try {
                exporter.write(mosaicSource(), photos, {1, 2}, c.pattern, ProgressCallback());
                ADD_FAILURE() << c.name << ": written";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
            }
            EXPECT_EQ(filesIn(dir.path()), before) << c.name;
        }
        const char* contents[] = {"photo 1", "photo 2", "photo 3", "photo a", "photo b"};
        for (size_t i = 0; i < inputs.size(); ++i) {
            EXPECT_EQ(slurp(inputs[i]), contents[i]) << c.name;
        }
    }
}

// Without an extension a world file would take the image's own name: refused, and nothing of
// that orthophoto is written (its files go in place together or not at all).
// JPEG gets .jgw, BMP a world file named like the image without extension, each line with 16
// significant digits.
TEST(OrthophotoExporter, WorldFilesByFormat) {
    MemoryPhotos photos;
    photos.photos = {photo(1, kLeft + 10.25, kTop - 10, 8, 0)};
    ScratchDirectory dir;
    for (const ImageFormat format : {ImageFormat::JPEG, ImageFormat::BMP}) {
        OrthophotoExporter exporter = exporterOverTheMosaic(format);
        exporter.resolutionX = exporter.resolutionY = 1.0 / 3;
        exporter.region = {kLeft, kTop - 63.9, kLeft + 63.9, kTop};
        exporter.writeWorld = true;
        const std::string name = format == ImageFormat::JPEG ? "p.jpg" : "p.bmp";
        exporter.write(mosaicSource(), photos, {1}, dir / name, ProgressCallback());
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "p.jgw"));
    ASSERT_TRUE(std::filesystem::exists(dir / "p"));
    std::ifstream world(dir / "p");
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(world, line)) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NEAR(std::stod(lines[0]), 1.0 / 3, 1e-9);
    EXPECT_EQ(lines[1], "0");
    EXPECT_NEAR(std::stod(lines[3]), -1.0 / 3, 1e-9);
    for (const int i : {0, 4, 5}) {
        EXPECT_EQ(std::count_if(lines[i].begin(), lines[i].end(), ::isdigit) -
                      (lines[i].rfind("0.", 0) == 0 ? 1 : 0),
                  16)
            << lines[i];
    }

    OrthophotoExporter bare = exporterOverTheMosaic(ImageFormat::BMP);
    bare.writeWorld = true;
    EXPECT_THROW(bare.write(mosaicSource(), photos, {1}, dir / "noext", ProgressCallback()),
                 std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(dir / "noext"));
}

// An orthophoto exported again without a world file leaves none of the earlier export's beside
// it, which would place the new image by the old one's grid.
TEST(OrthophotoExporter, APhotoExportedWithoutAWorldFileKeepsNoEarlierOne) {
    MemoryPhotos photos;
    photos.photos = {photo(1, kLeft + 10.25, kTop - 10, 8, 0)};
    ScratchDirectory dir;
    OrthophotoExporter exporter = exporterOverTheMosaic(ImageFormat::JPEG);
    exporter.writeWorld = true;
    exporter.write(mosaicSource(), photos, {1}, dir / "p.jpg", ProgressCallback());
    ASSERT_TRUE(std::filesystem::exists(dir / "p.jgw"));
    exporter.writeWorld = false;
    exporter.write(mosaicSource(), photos, {1}, dir / "p.jpg", ProgressCallback());
    EXPECT_TRUE(std::filesystem::exists(dir / "p.jpg"));
    EXPECT_FALSE(std::filesystem::exists(dir / "p.jgw"));
}

// A disk that fills after an orthophoto's image, before its world file, says which file and the
// system's reason, where it said "Can't save file: <world file>" alone; nothing is left. The
// full disk is a small filesystem in the child with room for the image only (its size measured
// by the same export in a roomy folder).
TEST(OrthophotoExporterDeathTest, AWorldFileOnAFullDiskNamesItselfAndTheSystemsReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MemoryPhotos photos;
    photos.photos = {photo(1, kLeft + 10.25, kTop - 10, 8, 0)};
    const auto exporter = [] {
        OrthophotoExporter e = exporterOverTheMosaic(ImageFormat::JPEG);
        e.resolutionX = e.resolutionY = 1.0 / 3;
        e.region = {kLeft, kTop - 63.9, kLeft + 63.9, kTop};
        e.writeWorld = true;
        return e;
    };
    ScratchDirectory roomy;
    exporter().write(mosaicSource(), photos, {1}, roomy / "p.jpg", ProgressCallback());
    const std::uint64_t room = std::filesystem::file_size(roomy / "p.jpg");
    ScratchDirectory dir;
    const std::string folder = dir / "out";
    std::filesystem::create_directory(folder);
    const std::string expected = "Can't save file: " + folder + "/p.jgw (No space left on device)";
    const auto child = [&] {
        const std::string why = testing::fullDiskLeaving(folder, 1 << 20, room);
        if (!why.empty()) {
            std::fprintf(stderr, "no small filesystem: %s\n", why.c_str());
            std::_Exit(4);
        }
        std::string said = "no failure";
        try {
            exporter().write(mosaicSource(), photos, {1}, folder + "/p.jpg", ProgressCallback());
        } catch (const std::runtime_error& e) {
            said = e.what();
        }
        if (said != expected) {
            std::fprintf(stderr, "said: %s\n", said.c_str());
            std::_Exit(1);
        }
        std::filesystem::remove(folder + "/filler");
        std::_Exit(std::filesystem::is_empty(folder) ? 0 : 2);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "") << expected;
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// A PNG or JPEG orthophoto whose file the system refuses for a reason the disk's free space does
// not show (a process's file size limit) names the photo's file and the system's reason, and
// leaves nothing; the format's refusal of its own (a writer it lacks) stays without one.
TEST(OrthophotoExporterDeathTest, AnEncodedOrthophotoTheSystemRefusesNamesTheSystemsReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MemoryPhotos photos;
    photos.photos = {photo(1, kLeft + 10, kTop - 10, 20, 0)};
    for (const ImageFormat format : {ImageFormat::PNG, ImageFormat::JPEG}) {
        ScratchDirectory dir;
        const std::string path = dir / (format == ImageFormat::PNG ? "photo1.png" : "photo1.jpg");
        const std::string expected = "Can't export tile: " + path + " (File too large)";
        const auto child = [&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit cap{64, 64};  // less than any orthophoto's header
            if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) {
                std::_Exit(3);
            }
            std::string said = "no failure";
            try {
                exporterOverTheMosaic(format).write(mosaicSource(), photos, {1}, path,
                                                    ProgressCallback());
            } catch (const std::runtime_error& e) {
                said = e.what();
            }
            if (said != expected) {
                std::fprintf(stderr, "said: %s\n", said.c_str());
                std::_Exit(1);
            }
            std::_Exit(std::filesystem::is_empty(dir.path()) ? 0 : 2);
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "") << expected;
    }
}

// An orthophoto refused for a reason of its own says that reason alone, never the system's
// reason of a write that failed before on the thread (a full disk of an earlier export): each
// format's world file that would take the image's own name, the TIFF's through its tiled writer.
TEST(OrthophotoExporter, AFailureNamesItsOwnReasonNotAnEarlierWrites) {
    MemoryPhotos photos;
    photos.photos = {photo(1, kLeft + 10, kTop - 10, 8, 0)};
    const struct {
        ImageFormat format;
        const char* name;
    } cases[] = {
        {ImageFormat::BMP, "noext"}, {ImageFormat::JPEG, "p.jgw"}, {ImageFormat::TIFF, "p.tfw"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        noteOutputFailure("Can't write file: " + std::string(dir / "earlier.tif"),
                          " (No space left on device)");
        OrthophotoExporter exporter = exporterOverTheMosaic(c.format);
        exporter.writeWorld = true;
        try {
            exporter.write(mosaicSource(), photos, {1}, dir / c.name, ProgressCallback());
            ADD_FAILURE() << "written";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Can't save file: " + std::string(dir / c.name));
        }
        EXPECT_TRUE(filesIn(dir.path()).empty());
    }
    clearOutputFailure();
}

// In WGS 84 a PNG orthophoto gets its .pgw, which GDAL takes as the georeference, and a KML
// ground overlay over the same box naming the image beside it.
TEST(OrthophotoExporter, GeographicPngWithWorldFileAndKml) {
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.init("EPSG::4326"));
    typed_image<unsigned char> pixels(40, 20, 3);
    for (size_t y = 0; y < 20; ++y) {
        for (size_t x = 0; x < 40; ++x) {
            for (int k = 0; k < 3; ++k) {
                pixels.at(x, y, k) = 50;
            }
        }
    }
    RasterSource source;
    source.setLevels(std::make_shared<raster_export_test::MemoryColourLevels>(
        pixels, wgs84, vector2<double>{13.0, 46.0}, vector2<double>{13.4, 45.8}));
    MemoryPhotos photos;
    MemoryPhoto p = photo(3, 0, 0, 10, 0);
    p.topLeft = {13.1, 45.95};
    p.bottomRight = {13.2, 45.85};  // ten pixels of 0.01 degrees
    photos.photos = {p};
    ScratchDirectory dir;
    OrthophotoExporter exporter;
    exporter.format = ImageFormat::PNG;
    exporter.region = {13.0, 45.8, 13.4, 46.0};
    exporter.resolutionX = exporter.resolutionY = 0.01;
    exporter.writeKml = true;
    exporter.writeWorld = true;
    exporter.write(source, photos, {3}, dir / "{filename}.png", ProgressCallback());
    EXPECT_EQ(filesIn(dir.path()),
              (std::vector<std::string>{"photo3.kml", "photo3.pgw", "photo3.png"}));
    std::ifstream kmlFile(dir / "photo3.kml");
    const std::string kml((std::istreambuf_iterator<char>(kmlFile)),
                          std::istreambuf_iterator<char>());
    EXPECT_NE(kml.find("<href>photo3.png</href>"), std::string::npos);
    const size_t west = kml.find("<west>");
    ASSERT_NE(west, std::string::npos);
    EXPECT_NEAR(std::stod(kml.substr(west + 6)), 13.1, 1e-9) << kml;

    const std::string missing = gdalSkipReason();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const raster_test::GdalInfo info = raster_test::gdalInfo(dir / "photo3.png");
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.width, 11);  // the footprint's ten pixels and one beyond its far edge
    EXPECT_EQ(info.height, 11);
    EXPECT_EQ(info.bands, 4);
    ASSERT_EQ(info.geoTransform.size(), 6u);
    EXPECT_NEAR(info.geoTransform[0], 13.1, 1e-9);
    EXPECT_NEAR(info.geoTransform[3], 45.95, 1e-9);
    EXPECT_NEAR(info.geoTransform[1], 0.01, 1e-12);
    EXPECT_NEAR(info.geoTransform[5], -0.01, 1e-12);
    const std::vector<double> red = raster_test::gdalValuesAt(dir / "photo3.png", {{4, 2}});
    ASSERT_EQ(red.size(), 1u);
    EXPECT_NEAR(red[0], 10 + 4, 1);
}

// Cameras outside the set get nothing; an empty set writes nothing and ends at 100 %; a format
// without a writer fails with the image's name.
TEST(OrthophotoExporter, SelectionAndFormatsWithoutWriter) {
    MemoryPhotos photos;
    photos.photos = {photo(1, kLeft + 10, kTop - 10, 8, 0), photo(2, kLeft + 20, kTop - 20, 8, 1)};
    ScratchDirectory dir;
    struct Last : ProgressCallback {
        void setProgress(double p) const override { last = p; }
        mutable double last = -1;
    } progress;
    OrthophotoExporter exporter = exporterOverTheMosaic(ImageFormat::TIFF);
    exporter.write(mosaicSource(), photos, {}, dir / "{filenum}.tif", progress);
    EXPECT_TRUE(filesIn(dir.path()).empty());
    EXPECT_EQ(progress.last, 100);
    exporter.write(mosaicSource(), photos, {2}, dir / "{filenum}.tif", progress);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"0.tif"});

    OrthophotoExporter sgi = exporterOverTheMosaic(ImageFormat::SGI);
    try {
        sgi.write(mosaicSource(), photos, {1}, dir / "{filename}.sgi", ProgressCallback());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't export tile: " + std::string(dir / "photo1.sgi"));
    }
}

// Eight photos of 16 x 16 pseudo-random pixels (never 0, which would be no data) in two rows of
// four over the mosaic, each 16 m a side: what a codec cannot squeeze, as a photograph's fine
// detail.
MemoryPhotos noisyPhotos() {
    MemoryPhotos photos;
    std::uint32_t state = 12345;
    for (int i = 0; i < 8; ++i) {
        MemoryPhoto p = photo(i + 1, kLeft + 16 * (i % 4), kTop - 16 * (i / 4), 16, i);
        for (size_t y = 0; y < 16; ++y) {
            for (size_t x = 0; x < 16; ++x) {
                for (int k = 0; k < 3; ++k) {
                    state = state * 1664525u + 1013904223u;
                    p.pixels.at(x, y, k) = static_cast<unsigned char>(1 + (state >> 24) % 255);
                }
            }
        }
        photos.photos.push_back(p);
    }
    return photos;
}

const std::set<std::int32_t> kNoisyCameras = {1, 2, 3, 4, 5, 6, 7, 8};

// The regular files of a folder (temporaries too) and their bytes.
std::map<std::string, std::string> contentsOf(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            out[entry.path().filename().string()] = slurp(entry.path().string());
        }
    }
    return out;
}

// The orthophotos of the set in `format` at cells of `cell` metres, each with its world file.
OrthophotoExporter setExporter(ImageFormat format, double cell) {
    OrthophotoExporter e = exporterOverTheMosaic(format);
    e.resolutionX = e.resolutionY = cell;
    e.writeWorld = true;
    return e;
}

// Eight orthophotos with world files exported at cells of 2 m onto a small disk of their own,
// then again at cells of 1/8 m over them, with room for half of the new set (compressed: the watch
// refuses it once its sample is written) or for all of it but two pages (uncompressed, the images
// judged exactly: the disk fills with the world files):
// the export is refused or fails with the system's reason, and the earlier sixteen files are there
// byte for byte with no temporary beside them, where the photos written before the failure had
// replaced theirs. With the room back the same export replaces every file. The new set's size is
// measured by the same export in a roomy folder; the disk is a tmpfs in the child.
TEST(OrthophotoExporterDeathTest, AnExportThatFailsPartWayLeavesTheEarlierSetByteForByte) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const MemoryPhotos photos = noisyPhotos();
    struct Case {
        const char* what;
        ImageFormat format;
        int compression;   // of a TIFF
        bool half;         // room for half of the new set, else for all of it but two pages
        const char* said;  // in the failure
    };
    const Case cases[] = {
        {"LZW TIFF, half the room", ImageFormat::TIFF, 5, true,
         " at the compression of its first "},
        {"JPEG, half the room", ImageFormat::JPEG, 5, true, " at the compression of its first "},
        // Judged exactly, the images alone: the world files find the disk full.
        {"uncompressed TIFF, two pages short", ImageFormat::TIFF, 1, false,
         " (No space left on device)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pattern =
            c.format == ImageFormat::TIFF ? "{filename}.tif" : "{filename}.jpg";
        ScratchDirectory roomy;
        const auto exporter = [&c](double cell) {
            OrthophotoExporter e = setExporter(c.format, cell);
            e.tiffCompression = c.compression;
            return e;
        };
        exporter(0.125).write(mosaicSource(), photos, kNoisyCameras, roomy / pattern,
                              ProgressCallback());
        // What the new set takes on the tmpfs, which gives each file whole pages.
        const std::uint64_t page = testing::smallFilesystemPage();
        std::uint64_t fresh = 0;
        for (const auto& [name, bytes] : contentsOf(roomy.path())) {
            fresh += (bytes.size() + page - 1) / page * page;
        }
        ASSERT_EQ(contentsOf(roomy.path()).size(), 16u);
        const std::uint64_t room = c.half ? fresh / 2 : fresh - 2 * page;
        ASSERT_GT(room, 8 * page) << fresh;
        ScratchDirectory dir;
        const std::string folder = dir / "out";
        std::filesystem::create_directory(folder);
        const std::string path = folder + "/" + pattern;
        const auto child = [&] {
            const std::string why = testing::mountSmallFilesystem(folder, 16 << 20);
            if (!why.empty()) {
                std::fprintf(stderr, "no small filesystem: %s\n", why.c_str());
                std::_Exit(4);
            }
            exporter(2).write(mosaicSource(), photos, kNoisyCameras, path, ProgressCallback());
            const std::map<std::string, std::string> old = contentsOf(folder);
            const std::string left = testing::leaveRoom(folder, room);
            if (old.size() != 16 || !left.empty()) {
                std::fprintf(stderr, "no earlier set, or no room left: %s\n", left.c_str());
                std::_Exit(5);
            }
            std::string said = "no failure";
            try {
                exporter(0.125).write(mosaicSource(), photos, kNoisyCameras, path,
                                      ProgressCallback());
            } catch (const std::runtime_error& e) {
                said = e.what();
            }
            if (said.find(c.said) == std::string::npos ||
                said.find(folder + "/") == std::string::npos) {
                std::fprintf(stderr, "said: %s\n", said.c_str());
                std::_Exit(1);
            }
            std::map<std::string, std::string> now = contentsOf(folder);
            now.erase("filler");
            if (now != old) {
                for (const auto& [name, bytes] : now) {
                    if (old.count(name) == 0 || old.at(name) != bytes) {
                        std::fprintf(stderr, "not the earlier file: %s\n", name.c_str());
                    }
                }
                std::_Exit(2);
            }
            std::filesystem::remove(folder + "/filler");
            try {
                exporter(0.125).write(mosaicSource(), photos, kNoisyCameras, path,
                                      ProgressCallback());
            } catch (const std::runtime_error& e) {
                std::fprintf(stderr, "with room: %s\n", e.what());
                std::_Exit(6);
            }
            now = contentsOf(folder);
            for (const auto& [name, bytes] : old) {
                if (now.count(name) == 0 || now.at(name) == bytes) {
                    std::fprintf(stderr, "not replaced: %s\n", name.c_str());
                    std::_Exit(3);
                }
            }
            std::_Exit(now.size() == old.size() ? 0 : 7);
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "") << c.what;
    }
}

// One photo of 1024 x 1024 pixels over the whole mosaic, its northern half one grey and its
// southern half noise: the orthophoto's rows written first compress to next to nothing, the rest
// worse than the plan's floor and its start say. Exported at cells of 1/16 m over its earlier
// orthophoto at 1 m, onto a small disk of the child's own with room for half of the new file
// (LZW TIFF of 64 x 64 tiles, and PNG): the watch stops the photo while it is written, the disk's
// lowest free space (asked at every judgement) never under the reserve by more than a step of the
// writer, and the
// refusal names the file and the reserve; the earlier file is there byte for byte and no
// temporary. On a disk that holds the new TIFF beside the reserve, by one page, it replaces the
// earlier file; one page less, it is refused once written. The new file's pages are measured by
// the same export in a roomy folder.
TEST(OrthophotoExporterDeathTest, OneOrthophotoThatCannotFitStopsWhileWrittenWithTheReserveFree) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MemoryPhotos photos;
    {
        MemoryPhoto p{1, {kLeft, kTop}, {kLeft + 64, kTop - 64}, {}};
        p.pixels = typed_image<unsigned char>(1024, 1024, 3);
        std::uint32_t state = 2027;
        for (size_t y = 0; y < 1024; ++y) {
            for (size_t x = 0; x < 1024; ++x) {
                for (int k = 0; k < 3; ++k) {
                    state = state * 1664525u + 1013904223u;
                    p.pixels.at(x, y, k) =
                        y < 512 ? 60 : static_cast<unsigned char>(1 + (state >> 24) % 255);
                }
            }
        }
        photos.photos.push_back(std::move(p));
    }
    enum class Room { Half, JustInside, JustOutside };
    struct Case {
        const char* what;
        ImageFormat format;
        Room room;
        // The most a step of the writer puts on the disk, in the watch's steps: a TIFF's are
        // four of them in cells, which LZW's codes of at most 12 bits a byte grow by half at
        // the most; an encoder's stream is judged every step.
        std::uint64_t steps;
    };
    const Case cases[] = {
        {"LZW TIFF, room for half of it", ImageFormat::TIFF, Room::Half, 6},
        {"PNG, room for half of it", ImageFormat::PNG, Room::Half, 1},
        {"LZW TIFF, just inside", ImageFormat::TIFF, Room::JustInside, 6},
        {"LZW TIFF, just outside", ImageFormat::TIFF, Room::JustOutside, 6},
    };
    const std::uint64_t page = testing::smallFilesystemPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = c.format == ImageFormat::TIFF ? "ortho.tif" : "ortho.png";
        const auto exporter = [&c](double cell) {
            OrthophotoExporter e = exporterOverTheMosaic(c.format);
            e.resolutionX = e.resolutionY = cell;
            e.tiffTileWidth = e.tiffTileHeight = 64;
            return e;
        };
        ScratchDirectory roomy;
        exporter(1.0 / 16).write(mosaicSource(), photos, {1}, roomy / name, ProgressCallback());
        const std::uint64_t fresh = (std::filesystem::file_size(roomy / name) + page - 1) / page;
        // The fewest pages whose part beside the watch's reserve holds the new file.
        std::uint64_t fits = fresh;
        while (fits * page - fits * page / RasterPlanWatch::kReserveShareOfFree < fresh * page) {
            ++fits;
        }
        const std::uint64_t room = (c.room == Room::Half         ? fresh / 2
                                    : c.room == Room::JustInside ? fits
                                                                 : fits - 1) *
                                   page;
        const std::uint64_t reserve = room / RasterPlanWatch::kReserveShareOfFree;
        const std::uint64_t step =
            c.steps * std::min(RasterPlanWatch::kMostStepBytes, reserve / 8) + page;
        ScratchDirectory dir;
        const std::string folder = dir / "out";
        std::filesystem::create_directory(folder);
        const std::string path = folder + "/" + name;
        const auto child = [&] {
            const std::string why = testing::mountSmallFilesystem(folder, 8 << 20);
            if (!why.empty()) {
                std::fprintf(stderr, "no small filesystem: %s\n", why.c_str());
                std::_Exit(4);
            }
            exporter(1).write(mosaicSource(), photos, {1}, path, ProgressCallback());
            const std::map<std::string, std::string> old = contentsOf(folder);
            const std::string left = testing::leaveRoom(folder, room);
            if (old.size() != 1 || !left.empty()) {
                std::fprintf(stderr, "no earlier file, or no room left: %s\n", left.c_str());
                std::_Exit(5);
            }
            std::uint64_t lowest = room;
            OrthophotoExporter e = exporter(1.0 / 16);
            e.freeSpace = [&lowest](const std::string& asked) {
                const std::optional<std::uint64_t> free = availableBytes(asked);
                lowest = std::min(lowest, free.value_or(0));
                return free;
            };
            std::string said = "no failure";
            try {
                e.write(mosaicSource(), photos, {1}, path, ProgressCallback());
            } catch (const std::runtime_error& error) {
                said = error.what();
            }
            std::map<std::string, std::string> now = contentsOf(folder);
            now.erase("filler");
            if (c.room == Room::JustInside) {
                const bool replaced = now.size() == 1 && now.count(name) == 1 &&
                                      now.at(name) != old.at(name) &&
                                      now.at(name) == slurp(roomy / name);
                if (said != "no failure" || !replaced) {
                    std::fprintf(stderr, "said: %s; replaced: %d\n", said.c_str(), replaced);
                    std::_Exit(1);
                }
                std::_Exit(0);
            }
            const std::string cause = path + " of 1024 x 1024 cells refused: with ";
            const std::string disk = " free on the disk of " + folder + "/ less the " +
                                     rasterPlanBytes(static_cast<long double>(reserve)) +
                                     " kept free for other writers";
            if (!said.starts_with(cause) || said.find(disk) == std::string::npos) {
                std::fprintf(stderr, "said: %s\n", said.c_str());
                std::_Exit(1);
            }
            if (lowest + step < reserve) {
                std::fprintf(stderr, "lowest free %llu, under the reserve %llu less a step %llu\n",
                             static_cast<unsigned long long>(lowest),
                             static_cast<unsigned long long>(reserve),
                             static_cast<unsigned long long>(step));
                std::_Exit(2);
            }
            std::_Exit(now == old ? 0 : 3);
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "") << c.what;
    }
}

// A failure part-way through the set, planted three ways: the image of the photo written last
// cannot be opened (a damaged block), the fifth of the set's syncs fails as a disk's I/O error
// would, and a folder stands where the last photo's world file goes. Each leaves the earlier set
// byte for byte and no temporary, where the photos written before it had replaced theirs; with
// the fault lifted, the same export replaces every file.
TEST(OrthophotoExporter, AFailurePartWayThroughTheSetLeavesTheEarlierSetByteForByte) {
    struct Case {
        const char* what;
        std::function<void(MemoryPhotos&, const std::string& folder)> plant, lift;
        std::function<bool(const std::string& said, const std::string& folder)> said;
    };
    const Case cases[] = {
        {"the last photo's image cannot be opened",
         [](MemoryPhotos& p, const std::string&) { p.failing = 7; },
         [](MemoryPhotos& p, const std::string&) { p.failing = -1; },
         [](const std::string& said, const std::string&) {
             return said == "Can't open ortho image";
         }},
        {"the fifth sync of the set fails",
         [](MemoryPhotos&, const std::string&) { testing::failOutputSync(5); },
         [](MemoryPhotos&, const std::string&) { testing::failOutputSync(0); },
         [](const std::string& said, const std::string& folder) {
             return said.starts_with("Can't export tile: " + folder +
                                     "/{filename}.tif (Can't write file: " + folder + "/") &&
                    said.ends_with(" (Input/output error))");
         }},
        {"a folder where the last photo's world file goes",
         [](MemoryPhotos&, const std::string& folder) {
             std::filesystem::remove(folder + "/photo8.tfw");
             std::filesystem::create_directory(folder + "/photo8.tfw");
         },
         [](MemoryPhotos&, const std::string& folder) {
             std::filesystem::remove(folder + "/photo8.tfw");
         },
         [](const std::string& said, const std::string& folder) {
             return said == "Can't export tile: " + folder + "/{filename}.tif (\"" + folder +
                                "/photo8.tfw\" is a folder, not a regular file)";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory dir;
        MemoryPhotos photos = noisyPhotos();
        const std::string pattern = dir / "{filename}.tif";
        setExporter(ImageFormat::TIFF, 2)
            .write(mosaicSource(), photos, kNoisyCameras, pattern, ProgressCallback());
        const std::map<std::string, std::string> earlier = contentsOf(dir.path());
        ASSERT_EQ(earlier.size(), 16u);
        c.plant(photos, dir.path());
        const std::map<std::string, std::string> old = contentsOf(dir.path());
        std::string said = "no failure";
        try {
            setExporter(ImageFormat::TIFF, 0.5)
                .write(mosaicSource(), photos, kNoisyCameras, pattern, ProgressCallback());
        } catch (const std::runtime_error& e) {
            said = e.what();
        }
        c.lift(photos, dir.path());
        EXPECT_TRUE(c.said(said, dir.path())) << said;
        const std::map<std::string, std::string> now = contentsOf(dir.path());
        EXPECT_EQ(now.size(), old.size()) << "a temporary left, or a file gone";
        for (const auto& [name, bytes] : old) {
            EXPECT_TRUE(now.count(name) == 1 && now.at(name) == bytes)
                << name << " is not the earlier file";
        }
        setExporter(ImageFormat::TIFF, 0.5)
            .write(mosaicSource(), photos, kNoisyCameras, pattern, ProgressCallback());
        const std::map<std::string, std::string> fresh = contentsOf(dir.path());
        EXPECT_EQ(fresh.size(), earlier.size());
        for (const auto& [name, bytes] : earlier) {
            EXPECT_TRUE(fresh.count(name) == 1 && fresh.at(name) != bytes) << name << " not new";
        }
    }
}

// Three orthophotos with world files exported again over an earlier set of the same names and
// killed at each rename of the set (a forked child ends at the K-th): every file is there, whole,
// old or new, an image is new only with its world file new too (the world files go first), and
// the next export to those names leaves no temporary behind.
TEST(OrthophotoExporter, AKillAtAnyRenameOfTheSetLeavesEveryFileWholeAndTheNextExportSweeps) {
    MemoryPhotos photos = noisyPhotos();
    photos.photos.resize(3);
    const std::set<std::int32_t> cameras = {1, 2, 3};
    ScratchDirectory dir;
    const std::string pattern = dir / "{filename}.tif";
    setExporter(ImageFormat::TIFF, 2)
        .write(mosaicSource(), photos, cameras, pattern, ProgressCallback());
    const std::map<std::string, std::string> old = contentsOf(dir.path());
    ASSERT_EQ(old.size(), 6u);
    std::map<std::string, std::string> fresh;
    for (std::uint64_t k = 1;; ++k) {
        for (const auto& [name, bytes] : old) {
            std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << bytes;
        }
        const int status = testing::runInChild([&] {
            omp_set_num_threads(1);  // the pool's workers stayed behind in the parent
            testing::stopAtOutputRename(k);
            setExporter(ImageFormat::TIFF, 1)
                .write(mosaicSource(), photos, cameras, pattern, ProgressCallback());
            return 0;
        });
        ASSERT_TRUE(status == 0 || status == testing::kStoppedOutputStatus) << k;
        const std::map<std::string, std::string> now = contentsOf(dir.path());
        if (status == 0) {
            fresh = now;
            EXPECT_EQ(k, 7u) << "six renames";
            break;
        }
        std::size_t changed = 0;
        for (const auto& [name, bytes] : old) {
            ASSERT_EQ(now.count(name), 1u) << k << ": " << name;
            changed += now.at(name) != bytes;
            if (name.ends_with(".tif") && now.at(name) != bytes) {
                const std::string world = name.substr(0, name.size() - 4) + ".tfw";
                EXPECT_NE(now.at(world), old.at(world)) << k << ": " << name;
            }
        }
        EXPECT_EQ(changed, k - 1) << "one file a rename";
        // The temporaries not yet renamed, and the lock of the set that the killed commit held.
        EXPECT_EQ(now.size(), old.size() + 7 - k + 1) << k;
        setExporter(ImageFormat::TIFF, 1)
            .write(mosaicSource(), photos, cameras, pattern, ProgressCallback());
        for (const auto& [name, bytes] : contentsOf(dir.path())) {
            EXPECT_FALSE(isOutputTemporaryName(name)) << k << ": " << name;
        }
    }
    for (const auto& [name, bytes] : old) {
        EXPECT_NE(fresh.at(name), bytes) << name;
    }
}

}  // namespace orthophoto_exporter_test
}  // namespace orb
