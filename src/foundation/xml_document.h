#pragma once

// The XML element tree through which the system reads and writes every XML file, and the limits of
// one read.
//
// Threads: parsing and writing go through libxml2 under one process-wide lock; a tree is changed
// by one thread at a time. Fails: false from reads and writes; only memory exhaustion throws.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/output_path_guard.h"

namespace orb {

// What reading one XML document may cost. A document's memory grows with its nodes, about 300
// bytes each once parsed and converted (an empty element "<x/>" costs as much as a real one),
// and with its text; both are counted while the text is read and parsed, so a document past
// either limit is refused after at most that much work, however much more it holds. A small
// archive entry can inflate to a huge text, so archive readers also compare an entry's stated
// size with kMaxXMLTextBytes before inflating anything (formats/zip/xml_entry.h).
//
// Largest XML text of one document: 512 MiB. The largest real documents, a zipped project's
// doc.xml or a frame's doc.xml with the photo metadata of every camera, take 2 to 4 KiB per
// camera, so this holds well over 100,000 cameras.
inline constexpr std::uint64_t kMaxXMLTextBytes = std::uint64_t{512} << 20;
// Most nodes of one document: 8 Mi (8,388,608), counting elements, attributes, namespace
// declarations, comments, processing instructions, CDATA sections, entity references and
// declarations; the text between them is not counted, as it is bounded by them. A camera with 30
// metadata properties takes about 120 nodes in the largest documents, a depth map or tie point
// projection entry 4, a shape 10. The parser refuses a document at this count with about 1 GiB
// in use; a document just below it, parsed and converted, takes about 2.5 GiB.
inline constexpr std::uint64_t kMaxXMLNodes = std::uint64_t{8} << 20;

// Deepest nesting of elements: 256 levels (libxml2's own default). The tree is converted and
// written recursively, one frame a level.
inline constexpr std::uint64_t kMaxXMLDepth = 256;
// One text, attribute, comment, CDATA section or processing instruction has no bound of its own:
// libxml2's (10 MB, past which it silently hands back the document read so far, or refuses the
// text as "Huge input lookup") is lifted, and the text limit above holds instead; a line string
// of a million vertices is one text of some 30 MB. A document that declares an entity keeps
// libxml2's bound on its markup (not on its texts), which keeps libxml2's checks of entity
// amplification in force. The text that begins an element (what becomes Node::text) is kept
// outside libxml2's tree in pieces and takes its own size in memory, with at most 64 MiB more,
// while it is read; when its element is converted the pieces are copied into a string of its
// exact size and freed one by one, so for that moment the address space holds it twice, the
// memory in use not. A text after any other child of its element is dropped as it arrives, never
// held.

// The limits one read applies; the defaults are the constants above.
struct XMLLimits {
    std::uint64_t maxTextBytes = kMaxXMLTextBytes;  // bytes of XML text
    std::uint64_t maxNodes = kMaxXMLNodes;          // nodes as counted for kMaxXMLNodes
    std::uint64_t maxDepth = kMaxXMLDepth;          // elements open at once
};

// How a read ended.
enum class XMLReadStatus {
    Parsed,      // root holds the new tree
    Unreadable,  // the file or stream could not be opened or read in full
    Malformed,   // the text is empty or not well-formed XML
    OverLimit,   // the text or its nodes pass the XMLLimits
};

// The in-memory XML element tree through which the system reads and writes every XML file:
// elements with a name, one text, a namespace URI, attributes and child elements, held by shared
// pointers. Values are strings; their typed forms are those of text_form.h.
//
// Parsing and serialising go through libxml2 under one process-wide mutex, so any thread may
// call them. The tree itself has no lock: one thread builds or changes it at a time. Hostile input
// is contained: the parser never reaches the network, loads no DTD or external entity and
// expands no entity declared in the document (a reference to one contributes nothing).
// Every read applies XMLLimits (the defaults unless given) and reads its text in pieces: a stream
// or file is never held whole, and neither its text nor its nodes can grow past the limits.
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
        void setAttribute(const std::string& name, std::string value,
                          const std::string& namespaceUri = std::string());
        // The value of the first attribute of that name, or defaultText when there is none.
        std::string attribute(const std::string& name,
                              const std::string& defaultText = std::string()) const;
        // The value of the first attribute of that name moved out, the attribute left in place
        // with an empty value; "" when there is none. For a reader done with the node, whose
        // values may be long (a label of a layer).
        std::string takeAttribute(const std::string& name);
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
    // Parses the text within the default XMLLimits. On success replaces root by the parsed tree
    // and returns true; malformed text or text past the limits returns false, prints nothing and
    // leaves root unchanged. White-space-only text nodes are kept (they become the text of an
    // element whose children stand on separate lines).
    [[nodiscard]] bool fromString(const std::string& text);
    // Reads the whole file at the UTF-8 path and parses it within the default XMLLimits. False
    // when the file cannot be opened or read, is empty, does not parse or passes the limits; root
    // is then unchanged.
    [[nodiscard]] bool load(const std::string& path);

    // fromString, readStream and readFile with the given limits, saying why they failed.
    // `message` (when not null) receives a sentence for the user on failure, for example
    // "XML document with more than 8388608 nodes (elements, attributes and other markup): the
    // limit of one document" or "Malformed XML at line 3: Premature end of data". root changes
    // only on XMLReadStatus::Parsed.
    [[nodiscard]] XMLReadStatus parse(const std::string& text, const XMLLimits& limits,
                                      std::string* message = nullptr);
    // Reads `in` to its end in pieces, parsing as the bytes arrive; a stream that turns bad is
    // Unreadable even when what arrived does not parse (damage explains the rest), while a limit
    // stops the read at once. The stream must not itself read XML through this class.
    [[nodiscard]] XMLReadStatus readStream(std::istream& in, const XMLLimits& limits,
                                           std::string* message = nullptr);
    // The file at the UTF-8 path through readStream; Unreadable when it cannot be opened.
    [[nodiscard]] XMLReadStatus readFile(const std::string& path, const XMLLimits& limits,
                                         std::string* message = nullptr);
    // Writes toString() to the UTF-8 path, claimed for `use` (replaceFileWithBytes,
    // foundation/staged_file.h): the text goes to a temporary file in the same folder, which
    // replaces the target only once it is completely written and closed, so a failed or refused
    // save leaves any earlier file intact and no temporary behind. Returns false on any failure,
    // with the reason in `error` when given.
    [[nodiscard]] bool save(const std::string& path, OutputUse use = OutputUse::Export,
                            std::string* error = nullptr) const;

    // The root element; readers start their walk here. Copies of a document share the tree.
    std::shared_ptr<Node> root;
};

// A reader of an XML document too big to hold as a tree (a KML file of a million placemarks):
// readXMLRecords hands it the elements it calls records one at a time, each built whole as a
// Node as XMLDocument would build it, and tells it of the elements around them by name. Only
// the open elements and the record being read are held, and what has been handed over is freed
// at once, so the node limit counts one record (with the elements around it), while the text
// limit counts the whole document. The attributes inside a record are made from the values the
// parser hands over, not from libxml2's nodes: a long value (a layer's label) costs its size
// once, beside the start tag the parser holds whole while it reads it. An exception of a call ends
// the read and passes through. Threads: called on the reading thread, under the libxml2 lock: a
// call must not read or write XML itself.
class XMLRecordHandler {
  public:
    virtual ~XMLRecordHandler();
    // Whether the element `name` beginning at `depth` (the root 0), outside every record, is a
    // record: built whole, with everything inside it, and handed to record().
    [[nodiscard]] virtual bool isRecord(const std::string& name, std::size_t depth) = 0;
    // An element outside every record that is no record begins: its name, namespace and
    // attributes, as the tree would give them (no text, no children); false ends the read.
    [[nodiscard]] virtual bool enter(const XMLDocument::Node& element, std::size_t depth) = 0;
    // That element ends; false ends the read.
    [[nodiscard]] virtual bool leave(std::size_t depth) = 0;
    // A record, whole; false ends the read.
    [[nodiscard]] virtual bool record(const std::shared_ptr<XMLDocument::Node>& element,
                                      std::size_t depth) = 0;
};

// A writer of an XML document too big to build as a tree (a frame's shapes): elements go to the
// stream as they are given, in the text XMLDocument::toString would make of the same tree (the
// declaration line, two blanks of indent a level, empty elements as empty-element tags, texts and
// attribute values escaped and made safe alike), so every reader takes either. An element holds
// either a text or child elements, never both. Costs the open elements' names, whatever the
// document's size: texts and values are written from the caller's bytes, never copied.
// Borrows: the stream, which must outlive the writer. Threads: one thread at a time.
// Fails: the stream's state (good()); calls out of order (an attribute after a child or a text,
// end() without an open element) are ignored.
class XMLStreamWriter {
  public:
    // Writes the declaration line.
    explicit XMLStreamWriter(std::ostream& out);
    XMLStreamWriter(const XMLStreamWriter&) = delete;
    XMLStreamWriter& operator=(const XMLStreamWriter&) = delete;

    // Begins an element inside the open one (the first is the root).
    void begin(const std::string& name);
    // An attribute of the element just begun, before its text or children.
    void attribute(const std::string& name, std::string_view value);
    // The text of the element just begun, which then takes no children; an empty text adds none.
    // Called again, it goes on with the same text, so a long text can be written in parts (each
    // part is made safe on its own: cut a text between characters, never inside one).
    void text(std::string_view text);
    // Ends the open element; after the root, the line ends.
    void end();
    // Whether every byte so far reached the stream.
    bool good() const;

  private:
    void closeStartTag();

    std::ostream& out_;
    std::vector<std::string> open_;  // names of the open elements, root first
    bool startTagOpen_ = false;      // the last element begun still takes attributes
    bool hasChildren_ = false;       // the open element holds child elements
    bool hasText_ = false;           // the open element holds a text
};

// Reads the file at the UTF-8 path through `handler`, within `limits`, as XMLDocument::readFile
// reads (the same containment of hostile text, the same statuses and messages). Parsed when the
// text was read to its end and is well-formed, or when the handler ended the read (it knows
// why); a text found ill-formed or past a limit after some records were handed over still
// fails, and the handler's work must then be dropped.
[[nodiscard]] XMLReadStatus readXMLRecords(const std::string& path, XMLRecordHandler& handler,
                                           const XMLLimits& limits = XMLLimits(),
                                           std::string* message = nullptr);
// The same from a stream, read to its end in pieces as XMLDocument::readStream reads (an archive
// entry). The stream must not itself read XML through this layer.
[[nodiscard]] XMLReadStatus readXMLRecords(std::istream& in, XMLRecordHandler& handler,
                                           const XMLLimits& limits = XMLLimits(),
                                           std::string* message = nullptr);

}  // namespace orb
