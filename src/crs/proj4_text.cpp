// CoordinateSystem::proj4 and CoordinateSystem::description.

#include <algorithm>
#include <cmath>
#include <locale>
#include <numbers>
#include <sstream>

#include "crs/coordinate_system.h"
#include "crs/crs_tables.h"

namespace orb {

namespace {

// Significant digits of the two texts.
constexpr int kProj4Precision = 16;
constexpr int kDescriptionPrecision = 9;

// UTM: scale factor, false easting (metres), southern false northing (metres).
constexpr double kUtmScale = 0.9996;
constexpr double kUtmFalseEasting = 500000;
constexpr double kUtmSouthFalseNorthing = 10000000;
constexpr int kUtmFirstZone = 1;
constexpr int kUtmLastZone = 60;

std::ostringstream classicStream(int precision) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(precision);
    return out;
}

// ---- Description ----------------------------------------------------------------------------

struct Label {
    const char* text;
    int slot;
};

struct MethodText {
    const char* name;
    Label labels[7];
    int count;
};

constexpr const char* kLatNat = "    Latitude of natural origin: ";
constexpr const char* kLonNat = "    Longitude of natural origin: ";
constexpr const char* kFe = "    False easting: ";
constexpr const char* kFn = "    False northing: ";
constexpr const char* kScaleNat = "    Scale factor at natural origin: ";
constexpr const char* kLatSp1 = "    Latitude of 1st standard parallel: ";
constexpr const char* kLatFalse = "    Latitude of false origin: ";
constexpr const char* kLonFalse = "    Longitude of false origin: ";
constexpr const char* kLatFirst = "    Latitude of first standard parallel: ";
constexpr const char* kLatSecond = "    Latitude of second standard parallel: ";
constexpr const char* kEastFalse = "    Easting of false origin: ";
constexpr const char* kNorthFalse = "    Northing of false origin: ";
constexpr const char* kEastAtFalse = "    Easting at false origin: ";
constexpr const char* kNorthAtFalse = "    Northing at false origin: ";
constexpr const char* kLatCentre = "    Latitude of projection centre: ";
constexpr const char* kLonCentre = "    Longitude of projection centre: ";
constexpr const char* kLonOrigin = "    Longitude of origin: ";
constexpr const char* kLatStd = "    Latitude of standard parallel: ";

#define ORB_NATURAL_NO_SCALE {{kLatNat, 0}, {kLonNat, 1}, {kFe, 3}, {kFn, 4}}, 4
#define ORB_NATURAL {{kLatNat, 0}, {kLonNat, 1}, {kScaleNat, 2}, {kFe, 3}, {kFn, 4}}, 5
#define ORB_KROVAK                                          \
    {{kLatCentre, 0},                                       \
     {kLonOrigin, 1},                                       \
     {"    Co-latitude of cone axis: ", 7},                 \
     {"    Latitude of pseudo standard parallel: ", 5},     \
     {"    Scale factor on pseudo standard parallel: ", 2}, \
     {kFe, 3},                                              \
     {kFn, 4}},                                             \
        7

// Method names and parameter lines by method id (index = id).
const MethodText kMethodTexts[kProjectionMethodCount + 1] = {
    {"", {}, 0},
    {"Popular Visualisation Pseudo Mercator", ORB_NATURAL_NO_SCALE},
    {"Mercator (Spherical)", ORB_NATURAL_NO_SCALE},
    {"Krovak (North Orientated)", ORB_KROVAK},
    {"Mercator (variant A)", ORB_NATURAL},
    {"Mercator (variant B)", {{kLatSp1, 5}, {kLonNat, 1}, {kFe, 3}, {kFn, 4}}, 4},
    {"Mercator (variant C)",
     {{kLatSp1, 5}, {kLonNat, 1}, {kLatFalse, 0}, {kEastAtFalse, 3}, {kNorthAtFalse, 4}},
     5},
    {"Lambert Conic Conformal (1SP)", ORB_NATURAL},
    {"Lambert Conic Conformal (2SP)",
     {{kLatFalse, 0},
      {kLonFalse, 1},
      {kLatFirst, 5},
      {kLatSecond, 6},
      {kEastFalse, 3},
      {kNorthFalse, 4}},
     6},
    {"Cassini-Soldner", ORB_NATURAL_NO_SCALE},
    {"Transverse Mercator",
     {{kLatNat, 0},
      {kLonNat, 1},
      {kScaleNat, 2},
      {"    False Easting: ", 3},
      {"    False Northing: ", 4}},
     5},
    {"Transverse Mercator (South Oriented)", ORB_NATURAL},
    {"Oblique Stereographic", ORB_NATURAL},
    {"Polar Stereographic (variant A)", ORB_NATURAL},
    {"Hotine Oblique Mercator (variant A)",
     {{kLatCentre, 0},
      {kLonCentre, 1},
      {"    Azimuth of initial line: ", 7},
      {"    Angle from Rectified to Skew Grid: ", 8},
      {"    Scale factor on initial line: ", 2},
      {kFe, 3},
      {kFn, 4}},
     7},
    {"Hotine Oblique Mercator (variant B)",
     {{kLatCentre, 0},
      {kLonCentre, 1},
      {"    Azimuth of initial line: ", 7},
      {"    Angle from Rectified to Skew Grid: ", 8},
      {"    Scale factor on initial line: ", 2},
      {"    Easting at projection centre: ", 3},
      {"    Northing at projection centre: ", 4}},
     7},
    {"Krovak", ORB_KROVAK},
    {"Albers Equal Area",
     {{kLatFirst, 5},
      {kLatSecond, 6},
      {kLatFalse, 0},
      {kLonFalse, 1},
      {kEastFalse, 3},
      {kNorthFalse, 4}},
     6},
    {"Lambert Conic Conformal (West)", ORB_NATURAL},
    {"Polar Stereographic (variant B)", {{kLatStd, 0}, {kLonOrigin, 1}, {kFe, 3}, {kFn, 4}}, 4},
    {"Polar Stereographic (variant C)",
     {{kLatStd, 0}, {kLonOrigin, 1}, {kEastAtFalse, 3}, {kNorthAtFalse, 4}},
     4},
};

#undef ORB_NATURAL_NO_SCALE
#undef ORB_NATURAL
#undef ORB_KROVAK

void nameLine(std::ostream& out, const char* label, const std::string& name,
              const std::string& authority) {
    out << label << name;
    if (!authority.empty()) {
        out << " (" << authority << ")";
    }
    out << '\n';
}

// ---- PROJ.4 ---------------------------------------------------------------------------------

struct CodeName {
    int code;
    const char* name;
};

constexpr CodeName kEllipsoidNames[] = {
    {7001, "airy"},   {7002, "mod_airy"}, {7003, "aust_SA"}, {7004, "bessel"},  {7006, "bess_nam"},
    {7008, "clrk66"}, {7015, "evrst30"},  {7016, "evrstSS"}, {7018, "evrst48"}, {7019, "GRS80"},
    {7022, "intl"},   {7024, "krass"},    {7025, "WGS66"},   {7030, "WGS84"},   {7034, "clrk80"},
    {7036, "GRS67"},  {7043, "WGS72"},    {7044, "evrst56"}, {7047, "sphere"},  {7049, "IAU76"},
    {7052, "sphere"}, {7053, "hough"},    {7054, "SGS85"},   {7056, "evrst69"},
};

constexpr CodeName kDatumNames[] = {
    {6121, "GGRS87"}, {6223, "carthage"}, {6267, "NAD27"},   {6269, "NAD83"},
    {6300, "ire65"},  {6326, "WGS84"},    {6746, "potsdam"},
};

constexpr CodeName kUnitNames[] = {
    {1025, "mm"},    {1033, "cm"},   {9001, "m"},      {9002, "ft"},
    {9003, "us-ft"}, {9014, "fath"}, {9030, "kmi"},    {9033, "us-ch"},
    {9035, "us-mi"}, {9036, "km"},   {9080, "ind-ft"}, {9084, "ind-yd"},
    {9093, "mi"},    {9096, "yd"},   {9097, "ch"},     {9098, "link"},
};

template <std::size_t N>
const char* lookup(const CodeName (&table)[N], int code) {
    for (const CodeName& e : table) {
        if (e.code == code) {
            return e.name;
        }
    }
    return nullptr;
}

// Degrees per stored angular unit. The built-in tables derive angular units from a 15-digit pi,
// so a degree or grad read from them is off by about 1e-15; such a ratio is snapped to its
// nine-decimal value so that the text does not carry noise like 14.99999999999999.
double degreesPerUnit(double radiansPerUnit) {
    const double d = radiansPerUnit * 180.0 / std::numbers::pi;
    const double snapped = std::round(d * 1e9) / 1e9;
    if (std::fabs(d - snapped) <= 1e-12 * std::max(1.0, std::fabs(d))) {
        return snapped;
    }
    return d;
}

// The horizontal part with every angle in degrees and every offset in metres, which is what
// PROJ parameters are, whatever units the system stores them in. A unit factor of 0 is applied
// as stored, as the projection arithmetic does.
struct Proj4Parameters {
    double lat0, lon0, k0, x0, y0, sp1, sp2, alpha, gamma;
};

Proj4Parameters proj4Parameters(const ProjectedCs& h) {
    const double u = degreesPerUnit(h.geographic.angularUnit.factor);
    const double l = h.unit.factor;
    return {h.latitudeOfOrigin * u,  h.centralMeridian * u, h.scaleFactor,
            h.falseEasting * l,      h.falseNorthing * l,   h.standardParallel1 * u,
            h.standardParallel2 * u, h.azimuth * u,         h.rectifiedGridAngle * u};
}

// The UTM zone of a Transverse Mercator system, 0 when it is not exactly a UTM zone PROJ knows.
int utmZone(const Proj4Parameters& p, bool& south) {
    const int zone = static_cast<int>((p.lon0 + 183) / 6);
    if (zone < kUtmFirstZone || zone > kUtmLastZone) {
        return 0;
    }
    if (p.k0 != kUtmScale || p.lon0 != zone * 6 - 183 || p.lat0 != 0 || p.x0 != kUtmFalseEasting ||
        (p.y0 != 0 && p.y0 != kUtmSouthFalseNorthing)) {
        return 0;
    }
    south = p.y0 == kUtmSouthFalseNorthing;
    return zone;
}

// The flattening of a spheroid: a stored inverseFlattening of 1 or less holds the flattening
// itself, and 0 is a sphere.
double flattening(const Spheroid& s) {
    const double inv = s.inverseFlattening;
    return inv == 0 ? 0 : (inv > 1 ? 1 / inv : inv);
}

// Radius in metres of the parallel at latitude `lat` (degrees) on the spheroid, its distance from
// the polar axis: a cos(lat) / sqrt(1 - e^2 sin^2(lat)).
double parallelRadius(const Spheroid& s, double lat) {
    const double f = flattening(s);
    const double e2 = f * (2 - f);
    const double sinLat = std::sin(lat * std::numbers::pi / 180);
    return s.semiMajorAxis * std::cos(lat * std::numbers::pi / 180) /
           std::sqrt(1 - e2 * sinLat * sinLat);
}

// Writes the projection part; false when PROJ has no form of the method that gives the
// coordinates this system computes.
bool writeProjection(std::ostream& out, const ProjectedCs& h) {
    const Proj4Parameters p = proj4Parameters(h);
    const char* pole = p.lat0 > 0 ? "90" : "-90";
    switch (h.method) {
        case 0:
            out << "+proj=latlong";
            return true;
        case 1:
            // Popular visualisation: spherical formulas on the ellipsoid's latitudes. PROJ does
            // that with a sphere of radius a and a null datum shift; its ellipsoidal Mercator would
            // put 50 degrees north some 33 km too far south.
            out << "+proj=merc +a=" << h.geographic.datum.spheroid.semiMajorAxis
                << " +b=" << h.geographic.datum.spheroid.semiMajorAxis
                << " +lat_ts=0 +lon_0=" << p.lon0 << " +x_0=" << p.x0 << " +y_0=" << p.y0
                << " +k=1";
            return true;
        case 3:
            out << "+proj=krovak +lat_0=" << p.lat0 << " +lon_0=" << p.lon0 << " +alpha=" << p.alpha
                << " +k=" << p.k0 << " +x_0=" << p.x0 << " +y_0=" << p.y0;
            return true;
        case 4:
            out << "+proj=merc +lon_0=" << p.lon0 << " +k_0=" << p.k0 << " +x_0=" << p.x0
                << " +y_0=" << p.y0;
            return true;
        case 5:
            out << "+proj=merc +lon_0=" << p.lon0 << " +lat_ts=" << p.sp1 << " +x_0=" << p.x0
                << " +y_0=" << p.y0;
            return true;
        case 7:
        case 18:
            out << "+proj=lcc +lat_1=" << p.lat0 << " +lat_0=" << p.lat0 << " +lon_0=" << p.lon0
                << " +k_0=" << p.k0 << " +x_0=" << p.x0 << " +y_0=" << p.y0;
            if (h.method == 18) {
                out << " +axis=wnu";
            }
            return true;
        case 8:
            out << "+proj=lcc +lat_1=" << p.sp1 << " +lat_2=" << p.sp2 << " +lon_0=" << p.lon0
                << " +lat_0=" << p.lat0 << " +x_0=" << p.x0 << " +y_0=" << p.y0;
            return true;
        case 9:
            out << "+proj=cass +lat_0=" << p.lat0 << " +lon_0=" << p.lon0 << " +x_0=" << p.x0
                << " +y_0=" << p.y0;
            return true;
        case 10: {
            bool south = false;
            if (const int zone = utmZone(p, south)) {
                out << "+proj=utm +zone=" << zone;
                if (south) {
                    out << " +south";
                }
                return true;
            }
            [[fallthrough]];
        }
        case 11:
            out << "+proj=tmerc +k_0=" << p.k0 << " +lon_0=" << p.lon0 << " +lat_0=" << p.lat0
                << " +x_0=" << p.x0 << " +y_0=" << p.y0;
            if (h.method == 11) {
                out << " +axis=wsu";
            }
            return true;
        case 12:
            // The EPSG oblique stereographic is PROJ's double stereographic, not "stere".
            out << "+proj=sterea +lat_0=" << p.lat0 << " +lon_0=" << p.lon0 << " +k=" << p.k0
                << " +x_0=" << p.x0 << " +y_0=" << p.y0;
            return true;
        case 13:
            out << "+proj=stere +lat_0=" << pole << " +lon_0=" << p.lon0 << " +k_0=" << p.k0
                << " +x_0=" << p.x0 << " +y_0=" << p.y0;
            return true;
        case 14:
        case 15:
            out << "+proj=omerc";
            if (h.method == 14) {
                out << " +no_uoff";
            }
            out << " +lat_0=" << p.lat0 << " +lonc=" << p.lon0 << " +alpha=" << p.alpha
                << " +gamma=" << p.gamma << " +k_0=" << p.k0 << " +x_0=" << p.x0
                << " +y_0=" << p.y0;
            return true;
        case 16:
            out << "+proj=krovak +axis=wsu +lat_0=" << p.lat0 << " +lon_0=" << p.lon0
                << " +alpha=" << p.alpha << " +k=" << p.k0 << " +x_0=" << p.x0 << " +y_0=" << p.y0;
            return true;
        case 17:
            out << "+proj=aea +lat_1=" << p.sp1 << " +lat_2=" << p.sp2 << " +lon_0=" << p.lon0
                << " +lat_0=" << p.lat0 << " +x_0=" << p.x0 << " +y_0=" << p.y0;
            return true;
        case 19:
        case 20: {
            // PROJ counts y_0 from the pole. Variant C gives its northing where the standard
            // parallel meets the longitude of origin, so the pole lies one parallel radius
            // beyond it: towards larger northings at the north pole, smaller at the south.
            double y0 = p.y0;
            if (h.method == 20) {
                const double rho = parallelRadius(h.geographic.datum.spheroid, p.lat0);
                y0 += p.lat0 > 0 ? rho : -rho;
            }
            out << "+proj=stere +lat_0=" << pole << " +lat_ts=" << p.lat0 << " +lon_0=" << p.lon0
                << " +x_0=" << p.x0 << " +y_0=" << y0;
            return true;
        }
        default:
            // Mercator (Spherical), Mercator (variant C) and unknown methods: no PROJ form.
            return false;
    }
}

}  // namespace

std::string CoordinateSystem::description() const {
    if (kind != Local && kind != Horizontal && kind != Compound) {
        return {};
    }
    std::ostringstream out = classicStream(kDescriptionPrecision);
    if (kind == Local) {
        nameLine(out, "Local Coordinate System: ", local.name, local.authority);
        nameLine(out, "Local Datum: ", local.datum.name, local.datum.authority);
        nameLine(out, "Linear Units: ", local.unit.name, local.unit.authority);
        return out.str();
    }
    const ProjectedCs& h = horizontal;
    const GeographicCs& g = h.geographic;
    if (h.method != 0) {
        nameLine(out, "Projected Coordinate System: ", h.name, h.authority);
        if (h.method >= 1 && h.method <= kProjectionMethodCount) {
            const MethodText& m = kMethodTexts[h.method];
            out << "Projection Method: " << m.name << '\n';
            for (int i = 0; i < m.count; ++i) {
                out << m.labels[i].text << *h.parameter(m.labels[i].slot) << '\n';
            }
        }
    }
    nameLine(out, "Geographic Coordinate System: ", g.name, g.authority);
    nameLine(out, "Geodetic Datum: ", g.datum.name, g.datum.authority);
    nameLine(out, "Ellipsoid: ", g.datum.spheroid.name, g.datum.spheroid.authority);
    nameLine(out, "Prime Meridian: ", g.datum.primeMeridian.name, g.datum.primeMeridian.authority);
    if (h.method == 0) {
        nameLine(out, "Angular Units: ", g.angularUnit.name, g.angularUnit.authority);
    } else {
        nameLine(out, "Linear Units: ", h.unit.name, h.unit.authority);
    }
    if (kind == Compound) {
        nameLine(out, "Vertical Datum: ", vertical.datum.name, vertical.datum.authority);
    }
    return out.str();
}

std::string CoordinateSystem::proj4() const {
    if (kind != Horizontal && kind != Compound) {
        return {};
    }
    const ProjectedCs& h = horizontal;
    const Datum& datum = h.geographic.datum;
    const Spheroid& spheroid = datum.spheroid;
    std::ostringstream out = classicStream(kProj4Precision);
    if (!writeProjection(out, h)) {
        return {};
    }

    if (h.method == 1) {
        // The sphere is already given; the null grid makes PROJ take the latitudes as they are.
        out << " +nadgrids=@null +wktext";
    } else {
        if (const char* ellps = lookup(kEllipsoidNames, spheroid.epsgCode())) {
            out << " +ellps=" << ellps;
        } else {
            const double f = flattening(spheroid);
            out << " +a=" << spheroid.semiMajorAxis << " +b=" << spheroid.semiMajorAxis * (1 - f);
        }
        if (const char* name = lookup(kDatumNames, datum.epsgCode())) {
            out << " +datum=" << name;
        } else if (datum.hasTowgs84) {
            // Without the shift PROJ would take the datum for WGS 84.
            out << " +towgs84=";
            for (std::size_t i = 0; i < datum.towgs84.size(); ++i) {
                out << (i ? "," : "") << datum.towgs84[i];
            }
        }
    }
    // PROJ's longitudes (lon_0, lonc) count from this meridian, as the stored ones do.
    if (datum.primeMeridian.longitude != 0) {
        out << " +pm=" << datum.primeMeridian.longitude;
    }

    if (h.method != 0) {
        if (const char* units = lookup(kUnitNames, h.unit.epsgCode())) {
            out << " +units=" << units;
        } else if (h.unit.factor > 0) {
            out << " +to_meter=" << h.unit.factor;
        }
    }
    return out.str();
}

}  // namespace orb
