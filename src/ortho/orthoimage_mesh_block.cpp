// The orthophoto of one camera over one window of the mesh renderer's output grid: photo and
// mask loading, colour correction, the stacking of a multi-plane camera's planes, and the cut of
// each plane's window into tiles for the kernel.

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "camera/calibration.h"
#include "document/components/masks.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/photo.h"
#include "foundation/exceptions.h"
#include "image/core/image_ops.h"
#include "ortho/internal/photo_header.h"
#include "ortho/orthoimage_renderer_mesh.h"

namespace orb {
namespace {

// Reallocates `image` to width x height of the channel count and type unless all four agree;
// the pixels are not cleared.
void meshPrepareOutput(Image& image, std::uint64_t width, std::uint64_t height, int channels,
                       ImageDataType type) {
    // A matching image keeps its buffer, and with it whatever pixels the last call left.
    if (image.width == width && image.height == height && image.channels == channels &&
        image.dataType == type && !image.empty()) {
        return;
    }
    // Tested before the cast to size_t below, where -1 would turn into a huge count.
    if (channels < 0) {
        throw std::runtime_error("Negative channel count");
    }
    const int tag = static_cast<int>(type);
    if (tag < 1 || tag > 10) {
        throw std::runtime_error("Invalid data type");
    }
    const size_t bytes =
        imageByteCount(width, height, static_cast<size_t>(channels), elementSize(type));
    // Built aside and assigned last, so a failed allocation leaves the caller's image as it was.
    // Rows are packed without padding: 1000 pixels of three 2-byte channels have a stride of 6000.
    Image fresh;
    fresh.buffer = ImageBuffer(bytes);
    fresh.data = fresh.buffer.data();
    fresh.dataType = type;
    fresh.width = width;
    fresh.height = height;
    fresh.channels = channels;
    fresh.stride = width * static_cast<size_t>(channels) * elementSize(type);
    image = fresh;
}

// A view of `image` (same buffer) starting at column x, row y, of w x h pixels.
Image meshImageView(const Image& image, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                    std::uint64_t h) {
    // The copy keeps the parent's stride, which is what lets rows of a narrower view step
    // correctly through the parent's buffer. In a 3-channel 16-bit image x = 10 moves the start by
    // 60 bytes. Nothing is checked here: the caller keeps x + w and y + h within the image.
    Image view = image;
    view.width = w;
    view.height = h;
    view.data = static_cast<unsigned char*>(image.data) + y * image.stride +
                x * static_cast<size_t>(image.channels) * elementSize(image.dataType);
    return view;
}

// The same for masks; samples are one byte, so no element size enters the offset.
typed_image<unsigned char> meshMaskView(const typed_image<unsigned char>& mask, std::uint64_t x,
                                        std::uint64_t y, std::uint64_t w, std::uint64_t h) {
    typed_image<unsigned char> view = mask;
    view.width = w;
    view.height = h;
    view.data = mask.data + y * mask.stride + x * static_cast<size_t>(mask.channels);
    return view;
}

// Tiles per axis and their size for a window side: tiles of 1024 to 3071 pixels (one narrower
// tile for a window below 1024), so that the kernel's height buffer stays bounded.
void meshTiling(std::uint64_t size, std::uint64_t& count, std::uint64_t& tile) {
    // A side of 3071 gives 4095 / 2048 = 1 tile, 3072 gives 2 tiles of 1536, and 5001 gives 2
    // tiles.
    count = std::max<std::uint64_t>(1, (size + 1024) / 2048);
    // Rounded up so that the tiles cover the whole side; the last may be narrower, as with 5001 =
    // 2501 + 2500. A side of 0 gives a tile size of 0, which must not be used as a loop step.
    tile = (size + count - 1) / count;
}

// Turns an empty result into an exception with the photo's own message, so callers can rely on
// having pixels.
Image meshLoadPhoto(const Camera& camera, int plane, const Photo& photo,
                    const ChannelLayout& layout, int dataType) {
    Image image = camera.planeImage(plane, layout, static_cast<ImageDataType>(dataType));
    if (image.empty()) {
        throw std::runtime_error(photo.loadFailureMessage());
    }
    return image;
}

// A plane without a mask gives an empty one, which renderPlane accepts and exempts from its size
// check.
typed_image<unsigned char> meshPhotoMask(const Camera& camera, int plane) {
    const std::shared_ptr<Mask> mask = camera.mask(plane);
    return mask ? mask->image() : typed_image<unsigned char>();
}

}  // namespace

ChannelLayout OrthoimageRendererMesh::photoChannelLayout(const std::shared_ptr<Photo>& photo) {
    return internal::photoChannelLayoutOf(photo);
}

// Renders the window from `first` (outer corner of pixel (0, 0)) to `second` (the opposite
// corner). A single-plane camera goes straight into the caller's buffers; a multi-plane one
// renders plane by plane into temporaries, whose channels are appended to `image` and whose masks
// are intersected in `mask`.
void OrthoimageRendererMesh::renderBlock(const std::shared_ptr<Camera>& camera,
                                         const vector2<double>& first,
                                         const vector2<double>& second, std::uint64_t width,
                                         std::uint64_t height, Image& image,
                                         typed_image<unsigned char>& mask) const {
    if (!camera) {
        throw null_camera();
    }
    // Known before any photo is read: an unsupported type fails with its own message rather than
    // with the loader's.
    if (dataType != 2 && dataType != 4 && dataType != 6 && dataType != 7 && dataType != 10) {
        throw std::runtime_error("Unsupported orthomosaic data type");
    }
    const CameraBase& base = *camera->base();
    // A camera without an entry gets a default-constructed correction.
    const auto found = cameraCorrections.find(base.key);
    const ImageColorCorrection correction =
        found != cameraCorrections.end() ? found->second : ImageColorCorrection();

    if (base.planeCount() < 2) {
        const std::shared_ptr<Photo> photo = camera->photo(0);
        if (!photo) {
            // The only plane's photo is required, whereas the multi-plane branch passes over a
            // plane that has none.
            throw null_photo();
        }
        Image photoImage = meshLoadPhoto(*camera, 0, *photo, channelLayout, dataType);
        const typed_image<unsigned char> photoMask = meshPhotoMask(*camera, 0);
        applyColorCorrection(correction, photoImage);
        renderPlane(camera, 0, photoImage, photoMask, first, second, width, height, image, mask);
    } else {
        if (mask.width != width || mask.height != height || mask.channels != 1 || mask.empty()) {
            mask = typed_image<unsigned char>(width, height, 1);
        }
        // 255 is the neutral start for the AND below, and it also clears what a reused mask held.
        for (std::size_t r = 0; r < mask.height; ++r) {
            std::memset(mask.row(r), 255, mask.width);
        }
        // Drops the caller's old pixels; otherwise the first plane would be appended to them.
        image = Image();
        std::size_t offset = 0;
        Image planeImage;
        typed_image<unsigned char> planeMask;
        for (int p = 0; p < base.planeCount(); ++p) {
            const std::shared_ptr<Photo> photo = camera->photo(p);
            if (!photo) {
                continue;
            }
            // Each plane is loaded in its own photo's layout, not in the renderer's, which
            // describes the stacked result.
            const ChannelLayout layout = photoChannelLayout(photo);
            const std::size_t count = static_cast<std::size_t>(layout.count);
            Image photoImage = meshLoadPhoto(*camera, p, *photo, layout, dataType);
            const typed_image<unsigned char> photoMask = meshPhotoMask(*camera, p);
            // The correction covers the stacked channels, so each plane takes its own part: with
            // single-channel planes the third uses the slice at offset 2.
            applyColorCorrection(sliceColorCorrection(correction, offset, count), photoImage);
            renderPlane(camera, p, photoImage, photoMask, first, second, width, height, planeImage,
                        planeMask);
            for (std::size_t r = 0; r < mask.height; ++r) {
                unsigned char* out = mask.row(r);
                const unsigned char* in = planeMask.row(r);
                for (std::size_t c = 0; c < mask.width; ++c) {
                    // A pixel stays covered only if every rendered plane covers it, so no covered
                    // pixel lacks some of its channels.
                    out[c] &= in[c];
                }
            }
            image = image.empty() ? planeImage : mergeChannels(image, planeImage);
            // The next plane renders into fresh buffers: the merged image must not share them.
            planeImage = Image();
            offset += count;
        }
    }
    // The channel roles are set only when the counts agree; with another count the layout's
    // indices could point at the wrong channels or past the last.
    if (image.channels == channelLayout.count) {
        image.R = channelLayout.valid(channelLayout.R);
        image.G = channelLayout.valid(channelLayout.G);
        image.B = channelLayout.valid(channelLayout.B);
        image.A = channelLayout.valid(channelLayout.A);
        image.I = channelLayout.valid(channelLayout.I);
        image.Z = channelLayout.valid(channelLayout.Z);
    }
}

// Renders one plane in two stages: first a depth map of the whole photo, then the output window
// tile by tile, each tile reading that same depth map.
void OrthoimageRendererMesh::renderPlane(const std::shared_ptr<Camera>& camera, int plane,
                                         const Image& photo,
                                         const typed_image<unsigned char>& photoMask,
                                         const vector2<double>& first,
                                         const vector2<double>& second, std::uint64_t width,
                                         std::uint64_t height, Image& image,
                                         typed_image<unsigned char>& mask) const {
    if (!camera) {
        throw null_camera();
    }
    if (photo.empty()) {
        throw null_image();
    }
    const Calibration calibration = camera->base()->calibration(plane);
    // The depth map below is as large as the calibration says, so photo and mask must have that
    // size for one pixel position to mean the same in all three.
    if (photo.width != calibration.width || photo.height != calibration.height) {
        throw std::runtime_error("Image size mismatch");
    }
    if (!photoMask.empty() &&
        (photoMask.width != calibration.width || photoMask.height != calibration.height)) {
        throw std::runtime_error("Image size mismatch");
    }
    (void)imageByteCount(calibration.width, calibration.height, 1, sizeof(float));
    // Made once per plane, outside the tile loop, since it depends on the camera and not on the
    // window.
    typed_image<float> depth(calibration.width, calibration.height, 1);
    renderCameraDepth(camera, plane, depth);

    if (mask.width != width || mask.height != height || mask.channels != 1 || mask.empty()) {
        mask = typed_image<unsigned char>(width, height, 1);
    }
    // Both outputs need their final buffers before the loop, because the tiles are views into
    // them.
    meshPrepareOutput(image, width, height, photo.channels, photo.dataType);
    // A width of 0 needs no such test: the inner loop does not run, and the outer one still
    // advances by a nonzero tileH.
    if (height == 0) {
        return;
    }
    std::uint64_t columns = 0, tileW = 0, rows = 0, tileH = 0;
    meshTiling(width, columns, tileW);
    meshTiling(height, rows, tileH);
    // The spans are signed, so a window whose y falls from first to second works unchanged.
    const double spanX = second.x - first.x, spanY = second.y - first.y;
    const double fw = static_cast<double>(width), fh = static_cast<double>(height);
    for (std::uint64_t y = 0; y < height; y += tileH) {
        for (std::uint64_t x = 0; x < width; x += tileW) {
            // Cuts the last tile at the window's edge: with a width of 5001 the second tile starts
            // at 2501 and is 2500 wide.
            const std::uint64_t w = std::min(tileW, width - x);
            const std::uint64_t h = std::min(tileH, height - y);
            // Corners come from the pixel index rather than from adding up tile widths, so
            // rounding does not build up. For 4000 pixels over 2000 units the second tile starts
            // at x = 2000, which is first.x + 1000.
            const vector2<double> a(first.x + static_cast<double>(x) * spanX / fw,
                                    first.y + static_cast<double>(y) * spanY / fh);
            const vector2<double> b(a.x + static_cast<double>(w) * spanX / fw,
                                    a.y + static_cast<double>(h) * spanY / fh);
            // The views are local but share the output's buffers, so what the kernel writes
            // through them lands in `image` and `mask`. The kernel has to write in place: a new
            // buffer assigned to a view would be lost at the end of the iteration.
            Image tile = meshImageView(image, x, y, w, h);
            typed_image<unsigned char> tileMask = meshMaskView(mask, x, y, w, h);
            renderTile(camera, plane, photo, photoMask, depth, a, b, w, h, tile, tileMask);
        }
    }
}

}  // namespace orb
