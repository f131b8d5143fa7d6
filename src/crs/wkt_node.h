#pragma once

// The tree form of WKT text (WktNode): lenient parsing into nodes of keywords, quoted names and
// numbers, builders, and printing.
//
// Threads: a WktNode is a plain value; const use from many threads at once is safe (the shared
// empty node is never written), one thread at a time changes a tree. Fails: never; malformed text
// gives the empty node.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace orb {

// The tree form of WKT text. A node is a value (a keyword, a quoted name or a number) with an
// ordered list of children; an element such as UNIT["metre",1] is a node whose text is the
// keyword and whose children are its arguments. The tree knows nothing of WKT keywords.
//
// Parsing is lenient: square brackets and parentheses are alike, keywords and bare values are
// upper-cased, white space outside quotes is dropped, and malformed text gives an empty node
// rather than an error. Numbers stay text until a reader asks for one (`number`).
class WktNode {
  public:
    // Values of `kind`.
    enum Kind : std::int32_t { Text = 0, Real = 1, Integer = 2 };

    std::int32_t kind = Text;
    // The value was written between double quotes, or is to be printed between them.
    bool quoted = false;
    std::string text;          // kind Text: keyword, or content of a quoted or bare value
    double real = 0;           // kind Real
    std::int32_t integer = 0;  // kind Integer
    std::vector<WktNode> children;

    WktNode() = default;
    // A text node with that value and quote flag, without children.
    explicit WktNode(std::string value, bool isQuoted = false);

    // Builds the tree of a WKT text. Never fails: unbalanced brackets, and nesting deeper than
    // 100 brackets, give the empty node (kind Text, empty text, no children); only the first
    // top-level element is read. A quoted value loses its quotes and reads a doubled quote as
    // one; "" alone is the empty quoted value.
    static WktNode parse(const std::string& text);

    // `text` for kind Text, empty for numbers.
    std::string name() const;
    // True when some direct child's name() equals `childName` exactly (case-sensitive).
    bool hasChild(const std::string& childName) const;
    // The first child whose name() equals `childName`; a shared empty node when none does.
    const WktNode& child(const std::string& childName) const;
    // Real and Integer: the value. Text: the longest numeric prefix read in the classic locale
    // (leading white space skipped), 0 when there is none.
    double number() const;

    // Builders, each appending one child.
    void addText(const std::string& value, bool isQuoted);
    void addReal(double value);
    void addInteger(std::int32_t value);
    void addChild(const WktNode& node);

    // Prints the node and its subtree: quotes around a quoted value, children in "[...]"
    // separated by ",". No blanks, no line breaks. Numbers use the stream's formatting.
    // A double quote inside a quoted value is written doubled, so that the printed structure
    // cannot be changed by the value; parse() gives the doubled form back as one value.
    void write(std::ostream& out) const;
    // write() into a classic-locale stream with 16 significant digits (general notation).
    std::string toString() const;
};

}  // namespace orb
