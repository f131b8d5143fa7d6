/*
 * Carries derivatives through the projection steps by the chain rule: perspective division,
 * fisheye factor, Brown distortion, affine step to pixels and Ebner correction. projectDerivatives
 * starts with three columns for the point's X, Y and Z, adds parameter columns at the step where
 * they enter, and multiplies them by the blocks of later steps, so the order of the steps matters.
 * Angular types take a separate short path that fills only the point columns. Pairs that a type or
 * its flags do not produce are left as the caller passed them.
 */
#include "camera/projection_derivatives.h"

#include <algorithm>
#include <cmath>

namespace orb {

namespace {

// Below this radius the fisheye factor derivatives come from their series, which avoids the
// cancellation of (1/(1 + r^2) - phi) / r^2.
constexpr double kFisheyeSeriesRadius = 1e-3;
// Lowest radial factor used in the point block of the distortion derivatives.
constexpr double kMinRadialFactor = 0.5;

// Fisheye factor phi(r) and phi'(r)/r (the form the chain rule needs), both finite at r = 0.
void fisheyeFactorAndSlope(Calibration::Type type, double r, double& phi, double& slopeOverR) {
    const double r2 = r * r;
    if (type == Calibration::fisheye) {
        if (r < kFisheyeSeriesRadius) {
            // At r = 0 the closed form would be 0 / 0. Below 1e-3 the first dropped term of phi,
            // r^6 / 7, is under 1.5e-19 and lost in rounding.
            phi = 1 - r2 / 3 + r2 * r2 / 5;
            slopeOverR = -2.0 / 3.0 + 0.8 * r2;
        } else {
            phi = std::atan(r) / r;
            slopeOverR = (1 / (1 + r2) - phi) / r2;
        }
    } else {
        if (r < kFisheyeSeriesRadius) {
            // Series of 2 sin(atan(r) / 2) / r. The slope terms follow by differentiating and
            // dividing by r, as in 4 * 31/128 = 31/32.
            phi = 1 - 0.375 * r2 + 31.0 / 128.0 * r2 * r2;
            slopeOverR = -0.75 + 31.0 / 32.0 * r2;
        } else {
            const double theta = std::atan(r);
            phi = 2 * std::sin(theta / 2) / r;
            slopeOverR = (std::cos(theta / 2) / (1 + r2) - phi) / r2;
        }
    }
}

// Matrix times vector with the block stored by columns: the chain rule for one derivative pair.
vector2<double> apply(const vector2<double>* block, const vector2<double>& d) {
    return block[0] * d.x + block[1] * d.y;
}

}  // namespace

void distortionDerivatives(DistortionDerivatives& out, const Calibration& c,
                           const vector2<double>& point) {
    const double x = point.x, y = point.y;
    const double t = x * x + y * y;
    const double P = 1 + c.p3 * t + c.p4 * t * t;
    const double Tx = c.p1 * (3 * x * x + y * y) + 2 * c.p2 * x * y;
    const double Ty = c.p2 * (x * x + 3 * y * y) + 2 * c.p1 * x * y;
    const double t2 = t * t, t3 = t2 * t, t4 = t3 * t;
    out.coefficients[0] = {x * t, y * t};
    out.coefficients[1] = {x * t2, y * t2};
    out.coefficients[2] = {x * t3, y * t3};
    out.coefficients[3] = {x * t4, y * t4};
    out.coefficients[4] = {(3 * x * x + y * y) * P, 2 * x * y * P};
    out.coefficients[5] = {2 * x * y * P, (x * x + 3 * y * y) * P};
    out.coefficients[6] = {t * Tx, t * Ty};
    out.coefficients[7] = {t2 * Tx, t2 * Ty};
    out.coefficients[8] = {t, 0};
    out.coefficients[9] = {0, t};
    // Only the value is held, not its slope W. With k1 = -1 alone and t = 0.8 the factor 0.2 is
    // raised to 0.5, while W stays -1.
    const double R = std::max(kMinRadialFactor, 1 + c.k1 * t + c.k2 * t2 + c.k3 * t3 + c.k4 * t4);
    const double W = c.k1 + 2 * c.k2 * t + 3 * c.k3 * t2 + 4 * c.k4 * t3;
    const double dP = c.p3 + 2 * c.p4 * t;
    for (int axis = 0; axis < 2; ++axis) {
        const double dx = axis == 0 ? 1 : 0, dy = axis == 0 ? 0 : 1;
        // G is the derivative of t along the axis and Q that of x y. For the x axis G = 2x, so 4x
        // + G gives the 6x of 3x^2 + y^2.
        const double G = 2 * (x * dx + y * dy);
        const double Q = x * dy + y * dx;
        out.block[axis] = {R * dx + x * G * W + ((4 * x * dx + G) * c.p1 + 2 * c.p2 * Q) * P +
                               G * dP * Tx + c.s1 * G,
                           R * dy + y * G * W + ((4 * y * dy + G) * c.p2 + 2 * c.p1 * Q) * P +
                               G * dP * Ty + c.s2 * G};
    }
}

void ebnerDerivatives(EbnerDerivatives& out, const Calibration& c, const vector2<double>& offset) {
    const double du = offset.x, dv = offset.y;
    const double B = (2.0 / 3.0) * c.residualBase * c.residualBase;
    // B is constant, so the derivatives of k and l are just 2 du and 2 dv; this is how the a3 term
    // -2 k becomes -4 a3 du in the block.
    const double k = du * du - B, l = dv * dv - B;
    out.coefficients[0] = {du, -dv};
    out.coefficients[1] = {dv, du};
    out.coefficients[2] = {-2 * k, du * dv};
    out.coefficients[3] = {du * dv, -2 * l};
    out.coefficients[4] = {l, 0};
    out.coefficients[5] = {0, k};
    out.coefficients[6] = {du * l, 0};
    out.coefficients[7] = {0, dv * k};
    out.coefficients[8] = {dv * k, 0};
    out.coefficients[9] = {0, du * l};
    out.coefficients[10] = {k * l, 0};
    out.coefficients[11] = {0, k * l};
    out.block[0] = {
        1 + c.a1 - 4 * c.a3 * du + c.a4 * dv + c.a7 * l + 2 * c.a9 * du * dv + 2 * c.a11 * du * l,
        c.a2 + c.a3 * dv + 2 * c.a6 * du + 2 * c.a8 * du * dv + c.a10 * l + 2 * c.a12 * du * l};
    out.block[1] = {
        c.a2 + c.a4 * du + 2 * c.a5 * dv + 2 * c.a7 * du * dv + c.a9 * k + 2 * c.a11 * dv * k,
        1 - c.a1 + c.a3 * du - 4 * c.a4 * dv + c.a8 * k + 2 * c.a10 * du * dv + 2 * c.a12 * dv * k};
}

void Calibration::projectDerivatives(ProjectionJacobian& out, const vector3<double>& point) const {
    vector2<double>* pairs = out.pairs;
    const double X = point.x, Y = point.y, Z = point.z;
    // Relies on the enum order: the types with a perspective division come first, up to
    // equisolid_fisheye.
    if (type <= equisolid_fisheye) {
        // Z = 0 makes x, y and the three point columns zero instead of infinite.
        const double g = Z == 0 ? 0.0 : 1.0 / Z;
        double x = X * g, y = Y * g;
        vector2<double> pt[3] = {{g, 0}, {0, g}, {-x * g, -y * g}};
        if (type == fisheye || type == equisolid_fisheye) {
            const double r = std::sqrt(x * x + y * y);
            double phi, slopeOverR;
            fisheyeFactorAndSlope(type, r, phi, slopeOverR);
            for (vector2<double>& d : pt) {
                // m is r times the change of r, so m * slopeOverR is the change of phi. x and y
                // must stay unscaled until the loop ends.
                const double m = x * d.x + y * d.y;
                d = {phi * d.x + x * m * slopeOverR, phi * d.y + y * m * slopeOverR};
            }
            x *= phi;
            y *= phi;
        }
        // An ideal camera skips distortion and Ebner terms even when its flags are set.
        const bool lens = type != ideal;
        const bool distortion = lens && hasDistortion;
        if (distortion) {
            DistortionDerivatives dd;
            distortionDerivatives(dd, *this, {x, y});
            for (int i = 0; i < 10; ++i) {
                pairs[jacobianPairOfParameter(kParamK1) + i] = dd.coefficients[i];
            }
            for (vector2<double>& d : pt) {
                d = apply(dd.block, d);
            }
            // Must follow distortionDerivatives, which needs the point before distortion.
            const vector2<double> distorted = distortBrown(*this, {x, y});
            x = distorted.x;
            y = distorted.y;
        }
        // Focal length and affinity turn normalised derivatives into pixel derivatives.
        const auto toPixels = [this](const vector2<double>& d) {
            return vector2<double>((f + b1) * d.x + b2 * d.y, f * d.y);
        };
        for (vector2<double>& d : pt) {
            d = toPixels(d);
        }
        if (distortion) {
            for (int i = 0; i < 10; ++i) {
                vector2<double>& d = pairs[jacobianPairOfParameter(kParamK1) + i];
                d = toPixels(d);
            }
        }
        // Derivatives of u = (f + b1) x + b2 y and v = f y at the distorted point. They are
        // already in pixel terms and so do not go through toPixels.
        pairs[jacobianPairOfParameter(kParamF)] = {x, y};
        pairs[jacobianPairOfParameter(kParamB1)] = {x, 0};
        pairs[jacobianPairOfParameter(kParamB2)] = {y, 0};
        if (lens && hasResidualCorrection) {
            EbnerDerivatives ed;
            ebnerDerivatives(ed, *this, {(f + b1) * x + b2 * y, f * y});
            for (vector2<double>& d : pt) {
                d = apply(ed.block, d);
            }
            // cx and cy are absent because the principal point is added after the correction.
            for (int n : {kParamF, kParamB1, kParamB2}) {
                vector2<double>& d = pairs[jacobianPairOfParameter(n)];
                d = apply(ed.block, d);
            }
            if (distortion) {
                for (int i = 0; i < 10; ++i) {
                    vector2<double>& d = pairs[jacobianPairOfParameter(kParamK1) + i];
                    d = apply(ed.block, d);
                }
            }
            for (int i = 0; i < 12; ++i) {
                pairs[jacobianPairOfParameter(kParamA1) + i] = ed.coefficients[i];
            }
        }
        pairs[jacobianPairOfParameter(kParamCx)] = {1, 0};
        pairs[jacobianPairOfParameter(kParamCy)] = {0, 1};
        for (int i = 0; i < 3; ++i) {
            pairs[i] = pt[i];
        }
        return;
    }
    if (type > transverse_cylindrical) {
        return;
    }
    // Angular types: derivatives of (lambda, phi) by each axis, then the affine step.
    for (int axis = 0; axis < 3; ++axis) {
        const double ex = axis == 0, ey = axis == 1, ez = axis == 2;
        double dLambda = 0, dPhi = 0;
        if (type == spherical || type == cylindrical) {
            const double rho2 = X * X + Z * Z, rho = std::sqrt(rho2);
            // Derivative of atan2(X, Z). The point must lie off the Y axis, where rho is 0.
            dLambda = (ex * Z - ez * X) / rho2;
            // num / rho2 is the derivative of Y / rho; dividing by Y^2 + rho2 instead gives that
            // of atan2(Y, rho).
            const double num = ey * rho - (ex * X + ez * Z) * Y / rho;
            dPhi = type == spherical ? num / (Y * Y + rho2) : num / rho2;
        } else {
            // Transverse types: the same forms about the x axis.
            const double s2 = Y * Y + Z * Z, s = std::sqrt(s2);
            dPhi = (ey * Z - ez * Y) / s2;
            const double num = ex * s - (ey * Y + ez * Z) * X / s;
            dLambda = type == transverse_spherical ? num / (X * X + s2) : num / s2;
        }
        pairs[axis] = {(f + b1) * dLambda + b2 * dPhi, f * dPhi};
    }
}

// Packs the point pairs as du, dv for X, then Y, then Z, and ignores the last argument. The
// jacobian starts at zero, so a type that writes nothing yields six zeros.
void Calibration::projectDerivatives(double* out, const vector3<double>& point,
                                     const vector2<double>&) const {
    ProjectionJacobian jacobian{};
    projectDerivatives(jacobian, point);
    for (int i = 0; i < 3; ++i) {
        out[2 * i] = jacobian.pairs[i].x;
        out[2 * i + 1] = jacobian.pairs[i].y;
    }
}

}  // namespace orb
