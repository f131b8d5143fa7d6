/*
 * Evaluates the log gain and offset polynomials of a colour correction and rewrites pixels in
 * place with them. The untyped entry switches on the image's data type, wraps the image in a
 * matching typed view and calls the per-type function; the five per-type functions share one
 * template that visits the pixels row by row. That template evaluates the polynomials at the
 * pixel's normalised centre and stores the result through a conversion chosen by pixel type.
 * Nothing is kept between calls.
 */
#include "alignment/bundle/color_correction.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace orb {

// The order is the coefficient layout and runs by rising degree, so the first 1, 3, 6 or 10
// entries form a complete polynomial of degree 0, 1, 2 or 3. The optimizer relies on this when it
// fits only the leading terms; reordering would break it and existing coefficients alike.
void ColorPolynomial::monomials(double x, double y, double* m) {
    m[0] = 1;
    m[1] = x;
    m[2] = y;
    m[3] = x * x;
    m[4] = y * y;
    m[5] = x * y;
    m[6] = x * x * x;
    m[7] = y * y * y;
    m[8] = x * x * y;
    m[9] = x * y * y;
}

namespace {

double evaluate(const float* c, double x, double y) {
    double m[ColorPolynomial::kTerms];
    ColorPolynomial::monomials(x, y, m);
    double sum = 0;
    for (int k = 0; k < ColorPolynomial::kTerms; ++k) {
        sum += static_cast<double>(c[k]) * m[k];
    }
    return sum;
}

template <class T>
constexpr double fullScale() {
    if constexpr (std::is_floating_point_v<T>) {
        return 1.0;
    } else {
        return static_cast<double>(std::numeric_limits<T>::max());
    }
}

template <class T>
T store(double v) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else {
        // This test must come before the cast, because converting NaN or an out-of-range double to
        // an integer type is undefined. Written as a negation, it also holds for NaN, whose
        // ordered comparisons are false.
        if (!(v >= 0)) {  // below 0, or not a number
            return 0;
        }
        if (v > fullScale<T>()) {
            return std::numeric_limits<T>::max();
        }
        return static_cast<T>(v);  // truncated toward zero
    }
}

template <class T>
void correct(const ImageColorCorrection& correction, typed_image<T>& image) {
    if (correction.empty() || image.data == nullptr || image.channels <= 0) {
        return;
    }
    const int channels = image.channels;
    // A size mismatch in either direction selects the shared path: three polynomials on a
    // four-channel image use only the first, whose gain and offset are then computed once per
    // pixel.
    const bool shared = correction.size() != static_cast<std::size_t>(channels);
    const double halfW = 0.5 * static_cast<double>(image.width);
    const double halfH = 0.5 * static_cast<double>(image.height);
    constexpr double M = fullScale<T>();
    for (std::size_t i = 0; i < image.height; ++i) {
        // For a height of 4, halfH is 2 and rows 0 to 3 give y = -0.75, -0.25, 0.25 and 0.75.
        const double y = (static_cast<double>(i) + 0.5 - halfH) / halfH;
        T* row = image.row(i);
        for (std::size_t j = 0; j < image.width; ++j) {
            const double x = (static_cast<double>(j) + 0.5 - halfW) / halfW;
            T* pixel = row + j * static_cast<std::size_t>(channels);
            if (shared) {
                const ColorPolynomial& p = correction[0];
                const double gain = std::exp(-ColorPolynomial::logGain(p, x, y));
                const double offset = ColorPolynomial::offset(p, x, y) * M;
                for (int c = 0; c < channels; ++c) {
                    pixel[c] = store<T>((static_cast<double>(pixel[c]) - offset) * gain);
                }
            } else {
                for (int c = 0; c < channels; ++c) {
                    const ColorPolynomial& p = correction[static_cast<std::size_t>(c)];
                    const double gain = std::exp(-ColorPolynomial::logGain(p, x, y));
                    const double offset = ColorPolynomial::offset(p, x, y) * M;
                    // The offset is subtracted before the gain is divided out, which inverts the
                    // optimizer's model value * exp(G) + O.
                    pixel[c] = store<T>((static_cast<double>(pixel[c]) - offset) * gain);
                }
            }
        }
    }
}

}  // namespace

double ColorPolynomial::logGain(const ColorPolynomial& p, double x, double y) {
    return evaluate(p.coefficients, x, y);
}

double ColorPolynomial::offset(const ColorPolynomial& p, double x, double y) {
    return evaluate(p.coefficients + kTerms, x, y);
}

void applyColorCorrectionU8(const ImageColorCorrection& c, typed_image<unsigned char>& image) {
    correct(c, image);
}

void applyColorCorrectionU16(const ImageColorCorrection& c, typed_image<unsigned short>& image) {
    correct(c, image);
}

void applyColorCorrectionU32(const ImageColorCorrection& c, typed_image<unsigned int>& image) {
    correct(c, image);
}

void applyColorCorrectionF32(const ImageColorCorrection& c, typed_image<float>& image) {
    correct(c, image);
}

void applyColorCorrectionF64(const ImageColorCorrection& c, typed_image<double>& image) {
    correct(c, image);
}

void applyColorCorrection(const ImageColorCorrection& correction, Image& image) {
    if (image.data == nullptr || correction.empty()) {
        return;
    }
    switch (image.dataType) {
        case ImageDataType::U8: {
            typed_image<unsigned char> view(image);
            applyColorCorrectionU8(correction, view);
            break;
        }
        case ImageDataType::U16: {
            typed_image<unsigned short> view(image);
            applyColorCorrectionU16(correction, view);
            break;
        }
        case ImageDataType::U32: {
            typed_image<unsigned int> view(image);
            applyColorCorrectionU32(correction, view);
            break;
        }
        case ImageDataType::F32: {
            typed_image<float> view(image);
            applyColorCorrectionF32(correction, view);
            break;
        }
        case ImageDataType::F64: {
            typed_image<double> view(image);
            applyColorCorrectionF64(correction, view);
            break;
        }
        default:
            break;
    }
}

ImageColorCorrection sliceColorCorrection(const ImageColorCorrection& correction, std::size_t first,
                                          std::size_t count) {
    // Subtracting after the first test avoids wraparound: with 6 elements, first 1 and count
    // SIZE_MAX, first + count would wrap to 0, while count > 5 rejects the request.
    if (first > correction.size() || count > correction.size() - first) {
        return {};
    }
    return ImageColorCorrection(correction.begin() + static_cast<std::ptrdiff_t>(first),
                                correction.begin() + static_cast<std::ptrdiff_t>(first + count));
}

}  // namespace orb
