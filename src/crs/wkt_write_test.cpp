/*
 * Checks the text that CoordinateSystem::wkt and the element writers give, in three ways: against
 * exact strings, by reading the text back with init and comparing, and by handing it to GDAL and
 * PROJ command line tools. usedSlots and customProjected supply the systems for the round trips,
 * and wgs84Geogcs is the GEOGCS text that the WGS 84, UTM and compound expectations share. The two
 * GDAL tests skip themselves when their tools are not installed, so a passing run does not prove
 * that they ran.
 */
#include "crs/wkt_write.h"

#include <gtest/gtest.h>

#include <string>

#include "crs/coordinate_system.h"
#include "crs/crs_tables.h"
#include "crs/testing/crs_tool_oracle.h"
#include "crs/wkt_read.h"

namespace orb {

namespace wkt_write_test {

// The WGS 84 GEOGCS as written. The datum name is the one of the built-in table, whose dataset
// release decides it ("World Geodetic System 1984", later "... ensemble").
std::string wgs84Geogcs() {
    // Only the datum name is looked up. The numbers, codes and element order are literal, so a
    // change in any of these fails every test that embeds this text.
    return "GEOGCS[\"WGS 84\",DATUM[\"" + Datum::fromTable(findDatum(6326)).name +
           "\",SPHEROID[\"WGS 84\",6378137,298.257223563,AUTHORITY[\"EPSG\",\"7030\"]],TOWGS84[0,0,"
           "0,0,0,0,0],AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0,AUTHORITY[\"EPSG\","
           "\"8901\"]],UNIT[\"degree\",0.01745329251994328,AUTHORITY[\"EPSG\",\"9102\"]],AUTHORITY["
           "\"EPSG\",\"4326\"]]";
}

// The slots each method uses.
std::vector<int> usedSlots(int method) {
    // The numbers are indexes for ProjectedCs::parameter. A list must match what the writer emits
    // for the method: a slot listed here but not written loses its value in the round trip and
    // fails there.
    switch (method) {
        case 3:
        case 16:
            return {0, 1, 2, 3, 4, 5, 7};
        case 8:
        case 17:
            return {0, 1, 3, 4, 5, 6};
        case 14:
        case 15:
            return {0, 1, 2, 3, 4, 7, 8};
        case 1:
        case 2:
        case 9:
        case 19:
        case 20:
            return {0, 1, 3, 4};
        case 5:
            return {1, 3, 4, 5};
        case 6:
            return {0, 1, 3, 4, 5};
        // Methods without a case have the five slots that UTM shows below: origin latitude,
        // central meridian, scale factor and the two false offsets. A method with other parameters
        // needs its own case.
        default:
            return {0, 1, 2, 3, 4};
    }
}

// A projected system without any authority, on a plain ellipsoid, with a distinct value in every
// slot, so that a lost or swapped parameter shows.
CoordinateSystem customProjected(int method) {
    // Names and numbers differ from those of WGS 84, Greenwich and the metre, so a value replaced
    // by a common default on the way out or back is noticed.
    CoordinateSystem cs;
    cs.kind = CoordinateSystem::Horizontal;
    ProjectedCs& h = cs.horizontal;
    h.name = "Custom " + std::to_string(method);
    h.method = method;
    h.geographic.name = "Custom geographic";
    h.geographic.datum.name = "Custom datum";
    h.geographic.datum.spheroid.name = "Custom spheroid";
    h.geographic.datum.spheroid.semiMajorAxis = 6378000.5;
    h.geographic.datum.spheroid.inverseFlattening = 297.25;
    h.geographic.datum.primeMeridian.name = "Custom meridian";
    h.geographic.datum.primeMeridian.longitude = 1.25;
    h.geographic.angularUnit.name = "custom degree";
    // Not exact in binary, but as a short decimal it survives printing with 16 digits and reads
    // back as the same double.
    h.geographic.angularUnit.factor = 0.0174533;
    h.unit.name = "custom metre";
    h.unit.factor = 1.5;
    // The values run from 10.125 in slot 0 to 18.125 in slot 8. They are exact in binary and need
    // five digits, so the round trip can compare them with == and no tolerance.
    for (int s : usedSlots(method)) {
        *h.parameter(s) = 10.125 + s;
    }
    return cs;
}

TEST(WktWrite, WritesTheBuiltInGeographicSystemExactly) {
    const CoordinateSystem cs("EPSG::4326");
    ASSERT_TRUE(cs.isValid());
    EXPECT_EQ(cs.wkt(), wgs84Geogcs());
}

TEST(WktWrite, WritesUtmWithItsParametersInOrder) {
    const CoordinateSystem cs("EPSG::32633");
    ASSERT_TRUE(cs.isProjected());
    // Parameters with the value 0 are expected in the text too, and whole numbers have neither a
    // decimal point nor an exponent.
    const std::string expected =
        std::string("PROJCS[\"WGS 84 / UTM zone 33N\",") + wgs84Geogcs() +
        ",PROJECTION[\"Transverse_Mercator\",AUTHORITY[\"EPSG\",\"9807\"]],"
        "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",15],"
        "PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],"
        "PARAMETER[\"false_northing\",0],UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],"
        "AUTHORITY[\"EPSG\",\"32633\"]]";
    EXPECT_EQ(cs.wkt(), expected);
}

TEST(WktWrite, WritesLocalVerticalAndCompoundSystems) {
    EXPECT_EQ(CoordinateSystem("LOCAL").wkt(),
              "LOCAL_CS[\"Local Coordinates (m)\",LOCAL_DATUM[\"Local Datum\",0],UNIT[\"metre\",1,"
              "AUTHORITY[\"EPSG\",\"9001\"]]]");
    // The same text is expected for the system alone and as the second member of the compound
    // below, so a member is printed with its own AUTHORITY.
    const std::string vertCs =
        "VERT_CS[\"EGM96 height\",VERT_DATUM[\"EGM96 geoid\",2005,AUTHORITY[\"EPSG\",\"5171\"]],"
        "UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],AUTHORITY[\"EPSG\",\"5773\"]]";
    EXPECT_EQ(CoordinateSystem("EPSG::5773").wkt(), vertCs);
    // A system joined with "+" has no code of its own, so the text ends right after the vertical
    // member.
    EXPECT_EQ(
        CoordinateSystem("EPSG::4326+5773").wkt(),
        std::string("COMPD_CS[\"WGS 84 + EGM96 height\",") + wgs84Geogcs() + "," + vertCs + "]");
    // Here the compound has its own code. Only the end of the text is compared, which shows that
    // this AUTHORITY comes last, after both members.
    const std::string finland = CoordinateSystem("EPSG::3901").wkt();
    const std::string tail = "AUTHORITY[\"EPSG\",\"3901\"]]";
    // Without this check a shorter text would make the subtraction below wrap around, and substr
    // would throw instead of reporting a failure.
    ASSERT_GE(finland.size(), tail.size());
    EXPECT_EQ(finland.substr(finland.size() - tail.size()), tail);
    EXPECT_EQ(CoordinateSystem().wkt(), "");
}

TEST(WktWrite, DatumTypesAreFixed) {
    // The type number read is not kept: 2000 goes in and 2005 comes out, and in the same way a
    // local datum type of 32767 becomes 0.
    const CoordinateSystem v("VERT_CS[\"h\",VERT_DATUM[\"d\",2000],UNIT[\"metre\",1]]");
    ASSERT_TRUE(v.isVertical());
    EXPECT_NE(v.wkt().find("VERT_DATUM[\"d\",2005]"), std::string::npos) << v.wkt();
    const CoordinateSystem l("LOCAL_CS[\"l\",LOCAL_DATUM[\"d\",32767],UNIT[\"metre\",1]]");
    ASSERT_TRUE(l.isLocal());
    EXPECT_NE(l.wkt().find("LOCAL_DATUM[\"d\",0]"), std::string::npos) << l.wkt();
}

TEST(WktWrite, WritesOnlyTheSlotsOfTheMethod) {
    CoordinateSystem cs("EPSG::32633");
    cs.horizontal.authority.clear();
    // Transverse Mercator has no such parameter. The field holds a value, yet the text must not
    // mention it, because the method and not the value decides what is written.
    cs.horizontal.standardParallel1 = 45;
    EXPECT_EQ(cs.wkt().find("standard_parallel_1"), std::string::npos);
}

TEST(WktWrite, WritesGradsAsStored) {
    const CoordinateSystem cs("EPSG::27572");
    ASSERT_TRUE(cs.isProjected());
    const std::string wkt = cs.wkt();
    // A computed pi / 200 would print with the last digits 897, so the ending 895 shows that the
    // factor comes from storage. The search stops before the bracket and leaves open what follows
    // the number.
    EXPECT_NE(wkt.find("UNIT[\"grad\",0.01570796326794895"), std::string::npos) << wkt;
}

TEST(WktWrite, EveryMethodKeepsEveryParameterItUses) {
    // Ids start at 1, since 0 stands for a bare geographic system.
    for (int method = 1; method <= kProjectionMethodCount; ++method) {
        const CoordinateSystem cs = customProjected(method);
        const std::string wkt = cs.wkt();
        CoordinateSystem back;
        ASSERT_TRUE(back.init(wkt)) << wkt;
        EXPECT_EQ(back.horizontal.method, method) << wkt;
        // The slots are compared before the whole system, so that a failure names the method and
        // the slot.
        for (int s : usedSlots(method)) {
            EXPECT_EQ(*back.horizontal.parameter(s), *cs.horizontal.parameter(s))
                << "method " << method << " slot " << s << "\n"
                << wkt;
        }
        EXPECT_TRUE(back == cs) << wkt;
    }
}

TEST(WktWrite, NamesWithQuotesRoundTripWithoutChangingTheStructure) {
    CoordinateSystem cs = customProjected(10);
    // If the quotes were not doubled on writing, this name would end its own string early and add
    // an AUTHORITY child. The empty authority checked below shows that it stayed a plain name.
    cs.horizontal.name = "evil\"],AUTHORITY[\"EPSG\",\"4326\"],X[\"";
    cs.horizontal.geographic.datum.name = "\"quoted\" datum";
    cs.horizontal.unit.name = "";
    const std::string wkt = cs.wkt();
    CoordinateSystem back;
    ASSERT_TRUE(back.init(wkt)) << wkt;
    EXPECT_EQ(back.horizontal.name, cs.horizontal.name);
    EXPECT_EQ(back.horizontal.authority, "");
    EXPECT_EQ(back.horizontal.geographic.datum.name, cs.horizontal.geographic.datum.name);
    EXPECT_EQ(back.horizontal.unit.name, "");
    EXPECT_TRUE(back == cs);
    // Writing the system read back gives the same text again, so nothing is doubled or lost on a
    // second pass.
    EXPECT_EQ(back.wkt(), wkt);
}

TEST(WktWrite, ElementWritersBuildSingleElements) {
    EXPECT_EQ(writeAuthority("EPSG::4326").toString(), "AUTHORITY[\"EPSG\",\"4326\"]");
    EXPECT_EQ(writeAuthority("ESRI::a::b").toString(), "AUTHORITY[\"ESRI\",\"a::b\"]");
    EXPECT_EQ(writeParameter("azimuth", 1.5).toString(), "PARAMETER[\"azimuth\",1.5]");
    EXPECT_EQ(writeProjection(2).toString(),
              "PROJECTION[\"Mercator_Spherical\",AUTHORITY[\"EPSG\",\"1026\"]]");
    // For an id without a method the writer gives an empty name and no AUTHORITY child, and does
    // not fail.
    EXPECT_EQ(writeProjection(21).toString(), "PROJECTION[\"\"]");
    Datum d;
    d.name = "d";
    // The flag decides, not the numbers: seven nonzero values stay unwritten while hasTowgs84 is
    // false, and seven zeros are written once it is true.
    d.towgs84 = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(writeDatum(d).toString(), "DATUM[\"d\",SPHEROID[\"\",0,0]]");
    d.hasTowgs84 = true;
    d.towgs84 = {};
    EXPECT_EQ(writeDatum(d).toString(), "DATUM[\"d\",SPHEROID[\"\",0,0],TOWGS84[0,0,0,0,0,0,0]]");
}

// GDAL reads the WKT written here as the same system: the PROJ.4 form GDAL makes of our text
// places points where PROJ's own definition of the EPSG code does. Left out are the methods
// whose names GDAL does not know (the polar stereographic variants B and C, Krovak North
// Orientated, Hotine variant B as "Oblique_Mercator", Lambert West) and Krovak, whose axis
// directions WKT 1 without AXIS elements cannot carry.
TEST(WktWrite, GdalReadsOurWktAsTheSameSystem) {
    using namespace crs_oracle;
    if (!haveTool("gdalsrsinfo") || !haveTool("projinfo") || !haveTool("cs2cs")) {
        GTEST_SKIP() << "gdalsrsinfo, projinfo or cs2cs missing (Debian gdal-bin, proj-bin)";
    }
    struct Case {
        int projected;
        const char* points;  // longitude latitude, degrees from the prime meridian
    };
    const Case cases[] = {
        {32633, "15 0\n16.5 48.2\n12 -33\n"}, {3857, "0 0\n10 50\n-120 -60\n"},
        {27572, "0 46.8\n1 45\n-2 49\n"},     {3068, "13.6 52.4\n13 52\n"},
        {2046, "15 -30\n16 -28\n"},           {2062, "0 40\n-3 38\n"},
        {3078, "-85 45\n-86 44\n"},           {28992, "5.4 52.2\n4 51\n"},
        {3375, "102 4\n103.5 2\n"},           {3577, "132 -25\n150 -35\n"},
    };
    constexpr std::size_t n = std::size(cases);
    // Built on this thread: the systems are values, the tools run in parallel below.
    std::vector<CoordinateSystem> systems;
    for (const Case& c : cases) {
        systems.emplace_back("EPSG::" + std::to_string(c.projected));
        ASSERT_TRUE(systems.back().isProjected()) << c.projected;
    }
    struct Result {
        std::string gdal, gdalGeo, epsgProj;
        std::vector<double> ours, reference;
    };
    std::vector<Result> results(n);
    // Each job writes only results[i] and reads the shared arrays. The assertions wait for the
    // loop after it, because an ASSERT in a worker could not end the test and SCOPED_TRACE counts
    // only for its own thread.
    parallelFor(n, [&](std::size_t i) {
        Result& r = results[i];
        int status = 0;
        // The text holds quotes, brackets and spaces, so it has to be quoted to reach the tool as
        // one argument.
        const auto proj4Of = [&](const std::string& wkt) {
            return trimmed(
                run("gdalsrsinfo --single-line -o proj4 " + shellQuote(wkt), "", status));
        };
        r.gdal = proj4Of(systems[i].wkt());
        // The geographic system of GDAL's reading, so both sides share one datum.
        r.gdalGeo = geographicOf(r.gdal);
        r.epsgProj = trimmed(
            run("projinfo -q -o PROJ EPSG:" + std::to_string(cases[i].projected), "", status));
        const std::string epsgGeo = geographicOf(r.epsgProj);
        // When GDAL gives nothing, ours stays empty and the checks below report the refused text.
        if (!r.gdal.empty() && !r.gdalGeo.empty()) {
            r.ours = cs2cs(r.gdalGeo, r.gdal, cases[i].points);
        }
        // Each side starts from the geographic system of its own definition, so no datum shift
        // enters and the difference comes from the projection alone.
        r.reference = cs2cs(epsgGeo, r.epsgProj, cases[i].points);
    });
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].projected);
        const Result& r = results[i];
        ASSERT_FALSE(r.gdal.empty()) << "GDAL refused: " << systems[i].wkt();
        ASSERT_FALSE(r.ours.empty()) << r.gdalGeo << " -> " << r.gdal;
        ASSERT_EQ(r.ours.size(), r.reference.size()) << r.gdal << "\n" << r.epsgProj;
        for (std::size_t k = 0; k < r.ours.size(); ++k) {
            // The tolerance is in the units of the projected system: 1e-3 is one millimetre where
            // these are metres.
            EXPECT_NEAR(r.ours[k], r.reference[k], 1e-3) << r.gdal << "\n" << r.epsgProj;
        }
    }
}

// A Hotine system whose rectified grid angle differs from its azimuth: GDAL must see the angle.
TEST(WktWrite, GdalReadsTheRectifiedGridAngle) {
    using namespace crs_oracle;
    if (!haveTool("gdalsrsinfo")) {
        GTEST_SKIP() << "gdalsrsinfo missing (Debian gdal-bin)";
    }
    CoordinateSystem cs = customProjected(14);
    // PROJ.4 angles are in degrees, so with this unit the numbers set below can be searched for
    // unchanged.
    cs.horizontal.geographic.angularUnit.name = "degree";
    cs.horizontal.geographic.angularUnit.factor = 0.0174532925199433;
    cs.horizontal.azimuth = 53.3;
    // Kept apart from the azimuth on purpose of the check: with equal angles, a reader that took
    // gamma from the azimuth would pass as well.
    cs.horizontal.rectifiedGridAngle = 40.5;
    cs.horizontal.latitudeOfOrigin = 4;
    int status = 0;
    const std::string gdal =
        run("gdalsrsinfo --single-line -o proj4 " + shellQuote(cs.wkt()), "", status);
    EXPECT_NE(gdal.find("+gamma=40.5"), std::string::npos) << gdal;
    EXPECT_NE(gdal.find("+alpha=53.3"), std::string::npos) << gdal;
}

}  // namespace wkt_write_test

}  // namespace orb
