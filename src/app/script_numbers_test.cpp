// Numbers at the edges of single precision, through `orbisculp --script`: the float arguments
// of the processing and export methods, and a model's area and volume far from the origin.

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
namespace script_numbers_test {

using ::testing::HasSubstr;
using testing::ProgramResult;
using testing::quoted;
using testing::runProgram;
using testing::runTool;
using testing::ToolRun;
using namespace std::chrono_literals;

std::vector<std::string> homeIn(const ScratchDirectory& dir) {
    return testing::privateHomeIn(dir.path());
}

ProgramResult runScript(const ScratchDirectory& dir, const std::string& body) {
    const std::string script = dir.write("numbers.py", body);
    return runProgram({"--script", script, dir.path()}, dir.path(), homeIn(dir), 120s);
}

// A DEM that GDAL wrote: contours at an interval of 3.4e38 and between -3.4e38 and 3.4e38 are
// built, and the DEM is exported with 3.4e38 as its no-data value, which GDAL reads back; 3.5e38
// in any of them, or as the tie points' error, is refused by the argument's name before anything
// runs, and writes no file.
TEST(ScriptNumbers, FloatArgumentsTakeWhatFloatHoldsAndRefuseTheRestByTheirNames) {
    ScratchDirectory dir;
    (void)dir.write("dem.asc",
                    "ncols 4\nnrows 4\nxllcorner 500000\nyllcorner 4000000\ncellsize 10\n"
                    "NODATA_value -9999\n1 2 3 4\n2 3 4 5\n3 4 5 6\n4 5 6 7\n");
    const ToolRun made = runTool("gdal_translate -q -of GTiff -ot Float32 -a_srs EPSG:32633 " +
                                 quoted(dir / "dem.asc") + " " + quoted(dir / "dem.tif"));
    ASSERT_EQ(made.status, 0) << "gdal_translate (gdal-bin) is needed: " << made.output;
    const ProgramResult r = runScript(dir, R"(
import Orbisculp as O, os, sys
folder = sys.argv[1]
doc = O.app.document
chunk = doc.addChunk()
assert doc.save(os.path.join(folder, "project.orx"))
assert chunk.importDem(os.path.join(folder, "dem.tif"))
kept, refused = os.path.join(folder, "kept.tif"), os.path.join(folder, "refused.tif")

def limit(name, x):
    return "%s must be between -3.4028234663852886e+38 and 3.4028234663852886e+38, not %r" % (
        name, x)

cases = [
    (lambda: chunk.buildContours(interval=3.4e38), True),
    (lambda: chunk.buildContours(min_value=-3.4e38, max_value=3.4e38), True),
    (lambda: chunk.exportDem(kept, nodata=3.4e38), True),
    (lambda: chunk.buildContours(interval=3.5e38), limit("interval", 3.5e38)),
    (lambda: chunk.buildContours(min_value=-3.5e38), limit("min_value", -3.5e38)),
    (lambda: chunk.buildContours("elevation", 1, 2, 3.5e38), limit("max_value", 3.5e38)),
    (lambda: chunk.buildPoints(error=3.5e38), limit("error", 3.5e38)),
    (lambda: chunk.exportDem(refused, nodata=-3.5e38), limit("nodata", -3.5e38)),
]
for i, (call, expected) in enumerate(cases):
    try:
        got = call()
    except OverflowError as e:
        got = str(e)
    assert got == expected, (i, got, expected)
assert not os.path.exists(refused)
print("float arguments ok")
)");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("float arguments ok"));
    const ToolRun info = runTool("gdalinfo " + quoted(dir / "kept.tif"));
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_THAT(info.output, HasSubstr("NoData Value=3.4e+38"));
}

// Models imported from OBJ files and measured in a chunk of unit scale: a triangle with legs of
// 1e20 (inside float's range; its area was infinite) and a flat closed solid 1 km across at UTM
// coordinates, whose volume lost metres in single precision. Both measure as the script computes
// them in double from the vertices the model holds.
TEST(ScriptNumbers, FarModelsMeasureTheAreaAndVolumeTheirVerticesGive) {
    ScratchDirectory dir;
    const ProgramResult r = runScript(dir, R"(
import Orbisculp as O, math, os, sys
folder = sys.argv[1]
doc = O.app.document
models = {
    "far.obj": ("v 0 0 0\nv 1e20 0 0\nv 0 1e20 0\nf 1 2 3\n", False),
    "flat.obj": ("v 500000 4000000 300\nv 501000.3 4000020.7 300.01\n"
                 "v 500310.1 4000950.9 300.02\nv 500400.2 4000380.6 300.05\n"
                 "f 1 3 2\nf 1 2 4\nf 2 3 4\nf 1 4 3\n", True),
}
failures = []
for name, (text, closed) in sorted(models.items()):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    chunk = doc.addChunk()
    assert chunk.importModel(path), name
    chunk.transform.matrix = O.Matrix.Diag((1, 1, 1, 1))
    m = chunk.model
    v = [tuple(x.coord) for x in m.vertices]
    o = v[0]
    area = volume = 0.0
    for face in m.faces:
        p = [[a - b for a, b in zip(v[i], o)] for i in face.vertices]
        u = [p[1][k] - p[0][k] for k in range(3)]
        w = [p[2][k] - p[0][k] for k in range(3)]
        c = [u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]]
        area += math.sqrt(sum(x * x for x in c)) / 2
        q = [p[1][1] * p[2][2] - p[1][2] * p[2][1], p[1][2] * p[2][0] - p[1][0] * p[2][2],
             p[1][0] * p[2][1] - p[1][1] * p[2][0]]
        volume += sum(p[0][k] * q[k] for k in range(3)) / 6
    measured = (m.area(), m.volume())
    print("%s: area %.17g volume %.17g" % (name, measured[0], measured[1]))
    if not abs(measured[0] - area) <= 1e-12 * area:
        failures.append("%s: area %r, %r in double" % (name, measured[0], area))
    if closed and not (volume > 0 and abs(measured[1] - volume) <= 1e-9 * volume):
        failures.append("%s: volume %r, %r in double" % (name, measured[1], volume))
    if not closed and measured[1] != 0:
        failures.append("%s: volume %r of an open surface" % (name, measured[1]))
assert not failures, "\n".join(failures)
print("far models ok")
)");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("far models ok"));
}

}  // namespace script_numbers_test
}  // namespace orb
