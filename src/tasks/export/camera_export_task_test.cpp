/*
 * Runs the camera export against a small test scene and checks what reaches the disk, how the task
 * fails and how its parameters are stored. The round trips write a file into a scratch folder,
 * read it with the matching importer into a second copy of the scene whose poses were cleared, and
 * compare the two chunks camera by camera. Folder listings stand beside the pose checks, so a
 * leftover temporary file fails a test as surely as a wrong pose. The last test covers the
 * registry that makes the export and import tasks by name; it must be filled by
 * registerExportTasks before createTask is used.
 */
#include "tasks/export/camera_export_task.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "crs/coordinate_transform.h"
#include "formats/cameras/bundle_files.h"
#include "formats/cameras/camera_xml.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tasks/export/camera_import_task.h"
#include "tasks/export/export_tasks.h"
#include "tasks/export/testing/export_scene.h"
#include "tasks/task_params.h"
#include "tasks/task_registry.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace camera_export_task_test {

namespace fs = std::filesystem;
using export_test::fileText;
using export_test::georeference;
using export_test::sceneChunk;

// Lists names only and does not descend, so a subfolder counts as one entry. The set makes
// comparisons independent of the order in which the directory is walked.
std::set<std::string> entriesOf(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

// Cameras are paired by key, and only those of `want` are walked, so an extra camera in `got` goes
// unnoticed. `tol` is an absolute bound on each of the 16 matrix elements. A failed ASSERT leaves
// this helper only; the calling test carries on.
void expectSamePoses(const Chunk& want, const Chunk& got, double tol, const std::string& what) {
    for (const auto& camera : want.cameras()) {
        const auto other = got.cameraByKey(camera->key);
        ASSERT_TRUE(other) << what;
        ASSERT_EQ(other->hasTransform(0), camera->hasTransform(0))
            << what << " " << camera->label();
        if (!camera->hasTransform(0)) {
            continue;
        }
        const Matrix4x4 a = camera->storedTransform(), b = other->storedTransform();
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(a[i], b[i], tol) << what << " " << camera->label() << " element " << i;
        }
    }
}

// The same chunk with every camera pose cleared, for a reader to fill again.
std::shared_ptr<Chunk> withoutPoses() {
    // Built by the same call as the exported chunk, so that the keys and labels the readers and
    // expectSamePoses look up are there to be found.
    auto chunk = sceneChunk();
    for (const auto& camera : chunk->cameras()) {
        camera->resetTransform();
    }
    return chunk;
}

TEST(CameraExport, TheExchangeXmlReadsBackIntoTheSamePoses) {
    registerExportTasks();
    ScratchDirectory dir;
    const auto chunk = sceneChunk();
    chunk->setLabel("block/1");  // a label with a slash stays inside the folder
    const auto task = createTask("ExportCameras");
    ASSERT_TRUE(task);
    // Only the path is loaded, so the format stays at its default, XML. The placeholder is
    // expanded when the task is applied: "block/1" gives "block_1.xml".
    task->loadParams(ParamMap{{"path", Variant(dir / "{chunklabel}.xml")}});
    task->applyToChunk(chunk, ProgressCallback());
    // Comparing the whole listing also shows that no "block" subfolder was made and that no
    // temporary name was left behind.
    ASSERT_EQ(entriesOf(dir.path()), std::set<std::string>{"block_1.xml"});
    const auto target = withoutPoses();
    CameraXmlReader reader;
    ASSERT_TRUE(reader.importCameras(dir / "block_1.xml", target.get())) << reader.message();
    expectSamePoses(*chunk, *target, 1e-12, "xml");
}

TEST(CameraExport, TheBundlerFileReadsBackIntoTheSamePoses) {
    ScratchDirectory dir;
    const auto chunk = sceneChunk();
    TaskExportCameras task;
    task.format = TaskExportCameras::Bundler;
    task.path = dir / "bundle.out";
    task.applyToChunk(chunk, ProgressCallback());
    const auto target = withoutPoses();
    std::ifstream in(task.path);
    std::string message;
    // The null frame makes the reader take the file's coordinates as chunk coordinates. That fits
    // here because this scene is not georeferenced, so the export had no world frame to move the
    // poses into.
    ASSERT_TRUE(importCamerasBundler(target.get(), nullptr, in, &message)) << message;
    expectSamePoses(*chunk, *target, 1e-9, "bundler");
}

// The OPK list the export writes (tab-separated, a label with a blank among them) is read back by
// the OPK import into the same rotations and the same centres, which the import moves about
// their mean.
TEST(CameraExport, TheOpkFileReadsBackIntoTheSamePoses) {
    ScratchDirectory dir;
    const auto chunk = sceneChunk();
    const auto target = withoutPoses();
    // Both chunks need the new label: the import looks cameras up by label first, and a target
    // still holding the old one would miss this row's name.
    for (const auto& c : {chunk, target}) {
        c->cameraByKey(1)->setLabel("IMG 0002.JPG");
    }
    TaskExportCameras task;
    task.format = TaskExportCameras::Opk;
    task.path = dir / "poses.opk";
    task.applyToChunk(chunk, ProgressCallback());
    // The tab right after the label is what keeps the blank harmless. The import splits a line at
    // tabs once it holds one; split at spaces, the first field would be "IMG" and every later
    // field would move along.
    ASSERT_NE(fileText(task.path).find("IMG 0002.JPG\t"), std::string::npos) << fileText(task.path);
    // The import numbers its formats separately from the export: OPK is 4 in TaskExportCameras but
    // 6 here, where 4 would select RZML.
    TaskImportCameras import;
    import.format = 6;
    import.path = task.path;
    import.applyToChunk(target, ProgressCallback());
    // Centres are compared by their difference because the import subtracts the mean centre from
    // every pose. Two centres at 0 and 10 along an axis come back at -5 and 5, still 10 apart.
    const auto centre = [](const Chunk& c, EntityKey key) { return c.cameraByKey(key)->center(0); };
    const vector3<double> want = centre(*chunk, 1) - centre(*chunk, 0);
    const vector3<double> got = centre(*target, 1) - centre(*target, 0);
    EXPECT_NEAR((got - want).norm(), 0, 1e-9) << got.x << " " << got.y << " " << got.z;
    for (const EntityKey key : {0u, 1u}) {
        ASSERT_TRUE(target->cameraByKey(key)->hasTransform(0)) << key;
        const Matrix4x4 a = chunk->cameraByKey(key)->storedTransform();
        const Matrix4x4 b = target->cameraByKey(key)->storedTransform();
        // Only the rotation block is compared; the fourth column holds the shifted centre.
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                EXPECT_NEAR(a(i, j), b(i, j), 1e-9)
                    << "camera " << key << " (" << i << ", " << j << ")";
            }
        }
    }
    EXPECT_FALSE(target->cameraByKey(2)->hasTransform(0)) << "not aligned, not written";
}

TEST(CameraExport, OutputTransformByCase) {
    struct Case {
        const char* name;
        bool georeferenced;
        const char* coordinates;
        std::array<double, 3> origin;  // where internal (0, 0, 0) lands
        double tol;
    };
    // A tolerance of 0 demands exact equality where nothing may be applied. The other two rows
    // share one georeferenced chunk: the local frame brings east and north to 0 but keeps the
    // height of 100, while UTM zone 33N gives its false easting of 500000, which puts the origin
    // on the zone's central meridian.
    const std::vector<Case> cases = {
        {"no transform", false, "", {0, 0, 0}, 0},
        {"local frame of the chunk origin", true, "", {0, 0, 100}, 1e-6},
        {"projected", true, "EPSG::32633", {500000, 5000000, 100}, 1e-6},
    };
    for (const Case& c : cases) {
        const auto chunk = sceneChunk();
        if (c.georeferenced) {
            georeference(*chunk);
        }
        TaskExportCameras task;
        // Without init the task's system stays invalid, which sends outputTransform to the local
        // frame or to the bare chunk transform.
        if (*c.coordinates != 0) {
            ASSERT_TRUE(task.coordinates.init(c.coordinates));
        }
        const vector3<double> p = task.outputTransform(*chunk).transformPoint({0, 0, 0});
        EXPECT_NEAR(p.x, c.origin[0], c.tol) << c.name;
        EXPECT_NEAR(p.y, c.origin[1], c.tol) << c.name;
        EXPECT_NEAR(p.z, c.origin[2], c.tol) << c.name;
    }
}

TEST(CameraExport, AnUnreachableDatumFailsBeforeAnyFile) {
    ScratchDirectory dir;
    const auto chunk = sceneChunk();
    // Gives the chunk a system of its own, from whose datum the shift has to start.
    georeference(*chunk);
    TaskExportCameras task;
    ASSERT_TRUE(task.coordinates.init(export_test::kIsolatedDatum));
    task.path = dir / "cams.xml";
    try {
        task.applyToChunk(chunk, ProgressCallback());
        ADD_FAILURE() << "an unreachable datum was taken";
    } catch (const std::runtime_error& e) {
        // The message carries no path prefix, unlike the failures that concern the file itself.
        EXPECT_STREQ(e.what(), "Unsupported datum transformation");
    }
    EXPECT_TRUE(entriesOf(dir.path()).empty());
}

TEST(CameraExport, AFailedExportReportsItAndLeavesTheOldFileAndNoOther) {
    ScratchDirectory dir;
    const std::string old = dir.write("cams.xml", "the earlier export");
    struct Case {
        const char* name;
        std::shared_ptr<Chunk> chunk;
        std::int32_t format;
        std::string path;
        const char* reason;  // what the message names after the path
    };
    // The chunk has a frame but neither cameras nor tie points, so the failures below come from
    // its content and not from a missing frame.
    auto empty = Chunk::create();
    empty->addFrame();
    // A regular file used as a folder blocks creation whatever rights the test runs with, which a
    // write-protected folder would not do for a privileged user.
    const std::string blocker = dir.write("blocker", "x");
    const std::vector<Case> cases = {
        // The XML writer refuses a chunk without cameras.
        {"no cameras", empty, TaskExportCameras::Xml, old,
         "no aligned camera in the current frame"},
        // Bundler throws for a frame without tie points, half way into the file.
        {"no tie points", empty, TaskExportCameras::Bundler, old, ""},
        {"a folder that is a file", sceneChunk(), TaskExportCameras::Opk, blocker + "/cams.txt",
         "Can't create file"},
    };
    for (const Case& c : cases) {
        TaskExportCameras task;
        task.format = c.format;
        task.path = c.path;
        try {
            task.applyToChunk(c.chunk, ProgressCallback());
            ADD_FAILURE() << c.name << ": reported as written";
        } catch (const std::runtime_error& e) {
            // Bundler's own exception passes through without the prefix, so for it only the
            // exception's base type and the untouched folder are checked.
            if (c.format != TaskExportCameras::Bundler) {
                const std::string what = e.what();
                const std::string prefix = "Can't export cameras: " + c.path + ": ";
                // rfind with position 0 tries the start of the string alone, so this is a
                // starts-with test. The search for the reason begins after the prefix, so that
                // text within the path cannot satisfy it.
                EXPECT_EQ(what.rfind(prefix, 0), 0u) << c.name << ": " << what;
                EXPECT_NE(what.find(c.reason, prefix.size()), std::string::npos)
                    << c.name << ": " << what;
            }
        }
        // Checked after each case because the first two export straight onto this file: a writer
        // that fails midway must not have replaced or shortened it.
        EXPECT_EQ(fileText(old), "the earlier export") << c.name;
        EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"blocker", "cams.xml"})) << c.name;
    }
    // This task has an empty path as well, so the expected type also fixes the order of the
    // checks: the chunk comes before the path.
    EXPECT_THROW(TaskExportCameras().applyToChunk(nullptr, ProgressCallback()), null_chunk);
    // No file named at all: refused by name, not "Can't export cameras: " and nothing.
    try {
        TaskExportCameras().applyToChunk(sceneChunk(), ProgressCallback());
        ADD_FAILURE() << "an empty path was accepted";
    } catch (const task_parameter_error& e) {
        EXPECT_STREQ(e.what(), "Invalid parameter \"path\": empty path");
    }
    EXPECT_FALSE(TaskExportCameras().isApplicableToChunk(empty));
    EXPECT_TRUE(TaskExportCameras().isApplicableToChunk(sceneChunk()));
}

TEST(CameraExport, ParametersTravelAndRefuseWhatTheyCannotTake) {
    ScratchDirectory dir;
    TaskExportCameras task;
    ParamMap none;
    task.saveParams(none);
    // Parameters at their defaults are not saved, so an untouched task gives an empty map and a
    // single change gives a single entry.
    EXPECT_TRUE(none.empty());
    task.binary = true;
    ParamMap binary;
    task.saveParams(binary);
    ASSERT_EQ(binary.size(), 1u);
    EXPECT_EQ(binary.at("binary").toInt(), 1);
    task.format = TaskExportCameras::Chan;
    task.orderRotate = 5;
    task.precision = 3;
    task.path = dir / "cams.chan";
    ASSERT_TRUE(task.coordinates.init("EPSG::4326"));
    const PathRoot root{dir.path()};
    ParamMap saved;
    task.saveParams(saved, root);
    // A path inside the root is stored relative to it. Loading with the same root restores the
    // full path, which the snapshot comparison below depends on.
    EXPECT_EQ(saved.at("path").toString(), "cams.chan");
    TaskExportCameras back;
    back.loadParams(saved, root);
    EXPECT_TRUE(testing::sameMaps(testing::snapshot(task), testing::snapshot(back)));
    struct Refusal {
        const char* key;
        Variant value;
        const char* what;
    };
    // The numbers lie just outside the accepted ranges: formats run from 0 to 10 and rotation
    // orders from 0 to 5, the latter's upper end having been accepted above.
    const std::vector<Refusal> refusals = {
        {"format", Variant(11), "format 11"},
        {"format", Variant(-1), "format -1"},
        {"order_rotate", Variant(6), "rotation order 6"},
        {"coordinates", Variant("GEOGCS[unfinished"), "an unreadable coordinate system"},
        {"path", Variant(dir / "../cams.xml"), "a path leaving the root"},
    };
    for (const Refusal& r : refusals) {
        // A new task for each value, so that one refusal cannot affect the next.
        TaskExportCameras target;
        testing::expectRefused(target, ParamMap{{r.key, r.value}}, r.key, r.what, root);
    }
}

// Registered from above, the export tasks are made by name under their fixed type numbers.
TEST(ExportTaskRegistry, NamesKeepTheirTypeNumbers) {
    registerExportTasks();
    registerExportTasks();  // a second call changes nothing
    struct Case {
        const char* name;
        int type;
        int scope;
    };
    const std::vector<Case> cases = {
        {"ExportCameras", 18, ChunkScope},     {"ExportDem", 20, FrameScope},
        {"ExportDepth", 21, FrameScope},       {"ExportMasks", 22, FrameScope},
        {"ExportMatches", 23, FrameScope},     {"ExportModel", 24, FrameScope},
        {"ExportOrthomosaic", 25, FrameScope}, {"ExportPoints", 28, FrameScope},
        {"ExportReport", 29, FrameScope},      {"ExportShapes", 30, ChunkScope},
        {"ExportTexture", 31, FrameScope},     {"ExportTiledModel", 32, FrameScope},
        {"ImportModel", 36, FrameScope},       {"ImportCameras", 33, ChunkScope},
        {"ImportShapes", 37, ChunkScope},
    };
    for (const Case& c : cases) {
        const auto task = createTask(c.name);
        ASSERT_TRUE(task) << c.name;
        EXPECT_EQ(task->name(), c.name);
        EXPECT_EQ(task->type(), c.type) << c.name;
        EXPECT_EQ(task->scope(), c.scope) << c.name;
        // The type number doubles as the index into taskNames(), so ExportCameras must stand at
        // 18; a name inserted before it would shift it and those after it. `at` throws if the
        // table is too short.
        EXPECT_EQ(taskNames().at(static_cast<std::size_t>(c.type)), c.name);
        ParamMap map;
        task->saveParams(map);
        EXPECT_TRUE(map.empty()) << c.name;
        // Registered once: a second maker for the name is refused.
        EXPECT_FALSE(registerTaskMaker(c.name, [] { return std::shared_ptr<AbstractTask>(); }));
    }
}

}  // namespace camera_export_task_test
}  // namespace orb
