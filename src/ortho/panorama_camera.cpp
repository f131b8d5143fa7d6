// What one camera adds to a panorama: its photo (or thumbnail), mask and correction, a weight
// map favouring the image centre, the low band by repeated binomial halving, and the projection
// of every panorama pixel it sees into the photo.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "document/components/masks.h"
#include "document/components/thumbnails.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "foundation/exceptions.h"
#include "image/core/convert.h"
#include "mesh/kernels/bilinear_samplers.h"
#include "ortho/panorama_renderer.h"

namespace orb {

namespace {

// Panorama tiles tested for visibility as a whole before their pixels are projected.
constexpr std::uint64_t kPanoramaTile = 100;

// Cameras are rendered in parallel into one accumulator, so a plain += on a shared float would
// lose updates. Relaxed order is enough because the additions to one float need no order among
// themselves.
void atomicAdd(float& target, float value) {
    std::atomic_ref<float>(target).fetch_add(value, std::memory_order_relaxed);
}

// The camera's orientation with each column of the transform's rotation part normalised (a
// column of length 0 stays 0).
Matrix3x3 panoramaCameraAxes(const Matrix4x4& transform) {
    Matrix3x3 m;
    for (int c = 0; c < 3; ++c) {
        const double length =
            std::sqrt(transform(0, c) * transform(0, c) + transform(1, c) * transform(1, c) +
                      transform(2, c) * transform(2, c));
        for (int r = 0; r < 3; ++r) {
            m(r, c) = length > 0 ? transform(r, c) / length : 0.0;
        }
    }
    return m;
}

// The axes matrix is orthonormal when its columns are perpendicular and of non-zero length, so its
// transpose is its inverse and turns chunk directions into camera directions.
Matrix3x3 panoramaTranspose(const Matrix3x3& m) {
    Matrix3x3 t;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            t(r, c) = m(c, r);
        }
    }
    return t;
}

// Relies on the numeric order of the calibration types: those up to equisolid_fisheye look along
// +z and cannot see behind themselves. correctionCellSeen makes the same comparison, so a change
// in the type order affects both.
bool isFrameType(const Calibration& c) {
    return c.type <= Calibration::equisolid_fisheye;
}

}  // namespace

// Loads one camera's photo, calibration, mask and correction into a PanoramaCameraData, then hands
// over to prepareCamera, which builds the weights and the low band before accumulateCamera
// projects the pixels. It runs on several threads at once from blendCameras, so it changes no
// renderer state; the accumulator is the shared output. A missing link in the camera, frame, chunk
// or photo chain ends it with the matching null exception.
void PanoramaRenderer::renderCamera(const std::shared_ptr<Camera>& camera,
                                    const ChannelLayout& photoLayout,
                                    PanoramaAccumulator& accumulator,
                                    const vector2<double>& regionMin,
                                    const vector2<double>& regionMax, bool preview) const {
    if (!camera) {
        throw null_camera();
    }
    const std::shared_ptr<Frame> frame = camera->frame();
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    const std::shared_ptr<Photo> photo = camera->photo(0);
    if (!photo) {
        throw null_photo();
    }
    const CameraBase& base = *camera->base();
    PanoramaCameraData data;
    data.transform = base.transform(0);
    data.calibration = base.calibration(0);
    if (preview) {
        typed_image<unsigned char> thumb;
        if (const std::shared_ptr<Thumbnails> thumbnails = frame->thumbnails()) {
            thumb = thumbnails->image(camera->key, photoLayout);
        }
        // A thumbnail that is absent or has no pixels is replaced by the camera's own image; the
        // photo's load error is raised when that is empty too.
        if (thumb.empty() || thumb.width == 0 || thumb.height == 0) {
            thumb = camera->image(photoLayout, false, false);
        }
        if (thumb.empty() || thumb.width == 0 || thumb.height == 0) {
            throw std::runtime_error(photo->loadFailureMessage());
        }
        data.photo = convertImageU8ToF32(thumb, photoLayout);
        // The calibration carried to the thumbnail's pixels, so that preview and export place
        // the same scene at the same panorama pixels.
        Calibration& c = data.calibration;
        // Separate scales per axis, because rounding a thumbnail to whole pixels can change the
        // aspect ratio slightly. A calibration of size 0 gives scale 0 instead of a division by
        // zero.
        const double bigW = static_cast<double>(c.width), bigH = static_cast<double>(c.height);
        const double w = static_cast<double>(thumb.width), h = static_cast<double>(thumb.height);
        const double fy = bigH > 0 ? h / bigH : 0, gx = bigW > 0 ? w / bigW : 0;
        // The old focal length is saved because c.f is overwritten next and the new b1 still needs
        // it.
        const double f = c.f;
        c.f = fy * f;
        // Keeps f + b1, the horizontal focal length, scaled by gx while f itself is scaled by fy:
        // the new sum is gx * (f + b1).
        c.b1 = gx * (f + c.b1) - fy * f;
        c.b2 = gx * c.b2;
        // The principal point is stored as an offset from the image centre, so it is made
        // absolute, scaled and made relative again. With width 4000, a thumbnail of 400 and cx =
        // 20, this gives 0.1 * 2020 - 200 = 2.
        c.cx = gx * (bigW / 2 + c.cx) - w / 2;
        c.cy = fy * (bigH / 2 + c.cy) - h / 2;
        c.width = thumb.width;
        c.height = thumb.height;
    } else {
        // The mask and the colour correction are applied in this branch only; a preview leaves
        // data.mask empty and its colours uncorrected.
        data.photo = typed_image<float>(camera->planeImage(0, photoLayout, ImageDataType::F32));
        if (const std::shared_ptr<Mask> mask = camera->mask(0)) {
            data.mask = mask->image();
        }
        // Corrections are found by the camera pointer under which calculateColorCorrection stored
        // them. A camera without an entry keeps its colours.
        const auto correction = colorCorrections.find(camera);
        if (correction != colorCorrections.end() && !data.photo.empty()) {
            applyColorCorrectionF32(correction->second, data.photo);
        }
    }
    if (data.photo.empty() || data.photo.width == 0 || data.photo.height == 0) {
        throw null_image();
    }
    prepareCamera(camera, accumulator, data, regionMin, regionMax);
}

// Fills data.weights at the calibration's size, not the photo's; the two can differ because both
// are later sampled with coordinates given as fractions of the image. The weight is the product of
// a parabola per axis, highest at the centre, and -1 marks pixels that must not contribute.
void PanoramaRenderer::makeWeightMap(PanoramaCameraData& data) {
    const Calibration& c = data.calibration;
    const std::uint64_t w = c.width, h = c.height;
    data.weights = typed_image<float>(w, h, 1);
    const double halfW = static_cast<double>(w) / 2, halfH = static_cast<double>(h) / 2;
    for (std::uint64_t i = 0; i < h; ++i) {
        const double a = (static_cast<double>(i) + 0.5 - halfH) / halfH;
        const double rowFactor = std::max(0.0, 1 - a * a);
        float* row = data.weights.row(i);
        for (std::uint64_t j = 0; j < w; ++j) {
            const double b = (static_cast<double>(j) + 0.5 - halfW) / halfW;
            // For a width of 4 the column factors are 0.4375, 0.9375, 0.9375 and 0.4375. The
            // factor c.f favours photos with a longer focal length, which show the same direction
            // in more detail.
            row[j] = static_cast<float>(c.f * rowFactor * std::max(0.0, 1 - b * b));
        }
    }
    if (w == 0 || h == 0) {
        return;
    }
    // The outer ring is negative rather than 0, so that interpolated weights pass through zero
    // shortly before the border and accumulateCamera, which accepts positive weights only, drops
    // those samples.
    std::fill(data.weights.row(0), data.weights.row(0) + w, -1.0f);
    std::fill(data.weights.row(h - 1), data.weights.row(h - 1) + w, -1.0f);
    // A mask is used only when its size equals the calibration's, since it is read pixel by pixel
    // beside the weights; otherwise it is ignored. Its first channel decides, and 0 excludes the
    // pixel.
    const bool masked = !data.mask.empty() && data.mask.width == w && data.mask.height == h &&
                        data.mask.channels >= 1;
    for (std::uint64_t i = 1; i + 1 < h; ++i) {
        float* row = data.weights.row(i);
        if (masked) {
            const unsigned char* m = data.mask.row(i);
            for (std::uint64_t j = 0; j < w; ++j) {
                if (m[j * static_cast<std::uint64_t>(data.mask.channels)] == 0) {
                    row[j] = -1.0f;
                }
            }
        }
        row[0] = -1.0f;
        row[w - 1] = -1.0f;
    }
}

// One step of the low band: a separable 1-4-6-4-1 filter that keeps every second sample. Each
// output pixel is divided by the sum of the taps that fell inside the image, so a constant image
// stays constant up to its edges.
typed_image<float> PanoramaRenderer::halve(const typed_image<float>& image) {
    static constexpr float kTaps[5] = {1, 4, 6, 4, 1};
    const std::int64_t w = static_cast<std::int64_t>(image.width);
    const std::int64_t h = static_cast<std::int64_t>(image.height);
    const int n = image.channels;
    // Output sample k is centred on input sample 2k, and the size leaves room for a sample past
    // the end: a width of 100 goes to 51, 27, 15, 9, 6, 4 and then stays at 3.
    const std::int64_t ow = (w + 3) / 2, oh = (h + 3) / 2;
    // Horizontal pass: every input row at the output columns.
    typed_image<float> across(ow, h, n);
    std::vector<double> sum(static_cast<std::size_t>(n));
    for (std::int64_t y = 0; y < h; ++y) {
        const float* in = image.row(y);
        float* out = across.row(y);
        for (std::int64_t k = 0; k < ow; ++k) {
            std::fill(sum.begin(), sum.end(), 0.0);
            double weight = 0;
            for (int t = 0; t < 5; ++t) {
                // At k = 0 the taps cover x = -2..2; the two negative positions are skipped and
                // the remaining weights are 6 + 4 + 1 = 11.
                const std::int64_t x = 2 * k - 2 + t;
                if (x < 0 || x >= w) {
                    continue;
                }
                weight += kTaps[t];
                for (int c = 0; c < n; ++c) {
                    sum[c] += kTaps[t] * in[x * n + c];
                }
            }
            for (int c = 0; c < n; ++c) {
                out[k * n + c] = weight > 0 ? static_cast<float>(sum[c] / weight) : 0.0f;
            }
        }
    }
    // Vertical pass.
    typed_image<float> out(ow, oh, n);
    for (std::int64_t l = 0; l < oh; ++l) {
        float* row = out.row(l);
        for (std::int64_t k = 0; k < ow; ++k) {
            std::fill(sum.begin(), sum.end(), 0.0);
            double weight = 0;
            for (int t = 0; t < 5; ++t) {
                const std::int64_t y = 2 * l - 2 + t;
                if (y < 0 || y >= h) {
                    continue;
                }
                weight += kTaps[t];
                const float* in = across.row(y);
                for (int c = 0; c < n; ++c) {
                    sum[c] += kTaps[t] * in[k * n + c];
                }
            }
            for (int c = 0; c < n; ++c) {
                row[k * n + c] = weight > 0 ? static_cast<float>(sum[c] / weight) : 0.0f;
            }
        }
    }
    // The channel roles are carried over by hand, since the new image was created from a size and
    // a channel count alone.
    out.R = image.R, out.G = image.G, out.B = image.B;
    out.A = image.A, out.I = image.I, out.Z = image.Z;
    return out;
}

// The weights and, for blending mode 3, the low band must exist before accumulateCamera samples
// them. The other modes leave lowPassPhoto unset and never read it.
void PanoramaRenderer::prepareCamera(const std::shared_ptr<Camera>& camera,
                                     PanoramaAccumulator& accumulator, PanoramaCameraData& data,
                                     const vector2<double>& regionMin,
                                     const vector2<double>& regionMax) const {
    makeWeightMap(data);
    if (blendingMode == 3) {
        data.lowPassPhoto = data.photo;
        // Any photo is down to 3 x 3 pixels long before this many halvings; more would only
        // spend time blurring those (a setting of billions would hang the render).
        const int halvings = std::min(lowPassLevels, kMaxLowPassLevels);
        for (int level = 0; level < halvings; ++level) {
            data.lowPassPhoto = halve(data.lowPassPhoto);
        }
    }
    accumulateCamera(camera, accumulator, data, regionMin, regionMax);
}

// Works backwards from the panorama: each pixel centre becomes a direction, is projected into the
// photo and adds that sample to the accumulator. With n colour channels a pixel holds n colour
// values and a weight; mode 3 appends n detail values and the best weight so far. For n = 3 these
// are floats 0..2, 3, 4..6 and 7.
void PanoramaRenderer::accumulateCamera(const std::shared_ptr<Camera>& camera,
                                        PanoramaAccumulator& accumulator,
                                        const PanoramaCameraData& data,
                                        const vector2<double>& regionMin,
                                        const vector2<double>& regionMax) const {
    if (accumulator.empty()) {
        throw null_image();
    }
    if (!camera) {
        throw null_camera();
    }
    const std::uint64_t width = accumulator.width(), height = accumulator.height();
    // Combines two turns into one matrix: the panorama's rotation into the chunk, then the chunk
    // into the camera. Only directions are turned, so the camera's position has no influence on
    // the projection.
    const Matrix3x3 toCamera = panoramaTranspose(panoramaCameraAxes(data.transform)) * rotation;
    const vector3<double> centre = camera->base()->center(0);
    const Calibration& calibration = data.calibration;
    const bool frameType = isFrameType(calibration);
    const int n = data.photo.channels;
    // Recovers the number of colour channels from the accumulator: 8 floats in mode 3 or 4 floats
    // in another mode both give 3. The check below also keeps n within the fixed sample buffers.
    const int j = accumulator.channels() / (blendingMode == 3 ? 2 : 1) - 1;
    if (n > kMaxColorChannels || n != j) {
        return;  // such a layout contributes nothing
    }
    const double cw = static_cast<double>(calibration.width);
    const double ch = static_cast<double>(calibration.height);
    // One low-band pixel spans 2^levels photo pixels, so three levels give 0.125.
    const double scale = std::ldexp(1.0, -std::clamp(lowPassLevels, 0, kMaxLowPassLevels));
    const bool mosaic = blendingMode == 3;
    float c[kMaxColorChannels], lo[kMaxColorChannels], w = 0;
    std::vector<vector3<double>> corners(4);
    for (std::uint64_t y0 = 0; y0 < height; y0 += kPanoramaTile) {
        const std::uint64_t y1 = std::min(height, y0 + kPanoramaTile);
        for (std::uint64_t x0 = 0; x0 < width; x0 += kPanoramaTile) {
            const std::uint64_t x1 = std::min(width, x0 + kPanoramaTile);
            // The far corners use x1 and y1 themselves, one pixel past the tile's last centre, so
            // neighbouring tiles share their corners.
            const double xs[2] = {static_cast<double>(x0) + 0.5, static_cast<double>(x1) + 0.5};
            const double ys[2] = {static_cast<double>(y0) + 0.5, static_cast<double>(y1) + 0.5};
            for (int k = 0; k < 4; ++k) {
                // The test takes points, not directions, so the corners are placed at unit
                // distance from the camera's centre.
                corners[k] = centre + rotation * direction(xs[k % 2], ys[k / 2], width, height,
                                                           regionMin, regionMax);
            }
            if (!camera->base()->seesPoints(corners, 0)) {
                continue;
            }
            for (std::uint64_t y = y0; y < y1; ++y) {
                for (std::uint64_t x = x0; x < x1; ++x) {
                    const vector3<double> d =
                        direction(static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5, width,
                                  height, regionMin, regionMax);
                    const vector3<double> dc = toCamera * d;
                    // A direction behind a frame camera could otherwise project to a mirrored
                    // position inside the photo.
                    if (frameType && dc.z < 0) {
                        continue;
                    }
                    const vector2<double> px = calibration.project(dc);
                    const double u = px.x / cw, v = px.y / ch;
                    // Catches projections without a finite result, and the division by a
                    // calibration width or height of 0.
                    if (!std::isfinite(u) || !std::isfinite(v)) {
                        continue;
                    }
                    sampleImageBilinear(data.weights, &w, 1, u, v);
                    float* p = accumulator.pixel(x, y);
                    sampleImageBilinear(data.photo, c, n, u, v);
                    if (mosaic) {
                        // Converts the photo position to a pixel index, scales it and converts it
                        // back to a fraction. halve puts output k over input 2k, so indices scale
                        // exactly: after one level photo index 10 lies at low-band index 5. Using
                        // u and v directly would shift the low band against the photo, because the
                        // halved sizes are rounded up.
                        const double lu =
                            ((static_cast<double>(data.photo.width) * u - 0.5) * scale + 0.5) /
                            static_cast<double>(data.lowPassPhoto.width);
                        const double lv =
                            ((static_cast<double>(data.photo.height) * v - 0.5) * scale + 0.5) /
                            static_cast<double>(data.lowPassPhoto.height);
                        sampleImageBilinear(data.lowPassPhoto, lo, n, lu, lv);
                        accumulator.lock(x, y);
                        // The detail comes from a single camera, the one with the largest weight,
                        // so fine structure is not blurred by averaging. Colours and weight change
                        // under one lock, so that they always belong to the same camera. The
                        // stored weight starts at 0, which keeps out samples of zero or negative
                        // weight.
                        if (w > p[2 * n + 1]) {
                            for (int k = 0; k < n; ++k) {
                                p[n + 1 + k] = c[k] - lo[k];
                            }
                            p[2 * n + 1] = w;
                        }
                        accumulator.unlock(x, y);
                        // The low band is a weighted sum over all cameras and needs no lock, as
                        // its floats are touched by atomic additions only during the render.
                        if (w > 0) {
                            for (int k = 0; k < n; ++k) {
                                atomicAdd(p[k], w * lo[k]);
                            }
                            atomicAdd(p[n], w);
                        }
                        continue;
                    }
                    if (!(w > 0)) {
                        continue;
                    }
                    // Weighted average: sums build up here and blendCameras divides them by the
                    // weight.
                    if (blendingMode == 0) {
                        for (int k = 0; k < n; ++k) {
                            atomicAdd(p[k], w * c[k]);
                        }
                        atomicAdd(p[n], w);
                        continue;
                    }
                    // Minimum and maximum keep the sample of the smallest or largest colour sum;
                    // disabled blending the sample of the largest weight.
                    double total = 0, stored = 0;
                    accumulator.lock(x, y);
                    for (int k = 0; k < n; ++k) {
                        total += c[k];
                        stored += p[k];
                    }
                    // A weight of 0 means that no camera has written the pixel yet, so the first
                    // sample is taken whatever its colour; without this a minimum could never
                    // replace the initial zeros.
                    bool take = p[n] == 0.0f;
                    if (blendingMode == 1) {
                        take = take || total < stored;
                    } else if (blendingMode == 2) {
                        take = take || total > stored;
                    } else {
                        take = take || w > p[n];
                    }
                    if (take) {
                        // blendCameras divides by p[n] in every mode. Minimum and maximum store
                        // plain colours with weight 1, which also makes the stored sum comparable
                        // with the next sample's; disabled blending stores w * c with weight w,
                        // and the division returns c.
                        const float keep = blendingMode == 1 || blendingMode == 2 ? 1.0f : w;
                        for (int k = 0; k < n; ++k) {
                            p[k] = keep * c[k];
                        }
                        p[n] = keep;
                    }
                    accumulator.unlock(x, y);
                }
            }
        }
    }
}

}  // namespace orb
