#pragma once

// Connected regions of 8-bit images and their moments: the shared first stage of the printed
// target detectors (coded rings, plain circles) and of the snapping of marker projections onto
// round targets.
//
// Conventions: images are one channel of bytes with a row stride in bytes; region moments are in
// pixel index units (column x, row y), so a region's centre in the photo's continuous pixel
// coordinates (origin at the top-left corner of the image) is (meanX + 0.5, meanY + 0.5).
//
// Threads: pure functions of their arguments; any number of calls at once.
// Fails: std::invalid_argument for an image of more pixels than a label can count (2^31 - 1) or
// a null pointer with a non-empty size; std::bad_alloc when the working memory cannot be had.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/typed_image.h"

namespace orb {

// One connected region of equal value, with the moments the detectors read.
struct MarkerRegion {
    double count = 0;  // number of pixels
    double sumY = 0, sumYY = 0;
    double sumX = 0, sumXX = 0;
    double sumXY = 0;
    double meanX = 0, meanY = 0;  // centroid of the pixel indices
    double a = 0, b = 0;          // semi-axes of the moment ellipse, a >= b (blob stage)
    double phi = 0;               // direction of the axis a, radians from +x towards +y
    int32_t minX = 2147483647, minY = 2147483647;
    int32_t maxX = -2147483647, maxY = -2147483647;
    bool light = false;  // the region's pixels are non-zero
    int32_t code = 0;    // code read from a ring (coded detector)
    bool keep = true;    // still a candidate
};

// Labels the 4-connected regions of equal value of a width x height byte image into `labels`
// (width * height ints, row-major, packed) and returns their number. Labels are 0, 1, 2, ... in
// the order in which a row-by-row scan meets the regions; the fill walks runs of pixels with an
// explicit stack, so a region as large as the image needs no deep recursion.
int labelComponents(const unsigned char* data, size_t stride, int* labels, size_t width,
                    size_t height);

// The moments of every labelled region: count, sums, means, bounding rows and columns and the
// light flag (ellipse fields left at 0). `labels` as labelComponents wrote them, `count` regions.
std::vector<MarkerRegion> regionMoments(const unsigned char* data, size_t stride, const int* labels,
                                        size_t width, size_t height, int count);

// Fits the moment ellipse of a region (a = 2 sqrt(s1), b = 2 sqrt(s2) from the singular values
// s1 >= s2 of its population covariance, phi the direction of s1) and clears `keep` unless it
// looks like a filled disc seen at an angle: at least kMinimumBlobPixels pixels,
// pi a b / count within [0.9, 1.1] and a / b within [0.5, 2].
void fitBlobEllipse(MarkerRegion& region);

// Smallest region that can be a target disc.
constexpr double kMinimumBlobPixels = 50;

// The blob stage: the image thresholded against its local mean over an odd window x window box
// (0 where a pixel is at least kBlobDarkOffset grey levels below the rounded mean, 255 elsewhere;
// the grey values inverted first when `inverted`), and one record per dark (0) 4-connected
// region, in the order in which a row-by-row scan meets them, with its ellipse fitted; `keep`
// stays set on those that look like filled discs. The light regions, which can't be targets,
// are not listed. No label image is made: the memory is the thresholded image and a record per
// region. The thresholded image is handed back in `thresholded` (packed rows) when not null.
// An even or non-positive window, or an empty image, gives no region.
std::vector<MarkerRegion> findDarkBlobs(const typed_image<unsigned char>& grey, int window,
                                        bool inverted,
                                        std::vector<unsigned char>* thresholded = nullptr);

// How many grey levels below its local mean a pixel must lie to count as dark.
constexpr int kBlobDarkOffset = 10;

// The direction in which the columns of a polar image turn about its centre: towards +y
// (clockwise on screen) or towards -y (counter-clockwise on screen).
enum class PolarTurn { towardsPlusY, towardsMinusY };

// Samples a polar image of `columns` angles by `rows` radii around a blob: for row i and column j,
// theta = 2 pi j / columns and the point (cos theta * i * a / unit, s * sin theta * i * b / unit),
// with s = 1 towards +y and -1 towards -y, turned by phi about (meanX, meanY), interpolated
// bilinearly in the byte image (pixel index coordinates) and set to 255 above 128, else 0.
// Returns false, after sampling everything, when a point's 2 x 2 neighbourhood leaves the image
// (the blob lies too near the border).
bool samplePolarImage(const unsigned char* image, size_t stride, size_t width, size_t height,
                      const MarkerRegion& blob, double unit, int columns, int rows,
                      std::vector<unsigned char>& polar, PolarTurn turn = PolarTurn::towardsPlusY);

}  // namespace orb
