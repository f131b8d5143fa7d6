/*
 * Translates a CoordinateSystem to and from the three parts of a GeoTIFF key directory: 16-bit
 * entries, a list of doubles and one text. Writing goes through KeyWriter, which appends entries
 * in call order and fills in the key count at the end. Reading first collects the known keys into
 * KeyValues, then tries a registered code, an embedded ESRI definition and finally the individual
 * keys. Both directions share the parameter layouts given by methodKeys, so a changed layout
 * affects files already written as well as new ones. coordinateSystemFromGeoKeys wraps the reader
 * and falls back to a local system.
 */
#include "crs/geokeys.h"

#include <cstdlib>
#include <limits>
#include <ostream>
#include <vector>

#include "crs/coordinate_system.h"
#include "crs/crs_tables.h"
#include "foundation/log.h"
#include "foundation/utf8.h"

namespace orb {

namespace {

// The GeoTIFF value for user-defined: no registered code applies and the definition is in other
// keys. The reader never looks it up as a system code.
constexpr std::uint16_t kUserDefined = 32767;
constexpr std::uint16_t kVerticalUnitsMetre = 9001;
// The directory starts with a header of four values, followed by entries of four: key id, where
// the value is stored, count, and the value or its offset.
constexpr std::size_t kHeaderValues = 4;
constexpr std::size_t kEntryValues = 4;
constexpr std::size_t kMaxDirectoryValue = std::numeric_limits<std::uint16_t>::max();

// The names before the equals sign in citation pieces. PCS Name and Projection Method are both
// written and read here, so their spelling must stay stable; the rest are only read.
const char kCitationPcsName[] = "PCS Name";
const char kCitationGcsName[] = "GCS Name";
const char kCitationDatum[] = "Datum";
const char kCitationEllipsoid[] = "Ellipsoid";
const char kCitationPrimem[] = "Primem";
const char kCitationEsri[] = "ESRI PE String";
const char kCitationMethod[] = "Projection Method";

// GeoTIFF coordinate transformation codes.
constexpr int kCtTransverseMercator = 1;
constexpr int kCtObliqueMercator = 3;
constexpr int kCtMercator = 7;
constexpr int kCtLambertConfConic2SP = 8;
constexpr int kCtLambertConfConic1SP = 9;
constexpr int kCtAlbersEqualArea = 11;
constexpr int kCtPolarStereographic = 15;
constexpr int kCtObliqueStereographic = 16;
constexpr int kCtCassiniSoldner = 18;
constexpr int kCtTransvMercatorSouthOriented = 27;

// One projection parameter key and the ProjectedCs slot it carries.
struct ParameterKey {
    std::uint16_t key;
    int slot;
};
// The slots index both ProjectedCs::parameter and the parameters of a conversion row, which lets
// applyConversion copy slot by slot. Renumbering them on one side would mix up the parameters.
constexpr int kSlotLatitude = 0, kSlotLongitude = 1, kSlotScale = 2, kSlotEasting = 3,
              kSlotNorthing = 4, kSlotParallel1 = 5, kSlotParallel2 = 6, kSlotAzimuth = 7,
              kSlotGridAngle = 8;

// Parameter layouts, keys ascending.
const std::vector<ParameterKey> kNaturalOriginKeys = {{geokey::kProjNatOriginLong, kSlotLongitude},
                                                      {geokey::kProjNatOriginLat, kSlotLatitude},
                                                      {geokey::kProjFalseEasting, kSlotEasting},
                                                      {geokey::kProjFalseNorthing, kSlotNorthing},
                                                      {geokey::kProjScaleAtNatOrigin, kSlotScale}};
const std::vector<ParameterKey> kNaturalOriginNoScaleKeys = {
    {geokey::kProjNatOriginLong, kSlotLongitude},
    {geokey::kProjNatOriginLat, kSlotLatitude},
    {geokey::kProjFalseEasting, kSlotEasting},
    {geokey::kProjFalseNorthing, kSlotNorthing}};
// The conics with two parallels and the natural origin methods share the slots for origin and
// offsets; only the keys that carry them differ.
const std::vector<ParameterKey> kFalseOriginKeys = {
    {geokey::kProjStdParallel1, kSlotParallel1},
    {geokey::kProjStdParallel2, kSlotParallel2},
    {geokey::kProjFalseOriginLong, kSlotLongitude},
    {geokey::kProjFalseOriginLat, kSlotLatitude},
    {geokey::kProjFalseOriginEasting, kSlotEasting},
    {geokey::kProjFalseOriginNorthing, kSlotNorthing}};
const std::vector<ParameterKey> kHotineAKeys = {
    {geokey::kProjFalseEasting, kSlotEasting},        {geokey::kProjFalseNorthing, kSlotNorthing},
    {geokey::kProjCenterLong, kSlotLongitude},        {geokey::kProjCenterLat, kSlotLatitude},
    {geokey::kProjScaleAtCenter, kSlotScale},         {geokey::kProjAzimuthAngle, kSlotAzimuth},
    {geokey::kProjRectifiedGridAngle, kSlotGridAngle}};
// Differs from the list above in the offsets, which are stored under the centre keys instead of
// the false easting and northing. Both lists go with the same transformation code, so the citation
// has to tell the two methods apart.
const std::vector<ParameterKey> kHotineBKeys = {
    {geokey::kProjCenterLong, kSlotLongitude},        {geokey::kProjCenterLat, kSlotLatitude},
    {geokey::kProjCenterEasting, kSlotEasting},       {geokey::kProjCenterNorthing, kSlotNorthing},
    {geokey::kProjScaleAtCenter, kSlotScale},         {geokey::kProjAzimuthAngle, kSlotAzimuth},
    {geokey::kProjRectifiedGridAngle, kSlotGridAngle}};
// The standard parallel in this list is what lets methodFromTransform recognise method 5 when the
// citation is absent, since method 4 uses the same code without it.
const std::vector<ParameterKey> kMercatorBKeys = {{geokey::kProjStdParallel1, kSlotParallel1},
                                                  {geokey::kProjNatOriginLong, kSlotLongitude},
                                                  {geokey::kProjFalseEasting, kSlotEasting},
                                                  {geokey::kProjFalseNorthing, kSlotNorthing}};
const std::vector<ParameterKey> kMercatorCKeys = {
    {geokey::kProjStdParallel1, kSlotParallel1},
    {geokey::kProjNatOriginLong, kSlotLongitude},
    {geokey::kProjFalseOriginLat, kSlotLatitude},
    {geokey::kProjFalseOriginEasting, kSlotEasting},
    {geokey::kProjFalseOriginNorthing, kSlotNorthing}};
const std::vector<ParameterKey> kKrovakKeys = {
    {geokey::kProjStdParallel1, kSlotParallel1}, {geokey::kProjFalseEasting, kSlotEasting},
    {geokey::kProjFalseNorthing, kSlotNorthing}, {geokey::kProjCenterLong, kSlotLongitude},
    {geokey::kProjCenterLat, kSlotLatitude},     {geokey::kProjScaleAtCenter, kSlotScale},
    {geokey::kProjAzimuthAngle, kSlotAzimuth}};

// How one projection method is written.
struct MethodKeys {
    int transform;                          // ProjCoordTransGeoKey
    const std::vector<ParameterKey>* keys;  // parameter keys
    bool cited;                             // needs the "Projection Method" citation piece
};

// Takes the internal method number, not an EPSG code. A method is cited when its code alone could
// mislead a reader or says nothing: methods 7 and 18 both write code 9, which methodFromTransform
// reads as 7, and methods 1 and 2 have only the user-defined code. An unknown method gets a null
// key list, so callers must test the pointer.
MethodKeys methodKeys(int method) {
    switch (method) {
        case 1:  // pseudo-Mercator
        case 2:  // Mercator (spherical)
            return {kUserDefined, &kNaturalOriginNoScaleKeys, true};
        case 3:  // Krovak (north orientated)
        case 16:
            return {kUserDefined, &kKrovakKeys, true};
        case 4:
            return {kCtMercator, &kNaturalOriginKeys, false};
        case 5:
            return {kCtMercator, &kMercatorBKeys, true};
        case 6:
            return {kUserDefined, &kMercatorCKeys, true};
        case 7:
            return {kCtLambertConfConic1SP, &kNaturalOriginKeys, false};
        case 8:
            return {kCtLambertConfConic2SP, &kFalseOriginKeys, false};
        case 9:
            return {kCtCassiniSoldner, &kNaturalOriginNoScaleKeys, false};
        case 10:
            return {kCtTransverseMercator, &kNaturalOriginKeys, false};
        case 11:
            return {kCtTransvMercatorSouthOriented, &kNaturalOriginKeys, false};
        case 12:
            return {kCtObliqueStereographic, &kNaturalOriginKeys, false};
        case 13:
            return {kCtPolarStereographic, &kNaturalOriginKeys, false};
        case 14:
            return {kCtObliqueMercator, &kHotineAKeys, false};
        case 15:
            return {kCtObliqueMercator, &kHotineBKeys, true};
        case 17:
            return {kCtAlbersEqualArea, &kFalseOriginKeys, false};
        case 18:
            return {kCtLambertConfConic1SP, &kNaturalOriginKeys, true};
        case 19:
        case 20:
            return {kCtPolarStereographic, &kNaturalOriginKeys, true};
        default:
            return {kUserDefined, nullptr, false};
    }
}

// The method a transformation code stands for when no citation says otherwise; 0 unknown.
int methodFromTransform(int transform, bool hasStdParallel1) {
    // An absent key arrives as -1 and a user-defined one as 32767; both end in the default and
    // give 0. For Mercator the parallel decides: code 7 gives method 5 with one and method 4
    // without.
    switch (transform) {
        case kCtTransverseMercator:
            return 10;
        case kCtObliqueMercator:
            return 14;
        case kCtMercator:
            return hasStdParallel1 ? 5 : 4;
        case kCtLambertConfConic2SP:
            return 8;
        case kCtLambertConfConic1SP:
            return 7;
        case kCtAlbersEqualArea:
            return 17;
        case kCtPolarStereographic:
            return 13;
        case kCtObliqueStereographic:
            return 12;
        case kCtCassiniSoldner:
            return 9;
        case kCtTransvMercatorSouthOriented:
            return 11;
        default:
            return 0;
    }
}

std::uint16_t codeOf(const std::string& authority) {
    return static_cast<std::uint16_t>(epsgCodeOrUserDefined(authority));
}

// Builds the three key sets in ascending key order.
class KeyWriter {
  public:
    KeyWriter(std::vector<std::uint16_t>& keys, std::vector<double>& doubles, std::string& text)
        : keys_(keys), doubles_(doubles), text_(text) {
        // The header holds version 1, revision 1.0 and a key count of 0 that finish corrects.
        // Whatever the caller's containers held before is discarded here.
        keys_.assign({1, 1, 0, 0});
        doubles_.clear();
        text_.clear();
    }
    void entry(std::uint16_t id, std::uint16_t value) { add(id, geokey::kInEntry, 1, value); }
    void real(std::uint16_t id, double value) {
        // The offset must fit 16 bits, so a value that would land beyond 65535 is left out
        // together with its entry.
        if (doubles_.size() > kMaxDirectoryValue) {
            return;
        }
        // The entry takes the list size before the value is appended, which is the index the value
        // is about to get: the first real is stored at offset 0.
        add(id, geokey::kInDoubles, 1, static_cast<std::uint16_t>(doubles_.size()));
        doubles_.push_back(value);
    }
    void ascii(std::uint16_t id, const std::string& value) {
        // A text beyond what a 16-bit offset and count can address is left out.
        if (text_.size() > kMaxDirectoryValue || value.size() + 1 > kMaxDirectoryValue) {
            return;
        }
        // The count includes the closing bar: a text of 5 characters added when the store holds 10
        // gets count 6 and offset 10, and the next text starts at 16.
        add(id, geokey::kInText, static_cast<std::uint16_t>(value.size() + 1),
            static_cast<std::uint16_t>(text_.size()));
        text_ += value;
        text_ += '|';
    }
    // Must follow the last entry, because the count is derived from the directory's size: 20
    // values less the header of 4 make 4 keys.
    void finish() { keys_[3] = static_cast<std::uint16_t>((keys_.size() - kHeaderValues) / 4); }

  private:
    void add(std::uint16_t id, std::uint16_t location, std::uint16_t count, std::uint16_t value) {
        // Entries are not sorted here. The ascending order that GeoTIFF requires depends on
        // callers adding keys in that order.
        keys_.insert(keys_.end(), {id, location, count, value});
    }
    std::vector<std::uint16_t>& keys_;
    std::vector<double>& doubles_;
    std::string& text_;
};

// The values of the keys read from a directory.
struct KeyValues {
    // readEntries puts each key it accepts into all three maps, with 0 or an empty text where the
    // value was stored in another form.
    std::map<std::uint16_t, int> codes;
    std::map<std::uint16_t, double> reals;
    std::map<std::uint16_t, std::string> texts;

    int code(std::uint16_t id) const {
        const auto it = codes.find(id);
        // Tells an absent key (-1) from one present with value 0. Lookups in the tables test for a
        // code above 0 and so skip both.
        return it == codes.end() ? -1 : it->second;
    }
    double real(std::uint16_t id) const {
        const auto it = reals.find(id);
        return it == reals.end() ? 0 : it->second;
    }
    // Tells that the key was read, since the lookup in real returns 0 both for an absent key and
    // for a stored zero.
    bool hasReal(std::uint16_t id) const { return reals.count(id) != 0; }
    std::string text(std::uint16_t id) const {
        const auto it = texts.find(id);
        return it == texts.end() ? std::string() : it->second;
    }
};

bool isReadKey(std::uint16_t id) {
    // Keys outside this list are skipped before their offsets are looked at, so a bad offset in
    // one of them does not make the directory unreadable. A key newly used by fromGeoKeys must be
    // added here, or it will seem absent.
    switch (id) {
        case geokey::kModelType:
        case geokey::kCitation:
        case geokey::kGeographicType:
        case geokey::kGeogCitation:
        case geokey::kGeogGeodeticDatum:
        case geokey::kGeogPrimeMeridian:
        case geokey::kGeogAngularUnits:
        case geokey::kGeogAngularUnitSize:
        case geokey::kGeogEllipsoid:
        case geokey::kGeogSemiMajorAxis:
        case geokey::kGeogInvFlattening:
        case geokey::kGeogPrimeMeridianLong:
        case geokey::kProjectedCsType:
        case geokey::kPcsCitation:
        case geokey::kProjection:
        case geokey::kProjCoordTrans:
        case geokey::kProjLinearUnits:
        case geokey::kProjLinearUnitSize:
        case geokey::kVerticalCitation:
            return true;
        default:
            // The projection parameters are accepted as one range of ids; the grid angle lies
            // outside it and is named separately.
            return (id >= geokey::kProjStdParallel1 && id <= geokey::kProjAzimuthAngle) ||
                   id == geokey::kProjRectifiedGridAngle;
    }
}

// Reads every entry; false when an entry points outside the double list or the text.
bool readEntries(const std::vector<std::uint16_t>& keys, const std::vector<double>& doubles,
                 const std::string& text, KeyValues& values) {
    // Too short for a header is not an error here: no values are collected, and fromGeoKeys then
    // fails for want of a model type.
    if (keys.size() < kHeaderValues) {
        return true;
    }
    // The vector's length sets the limit, not the count in the header. An incomplete entry at the
    // end is ignored: with 10 values only the one at index 4 is read, as 8 + 4 exceeds 10.
    for (std::size_t i = 0; i + kEntryValues <= keys.size(); i += kEntryValues) {
        const std::uint16_t id = keys[i], location = keys[i + 1], count = keys[i + 2],
                            offset = keys[i + 3];
        // Index 0 is the header, which has the shape of an entry but is none.
        if (i == 0 || !isReadKey(id)) {
            continue;
        }
        int code = 0;
        double real = 0;
        std::string ascii;
        if (location == geokey::kInDoubles) {
            if (offset >= doubles.size()) {
                return false;
            }
            real = doubles[offset];
        } else if (location == geokey::kInText) {
            // The sum is formed in a wider type, so a large offset plus count cannot wrap round
            // and pass as a valid range.
            if (static_cast<std::size_t>(offset) + count > text.size()) {
                return false;
            }
            ascii = text.substr(offset, count);
            // Drops the bar that ends each stored text, so count 6 over "Datum|" yields "Datum". A
            // text stored without it is kept whole.
            if (!ascii.empty() && ascii.back() == '|') {
                ascii.pop_back();
            }
        } else if (location == geokey::kInEntry) {
            code = offset;
        }
        // Assignment means that the last entry wins when a key occurs twice.
        values.codes[id] = code;
        values.reals[id] = real;
        values.texts[id] = ascii;
    }
    return true;
}

std::string citationValue(const std::map<std::string, std::string>& citation,
                          const std::string& key) {
    const auto it = citation.find(key);
    return it == citation.end() ? std::string() : it->second;
}

// Takes the method and parameters of a built-in conversion (ProjectionGeoKey), converted into
// the angular unit of h.geographic and the linear unit of h; false for an unknown conversion.
bool applyConversion(int code, ProjectedCs& h) {
    const int row = code > 0 ? findConversion(code) : -1;
    if (row < 0) {
        return false;
    }
    const ConversionRow& c = conversionTable()[row];
    const int method = conversionMethodId(c.method);
    // Both units are divisors below, so the caller has to set them first; fromGeoKeys reads the
    // unit keys before it comes here. A zero factor is turned down, and h is still unchanged at
    // that point.
    const double angularTarget = h.geographic.angularUnit.factor;
    const double linearTarget = h.unit.factor;
    if (method == 0 || angularTarget == 0 || linearTarget == 0) {
        return false;
    }
    const UnitRow& angular = unitTable()[c.angularUnit];
    const UnitRow& linear = unitTable()[c.linearUnit];
    // A table unit is stored as a fraction. An easting of 500000 in metres for a system in
    // kilometres, factor 1000, is multiplied by 1 / 1 / 1000 and becomes 500.
    const double angularFactor = angular.numerator / angular.denominator / angularTarget;
    const double linearFactor = linear.numerator / linear.denominator / linearTarget;
    h.method = method;
    for (int slot = 0; slot < ProjectedCs::kParameterCount; ++slot) {
        double value = c.parameters[slot];
        // Two slots are lengths and the scale has no unit; the remaining ones, origin, parallels,
        // azimuth and grid angle, are all angles.
        if (slot == kSlotEasting || slot == kSlotNorthing) {
            value *= linearFactor;
        } else if (slot != kSlotScale) {
            value *= angularFactor;
        }
        *h.parameter(slot) = value;
    }
    return true;
}

// A unit from its EPSG code key, else an unnamed unit of its size key; false (unit untouched)
// when neither key gives one.
bool readUnitKeys(const KeyValues& v, std::uint16_t codeKey, std::uint16_t sizeKey, CrsUnit& unit) {
    const int code = v.code(codeKey);
    const int row = code > 0 ? findUnit(code) : -1;
    if (row >= 0) {
        unit = CrsUnit::fromTable(row);
        return true;
    }
    // Covers an absent size key as well as a stored zero, which could not serve as a unit factor.
    if (v.real(sizeKey) == 0) {
        return false;
    }
    // Starts from a blank unit so that no name or authority of the previous one stays attached to
    // the new factor.
    unit = CrsUnit();
    unit.factor = v.real(sizeKey);
    return true;
}

}  // namespace

void parseGeoCitation(const std::string& text, std::map<std::string, std::string>& citation) {
    std::size_t start = 0;
    // Equality is allowed so that an empty text and the empty piece after a closing bar end the
    // loop in the normal way; such a piece has no equals sign and adds nothing.
    while (start <= text.size()) {
        std::size_t end = text.find('|', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string piece = text.substr(start, end - start);
        // Only the first equals sign splits, so a value may contain others. "PCS Name = My
        // zone|Projection Method = 9807" gives two entries, a piece without the sign is dropped,
        // and a repeated name takes the later value. The map is not cleared, which lets
        // fromGeoKeys merge several citations.
        const std::size_t equals = piece.find('=');
        if (equals != std::string::npos) {
            citation[trim(piece.substr(0, equals))] = trim(piece.substr(equals + 1));
        }
        if (end == text.size()) {
            break;
        }
        start = end + 1;
    }
}

bool CoordinateSystem::toGeoKeys(std::vector<std::uint16_t>& keys, std::vector<double>& doubles,
                                 std::string& ascii) const {
    // Checked before the KeyWriter exists, because its constructor empties the outputs; a refused
    // system leaves them as they were.
    if (kind != Horizontal && kind != Compound) {
        return false;
    }
    KeyWriter w(keys, doubles, ascii);
    const ProjectedCs& h = horizontal;
    const GeographicCs& g = h.geographic;
    // Method 0 marks a system without a projection, and fromGeoKeys sets it for geographic models.
    const bool projected = h.method != 0;

    w.entry(geokey::kModelType, projected ? geokey::kModelProjected : geokey::kModelGeographic);
    w.entry(geokey::kRasterType, geokey::kRasterPixelIsArea);
    // Codes go out together with the values they stand for, such as the semi-major axis and unit
    // size, so a reader that does not know a code can still rebuild the system. The calls from
    // here on follow ascending key ids.
    w.entry(geokey::kGeographicType, codeOf(g.authority));
    w.ascii(geokey::kGeogCitation, g.name);
    w.entry(geokey::kGeogGeodeticDatum, codeOf(g.datum.authority));
    w.entry(geokey::kGeogPrimeMeridian, codeOf(g.datum.primeMeridian.authority));
    w.entry(geokey::kGeogAngularUnits, codeOf(g.angularUnit.authority));
    w.real(geokey::kGeogAngularUnitSize, g.angularUnit.factor);
    w.entry(geokey::kGeogEllipsoid, codeOf(g.datum.spheroid.authority));
    w.real(geokey::kGeogSemiMajorAxis, g.datum.spheroid.semiMajorAxis);
    w.real(geokey::kGeogInvFlattening, g.datum.spheroid.inverseFlattening);
    w.real(geokey::kGeogPrimeMeridianLong, g.datum.primeMeridian.longitude);

    if (projected) {
        const std::uint16_t pcsCode = codeOf(h.authority);
        const MethodKeys method = methodKeys(h.method);
        w.entry(geokey::kProjectedCsType, pcsCode);
        // A registered system whose method has no transformation code of its own (pseudo-
        // Mercator...) is written as its code alone: GDAL compares stated keys with the
        // registry's definition, and a borrowed code (Mercator for pseudo-Mercator) never
        // matches it, so GDAL warned and tools that need the code refused the file.
        // Equality by authority alone would pass a system whose parameters were edited.
        CoordinateSystem registered;
        bool byCode = method.cited && pcsCode != 0 && pcsCode != kUserDefined &&
                      registered.initFromEpsg(epsgAuthority(pcsCode)) &&
                      registered.kind == Horizontal;
        if (byCode) {
            // The authority is blanked on both sides so that it cannot decide the comparison. A
            // system carrying a registered code but an altered false easting, for instance,
            // differs here and gets its parameters written in full.
            ProjectedCs stated = h;
            stated.authority.clear();
            registered.horizontal.authority.clear();
            byCode = stated == registered.horizontal;
        }
        if (byCode) {
            w.ascii(geokey::kPcsCitation, h.name);
            w.entry(geokey::kProjLinearUnits, codeOf(h.unit.authority));
        } else {
            // The method is cited only for a user-defined system, as "PCS Name = name|Projection
            // Method = code". In the other cases the citation is the bare name, which the reader
            // takes whole when it finds no PCS Name piece.
            if (method.cited && pcsCode == kUserDefined) {
                w.ascii(geokey::kPcsCitation, std::string(kCitationPcsName) + " = " + h.name + "|" +
                                                  kCitationMethod + " = " +
                                                  std::to_string(epsgMethodCode(h.method)));
            } else {
                w.ascii(geokey::kPcsCitation, h.name);
            }
            // Stays user-defined unless the registered system has a row with a conversion that has
            // a code of its own.
            std::uint16_t projection = kUserDefined;
            if (pcsCode != 0 && pcsCode != kUserDefined) {
                const int row = findHorizontal(pcsCode);
                if (row >= 0 && horizontalTable()[row].conversion >= 0) {
                    const int code = conversionTable()[horizontalTable()[row].conversion].code;
                    projection = code == 0 ? kUserDefined : static_cast<std::uint16_t>(code);
                }
            }
            w.entry(geokey::kProjection, projection);
            w.entry(geokey::kProjCoordTrans, static_cast<std::uint16_t>(method.transform));
            w.entry(geokey::kProjLinearUnits, codeOf(h.unit.authority));
            w.real(geokey::kProjLinearUnitSize, h.unit.factor);
            // An unknown method has no layout, so its entry carries the user-defined
            // transformation and no parameters.
            if (method.keys != nullptr) {
                for (const ParameterKey& p : *method.keys) {
                    w.real(p.key, *h.parameter(p.slot));
                }
            }
        }
    }

    if (kind == Compound) {
        w.entry(geokey::kVerticalCsType, codeOf(vertical.authority));
        w.ascii(geokey::kVerticalCitation, vertical.name);
        w.entry(geokey::kVerticalDatum, codeOf(vertical.datum.authority));
        w.entry(geokey::kVerticalUnits, codeOf(vertical.unit.authority));
    } else if (!projected) {
        // Below, a projected system reuses its linear unit for heights, but only when that unit
        // has a code: no size key is written for vertical units, so a user-defined one would say
        // nothing.
        w.entry(geokey::kVerticalUnits, kVerticalUnitsMetre);
    } else if (codeOf(h.unit.authority) != kUserDefined) {
        w.entry(geokey::kVerticalUnits, codeOf(h.unit.authority));
    }
    w.finish();
    return true;
}

bool CoordinateSystem::fromGeoKeys(const std::vector<std::uint16_t>& keys,
                                   const std::vector<double>& doubles, const std::string& ascii) {
    KeyValues v;
    if (!readEntries(keys, doubles, ascii, v)) {
        return false;
    }
    const int modelType = v.code(geokey::kModelType);
    const int geographicType = v.code(geokey::kGeographicType);
    const int projectedType = v.code(geokey::kProjectedCsType);

    // A registered code takes precedence over the keys that spell out the system. Those are used
    // only if the code is user-defined or initFromEpsg fails.
    if (modelType == geokey::kModelProjected && projectedType != kUserDefined &&
        initFromEpsg(epsgAuthority(projectedType))) {
        return true;
    }
    if (modelType == geokey::kModelGeographic && geographicType != kUserDefined &&
        initFromEpsg(epsgAuthority(geographicType))) {
        return true;
    }
    // Geocentric or unstated models have no horizontal reading here.
    if (modelType != geokey::kModelProjected && modelType != geokey::kModelGeographic) {
        return false;
    }

    std::map<std::string, std::string> citation;
    // Later calls overwrite earlier ones, so a piece in the projected citation wins over the
    // geographic one, and that over the general one.
    parseGeoCitation(v.text(geokey::kCitation), citation);
    parseGeoCitation(v.text(geokey::kGeogCitation), citation);
    parseGeoCitation(v.text(geokey::kPcsCitation), citation);
    const std::string datumName = citationValue(citation, kCitationDatum);
    const std::string ellipsoidName = citationValue(citation, kCitationEllipsoid);
    const std::string primemName = citationValue(citation, kCitationPrimem);
    const std::string esri = citationValue(citation, kCitationEsri);
    std::string projectedName = citationValue(citation, kCitationPcsName);
    // Tests for presence, not for an empty value: a PCS Name piece with nothing after the equals
    // sign gives an empty name instead of the raw citation text.
    if (citation.count(kCitationPcsName) == 0) {
        projectedName = v.text(geokey::kPcsCitation);
    }
    std::string geographicName = citationValue(citation, kCitationGcsName);
    if (citation.count(kCitationGcsName) == 0) {
        geographicName = v.text(geokey::kGeogCitation);
    }

    if (!esri.empty()) {
        // Parsed into a separate object, so a text that fails leaves this one alone and the keys
        // get their turn.
        CoordinateSystem fromText;
        if (fromText.init(esri)) {
            *this = fromText;
            return true;
        }
    }

    // From here on the members are filled in place, so a later false can leave horizontal partly
    // changed. Callers that go on after a failure need a fresh object.
    GeographicCs& g = horizontal.geographic;
    const int geographicRow = geographicType > 0 ? findHorizontal(geographicType) : -1;
    if (geographicRow >= 0) {
        // A code that leads to a row of another type, such as a projected system, cannot serve as
        // the geographic base.
        if (!isGeographicRow(geographicRow)) {
            return false;
        }
        const HorizontalRow& row = horizontalTable()[geographicRow];
        g.datum = Datum::fromTable(row.datum);
        g.name = row.name;
        g.angularUnit = CrsUnit::fromTable(coordinateSystemUnitRow(row.cs));
    } else {
        // Each level falls back on its own: a known datum code brings everything with it,
        // otherwise the prime meridian and the ellipsoid are looked up by code, and each one not
        // found is built from its value keys and cited name.
        const int datumCode = v.code(geokey::kGeogGeodeticDatum);
        const int datumRow = datumCode > 0 ? findDatum(datumCode) : -1;
        if (datumRow >= 0) {
            g.datum = Datum::fromTable(datumRow);
        } else {
            g.datum = Datum();
            g.datum.name = datumName;
            const int pmCode = v.code(geokey::kGeogPrimeMeridian);
            const int pmRow = pmCode > 0 ? findPrimeMeridian(pmCode) : -1;
            if (pmRow >= 0) {
                g.datum.primeMeridian = PrimeMeridian::fromTable(pmRow);
            } else {
                g.datum.primeMeridian.name = primemName;
                g.datum.primeMeridian.longitude = v.real(geokey::kGeogPrimeMeridianLong);
            }
            const int ellipsoidCode = v.code(geokey::kGeogEllipsoid);
            const int ellipsoidRow = ellipsoidCode > 0 ? findEllipsoid(ellipsoidCode) : -1;
            if (ellipsoidRow >= 0) {
                g.datum.spheroid = Spheroid::fromTable(ellipsoidRow);
            } else {
                // Without an axis length there is no ellipsoid to compute with. A missing inverse
                // flattening is accepted and reads as 0.
                if (v.real(geokey::kGeogSemiMajorAxis) == 0) {
                    return false;
                }
                g.datum.spheroid = Spheroid();
                g.datum.spheroid.name = ellipsoidName;
                g.datum.spheroid.semiMajorAxis = v.real(geokey::kGeogSemiMajorAxis);
                g.datum.spheroid.inverseFlattening = v.real(geokey::kGeogInvFlattening);
            }
        }
        if (!readUnitKeys(v, geokey::kGeogAngularUnits, geokey::kGeogAngularUnitSize,
                          g.angularUnit)) {
            return false;
        }
        g.name = geographicName;
    }

    ProjectedCs& h = horizontal;
    if (modelType == geokey::kModelProjected) {
        h.name = projectedName;
        if (h.name.empty()) {
            h.name = v.text(geokey::kCitation);
        }
        // Has to run before the parameters are read, since applyConversion scales its offsets to
        // this unit.
        if (!readUnitKeys(v, geokey::kProjLinearUnits, geokey::kProjLinearUnitSize, h.unit)) {
            return false;
        }
        int method = methodFromTransform(v.code(geokey::kProjCoordTrans),
                                         v.hasReal(geokey::kProjStdParallel1));
        // The cited method overrides the one guessed from the transformation code, for example 18
        // over the 7 that code 9 gives. Without the citation piece atoi sees an empty text and
        // returns 0.
        const int citedMethod =
            projectionMethodFromEpsg(std::atoi(citationValue(citation, kCitationMethod).c_str()));
        if (citedMethod != 0) {
            method = citedMethod;
        }
        if (method != 0) {
            h.method = method;
            // Offsets stay in the linear unit, as written.
            const MethodKeys layout = methodKeys(method);
            if (layout.keys != nullptr) {
                for (const ParameterKey& p : *layout.keys) {
                    *h.parameter(p.slot) = v.real(p.key);
                }
            }
        } else if (!applyConversion(v.code(geokey::kProjection), h)) {
            // A projected model whose method cannot be told would read as a geographic system.
            return false;
        }
    } else {
        // A geographic system repeats its angular unit and name at the outer level, so both levels
        // agree.
        h.method = 0;
        h.unit = g.angularUnit;
        h.name = g.name;
    }
    // Set last, once all parts have been read. Keys spelled out one by one always give a
    // horizontal system; the vertical keys that toGeoKeys writes for a compound one play no part
    // here.
    kind = Horizontal;
    return true;
}

CoordinateSystem coordinateSystemFromGeoKeys(const std::vector<std::uint16_t>& keys,
                                             const std::vector<double>& doubles,
                                             const std::string& ascii) {
    static const char kLocalText[] = "LOCAL";
    CoordinateSystem cs(kLocalText);
    // No keys at all is an ordinary case and gives the local system silently; only a directory
    // that cannot be read is logged.
    if (!keys.empty() && !cs.fromGeoKeys(keys, doubles, ascii)) {
        logOut() << "can't parse geo key directory" << std::endl;
        // The failed read may have filled in some members already, so the local system is built
        // afresh.
        cs = CoordinateSystem(kLocalText);
    }
    return cs;
}

}  // namespace orb
