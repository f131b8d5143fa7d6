// Saving and reopening projects from a script, as a user writes one and runs it through
// `orbisculp --script`: what the script made comes back from a project (".orx") and from an
// archive (".orz"), and an archive that has no place for something refuses the save, saying so.
// unzip and xmllint read the archive the script wrote.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/testing/program_runner.h"
#include "app/testing/tool_runs.h"
#include "foundation/testing/test_scratch_directory.h"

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

TEST(ScriptSave, WhatAScriptMadeComesBackFromProjectAndArchive) {
    ScratchDirectory dir;
    const std::string script = dir.write("save.py", kScript);
    std::filesystem::create_directories(dir / "home");
    const ProgramResult r =
        runProgram({"--script", script, dir.path()}, dir.path(),
                   {"HOME=" + dir / "home", "XDG_CONFIG_HOME=" + dir / "home/.config",
                    "XDG_DATA_HOME=" + dir / "home/.local/share", "DISPLAY=", "QT_QPA_PLATFORM="},
                   120s);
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

}  // namespace script_save_test
}  // namespace orb
