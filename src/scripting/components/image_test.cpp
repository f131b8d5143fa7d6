/*
 * Runs short Python scripts against the Image type of the scripting module and checks the results
 * the scripts see. A test opens the interpreter session, then hands runScript a source text and
 * the named Python objects the script needs. The script does its own checking with assert and
 * raises, and an empty string coming back means that it passed, so any other text becomes the
 * failure shown by the test. The scripts share no images: each builds its own, and C++ supplies
 * only expected text, a folder path or a calibration.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/testing/test_scratch_directory.h"
#include "scripting/components/calibration_wrapper.h"
#include "scripting/components/image_wrapper.h"
#include "scripting/components/testing/component_session.h"

namespace orb {
namespace image_test {

using testing::runScript;

TEST(Image, ConstructorsAndAttributes) {
    // Has to come before runScript's arguments are built: PyUnicode_FromString and similar calls
    // in those argument lists already need a running interpreter.
    testing::pythonSession();
    struct Case {
        const char* expression;
        const char* expected;  // repr of the value
    };
    // Expected texts are Python reprs, so strings keep their quotes. A lambda lets one Image
    // answer several attribute reads. The rows pin down less obvious rules: len counts pixels (2 x
    // 3 gives 6, not 18 bytes), an unknown channel letter stays as a blank but still counts, so
    // 'RGBX' has cn 4, sizes given by keyword leave width at 0, copy() blanks the channel names,
    // and converting to an unknown data type gives None instead of raising.
    const Case cases[] = {
        {"(lambda i: (i.width, i.height, i.cn, len(i), i.data_type, i.channels, i.tostring(), "
         "repr(i)))(Image())",
         "(0, 0, 0, 0, '', '', None, \"<Image '0x0x0'>\")"},
        {"(lambda i: (i.channels, i.cn, i.data_type, len(i)))(Image(2, 3, 'rgb'))",
         "('RGB', 3, 'U8', 6)"},
        {"(lambda i: (i.channels, i.cn))(Image(2, 3, 'RGBX', 'F32'))", "('RGB ', 4)"},
        {"Image(2, 3, 'BGR').channels", "'BGR'"},
        {"Image(width=2, height=3, channels='RGB').width", "0"},
        {"repr(Image(640, 480, 'RGB'))", "\"<Image '640x480x3U8'>\""},
        {"Image(1, 1, 'RGB').copy().channels", "'   '"},
        {"Image(1, 1, 'I', 'U16').convert('RGB', 'X8')", "None"},
        {"Image(4, 2, 'RGB').resize(width=2, height=1).width", "2"},
        {"Image(2, 2, 'RGB').convert('I', 'F32').data_type", "'F32'"},
    };
    for (const Case& c : cases) {
        // The expression is pasted into the source, but the expected text travels as a variable,
        // so its quotes need no escaping. The second operand of assert puts the actual repr into
        // the failure message.
        const std::string script =
            std::string("r = repr(") + c.expression + ")\nassert r == expected, r\n";
        EXPECT_EQ(runScript(script, {{"expected", PyUnicode_FromString(c.expected)}}), "")
            << c.expression;
    }
}

TEST(Image, PixelsRoundTripAndRefuseBadKeysAndValues) {
    testing::pythonSession();
    // 2**32 would become the valid index 0 if cut to 32 bits, so it must be refused before
    // narrowing. 0.5 is exact in binary, which lets the F32 pixel be compared with ==. Assignments
    // and deletions are statements and cannot stand in a lambda, hence the direct __setitem__ and
    // __delitem__ calls. The refused writes aim at (0, 0); the last assert shows that the
    // neighbour (1, 0) kept its value.
    EXPECT_EQ(runScript("i = Image(2, 2, 'RGB')\n"
                        "i[1, 0] = (255, 0, 7)\n"
                        "assert i[1, 0] == (255, 0, 7)\n"
                        "f = Image(1, 1, 'I', 'F32')\n"
                        "f[0, 0] = [0.5]\n"
                        "assert f[0, 0] == (0.5,)\n"
                        "w = Image(1, 1, 'RG', 'U16')\n"
                        "w[0, 0] = (65535, 1)\n"
                        "assert w[0, 0] == (65535, 1)\n"
                        "raises(IndexError, 'out of range index', lambda: i[2, 0])\n"
                        "raises(IndexError, 'out of range index', lambda: i[-1, 0])\n"
                        "raises(IndexError, 'out of range index', lambda: i[2**32, 0])\n"
                        "raises(IndexError, 'out of range index', lambda: i[0.5, 0])\n"
                        "raises(TypeError, 'tuple must contain 2 indices', lambda: i[[0, 0]])\n"
                        "raises(TypeError, 'tuple must contain 2 indices', lambda: i[0, 0, 0])\n"
                        "raises(TypeError, 'expected tuple of numbers', "
                        "lambda: i.__setitem__((0, 0), (1, 2)))\n"
                        "raises(TypeError, 'expected tuple of numbers', "
                        "lambda: i.__setitem__((0, 0), 'abc'))\n"
                        "raises(OverflowError, 'value out of range', "
                        "lambda: i.__setitem__((0, 0), (300, -1, 7)))\n"
                        "raises(TypeError, 'expected tuple of numbers', "
                        "lambda: i.__delitem__((0, 0)))\n"
                        "assert i[1, 0] == (255, 0, 7)\n",
                        {}),
              "");
}

TEST(Image, CopiesOwnTheirPixels) {
    testing::pythonSession();
    // Comparing the bytes also fixes their layout: channels interleaved, pixel after pixel along
    // the row. The write to b then has to leave a untouched, which fails if copy() shares the
    // pixel block.
    EXPECT_EQ(runScript("a = Image(2, 1, 'RGB')\n"
                        "a[0, 0] = (1, 2, 3)\n"
                        "a[1, 0] = (4, 5, 6)\n"
                        "b = a.copy()\n"
                        "assert b.tostring() == a.tostring() == bytes([1, 2, 3, 4, 5, 6])\n"
                        "b[0, 0] = (9, 9, 9)\n"
                        "assert a[0, 0] == (1, 2, 3)\n",
                        {}),
              "");
}

TEST(Image, ArithmeticSaturatesAndChecksShapes) {
    testing::pythonSession();
    // Results clamp to the U8 range: 200 + 100 gives 255 and 100 - 200 gives 0. A plain number may
    // stand on either side, and a tuple applies per channel, so 1 + (1, 2, 3) gives (2, 3, 4). An
    // operand that does not fit is refused, not clamped: 256, or a tuple of two for three
    // channels. Each mismatch case changes just one property from the default 2 x 1 RGB U8 image,
    // so its message can have only one cause.
    EXPECT_EQ(
        runScript("def filled(v, n=2, ch='RGB', t='U8'):\n"
                  "    i = Image(n, 1, ch, t)\n"
                  "    for x in range(n):\n"
                  "        i[x, 0] = [v] * len(ch)\n"
                  "    return i\n"
                  "s = filled(200) + filled(100)\n"
                  "assert s[0, 0] == (255, 255, 255) and s.channels == '   '\n"
                  "assert (filled(100) - filled(200))[1, 0] == (0, 0, 0)\n"
                  "assert (filled(1) + 1)[0, 0] == (2, 2, 2)\n"
                  "assert (10 - filled(3))[0, 0] == (7, 7, 7)\n"
                  "assert (filled(1) + (1, 2, 3))[1, 0] == (2, 3, 4)\n"
                  "raises(NotImplementedError, 'not implemented', lambda: filled(1) + (1, 2))\n"
                  "raises(NotImplementedError, 'not implemented', lambda: filled(1) + 256)\n"
                  "raises(AttributeError, 'image size mismatch', "
                  "lambda: filled(1) + filled(1, 3))\n"
                  "raises(AttributeError, 'image channel count mismatch', "
                  "lambda: filled(1) + filled(1, ch='RG'))\n"
                  "raises(AttributeError, 'image data type mismatch', "
                  "lambda: filled(1) + filled(1, t='U16'))\n",
                  {}),
        "");
}

TEST(Image, BytesFilesAndTheirErrors) {
    testing::pythonSession();
    // The name folder may refer to a string held by dir, so dir has to outlive the script call.
    const ScratchDirectory dir;
    const std::string& folder = dir.path();
    // The buffer must hold width * height * channels * bytes per value: 2 * 2 * 3 = 12 for U8 and
    // 48 for F32. The two 'X8' cases fix the order of checks: three bytes for a 0 x 0 image report
    // the size first, and the type is reported once the empty buffer fits. The 2**62 sides have a
    // product beyond 64 bits and must still end as a wrong size. PNG is lossless, so the reopened
    // bytes can be compared exactly. File failures are answered with False or None, not
    // exceptions.
    EXPECT_EQ(
        runScript("import os\n"
                  "raw = bytes(range(12))\n"
                  "i = Image.fromstring(raw, 2, 2, 'RGB')\n"
                  "assert i.tostring() == raw and i.channels == 'RGB'\n"
                  "assert len(Image.fromstring(bytes(48), 2, 2, 'RGB', 'F32').tostring()) == 48\n"
                  "raises(ValueError, 'unsupported data type', "
                  "lambda: Image.fromstring(b'', 0, 0, 'RGB', 'X8'))\n"
                  "raises(ValueError, 'wrong buffer size', "
                  "lambda: Image.fromstring(b'abc', 0, 0, 'RGB', 'X8'))\n"
                  "raises(ValueError, 'wrong buffer size', "
                  "lambda: Image.fromstring(raw, 2**62, 2**62, 'RGB'))\n"
                  "p = folder + '/pixels.png'\n"
                  "assert i.save(p) is True\n"
                  "j = Image.open(p)\n"
                  "assert j.tostring() == raw and (j.width, j.height) == (2, 2)\n"
                  "g = Image.open(p, channels='I')\n"
                  "assert g.cn == 1\n"
                  "assert i.save(folder + '/pixels.xyz') is False\n"
                  "assert not os.path.exists(folder + '/pixels.xyz')\n"
                  "assert Image.open(folder + '/missing.png') is None\n",
                  {{"folder", PyUnicode_FromString(folder.c_str())}}),
        "");
}

TEST(Image, UndistortAndWarpCheckTheirArguments) {
    testing::pythonSession();
    // Matches the 8 x 6 image built in the script; the members not set here keep their defaults.
    Calibration c;
    c.width = 8;
    c.height = 6;
    c.f = 10;
    // The four-channel image is also given no calibration, so its message shows that channels are
    // checked first. Undistortion is compared at the middle of the frame, (8 / 2, 6 / 2), where
    // the pixel must stay (40, 30, 5). Warping between identical cameras is checked for size only,
    // not for pixel values. Three diagonal entries make a 3x3 matrix, which warp refuses.
    EXPECT_EQ(runScript("i = Image(8, 6, 'RGB')\n"
                        "for x in range(8):\n"
                        "    for y in range(6):\n"
                        "        i[x, y] = (x * 10, y * 10, 5)\n"
                        "raises(TypeError, 'source image should contain 3 color channels', "
                        "lambda: Image(2, 2, 'RGBA').undistort())\n"
                        "raises(TypeError, 'expected Calibration object', lambda: i.undistort())\n"
                        "u = i.undistort(c)\n"
                        "assert (u.width, u.height, u.cn) == (8, 6, 3)\n"
                        "assert u[4, 3] == i[4, 3], (u[4, 3], i[4, 3])\n"
                        "T = Matrix.Diag([1, 1, 1, 1])\n"
                        "w = i.warp(c, T, c, T)\n"
                        "assert (w.width, w.height) == (8, 6)\n"
                        "raises(TypeError, 'expected Calibration object', "
                        "lambda: i.warp(trans0=T, trans1=T))\n"
                        "raises(TypeError, 'expected 4x4 matrix', "
                        "lambda: i.warp(c, Matrix.Diag([1, 1, 1]), c, T))\n",
                        {{"c", PyCalibration::create(c)}}),
              "");
}

}  // namespace image_test
}  // namespace orb
