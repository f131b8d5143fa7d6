#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "crs/crs_tables.h"
#include "crs/testing/crs_tool_oracle.h"

namespace orb {
namespace proj4_text_test {

constexpr double kDegree = 3.14159265358979323846 / 180;

// A Transverse Mercator system on WGS 84 (authorities as the tables give them) in metres.
CoordinateSystem transverseMercator(double lat0, double lon0, double k0, double fe, double fn) {
    CoordinateSystem cs("EPSG::32633");
    cs.horizontal.authority.clear();
    cs.horizontal.latitudeOfOrigin = lat0;
    cs.horizontal.centralMeridian = lon0;
    cs.horizontal.scaleFactor = k0;
    cs.horizontal.falseEasting = fe;
    cs.horizontal.falseNorthing = fn;
    return cs;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    EXPECT_EQ(start, text.size()) << "every line ends with a line feed";
    return out;
}

TEST(Proj4Text, OnlyHorizontalAndCompoundSystemsHaveProj4) {
    EXPECT_EQ(CoordinateSystem().proj4(), "");
    EXPECT_EQ(CoordinateSystem().description(), "");
    EXPECT_EQ(CoordinateSystem("EPSG::5773").proj4(), "");
    EXPECT_EQ(CoordinateSystem("EPSG::5773").description(), "");
    const CoordinateSystem local("LOCAL");
    EXPECT_EQ(local.proj4(), "");
    EXPECT_EQ(local.description(),
              "Local Coordinate System: Local Coordinates (m)\n"
              "Local Datum: Local Datum\n"
              "Linear Units: metre (EPSG::9001)\n");
}

TEST(Proj4Text, DescribesGeographicAndProjectedSystems) {
    const std::string datum = Datum::fromTable(findDatum(6326)).name;
    EXPECT_EQ(CoordinateSystem("EPSG::4326").description(),
              "Geographic Coordinate System: WGS 84 (EPSG::4326)\n"
              "Geodetic Datum: " +
                  datum +
                  " (EPSG::6326)\n"
                  "Ellipsoid: WGS 84 (EPSG::7030)\n"
                  "Prime Meridian: Greenwich (EPSG::8901)\n"
                  "Angular Units: degree (EPSG::9102)\n");
    EXPECT_EQ(CoordinateSystem("EPSG::32633").description(),
              "Projected Coordinate System: WGS 84 / UTM zone 33N (EPSG::32633)\n"
              "Projection Method: Transverse Mercator\n"
              "    Latitude of natural origin: 0\n"
              "    Longitude of natural origin: 15\n"
              "    Scale factor at natural origin: 0.9996\n"
              "    False Easting: 500000\n"
              "    False Northing: 0\n"
              "Geographic Coordinate System: WGS 84 (EPSG::4326)\n"
              "Geodetic Datum: " +
                  datum +
                  " (EPSG::6326)\n"
                  "Ellipsoid: WGS 84 (EPSG::7030)\n"
                  "Prime Meridian: Greenwich (EPSG::8901)\n"
                  "Linear Units: metre (EPSG::9001)\n");
    const std::vector<std::string> compound =
        lines(CoordinateSystem("EPSG::4326+5773").description());
    ASSERT_FALSE(compound.empty());
    EXPECT_EQ(compound.back(), "Vertical Datum: EGM96 geoid (EPSG::5171)");
    EXPECT_EQ(CoordinateSystem("EPSG::4326+5773").proj4(), CoordinateSystem("EPSG::4326").proj4());
}

TEST(Proj4Text, UnknownMethodHasNoMethodLinesAndNoProj4) {
    CoordinateSystem cs = transverseMercator(0, 15, 0.9996, 500000, 0);
    cs.horizontal.method = 21;
    const std::vector<std::string> l = lines(cs.description());
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[0].rfind("Projected Coordinate System: ", 0), 0u);
    EXPECT_EQ(l[1].rfind("Geographic Coordinate System: ", 0), 0u);
    // PROJ needs a +proj: no text rather than one that PROJ refuses.
    EXPECT_EQ(cs.proj4(), "");
    cs.horizontal.method = 2;
    EXPECT_EQ(cs.proj4(), "");
    EXPECT_NE(cs.description().find("Projection Method: Mercator (Spherical)"), std::string::npos);
}

TEST(Proj4Text, WritesNumbersWithTheirPrecision) {
    CoordinateSystem cs = transverseMercator(0.1, 1.0 / 3, 1, -12345.678901234567, 10000000);
    cs.horizontal.geographic.angularUnit.factor = kDegree;
    const std::string proj4 = cs.proj4();
    EXPECT_NE(proj4.find("+lat_0=0.1 "), std::string::npos) << proj4;
    EXPECT_NE(proj4.find("+lon_0=0.3333333333333333 "), std::string::npos) << proj4;
    EXPECT_NE(proj4.find("+x_0=-12345.67890123457 "), std::string::npos) << proj4;
    EXPECT_NE(proj4.find("+y_0=10000000 "), std::string::npos) << proj4;
    const std::string text = cs.description();
    EXPECT_NE(text.find("Latitude of natural origin: 0.1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Longitude of natural origin: 0.333333333\n"), std::string::npos);
    EXPECT_NE(text.find("False Easting: -12345.6789\n"), std::string::npos);
    EXPECT_NE(text.find("False Northing: 10000000\n"), std::string::npos);
}

TEST(Proj4Text, UsesTheUtmFormOnlyForRealZones) {
    struct Case {
        double lat0, lon0, k0, fe, fn;
        const char* start;
    };
    const Case cases[] = {
        {0, 15, 0.9996, 500000, 0, "+proj=utm +zone=33 +ellps=WGS84 +datum=WGS84 +units=m"},
        {0, 3, 0.9996, 500000, 10000000, "+proj=utm +zone=31 +south "},
        {0, 4, 0.9996, 500000, 0, "+proj=tmerc "},
        {0, 3, 0.9996, 500000, 5, "+proj=tmerc "},
        {0, 183, 0.9996, 500000, 0, "+proj=tmerc "},  // "zone 61" does not exist for PROJ
        {0, -183, 0.9996, 500000, 0, "+proj=tmerc "},
        {1, 3, 0.9996, 500000, 0, "+proj=tmerc "},
    };
    for (const Case& c : cases) {
        const std::string proj4 = transverseMercator(c.lat0, c.lon0, c.k0, c.fe, c.fn).proj4();
        EXPECT_EQ(proj4.rfind(c.start, 0), 0u) << proj4;
    }
    EXPECT_EQ(CoordinateSystem("EPSG::32633").proj4(),
              "+proj=utm +zone=33 +ellps=WGS84 +datum=WGS84 +units=m");
    EXPECT_EQ(CoordinateSystem("EPSG::4326").proj4(), "+proj=latlong +ellps=WGS84 +datum=WGS84");
}

TEST(Proj4Text, WritesEllipsoidDatumMeridianAndUnitParts) {
    CoordinateSystem cs = transverseMercator(0, 15, 0.9996, 500000, 0);
    Spheroid& s = cs.datum().spheroid;
    s.authority.clear();
    cs.datum().authority.clear();
    cs.datum().hasTowgs84 = false;
    EXPECT_NE(cs.proj4().find(" +a=6378137 +b=6356752.314245179"), std::string::npos) << cs.proj4();
    s.inverseFlattening = 0;
    EXPECT_NE(cs.proj4().find(" +a=6378137 +b=6378137"), std::string::npos) << cs.proj4();
    cs.datum().hasTowgs84 = true;
    cs.datum().towgs84 = {1, -2, 3.5, 0, 0, 0.25, 1.5};
    EXPECT_NE(cs.proj4().find(" +towgs84=1,-2,3.5,0,0,0.25,1.5"), std::string::npos);
    cs.datum().primeMeridian.longitude = 2.33722917;
    EXPECT_NE(cs.proj4().find(" +pm=2.33722917"), std::string::npos);
    // A unit without a PROJ name is given by its size; eastings then stay in metres for PROJ.
    cs.horizontal.unit.name = "Clarke's foot";
    cs.horizontal.unit.authority = "EPSG::9005";
    cs.horizontal.unit.factor = 0.3047972654;
    const std::string proj4 = cs.proj4();
    EXPECT_NE(proj4.find(" +to_meter=0.3047972654"), std::string::npos) << proj4;
    EXPECT_NE(proj4.find(" +x_0=152398.6327"), std::string::npos) << proj4;
}

// Polar stereographic variant C gives its northing where the standard parallel meets the
// longitude of origin. PROJ, given our text, agrees with our own projection at either pole, for
// points on both sides of the standard parallel.
TEST(Proj4Text, PolarStereographicVariantCKeepsItsFalseOriginAtEitherPole) {
    using namespace crs_oracle;
    if (!haveTool("cs2cs")) {
        GTEST_SKIP() << "cs2cs missing (Debian proj-bin)";
    }
    struct Case {
        double standardParallel, centralMeridian, falseEasting, falseNorthing;
        const char* points;  // longitude latitude, degrees
    };
    const Case cases[] = {
        {-67, 140, 300000, 200000, "140 -67\n141 -66.5\n139 -70\n-40 -80\n"},
        {67, -30, 300000, 200000, "-30 67\n-29 66.5\n-31 70\n150 80\n"},
        {71.5, 10, -25000, 1500000, "10 71.5\n12 60\n-100 85\n"},
    };
    std::vector<CoordinateSystem> systems, geographic;
    for (const Case& c : cases) {
        systems.emplace_back("EPSG::2985");
        ProjectedCs& h = systems.back().horizontal;
        ASSERT_EQ(h.method, 20);
        h.authority.clear();
        h.latitudeOfOrigin = c.standardParallel;
        h.centralMeridian = c.centralMeridian;
        h.falseEasting = c.falseEasting;
        h.falseNorthing = c.falseNorthing;
        geographic.push_back(systems.back());
        geographic.back().makeGeographic();
    }
    std::vector<std::vector<double>> projected(std::size(cases));
    parallelFor(std::size(cases), [&](std::size_t i) {
        projected[i] = cs2cs(geographic[i].proj4(), systems[i].proj4(), cases[i].points);
    });
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string proj4 = systems[i].proj4();
        const std::vector<double> input = numbers(cases[i].points);
        ASSERT_EQ(projected[i].size(), input.size() / 2 * 3) << "PROJ refused: " << proj4;
        for (std::size_t k = 0; k + 1 < input.size(); k += 2) {
            double x = 0, y = 0, convergence = 0, scale = 0;
            systems[i].projectGeodetic(input[k + 1], input[k], x, y, convergence, scale);
            EXPECT_NEAR(projected[i][k / 2 * 3], x, 1e-3) << proj4;
            EXPECT_NEAR(projected[i][k / 2 * 3 + 1], y, 1e-3) << proj4;
        }
        // The point on the standard parallel and the longitude of origin is the false origin.
        EXPECT_NEAR(projected[i][0], cases[i].falseEasting, 1e-3) << proj4;
        EXPECT_NEAR(projected[i][1], cases[i].falseNorthing, 1e-3) << proj4;
    }
}

// PROJ accepts every text written here and places points where its own definition of the
// same EPSG system does. Both sides transform from their own geographic system, so no datum
// shift enters. Where PROJ cannot write a method as PROJ.4 text, the reference is the worked
// example that EPSG publishes for it (IOGP Guidance Note 7-2), given to the centimetre.
TEST(Proj4Text, ProjAgreesWithItsOwnEpsgDefinitions) {
    using namespace crs_oracle;
    if (!haveTool("projinfo") || !haveTool("cs2cs")) {
        GTEST_SKIP() << "projinfo or cs2cs missing (Debian proj-bin)";
    }
    struct Case {
        int projected;
        const char* points;               // longitude latitude, degrees from the prime meridian
        bool swapReferenceAxes;           // PROJ's definition lists southing before westing
        const char* published = nullptr;  // "E N" lines of the EPSG example, else PROJ's own
    };
    const Case cases[] = {
        {32633, "15 0\n16.5 48.2\n", false},      // UTM form
        {32761, "0 -88\n90 -85\n", false},        // polar stereographic A (UPS)
        {3857, "0 0\n10 50\n-120 -60\n", false},  // pseudo-Mercator on the sphere
        {27572, "0 46.8\n1 45\n-2 49\n", false},  // grads, Paris meridian, TOWGS84
        {28992, "5.4 52.2\n4 51\n", false},       // oblique stereographic
        {3031, "0 -80\n70 -71\n", false},         // polar stereographic B, south pole
        {3375, "102 4\n103.5 2\n", false},        // Hotine A
        {2056, "7.4 46.9\n8.5 47.4\n", false},    // Hotine B
        {3577, "132 -25\n150 -35\n", false},      // Albers
        {2046, "15 -30\n16 -28\n", false},        // Transverse Mercator south orientated
        {2065, "32 49.5\n34 50\n", true},         // Krovak, Ferro meridian
        {2264, "-79 35.5\n-81 35\n", false},      // US survey feet
        // Polar stereographic C: the false origin on the standard parallel, then EPSG's example
        // point at 66d36'18.820"S 140d04'17.040"E.
        {2985, "140 -67\n140.0714 -66.60522777777778\n", false,
         "300000 200000\n303169.52 244055.72\n"},
    };
    constexpr std::size_t n = std::size(cases);
    std::vector<CoordinateSystem> systems, geographic;
    for (const Case& c : cases) {
        systems.emplace_back("EPSG::" + std::to_string(c.projected));
        ASSERT_TRUE(systems.back().isProjected()) << c.projected;
        geographic.push_back(systems.back());
        geographic.back().makeGeographic();
    }
    struct Result {
        std::string epsgProj;
        std::vector<double> ours, reference;
    };
    std::vector<Result> results(n);
    parallelFor(n, [&](std::size_t i) {
        Result& r = results[i];
        r.ours = cs2cs(geographic[i].proj4(), systems[i].proj4(), cases[i].points);
        if (cases[i].published) {
            const std::vector<double> en = numbers(cases[i].published);
            for (std::size_t k = 0; k + 1 < en.size(); k += 2) {
                r.reference.insert(r.reference.end(), {en[k], en[k + 1], 0.0});
            }
            return;
        }
        int status = 0;
        r.epsgProj = trimmed(
            run("projinfo -q -o PROJ EPSG:" + std::to_string(cases[i].projected), "", status));
        const std::string epsgGeo = geographicOf(r.epsgProj);
        r.reference = cs2cs(epsgGeo, r.epsgProj, cases[i].points);
    });
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].projected);
        const std::string proj4 = systems[i].proj4();
        Result& r = results[i];
        ASSERT_FALSE(r.ours.empty()) << "PROJ refused: " << proj4;
        ASSERT_EQ(r.ours.size(), r.reference.size()) << proj4 << "\n" << r.epsgProj;
        if (cases[i].swapReferenceAxes) {
            for (std::size_t k = 0; k + 2 < r.reference.size(); k += 3) {
                std::swap(r.reference[k], r.reference[k + 1]);
            }
        }
        const double tolerance = cases[i].published ? 5e-3 : 1e-3;
        for (std::size_t k = 0; k < r.ours.size(); ++k) {
            EXPECT_NEAR(r.ours[k], r.reference[k], tolerance) << proj4 << "\n" << r.epsgProj;
        }
        // The text also agrees with this system's own projection arithmetic, axis order
        // included; cs2cs gives coordinates in the text's units, the arithmetic in metres.
        const std::vector<double> input = numbers(cases[i].points);
        const double unit = systems[i].horizontal.unit.factor;
        for (std::size_t k = 0; k + 1 < input.size(); k += 2) {
            double x = 0, y = 0, convergence = 0, scale = 0;
            try {
                systems[i].projectGeodetic(input[k + 1], input[k], x, y, convergence, scale);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "projectGeodetic threw: " << e.what();
                continue;
            }
            EXPECT_NEAR(r.ours[k / 2 * 3], x / unit, 1e-3) << proj4;
            EXPECT_NEAR(r.ours[k / 2 * 3 + 1], y / unit, 1e-3) << proj4;
        }
    }
}

}  // namespace proj4_text_test

}  // namespace orb
