#include "tasks/export/model_export_task.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crs/testing/geotiff_fixture.h"
#include "document/components/texture.h"
#include "formats/mesh/mesh_writer.h"
#include "formats/mesh/testing/assimp_oracle.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "formats/shapes/testing/constant_geoid.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/loading/workspace.h"
#include "tasks/export/export_tasks.h"
#include "tasks/export/testing/export_scene.h"
#include "tasks/network_base_path.h"
#include "tasks/task_registry.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace model_export_task_test {

namespace fs = std::filesystem;
using export_test::georeference;
using export_test::sceneChunk;

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

// The distinct corner positions Assimp reads from the file.
std::vector<std::array<double, 3>> cornersOf(const std::string& path) {
    std::vector<std::array<double, 3>> out = assimp_oracle::read(path).positions;
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void expectNear(const std::array<double, 3>& got, const std::array<double, 3>& want, double tol,
                const std::string& what) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(got[i], want[i], tol) << what << " axis " << i;
    }
}

TEST(ModelExport, WritesTheModelThatAssimpReadsBack) {
    if (!assimp_oracle::available()) {
        GTEST_SKIP() << "Assimp was not found when the tests were built";
    }
    ScratchDirectory dir;
    const auto chunk = sceneChunk();
    TaskExportModel task;
    ParamMap map{{"path", Variant(dir / "model.obj")}, {"export_texture", Variant(0)}};
    task.loadParams(map);
    task.applyToChunk(chunk, ProgressCallback());
    const assimp_oracle::Corners read = assimp_oracle::read(dir / "model.obj");
    EXPECT_EQ(read.positions.size(), 8u * 3u);
    const auto corners = cornersOf(dir / "model.obj");
    ASSERT_EQ(corners.size(), 9u);
    // No chunk transform: internal coordinates, the grid's vertices (i, j, 0).
    for (int j = 0; j <= 2; ++j) {
        for (int i = 0; i <= 2; ++i) {
            const std::array<double, 3> want{double(i), double(j), 0};
            EXPECT_TRUE(std::binary_search(corners.begin(), corners.end(), want)) << i << " " << j;
        }
    }
    EXPECT_TRUE(task.polygonFacesKept);
}

// Registering the export tasks installs the 3D PDF writer: a model exported by name as 3D PDF
// becomes a PDF document holding its U3D stream, not a failure for want of the service.
TEST(ModelExport, APdfExportWritesA3dPdfOnceTheTasksAreRegistered) {
    registerExportTasks();
    ScratchDirectory dir;
    const auto chunk = sceneChunk();
    const std::shared_ptr<AbstractTask> task = createTask("ExportModel");
    ASSERT_NE(task, nullptr);
    ParamMap map{{"path", Variant(dir / "model.pdf")},
                 {"format", Variant(kMeshFormatPDF)},
                 {"export_texture", Variant(0)}};
    task->loadParams(map);
    task->applyToChunk(chunk, ProgressCallback());
    std::ifstream in(dir / "model.pdf", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
    EXPECT_NE(bytes.find("/U3D"), std::string::npos) << "the 3D stream's subtype";
}

TEST(ModelExport, OutputCoordinatesFollowTheRequestedSystemAndShift) {
    if (!assimp_oracle::available()) {
        GTEST_SKIP() << "Assimp was not found when the tests were built";
    }
    ScratchDirectory dir;
    const auto chunk = sceneChunk();
    georeference(*chunk);
    struct Case {
        const char* coordinates;
        std::vector<double> shift;
        // Where the internal points (0, 0, 0) and (2, 0, 0) land.
        std::array<double, 3> origin, east;
        double tol;
    };
    // UTM's scale on its central meridian is 0.9996; heights are ellipsoidal.
    const std::vector<Case> cases = {
        {"LOCAL", {0, 0, 0}, {0, 0, 100}, {2, 0, 100}, 1e-6},
        {"LOCAL", {10, -20, 0.5}, {10, -20, 100.5}, {12, -20, 100.5}, 1e-6},
        {"EPSG::32633", {0, 0, 0}, {500000, 5000000, 100}, {500001.9992, 5000000, 100}, 1e-3},
        {"EPSG::32633", {-500000, -5000000, 0}, {0, 0, 100}, {1.9992, 0, 100}, 1e-3},
    };
    for (const Case& c : cases) {
        TaskExportModel task;
        task.path = dir / "georeferenced.obj";
        task.exportTexture = false;
        ASSERT_TRUE(task.coordinates.init(c.coordinates));
        task.shift = c.shift;
        task.applyToChunk(chunk, ProgressCallback());
        const auto corners = cornersOf(task.path);
        ASSERT_EQ(corners.size(), 9u) << c.coordinates;
        // The smallest corner is the internal (0, 0, 0) and the third (2, 0, 0) in x order of
        // the x = 0, 1, 2 columns: find them by their distance to the expected places instead.
        auto nearest = [&](const std::array<double, 3>& p) {
            return *std::min_element(corners.begin(), corners.end(), [&](auto& a, auto& b) {
                auto d = [&](auto& q) { return std::hypot(q[0] - p[0], q[1] - p[1], q[2] - p[2]); };
                return d(a) < d(b);
            });
        };
        expectNear(nearest(c.origin), c.origin, c.tol, std::string(c.coordinates) + " origin");
        expectNear(nearest(c.east), c.east, c.tol, std::string(c.coordinates) + " east");
    }
}

// The number between <tag> and </tag> in `text`; NaN when absent.
double kmlValue(const std::string& text, const std::string& tag) {
    const std::size_t at = text.find("<" + tag + ">");
    return at == std::string::npos ? std::nan("") : std::stod(text.substr(at + tag.size() + 2));
}

// KMZ states the model's place: the ellipsoid point beneath the chunk's internal origin, as
// GDAL's own transformation finds it, at its height above EGM96 (here a constant 10 m geoid).
TEST(ModelExport, KmzStatesTheLocationOfTheChunkOrigin) {
    if (!geotiff_fixture::haveTool("gdaltransform") || !geotiff_fixture::haveTool("unzip")) {
        GTEST_SKIP() << "gdaltransform (gdal-bin) or unzip is not installed";
    }
    ASSERT_TRUE(testing::registerConstantEgm96());
    ScratchDirectory dir;
    const auto chunk = sceneChunk();
    georeference(*chunk);
    TaskExportModel task;
    task.format = 10;
    task.exportTexture = false;
    task.path = dir / "model.kmz";
    ASSERT_TRUE(task.coordinates.init("EPSG::32633"));  // not used by KMZ
    task.applyToChunk(chunk, ProgressCallback());
    const std::string kml =
        geotiff_fixture::run("unzip -p " + geotiff_fixture::quote(task.path) + " doc.kml");
    ASSERT_FALSE(kml.empty());
    std::istringstream gdal(geotiff_fixture::run(
        "echo 500000 5000000 | gdaltransform -s_srs EPSG:32633 -t_srs EPSG:4326 -output_xy"));
    double longitude = 0, latitude = 0;
    gdal >> longitude >> latitude;
    ASSERT_NE(latitude, 0) << "gdaltransform gave nothing";
    EXPECT_NEAR(kmlValue(kml, "longitude"), longitude, 1e-7) << kml;
    EXPECT_NEAR(kmlValue(kml, "latitude"), latitude, 1e-7) << kml;
    EXPECT_NEAR(kmlValue(kml, "altitude"), -testing::kConstantGeoidHeight, 1e-3) << kml;
}

// A georeferenced export into a datum the chunk's cannot reach fails before any file; so does
// KMZ from a chunk whose datum has no way to WGS 84.
TEST(ModelExport, AnUnreachableDatumFailsBeforeAnyFile) {
    ScratchDirectory dir;
    const auto chunk = sceneChunk();
    georeference(*chunk);
    TaskExportModel task;
    task.exportTexture = false;
    ASSERT_TRUE(task.coordinates.init(export_test::kIsolatedDatum));
    task.path = dir / "model.obj";
    EXPECT_THROW(task.applyToChunk(chunk, ProgressCallback()), std::runtime_error);
    CoordinateSystem isolated;
    ASSERT_TRUE(isolated.init(export_test::kIsolatedDatum));
    chunk->setCrs(isolated);
    task.format = 10;
    task.path = dir / "model.kmz";
    try {
        task.applyToChunk(chunk, ProgressCallback());
        ADD_FAILURE() << "KMZ from an isolated datum was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported datum transformation");
    }
    EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(ModelExport, FormatFromTheExtensionAndRefusedFormats) {
    ScratchDirectory dir;
    const auto chunk = sceneChunk();
    TaskExportModel task;
    task.format = 0;
    task.exportTexture = false;
    task.path = dir / "model.PLY";
    task.applyToChunk(chunk, ProgressCallback());
    EXPECT_TRUE(fs::exists(dir / "model.PLY"));
    if (assimp_oracle::available()) {
        EXPECT_EQ(cornersOf(dir / "model.PLY").size(), 9u);
    }
    task.path = dir / "model.txt";
    try {
        task.applyToChunk(chunk, ProgressCallback());
        ADD_FAILURE() << "a text file was taken for a mesh";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported format");
    }
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"model.PLY"});
    // Out of the format numbers: refused when loaded.
    testing::expectRefused(task, ParamMap{{"format", Variant(15)}}, "format", "format 15");
}

TEST(ModelExport, AFailedWriteReportsFailureAndLeavesNoFile) {
    ScratchDirectory dir;
    const auto chunk = sceneChunk();
    // A folder that cannot hold files: its "folder" is a regular file.
    const std::string blocker = dir.write("blocker", "x");
    TaskExportModel task;
    task.exportTexture = false;
    task.path = blocker + "/model.obj";
    try {
        task.applyToChunk(chunk, ProgressCallback());
        ADD_FAILURE() << "the write was reported as done";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Can't export model: " + task.path, 0), 0u)
            << e.what();
    }
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"blocker"});
    // No model, no frame: the null errors, nothing written.
    chunk->frameAt(0)->removeModel();
    task.path = dir / "model.obj";
    EXPECT_THROW(task.applyToChunk(chunk, ProgressCallback()), null_model);
    EXPECT_THROW(task.applyToFrame(nullptr, ProgressCallback()), null_frame);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"blocker"});
}

TEST(ModelExport, SeveralFramesNeedTheFrameFieldInThePath) {
    ScratchDirectory dir;
    const auto chunk = sceneChunk();
    const auto second = chunk->addFrame();
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh_test::gridMesh(1));
    second->setModel(model);
    TaskExportModel task;
    task.exportTexture = false;
    task.path = dir / "model.obj";
    EXPECT_THROW(task.applyToChunk(chunk, ProgressCallback()), task_parameter_error);
    EXPECT_TRUE(namesIn(dir.path()).empty());
    task.path = dir / "model-{frame}.obj";
    task.applyToChunk(chunk, ProgressCallback());
    EXPECT_EQ(namesIn(dir.path()),
              (std::set<std::string>{"model-1.mtl", "model-1.obj", "model-2.mtl", "model-2.obj"}));
}

TEST(ModelExport, OutputsStayInsideTheNetworkRoot) {
    ScratchDirectory dir;
    fs::create_directories(dir / "root");
    const ScopedNetworkBasePath guard(dir / "root");
    const auto chunk = sceneChunk();
    TaskExportModel task;
    task.exportTexture = false;
    for (const std::string& outside : {dir / "root/../escaped.obj", dir / "elsewhere.obj"}) {
        task.path = outside;
        EXPECT_THROW(task.applyToChunk(chunk, ProgressCallback()), task_parameter_error) << outside;
    }
    // A relative output lands inside the root, whatever the current folder.
    task.path = "inside.obj";
    task.applyToChunk(chunk, ProgressCallback());
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"root"});
    EXPECT_EQ(namesIn(dir / "root"), (std::set<std::string>{"inside.mtl", "inside.obj"}));
}

// A node loads a record's relative path below its root; one that begins with {projectfolder}
// names the project's folder, which the field gives whole: the file lands there, not in a copy
// of that folder below the root ("<root>/<root>/survey/e7"); climbing out of the root is still
// refused when the map is loaded.
TEST(ModelExport, AProjectFolderPathLoadedBelowTheRootLandsInTheProjectsFolder) {
    ScratchDirectory dir;
    fs::create_directories(dir / "root/survey/e7");
    const std::string root = fs::canonical(dir / "root").string();
    const ScopedNetworkBasePath guard(root);
    auto workspace = std::make_shared<Workspace>();
    const auto chunk = sceneChunk();
    ASSERT_TRUE(workspace->insertChunk(chunk));
    workspace->setPath(root + "/survey/site.orx");
    TaskExportModel task;
    task.loadParams({{"path", Variant("{projectfolder}/e7/model.obj")}}, PathRoot{root});
    task.exportTexture = false;
    const std::vector<TaskOutput> outputs = task.frameOutputs(chunk->frameAt(0));
    ASSERT_EQ(outputs.size(), 2u);  // the model and its material library
    EXPECT_EQ(outputs[0].path, root + "/survey/e7/model.obj");
    EXPECT_EQ(outputs[1].path, root + "/survey/e7/model.mtl");
    EXPECT_FALSE(outputs[0].companion);
    EXPECT_TRUE(outputs[1].companion) << "what reads the model reads its material library";
    task.applyToChunk(chunk, ProgressCallback());
    EXPECT_EQ(namesIn(root + "/survey/e7"), (std::set<std::string>{"model.mtl", "model.obj"}));
    EXPECT_EQ(namesIn(root), std::set<std::string>{"survey"});
    EXPECT_THROW(
        task.loadParams({{"path", Variant("{projectfolder}/../../out.obj")}}, PathRoot{root}),
        task_parameter_error);
}

TEST(ModelExport, ParametersTravelAndRefuseWhatTheyCannotTake) {
    ScratchDirectory dir;
    TaskExportModel defaults;
    ParamMap none;
    defaults.saveParams(none);
    EXPECT_TRUE(none.empty());

    TaskExportModel task;
    task.format = 7;
    task.textureFormat = 3;
    task.exportNormals = false;
    task.precision = 9;
    task.comment = "survey";
    task.stripCameraExt = true;
    task.path = dir / "out/model-{frame}.pdf";
    ASSERT_TRUE(task.coordinates.init("EPSG::32633"));
    task.shift = {1.5, -2, 3};
    task.viewpoint.mag = 2;
    task.viewpoint.coo = {1, 2, 3};
    ParamMap saved;
    task.saveParams(saved);
    TaskExportModel back;
    back.loadParams(saved);
    EXPECT_TRUE(testing::sameMaps(testing::snapshot(task), testing::snapshot(back)));
    EXPECT_EQ(back.viewpoint.width, 100);  // the window size does not travel

    // With a root the path travels relative to it and comes back absolute.
    const PathRoot root{dir.path()};
    ParamMap relative;
    task.saveParams(relative, root);
    EXPECT_EQ(relative.at("path").toString(), "out/model-{frame}.pdf");
    TaskExportModel resolved;
    resolved.loadParams(relative, root);
    EXPECT_EQ(fs::path(resolved.path), fs::weakly_canonical(fs::path(task.path)));

    struct Refusal {
        const char* key;
        Variant value;
        const char* what;
    };
    const std::vector<Refusal> refusals = {
        {"path", Variant("../outside.obj"), "a path leaving the root"},
        {"path", Variant("/etc/passwd.obj"), "an absolute path elsewhere"},
        {"coordinates", Variant("not a system"), "an unreadable coordinate system"},
        {"shift", Variant(std::vector<double>{1, 2}), "a shift of two values"},
        {"viewpoint", Variant(std::vector<double>(13, 1.0)), "a view of 13 values"},
        {"texture_format", Variant(6), "texture format 6"},
        {"precision", Variant(-1), "precision -1"},
    };
    for (const Refusal& r : refusals) {
        TaskExportModel target;
        testing::expectRefused(target, ParamMap{{r.key, r.value}}, r.key, r.what, root);
    }
    // A view of 14 values sets magnification, field of view, centre and rotation.
    std::vector<double> view(14, 0.0);
    view[0] = 3;
    view[1] = 45;
    view[2] = 7;
    view[5] = view[9] = view[13] = 1;
    TaskExportModel viewed;
    viewed.loadParams(ParamMap{{"viewpoint", Variant(view.data(), view.size())}});
    EXPECT_EQ(viewed.viewpoint.mag, 3);
    EXPECT_EQ(viewed.viewpoint.fov, 45);
    EXPECT_EQ(viewed.viewpoint.coo.x, 7);
    EXPECT_EQ(viewed.viewpoint.height, 100);
}

// Every file in `folder` with its bytes.
std::map<std::string, std::string> filesIn(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        out[entry.path().filename().string()] = slurp(entry.path());
    }
    return out;
}

// The temporaries a stopped write left: "<name>.tmp" and twelve hex digits.
std::set<std::string> temporariesIn(const std::string& folder) {
    static const std::regex temporary(".*\\.tmp[0-9a-f]{12}");
    std::set<std::string> out;
    for (const auto& [name, bytes] : filesIn(folder)) {
        if (std::regex_match(name, temporary)) {
            out.insert(name);
        }
    }
    return out;
}

// An OBJ export with two texture pages into `folder` ("site.obj", "site.mtl", "site.jpg",
// "site1.jpg") of a textured grid of n x n squares, its pages `size` pixels square.
struct TexturedExport {
    TexturedExport(int n, int size) : chunk(sceneChunk()) {
        const auto model = mesh_format_test::texturedGrid(n, {0, 1});
        for (std::uint64_t page : {0, 1}) {
            model->setTexture(page, Texture::fromData(mesh_format_test::pngPage(
                                        size, size, std::uint8_t(size + 40 * page), 100, 50)));
        }
        chunk->currentFrame()->setModel(model);
    }
    void run(const std::string& folder, const ProgressCallback& progress) const {
        TaskExportModel task;
        task.loadParams(ParamMap{{"path", Variant(folder + "/site.obj")},
                                 {"export_texture", Variant(true)},
                                 {"texture_format", Variant(1)}});
        task.applyToChunk(chunk, progress);
    }
    std::shared_ptr<Chunk> chunk;
};

// At every report of the export, what the folder holds (less temporaries), as a kill at that
// moment would leave it: the old set of files exactly until the new set is in place.
class SetCheckingProgress : public ProgressCallback {
  public:
    SetCheckingProgress(std::string folder, std::map<std::string, std::string> old,
                        std::map<std::string, std::string> fresh)
        : folder_(std::move(folder)), old_(std::move(old)), new_(std::move(fresh)) {}
    void setProgress(double) const override {
        ++reports;
        std::map<std::string, std::string> now = filesIn(folder_);
        for (const std::string& name : temporariesIn(folder_)) {
            now.erase(name);
        }
        if (now == new_) {
            ++finished;  // the task's own last report, after the files went into place
        } else {
            mixed += now != old_ || finished != 0;
        }
    }
    mutable int reports = 0;
    mutable int finished = 0;
    mutable int mixed = 0;

  private:
    std::string folder_;
    std::map<std::string, std::string> old_;
    std::map<std::string, std::string> new_;
};

// A model written over an earlier export of itself: a stop at any moment of the export leaves
// the old model, material library and textures, never a new OBJ beside old companions; a
// finished one leaves the new set. Checked at every progress report, then by killing the
// export in a child process at moments spread over the time it takes, as the project's saves
// are tested; the next export into the folder removes the temporaries the killed ones left.
TEST(ModelExport, AStoppedExportLeavesTheOldSetOfFilesOrTheNewOne) {
    ScratchDirectory dir;
    const std::string work = dir / "work";
    fs::create_directories(work);
    fs::create_directories(dir / "new");
    const TexturedExport older(4, 4), newer(80, 256);
    newer.run(dir / "new", ProgressCallback());
    const auto newSet = filesIn(dir / "new");
    ASSERT_EQ(newSet.size(), 4u);
    older.run(work, ProgressCallback());
    const auto oldSet = filesIn(work);
    ASSERT_EQ(oldSet.size(), 4u);
    for (const char* name : {"site.obj", "site.jpg", "site1.jpg"}) {
        ASSERT_NE(newSet.at(name), oldSet.at(name)) << name;  // these tell old from new
    }

    const SetCheckingProgress progress(work, oldSet, newSet);
    newer.run(work, progress);
    EXPECT_GE(progress.reports, 4);
    EXPECT_EQ(progress.mixed, 0);
    EXPECT_EQ(filesIn(work), newSet);

    // Trial 0 is never killed: it times the export as a child runs it, for the kill moments.
    std::mt19937 random(20270311);
    long window = 0;
    constexpr int kTrials = 20;
    int killed = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        fs::remove_all(work);
        fs::create_directories(work);
        older.run(work, ProgressCallback());
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The pool's workers of earlier tests do not exist in the child: its loops run on
            // its one thread.
            omp_set_num_threads(1);
            ::close(ready[0]);
            (void)!::write(ready[1], "x", 1);
            try {
                newer.run(work, ProgressCallback());
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        (void)!::read(ready[0], &byte, 1);  // the child is about to export
        ::close(ready[0]);
        const auto start = std::chrono::steady_clock::now();
        if (trial != 0) {
            ::usleep(useconds_t(std::uniform_int_distribution<long>(0, window * 3 / 4)(random)));
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (trial == 0) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_EQ(filesIn(work), newSet);
            window =
                std::max<long>(1000, long(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count()));
        }
        killed += WIFSIGNALED(status);
        auto now = filesIn(work);
        const std::set<std::string> left = temporariesIn(work);
        for (const std::string& name : left) {
            now.erase(name);
        }
        ASSERT_EQ(now.size(), 4u);
        const bool newObj = now.at("site.obj") == newSet.at("site.obj");
        for (const auto& [name, bytes] : now) {
            EXPECT_TRUE(bytes == oldSet.at(name) || bytes == newSet.at(name)) << name;
            if (newObj) {
                EXPECT_EQ(bytes, newSet.at(name)) << name << " is old beside the new OBJ";
            }
        }
        // Run again, the export finishes and takes the litter with it.
        newer.run(work, ProgressCallback());
        EXPECT_EQ(filesIn(work), newSet);
    }
    EXPECT_GT(killed, 0);
}

TEST(ModelExport, CamerasGoToTheWriterWithTheirMatrices) {
    const auto chunk = sceneChunk();
    struct Case {
        bool strip;
        const char* first;
    };
    for (const Case c : {Case{false, "IMG_0001.JPG"}, Case{true, "IMG_0001"}}) {
        const std::unique_ptr<MeshWriter> writer = MeshWriter::create(kMeshFormatOBJ);
        TaskExportModel::addCameras(*chunk, *writer, c.strip);
        ASSERT_EQ(writer->cameras.size(), 2u);  // the aligned ones
        EXPECT_EQ(writer->cameras[0].label, c.first);
        EXPECT_EQ(writer->cameras[0].width, 400u);
        EXPECT_EQ(writer->cameras[0].pixelSize[0], 0.01);
        const std::array<double, 9> k{350, 0, 200, 0, 350, 150, 0, 0, 1};
        EXPECT_EQ(writer->cameras[0].K, k);
    }
    // A spherical sensor has no camera matrix: the identity.
    Calibration spherical = chunk->sensorAt(0)->calibration(0);
    spherical.type = Calibration::spherical;
    chunk->sensorAt(0)->setType(Calibration::spherical, 0);
    chunk->sensorAt(0)->setCalibration(spherical, 0);
    const std::unique_ptr<MeshWriter> writer = MeshWriter::create(kMeshFormatOBJ);
    TaskExportModel::addCameras(*chunk, *writer, false);
    ASSERT_FALSE(writer->cameras.empty());
    const std::array<double, 9> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(writer->cameras[0].K, identity);
}

}  // namespace model_export_task_test
}  // namespace orb
