/*
 * Turns the coordinate system records into WKT 1 text by building a tree of WktNode objects, which
 * CoordinateSystem::wkt prints from the root. The element writers nest like the records: a system
 * adds its datum, which adds its spheroid, and an AUTHORITY, where there is one, comes last in its
 * element. For projected systems the method id selects both the projection name and the list of
 * parameters, so these two tables have to be extended together. The writers keep no state between
 * calls.
 */
#include "crs/wkt_write.h"

#include "crs/crs_tables.h"

namespace orb {

namespace {

// Datum type numbers written whatever was read.
constexpr std::int32_t kLocalDatumType = 0;
constexpr std::int32_t kVerticalDatumType = 2005;

// PROJECTION names by method id (index = id). Ids 2 and 6 have no name in the OGC/ESRI dialect;
// the names given here are our own, and readers identify them by the EPSG method code of the
// AUTHORITY that is always written beside.
const char* const kProjectionNamesById[kProjectionMethodCount + 1] = {
    "",
    "Mercator_Auxiliary_Sphere",
    "Mercator_Spherical",
    "Krovak_North_Orientated",
    "Mercator_1SP",
    "Mercator_2SP",
    "Mercator_Variant_C",
    "Lambert_Conformal_Conic_1SP",
    "Lambert_Conformal_Conic_2SP",
    "Cassini_Soldner",
    "Transverse_Mercator",
    "Transverse_Mercator_South_Orientated",
    "Oblique_Stereographic",
    "Polar_Stereographic",
    "Hotine_Oblique_Mercator",
    "Oblique_Mercator",
    "Krovak",
    "Albers_Conic_Equal_Area",
    "LambertConicConformalWest",
    "PolarStereographicB",
    "PolarStereographicC",
};

// Pairs a parameter name with the member that holds its value. The pointer to member belongs to no
// particular record; writeProjectedCs applies it to the one being written. One slot may have
// different names in different methods: latitudeOfOrigin is "latitude_of_origin" in some lists and
// "latitude_of_center" in others.
struct NamedSlot {
    const char* name;
    double ProjectedCs::*slot;
};

// Parameter lists by method. Every method, 2 and 6 included, carries the slots it uses, so that
// no parameter value is lost in the text. The rectified grid angle is written under its OGC name,
// which GDAL and PROJ understand (they silently drop the misspelt form older files carry; the
// reader accepts both).
constexpr NamedSlot kNaturalOriginNoScale[] = {
    {"latitude_of_origin", &ProjectedCs::latitudeOfOrigin},
    {"central_meridian", &ProjectedCs::centralMeridian},
    {"false_easting", &ProjectedCs::falseEasting},
    {"false_northing", &ProjectedCs::falseNorthing},
};
// The general slots serve under this method's names: standardParallel1 holds the pseudo standard
// parallel. Methods 3 and 16 share the list, so only the PROJECTION element tells them apart in
// the text.
constexpr NamedSlot kKrovak[] = {
    {"longitude_of_center", &ProjectedCs::centralMeridian},
    {"latitude_of_center", &ProjectedCs::latitudeOfOrigin},
    {"azimuth", &ProjectedCs::azimuth},
    {"pseudo_standard_parallel_1", &ProjectedCs::standardParallel1},
    {"scale_factor", &ProjectedCs::scaleFactor},
    {"false_easting", &ProjectedCs::falseEasting},
    {"false_northing", &ProjectedCs::falseNorthing},
};
constexpr NamedSlot kNaturalOrigin[] = {
    {"latitude_of_origin", &ProjectedCs::latitudeOfOrigin},
    {"central_meridian", &ProjectedCs::centralMeridian},
    {"scale_factor", &ProjectedCs::scaleFactor},
    {"false_easting", &ProjectedCs::falseEasting},
    {"false_northing", &ProjectedCs::falseNorthing},
};
// Has no entry for latitudeOfOrigin or scaleFactor, so values in those slots do not reach the text
// for method 5.
constexpr NamedSlot kMercatorB[] = {
    {"standard_parallel_1", &ProjectedCs::standardParallel1},
    {"central_meridian", &ProjectedCs::centralMeridian},
    {"false_easting", &ProjectedCs::falseEasting},
    {"false_northing", &ProjectedCs::falseNorthing},
};
constexpr NamedSlot kMercatorC[] = {
    {"standard_parallel_1", &ProjectedCs::standardParallel1},
    {"central_meridian", &ProjectedCs::centralMeridian},
    {"latitude_of_origin", &ProjectedCs::latitudeOfOrigin},
    {"false_easting", &ProjectedCs::falseEasting},
    {"false_northing", &ProjectedCs::falseNorthing},
};
constexpr NamedSlot kLambert2SP[] = {
    {"latitude_of_origin", &ProjectedCs::latitudeOfOrigin},
    {"central_meridian", &ProjectedCs::centralMeridian},
    {"standard_parallel_1", &ProjectedCs::standardParallel1},
    {"standard_parallel_2", &ProjectedCs::standardParallel2},
    {"false_easting", &ProjectedCs::falseEasting},
    {"false_northing", &ProjectedCs::falseNorthing},
};
// The one list with rectifiedGridAngle; under any other method that slot is not written.
constexpr NamedSlot kHotine[] = {
    {"latitude_of_center", &ProjectedCs::latitudeOfOrigin},
    {"longitude_of_center", &ProjectedCs::centralMeridian},
    {"azimuth", &ProjectedCs::azimuth},
    {"rectified_grid_angle", &ProjectedCs::rectifiedGridAngle},
    {"scale_factor", &ProjectedCs::scaleFactor},
    {"false_easting", &ProjectedCs::falseEasting},
    {"false_northing", &ProjectedCs::falseNorthing},
};
constexpr NamedSlot kAlbers[] = {
    {"standard_parallel_1", &ProjectedCs::standardParallel1},
    {"standard_parallel_2", &ProjectedCs::standardParallel2},
    {"latitude_of_center", &ProjectedCs::latitudeOfOrigin},
    {"longitude_of_center", &ProjectedCs::centralMeridian},
    {"false_easting", &ProjectedCs::falseEasting},
    {"false_northing", &ProjectedCs::falseNorthing},
};

// A range that does not own its entries; end is one past the last. It may point at the lists above
// because they live as long as the program. The default, two null pointers, is an empty range over
// which a loop does nothing.
struct SlotList {
    const NamedSlot* begin = nullptr;
    const NamedSlot* end = nullptr;
};

// Takes the array by reference so that N is deduced from it: adding an entry to a list needs no
// count to be changed elsewhere.
template <std::size_t N>
SlotList listOf(const NamedSlot (&a)[N]) {
    return {a, a + N};
}

// Selects the list for a method id. A new method needs a case here as well as a name in
// kProjectionNamesById; without the case it would be written with no PARAMETER at all, and its
// values would be lost without an error.
SlotList parametersOf(int method) {
    switch (method) {
        case 1:
        case 2:
        case 9:
        case 19:
        case 20:
            return listOf(kNaturalOriginNoScale);
        case 3:
        case 16:
            return listOf(kKrovak);
        case 4:
        case 7:
        case 10:
        case 11:
        case 12:
        case 13:
        case 18:
            return listOf(kNaturalOrigin);
        case 5:
            return listOf(kMercatorB);
        case 6:
            return listOf(kMercatorC);
        case 8:
            return listOf(kLambert2SP);
        case 14:
        case 15:
            return listOf(kHotine);
        case 17:
            return listOf(kAlbers);
        default:
            return {};
    }
}

// An empty authority means that the record has none, and the element is then left out instead of
// being written with empty texts. Callers add this child last.
void appendAuthority(WktNode& node, const std::string& authority) {
    if (!authority.empty()) {
        node.addChild(writeAuthority(authority));
    }
}

}  // namespace

// Splits at the first "::". For "EPSG::4326" sep is 4, which gives "EPSG" and, from position 6,
// "4326".
WktNode writeAuthority(const std::string& authority) {
    WktNode node("AUTHORITY");
    const std::size_t sep = authority.find("::");
    if (sep == std::string::npos) {
        node.addText(authority, true);
        // Keeps the element at two values, because the reader refuses an AUTHORITY with only one.
        node.addText(std::string(), true);
    } else {
        node.addText(authority.substr(0, sep), true);
        node.addText(authority.substr(sep + 2), true);
    }
    return node;
}

WktNode writeUnit(const CrsUnit& unit) {
    WktNode node("UNIT");
    node.addText(unit.name, true);
    node.addReal(unit.factor);
    appendAuthority(node, unit.authority);
    return node;
}

WktNode writeSpheroid(const Spheroid& spheroid) {
    WktNode node("SPHEROID");
    node.addText(spheroid.name, true);
    node.addReal(spheroid.semiMajorAxis);
    node.addReal(spheroid.inverseFlattening);
    appendAuthority(node, spheroid.authority);
    return node;
}

WktNode writePrimeMeridian(const PrimeMeridian& primeMeridian) {
    WktNode node("PRIMEM");
    node.addText(primeMeridian.name, true);
    node.addReal(primeMeridian.longitude);
    appendAuthority(node, primeMeridian.authority);
    return node;
}

WktNode writeDatum(const Datum& datum) {
    WktNode node("DATUM");
    node.addText(datum.name, true);
    node.addChild(writeSpheroid(datum.spheroid));
    // The flag decides, not the values: seven zeros are written when the source had a TOWGS84, so
    // that reading the text again sets the flag again.
    if (datum.hasTowgs84) {
        WktNode towgs84("TOWGS84");
        for (double v : datum.towgs84) {
            towgs84.addReal(v);
        }
        node.addChild(towgs84);
    }
    appendAuthority(node, datum.authority);
    return node;
}

WktNode writeGeographicCs(const GeographicCs& geographic) {
    WktNode node("GEOGCS");
    node.addText(geographic.name, true);
    node.addChild(writeDatum(geographic.datum));
    // The meridian is stored in the datum record, but WKT places it beside DATUM. It is written
    // even when the datum has an authority, because a reader that finds no PRIMEM assumes
    // Greenwich and would change a datum such as Lisbon 1890 (Lisbon).
    node.addChild(writePrimeMeridian(geographic.datum.primeMeridian));
    node.addChild(writeUnit(geographic.angularUnit));
    appendAuthority(node, geographic.authority);
    return node;
}

WktNode writeProjection(int method) {
    WktNode node("PROJECTION");
    // Guards the table index; an id outside 1 to kProjectionMethodCount gets an empty name.
    // Raising the count without adding a name would leave a null pointer at the end of the table,
    // which this test does not catch.
    const bool known = method >= 1 && method <= kProjectionMethodCount;
    node.addText(known ? kProjectionNamesById[method] : "", true);
    appendAuthority(node, epsgAuthority(epsgMethodCode(method)));
    return node;
}

WktNode writeParameter(const std::string& name, double value) {
    WktNode node("PARAMETER");
    node.addText(name, true);
    node.addReal(value);
    return node;
}

WktNode writeProjectedCs(const ProjectedCs& projected) {
    // Method 0 marks a geographic system. Only the nested geographic record is written then; the
    // name, unit and authority of the projected record itself do not appear in the text.
    if (projected.method == 0) {
        return writeGeographicCs(projected.geographic);
    }
    WktNode node("PROJCS");
    node.addText(projected.name, true);
    node.addChild(writeGeographicCs(projected.geographic));
    node.addChild(writeProjection(projected.method));
    const SlotList params = parametersOf(projected.method);
    for (const NamedSlot* p = params.begin; p != params.end; ++p) {
        // Applies the entry's member pointer to this record. Method 10, for example, yields five
        // PARAMETER elements, from latitude_of_origin to false_northing, in list order.
        node.addChild(writeParameter(p->name, projected.*(p->slot)));
    }
    node.addChild(writeUnit(projected.unit));
    appendAuthority(node, projected.authority);
    return node;
}

WktNode writeLocalDatum(const LocalDatum& datum) {
    WktNode node("LOCAL_DATUM");
    node.addText(datum.name, true);
    node.addInteger(kLocalDatumType);
    appendAuthority(node, datum.authority);
    return node;
}

WktNode writeLocalCs(const LocalCs& local) {
    WktNode node("LOCAL_CS");
    node.addText(local.name, true);
    node.addChild(writeLocalDatum(local.datum));
    node.addChild(writeUnit(local.unit));
    appendAuthority(node, local.authority);
    return node;
}

WktNode writeVerticalDatum(const VerticalDatum& datum) {
    WktNode node("VERT_DATUM");
    node.addText(datum.name, true);
    node.addInteger(kVerticalDatumType);
    appendAuthority(node, datum.authority);
    return node;
}

// As in the other writers, table indices stay out of the text; a reader has to find the row again
// by authority or name.
WktNode writeVerticalCs(const VerticalCs& vertical) {
    WktNode node("VERT_CS");
    node.addText(vertical.name, true);
    node.addChild(writeVerticalDatum(vertical.datum));
    node.addChild(writeUnit(vertical.unit));
    appendAuthority(node, vertical.authority);
    return node;
}

// The kind decides which members are read; for a single system the other records are ignored,
// whatever they hold. Any other kind, None included, gives an empty string, which init does not
// accept back.
std::string CoordinateSystem::wkt() const {
    switch (kind) {
        case Local:
            return writeLocalCs(local).toString();
        case Horizontal:
            return writeProjectedCs(horizontal).toString();
        case Vertical:
            return writeVerticalCs(vertical).toString();
        case Compound: {
            WktNode node("COMPD_CS");
            node.addText(compoundName, true);
            // The horizontal part comes first and may be a GEOGCS or a PROJCS, depending on its
            // method. The compound name and authority belong to the outer element and are
            // independent of those of the two parts.
            node.addChild(writeProjectedCs(horizontal));
            node.addChild(writeVerticalCs(vertical));
            appendAuthority(node, compoundAuthority);
            return node.toString();
        }
        default:
            return {};
    }
}

}  // namespace orb
