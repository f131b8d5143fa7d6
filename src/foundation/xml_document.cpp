#include "foundation/xml_document.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <iterator>
#include <new>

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
// fetched and entity bombs are never expanded. Parser messages are suppressed.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Extra name part of the temporary file that save() writes before renaming it into place.
constexpr const char* kTemporarySuffix = ".tmp-";

// Bytes read per step when loading a file.
constexpr size_t kLoadChunkSize = 65536;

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
size_t validXmlCharLength(const std::string& bytes, size_t i) {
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

std::shared_ptr<XMLDocument::Node> fromXml(const xmlNode* element) {
    auto node = std::make_shared<XMLDocument::Node>(fromXmlText(element->name));
    const xmlNode* first = element->children;
    if (first && carriesContent(first)) {
        node->text = fromXmlText(first->content);
    }
    if (element->ns) {
        node->namespaceUri = fromXmlText(element->ns->href);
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
            node->appendChild(fromXml(child));
        }
    }
    return node;
}

std::string temporaryNameFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + kTemporarySuffix + std::to_string(static_cast<long>(getpid())) + "-" +
           std::to_string(counter.fetch_add(1));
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

void XMLDocument::Node::setAttribute(const std::string& name, const std::string& value,
                                     const std::string& namespaceUri) {
    for (Attribute& a : attributeList) {
        if (a.name == name) {
            a.value = value;
            return;
        }
    }
    attributeList.push_back(Attribute{name, value, namespaceUri});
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
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) {
        return false;
    }
    std::shared_ptr<Node> parsed;
    {
        MutexLocker lock(libxmlMutex());
        xmlInitParser();
        xmlSetGenericErrorFunc(nullptr, ignoreXmlMessage);
        XmlDocPtr doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                    kParseOptions));
        if (!doc) {
            return false;
        }
        const xmlNode* element = xmlDocGetRootElement(doc.get());
        if (!element) {
            return false;
        }
        parsed = fromXml(element);
    }
    root = parsed;
    return true;
}

bool XMLDocument::load(const std::string& path) {
    utf8::ifstream in(path.c_str(), std::ios_base::in | std::ios_base::binary);
    if (!in.is_open() || in.fail()) {
        return false;
    }
    // Read through the stream rather than its buffer: a read error (a folder, a failing disk)
    // then sets badbit instead of throwing out of the file buffer.
    std::string content;
    char chunk[kLoadChunkSize];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        content.append(chunk, static_cast<size_t>(in.gcount()));
    }
    if (in.bad() || content.empty()) {
        return false;
    }
    return fromString(content);
}

bool XMLDocument::save(const std::string& path) const {
    const std::string text = toString();
    const std::string temporary = temporaryNameFor(path);
    {
        utf8::ofstream out(temporary.c_str(), std::ios_base::out | std::ios_base::binary,
                           utf8::kDefaultWriteBufferSize);
        if (out.fail() || !out.is_open()) {
            return false;
        }
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (out.fail() || out.bad()) {
            (void)utf8::removeFile(temporary);  // best effort: the save fails either way
            return false;
        }
    }
    if (std::rename(utf8::encodeName(temporary).c_str(), utf8::encodeName(path).c_str()) != 0) {
        (void)utf8::removeFile(temporary);  // best effort: the save fails either way
        return false;
    }
    return true;
}

}  // namespace orb
