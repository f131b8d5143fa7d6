#include "crs/wkt_read.h"

#include <cmath>
#include <string>

#include "crs/crs_tables.h"
#include "crs/internal/epsg_codes.h"
#include "foundation/utf8_stream.h"

namespace orb {

namespace {

// Relative tolerance when a unit, prime meridian or spheroid from text is matched to a row.
constexpr double kMatchTolerance = 1e-7;

// EPSG codes of the defaults for elements that a text leaves out.
constexpr int kEpsgGreenwich = 8901;

const char* const kLocalText = "LOCAL";
const char* const kBuiltinLocalDatumName = "Local Datum";

// ---- Common steps ---------------------------------------------------------------------------

// Step 3: reads the AUTHORITY child into `authority`. Returns false when the element has an
// AUTHORITY with fewer than two children. `code` gets the EPSG code it carries (0 for none).
bool readAuthority(const WktNode& node, std::string& authority, int& code) {
    code = 0;
    if (!node.hasChild("AUTHORITY")) {
        return true;
    }
    const WktNode& a = node.child("AUTHORITY");
    if (a.children.size() < 2) {
        return false;
    }
    authority = a.children[0].name() + "::" + a.children[1].name();
    code = parseEpsgCode(authority);
    return true;
}

// How a record's AUTHORITY was resolved.
enum class Lookup { Failed, FromTable, FromText };

// The common start of every element reader: clears the record's authority and row, reads its
// AUTHORITY child, and replaces the whole record with the table row when `findRow` knows the EPSG
// code. FromText means the reader goes on with the element's own children.
template <class Record, class FindRow>
Lookup lookUpAuthority(const WktNode& node, Record& record, FindRow findRow) {
    record.authority.clear();
    record.index = -1;
    int code = 0;
    if (!readAuthority(node, record.authority, code)) {
        return Lookup::Failed;
    }
    if (const int row = findRow(code); row >= 0) {
        record = Record::fromTable(row);
        return Lookup::FromTable;
    }
    return Lookup::FromText;
}

bool withinRelative(double value, double reference) {
    return std::fabs(value - reference) <= std::fabs(reference) * kMatchTolerance;
}

// ---- Table look-ups by name and value -------------------------------------------------------

int recogniseUnit(const std::string& name, double factor) {
    std::string key = toLowerCopy(name);
    if (key == "meter") {
        key = "metre";
    }
    for (int row = 0; row < unitTableSize(); ++row) {
        const UnitRow& r = unitTable()[row];
        const double d = r.numerator / r.denominator;
        if (toLowerCopy(r.name) == key && std::fabs(factor - d) <= d * kMatchTolerance) {
            return row;
        }
    }
    return -1;
}

int recognisePrimeMeridian(const std::string& name, double longitude) {
    const std::string key = toLowerCopy(name);
    for (int row = 0; row < primeMeridianTableSize(); ++row) {
        const PrimeMeridianRow& r = primeMeridianTable()[row];
        if (toLowerCopy(r.name) == key && withinRelative(longitude, r.longitude)) {
            return row;
        }
    }
    return -1;
}

int recogniseSpheroid(const std::string& name, double semiMajorAxis, double inverseFlattening) {
    std::string key = toLowerCopy(name);
    for (char& c : key) {
        if (c == '_') {
            c = ' ';
        }
    }
    if (key == "wgs 1984") {
        key = "wgs 84";
    }
    for (int row = 0; row < ellipsoidTableSize(); ++row) {
        const EllipsoidRow& r = ellipsoidTable()[row];
        if (toLowerCopy(r.name) == key && withinRelative(semiMajorAxis, r.semiMajorAxis) &&
            withinRelative(inverseFlattening, r.inverseFlattening)) {
            return row;
        }
    }
    return -1;
}

// A datum's name as other programs write it, made comparable: lower case, '_' as ' ', ESRI's "D_"
// prefix and the word "datum" dropped ("D_North_American_1983" and "North American Datum 1983"
// both become "north american 1983").
std::string datumKey(const std::string& name) {
    std::string key = toLowerCopy(name);
    for (char& c : key) {
        if (c == '_') {
            c = ' ';
        }
    }
    if (key.rfind("d ", 0) == 0) {
        key.erase(0, 2);
    }
    std::string out;
    std::size_t start = 0;
    while (start < key.size()) {
        std::size_t end = key.find(' ', start);
        if (end == std::string::npos) {
            end = key.size();
        }
        const std::string word = key.substr(start, end - start);
        if (!word.empty() && word != "datum") {
            out += out.empty() ? word : " " + word;
        }
        start = end + 1;
    }
    return out;
}

// The short names ESRI and OGC software write for datums whose EPSG names spell them out.
struct DatumAlias {
    const char* key;  // as datumKey makes it
    int code;
};
constexpr DatumAlias kDatumAliases[] = {
    {"wgs 1984", 6326},  {"wgs 84", 6326},        {"wgs84", 6326},     {"wgs 1972", 6322},
    {"etrs 1989", 6258}, {"etrs89", 6258},        {"nad 1983", 6269},  {"nad83", 6269},
    {"nad 1927", 6267},  {"nad27", 6267},         {"osgb 1936", 6277}, {"gda 1994", 6283},
    {"gda 2020", 7844},  {"european 1950", 6230},
};

// The table row of a datum that a WKT text names without an authority and without a shift of
// its own: found by its name (or a common alias) and only when its spheroid is the row's, so a
// local datum that borrows a well-known name keeps its own figure. -1 when none.
int recogniseDatum(const std::string& name, const Spheroid& spheroid) {
    const std::string key = datumKey(name);
    int row = -1;
    for (const DatumAlias& alias : kDatumAliases) {
        if (key == alias.key) {
            row = findDatum(alias.code);
            break;
        }
    }
    for (int r = 0; row < 0 && r < datumTableSize(); ++r) {
        if (datumKey(datumTable()[r].name) == key) {
            row = r;
        }
    }
    if (row < 0) {
        return -1;
    }
    const Spheroid figure = Spheroid::fromTable(datumTable()[row].ellipsoid);
    const bool sameFigure = withinRelative(spheroid.semiMajorAxis, figure.semiMajorAxis) &&
                            withinRelative(spheroid.inverseFlattening, figure.inverseFlattening);
    return sameFigure ? row : -1;
}

// ---- Projection names and parameter names ---------------------------------------------------

struct ProjectionName {
    const char* name;
    int method;
};

// Tested in this order. The last two are the names this system writes for the two methods that
// the OGC/ESRI dialect does not name; they are normally identified by their AUTHORITY already.
constexpr ProjectionName kProjectionNamesToRead[] = {
    {"Mercator_Auxiliary_Sphere", 1},
    {"Krovak_North_Orientated", 3},
    {"Lambert_Conformal_Conic_1SP", 7},
    {"Lambert_Conformal_Conic_2SP", 8},
    {"Mercator_1SP", 4},
    {"Mercator_2SP", 5},
    {"Cassini_Soldner", 9},
    {"Transverse_Mercator", 10},
    {"Transverse_Mercator_South_Orientated", 11},
    {"Oblique_Stereographic", 12},
    {"Polar_Stereographic", 13},
    {"Hotine_Oblique_Mercator", 14},
    {"Oblique_Mercator", 15},
    {"Krovak", 16},
    {"Albers_Conic_Equal_Area", 17},
    {"LambertConicConformalWest", 18},
    {"PolarStereographicB", 19},
    {"PolarStereographicC", 20},
    {"Mercator_Spherical", 2},
    {"Mercator_Variant_C", 6},
};

struct ParameterName {
    const char* name;
    double ProjectedCs::*slot;
};

using P = ProjectedCs;

// Compared after lower-casing. "recitified_grid_angle" is the misspelt form of older files;
// "rectified_grid_angle" is the OGC name that is written now.
constexpr ParameterName kParameterNames[] = {
    {"latitude_of_origin", &P::latitudeOfOrigin},
    {"central_meridian", &P::centralMeridian},
    {"scale_factor", &P::scaleFactor},
    {"false_easting", &P::falseEasting},
    {"false_northing", &P::falseNorthing},
    {"standard_parallel_1", &P::standardParallel1},
    {"standard_parallel_2", &P::standardParallel2},
    {"pseudo_standard_parallel_1", &P::standardParallel1},
    {"latitude_of_center", &P::latitudeOfOrigin},
    {"longitude_of_center", &P::centralMeridian},
    {"azimuth", &P::azimuth},
    {"recitified_grid_angle", &P::rectifiedGridAngle},
    {"latitude_of_true_scale", &P::standardParallel1},
    {"rectified_grid_angle", &P::rectifiedGridAngle},
};

int methodFromName(const std::string& name) {
    for (const ProjectionName& p : kProjectionNamesToRead) {
        if (name == p.name) {
            return p.method;
        }
    }
    return 0;
}

double ProjectedCs::*slotFromName(const std::string& lowerName) {
    for (const ParameterName& p : kParameterNames) {
        if (lowerName == p.name) {
            return p.slot;
        }
    }
    return nullptr;
}

// The UNIT child into `unit`, or the unit row of `defaultCode` when there is none.
bool readUnitOrDefault(const WktNode& node, CrsUnit& unit, int defaultCode) {
    if (node.hasChild("UNIT")) {
        return readUnit(node.child("UNIT"), unit);
    }
    unit = CrsUnit::fromTable(findUnit(defaultCode));
    return true;
}

// Makes `projected` the geographic system of its `geographic` record.
void makeGeographicPart(ProjectedCs& projected) {
    projected.method = 0;
    projected.name = projected.geographic.name;
    projected.authority = projected.geographic.authority;
    projected.index = projected.geographic.index;
    projected.unit = projected.geographic.angularUnit;
}

}  // namespace

// ---- Element readers ------------------------------------------------------------------------

bool readUnit(const WktNode& node, CrsUnit& unit) {
    if (const Lookup found = lookUpAuthority(node, unit, findUnit); found != Lookup::FromText) {
        return found == Lookup::FromTable;
    }
    if (node.children.size() < 2) {
        return false;
    }
    unit.name = node.children[0].name();
    unit.factor = node.children[1].number();
    if (unit.authority.empty()) {
        if (const int row = recogniseUnit(unit.name, unit.factor); row >= 0) {
            unit = CrsUnit::fromTable(row);
        }
    }
    return true;
}

bool readPrimeMeridian(const WktNode& node, PrimeMeridian& meridian) {
    if (const Lookup found = lookUpAuthority(node, meridian, findPrimeMeridian);
        found != Lookup::FromText) {
        return found == Lookup::FromTable;
    }
    if (node.children.size() < 2) {
        return false;
    }
    meridian.name = node.children[0].name();
    meridian.longitude = node.children[1].number();
    if (meridian.authority.empty()) {
        if (const int row = recognisePrimeMeridian(meridian.name, meridian.longitude); row >= 0) {
            meridian = PrimeMeridian::fromTable(row);
        }
    }
    return true;
}

bool readSpheroid(const WktNode& node, Spheroid& spheroid) {
    if (const Lookup found = lookUpAuthority(node, spheroid, findEllipsoid);
        found != Lookup::FromText) {
        return found == Lookup::FromTable;
    }
    if (node.children.size() < 3) {
        return false;
    }
    spheroid.name = node.children[0].name();
    spheroid.semiMajorAxis = node.children[1].number();
    spheroid.inverseFlattening = node.children[2].number();
    if (spheroid.authority.empty()) {
        const int row =
            recogniseSpheroid(spheroid.name, spheroid.semiMajorAxis, spheroid.inverseFlattening);
        if (row >= 0) {
            spheroid = Spheroid::fromTable(row);
        }
    }
    return true;
}

bool readDatum(const WktNode& node, Datum& datum) {
    if (node.name() != "DATUM") {
        return false;
    }
    if (const Lookup found = lookUpAuthority(node, datum, findDatum); found != Lookup::FromText) {
        return found == Lookup::FromTable;
    }
    if (node.children.empty()) {
        return false;
    }
    datum.name = node.children[0].name();
    if (!node.hasChild("SPHEROID") || !readSpheroid(node.child("SPHEROID"), datum.spheroid)) {
        return false;
    }
    if (node.hasChild("TOWGS84")) {
        const WktNode& t = node.child("TOWGS84");
        for (std::size_t k = 0; k < datum.towgs84.size(); ++k) {
            datum.towgs84[k] = k < t.children.size() ? t.children[k].number() : 0.0;
        }
        datum.hasTowgs84 = true;
    } else {
        datum.hasTowgs84 = false;
        // ESRI's .prj files (GDAL, QGIS and ArcGIS write them) name WGS 84 and its kin by
        // name only; without this they could never meet the same datum from an EPSG code.
        if (const int row = recogniseDatum(datum.name, datum.spheroid); row >= 0) {
            datum = Datum::fromTable(row);
        }
    }
    return true;
}

bool readGeographicCs(const WktNode& node, GeographicCs& geographic) {
    if (node.name() != "GEOGCS") {
        return false;
    }
    // Only a geographic row serves a GEOGCS; a projected row of that code leaves the text.
    const auto findGeographic = [](int code) {
        const int row = findHorizontal(code);
        return row >= 0 && isGeographicRow(row) ? row : -1;
    };
    if (const Lookup found = lookUpAuthority(node, geographic, findGeographic);
        found != Lookup::FromText) {
        return found == Lookup::FromTable;
    }
    if (node.children.empty()) {
        return false;
    }
    geographic.name = node.children[0].name();
    if (!node.hasChild("DATUM") || !readDatum(node.child("DATUM"), geographic.datum)) {
        return false;
    }
    if (node.hasChild("PRIMEM")) {
        if (!readPrimeMeridian(node.child("PRIMEM"), geographic.datum.primeMeridian)) {
            return false;
        }
    } else {
        geographic.datum.primeMeridian =
            PrimeMeridian::fromTable(findPrimeMeridian(kEpsgGreenwich));
    }
    return readUnitOrDefault(node, geographic.angularUnit, internal::kEpsgDegree);
}

bool readProjectedCs(const WktNode& node, ProjectedCs& projected) {
    const std::string keyword = node.name();
    if (keyword != "GEOGCS" && keyword != "PROJCS") {
        return false;
    }
    if (const Lookup found = lookUpAuthority(node, projected, findHorizontal);
        found != Lookup::FromText) {
        return found == Lookup::FromTable;
    }
    if (keyword == "GEOGCS") {
        if (!readGeographicCs(node, projected.geographic)) {
            return false;
        }
        makeGeographicPart(projected);
        return true;
    }

    if (node.children.empty()) {
        return false;
    }
    projected.name = node.children[0].name();
    if (!node.hasChild("GEOGCS") || !node.hasChild("PROJECTION")) {
        return false;
    }
    if (!readGeographicCs(node.child("GEOGCS"), projected.geographic)) {
        return false;
    }
    if (!readUnitOrDefault(node, projected.unit, internal::kEpsgMetre)) {
        return false;
    }

    const WktNode& projection = node.child("PROJECTION");
    if (projection.children.empty()) {
        return false;
    }
    projected.method = 0;
    if (projection.hasChild("AUTHORITY")) {
        std::string methodAuthority;
        int methodCode = 0;
        if (!readAuthority(projection, methodAuthority, methodCode)) {
            return false;
        }
        projected.method = projectionMethodFromEpsg(methodCode);
    }
    if (projected.method == 0) {
        std::string name = projection.children[0].name();
        if (name == "Lambert_Conformal_Conic") {
            name = "Lambert_Conformal_Conic_1SP";
            for (const WktNode& c : node.children) {
                if (c.name() == "PARAMETER" && c.children.size() >= 2 &&
                    toLowerCopy(c.children[0].name()) == "standard_parallel_2") {
                    name = "Lambert_Conformal_Conic_2SP";
                    break;
                }
            }
        }
        projected.method = methodFromName(name);
        if (projected.method == 0) {
            return false;
        }
    }

    for (const WktNode& c : node.children) {
        if (c.name() != "PARAMETER") {
            continue;
        }
        if (c.children.size() < 2) {
            return false;
        }
        double ProjectedCs::*slot = slotFromName(toLowerCopy(c.children[0].name()));
        if (!slot) {
            return false;
        }
        projected.*slot = c.children[1].number();
    }
    return true;
}

bool readVerticalDatum(const WktNode& node, VerticalDatum& datum) {
    if (node.name() != "VERT_DATUM") {
        return false;
    }
    if (const Lookup found = lookUpAuthority(node, datum, findVerticalDatum);
        found != Lookup::FromText) {
        return found == Lookup::FromTable;
    }
    if (node.children.empty()) {
        return false;
    }
    datum.name = node.children[0].name();
    if (datum.authority.empty()) {
        for (int row = 0; row < verticalDatumTableSize(); ++row) {
            const VerticalDatumRow& r = verticalDatumTable()[row];
            if (r.code <= 0 && datum.name == r.name) {
                datum.index = row;
                break;
            }
        }
    }
    return true;
}

bool readVerticalCs(const WktNode& node, VerticalCs& vertical) {
    if (node.name() != "VERT_CS") {
        return false;
    }
    if (const Lookup found = lookUpAuthority(node, vertical, findVertical);
        found != Lookup::FromText) {
        return found == Lookup::FromTable;
    }
    if (node.children.empty()) {
        return false;
    }
    vertical.name = node.children[0].name();
    if (!node.hasChild("VERT_DATUM") ||
        !readVerticalDatum(node.child("VERT_DATUM"), vertical.datum)) {
        return false;
    }
    if (!readUnitOrDefault(node, vertical.unit, internal::kEpsgMetre)) {
        return false;
    }
    if (vertical.authority.empty()) {
        for (int row = 0; row < verticalTableSize(); ++row) {
            const VerticalRow& r = verticalTable()[row];
            if (r.code <= 0 && vertical.name == r.name && r.datum == vertical.datum.index &&
                coordinateSystemUnitRow(r.cs) == vertical.unit.index) {
                vertical.index = row;
                break;
            }
        }
    }
    return true;
}

bool readLocalDatum(const WktNode& node, LocalDatum& datum) {
    if (node.name() != "LOCAL_DATUM") {
        return false;
    }
    if (const Lookup found = lookUpAuthority(node, datum, findLocalDatum);
        found != Lookup::FromText) {
        return found == Lookup::FromTable;
    }
    if (node.children.empty()) {
        return false;
    }
    datum.name = node.children[0].name();
    if (datum.authority.empty() && datum.name == kBuiltinLocalDatumName) {
        datum.index = 0;
    }
    return true;
}

bool readLocalCs(const WktNode& node, LocalCs& local) {
    if (node.name() != "LOCAL_CS") {
        return false;
    }
    if (const Lookup found = lookUpAuthority(node, local, findLocal); found != Lookup::FromText) {
        return found == Lookup::FromTable;
    }
    if (node.children.empty()) {
        return false;
    }
    local.name = node.children[0].name();
    if (!node.hasChild("LOCAL_DATUM") || !readLocalDatum(node.child("LOCAL_DATUM"), local.datum)) {
        return false;
    }
    if (!readUnitOrDefault(node, local.unit, internal::kEpsgMetre)) {
        return false;
    }
    if (local.authority.empty()) {
        for (int row = 0; row < localTableSize(); ++row) {
            const LocalRow& r = localTable()[row];
            if (r.code <= 0 && local.name == r.name && r.unit == local.unit.index &&
                local.datum.index == 0) {
                local.index = row;
                break;
            }
        }
    }
    return true;
}

// ---- Whole systems --------------------------------------------------------------------------

bool CoordinateSystem::initFromWkt(const std::string& text) {
    const WktNode root = WktNode::parse(text);

    std::string topAuthority;
    if (root.hasChild("AUTHORITY")) {
        const WktNode& a = root.child("AUTHORITY");
        if (a.children.size() >= 2) {
            topAuthority = a.children[0].name() + "::" + a.children[1].name();
        }
    }
    if (!topAuthority.empty() && initFromEpsg(topAuthority)) {
        return true;
    }
    if (root.children.empty()) {
        return false;
    }

    // The readers fill records in place and may stop half-way; reading into a copy keeps this
    // system intact when the text turns out to be unreadable.
    CoordinateSystem cs(*this);
    const std::string keyword = root.name();
    if (keyword == "PROJCS" || keyword == "GEOGCS") {
        if (!readProjectedCs(root, cs.horizontal)) {
            return false;
        }
        cs.kind = Horizontal;
    } else if (keyword == "VERT_CS") {
        if (!readVerticalCs(root, cs.vertical)) {
            return false;
        }
        cs.kind = Vertical;
    } else if (keyword == "LOCAL_CS") {
        if (!readLocalCs(root, cs.local)) {
            return false;
        }
        cs.kind = Local;
    } else if (keyword == "COMPD_CS") {
        cs.compoundName = root.children[0].name();
        cs.compoundIndex = -1;
        cs.compoundAuthority = topAuthority;
        const char* horizontalKeyword = root.hasChild("PROJCS")   ? "PROJCS"
                                        : root.hasChild("GEOGCS") ? "GEOGCS"
                                                                  : nullptr;
        if (!horizontalKeyword || !readProjectedCs(root.child(horizontalKeyword), cs.horizontal)) {
            return false;
        }
        if (!root.hasChild("VERT_CS") || !readVerticalCs(root.child("VERT_CS"), cs.vertical)) {
            return false;
        }
        cs.kind = Compound;
        // A compound system without a matching geoid grid is still read; projecting it fails.
        (void)cs.bindGeoid();
    } else {
        return false;
    }
    *this = std::move(cs);
    return true;
}

bool CoordinateSystem::init(const std::string& text) {
    if (text == kLocalText) {
        return initLocal(0);
    }
    if (text.compare(0, 6, internal::kEpsgPrefix) == 0) {
        return initFromEpsg(text);
    }
    return initFromWkt(text);
}

CoordinateSystem::CoordinateSystem(const std::string& text) {
    (void)init(text);  // a text that cannot be read leaves kind None, as documented
}

bool CoordinateSystem::load(const std::string& path) {
    utf8::ifstream in(path);
    if (in.fail()) {
        return false;
    }
    std::string text, line;
    while (std::getline(in, line)) {
        text += line;
    }
    if (in.bad()) {
        return false;
    }
    return init(text);
}

}  // namespace orb
