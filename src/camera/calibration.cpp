#include "camera/calibration.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <numbers>

#include "camera/projection_derivatives.h"
#include "numeric/polynomial_roots.h"

namespace orb {

namespace {

// Unit vectors shorter than this are returned as the zero vector.
constexpr double kMinUnitLength = 1e-20;
// Newton iterations of the inverse distortions; convergence takes a handful.
constexpr int kMaxInverseIterations = 50;
// Relative residual at which an inverse iteration has converged (a few units of rounding).
constexpr double kInverseTolerance = 1e-15;
// Step halvings tried before an inverse iteration gives up.
constexpr int kMaxStepHalvings = 30;

bool isCentral(Calibration::Type type) {
    return type <= Calibration::equisolid_fisheye;
}

bool hasLens(Calibration::Type type) {
    return type >= Calibration::frame && type <= Calibration::equisolid_fisheye;
}

vector3<double> unitOrZero(const vector3<double>& v) {
    const double length = v.norm();
    if (length < kMinUnitLength) {
        return {0, 0, 0};
    }
    return v / length;
}

// True when the focal terms leave no pixel scale to divide by; unprojection then gives (0, 0, 0).
bool hasDegenerateFocalLength(const Calibration& c) {
    return c.f == 0 || c.f + c.b1 == 0;
}

// Offset of a pixel from the principal point (width/2 + cx, height/2 + cy), pixels.
vector2<double> principalOffset(const Calibration& c, const vector2<double>& pixel) {
    return {pixel.x - 0.5 * static_cast<double>(c.width) - c.cx,
            pixel.y - 0.5 * static_cast<double>(c.height) - c.cy};
}

// The offset in focal units, (lambda, phi): phi = dv / f, lambda = (du - b2 phi) / (f + b1).
vector2<double> focalUnits(const Calibration& c, const vector2<double>& offset) {
    const double phi = offset.y / c.f;
    return {(offset.x - c.b2 * phi) / (c.f + c.b1), phi};
}

// Factor phi(r) that maps the tangent of the angle from the axis to the fisheye image radius.
// The limit at r = 0 is 1.
double fisheyeFactor(Calibration::Type type, double r) {
    if (r == 0) {
        return 1;
    }
    const double theta = std::atan(r);
    return type == Calibration::fisheye ? theta / r : 2 * std::sin(theta / 2) / r;
}

// Inverse of fisheyeFactor: the factor that maps a fisheye image radius back to the tangent.
double inverseFisheyeFactor(Calibration::Type type, double r) {
    if (r == 0) {
        return 1;
    }
    return type == Calibration::fisheye ? std::tan(r) / r : std::tan(2 * std::asin(r / 2)) / r;
}

// Jacobian of distortBrown including the radius clamp: J = {dx'/dx, dy'/dx, dx'/dy, dy'/dy}.
void brownJacobian(const Calibration& c, double x, double y, double* J) {
    const double t = x * x + y * y;
    const bool clamped = t > c.radiusLimit;
    const double q = clamped ? c.radiusLimit : t;
    const double sigma = clamped ? c.radiusLimit / t : 1.0;
    const double K = ((c.k4 * q + c.k3) * q + c.k2) * q * q + c.k1 * q;
    const double dK = ((4 * c.k4 * q + 3 * c.k3) * q + 2 * c.k2) * q + c.k1;
    const double P = 1 + c.p3 * q + c.p4 * q * q;
    const double dP = c.p3 + 2 * c.p4 * q;
    const double Tx = c.p1 * (3 * x * x + y * y) + 2 * c.p2 * x * y;
    const double Ty = c.p2 * (x * x + 3 * y * y) + 2 * c.p1 * x * y;
    // Derivatives of q and sigma by x and y.
    const double dqx = clamped ? 0.0 : 2 * x;
    const double dqy = clamped ? 0.0 : 2 * y;
    const double dsx = clamped ? -c.radiusLimit / (t * t) * 2 * x : 0.0;
    const double dsy = clamped ? -c.radiusLimit / (t * t) * 2 * y : 0.0;
    const double dTxx = 6 * c.p1 * x + 2 * c.p2 * y, dTxy = 2 * c.p1 * y + 2 * c.p2 * x;
    const double dTyx = 2 * c.p2 * x + 2 * c.p1 * y, dTyy = 6 * c.p2 * y + 2 * c.p1 * x;
    J[0] = 1 + K + x * dK * dqx + dTxx * P * sigma + Tx * (dP * dqx * sigma + P * dsx) + c.s1 * dqx;
    J[1] = y * dK * dqx + dTyx * P * sigma + Ty * (dP * dqx * sigma + P * dsx) + c.s2 * dqx;
    J[2] = x * dK * dqy + dTxy * P * sigma + Tx * (dP * dqy * sigma + P * dsy) + c.s1 * dqy;
    J[3] = 1 + K + y * dK * dqy + dTyy * P * sigma + Ty * (dP * dqy * sigma + P * dsy) + c.s2 * dqy;
}

// Solves F(p) = target for p by damped Newton steps from `start`, J = {dFx/dx, dFy/dx, dFx/dy,
// dFy/dy}; returns the best point reached.
template <class Function, class Jacobian>
vector2<double> invertByNewton(const vector2<double>& target, const vector2<double>& start,
                               Function function, Jacobian jacobian) {
    // Residuals at this level are rounding noise of the target itself: stop there.
    const double tolerance = kInverseTolerance * (1 + std::abs(target.x) + std::abs(target.y));
    vector2<double> p = start;
    vector2<double> residual = function(p) - target;
    double error = residual.norm2();
    for (int iteration = 0; iteration < kMaxInverseIterations && error > tolerance * tolerance;
         ++iteration) {
        double J[4];
        jacobian(p, J);
        const double det = J[0] * J[3] - J[2] * J[1];
        if (!std::isfinite(det) || det == 0) {
            break;
        }
        const vector2<double> step((J[3] * residual.x - J[2] * residual.y) / det,
                                   (-J[1] * residual.x + J[0] * residual.y) / det);
        bool improved = false;
        double scale = 1;
        for (int halving = 0; halving < kMaxStepHalvings && !improved; ++halving) {
            const vector2<double> trial = p - step * scale;
            const vector2<double> trialResidual = function(trial) - target;
            const double trialError = trialResidual.norm2();
            if (trialError < error) {
                p = trial;
                residual = trialResidual;
                error = trialError;
                improved = true;
            }
            scale *= 0.5;
        }
        if (!improved) {
            break;
        }
    }
    return p;
}

// Whether every term of the Brown block is +0: the block of a lens given no distortion (the
// default calibration, rendered and rectified views, lenses fitted without it).
bool brownTermsAreZero(const Calibration& c) {
    std::uint64_t bits = 0;
    for (const double term : {c.k1, c.k2, c.k3, c.k4, c.p1, c.p2, c.p3, c.p4, c.s1, c.s2}) {
        bits |= std::bit_cast<std::uint64_t>(term);
    }
    return bits == 0;
}

}  // namespace

vector2<double> distortBrown(const Calibration& c, const vector2<double>& point) {
    const double x = point.x, y = point.y;
    double t = x * x + y * y;
    // Terms of +0 within the limit leave the point itself, as the sums below give it: every
    // product of a term is +0 there (t finite), so x + x K + ... is x + 0, which turns -0 into +0.
    // Per pixel of the depth maps' warps and per projection of the bundle, hence worth the test.
    if (t <= c.radiusLimit && t < std::numeric_limits<double>::infinity() && brownTermsAreZero(c)) {
        return {x + 0.0, y + 0.0};
    }
    double sigma = 1;
    if (t > c.radiusLimit) {
        sigma = c.radiusLimit / t;
        t = c.radiusLimit;
    }
    const double K = ((c.k4 * t + c.k3) * t + c.k2) * t * t + c.k1 * t;
    const double P = (1 + c.p3 * t + c.p4 * t * t) * sigma;
    return {x + x * K + (c.p1 * (3 * x * x + y * y) + 2 * c.p2 * x * y) * P + c.s1 * t,
            y + y * K + (c.p2 * (x * x + 3 * y * y) + 2 * c.p1 * x * y) * P + c.s2 * t};
}

vector2<double> undistortBrown(const Calibration& c, const vector2<double>& distorted) {
    return invertByNewton(
        distorted, distorted, [&c](const vector2<double>& p) { return distortBrown(c, p); },
        [&c](const vector2<double>& p, double* J) { brownJacobian(c, p.x, p.y, J); });
}

vector2<double> distortPolynomial(const Calibration& c, const vector2<double>& offset) {
    const double du = offset.x, dv = offset.y;
    const double B = (2.0 / 3.0) * c.residualBase * c.residualBase;
    const double k = du * du - B, l = dv * dv - B;
    return {du + c.a1 * du + c.a2 * dv - 2 * c.a3 * k + c.a4 * du * dv + c.a5 * l + c.a7 * du * l +
                c.a9 * dv * k + c.a11 * k * l,
            dv - c.a1 * dv + c.a2 * du + c.a3 * du * dv - 2 * c.a4 * l + c.a6 * k + c.a8 * dv * k +
                c.a10 * du * l + c.a12 * k * l};
}

vector2<double> undistortPolynomial(const Calibration& c, const vector2<double>& corrected) {
    return invertByNewton(
        corrected, corrected, [&c](const vector2<double>& p) { return distortPolynomial(c, p); },
        [&c](const vector2<double>& p, double* J) {
            EbnerDerivatives d;
            ebnerDerivatives(d, c, p);
            J[0] = d.block[0].x;
            J[1] = d.block[0].y;
            J[2] = d.block[1].x;
            J[3] = d.block[1].y;
        });
}

vector2<double> Calibration::project(const vector3<double>& point) const {
    const double centreU = 0.5 * static_cast<double>(width) + cx;
    const double centreV = 0.5 * static_cast<double>(height) + cy;
    if (isCentral(type)) {
        const double g = point.z == 0 ? 0.0 : 1.0 / point.z;
        vector2<double> p(point.x * g, point.y * g);
        if (type == fisheye || type == equisolid_fisheye) {
            p *= fisheyeFactor(type, p.norm());
        }
        if (hasLens(type) && hasDistortion) {
            p = distortBrown(*this, p);
        }
        vector2<double> d((f + b1) * p.x + b2 * p.y, f * p.y);
        if (hasLens(type) && hasResidualCorrection) {
            d = distortPolynomial(*this, d);
        }
        return {centreU + d.x, centreV + d.y};
    }
    double lambda = 0, phi = 0;
    const double X = point.x, Y = point.y, Z = point.z;
    switch (type) {
        case spherical:
            lambda = std::atan2(X, Z);
            phi = std::atan2(Y, std::sqrt(X * X + Z * Z));
            break;
        case transverse_spherical:
            lambda = std::atan2(X, std::sqrt(Y * Y + Z * Z));
            phi = std::atan2(Y, Z);
            break;
        case cylindrical:
            lambda = std::atan2(X, Z);
            phi = Y / std::sqrt(X * X + Z * Z);
            break;
        case transverse_cylindrical:
            lambda = X / std::sqrt(Y * Y + Z * Z);
            phi = std::atan2(Y, Z);
            break;
        default:
            return {0, 0};
    }
    return {centreU + (f + b1) * lambda + b2 * phi, centreV + f * phi};
}

vector3<double> unprojectTransverseCylindrical(const Calibration& calibration,
                                               const vector2<double>& pixel) {
    if (hasDegenerateFocalLength(calibration)) {
        return {0, 0, 0};
    }
    // lambda is the offset along the cylinder's axis (x), phi the angle about it from z to y.
    const vector2<double> a = focalUnits(calibration, principalOffset(calibration, pixel));
    return unitOrZero({a.x, std::sin(a.y), std::cos(a.y)});
}

vector3<double> Calibration::unproject(const vector2<double>& pixel) const {
    if (type > transverse_cylindrical || hasDegenerateFocalLength(*this)) {
        return {0, 0, 0};
    }
    if (type == transverse_cylindrical) {
        return unprojectTransverseCylindrical(*this, pixel);
    }
    vector2<double> d = principalOffset(*this, pixel);
    if (hasLens(type) && hasResidualCorrection) {
        d = undistortPolynomial(*this, d);
    }
    const vector2<double> angles = focalUnits(*this, d);
    const double lambda = angles.x, phi = angles.y;
    switch (type) {
        case ideal:
            return {lambda, phi, 1};
        case frame:
        case fisheye:
        case equisolid_fisheye: {
            vector2<double> p(lambda, phi);
            if (hasDistortion) {
                p = undistortBrown(*this, p);
            }
            if (type != frame) {
                p *= inverseFisheyeFactor(type, p.norm());
            }
            return {p.x, p.y, 1};
        }
        case spherical:
            return {std::cos(phi) * std::sin(lambda), std::sin(phi),
                    std::cos(phi) * std::cos(lambda)};
        case transverse_spherical:
            return {std::sin(lambda), std::cos(lambda) * std::sin(phi),
                    std::cos(lambda) * std::cos(phi)};
        default:  // cylindrical
            return unitOrZero({std::sin(lambda), phi, std::cos(lambda)});
    }
}

vector2<double> Calibration::projectBounded(const vector3<double>& point,
                                            const vector2<double>& pixel) const {
    vector2<double> residual = project(point) - pixel;
    if (type == spherical) {
        const double halfTurn = std::numbers::pi * f;
        if (residual.x < -halfTurn) {
            residual.x += 2 * halfTurn;
        }
        if (residual.x > halfTurn) {
            residual.x -= 2 * halfTurn;
        }
    }
    return residual;
}

double Calibration::angularResolution() const {
    return f > 0 ? 1.0 / f : 0.0;
}

void Calibration::updateRadiusLimit() {
    radiusLimit = kNoRadiusLimit;
    const double coefficients[5] = {1, 3 * k1, 5 * k2, 7 * k3, 9 * k4};
    double roots[4];
    const int count = solvePolynomialRoots(coefficients, 5, roots);
    for (int i = 0; i < count; ++i) {
        if (roots[i] > 0 && roots[i] < radiusLimit) {
            radiusLimit = roots[i];
        }
    }
}

double* Calibration::parameter(std::uint32_t number) {
    return const_cast<double*>(static_cast<const Calibration&>(*this).parameter(number));
}

const double* Calibration::parameter(std::uint32_t number) const {
    const double* const table[kCalibrationParameterCount] = {
        &f,  &cx, &cy, &b1, &b2, &k1, &k2, &k3, &k4, &p1, &p2,  &p3,  &p4, &s1,
        &s2, &a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9, &a10, &a11, &a12};
    return number < kCalibrationParameterCount ? table[number] : nullptr;
}

Calibration reducedCalibration(const Calibration& calibration, double factor, std::uint64_t width,
                               std::uint64_t height) {
    const double s = factor;
    Calibration r = calibration;
    r.width = width;
    r.height = height;
    r.f = calibration.f / s;
    r.b1 = calibration.b1 / s;
    r.b2 = calibration.b2 / s;
    // The principal point measured from the corner scales with the pixels.
    r.cx = (0.5 * static_cast<double>(calibration.width) + calibration.cx) / s -
           0.5 * static_cast<double>(width);
    r.cy = (0.5 * static_cast<double>(calibration.height) + calibration.cy) / s -
           0.5 * static_cast<double>(height);
    // The residual correction works on pixel offsets: a term of degree n in them keeps its share
    // of the offset when its coefficient is multiplied by s^(n - 1).
    r.residualBase = calibration.residualBase / s;
    for (double* a : {&r.a3, &r.a4, &r.a5, &r.a6}) {
        *a *= s;
    }
    for (double* a : {&r.a7, &r.a8, &r.a9, &r.a10}) {
        *a *= s * s;
    }
    for (double* a : {&r.a11, &r.a12}) {
        *a *= s * s * s;
    }
    return r;
}

}  // namespace orb
