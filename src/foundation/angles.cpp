/*
 * Converts camera angle triples to rotation matrices and back, with degrees outside and radians
 * inside. The forward functions write out each element of the axis rotation product. The inverses
 * take the middle angle from the one element that is just its sine, and the outer two from atan2
 * of element pairs in which its cosine cancels. Where that cosine vanishes the outer angles can no
 * longer be told apart, so one is set to 0 and the other takes the whole turn.
 */
#include "foundation/angles.h"

#include <cmath>

namespace orb {

namespace {

constexpr double kDegToRad = 3.141592653589793 / 180;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kTwoPi = 2 * 3.141592653589793;
// Beyond this |m21| the yaw-pitch-roll decomposition treats the pitch as vertical.
constexpr double kGimbalLimit = 0.999;

// asin with its argument clamped to [-1, 1], in degrees, so that rounding never yields NaN.
double clampedAsinDegrees(double v) {
    if (v >= 1) {
        return 90;
    }
    if (v <= -1) {
        return -90;
    }
    return std::asin(v) * kRadToDeg;
}

}  // namespace

Matrix3x3 ypr2mat(const vector3<double>& a) {
    const double y = a.x * kDegToRad, p = a.y * kDegToRad, r = a.z * kDegToRad;
    const double cy = std::cos(y), sy = std::sin(y);
    const double cp = std::cos(p), sp = std::sin(p);
    const double cr = std::cos(r), sr = std::sin(r);
    Matrix3x3 m;
    m(0, 0) = cr * cy + sr * sp * sy;
    m(0, 1) = cp * sy;
    m(0, 2) = sr * cy - cr * sp * sy;
    m(1, 0) = -cr * sy + sr * sp * cy;
    m(1, 1) = cp * cy;
    m(1, 2) = -sr * sy - cr * sp * cy;
    m(2, 0) = -sr * cp;
    m(2, 1) = sp;
    m(2, 2) = cp * cr;
    return m;
}

vector3<double> mat2ypr(const Matrix3x3& m) {
    const double pitch = clampedAsinDegrees(m(2, 1));
    double roll, a;
    if (std::fabs(m(2, 1)) > kGimbalLimit) {
        roll = 0;
        // Near +90 degrees of pitch these elements approach sin(roll - yaw) and cos(roll - yaw),
        // so only the difference is known: yaw 30 with roll 20 comes back as yaw 10, roll 0.
        a = std::atan2(m(1, 0), m(0, 0));
    } else {
        roll = std::atan2(-m(2, 0), m(2, 2)) * kRadToDeg;
        a = std::atan2(-m(0, 1), m(1, 1));
    }
    // a is the negated yaw in (-pi, pi], and this maps it to a full circle. Yaw 200 gives a = 160
    // degrees and 360 - 160 = 200; yaw -10 gives a = 10 and so 350.
    const double yaw = a > 0 ? (kTwoPi - a) * kRadToDeg : -a * kRadToDeg;
    return {yaw, pitch, roll};
}

Matrix3x3 opk2mat(const vector3<double>& a) {
    const double w = a.x * kDegToRad, p = a.y * kDegToRad, k = a.z * kDegToRad;
    const double cw = std::cos(w), sw = std::sin(w);
    const double cp = std::cos(p), sp = std::sin(p);
    const double ck = std::cos(k), sk = std::sin(k);
    Matrix3x3 m;
    m(0, 0) = cp * ck;
    m(0, 1) = cw * sk + sw * sp * ck;
    m(0, 2) = sw * sk - cw * sp * ck;
    m(1, 0) = -cp * sk;
    m(1, 1) = cw * ck - sw * sp * sk;
    m(1, 2) = sw * ck + cw * sp * sk;
    m(2, 0) = sp;
    m(2, 1) = -sw * cp;
    m(2, 2) = cw * cp;
    return m;
}

vector3<double> mat2opk(const Matrix3x3& m) {
    // At 1 and beyond, which rounding can reach, asin could return NaN, so those values take the
    // fixed result below.
    if (std::fabs(m(2, 0)) < 1) {
        return {std::atan2(-m(2, 1), m(2, 2)) * kRadToDeg, std::asin(m(2, 0)) * kRadToDeg,
                std::atan2(-m(1, 0), m(0, 0)) * kRadToDeg};
    }
    return {0.0, m(2, 0) >= 1 ? 90.0 : -90.0, std::atan2(m(0, 1), m(1, 1)) * kRadToDeg};
}

Matrix3x3 pok2mat(const vector3<double>& a) {
    // Phi comes first in this triple, so a.x is phi and a.y omega, the reverse of opk2mat.
    const double p = a.x * kDegToRad, w = a.y * kDegToRad, k = a.z * kDegToRad;
    const double cw = std::cos(w), sw = std::sin(w);
    const double cp = std::cos(p), sp = std::sin(p);
    const double ck = std::cos(k), sk = std::sin(k);
    Matrix3x3 m;
    m(0, 0) = cp * ck + sp * sw * sk;
    m(0, 1) = cw * sk;
    m(0, 2) = -sp * ck + cp * sw * sk;
    m(1, 0) = -cp * sk + sp * sw * ck;
    m(1, 1) = cw * ck;
    m(1, 2) = sp * sk + cp * sw * ck;
    m(2, 0) = sp * cw;
    m(2, 1) = -sw;
    m(2, 2) = cw * cp;
    return m;
}

vector3<double> mat2pok(const Matrix3x3& m) {
    if (std::fabs(m(2, 1)) < 1) {
        return {std::atan2(m(2, 0), m(2, 2)) * kRadToDeg, -std::asin(m(2, 1)) * kRadToDeg,
                std::atan2(m(0, 1), m(1, 1)) * kRadToDeg};
    }
    // Here cos(omega) is 0, which empties m01 and m11, so kappa must come from the first column.
    return {0.0, m(2, 1) >= 1 ? -90.0 : 90.0, std::atan2(-m(1, 0), m(0, 0)) * kRadToDeg};
}

}  // namespace orb
