#pragma once

// Small synthetic orthomosaics for the blending and editing tests: a mosaic of one map unit per
// pixel (y up: map y = height - row), photos of one constant value per photo stored with all
// their levels in one image block, and partition files written from a labelling function.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/progress.h"
#include "ortho/orthoimage_block.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_editor.h"
#include "ortho/orthomosaic_tiles.h"

namespace orb::ortho_testing {

// A photo: camera key, level-0 pixel rectangle in the mosaic, its constant value (channel k
// holds value + k), its nadir in pixels.
struct ScenePhoto {
    int id = 0;
    int column = 0, row = 0, width = 0, height = 0;
    double value = 0;
    double nadirX = 0, nadirY = 0;
};

// A mosaic of width x height pixels with tiles of tile x tile pixels, every grid cell a tile
// whose files lie in `folder` ("tile-x-y.tif", "tile-x-y-p.tif").
inline std::shared_ptr<Orthomosaic> sceneMosaic(const std::string& folder, int width, int height,
                                                int tile, int levels, ImageDataType type,
                                                int layout, int blending) {
    auto m = std::make_shared<Orthomosaic>();
    m->setSize(std::uint64_t(width), std::uint64_t(height));
    m->setTileSize(std::uint64_t(tile), std::uint64_t(tile));
    m->setLevelCount(levels);
    m->setExtent({0, double(height)}, {double(width), 0});
    m->setDataType(static_cast<int>(type));
    m->setChannelLayout(ChannelLayout(layout));
    m->setBlendingMode(blending);
    m->setHoleFillingDepth(0);
    for (int y = 0; y * tile < height; ++y) {
        for (int x = 0; x * tile < width; ++x) {
            const std::string stem =
                folder + "/tile-" + std::to_string(x) + "-" + std::to_string(y);
            m->addTile({std::uint64_t(x), std::uint64_t(y), stem + ".tif", stem + "-p.tif"});
        }
    }
    return m;
}

// Writes the photos into the image block at `path` with the mosaic's level count and adds it
// to the mosaic.
template <class T>
void writeSceneBlock(Orthomosaic& m, const std::string& path,
                     const std::vector<ScenePhoto>& photos) {
    OrthoimageBlockWriter writer;
    ASSERT_TRUE(writer.open(path, OrthoimageBlockWriter::Settings()));
    const double h0 = static_cast<double>(m.height(0));
    for (const ScenePhoto& p : photos) {
        std::vector<OrthomosaicTileLevel> levels;
        for (int level = 0; level < m.levelCount; ++level) {
            const std::size_t w = (std::size_t(p.width) + (1u << level) - 1) >> level;
            const std::size_t h = (std::size_t(p.height) + (1u << level) - 1) >> level;
            typed_image<T> image(w, h, m.channelLayout.count);
            typed_image<unsigned char> mask(w, h, 1);
            for (std::size_t r = 0; r < h; ++r) {
                for (std::size_t c = 0; c < w; ++c) {
                    for (int k = 0; k < image.channels; ++k) {
                        image.at(c, r, k) = static_cast<T>(p.value + k);
                    }
                    mask.at(c, r, 0) = 255;
                }
            }
            levels.push_back({Image(image), mask});
        }
        OrthoimageBlock::ImageInfo info;
        info.id = p.id;
        info.left = p.column;
        info.right = p.column + p.width;
        info.top = h0 - p.row;
        info.bottom = h0 - p.row - p.height;
        info.centerX = p.nadirX;
        info.centerY = h0 - p.nadirY;
        ASSERT_TRUE(writer.addImage(info, levels));
    }
    ASSERT_TRUE(writer.close());
    m.addImageBlockPath(path);
}

// The built mosaic the export tests share: 96 x 32 one-metre pixels in UTM 33N (x 0 to 96, y 0
// to 32), tiles of 32 and two levels, from photo 1 (value 100, columns 0 to 63) and photo 2
// (value 200, columns 32 to 91), its files in `folder` (made when missing).
inline std::shared_ptr<Orthomosaic> builtUtmSceneMosaic(const std::string& folder, int layout) {
    std::filesystem::create_directories(folder);
    auto m = sceneMosaic(folder, 96, 32, 32, 2, ImageDataType::U8, layout,
                         Orthomosaic::kDisabledBlending);
    EXPECT_TRUE(m->crs.init("EPSG::32633"));
    writeSceneBlock<unsigned char>(
        *m, folder + "/images0.zip",
        {{1, 0, 0, 64, 32, 100, 16, 16}, {2, 32, 0, 60, 32, 200, 80, 16}});
    OrthomosaicEditor(m).build(ProgressCallback());
    return m;
}

// Writes the partition file of every tile from label(column, row) in level-0 pixels.
inline void writeScenePartition(const Orthomosaic& m,
                                const std::function<std::uint32_t(int, int)>& label) {
    for (const Orthomosaic::Tile& tile : m.tiles) {
        std::uint64_t x0, y0, x1, y1;
        ASSERT_TRUE(m.tileFootprint(tile, x0, y0, x1, y1));
        typed_image<unsigned int> keys(x1 - x0, y1 - y0, 1);
        for (std::uint64_t r = y0; r < y1; ++r) {
            for (std::uint64_t c = x0; c < x1; ++c) {
                keys.at(c - x0, r - y0, 0) = label(int(c), int(r));
            }
        }
        std::string error;
        ASSERT_TRUE(writePartitionFile(m, tile, keys, error)) << error;
    }
}

}  // namespace orb::ortho_testing
