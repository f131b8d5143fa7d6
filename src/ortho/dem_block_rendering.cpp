// One camera's orthophoto over a window of the output grid: the DEM cells under the window, their
// visibility from the camera, the camera's colour correction, and the kernel once per plane.

#include <algorithm>
#include <cstdint>

#include "alignment/bundle/color_correction.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/photo.h"
#include "foundation/exceptions.h"
#include "image/core/image_ops.h"
#include "ortho/orthoimage_renderer_dem.h"

namespace orb {

// Data runs from the window to the DEM patch under it, then to the visibility of that patch, then
// to renderPlane, which fills image and mask. first and second are opposite corners in outputCrs_;
// the tests pass the top left one first, so y falls from first to second. A null camera throws
// before either output is touched.
void OrthoimageRendererDem::renderBlock(const std::shared_ptr<Camera>& camera,
                                        const vector2<double>& first, const vector2<double>& second,
                                        std::uint64_t width, std::uint64_t height, Image& image,
                                        typed_image<unsigned char>& mask) const {
    if (!camera) {
        throw null_camera();
    }
    // The patch lookup needs ordered bounds: corners (-15, 12) and (15, -12) become {-15, -12, 15,
    // 12}. The kernel still receives first and second unsorted, because they carry the direction
    // of rows and columns.
    const Extent window = {std::min(first.x, second.x), std::min(first.y, second.y),
                           std::max(first.x, second.x), std::max(first.y, second.y)};
    std::uint64_t cells[4];
    // cells receives the first column and row, then the end column and row, both ends exclusive.
    // Without overlap the outputs are zeroed at their present size, so a reused image shows
    // nothing of an earlier window.
    if (!patchOf(CoordinateSystem::transformExtent(window, outputCrs_, surfaceCrs_), cells)) {
        image.clear();
        mask.clear();
        return;
    }
    typed_image<float> heights(cells[2] - cells[0], cells[3] - cells[1], 1);
    elevationRaster_.readRows(cells[0], cells[1], heights);
    const vector2<double> patchFirst =
        gridToSurface({static_cast<double>(cells[0]), static_cast<double>(cells[1])});
    const vector2<double> patchSecond =
        gridToSurface({static_cast<double>(cells[2]), static_cast<double>(cells[3])});
    typed_image<unsigned char> visibility(heights.width, heights.height, 1);
    visibilityMask(camera, heights, patchFirst, patchSecond, visibility);

    ImageColorCorrection correction;
    // A camera with no stored correction is rendered with the default-constructed one.
    const auto found = cameraCorrections_.find(static_cast<std::uint32_t>(camera->key));
    if (found != cameraCorrections_.end()) {
        correction = found->second;
    }

    const int planes = camera->base()->planeCount();
    if (planes < 2) {
        renderPlane(camera, 0, heights, visibility, patchFirst, patchSecond, first, second, width,
                    height, channelLayout_, image, mask, correction);
    } else {
        // Planes stacked as channels; a pixel counts only where every plane rendered it.
        mask.resize(width, height, 1);
        // Starts at 255 because each plane is ANDed in: one 0 clears the pixel for good.
        for (std::uint64_t r = 0; r < height; ++r) {
            std::fill(mask.row(r), mask.row(r) + width, static_cast<unsigned char>(255));
        }
        Image stacked;
        Image planeImage;
        typed_image<unsigned char> planeMask;
        std::size_t offset = 0;
        for (int p = 0; p < planes; ++p) {
            const std::shared_ptr<Photo> photo = camera->photo(p);
            if (!photo) {
                continue;
            }
            const ChannelLayout layout = photoChannelLayout(photo);
            const std::size_t count = static_cast<std::size_t>(layout.count);
            // The correction holds the channels of all planes in a row: after a three-channel
            // plane, a one-channel plane takes channel 3. A plane without a photo does not advance
            // offset, just as the colour sampling makes no record for it.
            renderPlane(camera, p, heights, visibility, patchFirst, patchSecond, first, second,
                        width, height, layout, planeImage, planeMask,
                        sliceColorCorrection(correction, offset, count));
            for (std::uint64_t r = 0; r < height; ++r) {
                unsigned char* m = mask.row(r);
                const unsigned char* pm = planeMask.row(r);
                for (std::uint64_t c = 0; c < width; ++c) {
                    m[c] &= pm[c];
                }
            }
            // Tests for an empty stack rather than p == 0, since plane 0 may have no photo.
            stacked = stacked.empty() ? planeImage : mergeChannels(stacked, planeImage);
            offset += count;
        }
        image = stacked;
    }
    // Roles are set only when the channel counts agree: four stacked channels under a
    // three-channel layout keep the roles they came with.
    if (!image.empty() && image.channels == channelLayout_.count) {
        image.R = channelLayout_.valid(channelLayout_.R);
        image.G = channelLayout_.valid(channelLayout_.G);
        image.B = channelLayout_.valid(channelLayout_.B);
        image.A = channelLayout_.valid(channelLayout_.A);
        image.I = channelLayout_.valid(channelLayout_.I);
        image.Z = channelLayout_.valid(channelLayout_.Z);
    }
}

}  // namespace orb
