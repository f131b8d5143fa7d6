/*
 * Carries points between latitude and longitude in degrees and plane metres for three oblique
 * conformal projections. Each constructor checks its input, then reduces the ellipsoid and the
 * angles to constants that forward and reverse both read, so a changed constant has to stay
 * matched in both directions. Forward takes the latitude to an auxiliary sphere through powers of
 * tangents and sines, turns or projects it there, and scales the result to metres. Reverse undoes
 * those steps in the opposite order and ends by recovering the geodetic latitude, by a fixed
 * number of passes in two classes and by a series in the third. The central longitude is an
 * argument of each call, so one object serves several meridians.
 */
#include "crs/oblique_projections.h"

#include <GeographicLib/Constants.hpp>
#include <numbers>

#include <algorithm>
#include <cmath>

#include "crs/internal/projection_math.h"

namespace orb {

namespace {

constexpr double kQuarterPi = std::numbers::pi / 4;

// Exactly three latitude iterations in the Krovak reverse, as the EPSG guidance gives them.
constexpr int kKrovakLatitudeIterations = 3;
// Exactly five latitude corrections in the oblique stereographic reverse.
constexpr int kStereographicLatitudeCorrections = 5;

// The checks of GeographicLib's projection constructors, with its messages.
void checkEllipsoid(double a, double f) {
    // Written as a negated conjunction so that NaN fails it too; a plain a <= 0 would let NaN
    // through.
    if (!(std::isfinite(a) && a > 0)) {
        throw GeographicLib::GeographicErr("Major radius is not positive");
    }
    // f has already been through flatteningOf, so a value above 1 arrives here as its reciprocal,
    // while exactly 1 stays 1 and is rejected.
    if (!(std::isfinite(f) && f < 1)) {
        throw GeographicLib::GeographicErr("Minor radius is not positive");
    }
}

void checkScale(double k) {
    if (!(std::isfinite(k) && k > 0)) {
        throw GeographicLib::GeographicErr("Scale is not positive");
    }
}

// lon into (-180, 180].
double wrapHalfOpenAbove(double lon) {
    // std::remainder gives a value in [-180, 180], and which end a half turn lands on depends on
    // the input: 540 gives -180, which the next line makes 180, while 190 simply gives -170.
    lon = std::remainder(lon, 360.0);
    return lon == -180 ? 180 : lon;
}

// lon into [-180, 180).
double wrapHalfOpenBelow(double lon) {
    // The mirror of the function above: 180 becomes -180, so the two differ only in the half turn.
    lon = std::remainder(lon, 360.0);
    return lon == 180 ? -180 : lon;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Krovak

KrovakProjection::KrovakProjection(double a, double f, double phiC, double phiP, double kP,
                                   double alphaC) {
    // Must come before the check and before e2, since both expect the flattening itself:
    // 298.257223563 becomes about 0.00335 here.
    f = internal::flatteningOf(f);
    checkEllipsoid(a, f);
    checkScale(kP);
    // The comparison is negated so that a NaN latitude is rejected as well.
    if (!(std::fabs(phiC) <= 90)) {
        throw GeographicLib::GeographicErr("Standard latitude not in [-90d, 90d]");
    }
    const double e2 = f * (2 - f);
    a_ = a;
    e_ = std::sqrt(e2);
    const double pc = phiC * internal::kDegree;
    const double sinC = std::sin(pc), cosC = std::cos(pc);
    // Exponent that links longitudes on the ellipsoid to those on the sphere; it is 1 for a sphere
    // and slightly above 1 for an earth-like ellipsoid.
    b_ = std::sqrt(1 + e2 * std::pow(cosC, 4) / (1 - e2));
    const double gamma0 = std::asin(sinC / b_);
    // Fixes the constant of the latitude mapping so that phiC lands exactly on the sphere latitude
    // gamma0; forward multiplies by it and reverse divides it out.
    t0_ = std::tan(kQuarterPi + gamma0 / 2) *
          std::pow((1 + e_ * sinC) / (1 - e_ * sinC), e_ * b_ / 2) /
          std::pow(std::tan(kQuarterPi + pc / 2), b_);
    phiP_ = phiP * internal::kDegree;
    n_ = std::sin(phiP_);
    alphaC_ = alphaC * internal::kDegree;
    // Distance from the apex to the pseudo standard parallel: the radius of the sphere at phiC,
    // scaled by kP, times the cotangent of phiP.
    r0_ = kP * a * std::sqrt(1 - e2) / (1 - e2 * sinC * sinC) / std::tan(phiP_);
}

void KrovakProjection::forward(double lon0, double lat, double lon, double& w, double& s,
                               double& convergence, double& scale) const {
    // The wrap has to precede the multiplication by b_: as b_ is generally not 1, a surplus turn
    // of 360 degrees would not cancel in the sine and cosine of v.
    const double dLon = wrapHalfOpenAbove(lon - lon0) * internal::kDegree;
    const double phi = lat * internal::kDegree;
    const double sinPhi = std::sin(phi);
    const double u = 2 * (std::atan(t0_ * std::pow(std::tan(phi / 2 + kQuarterPi), b_) /
                                    std::pow((1 + e_ * sinPhi) / (1 - e_ * sinPhi), e_ * b_ / 2)) -
                          kQuarterPi);
    // The minus sign makes v grow westwards, so with a positive phiP a point west of lon0 gets a
    // positive w.
    const double v = -b_ * dLon;
    const double sinA = std::sin(alphaC_), cosA = std::cos(alphaC_);
    const double sinU = std::sin(u), cosU = std::cos(u);
    const double sinV = std::sin(v), cosV = std::cos(v);
    // Rotates the sphere from the pole to the cone's axis: t and d are the latitude and longitude
    // about that axis.
    const double t = std::asin(cosA * sinU + sinA * cosU * cosV);
    const double cosT = std::cos(t), sinT = std::sin(t);
    const double g = cosU * sinV / cosT;
    const double d = std::asin(g);
    const double theta = n_ * d;
    const double r = r0_ * std::pow(std::tan(kQuarterPi + phiP_ / 2), n_) /
                     std::pow(std::tan(t / 2 + kQuarterPi), n_);
    w = r * std::sin(theta);
    s = r * std::cos(theta);

    // Derivatives along the parallel (per radian of longitude), by the chain of the formulas.
    const double dV = -b_;
    // Latitude is held fixed, so u has no derivative and each line needs only those before it; a
    // change to a formula above must be repeated here.
    const double dT = -sinA * cosU * sinV / cosT * dV;
    const double dG = (cosU * cosV / cosT) * dV + cosU * sinV * sinT / (cosT * cosT) * dT;
    const double dD = dG / std::cos(d);
    const double dTheta = n_ * dD;
    const double dR = -n_ * r / cosT * dT;
    const double dW = dR * std::sin(theta) + r * std::cos(theta) * dTheta;
    const double dS = dR * std::cos(theta) - r * std::sin(theta) * dTheta;
    // (dW, dS) is the image of a step east. With a positive phiP, on lon0 itself dS is 0 and dW
    // negative, so the convergence there is 180 degrees in magnitude, not 0.
    convergence = std::atan2(dS, dW) / internal::kDegree;
    // Length of the image step divided by the length of the same step on the ellipsoid's parallel,
    // whose radius is a cos(phi) / sqrt(1 - e2 sin2(phi)).
    scale = std::hypot(dW, dS) * std::sqrt(1 - e_ * e_ * sinPhi * sinPhi) / (a_ * std::cos(phi));
}

void KrovakProjection::reverse(double lon0, double w, double s, double& lat, double& lon) const {
    const double r = std::hypot(w, s);
    // The arguments are in (w, s) order because theta is measured from the S axis: w = 0 with a
    // positive s gives 0.
    const double theta = std::atan2(w, s);
    const double d = theta / n_;
    const double t =
        2 * (std::atan(std::tan(phiP_ / 2 + kQuarterPi) * std::pow(r0_ / r, 1 / n_)) - kQuarterPi);
    const double sinA = std::sin(alphaC_), cosA = std::cos(alphaC_);
    const double u = std::asin(cosA * std::sin(t) - sinA * std::cos(t) * std::cos(d));
    const double v = std::asin(std::cos(t) * std::sin(d) / std::cos(u));
    const double base = std::pow(t0_, -1 / b_) * std::pow(std::tan(u / 2 + kQuarterPi), 1 / b_);
    // The sphere latitude is a close first guess. Each pass puts the last phi into the
    // eccentricity term and shrinks the error by a factor of about e2 cos2(phi), under 0.01 for an
    // earth-like ellipsoid.
    double phi = u;
    for (int i = 0; i < kKrovakLatitudeIterations; ++i) {
        const double es = e_ * std::sin(phi);
        phi = 2 * (std::atan(base * std::pow((1 + es) / (1 - es), e_ / 2)) - kQuarterPi);
    }
    lat = phi / internal::kDegree;
    // Subtracting undoes the minus sign of v in forward. The sum is not wrapped, so it can lie
    // outside 180 degrees either way.
    lon = lon0 - v / b_ / internal::kDegree;
}

// ---------------------------------------------------------------------------------------------
// Hotine oblique Mercator

ObliqueMercatorProjection::ObliqueMercatorProjection(double a, double f, double kC, double phiC,
                                                     double alphaC) {
    f = internal::flatteningOf(f);
    checkEllipsoid(a, f);
    checkScale(kC);
    const double e2 = f * (2 - f);
    a_ = a;
    f_ = f;
    e_ = std::sqrt(e2);
    k_ = kC;
    phiC_ = phiC * internal::kDegree;
    alphaC_ = alphaC * internal::kDegree;
    const double sinC = std::sin(phiC_), cosC = std::cos(phiC_);
    b_ = std::sqrt(1 + e2 * std::pow(cosC, 4) / (1 - e2));
    // The eccentricity and b_ are folded in here once; forward and reverse use ab_ both to turn
    // angles into metres and to turn metres back.
    ab_ = a * kC * std::sqrt(1 - e2) / (1 - e2 * sinC * sinC);
    const double tC =
        std::tan(kQuarterPi - phiC_ / 2) / std::pow((1 - e_ * sinC) / (1 + e_ * sinC), e_ / 2);
    d_ = b_ * std::sqrt(1 - e2) / (cosC * std::sqrt(1 - e2 * sinC * sinC));
    double ff;
    // The root needs d_ of at least 1, and at the equator d_ is 1 up to rounding, hence the other
    // branch. The sign follows the hemisphere: on a sphere with phiC = 30, d_ is 1.1547 and ff
    // 1.7321, while phiC = -30 gives ff 0.5774.
    if (d_ > 1) {
        ff = phiC_ > 0 ? d_ + std::sqrt(d_ * d_ - 1) : d_ - std::sqrt(d_ * d_ - 1);
    } else {
        ff = d_;
    }
    h_ = ff * std::pow(tC, b_);
    g_ = (ff - 1 / ff) / 2;
    gamma0_ = std::asin(std::sin(alphaC_) / d_);
    // For an azimuth of 90 degrees the product is 1 in theory, and rounding could push it just
    // above; the clamp keeps asin from returning NaN.
    originOffset_ = -std::asin(std::clamp(g_ * std::tan(gamma0_), -1.0, 1.0)) / b_;
}

void ObliqueMercatorProjection::forward(double lonC, double lat, double lon, double& u, double& v,
                                        double& convergence, double& scale) const {
    // Brings the difference to the short way round before b_ scales it: lonC 170 and lon -170 give
    // -340, which becomes 20.
    const double dLon = wrapHalfOpenAbove(lon - lonC) * internal::kDegree;
    const double l = b_ * (dLon - originOffset_);
    const double phi = lat * internal::kDegree;
    const double sinPhi = std::sin(phi);
    const double t =
        std::tan(kQuarterPi - phi / 2) / std::pow((1 - e_ * sinPhi) / (1 + e_ * sinPhi), e_ / 2);
    const double q = h_ / std::pow(t, b_);
    const double sq = (q - 1 / q) / 2;
    const double tq = (q + 1 / q) / 2;
    const double vl = std::sin(l);
    const double cosL = std::cos(l);
    const double sinG = std::sin(gamma0_), cosG = std::cos(gamma0_);
    const double num = sq * cosG + vl * sinG;
    // atan2 keeps the quadrant, so u stays correct where cosL is zero or negative, which a plain
    // arctangent of the quotient would not.
    u = ab_ * std::atan2(num, cosL);
    const double ut = sq * sinG - vl * cosG;
    v = ab_ * std::log((tq - ut) / (tq + ut)) / 2;
    // The root equals cosL divided by the cosine of u / ab_; writing it this way avoids dividing
    // zero by zero where cosL vanishes.
    scale = ab_ * b_ * std::sqrt(1 - e_ * e_ * sinPhi * sinPhi) /
            (a_ * std::cos(phi) * std::sqrt(cosL * cosL + num * num));
    convergence = -std::atan2(sq * ut - tq * tq * sinG, tq * cosG * cosL) / internal::kDegree;
}

void ObliqueMercatorProjection::reverse(double lonC, double u, double v, double& lat,
                                        double& lon) const {
    // Not the q of forward: this one comes from v alone. The q of forward reappears below as
    // sqrt((1 + uq) / (1 - uq)), from which t follows by undoing q = h_ / t^b_.
    const double q = std::exp(-v / ab_);
    const double sq = (q - 1 / q) / 2;
    const double tq = (q + 1 / q) / 2;
    const double vq = std::sin(u / ab_);
    const double sinG = std::sin(gamma0_), cosG = std::cos(gamma0_);
    const double uq = (vq * cosG + sq * sinG) / tq;
    const double t = std::pow(h_ / std::sqrt((1 + uq) / (1 - uq)), 1 / b_);
    const double chi = std::numbers::pi / 2 - 2 * std::atan(t);
    const double e2 = e_ * e_, e4 = e2 * e2, e6 = e4 * e2, e8 = e4 * e4;
    // Series in even powers of e_, up to the eighth, from the conformal latitude chi to the
    // geodetic one; it replaces iteration, and on a sphere all corrections are zero.
    const double phi = chi + (e2 / 2 + 5 * e4 / 24 + e6 / 12 + 13 * e8 / 360) * std::sin(2 * chi) +
                       (7 * e4 / 48 + 29 * e6 / 240 + 811 * e8 / 11520) * std::sin(4 * chi) +
                       (7 * e6 / 120 + 81 * e8 / 1120) * std::sin(6 * chi) +
                       (4279 * e8 / 161280) * std::sin(8 * chi);
    lat = phi / internal::kDegree;
    // originOffset_ is in radians, so lonC is converted before the two are added; the sum is the
    // longitude of the natural origin.
    const double lambda = lonC * internal::kDegree + originOffset_ -
                          std::atan2(sq * cosG - vq * sinG, std::cos(u / ab_)) / b_;
    lon = wrapHalfOpenBelow(lambda / internal::kDegree);
}

// ---------------------------------------------------------------------------------------------
// Oblique stereographic

ObliqueStereographicProjection::ObliqueStereographicProjection(double a, double f, double k0,
                                                               double phi0) {
    f = internal::flatteningOf(f);
    checkEllipsoid(a, f);
    checkScale(k0);
    const double e2 = f * (2 - f);
    a_ = a;
    f_ = f;
    e_ = std::sqrt(e2);
    k0_ = k0;
    const double p0 = phi0 * internal::kDegree;
    const double sin0 = std::sin(p0), cos0 = std::cos(p0);
    // Geometric mean of the two principal radii of curvature at phi0, used as the radius of the
    // conformal sphere.
    r_ = a * std::sqrt(1 - e2) / (1 - e2 * sin0 * sin0);
    n_ = std::sqrt(1 + e2 * std::pow(cos0, 4) / (1 - e2));
    const double w1 = std::pow((1 + sin0) / (1 - sin0), n_) *
                      std::pow((1 - e_ * sin0) / (1 + e_ * sin0), e_ * n_);
    const double s = (w1 - 1) / (w1 + 1);
    // Ties the sphere to the ellipsoid at phi0. On a sphere n_ is 1 and s equals sin0, so c_ comes
    // out as 1 and chi0_ as phi0.
    c_ = (n_ + sin0) * (1 - s) / ((n_ - sin0) * (1 + s));
    chi0_ = std::asin((c_ * w1 - 1) / (c_ * w1 + 1));
}

void ObliqueStereographicProjection::forward(double lon0, double lat, double lon, double& x,
                                             double& y, double& convergence, double& scale) const {
    const double dl = n_ * (lon - lon0) * internal::kDegree;
    const double phi = lat * internal::kDegree;
    const double sinPhi = std::sin(phi);
    const double w = c_ * std::pow((1 + sinPhi) / (1 - sinPhi), n_) *
                     std::pow((1 - e_ * sinPhi) / (1 + e_ * sinPhi), e_ * n_);
    const double chi = std::asin((w - 1) / (w + 1));
    const double sinChi = std::sin(chi), cosChi = std::cos(chi);
    const double sin0 = std::sin(chi0_), cos0 = std::cos(chi0_);
    const double sinDl = std::sin(dl), cosDl = std::cos(dl);
    // Shared denominator of x, y and scale; it falls to zero at the point opposite the origin,
    // which has no image.
    const double bq = 1 + sinChi * sin0 + cosChi * cos0 * cosDl;
    const double twoRk = 2 * r_ * k0_;
    x = twoRk * cosChi * sinDl / bq;
    const double yp = sinChi * cos0 - cosChi * sin0 * cosDl;
    y = twoRk * yp / bq;
    scale =
        twoRk * n_ * cosChi * std::sqrt(1 - e_ * e_ * sinPhi * sinPhi) / (bq * a_ * std::cos(phi));
    // Angle of the derivative of (x, y) with respect to longitude; the common positive factors are
    // left out because atan2 needs only the ratio and the signs.
    convergence =
        std::atan2((bq * sin0 + yp * cos0) * sinDl, bq * cosDl + cosChi * cos0 * sinDl * sinDl) /
        internal::kDegree;
}

void ObliqueStereographicProjection::reverse(double lon0, double x, double y, double& lat,
                                             double& lon) const {
    const double twoRk = 2 * r_ * k0_;
    // g and h are helper lengths on the y axis that give the sphere longitude as j + 2i without
    // first finding the latitude.
    const double g = twoRk * std::tan(kQuarterPi - chi0_ / 2);
    const double h = 2 * twoRk * std::tan(chi0_) + g;
    const double i = std::atan(x / (h + y));
    const double j = std::atan(x / (g - y)) - i;
    const double chi = chi0_ + 2 * std::atan((y - x * std::tan(j / 2)) / twoRk);
    lon = lon0 + (j + 2 * i) / n_ / internal::kDegree;
    const double sinChi = std::sin(chi);
    // Isometric latitude: dividing by c_ and by 2 n_ undoes the factor and the exponent that
    // forward applied to w.
    const double psi = std::log((1 + sinChi) / (c_ * (1 - sinChi))) / (2 * n_);
    const double e2 = e_ * e_;
    double phi = 2 * std::atan(std::exp(psi)) - std::numbers::pi / 2;
    for (int k = 0; k < kStereographicLatitudeCorrections; ++k) {
        const double es = e_ * std::sin(phi);
        const double psiI =
            std::log(std::tan(phi / 2 + kQuarterPi) * std::pow((1 - es) / (1 + es), e_ / 2));
        // A Newton step: the difference in isometric latitude divided by its derivative, (1 - e2)
        // / (cos(phi) (1 - es2)). The start value is exact for a sphere, so the passes only
        // correct for the eccentricity.
        phi -= (psiI - psi) * std::cos(phi) * (1 - es * es) / (1 - e2);
    }
    lat = phi / internal::kDegree;
}

}  // namespace orb
