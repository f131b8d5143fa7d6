#pragma once

// OpenCV's remap as the independent oracle of the orthophoto kernel's photo sampling, behind
// plain types (its headers are compiled once, in opencv_remap_oracle.cpp). The test program
// defines ORB_HAVE_OPENCV when OpenCV was found; without it `remapBilinear` throws
// std::logic_error and the tests that need it skip with a message first.

#include <vector>

#include "foundation/typed_image.h"

namespace orb::opencv_remap_oracle {

// True when OpenCV was linked into the test program.
bool available();

// cv::remap with INTER_LINEAR and BORDER_REPLICATE of a float image (any channel count): output
// pixel i takes the source at (mapX[i], mapY[i]), where the source pixel (i, j) has its centre at
// exactly (i, j) (OpenCV's convention). The maps hold width x height positions, row-major.
typed_image<float> remapBilinear(const typed_image<float>& source, const std::vector<float>& mapX,
                                 const std::vector<float>& mapY, int width, int height);

}  // namespace orb::opencv_remap_oracle
