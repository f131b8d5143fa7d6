#pragma once

// The work of the texture renderer inside one camera view and for one finished page: a depth
// and view-quality map of the model rendered for the view, the border and mask invalidated, the
// low-frequency weights and reduced photos of mosaic blending, then every candidate face
// rasterised into its texture page where each covered texel is updated by the blending mode's
// rule; after all views each page accumulator is resolved into red, green, blue, alpha.
//
// The view quality of a surface point is f / depth times the cosine between the reversed viewing
// ray and the face normal (negative for faces seen from behind); a sample of quality 0 or less
// never contributes. Colours are in the photo's unit: float photos as stored, 8-bit ones / 255.
// Photos of one or two channels are read as grey (channel 0 on red, green and blue); of three or
// more, channels 0, 1 and 2 are red, green and blue.
//
// Page accumulator channels per texel:
//   AverageBlending          0-2 sum of weight × colour, 3 sum of weights
//   MinBlending, MaxBlending 0-2 chosen colour, 3 1 once chosen
//   DisabledBlending         0-2 weight × colour of the best sample, 3 its weight
//   MosaicBlending           0-2 detail (colour − 1/8-resolution colour) of the best sample,
//                            3 its quality, 4-6 sum of weight × 1/8-resolution colour,
//                            7 sum of weights
//
// Owns: BlendView its maps and images; PageAccumulator its texels and row locks.
// Borrows: the model for the duration of a call.
// Threads: a BlendView belongs to one thread; views of many threads may update the same
// accumulators at once (each texel update is indivisible, under the accumulator's row lock), but
// then sums of several views take their terms in the order the views come, which varies from run
// to run: for pages that are the same on every run, blend the views one after another in a
// fixed order (the texture renderer blends them in camera order).
// Fails: as each function states; a failure ends the view and leaves what it already added.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "camera/calibration.h"
#include "foundation/matrix.h"
#include "foundation/typed_image.h"

namespace orb {

class MeshModel;

// How the samples of several cameras combine in a texel; stored as a number in task parameters.
enum BlendingMode : std::int32_t {
    AverageBlending = 0,   // quality-weighted average of the visible samples
    MinBlending = 1,       // the visible sample with the smallest red + green + blue
    MaxBlending = 2,       // the visible sample with the largest red + green + blue
    MosaicBlending = 3,    // weighted 1/8-resolution average plus the best camera's detail
    DisabledBlending = 4,  // the sample of the best camera (highest quality)
};

// Accumulator channels a mode needs: 8 for MosaicBlending, 4 otherwise.
int accumulatorChannels(std::int32_t mode);

// One camera view: photo (exactly one of photo8 and photoFloat), mask, maps and geometry.
struct BlendView {
    BlendView();

    typed_image<unsigned char> maskImage;  // one channel, 0 = ignore the pixel; may be empty
    typed_image<float> photoFloat;         // the photo when float
    typed_image<float> lowresFloat;        // MosaicBlending: photoFloat reduced three times
    typed_image<unsigned char> photo8;     // the photo when 8-bit
    typed_image<unsigned char> lowres8;    // MosaicBlending: photo8 reduced three times
    typed_image<float> viewDepth;    // camera depth of the nearest surface; FLT_MAX where none
    typed_image<float> viewQuality;  // view quality of the nearest surface; -1 where invalid
    typed_image<float> viewWeight;   // MosaicBlending: low-frequency weight; -1 where invalid
    Matrix4x4 viewTransform;         // camera to chunk, row-major
    Calibration viewCalibration;     // W × H is the photo size
    std::vector<std::int32_t> candidateFaces;  // ascending (selectFaces)
};

// A page accumulator: zeroed texels of `channels` floats and locks that make each texel update
// indivisible across threads.
class PageAccumulator {
  public:
    PageAccumulator(std::size_t width, std::size_t height, int channels);
    typed_image<float> texels;
    // The lock guarding row `row`.
    std::mutex& rowLock(std::size_t row) const { return locks_[row % kLocks]; }

  private:
    static constexpr std::size_t kLocks = 64;
    mutable std::array<std::mutex, kLocks> locks_;
};

// Accumulators by page number; null where the page is not rendered.
using PageAccumulators = std::vector<std::unique_ptr<PageAccumulator>>;

// The renderer's settings the kernels read.
struct BlendSettings {
    std::int32_t mode = MosaicBlending;
    bool fillHoles = false;  // hidden samples still count, weight capped at 1e-5
};

// Renders one view into the accumulators: prepareView, then blendView.
void renderView(const MeshModel* model, BlendView& view, const std::array<float, 4>& uvRect,
                const BlendSettings& settings, const PageAccumulators& accumulators);

// Makes a view ready for blendView: size check, depth and quality, border and mask, the mosaic
// images. Throws std::runtime_error "Image size mismatch" when the photo is not W × H, and what
// the steps throw.
void prepareView(const MeshModel* model, BlendView& view, const BlendSettings& settings);

// Fills viewDepth and viewQuality (W × H) from the candidate faces, back faces included.
// Throws null_model, null_mesh, "Missing uv coordinates".
void renderDepthQuality(const MeshModel* model, BlendView& view);

// MosaicBlending: smooths viewQuality (erosion 25 × 25, Gaussian σ = 8, never raised) and fills
// viewWeight with it times a ramp reaching 1 at (W + H) / 20 pixels from the nearest edge.
// Throws std::bad_alloc when the filter's memory cannot be had.
void computeMosaicWeights(BlendView& view);

// One reduction step: ⌊(w + 3) / 2⌋ × ⌊(h + 3) / 2⌋ pixels, each the 1-4-6-4-1 binomial average
// of the input around column 2i and row 2j, taps outside left out (8-bit sums divide truncating).
typed_image<unsigned char> pyramidReduce(const typed_image<unsigned char>& image);
typed_image<float> pyramidReduce(const typed_image<float>& image);

// Rasterises the candidate faces into their pages by the mode's texel rule. Faces on pages
// without an accumulator are skipped; a mode outside 0 to 4 changes nothing. The faces are
// clipped, and bands of page rows blended, on the loop threads (internal::loopThreads); every
// texel takes the view's samples in candidate-face order, so the pages are the same at every
// thread count. Throws null_model,
// null_mesh, "Missing uv coordinates", and "Wrong buffer size" when an accumulator's channel
// count is not the mode's.
void blendView(const MeshModel* model, const std::array<float, 4>& uvRect, BlendView& view,
               const BlendSettings& settings, const PageAccumulators& accumulators);

// Final division of rows [rowBegin, rowEnd) of a 4- or 8-channel accumulator into a 4-channel
// page of the same size: texels without weight become (0, 0, 0, 0), others get alpha 1. Writes
// nothing when the accumulator has neither 4 nor 8 channels or the page fewer than 4.
void resolvePageRows(const typed_image<float>& accumulator, typed_image<float>& page,
                     std::size_t rowBegin, std::size_t rowEnd);

// The whole page (allocated here, red-green-blue-alpha roles), rows split among the loop threads
// in blocks of ⌈rows / threads⌉.
typed_image<float> resolvePage(const typed_image<float>& accumulator);

}  // namespace orb
