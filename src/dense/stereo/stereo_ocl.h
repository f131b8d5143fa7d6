#pragma once

// The OpenCL side of the stereo matcher: for one rectified pair it computes, tile by tile and in
// chunks of disparities (a multiple of 32), census transforms of both bands, Hamming costs, an
// optional box filter, an optional semi-global aggregation (gpu_sgm_aggregation.h) and a
// winner-takes-all with a left-right check and sub-pixel refinement, merging each chunk into the
// caller's disparity and cost maps.
//
// Disparity d at left pixel x matches right pixel x - d. Host maps are row-major floats of
// ncols x nrows; the caller fills both with kInvalidDisparity before a tile's first chunk, and a
// pixel keeps the disparity of the lowest cost over all chunks.
//
// Fails: every operation returns false and prints a line to the log (the engine's lines for
// OpenCL calls, "Can't initialize OpenCL engine", "Can't allocate buffers", "Can't allocate
// stereo buffers"); buffers are left as they are and the next call starts from that state.
// Threads: one thread at a time (the worker owning the matcher); nothing is locked.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dense/stereo/gpu_sgm_aggregation.h"
#include "dense/stereo/ocl_engine.h"

namespace orb {

// The parameters the disparity driver copies in before work; all start at zero.
struct StereoOCLParams {
    std::int32_t reserved = 0;     // not read
    std::int32_t aggregation = 0;  // 2: semi-global aggregation; anything else: none
    std::int32_t box_filter = 0;   // 1: box-filter the costs
    std::int32_t size_x = 0;       // box width, odd
    std::int32_t size_y = 0;       // box height, odd
    std::int32_t wsize = 0;        // census window side, odd
    std::int32_t match_max = 0;    // cap of a matching cost
    std::int32_t lr_check = 0;     // non-zero: left-right check in the winner-takes-all
    std::int32_t P1 = 0;           // semi-global penalty of a disparity step of one
    std::int32_t P2 = 0;           // semi-global penalty of a larger step
    std::int32_t passes = 0;       // aggregation directions: 4, 8 or 16
    std::int32_t post_filter = 0;  // non-zero: 3 x 3 median of the read-back disparity map
};

// Owns: the engine (context, queue), the program, the kernels and every device buffer.
class StereoOCL {
  public:
    StereoOCL();
    ~StereoOCL();
    StereoOCL(const StereoOCL&) = delete;
    StereoOCL& operator=(const StereoOCL&) = delete;

    StereoOCLParams params;

    // Opens the device (null handles choose as OclEngine::init does), prints its description,
    // builds the kernels with buildOptions (may be null) and creates them. The build log is
    // printed when the build fails or alwaysPrintLog is set.
    [[nodiscard]] bool init(cl_platform_id platform, cl_device_id device, const char* buildOptions,
                            bool alwaysPrintLog);

    // Whether the buffers of a W x H band of c channels (1 or 3) of `bits` 8 or 32 and of a
    // tw x th tile with nd disparities stay within 90 % of the allocation limit each and within
    // 90 % of the device memory together.
    [[nodiscard]] bool fitsInMemory(int W, int H, int c, int bits, int tw, int th, int nd) const;

    // Uploads the two bands (W x H x c interleaved samples each, c 1 or 3) and computes their
    // census images with the window params.wsize.
    [[nodiscard]] bool census8u(const std::uint8_t* left, const std::uint8_t* right, int W, int H,
                                int c);
    [[nodiscard]] bool census32f(const float* left, const float* right, int W, int H, int c);

    // Matches the tile at (col0, row0), ncols x nrows, of the last census bands for disparities
    // disp_min .. disp_min + ndisp - 1, updating disparity and cost (ncols x nrows floats each)
    // where the chunk found a lower cost.
    [[nodiscard]] bool computeTile(int col0, int row0, int disp_min, int ncols, int nrows,
                                   int ndisp, float* disparity, float* cost);

    // Read back the tile's costs (pixel-major, ncols * nrows * ndisp) and disparity map, for
    // inspection. False for buffers not allocated or a failed read.
    [[nodiscard]] bool readDsi(std::vector<std::uint16_t>& data);
    [[nodiscard]] bool readDisp(std::vector<float>& data);

    const OclEngine& engine() const { return cl_; }

  private:
    struct Groups;
    [[nodiscard]] bool census(const void* left, const void* right, int W, int H, int c, int bits);
    [[nodiscard]] bool allocImageBuffers(int W, int H, int c, int bits, int nbuffs);
    [[nodiscard]] bool allocStereoBuffers(int ncols, int nrows, int ndisp);
    [[nodiscard]] bool runCensus(cl_mem image, cl_mem census);
    [[nodiscard]] bool runHamming(int col0, int row0, int disp_min);
    [[nodiscard]] bool runBoxFilter();
    [[nodiscard]] bool runTranspose();
    [[nodiscard]] bool runWta(int col0, int disp_min);
    void releaseImageBuffers();
    void releaseStereoBuffers();

    OclEngine cl_;  // declared first: destroyed last, after the buffers and kernels
    OclProgram program_;
    std::unique_ptr<Groups> groups_;
    cl_mem imageLeft_ = nullptr, imageRight_ = nullptr, censusLeft_ = nullptr,
           censusRight_ = nullptr;
    cl_mem dsi_ = nullptr, sum_ = nullptr, p2_ = nullptr, paths_ = nullptr, disp_ = nullptr,
           conf_ = nullptr;
    int W_ = 0, H_ = 0, c_ = 0, bits_ = 0, nbuffs_ = 0;
    int ncols_ = 0, nrows_ = 0, ndisp_ = 0, w32_ = 0;
};

// Census words per pixel for a window side and channel count (1 or 3): ceil(wsize^2 / (32 / c)).
int censusWordCount(int wsize, int channels);

}  // namespace orb
