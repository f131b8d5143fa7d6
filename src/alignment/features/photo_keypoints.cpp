/*
 * Finds the keypoints of one camera plane and gives each a colour. The plane is loaded twice over
 * in effect: as a grey float image for detection and as an 8-bit RGB image, reduced in size, for
 * colours. An ordinary photo goes straight to the detector; a spherical one is re-projected into a
 * band and two pole views, whose keypoints are mapped back to photo pixels and merged. Colours are
 * sampled last because they need the final photo coordinates. Throughout, keypoints stay grouped
 * by ascending polarity, with descriptors in the same order.
 */
#include "alignment/features/photo_keypoints.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "alignment/features/keypoint_detector.h"
#include "camera/calibration.h"
#include "document/components/masks.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame_base.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/exceptions.h"
#include "foundation/parallel_for.h"
#include "image/core/convert.h"
#include "image/processing/downscale.h"
#include "image/processing/tone.h"
#include "image/processing/warp.h"

namespace orb {

namespace {

// For spherical photos this is shared out among the views: 1024 for the band and 512 for each
// pole, 2048 in all.
constexpr int kSubsetLimit = 2048;
constexpr int kColourReduction = 4;
constexpr double kToneKey = 0.18;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfSqrt2 = 0.7071067811865476;  // the sine of 45 degrees

// Only the rotation part is filled in and the translation stays zero: the views look out from the
// photo's own centre, so re-projection depends on direction alone and not on depth.
Matrix4x4 poseOf(const Matrix3x3& R) {
    Matrix4x4 m = Matrix4x4::identity();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            m(r, c) = R(r, c);
        }
    }
    return m;
}

Calibration viewCalibration(Calibration::Type type, std::uint64_t width, std::uint64_t height,
                            double f) {
    Calibration c;
    c.type = type;
    c.width = width;
    c.height = height;
    c.f = f;
    c.updateRadiusLimit();
    return c;
}

// The divisor gives a view its share of the photo's keypoint limit: 40000 becomes 20000 for the
// band (divisor 2) and 10000 for each pole (divisor 4). A limit of 0 stays 0, which means no
// limit.
KeypointDetectorParams detectorParams(const MatchingParams& params, int limitDivisor,
                                      int subsetLimit) {
    KeypointDetectorParams p;
    p.downscale = params.downscale;
    p.threshold = params.blobThreshold;
    p.keypointLimit = params.keypointLimit / limitDivisor;
    p.subsetLimit = subsetLimit;
    p.detectorType = params.detectorType;
    return p;
}

// Detects in one re-projection of the photo and merges the keypoints, mapped back, into the sets.
void detectInView(KeypointDetector& detector, const typed_image<float>& view,
                  const typed_image<unsigned char>& viewMask, const KeypointDetectorParams& p,
                  const Matrix3x3& R, const Calibration& viewCal, const Calibration& photoCal,
                  ColorKeypoints& full, ColorKeypoints& subset) {
    Keypoints viewFull;
    Keypoints viewSubset;
    detector.detect(view, viewMask, viewFull, viewSubset, p);
    // Mapping must come before merging: once merged, keypoints of this view can no longer be told
    // from those already in photo coordinates.
    mapKeypointsToCamera(viewFull, R, viewCal, photoCal);
    mapKeypointsToCamera(viewSubset, R, viewCal, photoCal);
    mergeKeypoints(full, viewFull);
    mergeKeypoints(subset, viewSubset);
}

// The photo's mask seen from a view, or, without one, a view mask that lets everything through.
typed_image<unsigned char> viewMaskOf(const typed_image<unsigned char>& mask,
                                      const Matrix4x4& viewPose, const Calibration& photoCal,
                                      const Calibration& viewCal) {
    typed_image<unsigned char> viewMask;
    if (mask.data != nullptr) {
        viewMask = warpImageU8(mask, Matrix4x4::identity(), viewPose, photoCal, viewCal);
    }
    // This also covers a warp that returned no image. The result therefore has pixels in either
    // case, which the callers rely on when they write zeros into it.
    if (viewMask.data == nullptr) {
        viewMask = typed_image<unsigned char>(viewCal.width, viewCal.height, 1);
        for (std::size_t i = 0; i < viewMask.height; ++i) {
            unsigned char* row = viewMask.data + i * viewMask.stride;
            std::fill(row, row + viewMask.width, 255);
        }
    }
    return viewMask;
}

// Detects in three views because a spherical image is stretched more and more towards its poles.
// The band covers directions up to 45 degrees from the horizon and the pole views cover the rest,
// each masked so that the views barely overlap.
void detectSpherical(KeypointDetector& detector, const MatchingParams& params,
                     const typed_image<float>& detection, const typed_image<unsigned char>& mask,
                     const Calibration& photoCal, ColorKeypoints& full, ColorKeypoints& subset) {
    // The views are merged into these sets one after another, so keypoints left from an earlier
    // photo would otherwise remain in the result.
    clearKeypoints(full);
    clearKeypoints(subset);
    const std::uint64_t W = photoCal.width;
    const std::uint64_t H = photoCal.height;
    // The photo's width spans a full turn, so f is its number of pixels per radian: a width of
    // 8000 gives about 1273. Using it for the views keeps their resolution close to that of the
    // photo.
    const double f = static_cast<double>(W) / kTwoPi;
    const Matrix4x4 identity = Matrix4x4::identity();

    // The band around the horizon: rows more than 45 degrees off it are masked out.
    const Calibration bandCal = viewCalibration(Calibration::cylindrical, W, H, f);
    {
        const typed_image<float> view =
            warpImageFloat(detection, identity, identity, photoCal, bandCal);
        typed_image<unsigned char> viewMask = viewMaskOf(mask, identity, photoCal, bandCal);
        for (std::uint64_t i = 0; i < H; ++i) {
            // One column is enough, since all pixels in a row of a cylindrical view lie at the
            // same angle from the horizon.
            const vector3<double> d =
                bandCal.unproject(vector2<double>(static_cast<double>(W) / 2, i + 0.5));
            const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            // d.y / length is the sine of the angle off the horizon. The length test keeps a zero
            // direction from being divided.
            if (length > 0 && std::abs(d.y / length) > kHalfSqrt2) {
                unsigned char* row = viewMask.data + i * viewMask.stride;
                std::fill(row, row + W, 0);
            }
        }
        detectInView(detector, view, viewMask, detectorParams(params, 2, kSubsetLimit / 2),
                     Matrix3x3::identity(), bandCal, photoCal, full, subset);
    }

    // The two poles: perspective views down (+y) and up (-y), masked to their inscribed circle.
    const auto S = static_cast<std::uint64_t>(std::trunc(2 * f)) + 4;
    const Calibration poleCal = viewCalibration(Calibration::ideal, S, S, f);
    // Each matrix turns the view axis (0, 0, 1) to +y or -y. The -1 for x keeps the determinant at
    // +1, so the view is rotated and not mirrored. Both are symmetric and their own inverses, so
    // the same matrix serves either direction of the mapping.
    const Matrix3x3 poles[2] = {{-1, 0, 0, 0, 0, 1, 0, 1, 0}, {-1, 0, 0, 0, 0, -1, 0, -1, 0}};
    const double half = static_cast<double>(S) / 2;
    for (const Matrix3x3& R : poles) {
        const Matrix4x4 pose = poseOf(R);
        const typed_image<float> view =
            warpImageFloat(detection, identity, pose, photoCal, poleCal);
        typed_image<unsigned char> viewMask = viewMaskOf(mask, pose, photoCal, poleCal);
        for (std::uint64_t i = 0; i < S; ++i) {
            unsigned char* row = viewMask.data + i * viewMask.stride;
            const double dy = i + 0.5 - half;
            // Half the width of the circle at this row. For S = 2550 the top row has dy = -1274.5
            // and a reach of about 35.7, so only pixels that close to the middle column are kept.
            const double reach = std::sqrt(std::max(0.0, half * half - dy * dy));
            for (std::uint64_t j = 0; j < S; ++j) {
                if (std::abs(j + 0.5 - half) > reach) {
                    row[j] = 0;
                }
            }
        }
        detectInView(detector, view, viewMask, detectorParams(params, 4, kSubsetLimit / 4), R,
                     poleCal, photoCal, full, subset);
    }
}

// The colour of a keypoint from the image reduced four times, interpolated bilinearly.
KeypointColor sampleColour(const typed_image<unsigned char>& image, const Keypoint& kp) {
    const auto w = static_cast<std::int64_t>(image.width);
    const auto h = static_cast<std::int64_t>(image.height);
    float u = kp.x / kColourReduction;
    float v = kp.y / kColourReduction;
    // The range ends at the last column and row, while the cell index below stops one earlier so
    // that i + 1 and j + 1 exist. With w = 1000 and kp.x = 3999, u is cut from 999.75 to 999, i is
    // 998 and a is 1, which takes column 999 alone. This needs at least two columns and two rows,
    // as detectKeypoints checks before sampling.
    u = std::clamp(u, 0.0f, static_cast<float>(w - 1));
    v = std::clamp(v, 0.0f, static_cast<float>(h - 1));
    const std::int64_t i = std::clamp<std::int64_t>(static_cast<std::int64_t>(u), 0, w - 2);
    const std::int64_t j = std::clamp<std::int64_t>(static_cast<std::int64_t>(v), 0, h - 2);
    const double a = static_cast<double>(u) - static_cast<double>(i);
    const double b = static_cast<double>(v) - static_cast<double>(j);
    const int channels = image.channels;
    auto at = [&](std::int64_t x, std::int64_t y, int c) {
        return static_cast<double>(
            image.data[static_cast<std::size_t>(y) * image.stride +
                       static_cast<std::size_t>(x) * static_cast<std::size_t>(channels) +
                       static_cast<std::size_t>(c)]);
    };
    unsigned char rgb[3];
    for (int c = 0; c < 3; ++c) {
        const double value = at(i, j, c) * (1 - a) * (1 - b) + at(i + 1, j, c) * a * (1 - b) +
                             at(i, j + 1, c) * (1 - a) * b + at(i + 1, j + 1, c) * a * b;
        rgb[c] = static_cast<unsigned char>(std::trunc(value));
    }
    return {rgb[0], rgb[1], rgb[2]};
}

}  // namespace

// Only keypoints and descriptors go; the image size and descriptor length stay as they were.
void clearKeypoints(Keypoints& set) {
    set.keypoints.clear();
    set.descriptors.clear();
}

// Merges like a merge sort step on polarity, so both inputs must already be grouped in ascending
// order. Polarities {0, 0, 1} and {0, 1} give 0, 0, 0, 1, 1, with the destination's records first
// within each group. An empty source, or one whose descriptor length differs from that of a filled
// destination, changes nothing.
void mergeKeypoints(Keypoints& destination, const Keypoints& source) {
    if (source.keypoints.empty() || (!destination.keypoints.empty() &&
                                     destination.descriptorLength != source.descriptorLength)) {
        return;
    }
    const std::size_t length = source.descriptorLength;
    const std::size_t total = destination.keypoints.size() + source.keypoints.size();
    std::vector<Keypoint> keypoints;
    std::vector<unsigned char> descriptors;
    keypoints.reserve(total);
    descriptors.reserve(total * length);
    std::size_t a = 0;
    std::size_t b = 0;
    // Copies a keypoint together with its descriptor bytes, which keeps the two arrays in step.
    auto take = [&](const Keypoints& from, std::size_t& k) {
        keypoints.push_back(from.keypoints[k]);
        const auto begin = from.descriptors.begin() + static_cast<std::ptrdiff_t>(k * length);
        descriptors.insert(descriptors.end(), begin, begin + static_cast<std::ptrdiff_t>(length));
        ++k;
    };
    while (a < destination.keypoints.size() || b < source.keypoints.size()) {
        const bool fromDestination =
            b == source.keypoints.size() ||
            (a < destination.keypoints.size() &&
             destination.keypoints[a].polarity <= source.keypoints[b].polarity);
        if (fromDestination) {
            take(destination, a);
        } else {
            take(source, b);
        }
    }
    // The new arrays replace the old ones only when complete, because the loop reads the
    // destination while it builds them.
    destination.keypoints = std::move(keypoints);
    destination.descriptors = std::move(descriptors);
    destination.descriptorLength = length;
}

// Each position goes from view pixel to view direction, is turned by R into the photo's frame and
// projected to a photo pixel. Scale, response and polarity keep the values found in the view.
void mapKeypointsToCamera(Keypoints& keypoints, const Matrix3x3& R,
                          const Calibration& viewCalibration, const Calibration& photoCalibration) {
    for (Keypoint& kp : keypoints.keypoints) {
        const vector3<double> d = viewCalibration.unproject(vector2<double>(kp.x, kp.y));
        const vector2<double> p = photoCalibration.project(R * d);
        kp.x = static_cast<float>(p.x);
        kp.y = static_cast<float>(p.y);
    }
}

image_load_error::image_load_error(const Photo& photo)
    : std::runtime_error(photo.loadFailureMessage()), path_(photo.path()) {}

image_load_error::~image_load_error() = default;

void detectKeypoints(const MatchingParams& params, const std::shared_ptr<Camera>& camera, int plane,
                     ColorKeypoints& full, ColorKeypoints& subset) {
    if (!camera) {
        throw null_camera();
    }
    const std::shared_ptr<Chunk> chunk = camera->base()->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    const auto photo = camera->photo(plane);
    const auto mask = camera->mask(0);  // plane 0's mask serves every plane
    if (!photo) {
        throw null_photo();
    }
    const auto frameBase = chunk->frameBase();
    const auto transform = frameBase->rasterTransform();
    const double brightness = frameBase->imageBrightness();
    typed_image<unsigned char> colour;
    typed_image<float> detection;
    if (transform && transform->enabled) {
        // The raster transform affects colours alone; detection reads the plane without it, so
        // changing the transform does not move keypoints.
        colour =
            camera->planeImageTransformed(plane, ChannelLayout(ChannelLayout::kRGB), true, true);
        detection = typed_image<float>(
            camera->planeImage(plane, ChannelLayout(ChannelLayout::kGray), ImageDataType::F32));
    } else {
        Image raw = camera->planeImage(plane, ChannelLayout(ChannelLayout::kRGB));
        // An empty image leaves both colour and detection without data, which the check after the
        // branches turns into image_load_error.
        if (!raw.empty()) {
            detection = typed_image<float>(
                convertImageParallel(raw, ChannelLayout(ChannelLayout::kGray), ImageDataType::F32));
            if (brightness != 1) {
                adjustBrightness(raw, brightness);  // colours only: detection was taken before
            }
            if (raw.dataType == ImageDataType::U8) {
                colour = typed_image<unsigned char>(raw);
            } else if (raw.dataType == ImageDataType::F32 || raw.dataType == ImageDataType::F64) {
                // Floating-point images have no fixed white level, so they are tone mapped to 8
                // bits instead of converted directly.
                colour = typed_image<unsigned char>(toneMapToU8(raw, kToneKey));
            } else {
                colour = typed_image<unsigned char>(convertImageParallel(
                    raw, ChannelLayout(ChannelLayout::kRGB), ImageDataType::U8));
            }
        }
    }
    if (colour.data == nullptr || detection.data == nullptr) {
        throw image_load_error(*photo);
    }
    colour = downscaleByFactorParallel(colour, kColourReduction);
    typed_image<unsigned char> maskImage;
    // Without the filter option or a mask the image stays empty, and viewMaskOf then lets every
    // pixel of a spherical view through.
    if (params.filterMask && mask) {
        maskImage = mask->image();
    }

    KeypointDetector detector;
    const auto sensor = camera->base()->sensor();
    if (sensor && sensor->type(0) == Calibration::spherical) {
        detectSpherical(detector, params, detection, maskImage, sensor->initialCalibration(0), full,
                        subset);
    } else {
        detector.detect(detection, maskImage, full, subset,
                        detectorParams(params, 1, kSubsetLimit));
    }
    // Both images are released before the colours are sampled, as nothing reads them any more.
    detection = typed_image<float>();
    maskImage = typed_image<unsigned char>();

    // Subset keypoints get black, which keeps the rule of one colour per keypoint without
    // sampling.
    subset.colors.assign(subset.keypoints.size(), KeypointColor{});
    if (colour.data == nullptr || colour.width < 2 || colour.height < 2 || colour.channels < 3) {
        // Too small to interpolate between two columns and two rows: black, as for no image.
        full.colors.assign(full.keypoints.size(), KeypointColor{});
        return;
    }
    // The array must have its final size before the parallel loop: each call writes only its own
    // element, so no locking is needed and the result does not depend on the thread count.
    full.colors.resize(full.keypoints.size());
    const std::size_t n = full.keypoints.size();
    internal::parallelForEach(
        n, [&](std::size_t k) { full.colors[k] = sampleColour(colour, full.keypoints[k]); });
}

}  // namespace orb
