// Numbers at the edges of single precision, through `orbisculp --script`: the float arguments
// of the processing and export methods.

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

// A private home and no display, so that settings stay in the scratch folder.
std::vector<std::string> homeIn(const ScratchDirectory& dir) {
    std::filesystem::create_directories(dir / "home");
    return {"HOME=" + dir / "home",
            "XDG_CONFIG_HOME=" + dir / "home/.config",
            "XDG_DATA_HOME=" + dir / "home/.local/share",
            "DISPLAY=",
            "WAYLAND_DISPLAY=",
            "QT_QPA_PLATFORM="};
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

}  // namespace script_numbers_test
}  // namespace orb
