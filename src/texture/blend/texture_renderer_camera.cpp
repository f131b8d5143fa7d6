// The per-camera steps of the texture renderer: photo and mask loading, colour correction,
// reduction, and the cube faces of spherical and cylindrical sensors.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

#include "document/components/masks.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/photo.h"
#include "foundation/exceptions.h"
#include "image/processing/resize.h"
#include "image/processing/warp.h"
#include "texture/blend/face_projector.h"
#include "texture/blend/texture_renderer.h"

namespace orb {

namespace {

// Sensor types up to this one are frame-like; the others are resampled into cube faces.
constexpr std::uint32_t kLastFrameLikeType = Calibration::equisolid_fisheye;
// Warped mask values above this keep their pixel.
constexpr unsigned char kMaskThreshold = 128;
// Cube faces are this many pixels wider than the 90 degrees they cover.
constexpr int kCubeFaceMargin = 4;

// Rows of the rotations that turn a cube face's camera into the spherical camera's frame.
constexpr double kCubeRotations[6][9] = {
    {0, 0, -1, 0, 1, 0, 1, 0, 0},  {0, 0, 1, 0, 1, 0, -1, 0, 0},   {1, 0, 0, 0, 1, 0, 0, 0, 1},
    {-1, 0, 0, 0, 1, 0, 0, 0, -1}, {-1, 0, 0, 0, 0, -1, 0, -1, 0}, {-1, 0, 0, 0, 0, 1, 0, 1, 0},
};

Matrix4x4 cubeFaceTransform(const Matrix4x4& camera, int k) {
    Matrix4x4 rotation = Matrix4x4::identity();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            rotation(r, c) = kCubeRotations[k][3 * r + c];
        }
    }
    return camera * rotation;
}

// A copy owning its pixels, for images whose buffer other holders share.
template <class T>
typed_image<T> ownedCopy(const typed_image<T>& image) {
    typed_image<T> copy(image.width, image.height, image.channels);
    const std::size_t rowElements = image.width * static_cast<std::size_t>(image.channels);
    for (std::size_t y = 0; y < image.height; ++y) {
        std::memcpy(copy.row(y), image.row(y), rowElements * sizeof(T));
    }
    copy.R = image.R, copy.G = image.G, copy.B = image.B;
    copy.A = image.A, copy.I = image.I, copy.Z = image.Z;
    return copy;
}

Image ownedCopy(const Image& image) {
    if (image.dataType == ImageDataType::U8) {
        return Image(ownedCopy(typed_image<unsigned char>(image)));
    }
    return Image(ownedCopy(typed_image<float>(image)));
}

typed_image<unsigned char> thresholded(typed_image<unsigned char> mask) {
    for (std::size_t y = 0; y < mask.height; ++y) {
        unsigned char* row = mask.row(y);
        for (std::size_t x = 0; x < mask.width * static_cast<std::size_t>(mask.channels); ++x) {
            row[x] = row[x] > kMaskThreshold ? 255 : 0;
        }
    }
    return mask;
}

// Clears every pixel of a one-channel 0/255 mask that has a cleared pixel among its eight
// neighbours, so that a kept pixel's bilinear neighbours all hold photo colour.
typed_image<unsigned char> eroded(const typed_image<unsigned char>& mask) {
    typed_image<unsigned char> out(mask.width, mask.height, 1);
    const long w = static_cast<long>(mask.width), h = static_cast<long>(mask.height);
    for (long y = 0; y < h; ++y) {
        for (long x = 0; x < w; ++x) {
            unsigned char value = 255;
            for (long v = std::max(0L, y - 1); v <= std::min(h - 1, y + 1); ++v) {
                for (long u = std::max(0L, x - 1); u <= std::min(w - 1, x + 1); ++u) {
                    value = std::min(value, mask.at(static_cast<std::size_t>(u),
                                                    static_cast<std::size_t>(v), 0));
                }
            }
            out.at(static_cast<std::size_t>(x), static_cast<std::size_t>(y), 0) = value;
        }
    }
    return out;
}

// Where the face sees pixels of the photo (warped pixels outside it are black), shrunk by one
// pixel, and, with a mask, where the mask keeps them.
typed_image<unsigned char> faceMask(const typed_image<unsigned char>& coverage,
                                    const typed_image<unsigned char>& mask,
                                    const Matrix4x4& transform, const Matrix4x4& faceTransform,
                                    const Calibration& source, const Calibration& face) {
    typed_image<unsigned char> result =
        eroded(thresholded(reprojectImage(coverage, transform, faceTransform, source, face)));
    if (!mask.empty()) {
        const typed_image<unsigned char> warped =
            thresholded(reprojectImage(mask, transform, faceTransform, source, face));
        for (std::size_t i = 0; i < result.width * result.height; ++i) {
            result.data[i] = std::min(result.data[i], warped.data[i]);
        }
    }
    return result;
}

bool sameSize(std::size_t width, std::size_t height, const Calibration& c) {
    return width == c.width && height == c.height;
}

}  // namespace

std::vector<std::uint8_t> TextureRenderer::pageFlags(const PageAccumulators& accumulators) {
    std::vector<std::uint8_t> flags(accumulators.size());
    for (std::size_t i = 0; i < accumulators.size(); ++i) {
        flags[i] = accumulators[i] ? 1 : 0;
    }
    return flags;
}

bool TextureRenderer::renderCamera(const MeshModel* model, const Camera& camera,
                                   const std::array<float, 4>& uvRect,
                                   const PageAccumulators& accumulators) const {
    std::vector<BlendView> views;
    const bool seen = prepareCamera(model, camera, pageFlags(accumulators), views);
    for (BlendView& view : views) {
        blendView(model, uvRect, view, settings(), accumulators);
    }
    return seen;
}

bool TextureRenderer::prepareCamera(const MeshModel* model, const Camera& camera,
                                    const std::vector<std::uint8_t>& pageFlags,
                                    std::vector<BlendView>& views) const {
    views.clear();
    const CameraBase& base = *camera.base();
    if (!base.chunk()) {
        throw null_chunk();
    }
    const int plane = base.masterPlane();
    if (!camera.photo(plane)) {
        throw null_photo();
    }
    const Calibration calibration = base.calibration(plane);
    const Matrix4x4 transform = base.transform(plane);
    if (calibration.type > kLastFrameLikeType) {
        return prepareCubeFaces(model, camera, transform, calibration, pageFlags, views);
    }
    return prepareFrameCamera(model, camera, transform, calibration, pageFlags, views);
}

bool TextureRenderer::prepareFrameCamera(const MeshModel* model, const Camera& camera,
                                         const Matrix4x4& transform, const Calibration& calibration,
                                         const std::vector<std::uint8_t>& pageFlags,
                                         std::vector<BlendView>& views) const {
    BlendView view;
    selectFaces(model, transform, calibration, pageFlags, view.candidateFaces);
    if (view.candidateFaces.empty()) {
        return false;
    }
    const Image photo = correctedPhoto(camera);
    if (photo.dataType == ImageDataType::U8) {
        view.photo8 = typed_image<unsigned char>(photo);
    } else {
        view.photoFloat = typed_image<float>(photo);
    }
    view.maskImage = reducedMask(camera);
    view.viewTransform = transform;
    view.viewCalibration = reduceCalibration(calibration, downscale);
    prepareView(model, view, settings());
    views.push_back(std::move(view));
    return true;
}

// The photo is resampled into each cube face that sees a face of an accumulated page. Photo,
// mask and source calibration all stay at the reduced size: warping a reduced photo through the
// full-resolution calibration would sample it at the wrong places. The warped coverage (the mask,
// or where the photo has pixels at all) keeps directions the photo does not record, such as
// beyond a cylinder's height, out of the page.
bool TextureRenderer::prepareCubeFaces(const MeshModel* model, const Camera& camera,
                                       const Matrix4x4& transform, const Calibration& calibration,
                                       const std::vector<std::uint8_t>& pageFlags,
                                       std::vector<BlendView>& views) const {
    const Calibration source = reduceCalibration(calibration, downscale);
    const double f = static_cast<double>(source.width) / (2 * std::numbers::pi);
    const auto size = static_cast<std::uint64_t>(std::floor(2 * f)) + kCubeFaceMargin;
    Calibration face;
    face.type = Calibration::frame;
    face.width = face.height = size;
    face.f = f;

    std::vector<std::int32_t> candidates[6];
    bool seen = false;
    for (int k = 0; k < 6; ++k) {
        selectFaces(model, cubeFaceTransform(transform, k), face, pageFlags, candidates[k]);
        seen = seen || !candidates[k].empty();
    }
    if (!seen) {
        return false;
    }
    const Image photo = correctedPhoto(camera);
    if (!sameSize(photo.width, photo.height, source)) {
        throw std::runtime_error("Image size mismatch");
    }
    typed_image<unsigned char> mask = reducedMask(camera);
    if (!sameSize(mask.width, mask.height, source)) {
        mask = {};  // a mask of another size than the photo is ignored
    }
    typed_image<unsigned char> coverage(photo.width, photo.height, 1);
    std::memset(coverage.data, 255, coverage.width * coverage.height);
    for (int k = 0; k < 6; ++k) {
        if (candidates[k].empty()) {
            continue;
        }
        const Matrix4x4 faceTransform = cubeFaceTransform(transform, k);
        BlendView view;
        view.candidateFaces = std::move(candidates[k]);
        // Serial warps: this already runs on one thread of the camera loop.
        if (photo.dataType == ImageDataType::U8) {
            view.photo8 = reprojectImage(typed_image<unsigned char>(photo), transform,
                                         faceTransform, source, face);
        } else {
            view.photoFloat = warpImageFloatSerial(typed_image<float>(photo), transform,
                                                   faceTransform, source, face);
        }
        view.maskImage = faceMask(coverage, mask, transform, faceTransform, source, face);
        view.viewTransform = faceTransform;
        view.viewCalibration = face;
        prepareView(model, view, settings());
        views.push_back(std::move(view));
    }
    return true;
}

Image TextureRenderer::correctedPhoto(const Camera& camera) const {
    Image photo = loadImage(camera);
    if (photo.empty() ||
        (photo.dataType != ImageDataType::U8 && photo.dataType != ImageDataType::F32)) {
        throw null_image();
    }
    const auto it = colorCorrections_.find(&camera);
    if (it == colorCorrections_.end()) {
        return photo;
    }
    // A source may hand out the pixels it keeps; correct a copy so that they stay as they were.
    if (imageSource_ != nullptr) {
        photo = ownedCopy(photo);
    }
    applyColorCorrection(it->second, photo);
    return photo;
}

typed_image<unsigned char> TextureRenderer::reducedMask(const Camera& camera) const {
    const std::shared_ptr<Mask> mask = camera.mask(camera.base()->masterPlane());
    if (!mask) {
        return {};
    }
    typed_image<unsigned char> image = mask->image();
    if (image.empty() || downscale <= 1) {
        return image;
    }
    const auto d = static_cast<std::size_t>(downscale);
    return resizeU8(image, (image.width + d - 1) / d, (image.height + d - 1) / d);
}

Image TextureRenderer::loadImage(const Camera& camera) const {
    if (imageSource_ != nullptr) {
        const EntityKey key = camera.key;
        switch (imageSource_->dataType(key)) {
            case ImageDataType::U8:
                return Image(imageSource_->image(key));
            case ImageDataType::F32:
                return Image(imageSource_->imageFloat(key));
            default:
                return {};
        }
    }
    const int plane = camera.base()->masterPlane();
    const std::shared_ptr<Photo> photo = camera.photo(plane);
    if (!photo) {
        throw null_photo();
    }
    const ChannelLayout rgb(ChannelLayout::kRGB);
    Image image;
    if (photo->readHeader().dataType == ImageDataType::U8) {
        const typed_image<unsigned char> pixels =
            camera.planeImageTransformed(plane, rgb, true, true);
        if (!pixels.empty()) {
            image = Image(reduceByBlocks(pixels, downscale));
        }
    } else {
        const Image pixels = camera.planeImage(plane, rgb, ImageDataType::F32);
        if (!pixels.empty() && pixels.dataType == ImageDataType::F32) {
            image = Image(reduceByBlocks(typed_image<float>(pixels), downscale));
        }
    }
    if (image.empty()) {
        throw std::runtime_error(photo->loadFailureMessage());
    }
    return image;
}

}  // namespace orb
