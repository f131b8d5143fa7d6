/*
 * Runs both colour settings on tiny images whose results can be worked out by hand. The transform
 * tests cover colouring, each supported data type, inputs that give an empty result, and division
 * by zero; the calibration test covers clamping and the channel count. Most images come from one
 * helper that fills them with a rising sequence.
 */
#include "document/model/color_transform.h"

#include <gtest/gtest.h>

#include <cmath>

#include "image/core/image.h"

namespace orb {
namespace color_transform_test {

// Numbers the elements in storage order, channel after channel, and lets the value wrap in T. It
// writes w * h * channels consecutive elements, so it relies on new images having no row padding.
template <class T>
typed_image<T> filled(std::size_t w, std::size_t h, int channels, T start, T step) {
    typed_image<T> img(w, h, channels);
    T v = start;
    for (std::size_t i = 0; i < w * h * channels; ++i) {
        img.data[i] = v;
        v = T(v + step);
    }
    return img;
}

TEST(ColorTransform, GrayPaletteOverTheFullByteRangeGivesTheGrey) {
    // The 256 pixels hold 0 to 255 in order, so pixel v sits at palette position v / 255 and
    // should come out as grey v.
    typed_image<unsigned char> img = filled<unsigned char>(16, 16, 1, 0, 1);
    ColorTransform t;
    t.formula = "b1";
    t.levelMin = 0;
    t.levelMax = 255;
    t.palette = defaultPalette(Gray);
    const auto out = t.applyToSource(Image(img));
    ASSERT_EQ(out.channels, 3);
    for (int v = 0; v < 256; ++v) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(out.data[v * 3 + c], v) << v;
        }
    }
}

TEST(ColorTransform, EvaluatesEveryDataTypeAndReadsMissingBandsAsZero) {
    ColorTransform t;
    t.formula = "b1 * 2 + b4";
    const auto check = [&](const Image& img) {
        const auto out = t.evaluate(img);
        ASSERT_EQ(out.width, img.width);
        ASSERT_EQ(out.channels, 1);
        EXPECT_EQ(out.I, 0);
        EXPECT_FLOAT_EQ(out.data[0], 2.0f);
        // The elements run from 1 to 6, so the second pixel starts at 4. Band b4 is beyond the
        // three channels and adds 0.
        EXPECT_FLOAT_EQ(out.data[1], 2.0f * 4);
    };
    check(Image(filled<unsigned char>(2, 1, 3, 1, 1)));
    check(Image(filled<unsigned short>(2, 1, 3, 1, 1)));
    check(Image(filled<unsigned int>(2, 1, 3, 1, 1)));
    check(Image(filled<float>(2, 1, 3, 1, 1)));
    check(Image(filled<double>(2, 1, 3, 1, 1)));
}

TEST(ColorTransform, UnreadableFormulaOrEmptyImageGivesAnEmptyResult) {
    ColorTransform t;
    t.formula = "b1)";
    const Image img(filled<unsigned char>(2, 2, 1, 0, 1));
    EXPECT_EQ(t.evaluate(img).data, nullptr);
    EXPECT_EQ(t.applyToSource(img).data, nullptr);
    // With a formula that parses, only the missing pixels can cause the empty result.
    t.formula = "b1";
    EXPECT_EQ(t.evaluate(Image()).data, nullptr);
}

TEST(ColorTransform, DivisionByZeroIsStoredAndColouredAtTheEnds) {
    ColorTransform t;
    t.formula = "b1 / b2";
    typed_image<float> img(2, 1, 2);
    img.data[0] = 1;
    img.data[1] = 0;  // +inf
    img.data[2] = 0;
    img.data[3] = 0;  // nan
    const auto values = t.evaluate(Image(img));
    EXPECT_TRUE(std::isinf(values.data[0]));
    EXPECT_TRUE(std::isnan(values.data[1]));
    const auto colours = t.applyToSource(Image(img));
    EXPECT_EQ(colours.data[0], 255);  // last Heat colour: red
    // Element 5 is the blue channel of the second pixel, the one whose value is NaN.
    EXPECT_EQ(colours.data[5], 255);  // first Heat colour: blue
}

TEST(CirCalibration, ClampsToTheDataTypeAndRejectsOtherChannelCounts) {
    CirCalibration cir;
    auto bytes = filled<unsigned char>(1, 1, 3, 200, 10);
    // The temporary Image wraps the same pixels, so the result can be read from bytes afterwards.
    ASSERT_TRUE(cir.applyInPlace(*std::make_unique<Image>(bytes)));
    EXPECT_EQ(bytes.data[0], 200);  // identity leaves it unchanged
    cir.coeffs = Matrix3x3();
    cir.coeffs(0, 0) = 2;
    cir.coeffs(1, 0) = -1;
    Image wrapped(bytes);
    ASSERT_TRUE(cir.applyInPlace(wrapped));
    // The first channel becomes 2 * 200 = 400 and is cut to 255; the second becomes -200 and is
    // raised to 0.
    EXPECT_EQ(bytes.data[0], 255);
    EXPECT_EQ(bytes.data[1], 0);
    auto floats = filled<float>(1, 1, 3, 200, 10);
    Image wf(floats);
    ASSERT_TRUE(cir.applyInPlace(wf));
    // The same 400 fits in a float, so it is kept.
    EXPECT_FLOAT_EQ(floats.data[0], 400.0f);
    auto four = filled<unsigned char>(1, 1, 4, 1, 1);
    Image w4(four);
    EXPECT_FALSE(cir.applyInPlace(w4));
    EXPECT_EQ(four.data[0], 1);
}

TEST(ColorTransform, CopiesAreIndependent) {
    ColorTransform original;
    auto copy = makeColorTransform(original);
    copy->formula = "b2";
    copy->palette.clear();
    EXPECT_EQ(original.formula, "");
    EXPECT_EQ(original.palette.size(), 5u);
}

}  // namespace color_transform_test

}  // namespace orb
