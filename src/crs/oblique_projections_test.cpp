/*
 * Checks the Krovak, oblique Mercator and oblique stereographic projections against published
 * worked examples, by round trips and through the messages of rejected constructor arguments. A
 * constructor takes the ellipsoid and the fixed projection constants, while the longitude of
 * origin is passed to each forward and reverse call. forward fills two plane coordinates, the
 * convergence and the scale through its last four arguments, and reverse turns the two coordinates
 * back into latitude and longitude. The coordinates carry no false easting or northing, so tests
 * that compare with grid values add them.
 */
#include "crs/oblique_projections.h"

#include <gtest/gtest.h>

#include <GeographicLib/Constants.hpp>

#include <cmath>
#include <string>

namespace orb {
namespace oblique_projections_test {

constexpr double kA = 6377397.155;  // Bessel 1841
constexpr double kInvF = 299.1528128;
constexpr double kWgsA = 6378137;
constexpr double kWgsInvF = 298.257223563;

// The Krovak of S-JTSK (Bessel 1841).
KrovakProjection sjtsk() {
    // After the ellipsoid come the latitude of the centre, the pseudo standard parallel, the scale
    // on it and the co-latitude of the cone axis, with angles in degrees.
    return KrovakProjection(kA, kInvF, 49.5, 78.5, 0.9999, 30.28813972222222);
}

template <class F>
std::string messageOf(F&& f) {
    // Only GeographicErr is turned into text; an exception of another type leaves this function
    // and fails the calling test.
    try {
        f();
    } catch (const GeographicLib::GeographicErr& e) {
        return e.what();
    }
    return "no error";
}

TEST(KrovakProjection, RoundTripNearTheCentreWithinOneHundredMillionthDegree) {
    const KrovakProjection k = sjtsk();
    const double lon0 = 24.83333333333333;
    // The last three longitudes lie about 9.68, 14.83 and 22.83 degrees east of lon0. Only the
    // first element names std::pair, and the list takes its element type from there.
    for (const auto& [lat, lon] : {std::pair{49.5, 24.8333},
                                   {50.2, 16.85 + 17.6666667},
                                   {48.9, 22.0 + 17.6666667},
                                   {51.0, 30.0 + 17.6666667}}) {
        double w, s, conv, scale, lat2, lon2;
        k.forward(lon0, lat, lon, w, s, conv, scale);
        k.reverse(lon0, w, s, lat2, lon2);
        // 1e-8 degree of latitude is about a millimetre on the ground.
        EXPECT_NEAR(lat2, lat, 1e-8);
        EXPECT_NEAR(lon2, lon, 1e-8);
    }
}

TEST(KrovakProjection, MatchesTheEpsgGuidanceExample) {
    // EPSG guidance note 7-2, Krovak: S-JTSK point at 50°12'32.442"N, 16°50'59.179"E of
    // Greenwich; the longitude of origin, 42°30' east of Ferro, is 24°50' east of Greenwich.
    const KrovakProjection k = sjtsk();
    const double lat = 50 + 12 / 60.0 + 32.442 / 3600, lon = 16 + 50 / 60.0 + 59.179 / 3600;
    double w, s, conv, scale;
    k.forward(24 + 50 / 60.0, lat, lon, w, s, conv, scale);
    // The point lies about 8 degrees west of the origin and its westing is positive, so a sign
    // flip or swapped outputs would fail here.
    EXPECT_NEAR(s, 1050538.63, 0.02);  // southing X
    EXPECT_NEAR(w, 568991.00, 0.02);   // westing Y
}

TEST(KrovakProjection, RefusesACentreBeyondThePole) {
    EXPECT_EQ(messageOf([] { KrovakProjection(kA, kInvF, 91, 78.5, 0.9999, 30); }),
              "Standard latitude not in [-90d, 90d]");
}

TEST(ObliqueProjections, RefuseBadEllipsoidsAndScalesWithGeographicLibMessages) {
    struct Case {
        // f goes in the flattening argument, which takes either the flattening or its inverse.
        double a, f, k;
        const char* message;
    };
    // One argument is bad per row, but a = 0 also makes the minor radius 0, so the major radius
    // must be reported first. With f = 1 the minor radius is a(1 - 1) = 0.
    const Case cases[] = {{0, kInvF, 1, "Major radius is not positive"},
                          {NAN, kInvF, 1, "Major radius is not positive"},
                          {kA, 1, 1, "Minor radius is not positive"},
                          {kA, NAN, 1, "Minor radius is not positive"},
                          {kA, kInvF, 0, "Scale is not positive"},
                          {kA, kInvF, -1, "Scale is not positive"}};
    for (const Case& c : cases) {
        EXPECT_EQ(messageOf([&] { KrovakProjection(c.a, c.f, 49.5, 78.5, c.k, 30); }), c.message);
        EXPECT_EQ(messageOf([&] { ObliqueMercatorProjection(c.a, c.f, c.k, 4, 323); }), c.message);
        EXPECT_EQ(messageOf([&] { ObliqueStereographicProjection(c.a, c.f, c.k, 52); }), c.message);
    }
    // Any latitude is accepted by the two others.
    EXPECT_EQ(messageOf([] { ObliqueMercatorProjection(kA, kInvF, 1, 95, 30); }), "no error");
    EXPECT_EQ(messageOf([] { ObliqueStereographicProjection(kA, kInvF, 1, -95); }), "no error");
}

TEST(ObliqueProjections, InverseFlatteningAndFlatteningGiveTheSameResults) {
    double a[4], b[4];
    ObliqueStereographicProjection(kWgsA, kWgsInvF, 0.9999079, 52.156)
        .forward(5.387, 53.0, 6.1, a[0], a[1], a[2], a[3]);
    // 1 / 298.257223563 is about 0.00335; being below 1, it has to be read as the flattening
    // itself.
    ObliqueStereographicProjection(kWgsA, 1 / kWgsInvF, 0.9999079, 52.156)
        .forward(5.387, 53.0, 6.1, b[0], b[1], b[2], b[3]);
    for (int i = 0; i < 4; ++i) {
        // Allows four units in the last place, since inverting a number twice need not restore its
        // last bit.
        EXPECT_DOUBLE_EQ(a[i], b[i]);
    }
    ObliqueMercatorProjection(kWgsA, kWgsInvF, 0.99984, 4, 323.0257905)
        .forward(102.25, 5, 101, a[0], a[1], a[2], a[3]);
    ObliqueMercatorProjection(kWgsA, 1 / kWgsInvF, 0.99984, 4, 323.0257905)
        .forward(102.25, 5, 101, b[0], b[1], b[2], b[3]);
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(a[i], b[i]);
    }
}

TEST(ObliqueMercatorProjection, MatchesTheEpsgGuidanceExampleAndReturns) {
    // EPSG guidance note 7-2, Hotine oblique Mercator (variant B), Timbalai 1948 / R.S.O.
    // Borneo: point 5°23'14.1129"N, 115°48'19.8196"E gives E 679245.73, N 596562.78 with
    // FE 590476.87, FN 442857.65 and a rectified grid angle of 53°07'48.3685"; the centre's
    // skew coordinates are removed as variant B does.
    const double a = 6377298.556, invF = 300.8017;
    const double latC = 4, lonC = 115, alpha = 53 + 18 / 60.0 + 56.9537 / 3600;
    // In radians for std::cos and std::sin, unlike alpha, which the constructor takes in degrees.
    const double gammaC = (53 + 7 / 60.0 + 48.3685 / 3600) * M_PI / 180;
    const ObliqueMercatorProjection om(a, invF, 0.99984, latC, alpha);
    const double lat = 5 + 23 / 60.0 + 14.1129 / 3600, lon = 115 + 48 / 60.0 + 19.8196 / 3600;
    double u, v, uc, vc, conv, k;
    om.forward(lonC, lat, lon, u, v, conv, k);
    // Projects the centre itself to get its skew offset; conv and k are overwritten and not read
    // afterwards.
    om.forward(lonC, latC, lonC, uc, vc, conv, k);
    EXPECT_NEAR(vc, 0, 1e-6);
    u -= uc;
    v -= vc;
    // Rotates the skew axes onto the grid. Here u is about 163238 and v about -69703, with sine
    // 0.8 and cosine 0.6, so the easting grows by about 88769.
    const double e = 590476.87 + v * std::cos(gammaC) + u * std::sin(gammaC);
    const double n = 442857.65 + u * std::cos(gammaC) - v * std::sin(gammaC);
    EXPECT_NEAR(e, 679245.73, 0.02);
    EXPECT_NEAR(n, 596562.78, 0.02);
    double lat2, lon2;
    // reverse expects coordinates as forward gave them, so the centre's offset is put back first.
    om.reverse(lonC, u + uc, v + vc, lat2, lon2);
    EXPECT_NEAR(lat2, lat, 1e-9);
    EXPECT_NEAR(lon2, lon, 1e-9);
}

TEST(ObliqueMercatorProjection, UsesDWhenDIsBelowOne) {
    // At the equator D = B·sqrt(1 - e²) < 1 for any ellipsoid: F = D, and the projection still
    // inverts itself.
    const ObliqueMercatorProjection om(kWgsA, kWgsInvF, 1, 0, 45);
    double u, v, conv, k, lat, lon;
    om.forward(10, 1.5, 11.2, u, v, conv, k);
    EXPECT_TRUE(std::isfinite(u) && std::isfinite(v));
    om.reverse(10, u, v, lat, lon);
    EXPECT_NEAR(lat, 1.5, 1e-7);
    EXPECT_NEAR(lon, 11.2, 1e-7);
}

TEST(ObliqueStereographicProjection, MatchesTheEpsgGuidanceExampleAndReturns) {
    // EPSG guidance note 7-2, oblique stereographic: Amersfoort / RD New, point 53°N 6°E gives
    // E 196105.283, N 557057.739 with FE 155000, FN 463000.
    const ObliqueStereographicProjection os(kA, kInvF, 0.9999079, 52 + 9 / 60.0 + 22.178 / 3600);
    const double lon0 = 5 + 23 / 60.0 + 15.5 / 3600;
    double x, y, conv, k;
    os.forward(lon0, 53, 6, x, y, conv, k);
    // x itself is about 41105.283, the published easting less the false easting.
    EXPECT_NEAR(155000 + x, 196105.283, 0.001);
    EXPECT_NEAR(463000 + y, 557057.739, 0.001);
    double lat, lon;
    os.reverse(lon0, x, y, lat, lon);
    EXPECT_NEAR(lat, 53, 1e-10);
    EXPECT_NEAR(lon, 6, 1e-10);
}

}  // namespace oblique_projections_test

}  // namespace orb
