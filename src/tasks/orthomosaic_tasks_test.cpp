#include "tasks/orthomosaic_tasks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_builder.h"
#include "ortho/testing/dem_scene.h"
#include "tasks/editing_tasks.h"
#include "tasks/task_registry.h"
#include "tasks/testing/aborting_progress.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace orthomosaic_tasks_test {

namespace fs = std::filesystem;

// Four overlapping nadir photos of gently rolling textured ground over a DEM, the frame's
// archive named inside the scratch folder as after a save.
struct OrthoScene {
    testing::DemScene scene{400, 300, 500};
    OrthoScene() {
        scene.heightAt = [](double x, double y) { return 0.8 * std::sin(x / 9) * std::cos(y / 7); };
        scene.setDem(240, 240, 0.25, -30, -30);
        for (const vector3<double>& c : {vector3<double>{-8, 4, 50}, vector3<double>{8, 5, 52},
                                         vector3<double>{-7, -5, 51}, vector3<double>{9, -4, 49}}) {
            scene.drawPhotoOf(*scene.addNadirCamera(c));
        }
        fs::create_directories(scene.folder / "0");
        scene.frame->setPath(scene.folder / "0/frame.zip");
    }
    std::set<std::string> folders() const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(scene.folder / "0")) {
            out.insert(entry.path().filename().string());
        }
        return out;
    }
};

// The task as a map from outside sets it: the DEM surface over 24 m x 16 m at 10 cm pixels.
TaskBuildOrthomosaic demTask() {
    TaskBuildOrthomosaic task;
    task.loadParams({{"ortho_surface", Variant(0)},
                     {"resolution", Variant(0.1)},
                     {"hole_filling_depth", Variant(0)},
                     {"region", Variant(std::vector<double>{-12, -8, 12, 8})}});
    return task;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<float> pixelsOf(const Orthomosaic& mosaic) {
    Image image;
    typed_image<unsigned char> mask;
    mosaic.readRegion(0, 0, 0, mosaic.width(), mosaic.height(), image, mask);
    const typed_image<float> values(image);
    std::vector<float> out;
    for (std::size_t r = 0; r < values.height; ++r) {
        for (std::size_t c = 0; c < values.width; ++c) {
            for (int ch = 0; ch < values.channels; ++ch) {
                out.push_back(values.at(c, r, ch));
            }
        }
    }
    return out;
}

std::vector<unsigned int> partitionOf(const Orthomosaic& mosaic) {
    typed_image<unsigned int> keys;
    mosaic.readPartition(0, 0, mosaic.width(), mosaic.height(), keys);
    std::vector<unsigned int> out;
    for (std::size_t r = 0; r < keys.height; ++r) {
        for (std::size_t c = 0; c < keys.width; ++c) {
            out.push_back(keys.at(c, r, 0));
        }
    }
    return out;
}

// Counts progress reports and abort checks.
class TickCounter : public ProgressCallback {
  public:
    void setProgress(double) const override { ++count; }
    void checkAborted() const override { ++count; }
    mutable int count = 0;
};

// What a frame's orthomosaic is, by content: the object, its archive's bytes and its pixels.
struct MosaicState {
    explicit MosaicState(const std::shared_ptr<Frame>& frame) : mosaic(frame->orthomosaic()) {
        if (mosaic) {
            archive = fileBytes(mosaic->archivePath());
            pixels = pixelsOf(*mosaic);
            partition = partitionOf(*mosaic);
            patches = mosaic->patchIds();
        }
    }
    std::shared_ptr<Orthomosaic> mosaic;
    std::string archive;
    std::vector<float> pixels;
    std::vector<unsigned int> partition;
    std::set<int> patches;
};

void expectSameMosaic(const MosaicState& before, const std::shared_ptr<Frame>& frame,
                      const std::string& why) {
    const MosaicState now(frame);
    EXPECT_EQ(now.mosaic, before.mosaic) << why;
    ASSERT_TRUE(now.mosaic) << why;
    EXPECT_FALSE(before.archive.empty()) << why;
    EXPECT_EQ(now.archive, before.archive) << why;
    EXPECT_FALSE(before.pixels.empty()) << why;
    EXPECT_EQ(now.pixels, before.pixels) << why;
    EXPECT_EQ(now.partition, before.partition) << why;
    EXPECT_EQ(now.patches, before.patches) << why;
}

// The mean absolute difference between the mosaic and the ground texture at pixel centres.
double textureError(const Orthomosaic& mosaic, const testing::DemScene& scene) {
    Image image;
    typed_image<unsigned char> mask;
    mosaic.readRegion(0, 0, 0, mosaic.width(), mosaic.height(), image, mask);
    const typed_image<float> values(image);
    const double dx = (mosaic.right - mosaic.left) / mosaic.width();
    const double dy = (mosaic.bottom - mosaic.top) / mosaic.height();
    double sum = 0, count = 0;
    for (std::size_t r = 0; r < values.height; ++r) {
        for (std::size_t c = 0; c < values.width; ++c) {
            if (mask.at(c, r, 0) == 0) {
                continue;
            }
            const double x = mosaic.left + (c + 0.5) * dx, y = mosaic.top + (r + 0.5) * dy;
            for (int ch = 0; ch < 3; ++ch) {
                sum += std::abs(values.at(c, r, ch) - scene.texture(x, y, ch));
                count += 1;
            }
        }
    }
    return count > 0.98 * 3 * values.width * values.height ? sum / count : 1e9;
}

TEST(BuildOrthomosaicTask, BuildsBesideTheFrameAndAFailedOrCancelledRunKeepsTheOldMosaic) {
    OrthoScene s;
    testing::LogCapture quiet;
    const auto made = createTask("BuildOrthomosaic");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->scope(), FrameScope);
    EXPECT_TRUE(made->isApplicableToChunk(s.scene.chunk));
    TaskBuildOrthomosaic task = demTask();
    const TickCounter ticks;
    task.applyToFrame(s.scene.frame, ticks);
    ASSERT_TRUE(s.scene.frame->hasOrthomosaic());
    ASSERT_GT(ticks.count, 10);
    const std::shared_ptr<Orthomosaic> first = s.scene.frame->orthomosaic();
    EXPECT_EQ(fs::path(first->archivePath()),
              fs::path(s.scene.folder / "0/orthomosaic/orthomosaic.zip"));
    EXPECT_EQ(first->width(), 240u);
    EXPECT_EQ(first->height(), 160u);
    EXPECT_EQ(first->holeFillingDepth, 0);
    EXPECT_EQ(first->meta()->value("orthomosaic/ortho_surface"), "0");
    EXPECT_LT(textureError(*first, s.scene), 0.01);
    const std::set<std::string> folders = s.folders();
    EXPECT_EQ(folders, (std::set<std::string>{"orthomosaic"}));

    // Cancelled in each stage, failing in the builder (no camera sees the region), and refused
    // settings: the mosaic, its files and the folder list stay as they were.
    const MosaicState before(s.scene.frame);
    for (const int after : {0, ticks.count / 3, ticks.count - 1}) {
        EXPECT_THROW(task.applyToFrame(s.scene.frame, testing::AbortingProgress(after)), aborted)
            << after;
        expectSameMosaic(before, s.scene.frame, "cancelled after " + std::to_string(after));
        EXPECT_EQ(s.folders(), folders);
    }
    TaskBuildOrthomosaic nowhere = demTask();
    nowhere.region = {-29, -29, -27, -27};
    try {
        nowhere.applyToFrame(s.scene.frame, ProgressCallback());
        ADD_FAILURE() << "built where no camera looks";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Empty camera list");
    }
    expectSameMosaic(before, s.scene.frame, "no camera");
    EXPECT_EQ(s.folders(), folders);
    TaskBuildOrthomosaic noSide = demTask();
    noSide.sizeType = 1;
    noSide.dimension = 0;  // once divided by: a 2 x 2 mosaic reported as built
    try {
        noSide.applyToFrame(s.scene.frame, ProgressCallback());
        ADD_FAILURE() << "built with a longer side of no pixel";
    } catch (const task_parameter_error& e) {
        EXPECT_EQ(e.key(), "dimension");
    }
    expectSameMosaic(before, s.scene.frame, "dimension 0");
    EXPECT_EQ(s.folders(), folders);

    // A second build by the longer side goes to a folder of its own and replaces the first,
    // whose files stay for the frame to deal with.
    TaskBuildOrthomosaic bySide = demTask();
    bySide.sizeType = 1;
    bySide.dimension = 300;
    bySide.applyToFrame(s.scene.frame, ProgressCallback());
    const std::shared_ptr<Orthomosaic> second = s.scene.frame->orthomosaic();
    EXPECT_NE(second, first);
    EXPECT_EQ(fs::path(second->archivePath()),
              fs::path(s.scene.folder / "0/orthomosaic.1/orthomosaic.zip"));
    EXPECT_EQ(second->width(), 300u);
    EXPECT_EQ(second->height(), 200u);
    EXPECT_LT(textureError(*second, s.scene), 0.015);
    EXPECT_EQ(fileBytes(first->archivePath()), before.archive);
}

TEST(BuildOrthomosaicTask, AProjectNotSavedInFoldersIsRefusedBeforeAnythingIsMade) {
    OrthoScene s;
    s.scene.frame->setPath("");
    testing::LogCapture log;
    try {
        demTask().applyToFrame(s.scene.frame, ProgressCallback());
        ADD_FAILURE() << "built without a frame path";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Empty frame path");
    }
    EXPECT_NE(log.out().find("Please save project in ORX format before processing"),
              std::string::npos);
    EXPECT_TRUE(s.folders().empty());
    EXPECT_FALSE(s.scene.frame->hasOrthomosaic());
    EXPECT_THROW(demTask().applyToFrame(nullptr, ProgressCallback()), null_frame);
}

TEST(BuildOrthomosaicTask, ApplicableWithAlignedCamerasAndASurface) {
    OrthoScene s;
    const TaskBuildOrthomosaic task;
    EXPECT_TRUE(task.isApplicableToChunk(s.scene.chunk));
    EXPECT_FALSE(task.isApplicableToChunk(nullptr));
    s.scene.frame->removeElevation();
    EXPECT_FALSE(task.isApplicableToChunk(s.scene.chunk));
    testing::DemScene bare;
    bare.setDem(8, 8, 1, 0, 0);
    EXPECT_FALSE(task.isApplicableToChunk(bare.chunk));  // no camera
}

// The 16 elements of the identity with element `i` replaced by `value`.
std::vector<double> planeWith(std::size_t i, double value) {
    std::vector<double> plane(16, 0.0);
    for (std::size_t d = 0; d < 16; d += 5) {
        plane[d] = 1;
    }
    plane.at(i) = value;
    return plane;
}

TEST(BuildOrthomosaicTask, ParameterMaps) {
    // Defaults: nothing differs, so nothing is written.
    ParamMap none;
    TaskBuildOrthomosaic().saveParams(none);
    EXPECT_TRUE(none.empty());
    const TaskBuildOrthomosaic defaults;
    EXPECT_EQ(defaults.dimension, 4096);
    EXPECT_EQ(defaults.orthoSurface, 1);
    EXPECT_EQ(defaults.blendingMode, 3);
    EXPECT_EQ(defaults.holeFillingDepth, 6);
    EXPECT_TRUE(defaults.northUp);
    EXPECT_FALSE(defaults.colorCorrection);

    TaskBuildOrthomosaic task = demTask();
    task.loadParams({{"size_type", Variant(1)},
                     {"dimension", Variant(1)},
                     {"blending_mode", Variant(4)},
                     {"color_correction", Variant(1)},
                     {"north_up", Variant(0)},
                     {"network_distribute", Variant(1)},
                     {"resolution_x", Variant(0.5)}});
    EXPECT_EQ(task.dimension, 1);
    ParamMap saved;
    task.saveParams(saved);
    TaskBuildOrthomosaic again;
    again.loadParams(saved);
    ParamMap resaved;
    again.saveParams(resaved);
    EXPECT_EQ(resaved.size(), saved.size());
    for (const auto& [key, value] : saved) {
        ASSERT_EQ(resaved.count(key), 1u) << key;
        EXPECT_TRUE(sameParamValue(resaved.at(key), value)) << key;
    }
    EXPECT_EQ(again.blendingMode, 4);
    EXPECT_FALSE(again.northUp);
    EXPECT_EQ(saved.at("region").toDoubleVector(), (std::vector<double>{-12, -8, 12, 8}));

    // Each bad value names its key and changes nothing; the edges of each range just inside
    // are taken above and in the table's first rows.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::pair<std::string, Variant>> bad = {
        {"dimension", Variant(0)},
        {"dimension", Variant(TaskBuildOrthomosaic::kMaxDimension + 1)},
        {"dimension", Variant(std::string("4096"))},
        {"dimension", Variant(2.5)},
        {"size_type", Variant(2)},
        {"projection_type", Variant(-1)},
        {"ortho_surface", Variant(2)},
        {"blending_mode", Variant(5)},
        {"blending_mode", Variant(-1)},
        {"hole_filling_depth", Variant(-1)},
        {"hole_filling_depth", Variant(TaskBuildOrthomosaic::kMaxHoleFillingDepth + 1)},
        {"resolution", Variant(-0.1)},
        {"resolution", Variant(nan)},
        {"resolution_x", Variant(std::numeric_limits<double>::infinity())},
        {"resolution_y", Variant(-1.0)},
        {"color_correction", Variant(2)},
        {"region", Variant(std::vector<double>{1, 2, 3})},
        {"region", Variant(std::vector<double>{0, 0, nan, 1})},
        {"projection_geo", Variant(std::string("not a system"))},
        {"projection_geo",
         Variant(std::string(TaskBuildOrthomosaic::kMaxProjectionLength + 1, 'x'))},
        {"projection_planar", Variant(std::vector<double>(15, 1.0))},
        {"projection_planar", Variant(std::vector<double>(17, 1.0))},
        {"projection_planar", Variant(1.0)},
        {"projection_planar", Variant(std::string("1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"))},
        {"projection_planar", Variant(planeWith(5, nan))},
        {"projection_planar", Variant(planeWith(15, -std::numeric_limits<double>::infinity()))},
    };
    for (const auto& [key, value] : bad) {
        TaskBuildOrthomosaic t = demTask();
        ParamMap beforeMap;
        t.saveParams(beforeMap);
        try {
            t.loadParams({{"north_up", Variant(0)}, {key, value}});
            ADD_FAILURE() << key << " taken";
        } catch (const task_parameter_error& e) {
            EXPECT_EQ(e.key(), key);
        }
        ParamMap afterMap;
        t.saveParams(afterMap);
        EXPECT_EQ(afterMap.size(), beforeMap.size()) << key;
        for (const auto& [k, v] : beforeMap) {
            ASSERT_EQ(afterMap.count(k), 1u) << key;
            EXPECT_TRUE(sameParamValue(afterMap.at(k), v)) << key << " changed " << k;
        }
    }
    // Just inside: the ranges' ends are taken.
    TaskBuildOrthomosaic edges;
    edges.loadParams({{"dimension", Variant(TaskBuildOrthomosaic::kMaxDimension)},
                      {"hole_filling_depth", Variant(0)},
                      {"blending_mode", Variant(0)},
                      {"resolution", Variant(0.0)}});
    EXPECT_EQ(edges.dimension, TaskBuildOrthomosaic::kMaxDimension);
    // Set by code, checked when run: nothing is made.
    OrthoScene s;
    TaskBuildOrthomosaic byCode = demTask();
    byCode.blendingMode = 9;
    try {
        byCode.applyToFrame(s.scene.frame, ProgressCallback());
        ADD_FAILURE() << "ran with blending mode 9";
    } catch (const task_parameter_error& e) {
        EXPECT_EQ(e.key(), "blending_mode");
    }
    EXPECT_TRUE(s.folders().empty());
}

// The plane of a planar projection travels with the task's maps, its 16 elements in member order,
// and comes back as written; the map of a geographic projection holds no plane, as before (a peer
// that knows no plane takes it). A script's plane of whole numbers is taken as well.
TEST(BuildOrthomosaicTask, ThePlaneOfAPlanarProjectionComesBackAsWritten) {
    // A top view turned by 30 degrees about the vertical, shifted and lifted.
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    const Matrix4x4 plane = {{c, -s, 0, 12.5, s, c, 0, -3.25, 0, 0, 1, 0.1, 0, 0, 0, 1}};
    TaskBuildOrthomosaic task;
    task.projectionType = 1;
    task.planarProjection = plane;
    ParamMap saved;
    task.saveParams(saved);
    ASSERT_EQ(saved.count("projection_planar"), 1u);
    EXPECT_EQ(saved.at("projection_planar").type(), Variant::Double);
    EXPECT_EQ(saved.at("projection_planar").toDoubleVector(),
              std::vector<double>(std::begin(plane.m), std::end(plane.m)));
    TaskBuildOrthomosaic again;
    again.loadParams(saved);
    EXPECT_EQ(again.projectionType, 1);
    EXPECT_EQ(again.planarProjection, plane);
    EXPECT_EQ(taskRefusal("BuildOrthomosaic", saved), "");
    EXPECT_EQ(again.paramKeys().count("projection_planar"), 1u);

    // The planar type names its plane even when it is the default one.
    TaskBuildOrthomosaic zeros;
    zeros.projectionType = 1;
    ParamMap zeroMap;
    zeros.saveParams(zeroMap);
    ASSERT_EQ(zeroMap.count("projection_planar"), 1u);
    EXPECT_EQ(zeroMap.at("projection_planar").toDoubleVector(), std::vector<double>(16, 0.0));

    // A geographic projection: no plane, whatever the member holds.
    TaskBuildOrthomosaic geographic;
    geographic.planarProjection = plane;
    ParamMap geoMap;
    geographic.saveParams(geoMap);
    EXPECT_EQ(geoMap.count("projection_planar"), 0u);

    TaskBuildOrthomosaic scripted;
    scripted.loadParams({{"projection_type", Variant(1)},
                         {"projection_planar", Variant(std::vector<int>{1, 0, 0, 0, 0, 1, 0, 0, 0,
                                                                        0, 1, 0, 0, 0, 0, 1})}});
    EXPECT_EQ(scripted.planarProjection, Matrix4x4::identity());
}

// A planar projection onto the mesh needs a plane: one its map or client left at sixteen zeros,
// or whose axes are parallel, is refused naming the key before anything is made (it would lay
// every point on one line and end in an empty extent). So is a projective matrix, whose last row
// is not (0, 0, 0, 1), as a plane written transposed gives: the builder divides by that row, and
// the mosaic would stretch to a horizon. Axes nearly parallel still span one, and a last row off
// by rounding is still affine; the DEM's mosaic lies in the DEM's own system whatever the plane.
TEST(BuildOrthomosaicTask, APlanarProjectionOntoTheMeshNeedsAPlane) {
    const Matrix4x4 zeros{};
    const Matrix4x4 parallel = {{1, 2, 0, 0, 2, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    const Matrix4x4 nearlyParallel = {{1, 2, 0, 0, 2, 4 + 1e-12, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    // The shifted plane of the scene, and the same written transposed.
    const Matrix4x4 shifted = {{1, 0, 0, 0.5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    const Matrix4x4 transposed = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5, 0, 0, 1}};
    const auto lastRow = [](double a, double b, double c, double d) {
        Matrix4x4 m = Matrix4x4::identity();
        m(3, 0) = a;
        m(3, 1) = b;
        m(3, 2) = c;
        m(3, 3) = d;
        return m;
    };
    struct Case {
        const char* what;
        int projectionType, surface;
        Matrix4x4 plane;
        bool refused;
    };
    const Case cases[] = {
        {"zeros onto the mesh", 1, 1, zeros, true},
        {"parallel axes onto the mesh", 1, 1, parallel, true},
        {"nearly parallel axes onto the mesh", 1, 1, nearlyParallel, false},
        {"the identity onto the mesh", 1, 1, Matrix4x4::identity(), false},
        {"a shifted plane onto the mesh", 1, 1, shifted, false},
        {"the shifted plane transposed onto the mesh", 1, 1, transposed, true},
        {"a last row of (0, 0.25, 0, 1)", 1, 1, lastRow(0, 0.25, 0, 1), true},
        {"a last row of (0, 0, -3, 1)", 1, 1, lastRow(0, 0, -3, 1), true},
        {"a last row of (0, 0, 0, 2)", 1, 1, lastRow(0, 0, 0, 2), true},
        {"a last row of (0, 0, 0, 0)", 1, 1, lastRow(0, 0, 0, 0), true},
        {"a last row of rounding, 1e-13 off", 1, 1, lastRow(1e-13, -1e-13, 1e-13, 1 + 1e-13),
         false},
        {"a last row 1e-11 off in x", 1, 1, lastRow(1e-11, 0, 0, 1), true},
        {"a last row 1e-11 off in w", 1, 1, lastRow(0, 0, 0, 1 - 1e-11), true},
        {"zeros onto the DEM", 1, 0, zeros, false},
        {"transposed onto the DEM", 1, 0, transposed, false},
        {"zeros in a coordinate system", 0, 1, zeros, false},
        {"transposed in a coordinate system", 0, 1, transposed, false},
    };
    OrthoScene s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TaskBuildOrthomosaic task;
        task.projectionType = c.projectionType;
        task.orthoSurface = c.surface;
        task.planarProjection = c.plane;
        // A map of the same, as a job list, a network task or a script gives it.
        const ParamMap map{{"projection_type", Variant(c.projectionType)},
                           {"ortho_surface", Variant(c.surface)},
                           {"projection_planar", Variant(c.plane.m, 16)}};
        OrthomosaicBuilder builder;
        if (c.refused) {
            TaskBuildOrthomosaic loaded;
            testing::expectRefused(loaded, map, "projection_planar", c.what);
            EXPECT_NE(taskRefusal("BuildOrthomosaic", map).find("projection_planar"),
                      std::string::npos);
            try {
                task.configureBuilder(builder);
                ADD_FAILURE() << "taken";
            } catch (const task_parameter_error& e) {
                EXPECT_EQ(e.key(), "projection_planar");
            }
            EXPECT_THROW((void)estimateOrthomosaicRegion(task, s.scene.frame, ProgressCallback()),
                         task_parameter_error);
            // The run stops before it makes a folder or a mosaic.
            const std::set<std::string> folders = s.folders();
            EXPECT_THROW(task.applyToFrame(s.scene.frame, ProgressCallback()),
                         task_parameter_error);
            EXPECT_EQ(s.folders(), folders);
            EXPECT_FALSE(s.scene.frame->orthomosaic());
        } else {
            EXPECT_NO_THROW(task.configureBuilder(builder));
            EXPECT_EQ(builder.settings.projectionMatrix, c.plane);
            EXPECT_EQ(taskRefusal("BuildOrthomosaic", map), "");
        }
    }
}

TEST(BuildOrthomosaicTask, EstimatesFromTheSurface) {
    OrthoScene s;
    TaskBuildOrthomosaic task = demTask();
    const auto region = estimateOrthomosaicRegion(task, s.scene.frame, ProgressCallback());
    EXPECT_NEAR(region[0], -30, 0.26);
    EXPECT_NEAR(region[2], 30, 0.26);
    s.scene.dem->meta()->setValue("dem/resolution", "0.1");
    s.scene.dem->meta()->setValue("dem/depth_downscale", "2");
    EXPECT_DOUBLE_EQ(estimateOrthomosaicResolution(task, s.scene.frame, ProgressCallback()), 0.05);
    s.scene.dem->meta()->setValue("dem/depth_downscale", "0");  // unusable: nothing else gives one
    EXPECT_EQ(estimateOrthomosaicResolution(task, s.scene.frame, ProgressCallback()), 0);
    task.orthoSurface = 1;
    EXPECT_THROW(estimateOrthomosaicResolution(task, s.scene.frame, ProgressCallback()),
                 null_model);
    EXPECT_THROW(estimateOrthomosaicResolution(task, nullptr, ProgressCallback()), null_frame);
}

// A built mosaic with a shapes layer: one polygon with a patch over part of the mosaic.
struct PatchedScene : OrthoScene {
    std::shared_ptr<Shapes> shapes = std::make_shared<Shapes>();
    std::shared_ptr<Orthomosaic> mosaic;
    int applied = -1;
    PatchedScene() {
        demTask().applyToFrame(scene.frame, ProgressCallback());
        mosaic = scene.frame->orthomosaic();
        const auto shape = shapes->addShape();
        shape->type = Shape::Polygon;
        shape->setVertices(std::vector<vector2<double>>{{-11, -7}, {-1, -7}, {-1, 7}, {-11, 7}});
        applied = shape->id;
        auto patch = std::make_shared<Orthomosaic::Patch>();
        patch->imageKeys = {*mosaicKeys().rbegin()};  // the photo furthest east
        mosaic->setPatch(applied, patch);
        scene.frame->setShapes(shapes);
    }
    std::set<std::uint32_t> mosaicKeys() const {
        std::set<std::uint32_t> keys;
        for (const auto& camera : scene.frame->cameras()) {
            keys.insert(camera->key);
        }
        return keys;
    }
    // The photo that supplies the level-0 pixel of the frame's mosaic.
    std::uint32_t keyAt(std::uint64_t x, std::uint64_t y) const {
        typed_image<unsigned int> keys;
        scene.frame->orthomosaic()->readPartition(x, y, 1, 1, keys);
        return keys.at(0, 0, 0);
    }
};

TEST(OrthomosaicEditingTasks, UpdateClearsOnlyTheAppliedPatchesAndResetKeepsThem) {
    PatchedScene s;
    testing::LogCapture log;
    const std::uint32_t east = *s.mosaicKeys().rbegin();
    // A patch whose shape does not exist is never applied.
    auto orphan = std::make_shared<Orthomosaic::Patch>();
    orphan->imageKeys = {east};
    s.mosaic->setPatch(9999, orphan);
    const auto update = createTask("UpdateOrthomosaic");
    ASSERT_TRUE(update);
    EXPECT_TRUE(update->isApplicableToChunk(s.scene.chunk));
    ASSERT_NE(s.keyAt(20, 80), east);  // the far west before the update

    // Listeners hear of the mosaic the frame holds once the edit is done.
    int pixelsChanged = 0;
    const int listener = Orthomosaic::addListener([&](Orthomosaic* m, int code) {
        pixelsChanged +=
            m == s.scene.frame->orthomosaic().get() && code == Orthomosaic::kPixelsChanged;
    });
    update->applyToFrame(s.scene.frame, ProgressCallback());
    EXPECT_EQ(s.keyAt(20, 80), east);          // inside the polygon: the patch's photo
    EXPECT_NE(s.keyAt(200, 80), 0xFFFFFFFFu);  // outside: still covered
    EXPECT_EQ(s.scene.frame->orthomosaic()->patchIds(), (std::set<int>{9999}));
    EXPECT_EQ(pixelsChanged, 1);
    EXPECT_TRUE(update->isApplicableToChunk(s.scene.chunk));  // the orphan stays

    // Reset: the automatic seamlines again; the patches stay.
    const auto reset = createTask("ResetOrthomosaic");
    ASSERT_TRUE(reset);
    EXPECT_TRUE(reset->isApplicableToChunk(s.scene.chunk));
    reset->applyToFrame(s.scene.frame, ProgressCallback());
    EXPECT_NE(s.keyAt(20, 80), east);
    EXPECT_EQ(s.scene.frame->orthomosaic()->patchIds(), (std::set<int>{9999}));
    EXPECT_EQ(pixelsChanged, 2);
    Orthomosaic::removeListener(listener);
}

TEST(OrthomosaicEditingTasks, WithoutAShapeLayerNothingIsAppliedAndNoPatchIsLost) {
    PatchedScene s;
    s.scene.frame->removeShapes();
    const MosaicState before(s.scene.frame);
    testing::LogCapture log;
    TaskUpdateOrthomosaic().applyToFrame(s.scene.frame, ProgressCallback());
    EXPECT_NE(log.out().find("no shape layer"), std::string::npos);
    expectSameMosaic(before, s.scene.frame, "no shape layer");
    EXPECT_FALSE(before.patches.empty());
    EXPECT_EQ(s.folders(), (std::set<std::string>{"orthomosaic"}));  // no copy left behind
}

// Cancels the task at each of its progress reports in turn (the mosaic, its files and the
// frame's folders as they were each time) until it runs through; returns how many it cancelled.
int cancelAtEveryReport(AbstractTask& task, PatchedScene& s) {
    const MosaicState before(s.scene.frame);
    const std::set<std::string> folders = s.folders();
    for (int after = 0;; ++after) {
        try {
            task.applyToFrame(s.scene.frame, testing::AbortingProgress(after));
            return after;
        } catch (const aborted&) {
            expectSameMosaic(before, s.scene.frame, "cancelled after " + std::to_string(after));
            EXPECT_EQ(s.folders(), folders);
        }
        if (after > 10000) {
            ADD_FAILURE() << "never ran through";
            return after;
        }
    }
}

TEST(OrthomosaicEditingTasks, AnEditWorksOnACopyAndOneCancelledLeavesNoTrace) {
    PatchedScene s;
    testing::LogCapture quiet;
    const MosaicState before(s.scene.frame);
    ASSERT_EQ(s.folders(), (std::set<std::string>{"orthomosaic"}));
    TaskUpdateOrthomosaic update;
    EXPECT_GT(cancelAtEveryReport(update, s), 2);
    // Done: a new mosaic in a new folder; the old one and its files as they were.
    const auto edited = s.scene.frame->orthomosaic();
    EXPECT_NE(edited, before.mosaic);
    EXPECT_EQ(fs::path(edited->archivePath()),
              fs::path(s.scene.folder / "0/orthomosaic.1/orthomosaic.zip"));
    EXPECT_TRUE(edited->isModified());
    EXPECT_EQ(fileBytes(before.mosaic->archivePath()), before.archive);
    EXPECT_EQ(pixelsOf(*before.mosaic), before.pixels);
    EXPECT_NE(pixelsOf(*edited), before.pixels);
    ASSERT_TRUE(edited->writeArchive(edited->archivePath(), ProgressCallback()));  // as saved
    TaskResetOrthomosaic reset;
    EXPECT_GT(cancelAtEveryReport(reset, s), 2);
    EXPECT_EQ(fs::path(s.scene.frame->orthomosaic()->archivePath()),
              fs::path(s.scene.folder / "0/orthomosaic.2/orthomosaic.zip"));
    // The automatic seamlines of the build again.
    EXPECT_EQ(partitionOf(*s.scene.frame->orthomosaic()), partitionOf(*before.mosaic));
    EXPECT_NE(partitionOf(*edited), partitionOf(*before.mosaic));
    EXPECT_NE(pixelsOf(*s.scene.frame->orthomosaic()), pixelsOf(*edited));
    EXPECT_EQ(s.folders(),
              (std::set<std::string>{"orthomosaic", "orthomosaic.1", "orthomosaic.2"}));
    // A frame without a path has no folder for the copy.
    const auto last = s.scene.frame->orthomosaic();
    s.scene.frame->setPath("");
    EXPECT_THROW(reset.applyToFrame(s.scene.frame, ProgressCallback()), std::runtime_error);
    EXPECT_EQ(s.scene.frame->orthomosaic(), last);
}

TEST(OrthomosaicEditingTasks, NeedAFrameWithAnOrthomosaic) {
    OrthoScene s;
    EXPECT_FALSE(TaskResetOrthomosaic().isApplicableToChunk(s.scene.chunk));
    EXPECT_FALSE(TaskUpdateOrthomosaic().isApplicableToChunk(s.scene.chunk));
    EXPECT_FALSE(TaskUpdateOrthomosaic().isApplicableToChunk(nullptr));
    EXPECT_THROW(TaskResetOrthomosaic().applyToFrame(s.scene.frame, ProgressCallback()),
                 null_orthomosaic);
    EXPECT_THROW(TaskUpdateOrthomosaic().applyToFrame(s.scene.frame, ProgressCallback()),
                 null_orthomosaic);
    EXPECT_THROW(TaskResetOrthomosaic().applyToFrame(nullptr, ProgressCallback()), null_frame);
    EXPECT_THROW(TaskUpdateOrthomosaic().applyToFrame(nullptr, ProgressCallback()), null_frame);
    // A mosaic without patches: reset applies, update does not.
    testing::LogCapture quiet;
    demTask().applyToFrame(s.scene.frame, ProgressCallback());
    EXPECT_TRUE(TaskResetOrthomosaic().isApplicableToChunk(s.scene.chunk));
    EXPECT_FALSE(TaskUpdateOrthomosaic().isApplicableToChunk(s.scene.chunk));
}

}  // namespace orthomosaic_tasks_test
}  // namespace orb
