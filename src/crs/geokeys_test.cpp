/*
 * Checks the GeoKeys writer and reader by turning coordinate systems into the three lists, looking
 * at single entries, and reading the lists back. The tests pass data through a few helpers: a
 * system comes from an EPSG text or is built by hand, is written to a set of lists, and is
 * compared after the return trip. Other tests start from directories spelled out as numbers, to
 * reach input our writer may not produce and input that must be refused. The last group puts the
 * keys into small TIFF files and asks gdalsrsinfo and listgeo what they see; it is skipped where
 * those tools are absent.
 */
#include "crs/geokeys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "crs/coordinate_system.h"
#include "crs/crs_tables.h"
#include "crs/testing/geotiff_fixture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace geokeys_test {

// The three lists in the order toGeoKeys and fromGeoKeys take them. The tests fill this struct
// with positional braces, so reordering the fields would break them.
struct KeySets {
    std::vector<std::uint16_t> keys;
    std::vector<double> doubles;
    std::string ascii;
};

// A refusal by toGeoKeys marks the test as failed but does not stop it, so the caller goes on with
// whatever the lists then hold.
KeySets write(const CoordinateSystem& cs) {
    KeySets k;
    EXPECT_TRUE(cs.toGeoKeys(k.keys, k.doubles, k.ascii));
    return k;
}

// Starts from the local system, so that a projected or geographic result can only have come from
// the keys.
CoordinateSystem read(const KeySets& k, bool expectOk = true) {
    CoordinateSystem cs("LOCAL");
    EXPECT_EQ(cs.fromGeoKeys(k.keys, k.doubles, k.ascii), expectOk);
    return cs;
}

// Accepts compound texts such as "EPSG::4326+5773" as well as single codes. The text is printed on
// failure, since a bad code would otherwise show up only as a later mismatch.
CoordinateSystem epsg(const std::string& text) {
    CoordinateSystem cs;
    EXPECT_TRUE(cs.initFromEpsg(text)) << text;
    return cs;
}

// Key ids in directory order, header excluded.
std::vector<int> keyIds(const KeySets& k) {
    std::vector<int> ids;
    // The first four values are the header. The bound i + 4 leaves out an incomplete last entry,
    // and the size of the list decides the end, not the key count in the header.
    for (size_t i = 4; i + 4 <= k.keys.size(); i += 4) {
        ids.push_back(k.keys[i]);
    }
    return ids;
}

// The entry of one key: {location, count, value}; empty when absent.
std::vector<int> entry(const KeySets& k, int id) {
    // The first entry with the id wins. An absent key gives an empty vector, which cannot be
    // confused with a present key whose value is 0, as that gives three numbers.
    for (size_t i = 4; i + 4 <= k.keys.size(); i += 4) {
        if (k.keys[i] == id) {
            return {k.keys[i + 1], k.keys[i + 2], k.keys[i + 3]};
        }
    }
    return {};
}

// A user-defined projected system: own datum, spheroid and meridian, linear unit in US feet.
CoordinateSystem customProjected(int method) {
    // The names and figures are set by hand with no EPSG code for the system, so they have to
    // travel through the keys. Only the two units are taken from the tables.
    CoordinateSystem cs;
    cs.kind = CoordinateSystem::Horizontal;
    ProjectedCs& h = cs.horizontal;
    h.name = "Custom " + std::to_string(method);
    h.geographic.name = "Custom geographic";
    h.geographic.datum.name = "Custom datum";
    h.geographic.datum.spheroid.name = "Custom spheroid";
    h.geographic.datum.spheroid.semiMajorAxis = 6378000.5;
    h.geographic.datum.spheroid.inverseFlattening = 297.25;
    h.geographic.datum.primeMeridian.name = "Custom meridian";
    h.geographic.datum.primeMeridian.longitude = 1.25;
    h.geographic.angularUnit = CrsUnit::fromTable(findUnit(9102));
    h.unit = CrsUnit::fromTable(findUnit(9003));
    h.method = method;
    // Every slot gets a different value, slot 0 being 10.125 and slot 3 being 13.125, so two
    // swapped parameters cannot go unnoticed. Eighths are exact in binary, which permits
    // comparison without a tolerance.
    for (int slot = 0; slot < ProjectedCs::kParameterCount; ++slot) {
        *h.parameter(slot) = 10.125 + slot;
    }
    return cs;
}

// The slots a method's keys carry (as written and read).
std::vector<int> slotsOf(int method) {
    // Slots 0 to 4 are latitude of origin, central meridian, scale factor, false easting and false
    // northing, as the UTM test shows. A slot missing from a method's list is not compared after
    // reading, so a method that gains a parameter in its keys needs its list extended here. A new
    // method falls to the default of the first five slots.
    switch (method) {
        case 1:
        case 2:
        case 9:
            return {0, 1, 3, 4};
        case 3:
        case 16:
            return {0, 1, 2, 3, 4, 5, 7};
        case 5:
            return {1, 3, 4, 5};
        case 6:
            return {0, 1, 3, 4, 5};
        case 8:
        case 17:
            return {0, 1, 3, 4, 5, 6};
        case 14:
        case 15:
            return {0, 1, 2, 3, 4, 7, 8};
        default:
            return {0, 1, 2, 3, 4};
    }
}

TEST(GeoKeys, WritesWgs84AsThirteenKeys) {
    const KeySets k = write(epsg("EPSG::4326"));
    EXPECT_EQ(keyIds(k), (std::vector<int>{1024, 1025, 2048, 2049, 2050, 2051, 2054, 2055, 2056,
                                           2057, 2059, 2061, 4099}));
    // The fourth header value must equal the number of entries that follow, here the thirteen ids
    // listed above.
    EXPECT_EQ((std::vector<int>(k.keys.begin(), k.keys.begin() + 4)),
              (std::vector<int>{1, 1, 0, 13}));
    EXPECT_EQ(entry(k, 1024), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(entry(k, 1025), (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(entry(k, 2048), (std::vector<int>{0, 1, 4326}));
    // The count includes the closing bar: "WGS 84" has six characters, so the entry says 7,
    // starting at offset 0.
    EXPECT_EQ(entry(k, 2049), (std::vector<int>{34737, 7, 0}));
    EXPECT_EQ(entry(k, 2050), (std::vector<int>{0, 1, 6326}));
    EXPECT_EQ(entry(k, 2051), (std::vector<int>{0, 1, 8901}));
    EXPECT_EQ(entry(k, 2054), (std::vector<int>{0, 1, 9102}));
    EXPECT_EQ(entry(k, 2056), (std::vector<int>{0, 1, 7030}));
    EXPECT_EQ(entry(k, 4099), (std::vector<int>{0, 1, 9001}));
    EXPECT_EQ(k.ascii, "WGS 84|");
    // The doubles stand in the order of the keys that use them: angular unit size (radians in a
    // degree), semi-major axis, inverse flattening and prime meridian longitude.
    EXPECT_EQ(k.doubles, (std::vector<double>{0.017453292519943278, 6378137, 298.257223563, 0}));
}

TEST(GeoKeys, RefusesSystemsWithoutHorizontalPart) {
    // The lists start with recognisable contents, so the checks at the end can tell that a refused
    // call did not clear or overwrite them.
    KeySets k{{7, 7}, {1.5}, "x"};
    CoordinateSystem local("LOCAL");
    EXPECT_FALSE(local.toGeoKeys(k.keys, k.doubles, k.ascii));
    EXPECT_FALSE(epsg("EPSG::5773").toGeoKeys(k.keys, k.doubles, k.ascii));
    EXPECT_FALSE(CoordinateSystem().toGeoKeys(k.keys, k.doubles, k.ascii));
    EXPECT_EQ(k.keys, (std::vector<std::uint16_t>{7, 7}));
    EXPECT_EQ(k.ascii, "x");
}

TEST(GeoKeys, WritesAKnownUtmZoneAndReadsItBackByCode) {
    const CoordinateSystem utm = epsg("EPSG::32633");
    const KeySets k = write(utm);
    EXPECT_EQ(entry(k, 3072), (std::vector<int>{0, 1, 32633}));
    // The conversion code for a northern UTM zone is 16000 plus the zone, so zone 33 gives 16033.
    EXPECT_EQ(entry(k, 3074), (std::vector<int>{0, 1, 16033}));
    EXPECT_EQ(entry(k, 3075), (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(entry(k, 4099), (std::vector<int>{0, 1, 9001}));
    // Linear unit size, then p1, p0, p3, p4, p2.
    const std::vector<double> tail(k.doubles.end() - 6, k.doubles.end());
    // The central meridian of a UTM zone is 6 times the zone minus 183 degrees: 6 * 33 - 183 = 15.
    EXPECT_EQ(tail, (std::vector<double>{1, 15, 0, 500000, 0, 0.9996}));
    const CoordinateSystem back = read(k);
    EXPECT_TRUE(back == utm);
    EXPECT_EQ(back.horizontal.index, utm.horizontal.index);
}

// Pseudo-Mercator has no transformation code of its own: the registered system goes as its code
// alone (GDAL warned on the borrowed Mercator code), while the same method under any other
// definition keeps its method citation and parameters.
TEST(GeoKeys, RegisteredPseudoMercatorIsWrittenAsItsCodeAlone) {
    const CoordinateSystem webMercator = epsg("EPSG::3857");
    const KeySets k = write(webMercator);
    EXPECT_EQ(entry(k, 3072), (std::vector<int>{0, 1, 3857}));
    EXPECT_EQ(entry(k, 3076), (std::vector<int>{0, 1, 9001}));
    EXPECT_TRUE(entry(k, 3074).empty());
    EXPECT_TRUE(entry(k, 3075).empty());
    EXPECT_TRUE(entry(k, 3082).empty());
    const std::vector<int> ids = keyIds(k);
    // The GeoTIFF standard wants keys in ascending order, and this system takes a different path
    // through the writer from one with parameters, so the order is checked here too.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    const CoordinateSystem back = read(k);
    EXPECT_TRUE(back == webMercator);

    // Just outside: the code kept but a parameter changed is no longer the registry's system.
    CoordinateSystem shifted = webMercator;
    shifted.horizontal.falseEasting = 1000;
    const KeySets s = write(shifted);
    EXPECT_FALSE(entry(s, 3075).empty());
    EXPECT_FALSE(entry(s, 3082).empty());
}

// Files written before carried the code together with the Mercator code and parameters; they
// still read as the registered system.
TEST(GeoKeys, OlderPseudoMercatorKeysStillReadByCode) {
    KeySets k;
    // Nine entries follow the header. Keys 3080 and 3082 point at doubles 0 and 1, so adding a key
    // here means raising the count and, for a double, extending the list below. The 32767 under
    // 3074 means user-defined, and the result must still follow the 3857 under 3072, not the
    // Mercator code 7 under 3075.
    k.keys = {1,    1,    0,    9,    1024, 0,     1,    1, 1025, 0,     1,    1, 2048, 0,
              1,    4326, 3072, 0,    1,    3857,  3074, 0, 1,    32767, 3075, 0, 1,    7,
              3076, 0,    1,    9001, 3080, 34736, 1,    0, 3082, 34736, 1,    1};
    k.doubles = {0, 0};
    const CoordinateSystem back = read(k);
    EXPECT_TRUE(back == epsg("EPSG::3857"));
}

TEST(GeoKeys, CompoundSystemsWriteVerticalKeysAndReadBackHorizontal) {
    const CoordinateSystem compound = epsg("EPSG::4326+5773");
    const KeySets k = write(compound);
    const std::vector<int> ids = keyIds(k);
    // Vertical ids are the highest in use, so in an ascending directory they are the last four.
    EXPECT_EQ((std::vector<int>(ids.end() - 4, ids.end())),
              (std::vector<int>{4096, 4097, 4098, 4099}));
    EXPECT_EQ(entry(k, 4096), (std::vector<int>{0, 1, 5773}));
    EXPECT_EQ(entry(k, 4098), (std::vector<int>{0, 1, 5171}));
    // The reader yields the horizontal part alone, so a compound system does not survive the round
    // trip and is compared with its horizontal half.
    const CoordinateSystem back = read(k);
    EXPECT_EQ(back.kind, CoordinateSystem::Horizontal);
    EXPECT_TRUE(back == epsg("EPSG::4326"));
}

TEST(GeoKeys, EveryMethodReadsBackAsItselfWithItsParametersInItsUnits) {
    // The loop runs to the table's method count, so a newly added method is tested without a
    // change here, against the default list in slotsOf unless it gets its own case.
    for (int method = 1; method <= kProjectionMethodCount; ++method) {
        const CoordinateSystem cs = customProjected(method);
        const KeySets k = write(cs);
        const std::vector<int> ids = keyIds(k);
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << method;
        const CoordinateSystem back = read(k);
        EXPECT_EQ(back.horizontal.method, method);
        // Equality is exact because parameters are stored in the system's own units; a conversion
        // to metres and back could change the last digits.
        for (int slot : slotsOf(method)) {
            EXPECT_EQ(*back.horizontal.parameter(slot), *cs.horizontal.parameter(slot))
                << "method " << method << " slot " << slot;
        }
        // For methods whose citation also carries the method code, this shows that the name is
        // separated from the other pieces again.
        EXPECT_EQ(back.horizontal.name, cs.horizontal.name) << method;
        EXPECT_EQ(back.horizontal.unit.name, "US survey foot");
        EXPECT_EQ(back.horizontal.geographic.name, "Custom geographic");
        EXPECT_EQ(back.datum().spheroid.semiMajorAxis, 6378000.5);
        EXPECT_EQ(back.datum().primeMeridian.longitude, 1.25);
    }
}

TEST(GeoKeys, ParsesCitationPieces) {
    struct Case {
        const char* text;
        std::map<std::string, std::string> expected;
    };
    // In the third text the first piece is cut at its first "=", giving "a" and "b = c"; the
    // middle piece is dropped, and "k=v" counts although no bar closes it.
    const Case kCases[] = {
        {"GCS Name = X|Datum = D|", {{"GCS Name", "X"}, {"Datum", "D"}}},
        {"X|", {}},
        {"  a  =  b = c |no equals|k=v", {{"a", "b = c"}, {"k", "v"}}},
        {"", {}},
        {"k=1|k=2|", {{"k", "2"}}},
    };
    for (const Case& c : kCases) {
        // The parser adds to the map it is given, so each case needs a new one.
        std::map<std::string, std::string> map;
        parseGeoCitation(c.text, map);
        EXPECT_EQ(map, c.expected) << c.text;
    }
}

TEST(GeoKeys, ReadsNamesFromCitations) {
    // The text entry covers all 23 characters, 13 up to the first bar and 10 after it. Key 2050
    // follows 2056, so this also shows that the reader accepts keys out of order.
    KeySets k{{1,    1, 0, 5,    1024, 0, 1, 2,    2049, 34737, 23, 0,
               2054, 0, 1, 9102, 2056, 0, 1, 7030, 2050, 0,     1,  32767},
              {},
              "GCS Name = X|Datum = D|"};
    const CoordinateSystem cs = read(k);
    EXPECT_EQ(cs.horizontal.geographic.name, "X");
    // A geographic system has no projected name, so the horizontal part takes the geographic one.
    EXPECT_EQ(cs.horizontal.name, "X");
    EXPECT_EQ(cs.datum().name, "D");
    // This name is not in the text: it comes from the tables through spheroid code 7030.
    EXPECT_EQ(cs.datum().spheroid.name, "WGS 84");
    k.ascii = "X|";
    // Element 10 is the count of the citation entry, after four header values, four of the first
    // entry, then id and location. It must shrink with the text, since 23 characters would now run
    // past the end and make the directory unreadable.
    k.keys[10] = 2;
    EXPECT_EQ(read(k).horizontal.geographic.name, "X");
}

TEST(GeoKeys, ReadsTheBuiltInSystemFromTwoKeys) {
    // Code 4326 alone must supply datum, spheroid, meridian and angular unit, none of which has a
    // key here.
    const KeySets k{{1, 1, 0, 2, 1024, 0, 1, 2, 2048, 0, 1, 4326}, {}, ""};
    EXPECT_TRUE(read(k) == epsg("EPSG::4326"));
}

TEST(GeoKeys, RefusesWhatCannotBeRead) {
    struct Case {
        const char* what;
        KeySets keys;
    };
    // The out-of-range cases are index 3 in a list of one double, and 40 characters from a text of
    // six. The last case is shorter than the four-value header.
    const Case kCases[] = {
        {"geographic without angular unit",
         {{1, 1, 0, 3, 1024, 0, 1, 2, 2056, 0, 1, 7030, 2050, 0, 1, 32767}, {}, ""}},
        {"double index past the list",
         {{1, 1, 0, 2, 1024, 0, 1, 2, 2057, 34736, 1, 3}, {6378137}, ""}},
        {"text range past the text",
         {{1, 1, 0, 2, 1024, 0, 1, 2, 2049, 34737, 40, 0}, {}, "short|"}},
        {"projected model without a method",
         {{1, 1, 0, 3, 1024, 0, 1, 1, 2048, 0, 1, 4326, 3076, 0, 1, 9001}, {}, ""}},
        {"geocentric model", {{1, 1, 0, 2, 1024, 0, 1, 3, 2048, 0, 1, 4326}, {}, ""}},
        {"projected type naming a projected row as geographic",
         {{1, 1, 0, 2, 1024, 0, 1, 1, 2048, 0, 1, 32633}, {}, ""}},
        {"too short", {{1, 1}, {}, ""}},
    };
    for (const Case& c : kCases) {
        CoordinateSystem cs("LOCAL");
        // Calls fromGeoKeys directly because read would not say which case failed.
        EXPECT_FALSE(cs.fromGeoKeys(c.keys.keys, c.keys.doubles, c.keys.ascii)) << c.what;
    }
}

TEST(GeoKeys, TakesMethodAndParametersFromAKnownProjectionCode) {
    // As written by tools that give ProjectionGeoKey (UTM zone 25S) instead of parameters.
    const KeySets k{
        {1,    1, 0, 7,     1024, 0, 1, 1,     1026, 34737, 33, 0,    2048, 0,     1, 4326,
         3072, 0, 1, 32767, 3074, 0, 1, 16125, 3076, 0,     1,  9001, 3077, 34736, 1, 0},
        {1},
        "UTM Zone 25, Southern Hemisphere|"};
    // Code 16125 is 16100 plus zone 25 for the southern half, so the meridian is 6 * 25 - 183 =
    // -33 and the false northing 10000000. There is no projected citation, so the name comes from
    // key 1026.
    const CoordinateSystem cs = read(k);
    EXPECT_EQ(cs.horizontal.method, 10);
    EXPECT_EQ(cs.horizontal.centralMeridian, -33);
    EXPECT_EQ(cs.horizontal.falseNorthing, 10000000);
    EXPECT_EQ(cs.horizontal.scaleFactor, 0.9996);
    EXPECT_EQ(cs.horizontal.name, "UTM Zone 25, Southern Hemisphere");
}

// GDAL and libgeotiff read the keys we write as the same system.
class GeoKeysOracle : public ::testing::Test {
  protected:
    // A skip raised in SetUp keeps the test body from running, so a machine without either tool
    // reports skipped tests, not failures.
    void SetUp() override {
        if (!geotiff_fixture::haveTool("gdalsrsinfo") || !geotiff_fixture::haveTool("listgeo")) {
            GTEST_SKIP() << "gdalsrsinfo (gdal-bin) or listgeo (geotiff-bin) is not installed";
        }
    }

    // Writes a one-page 4 by 4 image whose only purpose is to carry the keys. The 16 pixels must
    // match width times height; the tiepoint and scale place the image on the ground.
    std::string writeTiff(const CoordinateSystem& cs, const std::string& name) {
        geotiff_fixture::Page page;
        page.width = page.height = 4;
        page.bits = 8;
        page.sampleFormat = SAMPLEFORMAT_UINT;
        page.pixels.assign(16, 1);
        page.tiepoint = {0, 0, 0, 1000, 2000, 0};
        page.scale = {1, 1, 0};
        EXPECT_TRUE(cs.toGeoKeys(page.keys, page.doubles, page.ascii));
        const std::string path = dir / name;
        EXPECT_TRUE(geotiff_fixture::write(path, {page}));
        return path;
    }

    // Collects the numeric "+name=value" words of a PROJ string. For "+lon_0=12.25" the "=" is at
    // position 6, so the name is the five characters after the plus. The projection name goes to
    // `projection`, which stays as it was when there is no "+proj".
    static std::map<std::string, double> proj4(const std::string& text, std::string& projection) {
        std::istringstream in(text);
        std::map<std::string, double> out;
        std::string word;
        while (in >> word) {
            const size_t eq = word.find('=');
            // Flags without a value, such as "+no_defs", are passed over. Reading word[0] is fine
            // because >> never delivers an empty word.
            if (word[0] != '+' || eq == std::string::npos) {
                continue;
            }
            if (word.substr(1, eq - 1) == "proj") {
                projection = word.substr(eq + 1);
            }
            std::istringstream value(word.substr(eq + 1));
            double v = 0;
            // Values that do not begin with a number, such as a datum name, stay out of the map,
            // so callers must check for a name before using at().
            if (value >> v) {
                out[word.substr(1, eq - 1)] = v;
            }
        }
        return out;
    }

    // GoogleTest builds a new fixture object for each test, so file names need to differ only
    // within one test.
    ScratchDirectory dir;
};

TEST_F(GeoKeysOracle, KnownSystemsAreNamedByTheirCodes) {
    struct Case {
        const char* system;
        const char* epsg;
        const char* listgeo;
    };
    const Case kCases[] = {
        {"EPSG::4326", "EPSG:4326", "GeographicTypeGeoKey (Short,1): GCS_WGS_84"},
        {"EPSG::32633", "EPSG:32633", "ProjectedCSTypeGeoKey (Short,1): PCS_WGS84_UTM_zone_33N"},
        {"EPSG::27572", "EPSG:27572", "ProjectedCSTypeGeoKey (Short,1): Code-27572"},
        {"EPSG::2277", "EPSG:2277", "ProjectedCSTypeGeoKey (Short,1): Code-2277"},
    };
    std::vector<std::string> commands;
    for (const Case& c : kCases) {
        // Two commands are added per system, so the sizes 0, 2, 4 and 6 give distinct file names.
        const std::string path =
            writeTiff(epsg(c.system), "known" + std::to_string(commands.size()) + ".tif");
        commands.push_back("gdalsrsinfo -e -o epsg " + geotiff_fixture::quote(path));
        commands.push_back("listgeo " + geotiff_fixture::quote(path));
    }
    const std::vector<std::string> outputs = geotiff_fixture::runAll(commands);
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        // The outputs are taken in the order of the commands: for case i the gdalsrsinfo text is
        // at 2 * i and the listgeo text right after it.
        const std::string& code = outputs[2 * i];
        EXPECT_NE(code.find(c.epsg), std::string::npos) << c.system << ": " << code;
        const std::string& listing = outputs[2 * i + 1];
        EXPECT_NE(listing.find(c.listgeo), std::string::npos) << c.system << ":\n" << listing;
    }
}

TEST_F(GeoKeysOracle, UserDefinedSystemsKeepProjectionAndOffsetsInTheirUnit) {
    struct Case {
        int method;
        const char* projection;
    };
    // Several methods share a PROJ name, 4 and 5 both giving merc and 7 and 8 both lcc, so this
    // test cannot tell them apart; the round trip over every method does.
    const Case kCases[] = {{4, "merc"},   {5, "merc"},   {7, "lcc"},     {8, "lcc"},
                           {9, "cass"},   {10, "tmerc"}, {12, "sterea"}, {13, "stere"},
                           {14, "omerc"}, {17, "aea"}};
    std::vector<CoordinateSystem> systems;
    std::vector<std::string> commands;
    for (const Case& c : kCases) {
        CoordinateSystem cs = customProjected(c.method);
        ProjectedCs& h = cs.horizontal;
        // Method 13 is the polar stereographic case and needs its origin at a pole.
        h.latitudeOfOrigin = c.method == 13 ? 90 : 40.5;
        h.centralMeridian = 12.25;
        h.scaleFactor = c.method == 14 ? 0.9996 : 0.99975;
        // In US survey feet of 1200/3937 metre, these offsets are about 500000 and 100000 metres,
        // which is what PROJ should report.
        h.falseEasting = 1640416.6667;  // US survey feet
        h.falseNorthing = 328083.3333;
        h.standardParallel1 = 39.5;
        h.standardParallel2 = 41.5;
        h.azimuth = 30;
        h.rectifiedGridAngle = 30;
        const std::string path = writeTiff(cs, "custom" + std::to_string(c.method) + ".tif");
        commands.push_back("gdalsrsinfo -o proj4 " + geotiff_fixture::quote(path));
        // Systems and commands grow together, so index i means the same case in both lists and in
        // the outputs.
        systems.push_back(cs);
    }
    const std::vector<std::string> outputs = geotiff_fixture::runAll(commands);
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        const ProjectedCs& h = systems[i].horizontal;
        std::string projection;
        const std::map<std::string, double> p = proj4(outputs[i], projection);
        EXPECT_EQ(projection, c.projection) << "method " << c.method;
        // Stops the test here when the offset is absent, for instance because the tool printed an
        // error, since at() below would throw.
        ASSERT_TRUE(p.count("x_0")) << "method " << c.method;
        // PROJ gives offsets in metres whatever the unit; ours stay in US feet.
        EXPECT_NEAR(p.at("x_0"), h.falseEasting * 1200 / 3937, 1e-3) << "method " << c.method;
        EXPECT_NEAR(p.at("y_0"), h.falseNorthing * 1200 / 3937, 1e-3) << "method " << c.method;
        // PROJ calls the central longitude lonc for oblique Mercator and lon_0 for the others, so
        // whichever is present is compared.
        for (const char* lon : {"lon_0", "lonc"}) {
            if (p.count(lon)) {
                EXPECT_NEAR(p.at(lon), 12.25, 1e-9) << "method " << c.method;
            }
        }
        // Only these two of the listed methods are defined by two standard parallels, although the
        // fields are set for all of them.
        if (c.method == 8 || c.method == 17) {
            EXPECT_NEAR(p.at("lat_1"), 39.5, 1e-9);
            EXPECT_NEAR(p.at("lat_2"), 41.5, 1e-9);
        }
        // The axis is printed as a number only when the ellipsoid is not given by name, so it is
        // compared only when present.
        if (p.count("a")) {
            EXPECT_NEAR(p.at("a"), 6378000.5, 1e-6);
        }
    }
}

}  // namespace geokeys_test

}  // namespace orb
