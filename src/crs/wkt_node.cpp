#include "crs/wkt_node.h"

#include <algorithm>
#include <locale>
#include <sstream>

namespace orb {

namespace {

// Significant digits of numbers in WKT text.
constexpr int kWktPrecision = 16;

// Deepest bracket nesting accepted. Real WKT 1 nests about six levels; the limit keeps a
// hostile text from exhausting the stack through the recursive descent.
constexpr int kMaxWktDepth = 100;

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Step 1 of parsing: outside quotes drop white space, turn parentheses into square brackets and
// upper-case ASCII letters; inside quotes copy bytes unchanged. Idempotent, so it runs once.
std::string normalise(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool inQuotes = false;
    for (char c : text) {
        if (!inQuotes) {
            if (isAsciiSpace(c)) {
                continue;
            }
            if (c == '(') {
                c = '[';
            } else if (c == ')') {
                c = ']';
            } else if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        out.push_back(c);
        if (c == '"') {
            inQuotes = !inQuotes;
        }
    }
    return out;
}

// A quoted value as written: a doubled quote inside stands for one quote character (the writer
// doubles them so that a name cannot end the value early).
std::string undoubleQuotes(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        out.push_back(s[i]);
        if (s[i] == '"' && i + 1 < s.size() && s[i + 1] == '"') {
            ++i;
        }
    }
    return out;
}

// Deepest bracket nesting outside quotes.
int maxDepth(const std::string& s) {
    bool inQuotes = false;
    int depth = 0, deepest = 0;
    for (char c : s) {
        if (c == '"') {
            inQuotes = !inQuotes;
        } else if (!inQuotes && c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if (!inQuotes && c == ']') {
            --depth;
        }
    }
    return deepest;
}

// Steps 2 to 4 on normalised text; the recursion depth is that of the bracket nesting.
WktNode parseNormalised(const std::string& s) {
    bool inQuotes = false;
    int depth = 0;
    std::size_t itemStart = 0;
    bool sawBracket = false;
    std::string head;
    std::vector<std::string> items;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            inQuotes = !inQuotes;
            continue;
        }
        if (inQuotes) {
            continue;
        }
        if (c == '[') {
            if (depth == 0) {
                head = s.substr(0, i);
                depth = 1;
                itemStart = i + 1;
                sawBracket = true;
            } else {
                ++depth;
            }
        } else if (c == ',' && depth == 1) {
            items.push_back(s.substr(itemStart, i - itemStart));
            itemStart = i + 1;
        } else if (c == ']') {
            if (depth == 1) {
                items.push_back(s.substr(itemStart, i - itemStart));
                depth = 0;
                break;
            }
            --depth;
        }
    }
    if (depth != 0) {
        return WktNode();
    }

    if (!sawBracket || items.empty()) {
        // A leaf. "A]B[C" also lands here: its "[" only brought the depth back from -1 to 0.
        WktNode leaf;
        if (s.size() >= 3 && s.front() == '"') {
            leaf.text = undoubleQuotes(s.substr(1, s.size() - 2));
            leaf.quoted = true;
        } else if (s == "\"\"") {
            // The empty quoted value, as an empty name is written.
            leaf.quoted = true;
        } else {
            leaf.text = s;
        }
        return leaf;
    }

    WktNode node;
    node.text = head;
    node.children.reserve(items.size());
    for (const std::string& item : items) {
        node.children.push_back(parseNormalised(item));
    }
    return node;
}

}  // namespace

WktNode::WktNode(std::string value, bool isQuoted) : quoted(isQuoted), text(std::move(value)) {}

WktNode WktNode::parse(const std::string& text) {
    const std::string normalised = normalise(text);
    if (maxDepth(normalised) > kMaxWktDepth) {
        return WktNode();
    }
    return parseNormalised(normalised);
}

std::string WktNode::name() const {
    return kind == Text ? text : std::string();
}

bool WktNode::hasChild(const std::string& childName) const {
    for (const WktNode& c : children) {
        if (c.kind == Text && c.text == childName) {
            return true;
        }
    }
    return false;
}

const WktNode& WktNode::child(const std::string& childName) const {
    for (const WktNode& c : children) {
        if (c.kind == Text && c.text == childName) {
            return c;
        }
    }
    static const WktNode empty;
    return empty;
}

double WktNode::number() const {
    switch (kind) {
        case Real:
            return real;
        case Integer:
            return static_cast<double>(integer);
        case Text: {
            std::istringstream in(text);
            in.imbue(std::locale::classic());
            double value = 0;
            in >> value;
            // A failed extraction (no numeric prefix, or a value out of range) counts as 0.
            return in.fail() ? 0.0 : value;
        }
        default:
            return 0;
    }
}

void WktNode::addText(const std::string& value, bool isQuoted) {
    children.emplace_back(value, isQuoted);
}

void WktNode::addReal(double value) {
    WktNode n;
    n.kind = Real;
    n.real = value;
    children.push_back(std::move(n));
}

void WktNode::addInteger(std::int32_t value) {
    WktNode n;
    n.kind = Integer;
    n.integer = value;
    children.push_back(std::move(n));
}

void WktNode::addChild(const WktNode& node) {
    children.push_back(node);
}

void WktNode::write(std::ostream& out) const {
    if (quoted) {
        out << '"';
    }
    switch (kind) {
        case Text:
            if (quoted) {
                for (char c : text) {
                    out << c;
                    if (c == '"') {
                        out << '"';
                    }
                }
            } else {
                out << text;
            }
            break;
        case Real:
            out << real;
            break;
        case Integer:
            out << integer;
            break;
        default:
            break;
    }
    if (quoted) {
        out << '"';
    }
    if (!children.empty()) {
        out << '[';
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (i > 0) {
                out << ',';
            }
            children[i].write(out);
        }
        out << ']';
    }
}

std::string WktNode::toString() const {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(kWktPrecision);
    write(out);
    return out.str();
}

}  // namespace orb
