#pragma once

// CIE L*a*b* and CIE XYZ to sRGB, for the readers of files that store colours so (TIFF).
//
// L*a*b* is relative to a reference white given as CIE 1931 xy chromaticity: L* 0..100, a* and b*
// unbounded, by CIE 15's equations (epsilon 216/24389, kappa 24389/27). Its XYZ is adapted from
// that white to D65 by the Bradford transform, as an ICC colour management module does for a
// relative colorimetric rendering, then taken to linear sRGB by IEC 61966-2-1's primaries and
// encoded by the sRGB curve. XYZ of a scene (LogLuv TIFF) is absolute: it is taken to linear
// sRGB by the same primaries, no white adapted and nothing clipped, as scene-linear data is kept.
// Linear RGB of other primaries (an OpenEXR file's chromaticities) is taken through its XYZ,
// adapted from its white to D65 by the same Bradford transform, to linear sRGB.
//
// Threads: a LabToSrgb is immutable after construction, safe on any number of threads; the free
// functions are pure. Fails: never (NaN in gives NaN, clipped to 0, out).

#include <cstddef>

namespace orb {

// Chromaticity of the D50 white (ICC's profile connection space, and libtiff's and Adobe's
// default for a TIFF L*a*b* image without a WhitePoint) and of D65 (sRGB's white).
inline constexpr double kWhiteD50x = 0.3457;
inline constexpr double kWhiteD50y = 0.3585;
inline constexpr double kWhiteD65x = 0.3127;
inline constexpr double kWhiteD65y = 0.3290;

// L*a*b* relative to one reference white, to sRGB.
class LabToSrgb {
  public:
    // whiteX, whiteY: the reference white's chromaticity; one that is not a colour (y <= 0,
    // x < 0, x + y > 1, or not finite) is taken as D50.
    explicit LabToSrgb(double whiteX = kWhiteD50x, double whiteY = kWhiteD50y);

    // sRGB-encoded R, G, B in 0..1 (clipped) of one L*a*b* colour.
    void convert(double L, double a, double b, double rgb[3]) const;

  private:
    double white_[3];   // XYZ of the reference white, Y = 1
    double matrix_[9];  // XYZ relative to that white to linear sRGB, row-major
};

// The row-major matrix that takes linear RGB of the primaries `primaries` (the CIE 1931 xy of
// red, green and blue: x, y, x, y, x, y) and the white `white` (x, y; 1, 1, 1 in that RGB) to
// linear sRGB, the white adapted to D65 by the Bradford transform, so that the white becomes
// 1, 1, 1. Primaries may lie outside the colours (ACES AP0's blue has y < 0). False, `matrix`
// untouched, when the white is not a colour (y <= 0, x < 0, x + y > 1, not finite), a primary is
// not finite or has y = 0, or the primaries are collinear.
[[nodiscard]] bool rgbToLinearSrgbMatrix(const double primaries[6], const double white[2],
                                         double matrix[9]);

// Linear sRGB (R, G, B, D65 white at 1, 1, 1) of `count` XYZ pixels of three floats each; source
// and target may be the same.
void convertXYZToLinearSrgb(const float* src, float* dst, size_t count);

}  // namespace orb
