#pragma once

// Test support: COLMAP's own Bundler writer as an independent source of Bundler files. A model
// with known poses is written in COLMAP's text form and converted with
// `colmap model_converter --output_type Bundler`, so no reconstruction is needed.

#include <array>
#include <string>
#include <vector>

namespace orb::testing {

// One image of the model: COLMAP's pose (x_camera = R x_world + t, camera looking along +z with
// y down) as a unit quaternion (w, x, y, z) and translation, and its observations as pixel
// positions (from the top-left corner) of the model's points (indices into the point list).
struct ColmapImage {
    std::array<double, 4> quaternion;
    std::array<double, 3> translation;
    std::vector<std::array<double, 2>> pixels;
    std::vector<int> points;
};

// Whether /usr/bin/colmap runs.
bool colmapAvailable();
// The Bundler file that COLMAP writes for a model of one SIMPLE_RADIAL camera (focal length f,
// principal point at the image centre, radial k) shared by the images, and the points. Fails:
// std::runtime_error with COLMAP's log when it does not run or writes nothing.
std::string colmapBundlerFile(int width, int height, double f, double k,
                              const std::vector<ColmapImage>& images,
                              const std::vector<std::array<double, 3>>& points);

}  // namespace orb::testing
