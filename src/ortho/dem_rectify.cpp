// The DEM orthorectification kernel: for every output pixel the ground height under its centre,
// the ground point carried into the camera through a transform linearised once per window, the
// projection through the plane's calibration, and the photo sampled there, where the terrain
// visibility and the photo mask allow. One instance per output element type.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "alignment/bundle/color_correction.h"
#include "document/components/masks.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/photo.h"
#include "foundation/exceptions.h"
#include "foundation/parallel_for.h"
#include "ortho/internal/dem_surface.h"
#include "ortho/internal/photo_sampler.h"
#include "ortho/orthoimage_renderer_dem.h"

namespace orb {

namespace {

// A patch position (cell centres at whole numbers) in the first half of the first cell taken as
// that cell's centre, as one in the second half of the last cell takes the last cell twice: the
// whole of every cell is rendered, also along the DEM's first row and column, where no cell
// before them gives the interpolation its other side. Positions beyond that are left as they are.
double firstCellTwice(double f) {
    return f >= -0.5 && f < 0 ? 0.0 : f;
}

void correctPhotoOfType(const ImageColorCorrection& c, typed_image<unsigned char>& image) {
    applyColorCorrectionU8(c, image);
}
void correctPhotoOfType(const ImageColorCorrection& c, typed_image<unsigned short>& image) {
    applyColorCorrectionU16(c, image);
}
void correctPhotoOfType(const ImageColorCorrection& c, typed_image<unsigned int>& image) {
    applyColorCorrectionU32(c, image);
}
void correctPhotoOfType(const ImageColorCorrection& c, typed_image<float>& image) {
    applyColorCorrectionF32(c, image);
}
void correctPhotoOfType(const ImageColorCorrection& c, typed_image<double>& image) {
    applyColorCorrectionF64(c, image);
}

}  // namespace

template <class T>
void OrthoimageRendererDem::rectifyPlane(
    const std::shared_ptr<Camera>& camera, int plane, const typed_image<float>& heights,
    const typed_image<unsigned char>& visibility, const vector2<double>& patchFirst,
    const vector2<double>& patchSecond, const vector2<double>& first, const vector2<double>& second,
    std::uint64_t width, std::uint64_t height, const ChannelLayout& layout, typed_image<T>& image,
    typed_image<unsigned char>& mask, const ImageColorCorrection& correction) const {
    if (!camera) {
        throw null_camera();
    }
    const std::shared_ptr<Chunk> chunk = internal::chunkOfCamera(*camera);
    const std::shared_ptr<Photo> photo = camera->photo(plane);
    if (!photo) {
        throw null_photo();
    }
    const std::shared_ptr<Mask> photoMaskItem = camera->mask(0);
    const Image loaded = camera->planeImage(plane, layout, ImageDataTypeOf<T>::value);
    if (loaded.empty()) {
        throw std::runtime_error(photo->loadFailureMessage());
    }
    typed_image<T> source(loaded);
    const std::size_t Wi = source.width, Hi = source.height;
    const int n = source.channels;
    typed_image<unsigned char> photoMask;
    if (photoMaskItem) {
        photoMask = photoMaskItem->image();
        if (photoMask.width != Wi || photoMask.height != Hi || photoMask.channels != 1) {
            photoMask = typed_image<unsigned char>();  // another size: rendered without a mask
        }
    }
    correctPhotoOfType(correction, source);
    image.resize(width, height, n);
    mask.resize(width, height, 1);

    // The camera model linearised at the patch centre: surface point to camera coordinates.
    const CameraBase& base = *camera->base();
    const vector3<double> centre = {(patchFirst.x + patchSecond.x) / 2,
                                    (patchFirst.y + patchSecond.y) / 2, 0};
    const vector3<double> g = surfaceCrs_.unproject(centre);
    // In the patch's turn of longitude: it may lie past 180° E.
    const Matrix4x4 v = inverse(surfaceCrs_.localTransformNear(g, centre.x) *
                                chunkToGeocentric(*chunk, surfaceCrs_) * base.transform(plane));
    const Calibration k = base.calibration(plane);
    const bool frontOnly = k.type <= Calibration::equisolid_fisheye;

    const std::size_t Wp = heights.width, Hp = heights.height;
    const double dx = (second.x - first.x) / static_cast<double>(width);
    const double dy = (second.y - first.y) / static_cast<double>(height);
    const double qx = (patchSecond.x - patchFirst.x) / static_cast<double>(Wp);
    const double qy = (patchSecond.y - patchFirst.y) / static_cast<double>(Hp);
    const std::size_t elements = static_cast<std::size_t>(n) * width;
    // Every output pixel depends on its own centre alone, so the rows are shared out.
    internal::parallelForEach(height, [&](std::size_t r) {
        T* out = image.row(r);
        unsigned char* outMask = mask.row(r);
        std::fill(out, out + elements, T(0));
        std::fill(outMask, outMask + width, static_cast<unsigned char>(0));
        const double y = first.y + (static_cast<double>(r) + 0.5) * dy;
        const double fr = firstCellTwice((y - (patchFirst.y + 0.5 * qy)) / qy);
        if (!(fr >= 0) || fr >= static_cast<double>(Hp)) {
            return;
        }
        const std::size_t gr = static_cast<std::size_t>(fr);
        const std::size_t gr1 = gr + 1 < Hp ? gr + 1 : gr;
        const double t = fr - static_cast<double>(gr);
        const float* h0 = heights.row(gr);
        const float* h1 = heights.row(gr1);
        const unsigned char* v0 = visibility.row(gr);
        const unsigned char* v1 = visibility.row(gr1);
        for (std::uint64_t c = 0; c < width; ++c) {
            const double x = first.x + (static_cast<double>(c) + 0.5) * dx;
            const double fc = firstCellTwice((x - (patchFirst.x + 0.5 * qx)) / qx);
            if (!(fc >= 0) || fc >= static_cast<double>(Wp)) {
                continue;
            }
            const std::size_t gc = static_cast<std::size_t>(fc);
            const std::size_t gc1 = gc + 1 < Wp ? gc + 1 : gc;
            const double s = fc - static_cast<double>(gc);
            const double w[4] = {(1 - s) * (1 - t), s * (1 - t), (1 - s) * t, s * t};
            const float z[4] = {h0[gc], h0[gc1], h1[gc], h1[gc1]};
            double weight = 0, sum = 0;
            for (int i = 0; i < 4; ++i) {
                if (z[i] != nodataValue_) {
                    weight += w[i];
                    sum += w[i] * z[i];
                }
            }
            if (weight == 0) {
                continue;
            }
            const vector3<double> q = internal::applyProjective(v, {x, y, sum / weight});
            if (frontOnly && !(q.z > 0)) {
                continue;
            }
            const vector2<double> uv = k.project(q);
            if (!(uv.x >= 0 && uv.x < static_cast<double>(Wi) && uv.y >= 0 &&
                  uv.y < static_cast<double>(Hi))) {
                continue;
            }
            const double seen = w[0] * v0[gc] + w[1] * v0[gc1] + w[2] * v1[gc] + w[3] * v1[gc1];
            if (seen < 128) {
                continue;
            }
            const BilinearTaps taps = bilinearTaps(uv.x, uv.y, Wi, Hi);
            if (!photoMask.empty()) {
                const unsigned char* m0 = photoMask.row(taps.r0);
                const unsigned char* m1 = photoMask.row(taps.r1);
                if (m0[taps.c0] == 0 || m0[taps.c1] == 0 || m1[taps.c0] == 0 || m1[taps.c1] == 0) {
                    continue;
                }
            }
            internal::kOrthoPhotoSampler.sampleTaps(source.data, source.stride, n, taps,
                                                    out + c * n, n);
            outMask[c] = 255;
        }
    });
}

void OrthoimageRendererDem::renderPlane(
    const std::shared_ptr<Camera>& camera, int plane, const typed_image<float>& heights,
    const typed_image<unsigned char>& visibility, const vector2<double>& patchFirst,
    const vector2<double>& patchSecond, const vector2<double>& first, const vector2<double>& second,
    std::uint64_t width, std::uint64_t height, const ChannelLayout& layout, Image& image,
    typed_image<unsigned char>& mask, const ImageColorCorrection& correction) const {
    const auto run = [&](auto element) {
        using T = decltype(element);
        typed_image<T> out;
        rectifyPlane<T>(camera, plane, heights, visibility, patchFirst, patchSecond, first, second,
                        width, height, layout, out, mask, correction);
        image = Image(out);
    };
    switch (static_cast<ImageDataType>(dataType_)) {
        case ImageDataType::U8:
            run(static_cast<unsigned char>(0));
            break;
        case ImageDataType::U16:
            run(static_cast<unsigned short>(0));
            break;
        case ImageDataType::U32:
            run(0u);
            break;
        case ImageDataType::F32:
            run(0.0f);
            break;
        case ImageDataType::F64:
            run(0.0);
            break;
        default:
            throw std::runtime_error("Unsupported orthomosaic data type");
    }
}

}  // namespace orb
