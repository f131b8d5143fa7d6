#pragma once

// The colour correction of a photo: per channel, a smooth position-dependent log gain G(x, y) and
// offset O(x, y), each a polynomial of degree up to 3 in normalised image coordinates. A recorded
// value v is corrected as (v - O * M) * exp(-G), M the full-scale value of the pixel type (255,
// 65535, 4294967295, or 1 for floating-point images, which are taken to be on a 0..1 scale).
//
// Normalised coordinates: for an image W x H pixels, the position (u, v) in pixels (pixel (j, i)
// covers [j, j+1) x [i, i+1), its centre at (j + 0.5, i + 0.5)) maps to x = (u - W/2) / (W/2),
// y = (v - H/2) / (H/2): the image spans [-1, 1] on both axes whatever its aspect ratio.
//
// Threads: the functions touch only the image they are given; callers correct different images on
// different threads. Nothing is reported: images of other data types, images without pixels and
// empty corrections are left unchanged.

#include <vector>

#include "foundation/typed_image.h"
#include "image/core/image.h"

namespace orb {

// Twenty coefficients: c0, cx, cy, cxx, cyy, cxy, cxxx, cyyy, cxxy, cxyy of the log gain, then
// d0, dx, dy, dxx, dyy, dxy, dxxx, dyyy, dxxy, dxyy of the offset (each name spells the monomial
// it multiplies). All zeros, the default, is the identity correction.
struct ColorPolynomial {
    static constexpr int kTerms = 10;  // coefficients per polynomial
    float coefficients[2 * kTerms] = {};

    // c0 + cx x + cy y + cxx x^2 + ... + cxyy x y^2, in double, terms added left to right.
    static double logGain(const ColorPolynomial& p, double x, double y);
    // The same with d0 .. dxyy.
    static double offset(const ColorPolynomial& p, double x, double y);
    // The ten monomials 1, x, y, x^2, y^2, xy, x^3, y^3, x^2 y, x y^2 at (x, y).
    static void monomials(double x, double y, double* out);
};

// One polynomial per channel of a photo, in channel order (for a multi-plane camera the planes'
// channels one after another). When its length differs from an image's channel count its first
// element serves every channel.
using ImageColorCorrection = std::vector<ColorPolynomial>;

// Corrects an untyped image in place when its data type is U8, U16, U32, F32 or F64.
void applyColorCorrection(const ImageColorCorrection& correction, Image& image);
// The per-type variants. Integer results are clamped to the type's range and truncated toward
// zero (a result that is not a number stores 0); floating-point results are stored unclamped.
// Every channel is corrected, an alpha channel included; the row stride is respected.
void applyColorCorrectionU8(const ImageColorCorrection& correction,
                            typed_image<unsigned char>& image);
void applyColorCorrectionU16(const ImageColorCorrection& correction,
                             typed_image<unsigned short>& image);
void applyColorCorrectionU32(const ImageColorCorrection& correction,
                             typed_image<unsigned int>& image);
void applyColorCorrectionF32(const ImageColorCorrection& correction, typed_image<float>& image);
void applyColorCorrectionF64(const ImageColorCorrection& correction, typed_image<double>& image);

// Elements first .. first + count - 1 of a correction, or an empty correction when they do not all
// exist (the polynomials of one camera plane out of a photo's correction).
ImageColorCorrection sliceColorCorrection(const ImageColorCorrection& correction, std::size_t first,
                                          std::size_t count);

}  // namespace orb
