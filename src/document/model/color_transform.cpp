/*
 * Computes a band formula for each pixel, storing either the value or its palette colour, and
 * multiplies three-channel pixels by a 3x3 matrix in place. The two formula methods check the
 * image and parse the formula before they allocate anything; dispatch then picks the pixel type
 * once and forEachPixel walks the rows. The make and editable functions hand out copies, so an
 * object that is already held stays unchanged while its copy is edited.
 */
#include "document/model/color_transform.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "foundation/band_math.h"
#include "foundation/parallel_for.h"
#include "image/core/image.h"

namespace orb {

namespace {

// Allocates width x height x channels elements of T, or throws bad_alloc when the byte count does
// not fit in a signed 64-bit size.
template <class T>
typed_image<T> allocateOutput(std::size_t width, std::size_t height, int channels) {
    // The size is computed in double because an integer product could wrap round to a small number
    // and pass the test.
    const double bytes = double(width) * double(height) * channels * sizeof(T);
    if (bytes >= double(std::numeric_limits<std::int64_t>::max())) {
        throw std::bad_alloc();
    }
    return typed_image<T>(width, height, channels);
}

// Calls f(values) for every pixel of a typed view, row by row; `out` receives the pixel index.
template <class T, class F>
void forEachPixel(const Image& image, F&& f) {
    const typed_image<T> view(image);
    for (std::size_t y = 0; y < view.height; ++y) {
        const T* row = view.data + y * view.stride;
        for (std::size_t x = 0; x < view.width; ++x) {
            // The index is packed and leaves out row padding: in an image 4 pixels wide, x = 1 in
            // row 2 gives 9 whatever the stride. Callers use it to address their packed output.
            f(row + x * view.channels, y * view.width + x);
        }
    }
}

// Dispatches on the data type; false for the types without a worker.
template <class F>
bool dispatch(const Image& image, F&& f) {
    switch (image.dataType) {
        case ImageDataType::U8:
            // The null pointer only carries the pixel type. The callbacks deduce T from it and
            // must not dereference it.
            f(static_cast<const std::uint8_t*>(nullptr));
            return true;
        case ImageDataType::U16:
            f(static_cast<const std::uint16_t*>(nullptr));
            return true;
        case ImageDataType::U32:
            f(static_cast<const std::uint32_t*>(nullptr));
            return true;
        case ImageDataType::F32:
            f(static_cast<const float*>(nullptr));
            return true;
        case ImageDataType::F64:
            f(static_cast<const double*>(nullptr));
            return true;
        default:
            return false;
    }
}

// Must accept the same types as dispatch. The formula methods ignore the result of dispatch, so a
// type accepted only here would return an output whose pixels were never written.
bool supported(const Image& image) {
    switch (image.dataType) {
        case ImageDataType::U8:
        case ImageDataType::U16:
        case ImageDataType::U32:
        case ImageDataType::F32:
        case ImageDataType::F64:
            return true;
        default:
            return false;
    }
}

// Both bounds are tested before the cast, because converting a NaN or out-of-range double to an
// integer type is undefined. For bytes 300 gives 255, -3 gives 0 and 254.9 gives 254. Negative
// results become 0 for float and double pixels too.
template <class T>
T clampTo(double v) {
    if (!(v > 0)) {
        return T(0);  // below 0, and NaN
    }
    const double hi = double(std::numeric_limits<T>::max());
    if (v > hi) {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(v);
}

// The caller must have checked that the image has three channels and that T matches its data type;
// neither is tested here. The view shares the image's pixels, so writes through it change the
// image itself.
template <class T>
void applyMatrix(Image& image, const Matrix3x3& c) {
    typed_image<T> view(image);
    // Each task writes only its own row and reads the matrix without changing it, so the rows need
    // no locking.
    internal::parallelForEach(view.height, [&](std::size_t y) {
        T* row = view.data + y * view.stride;
        for (std::size_t x = 0; x < view.width; ++x) {
            T* p = row + x * 3;
            // All three inputs are read before the first write, since each output depends on all
            // of them.
            const double x0 = double(p[0]);
            const double x1 = double(p[1]);
            const double x2 = double(p[2]);
            const double y0 = c(0, 0) * x0 + c(0, 1) * x1 + c(0, 2) * x2;
            const double y1 = c(1, 0) * x0 + c(1, 1) * x1 + c(1, 2) * x2;
            const double y2 = c(2, 0) * x0 + c(2, 1) * x1 + c(2, 2) * x2;
            p[0] = clampTo<T>(y0);
            p[1] = clampTo<T>(y1);
            p[2] = clampTo<T>(y2);
        }
    });
}

}  // namespace

ColorTransform::ColorTransform() {
    reset();
}

void ColorTransform::reset() {
    formula.clear();
    palette = defaultPalette(Heat);
    levelMin = 0;
    levelMax = 1.0;
    interpolation = true;
    enabled = true;
}

typed_image<float> ColorTransform::evaluate(const Image& image) const {
    std::vector<Expression::Token> tokens;
    if (image.empty() || image.width == 0 || image.height == 0 || !supported(image) ||
        !Expression::parse(formula, tokens)) {
        return {};
    }
    typed_image<float> out = allocateOutput<float>(image.width, image.height, 1);
    out.I = 0;
    // One parsed expression serves the whole image, and the pixels are visited one after another
    // in the calling thread.
    Expression expr(tokens, image.channels);
    (void)dispatch(image, [&](auto tag) {  // the type was checked above
        using T = std::remove_const_t<std::remove_pointer_t<decltype(tag)>>;
        forEachPixel<T>(image, [&](const T* px, std::size_t i) {
            out.data[i] = static_cast<float>(expr.evaluate(px));
        });
    });
    return out;
}

typed_image<unsigned char> ColorTransform::applyToSource(const Image& image) const {
    std::vector<Expression::Token> tokens;
    if (image.empty() || image.width == 0 || image.height == 0 || !supported(image) ||
        !Expression::parse(formula, tokens)) {
        return {};
    }
    typed_image<unsigned char> out = allocateOutput<unsigned char>(image.width, image.height, 3);
    out.R = 0;
    out.G = 1;
    out.B = 2;
    // The table is built once from the palette, before the pixel loop, so each pixel costs one
    // formula evaluation and one lookup.
    ColorLut lut;
    lut.build(palette, interpolation);
    Expression expr(tokens, image.channels);
    (void)dispatch(image, [&](auto tag) {  // the type was checked above
        using T = std::remove_const_t<std::remove_pointer_t<decltype(tag)>>;
        forEachPixel<T>(image, [&](const T* px, std::size_t i) {
            const double v = expr.evaluate(px);
            // Levels 10 and 20 put a value of 15 at 0.5. Nothing is clamped here: values beyond
            // the levels, infinities and NaN go on to the lookup as they are.
            const double t = (v - levelMin) / (levelMax - levelMin);
            const ColorLut::Rgb c = lut.lookup(static_cast<float>(t));
            unsigned char* o = out.data + i * 3;
            o[0] = static_cast<unsigned char>(c.r);
            o[1] = static_cast<unsigned char>(c.g);
            o[2] = static_cast<unsigned char>(c.b);
        });
    });
    return out;
}

std::shared_ptr<ColorTransform> makeColorTransform(const ColorTransform& source) {
    return std::make_shared<ColorTransform>(source);
}

void CirCalibration::reset() {
    coeffs = Matrix3x3::identity();
    enabled = true;
}

bool CirCalibration::applyInPlace(Image& image) const {
    if (image.empty() || image.width == 0 || image.height == 0 || image.channels != 3) {
        return false;
    }
    switch (image.dataType) {
        case ImageDataType::U8:
            applyMatrix<std::uint8_t>(image, coeffs);
            return true;
        case ImageDataType::U16:
            applyMatrix<std::uint16_t>(image, coeffs);
            return true;
        case ImageDataType::U32:
            applyMatrix<std::uint32_t>(image, coeffs);
            return true;
        case ImageDataType::F32:
            applyMatrix<float>(image, coeffs);
            return true;
        case ImageDataType::F64:
            applyMatrix<double>(image, coeffs);
            return true;
        default:
            return false;
    }
}

std::shared_ptr<CirCalibration> makeCirCalibration(const CirCalibration& source) {
    return std::make_shared<CirCalibration>(source);
}

// The result is never null, so an editor can write to it without a check.
std::shared_ptr<ColorTransform> editableColorTransform(
    const std::shared_ptr<ColorTransform>& held) {
    if (held) {
        return makeColorTransform(*held);
    }
    auto fresh = std::make_shared<ColorTransform>();
    fresh->reset();
    return fresh;
}

std::shared_ptr<CirCalibration> editableCirCalibration(
    const std::shared_ptr<CirCalibration>& held) {
    if (held) {
        return makeCirCalibration(*held);
    }
    auto fresh = std::make_shared<CirCalibration>();
    fresh->reset();
    return fresh;
}

}  // namespace orb
