/*
 * Gives coordinate systems and their nested records their value behaviour: move assignment,
 * parameter access by slot, accessors that pick a part by `kind`, and equality. Moves and
 * comparisons descend from CoordinateSystem through its parts to leaves such as units, each level
 * handling its own members and leaving nested records to their own operators. A new member has to
 * be added by hand to the move assignment, and to operator== if it should count there, whereas the
 * defaulted copies pick it up unaided.
 */
#include "crs/coordinate_system.h"

#include <iterator>

namespace orb {

// Move assignments exchange strings rather than moving them, so that the source keeps the
// target's former strings and stays a complete record (holders rely on that), and copy the
// numbers; none of them allocates. Self-move is harmless: swapping a string with itself is a
// no-op.

namespace {

// The members every record has: name and authority are exchanged, the row is copied.
template <class Record>
void exchangeIdentity(Record& target, Record& source) noexcept {
    target.name.swap(source.name);
    target.authority.swap(source.authority);
    // The source keeps its own row but now holds the target's texts, so the index of a moved-from
    // record no longer has to match its name.
    target.index = source.index;
}

}  // namespace

CrsUnit& CrsUnit::operator=(CrsUnit&& other) noexcept {
    exchangeIdentity(*this, other);
    factor = other.factor;
    return *this;
}

PrimeMeridian& PrimeMeridian::operator=(PrimeMeridian&& other) noexcept {
    exchangeIdentity(*this, other);
    longitude = other.longitude;
    return *this;
}

Spheroid& Spheroid::operator=(Spheroid&& other) noexcept {
    exchangeIdentity(*this, other);
    semiMajorAxis = other.semiMajorAxis;
    inverseFlattening = other.inverseFlattening;
    return *this;
}

Datum& Datum::operator=(Datum&& other) noexcept {
    exchangeIdentity(*this, other);
    // std::move selects the exchanging assignment of the nested record; without it the copying one
    // would run, which may allocate and so throw inside a noexcept function.
    spheroid = std::move(other.spheroid);
    primeMeridian = std::move(other.primeMeridian);
    hasTowgs84 = other.hasTowgs84;
    towgs84 = other.towgs84;
    return *this;
}

GeographicCs& GeographicCs::operator=(GeographicCs&& other) noexcept {
    exchangeIdentity(*this, other);
    datum = std::move(other.datum);
    angularUnit = std::move(other.angularUnit);
    return *this;
}

ProjectedCs& ProjectedCs::operator=(ProjectedCs&& other) noexcept {
    exchangeIdentity(*this, other);
    geographic = std::move(other.geographic);
    unit = std::move(other.unit);
    method = other.method;
    // Relies on parameter() returning a member for each slot from 0 to 8. A further parameter
    // needs both a slot there and a higher kParameterCount, or moves will lose it.
    for (int i = 0; i < kParameterCount; ++i) {
        *parameter(i) = *other.parameter(i);
    }
    return *this;
}

LocalDatum& LocalDatum::operator=(LocalDatum&& other) noexcept {
    exchangeIdentity(*this, other);
    return *this;
}

VerticalDatum& VerticalDatum::operator=(VerticalDatum&& other) noexcept {
    exchangeIdentity(*this, other);
    // The geoid binding travels with the datum, although equality ignores it.
    geoidIndex = other.geoidIndex;
    return *this;
}

LocalCs& LocalCs::operator=(LocalCs&& other) noexcept {
    exchangeIdentity(*this, other);
    datum = std::move(other.datum);
    unit = std::move(other.unit);
    return *this;
}

VerticalCs& VerticalCs::operator=(VerticalCs&& other) noexcept {
    exchangeIdentity(*this, other);
    datum = std::move(other.datum);
    unit = std::move(other.unit);
    return *this;
}

CoordinateSystem& CoordinateSystem::operator=(CoordinateSystem&& other) noexcept {
    // Every part moves whatever the kind, as in a copy, so even a vertical part left over from
    // removeVertical is carried along.
    kind = other.kind;
    local = std::move(other.local);
    horizontal = std::move(other.horizontal);
    vertical = std::move(other.vertical);
    compoundName.swap(other.compoundName);
    compoundIndex = other.compoundIndex;
    compoundAuthority.swap(other.compoundAuthority);
    custom = other.custom;
    return *this;
}

namespace {

// EPSG method codes of the projection method ids 1..20, in id order.
constexpr int kEpsgMethodCodes[kProjectionMethodCount] = {
    1024, 1026, 1041, 9804, 9805, 1044, 9801, 9802, 9806, 9807,
    9808, 9809, 9810, 9812, 9815, 9819, 9822, 9826, 9829, 9830,
};

}  // namespace

int epsgMethodCode(int method) {
    // Ids start at 1 and the array at 0, so id 10 reads entry 9, which is 9807. Id 0, no
    // projection, and ids above 20 return before the array is touched.
    if (method < 1 || method > kProjectionMethodCount) {
        return 0;
    }
    return kEpsgMethodCodes[method - 1];
}

bool Datum::hasSpheroid() const {
    // Written as negations so that a NaN counts as "not 0".
    return !(spheroid.semiMajorAxis == 0) || !(spheroid.inverseFlattening == 0);
}

// Ties slot numbers to members. The constants kLat to kGam below repeat this order for equality,
// so the two must change together.
double* ProjectedCs::parameter(int slot) {
    switch (slot) {
        case 0:
            return &latitudeOfOrigin;
        case 1:
            return &centralMeridian;
        case 2:
            return &scaleFactor;
        case 3:
            return &falseEasting;
        case 4:
            return &falseNorthing;
        case 5:
            return &standardParallel1;
        case 6:
            return &standardParallel2;
        case 7:
            return &azimuth;
        case 8:
            return &rectifiedGridAngle;
        default:
            return nullptr;
    }
}

const double* ProjectedCs::parameter(int slot) const {
    // Removing const only lets both overloads share one switch: the other overload writes nothing,
    // and the result is const again.
    return const_cast<ProjectedCs*>(this)->parameter(slot);
}

bool CoordinateSystem::isGeographic() const {
    // The kind has to be tested too: `method` is 0 by default, so an empty, local or vertical
    // system would otherwise count as geographic.
    return (kind == Horizontal || kind == Compound) && horizontal.method == 0;
}

bool CoordinateSystem::isProjected() const {
    return (kind == Horizontal || kind == Compound) && horizontal.method != 0;
}

int CoordinateSystem::projectionMethod() const {
    return (kind == Horizontal || kind == Compound) ? horizontal.method : 0;
}

std::string CoordinateSystem::name() const {
    switch (kind) {
        case Local:
            return local.name;
        case Horizontal:
            return horizontal.name;
        case Vertical:
            return vertical.name;
        case Compound:
            return compoundName;
        default:
            return {};
    }
}

std::string CoordinateSystem::authority() const {
    switch (kind) {
        case Local:
            return local.authority;
        case Horizontal:
            return horizontal.authority;
        case Vertical:
            return vertical.authority;
        case Compound:
            return compoundAuthority;
        default:
            return {};
    }
}

bool CoordinateSystem::isKnown() const {
    // A custom system is known even with index -1. For the others row 0 is a real table row, hence
    // >= 0 below.
    if (custom) {
        return true;
    }
    switch (kind) {
        case Local:
            return local.index >= 0;
        case Horizontal:
            return horizontal.index >= 0;
        case Vertical:
            return vertical.index >= 0;
        case Compound:
            return compoundIndex >= 0;
        default:
            return false;
    }
}

CrsUnit CoordinateSystem::unit() const {
    switch (kind) {
        case Local:
            return local.unit;
        case Horizontal:
        // A compound system answers with its horizontal unit, not the unit of heights, whereas
        // name() and authority() use the compound's own texts.
        case Compound:
            return horizontal.unit;
        case Vertical:
            return vertical.unit;
        default:
            return {};
    }
}

void CoordinateSystem::removeVertical() {
    if (kind == Compound) {
        // The vertical part and the compound texts stay in place but stop counting: with kind
        // Horizontal, name() and equality read the horizontal record alone.
        kind = Horizontal;
    }
}

void CoordinateSystem::makeGeographic() {
    if (kind != Horizontal && kind != Compound) {
        return;
    }
    // The whole identity has to be replaced with the method. If the old authority stayed, equality
    // would still match the projected system, since a non-empty authority decides alone. A system
    // in metres over a base in degrees ends up with the degree as its unit. The projection
    // parameters left behind no longer count, as method 0 compares no slots.
    horizontal.method = 0;
    horizontal.name = horizontal.geographic.name;
    horizontal.unit = horizontal.geographic.angularUnit;
    horizontal.authority = horizontal.geographic.authority;
    horizontal.index = horizontal.geographic.index;
}

// ---------------------------------------------------------------------------------------------
// Equality. Every record follows one pattern (the authority rule): a non-empty authority on the
// left decides alone; otherwise both authorities must be empty, index and name equal, and then
// the record's own members are compared.

namespace {

// Callers have already found a's authority empty, so testing b's is enough to require both to be
// empty. This keeps equality symmetric: a record without authority differs from one marked
// "EPSG::4326" in either order.
template <class R>
bool sameIdentity(const R& a, const R& b) {
    return b.authority.empty() && a.index == b.index && a.name == b.name;
}

// Slots compared for each method id, in comparison order (-1 ends a list).
struct MethodSlots {
    // Eight entries hold the longest list, 7 slots, and its end mark. Shorter lists are filled up
    // with 0, which is itself a valid slot, so a list without its -1 would compare the latitude of
    // origin again.
    int slots[8];
};

constexpr int kLat = 0, kLon = 1, kK = 2, kEast = 3, kNorth = 4, kSp1 = 5, kSp2 = 6, kAz = 7,
              kGam = 8;

// The order only decides which difference is met first; what matters is which slots are listed.
// For method 10 neither standard parallel is, so two such systems are equal even if those values
// differ.
MethodSlots methodSlots(int method) {
    switch (method) {
        case 3:
        case 16:
            return {{kSp1, kLat, kLon, kK, kEast, kNorth, kAz, -1}};
        case 8:
            return {{kLat, kLon, kSp1, kSp2, kEast, kNorth, -1}};
        case 14:
        case 15:
            return {{kLat, kLon, kK, kEast, kNorth, kAz, kGam, -1}};
        case 17:
            return {{kSp1, kSp2, kLat, kLon, kEast, kNorth, -1}};
        case 9:
        case 1:
        case 2:
            return {{kLat, kLon, kEast, kNorth, -1}};
        case 4:
        case 7:
        case 10:
        case 11:
        case 12:
        case 13:
        case 18:
        case 19:
        case 20:
            return {{kLat, kLon, kK, kEast, kNorth, -1}};
        case 5:
            return {{kSp1, kLon, kEast, kNorth, -1}};
        case 6:
            return {{kSp1, kLon, kLat, kEast, kNorth, -1}};
        // Method 0 and unknown ids compare no parameters; the identity, the unit and the
        // geographic part have to match before this list is used.
        default:
            return {{-1}};
    }
}

}  // namespace

bool operator==(const CrsUnit& a, const CrsUnit& b) {
    if (!a.authority.empty()) {
        return a.authority == b.authority;
    }
    return sameIdentity(a, b) && a.factor == b.factor;
}

bool operator==(const PrimeMeridian& a, const PrimeMeridian& b) {
    if (!a.authority.empty()) {
        return a.authority == b.authority;
    }
    return sameIdentity(a, b) && a.longitude == b.longitude;
}

bool operator==(const Spheroid& a, const Spheroid& b) {
    if (!a.authority.empty()) {
        return a.authority == b.authority;
    }
    return sameIdentity(a, b) && a.semiMajorAxis == b.semiMajorAxis &&
           a.inverseFlattening == b.inverseFlattening;
}

bool operator==(const Datum& a, const Datum& b) {
    if (!a.authority.empty()) {
        return a.authority == b.authority;
    }
    // Only operator== is declared for the nested records, hence the negated comparisons.
    if (!sameIdentity(a, b) || !(a.spheroid == b.spheroid) ||
        !(a.primeMeridian == b.primeMeridian) || a.hasTowgs84 != b.hasTowgs84) {
        return false;
    }
    // Both flags are equal at this point, so one test serves both. Without the flag, numbers left
    // in the array do not count.
    if (a.hasTowgs84) {
        for (std::size_t i = 0; i < a.towgs84.size(); ++i) {
            if (!(a.towgs84[i] == b.towgs84[i])) {
                return false;
            }
        }
    }
    return true;
}

bool operator==(const GeographicCs& a, const GeographicCs& b) {
    // Two systems marked "EPSG::4326" are equal here even if their datums or units differ, because
    // those are not looked at.
    if (!a.authority.empty()) {
        return a.authority == b.authority;
    }
    return sameIdentity(a, b) && a.angularUnit == b.angularUnit && a.datum == b.datum;
}

bool operator==(const ProjectedCs& a, const ProjectedCs& b) {
    if (!a.authority.empty()) {
        return a.authority == b.authority;
    }
    if (!sameIdentity(a, b) || !(a.unit == b.unit) || !(a.geographic == b.geographic) ||
        a.method != b.method) {
        return false;
    }
    // Different methods have already returned false, so a's list fits b as well.
    const MethodSlots slots = methodSlots(a.method);
    for (int s : slots.slots) {
        if (s < 0) {
            break;
        }
        if (!(*a.parameter(s) == *b.parameter(s))) {
            return false;
        }
    }
    return true;
}

bool operator==(const LocalDatum& a, const LocalDatum& b) {
    if (!a.authority.empty()) {
        return a.authority == b.authority;
    }
    return sameIdentity(a, b);
}

bool operator==(const VerticalDatum& a, const VerticalDatum& b) {
    if (!a.authority.empty()) {
        return a.authority == b.authority;
    }
    // geoidIndex is left out, so binding a geoid does not make a datum differ from its unbound
    // copy.
    return sameIdentity(a, b);
}

bool operator==(const LocalCs& a, const LocalCs& b) {
    if (!a.authority.empty()) {
        return a.authority == b.authority;
    }
    return sameIdentity(a, b) && a.unit == b.unit && a.datum == b.datum;
}

bool operator==(const VerticalCs& a, const VerticalCs& b) {
    if (!a.authority.empty()) {
        return a.authority == b.authority;
    }
    return sameIdentity(a, b) && a.unit == b.unit && a.datum == b.datum;
}

bool operator==(const CoordinateSystem& a, const CoordinateSystem& b) {
    // Once the kinds agree, only the parts that this kind uses are compared; leftovers in the
    // other parts cannot make two systems differ.
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
        case CoordinateSystem::Local:
            return a.local == b.local;
        case CoordinateSystem::Horizontal:
            return a.horizontal == b.horizontal;
        case CoordinateSystem::Vertical:
            return a.vertical == b.vertical;
        case CoordinateSystem::Compound:
            // A compound authority decides before the parts are looked at, so the horizontal and
            // vertical systems are compared only when both compounds lack one.
            if (!a.compoundAuthority.empty()) {
                return a.compoundAuthority == b.compoundAuthority;
            }
            // The identity rule is written out because the compound keeps its name, index and
            // authority under member names that sameIdentity does not read.
            return b.compoundAuthority.empty() && a.compoundIndex == b.compoundIndex &&
                   a.compoundName == b.compoundName && a.horizontal == b.horizontal &&
                   a.vertical == b.vertical;
        default:
            // Two systems of kind None are equal whatever their parts still hold.
            return true;
    }
}

}  // namespace orb
