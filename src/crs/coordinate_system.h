#pragma once

// The coordinate reference system value and its nested records.
//
// Conventions of every record:
// - Texts are byte strings (UTF-8 as read), empty by default. Reals are 64-bit, 0 by default.
// - `authority` is the authority name, "::" and the code (for example "EPSG::4326"); empty when
//   the record names no authority. The numeric EPSG code is read from it (crs_tables.h) and never
//   stored apart.
// - `index` is the row of the matching entry of the built-in table of that kind of record, or
//   -1 when the record matches no built-in row. It is not an EPSG code.
//
// Value semantics: copies are member-wise and independent of their source. Move assignment
// exchanges every string with the source's (the source keeps a complete, valid record holding
// the target's former strings) and copies every number and flag; it never allocates.
//
// Members whose definitions live in other files of this module are grouped below by file:
// crs_tables.cpp (tables, EPSG codes), geoid.cpp (geoid binding), projections.cpp (arithmetic),
// geokeys.cpp (GeoTIFF keys), wkt_read.cpp, wkt_write.cpp and proj4_text.cpp (texts).
//
// Threads: a CoordinateSystem is a plain value: its const members may run on many threads at once
// (the arithmetic keeps its memos per thread and the geoid registry locks itself); one thread at a
// time changes it. Fails: reading members give false and leave the kind unchanged; the arithmetic
// throws the errors of projections.h.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb {

// The map projection methods by id; each is bound to an EPSG coordinate operation method code
// (`epsgMethodCode`). The `method` field of a horizontal part stores these numbers.
enum class ProjectionMethod : std::int32_t {
    None = 0,  // geographic: no projection
    PseudoMercator = 1,
    MercatorSpherical = 2,
    KrovakNorthOrientated = 3,
    MercatorA = 4,
    MercatorB = 5,
    MercatorC = 6,
    LambertConicConformal1SP = 7,
    LambertConicConformal2SP = 8,
    CassiniSoldner = 9,
    TransverseMercator = 10,
    TransverseMercatorSouthOrientated = 11,
    ObliqueStereographic = 12,
    PolarStereographicA = 13,
    HotineObliqueMercatorA = 14,
    HotineObliqueMercatorB = 15,
    Krovak = 16,
    AlbersEqualArea = 17,
    LambertConicConformalWest = 18,
    PolarStereographicB = 19,
    PolarStereographicC = 20,
};

// Highest projection method id.
constexpr std::int32_t kProjectionMethodCount = 20;

// EPSG coordinate operation method code of a projection method id; 0 for any id outside 1..20.
int epsgMethodCode(int method);

// A unit of measure.
struct CrsUnit {
    std::string name;
    // Metres per unit (linear) or radians per unit (angular); 0 means undefined.
    double factor = 0;
    std::string authority;
    std::int32_t index = -1;  // row of the 67-row unit table

    CrsUnit() = default;
    CrsUnit(const CrsUnit&) = default;
    CrsUnit(CrsUnit&&) noexcept = default;
    CrsUnit& operator=(const CrsUnit&) = default;
    CrsUnit& operator=(CrsUnit&& other) noexcept;
    ~CrsUnit() = default;

    // crs_tables.cpp: the record of a unit table row (default record for a row out of range);
    // the EPSG code of `authority` (0 when it carries none).
    static CrsUnit fromTable(int row);
    int epsgCode() const;
};

// A prime meridian.
struct PrimeMeridian {
    std::string name;
    double longitude = 0;  // degrees east of Greenwich
    std::string authority;
    std::int32_t index = -1;  // row of the 14-row prime meridian table

    PrimeMeridian() = default;
    PrimeMeridian(const PrimeMeridian&) = default;
    PrimeMeridian(PrimeMeridian&&) noexcept = default;
    PrimeMeridian& operator=(const PrimeMeridian&) = default;
    PrimeMeridian& operator=(PrimeMeridian&& other) noexcept;
    ~PrimeMeridian() = default;

    static PrimeMeridian fromTable(int row);  // crs_tables.cpp
};

// The ellipsoid.
struct Spheroid {
    std::string name;
    double semiMajorAxis = 0;  // metres
    // 1/f as written in WKT; the geodetic code takes a value of 1 or less as f itself.
    double inverseFlattening = 0;
    std::string authority;
    std::int32_t index = -1;  // row of the 53-row ellipsoid table

    Spheroid() = default;
    Spheroid(const Spheroid&) = default;
    Spheroid(Spheroid&&) noexcept = default;
    Spheroid& operator=(const Spheroid&) = default;
    Spheroid& operator=(Spheroid&& other) noexcept;
    ~Spheroid() = default;

    static Spheroid fromTable(int row);  // crs_tables.cpp
    int epsgCode() const;                // crs_tables.cpp
};

// The horizontal geodetic datum. The prime meridian is held here although WKT writes PRIMEM
// beside DATUM.
struct Datum {
    std::string name;
    Spheroid spheroid;
    PrimeMeridian primeMeridian;
    bool hasTowgs84 = false;
    // dx, dy, dz (metres), rx, ry, rz (arc-seconds, position vector), scale difference (ppm).
    std::array<double, 7> towgs84 = {};
    std::string authority;
    std::int32_t index = -1;  // row of the 500-row datum table

    Datum() = default;
    Datum(const Datum&) = default;
    Datum(Datum&&) noexcept = default;
    Datum& operator=(const Datum&) = default;
    Datum& operator=(Datum&& other) noexcept;
    ~Datum() = default;

    // True when the semi-major axis or the inverse flattening is not 0 (a NaN counts as not 0).
    bool hasSpheroid() const;

    static Datum fromTable(int row);  // crs_tables.cpp
    int epsgCode() const;             // crs_tables.cpp
    // projections.cpp: the Helmert matrix from this datum's geocentric frame to WGS 84; false
    // (matrix untouched) without TOWGS84 parameters.
    [[nodiscard]] bool toWgs84(Matrix4x4& m) const;
    bool canTransformToWgs84() const;
};

// A geographic system (GEOGCS).
struct GeographicCs {
    std::string name;
    Datum datum;
    CrsUnit angularUnit;  // unit of longitudes and latitudes
    std::string authority;
    std::int32_t index = -1;  // a geographic row of the 5068-row horizontal table

    GeographicCs() = default;
    GeographicCs(const GeographicCs&) = default;
    GeographicCs(GeographicCs&&) noexcept = default;
    GeographicCs& operator=(const GeographicCs&) = default;
    GeographicCs& operator=(GeographicCs&& other) noexcept;
    ~GeographicCs() = default;

    static GeographicCs fromTable(int row);  // crs_tables.cpp
};

// The horizontal part: a projected system, or a geographic one when `method` is 0.
// Angular parameters are in `geographic.angularUnit`, false easting and northing in `unit`.
struct ProjectedCs {
    std::string name;  // PROJCS name, or the GEOGCS name when `method` is 0
    GeographicCs geographic;
    CrsUnit unit;  // linear unit; the angular unit again for a geographic system
    std::string authority;
    std::int32_t index = -1;        // row of the 5068-row horizontal table
    std::int32_t method = 0;        // ProjectionMethod id, 0 none
    double latitudeOfOrigin = 0;    // slot 0
    double centralMeridian = 0;     // slot 1
    double scaleFactor = 0;         // slot 2
    double falseEasting = 0;        // slot 3
    double falseNorthing = 0;       // slot 4
    double standardParallel1 = 0;   // slot 5
    double standardParallel2 = 0;   // slot 6
    double azimuth = 0;             // slot 7
    double rectifiedGridAngle = 0;  // slot 8

    // Number of parameter slots.
    static constexpr int kParameterCount = 9;

    ProjectedCs() = default;
    ProjectedCs(const ProjectedCs&) = default;
    ProjectedCs(ProjectedCs&&) noexcept = default;
    ProjectedCs& operator=(const ProjectedCs&) = default;
    ProjectedCs& operator=(ProjectedCs&& other) noexcept;
    ~ProjectedCs() = default;

    // The parameter of a slot 0..8 (order above); nullptr for any other slot.
    double* parameter(int slot);
    const double* parameter(int slot) const;

    static ProjectedCs fromTable(int row);  // crs_tables.cpp
};

// A local datum (LOCAL_DATUM). `index` is 0 for the built-in "Local Datum", else -1.
struct LocalDatum {
    std::string name;
    std::string authority;
    std::int32_t index = -1;

    LocalDatum() = default;
    LocalDatum(const LocalDatum&) = default;
    LocalDatum(LocalDatum&&) noexcept = default;
    LocalDatum& operator=(const LocalDatum&) = default;
    LocalDatum& operator=(LocalDatum&& other) noexcept;
    ~LocalDatum() = default;

    static LocalDatum fromTable(int row);  // crs_tables.cpp
};

// A vertical datum (VERT_DATUM).
struct VerticalDatum {
    std::string name;
    std::string authority;
    std::int32_t index = -1;  // row of the 173-row vertical datum table
    // Geoid registry slot serving this datum, -1 none; set only by CoordinateSystem::bindGeoid.
    std::int32_t geoidIndex = -1;

    VerticalDatum() = default;
    VerticalDatum(const VerticalDatum&) = default;
    VerticalDatum(VerticalDatum&&) noexcept = default;
    VerticalDatum& operator=(const VerticalDatum&) = default;
    VerticalDatum& operator=(VerticalDatum&& other) noexcept;
    ~VerticalDatum() = default;

    static VerticalDatum fromTable(int row);  // crs_tables.cpp
};

// A local engineering system (LOCAL_CS).
struct LocalCs {
    std::string name;
    LocalDatum datum;
    CrsUnit unit;  // linear unit of the local axes
    std::string authority;
    std::int32_t index = -1;  // row of the 3-row local system table

    LocalCs() = default;
    LocalCs(const LocalCs&) = default;
    LocalCs(LocalCs&&) noexcept = default;
    LocalCs& operator=(const LocalCs&) = default;
    LocalCs& operator=(LocalCs&& other) noexcept;
    ~LocalCs() = default;

    static LocalCs fromTable(int row);  // crs_tables.cpp
};

// A vertical system (VERT_CS).
struct VerticalCs {
    std::string name;
    VerticalDatum datum;
    CrsUnit unit;  // unit of heights
    std::string authority;
    std::int32_t index = -1;  // row of the 184-row vertical system table

    VerticalCs() = default;
    VerticalCs(const VerticalCs&) = default;
    VerticalCs(VerticalCs&&) noexcept = default;
    VerticalCs& operator=(const VerticalCs&) = default;
    VerticalCs& operator=(VerticalCs&& other) noexcept;
    ~VerticalCs() = default;

    static VerticalCs fromTable(int row);  // crs_tables.cpp
};

// One coordinate reference system, held by value everywhere. Every part is always present;
// `kind` says which parts carry meaning. Copying copies every part, meaningful or not.
class CoordinateSystem {
  public:
    // Values of `kind`.
    enum Kind : std::int32_t {
        None = 0,        // no system
        Local = 1,       // LOCAL_CS
        Horizontal = 2,  // GEOGCS or PROJCS
        Vertical = 3,    // VERT_CS
        Compound = 4,    // COMPD_CS of the horizontal and the vertical part
    };

    std::int32_t kind = None;
    LocalCs local;           // kind Local
    ProjectedCs horizontal;  // kinds Horizontal and Compound
    VerticalCs vertical;     // kinds Vertical and Compound
    std::string compoundName;
    std::int32_t compoundIndex = -1;  // row of the 154-row compound table
    std::string compoundAuthority;
    // One of the user-defined systems registered at start-up; counts as known.
    bool custom = false;

    // The empty system: kind None, texts empty, reals 0, every index -1, custom false.
    CoordinateSystem() = default;
    CoordinateSystem(const CoordinateSystem&) = default;
    CoordinateSystem(CoordinateSystem&&) noexcept = default;
    CoordinateSystem& operator=(const CoordinateSystem&) = default;
    CoordinateSystem& operator=(CoordinateSystem&& other) noexcept;
    ~CoordinateSystem() = default;

    // --- Kind tests and accessors (none can fail) ---
    bool isValid() const { return kind != None; }
    bool isLocal() const { return kind == Local; }
    bool isHorizontal() const { return kind == Horizontal; }
    bool isVertical() const { return kind == Vertical; }
    bool isCompound() const { return kind == Compound; }
    // Horizontal or compound with method 0 / with a method.
    bool isGeographic() const;
    bool isProjected() const;
    // horizontal.method for Horizontal and Compound, else 0.
    int projectionMethod() const;
    // Name / authority of the kind's own record (compoundName for Compound); empty for None.
    std::string name() const;
    std::string authority() const;
    // True when `custom`, or when the kind's own record has a built-in row (index >= 0).
    bool isKnown() const;
    // The horizontal datum, whatever the kind.
    Datum& datum() { return horizontal.geographic.datum; }
    const Datum& datum() const { return horizontal.geographic.datum; }
    // The kind's unit (horizontal.unit for Horizontal and Compound); undefined unit for None.
    CrsUnit unit() const;

    // --- Modifiers ---
    // Compound becomes Horizontal (only `kind` changes); other kinds unchanged.
    void removeVertical();
    // Horizontal and Compound: the horizontal part becomes its base geographic system (method
    // 0, name, unit, authority and index from `geographic`); parameters and kind stay.
    void makeGeographic();

    // --- Construction from text (wkt_read.cpp) ---
    // The empty system, then init(text); a text that cannot be read leaves kind None.
    explicit CoordinateSystem(const std::string& text);
    // "LOCAL", "EPSG::<code>", "EPSG::<horizontal>+<vertical>" or WKT 1; false when the text
    // cannot be read (kind unchanged then, parts possibly half filled). Never throws.
    [[nodiscard]] bool init(const std::string& text);
    [[nodiscard]] bool initFromWkt(const std::string& text);
    // Reads a text file (UTF-8 path), drops its line feeds and calls init; false when the file
    // cannot be opened or read.
    [[nodiscard]] bool load(const std::string& path);

    // --- Built-in tables (crs_tables.cpp) ---
    [[nodiscard]] bool initFromEpsg(const std::string& text);
    [[nodiscard]] bool initLocal(int row);
    [[nodiscard]] bool initHorizontalFromTable(int row);
    [[nodiscard]] bool setVerticalFromTable(int row);
    [[nodiscard]] bool initCompoundFromTable(int row);
    // As unit(), but a geographic system gives the metre / the degree.
    CrsUnit distanceUnit() const;
    CrsUnit coordinateUnit() const;

    // --- Geoid (geoid.cpp) ---
    // Compound only: binds vertical.datum.geoidIndex to the matching geoid grid; true when one
    // was found.
    [[nodiscard]] bool bindGeoid();

    // --- Arithmetic (projections.cpp) ---
    // Geodetic latitude/longitude (degrees) to easting/northing (metres, false origin included),
    // meridian convergence (degrees) and point scale; 0, 0, 0, 1 for method 0 (no projection).
    // Throws InvalidProjection (projections.h), outputs untouched, when the projection cannot be
    // set up or its method id is unknown.
    void projectGeodetic(double latitude, double longitude, double& x, double& y,
                         double& convergence, double& scale) const;
    // The inverse, with the same errors.
    void unprojectGeodetic(double x, double y, double& latitude, double& longitude,
                           double& convergence, double& scale) const;
    // Geocentric point to system coordinates and back; a compound system throws
    // vertical_datum_missing or vertical_datum_range, any system InvalidProjection as above.
    vector3<double> project(const vector3<double>& geocentric) const;
    vector3<double> unproject(const vector3<double>& point) const;
    // Metres per x and per y unit at a point in system coordinates / at a geocentric point.
    std::pair<double, double> metersPerUnit(const vector2<double>& point) const;
    std::pair<double, double> metersPerUnitAt(const vector3<double>& geocentric) const;
    // A longitude of this geographic system (its angular unit) moved by whole turns to within
    // half a turn of `centre`, so that a site across 180° E keeps one unbroken range (180.1, not
    // -179.9, beside 179.9). Unchanged in other systems and for a NaN centre.
    double longitudeNear(double longitude, double centre) const;
    // Between two geographic systems the longitude keeps the turn it was given in (datum shifts
    // move it by seconds), so that 180.1 stays 180.1.
    static vector3<double> transform(const vector3<double>& point, const CoordinateSystem& source,
                                     const CoordinateSystem& target);
    static vector2<double> transform2d(const vector2<double>& point, const CoordinateSystem& source,
                                       const CoordinateSystem& target);
    // Extent {minX, minY, maxX, maxY}; box {minX, minY, minZ, maxX, maxY, maxZ}.
    static std::array<double, 4> transformExtent(const std::array<double, 4>& extent,
                                                 const CoordinateSystem& source,
                                                 const CoordinateSystem& target);
    static std::array<double, 6> transformBox(const std::array<double, 6>& box,
                                              const CoordinateSystem& source,
                                              const CoordinateSystem& target);
    // Geocentric to a local east-north-up frame (grid-aligned for projected systems).
    Matrix4x4 localframe(const vector3<double>& geocentric) const;
    // First-order linearisation of project at a geocentric point.
    Matrix4x4 localTransform(const vector3<double>& geocentric) const;
    // The same with its longitudes within half a turn of `longitudeCentre` (longitudeNear).
    Matrix4x4 localTransformNear(const vector3<double>& geocentric, double longitudeCentre) const;
    // Source coordinates to target coordinates, linearised at a point in source coordinates.
    static Matrix4x4 localTransformTo(const vector3<double>& point, const CoordinateSystem& source,
                                      const CoordinateSystem& target);

    // --- Texts ---
    // WKT 1 of the system; empty for kind None (wkt_write.cpp).
    std::string wkt() const;
    // One-line PROJ.4 definition of the horizontal part; empty unless Horizontal or Compound
    // (proj4_text.cpp).
    std::string proj4() const;
    // Multi-line readable summary, each line ending in a line feed; empty for None and
    // Vertical (proj4_text.cpp).
    std::string description() const;

    // --- GeoTIFF keys (geokeys.cpp) ---
    // Horizontal and compound systems only; false (outputs untouched) for the other kinds.
    [[nodiscard]] bool toGeoKeys(std::vector<std::uint16_t>& keys, std::vector<double>& doubles,
                                 std::string& ascii) const;
    // False when no usable system can be built (the system may then be partly changed).
    [[nodiscard]] bool fromGeoKeys(const std::vector<std::uint16_t>& keys,
                                   const std::vector<double>& doubles, const std::string& ascii);
};

// Exact equality (no tolerance; NaN never equal). A record with a non-empty authority equals
// exactly the records with the same authority text; without one, its index, name and own
// members are compared. `geoidIndex` and `custom` never count.
bool operator==(const CoordinateSystem& a, const CoordinateSystem& b);
inline bool operator!=(const CoordinateSystem& a, const CoordinateSystem& b) {
    return !(a == b);
}

// The same rule on single records, for callers that compare parts (datum transforms, geoids).
bool operator==(const CrsUnit& a, const CrsUnit& b);
bool operator==(const PrimeMeridian& a, const PrimeMeridian& b);
bool operator==(const Spheroid& a, const Spheroid& b);
bool operator==(const Datum& a, const Datum& b);
bool operator==(const GeographicCs& a, const GeographicCs& b);
bool operator==(const ProjectedCs& a, const ProjectedCs& b);
bool operator==(const LocalDatum& a, const LocalDatum& b);
bool operator==(const VerticalDatum& a, const VerticalDatum& b);
bool operator==(const LocalCs& a, const LocalCs& b);
bool operator==(const VerticalCs& a, const VerticalCs& b);

}  // namespace orb
