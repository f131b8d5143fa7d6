/*
 * Writes a small camera model as three text files, has the colmap program convert it, and returns
 * the converted file as a string. Ids in the text files start at 1 while the caller's indices
 * start at 0, so the code adds 1 wherever an index is written as an id. The image loop collects
 * the point tracks that the point loop then writes, so images must be handled first.
 */
#include "formats/cameras/testing/colmap_bundler.h"

#include <unistd.h>

#include <map>
#include <sstream>
#include <stdexcept>

#include "foundation/testing/child_process.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb::testing {

namespace {

constexpr const char* kColmap = "/usr/bin/colmap";

}  // namespace

bool colmapAvailable() {
    return access(kColmap, X_OK) == 0;
}

std::string colmapBundlerFile(int width, int height, double f, double k,
                              const std::vector<ColmapImage>& images,
                              const std::vector<std::array<double, 3>>& points) {
    ScratchDirectory dir;
    std::filesystem::create_directory(dir / "model");
    std::ostringstream cameras;
    // With 17 significant digits a double survives the trip through text unchanged.
    cameras.precision(17);
    cameras << "1 SIMPLE_RADIAL " << width << ' ' << height << ' ' << f << ' ' << width / 2.0 << ' '
            << height / 2.0 << ' ' << k << '\n';
    std::ostringstream imageText;
    imageText.precision(17);
    // Each point's track: (image id, index of the observation in that image).
    std::map<int, std::vector<std::pair<int, int>>> tracks;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const ColmapImage& image = images[i];
        const int id = static_cast<int>(i) + 1;
        imageText << id;
        for (const double q : image.quaternion) {
            imageText << ' ' << q;
        }
        for (const double t : image.translation) {
            imageText << ' ' << t;
        }
        imageText << " 1 image" << id << ".jpg\n";
        // An image takes two lines, its pose and its observations. Without pixels the second line
        // is still written, empty, to keep the pairs in step. `points` needs an entry for each
        // pixel.
        for (std::size_t j = 0; j < image.pixels.size(); ++j) {
            imageText << (j == 0 ? "" : " ") << image.pixels[j][0] << ' ' << image.pixels[j][1]
                      << ' ' << image.points[j] + 1;
            // Observation indices stay 0-based: the first pixel of the second image, seeing point
            // 0, adds (2, 0) to track 1.
            tracks[image.points[j] + 1].emplace_back(id, static_cast<int>(j));
        }
        imageText << '\n';
    }
    std::ostringstream pointText;
    pointText.precision(17);
    for (std::size_t p = 0; p < points.size(); ++p) {
        const int id = static_cast<int>(p) + 1;
        pointText << id << ' ' << points[p][0] << ' ' << points[p][1] << ' ' << points[p][2]
                  << " 10 20 30 0.5";
        // A point that no image observes gets an empty track here, and its line ends after the
        // error column.
        for (const auto& [image, index] : tracks[id]) {
            pointText << ' ' << image << ' ' << index;
        }
        pointText << '\n';
    }
    dir.write("model/cameras.txt", cameras.str());
    dir.write("model/images.txt", imageText.str());
    dir.write("model/points3D.txt", pointText.str());
    const ChildOutcome run = runChildProcess({kColmap, "model_converter", "--input_path", "model",
                                              "--output_path", "out", "--output_type", "Bundler"},
                                             dir.path(), "colmap.log", false);
    const std::string bundle = dir / "out.bundle.out";
    // A run that reports success but leaves no bundle file counts as a failure too.
    if (!run.succeeded || !std::filesystem::exists(bundle)) {
        throw std::runtime_error("colmap model_converter failed: " + run.startError + " " +
                                 fileTail(dir / "colmap.log", 2000));
    }
    return slurp(bundle);
}

}  // namespace orb::testing
