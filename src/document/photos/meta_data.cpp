#include "document/photos/meta_data.h"

#include <charconv>
#include <vector>

#include "foundation/text_form.h"

namespace orb {

namespace {

// Significant digits of the metadata text form (printf's %g precision).
constexpr int kMetaFloatDigits = 6;
constexpr int kMetaDoubleDigits = 15;

// %g with the given precision, independent of any locale: to_chars never consults one.
template <class T>
std::string generalText(T value, int precision) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value,
                                      std::chars_format::general, precision);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string MetaData::value(const std::string& key, const std::string& defaultValue) const {
    const auto it = entries_.find(key);
    return it == entries_.end() ? defaultValue : it->second;
}

void MetaData::setValue(const std::string& key, const std::string& value) {
    entries_.insert_or_assign(key, value);
}

bool MetaData::contains(const std::string& key) const {
    return entries_.find(key) != entries_.end();
}

bool MetaData::containsPrefix(const std::string& group) const {
    // Keys sharing the prefix group + "/" are contiguous in byte order and start at its bound.
    const std::string prefix = group + "/";
    const auto it = entries_.lower_bound(prefix);
    return it != entries_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

void MetaData::remove(const std::string& key) {
    entries_.erase(key);
}

void MetaData::removePrefix(const std::string& group) {
    const std::string prefix = group + "/";
    auto it = entries_.lower_bound(prefix);
    while (it != entries_.end() && it->first.compare(0, prefix.size(), prefix) == 0) {
        it = entries_.erase(it);
    }
}

void MetaData::clear() {
    entries_.clear();
}

std::pair<std::string, std::string> MetaData::item(size_t index) const {
    if (index >= entries_.size()) {
        return {};
    }
    auto it = entries_.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(index));
    return *it;
}

std::string intToString(int32_t value) {
    return toString(static_cast<int>(value));
}

std::string uint64ToString(uint64_t value) {
    return toString(static_cast<unsigned long long>(value));
}

std::string floatToString(float value) {
    return generalText(value, kMetaFloatDigits);
}

std::string doubleToString(double value) {
    return generalText(value, kMetaDoubleDigits);
}

std::string boolToString(bool value) {
    return toString(value);
}

int32_t stringToInt(const std::string& text) {
    return fromString<int>(text);
}

uint64_t stringToUInt64(const std::string& text) {
    return fromString<unsigned long long>(text);
}

float stringToFloat(const std::string& text) {
    return fromString<float>(text);
}

double stringToDouble(const std::string& text) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) {
        return fromString<double>(text);
    }
    // a/b/c reads as a / (b / c): split at every slash and fold from the right, so a text with
    // thousands of slashes (metadata comes from files) costs no stack.
    std::vector<double> parts;
    size_t start = 0;
    for (size_t pos = slash; pos != std::string::npos; pos = text.find('/', start)) {
        parts.push_back(fromString<double>(text.substr(start, pos - start)));
        start = pos + 1;
    }
    double value = fromString<double>(text.substr(start));
    for (size_t i = parts.size(); i-- > 0;) {
        value = parts[i] / value;
    }
    return value;
}

bool stringToBool(const std::string& text) {
    return parseBool(text);
}

}  // namespace orb
