// Saving and reopening projects from a script, as a user writes one and runs it through
// `orbisculp --script`: what the script made comes back from a project (".orx") and from an
// archive (".orz"), an archive that has no place for something refuses the save, saying so, and
// a project missing a file it relies on refuses it, changing nothing, with a way out that works.
// unzip and xmllint read the archive the script wrote.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/registrations.h"
#include "app/testing/program_runner.h"
#include "app/testing/tool_runs.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/testing/test_scratch_directory.h"
#include "mesh/generation/testing/dense_fixtures.h"
#include "project/loading/workspace.h"

namespace orb {
namespace script_save_test {

using ::testing::HasSubstr;
using testing::haveTool;
using testing::ProgramResult;
using testing::quoted;
using testing::runProgram;
using testing::runTool;
using namespace std::chrono_literals;

const char* const kScript = R"(
import io, os, sys
import Orbisculp as O
folder = sys.argv[1]
doc = O.app.document

def save_said(document, path):
    said, sys.stderr = sys.stderr, io.StringIO()
    try:
        return document.save(path), sys.stderr.getvalue()
    finally:
        said, sys.stderr = sys.stderr, said

def reopened(path):
    other = O.Document()
    assert other.open(path), path
    return other

chunk = doc.addChunk()
sensor = chunk.addSensor()
sensor.antenna.location = O.Vector([0.25, -0.5, 1.5])  # estimated only; the reference stays 0
for label in ["IMG_10", "IMG_2", "IMG_3"]:
    camera = chunk.addCamera()
    camera.sensor = sensor
    camera.label = label
chunk.shapes = O.Shapes()
field = chunk.shapes.addShape()
field.label = "boundary"
field.type = O.Shape.Type.Polygon
field.vertices = [O.Vector([0, 0, 0]), O.Vector([10, 0, 0]), O.Vector([10, 5, 0])]
chunk.model = O.Model()

# The archive first: a script's document goes on with the file it saved, so the project is then
# saved from the document the archive gave back.
for name in ["site.orz", "site.orx"]:
    path = os.path.join(folder, name)
    saved, said = save_said(doc, path)
    assert saved, (name, said)
    back = reopened(path)
    c = back.chunk
    assert c.shapes is not None and len(c.shapes.shapes) == 1, (name, c.shapes)
    assert c.shapes.shapes[0].label == "boundary", name
    assert len(c.shapes.shapes[0].vertices) == 3, name
    assert c.model is not None and len(c.model.vertices) == 0, (name, c.model)
    assert list(c.sensors[0].antenna.location) == [0.25, -0.5, 1.5], (name, c.sensors[0].antenna.location)
    assert [x.label for x in c.cameras] == ["IMG_10", "IMG_2", "IMG_3"], [x.label for x in c.cameras]
    back = None
    print(name, "kept")

# An opened archive, a camera renamed, saved in place: the camera keeps its place.
archive = reopened(os.path.join(folder, "site.orz"))
archive.chunk.cameras[0].label = "renamed"
saved, said = save_said(archive, archive.path)
assert saved, said
archive = reopened(os.path.join(folder, "site.orz"))
order = [x.label for x in archive.chunk.cameras]
assert order == ["renamed", "IMG_2", "IMG_3"], order
archive = None
print("order kept")

# An empty orthomosaic: kept by a project, refused by an archive, which has no place for it.
doc.chunk.orthomosaic = O.Orthomosaic()
saved, said = save_said(doc, os.path.join(folder, "mosaic.orz"))
assert not saved and "archives (.orz) have no place for orthomosaics" in said, said
assert not os.path.exists(os.path.join(folder, "mosaic.orz"))
saved, said = save_said(doc, os.path.join(folder, "mosaic.orx"))
assert saved, said
back = reopened(os.path.join(folder, "mosaic.orx"))
assert back.chunk.orthomosaic is not None
print("orthomosaic said")
)";

// Runs `text` as the script `name` in `dir`, headless, with a home of its own under `dir`.
ProgramResult runScript(const ScratchDirectory& dir, const std::string& name, const char* text) {
    const std::string script = dir.write(name, text);
    std::filesystem::create_directories(dir / "home");
    return runProgram(
        {"--script", script, dir.path()}, dir.path(),
        {"HOME=" + dir / "home", "XDG_CONFIG_HOME=" + dir / "home/.config",
         "XDG_DATA_HOME=" + dir / "home/.local/share", "DISPLAY=", "QT_QPA_PLATFORM="},
        120s);
}

TEST(ScriptSave, WhatAScriptMadeComesBackFromProjectAndArchive) {
    ScratchDirectory dir;
    const ProgramResult r = runScript(dir, "save.py", kScript);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("site.orx kept"));
    EXPECT_THAT(r.out, HasSubstr("site.orz kept"));
    EXPECT_THAT(r.out, HasSubstr("order kept"));
    EXPECT_THAT(r.out, HasSubstr("orthomosaic said"));

    // The archive as independent tools read it: the shapes are a member of their own, named by
    // the frame, and hold the script's shape; the empty model has its (empty) mesh member.
    for (const char* tool : {"unzip", "xmllint"}) {
        if (!haveTool(tool)) {
            GTEST_SKIP() << tool << " is not installed: the archive was not checked by it";
        }
    }
    const std::string archive = quoted(dir / "site.orz");
    const auto listing = runTool("unzip -Z1 " + archive);
    ASSERT_EQ(listing.status, 0) << listing.output;
    EXPECT_EQ(listing.output, "doc.xml\nmodel0.ply\nshapes0.xml\n");
    const auto named = runTool("unzip -p " + archive +
                               " doc.xml | xmllint --xpath 'string(//frame/shapes/@path)' -");
    EXPECT_EQ(named.output, "shapes0.xml\n");
    const auto label = runTool("unzip -p " + archive +
                               " shapes0.xml | xmllint --xpath 'string(//shape/@label)' -");
    EXPECT_EQ(label.output, "boundary\n");
    const auto antenna = runTool("unzip -p " + archive +
                                 " doc.xml | xmllint --xpath 'string(//antenna/location/@z)' -");
    EXPECT_EQ(antenna.output, "1.5\n");
}

// The script of the refused save: the project opened, its chunk renamed; the save in place and
// the save under a new name (into a new folder) are refused while the node file is missing, each
// changing no file of the project and making none of the copy; the dense cloud removed, the save
// in place goes through, and so does the one under the new name.
const char* const kRefusedScript = R"(
import hashlib, io, os, sys
import Orbisculp as O
folder = sys.argv[1]
doc = O.app.document

def save_said(*path):
    said, sys.stderr = sys.stderr, io.StringIO()
    try:
        return doc.save(*path), sys.stderr.getvalue()
    finally:
        said, sys.stderr = sys.stderr, said

def files(root):
    """The project's files (its project file and data folder) by path, with their digests."""
    out = {}
    paths = [os.path.join(root, "site.orx")]
    for base, _, names in os.walk(os.path.join(root, "site.files")):
        paths += [os.path.join(base, name) for name in names]
    for path in paths:
        with open(path, "rb") as f:
            out[os.path.relpath(path, root)] = hashlib.sha256(f.read()).hexdigest()
    return out

assert doc.open(os.path.join(folder, "site.orx"))
doc.chunk.label = "edited"
before = files(folder)
saved, said = save_said()
assert not saved, said
print("in place:", said.strip())
after = files(folder)
assert after == before, sorted(set(after.items()) ^ set(before.items()))
copy = os.path.join(folder, "copy")
os.mkdir(copy)
saved, said = save_said(os.path.join(copy, "new.orx"))
assert not saved, said
print("new name:", said.strip())
assert os.listdir(copy) == [], os.listdir(copy)
assert files(folder) == before, "the save under a new name changed the project"
doc.chunk.dense_cloud = None
saved, said = save_said()
assert saved, said
other = O.Document()
assert other.open(os.path.join(folder, "site.orx"))
assert other.chunk.label == "edited" and other.chunk.dense_cloud is None
saved, said = save_said(os.path.join(copy, "new.orx"))
assert saved, said
assert other.open(os.path.join(copy, "new.orx")) and other.chunk.label == "edited"
print("saved without the cloud")
)";

// A project whose dense cloud's node file another program removed: a script's save in place and
// under a new name are refused, each with the file, why and the ways out, leaving every file as
// it was; one way out it names, the dense cloud removed, lets the save through.
TEST(ScriptSave, ARefusedSaveChangesNoFileAndTheWayOutItNamesWorks) {
    registerProcessingLibraries();
    ScratchDirectory dir;
    {
        auto w = std::make_shared<Workspace>();
        auto chunk = Chunk::create();
        chunk->addFrame();
        std::vector<dense_fixtures::Input> points;
        for (int i = 0; i < 200; ++i) {
            points.push_back(dense_fixtures::oriented(0.01 * i, 0.02 * (i % 7), 0, 0, 0, 1));
        }
        chunk->frameAt(0)->setDenseCloud(dense_fixtures::cloudOf(points, 0.01, 0));
        ASSERT_TRUE(w->insertChunkWithKey(0, chunk));
        ASSERT_NE(w->saveAll(dir / "site.orx", ProgressCallback()), nullptr);
    }
    std::string node;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "site.files")) {
        if (entry.path().extension() == ".oc3") {
            node = entry.path().string();
        }
    }
    ASSERT_NE(node, "");
    std::filesystem::remove(node);
    const ProgramResult r = runScript(dir, "refused.py", kRefusedScript);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string said = "Can't save project: " + node +
                             ": it is missing (another program removed it); put the file back, "
                             "or remove the dense cloud of chunk \"edited\", then save again";
    EXPECT_THAT(r.out, HasSubstr("in place: Error: " + said));
    EXPECT_THAT(r.out, HasSubstr("new name: Error: " + said));
    EXPECT_THAT(r.out, HasSubstr("saved without the cloud"));
}

}  // namespace script_save_test
}  // namespace orb
