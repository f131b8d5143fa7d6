/*
 * Pins the CRS tables and the records built from them, first inside the program and then against
 * outside data. The early tests fix code parsing, row order and the row numbers that later tests
 * pass to the fromTable builders. The middle ones build whole systems from EPSG texts and check
 * names, units, parameters and refusals. The last ones compare unit symbols with PROJ's database
 * and projection parameters with projinfo, and skip themselves when the tool or database is
 * absent. Registering a custom system changes the list for the rest of the process, so sizes are
 * compared with a count taken beforehand.
 */
#include "crs/crs_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "crs/testing/crs_tool_oracle.h"
#include "crs/testing/geotiff_fixture.h"

namespace orb {
namespace crs_tables_test {

CoordinateSystem fromEpsg(const std::string& text) {
    CoordinateSystem cs;
    // A failed expectation does not stop the caller: it is reported with the text, and whatever
    // the object then holds is returned.
    EXPECT_TRUE(cs.initFromEpsg(text)) << text;
    return cs;
}

TEST(CrsTables, ParsesEpsgCodesStrictly) {
    struct Case {
        const char* text;
        int code;
    };
    // Code 32766 is the highest accepted. After the exact, case-sensitive prefix, a blank, a plus
    // sign or leading zeros are tolerated, but trailing letters, a missing number and a value too
    // large for the type all give 0.
    const Case kCases[] = {
        {"EPSG::4326", 4326},
        {"EPSG::32766", 32766},
        {"EPSG::32767", 0},
        {"EPSG::0", 0},
        {"EPSG::-5", 0},
        {"EPSG::", 0},
        {"EPSG::4326a", 0},
        {"epsg::4326", 0},
        {"LOCAL", 0},
        {"EPSG:: 4326", 4326},
        {"EPSG::+4326", 4326},
        {"EPSG::04326", 4326},
        {"EPSG::99999999999999999999", 0},
        {"EPSG::+", 0},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(parseEpsgCode(c.text), c.code) << c.text;
    }
    // Where parsing yields 0, this variant gives 32767, the GeoTIFF code for a user-defined
    // system. The way back is closed on purpose: epsgAuthority(32767) is empty, so that marker
    // never turns into an EPSG text.
    EXPECT_EQ(epsgCodeOrUserDefined("LOCAL"), 32767);
    EXPECT_EQ(epsgCodeOrUserDefined("EPSG::4326"), 4326);
    EXPECT_EQ(epsgAuthority(0), "");
    EXPECT_EQ(epsgAuthority(-1), "");
    EXPECT_EQ(epsgAuthority(32767), "");
    EXPECT_EQ(epsgAuthority(4326), "EPSG::4326");
    // The last two bytes are one UTF-8 letter with a lower-case form; they must come back
    // unchanged, as only ASCII letters are folded.
    EXPECT_EQ(toLowerCopy("WGS 84 \xC3\x84"), "wgs 84 \xC3\x84");
}

TEST(CrsTables, MapsEveryMethodCodeBothWays) {
    // Methods count from 1, since 0 means "no method". The round trip also proves the EPSG codes
    // distinct: if two methods shared one, the way back could return only one of them.
    for (int method = 1; method <= kProjectionMethodCount; ++method) {
        EXPECT_EQ(projectionMethodFromEpsg(epsgMethodCode(method)), method);
    }
    EXPECT_EQ(projectionMethodFromEpsg(9999), 0);
    EXPECT_EQ(projectionMethodFromEpsg(0), 0);
    for (int index = 0; index < 20; ++index) {
        EXPECT_NE(conversionMethodId(index), 0);
    }
    EXPECT_EQ(conversionMethodId(20), 0);
    EXPECT_EQ(conversionMethodId(-1), 0);
}

TEST(CrsTables, TablesAreSortedWithoutRepeatedCodes) {
    // Strict order rules out repeated codes and lets the two end checks bound every row between.
    // The ASSERT comes before rows[0] and rows[count - 1] are read, and on an empty table it
    // leaves only this lambda, so the other tables are still checked.
    const auto check = [](const char* label, auto rows, int count, int first, int last) {
        for (int i = 1; i < count; ++i) {
            EXPECT_LT(rows[i - 1].code, rows[i].code) << label << " row " << i;
        }
        ASSERT_GT(count, 0) << label;
        EXPECT_GE(rows[0].code, first) << label;
        EXPECT_LE(rows[count - 1].code, last) << label;
    };
    check("units", unitTable(), unitTableSize(), 1025, 9302);
    check("ellipsoids", ellipsoidTable(), ellipsoidTableSize(), 1024, 7059);
    check("meridians", primeMeridianTable(), primeMeridianTableSize(), 8901, 8914);
    check("datums", datumTable(), datumTableSize(), 1024, 6904);
    check("conversions", conversionTable(), conversionTableSize(), 3811, 19999);
    check("cs", csTable(), csTableSize(), 1024, 6512);
    check("geographic", horizontalTable(), geographicRowCount(), 3819, 7686);
    // The horizontal table is two sorted runs, geographic rows first. Codes drop back to the 2000s
    // where the projected rows begin, so one check over the whole table would fail at the seam.
    check("projected", horizontalTable() + geographicRowCount(),
          horizontalTableSize() - geographicRowCount(), 2000, 32766);
    check("vertical datums", verticalDatumTable(), verticalDatumTableSize(), 1027, 5215);
    check("verticals", verticalTable(), verticalTableSize(), 3855, 7700);
    // The last compound row has code 0, which would break the ascending order, so it is left out
    // here and checked on its own below.
    check("compounds", compoundTable(), compoundTableSize() - 1, 3901, 7423);
    EXPECT_EQ(unitTableSize(), 67);
    EXPECT_EQ(ellipsoidTableSize(), 53);
    EXPECT_EQ(primeMeridianTableSize(), 14);
    EXPECT_EQ(localTableSize(), 3);
    EXPECT_EQ(compoundTable()[compoundTableSize() - 1].code, 0);

    // Every row reference points into its table.
    for (int i = 0; i < horizontalTableSize(); ++i) {
        const HorizontalRow& r = horizontalTable()[i];
        ASSERT_GE(r.cs, 0);
        ASSERT_LT(r.cs, csTableSize());
        if (i < geographicRowCount()) {
            EXPECT_TRUE(isGeographicRow(i));
            ASSERT_LT(r.datum, datumTableSize());
        } else {
            // A projected row names its geographic system by row number in this same table. This
            // must be fatal, because the number is used as an index two lines further on, where
            // the datum repeated in the projected row has to match.
            ASSERT_TRUE(isGeographicRow(r.geographicRow)) << r.name;
            ASSERT_LT(r.conversion, conversionTableSize());
            EXPECT_EQ(r.datum, horizontalTable()[r.geographicRow].datum) << r.name;
        }
    }
}

TEST(CrsTables, FindsByCodeAndNeverByNonPositiveCodes) {
    // The find functions return a row number, not a code, and -1 when nothing matches. Inserting a
    // unit row shifts these numbers and the literal rows used with CrsUnit::fromTable below.
    EXPECT_EQ(findUnit(9001), 3);
    EXPECT_EQ(findUnit(9102), 46);
    EXPECT_EQ(findUnit(9122), 55);
    EXPECT_EQ(findEllipsoid(1024), 0);
    EXPECT_EQ(ellipsoidTable()[findEllipsoid(7030)].semiMajorAxis, 6378137);
    EXPECT_EQ(ellipsoidTable()[findEllipsoid(7030)].inverseFlattening, 298.257223563);
    // Ellipsoids 7030 and 7019 share their semi-major axis and differ only from the sixth decimal
    // of the inverse flattening, so the values are compared exactly.
    EXPECT_EQ(ellipsoidTable()[findEllipsoid(7019)].inverseFlattening, 298.257222101);
    // A sphere is stored with inverse flattening 0, as its true value would be infinite; code that
    // divides by this field has to handle that case first.
    EXPECT_EQ(ellipsoidTable()[findEllipsoid(7035)].inverseFlattening, 0);
    EXPECT_EQ(findDatum(1024), 0);
    EXPECT_EQ(findHorizontal(0), -1);
    EXPECT_EQ(findHorizontal(-4326), -1);
    EXPECT_EQ(findHorizontal(32767), -1);
    EXPECT_EQ(findLocal(-1), -1);
    EXPECT_EQ(findLocalDatum(-1), -1);
    EXPECT_EQ(findCompound(3901), 0);
    EXPECT_EQ(std::string(datumTable()[0].name), "Hungarian Datum 1909");
    // The order is that of TOWGS84: three shifts, three rotations, then the scale difference.
    const double kHd1909[7] = {595.48, 121.69, 515.35, 4.115, -2.9383, 0.853, -3.408};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(datumTable()[0].towgs84[i], kHd1909[i]) << i;
    }
}

TEST(CrsTables, UnitFactorsComeFromNumeratorAndDenominator) {
    EXPECT_EQ(CrsUnit::fromTable(5).name, "US survey foot");
    EXPECT_EQ(CrsUnit::fromTable(5).factor, 12 / 39.37);
    EXPECT_EQ(CrsUnit::fromTable(5).factor, 0.30480060960121924);
    // This is the quotient of the table's two numbers, about 1.7e-17 below the double nearest to
    // pi/180, so replacing the division by a pi constant would fail here.
    EXPECT_EQ(CrsUnit::fromTable(46).factor, 0.017453292519943278);
    EXPECT_EQ(CrsUnit::fromTable(46).authority, "EPSG::9102");
    // Row 67 is one past the end. Rows out of range give a default record, with index -1 and
    // factor 0, instead of a read outside the table.
    EXPECT_EQ(CrsUnit::fromTable(67).index, -1);
    EXPECT_EQ(CrsUnit::fromTable(-1).factor, 0);
}

TEST(CrsTables, BuildsWgs84FromItsCode) {
    const CoordinateSystem cs = fromEpsg("EPSG::4326");
    EXPECT_EQ(cs.kind, CoordinateSystem::Horizontal);
    EXPECT_EQ(cs.horizontal.name, "WGS 84");
    EXPECT_EQ(cs.horizontal.method, 0);
    for (int slot = 0; slot < ProjectedCs::kParameterCount; ++slot) {
        EXPECT_EQ(*cs.horizontal.parameter(slot), 0);
    }
    // For a geographic system the outer record and its geographic part both refer to the same row.
    EXPECT_EQ(cs.horizontal.index, findHorizontal(4326));
    EXPECT_EQ(cs.horizontal.geographic.index, findHorizontal(4326));
    const Datum& d = cs.datum();
    EXPECT_EQ(d.name, "World Geodetic System 1984");
    // Seven zeros with the flag set mean a known shift of nothing, which is different from a datum
    // that has no shift at all.
    EXPECT_TRUE(d.hasTowgs84);
    for (double v : d.towgs84) {
        EXPECT_EQ(v, 0);
    }
    EXPECT_EQ(d.index, findDatum(6326));
    EXPECT_EQ(d.spheroid.name, "WGS 84");
    EXPECT_EQ(d.spheroid.authority, "EPSG::7030");
    EXPECT_EQ(d.primeMeridian.name, "Greenwich");
    EXPECT_EQ(d.primeMeridian.authority, "EPSG::8901");
    EXPECT_EQ(cs.horizontal.geographic.angularUnit.index, 46);
    EXPECT_EQ(cs.horizontal.unit.index, 46);
    EXPECT_EQ(cs.horizontal.unit.name, "degree");
}

TEST(CrsTables, BuildsProjectedSystemsInTheirOwnUnits) {
    const CoordinateSystem utm = fromEpsg("EPSG::32633");
    EXPECT_EQ(utm.horizontal.method, 10);
    // Zone 33 has its central meridian at 33 * 6 - 183 = 15 degrees.
    EXPECT_EQ(utm.horizontal.centralMeridian, 15);
    EXPECT_EQ(utm.horizontal.scaleFactor, 0.9996);
    EXPECT_EQ(utm.horizontal.falseEasting, 500000);
    EXPECT_EQ(utm.horizontal.falseNorthing, 0);
    EXPECT_EQ(utm.horizontal.unit.name, "metre");
    EXPECT_EQ(utm.horizontal.index, findHorizontal(32633));
    EXPECT_TRUE(utm.horizontal.geographic == fromEpsg("EPSG::4326").horizontal.geographic);

    const CoordinateSystem ntf = fromEpsg("EPSG::27572");
    EXPECT_EQ(ntf.horizontal.geographic.angularUnit.name, "grad");
    EXPECT_EQ(ntf.horizontal.latitudeOfOrigin, 52);  // grads, as the conversion gives it
    EXPECT_EQ(ntf.horizontal.geographic.datum.primeMeridian.name, "Paris");

    const CoordinateSystem mercator = fromEpsg("EPSG::3857");
    // All parameters are 0 here just as for EPSG::4326, so only the method number, 1 against 0,
    // tells the two apart.
    EXPECT_EQ(mercator.horizontal.method, 1);
    for (int slot = 0; slot < ProjectedCs::kParameterCount; ++slot) {
        EXPECT_EQ(*mercator.horizontal.parameter(slot), 0);
    }

    // A system in US survey feet keeps its offsets in feet (NAD83 / Texas Central (ftUS)).
    const CoordinateSystem texas = fromEpsg("EPSG::2277");
    EXPECT_EQ(texas.horizontal.unit.name, "US survey foot");
    // 3000000 m * 39.37 / 12 is 9842500 US survey feet.
    EXPECT_NEAR(texas.horizontal.falseNorthing, 3000000 * 39.37 / 12, 1e-3);
}

TEST(CrsTables, BuildsVerticalAndCompoundSystems) {
    const CoordinateSystem egm = fromEpsg("EPSG::5773");
    EXPECT_EQ(egm.kind, CoordinateSystem::Vertical);
    EXPECT_EQ(egm.vertical.name, "EGM96 height");
    EXPECT_EQ(egm.vertical.datum.name, "EGM96 geoid");
    // Building from a code does not look for a geoid grid; bindGeoid() sets this index, and only
    // for compound systems.
    EXPECT_EQ(egm.vertical.datum.geoidIndex, -1);

    // A pair joined by '+' is assembled from its two parts, so it has no compound row or
    // authority, even though a predefined system of the same name closes the list of predefined
    // ones.
    const CoordinateSystem compound = fromEpsg("EPSG::4326+5773");
    EXPECT_EQ(compound.kind, CoordinateSystem::Compound);
    EXPECT_EQ(compound.compoundName, "WGS 84 + EGM96 height");
    EXPECT_EQ(compound.compoundIndex, -1);
    EXPECT_EQ(compound.compoundAuthority, "");

    // One object takes all the refused texts, so a refusal that still set the kind would show
    // after the loop. Refused are a vertical part first, a repeated prefix, two horizontal parts,
    // and codes that belong to a datum or a unit instead of a system.
    CoordinateSystem untouched;
    for (const char* text : {"EPSG::5773+4326", "EPSG::4326+EPSG::5773", "EPSG::4326+4326",
                             "EPSG::6326", "EPSG::9001", "EPSG::16033", "EPSG::32767", "LOCAL"}) {
        EXPECT_FALSE(untouched.initFromEpsg(text)) << text;
    }
    EXPECT_EQ(untouched.kind, CoordinateSystem::None);

    const CoordinateSystem kkj = fromEpsg("EPSG::3901");
    EXPECT_EQ(kkj.kind, CoordinateSystem::Compound);
    EXPECT_EQ(kkj.compoundAuthority, "EPSG::3901");
    EXPECT_EQ(kkj.compoundIndex, 0);
    EXPECT_EQ(kkj.compoundName, "KKJ / Finland Uniform Coordinate System + N60 height");
}

TEST(CrsTables, BuildsTheLocalSystemsAndDefaultRecords) {
    CoordinateSystem cs;
    EXPECT_FALSE(cs.initLocal(3));
    EXPECT_FALSE(cs.initLocal(-1));
    ASSERT_TRUE(cs.initLocal(1));
    EXPECT_EQ(cs.local.name, "Local Coordinates (ft)");
    EXPECT_EQ(cs.local.unit.name, "foot");
    EXPECT_EQ(cs.local.datum.name, "Local Datum");
    EXPECT_EQ(cs.local.datum.index, 0);
    EXPECT_EQ(cs.local.authority, "");
    EXPECT_EQ(cs.local.datum.authority, "");

    const Datum none = Datum::fromTable(datumTableSize());
    EXPECT_EQ(none.index, -1);
    EXPECT_EQ(none.spheroid.index, -1);
    EXPECT_EQ(none.primeMeridian.index, -1);
    // The row exists but is a projected one, so the geographic builder treats it like a row out of
    // range.
    EXPECT_EQ(GeographicCs::fromTable(findHorizontal(32633)).index, -1);
    EXPECT_FALSE(cs.initHorizontalFromTable(horizontalTableSize()));
    EXPECT_FALSE(cs.setVerticalFromTable(-1));
    EXPECT_FALSE(cs.initCompoundFromTable(compoundTableSize()));
    // The three refused calls above must leave the object as the local system it already was.
    EXPECT_EQ(cs.kind, CoordinateSystem::Local);
}

TEST(CrsTables, GivesDistanceAndCoordinateUnits) {
    const CoordinateSystem geographic = fromEpsg("EPSG::4326");
    EXPECT_EQ(geographic.unit().name, "degree");
    // Degrees cannot measure distance, so a geographic system answers metres here while its
    // coordinates stay in degrees; a projected one uses its own unit for both.
    EXPECT_EQ(geographic.distanceUnit().name, "metre");
    EXPECT_EQ(geographic.coordinateUnit().authority, "EPSG::9102");
    const CoordinateSystem texas = fromEpsg("EPSG::2277");
    EXPECT_EQ(texas.distanceUnit().name, "US survey foot");
    EXPECT_EQ(texas.coordinateUnit().name, "US survey foot");

    struct Case {
        int code;
        const char* text;
    };
    const Case kCases[] = {{9122, "deg"}, {9030, "nmi"},  {9001, "m"},
                           {9003, "ft"},  {9105, "grad"}, {9109, ""}};
    for (const Case& c : kCases) {
        EXPECT_EQ(unitAbbreviation(CrsUnit::fromTable(findUnit(c.code))), c.text) << c.code;
    }
    EXPECT_EQ(unitAbbreviation(CrsUnit()), "");
}

// EPSG's names of its length and angle units, from PROJ's database: code -> name.
std::map<int, std::string> epsgUnitNames(const std::string& database) {
    int status = 0;
    const std::string out = crs_oracle::run(
        "sqlite3 -separator '|' " + crs_oracle::shellQuote(database) +
            " \"select code, name from unit_of_measure where auth_name = 'EPSG' and "
            "type in ('length', 'angle')\"",
        "", status);
    std::map<int, std::string> names;
    std::istringstream lines(out);
    std::string line;
    // When the query fails the loop is never entered and the map stays empty, which the caller
    // tests for.
    while (status == 0 && std::getline(lines, line)) {
        const std::size_t bar = line.find('|');
        // Takes a line only if nothing but digits precedes the first bar: "9001|metre" is stored
        // as 9001 -> "metre", while a message line is passed over.
        if (bar != std::string::npos && line.find_first_not_of("0123456789") == bar) {
            names[std::stoi(line.substr(0, bar))] = line.substr(bar + 1);
        }
    }
    return names;
}

// The symbol EPSG's name of a unit calls for: the name's last word (after any qualifier, before
// any parenthesis) is the unit ("US survey foot", "degree (supplier to define representation)");
// empty for a word no symbol stands for ("microradian", "Bin width 330 US survey feet").
std::string symbolOfEpsgName(const std::string& name) {
    std::string bare = name.substr(0, name.find(" ("));
    std::istringstream words(bare);
    std::string word;
    std::string previous;
    std::string last;
    while (words >> word) {
        previous = last;
        last = word;
    }
    // "mile" is the one word that needs its neighbour: "nautical mile" gives "nmi", any other mile
    // "mi".
    if (last == "mile") {
        return previous == "nautical" ? "nmi" : "mi";
    }
    // Matching is by exact singular word, so "feet" in a bin width finds nothing while "foot"
    // gives "ft".
    const std::map<std::string, std::string> kSymbols = {
        {"millimetre", "mm"}, {"centimetre", "cm"}, {"metre", "m"},   {"kilometre", "km"},
        {"foot", "ft"},       {"yard", "yd"},       {"chain", "ch"},  {"link", "lk"},
        {"radian", "rad"},    {"degree", "deg"},    {"grad", "grad"}, {"gon", "gon"}};
    const auto symbol = kSymbols.find(last);
    return symbol != kSymbols.end() ? symbol->second : std::string();
}

TEST(CrsTables, UnitSymbolsAreThoseOfEpsgsUnitNames) {
    const std::string database = "/usr/share/proj/proj.db";
    if (!crs_oracle::haveTool("sqlite3") || !std::ifstream(database)) {
        GTEST_SKIP() << "sqlite3 or PROJ's database (Debian sqlite3, proj-data) is missing";
    }
    const std::map<int, std::string> names = epsgUnitNames(database);
    // Stops on the empty map of a failed query, before at() would throw on it.
    ASSERT_GT(names.size(), 50u);
    ASSERT_EQ(names.at(9030), "nautical mile");
    // Every symbol of the table names the unit EPSG means by its code.
    int symbols = 0;
    for (const auto& [code, name] : names) {
        const std::string ours = unitAbbreviation(code);
        if (!ours.empty()) {
            ++symbols;
            EXPECT_EQ(ours, symbolOfEpsgName(name)) << code << " " << name;
        }
    }
    // Codes without a symbol are passed over above, so this floor keeps the loop from passing when
    // unitAbbreviation returns nothing.
    EXPECT_GE(symbols, 40);
    // Every linear or angular unit of the table's systems whose name calls for a symbol has it.
    for (int row = 0; row < unitTableSize(); ++row) {
        const int code = unitTable()[row].code;
        const auto epsg = names.find(code);
        // The opposite direction: a symbol that is missing fails here. Table units that are
        // neither lengths nor angles are not in the map and are skipped.
        if (epsg != names.end() && !symbolOfEpsgName(epsg->second).empty()) {
            EXPECT_EQ(unitAbbreviation(code), symbolOfEpsgName(epsg->second))
                << code << " " << epsg->second;
        }
    }
    EXPECT_EQ(unitAbbreviation(4326), "");
}

TEST(CrsTables, ListsEveryPredefinedSystemThenTheCustomOnes) {
    const int predefined =
        localTableSize() + horizontalTableSize() + verticalTableSize() + compoundTableSize();
    std::vector<CoordinateSystem> list = listCoordinateSystems();
    const size_t before = list.size();
    // At least, not exactly: systems registered earlier in the same process follow the predefined
    // ones.
    ASSERT_GE(before, static_cast<size_t>(predefined));
    EXPECT_EQ(list.front().name(), "Local Coordinates (m)");
    EXPECT_EQ(list[predefined - 1].name(), "WGS 84 + EGM96 height");

    // A default system has kind None and must not be added to the list.
    registerCustomCoordinateSystem(CoordinateSystem());
    EXPECT_EQ(listCoordinateSystems().size(), before);

    CoordinateSystem mine = fromEpsg("EPSG::32633");
    mine.horizontal.name = "my UTM";
    registerCustomCoordinateSystem(mine);
    list = listCoordinateSystems();
    ASSERT_EQ(list.size(), before + 1);
    EXPECT_TRUE(list.back().custom);
    EXPECT_TRUE(list.back().isKnown());
    EXPECT_EQ(list.back().name(), "my UTM");
}

// PROJ's projinfo, reading the same dataset through its own code, as oracle for what the
// generator made of units, sexagesimal angles and grads.
TEST(CrsTables, ProjectionParametersAgreeWithProjinfo) {
    if (!geotiff_fixture::haveTool("projinfo")) {
        GTEST_SKIP() << "projinfo (Debian proj-bin) is not installed";
    }
    struct Case {
        int code;
        std::map<std::string, double> expected;  // PROJ parameter -> our value in degrees/m
    };
    const std::vector<int> codes = {32633, 27572, 2065, 2154,  31467,
                                    3034,  2277,  3413, 28992, 29873};
    std::vector<std::string> commands;
    for (int code : codes) {
        commands.push_back("projinfo -q -o PROJ EPSG:" + std::to_string(code));
    }
    const std::vector<std::string> outputs = geotiff_fixture::runAll(commands);
    const auto projParameters = [&](int code) {
        std::map<std::string, double> out;
        // The position in codes is also the position in outputs, so the code passed in must be one
        // of the list; any other would index past the end.
        const size_t i = std::find(codes.begin(), codes.end(), code) - codes.begin();
        std::istringstream in(outputs[i]);
        std::string word;
        while (in >> word) {
            const size_t eq = word.find('=');
            if (word[0] != '+' || eq == std::string::npos) {
                continue;
            }
            std::istringstream value(word.substr(eq + 1));
            double v = 0;
            // Keeps numeric values only: "+lat_0=52" becomes lat_0 -> 52, while "+proj=lcc" fails
            // to read as a number and is dropped.
            if (value >> v) {
                out[word.substr(1, eq - 1)] = v;
            }
        }
        return out;
    };
    for (int code : codes) {
        const CoordinateSystem cs = fromEpsg("EPSG::" + std::to_string(code));
        const ProjectedCs& h = cs.horizontal;
        // The unit's factor is in radians, so a grad gives 0.9 and the 52 grads of EPSG::27572
        // become 46.8 degrees.
        const double toDegrees = h.geographic.angularUnit.factor * 180 / M_PI;
        const std::map<std::string, double> proj = projParameters(code);
        ASSERT_FALSE(proj.empty()) << code;
        const auto near = [&](const char* key, double ours, double tolerance) {
            const auto it = proj.find(key);
            // A key PROJ did not print is not compared. It writes UTM as a zone number, for
            // example, without lon_0 or k.
            if (it != proj.end()) {
                EXPECT_NEAR(ours, it->second, tolerance) << code << " " << key;
            }
        };
        // PROJ gives offsets in metres whatever the system's unit, so the 9842500 feet of
        // EPSG::2277 are turned back into 3000000.
        near("x_0", h.falseEasting * h.unit.factor, 1e-3);
        near("y_0", h.falseNorthing * h.unit.factor, 1e-3);
        near("k", h.scaleFactor, 1e-12);
        near("k_0", h.scaleFactor, 1e-12);
        // Limited to the methods with two standard parallels, because PROJ also prints lat_1 for a
        // conic with one parallel, where it repeats the latitude of origin.
        if (h.method == 8 || h.method == 17) {
            near("lat_1", h.standardParallel1 * toDegrees, 1e-9);
            near("lat_2", h.standardParallel2 * toDegrees, 1e-9);
        }
        // Longitudes of PROJ, like ours, count from the system's prime meridian.
        near("lon_0", h.centralMeridian * toDegrees, 1e-9);
        near("lonc", h.centralMeridian * toDegrees, 1e-9);
        near("alpha", h.azimuth * toDegrees, 1e-9);
        near("gamma", h.rectifiedGridAngle * toDegrees, 1e-9);
        // Polar stereographic B and C keep the latitude of the standard parallel in slot 0.
        const bool standardParallel = h.method == 19 || h.method == 20;
        // For those polar methods PROJ's lat_0 is the pole itself: EPSG::3413 has lat_0 90 but
        // lat_ts 70, and 70 is what the slot holds.
        near(standardParallel ? "lat_ts" : "lat_0", h.latitudeOfOrigin * toDegrees, 1e-9);
    }
}

}  // namespace crs_tables_test

}  // namespace orb
