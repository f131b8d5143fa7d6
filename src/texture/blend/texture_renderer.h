#pragma once

// Fills the texture pages of a textured mesh with colour from the photos. The mesh already carries
// texture coordinates and a page number per face (the UV atlas). For every camera the renderer
// picks the faces the camera may see, renders a depth and view-quality map of the model for it,
// and rasterises each visible face into its page, where the samples of all cameras combine by the
// blending mode (page_blending.h). The result is one float red-green-blue-alpha image per page;
// alpha is 1 where some camera contributed and 0 elsewhere.
//
// Cameras of frame-like sensors (types 0 to 3) are rendered as they are. Spherical and cylindrical
// sensors (types 4 to 7) are resampled into up to six virtual frame cameras that share the
// camera's centre and look along the faces of a cube.
//
// Photos come from the cameras (8-bit photos as 8-bit red-green-blue, all others as float) or from
// an ImageSource, which delivers them already reduced by `downscale` and in any channel count (one
// or two channels are read as grey; of three or more, channels 0, 1 and 2 are red, green, blue).
// With downscale d, a photo read from a camera is reduced by averaging blocks of d × d pixels to
// ⌈w / d⌉ × ⌈h / d⌉ (the blocks cut by the right and bottom edges average the pixels they hold),
// masks are resized to the same size, and the calibration is reduced to match (reduceCalibration
// below). The colour correction of a camera (setColorCorrection) is applied to its photo before
// sampling, on both paths; the photo handed out by an image source is never changed.
//
// Console (foundation/log.h): "rendering N pages" when not exactly one page is asked for, then
// "blending textures... ", one "*" per camera that contributed and "?" per camera that did not,
// and " done in S sec".
//
// Calling order: construct; set blendingMode, fillHoles, downscale; optionally setImageSource and
// setColorCorrection per camera; blend; then page() for each requested page number. blend may run
// again: settings and corrections persist, the pages are replaced.
//
// Owns: the result pages and the colour corrections. Borrows: the image source (the caller keeps
// it alive while the renderer may use it), the model and the cameras for the call of blend.
// Threads: one caller at a time; the settings, corrections and source must not change while blend
// runs. blend prepares the cameras (photo, depth and quality maps) on the worker pool, as many at
// once as there are loop threads, then blends their views into the pages one camera after
// another in list order, the page rows of each view split among the threads: the pages are the
// same on every run and at every thread count. The image source is called from several threads at
// once.
// Fails: blend throws as listed at it; after a failure no page is present.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "alignment/bundle/color_correction.h"
#include "camera/calibration.h"
#include "document/model/entity_table.h"
#include "foundation/typed_image.h"
#include "image/core/image.h"
#include "texture/blend/page_blending.h"

namespace orb {

class Camera;
class MeshModel;
class ProgressCallback;

class TextureRenderer {
  public:
    // Supplier of photos by camera key, for callers that hold their photos themselves. A photo
    // must already be reduced by the renderer's `downscale` (its size equal to the reduced
    // calibration's, else the camera fails with "Image size mismatch").
    // Threads: dataType, image and imageFloat are called from several threads at once.
    class ImageSource {
      public:
        virtual ~ImageSource();
        // Whether the source holds the camera's photo; the renderer does not ask. False here.
        virtual bool hasImage(EntityKey key) const;
        // The data type of the camera's photo: U8 (image) or F32 (imageFloat); any other answer
        // means no photo. None here.
        virtual ImageDataType dataType(EntityKey key) const;
        // The camera's 8-bit photo; the empty image here.
        virtual typed_image<unsigned char> image(EntityKey key) const;
        // The camera's float photo; the empty image here.
        virtual typed_image<float> imageFloat(EntityKey key) const;
    };

    TextureRenderer() = default;

    // How the samples of several cameras combine (BlendingMode); any other value gives empty pages.
    std::int32_t blendingMode = MosaicBlending;
    // Samples hidden behind other surfaces still count, their weight capped at 1e-5
    // (AverageBlending, MosaicBlending, DisabledBlending).
    bool fillHoles = false;
    // Whole reduction factor of photos, masks and calibrations, at least 1; 1 is full resolution.
    std::int32_t downscale = 1;

    // Stores the source (null: photos are read from the cameras). Borrowed.
    void setImageSource(ImageSource* source) { imageSource_ = source; }
    // Sets the colour correction of a camera (by identity), replacing an earlier one.
    void setColorCorrection(const Camera* camera, const ImageColorCorrection& correction);

    // The result page `index`; null when it was not rendered. Valid until the next blend or the
    // renderer's destruction; the renderer keeps ownership.
    typed_image<float>* page(std::uint32_t index) const;

    // Renders the pages `pageNumbers` (each width × height texels) of the model's mesh from the
    // cameras; uvRect (uMin, vMin, uMax, vMax) is the texture rectangle mapped onto a page, uMin
    // at its left edge and vMax at its top. Progress goes 0 to 100 on `progress` as cameras finish.
    // Pages are numbered 0 to the largest number asked for; the others stay null.
    // Fails (no page present afterwards): null_model, null_mesh, std::runtime_error "Missing uv
    // coordinates" (faces and texture faces differ in number), "Invalid page number" (a negative
    // one), "Invalid downscale factor" (below 1); per camera: null_chunk, null_photo, null_image,
    // "Can't load image: <path> (<why>)", "Image size mismatch: <path>" (a photo read of another
    // size than its sensor's), "Image size mismatch" (a source's photo of another size than the
    // reduced calibration's); std::bad_alloc. The first error of any camera stops the cameras
    // not yet begun and is rethrown here with its kind and text; an exception of the progress
    // callback (aborted) likewise.
    void blend(const MeshModel* model, const std::vector<const Camera*>& cameras,
               const std::set<std::int32_t>& pageNumbers, std::size_t width, std::size_t height,
               const std::array<float, 4>& uvRect, const ProgressCallback& progress);

    // One camera into the accumulators: true when at least one of its views was rendered. A
    // camera that sees no face of an accumulated page returns false without loading its photo.
    // Fails: as blend's per-camera errors.
    [[nodiscard]] bool renderCamera(const MeshModel* model, const Camera& camera,
                                    const std::array<float, 4>& uvRect,
                                    const PageAccumulators& accumulators) const;

    // The camera's photo: from the image source (as delivered, by its dataType), or read from the
    // camera's master plane (8-bit files as 8-bit RGB, others as float RGB) and reduced by
    // `downscale`. The empty Image when the source has no photo of a usable type.
    // Fails: null_photo (no photo of the master plane), std::runtime_error "Can't load image:
    // <path>" (it gives no pixels), "Image size mismatch: <path>" (read of another size than its
    // sensor's).
    Image loadImage(const Camera& camera) const;

  private:
    // Which pages have an accumulator (1) and which not (0), by page number.
    static std::vector<std::uint8_t> pageFlags(const PageAccumulators& accumulators);
    // The camera's views, each through prepareView and ready for blendView, into `views`
    // (replaced): false, with no view and no photo loaded, when it sees no face of a flagged
    // page. Fails: as blend's per-camera errors.
    [[nodiscard]] bool prepareCamera(const MeshModel* model, const Camera& camera,
                                     const std::vector<std::uint8_t>& pageFlags,
                                     std::vector<BlendView>& views) const;
    [[nodiscard]] bool prepareFrameCamera(const MeshModel* model, const Camera& camera,
                                          const Matrix4x4& transform,
                                          const Calibration& calibration,
                                          const std::vector<std::uint8_t>& pageFlags,
                                          std::vector<BlendView>& views) const;
    [[nodiscard]] bool prepareCubeFaces(const MeshModel* model, const Camera& camera,
                                        const Matrix4x4& transform, const Calibration& calibration,
                                        const std::vector<std::uint8_t>& pageFlags,
                                        std::vector<BlendView>& views) const;
    // Prepares cameras [first, first + count) on the worker pool, then blends their views into
    // the accumulators in camera order; returns the number of cameras finished.
    std::size_t blendGroup(const MeshModel* model, const std::vector<const Camera*>& cameras,
                           std::size_t first, std::size_t count, const std::array<float, 4>& uvRect,
                           const PageAccumulators& accumulators, const ProgressCallback& progress,
                           std::size_t finished) const;
    // The loaded photo with the camera's colour correction applied (on a copy of the pixels when
    // they came from the image source). Throws null_image for one that is neither U8 nor F32.
    Image correctedPhoto(const Camera& camera) const;
    // The camera's mask of the master plane resized to the reduced size; empty when none.
    typed_image<unsigned char> reducedMask(const Camera& camera) const;
    BlendSettings settings() const { return BlendSettings{blendingMode, fillHoles}; }

    std::map<const Camera*, ImageColorCorrection> colorCorrections_;
    ImageSource* imageSource_ = nullptr;
    std::vector<std::shared_ptr<typed_image<float>>> pages_;
};

// The calibration of a photo reduced by the whole factor d (at least 1): width and height
// ⌈W / d⌉ × ⌈H / d⌉, f, b1, b2 and the residual base divided by d, the principal point moved so
// that every point projects to its full-resolution pixel position divided by d (both measured
// from the image corner), the residual terms scaled to match; the Brown terms stay. d = 1 gives
// the calibration unchanged.
Calibration reduceCalibration(const Calibration& calibration, int d);

// The image reduced by the whole factor d (at least 1) to ⌈w / d⌉ × ⌈h / d⌉ pixels: each the mean
// of its d × d block, the blocks cut by the right and bottom edges averaging the pixels they hold
// (8-bit means truncate). Channel count and roles are kept; d = 1 or an empty image gives a copy
// sharing the pixels.
typed_image<unsigned char> reduceByBlocks(const typed_image<unsigned char>& image, int d);
typed_image<float> reduceByBlocks(const typed_image<float>& image, int d);

}  // namespace orb
