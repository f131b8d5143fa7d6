// Meshes built as a script builds them, through the Orbisculp module under `orbisculp --script`
// on the sample scene: the generator each surface type and interpolation mode gets, the target
// the presets give, and the vertex colours, read back from the exported PLY files by Open3D and
// compared with the exported clouds.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/testing/program_runner.h"
#include "app/testing/tool_runs.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace model_script_test {

using ::testing::HasSubstr;
using testing::ProgramResult;
using testing::quoted;
using testing::runProgram;
using testing::runTool;
using namespace std::chrono_literals;

// The sample scene of the README's example (its views from the test data cache, or rendered by
// it), aligned and given a dense cloud; then a mesh of each kind, each checked in the script as
// a user would look at it, and exported with its colours.
const char* const kScript = R"(
import contextlib, io, os, sys
import Orbisculp as O
folder, examples = sys.argv[1], sys.argv[2]
sys.dont_write_bytecode = True  # nothing of it in the source tree
sys.path.insert(0, examples)
import process_photos as example

doc = O.app.document
chunk = doc.addChunk()
assert chunk.addPhotos(example.sample_photos(example.OutputClaim(folder, [example.RENDERED])))
assert chunk.matchPhotos(accuracy=O.MediumAccuracy, preselection=O.GenericPreselection)
assert chunk.alignCameras() and chunk.buildDenseCloud(quality=O.LowQuality)
assert chunk.exportPoints(os.path.join(folder, "dense.ply"), source=O.DenseCloudData)
assert chunk.exportPoints(os.path.join(folder, "tie.ply"), source=O.PointCloudData)

def build(name, **kwargs):
    said = io.StringIO()
    with contextlib.redirect_stdout(said):
        assert chunk.buildModel(**kwargs), name
    model = chunk.model
    colours = [tuple(model.vertices[i].color)[:3] for i in range(len(model.vertices))]
    assert colours and (0, 0, 0) not in colours, name
    assert chunk.exportModel(os.path.join(folder, name + ".ply"), texture=False, normals=False,
                             colors=True)
    print("%s: %d faces, target %s" % (name, len(model.faces), model.meta["model/mesh_face_count"]))
    return said.getvalue()

# Interpolation disabled: the moving least squares surface, decimated to the low preset, keeps
# its own colours; left whole it is coloured again. Enabled: Poisson.
said = build("mls", surface=O.Arbitrary, interpolation=O.DisabledInterpolation,
             face_count=O.LowFaceCount)
assert "block size: " in said and "Tree depth: " not in said, said
assert "decimating mesh (" in said and "Calculating vertex colors..." not in said, said
said = build("mls_whole", surface=O.Arbitrary, interpolation=O.DisabledInterpolation,
             face_count=0)
assert "decimating mesh (" not in said and "Calculating vertex colors..." in said, said
said = build("poisson", surface=O.Arbitrary, interpolation=O.EnabledInterpolation,
             face_count=O.LowFaceCount)
assert "Tree depth: " in said and "block size: " not in said, said
# A height field from the tie points: never decimated, coloured from the tracks; its high preset
# counts the valid tie points inside the region.
said = build("tie_field", surface=O.HeightField, interpolation=O.Extrapolated,
             source=O.PointCloudData, face_count=O.HighFaceCount)
assert "decimating mesh (" not in said and "Calculating vertex colors..." in said, said
region = chunk.region
inside = 0
for p in chunk.point_cloud.points:
    if not p.valid:
        continue
    d = [p.coord[k] - region.center[k] for k in range(3)]
    q = [sum(region.rot[k, i] * d[k] for k in range(3)) for i in range(3)]
    inside += all(abs(q[i]) <= region.size[i] / 2 for i in range(3))
high = 90000 if inside < 450000 else inside // 5
assert chunk.model.meta["model/mesh_face_count"] == str(high), (inside, chunk.model.meta["model/mesh_face_count"])
print("models ok")
)";

// For each mesh PLY after the cloud PLY: how far its vertex colours lie from the mean colour of
// the eight cloud points nearest each vertex (median and 90th percentile of the largest channel
// difference), over the vertices within three median spacings of the cloud, as Open3D reads the
// files. Prints "<file> <vertices> <black> <median> <p90>".
const char* const kColourCheck = R"(
import sys, numpy as np, open3d as o3d
cloud = o3d.io.read_point_cloud(sys.argv[1])
colours = np.asarray(cloud.colors) * 255
assert len(colours) == len(cloud.points) > 0, "the cloud has no colours"
tree = o3d.geometry.KDTreeFlann(cloud)
for path in sys.argv[2:]:
    mesh = o3d.io.read_triangle_mesh(path)
    v, c = np.asarray(mesh.vertices), np.asarray(mesh.vertex_colors) * 255
    if len(v) == 0 or len(c) != len(v):
        print(path, len(v), -1, -1, -1)
        continue
    diff, dist = [], []
    for i in range(len(v)):
        _, near, d2 = tree.search_knn_vector_3d(v[i], 8)
        diff.append(np.abs(c[i] - colours[np.asarray(near)].mean(axis=0)).max())
        dist.append(d2[0] ** 0.5)
    diff, dist = np.array(diff), np.array(dist)
    near = diff[dist <= 3 * np.median(dist)]
    print(path, len(v), int((c.sum(axis=1) == 0).sum()), np.median(near), np.percentile(near, 90))
)";

struct ColourFigures {
    long vertices = 0;
    long black = 0;
    double median = 0;
    double p90 = 0;
};

// The lines of kColourCheck by file name.
std::map<std::string, ColourFigures> colourFigures(const std::string& output) {
    std::map<std::string, ColourFigures> figures;
    std::istringstream lines(output);
    std::string path;
    ColourFigures f;
    while (lines >> path >> f.vertices >> f.black >> f.median >> f.p90) {
        figures[std::filesystem::path(path).stem().string()] = f;
    }
    return figures;
}

TEST(ModelScript, EachSurfaceHasItsGeneratorAndItsFileCarriesTheCloudsColours) {
    if (runTool("/usr/bin/python3 -c 'import numpy, open3d'").status != 0) {
        GTEST_SKIP() << "/usr/bin/python3 cannot import Open3D (python3-open3d, python3-numpy)";
    }
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "home");
    const std::string script = dir.write("models.py", kScript);
    const ProgramResult r = runProgram(
        {"--script", script, dir.path(), testing::examplesFolder()}, dir.path(),
        {"HOME=" + dir / "home", "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}, 600s);
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.exitCode, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0)
                             << r.err;
    EXPECT_THAT(r.out, HasSubstr("models ok"));
    EXPECT_THAT(r.out, HasSubstr("mls: 20000 faces, target 20000"));

    const std::string check = dir.write("colours.py", kColourCheck);
    const auto measure = [&](const std::string& cloud, const std::vector<std::string>& meshes) {
        std::string command = "/usr/bin/python3 " + quoted(check) + " " + quoted(dir / cloud);
        for (const std::string& m : meshes) {
            command += " " + quoted(dir / (m + ".ply"));
        }
        const testing::ToolRun run = runTool(command + " 2>&1");
        EXPECT_EQ(run.status, 0) << run.output;
        return colourFigures(run.output);
    };
    // The scene's texture changes within a few points, which bounds how close any colouring
    // comes; one colour for every vertex (the mean of the cloud) lies at a median of 14 and a
    // 90th percentile of 34 from the dense cloud, 18 and 37 from the tie points. The colourings
    // lie at about 5 and 12, 8 and 19.
    const auto fromCloud = measure("dense.ply", {"mls", "mls_whole", "poisson"});
    const auto fromTracks = measure("tie.ply", {"tie_field"});
    const struct {
        const char* name;
        double median, p90;
    } limits[] = {{"mls", 8, 20}, {"mls_whole", 8, 20}, {"poisson", 8, 20}, {"tie_field", 11, 26}};
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit.name);
        const auto& figures = std::string(limit.name) == "tie_field" ? fromTracks : fromCloud;
        ASSERT_EQ(figures.count(limit.name), 1u);
        const ColourFigures& f = figures.at(limit.name);
        EXPECT_GT(f.vertices, 1000);
        EXPECT_EQ(f.black, 0);
        EXPECT_LE(f.median, limit.median);
        EXPECT_LE(f.p90, limit.p90);
    }
}

}  // namespace model_script_test
}  // namespace orb
