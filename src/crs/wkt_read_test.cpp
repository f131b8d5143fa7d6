/*
 * Drives the text reader through CoordinateSystem::init and load, and calls readUnit,
 * readSpheroid, readPrimeMeridian and readDatum directly on nodes made by WktNode::parse. Most
 * texts are assembled from kGeogcs and projcs, so a case spells out just the element it is about.
 * An expected index of -1 means that the record came from the text and matches no table row, while
 * an "EPSG::" authority on a text that names none shows that recognition replaced it. The last
 * test also covers the writer, by reading back what wkt() produced.
 */
#include "crs/wkt_read.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "crs/coordinate_system.h"

namespace orb {
namespace wkt_read_test {

// Carries no AUTHORITY at any level, so no table row can replace the system as a whole. Tests that
// need a row add the AUTHORITY themselves.
const std::string kGeogcs =
    "GEOGCS[\"GCS\",DATUM[\"D\",SPHEROID[\"S\",6378000,299]],PRIMEM[\"Greenwich\",0],"
    "UNIT[\"degree\",0.0174532925199433]]";

// Builds a PROJCS around kGeogcs. The projection argument lands between the brackets unchanged, so
// it brings its own quotes and may carry an AUTHORITY; parameters and extra must be empty or start
// with a comma. For example, projcs("\"Krovak\"", "") ends in
// PROJECTION["Krovak"],UNIT["metre",1]]. The extra text follows the UNIT, as a child of the PROJCS
// itself.
std::string projcs(const std::string& projection, const std::string& parameters,
                   const std::string& extra = "") {
    return "PROJCS[\"P\"," + kGeogcs + ",PROJECTION[" + projection + "]" + parameters +
           ",UNIT[\"metre\",1]" + extra + "]";
}

// A file in the temporary folder, removed with the object.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string& content) {
        // mkstemp writes the chosen name over the six X characters, so this must be a writable
        // array, and path can be copied only after the call.
        char name[] = "/tmp/orb_wkt_read_XXXXXX";
        const int fd = mkstemp(name);
        path = name;
        if (FILE* f = fdopen(fd, "wb")) {
            std::fwrite(content.data(), 1, content.size(), f);
            // Closing flushes the buffer and also closes fd, so load finds the whole content once
            // the constructor has returned.
            std::fclose(f);
        }
    }
    ~TempFile() { std::remove(path.c_str()); }
};

TEST(WktRead, InitAcceptsTheThreeTextForms) {
    struct Case {
        const char* text;
        bool ok;
        // 0 for a rejected text: init leaves a fresh object's kind as it was.
        std::int32_t kind;
    };
    // Keywords are matched with exact case and nothing may follow them, not even a space or line
    // feed. A single code can already be compound: 3901 needs no "+", whereas 4326+5773 joins a
    // horizontal and a vertical code.
    const Case cases[] = {
        {"LOCAL", true, CoordinateSystem::Local},
        {"local", false, 0},
        {"LOCAL\n", false, 0},
        {"EPSG::4326", true, CoordinateSystem::Horizontal},
        {"epsg::4326", false, 0},
        {"EPSG::4326 ", false, 0},
        {"EPSG::0", false, 0},
        {"EPSG::5773", true, CoordinateSystem::Vertical},
        {"EPSG::4326+5773", true, CoordinateSystem::Compound},
        {"EPSG::3901", true, CoordinateSystem::Compound},
        {"", false, 0},
        {"GEOGCS", false, 0},
        {"FOO[\"x\"]", false, 0},
    };
    for (const Case& c : cases) {
        // A new object for each case, because a failed init keeps the previous system and its kind
        // would leak into the next check.
        CoordinateSystem cs;
        EXPECT_EQ(cs.init(c.text), c.ok) << c.text;
        EXPECT_EQ(cs.kind, c.kind) << c.text;
    }
    const CoordinateSystem local("LOCAL");
    EXPECT_EQ(local.local.name, "Local Coordinates (m)");
    // The constructor has no result to test, so a text it cannot read shows only as kind None.
    EXPECT_EQ(CoordinateSystem("not a system").kind, CoordinateSystem::None);
}

TEST(WktRead, LoadDropsLineFeedsOnly) {
    struct Case {
        const char* content;
        bool ok;
    };
    // load removes "\n" before it hands the text to init, which is why "LOCAL\n" passes here but
    // fails in init. The "\r" stays: it spoils "EPSG::4326\r", where the whole text must match,
    // but does no harm between or after WKT elements.
    const Case cases[] = {
        {"LOCAL\n", true},
        {"EPSG::4326\r\n", false},
        {"GEOGCS[\"x\",\r\n DATUM[\"d\",SPHEROID[\"s\",6378137,298]]]\r\n", true},
        {"", false},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that the file exists during load and is removed at the end
        // of each round.
        TempFile f(c.content);
        CoordinateSystem cs;
        EXPECT_EQ(cs.load(f.path), c.ok) << c.content;
    }
    CoordinateSystem cs;
    EXPECT_FALSE(cs.load("/nonexistent/folder/system.prj"));
}

TEST(WktRead, TopAuthorityTakesTheSystemFromTheTables) {
    CoordinateSystem cs;
    // The text says central meridian 99, but the code at the top selects the row of zone 33N,
    // whose meridian is 15. Finding 15 proves that the PARAMETER did not overwrite the row.
    ASSERT_TRUE(cs.init(projcs("\"Transverse_Mercator\"", ",PARAMETER[\"central_meridian\",99]",
                               ",AUTHORITY[\"EPSG\",\"32633\"]")));
    EXPECT_EQ(cs.horizontal.name, "WGS 84 / UTM zone 33N");
    EXPECT_EQ(cs.horizontal.centralMeridian, 15);
    CoordinateSystem geo;
    // The code decides even the type of system: under a PROJCS keyword, 4326 gives a geographic
    // system, and the projection in the text is dropped.
    ASSERT_TRUE(geo.init(projcs("\"Transverse_Mercator\"", "", ",AUTHORITY[\"EPSG\",\"4326\"]")));
    EXPECT_TRUE(geo.isGeographic());
    EXPECT_EQ(geo.horizontal.name, "WGS 84");
}

TEST(WktRead, ForeignAuthorityIsKeptAndTheTextRead) {
    CoordinateSystem cs;
    // Only EPSG codes lead to the tables. With any other authority the text is read as usual, so
    // the method comes from the projection name, and the pair is stored joined as "ESRI::102100".
    ASSERT_TRUE(cs.init(projcs("\"Mercator_1SP\"", ",PARAMETER[\"scale_factor\",1]",
                               ",AUTHORITY[\"ESRI\",\"102100\"]")));
    EXPECT_EQ(cs.horizontal.authority, "ESRI::102100");
    EXPECT_EQ(cs.horizontal.method, 4);
    EXPECT_EQ(cs.horizontal.index, -1);
}

TEST(WktRead, UnitsAreRecognisedByNameAndFactor) {
    struct Case {
        const char* text;
        const char* name;
        const char* authority;
        int index;
        double factor;
    };
    // Name and factor must both match. "Meter" with 1 becomes the row "metre", but 1.001 keeps the
    // text. The degree factor differs from the table's by about 2e-17, which is within tolerance,
    // and the table's digits are then stored. "Foot_US" stays a text unit in spite of its
    // plausible factor. With EPSG 9002 neither the name nor the factor 5 of the text counts.
    const Case cases[] = {
        {"UNIT[\"Meter\",1]", "metre", "EPSG::9001", 3, 1},
        {"UNIT[\"metre\",1.001]", "metre", "", -1, 1.001},
        {"UNIT[\"degree\",0.0174532925199433]", "degree", "EPSG::9102", 46, 0.017453292519943278},
        {"UNIT[\"Foot_US\",0.3048006096012192]", "Foot_US", "", -1, 0.3048006096012192},
        {"UNIT[\"anything\",5,AUTHORITY[\"EPSG\",\"9002\"]]", "foot", "EPSG::9002", 4, 0.3048},
        {"UNIT[\"m\",1,AUTHORITY[\"XY\",\"1\"]]", "m", "XY::1", -1, 1},
    };
    for (const Case& c : cases) {
        CrsUnit u;
        ASSERT_TRUE(readUnit(WktNode::parse(c.text), u)) << c.text;
        EXPECT_EQ(u.name, c.name) << c.text;
        EXPECT_EQ(u.authority, c.authority) << c.text;
        EXPECT_EQ(u.index, c.index) << c.text;
        // Compared without tolerance on purpose: it tells the table's factor from the nearly equal
        // one in the text.
        EXPECT_EQ(u.factor, c.factor) << c.text;
    }
    CrsUnit u;
    EXPECT_FALSE(readUnit(WktNode::parse("UNIT[\"metre\"]"), u));
    // A broken AUTHORITY fails the whole unit, although its name and factor alone would have been
    // recognised.
    EXPECT_FALSE(readUnit(WktNode::parse("UNIT[\"metre\",1,AUTHORITY[\"EPSG\"]]"), u));
}

TEST(WktRead, SpheroidsAndMeridiansAreRecognised) {
    Spheroid s;
    ASSERT_TRUE(readSpheroid(WktNode::parse("SPHEROID[\"WGS_1984\",6378137,298.257223563]"), s));
    EXPECT_EQ(s.name, "WGS 84");
    EXPECT_EQ(s.authority, "EPSG::7030");
    // Reuses the record that holds the WGS 84 row. The reader must therefore reset index to -1 and
    // not just fill in name and figure. The inverse flattening 298.3 is too far from 298.257223563
    // to match.
    ASSERT_TRUE(readSpheroid(WktNode::parse("SPHEROID[\"WGS_1984\",6378137,298.3]"), s));
    EXPECT_EQ(s.name, "WGS_1984");
    EXPECT_EQ(s.index, -1);
    EXPECT_FALSE(readSpheroid(WktNode::parse("SPHEROID[\"x\",6378137]"), s));

    PrimeMeridian p;
    ASSERT_TRUE(readPrimeMeridian(WktNode::parse("PRIMEM[\"Lisbon\",-9.1319061111111]"), p));
    EXPECT_EQ(p.authority, "EPSG::8902");
    // The name matches, but 1e-7 degrees, about 1 cm on the equator, is already outside the
    // tolerance. The value of the text is kept, and the authority left by the Lisbon reading has
    // to be cleared.
    ASSERT_TRUE(readPrimeMeridian(WktNode::parse("PRIMEM[\"Greenwich\",0.0000001]"), p));
    EXPECT_EQ(p.authority, "");
    EXPECT_EQ(p.index, -1);
    EXPECT_EQ(p.longitude, 0.0000001);
}

TEST(WktRead, MissingElementsGetTheirDefaults) {
    CoordinateSystem cs;
    // Has neither PRIMEM nor UNIT. For a geographic system the angular unit also appears as
    // horizontal.unit, hence the same code in both places below.
    ASSERT_TRUE(cs.init("GEOGCS[\"g\",DATUM[\"d\",SPHEROID[\"s\",6378000,299]]]"));
    EXPECT_EQ(cs.horizontal.geographic.datum.primeMeridian.authority, "EPSG::8901");
    EXPECT_EQ(cs.horizontal.geographic.angularUnit.authority, "EPSG::9102");
    EXPECT_EQ(cs.horizontal.unit.authority, "EPSG::9102");
    // Greenwich replaces the meridian that a DATUM took from its table row.
    ASSERT_TRUE(cs.init("GEOGCS[\"g\",DATUM[\"d\",AUTHORITY[\"EPSG\",\"6904\"]]]"));
    // This DATUM has no SPHEROID; its AUTHORITY alone supplies the record. The missing PRIMEM
    // still counts as Greenwich, so the result combines the Lisbon datum with a meridian that its
    // row does not have.
    EXPECT_EQ(cs.horizontal.geographic.datum.name, "Lisbon 1890 (Lisbon)");
    EXPECT_EQ(cs.horizontal.geographic.datum.primeMeridian.name, "Greenwich");

    // The default depends on the kind of system: metre for projected, vertical and local ones,
    // degree for geographic ones.
    ASSERT_TRUE(cs.init("PROJCS[\"p\"," + kGeogcs + ",PROJECTION[\"Transverse_Mercator\"]]"));
    EXPECT_EQ(cs.horizontal.unit.authority, "EPSG::9001");
    ASSERT_TRUE(cs.init("VERT_CS[\"v\",VERT_DATUM[\"d\",2005]]"));
    EXPECT_EQ(cs.vertical.unit.authority, "EPSG::9001");
    ASSERT_TRUE(cs.init("LOCAL_CS[\"l\",LOCAL_DATUM[\"d\",0]]"));
    EXPECT_EQ(cs.local.unit.authority, "EPSG::9001");
}

TEST(WktRead, Towgs84TakesSevenValues) {
    struct Case {
        const char* towgs;
        bool has;
        std::array<double, 7> values;
    };
    // Missing values become 0 and an eighth is ignored. An empty TOWGS84[] still sets hasTowgs84,
    // so the flag records that the element is present, not that a shift is nonzero.
    const Case cases[] = {
        {",TOWGS84[1,2,3]", true, {1, 2, 3, 0, 0, 0, 0}},
        {",TOWGS84[1,2,3,4,5,6,7,8]", true, {1, 2, 3, 4, 5, 6, 7}},
        {",TOWGS84[]", true, {0, 0, 0, 0, 0, 0, 0}},
        {"", false, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Datum d;
        ASSERT_TRUE(readDatum(
            WktNode::parse(std::string("DATUM[\"d\",SPHEROID[\"s\",1,2]") + c.towgs + "]"), d));
        EXPECT_EQ(d.hasTowgs84, c.has) << c.towgs;
        EXPECT_EQ(d.towgs84, c.values) << c.towgs;
    }
    Datum d;
    // Without an AUTHORITY a datum needs a SPHEROID. The next line shows that the keyword must
    // match in full, not just by its beginning.
    EXPECT_FALSE(readDatum(WktNode::parse("DATUM[\"d\"]"), d));
    EXPECT_FALSE(readDatum(WktNode::parse("DATUMX[\"d\",SPHEROID[\"s\",1,2]]"), d));
}

// ESRI's .prj text (as GDAL, QGIS and ArcGIS write Shapefiles) names a datum without an
// authority: a known datum with its own figure is the EPSG datum, so its shapes meet a layer in
// an EPSG system; a borrowed name on another figure, or an unknown name, stays a text datum.
// The texts are `gdalsrsinfo -o wkt_esri EPSG:<code>` of GDAL 3.6.
TEST(WktRead, EsriDatumNamesAreTheEpsgDatumsOfTheirFigure) {
    const std::string wgs84 = "SPHEROID[\"WGS_1984\",6378137.0,298.257223563]";
    const std::string grs80 = "SPHEROID[\"GRS_1980\",6378137.0,298.257222101]";
    struct Case {
        std::string datum;  // the DATUM node
        int epsg;           // the datum's code when recognised, else 0
    };
    // A name is recognised with the "D_" prefix and underscores as well as in its plain form: both
    // spellings of the North American datum lead to 6269. The last case has a known figure but an
    // unknown name, which is not enough.
    const Case cases[] = {
        {"DATUM[\"D_WGS_1984\"," + wgs84 + "]", 6326},
        {"DATUM[\"D_North_American_1983\"," + grs80 + "]", 6269},
        {"DATUM[\"D_ETRS_1989\"," + grs80 + "]", 6258},
        {"DATUM[\"D_OSGB_1936\",SPHEROID[\"Airy_1830\",6377563.396,299.3249646]]", 6277},
        {"DATUM[\"D_European_1950\",SPHEROID[\"International_1924\",6378388.0,297.0]]", 6230},
        {"DATUM[\"North American Datum 1983\"," + grs80 + "]", 6269},
        // The figure matches within 1e-7 of the semi-major axis: 0.5e-7 and 2e-7 away.
        {"DATUM[\"D_WGS_1984\",SPHEROID[\"s\",6378137.3,298.257223563]]", 6326},
        {"DATUM[\"D_WGS_1984\",SPHEROID[\"s\",6378138.4,298.257223563]]", 0},
        {"DATUM[\"D_Somewhere_1984\"," + wgs84 + "]", 0},
    };
    for (const Case& c : cases) {
        CoordinateSystem cs;
        ASSERT_TRUE(cs.init("GEOGCS[\"GCS\"," + c.datum +
                            ",PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]"))
            << c.datum;
        EXPECT_EQ(cs.datum().epsgCode(), c.epsg) << c.datum;
        if (c.epsg != 0) {
            CoordinateSystem epsg;
            // Maps each datum code to a geographic system that uses it. Any code not listed falls
            // through to 4230, so a new datum among the cases needs its own branch here.
            ASSERT_TRUE(epsg.init("EPSG::" + std::to_string(c.epsg == 6326   ? 4326
                                                            : c.epsg == 6269 ? 4269
                                                            : c.epsg == 6258 ? 4258
                                                            : c.epsg == 6277 ? 4277
                                                                             : 4230)));
            EXPECT_TRUE(isDatumTransformSupported(cs.datum(), epsg.datum())) << c.datum;
        }
    }
    // The whole .prj of a UTM Shapefile meets EPSG::32633's datum.
    CoordinateSystem utm, epsg;
    // Parameter names are written in mixed case here, unlike the lower case in other tests; the
    // reader accepts both.
    ASSERT_TRUE(utm.init(
        "PROJCS[\"WGS_1984_UTM_Zone_33N\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\"," + wgs84 +
        "],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
        "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],"
        "PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",15.0],"
        "PARAMETER[\"Scale_Factor\",0.9996],PARAMETER[\"Latitude_Of_Origin\",0.0],"
        "UNIT[\"Meter\",1.0]]"));
    ASSERT_TRUE(epsg.init("EPSG::32633"));
    // Compares the whole datum records, which is stricter than the equal code and the supported
    // transform checked above.
    EXPECT_TRUE(utm.datum() == epsg.datum());
}

TEST(WktRead, ProjectionsAreIdentifiedByNameOrAuthority) {
    struct Case {
        std::string text;
        bool ok;
        int method;
    };
    // Lambert_Conformal_Conic stands for two methods: a second standard parallel makes it 8,
    // otherwise it is 7. Projection names, unlike parameter names, are case sensitive. An EPSG
    // method code identifies the projection whatever its name, but an incomplete AUTHORITY fails
    // even a known name. An unknown parameter or one without a value is an error, as is a missing
    // GEOGCS or an empty PROJECTION.
    const Case cases[] = {
        {projcs("\"Lambert_Conformal_Conic\"", ",PARAMETER[\"Standard_Parallel_2\",40]"), true, 8},
        {projcs("\"Lambert_Conformal_Conic\"", ",PARAMETER[\"standard_parallel_1\",40]"), true, 7},
        {projcs("\"transverse_mercator\"", ""), false, 0},
        {projcs("\"whatever\",AUTHORITY[\"EPSG\",\"9807\"]", ""), true, 10},
        {projcs("\"x\",AUTHORITY[\"EPSG\",\"1026\"]", ""), true, 2},
        {projcs("\"x\",AUTHORITY[\"EPSG\",\"1044\"]", ""), true, 6},
        {projcs("\"Krovak\",AUTHORITY[\"EPSG\"]", ""), false, 0},
        {projcs("\"Oblique_Mercator\"", ""), true, 15},
        {projcs("\"Transverse_Mercator\"", ",PARAMETER[\"no_such_parameter\",1]"), false, 0},
        {projcs("\"Transverse_Mercator\"", ",PARAMETER[\"scale_factor\"]"), false, 0},
        {"PROJCS[\"P\"," + kGeogcs + "]", false, 0},
        {"PROJCS[\"P\",PROJECTION[\"Krovak\"]]", false, 0},
        {"PROJCS[\"P\"," + kGeogcs + ",PROJECTION[]]", false, 0},
    };
    for (const Case& c : cases) {
        CoordinateSystem cs;
        EXPECT_EQ(cs.init(c.text), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(cs.horizontal.method, c.method) << c.text;
        }
    }
}

TEST(WktRead, ParametersFillTheirSlotsAndTheLastOneWins) {
    CoordinateSystem cs;
    // latitude_of_origin and latitude_of_center share one slot, so the later value 2 replaces 1.
    // latitude_of_true_scale goes to the slot of the first standard parallel.
    ASSERT_TRUE(cs.init(projcs("\"Hotine_Oblique_Mercator\"",
                               ",PARAMETER[\"latitude_of_origin\",1],PARAMETER[\"latitude_of_"
                               "center\",2],PARAMETER[\"Recitified_Grid_Angle\",3],PARAMETER["
                               "\"azimuth\",4],PARAMETER[\"latitude_of_true_scale\",5]")));
    EXPECT_EQ(cs.horizontal.latitudeOfOrigin, 2);
    EXPECT_EQ(cs.horizontal.rectifiedGridAngle, 3);
    EXPECT_EQ(cs.horizontal.azimuth, 4);
    EXPECT_EQ(cs.horizontal.standardParallel1, 5);
    ASSERT_TRUE(
        cs.init(projcs("\"Hotine_Oblique_Mercator\"", ",PARAMETER[\"rectified_grid_angle\",7]")));
    // The same slot as the misspelt name above; both spellings must stay readable.
    EXPECT_EQ(cs.horizontal.rectifiedGridAngle, 7);
}

TEST(WktRead, CompoundSystemsNeedAHorizontalAndAVerticalPart) {
    const std::string vert = "VERT_CS[\"h\",VERT_DATUM[\"d\",2005],UNIT[\"metre\",1]]";
    const std::string proj = projcs("\"Transverse_Mercator\"", "");
    CoordinateSystem cs;
    ASSERT_TRUE(cs.init("COMPD_CS[\"c\"," + proj + "," + vert + "]"));
    EXPECT_EQ(cs.kind, CoordinateSystem::Compound);
    EXPECT_EQ(cs.compoundName, "c");
    // A vertical datum known only by an unfamiliar name is tied to no geoid.
    EXPECT_EQ(cs.vertical.datum.geoidIndex, -1);
    EXPECT_FALSE(cs.init("COMPD_CS[\"c\"," + proj + "]"));
    EXPECT_FALSE(cs.init("COMPD_CS[\"c\"," + vert + "]"));
    // With both a GEOGCS and a PROJCS child, the projected one becomes the horizontal part.
    ASSERT_TRUE(cs.init("COMPD_CS[\"c\"," + kGeogcs + "," + proj + "," + vert +
                        ",AUTHORITY[\"X\",\"1\"]]"));
    EXPECT_TRUE(cs.isProjected());
    EXPECT_EQ(cs.compoundAuthority, "X::1");
}

TEST(WktRead, LocalAndVerticalSystemsAreMatchedByExactName) {
    CoordinateSystem cs;
    ASSERT_TRUE(
        cs.init("LOCAL_CS[\"Local Coordinates (ft)\",LOCAL_DATUM[\"Local Datum\",0],"
                "UNIT[\"foot\",0.3048]]"));
    EXPECT_EQ(cs.local.index, 1);
    EXPECT_EQ(cs.local.datum.index, 0);
    ASSERT_TRUE(
        cs.init("LOCAL_CS[\"Local Coordinates (ft)\",LOCAL_DATUM[\"local datum\",0],"
                "UNIT[\"foot\",0.3048]]"));
    // Only the datum's capitals differ from the text before, yet the system loses its index too: a
    // local system matches a row only together with its datum.
    EXPECT_EQ(cs.local.index, -1);
    ASSERT_TRUE(
        cs.init("VERT_CS[\"EGM96 height\",VERT_DATUM[\"EGM96 geoid\",2005],"
                "UNIT[\"metre\",1]]"));
    EXPECT_EQ(cs.vertical.index, -1);
    EXPECT_EQ(cs.vertical.datum.index, -1);
}

TEST(WktRead, FailedInitLeavesTheSystemUntouched) {
    CoordinateSystem cs("EPSG::32633");
    ASSERT_TRUE(cs.isProjected());
    const CoordinateSystem before = cs;
    // The text serves as a snapshot of every field that is written, so a single comparison after
    // each failure shows whether any of them moved.
    const std::string wktBefore = cs.wkt();
    // Reaches the name, the GEOGCS and the unit before the unknown parameter fails it.
    EXPECT_FALSE(
        cs.init("PROJCS[\"broken\",GEOGCS[\"g\",DATUM[\"d\",SPHEROID[\"s\",1,2]]],"
                "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"bogus\",1],"
                "UNIT[\"foot\",0.3048]]"));
    EXPECT_EQ(cs.kind, CoordinateSystem::Horizontal);
    EXPECT_EQ(cs.horizontal.name, "WGS 84 / UTM zone 33N");
    EXPECT_EQ(cs.wkt(), wktBefore);
    // A code without a table row must leave the system alone just as a broken text does.
    EXPECT_FALSE(cs.init("EPSG::99999"));
    EXPECT_EQ(cs.wkt(), wktBefore);
}

// Read, write, read again: the second reading equals the first, and writing is stable.
TEST(WktRead, RoundTripsATableOfSystems) {
    // The codes come back through their AUTHORITY, so they test the lookup. The texts without one
    // depend on names, units and numbers surviving the writer: the unrecognised Foot_US, a
    // meridian and a unit other than the defaults, a TOWGS84, and elements filled in by default.
    const char* texts[] = {
        "LOCAL",
        "EPSG::4326",
        "EPSG::32633",
        "EPSG::3857",
        "EPSG::27572",
        "EPSG::2065",
        "EPSG::5514",
        "EPSG::28992",
        "EPSG::3031",
        "EPSG::3375",
        "EPSG::5773",
        "EPSG::4326+5773",
        "EPSG::32633+5773",
        "EPSG::3901",
        // Texts of other software, without authorities.
        "PROJCS[\"NAD_1983_StatePlane\",GEOGCS[\"GCS_North_American_1983\",DATUM[\"D_North_"
        "American_1983\",SPHEROID[\"GRS_1980\",6378137.0,298.257222101]],PRIMEM[\"Greenwich\",0.0],"
        "UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Lambert_Conformal_Conic\"],"
        "PARAMETER[\"False_Easting\",1968500.0],PARAMETER[\"False_Northing\",0.0],"
        "PARAMETER[\"Central_Meridian\",-120.5],PARAMETER[\"Standard_Parallel_1\",41."
        "66666666666666]"
        ",PARAMETER[\"Standard_Parallel_2\",40.0],PARAMETER[\"Latitude_Of_Origin\",39."
        "33333333333334]"
        ",UNIT[\"Foot_US\",0.3048006096012192]]",
        "GEOGCS[\"Paris grads\",DATUM[\"NTF\",SPHEROID[\"Clarke 1880 (IGN)\",6378249.2,"
        "293.4660212936269],TOWGS84[-168,-60,320,0,0,0,0]],PRIMEM[\"Paris\",2.33722917],"
        "UNIT[\"grad\",0.01570796326794897]]",
        "COMPD_CS[\"c\",GEOGCS[\"g\",DATUM[\"d\",SPHEROID[\"s\",6378000,299]]],VERT_CS[\"v\","
        "VERT_DATUM[\"vd\",2005],UNIT[\"foot\",0.3048]]]",
        "LOCAL_CS[\"site\",LOCAL_DATUM[\"site datum\",0],UNIT[\"millimetre\",0.001]]",
    };
    for (const char* text : texts) {
        CoordinateSystem first;
        ASSERT_TRUE(first.init(text)) << text;
        const std::string wkt = first.wkt();
        CoordinateSystem second;
        ASSERT_TRUE(second.init(wkt)) << wkt;
        // Record equality catches a value lost or rounded on the way. The text comparison below
        // catches a writer whose output changes from one pass to the next.
        EXPECT_TRUE(second == first) << text << "\n" << wkt;
        EXPECT_EQ(second.wkt(), wkt);
        EXPECT_EQ(second.kind, first.kind);
        EXPECT_EQ(second.name(), first.name());
    }
}

}  // namespace wkt_read_test

}  // namespace orb
