#pragma once

// StereoMatcher: the disparity image of the left (reference) image of one rectified pair. It runs
// the tiled driver (disparity_drivers.h: on its OpenCL device when it has one, with a fall-back
// to the CPU) or, when asked, the coarse-to-fine driver (coarse_to_fine.h), then a fixed chain of
// post-processing: the range a match may have (rejectSurfacesBeyondRange, keepDisparityRange;
// only when the parameters name one), a 3 x 3 median, invalidation of
// the image borders, removal of small regions, bilateral smoothing and filling of small holes (the
// last three switched by their parameters), adding the time of each step to its timings. With
// `dump` set it writes debug files (stereo_dumps.h).
//
// Disparity d at left pixel (x, y) matches right pixel (x - d, y); kStereoInvalid (the largest
// finite float) marks pixels without a disparity. Inputs: U8 or F32 images of equal size, 1 or 3
// channels, rows tightly packed.
//
// Owns: its timings. Shares: its StereoOCL with its copies (the command queue is not locked, so
// two copies must not run on the device at once).
// Fails: computeDisparity returns false when the driver fails (the timings unchanged); it throws
// std::runtime_error "Null matrix" / "Non-continuous matrix" for an unusable output and passes the
// drivers' exceptions ("Image size mismatch", "Unsupported data type", std::bad_alloc) and those
// of the progress function through. OpenCL failures are printed and never thrown.
// Threads: one thread at a time per matcher (and per shared StereoOCL).

#include <cstdint>
#include <functional>
#include <memory>

#include "dense/stereo/stereo_matcher_params.h"
#include "foundation/opencl.h"
#include "foundation/typed_image.h"

namespace orb {

class Image;
class StereoOCL;
struct StereoMatcherState;

class StereoMatcher {
  public:
    StereoMatcher();
    // Copies take the timings and share the StereoOCL.
    StereoMatcher(const StereoMatcher& other);
    StereoMatcher& operator=(const StereoMatcher& other);
    ~StereoMatcher();

    // Opens the device with a new StereoOCL, replacing (and releasing) the previous one. On
    // failure the new one is dropped and the matcher works on the CPU only; returns false.
    [[nodiscard]] bool initOpenCL(cl_platform_id platform, cl_device_id device);
    // Shares an OpenCL side that someone else opened (or null for CPU only).
    void attachOpenCL(std::shared_ptr<StereoOCL> ocl);
    bool hasOpenCL() const;

    // Makes room in the processor chain's buffers (cost volume, path sums) for pairs of up to
    // width x height pixels matched with `params` (at most 256 disparities a chunk), so that
    // matching such pairs later allocates none of them again: without it, every pair larger
    // than all before it maps, and faults in, fresh memory. Results do not change.
    // Fails: std::bad_alloc.
    void reserve(const StereoMatcherParams& params, std::int64_t width, std::int64_t height);
    // Frees the processor chain and the post-processing's scratch (the next pair builds them
    // anew), keeping the timings and the OpenCL side: for a matcher that has no more pairs to
    // match while others still do. Results do not change.
    void releaseBuffers();

    StereoTimings timings() const;
    void resetTimings();

    // The left image's disparities into `disparity` (its buffer is reused when it is already
    // width x height x 1, else reallocated). progress (percent, must not be empty) sees the
    // driver's reports mapped onto 0..80, then 99 and 100. With params.lr_check (tiled driver
    // only) the right image's disparities are computed too (progress 40..80, samples counted;
    // with params.lr_check_paths paths when set) and only the left disparities that they
    // confirm within one pixel stay.
    [[nodiscard]] bool computeDisparity(const Image& left, const Image& right,
                                        typed_image<float>& disparity,
                                        const StereoMatcherParams& params,
                                        const std::function<void(double)>& progress);

    // Disparities of both images, checked against each other (pixels that disagree by more than
    // one pixel become invalid); the right image searches the mirrored range. No post-processing,
    // no timings; progress sees 0..80.
    [[nodiscard]] bool computeDisparityLR(const Image& left, const Image& right,
                                          typed_image<float>& disparityLeft,
                                          typed_image<float>& disparityRight,
                                          const StereoMatcherParams& params,
                                          const std::function<void(double)>& progress);

  private:
    std::unique_ptr<StereoMatcherState> impl_;
};

// The first step after the driver when params.keep_num > 0: a pixel whose disparity lies on the
// first or last disparity of [keepMin, keepMin + keepNum) or beyond (within half a disparity of
// them or further out, d <= keepMin + 0.5 or d >= keepMin + keepNum - 1.5) becomes invalid. A
// best cost on the edge of the range, or outside it, is no true minimum inside it: the pixel's
// surface most likely lies outside the range, and the nearest disparity inside would be an
// invented depth. keepNum <= 0 keeps everything.
void keepDisparityRange(float* values, std::size_t n, std::int32_t keepMin, std::int32_t keepNum);

// Window of the local evidence of rejectSurfacesBeyondRange, and how much cheaper beyond must be:
// beyond * kBeyondRatioDen < inside * kBeyondRatioNum.
inline constexpr int kBeyondWindow = 5;
// Census costs are capped there, so that a window's sum stays within 16 bits.
inline constexpr int kBeyondCostCap = 255;
inline constexpr int kBeyondRatioNum = 4;
inline constexpr int kBeyondRatioDen = 5;

// Before keepDisparityRange, when the search or the probe (params.probe_num disparities past each
// end of the search) reaches beyond the range a match may have ([keep_min, keep_min + keep_num),
// or the search itself when keep_num is 0; computeDisparity calls it only with a probe, leaving a
// wider search without one to the optimiser's verdict): the smoothing of the disparity optimiser
// carries the disparities of neighbours into a patch whose own surface lies beyond the range. Each
// pixel's own evidence decides instead: the census costs of the pair summed over a kBeyondWindow
// square, their minimum over the disparities beyond the range and over those inside (partners
// inside the right image only). A valid pixel becomes invalid when the minimum beyond is clearly
// the lower (see kBeyondRatioNum) or nothing inside has a partner. Without keep_num (the probe
// alone) the window cost at the pixel's own disparity (rounded, within the search) stands for the
// minimum inside, which spares summing the whole search again. Nothing changes when neither reaches
// beyond the range. With lr_check, computeDisparity judges the right image's disparities so too
// (over the mirrored ranges) before checking the left ones against them. The images are those of
// computeDisparity after its driver accepted them (equal sizes, packed rows).
// Fails: std::bad_alloc when the costs of a strip of rows do not fit in memory.
void rejectSurfacesBeyondRange(const Image& left, const Image& right, float* values,
                               const StereoMatcherParams& params);
// The same verdicts for the pixels of the first `columns` columns alone (all of them when
// `columns` >= the width); the others are left as they are. Their costs are not computed: the
// cost of the call grows with `columns`, not with the width. In either form invalid pixels cost
// little: each strip of rows sums costs only from its first valid pixel's column to its last's.
void rejectSurfacesBeyondRange(const Image& left, const Image& right, float* values,
                               const StereoMatcherParams& params, std::size_t columns);

// The post-processing steps of computeDisparity over a width x height disparity image.
// Pixels with a valid disparity at x whose match x - trunc(d) or x itself lies within m pixels of
// the left or right border, and every pixel of the first and last m rows, become invalid.
void invalidateBorders(float* values, std::size_t width, std::size_t height, std::size_t m);
// Connected regions (step 4) of fewer than trunc(valid count x fraction) pixels become invalid.
void removeSmallRegions(float* values, std::size_t width, std::size_t height, float fraction);
// Bilateral smoothing of the valid values (invalid pixels kept away by lying 200 above them);
// invalid pixels stay invalid, valid ones stay valid.
void smoothDisparity(float* values, std::size_t width, std::size_t height, float sigmaDepth,
                     float sigmaSpace);
// Fills holes of at most trunc(valid count x fraction) pixels not touching the border.
void fillSmallHoles(float* values, std::size_t width, std::size_t height, float fraction);

}  // namespace orb
