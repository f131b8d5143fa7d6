// Raster exports whose plan no disk or writer holds, asked for by a script as a user writes it
// (`orbisculp --script`): each is refused before a byte is written, naming the file, its size in
// cells and the cause, and the script goes on. The program runs under a file size limit, so that
// an export the plan let through would fail within megabytes rather than fill the disk.
// Compressed exports are judged at the least their cells can take, on a small disk of their own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/testing/program_runner.h"
#include "app/testing/running_program.h"
#include "app/testing/tool_runs.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace script_raster_plans_test {

using testing::canMountADiskOfItsOwn;
using ::testing::HasSubstr;
using testing::ProgramResult;
using testing::quoted;
using testing::runOnADiskOfItsOwn;
using testing::runTool;
using testing::ToolRun;
using namespace std::chrono_literals;

// The largest file the program may write: a refused export writes none, the project a few kB.
constexpr const char* kFileSizeLimit = "--fsize=67108864";

// The DEM of the sample's size: 39 x 39 cells of 0.25 m (9.75 m a side) in UTM 33N, written by
// GDAL, imported into a saved project; then each export of the script's table.
TEST(ScriptRasterPlans, ExportsNoDiskOrWriterHoldsAreRefusedBeforeAByte) {
    ScratchDirectory dir;
    std::string grid =
        "ncols 39\nnrows 39\nxllcorner 500000\nyllcorner 4000000\ncellsize 0.25\n"
        "NODATA_value -9999\n";
    for (int r = 0; r < 39; ++r) {
        for (int c = 0; c < 39; ++c) {
            grid += std::to_string(100 + r * 0.1 + c * 0.05) + (c < 38 ? " " : "\n");
        }
    }
    (void)dir.write("dem.asc", grid);
    const ToolRun made = runTool("gdal_translate -q -of GTiff -ot Float32 -a_srs EPSG:32633 " +
                                 quoted(dir / "dem.asc") + " " + quoted(dir / "dem.tif"));
    ASSERT_EQ(made.status, 0) << "gdal_translate (gdal-bin) is needed: " << made.output;
    const std::string script = dir.write("plans.py", R"(
import Orbisculp as O, os, sys
folder = sys.argv[1]
doc = O.app.document
chunk = doc.addChunk()
assert doc.save(os.path.join(folder, "project.orx"))
assert chunk.importDem(os.path.join(folder, "dem.tif"))
out = os.path.join(folder, "out")
os.mkdir(out)
cases = [
    ("dem.tif", dict(dx=1e-7, dy=1e-7)),
    ("dem.tif", dict(dx=1e-300, dy=1e-300)),
    ("dem.tif", dict(dx=1e-3, dy=1e-3, blockw=1, blockh=1)),
    ("dem.xyz", dict(format="xyz", dx=5e-4, dy=5e-4)),
    ("dem.tif", dict(dx=-1.0, dy=-1.0)),
    ("dem.tif", dict(dx=float("nan"), dy=float("nan"))),
]
for name, kw in cases:
    print("%s %r: %s" % (name, sorted(kw.items()), chunk.exportDem(os.path.join(out, name), **kw)),
          flush=True)
print("left:", sorted(os.listdir(out)))
# A plan that fits is written: the DEM at its own cells.
assert chunk.exportDem(os.path.join(out, "kept.tif"))
print("plans ok")
)");
    testing::RunningProgram program(
        "/usr/bin/prlimit",
        {kFileSizeLimit, testing::programPath(), "--script", script, dir.path()}, dir.path(),
        testing::privateHomeIn(dir.path()));
    const ProgramResult r = program.wait(120s);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("left: []\n"));
    EXPECT_THAT(r.out, HasSubstr("plans ok"));
    const std::string out = dir / "out";
    // Each refusal, in the order asked; the free space is the machine's own.
    const std::vector<std::string> said = {
        "Error: " + out +
            "/dem.tif of 97500000 x 97500000 cells refused: it would take at least 160 TB "
            "compressed, more than the ",
        "Error: " + out +
            "/dem.tif refused: its cells of 1e-300 x 1e-300 in WGS 84 / UTM zone 33N are no "
            "ground distance: a side would count 9.75e+300 of them, more than 4294967295\n",
        "Error: " + out +
            "/dem.tif of 9750 x 9750 cells refused: its tiles of 1 x 1 cells make 9750 x 9750 "
            "files, more than the 262144 one export writes (choose larger tiles)\n",
        // Past the cells a block read whole may hold, and 3.8 GB of text: which of the two is
        // said first depends on the machine's disk.
        "Error: " + out + "/dem.xyz of 19500 x 19500 cells refused: ",
        "Error: Invalid parameter \"resolution_x\": -1 is outside 0 to 1e+12\n",
        "Error: Invalid parameter \"resolution_x\": nan is outside 0 to 1e+12\n",
    };
    std::size_t at = 0;
    for (const std::string& s : said) {
        const std::size_t found = r.err.find(s, at);
        EXPECT_NE(found, std::string::npos) << s << "\nin:\n" << r.err;
        at = found == std::string::npos ? at : found + s.size();
    }
    EXPECT_THAT(r.err, HasSubstr(" free on the disk of " + out + "/\n"));
    EXPECT_EQ(r.out.find(": True"), std::string::npos) << r.out;
}

// A DEM of 39 x 39 cells of 0.25 m in UTM 33N, each height given by `height` (row, column),
// written by GDAL as `name` in the folder.
void writeDem(const ScratchDirectory& dir, const std::string& name, double (*height)(int, int)) {
    std::string grid =
        "ncols 39\nnrows 39\nxllcorner 500000\nyllcorner 4000000\ncellsize 0.25\n"
        "NODATA_value -9999\n";
    for (int r = 0; r < 39; ++r) {
        for (int c = 0; c < 39; ++c) {
            grid += std::to_string(height(r, c)) + (c < 38 ? " " : "\n");
        }
    }
    (void)dir.write(name + ".asc", grid);
    const ToolRun made = runTool("gdal_translate -q -of GTiff -ot Float32 -a_srs EPSG:32633 " +
                                 quoted(dir / (name + ".asc")) + " " + quoted(dir / name));
    ASSERT_EQ(made.status, 0) << "gdal_translate (gdal-bin) is needed: " << made.output;
}

// DEM exports from a script, to a folder that is a disk of 8 MB of its own (a tmpfs the program
// mounts in a mount namespace of its own): a flat DEM at 5 mm cells as an LZW TIFF (20 MB of
// floats with its reduced levels, some 80 kB written) is written, where its uncompressed size
// was refused; the same as BIL is refused at its size, and at 0.1 mm cells as LZW at the least
// it could take. A sloping DEM at 5 mm cells, which its floor lets through and the disk cannot
// hold, is stopped by its watch before the disk is full (its reserve kept free for other
// writers), and leaves the file it would have replaced as it was, and no temporary.
TEST(ScriptRasterPlans, CompressedExportsAreJudgedAtTheLeastTheyTakeOnASmallDisk) {
    if (!canMountADiskOfItsOwn()) {
        GTEST_SKIP() << "a disk of the test's own needs unshare -m (util-linux) and the right to "
                        "mount (root, or user namespaces)";
    }
    ScratchDirectory dir;
    writeDem(dir, "flat.tif", [](int, int) { return 100.0; });
    writeDem(dir, "slope.tif", [](int r, int c) { return 100 + r * 0.1 + c * 0.05; });
    const std::string out = dir / "out";
    const std::string script = dir.write("small_disk.py", R"(
import Orbisculp as O, os, sys
folder = sys.argv[1]
out = os.path.join(folder, "out")
doc = O.app.document
flat = doc.addChunk()
slope = doc.addChunk()
assert doc.save(os.path.join(folder, "project.orx"))
assert flat.importDem(os.path.join(folder, "flat.tif"))
assert slope.importDem(os.path.join(folder, "slope.tif"))
def export(chunk, name, **kw):
    ok = chunk.exportDem(os.path.join(out, name), **kw)
    print("%s: %s" % (name, ok), flush=True)
# The file a later export must leave as it was: the slope at its own cells.
export(slope, "kept.tif")
kept = open(os.path.join(out, "kept.tif"), "rb").read()
export(flat, "flat.tif", dx=0.005, dy=0.005)
export(flat, "flat.bil", format="bil", dx=0.005, dy=0.005)
export(flat, "flat-fine.tif", dx=1e-4, dy=1e-4)
export(slope, "kept.tif", dx=0.005, dy=0.005)
print("kept as it was:", open(os.path.join(out, "kept.tif"), "rb").read() == kept)
print("left:", sorted(os.listdir(out)))
)");
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    const ProgramResult r = runOnADiskOfItsOwn(dir.path(), out, 8388608,
                                               {"/usr/bin/prlimit", kFileSizeLimit}, script, 120s);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> printed = {"\nkept.tif: True\n",
                                              "\nflat.tif: True\n",
                                              "\nflat.bil: False\n",
                                              "\nflat-fine.tif: False\n",
                                              "\nkept.tif: False\n",
                                              "\nkept as it was: True\n",
                                              "\nleft: ['flat.tif', 'kept.tif']\n"};
    std::size_t line = 0;
    for (const std::string& p : printed) {
        const std::size_t found = r.out.find(p, line);
        EXPECT_NE(found, std::string::npos) << p << "\nin:\n" << r.out;
        line = found == std::string::npos ? line : found + p.size() - 1;
    }
    const std::vector<std::string> said = {
        "Error: " + out +
            "/flat.bil of 1950 x 1950 cells refused: it would take 15.2 MB uncompressed, more "
            "than the ",
        "Error: " + out +
            "/flat-fine.tif of 97500 x 97500 cells refused: it would take at least 160 MB "
            "compressed, more than the ",
        "Error: " + out + "/kept.tif of 1950 x 1950 cells refused: with ",
        " kept free for other writers; at that compression it would take about ",
    };
    std::size_t at = 0;
    for (const std::string& s : said) {
        const std::size_t found = r.err.find(s, at);
        EXPECT_NE(found, std::string::npos) << s << "\nin:\n" << r.err;
        at = found == std::string::npos ? at : found + s.size();
    }
    // The disk was the program's own: nothing of it is left in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(out));
}

// A script's start on a disk of its own (its folder the first argument, "out" the disk): a
// chunk of the DEM "slope.tif", saved, an earlier export's "out/dem.tif", and free(), the bytes
// free on the disk now.
const std::string kEarlierDemBesideItsChunk = std::string(R"(
import Orbisculp as O, os, sys
folder = sys.argv[1]
out = os.path.join(folder, "out")
doc = O.app.document
chunk = doc.addChunk()
assert doc.save(os.path.join(folder, "project.orx"))
assert chunk.importDem(os.path.join(folder, "slope.tif"))
open(os.path.join(out, "dem.tif"), "wb").write(b"the earlier export")
def free():
    s = os.statvfs(out)
    return s.f_bavail * s.f_frsize
)");

// The sample's DEM exported at cells so fine that its LZW TIFF would take some 456 MB (16384 x
// 16384 cells, sixteen blocks), while its floor of some 5 MB fits a disk of 192 MB of its own:
// the export writes its sample of four blocks spread over the file, judges the rest by them
// and stops, naming the size it would take, instead of writing until the disk is full. The
// script's progress callback measures the disk as the blocks are written.
TEST(ScriptRasterPlans, ACompressedExportWhoseFirstBlocksSayItCannotFitStopsAfterThem) {
    if (!canMountADiskOfItsOwn()) {
        GTEST_SKIP() << "a disk of the test's own needs unshare -m (util-linux) and the right to "
                        "mount (root, or user namespaces)";
    }
    ScratchDirectory dir;
    writeDem(dir, "slope.tif", [](int r, int c) { return 100 + r * 0.1 + c * 0.05; });
    const std::string out = dir / "out";
    const std::string script = dir.write("fine.py", kEarlierDemBesideItsChunk + R"(
start = free()
most = [0]
def progress(p):
    most[0] = max(most[0], start - free())
d = 9.75 / 16384
print("exported:", chunk.exportDem(os.path.join(out, "dem.tif"), dx=d, dy=d, progress=progress))
print("most written: %d MB" % (most[0] // 1000000))
print("kept as it was:", open(os.path.join(out, "dem.tif"), "rb").read() == b"the earlier export")
print("left:", sorted(os.listdir(out)), "all free again:", free() == start, flush=True)
)");
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    const ProgramResult r = runOnADiskOfItsOwn(dir.path(), out, 201326592, {}, script, 180s);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("exported: False\n"));
    EXPECT_THAT(r.out, HasSubstr("kept as it was: True\n"));
    EXPECT_THAT(r.out, HasSubstr("left: ['dem.tif'] all free again: True\n"));
    EXPECT_THAT(r.err, HasSubstr("Error: " + out +
                                 "/dem.tif of 16384 x 16384 cells refused: it would take about "));
    EXPECT_THAT(r.err, HasSubstr(" at the compression of its first 25 %, more than the "));
    EXPECT_THAT(r.err, HasSubstr(" free on the disk of " + out + "/ less the "));
    EXPECT_THAT(r.err, HasSubstr(" kept free for other writers\n"));
    // Its sample of four blocks of some 28 MB each, never the disk: the most the progress saw
    // written is less than five blocks.
    const std::size_t at = r.out.find("most written: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_LT(std::stoi(r.out.substr(at + 14)), 143) << r.out;
}

// The sample's DEM at cells so fine that its LZW TIFF would take some 456 MB in sixteen blocks
// of some 28 MB, on a disk of 108 MiB of its own: the four blocks of its sample alone would
// (all but) fill it, while its floor (77 MB) fits beside the reserve. The export stops while the
// disk still has its reserve (a quarter of it here) free, less one step of the writer at most,
// naming the file, the free space and what it would take, and keeps the earlier file. The
// script's progress callback, told after every step the TIFF writes, measures the free space and
// writes a file of 1 MB beside the export each time, as another program would: none of those
// writes fails.
TEST(ScriptRasterPlans, ACompressedExportWhoseSampleAloneWouldFillTheDiskKeepsItsReserveFree) {
    if (!canMountADiskOfItsOwn()) {
        GTEST_SKIP() << "a disk of the test's own needs unshare -m (util-linux) and the right to "
                        "mount (root, or user namespaces)";
    }
    ScratchDirectory dir;
    writeDem(dir, "slope.tif", [](int r, int c) { return 100 + r * 0.1 + c * 0.05; });
    const std::string out = dir / "out";
    const std::string script = dir.write("fills.py", kEarlierDemBesideItsChunk + R"(
least = [free()]
probes = [0, 0]
def progress(p):
    least[0] = min(least[0], free())
    try:
        with open(os.path.join(out, "other.bin"), "wb") as f:
            f.write(b"x" * 1000000)
            f.flush()
            os.fsync(f.fileno())
        probes[0] += 1
    except OSError:
        probes[1] += 1
    finally:
        if os.path.exists(os.path.join(out, "other.bin")):
            os.remove(os.path.join(out, "other.bin"))
d = 9.75 / 16384
print("exported:", chunk.exportDem(os.path.join(out, "dem.tif"), dx=d, dy=d, progress=progress))
print("least free: %d" % least[0])
print("other writes: %d, failed: %d" % (probes[0], probes[1]))
print("kept as it was:", open(os.path.join(out, "dem.tif"), "rb").read() == b"the earlier export")
print("left:", sorted(os.listdir(out)), flush=True)
)");
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    constexpr std::uint64_t kDisk = 113246208;
    const ProgramResult r = runOnADiskOfItsOwn(dir.path(), out, kDisk, {}, script, 240s);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("exported: False\n"));
    EXPECT_THAT(r.out, HasSubstr("kept as it was: True\n"));
    EXPECT_THAT(r.out, HasSubstr("left: ['dem.tif']\n"));
    EXPECT_THAT(r.out, HasSubstr(", failed: 0\n"));
    // By its reserve, or by the floor of what is left once its first blocks took their room.
    EXPECT_THAT(r.err, HasSubstr("Error: " + out + "/dem.tif of 16384 x 16384 cells refused: "));
    EXPECT_THAT(r.err, HasSubstr(" free on the disk of " + out +
                                 "/ less the 28.3 MB kept free for other writers"));
    // The reserve is a quarter of what was free; a step of the writer takes less than half of it.
    const std::size_t at = r.out.find("least free: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_GE(std::stoull(r.out.substr(at + 12)), kDisk / 8) << r.out;
}

}  // namespace script_raster_plans_test
}  // namespace orb
