/*
 * Reads the location, rotation and accuracy attributes of a reference element into a
 * ReferenceNumbers. Both group readers work on a local copy and store it only when each attribute
 * present was readable, so a bad group leaves the caller's values alone. Each bad attribute is
 * counted in `unreadable` on the way, through readNumberAttribute. Only a bad location fails the
 * whole element.
 */
#include "formats/cameras/internal/reference_attributes.h"

namespace orb::internal {

namespace {

// Reads the three attributes of a location or rotation when one of them is present. `present`:
// whether one was; false when one is no number (each such counted).
bool readTriple(const XMLDocument::Node& node, const char* const (&names)[3],
                const std::string& place, UnreadableNumbers& unreadable, vector3<double>& value,
                bool& present) {
    present =
        node.hasAttribute(names[0]) || node.hasAttribute(names[1]) || node.hasAttribute(names[2]);
    // An absent group is no error, so true alone does not mean that a value was read; callers must
    // test `present` as well.
    if (!present) {
        return true;
    }
    // Zeros stand for missing or blank components: x="5" alone reads as (5, 0, 0).
    vector3<double> read{0, 0, 0};
    bool numbers = true;
    for (int i = 0; i < 3; ++i) {
        // The read comes before "&& numbers" so that it still runs after an earlier failure. With
        // the order swapped, x="a" y="b" would count only the first.
        numbers = readNumberAttribute(node, names[i], place, unreadable, read[i]) !=
                      FieldReading::NotANumber &&
                  numbers;
    }
    if (numbers) {
        value = read;
    }
    return numbers;
}

// One accuracy attribute and the components it sets.
struct Setter {
    const char* name;
    bool x, y, z;
};

// Applies the setters present, in their order, to a copy of `value`; false, `value` untouched,
// when one of them is no number (each such counted).
template <std::size_t N>
bool readAccuracy(const XMLDocument::Node& node, const Setter (&setters)[N],
                  const std::string& place, UnreadableNumbers& unreadable, vector3<double>& value,
                  bool& present) {
    // Starts from the caller's values, so components that no attribute names keep them.
    vector3<double> read = value;
    bool numbers = true;
    present = false;
    // The order of the table decides, not that of the attributes in the XML, and a later setter
    // overrides an earlier one: accuracy="5" with sz="2" gives (5, 5, 2).
    for (const Setter& s : setters) {
        if (!node.hasAttribute(s.name)) {
            continue;
        }
        present = true;
        double v = 0;
        const FieldReading reading = readNumberAttribute(node, s.name, place, unreadable, v);
        if (reading == FieldReading::NotANumber) {
            numbers = false;
            // Goes on with the remaining setters so that their unreadable numbers are counted too.
            continue;
        }
        // A blank accuracy reads as 0, as an attribute without a number always did.
        read = {s.x ? v : read.x, s.y ? v : read.y, s.z ? v : read.z};
    }
    if (numbers) {
        value = read;
    }
    return numbers;
}

}  // namespace

std::string attributePlace(const std::string& place, const std::string& name) {
    return place + ", attribute \"" + name + "\"";
}

FieldReading readNumberAttribute(const XMLDocument::Node& node, const std::string& name,
                                 const std::string& place, UnreadableNumbers& unreadable,
                                 double& value) {
    if (!node.hasAttribute(name)) {
        return FieldReading::Empty;
    }
    const std::string text = node.attribute(name);
    const FieldReading reading = readNumberField(text, value);
    if (reading == FieldReading::NotANumber) {
        unreadable.add(attributePlace(place, name), text);
    }
    return reading;
}

bool readReferenceNumbers(const XMLDocument::Node& node, const std::string& place,
                          UnreadableNumbers& unreadable, ReferenceNumbers& numbers) {
    static const char* const kLocation[3] = {"x", "y", "z"};
    static const char* const kRotation[3] = {"yaw", "pitch", "roll"};
    // Runs from attributes that set several components to those that set one, so the specific ones
    // win. Reordering the entries changes the result.
    static constexpr Setter kLocationAccuracy[] = {
        {"accuracy", true, true, true}, {"sxyz", true, true, true}, {"sxy", true, true, false},
        {"sx", true, false, false},     {"sy", false, true, false}, {"sz", false, false, true}};
    static constexpr Setter kRotationAccuracy[] = {{"sypr", true, true, true},
                                                   {"spr", false, true, true},
                                                   {"syaw", true, false, false},
                                                   {"spitch", false, true, false},
                                                   {"sroll", false, false, true}};
    // Shared by the four group reads, each of which overwrites it, so it has to be used before the
    // next read starts.
    bool present = false;
    const bool located = readTriple(node, kLocation, place, unreadable, numbers.location, present);
    numbers.hasLocation = located && present;
    double z = 0;
    // Needs a number in "z" itself: x="1" y="2" is a location at (1, 2, 0) without an altitude.
    // This second reading of "z" adds nothing to the counts.
    numbers.hasAltitude =
        numbers.hasLocation && readNumberField(node.attribute("z"), z) == FieldReading::Number;
    numbers.hasRotation =
        readTriple(node, kRotation, place, unreadable, numbers.rotation, present) && present;
    numbers.hasLocationAccuracy = readAccuracy(node, kLocationAccuracy, place, unreadable,
                                               numbers.locationAccuracy, present) &&
                                  present;
    numbers.hasRotationAccuracy = readAccuracy(node, kRotationAccuracy, place, unreadable,
                                               numbers.rotationAccuracy, present) &&
                                  present;
    // Done last, so that bad rotation and accuracy attributes of a rejected element are counted as
    // well. The row counts once, however many of its coordinates are bad.
    if (!located) {
        ++unreadable.rows;
    }
    return located;
}

}  // namespace orb::internal
