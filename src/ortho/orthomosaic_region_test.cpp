#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "formats/raster/geotiff_writer.h"
#include "foundation/testing/test_scratch_directory.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_tiles.h"

namespace orb {
namespace orthomosaic_region_test {

namespace fs = std::filesystem;

// Sample k of mosaic pixel (X, Y) of level L, and whether the mask holds it.
unsigned short sample(int level, std::uint64_t X, std::uint64_t Y, int k) {
    return static_cast<unsigned short>(10000 * level + 3 * X + 7 * Y + k);
}
bool covered(std::uint64_t X, std::uint64_t Y) {
    return (X + Y) % 5 != 0;
}

// A 16-bit RGB mosaic of 1001 x 600 pixels, tiles of 512, three levels, with the four tiles
// written in `folder` from sample() (masks stored as 1, as float masks hold them).
std::shared_ptr<Orthomosaic> writtenMosaic(const std::string& folder) {
    auto m = std::make_shared<Orthomosaic>(folder + "/orthomosaic.zip");
    m->setSize(1001, 600);
    m->setTileSize(512, 512);
    m->setLevelCount(3);
    m->setExtent({0, 600}, {1001, 0});
    m->setDataType(static_cast<int>(ImageDataType::U16));
    for (std::uint64_t ty = 0; ty < 2; ++ty) {
        for (std::uint64_t tx = 0; tx < 2; ++tx) {
            const std::string stem =
                folder + "/tile-" + std::to_string(tx) + "-" + std::to_string(ty);
            const Orthomosaic::Tile tile{tx, ty, stem + ".tif", stem + "-p.tif"};
            std::uint64_t x0, y0, x1, y1;
            EXPECT_TRUE(m->tileFootprint(tile, x0, y0, x1, y1));
            std::vector<OrthomosaicTileLevel> levels;
            for (int level = 0; level < 3; ++level) {
                const std::uint64_t ox = x0 >> level, oy = y0 >> level;
                const size_t w = ((x1 - x0) + (1u << level) - 1) >> level;
                const size_t h = ((y1 - y0) + (1u << level) - 1) >> level;
                typed_image<unsigned short> image(w, h, 3);
                typed_image<unsigned char> mask(w, h, 1);
                for (size_t r = 0; r < h; ++r) {
                    for (size_t c = 0; c < w; ++c) {
                        for (int k = 0; k < 3; ++k) {
                            image.at(c, r, k) = sample(level, ox + c, oy + r, k);
                        }
                        mask.at(c, r, 0) = covered(ox + c, oy + r) ? 1 : 0;
                    }
                }
                levels.push_back({Image(image), mask});
            }
            std::string error;
            EXPECT_TRUE(writeTileImage(*m, tile, levels, error)) << error;
            typed_image<unsigned int> keys(x1 - x0, y1 - y0, 1);
            for (size_t r = 0; r < keys.height; ++r) {
                for (size_t c = 0; c < keys.width; ++c) {
                    keys.at(c, r, 0) = static_cast<unsigned int>(tx + 10 * ty);
                }
            }
            EXPECT_TRUE(writePartitionFile(*m, tile, keys, error)) << error;
            m->addTile(tile);
        }
    }
    return m;
}

// A mosaic of the same grid, type and tiles (mosaics are not copyable).
std::shared_ptr<Orthomosaic> sameGrid(const Orthomosaic& m) {
    auto copy = std::make_shared<Orthomosaic>();
    copy->setSize(m.width(), m.height());
    copy->setTileSize(m.tileWidth, m.tileHeight);
    copy->setLevelCount(m.levelCount);
    copy->setDataType(m.dataType);
    copy->setChannelLayout(m.channelLayout);
    copy->tiles = m.tiles;
    return copy;
}

// Counts the pixels of a window read at a level that differ from what the tiles hold; pixels
// beyond the raster (or of tiles not listed, `missing`) must be 0 in image and mask.
int wrongPixels(const Orthomosaic& m, int level, std::uint64_t x, std::uint64_t y,
                const Image& image, const typed_image<unsigned char>& mask,
                const Orthomosaic::Tile* missing = nullptr) {
    const typed_image<unsigned short> px(image);
    int wrong = 0;
    for (size_t r = 0; r < image.height; ++r) {
        for (size_t c = 0; c < image.width; ++c) {
            const std::uint64_t X = x + c, Y = y + r;
            bool inside = X < m.width(level) && Y < m.height(level);
            if (inside && missing) {
                std::uint64_t x0, y0, x1, y1;
                (void)m.tileFootprint(*missing, x0, y0, x1, y1);
                inside = !((X << level) >= x0 && (X << level) < x1 && (Y << level) >= y0 &&
                           (Y << level) < y1);
            }
            for (int k = 0; k < 3; ++k) {
                wrong += px.at(c, r, k) != (inside ? sample(level, X, Y, k) : 0);
            }
            wrong += mask.at(c, r, 0) != (inside && covered(X, Y) ? 255 : 0);
        }
    }
    return wrong;
}

TEST(OrthomosaicRegion, WindowsAcrossTilesAtEveryLevel) {
    ScratchDirectory dir;
    const auto m = writtenMosaic(dir.path());
    struct Case {
        int level;
        std::uint64_t x, y, w, h;
    };
    const Case cases[] = {
        {0, 500, 500, 30, 40},  // the four tiles meet inside
        {0, 990, 590, 20, 20},  // past the raster's corner
        {1, 250, 250, 20, 30},  // level 1: tiles start at 256
        {2, 120, 120, 20, 40},  // level 2: the right tile starts at column 128, 123 wide
        {2, 0, 0, 251, 150},    // the whole level 2
        {2, 300, 300, 5, 5},    // beyond the raster: nothing read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.level << " " << c.x << " " << c.y);
        Image image;
        typed_image<unsigned char> mask;
        m->readRegion(c.level, c.x, c.y, c.w, c.h, image, mask);
        ASSERT_EQ(image.width, c.w);
        ASSERT_EQ(image.height, c.h);
        EXPECT_EQ(image.channels, 3);
        EXPECT_EQ(image.dataType, ImageDataType::U16);
        EXPECT_EQ(wrongPixels(*m, c.level, c.x, c.y, image, mask), 0);
        // The image and mask alone give the same.
        Image alone;
        typed_image<unsigned char> maskAlone;
        m->readImageRegion(c.level, c.x, c.y, c.w, c.h, alone);
        m->readMaskRegion(c.level, c.x, c.y, c.w, c.h, maskAlone);
        EXPECT_EQ(wrongPixels(*m, c.level, c.x, c.y, alone, maskAlone), 0);
    }
    // A tile left out of the list reads as transparent.
    const auto partial = sameGrid(*m);
    partial->tiles.pop_back();
    Image image;
    typed_image<unsigned char> mask;
    partial->readRegion(1, 240, 240, 30, 30, image, mask);
    EXPECT_EQ(wrongPixels(*partial, 1, 240, 240, image, mask, &m->tiles[3]), 0);
}

TEST(OrthomosaicRegion, OutputsKeepTheirBufferAndTakeTheRoles) {
    ScratchDirectory dir;
    const auto m = writtenMosaic(dir.path());
    typed_image<unsigned short> own(16, 8, 3);
    Image image(own);
    typed_image<unsigned char> mask(16, 8, 1);
    const void* pixels = image.data;
    const void* maskPixels = mask.data;
    m->readRegion(0, 0, 0, 16, 8, image, mask);
    EXPECT_EQ(image.data, pixels);
    EXPECT_EQ(mask.data, maskPixels);
    EXPECT_EQ(image.R, 0);
    EXPECT_EQ(image.G, 1);
    EXPECT_EQ(image.B, 2);
    EXPECT_EQ(image.A, -1);
    EXPECT_EQ(image.I, -1);
    EXPECT_EQ(own.at(15, 7, 2), sample(0, 15, 7, 2));  // read into the caller's pixels
    m->readRegion(0, 0, 0, 17, 8, image, mask);        // another size: new buffers
    EXPECT_NE(image.data, pixels);
    EXPECT_NE(mask.data, maskPixels);
}

TEST(OrthomosaicRegion, PartitionsFillUncoveredPixelsWithAllOnes) {
    ScratchDirectory dir;
    const auto m = writtenMosaic(dir.path());
    typed_image<unsigned int> keys;
    m->readPartition(510, 510, 4, 4, keys);  // where the four tiles meet
    ASSERT_EQ(keys.width, 4u);
    EXPECT_EQ(keys.at(1, 1, 0), 0u);         // tile (0, 0)
    EXPECT_EQ(keys.at(2, 1, 0), 1u);         // tile (1, 0)
    EXPECT_EQ(keys.at(1, 2, 0), 10u);        // tile (0, 1)
    EXPECT_EQ(keys.at(3, 3, 0), 11u);        // tile (1, 1)
    m->readPartition(999, 598, 4, 4, keys);  // past the raster's corner
    EXPECT_EQ(keys.at(1, 1, 0), 11u);
    EXPECT_EQ(keys.at(2, 1, 0), kNoPartitionKey);
    EXPECT_EQ(keys.at(1, 2, 0), kNoPartitionKey);
    // Nothing listed: all ones, no file opened.
    Orthomosaic empty;
    empty.setSize(1001, 600);
    empty.setTileSize(512, 512);
    empty.readPartition(0, 0, 3, 3, keys);
    EXPECT_EQ(keys.at(2, 2, 0), kNoPartitionKey);
    // A missing partition file names the tile's image.
    fs::remove(m->tiles[3].mask);
    try {
        m->readPartition(1000, 599, 1, 1, keys);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't open tile: " + m->tiles[3].path);
    }
}

TEST(OrthomosaicRegion, AnyNonZeroMaskSampleMeansData) {
    ScratchDirectory dir;
    // A one-level gray tile whose mask directory holds 8-bit samples 0, 1 and 128, as a writer
    // of float masks leaves them.
    Orthomosaic m;
    m.setSize(16, 16);
    m.setTileSize(16, 16);
    m.setLevelCount(1);
    m.setChannelLayout(ChannelLayout(ChannelLayout::kGray));
    const std::string path = dir / "tile-0-0.tif";
    typed_image<unsigned char> gray(16, 16, 1);
    typed_image<unsigned char> stored(16, 16, 1);
    gray.clear();
    for (size_t r = 0; r < 16; ++r) {
        for (size_t c = 0; c < 16; ++c) {
            stored.at(c, r, 0) = c == 0 ? 0 : c == 1 ? 1 : 128;
        }
    }
    TiffWriter writer;
    ASSERT_TRUE(writer.open(path, true));
    writer.setTileSize(16, 16);
    ASSERT_TRUE(writer.beginImageChannels(16, 16, 1, ImageDataType::U8));
    ASSERT_TRUE(writer.writeRegion(0, 0, Image(gray)));
    ASSERT_TRUE(writer.beginImageChannels(16, 16, 1, ImageDataType::U8));
    ASSERT_TRUE(writer.writeRegion(0, 0, Image(stored)));
    ASSERT_TRUE(writer.close());
    m.addTile({0, 0, path, ""});
    typed_image<unsigned char> mask;
    m.readMaskRegion(0, 0, 0, 3, 1, mask);
    EXPECT_EQ(mask.at(0, 0, 0), 0);
    EXPECT_EQ(mask.at(1, 0, 0), 255);
    EXPECT_EQ(mask.at(2, 0, 0), 255);
}

// The message of what `read` throws, "" when nothing.
template <class Read>
std::string errorOf(Read read) {
    try {
        read();
    } catch (const std::runtime_error& e) {
        return e.what();
    } catch (const std::bad_alloc&) {
        return "bad_alloc";
    }
    return "";
}

TEST(OrthomosaicRegion, DamagedTilesAndParametersFailClearly) {
    ScratchDirectory dir;
    const auto m = writtenMosaic(dir.path());
    Image image;
    typed_image<unsigned char> mask;
    const std::string last = m->tiles[3].path;
    auto read = [&](Orthomosaic& mosaic, int level, std::uint64_t x, std::uint64_t y,
                    std::uint64_t w, std::uint64_t h) {
        return errorOf([&] { mosaic.readRegion(level, x, y, w, h, image, mask); });
    };
    // Levels: the last stored one reads, the next has no directory, 63 is no level at all.
    EXPECT_EQ(read(*m, 2, 0, 0, 4, 4), "");
    EXPECT_EQ(read(*m, 3, 0, 0, 4, 4), "Can't open tile: " + m->tiles[0].path);
    EXPECT_EQ(read(*m, 63, 0, 0, 4, 4), "Invalid level");
    EXPECT_EQ(read(*m, -1, 0, 0, 4, 4), "Invalid level");
    // A window whose bytes do not fit memory's address range.
    EXPECT_EQ(read(*m, 0, 0, 0, std::uint64_t{1} << 40, std::uint64_t{1} << 40), "bad_alloc");
    // Another channel count or type in the file than the mosaic says.
    const auto four = sameGrid(*m);
    four->setChannelLayout(ChannelLayout(ChannelLayout::kRGBA));
    EXPECT_EQ(read(*four, 0, 0, 0, 4, 4), "Can't read tile: " + m->tiles[0].path);
    const auto floats = sameGrid(*m);
    floats->setDataType(static_cast<int>(ImageDataType::F32));
    EXPECT_EQ(read(*floats, 0, 0, 0, 4, 4), "Can't read tile: " + m->tiles[0].path);
    // Corrupt parameters leave the output as it was.
    const auto corruptMosaic = sameGrid(*m);
    Orthomosaic& corrupt = *corruptMosaic;
    corrupt.setDataType(11);
    Image kept;
    EXPECT_EQ(errorOf([&] { corrupt.readImageRegion(0, 0, 0, 4, 4, kept); }), "Invalid data type");
    EXPECT_TRUE(kept.empty());
    corrupt.setDataType(2);
    corrupt.channelLayout.count = -1;
    EXPECT_EQ(errorOf([&] { corrupt.readImageRegion(0, 0, 0, 4, 4, kept); }),
              "Negative channel count");
    // A deleted tile fails even when the window only touches one of its pixels.
    fs::remove(last);
    EXPECT_EQ(read(*m, 0, 511, 511, 2, 2), "Can't open tile: " + last);
    EXPECT_EQ(read(*m, 0, 0, 0, 512, 512), "");
    // A file that is not a TIFF at all.
    fs::copy_file(m->tiles[2].mask, last);
    EXPECT_EQ(read(*m, 0, 1000, 599, 1, 1), "Can't open tile: " + last);
}

}  // namespace orthomosaic_region_test
}  // namespace orb
