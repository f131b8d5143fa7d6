/*
 * Converts a Variant from one tag to another, always building a new value and leaving the source
 * alone. convertVariant picks the route: numbers to text through textForm, text to numbers through
 * parseText, and number to number through convertElements. All three use withElementType to turn
 * the runtime tag into a C++ type, then handle elements by memcpy at byte offsets. Text joins
 * elements with ';' and is split at the same character, so an array can go to text and come back
 * with its element count.
 */
#include "foundation/variant_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>
#include <type_traits>

#include "foundation/text_form.h"

namespace orb {

namespace {

// Significant digits of the text form before any needed for an exact read-back.
constexpr int kVariantFloatDigits = 6;
constexpr int kVariantDoubleDigits = 15;

// Shared by textForm and splitFields; both directions must use the same character.
constexpr char kElementSeparator = ';';

// 2^31, 2^63 and 2^64 as doubles, the edges of the intermediate integers.
constexpr double kTwoPow31 = 2147483648.0;
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

// Carries a type as an empty value, so a generic lambda can receive it as an argument and recover
// it with decltype.
template <class T>
struct TypeTag {
    using type = T;
};

// Calls f(TypeTag<T>{}) for the element type T of a numeric tag; returns false for other tags.
template <class F>
bool withElementType(Variant::Type type, F&& f) {
    // The callable is instantiated for all twelve numeric types. Nested, as in convertElements,
    // that makes 12 x 12 = 144 combinations, so the body must compile for each of them.
    switch (type) {
        case Variant::Int8:
            f(TypeTag<signed char>{});
            return true;
        case Variant::UInt8:
            f(TypeTag<unsigned char>{});
            return true;
        case Variant::Int16:
            f(TypeTag<short>{});
            return true;
        case Variant::UInt16:
            f(TypeTag<unsigned short>{});
            return true;
        case Variant::Int32:
            f(TypeTag<int>{});
            return true;
        case Variant::UInt32:
            f(TypeTag<unsigned int>{});
            return true;
        case Variant::Long:
            f(TypeTag<long>{});
            return true;
        case Variant::ULong:
            f(TypeTag<unsigned long>{});
            return true;
        case Variant::LongLong:
            f(TypeTag<long long>{});
            return true;
        case Variant::ULongLong:
            f(TypeTag<unsigned long long>{});
            return true;
        case Variant::Float:
            f(TypeTag<float>{});
            return true;
        case Variant::Double:
            f(TypeTag<double>{});
            return true;
        default:
            return false;
    }
}

// Truncation toward zero that saturates instead of overflowing (NaN gives 0), so that values
// beyond the intermediate integer never reach an undefined conversion.
std::int32_t truncateToInt32(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= kTwoPow31) {
        return std::numeric_limits<std::int32_t>::max();
    }
    // The bound lies one below the minimum because values in between still truncate into range:
    // -2147483648.5 becomes -2147483648.
    if (v <= -kTwoPow31 - 1) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(v);
}

std::int64_t truncateToInt64(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    // The largest int64, 2^63 - 1, has no exact double, so the test uses 2^63 itself, the first
    // value that does not fit.
    if (v >= kTwoPow63) {
        return std::numeric_limits<std::int64_t>::max();
    }
    // Strictly less, since -2^63 is exactly representable and converts without loss.
    if (v < -kTwoPow63) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(v);
}

// Has no lower bound check, so callers must not pass values of -1 or below; convertElement calls
// it only from 2^63 upwards.
std::uint64_t truncateToUInt64(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= kTwoPow64) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(v);
}

template <class D, class S>
D convertElement(S s) {
    if constexpr (std::is_integral_v<S> || std::is_floating_point_v<D>) {
        // Integer to integer is modular since C++20 (sign-extend, keep the low bits); integer to
        // floating and floating to floating round to nearest.
        return static_cast<D>(s);
    } else {
        const double v = s;
        // Small types go through int32 and then keep the low bits: 300.7 to unsigned char becomes
        // 300, then 44. Large values saturate first, so 1e10 to signed char becomes 2147483647,
        // then -1.
        if constexpr (sizeof(D) < sizeof(int) || std::is_same_v<D, int>) {
            return static_cast<D>(truncateToInt32(v));
        } else if constexpr (std::is_same_v<D, unsigned int>) {
            // The 64-bit step lets negative values wrap and covers the full unsigned range: -1.0
            // gives 4294967295.
            return static_cast<D>(truncateToInt64(v));
        } else if constexpr (std::is_signed_v<D>) {
            return static_cast<D>(truncateToInt64(v));
        } else {
            // Values from 2^63 up fit only the unsigned route, while smaller ones go through int64
            // so that -1.0 wraps to 2^64 - 1. NaN fails the comparison and ends as 0.
            return v >= kTwoPow63 ? static_cast<D>(truncateToUInt64(v))
                                  : static_cast<D>(truncateToInt64(v));
        }
    }
}

template <class T>
void appendElementText(std::string& text, T value) {
    if constexpr (std::is_same_v<T, float>) {
        text += toStringRoundTrip(value, kVariantFloatDigits);
    } else if constexpr (std::is_same_v<T, double>) {
        text += toStringRoundTrip(value, kVariantDoubleDigits);
    } else {
        // The longest 64-bit decimal takes 20 characters, so 32 always suffice and the result
        // needs no error check. to_chars writes no NUL, hence the append by range.
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        text.append(buffer, result.ptr);
    }
}

std::string textForm(const Variant& value) {
    std::string text;
    const size_t count = value.size();
    withElementType(value.type(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const unsigned char* bytes = static_cast<const unsigned char*>(value.data());
        for (size_t i = 0; i < count; ++i) {
            T element;
            std::memcpy(&element, bytes + i * sizeof(T), sizeof(T));
            // The separator goes before every element but the first, so {1, 2} gives "1;2" with no
            // trailing ';'.
            if (i > 0) {
                text += kElementSeparator;
            }
            appendElementText(text, element);
        }
    });
    return text;
}

// The fields of a text cut as repeated line reading with ';' as the line end: a field after the
// last ';' counts only when it is not empty.
std::vector<std::string> splitFields(const char* text) {
    // "1;2;" gives two fields, ";1" gives an empty field and "1", and "" gives none.
    std::vector<std::string> fields;
    const char* p = text;
    while (*p != '\0') {
        const char* end = std::strchr(p, kElementSeparator);
        if (!end) {
            fields.emplace_back(p);
            break;
        }
        fields.emplace_back(p, end);
        p = end + 1;
    }
    return fields;
}

// The value must be a String, whose data() is never null and ends in a NUL.
Variant parseText(const Variant& value, Variant::Type type) {
    const std::vector<std::string> fields = splitFields(static_cast<const char*>(value.data()));
    Variant result(type, fields.size());
    unsigned char* bytes = static_cast<unsigned char*>(result.data());
    std::istringstream stream;
    // The classic locale fixes '.' as the decimal point, whatever the program's global locale is.
    stream.imbue(std::locale::classic());
    withElementType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        for (size_t i = 0; i < fields.size(); ++i) {
            // Reading a field to its end sets the end-of-file flag, and str() does not reset it.
            // Without clear() every later field would fail to read.
            stream.clear();
            stream.str(fields[i]);
            // The initialiser matters for empty or blank fields: extraction then stops before
            // storing anything, so "1;;3" yields 1, 0, 3.
            T element{};
            if constexpr (sizeof(T) == 1) {
                // 8-bit elements are read as int: a char extraction would take one character.
                int number = 0;
                stream >> number;
                element = static_cast<T>(number);
            } else {
                // A failed extraction stores 0, or the nearest limit when out of range.
                stream >> element;
            }
            std::memcpy(bytes + i * sizeof(T), &element, sizeof(T));
        }
    });
    return result;
}

Variant convertElements(const Variant& value, Variant::Type type) {
    const size_t count = value.size();
    Variant result(type, count);
    // Without elements both data() pointers are null; the result still carries the target tag.
    if (count == 0) {
        return result;
    }
    const unsigned char* source = static_cast<const unsigned char*>(value.data());
    unsigned char* target = static_cast<unsigned char*>(result.data());
    withElementType(value.type(), [&](auto sourceTag) {
        using S = typename decltype(sourceTag)::type;
        withElementType(type, [&](auto targetTag) {
            using D = typename decltype(targetTag)::type;
            for (size_t i = 0; i < count; ++i) {
                S s;
                std::memcpy(&s, source + i * sizeof(S), sizeof(S));
                // Source and target offsets advance by their own element sizes, so the buffers
                // must stay separate.
                const D d = convertElement<D>(s);
                std::memcpy(target + i * sizeof(D), &d, sizeof(D));
            }
        });
    });
    return result;
}

// Depends on the numeric tags forming one unbroken range in the enum.
bool isNumericTag(Variant::Type type) {
    return type >= Variant::Int8 && type <= Variant::Double;
}

}  // namespace

Variant convertVariant(const Variant& value, Variant::Type type) {
    // Must come first: an empty source stays empty for every target, and a target of Empty
    // discards the value.
    if (value.type() == Variant::Empty || type == Variant::Empty) {
        return Variant();
    }
    if (type == value.type()) {
        return value;
    }
    if (type == Variant::String) {
        const std::string text = textForm(value);
        // Text is empty here only when the source has no elements, and that becomes the empty
        // value instead of an empty String.
        return text.empty() ? Variant() : Variant(text);
    }
    // Targets outside the tags give the empty value, text sources included.
    if (!isNumericTag(type)) {
        return Variant();
    }
    if (value.type() == Variant::String) {
        return parseText(value, type);
    }
    if (!isNumericTag(value.type())) {
        return Variant();
    }
    return convertElements(value, type);
}

// The new value is complete before the move assignment clears the old one, so an exception during
// conversion leaves this object unchanged. Converting a non-empty value to Empty clears it and
// returns false.
bool Variant::convert(Type type) {
    if (type == type_) {
        return true;
    }
    *this = convertVariant(*this, type);
    return type_ != Empty;
}

}  // namespace orb
