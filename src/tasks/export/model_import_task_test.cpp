/*
 * Tests the model import task end to end: small OBJ files are written to a scratch directory,
 * imported into a scene chunk, and the first frame's model is inspected. Successful imports are
 * judged by where the first vertex lands, failed ones by the message and by the old model still
 * being there. Table-driven cases build a new chunk per row, so one import cannot influence the
 * next. The last tests cover parameter refusal, path confinement and saving of defaults.
 */
#include "tasks/export/model_import_task.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "foundation/exceptions.h"
#include "foundation/testing/random_bytes.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tasks/export/export_tasks.h"
#include "tasks/export/testing/export_scene.h"
#include "tasks/network_base_path.h"
#include "tasks/task_registry.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace model_import_task_test {

using export_test::georeference;
using export_test::sceneChunk;

// One triangle with the given corners, as a hand-written OBJ.
void writeTriangle(const std::string& path, const std::vector<std::array<double, 3>>& corners) {
    std::ofstream out(path);
    // The stream's default of six significant digits would write 500001.9992 as 500002; twelve
    // keep the fraction the projected cases depend on.
    out.precision(12);
    for (const auto& c : corners) {
        out << "v " << c[0] << " " << c[1] << " " << c[2] << "\n";
    }
    out << "f 1 2 3\n";
}

// Looks at the first frame only, and needs that frame to exist and to hold a model.
std::shared_ptr<Mesh> meshOf(const Chunk& chunk) {
    return chunk.frames().front()->model()->mesh();
}

// Each row gives a file point and the internal point it must become, covering chunks with and
// without georeference, local and projected file systems, and shifts.
TEST(ModelImport, ReadsTheFileThroughTheChunkTransformAndShift) {
    ScratchDirectory dir;
    registerExportTasks();
    struct Case {
        bool georeferenced;
        const char* coordinates;
        std::vector<double> shift;
        std::array<double, 3> filePoint;
        std::array<double, 3> internal;  // where the file point must land
        double tol;
    };
    // UTM's scale on its central meridian is 0.9996; the scene's origin lies 100 m up.
    const std::vector<Case> cases = {
        {false, "LOCAL", {0, 0, 0}, {1, 2, 3}, {1, 2, 3}, 1e-6},
        {false, "EPSG::32633", {0, 0, 1}, {1, 2, 3}, {1, 2, 2}, 1e-6},
        {true, "LOCAL", {0, 0, 0}, {2, 0, 100}, {2, 0, 0}, 1e-4},
        {true, "EPSG::32633", {0, 0, 0}, {500001.9992, 5000000, 100}, {2, 0, 0}, 1e-3},
        {true, "EPSG::32633", {-500000, -5000000, 0}, {1.9992, 0, 101}, {2, 0, 1}, 1e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.coordinates) + (c.georeferenced ? " georeferenced" : ""));
        const auto chunk = sceneChunk();
        if (c.georeferenced) {
            georeference(*chunk);
        }
        const std::string file = dir / "Tri.OBJ";  // the extension chosen in capitals
        // Only the first corner is compared. The other two, one unit away along x and y, are there
        // to form a face, since a file without one is refused.
        writeTriangle(file, {c.filePoint,
                             {c.filePoint[0] + 1, c.filePoint[1], c.filePoint[2]},
                             {c.filePoint[0], c.filePoint[1] + 1, c.filePoint[2]}});
        // Created by name through the registry, which is why registerExportTasks has to run first.
        // This also takes the parameters through loadParams instead of setting the fields
        // directly.
        const auto task = createTask("ImportModel");
        ASSERT_TRUE(task);
        task->loadParams(ParamMap{{"path", Variant(file)},
                                  {"coordinates", Variant(c.coordinates)},
                                  {"shift", Variant(c.shift)}});
        task->applyToChunk(chunk, ProgressCallback());
        const auto mesh = meshOf(*chunk);
        ASSERT_TRUE(mesh);
        ASSERT_EQ(mesh->vertices.size(), 3u);
        ASSERT_EQ(mesh->faces.size(), 1u);
        const vector3<float> p = mesh->vertices[0].position;
        EXPECT_NEAR(p.x, c.internal[0], c.tol);
        EXPECT_NEAR(p.y, c.internal[1], c.tol);
        EXPECT_NEAR(p.z, c.internal[2], c.tol);
        EXPECT_EQ(chunk->frames().front()->model()->faceCount(), 1u);
    }
}

// A file that cannot be read, or a format without a reader, leaves the frame's model in place.
TEST(ModelImport, AFailedImportKeepsTheOldModel) {
    ScratchDirectory dir;
    {
        // The inner block closes the stream, so the text is on disk before the import opens it.
        // The face refers to vertex 7 while the file has two.
        std::ofstream out(dir / "broken.obj");
        out << "v 0 0 0\nv 1 0 0\nf 1 2 7\n";
    }
    {
        std::ofstream out(dir / "model.wrl");
        out << "#VRML V2.0 utf8\n";
    }
    struct Case {
        std::string path;
        const char* message;
    };
    // The first two rows have an extension that selects a reader and fail on the file itself. The
    // last two get no reader at all: format stays 0, and an empty path has no extension to go by.
    const std::vector<Case> cases = {
        {dir / "missing.obj", "Can't import model: "},
        {dir / "broken.obj", "Can't import model: "},
        {dir / "model.wrl", "Null reader"},
        {"", "Null reader"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto chunk = sceneChunk();
        const auto before = chunk->frames().front()->model();
        TaskImportModel task;
        task.path = c.path;
        try {
            task.applyToChunk(chunk, ProgressCallback());
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            // rfind with position 0 can match only at the start, so this is a prefix test; the
            // rest of the message depends on the path and reason.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
        // The pointer comparison shows the model was not replaced, and the vertex count shows it
        // was not altered in place.
        EXPECT_EQ(chunk->frames().front()->model(), before);
        EXPECT_EQ(chunk->frames().front()->model()->mesh()->vertices.size(), 9u);
    }
}

// A file the OBJ reader gets through without a face (empty, zeros, random bytes, vertices
// only) is no model: refused with the reason, the frame's model stays. One triangle is enough.
TEST(ModelImport, AFileWithoutFacesKeepsTheOldModel) {
    ScratchDirectory dir;
    const std::string noise = testing::randomBytes(4242, std::size_t{1} << 16);
    const std::string binary =
        "Can't read OBJ: the file holds binary data, not the text of an OBJ "
        "model";
    struct Case {
        const char* name;
        std::string bytes;
        bool taken;
        std::string reason;  // in brackets after the path
    };
    // Empty and points-only files are read without error and stopped by the task's own face check,
    // while zeros and noise are refused by the reader, hence the two reasons. The zeros use the
    // count constructor because a string literal would end at its first null byte.
    const Case cases[] = {
        {"empty.obj", "", false, "no faces in the file"},
        {"zeros.obj", std::string(4096, '\0'), false, binary},
        {"random.obj", noise, false, binary},
        {"points.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n", false, "no faces in the file"},
        {"triangle.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.write(c.name, c.bytes);
        const auto chunk = sceneChunk();
        const auto before = chunk->frames().front()->model();
        TaskImportModel task;
        task.path = file;
        // Stays empty when nothing is thrown, which is what the accepted case checks for.
        std::string message;
        try {
            task.applyToChunk(chunk, ProgressCallback());
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        const auto after = chunk->frames().front()->model();
        if (c.taken) {
            EXPECT_EQ(message, "");
            ASSERT_NE(after, before);
            EXPECT_EQ(after->mesh()->faces.size(), 1u);
            continue;
        }
        EXPECT_EQ(message, "Can't import model: " + file + " (" + c.reason + ")");
        EXPECT_EQ(after, before);
        EXPECT_EQ(after->mesh()->faces.size(), 8u);
    }
}

TEST(ModelImport, ParametersRefusedAndConfined) {
    ScratchDirectory dir;
    const PathRoot root{dir.path()};
    struct Refusal {
        const char* key;
        Variant value;
        const char* what;
    };
    // One bad value per parameter: a format number beyond the accepted range, a coordinate system
    // text cut short, and a path that climbs out of the root with "..".
    const std::vector<Refusal> refusals = {
        {"format", Variant(99), "format 99"},
        {"coordinates", Variant("GEOGCS[unfinished"), "an unreadable coordinate system"},
        {"path", Variant(dir / "../model.obj"), "a path leaving the root"},
    };
    for (const Refusal& r : refusals) {
        TaskImportModel target;
        testing::expectRefused(target, ParamMap{{r.key, r.value}}, r.key, r.what, root);
    }
    // Set in code, a path outside the network root is refused when the task runs.
    const ScopedNetworkBasePath guard(dir / "root");
    const auto chunk = sceneChunk();
    const auto before = chunk->frames().front()->model();
    TaskImportModel task;
    task.path = dir / "outside.obj";
    // The file exists and holds a good triangle, so the exception can come only from its location.
    writeTriangle(task.path, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    EXPECT_THROW(task.applyToChunk(chunk, ProgressCallback()), task_parameter_error);
    EXPECT_EQ(chunk->frames().front()->model(), before);
}

// The first save must write nothing, which leaves the map empty for the second. After that only
// the changed shift may appear.
TEST(ModelImport, SavesOnlyWhatDiffersFromTheDefault) {
    TaskImportModel task;
    ParamMap map;
    task.saveParams(map);
    EXPECT_TRUE(map.empty());
    task.shift = {0, 0, 1};
    task.saveParams(map);
    EXPECT_TRUE(map.count("shift"));
    EXPECT_FALSE(map.count("format"));
}

}  // namespace model_import_task_test
}  // namespace orb
