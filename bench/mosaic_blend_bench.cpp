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
//
// Rounds (--rounds, default 3) build both, the quarter first in odd rounds and the whole first in
// even ones, each build in a child process of its own (so one build's heap, kept under
// fair_comparison.h's allocator settings, never hides the other's peak). Equal work is checked
// before a round's ratio counts: each build must have written every tile of its mosaic. Every
// round prints the ratio of the two times per megapixel (whole / quarter; 1 means the time
// follows the pixels) and of the peaks; the medians and the spread follow.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_options.h"
#include "fair_comparison.h"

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

// What one build gave: seconds and processor seconds per megapixel, the peak resident set the
// build added, and how many of its tiles it did not write.
struct Build {
    bool ok = false;
    double secondsPerMP = 0, cpuPerMP = 0, peakAddedMB = 0;
    double missingTiles = 0;
};

// Builds the mosaic in this process; prints its time per megapixel and the peak resident set the
// build added.
Build buildHere(int tiles, int tile) {
    Build b;
    ScratchDirectory folder;
    const auto mosaic = mosaicOf(folder.path(), tiles, tile);
    if (!mosaic) {
        std::printf("could not write the photos' block\n");
        return b;
    }
    OrthomosaicEditor editor(mosaic);
    testing::LogCapture quiet;
    editor.openImageBlocks();
    std::ofstream("/proc/self/clear_refs") << "5";  // reset the high-water mark
    const double before = peakResidentMB();
    bench::CallTime t = bench::timeCall([&] { editor.build(ProgressCallback()); });
    const double peak = peakResidentMB();
    const double megapixels = double(tiles) * tiles * tile * tile / 1e6;
    for (const Orthomosaic::Tile& written : mosaic->tiles) {
        std::error_code ec;
        b.missingTiles += std::filesystem::file_size(written.path, ec) > 0 && !ec ? 0 : 1;
    }
    std::printf(
        "  %2d x %2d tiles of %d: %.1f MP in %.2f s (%.3f s/MP, %.2f cores), peak resident "
        "%.0f MB (%.0f MB above the start)\n",
        tiles, tiles, tile, megapixels, t.wall, t.wall / megapixels, t.cpu / t.wall, peak,
        peak - before);
    std::fflush(stdout);
    b.ok = true;
    b.secondsPerMP = t.wall / megapixels;
    b.cpuPerMP = t.cpu / megapixels;
    b.peakAddedMB = peak - before;
    return b;
}

// The same build in a child process, its figures passed back through a pipe.
Build build(int tiles, int tile) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return {};
    }
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const Build b = buildHere(tiles, tile);
        const bool sent = ::write(fds[1], &b, sizeof b) == static_cast<ssize_t>(sizeof b);
        std::fflush(stdout);
        ::_exit(sent && b.ok ? 0 : 1);
    }
    ::close(fds[1]);
    Build b;
    if (child < 0 || ::read(fds[0], &b, sizeof b) != static_cast<ssize_t>(sizeof b)) {
        b = Build();
    }
    ::close(fds[0]);
    int status = 0;
    if (child > 0) {
        ::waitpid(child, &status, 0);
    }
    return b;
}

}  // namespace

int runBenchmark(int argc, char** argv) {
    const bench::Options options(&argc, argv, {"--tiles", "--tile", "--rounds"});
    bench::refuseLeftArguments(argc, argv, options.list(), false);
    const int tiles = static_cast<int>(options.integer("--tiles", 8, 2, 1024));
    const int tile = static_cast<int>(options.integer("--tile", 1024, 16, 65536));
    const int rounds = static_cast<int>(options.integer("--rounds", 3, 1, 100));
    bench::useSameAllocator();
    std::printf("orthomosaic blend, mosaic blending, U8 RGB, %d levels\n", kLevels);
    std::vector<bench::CallTime> whole, quarter;
    std::vector<double> peaks;
    for (int r = 0; r < rounds; ++r) {
        // The whole first in even rounds: a load that drifts falls on both alike.
        Build q, w;
        if (r % 2 == 0) {
            q = build(tiles / 2, tile);
            w = build(tiles, tile);
        } else {
            w = build(tiles, tile);
            q = build(tiles / 2, tile);
        }
        if (!q.ok || !w.ok) {
            std::printf("round %d: a build failed\n", r + 1);
            return 1;
        }
        const std::string tag = "round " + std::to_string(r + 1);
        bench::recordAgreement(tag + " quarter", q.missingTiles, 0, "tiles not written");
        bench::recordAgreement(tag + " whole", w.missingTiles, 0, "tiles not written");
        if (!bench::agreed(tag + " quarter") || !bench::agreed(tag + " whole")) {
            std::printf("round %d: no ratio, a build left tiles unwritten\n", r + 1);
            continue;
        }
        whole.push_back({w.secondsPerMP, w.cpuPerMP});
        quarter.push_back({q.secondsPerMP, q.cpuPerMP});
        const double peakRatio = q.peakAddedMB > 0 ? w.peakAddedMB / q.peakAddedMB : std::nan("");
        peaks.push_back(peakRatio);
        std::printf("round %d: time per MP whole / quarter %.2f, peak added whole / quarter %.2f\n",
                    r + 1, w.secondsPerMP / q.secondsPerMP, peakRatio);
    }
    if (whole.empty()) {
        return 1;
    }
    std::printf("time per megapixel (s/MP):\n");
    (void)bench::summarizeRounds("whole", "quarter", whole, quarter, "round");
    std::printf("  peak added whole / quarter, median %.2f (spread %.2f to %.2f)\n",
                bench::median(peaks), bench::lowest(peaks), bench::highest(peaks));
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmark(argc, argv);
}
