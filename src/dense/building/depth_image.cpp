/*
 * Holds one camera's depth pixels, in its own buffer or as a view of borrowed memory, and measures
 * how much of a box they cover. Both kinds of storage are reached through the same data pointer,
 * so the weight and coverage code never asks who owns it. The coverage pass weighs the pixels if
 * asked to, lifts those it keeps to camera space, maps them through the image's transform and
 * tests them against the box. Calibration, transform and pixels must therefore be set before it
 * runs.
 */
#include "dense/building/depth_image.h"

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "dense/building/transform_helpers.h"
#include "document/components/depth_maps.h"
#include "foundation/parallel_for.h"
#include "foundation/typed_image.h"
#include "image/processing/camera_projection.h"

namespace orb {

namespace {

// width * height floats, or std::bad_alloc when the count or its byte size overflows.
std::unique_ptr<float[]> allocatePixels(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) {
        return nullptr;
    }
    const std::uint64_t limit = std::numeric_limits<std::size_t>::max() / sizeof(float);
    // Dividing avoids forming a product that could wrap. With a 64-bit size_t, 2^62 x 4 would wrap
    // to 0 and yield an empty buffer; here 2^62 exceeds (2^62 - 1) / 4 and throws. The zero test
    // above keeps the divisor non-zero.
    if (width > limit / height) {
        throw std::bad_alloc();
    }
    return std::unique_ptr<float[]>(new float[static_cast<std::size_t>(width * height)]);
}

}  // namespace

DepthImage::DepthImage(std::uint64_t width_, std::uint64_t height_, float* data_)
    : width(width_), height(height_) {
    if (data_ != nullptr) {
        data = data_;
        return;
    }
    ownedData_ = allocatePixels(width, height);
    data = ownedData_.get();
}

DepthImage::~DepthImage() = default;

void DepthImage::resize(std::uint64_t width_, std::uint64_t height_) {
    // Allocating before any member changes is what leaves the image intact when this throws.
    // Pointers taken from the old own buffer dangle once it is replaced below.
    std::unique_ptr<float[]> fresh = allocatePixels(width_, height_);
    width = width_;
    height = height_;
    ownedData_ = std::move(fresh);
    data = ownedData_.get();
}

void DepthImage::validityWeights(float* weights, bool parallel) const {
    if (pixelCount() == 0) {
        return;
    }
    // A view over the pixels (no buffer: nothing is copied or owned).
    typed_image<float> view;
    view.width = static_cast<std::size_t>(width);
    view.height = static_cast<std::size_t>(height);
    view.channels = 1;
    view.stride = view.width;
    view.data = data;
    depthConfidenceWeights(view, weights, parallel);
}

bool depthConsistent(const float* neighbour, float value, float invalid, float tolerance) {
    const float a = *neighbour;
    if (value == invalid) {
        return a == invalid;
    }
    if (a == invalid) {
        return false;
    }
    if (tolerance == 0.0f) {
        return true;
    }
    // The bound scales with the sum, about twice the depth: at tolerance 0.02, 100 and 104 agree
    // (4 <= 4.08) but 100 and 105 do not (5 > 4.1). A NaN depth fails this comparison, yet passes
    // when the tolerance is 0.
    return std::fabs(value - a) <= tolerance * std::fabs(value + a);
}

namespace {

// Camera-space point of pixel (x, y) at depth d: the distortion-free camera matrix for a frame
// calibration, the calibration's own unprojection otherwise.
struct PixelLifter {
    // Held by reference, so the calibration must outlive the lifter.
    const Calibration& calibration;
    bool linear = false;
    Matrix3x3 inverseK;

    explicit PixelLifter(const Calibration& c) : calibration(c) {
        linear = c.type == Calibration::frame;
        if (linear) {
            (void)inverse3x3(cameraMatrix(c), inverseK);  // singular K: all-zero, points at 0
        }
    }

    vector3<double> lift(std::uint64_t x, std::uint64_t y, double d) const {
        const vector3<double> pixel(static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5, 1);
        if (linear) {
            return (inverseK * pixel) * d;
        }
        return calibration.unproject({pixel.x, pixel.y}) * d;
    }
};

}  // namespace

void accumulateRegionCoverage(const DepthImage* depths, const Region& region, float weightThreshold,
                              double& footprintSum, std::int64_t& pointCount) {
    if (depths == nullptr) {
        throw std::runtime_error("Null depth image");
    }
    const DepthImage& image = *depths;
    std::vector<float> weights;
    // At threshold 0 the vector stays empty, which the pixel loop reads as no weight test.
    if (weightThreshold != 0.0f) {
        weights.resize(image.pixelCount());
        image.validityWeights(weights.data(), true);
    }
    const Calibration calibration = image.calibration;
    const Matrix4x4 transform = image.transform;
    const double footprintPerDepth = transformScale(transform) * calibration.angularResolution();
    const PixelLifter lifter(calibration);

    // Rows are summed on their own and added in row order: the same total at every thread count.
    const std::size_t rows = static_cast<std::size_t>(image.height);
    std::vector<double> rowSums(rows, 0.0);
    std::vector<std::int64_t> rowCounts(rows, 0);
    // Each row writes only its own slot and reads the rest, so no lock is needed.
    internal::parallelForEach(rows, [&](std::size_t y) {
        double rowSum = 0.0;
        std::int64_t rowCount = 0;
        for (std::uint64_t x = 0; x < image.width; ++x) {
            const std::size_t i = y * image.width + x;
            const float d = image.data[i];
            // Holes weigh 0.000001 rather than 0, so a threshold that small would let them through
            // without the depth test.
            if (d == 0.0f || (!weights.empty() && weights[i] < weightThreshold)) {
                continue;
            }
            const vector3<double> p = lifter.lift(x, y, d);
            const double w = transform(3, 0) * p.x + transform(3, 1) * p.y + transform(3, 2) * p.z +
                             transform(3, 3);
            // Dividing by exactly 1 changes nothing, and an affine transform gives exactly 1.
            const vector3<double> mapped = transformPoint(transform, p);
            const vector3<double> chunk = w == 1.0 ? mapped : mapped / w;
            if (region.contains(chunk)) {
                rowCount += 1;
                rowSum += d * footprintPerDepth;
            }
        }
        rowSums[y] = rowSum;
        rowCounts[y] = rowCount;
    });
    double sum = 0;
    std::int64_t count = 0;
    for (std::size_t y = 0; y < rows; ++y) {
        sum += rowSums[y];
        count += rowCounts[y];
    }
    // The caller's totals change only here, after every row is done, so an allocation failure
    // above leaves them untouched.
    footprintSum += sum;
    pointCount += count;
}

}  // namespace orb
