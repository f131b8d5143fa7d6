/*
 * Runs semi-global matching cost aggregation on an OpenCL device for one tile of an image band.
 * run checks its arguments, clears the sum buffer and then, for each direction in table order,
 * recomputes the penalty buffer, uploads a list of paths and launches an aggregation kernel over
 * them; at the end the sums are copied over the input costs. create must have succeeded before
 * that. A step that fails returns false and ends the run before the copy.
 */
#include "dense/stereo/gpu_sgm_aggregation.h"

#include <algorithm>
#include <limits>

#include "dense/stereo/internal/ocl_launch.h"

namespace orb {

// Each entry holds two steps, (di0, dj0) and (di1, dj1), and then the axis, bi or bj, whose parity
// picks between them. The first eight repeat a single step; the last eight alternate a straight
// and a diagonal one, so entry 8 advances by (2, 1) every two pixels. run takes a prefix of the
// table, so the order matters: 4 passes cover horizontals and verticals, 8 add the diagonals.
const std::array<SgmDirection, 16> kSgmDirections{{
    {1, 1, 0, 0, 1, 0},
    {-1, -1, 0, 0, 1, 0},
    {0, 0, 1, 1, 0, 1},
    {0, 0, -1, -1, 0, 1},
    {1, 1, 1, 1, 1, 0},
    {-1, -1, -1, -1, 1, 0},
    {-1, -1, 1, 1, 0, 1},
    {1, 1, -1, -1, 0, 1},
    {1, 1, 0, 1, 1, 0},
    {1, 1, 0, -1, 1, 0},
    {-1, -1, 0, 1, 1, 0},
    {-1, -1, 0, -1, 1, 0},
    {0, 1, 1, 1, 0, 1},
    {0, -1, 1, 1, 0, 1},
    {0, 1, -1, -1, 0, 1},
    {0, -1, -1, -1, 0, 1},
}};

namespace {

constexpr int kMaxBlocks = 64;  // SGM_MAX_BLOCKS of the kernel source
constexpr int kZeroRecords = 16;

// Border pixels in walking order: top row, bottom row backwards, right column, left column
// backwards; each once, also for tiles one pixel wide or high.
std::vector<std::pair<int, int>> tileBorder(int ncols, int nrows) {
    std::vector<std::pair<int, int>> order;
    for (int x = 0; x + 1 < ncols; ++x) {
        order.emplace_back(x, 0);
    }
    for (int x = ncols - 1; x >= 1; --x) {
        order.emplace_back(x, nrows - 1);
    }
    for (int y = 0; y + 1 < nrows; ++y) {
        order.emplace_back(ncols - 1, y);
    }
    for (int y = nrows - 1; y >= 1; --y) {
        order.emplace_back(0, y);
    }
    order.emplace_back(0, 0);  // the only pixel of a 1 x 1 tile; a duplicate otherwise
    // The loops overlap on thin tiles: 1 x 3 gives (0, 0), (0, 1), (0, 2), then (0, 1) and (0, 0)
    // again, and only first visits are kept.
    std::vector<char> seen(static_cast<std::size_t>(ncols) * static_cast<std::size_t>(nrows), 0);
    std::vector<std::pair<int, int>> unique;
    for (const auto& [x, y] : order) {
        char& s = seen[static_cast<std::size_t>(y) * static_cast<std::size_t>(ncols) +
                       static_cast<std::size_t>(x)];
        if (s == 0) {
            unique.emplace_back(x, y);
        }
        s = 1;
    }
    return unique;
}

}  // namespace

std::vector<std::int32_t> buildSgmPathList(const SgmDirection& dir, int ncols, int nrows,
                                           int& pathCount) {
    pathCount = 0;
    std::vector<std::int32_t> list;
    if (ncols <= 0 || nrows <= 0) {
        return list;
    }
    const auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < ncols && y < nrows; };
    for (const auto& [x0, y0] : tileBorder(ncols, nrows)) {
        // True for an odd coordinate on the alternating axis. The pixel before it was then even
        // and was left by step 0, so that step is undone; otherwise step 1 is. A path starts here
        // only if that predecessor lies outside the tile, which keeps each pixel on exactly one
        // path.
        const bool even = ((x0 & dir.bi) + (y0 & dir.bj)) != 0;
        if (inside(x0 - (even ? dir.di0 : dir.di1), y0 - (even ? dir.dj0 : dir.dj1))) {
            continue;
        }
        const int parity = (x0 * dir.bi + y0 * dir.bj) & 1;
        const int sx[2] = {parity == 0 ? dir.di0 : dir.di1, parity == 0 ? dir.di1 : dir.di0};
        const int sy[2] = {parity == 0 ? dir.dj0 : dir.dj1, parity == 0 ? dir.dj1 : dir.dj0};
        int count = 1;
        for (int x = x0, y = y0;; ++count) {
            x += sx[(count - 1) & 1];
            y += sy[(count - 1) & 1];
            if (!inside(x, y)) {
                break;
            }
        }
        // A record is the start index, the pixel count and the two index offsets in order of use.
        // Entry 8 on a 4 x 2 tile goes from (0, 0) through (1, 0), (2, 1) and (3, 1), giving 0, 4,
        // 1, 5.
        list.insert(list.end(),
                    {x0 + ncols * y0, count, sx[0] + ncols * sy[0], sx[1] + ncols * sy[1]});
        ++pathCount;
    }
    // The zero records are not counted in pathCount. The span below equals the length reached if
    // every border pixel started a path, so above 1 x 1 the list is equally long for all
    // directions of a tile.
    list.resize(list.size() + 4 * kZeroRecords, 0);
    const std::size_t span = 8 * (static_cast<std::size_t>(ncols) + nrows + 6);
    if (list.size() < span) {
        list.resize(span, 0);
    }
    return list;
}

std::optional<SgmBlocks> chooseSgmBlocks(int ndisp, std::size_t maxWorkgroupSize,
                                         std::size_t maxWorkItemSize0, std::size_t kernelLimit) {
    if (ndisp <= 0 || maxWorkgroupSize == 0 || maxWorkItemSize0 == 0 || kernelLimit == 0) {
        return std::nullopt;
    }
    const auto fits = [&](int h) {
        const auto size = static_cast<std::size_t>(h);
        return size <= maxWorkgroupSize && size <= maxWorkItemSize0 && size <= kernelLimit;
    };
    SgmBlocks shape{1, ndisp};
    // A device below 32 work-items cannot run any shape: stop instead of splitting forever.
    while (!fits(shape.h)) {
        if (shape.h <= 32 || shape.blocks >= kMaxBlocks) {
            return std::nullopt;
        }
        // With 256 disparities and a limit of 100, two blocks need 128 each; three need 86,
        // rounded up to 96, which fits.
        ++shape.blocks;
        shape.h = internal::roundUpToMultiple((ndisp + shape.blocks - 1) / shape.blocks, 32);
    }
    if (shape.blocks * shape.h < ndisp) {
        return std::nullopt;
    }
    return shape;
}

// Yields kPathPerWorkItem for a CPU device and otherwise 0, which aggregate treats as no cap; a
// null device or a failed query also gives 0.
std::size_t aggregationGroupCap(const OclEngine& engine) {
    constexpr std::size_t kProcessorDeviceGroup = kPathPerWorkItem;
    cl_device_type type = 0;
    const bool processor = engine.device() != nullptr &&
                           oclGetDeviceInfo(engine.device(), CL_DEVICE_TYPE, sizeof type, &type,
                                            nullptr) == CL_SUCCESS &&
                           (type & CL_DEVICE_TYPE_CPU) != 0;
    return processor ? kProcessorDeviceGroup : 0;
}

bool AggregationKernels::create(cl_program program) {
    return memzero_.create(engine_, program, "memzero") &&
           smooth8u_.create(engine_, program, "smooth8u") &&
           smooth32f_.create(engine_, program, "smooth32f") &&
           aggregateB1_.create(engine_, program, "aggregate_b1") &&
           aggregateBn_.create(engine_, program, "aggregate_bn") &&
           aggregateSeq_.create(engine_, program, "aggregate_seq");
}

bool AggregationKernels::clear(cl_mem sum, std::size_t bytes) {
    const cl_ulong words = bytes / 4;
    const std::size_t local = 256;
    // At most 128 groups of 256 items are launched, so items may have to share out more words than
    // there are items: 524288 bytes are 131072 words for 32768 items. Below 4 bytes the size is 0
    // and nothing is launched.
    const std::size_t global = std::min<std::size_t>((words + local - 1) / local, 128) * local;
    if (global == 0) {
        return true;
    }
    return memzero_.setArg(0, sizeof(cl_mem), &sum) && memzero_.setArg(1, sizeof(words), &words) &&
           engine_.enqueueKernel(memzero_, 1, nullptr, &global, &local);
}

bool AggregationKernels::penalties(const SgmDirection& dir, cl_mem imageLeft, cl_mem p2, int col0,
                                   int row0, int ncols, int nrows, int W, int c, int bits) {
    OclKernel& kernel = bits == 8 ? smooth8u_ : smooth32f_;
    // Index of the tile's first sample in the band: column 10, row 2, width 100 and 3 channels
    // give 30 + 600 = 630.
    const cl_int imOffs = col0 * c + W * c * row0;
    const cl_int imStep = W * c;
    const cl_int args[] = {ncols,   nrows,  P1,     P2,     dir.di0, dir.di1, dir.dj0,
                           dir.dj1, dir.bi, dir.bj, imOffs, imStep,  c};
    if (!kernel.setArg(0, sizeof(cl_mem), &imageLeft) || !kernel.setArg(1, sizeof(cl_mem), &p2)) {
        return false;
    }
    for (cl_uint i = 0; i < std::size(args); ++i) {
        if (!kernel.setArg(i + 2, sizeof(cl_int), &args[i])) {
            return false;
        }
    }
    const std::size_t local[2] = {16, 16};
    // Rounded up to whole 16 x 16 groups, so 100 columns launch 112 items and some lie past the
    // tile.
    const std::size_t global[2] = {
        static_cast<std::size_t>(internal::roundUpToMultiple(ncols, 16)),
        static_cast<std::size_t>(internal::roundUpToMultiple(nrows, 16))};
    return engine_.enqueueKernel(kernel, 2, nullptr, global, local);
}

bool AggregationKernels::aggregate(const SgmDirection& dir, cl_mem dsi, cl_mem sum, cl_mem p2,
                                   cl_mem paths, int ncols, int nrows, int ndisp) {
    int pathCount = 0;
    const std::vector<std::int32_t> list = buildSgmPathList(dir, ncols, nrows, pathCount);
    if (!engine_.writeBuffer(paths, true, 0, list.size() * sizeof(std::int32_t), list.data())) {
        return false;
    }
    if (workGroupCap == kPathPerWorkItem) {
        return aggregateByPath(dsi, sum, p2, paths, pathCount, ndisp);
    }
    // The shape is chosen before the kernel, so it has to suit the stricter of the two.
    std::size_t kernelLimit = std::min(aggregateB1_.workGroupSize(), aggregateBn_.workGroupSize());
    if (workGroupCap != 0) {
        kernelLimit = std::min(kernelLimit, workGroupCap);
    }
    const std::optional<SgmBlocks> shape = chooseSgmBlocks(
        ndisp, engine_.maxWorkgroupSize(), engine_.maxWorkItemSizes()[0], kernelLimit);
    if (!shape) {
        return false;
    }
    OclKernel& kernel = shape->blocks == 1 ? aggregateB1_ : aggregateBn_;
    const cl_int disparities = ndisp, blocks = shape->blocks, p1 = P1;
    cl_uint arg = 0;
    bool ok =
        kernel.setArg(arg++, sizeof(cl_mem), &dsi) && kernel.setArg(arg++, sizeof(cl_mem), &sum) &&
        kernel.setArg(arg++, sizeof(cl_mem), &p2) && kernel.setArg(arg++, sizeof(cl_mem), &paths) &&
        kernel.setArg(arg++, sizeof(cl_ushort) * static_cast<std::size_t>(ndisp), nullptr) &&
        kernel.setArg(arg++, sizeof(cl_ushort) * static_cast<std::size_t>(shape->h), nullptr) &&
        kernel.setArg(arg++, sizeof(cl_int), &disparities);
    // Only aggregate_bn takes the block count, so P1 lands at argument 8 there and at 7 in
    // aggregate_b1.
    if (ok && shape->blocks > 1) {
        ok = kernel.setArg(arg++, sizeof(cl_int), &blocks);
    }
    ok = ok && kernel.setArg(arg++, sizeof(cl_int), &p1);
    if (!ok) {
        return false;
    }
    if (pathCount == 0) {
        return true;
    }
    const std::size_t local[2] = {static_cast<std::size_t>(shape->h), 1};
    const std::size_t global[2] = {local[0], static_cast<std::size_t>(pathCount)};
    return engine_.enqueueKernel(kernel, 2, nullptr, global, local);
}

bool AggregationKernels::aggregateByPath(cl_mem dsi, cl_mem sum, cl_mem p2, cl_mem paths,
                                         int pathCount, int ndisp) {
    const cl_int disparities = ndisp, p1 = P1;
    cl_uint arg = 0;
    OclKernel& kernel = aggregateSeq_;
    const bool ok =
        kernel.setArg(arg++, sizeof(cl_mem), &dsi) && kernel.setArg(arg++, sizeof(cl_mem), &sum) &&
        kernel.setArg(arg++, sizeof(cl_mem), &p2) && kernel.setArg(arg++, sizeof(cl_mem), &paths) &&
        kernel.setArg(arg++, sizeof(cl_ushort) * static_cast<std::size_t>(ndisp), nullptr) &&
        kernel.setArg(arg++, sizeof(cl_int), &disparities) &&
        kernel.setArg(arg++, sizeof(cl_int), &p1);
    if (!ok) {
        return false;
    }
    if (pathCount == 0) {
        return true;
    }
    // Each path is a group of one work-item, so here ndisp is not bound by the group size limits.
    const std::size_t local[2] = {1, 1};
    const std::size_t global[2] = {1, static_cast<std::size_t>(pathCount)};
    return engine_.enqueueKernel(kernel, 2, nullptr, global, local);
}

bool AggregationKernels::run(cl_mem dsi, cl_mem sum, cl_mem imageLeft, cl_mem p2, cl_mem paths,
                             int col0, int row0, int ncols, int nrows, int W, int H, int c,
                             int bits, int ndisp) {
    if (ndisp <= 0 || ndisp % 32 != 0) {
        return false;
    }
    // The tile must lie in the band: the penalty kernels read it without bounds checks.
    if (ncols <= 0 || nrows <= 0 || col0 < 0 || row0 < 0 || c <= 0 || col0 > W - ncols ||
        row0 > H - nrows) {
        return false;
    }
    // Offsets into the band are 32-bit in the kernels.
    if (static_cast<std::int64_t>(W) * c * H > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    if ((bits != 8 && bits != 32) || passes < 0 ||
        passes > static_cast<int>(kSgmDirections.size()) || P1 < 0 || P2 < 0) {
        return false;
    }
    // Two bytes per cost. As ndisp is a multiple of 32, the total divides by 4, which clear relies
    // on when it counts whole words.
    const std::size_t bytes = static_cast<std::size_t>(ncols) * static_cast<std::size_t>(nrows) *
                              static_cast<std::size_t>(ndisp) * sizeof(cl_ushort);
    if (!clear(sum, bytes)) {
        return false;
    }
    for (int p = 0; p < passes; ++p) {
        const SgmDirection& dir = kSgmDirections[static_cast<std::size_t>(p)];
        // The penalties depend on the direction's steps, so p2 is refilled before each
        // aggregation.
        if (!penalties(dir, imageLeft, p2, col0, row0, ncols, nrows, W, c, bits) ||
            !aggregate(dir, dsi, sum, p2, paths, ncols, nrows, ndisp)) {
            return false;
        }
    }
    // Comes after the last pass because every pass is given the input costs in dsi. With zero
    // passes dsi receives the cleared sums.
    return engine_.copyBuffer(sum, dsi, 0, 0, bytes);
}

}  // namespace orb
