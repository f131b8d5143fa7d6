#include "crs/projections.h"

#include <GeographicLib/AlbersEqualArea.hpp>
#include <GeographicLib/CassiniSoldner.hpp>
#include <GeographicLib/Constants.hpp>
#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/LambertConformalConic.hpp>
#include <GeographicLib/PolarStereographic.hpp>
#include <GeographicLib/TransverseMercator.hpp>
#include <numbers>

#include <cmath>
#include <limits>
#include <optional>

#include "crs/geoid.h"
#include "crs/internal/projection_math.h"
#include "crs/oblique_projections.h"
#include "foundation/exceptions.h"

namespace orb {

namespace {

// Rotations of TOWGS84 are given in arc-seconds.
constexpr double kArcSecond = std::numbers::pi / 648000;
// The scale difference of TOWGS84 is given in parts per million.
constexpr double kPartsPerMillion = 1000000;

// The projection constants of a horizontal part, in degrees and metres (unit factors applied as
// stored).
struct Setup {
    double a, f;  // flattening (GeographicLib takes f itself, never 1/f)
    double lat0, lon0, sp1, sp2, alpha, gammaC, k0, fe, fn;
};

Setup setupOf(const ProjectedCs& h) {
    const double u = h.geographic.angularUnit.factor / internal::kDegree;
    const double l = h.unit.factor;
    const Spheroid& s = h.geographic.datum.spheroid;
    return {s.semiMajorAxis,         internal::flatteningOf(s.inverseFlattening),
            h.latitudeOfOrigin * u,  h.centralMeridian * u,
            h.standardParallel1 * u, h.standardParallel2 * u,
            h.azimuth * u,           h.rectifiedGridAngle * u,
            h.scaleFactor,           h.falseEasting * l,
            h.falseNorthing * l};
}

// lon into [-180, 180).
double wrapLongitude(double lon) {
    lon = std::remainder(lon, 360.0);
    return lon == 180 ? -180 : lon;
}

// Result of a projection at a point: position, meridian convergence (bearing of grid north
// clockwise from true north, degrees), point scale, and the Jacobian `j` (row-major 2x2) that
// takes ground metres east and north at the point to grid metres x and y. For conformal
// projections j = scale · rotation by the convergence; the others say how they differ.
struct GridPoint {
    double x = 0, y = 0, convergence = 0, scale = 1;
    double j[4] = {1, 0, 0, 1};
};

// Rotation of ground (east, north) by the convergence into grid (x, y).
void setConformal(GridPoint& g, double gamma, double k) {
    const double c = std::cos(gamma * internal::kDegree), s = std::sin(gamma * internal::kDegree);
    g.convergence = gamma;
    g.scale = k;
    g.j[0] = k * c, g.j[1] = -k * s;
    g.j[2] = k * s, g.j[3] = k * c;
}

// Cassini-Soldner from GeographicLib's outputs: the easting direction has azimuth `azi`, so grid
// north lies 90 degrees anticlockwise of it; lengths along it keep their size (grid x) while
// lengths across it grow by 1/rk (grid y). The point scale is the geometric mean of the two.
void setCassini(GridPoint& g, double azi, double rk) {
    setConformal(g, azi - 90, 1);
    g.j[2] /= rk;
    g.j[3] /= rk;
    g.scale = 1 / std::sqrt(rk);
}

// Albers equal area: GeographicLib's k is the scale along the parallel; along the meridian it is
// 1/k, and the two directions turn into the grid by the convergence. Area is kept: scale 1.
void setAlbers(GridPoint& g, double gamma, double k) {
    setConformal(g, gamma, 1);
    g.j[0] *= k, g.j[2] *= k;
    g.j[1] /= k, g.j[3] /= k;
    g.scale = 1;
}

// Radii of curvature of the ellipsoid (a, flattening f) at latitude lat in degrees: prime
// vertical N and meridian M, in metres.
std::pair<double, double> curvatureRadii(double a, double f, double lat) {
    const double e2 = f * (2 - f);
    const double s = std::sin(lat * internal::kDegree);
    const double w = std::sqrt(1 - e2 * s * s);
    return {a / w, a * (1 - e2) / (w * w * w)};
}

// The spherical Mercator formulas applied to geodetic latitudes of an ellipsoid: grid x grows
// by a per radian of longitude and grid y by a / cos(lat) per radian of latitude, while the
// ground runs N cos(lat) and M; so the map is conformal only on a sphere.
void setSphericalMercator(GridPoint& g, const Setup& p, double lat) {
    const auto [n, m] = curvatureRadii(p.a, p.f, lat);
    const double c = std::cos(lat * internal::kDegree);
    setConformal(g, 0, 1);
    g.j[0] = p.a / (n * c);
    g.j[3] = p.a / (m * c);
    g.scale = std::sqrt(g.j[0] * g.j[3]);
}

// Exporters project every point of a cloud through one system, and GeographicLib's set-up of a
// geocentric converter or a transverse Mercator costs about as much as using it. So each thread
// keeps the last one it set up together with the exact constants it was made from; a call with
// other constants sets up anew. Results are bit for bit those of a fresh set-up, and no state is
// shared between threads.
const GeographicLib::Geocentric& geocentricOf(const Datum& datum) {
    struct Memo {
        double a = 0, f = 0;
        std::optional<GeographicLib::Geocentric> converter;
    };
    thread_local Memo memo;
    const double a = datum.spheroid.semiMajorAxis;
    const double f = internal::flatteningOf(datum.spheroid.inverseFlattening);
    if (!(memo.converter && memo.a == a && memo.f == f)) {
        memo.converter.reset();
        try {
            memo.converter.emplace(a, f);
        } catch (const GeographicLib::GeographicErr& e) {
            throw InvalidProjection(e.what());
        }
        memo.a = a;
        memo.f = f;
    }
    return *memo.converter;
}

// A transverse Mercator and the northing y0 of its latitude of origin on the central meridian;
// remembered per thread as above. Throws GeographicLib's error for constants it refuses.
struct TmSetup {
    double a = 0, f = 0, k0 = 0, lat0 = 0;
    std::optional<GeographicLib::TransverseMercator> tm;
    double y0 = 0;
};

const TmSetup& transverseMercatorOf(const Setup& p) {
    thread_local TmSetup memo;
    if (!(memo.tm && memo.a == p.a && memo.f == p.f && memo.k0 == p.k0 && memo.lat0 == p.lat0)) {
        memo.tm.reset();
        memo.tm.emplace(p.a, p.f, p.k0);
        double x0;
        memo.tm->Forward(0, p.lat0, 0, x0, memo.y0);
        memo.a = p.a;
        memo.f = p.f;
        memo.k0 = p.k0;
        memo.lat0 = p.lat0;
    }
    return memo;
}

// Forward projection by the Mercator (ellipsoidal) and Lambert conic methods: grid position,
// convergence gamma and scale k. Throws GeographicErr.
void forwardConformalConic(const ProjectedCs& h, const Setup& p, double lat, double lon,
                           GridPoint& g, double& gamma, double& k) {
    using namespace GeographicLib;
    double X = 0, Y = 0;
    switch (static_cast<ProjectionMethod>(h.method)) {
        case ProjectionMethod::MercatorA: {
            const LambertConformalConic lcc(p.a, p.f, 0, p.k0);
            lcc.Forward(p.lon0, lat, lon, X, Y, gamma, k);
            g.x = p.fe + X;
            g.y = p.fn + Y;
            break;
        }
        case ProjectionMethod::MercatorB:
        case ProjectionMethod::MercatorC: {
            // Variant B has its false origin on the equator, variant C at the latitude of
            // false origin.
            const LambertConformalConic lcc(p.a, p.f, p.sp1, -p.sp1, 1);
            const double originLat =
                h.method == static_cast<int>(ProjectionMethod::MercatorB) ? 0 : p.lat0;
            double x0, y0;
            lcc.Forward(p.lon0, originLat, p.lon0, x0, y0);
            lcc.Forward(p.lon0, lat, lon, X, Y, gamma, k);
            g.x = p.fe - x0 + X;
            g.y = p.fn - y0 + Y;
            break;
        }
        case ProjectionMethod::LambertConicConformal1SP:
        case ProjectionMethod::LambertConicConformalWest: {
            const LambertConformalConic lcc(p.a, p.f, p.lat0, p.k0);
            lcc.Forward(p.lon0, lat, lon, X, Y, gamma, k);
            g.x = h.method == static_cast<int>(ProjectionMethod::LambertConicConformalWest)
                      ? p.fe - X
                      : p.fe + X;
            g.y = p.fn + Y;
            break;
        }
        case ProjectionMethod::LambertConicConformal2SP: {
            const LambertConformalConic lcc(p.a, p.f, p.sp1, p.sp2, 1);
            double x0, y0;
            lcc.Forward(p.lon0, p.lat0, p.lon0, x0, y0);
            lcc.Forward(p.lon0, lat, lon, X, Y, gamma, k);
            g.x = p.fe - x0 + X;
            g.y = p.fn - y0 + Y;
            break;
        }
        default:
            break;
    }
}

// Forward projection by the stereographic methods; as forwardConformalConic.
void forwardStereographic(const ProjectedCs& h, const Setup& p, double lat, double lon,
                          GridPoint& g, double& gamma, double& k) {
    using namespace GeographicLib;
    double X = 0, Y = 0;
    switch (static_cast<ProjectionMethod>(h.method)) {
        case ProjectionMethod::ObliqueStereographic: {
            const ObliqueStereographicProjection os(p.a, p.f, p.k0, p.lat0);
            os.forward(p.lon0, lat, lon, X, Y, gamma, k);
            g.x = p.fe + X;
            g.y = p.fn + Y;
            break;
        }
        case ProjectionMethod::PolarStereographicA: {
            const PolarStereographic ps(p.a, p.f, p.k0);
            ps.Forward(p.lat0 > 0, lat, lon - p.lon0, X, Y, gamma, k);
            g.x = p.fe + X;
            g.y = p.fn + Y;
            break;
        }
        case ProjectionMethod::PolarStereographicB:
        case ProjectionMethod::PolarStereographicC: {
            const bool north = p.lat0 > 0;
            PolarStereographic ps(p.a, p.f, 1);
            ps.SetScale(north ? p.lat0 : -p.lat0, 1);
            ps.Forward(north, lat, lon - p.lon0, X, Y, gamma, k);
            g.x = p.fe + X;
            g.y = p.fn + Y;
            if (h.method == static_cast<int>(ProjectionMethod::PolarStereographicC)) {
                // Variant C gives its false northing at the standard parallel on the
                // longitude of origin, not at the pole.
                double xo, y0;
                ps.Forward(north, p.lat0, 0, xo, y0);
                g.y -= y0;
            }
            break;
        }
        default:
            break;
    }
}

// Forward projection by the Hotine oblique Mercator and Krovak methods; as
// forwardConformalConic.
void forwardObliqueConformal(const ProjectedCs& h, const Setup& p, double lat, double lon,
                             GridPoint& g, double& gamma, double& k) {
    switch (static_cast<ProjectionMethod>(h.method)) {
        case ProjectionMethod::HotineObliqueMercatorA:
        case ProjectionMethod::HotineObliqueMercatorB: {
            const ObliqueMercatorProjection om(p.a, p.f, p.k0, p.lat0, p.alpha);
            double u, v;
            om.forward(p.lon0, lat, lon, u, v, gamma, k);
            if (h.method == static_cast<int>(ProjectionMethod::HotineObliqueMercatorB)) {
                double uc, vc, gc, kc;
                om.forward(p.lon0, p.lat0, p.lon0, uc, vc, gc, kc);
                u -= uc;
                v -= vc;
            }
            const double c = std::cos(p.gammaC * internal::kDegree),
                         s = std::sin(p.gammaC * internal::kDegree);
            g.x = p.fe + v * c + u * s;
            g.y = p.fn + u * c - v * s;
            gamma -= p.gammaC;
            break;
        }
        case ProjectionMethod::Krovak:
        case ProjectionMethod::KrovakNorthOrientated: {
            const KrovakProjection kp(p.a, p.f, p.lat0, p.sp1, p.k0, p.alpha);
            double w, s;
            kp.forward(p.lon0, lat, lon, w, s, gamma, k);
            if (h.method == static_cast<int>(ProjectionMethod::Krovak)) {
                g.x = p.fe + w;
                g.y = p.fn + s;
            } else {
                g.x = -(p.fe + w);
                g.y = -(p.fn + s);
                gamma += 180;
            }
            break;
        }
        default:
            break;
    }
}

// Forward projection of geodetic (lat, lon) in degrees by method; throws InvalidProjection.
GridPoint forwardProjection(const ProjectedCs& h, double lat, double lon) {
    using namespace GeographicLib;
    const Setup p = setupOf(h);
    GridPoint g;
    double gamma = 0, k = 1, X = 0, Y = 0;
    try {
        switch (static_cast<ProjectionMethod>(h.method)) {
            case ProjectionMethod::PseudoMercator:
            case ProjectionMethod::MercatorSpherical: {
                const LambertConformalConic lcc(p.a, 0, 0, 1);
                lcc.Forward(p.lon0, lat, lon, X, Y, gamma, k);
                g.x = p.fe + X;
                g.y = p.fn + Y;
                setSphericalMercator(g, p, lat);
                return g;
            }
            case ProjectionMethod::MercatorA:
            case ProjectionMethod::MercatorB:
            case ProjectionMethod::MercatorC:
            case ProjectionMethod::LambertConicConformal1SP:
            case ProjectionMethod::LambertConicConformalWest:
            case ProjectionMethod::LambertConicConformal2SP: {
                forwardConformalConic(h, p, lat, lon, g, gamma, k);
                break;
            }
            case ProjectionMethod::CassiniSoldner: {
                const Geodesic geodesic(p.a, p.f);
                const CassiniSoldner cs(p.lat0, p.lon0, geodesic);
                double azi, rk;
                cs.Forward(lat, lon, X, Y, azi, rk);
                g.x = p.fe + X;
                g.y = p.fn + Y;
                setCassini(g, azi, rk);
                return g;
            }
            case ProjectionMethod::TransverseMercator:
            case ProjectionMethod::TransverseMercatorSouthOrientated: {
                const TmSetup& t = transverseMercatorOf(p);
                const double y0 = t.y0;
                t.tm->Forward(p.lon0, lat, lon, X, Y, gamma, k);
                if (h.method == static_cast<int>(ProjectionMethod::TransverseMercator)) {
                    g.x = p.fe + X;
                    g.y = p.fn + Y - y0;
                } else {
                    g.x = p.fe - X;
                    g.y = p.fn - Y + y0;
                    gamma += 180;
                }
                break;
            }
            case ProjectionMethod::ObliqueStereographic:
            case ProjectionMethod::PolarStereographicA:
            case ProjectionMethod::PolarStereographicB:
            case ProjectionMethod::PolarStereographicC: {
                forwardStereographic(h, p, lat, lon, g, gamma, k);
                break;
            }
            case ProjectionMethod::HotineObliqueMercatorA:
            case ProjectionMethod::HotineObliqueMercatorB:
            case ProjectionMethod::Krovak:
            case ProjectionMethod::KrovakNorthOrientated: {
                forwardObliqueConformal(h, p, lat, lon, g, gamma, k);
                break;
            }
            case ProjectionMethod::AlbersEqualArea: {
                // GeographicLib's Albers maps a cone with southern standard parallels wrongly;
                // such a cone is the mirror image of the northern one across the equator.
                const double m = p.sp1 + p.sp2 < 0 ? -1 : 1;
                const AlbersEqualArea aea(p.a, p.f, m * p.sp1, m * p.sp2, 1);
                double x0, y0;
                aea.Forward(p.lon0, m * p.lat0, p.lon0, x0, y0);
                aea.Forward(p.lon0, m * lat, lon, X, Y, gamma, k);
                g.x = p.fe - x0 + X;
                g.y = p.fn + m * (Y - y0);
                setAlbers(g, m * gamma, k);
                return g;
            }
            case ProjectionMethod::None:
                return g;
            default:
                throw InvalidProjection("Unsupported projection method");
        }
    } catch (const GeographicErr& e) {
        throw InvalidProjection(e.what());
    }
    setConformal(g, gamma, k);
    return g;
}

// Reverse projection to geodetic (lat, lon) in degrees; throws InvalidProjection.
void reverseProjection(const ProjectedCs& h, double x, double y, double& lat, double& lon) {
    using namespace GeographicLib;
    const Setup p = setupOf(h);
    double gamma, k;
    try {
        switch (static_cast<ProjectionMethod>(h.method)) {
            case ProjectionMethod::PseudoMercator:
            case ProjectionMethod::MercatorSpherical: {
                const LambertConformalConic lcc(p.a, 0, 0, 1);
                lcc.Reverse(p.lon0, x - p.fe, y - p.fn, lat, lon, gamma, k);
                return;
            }
            case ProjectionMethod::MercatorA: {
                const LambertConformalConic lcc(p.a, p.f, 0, p.k0);
                lcc.Reverse(p.lon0, x - p.fe, y - p.fn, lat, lon, gamma, k);
                return;
            }
            case ProjectionMethod::LambertConicConformal1SP: {
                const LambertConformalConic lcc(p.a, p.f, p.lat0, p.k0);
                lcc.Reverse(p.lon0, x - p.fe, y - p.fn, lat, lon, gamma, k);
                return;
            }
            case ProjectionMethod::LambertConicConformalWest: {
                const LambertConformalConic lcc(p.a, p.f, p.lat0, p.k0);
                lcc.Reverse(p.lon0, p.fe - x, y - p.fn, lat, lon, gamma, k);
                return;
            }
            case ProjectionMethod::MercatorB:
            case ProjectionMethod::MercatorC: {
                const LambertConformalConic lcc(p.a, p.f, p.sp1, -p.sp1, 1);
                const double originLat =
                    h.method == static_cast<int>(ProjectionMethod::MercatorB) ? 0 : p.lat0;
                double x0, y0;
                lcc.Forward(p.lon0, originLat, p.lon0, x0, y0);
                lcc.Reverse(p.lon0, x - p.fe + x0, y - p.fn + y0, lat, lon, gamma, k);
                return;
            }
            case ProjectionMethod::LambertConicConformal2SP: {
                const LambertConformalConic lcc(p.a, p.f, p.sp1, p.sp2, 1);
                double x0, y0;
                lcc.Forward(p.lon0, p.lat0, p.lon0, x0, y0);
                lcc.Reverse(p.lon0, x - p.fe + x0, y - p.fn + y0, lat, lon, gamma, k);
                return;
            }
            case ProjectionMethod::CassiniSoldner: {
                const Geodesic geodesic(p.a, p.f);
                const CassiniSoldner cs(p.lat0, p.lon0, geodesic);
                double azi, rk;
                cs.Reverse(x - p.fe, y - p.fn, lat, lon, azi, rk);
                return;
            }
            case ProjectionMethod::TransverseMercator:
            case ProjectionMethod::TransverseMercatorSouthOrientated: {
                const TmSetup& t = transverseMercatorOf(p);
                const double y0 = t.y0;
                if (h.method == static_cast<int>(ProjectionMethod::TransverseMercator)) {
                    t.tm->Reverse(p.lon0, x - p.fe, y - p.fn + y0, lat, lon, gamma, k);
                } else {
                    t.tm->Reverse(p.lon0, p.fe - x, y0 - (y - p.fn), lat, lon, gamma, k);
                }
                return;
            }
            case ProjectionMethod::ObliqueStereographic: {
                const ObliqueStereographicProjection os(p.a, p.f, p.k0, p.lat0);
                os.reverse(p.lon0, x - p.fe, y - p.fn, lat, lon);
                return;
            }
            case ProjectionMethod::PolarStereographicA: {
                const PolarStereographic ps(p.a, p.f, p.k0);
                ps.Reverse(p.lat0 > 0, x - p.fe, y - p.fn, lat, lon, gamma, k);
                lon += p.lon0;
                return;
            }
            case ProjectionMethod::PolarStereographicB:
            case ProjectionMethod::PolarStereographicC: {
                const bool north = p.lat0 > 0;
                PolarStereographic ps(p.a, p.f, 1);
                ps.SetScale(north ? p.lat0 : -p.lat0, 1);
                double y0 = 0;
                if (h.method == static_cast<int>(ProjectionMethod::PolarStereographicC)) {
                    double xo;
                    ps.Forward(north, p.lat0, 0, xo, y0);
                }
                ps.Reverse(north, x - p.fe, y - p.fn + y0, lat, lon, gamma, k);
                lon += p.lon0;
                return;
            }
            case ProjectionMethod::HotineObliqueMercatorA:
            case ProjectionMethod::HotineObliqueMercatorB: {
                const ObliqueMercatorProjection om(p.a, p.f, p.k0, p.lat0, p.alpha);
                const double c = std::cos(p.gammaC * internal::kDegree),
                             s = std::sin(p.gammaC * internal::kDegree);
                const double dx = x - p.fe, dy = y - p.fn;
                double u = dx * s + dy * c, v = dx * c - dy * s;
                if (h.method == static_cast<int>(ProjectionMethod::HotineObliqueMercatorB)) {
                    double uc, vc, gc, kc;
                    om.forward(p.lon0, p.lat0, p.lon0, uc, vc, gc, kc);
                    u += uc;
                    v += vc;
                }
                om.reverse(p.lon0, u, v, lat, lon);
                return;
            }
            case ProjectionMethod::Krovak: {
                const KrovakProjection kp(p.a, p.f, p.lat0, p.sp1, p.k0, p.alpha);
                kp.reverse(p.lon0, x - p.fe, y - p.fn, lat, lon);
                return;
            }
            case ProjectionMethod::KrovakNorthOrientated: {
                const KrovakProjection kp(p.a, p.f, p.lat0, p.sp1, p.k0, p.alpha);
                kp.reverse(p.lon0, -x - p.fe, -y - p.fn, lat, lon);
                return;
            }
            case ProjectionMethod::AlbersEqualArea: {
                const double m = p.sp1 + p.sp2 < 0 ? -1 : 1;  // mirrored as in the forward
                const AlbersEqualArea aea(p.a, p.f, m * p.sp1, m * p.sp2, 1);
                double x0, y0;
                aea.Forward(p.lon0, m * p.lat0, p.lon0, x0, y0);
                aea.Reverse(p.lon0, x - p.fe + x0, m * (y - p.fn) + y0, lat, lon, gamma, k);
                lat *= m;
                return;
            }
            case ProjectionMethod::None:
                lat = lon = 0;
                return;
            default:
                throw InvalidProjection("Unsupported projection method");
        }
    } catch (const GeographicErr& e) {
        throw InvalidProjection(e.what());
    }
}

// The geoid height of a compound system at (lat, lon) in degrees.
double geoidHeightOf(const CoordinateSystem& cs, double lat, double lon) {
    const int index = cs.vertical.datum.geoidIndex;
    if (index < 0) {
        const VerticalDatum& datum = cs.vertical.datum;
        throw vertical_datum_missing(
            datum.authority.empty() ? datum.name : datum.name + " (" + datum.authority + ")");
    }
    double n = 0;
    if (!geoidHeight(index, lon, lat, n)) {
        throw vertical_datum_range();
    }
    return n;
}

bool isGeodetic(const CoordinateSystem& cs) {
    return cs.isHorizontal() || cs.isCompound();
}

// Homogeneous application of a 4x4 matrix (divided by the fourth coordinate).
vector3<double> applyHomogeneous(const Matrix4x4& m, const vector3<double>& p) {
    const double w = m(3, 0) * p.x + m(3, 1) * p.y + m(3, 2) * p.z + m(3, 3);
    return {(m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3)) / w,
            (m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3)) / w,
            (m(2, 0) * p.x + m(2, 1) * p.y + m(2, 2) * p.z + m(2, 3)) / w};
}

// The datum shift that `transform` applies: the shift of the two geodetic datums when both
// systems have one; local and vertical systems carry no geodetic datum and pass unshifted.
Matrix4x4 shiftBetween(const CoordinateSystem& source, const CoordinateSystem& target) {
    if (!isGeodetic(source) || !isGeodetic(target)) {
        return Matrix4x4::identity();
    }
    return datumTransform(source.datum(), target.datum());
}

// Rows east, north, up at geodetic (phi, lambda) in degrees.
Matrix3x3 enuRotation(double phiDeg, double lambdaDeg) {
    const double phi = phiDeg * internal::kDegree, lambda = lambdaDeg * internal::kDegree;
    const double sp = std::sin(phi), cp = std::cos(phi), sl = std::sin(lambda),
                 cl = std::cos(lambda);
    Matrix3x3 r;
    r.m[0] = -sl, r.m[1] = cl, r.m[2] = 0;
    r.m[3] = -sp * cl, r.m[4] = -sp * sl, r.m[5] = cp;
    r.m[6] = cp * cl, r.m[7] = cp * sl, r.m[8] = sp;
    return r;
}

// Rotation of the east-north plane by the convergence (degrees), so that the axes follow grid
// east and grid north.
Matrix3x3 convergenceRotation(double gammaDeg) {
    const double c = std::cos(gammaDeg * internal::kDegree),
                 s = std::sin(gammaDeg * internal::kDegree);
    Matrix3x3 r = Matrix3x3::identity();
    r.m[0] = c, r.m[1] = -s;
    r.m[3] = s, r.m[4] = c;
    return r;
}

// The grid Jacobian of a projected point as a 3x3 matrix acting on (east, north, up).
Matrix3x3 jacobian3(const GridPoint& g) {
    Matrix3x3 r = Matrix3x3::identity();
    r.m[0] = g.j[0], r.m[1] = g.j[1];
    r.m[3] = g.j[2], r.m[4] = g.j[3];
    return r;
}

// Ground metres per grid x unit and per grid y unit: the lengths of the columns of the inverse
// Jacobian, times the linear unit m (metres per unit).
std::pair<double, double> groundPerGrid(const GridPoint& g, double m) {
    const double det = std::fabs(g.j[0] * g.j[3] - g.j[1] * g.j[2]);
    return {m * std::hypot(g.j[3], g.j[2]) / det, m * std::hypot(g.j[1], g.j[0]) / det};
}

Matrix3x3 diagonal(double a, double b, double c) {
    Matrix3x3 r;
    r.m[0] = a, r.m[4] = b, r.m[8] = c;
    return r;
}

// Radii of curvature (metres per radian of longitude and of latitude) at latitude phi (radians)
// and ellipsoidal height h.
std::pair<double, double> metresPerRadian(const Spheroid& s, double phi, double h) {
    const double f = internal::flatteningOf(s.inverseFlattening);
    const double e2 = f * (2 - f);
    const double a = s.semiMajorAxis;
    const double sp = std::sin(phi);
    const double w = std::sqrt(1 - e2 * sp * sp);
    return {(a / w + h) * std::cos(phi), (1 - e2) * a / (w * w * w) + h};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Projection

void CoordinateSystem::projectGeodetic(double latitude, double longitude, double& x, double& y,
                                       double& convergence, double& scale) const {
    const GridPoint g = forwardProjection(horizontal, latitude, longitude);
    x = g.x;
    y = g.y;
    convergence = g.convergence;
    scale = g.scale;
}

void CoordinateSystem::unprojectGeodetic(double x, double y, double& latitude, double& longitude,
                                         double& convergence, double& scale) const {
    double lat = 0, lon = 0;
    reverseProjection(horizontal, x, y, lat, lon);
    latitude = lat;
    longitude = lon;
    convergence = 0;
    scale = 1;
    if (horizontal.method != 0) {
        // The reverse formulas of several methods give no convergence or scale; those of the
        // forward projection at the recovered point are the same quantities.
        const GridPoint g = forwardProjection(horizontal, lat, lon);
        convergence = g.convergence;
        scale = g.scale;
    }
}

vector3<double> CoordinateSystem::project(const vector3<double>& geocentric) const {
    vector3<double> q = geocentric;
    if (kind == Local) {
        const double f = local.unit.factor;
        if (f != 0) {
            q = q / f;
        }
        return q;
    }
    if (!isGeodetic(*this)) {
        return q;
    }

    double lat, lon, h;
    geocentricOf(datum()).Reverse(q.x, q.y, q.z, lat, lon, h);
    if (kind == Compound) {
        h -= geoidHeightOf(*this, lat, lon);
    }

    if (horizontal.method == 0) {
        const double u = horizontal.geographic.angularUnit.factor;
        q = {lon * internal::kDegree, lat * internal::kDegree, h};
        if (u != 0) {
            q.x /= u;
            q.y /= u;
        }
        return q;
    }
    const GridPoint g = forwardProjection(horizontal, lat, lon);
    q = {g.x, g.y, h};
    const double l = horizontal.unit.factor;
    if (l != 0) {
        q = q / l;
    }
    return q;
}

// The set-up of a PreparedProjection. An empty `geocentric` sends every call to cs.project;
// an empty `tm` leaves the projection to forwardProjection (set up per call).
struct PreparedProjection::Plan {
    CoordinateSystem cs;
    std::optional<GeographicLib::Geocentric> geocentric;
    bool compound = false;
    int method = 0;
    double angularUnit = 0, linearUnit = 0;
    std::optional<GeographicLib::TransverseMercator> tm;
    bool southOrientated = false;
    double lon0 = 0, fe = 0, fn = 0, y0 = 0;
};

PreparedProjection::PreparedProjection(const CoordinateSystem& cs) {
    auto plan = std::make_shared<Plan>();
    plan->cs = cs;
    if (isGeodetic(cs)) {
        const Spheroid& s = cs.datum().spheroid;
        try {
            plan->geocentric.emplace(s.semiMajorAxis, internal::flatteningOf(s.inverseFlattening));
        } catch (const GeographicLib::GeographicErr&) {
            // cs.project raises the error on each call.
        }
        plan->compound = cs.kind == CoordinateSystem::Compound;
        plan->method = cs.horizontal.method;
        plan->angularUnit = cs.horizontal.geographic.angularUnit.factor;
        plan->linearUnit = cs.horizontal.unit.factor;
        const auto method = static_cast<ProjectionMethod>(plan->method);
        if (method == ProjectionMethod::TransverseMercator ||
            method == ProjectionMethod::TransverseMercatorSouthOrientated) {
            const Setup p = setupOf(cs.horizontal);
            try {
                // As transverseMercatorOf sets it up.
                plan->tm.emplace(p.a, p.f, p.k0);
                double x0;
                plan->tm->Forward(0, p.lat0, 0, x0, plan->y0);
            } catch (const GeographicLib::GeographicErr&) {
                plan->tm.reset();  // forwardProjection raises the error on each call
            }
            plan->southOrientated = method == ProjectionMethod::TransverseMercatorSouthOrientated;
            plan->lon0 = p.lon0;
            plan->fe = p.fe;
            plan->fn = p.fn;
        }
    }
    plan_ = std::move(plan);
}

vector3<double> PreparedProjection::project(const vector3<double>& geocentric) const {
    // The steps and their order are those of CoordinateSystem::project, so that the results
    // are the same bit for bit.
    const Plan& p = *plan_;
    if (!p.geocentric) {
        return p.cs.project(geocentric);
    }
    double lat, lon, h;
    p.geocentric->Reverse(geocentric.x, geocentric.y, geocentric.z, lat, lon, h);
    if (p.compound) {
        h -= geoidHeightOf(p.cs, lat, lon);
    }

    vector3<double> q;
    if (p.method == 0) {
        q = {lon * internal::kDegree, lat * internal::kDegree, h};
        if (p.angularUnit != 0) {
            q.x /= p.angularUnit;
            q.y /= p.angularUnit;
        }
        return q;
    }
    if (p.tm) {
        // Only x and y: the convergence and scale that forwardProjection adds are not used here.
        double X, Y;
        p.tm->Forward(p.lon0, lat, lon, X, Y);
        if (p.southOrientated) {
            q = {p.fe - X, p.fn - Y + p.y0, h};
        } else {
            q = {p.fe + X, p.fn + Y - p.y0, h};
        }
    } else {
        const GridPoint g = forwardProjection(p.cs.horizontal, lat, lon);
        q = {g.x, g.y, h};
    }
    if (p.linearUnit != 0) {
        q = q / p.linearUnit;
    }
    return q;
}

vector3<double> CoordinateSystem::unproject(const vector3<double>& point) const {
    vector3<double> q = point;
    if (kind == Local) {
        const double f = local.unit.factor;
        if (f != 0) {
            q = q * f;
        }
        return q;
    }
    if (!isGeodetic(*this)) {
        return q;
    }

    double lat, lon, h;
    if (horizontal.method != 0) {
        const double l = horizontal.unit.factor;
        if (l != 0) {
            q = q * l;
        }
        reverseProjection(horizontal, q.x, q.y, lat, lon);
    } else {
        const double u = horizontal.geographic.angularUnit.factor;
        if (u != 0) {
            q.x *= u;
            q.y *= u;
        }
        lon = q.x / internal::kDegree;
        lat = q.y / internal::kDegree;
    }
    h = q.z;
    if (kind == Compound) {
        h += geoidHeightOf(*this, lat, lon);
    }

    vector3<double> g;
    geocentricOf(datum()).Forward(lat, lon, h, g.x, g.y, g.z);
    return g;
}

// ---------------------------------------------------------------------------------------------
// Scales

std::pair<double, double> CoordinateSystem::metersPerUnit(const vector2<double>& point) const {
    if (kind == Local) {
        const double f = local.unit.factor;
        return f != 0 ? std::pair{f, f} : std::pair{1.0, 1.0};
    }
    if (!isGeodetic(*this)) {
        return {1, 1};
    }
    if (horizontal.method != 0) {
        const double l = horizontal.unit.factor;
        const double m = l != 0 ? l : 1;
        double lat, lon;
        reverseProjection(horizontal, point.x * m, point.y * m, lat, lon);
        const GridPoint g = forwardProjection(horizontal, lat, lon);
        return groundPerGrid(g, m);
    }
    const double u = horizontal.geographic.angularUnit.factor;
    const double phi = u != 0 ? point.y * u : point.y;
    const auto [perLon, perLat] = metresPerRadian(datum().spheroid, phi, 0);
    return u != 0 ? std::pair{perLon * u, perLat * u} : std::pair{perLon, perLat};
}

std::pair<double, double> CoordinateSystem::metersPerUnitAt(
    const vector3<double>& geocentric) const {
    if (kind == Local) {
        const double f = local.unit.factor;
        return f != 0 ? std::pair{f, f} : std::pair{1.0, 1.0};
    }
    if (!isGeodetic(*this)) {
        return {1, 1};
    }
    double lat, lon, h;
    geocentricOf(datum()).Reverse(geocentric.x, geocentric.y, geocentric.z, lat, lon, h);
    if (horizontal.method != 0) {
        const double l = horizontal.unit.factor;
        const double m = l != 0 ? l : 1;
        const GridPoint g = forwardProjection(horizontal, lat, wrapLongitude(lon));
        return groundPerGrid(g, m);
    }
    const double u = horizontal.geographic.angularUnit.factor;
    const auto [perLon, perLat] = metresPerRadian(datum().spheroid, lat * internal::kDegree, h);
    return u != 0 ? std::pair{perLon * u, perLat * u} : std::pair{perLon, perLat};
}

// ---------------------------------------------------------------------------------------------
// Datums

bool Datum::toWgs84(Matrix4x4& m) const {
    if (!hasTowgs84) {
        return false;
    }
    const auto& t = towgs84;
    const double s = 1 + t[6] / kPartsPerMillion;
    const double rx = t[3] * kArcSecond, ry = t[4] * kArcSecond, rz = t[5] * kArcSecond;
    Matrix4x4 r = Matrix4x4::identity();
    r(0, 0) = s, r(0, 1) = -rz * s, r(0, 2) = ry * s, r(0, 3) = t[0];
    r(1, 0) = rz * s, r(1, 1) = s, r(1, 2) = -rx * s, r(1, 3) = t[1];
    r(2, 0) = -ry * s, r(2, 1) = rx * s, r(2, 2) = s, r(2, 3) = t[2];
    const double p = primeMeridian.longitude;
    if (p != 0) {
        // The datum's own geocentric X axis runs through its prime meridian; turn it to
        // Greenwich first.
        Matrix4x4 z = Matrix4x4::identity();
        const double c = std::cos(p * internal::kDegree), sn = std::sin(p * internal::kDegree);
        z(0, 0) = c, z(0, 1) = -sn;
        z(1, 0) = sn, z(1, 1) = c;
        r = r * z;
    }
    m = r;
    return true;
}

bool Datum::canTransformToWgs84() const {
    Matrix4x4 scratch;
    return toWgs84(scratch);
}

bool isDatumTransformSupported(const Datum& a, const Datum& b) {
    if (a == b) {
        return true;
    }
    return a.hasTowgs84 && b.hasTowgs84;
}

Matrix4x4 datumTransform(const Datum& source, const Datum& target) {
    if (source == target) {
        return Matrix4x4::identity();
    }
    Matrix4x4 a, b;
    if (!source.toWgs84(a) || !target.toWgs84(b)) {
        throw UnsupportedDatumTransform();
    }
    return inverse(b) * a;
}

// ---------------------------------------------------------------------------------------------
// Transformation between systems

double CoordinateSystem::longitudeNear(double longitude, double centre) const {
    if (std::isnan(centre) || !isGeographic()) {
        return longitude;
    }
    const double unit = horizontal.geographic.angularUnit.factor;  // radians per unit
    const double turn = unit > 0 ? 2 * M_PI / unit : 360.0;
    return longitude - turn * std::floor((longitude - centre + turn / 2) / turn);
}

vector3<double> CoordinateSystem::transform(const vector3<double>& point,
                                            const CoordinateSystem& source,
                                            const CoordinateSystem& target) {
    if (source.kind == None || target.kind == None) {
        return point;
    }
    const Matrix4x4 shift = shiftBetween(source, target);
    const vector3<double> g = applyHomogeneous(shift, source.unproject(point));
    vector3<double> out = target.project(g);
    if (source.isGeographic() && target.isGeographic()) {
        const double from = source.horizontal.geographic.angularUnit.factor;
        const double to = target.horizontal.geographic.angularUnit.factor;
        out.x = target.longitudeNear(out.x, from > 0 && to > 0 ? point.x * from / to : point.x);
    }
    return out;
}

vector2<double> CoordinateSystem::transform2d(const vector2<double>& point,
                                              const CoordinateSystem& source,
                                              const CoordinateSystem& target) {
    const vector3<double> r = transform({point.x, point.y, 0}, source, target);
    return {r.x, r.y};
}

std::array<double, 4> CoordinateSystem::transformExtent(const std::array<double, 4>& extent,
                                                        const CoordinateSystem& source,
                                                        const CoordinateSystem& target) {
    const double big = std::numeric_limits<double>::max();
    std::array<double, 4> out = {big, big, -big, -big};
    for (int corner = 0; corner < 4; ++corner) {
        const vector2<double> p = {(corner & 1) ? extent[2] : extent[0],
                                   (corner & 2) ? extent[3] : extent[1]};
        const vector2<double> r = transform2d(p, source, target);
        out[0] = std::min(out[0], r.x);
        out[1] = std::min(out[1], r.y);
        out[2] = std::max(out[2], r.x);
        out[3] = std::max(out[3], r.y);
    }
    return out;
}

std::array<double, 6> CoordinateSystem::transformBox(const std::array<double, 6>& box,
                                                     const CoordinateSystem& source,
                                                     const CoordinateSystem& target) {
    const double big = std::numeric_limits<double>::max();
    std::array<double, 6> out = {big, big, big, -big, -big, -big};
    for (int corner = 0; corner < 8; ++corner) {
        const vector3<double> p = {(corner & 1) ? box[3] : box[0], (corner & 2) ? box[4] : box[1],
                                   (corner & 4) ? box[5] : box[2]};
        const vector3<double> r = transform(p, source, target);
        for (int i = 0; i < 3; ++i) {
            out[i] = std::min(out[i], r[i]);
            out[i + 3] = std::max(out[i + 3], r[i]);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Local frames and linearisations

Matrix4x4 CoordinateSystem::localframe(const vector3<double>& geocentric) const {
    if (!isGeodetic(*this)) {
        return Matrix4x4::identity();
    }
    const GeographicLib::Geocentric& geo = geocentricOf(datum());
    double lat, lon, h;
    geo.Reverse(geocentric.x, geocentric.y, geocentric.z, lat, lon, h);
    lon = wrapLongitude(lon);
    vector3<double> o;
    geo.Forward(lat, lon, 0, o.x, o.y, o.z);
    Matrix3x3 r = enuRotation(lat, lon);
    if (horizontal.method != 0) {
        const GridPoint g = forwardProjection(horizontal, lat, lon);
        r = convergenceRotation(g.convergence) * r;
    }
    const vector3<double> t = -(r * o);
    Matrix4x4 m = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m(i, j) = r(i, j);
        }
        m(i, 3) = t[i];
    }
    return m;
}

Matrix4x4 CoordinateSystem::localTransform(const vector3<double>& geocentric) const {
    if (kind == Local) {
        const double f = local.unit.factor != 0 ? local.unit.factor : 1;
        Matrix4x4 m = Matrix4x4::identity();
        m(0, 0) = m(1, 1) = m(2, 2) = 1 / f;
        return m;
    }
    if (!isGeodetic(*this)) {
        return Matrix4x4::identity();
    }
    double lat, lon, h;
    geocentricOf(datum()).Reverse(geocentric.x, geocentric.y, geocentric.z, lat, lon, h);
    lon = wrapLongitude(lon);
    Matrix3x3 r = enuRotation(lat, lon);
    if (horizontal.method != 0) {
        const GridPoint g = forwardProjection(horizontal, lat, lon);
        // The Jacobian holds on the ellipsoid; at height h a ground metre spans fewer metres of
        // the ellipsoid by N/(N+h) eastwards and M/(M+h) northwards.
        const Setup p = setupOf(horizontal);
        const auto [n, m] = curvatureRadii(p.a, p.f, lat);
        r = jacobian3(g) * diagonal(n / (n + h), m / (m + h), 1) * r;
        const double l = horizontal.unit.factor;
        if (l != 0) {
            r = diagonal(1 / l, 1 / l, 1 / l) * r;
        }
    } else {
        const auto [perLon, perLat] = metresPerRadian(datum().spheroid, lat * internal::kDegree, h);
        r = diagonal(1 / perLon, 1 / perLat, 1) * r;
        const double u = horizontal.geographic.angularUnit.factor;
        if (u != 0) {
            r = diagonal(1 / u, 1 / u, 1) * r;
        }
    }
    const vector3<double> q = project(geocentric);
    const vector3<double> t = q - r * geocentric;
    Matrix4x4 m = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m(i, j) = r(i, j);
        }
        m(i, 3) = t[i];
    }
    return m;
}

Matrix4x4 CoordinateSystem::localTransformNear(const vector3<double>& geocentric,
                                               double longitudeCentre) const {
    Matrix4x4 m = localTransform(geocentric);
    const double x =
        m(0, 0) * geocentric.x + m(0, 1) * geocentric.y + m(0, 2) * geocentric.z + m(0, 3);
    m(0, 3) += longitudeNear(x, longitudeCentre) - x;
    return m;
}

Matrix4x4 CoordinateSystem::localTransformTo(const vector3<double>& point,
                                             const CoordinateSystem& source,
                                             const CoordinateSystem& target) {
    const vector3<double> g = source.unproject(point);
    const Matrix4x4 a = source.localTransform(g);
    const Matrix4x4 d = shiftBetween(source, target);
    const vector3<double> gt = applyHomogeneous(d, g);
    const Matrix4x4 b = target.localTransform(gt);
    return b * d * inverse(a);
}

}  // namespace orb
