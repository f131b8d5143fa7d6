#include "tasks/export/camera_import_task.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "crs/coordinate_transform.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/sensor.h"
#include "formats/cameras/bundle_files.h"
#include "formats/cameras/camera_xml.h"
#include "formats/cameras/rzml_file.h"
#include "foundation/exceptions.h"
#include "foundation/testing/address_space.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/random_bytes.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/utf8.h"
#include "tasks/export/camera_export_task.h"
#include "tasks/export/export_tasks.h"
#include "tasks/export/testing/export_scene.h"
#include "tasks/network_base_path.h"
#include "tasks/task_registry.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace camera_import_task_test {

using export_test::sceneChunk;

std::string oriaLine(const std::string& photo, double x, double y, double z, double phi,
                     double omega, double kappa) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "ORIA%-16s%14.3f%14.3f%11.3f%10.4f%10.4f%10.4f%-16s",
                  photo.c_str(), x, y, z, phi, omega, kappa, "S0");
    return buffer;
}

void expectCentre(const CameraBase& camera, double x, double y, double z) {
    ASSERT_TRUE(camera.hasTransform()) << camera.label();
    const vector3<double> c = camera.center(0);
    EXPECT_NEAR(c.x, x, 1e-9) << camera.label();
    EXPECT_NEAR(c.y, y, 1e-9) << camera.label();
    EXPECT_NEAR(c.z, z, 1e-9) << camera.label();
}

// Each tie point projection of the chunk's posed cameras moved to where the camera sees its
// point, `offset` pixels to the right.
void seenWhereTheyAre(Chunk& chunk, double offset = 0) {
    const auto frame = chunk.currentFrame();
    const auto cloud = frame->pointCloud();
    const auto& points = cloud->points()->elements;
    for (const auto& camera : frame->cameras()) {
        const auto base = camera->base();
        const auto old = cloud->projectionsOfCamera(*camera, 0);
        if (!base->hasTransform() || !old) {
            continue;
        }
        const auto moved = PointCloud::copyProjections(*old);
        for (PointCloud::Projection& p : moved->elements) {
            const PointCloud::Point& point = points[p.track_id];
            vector2<double> pixel;
            ASSERT_TRUE(
                base->project({point.coord[0], point.coord[1], point.coord[2], 1}, pixel, 0));
            p.coord[0] = static_cast<float>(pixel.x + offset);
            p.coord[1] = static_cast<float>(pixel.y);
        }
        cloud->setProjectionsOfCamera(*camera, moved, 0);
    }
}

// The file of `format` that the camera export writes of the chunk, in `crs` when given.
std::string exportedCameras(const std::shared_ptr<Chunk>& chunk, const std::string& path,
                            std::int32_t format, const char* crs = nullptr) {
    TaskExportCameras task;
    task.format = format;
    task.path = path;
    if (crs != nullptr) {
        EXPECT_TRUE(task.coordinates.init(crs));
    }
    task.applyToChunk(chunk, ProgressCallback());
    return path;
}

// Where the chunk's world places an internal point, in its own system.
vector3<double> worldOf(const Chunk& chunk, const vector3<double>& internal) {
    const vector3<double> geocentric =
        transformPoint(chunk.frameBase()->transform().matrix(), internal);
    return chunk.frameBase()->crs().project(geocentric);
}

// OPK: a label that matches, a number picking a camera by position, a short tab-separated line and
// a short line skipped; the centres end about the origin and become the references.
TEST(CameraImport, OpkPosesTheNamedCamerasAboutTheOrigin) {
    registerExportTasks();
    ScratchDirectory dir;
    {
        std::ofstream out(dir / "poses.opk", std::ios::binary);
        out << "IMG_0001.JPG  10 20 30 0 0 0\r\n"
               "3 14 20 30 0 0 90 extra\n\r"
               "IMG_0002.JPG\t1\t2\t3\t0\t0\n"
               "IMG_0002.JPG 1 2 3 0 0\n"
               "nolabel 1 2 3 0 0 0";
    }
    const auto chunk = sceneChunk();
    const auto task = createTask("ImportCameras");
    ASSERT_TRUE(task);
    task->loadParams(ParamMap{{"path", Variant(dir / "poses.opk")}, {"format", Variant(6)}});
    task->applyToChunk(chunk, ProgressCallback());
    const auto cameras = chunk->cameras();
    expectCentre(*cameras[0], -2, 0, 0);
    EXPECT_FALSE(cameras[1]->hasTransform()) << "its pose was cleared and its lines skipped";
    expectCentre(*cameras[2], 2, 0, 0);
    // Omega, phi, kappa 0: the camera looks down its world -z.
    const Matrix4x4 t = cameras[0]->storedTransform();
    EXPECT_NEAR(t(0, 0), 1, 1e-12);
    EXPECT_NEAR(t(1, 1), -1, 1e-12);
    EXPECT_NEAR(t(2, 2), -1, 1e-12);
    const CameraReference ref = cameras[2]->reference();
    EXPECT_TRUE(ref.hasLocation);
    EXPECT_TRUE(ref.hasRotation);
    EXPECT_EQ(ref.location.x, 14);
    EXPECT_FALSE(chunk->frames().front()->model()) << "the model went with the old poses";
}

// OPK files of a site from half a metre to five kilometres across, in map (UTM) and geocentric
// coordinates: the imported cameras are georeferenced by the file's positions, each camera placed
// where the file says.
TEST(CameraImport, OpkGeoreferencesSitesOfEverySizeAtLargeCoordinates) {
    registerExportTasks();
    struct Origin {
        const char* name;
        double x, y, z;
    };
    const Origin origins[] = {
        {"UTM", 500000, 5000000, 200},
        {"geocentric", 4202000.5, 171000.25, 4778000.75},
    };
    const double sizes[] = {0.5, 5, 50, 500, 5000};
    // Three cameras spanning a plane across the site (one site length), slightly tilted.
    const double layout[3][3] = {{0, 0, 0}, {1, 0.1, 0.05}, {0.3, 0.9, -0.05}};
    for (const Origin& o : origins) {
        for (const double size : sizes) {
            SCOPED_TRACE(std::string(o.name) + ", " + std::to_string(size) + " m");
            ScratchDirectory dir;
            double where[3][3];
            {
                std::ofstream out(dir / "poses.opk", std::ios::binary);
                out.precision(17);
                for (int k = 0; k < 3; ++k) {
                    where[k][0] = o.x + size * layout[k][0];
                    where[k][1] = o.y + size * layout[k][1];
                    where[k][2] = o.z + size * layout[k][2];
                    out << "IMG_000" << k + 1 << ".JPG " << where[k][0] << ' ' << where[k][1] << ' '
                        << where[k][2] << " 0 0 0\n";
                }
            }
            const auto chunk = sceneChunk();
            const auto task = createTask("ImportCameras");
            ASSERT_TRUE(task);
            task->loadParams(
                ParamMap{{"path", Variant(dir / "poses.opk")}, {"format", Variant(6)}});
            task->applyToChunk(chunk, ProgressCallback());
            const ChunkTransform t = chunk->frameBase()->transform();
            ASSERT_TRUE(t.isComplete());
            const auto cameras = chunk->cameras();
            for (int k = 0; k < 3; ++k) {
                ASSERT_TRUE(cameras[k]->hasTransform());
                const vector3<double> world = transformPoint(t.matrix(), cameras[k]->center(0));
                const double error =
                    std::hypot(world.x - where[k][0], world.y - where[k][1], world.z - where[k][2]);
                EXPECT_LT(error, 1e-6 * size) << cameras[k]->label();
            }
        }
    }
}

// BINGO: "C1" picks the camera of key 1; a name without digits picks none (not key 0); a record
// of exactly 104 characters is ignored; 100 gon are 90 degrees.
TEST(CameraImport, BingoRecordsByLabelOrKey) {
    ScratchDirectory dir;
    const std::string full = oriaLine("C1", 100, 200, 300, 0, 0, 100);
    ASSERT_EQ(full.size(), 105u);
    {
        std::ofstream out(dir / "ori.dat");
        out << "* comment\n"
            << full << "\n"
            << oriaLine("XX", 0, 0, 0, 0, 0, 0) << "\n"
            << oriaLine("IMG_0003.JPG", 1, 1, 1, 0, 0, 0).substr(0, 104) << "\n"
            << "CAPA"
            << "S0" << std::string(14, ' ') << "   153.000     0.010    -0.020\n";
    }
    const auto chunk = sceneChunk();
    TaskImportCameras task;
    task.path = dir / "ori.dat";
    task.format = 1;
    task.applyToChunk(chunk, ProgressCallback());
    const auto cameras = chunk->cameras();
    EXPECT_FALSE(cameras[0]->hasTransform()) << "a name without digits must not mean key 0";
    expectCentre(*cameras[1], 0, 0, 0);
    EXPECT_FALSE(cameras[2]->hasTransform());
    // Kappa 100 gon turns the image x axis onto world y.
    const Matrix4x4 t = cameras[1]->storedTransform();
    EXPECT_NEAR(std::abs(t(1, 0)), 1, 1e-9);
    EXPECT_NEAR(t(0, 0), 0, 1e-9);
}

// The texts a number field of an OPK or BINGO file may hold: read whole, so that a decimal
// comma, trailing letters, an exponent with a tail, hexadecimal, "nan", "inf" and a number past a
// double's range are no numbers (read by their first characters they were 8, 12, 100000, 0, 0, 0
// and the largest double); blanks around a number are no harm.
struct NumberText {
    const char* text;
    bool number;
    double value = 0;
};
const NumberText kNumberTexts[] = {
    {"8,5", false},         {"12abc", false}, {"1e5x", false},     {"0x10", false},
    {"nan", false},         {"inf", false},   {"1e999", false},    {"-.5e1", true, -5},
    {" 12.5 ", true, 12.5}, {"14", true, 14}, {"1/4", true, 0.25},
};

// OPK: a centre field that is no number leaves its line out (the camera unposed, its reference
// as it was); angles that are none leave the camera unposed with the centre as its reference and
// no rotation. Both are counted, named by the first, and logged.
TEST(CameraImport, OpkNumbersAreReadWhole) {
    for (const NumberText& c : kNumberTexts) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        ScratchDirectory dir;
        {
            std::ofstream out(dir / "poses.opk", std::ios::binary);
            out << "# Cameras (3)\n"
                << "IMG_0001.JPG\t" << c.text << "\t20\t30\t0\t0\t0\n"
                << "IMG_0002.JPG\t16\t20\t30\t" << c.text << "\t0\t0\n"
                << "IMG_0003.JPG\t18\t20\t30\t0\t0\t0\n";
        }
        const auto chunk = sceneChunk();
        TaskImportCameras task;
        task.path = dir / "poses.opk";
        task.format = 6;
        testing::LogCapture log;
        task.applyToChunk(chunk, ProgressCallback());
        const auto cameras = chunk->cameras();
        const CameraReference first = cameras[0]->reference();
        const CameraReference second = cameras[1]->reference();
        EXPECT_TRUE(cameras[2]->hasTransform());
        if (c.number) {
            EXPECT_TRUE(cameras[0]->hasTransform());
            EXPECT_TRUE(cameras[1]->hasTransform());
            EXPECT_EQ(first.location.x, c.value);
            EXPECT_TRUE(second.hasRotation);
            EXPECT_TRUE(task.unreadable.empty()) << task.unreadable.message();
            EXPECT_EQ(log.out().find("Warning"), std::string::npos) << log.out();
            continue;
        }
        EXPECT_FALSE(cameras[0]->hasTransform());
        EXPECT_FALSE(first.hasLocation) << "a centre that is no number: the line is left out";
        EXPECT_FALSE(cameras[1]->hasTransform()) << "angles that are no number pose nothing";
        EXPECT_TRUE(second.hasLocation) << "the centre stands";
        EXPECT_EQ(second.location.x, 16);
        EXPECT_FALSE(second.hasRotation);
        EXPECT_EQ(task.unreadable.rows, 1u);
        EXPECT_EQ(task.unreadable.fields, 2u);
        const std::string said = "Warning: OPK file " + task.path +
                                 ": 1 row and 2 fields could not be read, the first on line 2: \"" +
                                 std::string(c.text) + "\" is no number";
        EXPECT_NE(log.out().find(said), std::string::npos) << log.out();
    }
}

// An ORIA record laid out in the export's columns, with each number's text as given.
std::string oriaFields(const std::string& photo, const std::array<std::string, 6>& texts) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "ORIA%-16s%14s%14s%11s%10s%10s%10s%-16s", photo.c_str(),
                  texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str(),
                  texts[4].c_str(), texts[5].c_str(), "S0");
    return buffer;
}

// BINGO: an ORIA record with a number field that is no number (or blank) is left out; a CAPA
// record whose camera constant is none leaves the sensor's calibration as it was. Counted, and a
// file that poses nothing says why in its refusal.
TEST(CameraImport, BingoNumbersAreReadWhole) {
    std::vector<NumberText> cases(std::begin(kNumberTexts), std::end(kNumberTexts));
    cases.push_back({"", false});
    for (const NumberText& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        ScratchDirectory dir;
        {
            std::ofstream out(dir / "ori.dat");
            out << "* heading\n"
                << oriaFields("IMG_0001.JPG", {c.text, "200.000", "300.000", "0", "0", "0"}) << "\n"
                << oriaFields("IMG_0002.JPG", {"1", "2", "3", "0", "0", c.text}) << "\n"
                << oriaFields("IMG_0003.JPG", {"4", "5", "6", "0", "0", "0"}) << "\n";
            char capa[64];
            std::snprintf(capa, sizeof capa, "CAPA%-16s%10s%10s%10s", "S0", c.text, "", "0");
            out << capa << "\n";
        }
        const auto chunk = sceneChunk();
        TaskImportCameras task;
        task.path = dir / "ori.dat";
        task.format = 1;
        task.applyToChunk(chunk, ProgressCallback());
        const auto cameras = chunk->cameras();
        const double f = chunk->sensors().front()->calibration(0).f;
        EXPECT_TRUE(cameras[2]->hasTransform());
        EXPECT_EQ(cameras[0]->hasTransform(), c.number);
        EXPECT_EQ(cameras[1]->hasTransform(), c.number);
        if (c.number) {
            EXPECT_NEAR(f, c.value / 0.01, 1e-9) << "the constant in mm over 0.01 mm pixels";
            EXPECT_TRUE(task.unreadable.empty()) << task.unreadable.message();
            continue;
        }
        EXPECT_EQ(f, 350) << "the sensor keeps its calibration";
        EXPECT_EQ(task.unreadable.rows, 3u);
        EXPECT_EQ(task.unreadable.fields, 3u);
        EXPECT_EQ(task.unreadable.firstLine, 2);
        EXPECT_EQ(task.unreadable.firstText, c.text);
    }
    // A file whose only record is none poses nothing, and says why.
    ScratchDirectory dir;
    {
        std::ofstream out(dir / "ori.dat");
        out << oriaFields("IMG_0001.JPG", {"1", "2", "8,5", "0", "0", "0"}) << "\n";
    }
    const auto chunk = sceneChunk();
    TaskImportCameras task;
    task.path = dir / "ori.dat";
    task.format = 1;
    try {
        task.applyToChunk(chunk, ProgressCallback());
        ADD_FAILURE() << "a file that poses nothing was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(
                      "no pose of a camera of the chunk in it; 1 row and 1 field could not be "
                      "read, the first on line 1: \"8,5\" is no number"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(chunk->cameras()[0]->hasTransform()) << "the chunk as it was";
}

// Nothing of the chunk changes when the file (or a grid) cannot be read, nor for a path outside
// the root.
TEST(CameraImport, AFileThatCannotBeReadLeavesTheChunkAsItWas) {
    ScratchDirectory dir;
    const std::string missing = " (No such file or directory)";
    std::ofstream(dir / "ori.dat") << oriaLine("C1", 1, 2, 3, 0, 0, 0) << "\n";
    struct Case {
        std::string path;
        std::int32_t format;
        std::vector<std::string> grids;
        std::string message;
    };
    const std::vector<Case> cases = {
        {dir / "missing.opk", 6, {}, "Can't import file: " + (dir / "missing.opk") + missing},
        {dir / "missing.dat", 1, {}, "Can't import file: " + (dir / "missing.dat") + missing},
        {dir / "missing.xml", 0, {}, "Can't import file: " + (dir / "missing.xml") + missing},
        {dir / "ori.dat",
         1,
         {dir / "nogrid.txt"},
         "Can't load distortion grid: " + (dir / "nogrid.txt") + missing},
        {dir / "ori.dat",
         1,
         {dir / "ori.dat"},
         "Can't load distortion grid: " + (dir / "ori.dat") + " (not a Z/I distortion grid)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const auto chunk = sceneChunk();
        const auto model = chunk->frames().front()->model();
        TaskImportCameras task;
        task.path = c.path;
        task.format = c.format;
        task.gridPaths = c.grids;
        try {
            task.applyToChunk(chunk, ProgressCallback());
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(chunk->frames().front()->model(), model);
        expectCentre(*chunk->cameras()[1], 0.5, 0.25, 10);
    }
    TaskImportCameras target;
    testing::expectRefused(target, ParamMap{{"format", Variant(7)}}, "format", "format 7");
    testing::expectRefused(target, ParamMap{{"path", Variant(dir / "../ori.dat")}}, "path",
                           "a path leaving the root", PathRoot{dir.path()});
    const auto chunk = sceneChunk();
    {
        const ScopedNetworkBasePath root(dir / "root");
        TaskImportCameras outside;
        outside.path = dir / "ori.dat";
        outside.format = 1;
        EXPECT_THROW(outside.applyToChunk(chunk, ProgressCallback()), task_parameter_error);
    }
    expectCentre(*chunk->cameras()[1], 0.5, 0.25, 10);
    EXPECT_FALSE(target.isApplicableToChunk(Chunk::create()));
    EXPECT_TRUE(target.isApplicableToChunk(chunk));
}

// What of a chunk's orientation an import may replace: every camera's pose and reference, the
// calibrations, and which model and tie points its frame holds.
std::string orientationOf(const Chunk& chunk) {
    std::ostringstream out;
    out.precision(17);
    for (const auto& camera : chunk.cameras()) {
        out << camera->label() << " " << camera->hasTransform();
        const Matrix4x4 m = camera->storedTransform();
        for (int i = 0; i < 16; ++i) {
            out << " " << m.m[i];
        }
        const CameraReference r = camera->reference();
        out << " ref " << r.hasLocation << " " << r.location.x << " " << r.location.y << " "
            << r.location.z << "\n";
    }
    for (const auto& sensor : chunk.sensors()) {
        const Calibration c = sensor->calibration(0);
        out << "sensor f " << c.f << " k1 " << c.k1 << "\n";
    }
    const auto frame = chunk.frames().front();
    out << "model " << frame->model().get() << " cloud " << frame->pointCloud().get() << "\n";
    return out.str();
}

// A line of an OPK or BINGO file is bounded like a reference line: one of kMaxLineBytes is read,
// one byte more refused with a message that names the bound, the chunk as it was.
// The distortion grids travel as one text: "every grid path through relativePath, joined with
// ";" (no separator before the first)", read back by splitting at each ";", so that "two names
// each followed by ";" give two grid paths, two names separated by ";;" give three", the empty one
// naming the root folder, and a map without the key leaves no grid. The one-path-a-line text of
// this program's earlier job lists still reads.
TEST(CameraImport, TheDistortionGridsTravelAsOneTextJoinedBySemicolons) {
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "root/grids");
    const std::string root = utf8::resolvedPath(dir / "root");
    const auto in = [&](const std::string& name) { return root + "/" + name; };
    struct Case {
        const char* text;
        std::vector<std::string> confined;  // loaded with the root
        std::vector<std::string> trusted;   // loaded without one
    };
    const Case cases[] = {
        {"a.dat;b.dat;", {in("a.dat"), in("b.dat")}, {"a.dat", "b.dat"}},
        {"a.dat;;b.dat", {in("a.dat"), root, in("b.dat")}, {"a.dat", "", "b.dat"}},
        {"a.dat;grids/b.dat", {in("a.dat"), in("grids/b.dat")}, {"a.dat", "grids/b.dat"}},
        {"grids/a.dat", {in("grids/a.dat")}, {"grids/a.dat"}},
        {";", {root}, {""}},
        {"", {}, {}},
        {"a b.dat;", {in("a b.dat")}, {"a b.dat"}},
        // This program's earlier job lists: one path a line.
        {"a.dat\nb.dat", {in("a.dat"), in("b.dat")}, {"a.dat", "b.dat"}},
        {"a.dat\ngrids/b.dat\n", {in("a.dat"), in("grids/b.dat")}, {"a.dat", "grids/b.dat"}},
        // A ";" makes it a list of the joined form, whatever else the names hold.
        {"a.dat;b\nc.dat", {in("a.dat"), in("b\nc.dat")}, {"a.dat", "b\nc.dat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ParamMap map{{"distortion_grids", Variant(c.text)}};
        TaskImportCameras confined;
        confined.gridPaths = {"/stale.dat"};
        confined.loadParams(map, PathRoot{root});
        EXPECT_EQ(confined.gridPaths, c.confined);
        TaskImportCameras trusted;
        trusted.gridPaths = {"/stale.dat"};
        trusted.loadParams(map);
        EXPECT_EQ(trusted.gridPaths, c.trusted);
    }
    TaskImportCameras absent;
    absent.gridPaths = {"/stale.dat"};
    absent.loadParams({{"format", Variant(1)}});
    EXPECT_TRUE(absent.gridPaths.empty());

    // Saved as that form, relative to the root, and read back as saved.
    struct Saved {
        std::vector<std::string> grids;
        bool withRoot;
        const char* text;
    };
    const Saved saved[] = {
        {{in("a.dat"), in("grids/b.dat")}, true, "a.dat;grids/b.dat"},
        {{in("a.dat"), root, in("b.dat")}, true, "a.dat;;b.dat"},
        {{"/data/a.dat", "/data/b.dat"}, false, "/data/a.dat;/data/b.dat"},
        {{"a.dat", "", "b.dat"}, false, "a.dat;;b.dat"},
        {{"/data/one.dat"}, false, "/data/one.dat"},
    };
    for (const Saved& c : saved) {
        SCOPED_TRACE(c.text);
        const PathRoot pathRoot = c.withRoot ? PathRoot{root} : PathRoot{};
        TaskImportCameras task;
        task.gridPaths = c.grids;
        ParamMap map;
        task.saveParams(map, pathRoot);
        ASSERT_EQ(map.count("distortion_grids"), 1u);
        EXPECT_EQ(map.at("distortion_grids").toString(), c.text);
        TaskImportCameras back;
        back.loadParams(map, pathRoot);
        EXPECT_EQ(back.gridPaths, c.grids);
    }
    TaskImportCameras none;
    ParamMap nothing;
    none.saveParams(nothing, PathRoot{root});
    EXPECT_EQ(nothing.count("distortion_grids"), 0u);

    // What the form cannot hold, or a path outside the root, is refused naming the key.
    const std::vector<std::pair<std::vector<std::string>, std::string>> unsaved = {
        {{in("a;b.dat")}, "holds a \";\""},
        {{in("a.dat"), in("b\nc.dat")}, "a path with a line break"},
        {{in("a.dat"), root}, "an empty path at the end of the list"},
        {{dir / "elsewhere.dat"}, "outside the root folder"},
    };
    for (const auto& [grids, reason] : unsaved) {
        SCOPED_TRACE(reason);
        TaskImportCameras task;
        task.gridPaths = grids;
        ParamMap map;
        try {
            task.saveParams(map, PathRoot{root});
            ADD_FAILURE() << "saved";
        } catch (const task_parameter_error& e) {
            EXPECT_EQ(e.key(), "distortion_grids");
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
        EXPECT_TRUE(map.empty());
    }
    TaskImportCameras target;
    target.gridPaths = {in("kept.dat")};
    for (const char* text : {"a.dat;../out.dat", "/elsewhere/a.dat;b.dat", "a.dat;;..;"}) {
        testing::expectRefused(target, ParamMap{{"distortion_grids", Variant(text)}},
                               "distortion_grids", text, PathRoot{root});
    }
    testing::expectRefused(target, ParamMap{{"distortion_grids", Variant(std::string("a\0b", 3))}},
                           "distortion_grids", "a NUL byte", PathRoot{root});
}

TEST(CameraImport, LinesAreBoundedWithAMessage) {
    ScratchDirectory dir;
    const std::size_t bound = TaskImportCameras::kMaxLineBytes;
    const std::string oria = oriaLine("IMG_0002.JPG", 1, 2, 3, 0, 0, 0);
    struct Case {
        std::int32_t format;
        std::string line;  // padded with blanks to the length tried
    };
    const Case cases[] = {{6, "IMG_0002.JPG 1 2 3 0 0 0"}, {1, oria}};
    for (const Case& c : cases) {
        for (const std::size_t length : {bound, bound + 1}) {
            SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(length));
            std::string line = c.line;
            line.resize(length, ' ');
            const std::string path = dir.write("line.txt", "\n" + line + "\n");
            const auto chunk = sceneChunk();
            const std::string before = orientationOf(*chunk);
            TaskImportCameras task;
            task.path = path;
            task.format = c.format;
            if (length == bound) {
                task.applyToChunk(chunk, ProgressCallback());
                EXPECT_TRUE(chunk->cameraByKey(1)->hasTransform(0));
                continue;
            }
            try {
                task.applyToChunk(chunk, ProgressCallback());
                ADD_FAILURE() << "read";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()),
                          "Can't import file: " + path + " (a line is longer than 65536 bytes)");
            }
            EXPECT_EQ(orientationOf(*chunk), before);
        }
    }
}

// A cameras XML file cut short inside a camera's transform says so, naming the file, the line
// it ends on and the element it ends in, and leaves the chunk as it was.
TEST(CameraImport, AnExchangeFileCutShortSaysWhereItEnds) {
    ScratchDirectory dir;
    std::ostringstream xml;
    CameraXmlWriter writer;
    ASSERT_TRUE(writer.exportCameras(xml, sceneChunk().get()));
    const std::string whole = xml.str();
    const std::size_t second = whole.find("<transform>", whole.find("<transform>") + 1);
    ASSERT_NE(second, std::string::npos) << whole;
    const std::string cut = whole.substr(0, second + std::string("<transform>").size() + 12);
    const std::string path = dir / "cameras.xml";
    std::ofstream(path, std::ios::binary) << cut;
    const auto chunk = sceneChunk();
    const std::string before = orientationOf(*chunk);
    TaskImportCameras task;
    task.path = path;
    try {
        task.applyToChunk(chunk, ProgressCallback());
        ADD_FAILURE() << "a cut file was taken";
    } catch (const std::runtime_error& e) {
        const auto line = 1 + std::count(cut.begin(), cut.end(), '\n');
        EXPECT_EQ(std::string(e.what()),
                  "Can't import file: " + path +
                      " (The camera file cannot be read: Malformed XML at line " +
                      std::to_string(line) +
                      ": the text ends inside element \"transform\": it is cut short)");
    }
    EXPECT_EQ(orientationOf(*chunk), before);
}

// A camera file is bounded like a reference text, whatever its format: one past kMaxFileBytes is
// refused by its size with a message that names the bound, before any of it is read; one of
// kMaxFileBytes (zeros: one endless line, or no XML) is read in memory within the bound, never
// held more than once. Each import runs in a child whose address space is capped.
TEST(CameraImport, FilesAreBoundedWithAMessageAndMemoryWithin) {
    ScratchDirectory dir;
    const std::uint64_t bound = TaskImportCameras::kMaxFileBytes;
    struct Case {
        std::int32_t format;
        std::uint64_t size;   // of zeros, the file sparse
        std::uint64_t room;   // above what the child maps
        const char* message;  // after "Can't import file: <path>"
    };
    const std::string over = " (the file passes 268435456 bytes, more than its format holds)";
    const Case cases[] = {
        {6, bound + 1, 32 << 20, over.c_str()},
        {1, bound + 1, 32 << 20, over.c_str()},
        {0, bound + 1, 32 << 20, over.c_str()},
        {2, bound + 1, 32 << 20, over.c_str()},
        {6, bound, 32 << 20, " (a line is longer than 65536 bytes)"},
        {0, bound, bound + (64 << 20),
         " (The camera file cannot be read: Malformed XML at line 1: Document is empty)"},
    };
    for (const Case& c : cases) {
        const std::string path =
            dir / ("zeros" + std::to_string(c.format) + "_" + std::to_string(c.size));
        std::ofstream(path).close();
        std::filesystem::resize_file(path, c.size);
        SCOPED_TRACE(path);
        testing::inCappedChild(c.room, 60, [&] {
            const auto chunk = sceneChunk();
            const std::string before = orientationOf(*chunk);
            TaskImportCameras task;
            task.path = path;
            task.format = c.format;
            try {
                task.applyToChunk(chunk, ProgressCallback());
                return 1;
            } catch (const std::runtime_error& e) {
                if (std::string(e.what()) != "Can't import file: " + path + c.message) {
                    std::fprintf(stderr, "%s\n", e.what());
                    return 2;
                }
            }
            return orientationOf(*chunk) == before ? 0 : 3;
        });
        std::filesystem::remove(path);
    }
}

// A file that passes kMaxFileBytes while it is read is refused as one past it: the import takes
// no more than the bound from a file its size let in, and says so. The file, sparse and exactly
// of the bound, grows by a block at the read's first progress report, long before the read of
// its 256 MiB reaches the end. A cancel at such a report ends the import there. Either way the
// chunk stays as it was.
TEST(CameraImport, AFileThatGrowsPastTheBoundWhileReadIsRefused) {
    // Grows the file at the first report, or cancels there; keeps what it was told.
    struct Watcher : ProgressCallback {
        std::string path;
        bool cancel = false;
        mutable int reports = 0;
        mutable bool grown = false;
        mutable double first = -1;
        mutable double last = -1;
        void setProgress(double percent) const override {
            if (reports++ == 0) {
                first = percent;
                if (!cancel) {
                    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                    static const char block[1 << 16] = {};
                    grown = fd >= 0 &&
                            ::write(fd, block, sizeof block) == static_cast<ssize_t>(sizeof block);
                    if (fd >= 0) {
                        ::close(fd);
                    }
                }
            }
            last = percent;
        }
        void checkAborted() const override {
            if (cancel) {
                throw aborted();
            }
        }
    };
    ScratchDirectory dir;
    const std::uint64_t bound = TaskImportCameras::kMaxFileBytes;
    const std::string over = " (the file passes 268435456 bytes, more than its format holds)";
    for (const bool cancel : {false, true}) {
        for (const std::int32_t format : {0, 2}) {
            const std::string path = dir / ("growing" + std::to_string(format));
            SCOPED_TRACE(path + (cancel ? ", cancelled" : ", grown"));
            std::ofstream(path).close();
            std::filesystem::resize_file(path, bound);
            testing::inCappedChild(bound + (64 << 20), 90, [&] {
                const auto chunk = sceneChunk();
                const std::string before = orientationOf(*chunk);
                TaskImportCameras task;
                task.path = path;
                task.format = format;
                Watcher watcher;
                watcher.path = path;
                watcher.cancel = cancel;
                std::string message = "imported";
                try {
                    task.applyToChunk(chunk, watcher);
                } catch (const aborted&) {
                    message = "cancelled";
                } catch (const std::exception& e) {
                    message = e.what();
                }
                // The first report comes early in the read, and the read's reports stay in its
                // share of the import (0-40 %).
                if (watcher.reports == 0 || watcher.first <= 0 || watcher.first > 5 ||
                    watcher.last > 40 || (!cancel && !watcher.grown)) {
                    std::fprintf(stderr, "reports %d, first %g, last %g\n", watcher.reports,
                                 watcher.first, watcher.last);
                    return 4;
                }
                if (message != (cancel ? "cancelled" : "Can't import file: " + path + over)) {
                    std::fprintf(stderr, "%s\n", message.c_str());
                    return 2;
                }
                if (cancel && watcher.reports != 1) {
                    return 5;
                }
                return orientationOf(*chunk) == before ? 0 : 3;
            });
            std::filesystem::remove(path);
        }
    }
}

// Records the import's reports and asks for a stop at the first one `stopHere` picks: the check
// right after that report throws `aborted`, as a Cancel, a Ctrl-C or a network abort asked then.
struct StopAt : ProgressCallback {
    std::function<bool(double)> stopHere = [](double) { return false; };
    mutable std::vector<double> reports;
    mutable bool asked = false;
    void setProgress(double percent) const override {
        reports.push_back(percent);
        asked = asked || stopHere(percent);
    }
    void checkAborted() const override {
        if (asked) {
            throw aborted();
        }
    }
};

// The scene's cameras moved a metre east and a half up, in each format the import reads, each
// file padded with what its reader passes over (comments, blank lines) to more than 5 MiB: its
// read and its parse report several times.
struct PaddedFile {
    const char* named;
    std::int32_t format;
    std::string path;
    bool readFirst;  // read into memory, then parsed; OPK and BINGO are parsed as they are read
};

std::vector<PaddedFile> paddedFiles(const ScratchDirectory& dir) {
    const auto source = sceneChunk();
    for (const auto& camera : source->cameras()) {
        if (camera->hasTransform()) {
            Matrix4x4 m = camera->storedTransform();
            m(0, 3) += 1;
            m(2, 3) += 0.5;
            camera->setTransform(m);
        }
    }
    seenWhereTheyAre(*source);
    const std::size_t pad = std::size_t{5} << 20;
    const auto padded = [&](const std::string& path, const std::string& before,
                            const std::string& line) {
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string padding;
        while (padding.size() < pad) {
            padding += line;
        }
        // After the XML declaration, or at the start.
        const std::size_t at = before.empty() ? 0 : text.find(before) + before.size();
        text.insert(at, padding);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    };
    const std::string comment(100, 'c');
    const auto exported = [&](const char* name, std::int32_t format) {
        return exportedCameras(source, dir / name, format);
    };
    std::ostringstream report;
    report << "VisionMap report\nline 1\nline 2\nline 3\nline 4\n";
    for (int i = 0; i < 2; ++i) {
        report << "IMG_000" << i + 1 << "\t1\t0\t0\t0\t0\t0\t0\t" << 45 + 0.001 * i
               << "\t15\t300\t0\t0\t0\t0\t0\t0\t0\t0\t0\ta\tb\t300\t400\t350"
               << "\t0\t0\t0\t0\t0\t0\t0\t0\t0\n";
    }
    std::ofstream(dir / "report.txt", std::ios::binary) << report.str();
    return {
        {"XML", 0,
         padded(exported("cameras.xml", TaskExportCameras::Xml), "?>", "<!--" + comment + "-->\n"),
         true},
        {"Bundler", 2,
         padded(exported("cameras.out", TaskExportCameras::Bundler), "", "# " + comment + "\n"),
         true},
        {"BAL", 5, padded(exported("cameras.bal", TaskExportCameras::Bal), "", "\n"), true},
        {"RZML", 4,
         padded(exported("cameras.rzml", TaskExportCameras::Rzml), "?>",
                "<!--" + comment + "-->\n"),
         true},
        {"VisionMap", 3, padded(dir / "report.txt", "line 4\n", "# " + comment + "\n"), true},
        {"OPK", 6,
         padded(exported("cameras.opk", TaskExportCameras::Opk), "", "# " + comment + "\n"), false},
        {"BINGO", 1,
         padded(exported("cameras.dat", TaskExportCameras::Bingo), "", "* " + comment + "\n"),
         false},
    };
}

// The import reports its read of a file held in memory over 0-40 %, its parse over 40-90 % (OPK
// and BINGO, parsed as they are read, over 0-90 %), at least once a MiB of the parse, and 95 %
// just before the chunk changes, and nothing after: the change itself is never stopped. A stop
// asked at any of those reports, in the read, in the parse or just before the change, leaves the
// chunk as it was, whatever the format.
TEST(CameraImport, AStopBeforeTheChangeLeavesTheChunkAsItWas) {
    ScratchDirectory dir;
    struct Moment {
        const char* named;
        bool readFirstOnly;  // only a file read into memory first has a read of its own
        std::function<bool(double)> stopHere;
    };
    const Moment kMoments[] = {
        {"in the read", true, [](double p) { return p > 0 && p <= 40; }},
        {"in the parse", false, [](double p) { return p > 40 && p < 90; }},
        {"just before the change", false, [](double p) { return p == 95; }},
    };
    for (const PaddedFile& file : paddedFiles(dir)) {
        SCOPED_TRACE(file.named);
        const std::uintmax_t size = std::filesystem::file_size(file.path);
        ASSERT_GT(size, std::uintmax_t{5} << 20);
        {
            // Not stopped: the reports as above, and the import made.
            const auto chunk = sceneChunk();
            const std::string before = orientationOf(*chunk);
            TaskImportCameras task;
            task.path = file.path;
            task.format = file.format;
            StopAt progress;
            ASSERT_NO_THROW(task.applyToChunk(chunk, progress));
            EXPECT_NE(orientationOf(*chunk), before);
            ASSERT_FALSE(progress.reports.empty());
            EXPECT_EQ(progress.reports.back(), 95);
            EXPECT_TRUE(std::is_sorted(progress.reports.begin(), progress.reports.end()));
            const double parseFrom = file.readFirst ? 40 : 0;
            const auto parsing = std::count_if(progress.reports.begin(), progress.reports.end(),
                                               [&](double p) { return p > parseFrom && p <= 90; });
            EXPECT_GE(parsing, static_cast<std::ptrdiff_t>(size >> 20)) << "reports in the parse";
            if (file.readFirst) {
                EXPECT_GE(std::count_if(progress.reports.begin(), progress.reports.end(),
                                        [](double p) { return p > 0 && p <= 40; }),
                          1);
            }
        }
        for (const Moment& moment : kMoments) {
            if (moment.readFirstOnly && !file.readFirst) {
                continue;
            }
            SCOPED_TRACE(moment.named);
            const auto chunk = sceneChunk();
            const std::string before = orientationOf(*chunk);
            TaskImportCameras task;
            task.path = file.path;
            task.format = file.format;
            StopAt progress;
            progress.stopHere = moment.stopHere;
            EXPECT_THROW(task.applyToChunk(chunk, progress), aborted);
            EXPECT_TRUE(progress.asked) << "no report " << moment.named;
            EXPECT_EQ(orientationOf(*chunk), before);
        }
    }
}

// The walk of an exchange file's tree, after the parse of its text, asks for a stop too: a stop
// asked in it, of a text too short for any report of its read or parse (some 3000 cameras of
// other photos besides the chunk's), ends the import there, before its report just before the
// change, the chunk as it was.
TEST(CameraImport, TheWalkOfAnExchangeFileStopsToo) {
    ScratchDirectory dir;
    const std::string path = exportedCameras(sceneChunk(), dir / "cameras.xml", 0);
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string others;
    for (int i = 0; i < 3000; ++i) {
        others += "<camera id=\"" + std::to_string(100 + i) + "\" label=\"other" +
                  std::to_string(i) + ".JPG\" sensor_id=\"0\" enabled=\"true\"/>\n";
    }
    text.insert(text.find("</cameras>"), others);
    ASSERT_LT(text.size(), std::size_t{1} << 20);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    const auto chunk = sceneChunk();
    const std::string before = orientationOf(*chunk);
    TaskImportCameras task;
    task.path = path;
    task.format = 0;
    StopAt progress;
    progress.asked = true;  // a stop asked from the start: the first check throws
    EXPECT_THROW(task.applyToChunk(chunk, progress), aborted);
    EXPECT_TRUE(progress.reports.empty()) << "stopped at a report, not in the walk";
    EXPECT_EQ(orientationOf(*chunk), before);
}

// An OPK, BINGO, Bundler or RZML file that poses none of the chunk's cameras (empty, zeros,
// random bytes, lines naming no camera) is refused with the reason and the orientation stays
// whole: nothing is cleared for a file that brings nothing. One line naming a camera imports.
TEST(CameraImport, AFileThatPosesNoCameraLeavesTheAlignment) {
    ScratchDirectory dir;
    const std::string noise = testing::randomBytes(1729, std::size_t{1} << 16);
    struct Case {
        std::int32_t format;
        const char* name;
        std::string bytes;
        bool taken;
    };
    const std::vector<Case> cases = {
        {6, "empty.opk", "", false},
        {6, "zeros.opk", std::string(4096, '\0'), false},
        {6, "random.opk", noise, false},
        {6, "strangers.opk", "IMG_9999.JPG 1 2 3 0 0 0\nnobody 4 5 6 0 0 0\n", false},
        {6, "one.opk", "IMG_0002.JPG 1 2 3 0 0 0\n", true},
        {1, "empty.dat", "", false},
        {1, "zeros.dat", std::string(4096, '\0'), false},
        {1, "random.dat", noise, false},
        {1, "stranger.dat", oriaLine("X", 1, 2, 3, 0, 0, 0) + "\n", false},
        {1, "one.dat", oriaLine("IMG_0002.JPG", 1, 2, 3, 0, 0, 0) + "\n", true},
        {2, "empty.out", "", false},
        {2, "random.out", noise, false},
        {4, "random.rzml", noise, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.write(c.name, c.bytes);
        const auto chunk = sceneChunk();
        const std::string before = orientationOf(*chunk);
        TaskImportCameras task;
        task.path = file;
        task.format = c.format;
        std::string message;
        try {
            task.applyToChunk(chunk, ProgressCallback());
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        if (c.taken) {
            EXPECT_EQ(message, "");
            EXPECT_NE(orientationOf(*chunk), before);
            EXPECT_FALSE(chunk->frames().front()->model());
            continue;
        }
        EXPECT_EQ(message.rfind("Can't import file: " + file, 0), 0u) << message;
        EXPECT_EQ(orientationOf(*chunk), before);
    }
}

// An exchange file that poses none of the chunk's cameras (a marker export) is refused by an
// aligned chunk, which it would only strip of its alignment, and taken by one without poses.
TEST(CameraImport, AnExchangeFileWithoutPosesLeavesAnAlignedChunk) {
    ScratchDirectory dir;
    std::ostringstream markers;
    const auto source = sceneChunk();
    source->addMarker()->setLabel("GCP");
    ASSERT_TRUE(CameraXmlWriter().exportMarkers(markers, source.get()));
    const std::string file = dir.write("markers.xml", markers.str());
    for (const bool aligned : {true, false}) {
        SCOPED_TRACE(aligned);
        const auto chunk = sceneChunk();
        if (!aligned) {
            chunk->resetCameraTransforms(chunk->cameraKeys(), ProgressCallback());
        }
        const auto frame = chunk->frames().front();
        TaskImportCameras task;
        task.path = file;
        std::string message;
        try {
            task.applyToChunk(chunk, ProgressCallback());
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        if (aligned) {
            EXPECT_EQ(message,
                      "Can't import file: " + file + " (no pose of a camera of the chunk in it)");
            expectCentre(*chunk->cameras()[0], 0, 0, 10);
            EXPECT_TRUE(frame->model());
        } else {
            EXPECT_EQ(message, "");
        }
    }
}

// The readers of the exchange XML, Bundler, VisionMap, RZML and BAL files write into the chunk
// as they go: a file that opens but turns out damaged must leave the chunk as it was (poses,
// model, tie points), and a whole one still imports.
TEST(CameraImport, ADamagedFileOfAnyReaderLeavesTheChunkAsItWas) {
    ScratchDirectory dir;
    const auto source = sceneChunk();
    seenWhereTheyAre(*source);  // a Bundler file whose cameras miss its points is refused
    std::ostringstream xml, bundler, rzml, bal;
    CameraXmlWriter writer;
    ASSERT_TRUE(writer.exportCameras(xml, source.get()));
    ASSERT_TRUE(exportCamerasBundler(source.get(), nullptr, bundler));
    ASSERT_TRUE(exportCamerasRzml(source.get(), nullptr, rzml, dir / "cameras.rzml"));
    ASSERT_TRUE(exportCamerasBal(source.get(), nullptr, bal));
    const auto half = [](const std::string& text) { return text.substr(0, text.size() / 2); };
    struct Case {
        std::int32_t format;
        std::string name;
        std::string damaged;  // opens, then fails in its reader
        std::string whole;    // imports (empty: not tried)
    };
    const std::vector<Case> cases = {
        {0, "cameras.xml", half(xml.str()), xml.str()},
        {2, "bundler.out", half(bundler.str()), bundler.str()},
        {3, "report.txt", "VisionMap report\nline 1\nline 2\nline 3\nline 4\n", ""},
        {4, "cameras.rzml", half(rzml.str()), rzml.str()},
        {5, "problem.txt", half(bal.str()), bal.str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir / c.name;
        std::ofstream(file, std::ios::binary) << c.damaged;
        const auto chunk = sceneChunk();
        const auto frame = chunk->frames().front();
        const auto model = frame->model();
        const auto cloud = frame->pointCloud();
        TaskImportCameras task;
        task.path = file;
        task.format = c.format;
        EXPECT_THROW(task.applyToChunk(chunk, ProgressCallback()), std::runtime_error);
        expectCentre(*chunk->cameras()[0], 0, 0, 10);
        expectCentre(*chunk->cameras()[1], 0.5, 0.25, 10);
        EXPECT_EQ(frame->model(), model) << "the model went with a file that was not taken";
        EXPECT_EQ(frame->pointCloud(), cloud);
        if (c.whole.empty()) {
            continue;
        }
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.whole;
        task.applyToChunk(chunk, ProgressCallback());
        EXPECT_TRUE(chunk->cameras()[1]->hasTransform());
        EXPECT_FALSE(frame->model()) << "a taken file replaces the orientation";
    }
}

// A Bundler file whose cameras see its tie points where it says passes; one whose cameras miss
// them by more than 2 % of the image diagonal (10 pixels of 400 x 300) is refused, the chunk as it
// was, as is one written in degrees, whose coordinates do not fit its cameras.
TEST(CameraImport, ABundlerFileWhoseCamerasMissItsTiePointsIsRefused) {
    ScratchDirectory dir;
    const struct {
        const char* named;
        double offset;
        const char* crs;
        std::string error;  // "": taken
    } kCases[] = {
        {"just inside", 9.9, nullptr, ""},
        {"just outside", 10.1, nullptr, "10.1"},
        {"in degrees", 0, "EPSG::4326", "133.7"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.named);
        const auto source = export_test::surveyChunk();
        export_test::referenceSurvey(*source);
        seenWhereTheyAre(*source, c.offset);
        const std::string file =
            exportedCameras(source, dir / "survey.out", TaskExportCameras::Bundler, c.crs);
        const auto chunk = export_test::surveyChunk();
        const std::string before = orientationOf(*chunk);
        TaskImportCameras task;
        task.path = file;
        task.format = 2;
        try {
            task.applyToChunk(chunk, ProgressCallback());
            EXPECT_EQ(c.error, "") << "taken";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Can't import file: " + file + " (its cameras see its tie points " + c.error +
                          " pixels from where it says (the median of the cameras' RMS errors), "
                          "more than 2.0 % of the image diagonal: its coordinates do not fit its "
                          "cameras, as in a file written in degrees)");
            EXPECT_EQ(orientationOf(*chunk), before);
        }
    }
}

// Bundler holds local coordinates. A georeferenced chunk keeps its system and its transform,
// whether its references place the cameras or not (its products stay in that system), and its
// cameras and tie points land where they stood; a chunk without a transform takes the file's
// coordinates as its world coordinates, in the local system.
TEST(CameraImport, ABundlerFileKeepsTheSystemOfAGeoreferencedChunk) {
    ScratchDirectory dir;
    const auto source = export_test::surveyChunk();
    export_test::referenceSurvey(*source);
    const std::string file =
        exportedCameras(source, dir / "survey.out", TaskExportCameras::Bundler);
    const struct {
        const char* named;
        bool georeferenced;
        bool referenced;
    } kCases[] = {
        {"referenced", true, true}, {"no references", true, false}, {"local", false, false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.named);
        const auto chunk = export_test::surveyChunk();
        if (c.georeferenced) {
            export_test::referenceSurvey(*chunk);
        }
        if (!c.referenced) {
            for (const auto& camera : chunk->cameras()) {
                camera->setReference(CameraReference());
            }
        }
        TaskImportCameras task;
        task.path = file;
        task.format = 2;
        task.applyToChunk(chunk, ProgressCallback());
        const CoordinateSystem crs = chunk->frameBase()->crs();
        EXPECT_EQ(crs.authority(), c.georeferenced ? "EPSG::32633" : "");
        EXPECT_EQ(crs.isLocal(), !c.georeferenced);
        // Where the file puts each camera: its reference in UTM, or the file's own coordinates.
        const CoordinateTransform written = cameraExchangeFrame(*source);
        for (std::size_t i = 0; i < chunk->cameraCount(); ++i) {
            const auto camera = chunk->cameraAt(i);
            ASSERT_TRUE(camera->hasTransform());
            const vector3<double> at = worldOf(*chunk, camera->center(0));
            const vector3<double> want =
                c.georeferenced ? source->cameraAt(i)->reference().location
                                : written.transformPoint(source->cameraAt(i)->center(0));
            EXPECT_NEAR(at.x, want.x, 1e-3) << i;
            EXPECT_NEAR(at.y, want.y, 1e-3) << i;
            EXPECT_NEAR(at.z, want.z, 1e-3) << i;
        }
        // The cameras keep their spacing: S1 to S3 is 20 m.
        const vector3<double> a = chunk->cameraAt(0)->center(0);
        const vector3<double> b = chunk->cameraAt(2)->center(0);
        const double scale = chunk->frameBase()->transform().scale();
        EXPECT_NEAR(scale * std::hypot(a.x - b.x, a.y - b.y, a.z - b.z), 20, 1e-6);
    }
}

// The survey in a frame that turns, tilts, scales and moves it: `base` (internal to world) after
// a similarity of yaw 35 and pitch 20 degrees, scale `scale` and shift (3, -4, 7).
void placeSurvey(Chunk& chunk, const Matrix4x4& base, double scale) {
    Matrix4x4 s = export_test::poseMatrix(35, 20, 0, {3, -4, 7});
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            s(i, j) *= scale;
        }
    }
    ChunkTransform t;
    t.setMatrix(base * s);
    chunk.setTransform(t);
}

// The survey levelled as the example script levels its chunk: the local system and a complete
// transform (turned, tilted, scale 2.5).
std::shared_ptr<Chunk> levelledSurvey() {
    auto chunk = export_test::surveyChunk();
    CoordinateSystem local;
    EXPECT_TRUE(local.init("LOCAL"));
    chunk->setCrs(local);
    placeSurvey(*chunk, Matrix4x4::identity(), 2.5);
    return chunk;
}

// The survey georeferenced in `system` about its point `place`, its internal frame turned and
// tilted against east, north and up and scaled by 0.8, each camera's GPS reference its true
// position.
std::shared_ptr<Chunk> surveyIn(const char* system, const vector2<double>& place) {
    auto chunk = export_test::surveyChunk();
    CoordinateSystem crs;
    EXPECT_TRUE(crs.init(system)) << system;
    export_test::georeference(*chunk, crs, place);
    placeSurvey(*chunk, chunk->frameBase()->transform().matrix(), 0.8);
    for (const auto& camera : chunk->cameras()) {
        CameraReference r = camera->reference();
        r.location = worldOf(*chunk, camera->center(0));
        r.hasLocation = true;
        r.accuracy = {3, 3, 5};
        r.hasAccuracy = true;
        camera->setReference(r);
    }
    return chunk;
}

// The survey in UTM 33N.
std::shared_ptr<Chunk> georeferencedSurvey() {
    return surveyIn("EPSG::32633", {export_test::kUtmEast, export_test::kUtmNorth});
}

// The angle in radians between the rotations of two camera poses, from the distance of their
// matrices (|A - B| = 2 sqrt(2) sin(angle / 2)), which an arc cosine near 1 would blur to 1e-8.
double turnBetween(const Matrix4x4& a, const Matrix4x4& b) {
    double squares = 0;
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) {
            squares += (a(i, k) - b(i, k)) * (a(i, k) - b(i, k));
        }
    }
    return 2 * std::asin(std::min(1.0, std::sqrt(squares / 8)));
}

// Every camera format the program both writes and reads gives back the cameras it wrote, on the
// example's levelled local chunk and on georeferenced ones (projected in UTM; geographic in
// degrees east of Greenwich, and west of 100 degrees west, where a longitude takes the most
// characters), each file written as a user writes it (the map formats OPK and BINGO in the
// chunk's own system, which their readers read; the others without one) and imported into a copy
// of the chunk as it stood. The chunk keeps its transform and system, so its products stay in
// register; each camera's centre comes back within what the format's numbers hold (world units:
// metres on the georeferenced chunks) and its rotation within the angle they hold:
// - XML, Bundler, BAL, RZML and OPK write every digit a double needs (17 significant digits, or
//   Bundler's and BAL's ten and more until the value reads back): 1e-6 (the projection's
//   round trip for OPK); 1e-9 radians for the matrices of XML and Bundler, 1e-7 for the angles
//   of BAL (a rotation vector), RZML and OPK (three angles), which pass through an arc cosine or
//   sine that keeps some 1e-8 radians near the ends of its range (a half turn, a right angle);
// - BINGO writes a millimetre's digits of position (3 decimals of a metre, 8 or 9 of a degree) and
//   4 decimals of gon: half a millimetre a coordinate (1 mm of distance) and 0.5e-4 gon an angle
//   (2e-6 radians of rotation).
// Each camera's sensor keeps the survey photos' size, 400 x 300 (wider than high, so an exchange
// of width and height shows), and their focal length of 350 pixels, which the formats that carry
// one (XML, Bundler, BAL, RZML) bring back within what their numbers hold.
// A Bundler file's tie points come back too, within the single precision they are held in.
TEST(CameraRoundTrip, EveryFormatWrittenAndReadGivesBackItsCameras) {
    ScratchDirectory dir;
    const struct Format {
        const char* named;
        std::int32_t written, read;
        bool inSystem;  // written in the chunk's system when it has a geographic or projected one
        double centre, turn;
    } kFormats[] = {
        {"XML", TaskExportCameras::Xml, 0, false, 1e-6, 1e-9},
        {"Bundler", TaskExportCameras::Bundler, 2, false, 1e-6, 1e-9},
        {"BAL", TaskExportCameras::Bal, 5, false, 1e-6, 1e-7},
        {"RZML", TaskExportCameras::Rzml, 4, false, 1e-6, 1e-7},
        {"OPK", TaskExportCameras::Opk, 6, true, 1e-6, 1e-7},
        {"BINGO", TaskExportCameras::Bingo, 1, true, 1e-3, 2e-6},
    };
    const struct {
        const char* named;
        std::shared_ptr<Chunk> (*make)();
    } kChunks[] = {
        {"levelled local", levelledSurvey},
        {"georeferenced", georeferencedSurvey},
        {"geographic",
         [] {
             return surveyIn("EPSG::4326", {15.25, 45.5});
         }},
        {"geographic, far west",
         [] {
             return surveyIn("EPSG::4326", {-105.25, 40.0});
         }},
    };
    for (const auto& shape : kChunks) {
        for (const Format& f : kFormats) {
            SCOPED_TRACE(std::string(shape.named) + ", " + f.named);
            const auto source = shape.make();
            const CoordinateSystem crs = source->frameBase()->crs();
            const bool inSystem = f.inSystem && !crs.isLocal();
            const std::string file =
                exportedCameras(source, dir / (std::string("cameras.") + f.named), f.written,
                                inSystem ? crs.authority().c_str() : nullptr);
            const auto chunk = shape.make();
            const ChunkTransform transform = chunk->frameBase()->transform();
            TaskImportCameras task;
            task.path = file;
            task.format = f.read;
            ASSERT_NO_THROW(task.applyToChunk(chunk, ProgressCallback()));
            EXPECT_EQ(chunk->frameBase()->transform(), transform) << "products out of register";
            EXPECT_TRUE(chunk->frameBase()->crs() == crs);
            for (std::size_t i = 0; i < chunk->cameraCount(); ++i) {
                const auto camera = chunk->cameraAt(i);
                const auto was = source->cameraAt(i);
                ASSERT_TRUE(camera->hasTransform()) << camera->label();
                const Matrix4x4 m = transform.matrix();
                const vector3<double> at = transformPoint(m, camera->center(0));
                const vector3<double> want = transformPoint(m, was->center(0));
                EXPECT_LE(std::hypot(at.x - want.x, at.y - want.y, at.z - want.z), f.centre)
                    << camera->label();
                EXPECT_LE(turnBetween(camera->storedTransform(), was->storedTransform()), f.turn)
                    << camera->label();
                const auto sensor = camera->sensor();
                ASSERT_TRUE(sensor) << camera->label();
                EXPECT_EQ(sensor->width(0), 400U) << camera->label();
                EXPECT_EQ(sensor->height(0), 300U) << camera->label();
                EXPECT_NEAR(sensor->calibration(0).f, 350, 1e-9) << camera->label();
            }
            if (f.read != 2) {
                continue;
            }
            const auto points = chunk->currentFrame()->pointCloud()->points()->elements;
            const auto wrote = source->currentFrame()->pointCloud()->points()->elements;
            ASSERT_EQ(points.size(), wrote.size());
            for (std::size_t i = 0; i < points.size(); ++i) {
                for (int k = 0; k < 3; ++k) {
                    EXPECT_NEAR(points[i].coord[k], wrote[i].coord[k], 1e-4) << i;
                }
            }
        }
    }
}

}  // namespace camera_import_task_test
}  // namespace orb
