/*
 * Implements the move assignments declared by the coordinate system record and its parts.
 * Assigning a whole record works downwards: the record's operator moves its local, horizontal and
 * vertical parts, and these move the units, geographic system and datum they hold, so each string
 * is swapped at the level that owns it. Since the operators are written by hand, a member added to
 * a struct needs its own line here, or it keeps the target's old value after a move.
 */
#include "foundation/coordinate_system.h"

#include <algorithm>
#include <utility>

// The move assignments exchange strings rather than moving them, so that the source keeps the
// target's former strings (holders rely on the source staying a complete, valid record), and
// copy the numbers; none of them allocates.

CrsUnit& CrsUnit::operator=(CrsUnit&& other) noexcept {
    name.swap(other.name);
    factor = other.factor;
    authority.swap(other.authority);
    index = other.index;
    return *this;
}

Datum& Datum::operator=(Datum&& other) noexcept {
    name.swap(other.name);
    spheroidName.swap(other.spheroidName);
    semiMajorAxis = other.semiMajorAxis;
    inverseFlattening = other.inverseFlattening;
    spheroidAuthority.swap(other.spheroidAuthority);
    spheroidCode = other.spheroidCode;
    primeMeridianName.swap(other.primeMeridianName);
    primeMeridianLongitude = other.primeMeridianLongitude;
    primeMeridianAuthority.swap(other.primeMeridianAuthority);
    primeMeridianCode = other.primeMeridianCode;
    hasTowgs84 = other.hasTowgs84;
    // All seven values are copied even when hasTowgs84 is false, so no shift of the target's
    // former datum stays behind.
    std::copy(std::begin(other.towgs84), std::end(other.towgs84), std::begin(towgs84));
    authority.swap(other.authority);
    code = other.code;
    return *this;
}

CoordinateSystem::LocalPart& CoordinateSystem::LocalPart::operator=(LocalPart&& other) noexcept {
    name.swap(other.name);
    datumName.swap(other.datumName);
    datumAuthority.swap(other.datumAuthority);
    datumCode = other.datumCode;
    // Selects CrsUnit's own move assignment, which swaps the unit's two strings; a plain
    // assignment would copy them and could allocate inside this noexcept operator.
    unit = std::move(other.unit);
    authority.swap(other.authority);
    code = other.code;
    return *this;
}

CoordinateSystem::GeographicPart& CoordinateSystem::GeographicPart::operator=(
    GeographicPart&& other) noexcept {
    name.swap(other.name);
    datum = std::move(other.datum);
    angularUnit = std::move(other.angularUnit);
    authority.swap(other.authority);
    code = other.code;
    return *this;
}

CoordinateSystem::HorizontalPart& CoordinateSystem::HorizontalPart::operator=(
    HorizontalPart&& other) noexcept {
    name.swap(other.name);
    geographic = std::move(other.geographic);
    linearUnit = std::move(other.linearUnit);
    authority.swap(other.authority);
    code = other.code;
    method = other.method;
    std::copy(std::begin(other.parameters), std::end(other.parameters), std::begin(parameters));
    return *this;
}

CoordinateSystem::VerticalPart& CoordinateSystem::VerticalPart::operator=(
    VerticalPart&& other) noexcept {
    name.swap(other.name);
    verticalDatumName.swap(other.verticalDatumName);
    verticalDatumAuthority.swap(other.verticalDatumAuthority);
    verticalDatumCode = other.verticalDatumCode;
    geoidIndex = other.geoidIndex;
    unit = std::move(other.unit);
    authority.swap(other.authority);
    code = other.code;
    return *this;
}

CoordinateSystem& CoordinateSystem::operator=(CoordinateSystem&& other) noexcept {
    // No part is skipped on account of the kind. If a Local record with an otherwise default
    // horizontal part is moved onto a Compound one, the target's horizontal strings become empty
    // and the source, still Local, holds the old ones.
    kind = other.kind;
    local = std::move(other.local);
    horizontal = std::move(other.horizontal);
    vertical = std::move(other.vertical);
    compoundName.swap(other.compoundName);
    compoundCode = other.compoundCode;
    compoundAuthority.swap(other.compoundAuthority);
    custom = other.custom;
    return *this;
}
