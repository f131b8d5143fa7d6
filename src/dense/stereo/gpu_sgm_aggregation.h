#pragma once

// Semi-global aggregation of the 16-bit matching costs of one tile on an OpenCL device: for each
// of `passes` path directions a per-pixel penalty P2 is computed from the left image, the tile is
// cut into pixel paths of that direction, the recurrence
//   L(p, d) = C(p, d) + min(min(L(q, d), L(q, d - 1) + P1, L(q, d + 1) + P1) - min_k L(q, k),
//   P2(p))
// (q the predecessor of p on its path, L = C at a path's first pixel) runs along every path in
// parallel, and the path costs are summed; the sum finally replaces the costs. Sums saturate at
// 65535.
//
// Cost layout: pixel-major, the ndisp costs of tile pixel (x, y) at (y * ncols + x) * ndisp.
// Fails: false, with any OpenCL failure printed by the engine (OclEngine).
// Threads: used by the one thread that owns the engine.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "dense/stereo/ocl_engine.h"

namespace orb {

// Two alternating steps (di0, dj0), (di1, dj1) in columns and rows and a parity selector: the step
// that leads into pixel (x, y) is (di0, dj0) when (x & bi) + (y & bj) is non-zero, else
// (di1, dj1). Entries 0-7 are the straight and diagonal directions; 8-15 alternate a straight and
// a diagonal step (two pixels along one axis for one along the other).
struct SgmDirection {
    int di0, di1, dj0, dj1, bi, bj;
};
extern const std::array<SgmDirection, 16> kSgmDirections;

// The path list of one direction over an ncols x nrows tile: per path four ints (start index
// x0 + ncols * y0, pixel count, index step after an even-numbered pixel, after an odd-numbered
// one), then 16 zero records, padded with zeros to 8 * (ncols + nrows + 6) ints. pathCount
// receives the number of paths. Every tile pixel lies on exactly one path.
std::vector<std::int32_t> buildSgmPathList(const SgmDirection& direction, int ncols, int nrows,
                                           int& pathCount);

// Work-group shape of the aggregation: `blocks` disparities per work-item and `h` work-items,
// h a multiple of 32 with h * blocks >= ndisp and h within every limit. Empty when no shape fits.
struct SgmBlocks {
    int blocks = 1;
    int h = 0;
};
std::optional<SgmBlocks> chooseSgmBlocks(int ndisp, std::size_t maxWorkgroupSize,
                                         std::size_t maxWorkItemSize0, std::size_t kernelLimit);

// AggregationKernels::workGroupCap meaning one work-item a path (aggregate_seq): it walks the
// path with every disparity, no barrier between them.
constexpr std::size_t kPathPerWorkItem = 1;

// The work-group cap a stereo matcher gives the aggregation on the engine's device: 0 (the
// largest group the device and kernels allow) on a GPU or accelerator, kPathPerWorkItem on a
// processor device (CL_DEVICE_TYPE_CPU, such as PoCL's, which the tests run the kernels on). A
// processor device runs the work-items of a group one after another between two barriers, so
// every barrier of a pixel's minimum costs a pass over the whole group; one work-item walking a
// path alone gives the same sums with none. 0 also when the type cannot be read.
std::size_t aggregationGroupCap(const OclEngine& engine);

// The kernel group. Borrows: the engine, which must outlive it. Owns: its kernel slots.
class AggregationKernels {
  public:
    explicit AggregationKernels(OclEngine& engine) : engine_(engine) {}

    // Creates the kernels from a program built from the aggregation source
    // (internal::kOclSource_sgm_aggregation). False with the failure printed.
    [[nodiscard]] bool create(cl_program program);

    // Aggregates the costs of the tile at (col0, row0), ncols x nrows, of a W x H band with c
    // interleaved channels of `bits` 8 (unsigned bytes) or 32 (floats). Buffers (caller-owned):
    // dsi and sum ncols * nrows * ndisp 16-bit values, p2 ncols * nrows ints, paths
    // 8 * (ncols + nrows + 6) ints, imageLeft the band. False when ndisp is not a positive
    // multiple of 32, the tile leaves the band, bits or the parameters are out of range, or a
    // device step fails.
    [[nodiscard]] bool run(cl_mem dsi, cl_mem sum, cl_mem imageLeft, cl_mem p2, cl_mem paths,
                           int col0, int row0, int ncols, int nrows, int W, int H, int c, int bits,
                           int ndisp);

    int P1 = 40;     // penalty of a disparity step of one
    int P2 = 200;    // largest penalty of a larger step, before the image adaptation
    int passes = 0;  // path directions, entries 0 .. passes - 1 of kSgmDirections (at most 16)
    // 0: a work-group may be as large as the device and kernel allow; kPathPerWorkItem: one
    // work-item a path, with every disparity; otherwise also at most this many work-items (the
    // multi-block kernel can so be run on any device).
    std::size_t workGroupCap = 0;

  private:
    [[nodiscard]] bool clear(cl_mem sum, std::size_t bytes);
    [[nodiscard]] bool penalties(const SgmDirection& direction, cl_mem imageLeft, cl_mem p2,
                                 int col0, int row0, int ncols, int nrows, int W, int c, int bits);
    [[nodiscard]] bool aggregate(const SgmDirection& direction, cl_mem dsi, cl_mem sum, cl_mem p2,
                                 cl_mem paths, int ncols, int nrows, int ndisp);
    [[nodiscard]] bool aggregateByPath(cl_mem dsi, cl_mem sum, cl_mem p2, cl_mem paths,
                                       int pathCount, int ndisp);

    OclEngine& engine_;
    OclKernel memzero_, smooth8u_, smooth32f_, aggregateB1_, aggregateBn_, aggregateSeq_;
};

}  // namespace orb
