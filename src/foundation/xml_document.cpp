#include "foundation/xml_document.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <istream>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/staged_file.h"
#include "foundation/text_form.h"
#include "foundation/thread.h"
#include "foundation/utf8.h"
#include "foundation/utf8_stream.h"

namespace orb {

namespace {

// libxml2 keeps global state; every use in the process goes through this one lock. Built on
// first use (safe against static initialisation order) and touched below during static
// initialisation so that it exists before any thread starts.
Mutex& libxmlMutex() {
    static Mutex mutex;
    return mutex;
}
[[maybe_unused]] const bool kXmlMutexCreated = (libxmlMutex(), true);

// Network access off; no entity substitution and no DTD loading, so external entities are never
// fetched and entity bombs are never expanded. Parser messages are suppressed. libxml2's own
// ceilings of 10 MB (one comment, attribute value, CDATA section or name, and the text it holds
// at once while it looks for the end of one: "Huge input lookup") are lifted: XMLLimits bound
// every read instead. A document that declares an entity gets them back at its first
// declaration (liftedCeilingsEnd), before anything can refer to one, since the same option
// would also turn off libxml2's checks of entity amplification.
constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE;

// Bytes read from a stream, or handed to the parser, per step: the most text held at once.
constexpr size_t kParseChunkSize = size_t{1} << 20;
// Bytes given to the push parser when it is made, from which it tells the encoding.
constexpr size_t kEncodingProbeSize = 4;

void ignoreXmlMessage(void*, const char*, ...) {}

struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

struct XmlBytesFree {
    void operator()(xmlChar* bytes) const { xmlFree(bytes); }
};
using XmlBytesPtr = std::unique_ptr<xmlChar, XmlBytesFree>;

const xmlChar* xmlText(const std::string& text) {
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

std::string fromXmlText(const xmlChar* text) {
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// Whether bytes[i..] starts a UTF-8 sequence of a character that XML allows; gives its length.
// Rejects stray continuation bytes, overlong forms, surrogates, code points beyond U+10FFFF and
// the non-characters U+FFFE and U+FFFF.
size_t validXmlCharLength(std::string_view bytes, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80) {
        return 1;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        }
        if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        }
        if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    if (i + length > bytes.size()) {
        return 0;
    }
    if (at(i + 1) < low || at(i + 1) > high) {
        return 0;
    }
    for (size_t k = 2; k < length; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) {
            return 0;
        }
    }
    if (length == 3 && lead == 0xEF && at(i + 1) == 0xBF && at(i + 2) >= 0xBE) {
        return 0;
    }
    return length;
}

// Text that is not valid UTF-8 would make the whole file unreadable, so each byte that does not
// belong to an allowed character becomes '?' (the length never changes).
void replaceInvalidUtf8(std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = validXmlCharLength(text, i);
        if (length == 0) {
            text[i] = '?';
            ++i;
        } else {
            i += length;
        }
    }
}

// What an element text or attribute value is written as: control bytes and invalid UTF-8 as '?'.
std::string xmlSafeText(const std::string& text) {
    std::string safe = text;
    sanitizeXmlText(safe);
    replaceInvalidUtf8(safe);
    return safe;
}

xmlNode* checked(xmlNode* node) {
    if (!node) {
        throw std::bad_alloc();
    }
    return node;
}

// Builds the libxml2 element of node. It is linked into the document (under parent, or as the
// root element) as soon as it exists, so the document owns it even when a later step throws.
void toXml(xmlDoc* doc, const XMLDocument::Node& node, xmlNode* parent) {
    const std::string text = xmlSafeText(node.text);
    // Raw node: the text is character data as it stands, never parsed for entity references.
    xmlNode* element = checked(
        xmlNewDocRawNode(doc, nullptr, xmlText(node.name), text.empty() ? nullptr : xmlText(text)));
    if (parent) {
        xmlAddChild(parent, element);
    } else {
        xmlDocSetRootElement(doc, element);
    }
    for (const XMLDocument::Attribute& attribute : node.attributes()) {
        const std::string value = xmlSafeText(attribute.value);
        if (!xmlNewProp(element, xmlText(attribute.name), xmlText(value))) {
            throw std::bad_alloc();
        }
    }
    for (size_t i = 0; i < node.childCount(); ++i) {
        toXml(doc, *node.child(i), element);
    }
}

// The value of a parsed attribute from its text children. References to entities declared in
// the document stay unexpanded and contribute nothing (libxml2's own getters would expand them,
// recursively).
std::string attributeValue(const xmlAttr* attribute) {
    std::string value;
    for (const xmlNode* part = attribute->children; part; part = part->next) {
        if (part->type == XML_TEXT_NODE && part->content) {
            value += reinterpret_cast<const char*>(part->content);
        }
    }
    return value;
}

// The first attribute of the element with that local name, whatever its namespace.
const xmlAttr* firstAttributeNamed(const xmlNode* element, const xmlChar* name) {
    for (const xmlAttr* a = element->properties; a; a = a->next) {
        if (a->name && xmlStrEqual(a->name, name)) {
            return a;
        }
    }
    return nullptr;
}

bool carriesContent(const xmlNode* node) {
    switch (node->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            return true;
        default:
            return false;
    }
}

// The texts that begin elements, read outside libxml2's tree. libxml2 grows a text node by
// doubling it and the conversion copied it into the node, so one long text (a description, a
// line string) took three to five times its size; here a text grows in pieces and is joined once,
// when its element is converted, piece by piece into a string of its exact size, so it takes its
// size and one piece more. Only the first child of an element can become its text: texts after
// any other child are dropped as they arrive, never stored.
// Threads: one parse's, under the libxml2 lock.
class FirstTexts {
  public:
    // Bytes of one piece of a long text: past the largest size malloc serves from its heap, so
    // each piece is mapped on its own and handed back to the system when it is joined.
    static constexpr std::size_t kPieceBytes = std::size_t{32} << 20;

    // Characters that arrive inside `element`: kept when they continue or begin its first
    // child, dropped otherwise.
    void characters(const xmlNode* element, const char* data, std::size_t size) {
        if (size == 0) {
            return;
        }
        // Our text is no libxml2 node: any child the element has came after its first text, or
        // before it (then there is no text to keep).
        if (element != open_) {
            if (element->children != nullptr || texts_.count(element) != 0) {
                return;
            }
            open_ = element;
        } else if (element->children != nullptr) {
            return;
        }
        texts_[element].append(data, size);
    }
    // Whether the element's first child is a text kept here.
    bool has(const xmlNode* element) const { return texts_.count(element) != 0; }
    // The element's text, taken out (empty when none).
    std::string take(const xmlNode* element) {
        const auto found = texts_.find(element);
        if (found == texts_.end()) {
            return std::string();
        }
        std::string text = found->second.join();
        forget(found);
        return text;
    }
    // Drops the element's text: the element is freed unconverted.
    void drop(const xmlNode* element) {
        const auto found = texts_.find(element);
        if (found != texts_.end()) {
            forget(found);
        }
    }
    void clear() {
        texts_.clear();
        open_ = nullptr;
    }

  private:
    struct Text {
        std::string head;                 // the text up to one piece, grown as strings grow
        std::vector<std::string> pieces;  // then pieces of kPieceBytes, reserved whole
        std::size_t size = 0;

        void append(const char* data, std::size_t n) {
            size += n;
            if (pieces.empty() && head.size() + n <= kPieceBytes) {
                head.append(data, n);
                return;
            }
            while (n > 0) {
                if (pieces.empty() || pieces.back().size() == kPieceBytes) {
                    pieces.emplace_back();
                    pieces.back().reserve(kPieceBytes);
                }
                std::string& piece = pieces.back();
                const std::size_t part = std::min(n, kPieceBytes - piece.size());
                piece.append(data, part);
                data += part;
                n -= part;
            }
        }
        std::string join() {
            if (pieces.empty()) {
                return std::move(head);
            }
            std::string text;
            text.reserve(size);
            text += head;
            std::string().swap(head);
            for (std::string& piece : pieces) {
                text += piece;
                std::string().swap(piece);
            }
            pieces.clear();
            return text;
        }
    };
    using Map = std::unordered_map<const xmlNode*, Text>;

    void forget(Map::iterator found) {
        if (found->first == open_) {
            open_ = nullptr;
        }
        texts_.erase(found);
    }

    Map texts_;
    const xmlNode* open_ = nullptr;  // the element whose first text arrives now
};

// The attributes of the elements inside records, made from the values the parser hands over
// (parsedAttributes) instead of libxml2's attribute nodes, by element. A node copied each value,
// and the conversion copied it again, so a long value (a layer's label) took twice its size
// beside the parser's input; here it takes its size once.
using RecordAttributes = std::unordered_map<const xmlNode*, std::vector<XMLDocument::Attribute>>;

// The node of a libxml2 element and everything in it; `texts` holds the first texts read
// outside the tree (null: the tree holds them all), and `attributes` the attributes made
// outside it (null: none), both taken out as the elements are converted.
std::shared_ptr<XMLDocument::Node> fromXml(const xmlNode* element, FirstTexts* texts,
                                           RecordAttributes* attributes = nullptr) {
    auto node = std::make_shared<XMLDocument::Node>(fromXmlText(element->name));
    const xmlNode* first = element->children;
    if (texts && texts->has(element)) {
        node->text = texts->take(element);
    } else if (first && carriesContent(first)) {
        node->text = fromXmlText(first->content);
    }
    if (element->ns) {
        node->namespaceUri = fromXmlText(element->ns->href);
    }
    if (attributes) {
        if (const auto found = attributes->find(element); found != attributes->end()) {
            for (XMLDocument::Attribute& a : found->second) {
                node->setAttribute(a.name, std::move(a.value), a.namespaceUri);
            }
            attributes->erase(found);
        }
    }
    for (const xmlAttr* a = element->properties; a; a = a->next) {
        if (!a->name) {
            continue;
        }
        // Attributes are identified by local name alone: the value is that of the first one of
        // the name, the namespace that of this one (setAttribute keeps the first namespace).
        const xmlAttr* named = firstAttributeNamed(element, a->name);
        node->setAttribute(fromXmlText(a->name), attributeValue(named),
                           a->ns ? fromXmlText(a->ns->href) : std::string());
    }
    for (const xmlNode* child = element->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            node->appendChild(fromXml(child, texts, attributes));
        }
    }
    return node;
}

// The UTF-8 form of a character reference's code point, appended.
void appendCodePoint(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// An attribute value as libxml2's tree builder makes it of what the parser hands over: the
// value itself when `end` is not a 0 (the parser passes a value without references as a slice
// of its input), else a copy the parser made in which character references and the predefined
// entities are resolved, but for '&' written back as "&#38;" and references to declared entities
// kept as "&name;": the first becomes its character, the second contributes nothing (its node is
// no text of the attribute).
std::string parsedAttributeValue(const xmlChar* begin, const xmlChar* end) {
    const char* from = reinterpret_cast<const char*>(begin);
    const char* to = reinterpret_cast<const char*>(end);
    if (*end != 0 || std::find(from, to, '&') == to) {
        return std::string(from, to);
    }
    std::string value;
    value.reserve(static_cast<std::size_t>(to - from));
    while (from < to) {
        const char* amp = std::find(from, to, '&');
        value.append(from, amp);
        if (amp == to) {
            break;
        }
        const char* semicolon = std::find(amp, to, ';');
        if (semicolon == to) {
            value.append(amp, to);  // no reference the parser makes; kept as it stands
            break;
        }
        if (amp + 1 < semicolon && amp[1] == '#') {
            const bool hex = amp + 2 < semicolon && (amp[2] == 'x' || amp[2] == 'X');
            std::uint32_t code = 0;
            const char* digits = amp + (hex ? 3 : 2);
            const auto [stop, error] = std::from_chars(digits, semicolon, code, hex ? 16 : 10);
            if (error == std::errc() && stop == semicolon && digits != semicolon &&
                code <= 0x10FFFF) {
                appendCodePoint(value, code);
            }
        }
        from = semicolon + 1;
    }
    return value;
}

// The attributes of an element as fromXml takes them from its nodes, made from the parser's
// values: the first of each local name, with its namespace (a prefix the document never
// declared is kept in the name, as libxml2 keeps it).
std::vector<XMLDocument::Attribute> parsedAttributes(int count, const xmlChar** attributes) {
    std::vector<XMLDocument::Attribute> list;
    for (int i = 0; i < count; ++i) {
        const xmlChar* const* a = attributes + 5 * i;  // local name, prefix, URI, value, end
        std::string name = fromXmlText(a[0]);
        if (a[1] && !a[2]) {
            name = fromXmlText(a[1]) + ":" + name;
        }
        const bool taken =
            std::any_of(list.begin(), list.end(),
                        [&](const XMLDocument::Attribute& b) { return b.name == name; });
        if (!taken) {
            list.push_back({std::move(name), parsedAttributeValue(a[3], a[4]), fromXmlText(a[2])});
        }
    }
    return list;
}

// ---------------------------------------------------------------------------------------------
// Parsing within limits. The push parser is fed the text piece by piece; wrappers around the
// SAX2 callbacks that build nodes count them and stop the parser past the limit, before libxml2
// allocates the node that would pass it.

struct RecordWalk;

// The count of one parse, reached from the callbacks through the context's _private pointer.
struct NodeCount {
    uint64_t limit = 0;
    uint64_t count = 0;
    bool exceeded = false;
    uint64_t maxDepth = 0;
    uint64_t depth = 0;             // elements open
    std::vector<std::string> open;  // their names, outermost first (at most maxDepth)
    bool tooDeep = false;
    RecordWalk* records = nullptr;   // set when the document is read record by record
    FirstTexts* texts = nullptr;     // the first texts of the document's elements
    const void* document = nullptr;  // the context of the document itself (not an entity's)
};

NodeCount* budgetOf(void* ctx) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    return ctxt ? static_cast<NodeCount*>(ctxt->_private) : nullptr;
}

// Counts n more nodes for the parse of `ctx`; false, with the parser stopped, past the limit.
// The content of an entity is parsed once by a context that libxml2 makes itself, with the same
// callbacks and _private.
bool admit(void* ctx, uint64_t n) {
    NodeCount* budget = budgetOf(ctx);
    if (!budget) {
        return true;
    }
    if (budget->exceeded || n > budget->limit - budget->count) {
        budget->exceeded = true;
        xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
        return false;
    }
    budget->count += n;
    return true;
}

// A document read record by record (readXMLRecords): the handler, the open elements outside any
// record and the record being built. Elements are built by libxml2's own tree callbacks, and
// whatever has been handed over is unlinked and freed at once, so the tree holds the open
// elements and the record being read, never the document.
struct RecordWalk {
    struct Open {
        xmlNode* element;
        uint64_t countBefore;  // the node count before it began
    };
    XMLRecordHandler* handler = nullptr;
    std::vector<Open> open;       // every open element, root first
    std::size_t recordDepth = 0;  // the depth of the record being built, when `inRecord`
    bool inRecord = false;
    bool stopped = false;         // the handler asked to stop
    std::exception_ptr failure;   // thrown by the handler, raised again after the parse
    RecordAttributes attributes;  // of the elements of the record being built
};

// Frees the children of a finished or open element that no later callback needs: texts,
// comments, instructions and elements already handed over (their content went with them).
void freeChildren(xmlNode* element) {
    for (xmlNode* child = element->children; child;) {
        xmlNode* next = child->next;
        xmlUnlinkNode(child);
        xmlFreeNode(child);
        child = next;
    }
}

// Runs a handler call; an exception is kept for after the parse, which it stops.
template <class Call>
bool guardedCall(void* ctx, RecordWalk& walk, const Call& call) {
    try {
        if (call()) {
            return true;
        }
        walk.stopped = true;
    } catch (...) {
        walk.failure = std::current_exception();
    }
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
    return false;
}

void countedStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                         const xmlChar* uri, int namespaceCount, const xmlChar** namespaces,
                         int attributeCount, int defaultedCount, const xmlChar** attributes) {
    uint64_t n = 1 + static_cast<uint64_t>(std::max(namespaceCount, 0)) +
                 static_cast<uint64_t>(std::max(attributeCount, 0));
    // Each reference in an attribute value becomes a node of the attribute.
    for (int i = 0; i < attributeCount; ++i) {
        const xmlChar* value = attributes[5 * i + 3];
        const xmlChar* end = attributes[5 * i + 4];
        n += static_cast<uint64_t>(std::count(value, end, '&'));
    }
    NodeCount* budget = budgetOf(ctx);
    if (budget && budget->depth >= budget->maxDepth) {
        budget->tooDeep = true;
        xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
        return;
    }
    const uint64_t before = budget ? budget->count : 0;
    if (!admit(ctx, n)) {
        return;
    }
    RecordWalk* walk = budget ? budget->records : nullptr;
    const std::size_t depth = budget ? budget->depth : 0;
    bool entering = false;  // an element outside every record that is no record
    if (walk && !walk->inRecord) {
        // The parent's earlier children are all finished: nothing needs them any more.
        if (!walk->open.empty()) {
            freeChildren(walk->open.back().element);
        }
        const std::string name = fromXmlText(localname);
        bool record = false;
        if (!guardedCall(ctx, *walk, [&] {
                record = walk->handler->isRecord(name, depth);
                return true;
            })) {
            return;
        }
        if (record) {
            walk->inRecord = true;
            walk->recordDepth = depth;
        }
        entering = !record;
    }
    // Inside a record of the document itself, the attributes are made here, not by libxml2.
    const bool ownAttributes = walk && walk->inRecord && ctx == budget->document;
    if (ownAttributes) {
        xmlSAX2StartElementNs(ctx, localname, prefix, uri, namespaceCount, namespaces, 0, 0,
                              nullptr);
    } else {
        xmlSAX2StartElementNs(ctx, localname, prefix, uri, namespaceCount, namespaces,
                              attributeCount, defaultedCount, attributes);
    }
    xmlNode* element = static_cast<xmlParserCtxtPtr>(ctx)->node;
    if (ownAttributes && element && attributeCount > 0) {
        walk->attributes[element] = parsedAttributes(attributeCount, attributes);
    }
    if (budget) {
        ++budget->depth;
        budget->open.push_back(fromXmlText(localname));
        if (walk) {
            walk->open.push_back({element, before});
        }
    }
    if (entering) {
        // Its name and attributes, as the tree would give them; it has nothing else yet.
        (void)guardedCall(ctx, *walk,
                          [&] { return walk->handler->enter(*fromXml(element, nullptr), depth); });
    }
}

void countedEndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                       const xmlChar* uri) {
    xmlSAX2EndElementNs(ctx, localname, prefix, uri);
    NodeCount* budget = budgetOf(ctx);
    if (!budget || budget->depth == 0) {
        return;
    }
    --budget->depth;
    budget->open.pop_back();
    RecordWalk* walk = budget->records;
    if (!walk || walk->open.empty()) {
        return;
    }
    const RecordWalk::Open ended = walk->open.back();
    walk->open.pop_back();
    const std::size_t depth = budget->depth;
    if (walk->inRecord && depth != walk->recordDepth) {
        return;  // inside the record: kept for it
    }
    if (walk->inRecord) {
        walk->inRecord = false;
        (void)guardedCall(ctx, *walk, [&] {
            return walk->handler->record(fromXml(ended.element, budget->texts, &walk->attributes),
                                         depth);
        });
    } else {
        (void)guardedCall(ctx, *walk, [&] { return walk->handler->leave(depth); });
    }
    if (budget->texts) {
        budget->texts->drop(ended.element);
    }
    walk->attributes.clear();  // what the record did not take goes with it
    xmlUnlinkNode(ended.element);
    xmlFreeNode(ended.element);
    // What was handed over and freed no longer counts: the limit holds the open elements and
    // one record at a time.
    budget->count = ended.countBefore;
}

void countedReference(void* ctx, const xmlChar* name) {
    if (admit(ctx, 1)) {
        xmlSAX2Reference(ctx, name);
    }
}

void countedComment(void* ctx, const xmlChar* value) {
    if (admit(ctx, 1)) {
        xmlSAX2Comment(ctx, value);
    }
}

void countedInstruction(void* ctx, const xmlChar* target, const xmlChar* data) {
    if (admit(ctx, 1)) {
        xmlSAX2ProcessingInstruction(ctx, target, data);
    }
}

// libxml2's tree builder stops at 10 MB of one text node unless XML_PARSE_HUGE is set, and then
// hands back the document read so far as if it were whole (a long line string cut short, every
// element after it gone). In a document that declares entities, where the parser keeps its
// ceilings, the option is given to the tree builder alone, for the call: the parser's own checks
// (entity amplification among them) keep their limits, and the text limit of XMLLimits bounds
// every text.
template <class Build>
void buildText(void* ctx, const Build& build) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    const int options = ctxt->options;
    ctxt->options |= XML_PARSE_HUGE;
    build();
    ctxt->options = options;
}

// Text of the document itself is kept by FirstTexts, and only where an element's text can come
// from: inside a record when read record by record (the handler sees only the names of the
// elements around records). The content of an entity, parsed by a context of libxml2's own, is
// built by libxml2 and never becomes a text.
void wholeCharacters(void* ctx, const xmlChar* text, int length) {
    NodeCount* budget = budgetOf(ctx);
    const auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (budget && budget->texts && ctx == budget->document && ctxt->node) {
        if (!budget->records || budget->records->inRecord) {
            budget->texts->characters(ctxt->node, reinterpret_cast<const char*>(text),
                                      static_cast<std::size_t>(std::max(length, 0)));
        }
        return;
    }
    buildText(ctx, [&] { xmlSAX2Characters(ctx, text, length); });
}

void countedCData(void* ctx, const xmlChar* value, int length) {
    if (admit(ctx, 1)) {
        buildText(ctx, [&] { xmlSAX2CDataBlock(ctx, value, length); });
    }
}

void countedInternalSubset(void* ctx, const xmlChar* name, const xmlChar* externalId,
                           const xmlChar* systemId) {
    if (admit(ctx, 1)) {
        xmlSAX2InternalSubset(ctx, name, externalId, systemId);
    }
}

// A document that declares entities is parsed under libxml2's own ceilings from here on, so that
// its amplification checks hold for every reference (kParseOptions).
void liftedCeilingsEnd(void* ctx) {
    static_cast<xmlParserCtxtPtr>(ctx)->options &= ~XML_PARSE_HUGE;
}

void countedEntityDecl(void* ctx, const xmlChar* name, int type, const xmlChar* publicId,
                       const xmlChar* systemId, xmlChar* content) {
    liftedCeilingsEnd(ctx);
    if (admit(ctx, 1)) {
        xmlSAX2EntityDecl(ctx, name, type, publicId, systemId, content);
    }
}

void countedElementDecl(void* ctx, const xmlChar* name, int type, xmlElementContentPtr content) {
    if (admit(ctx, 1)) {
        xmlSAX2ElementDecl(ctx, name, type, content);  // the parser frees content either way
    }
}

void countedAttributeDecl(void* ctx, const xmlChar* element, const xmlChar* name, int type, int def,
                          const xmlChar* defaultValue, xmlEnumerationPtr tree) {
    if (admit(ctx, 1)) {
        xmlSAX2AttributeDecl(ctx, element, name, type, def, defaultValue, tree);
    } else if (tree) {
        xmlFreeEnumeration(tree);  // handed to the callback, which owns it
    }
}

void countedNotationDecl(void* ctx, const xmlChar* name, const xmlChar* publicId,
                         const xmlChar* systemId) {
    if (admit(ctx, 1)) {
        xmlSAX2NotationDecl(ctx, name, publicId, systemId);
    }
}

void countedUnparsedEntityDecl(void* ctx, const xmlChar* name, const xmlChar* publicId,
                               const xmlChar* systemId, const xmlChar* notation) {
    liftedCeilingsEnd(ctx);
    if (admit(ctx, 1)) {
        xmlSAX2UnparsedEntityDecl(ctx, name, publicId, systemId, notation);
    }
}

void installCounters(xmlSAXHandler& sax) {
    sax.startElementNs = countedStartElement;
    sax.endElementNs = countedEndElement;
    sax.characters = wholeCharacters;
    sax.ignorableWhitespace = wholeCharacters;
    sax.reference = countedReference;
    sax.comment = countedComment;
    sax.processingInstruction = countedInstruction;
    sax.cdataBlock = countedCData;
    sax.internalSubset = countedInternalSubset;
    sax.entityDecl = countedEntityDecl;
    sax.elementDecl = countedElementDecl;
    sax.attributeDecl = countedAttributeDecl;
    sax.notationDecl = countedNotationDecl;
    sax.unparsedEntityDecl = countedUnparsedEntityDecl;
}

std::string limitText(uint64_t value) {
    return std::to_string(static_cast<unsigned long long>(value));
}

// libxml2's report of the first error, as one line.
std::string malformedMessage(const xmlParserCtxt* ctxt) {
    std::string text = "Malformed XML";
    if (ctxt && ctxt->lastError.code != XML_ERR_OK) {
        text += " at line " + std::to_string(ctxt->lastError.line);
        if (ctxt->lastError.message) {
            std::string detail = ctxt->lastError.message;
            while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) {
                detail.pop_back();
            }
            text += ": " + detail;
        }
    }
    return text;
}

// Whether the parser's last error is a start tag that found no end ("Couldn't find end of Start
// Tag"), with the element's name.
bool endsInStartTag(const xmlParserCtxt* ctxt) {
    return ctxt->lastError.code == XML_ERR_GT_REQUIRED && ctxt->lastError.str1 != nullptr;
}

// A text accepted to its last byte whose end then leaves elements open (`open`, the names of
// those whose start the document gave and not their end) or a start tag unfinished, the root's
// too (endsInStartTag): a file cut short. The push parser calls that "Extra content at the end
// of the document", or names what the last bytes began (a tag, a comment), none of which says
// the text stopped early.
std::string cutShortMessage(const xmlParserCtxt* ctxt, const std::vector<std::string>& open) {
    // A name as long as the text would make a message of it: its first characters suffice.
    const auto named = [](std::string name) {
        constexpr std::size_t kShown = 64;
        if (name.size() > kShown) {
            name = utf8::truncated(name, kShown) + "...";
        }
        return "\"" + name + "\"";
    };
    const std::string where = endsInStartTag(ctxt)
                                  ? "the start tag of element " + named(ctxt->lastError.str1)
                                  : "element " + named(open.back());
    return "Malformed XML at line " + std::to_string(ctxt->lastError.line) +
           ": the text ends inside " + where + ": it is cut short";
}

// One parse within limits: push() the text piece by piece, then finish(). The libxml2 lock is
// held for each call into the parser, not while the caller fetches the next piece. Given a
// record handler, the document is handed to it record by record instead of built.
// Owns: the parser context and the document it builds.
class LimitedParse {
  public:
    explicit LimitedParse(const XMLLimits& limits, XMLRecordHandler* handler = nullptr)
        : limits_(limits) {
        nodes_.limit = limits.maxNodes;
        nodes_.maxDepth = limits.maxDepth;
        nodes_.texts = &texts_;
        if (handler) {
            walk_.handler = handler;
            nodes_.records = &walk_;
        }
    }
    ~LimitedParse() {
        MutexLocker lock(libxmlMutex());
        release();
    }
    LimitedParse(const LimitedParse&) = delete;
    LimitedParse& operator=(const LimitedParse&) = delete;

    // Parses the next bytes. False once the text is refused (past a limit or not well-formed)
    // or the record handler stopped; later calls then do nothing.
    bool push(const char* data, size_t size) {
        if (refused_) {
            return false;
        }
        if (size > limits_.maxTextBytes - std::min(textBytes_, limits_.maxTextBytes)) {
            textTooLong_ = true;
            refused_ = true;
            return false;
        }
        textBytes_ += size;
        MutexLocker lock(libxmlMutex());
        if (!ctxt_) {
            start(data, size);
        }
        while (size > 0 && !refused_) {
            const size_t piece = std::min(size, kParseChunkSize);
            (void)xmlParseChunk(ctxt_, data, static_cast<int>(piece), 0);  // state read below
            data += piece;
            size -= piece;
            refused_ = stoppedEarly();
        }
        return !refused_;
    }

    // Whether the text or its nodes passed a limit.
    bool overLimit() const { return textTooLong_ || nodes_.exceeded || nodes_.tooDeep; }
    // Whether the record handler ended the read (asked to, or threw).
    bool handlerStopped() const { return walk_.stopped || walk_.failure; }

    // Ends the text; on success sets `root` to the converted tree (records: hands the last ones
    // over). Call once. Rethrows what the record handler threw.
    XMLReadStatus finish(std::shared_ptr<XMLDocument::Node>& root, std::string* message) {
        if (textTooLong_) {
            return fail(XMLReadStatus::OverLimit, message,
                        "XML document larger than " + limitText(limits_.maxTextBytes) +
                            " bytes: the limit of one document");
        }
        MutexLocker lock(libxmlMutex());
        if (!ctxt_) {
            return fail(XMLReadStatus::Malformed, message, "Empty XML text");
        }
        const bool acceptedToTheEnd = !refused_;
        if (!refused_) {
            (void)xmlParseChunk(ctxt_, nullptr, 0, 1);  // the state tells the outcome
        }
        if (walk_.failure) {
            release();
            std::rethrow_exception(walk_.failure);
        }
        if (nodes_.exceeded) {
            return fail(XMLReadStatus::OverLimit, message,
                        "XML document with more than " + limitText(limits_.maxNodes) +
                            " nodes (elements, attributes and other markup): the limit of one "
                            "document");
        }
        if (nodes_.tooDeep) {
            return fail(XMLReadStatus::OverLimit, message,
                        "XML document with elements nested deeper than " +
                            limitText(limits_.maxDepth) + " levels: the limit of one document");
        }
        if (walk_.stopped) {
            release();
            return XMLReadStatus::Parsed;  // the handler knows why it stopped
        }
        // libxml2 gives up on memory without marking the text ill-formed: the tree is cut short.
        if (ctxt_->errNo == XML_ERR_NO_MEMORY) {
            release();
            throw std::bad_alloc();
        }
        if (!ctxt_->wellFormed || (ctxt_->disableSAX && ctxt_->errNo != XML_ERR_OK)) {
            return fail(XMLReadStatus::Malformed, message,
                        acceptedToTheEnd && (!nodes_.open.empty() || endsInStartTag(ctxt_))
                            ? cutShortMessage(ctxt_, nodes_.open)
                            : malformedMessage(ctxt_));
        }
        if (nodes_.records) {
            release();
            return XMLReadStatus::Parsed;
        }
        const xmlNode* element = ctxt_->myDoc ? xmlDocGetRootElement(ctxt_->myDoc) : nullptr;
        if (!element) {
            return fail(XMLReadStatus::Malformed, message, malformedMessage(ctxt_));
        }
        root = fromXml(element, &texts_);
        release();
        return XMLReadStatus::Parsed;
    }

  private:
    // Whether the parse stopped before the end of the text: a limit, an ill-formed text, the
    // record handler, or libxml2 giving up.
    bool stoppedEarly() const {
        return nodes_.exceeded || nodes_.tooDeep || walk_.stopped || walk_.failure ||
               !ctxt_->wellFormed || ctxt_->disableSAX;
    }

    void start(const char*& data, size_t& size) {
        xmlInitParser();
        xmlSetGenericErrorFunc(nullptr, ignoreXmlMessage);
        // The first bytes tell the encoding (a byte order mark, or "<?xm" in UTF-16 or 8).
        const size_t probe = size >= kEncodingProbeSize ? kEncodingProbeSize : 0;
        ctxt_ = xmlCreatePushParserCtxt(nullptr, nullptr, probe ? data : nullptr,
                                        static_cast<int>(probe), nullptr);
        if (!ctxt_) {
            throw std::bad_alloc();
        }
        installCounters(*ctxt_->sax);
        ctxt_->_private = &nodes_;
        nodes_.document = ctxt_->userData;  // the context itself: no user data was given
        (void)xmlCtxtUseOptions(ctxt_, kParseOptions);  // only known options are given
        data += probe;
        size -= probe;
    }

    XMLReadStatus fail(XMLReadStatus status, std::string* message, const std::string& text) {
        if (message) {
            *message = text;
        }
        release();
        return status;
    }

    // Requires the libxml2 lock.
    void release() {
        if (!ctxt_) {
            return;
        }
        if (ctxt_->myDoc) {
            xmlFreeDoc(ctxt_->myDoc);
            ctxt_->myDoc = nullptr;
        }
        xmlFreeParserCtxt(ctxt_);
        ctxt_ = nullptr;
        walk_.open.clear();
        walk_.attributes.clear();
        texts_.clear();
    }

    XMLLimits limits_;
    NodeCount nodes_;
    RecordWalk walk_;
    FirstTexts texts_;
    xmlParserCtxtPtr ctxt_ = nullptr;
    uint64_t textBytes_ = 0;
    bool textTooLong_ = false;
    bool refused_ = false;
};

// Reads `in` to its end in pieces into `parser`, as XMLDocument::readStream describes.
XMLReadStatus readInto(LimitedParse& parser, std::istream& in, const XMLLimits& limits,
                       std::shared_ptr<XMLDocument::Node>& parsed, std::string* message) {
    const auto unreadable = [message] {
        if (message) {
            *message = "Can't read the XML text";
        }
        return XMLReadStatus::Unreadable;
    };
    if (in.fail()) {
        return unreadable();
    }
    std::vector<char> buffer(kParseChunkSize);
    bool parsing = true;
    // Read through the stream rather than its buffer: a read error (a folder, a failing disk, a
    // damaged archive entry) then sets badbit instead of throwing out of the buffer.
    uint64_t total = 0;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const size_t got = static_cast<size_t>(in.gcount());
        total += got;
        if (parsing && got > 0 && !parser.push(buffer.data(), got)) {
            parsing = false;
            if (parser.overLimit() || parser.handlerStopped()) {
                break;  // what follows would only cost more, or is not wanted
            }
            // Not well-formed: reading on tells whether the stream was damaged, as far as a
            // document may reach (an endless stream, /dev/zero, ends there).
        }
        if (!parsing && total > limits.maxTextBytes) {
            break;
        }
    }
    if (in.bad()) {
        return unreadable();
    }
    return parser.finish(parsed, message);
}

}  // namespace

XMLDocument::Node::Node(const std::string& name, const std::string& text,
                        const std::string& namespaceUri)
    : name(name), text(text), namespaceUri(namespaceUri) {}

std::shared_ptr<XMLDocument::Node> XMLDocument::Node::addChild(const std::string& name,
                                                               const std::string& text) {
    auto node = std::make_shared<Node>(name, text);
    childList.push_back(node);
    return node;
}

void XMLDocument::Node::appendChild(const std::shared_ptr<Node>& child) {
    if (child) {
        childList.push_back(child);
    }
}

std::shared_ptr<XMLDocument::Node> XMLDocument::Node::child(size_t index) const {
    return index < childList.size() ? childList[index] : nullptr;
}

std::shared_ptr<XMLDocument::Node> XMLDocument::Node::findChild(const std::string& name) const {
    for (const auto& c : childList) {
        if (c->name == name) {
            return c;
        }
    }
    return nullptr;
}

bool XMLDocument::Node::hasChild(const std::string& name) const {
    return findChild(name) != nullptr;
}

std::vector<std::shared_ptr<XMLDocument::Node>> XMLDocument::Node::children(
    const std::string& name) const {
    std::vector<std::shared_ptr<Node>> result;
    for (const auto& c : childList) {
        if (c->name == name) {
            result.push_back(c);
        }
    }
    return result;
}

void XMLDocument::Node::setAttribute(const std::string& name, std::string value,
                                     const std::string& namespaceUri) {
    for (Attribute& a : attributeList) {
        if (a.name == name) {
            a.value = std::move(value);
            return;
        }
    }
    attributeList.push_back(Attribute{name, std::move(value), namespaceUri});
}

std::string XMLDocument::Node::takeAttribute(const std::string& name) {
    for (Attribute& a : attributeList) {
        if (a.name == name) {
            return std::exchange(a.value, std::string());
        }
    }
    return std::string();
}

std::string XMLDocument::Node::attribute(const std::string& name,
                                         const std::string& defaultText) const {
    for (const Attribute& a : attributeList) {
        if (a.name == name) {
            return a.value;
        }
    }
    return defaultText;
}

bool XMLDocument::Node::hasAttribute(const std::string& name) const {
    for (const Attribute& a : attributeList) {
        if (a.name == name) {
            return true;
        }
    }
    return false;
}

XMLDocument::XMLDocument(const std::string& rootName) : root(std::make_shared<Node>(rootName)) {}

// libxml2's global state is never torn down (no xmlCleanupParser): other users of the library
// in the process may still hold on to it.
std::string XMLDocument::toString() const {
    MutexLocker lock(libxmlMutex());
    xmlInitParser();
    XmlDocPtr doc(xmlNewDoc(BAD_CAST "1.0"));
    if (!doc) {
        throw std::bad_alloc();
    }
    if (root) {
        toXml(doc.get(), *root, nullptr);
    }
    xmlChar* bytes = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc.get(), &bytes, &size, "UTF-8", 1);
    XmlBytesPtr owned(bytes);
    if (!bytes) {
        throw std::bad_alloc();
    }
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
}

bool XMLDocument::fromString(const std::string& text) {
    return parse(text, XMLLimits()) == XMLReadStatus::Parsed;
}

bool XMLDocument::load(const std::string& path) {
    return readFile(path, XMLLimits()) == XMLReadStatus::Parsed;
}

XMLReadStatus XMLDocument::parse(const std::string& text, const XMLLimits& limits,
                                 std::string* message) {
    std::shared_ptr<Node> parsed;
    LimitedParse parser(limits);
    (void)parser.push(text.data(), text.size());  // finish() tells why it stopped
    const XMLReadStatus status = parser.finish(parsed, message);
    if (status == XMLReadStatus::Parsed) {
        root = parsed;
    }
    return status;
}

XMLReadStatus XMLDocument::readStream(std::istream& in, const XMLLimits& limits,
                                      std::string* message) {
    LimitedParse parser(limits);
    std::shared_ptr<Node> parsed;
    const XMLReadStatus status = readInto(parser, in, limits, parsed, message);
    if (status == XMLReadStatus::Parsed) {
        root = parsed;
    }
    return status;
}

XMLReadStatus XMLDocument::readFile(const std::string& path, const XMLLimits& limits,
                                    std::string* message) {
    utf8::ifstream in(path.c_str(), std::ios_base::in | std::ios_base::binary);
    if (!in.is_open() || in.fail()) {
        if (message) {
            *message = "Can't open file";
        }
        return XMLReadStatus::Unreadable;
    }
    return readStream(in, limits, message);
}

XMLRecordHandler::~XMLRecordHandler() = default;

XMLReadStatus readXMLRecords(const std::string& path, XMLRecordHandler& handler,
                             const XMLLimits& limits, std::string* message) {
    utf8::ifstream in(path.c_str(), std::ios_base::in | std::ios_base::binary);
    if (!in.is_open() || in.fail()) {
        if (message) {
            *message = "Can't open file";
        }
        return XMLReadStatus::Unreadable;
    }
    return readXMLRecords(in, handler, limits, message);
}

XMLReadStatus readXMLRecords(std::istream& in, XMLRecordHandler& handler, const XMLLimits& limits,
                             std::string* message) {
    LimitedParse parser(limits, &handler);
    std::shared_ptr<XMLDocument::Node> unused;
    return readInto(parser, in, limits, unused, message);
}

namespace {

// libxml2's indent when it formats: two blanks a level, at most 30 levels of them.
void writeIndent(std::ostream& out, std::size_t level) {
    static const std::string kIndent(60, ' ');
    out.write(kIndent.data(), static_cast<std::streamsize>(std::min<std::size_t>(level, 30) * 2));
}

// The text made safe as xmlSafeText makes it and escaped as libxml2 writes an element's content,
// or, with `attribute`, an attribute value between double quotes. Written in runs straight from
// the caller's bytes: a text of hundreds of megabytes (a description taken as a layer) costs no
// copy of itself.
void writeEscaped(std::ostream& out, std::string_view text, bool attribute) {
    std::size_t from = 0;
    const auto replace = [&](std::size_t at, std::size_t length, const char* with) {
        out.write(text.data() + from, static_cast<std::streamsize>(at - from));
        out << with;
        from = at + length;
    };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            const std::size_t length = validXmlCharLength(text, i);
            if (length == 0) {
                replace(i, 1, "?");
                ++i;
            } else {
                i += length;
            }
            continue;
        }
        const char* escaped = nullptr;
        switch (byte) {
            case '<':
                escaped = "&lt;";
                break;
            case '>':
                escaped = "&gt;";
                break;
            case '&':
                escaped = "&amp;";
                break;
            case '\r':
                escaped = "&#13;";
                break;
            case '"':
                escaped = attribute ? "&quot;" : nullptr;
                break;
            case '\n':
                escaped = attribute ? "&#10;" : nullptr;
                break;
            case '\t':
                escaped = attribute ? "&#9;" : nullptr;
                break;
            default:
                escaped = byte < 0x20 ? "?" : nullptr;  // a control byte (sanitizeXmlText)
                break;
        }
        if (escaped) {
            replace(i, 1, escaped);
        }
        ++i;
    }
    out.write(text.data() + from, static_cast<std::streamsize>(text.size() - from));
}

}  // namespace

XMLStreamWriter::XMLStreamWriter(std::ostream& out) : out_(out) {
    out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
}

void XMLStreamWriter::closeStartTag() {
    if (startTagOpen_) {
        out_ << '>';
        startTagOpen_ = false;
    }
}

void XMLStreamWriter::begin(const std::string& name) {
    if (hasText_) {
        return;  // an element holds a text or children
    }
    if (!open_.empty()) {
        closeStartTag();
        out_ << '\n';
        hasChildren_ = true;
    }
    writeIndent(out_, open_.size());
    out_ << '<' << name;
    open_.push_back(name);
    startTagOpen_ = true;
    hasChildren_ = false;
    hasText_ = false;
}

void XMLStreamWriter::attribute(const std::string& name, std::string_view value) {
    if (!startTagOpen_) {
        return;
    }
    out_ << ' ' << name << "=\"";
    writeEscaped(out_, value, true);
    out_ << '"';
}

void XMLStreamWriter::text(std::string_view text) {
    if ((!startTagOpen_ && !hasText_) || text.empty()) {
        return;
    }
    closeStartTag();
    writeEscaped(out_, text, false);
    hasText_ = true;
}

void XMLStreamWriter::end() {
    if (open_.empty()) {
        return;
    }
    if (startTagOpen_) {
        out_ << "/>";
        startTagOpen_ = false;
    } else {
        if (hasChildren_) {
            out_ << '\n';
            writeIndent(out_, open_.size() - 1);
        }
        out_ << "</" << open_.back() << '>';
    }
    open_.pop_back();
    // The element that holds the one just ended holds children.
    hasChildren_ = true;
    hasText_ = false;
    if (open_.empty()) {
        out_ << '\n';
    }
}

bool XMLStreamWriter::good() const {
    return out_.good();
}

bool XMLDocument::save(const std::string& path, OutputUse use, std::string* error) const {
    return replaceFileWithBytes(path, toString(), error, use);
}

}  // namespace orb
