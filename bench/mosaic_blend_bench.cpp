// The orthomosaic editor's tile blend over a large mosaic: partition and multi-band blend of
// every tile (OrthomosaicEditor::build) of a mosaic of N x N tiles (--tiles, default 8) of
// T x T pixels (--tile, default 1024; U8 RGB, 3 pyramid levels, mosaic blending), photos of
// 1.5 T pixels square on a grid of step T, so every pixel has two to four candidates.
// The editor works tile by tile on a window of the tile and its margin, so its memory must
// follow the tile size, not the mosaic's: the same build runs on the mosaic and on its quarter
// (half the tiles a side), and the program prints each one's time per megapixel and the
// process's peak resident set above what it held before the build (the photos' block is read
// from its file). No peer blends seamlines this way (gdalwarp's mosaics overwrite, they do not
// partition and blend bands), so the figures are ours alone; the quarter is the reference.

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_options.h"

#include "formats/zip/zip_writer.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "ortho/orthoimage_block.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_editor.h"

namespace orb {

namespace {

constexpr int kLevels = 3;

// Peak resident set (VmHWM) in MB, -1 when unreadable.
double peakResidentMB() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    double mb = -1;
    char line[256];
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
        long kb = 0;
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) {
            mb = static_cast<double>(kb) / 1024.0;
        }
    }
    if (f != nullptr) {
        std::fclose(f);
    }
    return mb;
}

// A mosaic of tiles x tiles tiles of `tile` pixels, one map unit a pixel, with its photos'
// block written; false when the block cannot be written.
std::shared_ptr<Orthomosaic> mosaicOf(const std::string& folder, int tiles, int tile) {
    const int side = tiles * tile;
    auto m = std::make_shared<Orthomosaic>();
    m->setSize(std::uint64_t(side), std::uint64_t(side));
    m->setTileSize(std::uint64_t(tile), std::uint64_t(tile));
    m->setLevelCount(kLevels);
    m->setExtent({0, double(side)}, {double(side), 0});
    m->setDataType(static_cast<int>(ImageDataType::U8));
    m->setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
    m->setBlendingMode(Orthomosaic::kMosaicBlending);
    m->setHoleFillingDepth(0);
    for (int y = 0; y < tiles; ++y) {
        for (int x = 0; x < tiles; ++x) {
            const std::string stem =
                folder + "/tile-" + std::to_string(x) + "-" + std::to_string(y);
            m->addTile({std::uint64_t(x), std::uint64_t(y), stem + ".tif", stem + "-p.tif"});
        }
    }
    OrthoimageBlockWriter writer;
    const std::string path = folder + "/photos.block";
    if (!writer.open(path, OrthoimageBlockWriter::Settings())) {
        return nullptr;
    }
    const int size = tile * 3 / 2;
    int id = 0;
    for (int py = 0; py * tile < side; ++py) {
        for (int px = 0; px * tile < side; ++px, ++id) {
            const int column = px * tile - tile / 4, row = py * tile - tile / 4;
            std::vector<OrthomosaicTileLevel> levels;
            for (int level = 0; level < kLevels; ++level) {
                const std::size_t w = (std::size_t(size) + (1u << level) - 1) >> level;
                typed_image<unsigned char> image(w, w, 3);
                typed_image<unsigned char> mask(w, w, 1);
                for (std::size_t r = 0; r < w; ++r) {
                    for (std::size_t c = 0; c < w; ++c) {
                        for (int k = 0; k < 3; ++k) {
                            image.at(c, r, k) = static_cast<unsigned char>(
                                60 + (id * 37 + k * 20) % 100 + ((c >> 3) + (r >> 3)) % 32);
                        }
                        mask.at(c, r, 0) = 255;
                    }
                }
                levels.push_back({Image(image), mask});
            }
            OrthoimageBlock::ImageInfo info;
            info.id = id;
            info.left = column;
            info.right = column + size;
            info.top = side - row;
            info.bottom = side - row - size;
            info.centerX = column + size / 2.0;
            info.centerY = side - (row + size / 2.0);
            if (!writer.addImage(info, levels)) {
                return nullptr;
            }
        }
    }
    if (!writer.close()) {
        return nullptr;
    }
    m->addImageBlockPath(path);
    return m;
}

// Builds the mosaic; prints its time per megapixel and the peak resident set the build added.
bool run(int tiles, int tile) {
    ScratchDirectory folder;
    const auto mosaic = mosaicOf(folder.path(), tiles, tile);
    if (!mosaic) {
        std::printf("could not write the photos' block\n");
        return false;
    }
    OrthomosaicEditor editor(mosaic);
    testing::LogCapture quiet;
    editor.openImageBlocks();
    std::ofstream("/proc/self/clear_refs") << "5";  // reset the high-water mark
    const double before = peakResidentMB();
    const auto start = std::chrono::steady_clock::now();
    editor.build(ProgressCallback());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double peak = peakResidentMB();
    const double megapixels = double(tiles) * tiles * tile * tile / 1e6;
    std::printf(
        "  %2d x %2d tiles of %d: %.1f MP in %.2f s (%.3f s/MP), peak resident %.0f MB "
        "(%.0f MB above the start)\n",
        tiles, tiles, tile, megapixels, seconds, seconds / megapixels, peak, peak - before);
    return true;
}

}  // namespace

int runBenchmark(int argc, char** argv) {
    const bench::Options options(&argc, argv, {"--tiles", "--tile"});
    bench::refuseLeftArguments(argc, argv, options.list(), false);
    const int tiles = static_cast<int>(options.integer("--tiles", 8, 1, 1024));
    const int tile = static_cast<int>(options.integer("--tile", 1024, 16, 65536));
    std::printf("orthomosaic blend, mosaic blending, U8 RGB, %d levels\n", kLevels);
    // The quarter first, so its peak cannot hide under the whole's.
    if (tiles >= 2 && !run(tiles / 2, tile)) {
        return 1;
    }
    return run(tiles, tile) ? 0 : 1;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmark(argc, argv);
}
