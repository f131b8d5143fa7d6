#pragma once

// The built-in coordinate system tables: constant rows compiled into the program, generated from
// the EPSG Geodetic Parameter Dataset by scripts/generate-crs-tables (crs_tables_data.inc), plus
// three local systems of our own.
//
// A row refers to a row of another table by its position (row number from 0), never by its EPSG
// code; -1 means none. Every EPSG-derived table is sorted by ascending code (the horizontal table
// within each of its two blocks: geographic rows first, then projected rows) and holds no code
// twice. `superseded` marks entries the dataset has deprecated; no lookup reads it, so they
// take part in searches and lists like any other row and the first match wins.
//
// Everything here is immutable except the list of user-defined systems, which start-up fills
// before any other thread runs (see registerCustomCoordinateSystem).
//
// Threads: the tables may be read from any thread; registerCustomCoordinateSystem belongs to
// start-up, before other threads run.

#include <cstdint>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"

namespace orb {

// GeoTIFF's "user-defined" code: the value of a text that carries no EPSG code.
inline constexpr int kUserDefinedEpsgCode = 32767;
// Largest EPSG code a text may carry.
inline constexpr int kMaxEpsgCode = 32766;

// A unit of measure. Its size in metres (linear) or radians (angular) is numerator / denominator.
struct UnitRow {
    const char* name;
    double numerator;
    double denominator;
    std::int32_t kind;  // 0 linear, 1 angular; descriptive only
    std::int32_t code;
    std::int32_t superseded;
};

// An ellipsoid; inverseFlattening 0 for a sphere.
struct EllipsoidRow {
    const char* name;
    double semiMajorAxis;  // metres
    double inverseFlattening;
    std::int32_t code;
    std::int32_t superseded;
};

// A prime meridian, longitude in degrees east of Greenwich.
struct PrimeMeridianRow {
    const char* name;
    double longitude;
    std::int32_t code;
    std::int32_t superseded;
};

// A geodetic datum with its shift to WGS 84 (dx, dy, dz in metres; rx, ry, rz in arc-seconds,
// position-vector convention; scale difference in ppm; all 0 without shift).
struct DatumRow {
    const char* name;
    std::int32_t ellipsoid;      // ellipsoid row
    std::int32_t primeMeridian;  // prime meridian row
    std::uint8_t hasTowgs84;
    double towgs84[7];
    std::int32_t code;
    std::int32_t superseded;
};

// A map projection conversion. `method` indexes conversionMethodId (not a ProjectionMethod id);
// parameters are in the slots of ProjectedCs (latitudeOfOrigin, centralMeridian, scaleFactor,
// falseEasting, falseNorthing, standardParallel1, standardParallel2, azimuth,
// rectifiedGridAngle), angles in the unit row `angularUnit` (decimal values of it), false
// easting and northing in the unit row `linearUnit`; unused slots 0.
struct ConversionRow {
    const char* name;
    std::int32_t method;
    std::int32_t reserved;  // always 0
    double parameters[9];
    std::int32_t angularUnit;
    std::int32_t linearUnit;
    std::int32_t code;
    std::int32_t superseded;
};

// An EPSG coordinate system. Only `unit` is read: the linear unit of a projected or vertical
// system, the angular unit of a geographic one. Axis directions: 0 north, 1 south, 2 east,
// 3 west, 4 up, 5 down, 6 other.
struct CsRow {
    std::int32_t code;
    std::int32_t dimension;
    std::int32_t unit;  // unit row
    const char* axisNames[2];
    std::int32_t axisDirections[2];
};

// A horizontal system: geographic (conversion and geographicRow -1) or projected.
struct HorizontalRow {
    const char* name;
    std::int32_t datum;          // datum row (read for geographic rows only)
    std::int32_t geographicRow;  // base geographic row of a projected row; -1 for geographic
    std::int32_t conversion;     // conversion row; -1 for geographic
    std::int32_t cs;             // coordinate system row
    std::int32_t code;
    std::int32_t superseded;
};

// One of our own local systems; code -1, so none has an authority.
struct LocalRow {
    const char* name;
    std::int32_t datum;  // local datum row (always 0)
    std::int32_t unit;   // unit row, used directly
    const char* axes[3];
    std::int32_t code;
};

// The local datum; code -1.
struct LocalDatumRow {
    const char* name;
    std::int32_t code;
};

struct VerticalDatumRow {
    const char* name;
    std::int32_t code;
    std::int32_t superseded;
};

struct VerticalRow {
    const char* name;
    std::int32_t datum;  // vertical datum row
    std::int32_t cs;     // coordinate system row (height unit)
    std::int32_t code;
    std::int32_t superseded;
};

// A compound system; the last row (code 0) has no EPSG code and can only be listed.
struct CompoundRow {
    const char* name;
    std::int32_t horizontal;  // horizontal row
    std::int32_t vertical;    // vertical row
    std::int32_t code;
    std::int32_t superseded;
};

// The tables and their row counts.
const UnitRow* unitTable();
int unitTableSize();
const EllipsoidRow* ellipsoidTable();
int ellipsoidTableSize();
const PrimeMeridianRow* primeMeridianTable();
int primeMeridianTableSize();
const DatumRow* datumTable();
int datumTableSize();
const ConversionRow* conversionTable();
int conversionTableSize();
const CsRow* csTable();
int csTableSize();
const HorizontalRow* horizontalTable();
int horizontalTableSize();
// Rows 0 .. geographicRowCount()-1 of the horizontal table are the geographic block.
int geographicRowCount();
const LocalRow* localTable();
int localTableSize();
const LocalDatumRow* localDatumTable();
int localDatumTableSize();
const VerticalDatumRow* verticalDatumTable();
int verticalDatumTableSize();
const VerticalRow* verticalTable();
int verticalTableSize();
const CompoundRow* compoundTable();
int compoundTableSize();

// The ProjectionMethod id of a conversion method index 0..19; 0 for any other index.
int conversionMethodId(int methodIndex);
// True when `row` is a horizontal row without conversion and base row (a plain geographic one).
bool isGeographicRow(int row);
// The unit row of a coordinate system row; -1 for a row out of range.
int coordinateSystemUnitRow(int csRow);

// Lookups by EPSG code: the first row whose code equals `code`, -1 when none does or when the
// code is not greater than 0. findLocal and findLocalDatum never find a row (their codes are -1).
int findUnit(int code);
int findEllipsoid(int code);
int findPrimeMeridian(int code);
int findDatum(int code);
int findConversion(int code);
int findHorizontal(int code);
int findLocalDatum(int code);
int findLocal(int code);
int findVerticalDatum(int code);
int findVertical(int code);
int findCompound(int code);

// The EPSG code of an authority text: it must begin with exactly "EPSG::" (case-sensitive); the
// rest is a decimal integer (leading white space and one sign allowed, then digits, nothing
// after the last digit) from 1 to 32766. 0 for every other text.
int parseEpsgCode(const std::string& text);
// parseEpsgCode, but 32767 (user-defined) where that gives 0.
int epsgCodeOrUserDefined(const std::string& text);
// "EPSG::<code>"; empty for 32767 and for codes not greater than 0.
std::string epsgAuthority(int code);
// A copy with ASCII A-Z turned into a-z; every other byte unchanged.
std::string toLowerCopy(const std::string& text);
// The ProjectionMethod id of an EPSG coordinate operation method code; 0 for unknown codes.
int projectionMethodFromEpsg(int code);

// The one table of unit symbols, by EPSG unit code: "m" for the metres (9001, 9031), "ft" for
// every foot, "mi" for the statute and survey miles (9035, 9093), "nmi" for the nautical mile
// (9030), "deg" for the degrees (9102, 9122), ...; empty for a code without one (4326 is a
// system, not a unit). The interface shows them translated in the context "Units".
std::string unitAbbreviation(int epsgUnitCode);
// The symbol of a unit by its EPSG code; empty for units without an EPSG authority.
std::string unitAbbreviation(const CrsUnit& unit);

// Appends a copy of `system`, marked custom, to the process-wide user-defined list; a system of
// kind None is ignored. Start-up only: the list has no lock and is read without one afterwards.
void registerCustomCoordinateSystem(const CoordinateSystem& system);

// Every predefined system (local rows, horizontal rows, vertical rows, compound rows, in table
// order; compound systems bind their geoids now) followed by the user-defined ones in
// registration order. Builds thousands of values: call it to fill a list, not per item.
std::vector<CoordinateSystem> listCoordinateSystems();

}  // namespace orb
