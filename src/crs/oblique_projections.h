#pragma once

// Three conformal map projections that GeographicLib does not offer, written in the manner of
// its projection classes: the constructor takes the ellipsoid and the method's constants and
// keeps only what forward and reverse need; the objects are immutable, cheap, and may be used
// from any thread.
//
// Conventions shared by the three classes:
// - Angles in and out are degrees; lengths are metres.
// - a is the semi-major axis; the flattening argument f is read as 1/f when it is above 1, so an
//   inverse flattening may be passed directly (298.257223563 and 1/298.257223563 are the same).
// - The constructors throw GeographicLib::GeographicErr (a std::runtime_error) with
//   "Major radius is not positive" (a not finite or not above 0), "Minor radius is not positive"
//   (f, after the inverse rule, not finite or not below 1) or "Scale is not positive" (scale not
//   finite or not above 0). Forward and reverse check nothing and do not throw.
// - The forward operations also give the meridian convergence (degrees: the angle from the
//   output's x axis to the image of true east, counter-clockwise, which equals the bearing of the
//   y axis clockwise from true north) and the point scale; the reverse operations give neither.
//
// Threads: the objects are immutable once built; use them from any thread. Fails: the
// constructors throw GeographicLib::GeographicErr, see above.

namespace orb {

// Krovak oblique conformal conic (EPSG methods 9819 and, with the axis reversal of the caller,
// 1041). Its output is the pair (W, S): westing and southing from the cone's apex.
class KrovakProjection {
  public:
    // phiC: latitude of the projection centre; phiP: latitude of the pseudo standard parallel;
    // kP: scale on it; alphaC: co-latitude of the cone axis (all angles in degrees). Besides the
    // common errors, throws "Standard latitude not in [-90d, 90d]" when |phiC| is above 90.
    KrovakProjection(double a, double f, double phiC, double phiP, double kP, double alphaC);

    // (lon0, lat, lon) -> (W, S) in metres, convergence in degrees, point scale.
    void forward(double lon0, double lat, double lon, double& w, double& s, double& convergence,
                 double& scale) const;
    // (lon0, W, S) -> (lat, lon) in degrees; always exactly three latitude iterations.
    void reverse(double lon0, double w, double s, double& lat, double& lon) const;

  private:
    double a_, e_, b_, n_, phiP_, t0_, alphaC_, r0_;  // angles in radians
};

// Hotine oblique Mercator (EPSG methods 9812 and 9815). Its output is the skew grid (u, v): u
// along the initial line from the natural origin, v across it.
class ObliqueMercatorProjection {
  public:
    // kC: scale on the initial line; phiC: latitude of the projection centre; alphaC: azimuth of
    // the initial line at the centre (degrees). Any latitude is accepted.
    ObliqueMercatorProjection(double a, double f, double kC, double phiC, double alphaC);

    // (lonC: longitude of the centre, lat, lon) -> (u, v) in metres, convergence of the (v, u)
    // frame in degrees, point scale.
    void forward(double lonC, double lat, double lon, double& u, double& v, double& convergence,
                 double& scale) const;
    // (lonC, u, v) -> (lat, lon) in degrees; lon in [-180, 180).
    void reverse(double lonC, double u, double v, double& lat, double& lon) const;

  private:
    double a_, f_, e_, k_, b_, ab_, d_, h_, g_, gamma0_, alphaC_, phiC_;
    double originOffset_;  // longitude of the natural origin minus that of the centre (radians)
};

// Oblique stereographic on the conformal sphere (EPSG method 9809).
class ObliqueStereographicProjection {
  public:
    // k0: scale at the natural origin; phi0: latitude of the natural origin (degrees). Any
    // latitude is accepted.
    ObliqueStereographicProjection(double a, double f, double k0, double phi0);

    // (lon0, lat, lon) -> (x, y) in metres from the natural origin, convergence, point scale.
    void forward(double lon0, double lat, double lon, double& x, double& y, double& convergence,
                 double& scale) const;
    // (lon0, x, y) -> (lat, lon) in degrees; always exactly five latitude corrections.
    void reverse(double lon0, double x, double y, double& lat, double& lon) const;

  private:
    double a_, f_, e_, k0_, n_, c_, chi0_, r_;
};

}  // namespace orb
