#include "dense/stereo/disparity_drivers.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <vector>

#include "dense/stereo/stereo_ocl.h"
#include "dense/stereo/wta_optimizer.h"
#include "foundation/log.h"
#include "image/core/image.h"

namespace orb {

namespace {

// The part of the image one tile computes (region) and the part of it that is kept (core).
struct TileRegion {
    int left = 0;
    int top = 0;
    int width = 0;
    int rows = 0;
    int coreLeft = 0;
    int coreTop = 0;
    int coreWidth = 0;
    int coreRows = 0;
};

TileRegion tileRegion(const StereoTileGrid& g, int r, int c, int W, int H) {
    TileRegion t;
    t.coreTop = r * g.tileH;
    t.coreLeft = c * g.tileW;
    t.coreRows = std::max(0, std::min(g.tileH, H - t.coreTop));
    t.coreWidth = std::max(0, std::min(g.tileW, W - t.coreLeft));
    t.top = std::max(0, t.coreTop - kStereoTileMargin);
    t.left = std::max(0, t.coreLeft - kStereoTileMargin);
    t.rows = std::max(0, std::min(t.coreTop + g.tileH + kStereoTileMargin, H) - t.top);
    t.width = std::max(0, std::min(t.coreLeft + g.tileW + kStereoTileMargin, W) - t.left);
    return t;
}

// The two tile buffers of one driver call, sized for the largest computed region.
struct TileBuffers {
    explicit TileBuffers(const StereoTileGrid& g)
        : disparity(static_cast<std::size_t>(g.tileW + 2 * kStereoTileMargin) *
                    static_cast<std::size_t>(g.tileH + 2 * kStereoTileMargin)),
          aux(disparity.size()) {}

    void reset(const TileRegion& t) {
        const std::size_t n = static_cast<std::size_t>(t.width) * static_cast<std::size_t>(t.rows);
        std::fill_n(disparity.begin(), n, kStereoInvalid);
        std::fill_n(aux.begin(), n, kStereoInvalid);
    }

    // Copies the tile's core into the W-wide outputs.
    void copyCore(const TileRegion& t, int W, float* outDisparity, float* outAux) const {
        for (int y = 0; y < t.coreRows; ++y) {
            const std::size_t from = static_cast<std::size_t>(t.coreTop - t.top + y) *
                                         static_cast<std::size_t>(t.width) +
                                     static_cast<std::size_t>(t.coreLeft - t.left);
            const std::size_t to =
                static_cast<std::size_t>(t.coreTop + y) * static_cast<std::size_t>(W) +
                static_cast<std::size_t>(t.coreLeft);
            std::copy_n(disparity.begin() + static_cast<std::ptrdiff_t>(from), t.coreWidth,
                        outDisparity + to);
            std::copy_n(aux.begin() + static_cast<std::ptrdiff_t>(from), t.coreWidth, outAux + to);
        }
    }

    std::vector<float> disparity;
    std::vector<float> aux;
};

// Matches one region chunk by chunk through match(dmin, chunk) -> bool, adding each chunk's
// evaluations to `samples`. False as soon as a chunk fails.
//
// A chunk in which no region pixel has a partner inside the W columns of the right image finds
// nothing on either side (the winner-takes-all skips such disparities), so it is not computed:
// the work stays bounded by the image width whatever range is asked, and the arithmetic in 64
// bits cannot wrap at the int32 limits.
template <class Match>
bool matchChunks(const StereoMatcherParams& p, bool gpu, const TileRegion& t, int W,
                 std::int64_t& samples, Match&& match) {
    const std::int64_t lastColumn = t.left + t.width - 1;
    std::int64_t start = p.disp_min;
    std::int64_t remaining = p.disp_num;
    while (remaining > 0) {
        const int chunk =
            stereoChunkSize(static_cast<int>(std::min<std::int64_t>(remaining, 256)), gpu);
        if (start > lastColumn) {
            break;  // every later chunk lies further right of the image too
        }
        const int step = chunk < remaining ? chunk - kStereoChunkOverlap : chunk;
        if (t.left - (start + chunk - 1) >= W) {
            // Left of every partner: jump over all such whole chunks at once, keeping the chunk
            // boundaries (every chunk before the last is 256 wide and advances by 240).
            std::int64_t skip = 1;
            if (chunk < remaining) {
                const std::int64_t useless = (t.left - W + 1 - (start + chunk)) / step + 1;
                const std::int64_t keep = (remaining - chunk - 1) / step;
                skip = std::max<std::int64_t>(1, std::min(useless, keep));
            }
            start += skip * step;
            remaining -= skip * step;
            continue;
        }
        if (!match(static_cast<int>(start), chunk)) {
            return false;
        }
        samples += static_cast<std::int64_t>(chunk) * t.width * t.rows;
        start += step;
        remaining -= step;
    }
    return true;
}

void checkSamePair(const Image& left, const Image& right) {
    if (left.width != right.width || left.height != right.height ||
        left.channels != right.channels || left.dataType != right.dataType) {
        throw std::runtime_error("Image size mismatch");
    }
}

[[noreturn]] void throwUnsupportedType() {
    throw std::runtime_error("Unsupported data type");
}

void printEstimating(const char* side, const Image& left, const StereoMatcherParams& p,
                     const StereoTileGrid& g) {
    logOut() << side << " estimating " << left.width << "x" << left.height << "x" << p.disp_num
             << " disparity using " << g.tileW << "x" << g.tileH << "x"
             << (left.dataType == ImageDataType::F32 ? "32f" : "8u") << " tiles, offset "
             << p.disp_min << std::endl;
}

// Row `row` of an image, as bytes.
const void* imageRow(const Image& image, int row) {
    return static_cast<const std::uint8_t*>(image.data) +
           static_cast<std::size_t>(row) * image.stride;
}

// Prepares the pipeline with rows [top, top + rows) of the pair; `mirrored`: the pair it last
// prepared, in the other order.
bool preparePipeline(StereoPipeline& pipeline, const Image& left, const Image& right, int top,
                     int rows, bool mirrored = false) {
    const auto W = static_cast<std::int64_t>(left.width);
    switch (left.dataType) {
        case ImageDataType::U8: {
            const auto* l = static_cast<const std::uint8_t*>(imageRow(left, top));
            const auto* r = static_cast<const std::uint8_t*>(imageRow(right, top));
            return mirrored ? pipeline.prepareMirrored8u(l, r, W, rows, left.channels)
                            : pipeline.prepare8u(l, r, W, rows, left.channels);
        }
        case ImageDataType::F32: {
            const auto* l = static_cast<const float*>(imageRow(left, top));
            const auto* r = static_cast<const float*>(imageRow(right, top));
            return mirrored ? pipeline.prepareMirroredFloat(l, r, W, rows, left.channels)
                            : pipeline.prepareFloat(l, r, W, rows, left.channels);
        }
        default:
            throwUnsupportedType();
    }
}

// Finds a grid whose strip and tile buffers fit the device; empty when the tiles would become
// narrower or lower than 32 pixels first.
bool fitGpuGrid(const StereoOCL& ocl, const Image& left, StereoTileGrid& g) {
    const int W = static_cast<int>(left.width);
    const int H = static_cast<int>(left.height);
    const int bits = 8 * static_cast<int>(elementSize(left.dataType));
    g = stereoTileGrid(W, H);
    for (;;) {
        g = stereoTileGrid(W, H, g.tilesX, g.tilesY);
        if (g.tileH < 32 || g.tileW < 32) {
            return false;
        }
        const int margin = 2 * kStereoTileMargin;
        if (ocl.fitsInMemory(W, g.tileH + margin, left.channels, bits, g.tileW + margin,
                             g.tileH + margin, 256)) {
            return true;
        }
        if (g.tileW > g.tileH) {
            ++g.tilesX;
        } else {
            ++g.tilesY;
        }
    }
}

bool uploadStrip(StereoOCL& ocl, const Image& left, const Image& right, int top, int rows) {
    const int W = static_cast<int>(left.width);
    switch (left.dataType) {
        case ImageDataType::U8:
            return ocl.census8u(static_cast<const std::uint8_t*>(imageRow(left, top)),
                                static_cast<const std::uint8_t*>(imageRow(right, top)), W, rows,
                                left.channels);
        case ImageDataType::F32:
            return ocl.census32f(static_cast<const float*>(imageRow(left, top)),
                                 static_cast<const float*>(imageRow(right, top)), W, rows,
                                 left.channels);
        default:
            throwUnsupportedType();
    }
}

// The CPU chain over the GPU's strips, tiles and chunk sizes, into W x H arrays.
bool selfCheckCompute(const Image& left, const Image& right, const StereoMatcherParams& params,
                      const StereoTileGrid& g, std::vector<float>& disparity,
                      std::vector<float>& aux) {
    const int W = static_cast<int>(left.width);
    const int H = static_cast<int>(left.height);
    StereoPipeline pipeline(stereoDriverParams(params, true));
    TileBuffers tile(g);
    std::int64_t ignored = 0;
    for (int r = 0; r < g.tilesY; ++r) {
        const TileRegion strip = tileRegion(g, r, 0, W, H);
        if (strip.rows <= 0) {
            continue;
        }
        if (!preparePipeline(pipeline, left, right, strip.top, strip.rows)) {
            return false;
        }
        for (int c = 0; c < g.tilesX; ++c) {
            const TileRegion t = tileRegion(g, r, c, W, H);
            tile.reset(t);
            const bool ok = matchChunks(params, true, t, W, ignored, [&](int dmin, int chunk) {
                return pipeline.run(t.left, 0, dmin, t.width, t.rows, chunk, tile.disparity.data(),
                                    tile.aux.data());
            });
            if (!ok) {
                return false;
            }
            tile.copyCore(t, W, disparity.data(), aux.data());
        }
    }
    return true;
}

// Largest difference of two maps; two invalid values are equal, one invalid value differs hugely.
float largestDifference(const float* a, const float* b, std::size_t n, std::size_t& differing) {
    float largest = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float d = a[i] == b[i] ? 0.0f : std::abs(a[i] - b[i]);
        largest = std::max(largest, d);
        differing += d >= 0.5f ? 1 : 0;
    }
    return largest;
}

// Recomputes the whole image on the CPU and reports how far the GPU result lies from it. The
// GPU output stays either way: the two sides differ in the census window (fixed at 7 on the
// device) and in float rounding, and a mismatch is worth a report, not a second run.
bool selfCheck(const Image& left, const Image& right, const StereoMatcherParams& params,
               const StereoTileGrid& g, const float* disparity, const float* aux) {
    const std::size_t n = left.width * left.height;
    std::vector<float> cpuDisparity(n, kStereoInvalid);
    std::vector<float> cpuAux(n, kStereoInvalid);
    if (!selfCheckCompute(left, right, params, g, cpuDisparity, cpuAux)) {
        return false;
    }
    std::size_t differing = 0;
    const float maxD = largestDifference(disparity, cpuDisparity.data(), n, differing);
    std::size_t costDiffering = 0;
    const float maxC = largestDifference(aux, cpuAux.data(), n, costDiffering);
    if ((maxD < 0.5f && maxC < 0.5f) || left.height == 0) {
        logOut() << "self-check: passed" << std::endl;
        return true;
    }
    logOut() << "self-check: failed (disp: " << static_cast<double>(maxD)
             << ", conf:" << static_cast<double>(maxC) << ")" << std::endl;
    logOut() << "self-check: " << differing << " of " << n << " disparities and " << costDiffering
             << " costs differ by 0.5 or more; keeping the GPU result" << std::endl;
    return true;
}

}  // namespace

StereoPipeline& StereoPipelineSlot::get(const StereoParams& params) {
    if (pipeline && !(pipeline->params() == params)) {
        // A chain that differs in its path count alone keeps its buffers and what it prepared:
        // the left-right check's second matching may take fewer paths than the first.
        StereoParams samePaths = params;
        samePaths.sgPaths = pipeline->params().sgPaths;
        if (pipeline->params() == samePaths) {
            (void)pipeline->switchPathCount(params.sgPaths);  // an SG chain, as they are equal
        }
    }
    if (!pipeline || !(pipeline->params() == params)) {
        pipeline.reset();  // the old chain's buffers go before the new one's come
        preparedLeft = preparedRight = nullptr;
        pipeline = std::make_unique<StereoPipeline>(params);
    }
    return *pipeline;
}

StereoTileGrid stereoTileGrid(int W, int H) {
    return stereoTileGrid(W, H, std::max(1, (W + 512) / 1024), std::max(1, (H + 512) / 1024));
}

std::pair<int, int> stereoLargestCpuRegion(int W, int H) {
    const StereoTileGrid g = stereoTileGrid(W, H);
    return {std::min(W, g.tileW + 2 * kStereoTileMargin),
            std::min(H, g.tileH + 2 * kStereoTileMargin)};
}

StereoTileGrid stereoTileGrid(int W, int H, int tilesX, int tilesY) {
    StereoTileGrid g;
    g.tilesX = std::max(1, tilesX);
    g.tilesY = std::max(1, tilesY);
    g.tileW = (W + g.tilesX - 1) / g.tilesX;
    g.tileH = (H + g.tilesY - 1) / g.tilesY;
    return g;
}

int stereoChunkSize(int remaining, bool gpu) {
    if (!gpu) {
        return std::min(remaining, 256);
    }
    for (const int size : {64, 128, 192}) {
        if (remaining <= size) {
            return size;
        }
    }
    return 256;
}

StereoParams stereoDriverParams(const StereoMatcherParams& params, bool crossCheck) {
    StereoParams s;
    s.costType = 3;
    s.aggregation = 0;
    s.optimizer = 7;
    s.aggrWidth = 15;
    s.aggrHeight = 15;
    s.minFilterSize = 1;
    s.censusWidth = params.census_width;
    s.censusHeight = params.census_height;
    s.maxCost = 255;
    s.sgP1 = params.p1;
    s.sgP2 = params.p2;
    s.sgPaths = params.sg_paths;
    s.wtaCrossCheck = crossCheck ? 1 : 0;
    s.wtaMinCurvature = 0;
    return s;
}

std::size_t packedRowBytes(const Image& image) {
    return image.width * static_cast<std::size_t>(std::max(0, image.channels)) *
           elementSize(image.dataType);
}

bool estimateDisparityGPU(StereoMatcherState& state, const Image& left, const Image& right,
                          float* disparityData, float* auxData, const StereoMatcherParams& params,
                          const std::function<void(double)>& progress) {
    checkSamePair(left, right);
    StereoOCL& ocl = *state.ocl;
    ocl.params =
        StereoOCLParams{0, 2, 0, 15, 15, 7, 255, 1, params.p1, params.p2, params.sg_paths, 0};
    StereoTileGrid g;
    if (!fitGpuGrid(ocl, left, g)) {
        return false;
    }
    printEstimating("[GPU]", left, params, g);
    const int W = static_cast<int>(left.width);
    const int H = static_cast<int>(left.height);
    TileBuffers tile(g);
    std::int64_t samples = 0;
    for (int r = 0; r < g.tilesY; ++r) {
        const TileRegion strip = tileRegion(g, r, 0, W, H);
        if (strip.rows > 0 && !uploadStrip(ocl, left, right, strip.top, strip.rows)) {
            return false;
        }
        for (int c = 0; c < g.tilesX; ++c) {
            const TileRegion t = tileRegion(g, r, c, W, H);
            if (t.rows > 0 && t.width > 0) {
                tile.reset(t);
                const bool ok = matchChunks(params, true, t, W, samples, [&](int dmin, int chunk) {
                    return ocl.computeTile(t.left, 0, dmin, t.width, t.rows, chunk,
                                           tile.disparity.data(), tile.aux.data());
                });
                if (!ok) {
                    return false;
                }
                tile.copyCore(t, W, disparityData, auxData);
            }
            progress((r * g.tilesX + c + 1) * 100.0 / (g.tilesX * g.tilesY));
        }
    }
    if (params.self_check && !selfCheck(left, right, params, g, disparityData, auxData)) {
        return false;
    }
    state.timings.samples += samples;
    return true;
}

bool estimateDisparityCPU(StereoMatcherState& state, const Image& left, const Image& right,
                          float* disparityData, float* auxData, const StereoMatcherParams& params,
                          const std::function<void(double)>& progress) {
    checkSamePair(left, right);
    StereoPipeline& pipeline = state.cpu.get(stereoDriverParams(params, true));
    const int W = static_cast<int>(left.width);
    const int H = static_cast<int>(left.height);
    const StereoTileGrid g = stereoTileGrid(W, H);
    printEstimating("[CPU]", left, params, g);
    TileBuffers tile(g);
    StereoPipelineSlot& slot = state.cpu;
    const bool mirrored =
        slot.mirrorNext && slot.preparedLeft == right.data && slot.preparedRight == left.data;
    slot.preparedLeft = slot.preparedRight = nullptr;
    if (!preparePipeline(pipeline, left, right, 0, H, mirrored)) {
        return false;
    }
    slot.preparedLeft = left.data;
    slot.preparedRight = right.data;
    std::int64_t samples = 0;
    for (int r = 0; r < g.tilesY; ++r) {
        for (int c = 0; c < g.tilesX; ++c) {
            const TileRegion t = tileRegion(g, r, c, W, H);
            if (t.rows > 0 && t.width > 0) {
                tile.reset(t);
                const bool ok = matchChunks(params, false, t, W, samples, [&](int dmin, int chunk) {
                    return pipeline.run(t.left, t.top, dmin, t.width, t.rows, chunk,
                                        tile.disparity.data(), tile.aux.data());
                });
                if (!ok) {
                    return false;
                }
                tile.copyCore(t, W, disparityData, auxData);
            }
            progress((r * g.tilesX + c + 1) * 100.0 / (g.tilesX * g.tilesY));
        }
    }
    state.timings.samples += samples;
    return true;
}

bool estimateDisparityTiled(StereoMatcherState& state, const Image& left, const Image& right,
                            typed_image<float>& disparity, typed_image<float>& aux,
                            const StereoMatcherParams& params,
                            const std::function<void(double)>& progress) {
    const std::size_t W = left.width;
    const std::size_t H = left.height;
    // Tile arithmetic is in int; no real pair comes near this.
    if (W > kStereoMaxSide || H > kStereoMaxSide) {
        throw std::bad_alloc();
    }
    disparity.resize(W, H, 1);
    aux.resize(W, H, 1);
    for (const typed_image<float>* out : {&disparity, &aux}) {
        if (out->data != nullptr && out->stride != out->width * out->channels) {
            throw std::runtime_error("Non-continuous matrix");
        }
    }
    for (const Image* in : {&left, &right}) {
        if (in->data != nullptr && in->stride != packedRowBytes(*in)) {
            throw std::runtime_error("Non-continuous matrix");
        }
    }
    if (state.ocl && W >= 32 && H >= 32) {
        if (estimateDisparityGPU(state, left, right, disparity.data, aux.data, params, progress)) {
            return true;
        }
        logOut() << "GPU processing failed, switching to CPU mode" << std::endl;
    }
    return estimateDisparityCPU(state, left, right, disparity.data, aux.data, params, progress);
}

}  // namespace orb
