#pragma once

// The spherical panorama of one camera station: the photos of cameras that share one centre and
// look in different directions, blended into one equirectangular image whose columns are
// longitude and whose rows are latitude around the station.
//
// Conventions:
// - Panorama geometry: W x H pixels over (lonMin, latMin) to (lonMax, latMax) in degrees; the
//   position (px, py) in pixel units looks along d = (cos lat sin lon, sin lat, cos lat cos lon)
//   with lon = lonMin + px (lonMax - lonMin) / W and lat = latMin + py (latMax - latMin) / H, so
//   pixel (x, y) looks through (x + 0.5, y + 0.5). Latitude grows downward (the frame's y axis
//   points down like a camera's): longitude 0, latitude 0 is +Z, longitude 90 is +X.
// - `rotation` maps panorama directions to directions of the chunk's internal frame.
// - Channels: the last channel of `channels` is the coverage (alpha), the J = N - 1 before it are
//   colour; photos are loaded with the colour channels only (the photo layout).
// - Mosaic blending (mode 3): the low frequencies are the weight-averaged low bands of all photos,
//   the detail comes from the photo whose weight (largest near its own image centre) is largest.
//   Modes 0 (average), 1 (minimum) and 2 (maximum) keep per pixel the weighted average, or the
//   sample whose colour sum is smallest or largest; mode 4 (disabled) takes the sample of the
//   largest weight. Photos' colours stay on their float scale (0 to 1 for 8-bit photos) until
//   the final conversion to `dataType`.
//
// Owns: its settings and colour corrections (holding their cameras).
// Borrows: frames, cameras and photos for the duration of a call.
// Threads: render and calculateColorCorrection run on the caller's thread and use the worker
// pool; the settings must not change meanwhile.
// Fails: exceptions with the texts named at each operation.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "alignment/bundle/color_correction.h"
#include "camera/calibration.h"
#include "document/model/entity_table.h"
#include "foundation/matrix.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"
#include "image/core/image.h"

namespace orb {

class Camera;
class Frame;
class ProgressCallback;

// The working record of one camera during one render.
struct PanoramaCameraData {
    typed_image<unsigned char> mask;  // 0 = excluded; empty without a mask and in a preview
    typed_image<float> photo;         // colour channels, corrected when a correction exists
    typed_image<float> lowPassPhoto;  // low band of photo (mosaic blending)
    typed_image<float> weights;       // calibration width x height; -1: must not contribute
    Matrix4x4 transform;              // camera to chunk internal coordinates
    Calibration calibration;          // of plane 0, rescaled to a thumbnail in a preview
};

// The float buffer every camera adds into: W x H pixels of `channels` floats. In mosaic blending
// 2N channels (J low-band sums, the weight sum, J detail values, the largest weight), else N
// (J colour channels and one weight). The detail replacement is made atomic per pixel by locks
// striped over the pixels; the sums use atomic additions.
class PanoramaAccumulator {
  public:
    // Fails: std::bad_alloc when the buffer's size cannot be addressed or allocated.
    PanoramaAccumulator(std::uint64_t width, std::uint64_t height, int channels);
    PanoramaAccumulator(const PanoramaAccumulator&) = delete;
    PanoramaAccumulator& operator=(const PanoramaAccumulator&) = delete;
    ~PanoramaAccumulator();

    std::uint64_t width() const { return width_; }
    std::uint64_t height() const { return height_; }
    int channels() const { return channels_; }
    bool empty() const { return pixels_.empty(); }
    float* pixel(std::uint64_t x, std::uint64_t y) {
        return pixels_.data() + (y * width_ + x) * static_cast<std::uint64_t>(channels_);
    }
    const float* pixel(std::uint64_t x, std::uint64_t y) const {
        return pixels_.data() + (y * width_ + x) * static_cast<std::uint64_t>(channels_);
    }
    // The lock of the pixel's stripe.
    void lock(std::uint64_t x, std::uint64_t y);
    void unlock(std::uint64_t x, std::uint64_t y);

  private:
    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
    int channels_ = 0;
    std::vector<float> pixels_;
    struct Stripes;
    std::unique_ptr<Stripes> stripes_;
};

class PanoramaRenderer {
  public:
    // Photos with more colour channels than this contribute nothing.
    static constexpr int kMaxColorChannels = 32;
    // Halvings of the low band beyond this are not made (nor counted in its scale).
    static constexpr int kMaxLowPassLevels = 64;
    // The colour-correction grid is never finer than 2 x this by this cells.
    static constexpr std::uint64_t kMaxCorrectionGrid = 4096;

    // Mosaic blending, the RGB layout, 8-bit output, three low-pass halvings, no rotation.
    PanoramaRenderer();

    // --- Rendering ---
    // The panorama of the frame's cameras of `cameraKeys` (keys without a camera skipped) over
    // the region between the (longitude, latitude) corners, as `dataType` with N channels, the
    // last the coverage (0 where no photo contributed, full scale where one did). `preview`:
    // photos from thumbnails, no masks and no colour corrections. W or H of 0 give an image
    // without pixels. Prints "blending N images... ", "*" or "?" per camera, " done in T sec".
    // Fails: null_frame; "No cameras to blend" when no key names a camera; "Negative channel
    // count" for a layout without channels; "Unsupported orthomosaic data type"; the first
    // camera's error ("Null frame", "Null chunk", "Null photo", "Null image", "Can't load
    // image: <path>", "Aborted by user", image loading errors), the other cameras skipped;
    // std::bad_alloc for a buffer too large to address.
    Image render(const std::shared_ptr<Frame>& frame, const KeySet& cameraKeys,
                 const vector2<double>& regionMin, const vector2<double>& regionMax,
                 std::uint64_t width, std::uint64_t height, const ProgressCallback& progress,
                 bool preview) const;
    // The float panorama behind render (the result layout's roles, N channels).
    // Fails: "No cameras to blend" for an empty list, null_camera for a null entry; as render.
    Image blendCameras(const std::vector<std::shared_ptr<Camera>>& cameras, std::uint64_t width,
                       std::uint64_t height, const vector2<double>& regionMin,
                       const vector2<double>& regionMax, const ProgressCallback& progress,
                       bool preview) const;
    // Loads one camera's photo (thumbnail in a preview), mask and correction, and adds its
    // contribution. Fails: null_frame, null_chunk, null_photo, null_image, "Can't load image: "
    // and "Image size mismatch: " (a photo of another size than its sensor's) with the photo's
    // path; the image loaders' errors.
    void renderCamera(const std::shared_ptr<Camera>& camera, const ChannelLayout& photoLayout,
                      PanoramaAccumulator& accumulator, const vector2<double>& regionMin,
                      const vector2<double>& regionMax, bool preview) const;
    // Weights, low band (mosaic blending), then accumulateCamera.
    void prepareCamera(const std::shared_ptr<Camera>& camera, PanoramaAccumulator& accumulator,
                       PanoramaCameraData& data, const vector2<double>& regionMin,
                       const vector2<double>& regionMax) const;
    // Fills data.weights at the calibration's size: f (1 - A^2)(1 - B^2) with A, B the pixel
    // centre's offsets from the image centre in half sizes (each factor at least 0), then -1 on
    // the first and last rows and columns and, when data.mask has exactly the weights' size,
    // where the mask is 0.
    static void makeWeightMap(PanoramaCameraData& data);
    // Projects every panorama pixel the camera sees into its photo and adds the weighted
    // samples. Fails: null_image for an accumulator without pixels.
    void accumulateCamera(const std::shared_ptr<Camera>& camera, PanoramaAccumulator& accumulator,
                          const PanoramaCameraData& data, const vector2<double>& regionMin,
                          const vector2<double>& regionMax) const;

    // One binomial halving: floor((w + 3) / 2) x floor((h + 3) / 2) pixels, pixel (k, l) the
    // 1-4-6-4-1 average of the input around (2k, 2l) over the taps inside the input.
    static typed_image<float> halve(const typed_image<float>& image);
    // The panorama direction through the position (px, py) in pixel units.
    static vector3<double> direction(double px, double py, std::uint64_t width,
                                     std::uint64_t height, const vector2<double>& regionMin,
                                     const vector2<double>& regionMax);

    // --- Colour correction ---
    // Estimates a correction per camera of `cameraKeys` from a coarse spherical grid of control
    // cells around the station (about 16 times coarser than the photos) and stores those
    // estimated in colorCorrections (the others keep their entries). Uses `rotation`.
    // Fails: null_frame, null_chunk; the estimator's errors ("Aborted by user" among them),
    // colorCorrections unchanged then.
    void calculateColorCorrection(const std::shared_ptr<Frame>& frame, const KeySet& cameraKeys,
                                  const ProgressCallback& progress);
    // Whether a grid cell along the camera-space direction dc counts as seen by a photo of
    // width x height pixels, and where: in front of a frame-type camera (z > 0) and projecting
    // into the photo, its right and bottom edges included.
    static bool correctionCellSeen(const Calibration& calibration, double width, double height,
                                   const vector3<double>& dc, vector2<double>& position);
    // m of the 2m x m correction grid for the cameras' mean angular resolution: floor(pi / r)
    // / 16, at least 1, 128 when r is not positive, at most kMaxCorrectionGrid.
    static std::uint64_t correctionGridSize(const std::vector<std::shared_ptr<Camera>>& cameras);

    // --- Settings ---
    int blendingMode = 3;                         // 0 avg, 1 min, 2 max, 3 mosaic, 4 disabled
    ChannelLayout channels{ChannelLayout::kRGB};  // the last channel is the coverage
    int dataType = 2;                             // ImageDataType tag of the result
    int lowPassLevels = 3;                        // halvings making the low band (at most 64)
    Matrix3x3 rotation = Matrix3x3::identity();   // panorama to chunk internal directions
    std::map<std::shared_ptr<Camera>, ImageColorCorrection> colorCorrections;
};

}  // namespace orb
