#pragma once

#include <string>

#include "alignment/features/keypoint_set.h"
#include "foundation/typed_image.h"

namespace orb::testing {

// Path of a file of the opencv-doc sample data fetched by scripts/fetch-testdata
// ($ORB_TESTDATA_DIR, else /var/cache/orbisculp-testdata); empty when the file is missing.
std::string opencvSamplePath(const std::string& name);

// A grey photo as floats in [0, 1]; empty when it cannot be read.
typed_image<float> readGreyPhoto(const std::string& path);

// A one-channel float image of the given size filled with `value`.
typed_image<float> constantImage(size_t width, size_t height, float value);

// Adds a Gaussian bump amplitude x exp(-r^2 / (2 sigma^2)) centred at (cx, cy) (pixel centres at
// + 0.5 are the sample positions).
void addBlob(typed_image<float>& image, double cx, double cy, double sigma, double amplitude);

// The same bump with a sigma of its own along x and along y.
void addElongatedBlob(typed_image<float>& image, double cx, double cy, double sigmaX, double sigmaY,
                      double amplitude);

// Warps `source` by the 3x3 homography h (row-major, destination = h x source in pixel-centre
// coordinates) into an image of the given size, bilinear, 0 outside.
typed_image<float> warpHomography(const typed_image<float>& source, const double h[9], size_t width,
                                  size_t height);

// Applies the homography to a point.
void applyHomography(const double h[9], double x, double y, double& u, double& v);

// A point set with the given polarities and descriptors of `length` floats whose first value is
// the point's number (points at (i + 0.5, 0.5)).
KeypointSet numberedSet(const int* polarities, size_t n, size_t length);

}  // namespace orb::testing
