/*
 * Checks the chunk's script views by running Python snippets against a real Chunk and then looking
 * at the C++ model behind it. The run helper binds the views, prepends the shared Python helpers
 * and returns the Python error text, so an empty string means that the script's asserts held.
 * Tests that calibrate install a TestHandler first and clear it at the end, because the handler
 * outlives a single test. Pixel data, where needed, comes from a small orthomosaic written to a
 * scratch directory.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/document_signals.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_tiles.h"
#include "scripting/module/testing/python_session.h"
#include "scripting/module/testing/test_handler.h"
#include "scripting/types/chunk_bridge.h"
#include "scripting/types/chunk_transform.h"
#include "scripting/types/matrix.h"
#include "scripting/types/raster_transform.h"
#include "scripting/types/vector.h"

namespace orb {
namespace chunk_views_test {

using testing::pythonNamespace;
using testing::takePythonError;

// Python helpers placed in front of the test scripts. raises compares the exact exception type and
// the whole message, so a subclass or a reworded text fails. assign exists because a lambda can't
// contain an assignment statement. eq requires two Matrix objects when the first is one, but
// otherwise compares plain elements, so a Vector may equal a list. stderr_of returns the call's
// result together with what it wrote, and restores sys.stderr even if the call raises.
const char kRaises[] =
    "import io, sys\n"
    "def stderr_of(f):\n"
    "    old, sys.stderr = sys.stderr, io.StringIO()\n"
    "    try:\n"
    "        return f(), sys.stderr.getvalue()\n"
    "    finally:\n"
    "        sys.stderr = old\n"
    "def raises(kind, message, f):\n"
    "    try:\n"
    "        f()\n"
    "    except BaseException as e:\n"
    "        assert type(e) is kind and str(e) == message, (type(e), str(e))\n"
    "        return\n"
    "    raise AssertionError('no ' + message)\n"
    "def assign(o, name, value):\n"
    "    setattr(o, name, value)\n"
    "def rows(m):\n"
    "    return [list(m.row(i)) for i in range(m.size[0])]\n"
    "def eq(a, b):\n"
    "    if isinstance(a, Matrix):\n"
    "        return isinstance(b, Matrix) and rows(a) == rows(b)\n"
    "    return list(a) == list(b)\n";

// Runs `code` with the chunk's views bound as t (ChunkTransform), cir and rt, and the value types.
std::string run(const std::shared_ptr<Chunk>& chunk, const std::string& code) {
    // Must come before the array below, because it starts the interpreter that the view objects
    // need.
    PyObject* globals = pythonNamespace();
    const std::pair<const char*, PyObject*> names[] = {
        {"t", PyChunkTransform::create(chunk)},
        {"cir", PyCirTransform::create(chunk)},
        {"rt", PyRasterTransform::create(chunk)},
        {"Vector", reinterpret_cast<PyObject*>(PyVector::type())},
        {"Matrix", reinterpret_cast<PyObject*>(PyMatrix::type())},
        {"Region", reinterpret_cast<PyObject*>(PyRegion::type())},
        {"ChunkTransform", reinterpret_cast<PyObject*>(PyChunkTransform::type())},
        {"RasterTransform", reinterpret_cast<PyObject*>(PyRasterTransform::type())},
    };
    for (const auto& [name, object] : names) {
        PyDict_SetItemString(globals, name, object);
    }
    // The first three entries are new references from create, and the dictionary has taken its
    // own, so ours are dropped here. The remaining entries are type objects that aren't released,
    // so the views have to stay at the front of the array.
    for (int i = 0; i < 3; ++i) {
        Py_DECREF(names[i].second);
    }
    PyObject* result = PyRun_String((kRaises + code).c_str(), Py_file_input, globals, globals);
    // The result is null when the script raised, hence the null-tolerant release. The pending
    // exception is then turned into the returned text.
    Py_XDECREF(result);
    Py_DECREF(globals);
    return takePythonError();
}

// The test's stand-in for Orbisculp.Chunk objects: a capsule holding a shared pointer.
const char kChunkCapsule[] = "test.chunk";

// PyCapsule_IsValid also compares the capsule's name, so a capsule of another kind is refused
// before its pointer is cast. The shared pointer is copied out, which lets a view own the chunk
// independently of the capsule.
bool capsuleChunk(PyObject* object, std::shared_ptr<Chunk>& chunk) {
    if (!PyCapsule_CheckExact(object) || !PyCapsule_IsValid(object, kChunkCapsule)) {
        return false;
    }
    chunk = *static_cast<std::shared_ptr<Chunk>*>(PyCapsule_GetPointer(object, kChunkCapsule));
    return true;
}

TEST(ChunkTransform, ScriptsMakeTheViewsFromAChunkObject) {
    PyObject* globals = pythonNamespace();  // starts the interpreter before any object is made
    auto chunk = Chunk::create();
    // The capsule stores only the address of this shared pointer and has no destructor, so keep
    // must outlive the script run and frees the pointer itself.
    auto keep = std::make_unique<std::shared_ptr<Chunk>>(chunk);
    PyObject* capsule = PyCapsule_New(keep.get(), kChunkCapsule, nullptr);
    registerPyChunkCaster(&capsuleChunk);
    PyDict_SetItemString(globals, "chunk", capsule);
    Py_DECREF(capsule);
    PyDict_SetItemString(globals, "ChunkTransform",
                         reinterpret_cast<PyObject*>(PyChunkTransform::type()));
    PyDict_SetItemString(globals, "CirTransform",
                         reinterpret_cast<PyObject*>(PyCirTransform::type()));
    PyDict_SetItemString(globals, "RasterTransform",
                         reinterpret_cast<PyObject*>(PyRasterTransform::type()));
    // Each expression builds a new view object on the same chunk. A scale written through a
    // subclass instance is read back through a plain ChunkTransform, which shows that the value
    // lives in the chunk and not in the view.
    const std::string code =
        std::string(kRaises) +
        "class Sub(ChunkTransform):\n"
        "    pass\n"
        "Sub(chunk).scale = 5\n"
        "assert ChunkTransform(chunk).scale == 5.0\n"
        "RasterTransform(chunk).formula = 'b1'\n"
        "assert CirTransform(chunk).calibrate is not None\n"
        "raises(TypeError, 'ChunkTransform() takes exactly one argument (0 given)', "
        "lambda: ChunkTransform())\n"
        "raises(TypeError, 'RasterTransform() takes exactly one argument (2 given)', "
        "lambda: RasterTransform(chunk, 1))\n"
        "raises(TypeError, 'CirTransform() argument 1 must be Orbisculp.Chunk, not str', "
        "lambda: CirTransform('chunk'))\n";
    PyObject* result = PyRun_String(code.c_str(), Py_file_input, globals, globals);
    Py_XDECREF(result);
    Py_DECREF(globals);
    EXPECT_EQ(takePythonError(), "");
    // The caster is registered globally, so it is removed again before later tests run.
    registerPyChunkCaster(nullptr);
    // The views are gone by now, yet the values they wrote remain in the chunk's base frame.
    EXPECT_EQ(chunk->frameBase()->transform().scale_, 5);
    ASSERT_NE(chunk->frameBase()->rasterTransform(), nullptr);
    EXPECT_EQ(chunk->frameBase()->rasterTransform()->formula, "b1");
}

// Counts the chunk's change announcements by code.
struct Changes {
    explicit Changes(const std::shared_ptr<Chunk>& chunk) {
        // The signal carries changes of any chunk, so the pointer is compared first. A raw pointer
        // is captured to avoid keeping the chunk alive, and this serves as the key for
        // disconnecting.
        chunkModifiedSignal.connect(this, [this, c = chunk.get()](Chunk* changed, uint32_t code) {
            if (changed == c) {
                codes.push_back(code);
            }
        });
    }
    // The connected lambda uses this object, so it has to be disconnected before the object goes
    // away.
    ~Changes() { chunkModifiedSignal.disconnect(this); }
    std::vector<uint32_t> codes;
};

// Unset parts read as None but count as identity in the matrix: with scale 2 alone the matrix is
// Diag(2, 2, 2, 1). Refused values are tried after good ones, so the later reads prove that the
// earlier state survived.
TEST(ChunkTransform, PartsReadNoneUntilSetAndRefusedValuesChangeNothing) {
    auto chunk = Chunk::create();
    Changes changes(chunk);
    // With scale 2, a quarter turn about z and translation (1, 2, 3), the first matrix row is 0,
    // -2, 0, 1: rotation times scale, then the translation in the last column. For the later
    // matrix with diagonal 2, 1, 1, the expected scale 2.0 ** 0.5 agrees with the root mean square
    // of the column lengths, sqrt((4 + 1 + 1) / 3), and not with the cube root of the determinant,
    // about 1.26.
    EXPECT_EQ(
        run(chunk,
            "assert t.translation is None and t.rotation is None and t.scale is None\n"
            "assert eq(t.matrix, Matrix.Diag([1, 1, 1, 1]))\n"
            "t.scale = 2\n"
            "assert eq(t.matrix, Matrix.Diag([2, 2, 2, 1]))\n"
            "assert t.translation is None and t.rotation is None and t.scale == 2.0\n"
            "t.translation = [1, 2, 3]\n"
            "assert eq(t.translation, Vector([1, 2, 3]))\n"
            "raises(TypeError, 'expected 3x3 Matrix object', "
            "lambda: assign(t, 'rotation', [[1, 0, 0], [0, 1, 0], [0, 0, 1]]))\n"
            "raises(TypeError, 'expected float value', lambda: assign(t, 'scale', 'x'))\n"
            "raises(TypeError, 'expected 3 component vector', "
            "lambda: assign(t, 'translation', [1, 2]))\n"
            "raises(TypeError, 'expected 4x4 Matrix object', "
            "lambda: assign(t, 'matrix', Matrix.Diag([1, 1, 1])))\n"
            "assert t.scale == 2.0 and eq(t.translation, Vector([1, 2, 3]))\n"
            "t.rotation = Matrix([[0, -1, 0], [1, 0, 0], [0, 0, 1]])\n"
            "M = t.matrix\n"
            "assert eq(M, Matrix([[0, -2, 0, 1], [2, 0, 0, 2], [0, 0, 2, 3], [0, 0, 0, 1]])), M\n"
            "t.matrix = None\n"
            "assert t.translation is None and t.rotation is None and t.scale is None\n"
            "t.scale = 3\n"
            "assert eq(t.matrix, Matrix.Diag([3, 3, 3, 1])) and t.translation is None\n"
            "t.matrix = Matrix([[2, 0, 0, 5], [0, 1, 0, 6], [0, 0, 1, 7], [0, 0, 0, 1]])\n"
            "assert abs(t.scale - (2.0 ** 0.5)) < 1e-12 and eq(t.translation, Vector([5, 6, "
            "7]))\n"
            "raises(TypeError, \"ChunkTransform() argument 1 must be Orbisculp.Chunk, not "
            "int\", lambda: ChunkTransform(1))\n"),
        "");
    // Only accepted writes announce (scale, translation, rotation, None, scale, matrix).
    EXPECT_EQ(changes.codes, std::vector<uint32_t>(6, 1024u));
}

TEST(CirTransform, IdentityMeansNoCalibrationAndCalibrateReportsMissingData) {
    auto chunk = Chunk::create();
    EXPECT_EQ(run(chunk,
                  "assert eq(cir.coeffs, Matrix.Diag([1, 1, 1]))\n"
                  "cir.coeffs = Matrix.Diag([1, 1, 1])\n"),
              "");
    // Writing the identity stores no calibration object at all, and reading without one yields the
    // identity, so the two states look alike to a script.
    EXPECT_EQ(chunk->frameBase()->cirCalibration(), nullptr);
    // A deviation of 0.0000001 in one element already counts as a calibration, so the identity
    // test must not use a coarser tolerance.
    EXPECT_EQ(run(chunk, "cir.coeffs = Matrix([[1, 0, 0], [0, 1, 0], [0, 0, 1.0000001]])\n"), "");
    // Held across the next write, to check further down that a write replaces the calibration
    // object and doesn't edit one that others may be reading.
    const auto first = chunk->frameBase()->cirCalibration();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->coeffs(2, 2), 1.0000001);
    EXPECT_EQ(run(chunk,
                  "cir.coeffs = Matrix([[2, 0, 0], [0, 1, 0], [0, 0, 1]])\n"
                  "raises(TypeError, 'expected 3x3 Matrix object', "
                  "lambda: assign(cir, 'coeffs', [[1, 0, 0], [0, 1, 0], [0, 0, 1]]))\n"),
              "");
    // A new calibration was installed; the earlier one is untouched.
    EXPECT_EQ(first->coeffs(0, 0), 1.0);
    EXPECT_EQ(chunk->frameBase()->cirCalibration()->coeffs(0, 0), 2.0);
    EXPECT_EQ(run(chunk, "cir.coeffs = None\nassert eq(cir.coeffs, Matrix.Diag([1, 1, 1]))\n"), "");
    EXPECT_EQ(chunk->frameBase()->cirCalibration(), nullptr);

    // Without a handler calibrate raises, whereas failures inside the job are reported as False
    // plus a line on stderr.
    setPyHandler(nullptr);
    EXPECT_EQ(run(chunk, "cir.calibrate()\n"), "RuntimeError: Null handler");
    auto handler = std::make_shared<testing::TestHandler>();
    setPyHandler(handler);
    {
        // The captured log must stay empty, which shows that the message goes to the script's
        // stream and not to the application's error log as well.
        testing::LogCapture log;
        // The reason reaches the script's sys.stderr.
        EXPECT_EQ(run(chunk,
                      "r, e = stderr_of(cir.calibrate)\n"
                      "assert r is False and e == 'Error: Null frame\\n', e\n"),
                  "");
        EXPECT_EQ(log.err(), "");
    }
    // With a frame present the lookup gets one step further, so the reported reason changes from
    // the frame to the orthomosaic.
    chunk->addFrame();
    {
        testing::LogCapture log;
        EXPECT_EQ(run(chunk,
                      "r, e = stderr_of(cir.calibrate)\n"
                      "assert r is False and e == 'Error: Null orthomosaic\\n', e\n"),
                  "");
        EXPECT_EQ(log.err(), "");
    }
    // Both failed calls are counted, so the missing data is discovered inside the job and not
    // before it starts.
    EXPECT_EQ(handler->jobsRun, 2);
    EXPECT_EQ(chunk->frameBase()->cirCalibration(), nullptr);
    setPyHandler(nullptr);
}

TEST(RasterTransform, ReadsWithoutTransformAndEveryWriteInstallsACopy) {
    auto chunk = Chunk::create();
    // Reading doesn't install a transform, and without one interpolation reads False and the
    // palette is empty. Assigning enabled its current value False still installs a transform,
    // whose defaults then show: interpolation True and a palette of five entries.
    EXPECT_EQ(run(chunk,
                  "assert rt.formula == '' and rt.palette == {} and rt.range == (0.0, 1.0)\n"
                  "assert rt.interpolation is False and rt.enabled is False\n"
                  "rt.enabled = False\n"
                  "assert rt.enabled is False and rt.interpolation is True\n"
                  "assert len(rt.palette) == 5 and rt.palette[0.0] == (0, 0, 255), rt.palette\n"),
              "");
    // Kept to verify after the writes below that this object still has its first values.
    const auto installed = chunk->frameBase()->rasterTransform();
    ASSERT_NE(installed, nullptr);
    // Palette keys are held in single precision, so 0.1 reads back as 0.10000000149011612. Colour
    // components wrap modulo 256: 256 becomes 0, -1 becomes 255 and 300 becomes 44. The dictionary
    // with one good and one short tuple leaves the old palette in place, so a palette has to be
    // read completely before it is installed. A range must be a tuple, and a list of two numbers
    // is refused.
    EXPECT_EQ(
        run(chunk,
            "rt.palette = {0.1: (256, -1, 300), 1: (1, 2, 3)}\n"
            "assert rt.palette == {0.10000000149011612: (0, 255, 44), 1.0: (1, 2, 3)}, "
            "rt.palette\n"
            "before = rt.palette\n"
            "raises(TypeError, 'tuple must contain 3 values', "
            "lambda: assign(rt, 'palette', {0: (1, 2, 3), 1: (1, 2)}))\n"
            "raises(TypeError, 'value is not a tuple', lambda: assign(rt, 'palette', {0: 1}))\n"
            "raises(TypeError, 'invalid key type', "
            "lambda: assign(rt, 'palette', {'a': (1, 2, 3)}))\n"
            "raises(TypeError, 'expected dict value', lambda: assign(rt, 'palette', [1]))\n"
            "raises(TypeError, 'expected dict value', lambda: delattr(rt, 'palette'))\n"
            "assert rt.palette == before\n"
            "raises(TypeError, 'expected tuple of floats', lambda: assign(rt, 'range', [0, "
            "1]))\n"
            "raises(TypeError, 'tuple must contain 2 floating point values', "
            "lambda: assign(rt, 'range', (0, 1, 2)))\n"
            "rt.range = (-1, 2.5)\n"
            "assert rt.range == (-1.0, 2.5)\n"
            "rt.interpolation = 2\n"
            "assert rt.interpolation is True\n"
            "raises(TypeError, 'expected boolean value', "
            "lambda: assign(rt, 'interpolation', 'yes'))\n"
            "raises(TypeError, 'expected string value', lambda: assign(rt, 'formula', 1))\n"
            "rt.formula = 'b1 + b2'\n"
            "assert rt.formula == 'b1 + b2'\n"),
        "");
    // The first installed transform was never edited.
    EXPECT_TRUE(installed->formula.empty());
    // Still five entries, although the script has meanwhile replaced the palette with two.
    EXPECT_EQ(installed->palette.size(), 5u);
    // Resetting removes the transform altogether, so reads return to the values seen before the
    // first write.
    EXPECT_EQ(run(chunk, "rt.reset()\nassert rt.palette == {} and rt.enabled is False\n"), "");
    EXPECT_EQ(chunk->frameBase()->rasterTransform(), nullptr);
}

TEST(RasterTransform, CalibrateRangeRefusesWhatCannotGiveARange) {
    auto chunk = Chunk::create();
    auto handler = std::make_shared<testing::TestHandler>();
    setPyHandler(handler);
    // An unreadable formula raises and nothing runs; the range stays.
    EXPECT_EQ(run(chunk,
                  "rt.formula = 'b1 +* )'\n"
                  "rt.range = (0.25, 0.75)\n"
                  "raises(ValueError, \"invalid formula: 'b1 +* )'\", rt.calibrateRange)\n"
                  "assert rt.range == (0.25, 0.75)\n"),
              "");
    // The formula is parsed before the handler is asked to run anything, so a syntax error costs
    // no job and surfaces as ValueError.
    EXPECT_EQ(handler->jobsRun, 0);
    {
        testing::LogCapture log;
        // A readable formula gets as far as the job, which fails for want of a frame. The range
        // written earlier must survive that failure too.
        EXPECT_EQ(run(chunk,
                      "rt.formula = 'b1'\n"
                      "r, e = stderr_of(rt.calibrateRange)\n"
                      "assert r is False and rt.range == (0.25, 0.75)\n"
                      "assert e == 'Error: Null frame\\n', e\n"),
                  "");
        EXPECT_EQ(log.err(), "");
    }
    setPyHandler(nullptr);
}

// A one-tile 16-bit RGB orthomosaic of 64 x 64 pixels (lossless tiles) on a new frame of the
// chunk: band 1 = 100, band 2 = 200, band 3 = 100 + 2 * column (so B3/B1 spans 1 to 2.26 and
// B3/B2 0.5 to 1.13); `covered` false leaves every mask pixel empty.
void addOrthomosaic(Chunk& chunk, const std::string& folder, bool covered) {
    // Used for the mosaic, its tile and both images alike, so that one tile covers the whole
    // raster.
    constexpr int kSize = 64;
    auto mosaic = std::make_shared<Orthomosaic>();
    mosaic->setSize(kSize, kSize);
    mosaic->setTileSize(kSize, kSize);
    mosaic->setLevelCount(1);
    // The corners (0, 64) and (64, 0) over 64 pixels make one unit per pixel.
    mosaic->setExtent({0, double(kSize)}, {double(kSize), 0});
    mosaic->setDataType(static_cast<int>(ImageDataType::U16));
    mosaic->setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
    // Tile column and row are both 0. The second path is for the mask, and the fixed file names
    // mean that two mosaics need separate folders.
    const Orthomosaic::Tile tile{0, 0, folder + "/tile-0-0.tif", folder + "/tile-0-0-p.tif"};
    mosaic->addTile(tile);
    typed_image<unsigned short> image(kSize, kSize, 3);
    typed_image<unsigned char> mask(kSize, kSize, 1);
    for (int r = 0; r < kSize; ++r) {
        for (int c = 0; c < kSize; ++c) {
            image.at(c, r, 0) = 100;
            image.at(c, r, 1) = 200;
            // Grows from 100 in column 0 to 100 + 2 * 63 = 226 in column 63, which gives the
            // ratios 226 / 100 = 2.26 and 226 / 200 = 1.13.
            image.at(c, r, 2) = static_cast<unsigned short>(100 + 2 * c);
            mask.at(c, r, 0) = covered ? 255 : 0;
        }
    }
    std::string error;
    // ASSERT_TRUE returns from this helper alone, so after a failed write the test is marked
    // failed and the chunk gets no frame.
    ASSERT_TRUE(writeTileImage(*mosaic, tile, {{Image(image), mask}}, error)) << error;
    chunk.addFrame()->setOrthomosaic(mosaic);
}

TEST(CirTransform, CalibrateScalesTheFirstBandsToTheThirdsLevel) {
    // Declared before the chunk, so it is destroyed after it and the tile files outlast the mosaic
    // that names them.
    ScratchDirectory folder;
    auto chunk = Chunk::create();
    addOrthomosaic(*chunk, folder.path(), true);
    auto handler = std::make_shared<testing::TestHandler>();
    setPyHandler(handler);
    EXPECT_EQ(run(chunk, "assert cir.calibrate() is True\n"), "");
    const auto cir = chunk->frameBase()->cirCalibration();
    ASSERT_NE(cir, nullptr);
    // The 0.999 percentiles of B3/B1 and B3/B2: the largest ratios, 2.26 and 1.13, within the
    // histogram's bin convention.
    EXPECT_NEAR(cir->coeffs(0, 0), 2.26, 0.05);
    EXPECT_NEAR(cir->coeffs(1, 1), 1.13, 0.03);
    // The elements other than the two scales must be exact. Read as row and column, the first row
    // is about 2.26, 0, -1, which gives 2.26 * 100 - 226 = 0 for a pixel in the last column. The
    // second row gives 1.13 * 200 - 226 = 0 in the same way.
    const double rest[] = {cir->coeffs(0, 1), cir->coeffs(0, 2), cir->coeffs(1, 0),
                           cir->coeffs(1, 2), cir->coeffs(2, 0), cir->coeffs(2, 1),
                           cir->coeffs(2, 2)};
    const double expected[] = {0, -1, 0, -1, 0, 0, 1};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(rest[i], expected[i]) << i;
    }
    setPyHandler(nullptr);
}

TEST(RasterTransform, CalibrateRangeFitsTheFormulasValues) {
    ScratchDirectory folder;
    auto chunk = Chunk::create();
    addOrthomosaic(*chunk, folder.path(), true);
    auto handler = std::make_shared<testing::TestHandler>();
    setPyHandler(handler);
    // b3 spans 100 to 226 over the columns.
    EXPECT_EQ(run(chunk,
                  "rt.formula = 'b3'\n"
                  "assert rt.calibrateRange() is True\n"
                  "low, high = rt.range\n"
                  "assert 95 < low < 106 and 220 < high < 232, rt.range\n"),
              "");
    // A second folder is needed because both mosaics use the same tile file names.
    ScratchDirectory empty;
    auto uncovered = Chunk::create();
    // The pixels are the same as before, but the empty mask excludes them all, so there is nothing
    // to fit. The job reports this, and the range stays at the default (0.0, 1.0) of the transform
    // that the formula write installed.
    addOrthomosaic(*uncovered, empty.path(), false);
    {
        testing::LogCapture log;
        EXPECT_EQ(run(uncovered,
                      "rt.formula = 'b3'\n"
                      "r, e = stderr_of(rt.calibrateRange)\n"
                      "assert r is False and rt.range == (0.0, 1.0)\n"
                      "assert e == 'Error: No raster values to calibrate the range from\\n', e\n"),
                  "");
        EXPECT_EQ(log.err(), "");
    }
    setPyHandler(nullptr);
}

TEST(Region, NestedListsAndMatricesSetTheSameRotation) {
    auto chunk = Chunk::create();
    // The constructor accepts arbitrary arguments and ignores them, starting with zero vectors and
    // an identity rotation. The values 1 to 9 don't form a rotation, so the setter checks shape
    // and number type but not orthogonality. The refused inputs cover a short row, two rows, four
    // rows, a 4x4 Matrix, a plain number and a text element, and none of them may alter the stored
    // rotation.
    EXPECT_EQ(run(chunk,
                  "r = Region(1, 2, k=3)\n"
                  "assert eq(r.center, Vector([0, 0, 0])) and eq(r.size, Vector([0, 0, 0]))\n"
                  "assert eq(r.rot, Matrix.Diag([1, 1, 1]))\n"
                  "rr = [[1, 2, 3], [4, 5, 6], [7, 8, 9]]\n"
                  "r.rot = rr\n"
                  "assert eq(r.rot, Matrix(rr)), r.rot\n"
                  "r.rot = Matrix(rr)\n"
                  "assert eq(r.rot, Matrix(rr))\n"
                  "for bad in [[[1, 2, 3], [4, 5], [7, 8, 9]], [[1, 2, 3]] * 2, "
                  "[[1, 2, 3]] * 4, Matrix.Diag([1, 1, 1, 1]), 5, [[1, 2, 'x']] * 3]:\n"
                  "    raises(TypeError, 'expected 3x3 matrix', lambda: assign(r, 'rot', bad))\n"
                  "assert eq(r.rot, Matrix(rr))\n"
                  "r.center = (1, 2, 3)\n"
                  "r.size = Vector([4, 5, 6])\n"
                  "raises(TypeError, 'expected 3 component vector', "
                  "lambda: assign(r, 'size', [1, 2]))\n"
                  "assert eq(r.center, Vector([1, 2, 3])) and eq(r.size, Vector([4, 5, 6]))\n"),
              "");
    Region region;
    region.center = {7, 8, 9};
    PyObject* object = PyRegion::create(region);
    ASSERT_NE(object, nullptr);
    ASSERT_NE(PyRegion::cast(object), nullptr);
    EXPECT_EQ(PyRegion::cast(object)->center.y, 8);
    // cast returns a pointer into the Python object, so this write changes the object in place.
    // The local region must not follow it.
    PyRegion::cast(object)->center.y = 1;
    EXPECT_EQ(region.center.y, 8);  // the object holds its own copy
    Py_DECREF(object);
}

}  // namespace chunk_views_test
}  // namespace orb
