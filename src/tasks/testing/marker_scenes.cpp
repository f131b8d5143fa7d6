/*
 * Renders synthetic photos of flat targets whose true positions are known. drawTargets maps
 * samples of each photo pixel back to the plane through the inverse homography, asks isDark about
 * each one and turns the dark share into a grey value; blur, rounding and noise follow in that
 * order. photoPosition and planePosition use the same homography, so they give the exact positions
 * to compare a detector against. tiltedHomography builds a matrix to put in the style before
 * drawing.
 */
#include "tasks/testing/marker_scenes.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "image/processing/kernels.h"
#include "image/processing/separable_filter.h"

namespace orb {
namespace marker_scenes {

namespace {

// h is row-major. Dividing by w produces the perspective and makes the overall scale of h
// irrelevant; w must not be zero at p.
vector2<double> applyHomography(const double* h, const vector2<double>& p) {
    const double w = h[6] * p.x + h[7] * p.y + h[8];
    return {(h[0] * p.x + h[1] * p.y + h[2]) / w, (h[3] * p.x + h[4] * p.y + h[5]) / w};
}

// Transposed cofactors over the determinant, which must be non-zero. inv must not overlap m,
// because m is still read after the first entries of inv are written.
void invert3x3(const double* m, double* inv) {
    const double c00 = m[4] * m[8] - m[5] * m[7];
    const double c01 = m[5] * m[6] - m[3] * m[8];
    const double c02 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    inv[0] = c00 / det;
    inv[1] = (m[2] * m[7] - m[1] * m[8]) / det;
    inv[2] = (m[1] * m[5] - m[2] * m[4]) / det;
    inv[3] = c01 / det;
    inv[4] = (m[0] * m[8] - m[2] * m[6]) / det;
    inv[5] = (m[2] * m[3] - m[0] * m[5]) / det;
    inv[6] = c02 / det;
    inv[7] = (m[1] * m[6] - m[0] * m[7]) / det;
    inv[8] = (m[0] * m[4] - m[1] * m[3]) / det;
}

// Reach of a target's pattern from its centre, plane units.
double patternReach(const PlaneTarget& t) {
    // drawTargets scans only within this reach, so it must cover everything isDark can mark. A
    // coded ring of radius 10 ends at 35, and 36 leaves a small margin.
    switch (t.kind) {
        case TargetKind::coded:
            return 3.6 * t.radius;
        case TargetKind::cross:
            return t.radius + 1;
        case TargetKind::circle:
        default:
            return t.radius + 1;
    }
}

// True where the target is dark at plane point p.
bool isDark(const PlaneTarget& t, const vector2<double>& p) {
    const double dx = p.x - t.centre.x, dy = p.y - t.centre.y;
    const double d = std::hypot(dx, dy);
    switch (t.kind) {
        case TargetKind::circle:
            return d <= t.radius;
        case TargetKind::cross: {
            if (d > t.radius) {
                return false;
            }
            // The sides of the two edge lines through the centre.
            const double e0x = std::cos(t.angle), e0y = std::sin(t.angle);
            const double e1x = std::cos(t.angle + t.edgeAngle);
            const double e1y = std::sin(t.angle + t.edgeAngle);
            // Each cross product tells on which side of an edge line p lies; dark is where the two
            // sides differ, which gives two opposite wedges. With angle 0 and edgeAngle 90 degrees
            // these are the quadrants where dx and dy have equal signs.
            return (e0x * dy - e0y * dx > 0) != (e1x * dy - e1y * dx > 0);
        }
        case TargetKind::coded: {
            if (d <= t.radius) {
                return true;
            }
            // For radius 10 the code ring runs from 20 to 35 with 8 bits and from 22.5 to 35
            // otherwise; the gap between disc and ring stays light.
            const double inner = (t.bits == 8 ? 2.0 : 2.25) * t.radius;
            const double outer = 3.5 * t.radius;
            if (d < inner || d > outer) {
                return false;
            }
            // Sectors turn counter-clockwise on screen: towards -y.
            double a = std::atan2(-dy, dx) - t.angle;
            // fmod keeps the sign of its first argument, so a negative angle still needs a full
            // turn added.
            a = std::fmod(a, 2 * std::numbers::pi);
            if (a < 0) {
                a += 2 * std::numbers::pi;
            }
            // Sector 0 starts at t.angle and reads the lowest bit of the code. With 12 bits, 100
            // degrees gives 3.33 and so bit 3. The min catches an angle that rounds up to a full
            // turn, which would give k = bits.
            const int k =
                std::min(t.bits - 1, static_cast<int>(a / (2 * std::numbers::pi) * t.bits));
            return ((t.code >> k) & 1u) != 0;
        }
    }
    return false;
}

}  // namespace

void tiltedHomography(const PhotoStyle& style, double roll, double scale, double px, double py,
                      double* h) {
    // The photo centre is the fixed point: it maps to itself for any roll, scale or tilt. With px
    // = 0.001, no roll and scale 1, a point 200 to the right gets w = 1.2 and lands 166.7 to the
    // right, while one 200 to the left lands 250 to the left.
    const double cx = style.width / 2.0, cy = style.height / 2.0;
    const double c = std::cos(roll) * scale, s = std::sin(roll) * scale;
    // Photo = T(c) * P * R * T(-c), P = [[1,0,0],[0,1,0],[px,py,1]].
    const double a[9] = {c, -s, -c * cx + s * cy, s, c, -s * cx - c * cy, 0, 0, 1};
    const double p[9] = {1, 0, 0, 0, 1, 0, px, py, 1};
    double pa[9];
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            pa[3 * r + k] = p[3 * r] * a[k] + p[3 * r + 1] * a[3 + k] + p[3 * r + 2] * a[6 + k];
        }
    }
    const double t[9] = {1, 0, cx, 0, 1, cy, 0, 0, 1};
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            h[3 * r + k] = t[3 * r] * pa[k] + t[3 * r + 1] * pa[3 + k] + t[3 * r + 2] * pa[6 + k];
        }
    }
}

vector2<double> photoPosition(const PhotoStyle& style, const vector2<double>& plane) {
    return applyHomography(style.homography, plane);
}

vector2<double> planePosition(const PhotoStyle& style, const vector2<double>& photo) {
    double inverse[9];
    invert3x3(style.homography, inverse);
    return applyHomography(inverse, photo);
}

void addNoise(typed_image<unsigned char>& image, double sigma, uint32_t seed) {
    // std::normal_distribution requires a positive sigma, so zero or less means no noise and
    // leaves the image untouched.
    if (sigma <= 0) {
        return;
    }
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    for (size_t y = 0; y < image.height; ++y) {
        unsigned char* row = image.row(y);
        for (size_t x = 0; x < image.width * static_cast<size_t>(image.channels); ++x) {
            // Clamping comes before the cast, since 259 would otherwise wrap to 3 instead of
            // saturating at 255.
            row[x] = static_cast<unsigned char>(
                std::clamp(std::lround(row[x] + noise(random)), 0L, 255L));
        }
    }
}

typed_image<unsigned char> drawTargets(const std::vector<PlaneTarget>& targets,
                                       const PhotoStyle& style) {
    const size_t w = style.width, h = style.height;
    // From here on `dark` is the grey of the pattern and `light` that of the background, so
    // inversion needs no further handling.
    const double dark = style.inverted ? style.light : style.dark;
    const double light = style.inverted ? style.dark : style.light;
    // Kept as floats so that partial coverage and blur are not rounded until the end.
    std::vector<float> value(w * h, static_cast<float>(light));
    double inverse[9];
    invert3x3(style.homography, inverse);
    const int s = std::max(1, style.supersample);
    for (const PlaneTarget& t : targets) {
        const double reach = patternReach(t);
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        // Bit 0 of corner picks the x side and bit 1 the y side. A homography keeps lines
        // straight, so the box around the four projected corners holds the whole pattern as long
        // as w keeps one sign over the square.
        for (int corner = 0; corner < 4; ++corner) {
            const vector2<double> q =
                applyHomography(style.homography, {t.centre.x + (corner & 1 ? reach : -reach),
                                                   t.centre.y + (corner & 2 ? reach : -reach)});
            x0 = std::min(x0, q.x);
            y0 = std::min(y0, q.y);
            x1 = std::max(x1, q.x);
            y1 = std::max(y1, q.y);
        }
        // Clipping to the photo leaves an empty range for a target that lies wholly outside, so
        // nothing is drawn.
        const long c0 = std::max(0L, static_cast<long>(std::floor(x0)) - 1);
        const long r0 = std::max(0L, static_cast<long>(std::floor(y0)) - 1);
        const long c1 = std::min(static_cast<long>(w) - 1, static_cast<long>(std::ceil(x1)) + 1);
        const long r1 = std::min(static_cast<long>(h) - 1, static_cast<long>(std::ceil(y1)) + 1);
        for (long r = r0; r <= r1; ++r) {
            for (long c = c0; c <= c1; ++c) {
                int darkCount = 0;
                for (int i = 0; i < s; ++i) {
                    for (int j = 0; j < s; ++j) {
                        // Samples sit at the centres of an s by s grid inside the pixel; s = 4
                        // gives offsets 0.125, 0.375, 0.625 and 0.875. Pixel centres are therefore
                        // at + 0.5.
                        const vector2<double> q =
                            applyHomography(inverse, {c + (j + 0.5) / s, r + (i + 0.5) / s});
                        darkCount += isDark(t, q) ? 1 : 0;
                    }
                }
                // Untouched pixels keep what earlier targets drew; where targets overlap, the
                // later one replaces the value. With dark 20, light 220 and 4 of 16 samples dark,
                // the pixel becomes 170.
                if (darkCount > 0) {
                    const double f = static_cast<double>(darkCount) / (s * s);
                    value[static_cast<size_t>(r) * w + static_cast<size_t>(c)] =
                        static_cast<float>(f * dark + (1 - f) * light);
                }
            }
        }
    }
    // The blur comes before the noise, which it would otherwise smooth away and correlate between
    // neighbours.
    if (style.blurSigma > 0) {
        const gaussian_kernel g(0, static_cast<float>(style.blurSigma));
        (void)separableFilter(value.data(), w, value.data(), w, w, h, 1, g.taps(), g.size(),
                              g.taps(), g.size(), 0);  // kernel and sizes are valid
    }
    typed_image<unsigned char> image(w, h, 1);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            image.at(x, y, 0) =
                static_cast<unsigned char>(std::clamp(std::lround(value[y * w + x]), 0L, 255L));
        }
    }
    addNoise(image, style.noiseSigma, style.seed);
    return image;
}

}  // namespace marker_scenes
}  // namespace orb
