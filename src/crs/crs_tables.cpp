/*
 * Turns rows of constant coordinate system tables into self-contained records, and finds those
 * rows by EPSG code. A text such as "EPSG::4326" is parsed to a number, a linear search turns the
 * number into a row position, and the fromTable functions follow the positions stored in that row
 * to fill in names, units, datums and projection parameters. The CoordinateSystem operations store
 * these records in a system and set its kind. User-defined systems sit in a separate list without
 * a lock, so it must be filled before other threads call listCoordinateSystems.
 */
#include "crs/crs_tables.h"

#include <cctype>
#include <string>

#include "crs/internal/epsg_codes.h"

namespace orb {

namespace {

#include "crs/internal/crs_tables_data.inc"

// Our own local systems and their datum; not from EPSG.
const LocalRow kLocalRows[] = {
    {"Local Coordinates (m)", 0, 3, {"X", "Y", "Z"}, -1},
    {"Local Coordinates (ft)", 0, 4, {"X", "Y", "Z"}, -1},
    {"Local Coordinates (ftUS)", 0, 5, {"X", "Y", "Z"}, -1},
};
// The rows of kLocalRows refer to this row by its position, 0. The code -1 makes epsgAuthority
// return an empty text, so local records carry no authority.
const LocalDatumRow kLocalDatumRows[] = {
    {"Local Datum", -1},
};

// ProjectionMethod id of each conversion method index.
constexpr int kConversionMethodIds[] = {1,  2,  3,  4,  5,  6,  7,  8,  18, 9,
                                        10, 11, 12, 13, 19, 20, 14, 15, 16, 17};

// EPSG method code -> ProjectionMethod id.
struct MethodCode {
    int code;
    int method;
};
// The entries follow the method ids, not the codes (1041, 9804, 9805, 1044), so
// projectionMethodFromEpsg has to scan them; a binary search by code would miss entries.
constexpr MethodCode kMethodCodes[] = {
    {1024, 1},  {1026, 2},  {1041, 3},  {9804, 4},  {9805, 5},  {1044, 6},  {9801, 7},
    {9802, 8},  {9806, 9},  {9807, 10}, {9808, 11}, {9809, 12}, {9810, 13}, {9812, 14},
    {9815, 15}, {9819, 16}, {9822, 17}, {9826, 18}, {9829, 19}, {9830, 20},
};

// Takes the array by reference so that its length is deduced from the type. A plain pointer does
// not compile here, which rules out a wrong count.
template <class Row, int N>
constexpr int countOf(const Row (&)[N]) {
    return N;
}

// First row of `rows` whose code equals `code`; -1 for codes not greater than 0.
template <class Row, int N>
int findByCode(const Row (&rows)[N], int code) {
    // Rows without an EPSG code hold 0 or -1. Without this test, a search for -1 would return the
    // first local row as if it were a real match.
    if (code <= 0) {
        return -1;
    }
    for (int i = 0; i < N; ++i) {
        if (rows[i].code == code) {
            return i;
        }
    }
    return -1;
}

// The range test in front of the table reads below. Because -1 means "none" in a row reference, a
// missing reference fails here and ends as a default record instead of a read before the array.
template <class Row, int N>
bool inTable(const Row (&)[N], int row) {
    return row >= 0 && row < N;
}

// Size of a unit in metres or radians, by the same division as in CrsUnit::fromTable. The 0 for a
// row out of range is a marker, not a size, so a caller must test it before dividing by it.
double unitFactor(int unitRow) {
    if (!inTable(kUnitRows, unitRow)) {
        return 0;
    }
    return kUnitRows[unitRow].numerator / kUnitRows[unitRow].denominator;
}

struct Abbreviation {
    int code;
    const char* text;
};
// Several codes share one symbol, for example 9001 and 9031 both give "m", so a symbol cannot be
// turned back into a code.
constexpr Abbreviation kAbbreviations[] = {
    {1025, "mm"},  {1033, "cm"},   {9001, "m"},   {9031, "m"},  {9036, "km"},  {9002, "ft"},
    {9003, "ft"},  {9005, "ft"},   {9041, "ft"},  {9051, "ft"}, {9061, "ft"},  {9070, "ft"},
    {9080, "ft"},  {9081, "ft"},   {9082, "ft"},  {9083, "ft"}, {9094, "ft"},  {9095, "ft"},
    {9300, "ft"},  {9037, "yd"},   {9040, "yd"},  {9050, "yd"}, {9060, "yd"},  {9084, "yd"},
    {9085, "yd"},  {9086, "yd"},   {9087, "yd"},  {9096, "yd"}, {9099, "yd"},  {9033, "ch"},
    {9038, "ch"},  {9042, "ch"},   {9052, "ch"},  {9062, "ch"}, {9097, "ch"},  {9301, "ch"},
    {9034, "lk"},  {9039, "lk"},   {9043, "lk"},  {9053, "lk"}, {9063, "lk"},  {9098, "lk"},
    {9302, "lk"},  {9030, "nmi"},  {9035, "mi"},  {9093, "mi"}, {9101, "rad"}, {9102, "deg"},
    {9122, "deg"}, {9105, "grad"}, {9106, "gon"},
};

// The user-defined systems, filled at start-up only.
std::vector<CoordinateSystem>& customSystems() {
    // Created on the first call, so a registration made while other static objects are being
    // initialised still finds a constructed list.
    static std::vector<CoordinateSystem> systems;
    return systems;
}

}  // namespace

// ---- Tables ---------------------------------------------------------------------------------

const UnitRow* unitTable() {
    // The pointer does not carry the array's length; callers must take the bound from
    // unitTableSize. The other table and size pairs below work the same way.
    return kUnitRows;
}
int unitTableSize() {
    return countOf(kUnitRows);
}
const EllipsoidRow* ellipsoidTable() {
    return kEllipsoidRows;
}
int ellipsoidTableSize() {
    return countOf(kEllipsoidRows);
}
const PrimeMeridianRow* primeMeridianTable() {
    return kPrimeMeridianRows;
}
int primeMeridianTableSize() {
    return countOf(kPrimeMeridianRows);
}
const DatumRow* datumTable() {
    return kDatumRows;
}
int datumTableSize() {
    return countOf(kDatumRows);
}
const ConversionRow* conversionTable() {
    return kConversionRows;
}
int conversionTableSize() {
    return countOf(kConversionRows);
}
const CsRow* csTable() {
    return kCsRows;
}
int csTableSize() {
    return countOf(kCsRows);
}
const HorizontalRow* horizontalTable() {
    return kHorizontalRows;
}
int horizontalTableSize() {
    return countOf(kHorizontalRows);
}
const LocalRow* localTable() {
    return kLocalRows;
}
int localTableSize() {
    return countOf(kLocalRows);
}
const LocalDatumRow* localDatumTable() {
    return kLocalDatumRows;
}
int localDatumTableSize() {
    return countOf(kLocalDatumRows);
}
const VerticalDatumRow* verticalDatumTable() {
    return kVerticalDatumRows;
}
int verticalDatumTableSize() {
    return countOf(kVerticalDatumRows);
}
const VerticalRow* verticalTable() {
    return kVerticalRows;
}
int verticalTableSize() {
    return countOf(kVerticalRows);
}
const CompoundRow* compoundTable() {
    return kCompoundRows;
}
int compoundTableSize() {
    return countOf(kCompoundRows);
}

int geographicRowCount() {
    // Counted once, on the first call, then reused. Counting stops at the first row with a
    // conversion, so the result is right only while all geographic rows come before the projected
    // ones.
    static const int count = [] {
        int n = 0;
        while (n < countOf(kHorizontalRows) && kHorizontalRows[n].conversion < 0) {
            ++n;
        }
        return n;
    }();
    return count;
}

// Translates the position stored in ConversionRow::method. The two numberings differ from index 8
// on: 8 gives 18, 9 gives 9, 14 gives 19 and 19 gives 17. Using the index itself as an id would
// pick another projection.
int conversionMethodId(int methodIndex) {
    if (methodIndex < 0 || methodIndex >= countOf(kConversionMethodIds)) {
        return 0;
    }
    return kConversionMethodIds[methodIndex];
}

bool isGeographicRow(int row) {
    // The range test must stay first, since the other two conditions read the row.
    return inTable(kHorizontalRows, row) && kHorizontalRows[row].conversion < 0 &&
           kHorizontalRows[row].geographicRow < 0;
}

// The -1 can be passed straight to CrsUnit::fromTable, which answers it with a default unit.
int coordinateSystemUnitRow(int csRow) {
    return inTable(kCsRows, csRow) ? kCsRows[csRow].unit : -1;
}

int findUnit(int code) {
    return findByCode(kUnitRows, code);
}
int findEllipsoid(int code) {
    return findByCode(kEllipsoidRows, code);
}
int findPrimeMeridian(int code) {
    return findByCode(kPrimeMeridianRows, code);
}
int findDatum(int code) {
    return findByCode(kDatumRows, code);
}
int findConversion(int code) {
    return findByCode(kConversionRows, code);
}
int findHorizontal(int code) {
    return findByCode(kHorizontalRows, code);
}
int findLocalDatum(int code) {
    return findByCode(kLocalDatumRows, code);
}
int findLocal(int code) {
    return findByCode(kLocalRows, code);
}
int findVerticalDatum(int code) {
    return findByCode(kVerticalDatumRows, code);
}
int findVertical(int code) {
    return findByCode(kVerticalRows, code);
}
int findCompound(int code) {
    return findByCode(kCompoundRows, code);
}

// ---- Text functions -------------------------------------------------------------------------

int parseEpsgCode(const std::string& text) {
    const std::string prefix = internal::kEpsgPrefix;
    // A text shorter than the prefix is compared as far as it goes and counts as different, so no
    // length check is needed first.
    if (text.compare(0, prefix.size(), prefix) != 0) {
        return 0;
    }
    size_t i = prefix.size();
    // The cast matters for bytes above 127: where char is signed they would be negative, and
    // std::isspace is undefined for such values. The same holds for std::isdigit below.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t firstDigit = i;
    long long value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        // Anything beyond the code range is refused below; stop growing before overflow.
        if (value <= kMaxEpsgCode) {
            // For "4326" the value grows 4, 43, 432, 4326. For "999999" it stops at 99999, which
            // is already above the limit; the largest value that can arise here is 32766 * 10 + 9
            // = 327669.
            value = value * 10 + (text[i] - '0');
        }
        // Moves on even when the value no longer grows, so that the test after the loop still sees
        // whether anything follows the digits.
        ++i;
    }
    // Refuses a text without digits, such as "EPSG::" or "EPSG::-", and one with a tail, such as
    // "EPSG::4326 " with its closing space.
    if (i == firstDigit || i != text.size()) {
        return 0;
    }
    if (negative) {
        value = -value;
    }
    // A negative number is parsed in full and refused only here: "EPSG::-5" becomes -5 and gives
    // 0.
    return value >= 1 && value <= kMaxEpsgCode ? static_cast<int>(value) : 0;
}

// "EPSG::32767" also ends as 32767, by way of 0, because parseEpsgCode accepts nothing above
// 32766.
int epsgCodeOrUserDefined(const std::string& text) {
    const int code = parseEpsgCode(text);
    return code == 0 ? kUserDefinedEpsgCode : code;
}

// The reverse of parseEpsgCode for codes 1 to 32766: 4326 gives "EPSG::4326", which parses back to
// 4326. The epsgCode methods below depend on this, as the records keep only the text.
std::string epsgAuthority(int code) {
    if (code <= 0 || code == kUserDefinedEpsgCode) {
        return std::string();
    }
    return internal::kEpsgPrefix + std::to_string(code);
}

std::string toLowerCopy(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        // Plain comparisons instead of std::tolower keep the result independent of the locale and
        // leave the bytes of multi-byte UTF-8 characters intact. The length does not change, so
        // positions in the copy match those in the original.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

int projectionMethodFromEpsg(int code) {
    for (const MethodCode& m : kMethodCodes) {
        if (m.code == code) {
            return m.method;
        }
    }
    return 0;
}

std::string unitAbbreviation(int epsgUnitCode) {
    for (const Abbreviation& a : kAbbreviations) {
        if (a.code == epsgUnitCode) {
            return a.text;
        }
    }
    return std::string();
}

// A unit with an empty or foreign authority has code 0, which is not in kAbbreviations, so the
// result is empty.
std::string unitAbbreviation(const CrsUnit& unit) {
    return unitAbbreviation(unit.epsgCode());
}

// ---- Records from rows ----------------------------------------------------------------------

CrsUnit CrsUnit::fromTable(int row) {
    // The pattern of the fromTable functions: start from a default record and return it unchanged
    // when the row does not fit. They report no error, so a caller that must know has to check the
    // row first.
    CrsUnit unit;
    if (!inTable(kUnitRows, row)) {
        return unit;
    }
    unit.name = kUnitRows[row].name;
    unit.factor = kUnitRows[row].numerator / kUnitRows[row].denominator;
    unit.authority = epsgAuthority(kUnitRows[row].code);
    unit.index = row;
    return unit;
}

// Read from the authority text, not from the table row in `index`, so a changed authority changes
// the code too.
int CrsUnit::epsgCode() const {
    return parseEpsgCode(authority);
}

PrimeMeridian PrimeMeridian::fromTable(int row) {
    PrimeMeridian meridian;
    if (!inTable(kPrimeMeridianRows, row)) {
        return meridian;
    }
    meridian.name = kPrimeMeridianRows[row].name;
    meridian.longitude = kPrimeMeridianRows[row].longitude;
    meridian.authority = epsgAuthority(kPrimeMeridianRows[row].code);
    meridian.index = row;
    return meridian;
}

Spheroid Spheroid::fromTable(int row) {
    Spheroid spheroid;
    if (!inTable(kEllipsoidRows, row)) {
        return spheroid;
    }
    spheroid.name = kEllipsoidRows[row].name;
    spheroid.semiMajorAxis = kEllipsoidRows[row].semiMajorAxis;
    // Copied as it stands, with 0 for a sphere; code that needs the flattening must handle 0
    // before taking 1 / inverseFlattening.
    spheroid.inverseFlattening = kEllipsoidRows[row].inverseFlattening;
    spheroid.authority = epsgAuthority(kEllipsoidRows[row].code);
    spheroid.index = row;
    return spheroid;
}

int Spheroid::epsgCode() const {
    return parseEpsgCode(authority);
}

Datum Datum::fromTable(int row) {
    Datum datum;
    if (!inTable(kDatumRows, row)) {
        return datum;
    }
    const DatumRow& r = kDatumRows[row];
    datum.name = r.name;
    // The datum row holds positions in the ellipsoid and prime meridian tables. Both records are
    // copied in whole, so the datum can be used without going back to the tables.
    datum.spheroid = Spheroid::fromTable(r.ellipsoid);
    datum.primeMeridian = PrimeMeridian::fromTable(r.primeMeridian);
    // Kept apart from the seven values because all zeros can mean either a shift of zero or no
    // known shift.
    datum.hasTowgs84 = r.hasTowgs84 != 0;
    for (int i = 0; i < 7; ++i) {
        datum.towgs84[i] = r.towgs84[i];
    }
    datum.authority = epsgAuthority(r.code);
    datum.index = row;
    return datum;
}

int Datum::epsgCode() const {
    return parseEpsgCode(authority);
}

LocalDatum LocalDatum::fromTable(int row) {
    LocalDatum datum;
    if (!inTable(kLocalDatumRows, row)) {
        return datum;
    }
    datum.name = kLocalDatumRows[row].name;
    datum.authority = epsgAuthority(kLocalDatumRows[row].code);
    datum.index = row;
    return datum;
}

VerticalDatum VerticalDatum::fromTable(int row) {
    VerticalDatum datum;
    if (!inTable(kVerticalDatumRows, row)) {
        return datum;
    }
    datum.name = kVerticalDatumRows[row].name;
    datum.authority = epsgAuthority(kVerticalDatumRows[row].code);
    datum.index = row;
    datum.geoidIndex = -1;
    return datum;
}

GeographicCs GeographicCs::fromTable(int row) {
    GeographicCs geographic;
    // Stricter than a range test: a projected row lies in the same table but gives a default
    // record here, so a projected system can never become its own base.
    if (!isGeographicRow(row)) {
        return geographic;
    }
    const HorizontalRow& r = kHorizontalRows[row];
    geographic.name = r.name;
    geographic.datum = Datum::fromTable(r.datum);
    geographic.angularUnit = CrsUnit::fromTable(coordinateSystemUnitRow(r.cs));
    geographic.authority = epsgAuthority(r.code);
    geographic.index = row;
    return geographic;
}

ProjectedCs ProjectedCs::fromTable(int row) {
    ProjectedCs projected;
    if (!inTable(kHorizontalRows, row)) {
        return projected;
    }
    const HorizontalRow& r = kHorizontalRows[row];
    const bool isProjectedRow = r.conversion >= 0;
    // A geographic row serves as its own base, so `geographic` is filled for both sorts of row and
    // callers can read the datum from one place.
    projected.geographic = GeographicCs::fromTable(isProjectedRow ? r.geographicRow : row);
    projected.name = r.name;
    projected.unit = CrsUnit::fromTable(coordinateSystemUnitRow(r.cs));
    projected.authority = epsgAuthority(r.code);
    projected.index = row;
    // Geographic rows end here with name, unit and base set, while the method and the projection
    // parameters keep their defaults.
    if (!isProjectedRow || !inTable(kConversionRows, r.conversion)) {
        return projected;
    }

    const ConversionRow& c = kConversionRows[r.conversion];
    projected.method = conversionMethodId(c.method);
    // Angles go into the base system's angular unit, offsets into the projected unit. A unit of
    // factor 0 would make them infinite: such a system keeps the conversion's own values.
    const double angularTarget = projected.geographic.angularUnit.factor;
    const double linearTarget = projected.unit.factor;
    // The ratio converts values between units. With a conversion in grads and a base system in
    // degrees it is (pi / 200) / (pi / 180) = 0.9, so 50 grads are stored as 45 degrees. In the
    // same way, with a projected unit of metres, an offset of 1000 feet of 0.3048 m becomes 304.8.
    const double angularFactor =
        angularTarget != 0 ? unitFactor(c.angularUnit) / angularTarget : 1.0;
    const double linearFactor = linearTarget != 0 ? unitFactor(c.linearUnit) / linearTarget : 1.0;
    // Positions in ConversionRow::parameters. They must match the order in which the table data is
    // written, since nothing in the array names its values.
    constexpr int kLatitudeOfOrigin = 0, kCentralMeridian = 1, kScaleFactor = 2, kFalseEasting = 3,
                  kFalseNorthing = 4, kStandardParallel1 = 5, kStandardParallel2 = 6, kAzimuth = 7,
                  kRectifiedGridAngle = 8;
    const double* p = c.parameters;
    projected.latitudeOfOrigin = p[kLatitudeOfOrigin] * angularFactor;
    projected.centralMeridian = p[kCentralMeridian] * angularFactor;
    // A pure ratio, so neither unit factor applies.
    projected.scaleFactor = p[kScaleFactor];
    projected.falseEasting = p[kFalseEasting] * linearFactor;
    projected.falseNorthing = p[kFalseNorthing] * linearFactor;
    projected.standardParallel1 = p[kStandardParallel1] * angularFactor;
    projected.standardParallel2 = p[kStandardParallel2] * angularFactor;
    projected.azimuth = p[kAzimuth] * angularFactor;
    projected.rectifiedGridAngle = p[kRectifiedGridAngle] * angularFactor;
    return projected;
}

VerticalCs VerticalCs::fromTable(int row) {
    VerticalCs vertical;
    if (!inTable(kVerticalRows, row)) {
        return vertical;
    }
    const VerticalRow& r = kVerticalRows[row];
    vertical.name = r.name;
    vertical.datum = VerticalDatum::fromTable(r.datum);
    vertical.unit = CrsUnit::fromTable(coordinateSystemUnitRow(r.cs));
    vertical.authority = epsgAuthority(r.code);
    vertical.index = row;
    return vertical;
}

LocalCs LocalCs::fromTable(int row) {
    LocalCs local;
    if (!inTable(kLocalRows, row)) {
        return local;
    }
    const LocalRow& r = kLocalRows[row];
    local.name = r.name;
    local.datum = LocalDatum::fromTable(r.datum);
    // LocalRow::unit is a unit row already. Sending it through coordinateSystemUnitRow, as the
    // other systems do, would read it as a row of kCsRows and pick an unrelated unit.
    local.unit = CrsUnit::fromTable(r.unit);
    local.authority = epsgAuthority(r.code);
    local.index = row;
    return local;
}

// ---- CoordinateSystem operations ------------------------------------------------------------

bool CoordinateSystem::initLocal(int row) {
    // Tested before anything is assigned, so a refused row leaves the system as it was.
    if (!inTable(kLocalRows, row)) {
        return false;
    }
    local = LocalCs::fromTable(row);
    kind = Local;
    return true;
}

// Serves geographic and projected rows alike; both get the kind Horizontal.
bool CoordinateSystem::initHorizontalFromTable(int row) {
    if (!inTable(kHorizontalRows, row)) {
        return false;
    }
    horizontal = ProjectedCs::fromTable(row);
    kind = Horizontal;
    return true;
}

bool CoordinateSystem::setVerticalFromTable(int row) {
    if (!inTable(kVerticalRows, row)) {
        return false;
    }
    vertical = VerticalCs::fromTable(row);
    kind = Vertical;
    return true;
}

bool CoordinateSystem::initCompoundFromTable(int row) {
    if (!inTable(kCompoundRows, row)) {
        return false;
    }
    const CompoundRow& r = kCompoundRows[row];
    if (!initHorizontalFromTable(r.horizontal)) {
        return false;
    }
    compoundName = r.name;
    compoundIndex = row;
    compoundAuthority = epsgAuthority(r.code);
    vertical = VerticalCs::fromTable(r.vertical);
    // Must come after initHorizontalFromTable, which has set the kind to Horizontal.
    kind = Compound;
    // Without a matching geoid grid the system is still made; projecting it fails.
    (void)bindGeoid();
    return true;
}

// Accepts one code, "EPSG::25832", or a pair, "EPSG::25832+7837". The second number of a pair is
// written without prefix, because the prefix is added below; "EPSG::25832+EPSG::7837" would be
// parsed as "EPSG::EPSG::7837" and refused. A single code is looked up among horizontal, then
// vertical, then compound systems, and the first match decides the kind.
bool CoordinateSystem::initFromEpsg(const std::string& text) {
    const size_t plus = text.find('+');
    if (plus == std::string::npos) {
        const int code = epsgCodeOrUserDefined(text);
        if (const int row = findHorizontal(code); row >= 0) {
            return initHorizontalFromTable(row);
        }
        if (const int row = findVertical(code); row >= 0) {
            return setVerticalFromTable(row);
        }
        if (const int row = findCompound(code); row >= 0) {
            return initCompoundFromTable(row);
        }
        return false;
    }
    const int horizontalRow = findHorizontal(epsgCodeOrUserDefined(text.substr(0, plus)));
    const int verticalRow =
        findVertical(epsgCodeOrUserDefined(internal::kEpsgPrefix + text.substr(plus + 1)));
    // Both parts are looked up before any member is written, so a pair with one unknown half
    // changes nothing.
    if (horizontalRow < 0 || verticalRow < 0) {
        return false;
    }
    horizontal = ProjectedCs::fromTable(horizontalRow);
    vertical = VerticalCs::fromTable(verticalRow);
    compoundName = horizontal.name + " + " + vertical.name;
    // A pair put together from text is not tied to a compound row, even if the table lists the
    // same two systems. Index and authority are reset so that values from an earlier use of this
    // object do not remain.
    compoundIndex = -1;
    compoundAuthority.clear();
    kind = Compound;
    // Without a matching geoid grid the system is still made; projecting it fails.
    (void)bindGeoid();
    return true;
}

// Geographic coordinates are angles, so their own unit cannot measure a length; distances are
// given in metres instead. coordinateUnit below answers the other question, the unit of the
// coordinate values themselves, with degrees.
CrsUnit CoordinateSystem::distanceUnit() const {
    if (isGeographic()) {
        return CrsUnit::fromTable(findUnit(internal::kEpsgMetre));
    }
    return unit();
}

CrsUnit CoordinateSystem::coordinateUnit() const {
    if (isGeographic()) {
        return CrsUnit::fromTable(findUnit(internal::kEpsgDegree));
    }
    return unit();
}

// ---- Lists ----------------------------------------------------------------------------------

void registerCustomCoordinateSystem(const CoordinateSystem& system) {
    if (system.kind == CoordinateSystem::None) {
        return;
    }
    customSystems().push_back(system);
    // Set on the stored copy, after the append, so the caller's object keeps its own flag.
    customSystems().back().custom = true;
}

std::vector<CoordinateSystem> listCoordinateSystems() {
    std::vector<CoordinateSystem> list;
    // An upper bound, since rows whose init function returns false are left out; it spares
    // repeated moves of the records while the list grows.
    list.reserve(countOf(kLocalRows) + countOf(kHorizontalRows) + countOf(kVerticalRows) +
                 countOf(kCompoundRows) + customSystems().size());
    const auto add = [&list](auto init, int rows) {
        for (int row = 0; row < rows; ++row) {
            // A new object for each row, because the init functions set only their own members and
            // would otherwise carry over parts of the row before.
            CoordinateSystem system;
            if ((system.*init)(row)) {
                list.push_back(std::move(system));
            }
        }
    };
    add(&CoordinateSystem::initLocal, countOf(kLocalRows));
    add(&CoordinateSystem::initHorizontalFromTable, countOf(kHorizontalRows));
    add(&CoordinateSystem::setVerticalFromTable, countOf(kVerticalRows));
    add(&CoordinateSystem::initCompoundFromTable, countOf(kCompoundRows));
    for (const CoordinateSystem& system : customSystems()) {
        list.push_back(system);
    }
    return list;
}

}  // namespace orb
