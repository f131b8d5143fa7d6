#pragma once

// The system's property map (MetaData): text values under "group/name" keys, for photo metadata
// and task parameters.
//
// Owns: its keys and values. Threads: no lock of its own; whoever shares a map guards it. Fails:
// never; absent keys give the caller's default, unreadable numbers 0.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace orb {

// The system's property map: text values under text keys. It holds a photo's metadata (image
// size, file size and date, EXIF, GPS, multi-picture and vendor XMP values) and the processing
// parameters and statistics that tasks record in chunks, frames and components.
//
// Keys have the form group "/" name: the photo readers write the groups "File", "System",
// "Exif", "MPF", "Pix4D", "Sensefly", "DJI", "Gamaya" and "PhaseOne"; tasks use lower-case
// groups named after their step ("dense_cloud/resolution"). Keys and values are 8-bit strings,
// UTF-8 by convention; keys are ordered byte-wise, a key that is a prefix of another first.
// Values are always text: numbers go in and out through the conversions below, which always use
// the classic ("C") locale. An empty value is a value: contains() tells it from an absent key.
//
// Nothing here reports an error: an absent key gives the caller's default and an unreadable
// number converts to 0.
//
// Threads: no lock of its own; whoever shares a map between threads guards it (a photo's map is
// guarded by the photo-metadata mutex). Copies are deep. The conversions are reentrant and never
// read or change the global locale.
class MetaData {
  public:
    using Map = std::map<std::string, std::string>;
    using const_iterator = Map::const_iterator;

    // A copy of the key's value, or of defaultValue when the key is absent.
    std::string value(const std::string& key,
                      const std::string& defaultValue = std::string()) const;
    // Inserts the key with the value, or replaces the value of an existing key.
    void setValue(const std::string& key, const std::string& value);
    // Whether the key is present (also with an empty value).
    bool contains(const std::string& key) const;
    // Whether some key begins with group + "/" ("align" does not match "alignment/b" nor the
    // bare key "align").
    bool containsPrefix(const std::string& group) const;
    // Erases the key when present.
    void remove(const std::string& key);
    // Erases every key that begins with group + "/".
    void removePrefix(const std::string& group);
    // Erases every key.
    void clear();
    // Number of keys.
    size_t size() const { return entries_.size(); }
    // The (key, value) pair at that position in key order; two empty texts when index is not
    // below size(). Walks from the first key: iterate with begin()/end() to visit them all.
    std::pair<std::string, std::string> item(size_t index) const;

    // The entries in key order, for writers that store the whole map.
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    friend bool operator==(const MetaData& a, const MetaData& b) {
        return a.entries_ == b.entries_;
    }
    friend bool operator!=(const MetaData& a, const MetaData& b) { return !(a == b); }

  private:
    Map entries_;
};

// Text conversions of metadata values, classic locale always. Each writer pairs with the reader
// of the same type.

// Decimal, a leading '-' for negative values, no grouping.
std::string intToString(int32_t value);
std::string uint64ToString(uint64_t value);
// General notation as printf's %g: 6 significant digits for float, 15 for double, trailing zeros
// and point removed. 0.00001 gives "1e-05", 1e20 gives "1e+20", one third "0.333333333333333"
// (float "0.333333"), NaN "nan", infinity "inf", negative zero "-0".
std::string floatToString(float value);
std::string doubleToString(double value);
// "true" or "false".
std::string boolToString(bool value);

// Readers: leading white space is skipped, the longest valid number at the start is read and the
// rest ignored; 0 when the text does not start with a number ("12.7" gives 12 as an int, "2,5"
// gives 2 as a double, "inf" gives 0).
int32_t stringToInt(const std::string& text);
uint64_t stringToUInt64(const std::string& text);
// Reads a plain number only: "7/2" gives 7. Use stringToDouble for values cameras may write as a
// quotient.
float stringToFloat(const std::string& text);
// A text holding "/" is a quotient: split at the first "/", each side read by stringToDouble, the
// first divided by the second in IEEE arithmetic ("1/200" gives 0.005, "1/2/4" gives 2,
// "3/0" gives infinity, "0/0" NaN, "/5" 0). Otherwise a plain number as above. Any number of
// slashes is read without recursion.
double stringToDouble(const std::string& text);
// True only for the whole texts "yes", "true" and "1" (case-sensitive).
bool stringToBool(const std::string& text);

}  // namespace orb
