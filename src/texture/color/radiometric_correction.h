#pragma once

// Colour correction between overlapping photos. Photos of one scene differ in exposure, white
// balance and vignetting; RadiometricCorrection samples the colour of control points spread over
// the frame's model in every photo that sees them, then fits per camera and channel a quadratic
// log-gain surface over the normalised image plane (alignment/bundle/color_correction.h) so that
// all observations of one point agree. The result per camera is an ImageColorCorrection with one
// polynomial per channel of the layout; applyColorCorrection applies it.
//
// Calling order: construct; fill the projections (compute, collectSurfaceProjections, or the
// caller's own setProjections followed by compactPointIndices); sample them (run, analyzeImages
// or the caller's own Projections::filterImage); estimate; then hasCamera and correction.
//
// Control points are positions in the frame's model coordinates. A camera's records
// (`Projections`, one per sensor plane; this library stores only plane 0) take consecutive
// channel ranges of its correction in record order. Camera keys are walked in ascending order.
//
// Console: the steps print their progress lines through foundation/log.h ("collecting control
// points... ", "analyzing N images... " with one "*" or "?" per camera, "estimating
// corrections... ", one "disabled ..." line per pass, "finished RBA in ...").
//
// Owns: its maps; the records are shared with callers that stored them. Borrows: the frame,
// cameras and model for the duration of a call.
// Threads: one caller at a time; the drivers run their per-camera work on the worker pool and
// insert into the map under a lock of their own.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "alignment/bundle/color_correction.h"
#include "document/model/entity_table.h"
#include "foundation/vector.h"
#include "image/core/image.h"

namespace orb {

class Camera;
class Frame;
class ProgressCallback;

class RadiometricCorrection {
  public:
    // The samples of one camera plane.
    struct Projections {
        std::size_t width = 0;                        // of the image the values were sampled from
        std::size_t height = 0;                       // of that image
        std::size_t channels = 0;                     // values per sample; 0 while never sampled
        std::vector<std::int32_t> points;             // control point of each sample
        std::vector<std::pair<float, float>> coords;  // pixel position (x, y) of each sample
        std::vector<float> values;                    // channels values per sample

        // Smooths the image (19-tap Gaussian, sigma 4 pixels) and samples it bilinearly at every
        // coordinate into `values` (pixel (i, j) covers [i, i + 1) x [j, j + 1); the margins
        // repeat the edge pixels); sets width, height and channels. A float image is smoothed in
        // place, through the pixels it shares with the caller's; other types are converted to
        // float first and left unchanged. When the filter cannot get its working memory the
        // unsmoothed image is sampled.
        // Fails: null_image for an image without pixels, std::bad_alloc; the record is then
        // unchanged.
        void filterImage(const Image& image);
    };
    using ProjectionsList = std::vector<Projections>;

    // Every stored correction has layout.count polynomials; photos are loaded in this layout.
    explicit RadiometricCorrection(const ChannelLayout& layout);

    bool hasCamera(EntityKey key) const { return corrections_.count(key) != 0; }
    // The stored correction; channelCount() all-zero polynomials (the identity) for a key
    // without one.
    ImageColorCorrection correction(EntityKey key) const;
    // Inserts the key or replaces its records.
    void setProjections(EntityKey key, std::shared_ptr<ProjectionsList> projections);
    const std::map<EntityKey, std::shared_ptr<ProjectionsList>>& projections() const {
        return projections_;
    }
    int channelCount() const { return channelCount_; }
    const ChannelLayout& layout() const { return layout_; }

    // --- Control points and projections ---
    // Appends control points spread over the frame's model: per triangle the 66 barycentric
    // candidates of a 0.1 step (those on the edge V0-V1 that round below zero are left out), each
    // kept when its grid cell (edge 16 x the frame's resolution, from the model's minimum corner)
    // is still free.
    // Fails: null_frame, null_model, std::runtime_error "Zero resolution" (nothing appended);
    // the frame's loading errors (disk_io_error) pass through.
    static void collectControlPoints(const std::shared_ptr<Frame>& frame,
                                     std::vector<vector3<float>>& points);
    // Appends to `points` and `coords` of the record the control points that the camera plane
    // sees: in front of the camera (z > 0 for every calibration type, spherical ones included),
    // projecting inside the image with a pixel to their right and below, and not behind the
    // model's rendered depth by more than 0.01 %. Width, height, channels and values stay.
    // Fails: null_frame when the camera has no frame, null_model when the frame has no model
    // (record untouched); std::bad_alloc.
    static void collectProjections(const Camera& camera, const std::vector<vector3<float>>& points,
                                   Projections& record, int plane);
    // Loads the camera's photo of plane 0 in layout() as float and samples its first record.
    // Returns false, sampling nothing, when the frame or camera is null, the camera has no
    // projections or no photo of plane 0.
    // Fails: std::runtime_error "Can't load image: <path> (<why>)" when the photo gives no pixels,
    // "Image size mismatch: <path>" when it is not of its sensor's size; std::out_of_range for a
    // camera whose record list is empty.
    [[nodiscard]] bool analyzeImage(const std::shared_ptr<Frame>& frame, const Camera* camera);
    // Renumbers the point indices of all records densely from 0, keeping their order; negative
    // indices become -1 (and take no part in estimate).
    void compactPointIndices();

    // --- Estimation and drivers ---
    // Fits the corrections of every key of projections() (replacing their entries): three passes
    // of point rejection (a point whose RMS error reaches three times the overall one is dropped
    // for good) and per-channel least squares over the six quadratic log-gain terms, the point
    // colours tied to their means. Progress 0 to 100 on `progress`.
    // Fails: std::bad_alloc; corrections unchanged then.
    void estimate(const ProgressCallback& progress);
    // The whole pipeline for the frame's cameras of `keys`: control points and projections
    // (reporting nothing), then run with `progress`.
    // Fails: null_frame; as collectSurfaceProjections and run.
    void compute(const std::shared_ptr<Frame>& frame, const KeySet& keys,
                 const ProgressCallback& progress);
    // Samples the photos of the cameras that have projections (0-50 %) and estimates (50-100 %).
    // Fails: null_frame; as analyzeImages.
    void run(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    // Control points of the frame's model and the plane-0 projections of every camera; a camera
    // that sees none gets no entry. Then compactPointIndices.
    // Fails: null_frame, null_model, "Zero resolution"; the first error of a camera is rethrown
    // after the loop (what was stored before stays).
    void collectSurfaceProjections(const std::shared_ptr<Frame>& frame,
                                   const std::vector<std::shared_ptr<Camera>>& cameras,
                                   const ProgressCallback& progress);
    // Loads and samples every camera's photo, printing "*" (sampled) or "?" per camera.
    // Fails: the first error of a camera ("Can't load image: ...") is rethrown after the loop.
    void analyzeImages(const std::shared_ptr<Frame>& frame,
                       const std::vector<std::shared_ptr<Camera>>& cameras,
                       const ProgressCallback& progress);

  private:
    int channelCount_ = 0;
    std::map<EntityKey, std::shared_ptr<ProjectionsList>> projections_;
    std::map<EntityKey, ImageColorCorrection> corrections_;
    ChannelLayout layout_;
};

}  // namespace orb
