#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace orb {

// The in-memory XML element tree through which the system reads and writes every XML file:
// elements with a name, one text, a namespace URI, attributes and child elements, held by shared
// pointers. Values are strings; their typed forms are those of text_form.h.
//
// Parsing and serialising go through libxml2 under one process-wide mutex, so any thread may
// call them. The tree itself has no lock: one thread builds or changes it at a time. Hostile input
// is contained: the parser never reaches the network, loads no DTD or external entity and
// expands no entity declared in the document (a reference to one contributes nothing).
// Fails: by the results below; only memory exhaustion throws (std::bad_alloc, also when libxml2
// cannot allocate).
class XMLDocument {
  public:
    // One attribute: local name (no prefix), value, namespace URI (empty for none).
    struct Attribute {
        std::string name;
        std::string value;
        std::string namespaceUri;
    };

    // One element. Names are compared whole and byte-wise; namespaces play no part in look-ups.
    // A node may be appended to several parents; it is then shared, not copied.
    class Node {
      public:
        explicit Node(const std::string& name, const std::string& text = std::string(),
                      const std::string& namespaceUri = std::string());

        // Local name, without prefix.
        std::string name;
        // The element's text: when read from a file, the content of its first child node
        // (text, CDATA, comment or processing instruction), empty when that is an element.
        std::string text;
        // Namespace URI, empty for none. Not written out by XMLDocument::toString.
        std::string namespaceUri;

        // Creates a child with that name and text (no namespace), appends it and returns it.
        std::shared_ptr<Node> addChild(const std::string& name,
                                       const std::string& text = std::string());
        // Appends an existing node; a null pointer is ignored.
        void appendChild(const std::shared_ptr<Node>& child);
        size_t childCount() const { return childList.size(); }
        // The child at index, or null when index is not below childCount().
        std::shared_ptr<Node> child(size_t index) const;
        // The first child with that name, or null.
        std::shared_ptr<Node> findChild(const std::string& name) const;
        bool hasChild(const std::string& name) const;
        // All children with that name, in document order.
        std::vector<std::shared_ptr<Node>> children(const std::string& name) const;

        // Replaces the value of the attribute of that name, keeping its namespace and place;
        // otherwise appends (name, value, namespaceUri) at the end.
        void setAttribute(const std::string& name, const std::string& value,
                          const std::string& namespaceUri = std::string());
        // The value of the first attribute of that name, or defaultText when there is none.
        std::string attribute(const std::string& name,
                              const std::string& defaultText = std::string()) const;
        bool hasAttribute(const std::string& name) const;
        // All attributes in insertion order.
        const std::vector<Attribute>& attributes() const { return attributeList; }

      private:
        std::vector<Attribute> attributeList;
        std::vector<std::shared_ptr<Node>> childList;
    };

    // A document whose root is a new empty node with that name.
    explicit XMLDocument(const std::string& rootName);

    // The whole tree as UTF-8 XML text: the declaration line (version "1.0", encoding "UTF-8"),
    // elements indented by two blanks per level, an element without text and children as an
    // empty-element tag. Texts and attribute values are escaped as XML requires; bytes below 0x20
    // other than tab, line feed and carriage return, and bytes that are not part of a valid UTF-8
    // character allowed in XML, are written as '?', so the output always parses. Namespaces are
    // not written. A null root gives the declaration line alone.
    std::string toString() const;
    // Parses the text. On success replaces root by the parsed tree and returns true; malformed
    // text returns false, prints nothing and leaves root unchanged. White-space-only text nodes
    // are kept (they become the text of an element whose children stand on separate lines).
    [[nodiscard]] bool fromString(const std::string& text);
    // Reads the whole file at the UTF-8 path and parses it. False when the file cannot be opened
    // or read, is empty, or does not parse; root is then unchanged.
    [[nodiscard]] bool load(const std::string& path);
    // Writes toString() to the UTF-8 path. The text goes to a temporary file in the same folder,
    // which replaces the target only once it is completely written and closed, so a failed save
    // leaves any earlier file intact and no temporary behind. Returns false on any failure.
    [[nodiscard]] bool save(const std::string& path) const;

    // The root element; readers start their walk here. Copies of a document share the tree.
    std::shared_ptr<Node> root;
};

}  // namespace orb
