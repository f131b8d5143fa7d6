#include "formats/shapes/shape_features.h"

#include <cctype>
#include <charconv>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>

namespace orb {

namespace {

// Compares with the ASCII digits directly, so neither a locale nor a negative char changes the
// answer.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Start of the text after leading white space (as stream extraction skips it).
size_t afterSpace(const std::string& text) {
    size_t i = 0;
    // The cast matters: a byte above 127 in a signed char is negative, which isspace does not
    // accept.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) {
        ++i;
    }
    return i;
}

}  // namespace

AttributeValue::AttributeValue(double value) {
    std::ostringstream out;
    // A new stream starts with the global locale, which may group digits or write a decimal comma,
    // so this must come before the number is written.
    out.imbue(std::locale::classic());
    out << std::setprecision(17) << value;
    text = out.str();
}

AttributeValue::AttributeValue(int value) : text(std::to_string(value)) {}

bool AttributeValue::toCoordinate(double& value) const {
    // Set first, so that both refusals below leave NaN behind.
    value = std::numeric_limits<double>::quiet_NaN();
    std::size_t i = afterSpace(text);
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    const std::size_t start = i;
    const auto lower = [&](std::size_t k) {
        // Past the end this gives 0, which equals no letter, so a short text such as "na" needs no
        // length check.
        return k < text.size() ? std::tolower(static_cast<unsigned char>(text[k])) : 0;
    };
    if ((lower(i) == 'n' && lower(i + 1) == 'a' && lower(i + 2) == 'n') ||
        (lower(i) == 'i' && lower(i + 1) == 'n' && lower(i + 2) == 'f')) {
        return false;
    }
    // toDouble gives 0 for a number past the range of double: an overflow (a nonzero integer
    // part, or an exponent without a minus) is refused; an underflow is the 0 it rounds to.
    bool nonzeroInteger = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        nonzeroInteger = nonzeroInteger || text[i] != '0';
    }
    const std::size_t exponent = text.find_first_of("eE", i);
    // The run of number characters ends here. In "12 east" it ends at index 2 and the e stands at
    // 3, so that e is no exponent.
    const std::size_t end = text.find_first_not_of("0123456789.eE+-", start);
    const bool hasExponent =
        exponent != std::string::npos && (end == std::string::npos || exponent < end);
    const bool negativeExponent =
        hasExponent && exponent + 1 < text.size() && text[exponent + 1] == '-';
    const double read = toDouble();
    // A 0 may be a true zero, no number at all or a number out of range, so the text is parsed
    // again for its error code. "1e999" is out of range without a minus in the exponent and is
    // refused; "1e-999" passes as 0. "abc" also passes as 0, because its error is another one.
    if (read == 0.0) {
        double check = 0.0;
        const char* first = text.data() + start;
        const char* last = text.data() + (end == std::string::npos ? text.size() : end);
        const auto result = std::from_chars(first, last, check, std::chars_format::general);
        if (result.ec == std::errc::result_out_of_range &&
            (hasExponent ? !negativeExponent : nonzeroInteger)) {
            return false;
        }
    }
    value = read;
    return true;
}

double AttributeValue::toDouble() const {
    size_t i = afterSpace(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        // The sign is taken by hand because from_chars accepts no leading plus.
        negative = text[i] == '-';
        ++i;
    }
    const size_t digitsStart = i;
    size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    // Digits on either side of the point count, so ".5" and "5." are numbers while "-" and "." are
    // not.
    if (digits == 0) {
        return 0.0;
    }
    // An exponent counts only when digits follow it ("1e" is the number 1).
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            ++j;
        }
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j])) {
                ++j;
            }
            i = j;
        }
    }
    double value = 0.0;
    // Only the prefix measured above is handed over: 12.5 for " 12.5m".
    const auto result = std::from_chars(text.data() + digitsStart, text.data() + i, value,
                                        std::chars_format::general);
    if (result.ec != std::errc()) {
        return 0.0;  // out of range: any value will do, no caller relies on it
    }
    return negative ? -value : value;
}

int AttributeValue::toInt() const {
    size_t i = afterSpace(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr == text.data() + i) {
        return 0;
    }
    return static_cast<int>(negative ? -value : value);
}

AttributeValue ShapeFeature::attribute(const std::string& key) const {
    // Uses find because operator[] would insert a missing key and does not work on a const map.
    const auto found = attributes.find(key);
    return found == attributes.end() ? AttributeValue() : found->second;
}

std::string ShapeFeature::name() const {
    return attribute("NAME").text;
}

bool ShapeFeature::hasAttribute(const std::string& key) const {
    return attributes.find(key) != attributes.end();
}

std::string defaultLayerName(std::int32_t type) {
    // Takes the raw number, so values outside Kind, such as 3 or -1, end in the default.
    switch (type) {
        case ShapeFeature::Point:
            return "Unknown Point Feature";
        case ShapeFeature::Line:
            return "Unknown Line Type";
        case ShapeFeature::Area:
            return "Unknown Area Type";
        default:
            return "Unknown Feature";
    }
}

std::string ShapeFeature::layerName() const {
    const auto found = attributes.find("LAYER");
    return found == attributes.end() ? defaultLayerName(type) : found->second.text;
}

std::set<std::string> ShapeFeature::attributeNames() const {
    std::set<std::string> names;
    for (const auto& entry : attributes) {
        names.insert(entry.first);
    }
    return names;
}

void ShapeFeature::setAttribute(const std::string& key, const AttributeValue& value) {
    attributes[key] = value;
}

bool ShapeBudget::takeFeature() {
    if (features_ >= limits_.maxFeatures) {
        refusal_ = "more than " + std::to_string(limits_.maxFeatures) + " " + words_.items + ", " +
                   words_.bound;
        return false;
    }
    ++features_;
    return true;
}

bool ShapeBudget::takeVertices(std::uint64_t count) {
    // The total never passes the limit, so the subtraction cannot wrap, whereas adding a huge
    // count to the total could. With a limit of 10 and 8 taken, 2 more fit and 3 are refused.
    if (count > limits_.maxVertices - vertices_) {
        refusal_ =
            "more than " + std::to_string(limits_.maxVertices) + " vertices, " + words_.bound;
        return false;
    }
    vertices_ += count;
    return true;
}

bool ShapeBudget::takeAttribute(const std::string& key, const std::string& value) {
    // A "NAME" of 200 bytes counts as 112 + 4 + 200 = 316 bytes.
    const std::uint64_t bytes = kShapeAttributeEntryBytes + key.size() + value.size();
    if (bytes > limits_.maxAttributeBytes - attributeBytes_) {
        refusal_ = "more than " + std::to_string(limits_.maxAttributeBytes) + " " +
                   words_.attributes + ", " + words_.bound;
        return false;
    }
    attributeBytes_ += bytes;
    return true;
}

}  // namespace orb
