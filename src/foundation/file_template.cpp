#include "foundation/file_template.h"

#include <algorithm>
#include <limits>
#include <locale>
#include <sstream>
#include <vector>

#include "foundation/internal/ascii.h"

namespace orb {

namespace {

constexpr const char* kAlignChars = "<>=^";

// Reads the decimal digits at `pos` into `value` and moves past them. False when they exceed the
// 32-bit range (value untouched); the caller stops parsing there.
bool readNumber(const std::string& text, size_t& pos, int32_t& value) {
    int64_t v = 0;
    bool overflow = false;
    while (pos < text.size() && internal::isAsciiDigit(text[pos])) {
        if (!overflow) {
            v = v * 10 + (text[pos] - '0');
            if (v > std::numeric_limits<int32_t>::max()) {
                overflow = true;
            }
        }
        ++pos;
    }
    if (overflow) {
        return false;
    }
    value = static_cast<int32_t>(v);
    return true;
}

// The refusal of a field wider than a file name, naming the field as written.
std::string tooWide(const std::string& field) {
    return "the field \"" + field + "\" is wider than a file name can be (" +
           std::to_string(kMaxFileNameBytes) + " bytes)";
}

template <typename T>
std::string formatWithSpec(const TemplateFieldSpec& spec, const T& value) {
    if (spec.width > kMaxFileNameBytes) {
        // The stream pads on the stack: a width of millions overflows it.
        throw template_field_error("a field width of " + std::to_string(spec.width) +
                                   " bytes is wider than a file name can be (" +
                                   std::to_string(kMaxFileNameBytes) + " bytes)");
    }
    std::ostringstream s;
    s.imbue(std::locale::classic());
    if (spec.width >= 0) {
        s.fill(spec.fill);
        s.width(spec.width);
        if (spec.align == '<') {
            s.setf(std::ios_base::left, std::ios_base::adjustfield);
        } else if (spec.align == '>') {
            s.setf(std::ios_base::right, std::ios_base::adjustfield);
        } else if (spec.align == '=') {
            s.setf(std::ios_base::internal, std::ios_base::adjustfield);
        }
    }
    if (spec.precision >= 0) {
        s.setf(std::ios_base::fixed, std::ios_base::floatfield);
        s.precision(spec.precision);
    }
    if (spec.sign == '+' || spec.sign == ' ') {
        s.setf(std::ios_base::showpos);
    }
    if (spec.type == 'x' || spec.type == 'X') {
        s.setf(std::ios_base::hex, std::ios_base::basefield);  // lower-case digits for both
    } else if (spec.type == 'o') {
        s.setf(std::ios_base::oct, std::ios_base::basefield);
    } else {
        s.setf(std::ios_base::dec, std::ios_base::basefield);
    }
    s << value;
    return s.str();
}

// parseTemplateFieldSpec, which also says whether it stopped at width digits past 32 bits.
bool parseSpec(TemplateFieldSpec& spec, const std::string& text, bool& widthOverflow) {
    widthOverflow = false;
    size_t pos = 0;
    const size_t n = text.size();
    if (n == 0) {
        return true;
    }

    const size_t align = text.find_first_of(kAlignChars);
    if (align != std::string::npos) {
        spec.align = text[align];
        if (align > 0) {
            spec.fill = text[align - 1];
        }
        pos = align + 1;
    }
    if (pos >= n) {
        return true;
    }
    if (text[pos] == ' ' || text[pos] == '+' || text[pos] == '-') {
        spec.sign = text[pos++];
    }
    if (pos >= n) {
        return true;
    }
    if (text[pos] == '#') {
        spec.alternate = true;
        ++pos;
    }
    if (pos >= n) {
        return true;
    }
    if (text[pos] == '0') {
        spec.fill = '0';
        spec.align = '=';
        ++pos;
    }
    if (pos >= n) {
        return true;
    }
    if (internal::isAsciiDigit(text[pos]) && !readNumber(text, pos, spec.width)) {
        widthOverflow = true;
        return false;
    }
    if (pos >= n) {
        return true;
    }
    if (text[pos] == ',') {
        spec.thousands = true;
        ++pos;
    }
    if (pos >= n) {
        return true;
    }
    if (text[pos] == '.') {
        ++pos;
        if (pos < n && internal::isAsciiDigit(text[pos])) {
            if (!readNumber(text, pos, spec.precision)) {
                return false;
            }
        } else {
            spec.precision = 0;
        }
    }
    if (pos >= n) {
        return true;
    }
    spec.type = text[pos++];
    return pos == n;
}

// Whether the spec's width digits are past the 32-bit range (the parse stops there, the width
// unset).
bool widthPast32Bits(const std::string& text) {
    TemplateFieldSpec spec;
    bool widthOverflow = false;
    (void)parseSpec(spec, text, widthOverflow);
    return widthOverflow;
}

}  // namespace

template_field_error::template_field_error(const std::string& message)
    : std::invalid_argument(message) {}

template_field_error::~template_field_error() = default;

bool parseTemplateFieldSpec(TemplateFieldSpec& spec, const std::string& text) {
    bool widthOverflow = false;
    return parseSpec(spec, text, widthOverflow);
}

std::string formatTemplateValue(const TemplateFieldSpec& spec, const std::string& value) {
    return formatWithSpec(spec, value);
}

std::string formatTemplateValue(const TemplateFieldSpec& spec, unsigned long value) {
    return formatWithSpec(spec, value);
}

std::string templateSafeName(const std::string& value) {
    std::string out = value;
    bool onlyDots = !out.empty();
    for (char& c : out) {
        if (c == '/' || c == '\\' || c == '\0') {
            c = '_';
        }
        if (c != '.') {
            onlyDots = false;
        }
    }
    // "." and ".." are the only names that move within the tree; no other name can, once it
    // holds no separator.
    if (onlyDots) {
        out.assign(out.size(), '_');
    }
    return out;
}

void TemplateFields::setText(const std::string& name, const std::string& value) {
    values_[name] = Value{Kind::Text, value, 0};
}

void TemplateFields::setPath(const std::string& name, const std::string& value) {
    values_[name] = Value{Kind::Path, value, 0};
}

void TemplateFields::setNumber(const std::string& name, unsigned long value) {
    values_[name] = Value{Kind::Number, std::string(), value};
}

bool TemplateFields::contains(const std::string& name) const {
    return values_.count(name) != 0;
}

bool TemplateFields::format(const std::string& name, const TemplateFieldSpec& spec,
                            std::string& out) const {
    const auto it = values_.find(name);
    if (it == values_.end()) {
        return false;
    }
    const Value& v = it->second;
    switch (v.kind) {
        case Kind::Number:
            out = formatTemplateValue(spec, v.number);
            break;
        case Kind::Path:
            out = formatTemplateValue(spec, v.text);
            break;
        case Kind::Text:
            out = formatTemplateValue(spec, templateSafeName(v.text));
            break;
    }
    return true;
}

std::string expandTemplate(const std::string& text, const TemplateFields& fields) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find('{', pos);
        if (open == std::string::npos) {
            out.append(text, pos, std::string::npos);
            break;
        }
        out.append(text, pos, open - pos);
        // Every way of not expanding here keeps the '{' and resumes right after it, so a field
        // nested in unknown text ("{a{frame}}") is still found.
        pos = open + 1;
        const size_t nameEnd = text.find_first_of(":}", open + 1);
        if (nameEnd == std::string::npos) {
            out += '{';
            continue;
        }
        const std::string name = text.substr(open + 1, nameEnd - open - 1);
        if (!fields.contains(name)) {
            out += '{';
            continue;
        }
        TemplateFieldSpec spec;
        size_t close = nameEnd;
        if (text[nameEnd] == ':') {
            close = text.find('}', nameEnd + 1);
            if (close == std::string::npos) {
                out += '{';
                continue;
            }
            // A spec with extra characters applies as far as it parsed; a width no file name
            // holds is refused before anything is padded.
            const std::string specText = text.substr(nameEnd + 1, close - nameEnd - 1);
            if ((!parseTemplateFieldSpec(spec, specText) && widthPast32Bits(specText)) ||
                spec.width > kMaxFileNameBytes) {
                throw template_field_error(tooWide(text.substr(open, close - open + 1)));
            }
        }
        std::string value;
        (void)fields.format(name, spec, value);  // set: contains() was checked above
        out += value;
        pos = close + 1;
    }
    return out;
}

void replaceTemplateField(std::string& text, const std::string& name, const std::string& value) {
    TemplateFields fields;
    fields.setText(name, value);
    text = expandTemplate(text, fields);
}

void replaceTemplateField(std::string& text, const std::string& name, unsigned long value) {
    TemplateFields fields;
    fields.setNumber(name, value);
    text = expandTemplate(text, fields);
}

namespace {

// The end (its '}') of the field that opens at `open`, as expandTemplate reads it: the name runs
// to the first ':' or '}', a spec to the first '}' after the colon. npos for an unclosed one.
size_t fieldEnd(const std::string& text, size_t open) {
    const size_t nameEnd = text.find_first_of(":}", open + 1);
    if (nameEnd == std::string::npos || text[nameEnd] == '}') {
        return nameEnd;
    }
    return text.find('}', nameEnd + 1);
}

// One field of a template as written and the bytes [begin, end) its value takes in the
// expansion.
struct PlacedField {
    std::string written;
    size_t begin = 0;
    size_t end = 0;
};

// The names of a path between its separators '/', empty ones included: "/a//b" gives "", "a",
// "" and "b", so that two paths made from one keep their places.
std::vector<std::string> pathNames(const std::string& path) {
    std::vector<std::string> names;
    for (size_t begin = 0; begin <= path.size();) {
        const size_t end = std::min(path.find('/', begin), path.size());
        names.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    return names;
}

// "the field \"{a}\"", "the fields \"{a}\" and \"{b}\"", "the fields \"{a}\", \"{b}\" and \"{c}\"".
std::string fieldList(const std::vector<std::string>& fields) {
    std::string text = fields.size() == 1 ? "the field " : "the fields ";
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            text += i + 1 == fields.size() ? " and " : ", ";
        }
        text += "\"" + fields[i] + "\"";
    }
    return text;
}

}  // namespace

std::string overlongNameRefusal(const std::string& path, const std::string& text,
                                const std::function<std::string(const std::string&)>& expandField) {
    return overlongNameRefusal(path, text, expandField, path);
}

std::string overlongNameRefusal(const std::string& path, const std::string& text,
                                const std::function<std::string(const std::string&)>& expandField,
                                const std::string& madeFrom) {
    // The first name too long, and the name of `madeFrom` it was made from: the folder in that
    // place where the two share their folders, the file's own name below them.
    const std::vector<std::string> names = pathNames(path);
    const std::vector<std::string> sources = pathNames(madeFrom);
    std::string name;
    std::string source;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].size() > static_cast<size_t>(kMaxFileNameBytes)) {
            name = names[i];
            source = sources.empty() ? name : sources[std::min(i, sources.size() - 1)];
            break;
        }
    }
    if (name.empty()) {
        return std::string();
    }
    // The template expanded again field by field, keeping where each value went.
    std::string expanded;
    std::vector<PlacedField> placed;
    for (size_t pos = 0; pos < text.size();) {
        const size_t open = text.find('{', pos);
        const size_t close = open == std::string::npos ? open : fieldEnd(text, open);
        if (close == std::string::npos) {
            expanded.append(text, pos, std::string::npos);
            break;
        }
        expanded.append(text, pos, open - pos);
        const std::string field = text.substr(open, close - open + 1);
        const std::string value = expandField(field);
        if (value == field) {
            expanded += '{';  // not known: kept, and the text after the '{' read again
            pos = open + 1;
            continue;
        }
        placed.push_back({field, expanded.size(), expanded.size() + value.size()});
        expanded += value;
        pos = close + 1;
    }
    // The fields whose values reach into the source name where the expansion holds it whole.
    std::vector<std::string> fields;
    for (size_t begin = 0; begin <= expanded.size();) {
        const size_t end = std::min(expanded.find('/', begin), expanded.size());
        if (expanded.compare(begin, end - begin, source) == 0) {
            for (const PlacedField& f : placed) {
                if (f.begin < end && f.end > begin) {
                    fields.push_back(f.written);
                }
            }
            break;
        }
        begin = end + 1;
    }
    const std::string bytes = std::to_string(name.size()) +
                              " bytes, longer than a file name can be (" +
                              std::to_string(kMaxFileNameBytes) + " bytes)";
    if (fields.empty()) {
        return "the name \"" + name + "\" is " + bytes;
    }
    return "the name \"" + name + "\" that " + fieldList(fields) +
           (fields.size() == 1 ? " makes is " : " make is ") + bytes;
}

}  // namespace orb
