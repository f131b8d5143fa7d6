#pragma once

// The typed value of task parameters and image tags (Variant), and the maps keyed by name or tag.
//
// Owns: a Variant owns its elements or text; copies are deep. Threads: concurrent reads are safe;
// changes need the caller's exclusion. Fails: getters never fail.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace orb {

// The typed value behind task parameters and image tags: one value or an array of values of one
// element type, or a text, tagged with that type. A consumer reads it with the getter of the type
// it wants; when the stored type differs, the getter converts a private copy (see variant_text.h
// for the conversion rules and the ";"-joined text form). Getters never fail: text without a
// number reads as 0 and an impossible conversion gives 0 or an empty vector.
//
// Storage: one numeric element lives inline in the object (no allocation); two or more live in
// an owned buffer; a text always lives in a buffer of its bytes plus a terminating NUL. Copies are
// deep. No lock: concurrent reads are safe, changes need the caller's own exclusion.
class Variant {
  public:
    // The type tag. The numbers are fixed: other code passes them to convert() and maps file
    // format field types onto them.
    enum Type : int {
        Empty = 0,       // no value
        Int8 = 1,        // signed char
        UInt8 = 2,       // unsigned char
        Int16 = 3,       // short
        UInt16 = 4,      // unsigned short
        Int32 = 5,       // int
        UInt32 = 6,      // unsigned int
        Long = 7,        // long (64-bit)
        ULong = 8,       // unsigned long (64-bit)
        LongLong = 9,    // long long (64-bit)
        ULongLong = 10,  // unsigned long long (64-bit)
        Float = 11,      // float
        Double = 12,     // double
        String = 13,     // char, NUL-terminated text
    };

    // The empty value: tag Empty, size 0.
    Variant() noexcept {}

    // One element, stored inline.
    Variant(signed char value);
    Variant(unsigned char value);
    Variant(short value);
    Variant(unsigned short value);
    Variant(int value);
    Variant(unsigned int value);
    Variant(long value);
    Variant(unsigned long value);
    Variant(long long value);
    Variant(unsigned long long value);
    Variant(float value);
    Variant(double value);

    // count elements copied from data. A count of 0 gives a typed value without elements (data
    // is not read); 1 stores the element inline; more allocate a buffer.
    Variant(const signed char* data, size_t count);
    Variant(const unsigned char* data, size_t count);
    Variant(const short* data, size_t count);
    Variant(const unsigned short* data, size_t count);
    Variant(const int* data, size_t count);
    Variant(const unsigned int* data, size_t count);
    Variant(const long* data, size_t count);
    Variant(const unsigned long* data, size_t count);
    Variant(const long long* data, size_t count);
    Variant(const unsigned long long* data, size_t count);
    Variant(const float* data, size_t count);
    Variant(const double* data, size_t count);

    // The elements of the vector, as from a pointer and count.
    Variant(const std::vector<signed char>& values);
    Variant(const std::vector<unsigned char>& values);
    Variant(const std::vector<short>& values);
    Variant(const std::vector<unsigned short>& values);
    Variant(const std::vector<int>& values);
    Variant(const std::vector<unsigned int>& values);
    Variant(const std::vector<long>& values);
    Variant(const std::vector<unsigned long>& values);
    Variant(const std::vector<long long>& values);
    Variant(const std::vector<unsigned long long>& values);
    Variant(const std::vector<float>& values);
    Variant(const std::vector<double>& values);

    // A text: tag String, size = length + 1. Bytes after an embedded NUL are stored and counted,
    // but every reading of the text stops at the first NUL.
    Variant(const std::string& text);
    // As from std::string; a null pointer gives the empty text.
    Variant(const char* text);

    // count zero elements of the tag (for the text parsing, which fills them through data()).
    // No buffer for a count of 0 or 1. A String of count n is n NUL bytes (at least one, so a
    // count of 0 gives the empty text); a tag outside 1..13 gives the empty value.
    Variant(Type type, size_t count);

    Variant(const Variant& other);
    // Takes over other's storage; other becomes empty.
    Variant(Variant&& other) noexcept;
    // Self-assignment changes nothing. Otherwise the old value is cleared first, so when the
    // copy's allocation throws std::bad_alloc the value stays empty.
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept;
    ~Variant();

    // Frees the buffer and makes the value empty.
    void clear() noexcept;

    // The tag.
    Type type() const { return type_; }
    // The number of elements; a text counts its terminating NUL.
    size_t size() const { return static_cast<size_t>(count_); }
    // True unless the value is empty (tag Empty).
    bool isValid() const { return type_ != Empty; }
    // The first element, or null when there are none. For a one-element numeric value it points
    // into this object; for a text it is the NUL-terminated text. Valid while the value lives
    // unchanged; through the non-const form the elements may be written.
    void* data();
    const void* data() const;

    // Converts the value in place (rules in variant_text.h). Returns true and changes nothing
    // when the tag is already type; otherwise returns whether the new value is not empty.
    [[nodiscard]] bool convert(Type type);

    // The first element as the getter's type: 0 for the empty value or a value without
    // elements; other tags are converted on a copy first.
    signed char toChar() const;
    unsigned char toUChar() const;
    short toShort() const;
    unsigned short toUShort() const;
    int toInt() const;
    unsigned int toUInt() const;
    long toLong() const;
    unsigned long toULong() const;
    long long toLongLong() const;
    unsigned long long toULongLong() const;
    float toFloat() const;
    double toDouble() const;
    // toInt() != 0: 0.5 gives false, the text "true" gives false (it holds no number).
    bool toBool() const;

    // All elements as the getter's type; empty for the empty value; other tags are converted on
    // a copy first.
    std::vector<signed char> toCharVector() const;
    std::vector<unsigned char> toUCharVector() const;
    std::vector<short> toShortVector() const;
    std::vector<unsigned short> toUShortVector() const;
    std::vector<int> toIntVector() const;
    std::vector<unsigned int> toUIntVector() const;
    std::vector<long> toLongVector() const;
    std::vector<unsigned long> toULongVector() const;
    std::vector<long long> toLongLongVector() const;
    std::vector<unsigned long long> toULongLongVector() const;
    std::vector<float> toFloatVector() const;
    std::vector<double> toDoubleVector() const;

    // The text up to the first NUL for a String; the ";"-joined text form for numeric values
    // (see variant_text.h); empty for the empty value and for values without elements.
    std::string toString() const;

    // Bytes per element of a tag (String: 1); 0 for Empty and tags outside 0..13.
    static size_t elementSize(Type type);

  private:
    void assignElements(Type type, const void* elements, size_t count);
    template <class T>
    T scalarAs(Type tag) const;
    template <class T>
    std::vector<T> vectorAs(Type tag) const;

    Type type_ = Empty;
    std::uint64_t count_ = 0;
    void* heapData_ = nullptr;
    std::uint64_t heapSize_ = 0;
    alignas(8) unsigned char inline_[8] = {};
};

// The tag of a native element type: variantTypeOf<unsigned short>() is Variant::UInt16; Empty for
// types without a tag.
template <class T>
constexpr Variant::Type variantTypeOf() {
    if constexpr (std::is_same_v<T, signed char>) {
        return Variant::Int8;
    } else if constexpr (std::is_same_v<T, unsigned char>) {
        return Variant::UInt8;
    } else if constexpr (std::is_same_v<T, short>) {
        return Variant::Int16;
    } else if constexpr (std::is_same_v<T, unsigned short>) {
        return Variant::UInt16;
    } else if constexpr (std::is_same_v<T, int>) {
        return Variant::Int32;
    } else if constexpr (std::is_same_v<T, unsigned int>) {
        return Variant::UInt32;
    } else if constexpr (std::is_same_v<T, long>) {
        return Variant::Long;
    } else if constexpr (std::is_same_v<T, unsigned long>) {
        return Variant::ULong;
    } else if constexpr (std::is_same_v<T, long long>) {
        return Variant::LongLong;
    } else if constexpr (std::is_same_v<T, unsigned long long>) {
        return Variant::ULongLong;
    } else if constexpr (std::is_same_v<T, float>) {
        return Variant::Float;
    } else if constexpr (std::is_same_v<T, double>) {
        return Variant::Double;
    } else {
        return Variant::Empty;
    }
}

// Task, command and network parameters: name (byte-wise order) to value. Writing a key inserts
// or replaces; look-ups use find(), which never creates an entry.
using ParamMap = std::map<std::string, Variant>;

// Image tags and image reader options: integer ImageTag key to value.
using TagMap = std::map<int, Variant>;

}  // namespace orb
