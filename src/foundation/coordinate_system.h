#pragma once

#include <cstdint>
#include <string>

// The coordinate reference system record that chunks, reference data, shapes, exports and the
// scripting layer hold by value. This header fixes the record and its value semantics only; WKT
// and EPSG parsing, output and transformations belong to the coordinate reference system module.
//
// Conventions of every part: text members are UTF-8 strings, empty by default; 32-bit codes and
// indices are -1 when absent; unit factors and other reals are 0 by default.
//
// Value semantics: copies are member-wise and independent of their source (an allocation failure
// in the middle of a copy releases what was already copied). Move assignment exchanges every
// string with the source's, so the source keeps a valid record holding the target's former
// strings, and copies every number and flag; it never allocates.

// A unit of measure inside a part.
struct CrsUnit {
    std::string name;
    // Metres per unit for a linear unit, radians per unit for an angular one; 0 = undefined.
    double factor = 0;
    std::string authority;
    // Row of the unit in the built-in unit table, -1 none.
    std::int32_t index = -1;

    CrsUnit() = default;
    CrsUnit(const CrsUnit&) = default;
    CrsUnit(CrsUnit&&) noexcept = default;
    CrsUnit& operator=(const CrsUnit&) = default;
    CrsUnit& operator=(CrsUnit&& other) noexcept;
    ~CrsUnit() = default;
};

// A horizontal geodetic datum with its spheroid and prime meridian.
struct Datum {
    std::string name;
    std::string spheroidName;
    double semiMajorAxis = 0;      // metres
    double inverseFlattening = 0;  // 1/f
    std::string spheroidAuthority;
    std::int32_t spheroidCode = -1;
    std::string primeMeridianName;
    double primeMeridianLongitude = 0;  // degrees east of Greenwich
    std::string primeMeridianAuthority;
    std::int32_t primeMeridianCode = -1;
    bool hasTowgs84 = false;
    // dx, dy, dz (metres), three rotations (arc-seconds), scale (parts per million).
    double towgs84[7] = {};
    std::string authority;
    std::int32_t code = -1;

    Datum() = default;
    Datum(const Datum&) = default;
    Datum(Datum&&) noexcept = default;
    Datum& operator=(const Datum&) = default;
    Datum& operator=(Datum&& other) noexcept;
    ~Datum() = default;
};

class CoordinateSystem {
  public:
    // Values of `kind`.
    enum Kind : std::int32_t {
        None = 0,
        Local = 1,       // LOCAL_CS
        Horizontal = 2,  // GEOGCS or PROJCS
        Vertical = 3,    // VERT_CS
        Compound = 4,    // COMPD_CS
    };

    // Number of projection parameters of a horizontal part.
    static constexpr int kProjectionParameterCount = 9;

    // A local engineering system (kind Local).
    struct LocalPart {
        std::string name;
        std::string datumName;
        std::string datumAuthority;
        std::int32_t datumCode = -1;
        CrsUnit unit;
        std::string authority;
        std::int32_t code = -1;

        LocalPart() = default;
        LocalPart(const LocalPart&) = default;
        LocalPart(LocalPart&&) noexcept = default;
        LocalPart& operator=(const LocalPart&) = default;
        LocalPart& operator=(LocalPart&& other) noexcept;
        ~LocalPart() = default;
    };

    // The geographic system under a horizontal part.
    struct GeographicPart {
        std::string name;
        Datum datum;
        CrsUnit angularUnit;
        std::string authority;
        std::int32_t code = -1;

        GeographicPart() = default;
        GeographicPart(const GeographicPart&) = default;
        GeographicPart(GeographicPart&&) noexcept = default;
        GeographicPart& operator=(const GeographicPart&) = default;
        GeographicPart& operator=(GeographicPart&& other) noexcept;
        ~GeographicPart() = default;
    };

    // A geographic or projected system (kinds Horizontal and Compound).
    struct HorizontalPart {
        // Name of the projected system, or of the geographic one when there is no projection.
        std::string name;
        GeographicPart geographic;
        CrsUnit linearUnit;
        std::string authority;
        std::int32_t code = -1;
        // Projection method, 0 = geographic (no projection).
        std::int32_t method = 0;
        double parameters[kProjectionParameterCount] = {};

        HorizontalPart() = default;
        HorizontalPart(const HorizontalPart&) = default;
        HorizontalPart(HorizontalPart&&) noexcept = default;
        HorizontalPart& operator=(const HorizontalPart&) = default;
        HorizontalPart& operator=(HorizontalPart&& other) noexcept;
        ~HorizontalPart() = default;
    };

    // A vertical system (kinds Vertical and Compound).
    struct VerticalPart {
        std::string name;
        std::string verticalDatumName;
        std::string verticalDatumAuthority;
        std::int32_t verticalDatumCode = -1;
        // The geoid grid that realises the datum, -1 none.
        std::int32_t geoidIndex = -1;
        CrsUnit unit;
        std::string authority;
        std::int32_t code = -1;

        VerticalPart() = default;
        VerticalPart(const VerticalPart&) = default;
        VerticalPart(VerticalPart&&) noexcept = default;
        VerticalPart& operator=(const VerticalPart&) = default;
        VerticalPart& operator=(VerticalPart&& other) noexcept;
        ~VerticalPart() = default;
    };

    // Which parts carry meaning; one of Kind. The other parts keep their defaults.
    std::int32_t kind = None;
    LocalPart local;            // kind Local
    HorizontalPart horizontal;  // kinds Horizontal and Compound
    VerticalPart vertical;      // kinds Vertical and Compound
    std::string compoundName;
    std::int32_t compoundCode = -1;  // authority code of a compound system
    std::string compoundAuthority;
    // The system counts as known even without an authority code.
    bool custom = false;

    // The empty record: kind None, every string empty, every code and index -1, every real 0.
    CoordinateSystem() = default;
    CoordinateSystem(const CoordinateSystem&) = default;
    CoordinateSystem(CoordinateSystem&&) noexcept = default;
    CoordinateSystem& operator=(const CoordinateSystem&) = default;
    CoordinateSystem& operator=(CoordinateSystem&& other) noexcept;
    ~CoordinateSystem() = default;
};
