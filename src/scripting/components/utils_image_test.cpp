// The image methods of Orbisculp.Utils (built below this library) on Image objects of this one.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "image/core/image.h"
#include "image/processing/quality.h"
#include "scripting/components/image_wrapper.h"
#include "scripting/components/testing/component_session.h"
#include "scripting/types/utils.h"

namespace orb {
namespace utils_image_test {

using testing::runScript;

// A gray level step across the columns at x = width / 2, blurred by a Gaussian of `sigma`
// pixels, from 50 to 200, in `channels` equal channels.
typed_image<unsigned char> blurredStep(int channels, double sigma) {
    typed_image<unsigned char> image(64, 48, channels);
    for (size_t y = 0; y < image.height; ++y) {
        for (size_t x = 0; x < image.width; ++x) {
            // The edge lies at 31.5, midway between columns 31 and 32. Far to its left erf tends
            // to -1 and v to 50, far to its right erf tends to 1 and v to 200, and sigma sets how
            // many columns the change takes.
            const double t = (static_cast<double>(x) - 31.5) / (sigma * std::sqrt(2.0));
            const double v = 50 + 150 * 0.5 * (1 + std::erf(t));
            for (int c = 0; c < channels; ++c) {
                // Rows start a stride apart, so the index does not rely on the width times the
                // channels filling a row.
                image.data[y * image.stride + x * static_cast<size_t>(channels) +
                           static_cast<size_t>(c)] = static_cast<unsigned char>(std::lround(v));
            }
        }
    }
    return image;
}

// A white 3-channel image with a dark 12 x 12 square at (20, 16).
typed_image<unsigned char> squareOnWhite() {
    typed_image<unsigned char> image(48, 40, 3);
    for (size_t y = 0; y < image.height; ++y) {
        for (size_t x = 0; x < image.width; ++x) {
            // The upper bounds are exclusive: columns 20 to 31 and rows 16 to 27 give 12 each way.
            // The test script samples columns 22 to 29 and rows 18 to 25, two pixels in from the
            // edge.
            const bool inside = x >= 20 && x < 32 && y >= 16 && y < 28;
            for (size_t c = 0; c < 3; ++c) {
                image.data[y * image.stride + x * 3 + c] = inside ? 30 : 255;
            }
        }
    }
    return image;
}

typed_image<unsigned char> filled(size_t width, size_t height, int channels, unsigned char v) {
    typed_image<unsigned char> image(width, height, channels);
    // Runs over height times stride, so any padding at the end of a row gets the value too.
    for (size_t i = 0; i < image.height * image.stride; ++i) {
        image.data[i] = v;
    }
    return image;
}

// Binds Utils for the scripts of these tests, since runScript does not add it by itself.
class UtilsImages : public ::testing::Test {
  protected:
    // The assertions here are fatal, so a type that failed to build stops the test before a script
    // could use it.
    void SetUp() override {
        testing::pythonSession();
        ASSERT_NE(PyImage::type(), nullptr);  // builds the type, which registers the bridge
        ASSERT_NE(PyUtils::type(), nullptr);
    }
    std::string run(const std::string& code,
                    std::vector<std::pair<const char*, PyObject*>> names = {}) {
        // runScript releases each object it is given, so the type needs a reference of its own
        // here.
        names.emplace_back("Utils", Py_NewRef(reinterpret_cast<PyObject*>(PyUtils::type())));
        return runScript(code, std::move(names));
    }
};

// The square differs from white by 255 - 30 = 225 in each channel, far above the tolerances 10 and
// 20 used here. A colour component of 511 must act like 255. A background of another size or
// channel count gives None, and so does an empty image even with the empty colour (), while a
// colour of the wrong length for a real image raises.
TEST_F(UtilsImages, DifferenceMaskMarksTheSquareAgainstAColourOrABackground) {
    const std::string checks =
        "def inside(m):\n"
        "    return all(m[x, y][0] > 0 for x in range(22, 30) for y in range(18, 26))\n"
        "def outside(m):\n"
        "    return all(m[x, y][0] == 0 for x, y in ((0, 0), (47, 39), (5, 30), (40, 8)))\n"
        "for m in (Utils.createDifferenceMask(img, (255, 255, 255)),\n"
        "          Utils.createDifferenceMask(img, (255, 255, 255), 10, False),\n"
        "          Utils.createDifferenceMask(image=img, background=bg, tolerance=20),\n"
        "          Utils.createDifferenceMask(img, bg, fit_colors=0)):\n"
        "    assert type(m) is Image and (m.width, m.height, m.data_type) == (48, 40, 'U8'), m\n"
        "    assert inside(m) and outside(m)\n"
        "assert Utils.createDifferenceMask(img, (511, 255, 255)).tostring() == \\\n"
        "       Utils.createDifferenceMask(img, (255, 255, 255)).tostring()\n"
        "assert Utils.createDifferenceMask(img, small) is None\n"
        "assert Utils.createDifferenceMask(img, gray) is None\n"
        "assert Utils.createDifferenceMask(Image(), ()) is None\n"
        "raises(RuntimeError, 'invalid color format',\n"
        "       lambda: Utils.createDifferenceMask(img, (255, 255)))\n"
        "raises(RuntimeError, 'invalid color format',\n"
        "       lambda: Utils.createDifferenceMask(img, (255, 255, 255, 255)))\n"
        "raises(TypeError, \"argument 'background' must be an Image or a colour, not str\",\n"
        "       lambda: Utils.createDifferenceMask(img, 'abc'))\n"
        "raises(RuntimeError, 'expected Image object in U8 mode',\n"
        "       lambda: Utils.createDifferenceMask(img.convert('RGB', 'U16'), (1, 1, 1)))\n"
        "raises(RuntimeError, 'expected Image object in U8 mode',\n"
        "       lambda: Utils.createDifferenceMask(img, bg.convert('RGB', 'U16')))\n"
        "raises(RuntimeError, 'expected Image object in U8 mode',\n"
        "       lambda: Utils.createDifferenceMask(5, (1, 1, 1)))\n";
    // bg matches img in size and channels; small is one column narrower and gray has one channel,
    // so each of those two differs from img in a single respect.
    EXPECT_EQ(run(checks, {{"img", PyImage::create(Image(squareOnWhite()))},
                           {"bg", PyImage::create(Image(filled(48, 40, 3, 255)))},
                           {"small", PyImage::create(Image(filled(47, 40, 3, 255)))},
                           {"gray", PyImage::create(Image(filled(48, 40, 1, 255)))}}),
              "");
}

TEST_F(UtilsImages, QualityIsTheNativeScoreOfTheGrayImage) {
    // The smaller sigma makes the steeper edge, which has to get the higher score.
    const typed_image<unsigned char> sharp = blurredStep(3, 0.5);
    const typed_image<unsigned char> soft = blurredStep(3, 1.0);
    // The native score of the same pixels as one float channel.
    auto native = [](const typed_image<unsigned char>& rgb) {
        // blurredStep writes one value to all channels of a pixel, so the first channel alone is
        // the gray value; dividing by 255 brings it into the range 0 to 1.
        typed_image<float> gray(rgb.width, rgb.height, 1);
        for (size_t i = 0; i < rgb.width * rgb.height; ++i) {
            gray.data[i] = rgb.data[i * 3] / 255.0f;
        }
        return estimateImageQuality(gray);
    };
    // Checks the native scores first, so that a failure in the script below points to the binding
    // and not to the scoring itself.
    ASSERT_GT(native(soft), 0.5f);
    ASSERT_GT(native(sharp), native(soft));
    const std::string code =
        "q_sharp = Utils.estimateImageQuality(sharp)\n"
        "q_soft = Utils.estimateImageQuality(image=soft)\n"
        "assert type(q_soft) is float and q_sharp > q_soft, (q_sharp, q_soft)\n"
        "assert abs(Utils.estimateImageQuality(soft.convert('RGB', 'U16')) - q_soft) < 0.05\n"
        "assert Utils.estimateImageQuality(Image()) is None\n"
        "raises(RuntimeError, 'expected Image object', lambda: Utils.estimateImageQuality(5))\n"
        "";
    // The native scores go into the script as decimal text, and the results must agree within 2
    // percent: a score of 0.8 may be off by less than 0.016.
    EXPECT_EQ(
        run(code + "assert abs(q_soft - " + std::to_string(native(soft)) +
                ") < 0.02 * q_soft, q_soft\n"
                "assert abs(q_sharp - " +
                std::to_string(native(sharp)) + ") < 0.02 * q_sharp, q_sharp\n",
            {{"sharp", PyImage::create(Image(sharp))}, {"soft", PyImage::create(Image(soft))}}),
        "");
}

}  // namespace utils_image_test
}  // namespace orb
