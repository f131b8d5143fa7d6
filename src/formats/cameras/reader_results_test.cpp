// What the readers of other programs' camera files give a chunk of 4000 x 3000 photos, against
// the values written in hand-made files: the image size of every posed camera's sensor (wider
// than high, so an exchange of width and height shows), its focal length and principal point in
// pixels, the cameras each file names, and the markers it brings by the names it gives them, with
// their projections where it places them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/sensor.h"
#include "formats/cameras/bundle_files.h"
#include "formats/cameras/rzml_file.h"
#include "formats/cameras/visionmap_report.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace reader_results_test {

constexpr std::uint64_t kWidth = 4000;
constexpr std::uint64_t kHeight = 3000;

// Three cameras "IMG_0001.JPG" .. "IMG_0003.JPG", each on a sensor of its own: 4000 x 3000
// pixels of 1.5 micrometres, focal length 5.2 mm (3466.67 px) and no calibration; none posed.
// One marker of the chunk's own, "own".
std::shared_ptr<Chunk> photosChunk() {
    auto chunk = Chunk::create();
    chunk->addFrame();
    for (int i = 1; i <= 3; ++i) {
        const auto sensor = chunk->addSensor();
        sensor->setLabel("sensor " + std::to_string(i));
        sensor->setSize(kWidth, kHeight, 0);
        sensor->setPixelSize({0.0015, 0.0015}, 0);
        sensor->setFocalLength(5.2, 0);
        const auto camera = chunk->addCamera();
        camera->setLabel("IMG_000" + std::to_string(i) + ".JPG");
        camera->setSensor(sensor);
    }
    chunk->addMarker()->setLabel("own");
    return chunk;
}

// A camera as the file gives it: posed, with this calibration in pixels.
struct CameraTruth {
    const char* label;
    double f, cx, cy, k1;
};

// A marker as the file gives it: its name, and its projection on each camera (by label).
struct MarkerTruth {
    const char* label;
    std::map<std::string, vector2<float>> projections;
};

struct Case {
    const char* format;
    std::string text;
    std::function<bool(Chunk&, std::istream&, std::string&)> import;
    std::vector<CameraTruth> cameras;  // the cameras the file poses; the others stay unposed
    std::vector<MarkerTruth> markers;  // the new markers, after the chunk's own
};

// A VisionMap report line (34 tab-separated fields): name, position, angles, height and width,
// focal length and principal point offset, first radial term.
std::string visionMapLine(const std::string& name, int height, int width, double focal, double x0,
                          double y0, double k1) {
    std::ostringstream out;
    out.precision(17);
    out << name << "\t1\t0\t0\t0\t0\t0\t0\t45.5\t15.25\t300\t0\t0\t0\t1\t-2\t30\t0\t0\t0\ta\tb\t"
        << height << '\t' << width << '\t' << focal << '\t' << x0 << '\t' << y0 << '\t' << k1
        << "\t0\t0\t0\t0\t0\t0\n";
    return out.str();
}

std::vector<Case> cases() {
    const double pi = std::acos(-1.0);
    return {
        // Every camera of the frame in order: focal length, k1, k2, rotation rows, translation.
        // The file holds no image size: each camera's sensor keeps its own.
        {"Bundler",
         "# Bundle file v0.3\n3 0\n"
         "3456.5 -0.0125 0.002\n1 0 0\n0 1 0\n0 0 1\n0 0 -10\n"
         "0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n"
         "3300.25 0.01 0\n1 0 0\n0 1 0\n0 0 1\n1 0 -10\n",
         [](Chunk& chunk, std::istream& in, std::string& message) {
             return importCamerasBundler(&chunk, nullptr, in, &message);
         },
         {{"IMG_0001.JPG", 3456.5, 0, 0, -0.0125}, {"IMG_0003.JPG", 3300.25, 0, 0, 0.01}},
         {}},
        // No camera aligned: the blocks number all three by key. Nine zeros pose none; each
        // posed camera gets a new sensor of its photo's size.
        {"BAL",
         "3 0 0\n"
         "0 0 0 0 0 -10 3456.5 -0.0125 0.002\n"
         "0 0 0 0 0 0 0 0 0\n"
         "0.1 0 0 1 0 -10 3300.25 0.01 0\n",
         [](Chunk& chunk, std::istream& in, std::string& message) {
             return importCamerasBal(&chunk, nullptr, in, &message);
         },
         {{"IMG_0001.JPG", 3456.5, 0, 0, -0.0125}, {"IMG_0003.JPG", 3300.25, 0, 0, 0.01}},
         {}},
        // Shots matched by name and image size (a portrait "IMG_0002.JPG" matches nothing); the
        // focal length is half the width over the tangent of half the horizontal angle, the
        // principal point a fraction of the width and of the height from the image's corner.
        {"RZML",
         "<?xml version=\"1.0\"?>\n<RZML v=\"1.4.1\">\n"
         "<L i=\"7\" n=\"GCP north\"><P x=\"1\" y=\"2\" z=\"3\"/></L>\n"
         "<L i=\"9\" n=\"check 2\"/>\n"
         "<SHOT i=\"0\" n=\"IMG_0001.JPG\" w=\"4000\" h=\"3000\"><CFRM cf=\"1\" fovx=\"90\" "
         "ppx=\"0.6\" ppy=\"0.45\" rd=\"0.05\"><T x=\"0\" y=\"0\" z=\"10\"/>"
         "<R x=\"0\" y=\"0\" z=\"0\"/></CFRM><IPLN img=\"IMG_0001.JPG\"><IFRM>"
         "<M i=\"7\" x=\"1234.5\" y=\"2345.25\"/><M i=\"9\" x=\"100\" y=\"200.5\"/>"
         "</IFRM></IPLN></SHOT>\n"
         "<SHOT i=\"1\" n=\"IMG_0002.JPG\" w=\"3000\" h=\"4000\"><CFRM cf=\"1\" fovx=\"90\">"
         "<T x=\"0\" y=\"0\" z=\"10\"/><R x=\"0\" y=\"0\" z=\"0\"/></CFRM></SHOT>\n"
         "<SHOT i=\"2\" n=\"IMG_0003.JPG\" w=\"4000\" h=\"3000\"><CFRM cf=\"1\" fovx=\"60\">"
         "<T x=\"1\" y=\"0\" z=\"10\"/><R x=\"0\" y=\"0\" z=\"5\"/></CFRM><IPLN><IFRM>"
         "<M i=\"7\" x=\"3000.75\" y=\"10.25\"/></IFRM></IPLN></SHOT>\n"
         "</RZML>\n",
         [](Chunk& chunk, std::istream& in, std::string& message) {
             return importCamerasRzml(&chunk, nullptr, in, &message);
         },
         {{"IMG_0001.JPG", 2000, 400, -150, -0.05},
          {"IMG_0003.JPG", 2000 / std::tan(pi / 6), 0, 0, 0}},
         {{"GCP north",
           {{"IMG_0001.JPG", {1234.5f, 2345.25f}}, {"IMG_0003.JPG", {3000.75f, 10.25f}}}},
          {"check 2", {{"IMG_0001.JPG", {100.0f, 200.5f}}}}}},
        // Records matched by name without the extension and by size, height first; a sensor
        // per model, of the record's size.
        {"VisionMap",
         "VisionMap report\nline 1\nline 2\nline 3\nline 4\n" +
             visionMapLine("IMG_0001", 3000, 4000, 5000, 12, -8, 0.01) +
             visionMapLine("IMG_0002", 4000, 3000, 5000, 12, -8, 0.01) +
             visionMapLine("IMG_0003", 3000, 4000, 5100.5, -20.25, 6.5, 0),
         [](Chunk& chunk, std::istream& in, std::string&) {
             return importCamerasVisionMap(&chunk, in);
         },
         {{"IMG_0001.JPG", 5000, 12, -8, 0.01}, {"IMG_0003.JPG", 5100.5, -20.25, 6.5, 0}},
         {}},
    };
}

TEST(CameraFileReaders, GiveThePhotosSizeAndTheFilesCalibrationsCamerasAndMarkers) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.format);
        testing::LogCapture log;  // the VisionMap conversion's report
        const auto chunk = photosChunk();
        std::istringstream in(c.text);
        std::string message;
        ASSERT_TRUE(c.import(*chunk, in, message)) << message;

        std::map<std::string, std::shared_ptr<CameraBase>> byLabel;
        for (const auto& camera : chunk->cameras()) {
            byLabel[camera->label()] = camera;
        }
        ASSERT_EQ(byLabel.size(), 3U) << "the import renamed a camera";
        std::map<std::string, const CameraTruth*> posed;
        for (const CameraTruth& truth : c.cameras) {
            posed[truth.label] = &truth;
        }
        for (const auto& [label, camera] : byLabel) {
            SCOPED_TRACE(label);
            const auto found = posed.find(label);
            if (found == posed.end()) {
                EXPECT_FALSE(camera->hasTransform(0)) << "a camera the file does not pose";
                continue;
            }
            const CameraTruth& truth = *found->second;
            EXPECT_TRUE(camera->hasTransform(0));
            const auto sensor = camera->sensor();
            ASSERT_TRUE(sensor);
            EXPECT_EQ(sensor->width(0), kWidth);
            EXPECT_EQ(sensor->height(0), kHeight);
            const Calibration calibration = sensor->calibration(0);
            EXPECT_EQ(calibration.width, kWidth);
            EXPECT_EQ(calibration.height, kHeight);
            EXPECT_NEAR(calibration.f, truth.f, 1e-9 * truth.f);
            EXPECT_NEAR(calibration.cx, truth.cx, 1e-9);
            EXPECT_NEAR(calibration.cy, truth.cy, 1e-9);
            EXPECT_NEAR(calibration.k1, truth.k1, 1e-12);
        }

        const auto markers = chunk->markers();
        ASSERT_EQ(markers.size(), 1 + c.markers.size());
        EXPECT_EQ(markers[0]->label(), "own");
        for (std::size_t i = 0; i < c.markers.size(); ++i) {
            const MarkerTruth& truth = c.markers[i];
            SCOPED_TRACE(truth.label);
            EXPECT_EQ(markers[i + 1]->label(), truth.label);
            const auto marker = chunk->currentFrame()->markerByKey(markers[i + 1]->key);
            ASSERT_TRUE(marker);
            EXPECT_EQ(marker->projectionMap().size(), truth.projections.size());
            for (const auto& [label, xy] : truth.projections) {
                const EntityKey camera = byLabel.at(label)->key;
                EXPECT_TRUE(marker->hasProjectionByKey(camera, 0)) << "on " << label;
                EXPECT_EQ(marker->projectionByKey(camera, 0).coord, xy) << "on " << label;
            }
        }
    }
}

}  // namespace reader_results_test
}  // namespace orb
