/*
 * Checks projections, geocentric conversion, datum shifts, local frames and geoid heights against
 * numbers obtained independently: a fixture file, PROJ command-line tools, closed formulas and
 * finite differences. A test builds its system from an EPSG code or from explicit parameters,
 * usually derives the geographic system on the same datum, and sends points through both, so that
 * a projection error is not mixed with a datum shift. The fixture tests need only the text file,
 * while tests that call a PROJ tool skip themselves when it is absent. The compound test also
 * writes one synthetic geoid in two file formats and registers it with the geoid registry before
 * any height is converted.
 */
#include "crs/projections.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "crs/geoid.h"
#include "crs/testing/crs_tool_oracle.h"
#include "foundation/exceptions.h"

namespace orb {

namespace projections_test {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180;
constexpr double kMillimetre = 0.001;
// Only turns small angular errors into ground distances, so a mean radius is precise enough: the
// error of the radius scales a difference of about a millimetre, not a coordinate.
constexpr double kEarthRadius = 6371000;

// A code that cannot be initialised is reported by EXPECT, which does not stop the caller; the
// test then continues with whatever init left in cs. ASSERT is not possible here because it needs
// a function returning void.
CoordinateSystem fromEpsg(const std::string& code) {
    CoordinateSystem cs;
    EXPECT_TRUE(cs.init("EPSG::" + code)) << "EPSG::" << code;
    return cs;
}

// Takes its argument by value, so the caller's system keeps its vertical part and its projection.
// The result keeps the datum and the angular unit, which is why callers read the unit factor from
// it before comparing angles.
CoordinateSystem baseGeographic(CoordinateSystem cs) {
    cs.removeVertical();
    cs.makeGeographic();
    return cs;
}

// A projected system on WGS 84 with the given method and parameters (degrees, metres).
CoordinateSystem projected(ProjectionMethod method, double lat0, double lon0, double k0, double fe,
                           double fn, double sp1 = 0, double sp2 = 0, double azimuth = 0,
                           double gammaC = 0) {
    // EPSG 4326 supplies the ellipsoid, datum and degree unit; everything that makes the system
    // projected is overwritten below. Authority and index are reset because the edited definition
    // is no longer the registered one.
    CoordinateSystem cs = fromEpsg("4326");
    cs.horizontal.authority.clear();
    cs.horizontal.index = -1;
    cs.horizontal.name = "test";
    cs.horizontal.method = static_cast<int>(method);
    cs.horizontal.unit = CrsUnit();
    cs.horizontal.unit.name = "metre";
    cs.horizontal.unit.factor = 1;
    cs.horizontal.latitudeOfOrigin = lat0;
    cs.horizontal.centralMeridian = lon0;
    // Callers pass 0 for methods whose scale follows from a standard parallel or is not a
    // parameter at all. For Transverse Mercator a 0 here is an error, as the set-up failure test
    // relies on.
    cs.horizontal.scaleFactor = k0;
    cs.horizontal.falseEasting = fe;
    cs.horizontal.falseNorthing = fn;
    cs.horizontal.standardParallel1 = sp1;
    cs.horizontal.standardParallel2 = sp2;
    cs.horizontal.azimuth = azimuth;
    cs.horizontal.rectifiedGridAngle = gammaC;
    return cs;
}

std::string fixturePath(const std::string& name) {
    // ORB_SOURCE_DIR is set by the test runner; run by hand, the folder beside this file.
    if (const char* root = std::getenv("ORB_SOURCE_DIR")) {
        return std::string(root) + "/src/crs/testdata/projections/" + name;
    }
    // __FILE__ is the path as it was given to the compiler, so with a relative path this fallback
    // works only from the directory in which the build ran.
    const std::string here = __FILE__;
    return here.substr(0, here.find_last_of('/')) + "/testdata/projections/" + name;
}

// One line of the fixture file. The meaning of values depends on kind: "projected" holds
// longitude, latitude, x, y, and "geocentric" holds longitude, latitude, height, X, Y, Z. Angles
// and grid coordinates are in the units of the system named by code.
struct FixtureLine {
    std::string kind;
    std::string code;
    std::vector<double> values;
};

// Reference coordinates computed by PROJ 9.1.1's cs2cs (Debian proj-bin) with
// src/crs/testdata/projections/make_cs2cs_fixtures.py; see that script for the points and the
// axis conventions.
std::vector<FixtureLine> readFixtures() {
    // A file that cannot be opened gives an empty vector rather than an error, so callers need a
    // minimum count to notice it.
    std::ifstream in(fixturePath("cs2cs_points.txt"));
    std::vector<FixtureLine> lines;
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream s(text);
        // Numbers in the file use a decimal point; the classic locale keeps a global locale with a
        // decimal comma from cutting 14.5 down to 14.
        s.imbue(std::locale::classic());
        FixtureLine line;
        s >> line.kind >> line.code;
        double v;
        // Reads until the line ends or a token is not a number, so the number of values varies by
        // kind. A blank line becomes an entry with an empty kind, which the loops over the
        // fixtures pass over.
        while (s >> v) {
            line.values.push_back(v);
        }
        lines.push_back(line);
    }
    return lines;
}

// Divides by the fourth homogeneous coordinate, computed from the bottom row. With a bottom row of
// 0 0 0 1 that is w = 1 and the division changes nothing.
vector3<double> applyMatrix(const Matrix4x4& m, const vector3<double>& p) {
    const vector3<double> q = transformPoint(m, p);
    const double w = m(3, 0) * p.x + m(3, 1) * p.y + m(3, 2) * p.z + m(3, 3);
    return q / w;
}

// Grid position of geodetic (lat, lon) in metres; helper for finite differences.
void grid(const CoordinateSystem& cs, double lat, double lon, double& x, double& y) {
    // Convergence and scale are computed but dropped. Note the argument order: latitude first and
    // in degrees, whereas points given to transform hold longitude in x and use the system's own
    // unit.
    double c, k;
    cs.projectGeodetic(lat, lon, x, y, c, k);
}

// ---------------------------------------------------------------------------------------------
// Against PROJ

TEST(CoordinateSystemProjection, MatchesCs2csForwardAndBackWithinOneMillimetre) {
    const std::vector<FixtureLine> lines = readFixtures();
    ASSERT_GE(lines.size(), 120u) << "fixture file missing or short: "
                                  << fixturePath("cs2cs_points.txt");
    std::set<std::string> systems;
    std::set<int> methods;
    for (const FixtureLine& f : lines) {
        if (f.kind != "projected") {
            continue;
        }
        SCOPED_TRACE("EPSG::" + f.code);
        const CoordinateSystem cs = fromEpsg(f.code);
        ASSERT_TRUE(cs.isProjected());
        systems.insert(f.code);
        methods.insert(cs.horizontal.method);
        // Same datum on both sides, so no Helmert shift takes part and the comparison measures the
        // projection alone.
        const CoordinateSystem geo = baseGeographic(cs);
        const double lon = f.values[0], lat = f.values[1], x = f.values[2], y = f.values[3];
        const double unit = cs.horizontal.unit.factor;

        // The differences are multiplied by the unit factor so that the limit is one millimetre on
        // the ground for every system. In US survey feet a difference of 0.003 is 0.003 · 0.3048 =
        // 0.0009 m and still passes.
        const vector3<double> p = CoordinateSystem::transform({lon, lat, 0}, geo, cs);
        EXPECT_NEAR(p.x * unit, x * unit, kMillimetre) << "method " << cs.horizontal.method;
        EXPECT_NEAR(p.y * unit, y * unit, kMillimetre) << "method " << cs.horizontal.method;

        // The inverse starts from the reference x and y, not from p, so an error in the forward
        // direction cannot be cancelled by a matching one on the way back.
        const vector3<double> g = CoordinateSystem::transform({x, y, 0}, cs, geo);
        const double angle = geo.horizontal.geographic.angularUnit.factor;
        // Angle difference to radians, then to metres; east also shrinks with the cosine of the
        // latitude. An error of 1e-8 degrees north is 1e-8 · 0.01745 · 6371000 = 0.0011 m, just
        // over the limit.
        const double north = (g.y - lat) * angle * kEarthRadius;
        const double east = (g.x - lon) * angle * kEarthRadius * std::cos(lat * angle);
        EXPECT_LT(std::hypot(north, east), kMillimetre) << "method " << cs.horizontal.method;
    }
    EXPECT_GE(systems.size(), 40u);
    using PM = ProjectionMethod;
    // Each method listed must occur in the fixtures, so dropping the last system of a method from
    // the file fails here instead of quietly reducing coverage. Mercator variant C, spherical
    // Mercator and Lambert West are not in the list; they have tests of their own below that do
    // not use the fixtures.
    for (PM m :
         {PM::PseudoMercator, PM::KrovakNorthOrientated, PM::MercatorA, PM::MercatorB,
          PM::LambertConicConformal1SP, PM::LambertConicConformal2SP, PM::CassiniSoldner,
          PM::TransverseMercator, PM::TransverseMercatorSouthOrientated, PM::ObliqueStereographic,
          PM::PolarStereographicA, PM::HotineObliqueMercatorA, PM::HotineObliqueMercatorB,
          PM::Krovak, PM::AlbersEqualArea, PM::PolarStereographicB, PM::PolarStereographicC}) {
        EXPECT_TRUE(methods.count(static_cast<int>(m)))
            << "no fixture for method " << static_cast<int>(m);
    }
}

TEST(CoordinateSystemProjection, GeographicToGeocentricMatchesCs2cs) {
    int count = 0;
    for (const FixtureLine& f : readFixtures()) {
        if (f.kind != "geocentric") {
            continue;
        }
        SCOPED_TRACE("EPSG::" + f.code);
        const CoordinateSystem cs = fromEpsg(f.code);
        ASSERT_TRUE(cs.isGeographic());
        const vector3<double> point = {f.values[0], f.values[1], f.values[2]};
        const vector3<double> expected = {f.values[3], f.values[4], f.values[5]};
        const vector3<double> g = cs.unproject(point);
        EXPECT_LT((g - expected).norm(), kMillimetre);
        // Starts from the reference position rather than from g, so the two directions are checked
        // independently.
        const vector3<double> back = cs.project(expected);
        const double angle = cs.horizontal.geographic.angularUnit.factor;
        // The tolerance is 1e-10 radians expressed in the system's unit: about 5.7e-9 for degrees,
        // or 0.6 mm on the ground, in line with the millimetre allowed for the height.
        EXPECT_NEAR(back.x, point.x, 1e-10 / angle);
        EXPECT_NEAR(back.y, point.y, 1e-10 / angle);
        EXPECT_NEAR(back.z, point.z, kMillimetre);
        ++count;
    }
    // The loop passes trivially when no geocentric line is found; this count turns a missing or
    // shortened fixture file into a failure.
    EXPECT_GE(count, 12);
}

TEST(CoordinateSystemProjection, HelmertShiftMatchesProjWithTheSameParameters) {
    if (!crs_oracle::haveTool("cct")) {
        GTEST_SKIP() << "cct (Debian proj-bin) is not installed";
    }
    // Systems whose datums carry seven TOWGS84 parameters. PROJ's cct runs longitude, latitude
    // and height of the system's own datum through its geocentric frame and the position-vector
    // Helmert with the same seven numbers into WGS 84, which our datum matrix must reproduce.
    const CoordinateSystem wgs84 = fromEpsg("4326");
    for (const char* code : {"28992", "31467", "5514", "27700", "2193"}) {
        SCOPED_TRACE(code);
        const CoordinateSystem target = fromEpsg(code);
        // A reference into target, which therefore has to stay alive for the rest of the
        // iteration.
        const Datum& d = target.datum();
        ASSERT_TRUE(d.hasTowgs84);
        std::ostringstream op;
        // The command text must carry the parameters exactly: the classic locale gives a decimal
        // point and no digit grouping, and 17 significant digits reproduce every double.
        op.imbue(std::locale::classic());
        op.precision(17);
        op << "+proj=pipeline +step +proj=cart +a=" << d.spheroid.semiMajorAxis
           << " +rf=" << d.spheroid.inverseFlattening << " +step +proj=helmert"
           << " +x=" << d.towgs84[0] << " +y=" << d.towgs84[1] << " +z=" << d.towgs84[2]
           << " +rx=" << d.towgs84[3] << " +ry=" << d.towgs84[4] << " +rz=" << d.towgs84[5]
           << " +s=" << d.towgs84[6] << " +convention=position_vector";
        // The same point is written out again as text in the input for cct below. Both have to be
        // changed together, or the comparison is between two different places.
        const double lon = 14.5, lat = 50.5, h = 300;
        int status = 0;
        const std::vector<double> ref =
            crs_oracle::numbers(crs_oracle::run("cct -d 6 " + op.str(), "14.5 50.5 300\n", status));
        // At least three, not exactly three: cct works on four-dimensional coordinates and prints
        // a time value after X, Y and Z.
        ASSERT_GE(ref.size(), 3u) << op.str();
        const CoordinateSystem geo = baseGeographic(target);
        // Two separate steps: unproject gives geocentric metres in the target's own datum, and the
        // matrix moves them to WGS 84. Comparing here, before any conversion back to angles,
        // isolates the matrix.
        const vector3<double> g =
            applyMatrix(datumTransform(d, wgs84.datum()), geo.unproject({lon, lat, h}));
        EXPECT_LT((g - vector3<double>{ref[0], ref[1], ref[2]}).norm(), kMillimetre);
        // The full transform lands on the same place, and back.
        const vector3<double> r = CoordinateSystem::transform({lon, lat, h}, geo, wgs84);
        // r holds degrees and a height, so it is turned into geocentric metres again, which lets a
        // single distance cover all three components.
        EXPECT_LT((wgs84.unproject(r) - g).norm(), kMillimetre);
        const vector3<double> back = CoordinateSystem::transform(r, wgs84, geo);
        // 1e-10 degrees is about 0.01 mm on the ground, much tighter than the comparison with
        // PROJ, because a round trip is limited only by our own arithmetic.
        EXPECT_NEAR(back.x, lon, 1e-10);
        EXPECT_NEAR(back.y, lat, 1e-10);
        EXPECT_NEAR(back.z, h, 1e-6);
    }
}

// ---------------------------------------------------------------------------------------------
// Convergence, scale and linearisation against finite differences

TEST(CoordinateSystemProjection, ConvergenceAndScaleAgreeWithFiniteDifferences) {
    // For every fixture system: the bearing of grid north and the scale (for non-conformal
    // projections the square root of the areal scale) from numerical derivatives of the
    // forward projection along the meridian and the parallel.
    std::set<std::string> done;
    for (const FixtureLine& f : readFixtures()) {
        // insert reports false for a code already seen, so only the first point of each system is
        // used. The kind has to be tested first: otherwise a geocentric line would enter its code
        // in the set and a projected line with the same code would be skipped.
        if (f.kind != "projected" || !done.insert(f.code).second) {
            continue;
        }
        SCOPED_TRACE("EPSG::" + f.code);
        const CoordinateSystem cs = fromEpsg(f.code);
        const CoordinateSystem geo = baseGeographic(cs);
        // Factor from the system's angular unit to degrees, which projectGeodetic expects: 1 for
        // degrees and 0.9 for grads.
        const double angle = geo.horizontal.geographic.angularUnit.factor / kDeg;
        const double lat = f.values[1] * angle, lon = f.values[0] * angle;
        const Spheroid& s = cs.datum().spheroid;
        // A value above 1 is an inverse flattening; anything else is used as the flattening
        // itself. A sphere stored as 0 thus gives e2 = 0 instead of a division by zero.
        const double fl = s.inverseFlattening > 1 ? 1 / s.inverseFlattening : s.inverseFlattening;
        const double e2 = fl * (2 - fl);
        const double w = std::sqrt(1 - e2 * std::pow(std::sin(lat * kDeg), 2));
        // Ground length of one degree from the two radii of curvature of the ellipsoid: a(1 -
        // e²)/w³ along the meridian and a/w times cos(latitude) along the parallel. On the WGS 84
        // equator these are about 110574 m and 111319 m.
        const double mPerDegLat = (1 - e2) * s.semiMajorAxis / (w * w * w) * kDeg;
        const double mPerDegLon = s.semiMajorAxis / w * std::cos(lat * kDeg) * kDeg;
        // In degrees, about 1.1 m on the ground. Adjacent doubles near a northing of 5,000,000 m
        // lie about 1e-9 m apart, so a much smaller step would drown the quotients in rounding,
        // while a much larger one would let the curvature of the projection in.
        const double h = 1e-5;
        double xn1, yn1, xn0, yn0, xe1, ye1, xe0, ye0;
        grid(cs, lat + h, lon, xn1, yn1);
        grid(cs, lat - h, lon, xn0, yn0);
        grid(cs, lat, lon + h, xe1, ye1);
        grid(cs, lat, lon - h, xe0, ye0);
        // Grid metres per ground metre north and east.
        const double dxN = (xn1 - xn0) / (2 * h * mPerDegLat),
                     dyN = (yn1 - yn0) / (2 * h * mPerDegLat);
        const double dxE = (xe1 - xe0) / (2 * h * mPerDegLon),
                     dyE = (ye1 - ye0) / (2 * h * mPerDegLon);
        double x, y, convergence, scale;
        cs.projectGeodetic(lat, lon, x, y, convergence, scale);
        // Convergence: the bearing of grid north clockwise from true north, i.e. of the ground
        // direction that the projection maps onto the grid's y axis (the second column of the
        // inverse Jacobian). Albers reports instead the angle of the meridian's image.
        const bool albers =
            cs.horizontal.method == static_cast<int>(ProjectionMethod::AlbersEqualArea);
        // The second column of the inverse Jacobian is (-dxN, dxE) / det. atan2 is unaffected by a
        // positive factor, so only the sign of det is needed, and it matters when the grid is a
        // mirror image. Example: dxN = -0.01, dxE = 1, det > 0 gives atan2(0.01, 1) = 0.573
        // degrees.
        const double det = dxE * dyN - dxN * dyE;
        const double sign = det < 0 ? -1 : 1;
        const double expected =
            albers ? std::atan2(-dxN, dyN) / kDeg : std::atan2(-dxN * sign, dxE * sign) / kDeg;
        // remainder folds the difference into -180..180. For a south-orientated grid one side may
        // give 180 and the other -180; the difference of 360 becomes 0.
        EXPECT_NEAR(std::remainder(convergence - expected, 360.0), 0, 1e-6)
            << "method " << cs.horizontal.method;
        // The determinant is the ratio of grid area to ground area. Its square root equals the
        // linear scale when the projection is conformal and is the agreed average for Cassini. For
        // Albers, which preserves area, the reported scale is compared with 1 directly.
        const double areal = std::fabs(dxE * dyN - dyE * dxN);
        const double expectedScale = albers ? 1.0 : std::sqrt(areal);
        EXPECT_NEAR(scale, expectedScale, 1e-7) << "method " << cs.horizontal.method;
    }
}

TEST(CoordinateSystemProjection, LocalTransformIsTheDerivativeOfProject) {
    struct Case {
        const char* code;
        double lon, lat;
    };
    // Conformal, Cassini and Albers systems, a geographic one in grads and a foot-based one.
    const Case cases[] = {{"32633", 16.2, 48.1}, {"3068", 13.6, 52.4},  {"5070", -100, 40},
                          {"4807", 2.0, 53.0},   {"2264", -79.5, 35.8}, {"5514", 15.0, 49.8},
                          {"3079", -85.0, 44.5}, {"28992", 5.4, 52.1},  {"3031", 60, -75}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const CoordinateSystem cs = fromEpsg(c.code);
        // For a code that is already geographic, such as 4807, this is the same system, and the
        // test then covers the derivative of the plain geographic conversion.
        const CoordinateSystem geo = baseGeographic(cs);
        const vector3<double> g = geo.unproject({c.lon, c.lat, 120});
        // The matrix takes geocentric metres straight to the system's own units and is anchored at
        // g. It is therefore applied to the full position g + d, not to the offset d.
        const Matrix4x4 t = cs.localTransform(g);
        const vector3<double> q = cs.project(g);
        // One step along each geocentric axis isolates the columns of the matrix; the mixed step
        // checks that they combine.
        for (const vector3<double>& d :
             {vector3<double>{5, 0, 0}, {0, 5, 0}, {0, 0, 5}, {-3, 4, -1}}) {
            const vector3<double> exact = cs.project(g + d);
            const vector3<double> linear = transformPoint(t, g + d);
            const vector3<double> step = exact - q;
            // A 5 m step at 120 m height: the second-order terms (step² / earth radius) stay
            // below 1e-5 m, while ignoring the height would err by step · h / R = 1e-4 m.
            // Horizontal components relative to their own step (degrees, grads, feet or
            // metres); heights in metres.
            const double horizontal = std::hypot(step.x, step.y);
            // Relative to the step because the units differ widely: 5 m is about 5 in a metric
            // grid but only about 5e-5 in grads, where an absolute limit suited to metres would
            // accept anything.
            EXPECT_NEAR(linear.x, exact.x, 2e-6 * horizontal);
            EXPECT_NEAR(linear.y, exact.y, 2e-6 * horizontal);
            EXPECT_NEAR(linear.z, exact.z, 1e-5);
        }
    }
}

TEST(CoordinateSystemProjection, CassiniMetresPerUnitFollowTheGridAxes) {
    // Far from the central meridian Cassini stretches northings but not eastings.
    const CoordinateSystem cs = projected(ProjectionMethod::CassiniSoldner, 52, 13, 1, 0, 0);
    const vector3<double> g = baseGeographic(cs).unproject({17.0, 52.0, 0});
    // Metres per unit is the inverse of the scale along each axis. The point lies four degrees,
    // some 274 km, east of the meridian, so my is about cos(274 / 6378) = 0.9991 while mx stays 1.
    const auto [mx, my] = cs.metersPerUnitAt(g);
    double x0, y0;
    grid(cs, 52, 17, x0, y0);
    EXPECT_NEAR(mx, 1.0, 1e-9);
    EXPECT_GT(my, 0.99);
    EXPECT_LT(my, 0.9995);  // about cos of the geodesic distance / radius
    double lat, lon, conv, k;
    cs.unprojectGeodetic(x0, y0, lat, lon, conv, k);
    // The single scale reported is the square root of the areal scale. With mx = 1 that is sqrt(1
    // / my), about 1.0005 here, which ties the two functions to each other.
    EXPECT_NEAR(k, 1 / std::sqrt(my), 1e-9);
}

// ---------------------------------------------------------------------------------------------
// Methods without an EPSG system in PROJ's reach, and the false origins

TEST(CoordinateSystemProjection, MercatorVariantCAndSphericalFollowTheEpsgFormulas) {
    const double a = 6378137, f = 1 / 298.257223563, e2 = f * (2 - f), e = std::sqrt(e2);
    const double sp1 = 42, lat0 = 40, lon0 = 51, fe = 1000, fn = 2000;
    // Scale on the equator that makes the parallel sp1 true to scale, about 0.7443 for 42 degrees.
    // The system below is given 0 as its scale factor and has to derive this value from the
    // parallel.
    const double k0 = std::cos(sp1 * kDeg) / std::sqrt(1 - e2 * std::pow(std::sin(sp1 * kDeg), 2));
    // Isometric latitude: the Mercator northing of an ellipsoid with unit axis and unit scale.
    // With e = 0 the second factor becomes 1 and the spherical formula used further down remains.
    auto isometric = [&](double phi) {
        const double s = std::sin(phi * kDeg);
        return std::log(std::tan(kPi / 4 + phi * kDeg / 2) *
                        std::pow((1 - e * s) / (1 + e * s), e / 2));
    };
    CoordinateSystem c = projected(ProjectionMethod::MercatorC, lat0, lon0, 0, fe, fn, sp1);
    double x, y, conv, k;
    c.projectGeodetic(45, 53, x, y, conv, k);
    // Two degrees east of the central meridian: 6378137 · 0.7443 · 2 · kDeg is about 165.7 km,
    // plus the false easting.
    EXPECT_NEAR(x, fe + a * k0 * 2 * kDeg, 1e-6);
    // Variant C counts the false northing from lat0 rather than from the equator, so the isometric
    // northing of lat0 is subtracted. At lat0 itself the two terms cancel and fn remains, as
    // checked next.
    EXPECT_NEAR(y, fn - a * k0 * isometric(lat0) + a * k0 * isometric(45), 1e-6);
    c.projectGeodetic(lat0, lon0, x, y, conv, k);
    EXPECT_NEAR(x, fe, 1e-6);
    EXPECT_NEAR(y, fn, 1e-6);

    CoordinateSystem s = projected(ProjectionMethod::MercatorSpherical, 0, lon0, 0, fe, fn);
    s.projectGeodetic(45, 53, x, y, conv, k);
    EXPECT_NEAR(x, fe + a * 2 * kDeg, 1e-6);
    // Uses the semi-major axis as the radius and no eccentricity term: 6378137 · 0.881374 is about
    // 5621521 m before the false northing.
    EXPECT_NEAR(y, fn + a * std::log(std::tan(kPi / 4 + 45 * kDeg / 2)), 1e-6);
    double lat, lon;
    s.unprojectGeodetic(x, y, lat, lon, conv, k);
    EXPECT_NEAR(lat, 45, 1e-12);
    EXPECT_NEAR(lon, 53, 1e-12);
}

TEST(CoordinateSystemProjection, LambertWestMirrorsEastings) {
    const CoordinateSystem west =
        projected(ProjectionMethod::LambertConicConformalWest, 18, -77, 1, 250000, 150000);
    const CoordinateSystem east =
        projected(ProjectionMethod::LambertConicConformal1SP, 18, -77, 1, 250000, 150000);
    double xw, yw, xe, ye, c, k;
    west.projectGeodetic(18.5, -76.2, xw, yw, c, k);
    east.projectGeodetic(18.5, -76.2, xe, ye, c, k);
    // The mirror line is the false easting, not x = 0. The point lies about 84.5 km east of the
    // central meridian, so the ordinary variant gives roughly 334500 and the west variant roughly
    // 165500.
    EXPECT_NEAR(xw - 250000, -(xe - 250000), 1e-6);
    EXPECT_NEAR(yw, ye, 1e-9);
    double lat, lon;
    west.unprojectGeodetic(xw, yw, lat, lon, c, k);
    // An inverse that did not undo the mirroring would return the longitude on the other side of
    // the meridian, near -77.8.
    EXPECT_NEAR(lat, 18.5, 1e-11);
    EXPECT_NEAR(lon, -76.2, 1e-11);
}

TEST(CoordinateSystemProjection, PolarStereographicVariantCHasItsFalseOriginOnTheParallel) {
    const CoordinateSystem c =
        projected(ProjectionMethod::PolarStereographicC, -67, 140, 0, 300000, 200000);
    const CoordinateSystem b =
        projected(ProjectionMethod::PolarStereographicB, -67, 140, 0, 300000, 200000);
    double x, y, conv, k;
    c.projectGeodetic(-67, 140, x, y, conv, k);
    // Variants B and C take the same parameters and differ only in where the false origin lies:
    // for C where the standard parallel meets the central meridian, for B at the pole, as checked
    // below.
    EXPECT_NEAR(x, 300000, 1e-6);
    EXPECT_NEAR(y, 200000, 1e-6);
    EXPECT_NEAR(k, 1, 1e-12);
    double xb, yb;
    // All meridians meet at the pole, so longitude 0 must give the same point as the central
    // meridian of 140 would.
    b.projectGeodetic(-90, 0, xb, yb, conv, k);
    EXPECT_NEAR(xb, 300000, 1e-6);
    EXPECT_NEAR(yb, 200000, 1e-6);
}

TEST(CoordinateSystemProjection, EdgeCasesOfTheFalseOrigins) {
    double x, y, conv, k;
    // Transverse Mercator: northing 0 at the latitude of origin on the central meridian.
    projected(ProjectionMethod::TransverseMercator, 0, 9, 0.9996, 500000, 0)
        .projectGeodetic(0, 9, x, y, conv, k);
    EXPECT_NEAR(y, 0, 1e-9);
    projected(ProjectionMethod::TransverseMercator, 49, -2, 0.9996012717, 400000, -100000)
        .projectGeodetic(49, -2, x, y, conv, k);
    EXPECT_NEAR(x, 400000, 1e-9);
    EXPECT_NEAR(y, -100000, 1e-6);
    // Lambert 2SP and Albers give (FE, FN) at their false origin.
    projected(ProjectionMethod::LambertConicConformal2SP, 46.5, 3, 0, 700000, 6600000, 49, 44)
        .projectGeodetic(46.5, 3, x, y, conv, k);
    EXPECT_NEAR(x, 700000, 1e-6);
    EXPECT_NEAR(y, 6600000, 1e-6);
    projected(ProjectionMethod::AlbersEqualArea, 23, -96, 0, 10, 20, 29.5, 45.5)
        .projectGeodetic(23, -96, x, y, conv, k);
    EXPECT_NEAR(x, 10, 1e-6);
    EXPECT_NEAR(y, 20, 1e-6);
    // Polar stereographic B at -71: scale 1 on the 71st parallel south, pole at the south pole.
    const CoordinateSystem ps = projected(ProjectionMethod::PolarStereographicB, -71, 0, 0, 0, 0);
    // The scale depends on the latitude alone, so a longitude away from the central meridian of 0
    // has to give 1 as well.
    ps.projectGeodetic(-71, 33, x, y, conv, k);
    EXPECT_NEAR(k, 1, 1e-12);
    ps.projectGeodetic(-90, 0, x, y, conv, k);
    EXPECT_NEAR(std::hypot(x, y), 0, 1e-6);
    // Transverse Mercator (South Orientated): convergence 180 on the central meridian.
    projected(ProjectionMethod::TransverseMercatorSouthOrientated, 0, 19, 1, 0, 0)
        .projectGeodetic(-30, 19, x, y, conv, k);
    // Grid north points to true south here. The sign is part of the check: -180 would fail, unlike
    // in the finite-difference test, which wraps the difference.
    EXPECT_NEAR(conv, 180, 1e-9);
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST(CoordinateSystemProjection, ProjectionsThatCannotBeSetUpAreErrors) {
    struct Case {
        const char* what;
        CoordinateSystem cs;
    };
    // Each case starts from parameters that are usable and spoils one of them, so the exception
    // can be traced to that value.
    CoordinateSystem noAxis = projected(ProjectionMethod::TransverseMercator, 0, 9, 0.9996, 0, 0);
    noAxis.horizontal.geographic.datum.spheroid.semiMajorAxis = 0;
    CoordinateSystem badScale = projected(ProjectionMethod::TransverseMercator, 0, 9, 0, 0, 0);
    CoordinateSystem badLat = projected(ProjectionMethod::Krovak, 91, 24, 1, 0, 0, 78.5, 0, 30);
    CoordinateSystem badMethod = projected(ProjectionMethod::TransverseMercator, 0, 9, 1, 0, 0);
    // method is a plain int, so it can hold a number that ProjectionMethod does not define.
    badMethod.horizontal.method = 42;
    CoordinateSystem flat = projected(ProjectionMethod::MercatorA, 0, 0, 1, 0, 0);
    // An inverse flattening of 1 is a flattening of 1: the polar axis has length 0 and e² is 1.
    flat.horizontal.geographic.datum.spheroid.inverseFlattening = 1;
    const Case cases[] = {{"zero axis", noAxis},
                          {"zero scale", badScale},
                          {"latitude 91", badLat},
                          {"unknown method", badMethod},
                          {"flattening 1", flat}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The sevens only give the output arguments a defined value; the test does not check what
        // they hold after the throw.
        double x = 7, y = 7, conv = 7, k = 7;
        // All four ways into the projection are tried, since each must refuse the system. The
        // points themselves are ordinary, with the geocentric one in central Europe, so the
        // exception comes from the set-up and not from the position.
        EXPECT_THROW(c.cs.projectGeodetic(50, 10, x, y, conv, k), InvalidProjection);
        EXPECT_THROW(c.cs.unprojectGeodetic(1000, 1000, x, y, conv, k), InvalidProjection);
        EXPECT_THROW(c.cs.project({4e6, 1e6, 4.8e6}), InvalidProjection);
        EXPECT_THROW(c.cs.unproject({1000, 1000, 0}), InvalidProjection);
    }
    // A geographic system without ellipsoid cannot convert to and from geocentric either.
    CoordinateSystem geo = fromEpsg("4326");
    geo.horizontal.geographic.datum.spheroid.semiMajorAxis = -1;
    EXPECT_THROW(geo.unproject({10, 50, 0}), InvalidProjection);
    EXPECT_THROW(geo.localframe({4e6, 1e6, 4.8e6}), InvalidProjection);
}

TEST(CoordinateSystemProjection, UnsupportedDatumShiftIsAnError) {
    const CoordinateSystem wgs84 = fromEpsg("4326");
    CoordinateSystem other = fromEpsg("4326");
    // The ellipsoid stays that of WGS 84; only the identity of the datum and its shift flag
    // change. Matching axes alone must therefore not be enough to treat two datums as equal.
    other.horizontal.geographic.datum.authority.clear();
    other.horizontal.geographic.datum.name = "no shift known";
    other.horizontal.geographic.datum.hasTowgs84 = false;
    other.horizontal.geographic.authority.clear();
    other.horizontal.authority.clear();
    EXPECT_FALSE(isDatumTransformSupported(wgs84.datum(), other.datum()));
    EXPECT_THROW(datumTransform(wgs84.datum(), other.datum()), UnsupportedDatumTransform);
    EXPECT_THROW(CoordinateSystem::transform({10, 50, 0}, wgs84, other), UnsupportedDatumTransform);
    // Runs the opposite direction through the two-dimensional function and catches the base class,
    // confirming that callers which know only std::runtime_error still get the message.
    try {
        CoordinateSystem::transform2d({10, 50}, other, wgs84);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported datum transformation");
    }
    // Equal datums need no parameters.
    EXPECT_TRUE(isDatumTransformSupported(other.datum(), other.datum()));
    // Compared exactly, not within a tolerance: equal datums take the identity directly and not
    // the product of a matrix with its inverse, which could leave rounding errors.
    EXPECT_EQ(datumTransform(other.datum(), other.datum()), Matrix4x4::identity());
}

TEST(CoordinateSystemProjection, CompoundSystemWithoutGeoidThrowsVerticalDatumMissing) {
    CoordinateSystem cs = fromEpsg("32633");
    cs.kind = CoordinateSystem::Compound;
    cs.vertical.name = "test height";
    cs.vertical.datum.name = "test datum";
    cs.vertical.datum.geoidIndex = -1;
    // baseGeographic drops the vertical part first, so this geocentric point can be computed
    // without the geoid that the compound system lacks.
    const vector3<double> g = baseGeographic(cs).unproject({15, 50, 0});
    EXPECT_THROW(cs.project(g), vertical_datum_missing);
    EXPECT_THROW(cs.unproject({500000, 5500000, 0}), vertical_datum_missing);
    EXPECT_THROW(cs.localTransform(g), vertical_datum_missing);
    // The message names the datum whose grid is missing, with its authority when it has one.
    for (const auto& [authority, text] : std::vector<std::pair<std::string, std::string>>{
             {"", "Vertical datum missing: no geoid grid of test datum is registered"},
             {"EPSG::5171",
              "Vertical datum missing: no geoid grid of test datum (EPSG::5171) is registered"}}) {
        cs.vertical.datum.authority = authority;
        // EXPECT_THROW checks only the type, so the message needs an explicit catch. ADD_FAILURE
        // records a missing exception without leaving the loop, and the second case still runs.
        try {
            (void)cs.project(g);
            ADD_FAILURE() << "no exception";
        } catch (const vertical_datum_missing& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Units, datums, frames

TEST(CoordinateSystemProjection, GeographicUnitsAndFeet) {
    CoordinateSystem geo = fromEpsg("4326");
    const vector3<double> g = geo.unproject({12.5, 41.9, 35});
    vector3<double> p = geo.project(g);
    EXPECT_NEAR(p.x, 12.5, 1e-12);
    EXPECT_NEAR(p.y, 41.9, 1e-12);
    EXPECT_NEAR(p.z, 35, 1e-8);
    geo.horizontal.geographic.angularUnit.factor = 0;  // radians
    // g is reused unchanged: the unit affects only how the angles are expressed, not the
    // geocentric position.
    p = geo.project(g);
    EXPECT_NEAR(p.x, 12.5 * kDeg, 1e-14);
    EXPECT_NEAR(p.y, 41.9 * kDeg, 1e-14);

    // North Carolina in US survey feet: easting, northing and height divide by the foot.
    const CoordinateSystem feet = fromEpsg("2264");
    const double foot = feet.horizontal.unit.factor;
    EXPECT_NEAR(foot, 1200.0 / 3937.0, 1e-15);
    CoordinateSystem metres = feet;
    metres.horizontal.authority.clear();
    metres.horizontal.unit.factor = 1;
    // False origins are stored in the system's linear unit, so switching to metres has to convert
    // them too. For example, 2,000,000 US survey feet become 609601.22 m; left as they are, the
    // two grids would have different origins.
    metres.horizontal.falseEasting *= foot;
    metres.horizontal.falseNorthing *= foot;
    const vector3<double> n = baseGeographic(feet).unproject({-79, 35.5, 100});
    const vector3<double> pf = feet.project(n), pm = metres.project(n);
    EXPECT_NEAR(pf.x * foot, pm.x, 1e-6);
    EXPECT_NEAR(pf.y * foot, pm.y, 1e-6);
    // Height uses the linear unit of the projected system as well: 100 m comes out as about
    // 328.083 feet.
    EXPECT_NEAR(pf.z * foot, 100, 1e-6);
    EXPECT_LT((feet.unproject(pf) - n).norm(), 1e-6);
}

TEST(CoordinateSystemProjection, SphereWithoutInverseFlatteningHasFiniteRadii) {
    CoordinateSystem geo = fromEpsg("4326");
    geo.horizontal.geographic.datum.spheroid.authority.clear();
    geo.horizontal.geographic.datum.spheroid.inverseFlattening = 0;  // a sphere as WKT writes it
    const auto [mx, my] = geo.metersPerUnit({0, 60});
    // On a sphere a degree of latitude is 6378137 · kDeg = 111319.49 m everywhere, and a degree of
    // longitude at latitude 60 is half of that. Taking 1 / 0 as the flattening would make both
    // infinite or undefined.
    EXPECT_NEAR(mx, 6378137 * kDeg * 0.5, 1e-6);
    EXPECT_NEAR(my, 6378137 * kDeg, 1e-6);
}

TEST(CoordinateSystemProjection, ToWgs84BuildsThePositionVectorMatrix) {
    Datum d;
    EXPECT_FALSE(d.canTransformToWgs84());
    Matrix4x4 m = Matrix4x4::identity();
    // A marker value, so that a write to the matrix by the failing call below would show.
    m(0, 3) = 99;
    EXPECT_FALSE(d.toWgs84(m));
    EXPECT_EQ(m(0, 3), 99);  // untouched
    d.hasTowgs84 = true;
    ASSERT_TRUE(d.toWgs84(m));
    // With the flag set and all parameters still at their defaults, the shift does nothing. The
    // flag therefore means that parameters are known, not that they differ from zero.
    EXPECT_EQ(m, Matrix4x4::identity());

    // Paris: a point on the Paris meridian has longitude 0 in the datum's own frame and
    // 2.33722917 degrees in WGS 84's.
    d.primeMeridian.longitude = 2.33722917;
    ASSERT_TRUE(d.toWgs84(m));
    // The frame's X axis runs through the datum's prime meridian, so this point has longitude 0
    // there; the matrix must include the rotation about Z that brings it to Greenwich.
    const vector3<double> onParis = transformPoint(m, {6378137, 0, 0});
    EXPECT_NEAR(std::atan2(onParis.y, onParis.x) / kDeg, 2.33722917, 1e-12);

    d.primeMeridian.longitude = 0;
    d.towgs84 = {10, -20, 30, 1, -2, 3, 5};
    ASSERT_TRUE(d.toWgs84(m));
    // towgs84 holds three translations in metres, three rotations in arc seconds and a scale in
    // parts per million. One arc second is pi / (180 · 3600) radians, hence 648000, and 5 ppm
    // gives the factor 1.000005.
    const double s = 1 + 5e-6, r = kPi / 648000;
    // The signs fix the position-vector convention: -rz, +ry and -rx above the diagonal, here for
    // rotations of 1, -2 and 3 arc seconds. The coordinate-frame convention would flip all three.
    EXPECT_DOUBLE_EQ(m(0, 1), -3 * r * s);
    EXPECT_DOUBLE_EQ(m(0, 2), -2 * r * s);
    EXPECT_DOUBLE_EQ(m(1, 2), -1 * r * s);
    // The translation is not multiplied by the scale. The diagonal checked next is the scale
    // alone, which shows that the rotations are linearised: there are no cosine terms.
    EXPECT_DOUBLE_EQ(m(2, 3), 30);
    EXPECT_DOUBLE_EQ(m(1, 1), s);
}

TEST(CoordinateSystemProjection, TransformsPassNoneSystemsAndBoxesKeepBothFaces) {
    const CoordinateSystem none;
    const CoordinateSystem utm = fromEpsg("32633");
    const vector3<double> p = {1, 2, 3};
    EXPECT_EQ(CoordinateSystem::transform(p, none, utm), p);
    EXPECT_EQ(CoordinateSystem::transform(p, utm, none), p);

    const CoordinateSystem geo = fromEpsg("4326");
    const std::array<double, 6> box = {14, 48, -50, 16, 50, 800};
    const std::array<double, 6> r = CoordinateSystem::transformBox(box, geo, utm);
    // Both systems use WGS 84, so heights are unchanged and each face keeps its own. Carrying one
    // height for the whole box would lose the -50 or the 800.
    EXPECT_NEAR(r[2], -50, 1e-6);
    EXPECT_NEAR(r[5], 800, 1e-6);
    const std::array<double, 4> e = CoordinateSystem::transformExtent({14, 48, 16, 50}, geo, utm);
    // West of the central meridian the south-west corner lies furthest west, the north-east
    // corner (as far from the meridian as the north-west one, but east of it) furthest north.
    const vector3<double> sw = CoordinateSystem::transform({14, 48, 0}, geo, utm);
    const vector3<double> se = CoordinateSystem::transform({16, 48, 0}, geo, utm);
    const vector3<double> ne = CoordinateSystem::transform({16, 50, 0}, geo, utm);
    const vector3<double> nw = CoordinateSystem::transform({14, 50, 0}, geo, utm);
    EXPECT_DOUBLE_EQ(e[0], sw.x);
    // Longitudes 14 and 16 lie symmetrically about the central meridian of 15, so the two
    // northings agree up to rounding and either may be the smaller. The expected extent is the
    // bounding box of the four transformed corners; positions along the edges do not enter it.
    EXPECT_DOUBLE_EQ(e[1], std::min(sw.y, se.y));
    EXPECT_DOUBLE_EQ(e[2], se.x);
    EXPECT_DOUBLE_EQ(e[3], std::max(ne.y, nw.y));
    EXPECT_DOUBLE_EQ(r[0], e[0]);
}

TEST(CoordinateSystemProjection, LocalFrameOnTheCentralMeridianIsEastNorthUp) {
    const CoordinateSystem utm = fromEpsg("32633");
    const CoordinateSystem geo = fromEpsg("4326");
    const vector3<double> g = geo.unproject({15, 47, 300});
    // On the central meridian grid north and true north coincide, so the frame built from the
    // projection must equal the one built from longitude and latitude in all 16 elements.
    const Matrix4x4 a = utm.localframe(g), b = geo.localframe(g);
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(a[i], b[i], 1e-9);
    }
    // The origin is the point's foot on the ellipsoid, so the point lies 300 m up.
    const vector3<double> up = transformPoint(a, g);
    EXPECT_NEAR(up.x, 0, 1e-6);
    EXPECT_NEAR(up.y, 0, 1e-6);
    EXPECT_NEAR(up.z, 300, 1e-6);
    // Off the central meridian the first two axes turn with grid north.
    const vector3<double> h = geo.unproject({17, 47, 0});
    const Matrix4x4 f = utm.localframe(h);
    // A point about 111 m due north. Seen in the frame turned to the grid, true north leans by the
    // convergence, roughly 2 · sin(47°) = 1.46 degrees, to the left of the y axis, hence the minus
    // sign on x.
    const vector3<double> north = transformPoint(f, geo.unproject({17, 47.001, 0}));
    double x, y, conv, k;
    utm.projectGeodetic(47, 17, x, y, conv, k);
    EXPECT_NEAR(std::atan2(-north.x, north.y) / kDeg, conv, 1e-4);
}

TEST(CoordinateSystemProjection, LocalTransformToCarriesSourceToTarget) {
    const CoordinateSystem utm = fromEpsg("32633");
    const CoordinateSystem rd = fromEpsg("28992");  // another datum, by TOWGS84
    const vector3<double> p = {450000, 5700000, 40};
    // Unlike localTransform, this matrix starts from coordinates of the source system rather than
    // geocentric ones, and it includes the datum shift.
    const Matrix4x4 m = CoordinateSystem::localTransformTo(p, utm, rd);
    const vector3<double> q = CoordinateSystem::transform(p, utm, rd);
    const vector3<double> mq = transformPoint(m, p);
    // At the anchor point the linear map must agree almost exactly. At 37 m away, checked below,
    // curvature leaves a remainder, so the limit there is a hundred times wider.
    EXPECT_LT((mq - q).norm(), 1e-6);
    const vector3<double> d = {30, -20, 10};
    EXPECT_LT((transformPoint(m, p + d) - CoordinateSystem::transform(p + d, utm, rd)).norm(),
              1e-4);
}

// ---------------------------------------------------------------------------------------------
// Compound systems against PROJ's vertical grid shift

// A plane geoid, so that the bilinear interpolation of both programs is exact wherever it
// samples it: geoid height in metres at longitude, latitude in degrees.
double planeGeoid(double lon, double lat) {
    // Gives 40 at (15, 50). At (14.2, 48.3) it is 40 - 0.4 + 0.425 = 40.025, so an ellipsoidal
    // height of 500 there becomes 459.975.
    return 40 + 0.5 * (lon - 15) - 0.25 * (lat - 50);
}

// The plane on a 1-degree grid over longitudes 10..20 and latitudes 45..55, written as a tiled
// float GeoTIFF (sample values at cell centres) for our registry.
bool writeGeoidTiff(const std::string& path) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) {
        return false;
    }
    const int width = 32, height = 32;  // 10 x 10 degrees in 32 x 32 cells, tiles of 16
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    // One buffer serves all four tiles. It is filled completely each time, since 32 is a multiple
    // of 16 and no tile is cut off at the edge.
    std::vector<float> tile(16 * 16);
    const double dx = 10.0 / width, dy = 10.0 / height;
    for (int ty = 0; ty < height; ty += 16) {
        for (int tx = 0; tx < width; tx += 16) {
            for (int r = 0; r < 16; ++r) {
                for (int c = 0; c < 16; ++c) {
                    // Samples sit at cell centres, 0.3125 degrees apart, and rows run from north
                    // to south. The first sample is therefore at 10.15625, 54.84375, not at the
                    // corner 10, 55.
                    tile[r * 16 + c] = static_cast<float>(
                        planeGeoid(10 + (tx + c + 0.5) * dx, 55 - (ty + r + 0.5) * dy));
                }
            }
            // libtiff identifies a tile by the pixel coordinates of a point inside it, so tx and
            // ty are passed as they are and not divided by 16.
            TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
        }
    }
    TIFFClose(t);
    return true;
}

// The same plane as a GTX grid (big-endian header of south latitude, west longitude, latitude
// and longitude spacing, row and column counts, then rows of floats from the south) for PROJ.
bool writeGeoidGtx(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    // Emits the most significant byte first by shifting, which gives the big-endian order whatever
    // the byte order of the machine. memcpy takes the bit pattern without breaking the aliasing
    // rules.
    auto putDouble = [&](double v) {
        std::uint64_t u;
        std::memcpy(&u, &v, 8);
        for (int i = 7; i >= 0; --i) {
            std::fputc(static_cast<int>((u >> (8 * i)) & 0xff), f);
        }
    };
    auto putInt = [&](std::uint32_t u) {
        for (int i = 3; i >= 0; --i) {
            std::fputc(static_cast<int>((u >> (8 * i)) & 0xff), f);
        }
    };
    // Values here belong to grid nodes, not to cell centres as in the TIFF: 21 nodes at 0.5
    // degrees run from 10 to 20 and from 45 to 55, both ends included.
    putDouble(45), putDouble(10), putDouble(0.5), putDouble(0.5);
    putInt(21), putInt(21);
    for (int r = 0; r < 21; ++r) {
        for (int c = 0; c < 21; ++c) {
            // Rows go from south to north, the reverse of the TIFF, so the latitude grows with r.
            const float v = static_cast<float>(planeGeoid(10 + 0.5 * c, 45 + 0.5 * r));
            std::uint32_t u;
            std::memcpy(&u, &v, 4);
            putInt(u);
        }
    }
    std::fclose(f);
    return true;
}

TEST(CoordinateSystemProjection, CompoundHeightsMatchProjWithTheSameGeoid) {
    if (!crs_oracle::haveTool("cs2cs")) {
        GTEST_SKIP() << "cs2cs (Debian proj-bin) is not installed";
    }
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char dir[] = "/tmp/orb_compound_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string tiff = std::string(dir) + "/plane.tif", gtx = std::string(dir) + "/plane.gtx";
    ASSERT_TRUE(writeGeoidTiff(tiff));
    ASSERT_TRUE(writeGeoidGtx(gtx));

    GeoidGrid grid;
    grid.path = tiff;
    grid.datumName = "plane datum";
    // This description is entered by hand and must match writeGeoidTiff: image and tile size, and
    // the outer edges of the outermost cells rather than their centres. The plane stays between
    // 36.25 and 43.75 over this area, so no sample equals the noData value.
    grid.width = grid.height = 32;
    grid.tileWidth = grid.tileHeight = 16;
    grid.left = 10, grid.right = 20, grid.top = 55, grid.bottom = 45;
    grid.noData = -32768;
    grid.crs = fromEpsg("4326");
    const int index = GeoidRegistry::instance().addGrid(grid);

    CoordinateSystem compound = fromEpsg("32633");
    compound.kind = CoordinateSystem::Compound;
    compound.vertical.name = "plane height";
    compound.vertical.datum.name = "plane datum";
    // The index returned by addGrid binds the compound system to this grid, so the grid has to be
    // registered before the system is completed.
    compound.vertical.datum.geoidIndex = index;
    const CoordinateSystem wgs84 = fromEpsg("4326");

    // A three-dimensional source (EPSG:4979, read as latitude, longitude, height) makes PROJ
    // apply the vertical grid.
    const std::vector<double> ref = crs_oracle::cs2cs(
        "EPSG:4979",
        crs_oracle::shellQuote("+proj=utm +zone=33 +datum=WGS84 +type=crs +geoidgrids=" + gtx),
        "48.3 14.2 500\n51.7 16.9 250\n");
    ASSERT_EQ(ref.size(), 6u);
    // The same two points as in the text above, but with longitude first, as our systems expect;
    // cs2cs was given latitude first.
    const double pts[2][3] = {{14.2, 48.3, 500}, {16.9, 51.7, 250}};
    for (int i = 0; i < 2; ++i) {
        const vector3<double> q =
            CoordinateSystem::transform({pts[i][0], pts[i][1], pts[i][2]}, wgs84, compound);
        EXPECT_NEAR(q.x, ref[3 * i], kMillimetre);
        EXPECT_NEAR(q.y, ref[3 * i + 1], kMillimetre);
        EXPECT_NEAR(q.z, ref[3 * i + 2], kMillimetre);
        // A second check that does not depend on PROJ: the height above the geoid is the
        // ellipsoidal height minus the plane. Storing samples as float costs only a few
        // micrometres at values near 40, well within the limit.
        EXPECT_NEAR(q.z, pts[i][2] - planeGeoid(pts[i][0], pts[i][1]), 1e-4);
        const vector3<double> back = CoordinateSystem::transform(q, compound, wgs84);
        EXPECT_NEAR(back.x, pts[i][0], 1e-10);
        EXPECT_NEAR(back.y, pts[i][1], 1e-10);
        EXPECT_NEAR(back.z, pts[i][2], 1e-6);
    }
    // Outside the grid there is no height: an error, never a silent zero.
    EXPECT_THROW(CoordinateSystem::transform({25, 50, 0}, wgs84, compound), vertical_datum_range);
    // The files go first because a directory can be removed only when it is empty.
    std::remove(tiff.c_str());
    std::remove(gtx.c_str());
    std::remove(dir);
}

}  // namespace projections_test

}  // namespace orb
