/*
 * Drives the Python-facing DenseCloud class by running short scripts through runScript and
 * expecting an empty string back, which is what a script whose assertions all hold gives. The
 * scripts name their objects by the pairs passed as the second argument, so a test can build a
 * cloud in C++, let the script change it and then inspect the same cloud from C++. Scripts that
 * need the text of a failed edit prepend kCapture and call stderr_of, which returns the result
 * together with what was written. Each test starts the Python session before it creates wrappers
 * or runs a script.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/progress.h"
#include "scripting/components/component_wrappers.h"
#include "scripting/components/testing/component_session.h"

namespace orb {
namespace dense_cloud_test {

using testing::runScript;

// Captures what the methods write to the script's standard error.
const char kCapture[] =
    "import io, sys\n"
    "def stderr_of(f):\n"
    "    old, sys.stderr = sys.stderr, io.StringIO()\n"
    "    try:\n"
    "        result = f()\n"
    "        return result, sys.stderr.getvalue()\n"
    "    finally:\n"
    "        sys.stderr = old\n";

// A cloud that sits in no frame answers False to the frame tasks instead of raising. The copy is
// as empty as its source and still compares unequal, so equality does not look at the points.
// Comparing with an int gives plain False for ==, while < has no meaning and raises TypeError.
TEST(DenseCloud, EmptyCloudsReadAndRefuseFrameTasksOutsideAFrame) {
    testing::pythonSession();
    EXPECT_EQ(runScript(std::string(kCapture) +
                            "c = DenseCloud(1, x=2)\n"
                            "assert c.point_count == 0 and getattr(c, '__path') == ''\n"
                            "assert repr(c) == \"<DenseCloud '0 points'>\"\n"
                            "assert c.compactPoints() is False\n"
                            "assert c.classifyGroundPoints(max_angle=10) is False\n"
                            "assert c.selectPointsByColor([10, 20, 30], channels='hv') is False\n"
                            "assert c.selectMaskedPoints([]) is False\n"
                            "d = c.copy()\n"
                            "assert d != c and d.point_count == 0\n"
                            "assert c == c and (c == 1) is False\n"
                            "raises(TypeError, \"'<' not supported between instances of "
                            "'Orbisculp.DenseCloud' and 'int'\", lambda: c < 1)\n",
                        {}),
              "");
}

// The cloud here is empty and in no frame, where a well-formed call would just return False, so
// each exception must come from the argument check. 'abc' has three elements and is still no
// colour, and 256 is the first value past a byte channel. The keyword from is reserved in Python,
// which is why assignClass receives it through a ** dictionary.
TEST(DenseCloud, ArgumentsAreCheckedBeforeAnythingRuns) {
    testing::pythonSession();
    EXPECT_EQ(runScript("c = DenseCloud()\n"
                        "raises(TypeError, 'expected 3 component vector as color', "
                        "lambda: c.selectPointsByColor([255, 0]))\n"
                        "raises(TypeError, 'expected 3 component vector as color', "
                        "lambda: c.selectPointsByColor('abc'))\n"
                        "raises(OverflowError, 'value out of range', "
                        "lambda: c.selectPointsByColor([256, 0, 0]))\n"
                        "raises(ValueError, 'value is not a Camera object', "
                        "lambda: c.selectMaskedPoints([1]))\n"
                        "raises(TypeError, 'object is not a sequence', "
                        "lambda: c.selectMaskedPoints(1))\n"
                        "raises(TypeError, \"argument 'point_classes' must be a list, not str\", "
                        "lambda: c.removePoints('2'))\n"
                        "raises(ValueError, 'value is not a number', "
                        "lambda: c.restorePoints([1, 'x']))\n"
                        "raises(TypeError, \"removePoints() missing required argument "
                        "'point_classes' (pos 1)\", "
                        "c.removePoints)\n"
                        "raises(ValueError, 'value is not a number', "
                        "lambda: c.assignClass(to=2, **{'from': [None]}))\n",
                        {}),
              "");
}

// A cloud of one tile with ten points, classes 0, 1, 2, 0, 1, 2...
std::shared_ptr<DenseCloud> tenPoints() {
    std::vector<DensePoints::InputPoint> input(10);
    for (size_t i = 0; i < input.size(); ++i) {
        input[i].position[0] = static_cast<float>(i);
        input[i].position[1] = static_cast<float>(i % 4);
        // i % 3 over ten points gives class 0 four times (0, 3, 6, 9), class 1 three times (1, 4,
        // 7) and class 2 three times (2, 5, 8). The counts in the editing test depend on this
        // split.
        input[i].classByte = static_cast<uint8_t>(i % 3);
    }
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = std::make_shared<DensePoints>();
    // The positions set above reach x = 9 and y = 3, below the 16 given here; keep them so when
    // adding points.
    tile->points->init({0, 0, 0, 16, 16, 16}, 0.01);
    tile->points->build(input, true);
    auto cloud = std::make_shared<DenseCloud>();
    cloud->addTile(tile);
    cloud->updateStatistics(ProgressCallback());
    return cloud;
}

// The point counts follow from the classes of tenPoints. Removing class 2 takes 3 of 10 and leaves
// 7; removing 0 and 5 takes the four points of class 0, as no point has class 5 yet, and leaves 3.
// Restoring class 0 gives 7 and restoring without an argument gives 10. Then the three points of
// class 1 become class 5, so removing 5 now leaves 7. The steps build on each other and cannot be
// reordered.
TEST(DenseCloud, EditsChangeThePointsAndReportFailuresOnStandardError) {
    testing::pythonSession();
    auto cloud = tenPoints();
    // An edit that fails does not raise: it returns False and writes one "Error: ..." line to the
    // script's standard error, so both halves of the pair from stderr_of are checked. A successful
    // removal must leave that text empty. DenseCloud() holds no tile, which is what makes its
    // restorePoints fail.
    EXPECT_EQ(
        runScript(
            std::string(kCapture) +
                "assert c.point_count == 10 and repr(c) == \"<DenseCloud '10 points'>\", repr(c)\n"
                "r = stderr_of(lambda: c.removePoints(2))\n"
                "assert r == (True, '') and c.point_count == 7, (r, c.point_count)\n"
                "r = stderr_of(lambda: c.removePoints([0, 5]))\n"
                "assert r == (True, '') and c.point_count == 3, r\n"
                "assert c.restorePoints(0) and c.point_count == 7\n"
                "assert c.restorePoints() and c.point_count == 10\n"
                "assert c.assignClass(to=5, **{'from': [1]})\n"
                "assert c.removePoints(5) and c.point_count == 7\n"
                "r = stderr_of(DenseCloud().restorePoints)\n"
                "assert r == (False, 'Error: Null dense tile\\n'), r\n"
                "r, e = stderr_of(lambda: c.removeSelectedPoints())\n"
                "assert r is False and e.startswith('Error: '), (r, e)\n"
                "r, e = stderr_of(lambda: c.assignClass(to=99))\n"
                "assert r is False and e == 'Error: Invalid point class\\n', e\n",
            {{"c", PyDenseCloud::create(cloud)}}),
        "");
}

TEST(DenseCloud, MetadataWritesMarkTheCloudModified) {
    testing::pythonSession();
    auto cloud = std::make_shared<DenseCloud>();
    // The flag is cleared, and the clearing confirmed, before the script runs; otherwise the final
    // check could pass on a flag that was set already.
    cloud->setModified(false);
    ASSERT_FALSE(cloud->isModified());
    EXPECT_EQ(runScript("c.meta['source'] = 'lidar'\nassert c.meta['source'] == 'lidar'\n",
                        {{"c", PyDenseCloud::create(cloud)}}),
              "");
    // Read from the C++ object and not through the wrapper, which shows that the script wrote to
    // this very cloud and not to a copy.
    EXPECT_TRUE(cloud->isModified());
    EXPECT_EQ(cloud->meta()->value("source"), "lidar");
}

TEST(DenseCloud, FrameTasksRunOnlyForTheInstalledCloud) {
    testing::pythonSession();
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto cloud = std::make_shared<DenseCloud>();
    frame->setDenseCloud(cloud);
    // The wrapper is made from what the frame hands back, so the script works on the cloud as
    // installed.
    PyObject* installed = PyDenseCloud::create(frame->denseCloud());
    // For the installed cloud the test accepts success or a reported error, since the point is
    // that the task was attempted. The copy belongs to no frame and must answer False.
    EXPECT_EQ(
        runScript(std::string(kCapture) + "r, e = stderr_of(c.compactPoints)\n"
                                          "assert r is True or e.startswith('Error: '), (r, e)\n"
                                          "assert c.copy().compactPoints() is False\n",
                  {{"c", installed}}),
        "");
}

// The methods set their tasks' fields themselves: each value is held to the task's range as a
// loaded parameter is, just inside each bound running on (to what the empty cloud of an
// unreferenced chunk answers) and just outside it refused by the task's key, before anything
// runs.
TEST(DenseCloud, FrameTaskArgumentsKeepToTheirTasksRanges) {
    testing::pythonSession();
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    frame->setDenseCloud(std::make_shared<DenseCloud>());
    PyObject* installed = PyDenseCloud::create(frame->denseCloud());
    // Each row holds a label, a call and the expected refusal, with None for a value that must be
    // let through. A None row may still fail for another reason; it just must not mention an
    // invalid parameter. The nan row matters because nan compares false with both bounds, so a
    // test for "below or above" alone would accept it. For softness, floats near 1e9 lie 64 apart,
    // hence 1000000064. Mismatches are gathered in failures, so one run names every row that went
    // wrong.
    EXPECT_EQ(runScript(std::string(kCapture) + R"(
cases = [
    ('cell_size=1e-6', lambda: c.classifyGroundPoints(cell_size=1e-6), None),
    ('cell_size=9.9e-7', lambda: c.classifyGroundPoints(cell_size=9.9e-7),
     '"cell_size": 9.9e-07 is outside 1e-06 to 1e+09'),
    ('cell_size=1e9', lambda: c.classifyGroundPoints(cell_size=1e9), None),
    ('cell_size=1.00001e9', lambda: c.classifyGroundPoints(cell_size=1.00001e9),
     '"cell_size": 1.00001e+09 is outside 1e-06 to 1e+09'),
    ('max_angle=90', lambda: c.classifyGroundPoints(max_angle=90), None),
    ('max_angle=90.001', lambda: c.classifyGroundPoints(max_angle=90.001),
     '"max_angle": 90.001 is outside 0 to 90'),
    ('max_angle=nan', lambda: c.classifyGroundPoints(max_angle=float('nan')),
     '"max_angle": nan is outside 0 to 90'),
    ('max_distance=0', lambda: c.classifyGroundPoints(max_distance=0), None),
    ('max_distance=-1e-9', lambda: c.classifyGroundPoints(max_distance=-1e-9),
     '"max_distance": -1e-09 is outside 0 to 1e+09'),
    ('softness=0', lambda: c.selectMaskedPoints([], softness=0), None),
    ('softness=-1e-6', lambda: c.selectMaskedPoints([], softness=-1e-6),
     '"softness": -1e-06 is outside 0 to 1e+09'),
    ('softness=1e9', lambda: c.selectMaskedPoints([], softness=1e9), None),
    # The next float beyond the bound is named as that float, never as the bound itself.
    ('softness=1e9+64', lambda: c.selectMaskedPoints([], softness=1000000064.0),
     '"softness": 1.00000006e+09 is outside 0 to 1e+09'),
    ('tolerance=255', lambda: c.selectPointsByColor([1, 2, 3], tolerance=255), None),
    ('tolerance=256', lambda: c.selectPointsByColor([1, 2, 3], tolerance=256),
     '"tolerance": 256 is outside 0 to 255'),
    ('tolerance=-1', lambda: c.selectPointsByColor([1, 2, 3], tolerance=-1),
     '"tolerance": -1 is outside 0 to 255'),
]
failures = []
for name, f, refusal in cases:
    r, e = stderr_of(f)
    if refusal is not None and (r, e) != (False, 'Error: Invalid parameter %s\n' % refusal):
        failures.append('%s: %r %r' % (name, r, e))
    if refusal is None and 'Invalid parameter' in e:
        failures.append('%s refused: %r' % (name, e))
assert not failures, '\n'.join(failures)
)",
                        {{"c", installed}}),
              "");
}

}  // namespace dense_cloud_test
}  // namespace orb
