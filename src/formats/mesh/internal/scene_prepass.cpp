/*
 * Recognises a scene file by its bytes and refuses it when its nesting, node count or copied
 * vertices exceed the given limits, before a full import has to expand it. Control enters at
 * checkSceneFile, which picks one scanner by the detected kind. The COLLADA and FBX scanners
 * reduce the text or records to nodes and links and hand them to NodeGraph, which finds cycles and
 * measures the expanded tree; the DXF scanner sums block insertions itself. The scanners keep
 * string views into the caller's bytes, so those must stay in place during the call. A refusal
 * returns false with the reason in `why`.
 */
#include "formats/mesh/internal/scene_prepass.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orb::internal {

namespace {

// The length is given because the literal holds a NUL: a view built from the pointer alone would
// stop before it and match 20 bytes instead of 21.
constexpr std::string_view kFbxBinaryMagic("Kaydara FBX Binary  \0", 21);
// The 21 magic bytes, two more bytes and the 4-byte version at offset 23 make 27, where the first
// node record starts.
constexpr std::size_t kFbxBinaryHeaderBytes = 27;
// Detection looks no further than this into a file for COLLADA and text FBX, so a large file of
// another kind is not searched to its end.
constexpr std::size_t kFbxAsciiProbeBytes = 64 * 1024;

std::string levels(int n) {
    return std::to_string(n) + " levels";
}

// The test subtracts instead of adding, so it can't wrap itself. Counts that double at each level
// stick at the maximum and still compare as too large, where a wrapped sum could look small.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// Scene nodes and their child links (nested or instanced), checked for cycles, levels and the
// size of the tree they expand into, by an explicit-stack depth-first walk.
class NodeGraph {
  public:
    // Returns the node's index, counted from 0 without gaps; check sizes its arrays by the label
    // count and uses these indices directly. The label serves the messages alone and need not be
    // unique.
    std::uint32_t add(std::string label) {
        labels_.push_back(std::move(label));
        return std::uint32_t(labels_.size() - 1);
    }
    // Both arguments must be indices that add returned. A repeated link is kept on purpose of the
    // count: a child linked twice to one parent is expanded twice.
    void link(std::uint32_t parent, std::uint32_t child) { links_.push_back({parent, child}); }
    std::size_t size() const { return labels_.size(); }

    // `tops` are the nodes whose expanded trees the scene holds; `above` counts the nodes of
    // the graph that stand above the file's first level (the FBX root), which the limits leave
    // out.
    [[nodiscard]] bool check(const std::vector<std::uint32_t>& tops, const SceneLimits& limits,
                             int above, std::string& why) {
        const std::size_t n = labels_.size();
        // Children in one array, by parent.
        std::vector<std::uint32_t> first(n + 1, 0);
        // Counts go one slot to the right so that the running sum below turns them into start
        // offsets. With 3 nodes and the links 0-1, 0-2 and 1-2, the counts are 0,2,1,0 and the
        // sums 0,2,3,3: node 0 owns slots 0 and 1, node 1 owns slot 2, and node 2 has an empty
        // range.
        for (const auto& [p, c] : links_) {
            ++first[p + 1];
        }
        for (std::size_t i = 0; i < n; ++i) {
            first[i + 1] += first[i];
        }
        std::vector<std::uint32_t> children(links_.size());
        // A separate write position per parent; `first` itself must stay unchanged, since the walk
        // reads each child range from it.
        std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
        for (const auto& [p, c] : links_) {
            children[fill[p]++] = c;
        }
        // An open node is on the current path, a done one has its final height and size. Telling
        // the two apart is what separates a cycle from a node that is merely shared.
        enum : std::uint8_t { kNew, kOpen, kDone };
        std::vector<std::uint8_t> state(n, kNew);
        std::vector<int> height(n, 0);
        std::vector<std::uint64_t> expanded(n, 0);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;  // node, next child
        // The walk starts from every node and not just from `tops`, so a cycle or an overlong
        // chain that no top reaches is refused as well.
        for (std::uint32_t start = 0; start < n; ++start) {
            if (state[start] != kNew) {
                continue;
            }
            stack.push_back({start, first[start]});
            state[start] = kOpen;
            while (!stack.empty()) {
                // These are references into the stack, and a push may move its storage. That is
                // why the child position is advanced before the push and the loop restarts right
                // after it without touching them again.
                auto& [node, next] = stack.back();
                if (next < first[node + 1]) {
                    const std::uint32_t child = children[next++];
                    // Meeting an open node again means that it is its own ancestor. A done node
                    // falls through both tests and is not walked twice, which keeps the work in
                    // proportion to nodes and links, not to the expanded tree.
                    if (state[child] == kOpen) {
                        why = "the scene's nodes form a cycle through node \"" + labels_[child] +
                              "\"";
                        return false;
                    }
                    if (state[child] == kNew) {
                        state[child] = kOpen;
                        stack.push_back({child, first[child]});
                    }
                    continue;
                }
                // By now the children are done, so their results can be combined: the height is
                // one more than the tallest child, the size one more than the sum over the links.
                // If each node links twice to the next, the sizes from the bottom are 1, 3, 7, 15,
                // and ten levels already make 1023.
                int h = 0;
                std::uint64_t e = 1;
                for (std::uint32_t k = first[node]; k < first[node + 1]; ++k) {
                    h = std::max(h, height[children[k]]);
                    e = saturatingAdd(e, expanded[children[k]]);
                }
                height[node] = h + 1;
                expanded[node] = e;
                state[node] = kDone;
                // The height counts the node itself, so a lone node has height 1. With a limit of
                // 100 and `above` 1, the root may reach 101, which leaves 100 levels for the
                // file's own nodes.
                if (height[node] > limits.maxNodeDepth + above) {
                    why = "the scene's nodes nest deeper than " + levels(limits.maxNodeDepth) +
                          " (below node \"" + labels_[node] + "\")";
                    return false;
                }
                stack.pop_back();
            }
        }
        // Sizes are added per top, so a subtree shared by two tops counts in both, as it would
        // once expanded.
        std::uint64_t total = 0;
        for (const std::uint32_t t : tops) {
            total = saturatingAdd(total, expanded[t]);
        }
        if (total > saturatingAdd(limits.maxNodes, std::uint64_t(above))) {
            why = "the scene expands into more than " + std::to_string(limits.maxNodes) + " nodes";
            return false;
        }
        return true;
    }

  private:
    std::vector<std::string> labels_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> links_;
};

// Unlike std::isspace, this depends on no locale and takes negative char values, which raw file
// bytes can be.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The whole text must be a number: "12a", an empty text, a leading '+' or blank and an
// out-of-range value give false. `value` may have been changed even then ("12a" stores 12), so use
// it only after true.
bool parseInt64(std::string_view text, std::int64_t& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// --- COLLADA ---

// The local name of an XML name (after any prefix).
std::string_view localName(std::string_view name) {
    // "c:node" gives "node", and a name without a colon comes back whole, so documents with and
    // without a namespace prefix are matched alike.
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Past the text that ends with `end`, from `pos`; npos when it never ends.
std::size_t skipPast(std::string_view b, std::size_t pos, std::string_view end) {
    const std::size_t at = b.find(end, pos);
    return at == std::string_view::npos ? at : at + end.size();
}

// Past a declaration "<!...>" whose internal subset ("[...]") and quoted texts may hold '>'.
std::size_t skipDeclaration(std::string_view b, std::size_t pos) {
    // `pos` starts after the "<!". In <!DOCTYPE a [<!ENTITY b "x">]> the first '>' stands inside
    // one bracket and is passed over; the last one ends the declaration. A stray ']' makes the
    // count negative, which still lets a '>' end it.
    int brackets = 0;
    char quote = 0;
    for (; pos < b.size(); ++pos) {
        const char c = b[pos];
        if (quote) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            --brackets;
        } else if (c == '>' && brackets <= 0) {
            return pos + 1;
        }
    }
    return std::string_view::npos;
}

// The views point into the scanned text and hold it raw: prefixes are kept and entities are not
// decoded.
struct XmlTag {
    std::string_view name;
    bool closing = false;
    bool empty = false;  // "<name/>"
    std::vector<std::pair<std::string_view, std::string_view>> attributes;
};

// The tag at b[pos] == '<' (not a comment, declaration or processing instruction); the position
// past it, npos when it never ends.
std::size_t readTag(std::string_view b, std::size_t pos, XmlTag& tag) {
    // scanXml passes the same object for tag after tag, so the flags and attributes of the
    // previous one must go first.
    tag = XmlTag();
    ++pos;
    if (pos < b.size() && b[pos] == '/') {
        tag.closing = true;
        ++pos;
    }
    const std::size_t start = pos;
    while (pos < b.size() && !isSpace(b[pos]) && b[pos] != '/' && b[pos] != '>') {
        ++pos;
    }
    tag.name = b.substr(start, pos - start);
    while (pos < b.size()) {
        const char c = b[pos];
        if (isSpace(c)) {
            ++pos;
        } else if (c == '>') {
            return pos + 1;
        } else if (c == '/') {
            tag.empty = true;
            ++pos;
        } else {
            // Each turn of this branch moves forward: it takes at least one character of a name
            // or, when the name is empty, the '=' itself. Broken markup therefore can't stall the
            // loop.
            const std::size_t nameStart = pos;
            while (pos < b.size() && !isSpace(b[pos]) && b[pos] != '=' && b[pos] != '>' &&
                   b[pos] != '/') {
                ++pos;
            }
            const std::string_view name = b.substr(nameStart, pos - nameStart);
            while (pos < b.size() && isSpace(b[pos])) {
                ++pos;
            }
            if (pos >= b.size() || b[pos] != '=') {
                // An attribute without a value is dropped, and reading resumes at the character
                // that stopped it.
                continue;
            }
            ++pos;
            while (pos < b.size() && isSpace(b[pos])) {
                ++pos;
            }
            if (pos >= b.size() || (b[pos] != '"' && b[pos] != '\'')) {
                continue;
            }
            // Jumping to the matching quote keeps a '>' or '/' inside a value, as in url="a/b",
            // from ending the tag or marking it empty.
            const char quote = b[pos++];
            const std::size_t end = b.find(quote, pos);
            if (end == std::string_view::npos) {
                return end;
            }
            tag.attributes.push_back({name, b.substr(pos, end - pos)});
            pos = end + 1;
        }
    }
    return std::string_view::npos;
}

// The first attribute of that exact name wins, prefix included. A missing attribute and an empty
// one look the same to the caller.
std::string_view attribute(const XmlTag& tag, std::string_view name) {
    for (const auto& [n, v] : tag.attributes) {
        if (n == name) {
            return v;
        }
    }
    return {};
}

// Calls `onTag` for every start and end tag in document order, skipping comments, CDATA,
// declarations and processing instructions. Fails: false when the markup is cut short or
// `onTag` returns false.
template <class OnTag>
bool scanXml(std::string_view b, OnTag onTag) {
    // The longer openings are tested before the plain "<!": a comment taken for a declaration
    // would end at its first '>' and its contents would be read as tags. Since false also means
    // that `onTag` stopped the scan, a caller that cares must note its own reason. `onTag` may
    // keep the views in a tag but not the tag, which is reused.
    std::size_t pos = 0;
    XmlTag tag;
    while ((pos = b.find('<', pos)) != std::string_view::npos) {
        const std::string_view rest = b.substr(pos);
        if (rest.substr(0, 4) == "<!--") {
            pos = skipPast(b, pos + 4, "-->");
        } else if (rest.substr(0, 9) == "<![CDATA[") {
            pos = skipPast(b, pos + 9, "]]>");
        } else if (rest.substr(0, 2) == "<?") {
            pos = skipPast(b, pos + 2, "?>");
        } else if (rest.substr(0, 2) == "<!") {
            pos = skipDeclaration(b, pos + 2);
        } else {
            pos = readTag(b, pos, tag);
            if (pos != std::string_view::npos && !onTag(tag)) {
                return false;
            }
        }
        if (pos == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool isCollada(std::string_view b) {
    // The callback stops at the first tag, so scanXml returns false even on success and its result
    // says nothing here. The root's start tag has to end within the probed bytes, otherwise this
    // stays false.
    bool found = false;
    (void)scanXml(b.substr(0, std::min<std::size_t>(b.size(), kFbxAsciiProbeBytes)),
                  [&](const XmlTag& tag) {
                      found = !tag.closing && localName(tag.name) == "COLLADA";
                      return false;  // the first element decides
                  });
    return found;
}

// Nodes and their nesting are gathered in one pass; instance references are set aside and linked
// afterwards, because a node may be instanced before the element that defines it appears.
bool checkCollada(std::string_view b, const SceneLimits& limits, std::string& why) {
    NodeGraph graph;
    std::vector<std::uint32_t> tops;
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> byName;
    std::vector<std::pair<std::uint32_t, std::string_view>> instances;
    std::vector<bool> elementIsNode;   // per open element
    std::vector<std::uint32_t> nodes;  // open node elements
    // Node elements sit inside other elements, and these count as open elements too, so the margin
    // is added to the node limit. With 100 and 20, the 121st open element is refused.
    const std::size_t maxElements = std::size_t(limits.maxNodeDepth + limits.syntaxMargin);
    bool tooDeep = false;
    const bool complete = scanXml(b, [&](const XmlTag& tag) {
        const std::string_view name = localName(tag.name);
        // End tags are not matched by name; they close the innermost open element, and a surplus
        // one is ignored. Both stacks shrink together here, so `nodes.back()` remains the nearest
        // enclosing node.
        if (tag.closing) {
            if (!elementIsNode.empty()) {
                if (elementIsNode.back()) {
                    nodes.pop_back();
                }
                elementIsNode.pop_back();
            }
            return true;
        }
        if (name == "node") {
            const std::string_view id = attribute(tag, "id");
            const std::string_view label = attribute(tag, "name");
            const std::uint32_t node = graph.add(std::string(id.empty() ? label : id));
            // A node outside any other node counts as a top wherever it stands in the document.
            // One kept in a library is thus counted by itself and again at each place that
            // instances it.
            if (nodes.empty()) {
                tops.push_back(node);
            } else {
                graph.link(nodes.back(), node);
            }
            for (const std::string_view key : {id, label}) {
                if (!key.empty()) {
                    byName[key].push_back(node);
                }
            }
            // An empty tag has no end tag to pop it, so pushing it would make later siblings look
            // like its children.
            if (!tag.empty) {
                nodes.push_back(node);
            }
        } else if (name == "instance_node" && !nodes.empty()) {
            // Just references within the document, "#id", are followed; other urls add no link.
            const std::string_view url = attribute(tag, "url");
            if (!url.empty() && url[0] == '#') {
                instances.push_back({nodes.back(), url.substr(1)});
            }
        }
        if (!tag.empty) {
            // Pushed under the same condition as the node above, which is what keeps the two
            // stacks in step.
            elementIsNode.push_back(name == "node");
            if (elementIsNode.size() > maxElements) {
                tooDeep = true;
                return false;
            }
        }
        return true;
    });
    // Tested before `complete`, because stopping at the depth limit also makes scanXml return
    // false and would be reported as cut markup.
    if (tooDeep) {
        why = "the file's elements nest deeper than " + levels(int(maxElements));
        return false;
    }
    if (!complete) {
        why = "the XML markup is cut short";
        return false;
    }
    // A name shared by several nodes links to all of them, and an unknown one links to nothing. A
    // node that instances itself or an ancestor becomes a back link here, which the graph check
    // reports as a cycle.
    for (const auto& [from, url] : instances) {
        const auto it = byName.find(url);
        if (it != byName.end()) {
            for (const std::uint32_t to : it->second) {
                graph.link(from, to);
            }
        }
    }
    return graph.check(tops, limits, 0, why);
}

// --- FBX ---

// What the FBX scans collect: the model ids and the connections (child, parent).
struct FbxLinks {
    // The connection pairs run child first, the reverse of the argument order of NodeGraph::link;
    // checkFbxLinks swaps them.
    std::vector<std::int64_t> models;
    std::vector<std::pair<std::int64_t, std::int64_t>> connections;
};

bool checkFbxLinks(const FbxLinks& links, const SceneLimits& limits, std::string& why) {
    NodeGraph graph;
    std::unordered_map<std::int64_t, std::uint32_t> nodeOf;
    const std::uint32_t root = graph.add("the root");
    // Id 0 stands for the root in connections, so a model connected to 0 is on the first level.
    nodeOf[0] = root;
    for (const std::int64_t id : links.models) {
        // A repeated id maps to the node it already has, and a model with id 0 can't replace the
        // root.
        if (id != 0 && nodeOf.count(id) == 0) {
            nodeOf[id] = graph.add("Model " + std::to_string(id));
        }
    }
    // Assimp walks from the root to the models connected to each node, whatever the kind of
    // connection: a model's children are the models whose connections name it.
    for (const auto& [child, parent] : links.connections) {
        // Both ends must be known models, so connections to other kinds of objects drop out. The
        // root is never taken as a child. Models that don't lead up to the root stay in the graph:
        // they are checked for cycles and levels but not counted in the expanded size.
        const auto c = nodeOf.find(child);
        const auto p = nodeOf.find(parent);
        if (c != nodeOf.end() && p != nodeOf.end() && c->second != root) {
            graph.link(p->second, c->second);
        }
    }
    // The root is Assimp's own node, above the file's first level.
    return graph.check({root}, limits, 1, why);
}

bool isFbxAscii(std::string_view b) {
    std::size_t pos = 0;
    while (pos < b.size() && isSpace(b[pos])) {
        ++pos;
    }
    // Without a line break, find gives npos and the length becomes huge; substr cuts it to the
    // rest of the text.
    const std::string_view line = b.substr(pos, b.find('\n', pos) - pos);
    if (line.substr(0, 1) == ";" && line.find("FBX") != std::string_view::npos) {
        return true;
    }
    return b.substr(0, kFbxAsciiProbeBytes).find("FBXHeaderExtension") != std::string_view::npos;
}

bool checkFbxAscii(std::string_view b, const SceneLimits& limits, std::string& why) {
    FbxLinks links;
    std::vector<std::string_view> scopes;  // the key that opened each open scope
    std::string_view key;                  // the last key at the current level
    enum class Pending { None, Model, Connection } pending = Pending::None;
    std::vector<std::string_view> values;
    // Closes the record being collected; it runs when a new key, a brace or the end of the text
    // shows that no more values follow. From Model: 123, "Model::A", "Mesh" { it takes id 123.
    // From C: "OO",123,0 it takes child 123 and parent 0, since the first value is the kind.
    const auto finish = [&] {
        if (pending == Pending::Model && !values.empty()) {
            std::int64_t id = 0;
            if (parseInt64(values[0], id)) {
                links.models.push_back(id);
            }
        } else if (pending == Pending::Connection && values.size() >= 3) {
            std::int64_t child = 0;
            std::int64_t parent = 0;
            if (parseInt64(values[1], child) && parseInt64(values[2], parent)) {
                links.connections.push_back({child, parent});
            }
        }
        pending = Pending::None;
        values.clear();
    };
    std::size_t pos = 0;
    while (pos < b.size()) {
        const char c = b[pos];
        if (isSpace(c) || c == ',') {
            ++pos;
        } else if (c == ';') {
            const std::size_t end = b.find('\n', pos);
            pos = end == std::string_view::npos ? b.size() : end + 1;
        } else if (c == '"') {
            // Taking the string whole keeps its braces, colons and semicolons from being read as
            // syntax: the colons in "Model::A" open no key.
            const std::size_t end = b.find('"', pos + 1);
            if (end == std::string_view::npos) {
                why = "a string is cut short";
                return false;
            }
            if (pending != Pending::None) {
                values.push_back(b.substr(pos + 1, end - pos - 1));
            }
            pos = end + 1;
        } else if (c == '{') {
            // The record ends before its scope opens, so that the contents of the scope can't add
            // to its values. The key is then cleared, and a brace without a key opens a nameless
            // scope.
            finish();
            scopes.push_back(key);
            key = {};
            if (scopes.size() > std::size_t(limits.maxNodeDepth)) {
                why = "the file's scopes nest deeper than " + levels(limits.maxNodeDepth);
                return false;
            }
            ++pos;
        } else if (c == '}') {
            finish();
            // A surplus closing brace is ignored.
            if (!scopes.empty()) {
                scopes.pop_back();
            }
            key = {};
            ++pos;
        } else {
            const std::size_t start = pos;
            // std::strchr also finds the terminating NUL of its set, so a NUL byte ends a word
            // too. No branch above consumes one; the extra step at the end of this branch does,
            // and without it the loop would never get past such a byte.
            while (pos < b.size() && !isSpace(b[pos]) &&
                   std::strchr(",;\"{}:", b[pos]) == nullptr) {
                ++pos;
            }
            const std::string_view word = b.substr(start, pos - start);
            if (pos < b.size() && b[pos] == ':') {
                ++pos;
                finish();
                key = word;
                // The record must stand directly in the top-level scope: a "Model" key nested
                // deeper, or under another section, is no scene node.
                if (scopes.size() == 1 && scopes[0] == "Objects" && word == "Model") {
                    pending = Pending::Model;
                } else if (scopes.size() == 1 && scopes[0] == "Connections" && word == "C") {
                    pending = Pending::Connection;
                }
            } else if (pending != Pending::None) {
                values.push_back(word);
            }
            if (word.empty() && pos < b.size() && b[pos] != ':') {
                ++pos;  // a character no token takes
            }
        }
    }
    // The last connection may be followed by neither key nor brace, and would be lost without this
    // call.
    finish();
    return checkFbxLinks(links, limits, why);
}

// Copies the bytes because `at` need not be aligned for T. The caller must have checked that
// sizeof(T) bytes are there. They are taken in the machine's own order, which is little-endian
// order on little-endian machines.
template <class T>
T readLE(std::string_view b, std::size_t at) {
    T v;
    std::memcpy(&v, b.data() + at, sizeof(T));
    return v;
}

// The first three properties of a binary record as text (strings) or numbers (integers); the
// rest are skipped. Fails: false when a property runs past `end`.
bool readFbxProperties(std::string_view b, std::size_t pos, std::size_t end,
                       std::vector<std::pair<std::string_view, std::int64_t>>& out) {
    // Three are enough for the callers: a model's id is the first property, and a connection's
    // child and parent are the second and third. Properties that are neither text nor a read
    // integer still add an entry, empty and 0, so that positions hold.
    out.clear();
    while (pos < end && out.size() < 3) {
        const char type = b[pos++];
        std::size_t size = 0;
        std::int64_t number = 0;
        std::string_view text;
        switch (type) {
            case 'C':
                size = 1;
                break;
            case 'Y':
                size = 2;
                break;
            case 'I':
            case 'F':
                size = 4;
                if (type == 'I' && pos + 4 <= end) {
                    number = readLE<std::int32_t>(b, pos);
                }
                break;
            case 'D':
            case 'L':
                size = 8;
                if (type == 'L' && pos + 8 <= end) {
                    number = readLE<std::int64_t>(b, pos);
                }
                break;
            case 'S':
            case 'R':
                if (pos + 4 > end) {
                    return false;
                }
                // The size covers the length field as well: a string of 5 bytes takes 9, and its
                // text starts 4 bytes in.
                size = 4 + std::size_t(readLE<std::uint32_t>(b, pos));
                if (pos + size <= end) {
                    text = b.substr(pos + 4, size - 4);
                }
                break;
            case 'f':
            case 'd':
            case 'l':
            case 'i':
            case 'b': {
                if (pos + 12 > end) {
                    return false;
                }
                // An array starts with its count, encoding and stored length, 12 bytes in all.
                // Unencoded, three 'd' elements take 12 + 3 * 8 = 36 bytes; otherwise the stored
                // length counts. The 64-bit product of a 32-bit count and at most 8 can't
                // overflow.
                const std::uint64_t count = readLE<std::uint32_t>(b, pos);
                const std::uint32_t encoding = readLE<std::uint32_t>(b, pos + 4);
                const std::uint64_t compressed = readLE<std::uint32_t>(b, pos + 8);
                const std::uint64_t element = type == 'b'                    ? 1
                                              : (type == 'f' || type == 'i') ? 4
                                                                             : 8;
                size = std::size_t(12 + (encoding == 0 ? count * element : compressed));
                break;
            }
            default:
                // The size of an unknown type is unknown, so there is no way to step over it to
                // the next property.
                return false;
        }
        // `pos` is at most `end` here, so the subtraction can't wrap, whereas a sum of `pos` and a
        // size from the file might.
        if (size > end - pos) {
            return false;
        }
        out.push_back({text, number});
        pos += size;
    }
    return true;
}

bool checkFbxBinary(std::string_view b, const SceneLimits& limits, std::string& why) {
    if (b.size() < kFbxBinaryHeaderBytes) {
        why = "the FBX header is cut short";
        return false;
    }
    const std::uint32_t version = readLE<std::uint32_t>(b, 23);
    // From version 7500 on, a record's three leading numbers have 8 bytes instead of 4. With the
    // byte for the name's length that makes 3 * 8 + 1 = 25 against 3 * 4 + 1 = 13.
    const bool wide = version >= 7500;
    const std::size_t headerBytes = wide ? 25 : 13;
    FbxLinks links;
    struct Open {
        std::size_t end;
        std::string_view name;
    };
    // Each open record stores the file offset where it ends; the innermost one bounds what may be
    // read next.
    std::vector<Open> open;
    std::vector<std::pair<std::string_view, std::int64_t>> props;
    std::size_t pos = kFbxBinaryHeaderBytes;
    while (true) {
        const std::size_t limit = open.empty() ? b.size() : open.back().end;
        // Starts over instead of reading on, because the enclosing record may end at this same
        // offset and must then be closed too.
        if (!open.empty() && pos == limit) {
            open.pop_back();  // a list that ends without its null record
            continue;
        }
        // `pos` never passes `limit`, as records are checked to end within their parent, so the
        // difference can't wrap.
        if (headerBytes > limit - pos) {
            if (open.empty()) {
                break;  // the top level may end without its null record
            }
            why = "a node record is cut short";
            return false;
        }
        const std::uint64_t end =
            wide ? readLE<std::uint64_t>(b, pos) : readLE<std::uint32_t>(b, pos);
        const std::uint64_t propertyBytes =
            wide ? readLE<std::uint64_t>(b, pos + 16) : readLE<std::uint32_t>(b, pos + 8);
        // The cast matters where char is signed: a name of 200 bytes would otherwise become a
        // negative number and then a huge size.
        const std::size_t nameBytes = std::uint8_t(b[pos + headerBytes - 1]);
        if (end == 0) {
            // The null record that ends a list of nested records (or the top level).
            if (open.empty()) {
                break;
            }
            // Goes to the parent's recorded end and not just past the null record, so the position
            // stays right even if bytes follow it.
            pos = open.back().end;
            open.pop_back();
            continue;
        }
        // The order of the tests counts: `end - body` is computed only once `body` is known not to
        // exceed `end`. Passing them also means that `end` lies beyond `pos`, so the scan moves
        // forward with each record.
        const std::size_t body = pos + headerBytes + nameBytes;
        if (end > limit || body > end || propertyBytes > end - body) {
            why = "a node record's sizes point past its end";
            return false;
        }
        const std::string_view name = b.substr(pos + headerBytes, nameBytes);
        const std::size_t children = body + std::size_t(propertyBytes);
        if (open.size() == 1 && ((open[0].name == "Objects" && name == "Model") ||
                                 (open[0].name == "Connections" && name == "C"))) {
            // Properties that can't be read leave the record out of the links, and the scan goes
            // on by the sizes already checked.
            if (readFbxProperties(b, body, children, props)) {
                if (name == "Model" && !props.empty()) {
                    links.models.push_back(props[0].second);
                } else if (name == "C" && props.size() >= 3) {
                    links.connections.push_back({props[1].second, props[2].second});
                }
            }
        }
        // Bytes between the properties and the end are nested records, so the scan steps into
        // them; a record without any is stepped over and doesn't count as a level.
        if (children < end) {
            open.push_back({std::size_t(end), name});
            if (open.size() > std::size_t(limits.maxNodeDepth)) {
                why = "the file's node records nest deeper than " + levels(limits.maxNodeDepth);
                return false;
            }
            pos = children;
        } else {
            pos = std::size_t(end);
        }
    }
    return checkFbxLinks(links, limits, why);
}

// --- DXF ---

// The group pairs of a text DXF: a code line, then a value line (blanks trimmed).
class DxfPairs {
  public:
    explicit DxfPairs(std::string_view b) : b_(b) {}
    bool next(int& code, std::string_view& value) {
        std::string_view codeLine;
        if (!line(codeLine) || !line(value)) {
            return false;
        }
        // A failed conversion leaves `code` as it was, and the previous pair's code would apply to
        // this value. -1 matches no group that the callers test.
        const auto [ptr, ec] =
            std::from_chars(codeLine.data(), codeLine.data() + codeLine.size(), code);
        if (ec != std::errc()) {
            code = -1;
        }
        return true;
    }

  private:
    bool line(std::string_view& out) {
        if (pos_ >= b_.size()) {
            return false;
        }
        std::size_t end = b_.find('\n', pos_);
        end = end == std::string_view::npos ? b_.size() : end;
        out = b_.substr(pos_, end - pos_);
        // May lie one past the size after a last line without a break; the test at the top allows
        // for that. A blank line is still returned as a line, since dropping it would swap codes
        // and values from there on.
        pos_ = end + 1;
        while (!out.empty() && isSpace(out.front())) {
            out.remove_prefix(1);
        }
        while (!out.empty() && isSpace(out.back())) {
            out.remove_suffix(1);
        }
        return true;
    }

    std::string_view b_;
    std::size_t pos_ = 0;
};

// A text DXF is known by its first pair: code 0 with "SECTION", or a comment, code 999.
bool isDxf(std::string_view b) {
    DxfPairs pairs(b.substr(0, std::min<std::size_t>(b.size(), 4096)));
    int code = 0;
    std::string_view value;
    return pairs.next(code, value) && ((code == 0 && value == "SECTION") || code == 999);
}

// Collects per block its own points and the names it inserts, then adds up what the insertions
// copy. The three name flags are needed because code 2 means something different after each kind
// of entry.
bool checkDxf(std::string_view b, const SceneLimits& limits, std::string& why) {
    struct Block {
        std::string_view name;
        std::uint64_t vertices = 0;
        std::vector<std::string_view> inserts;
    };
    std::vector<Block> blocks;
    DxfPairs pairs(b);
    int code = 0;
    std::string_view value;
    std::string_view section;
    bool sectionName = false;  // the next code 2 names the section
    bool blockName = false;    // the next code 2 names the block
    bool insertName = false;   // the next code 2 names the inserted block
    bool inBlock = false;
    while (pairs.next(code, value)) {
        if (code == 0) {
            // Code 0 starts a new entity, so an INSERT that named no block must not claim the next
            // entity's name.
            insertName = false;
            if (value == "SECTION") {
                sectionName = true;
            } else if (value == "ENDSEC") {
                section = {};
                inBlock = false;
            } else if (section == "BLOCKS" && value == "BLOCK") {
                blocks.push_back({});
                blockName = true;
                inBlock = true;
            } else if (section == "BLOCKS" && value == "ENDBLK") {
                inBlock = false;
            } else if (value == "INSERT" && inBlock) {
                insertName = true;
            }
        } else if (code == 2) {
            if (sectionName) {
                section = value;
                sectionName = false;
                // This block keeps an empty name, so it isn't entered in `byName` and no insertion
                // can refer to it.
                if (section == "ENTITIES") {
                    blocks.push_back({});  // Assimp's block of the entities, after the others
                    inBlock = true;
                }
            } else if (blockName) {
                blocks.back().name = value;
                blockName = false;
            } else if (insertName) {
                blocks.back().inserts.push_back(value);
                insertName = false;
            }
        } else if (code >= 10 && code <= 13 && inBlock && !blockName) {
            ++blocks.back().vertices;
        }
    }
    // Each block, in order, gets a copy of the lines every block it inserts holds by then.
    std::unordered_map<std::string_view, std::size_t> byName;
    // Names are gathered before the sums, so an insertion can refer to a later block. Of two
    // blocks with one name, the later wins.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!blocks[i].name.empty()) {
            byName[blocks[i].name] = i;
        }
    }
    std::uint64_t total = 0;
    // With 10 points in A, 2 in B that inserts A twice, and none in C that inserts B ten times,
    // the counts become 10, 22 and 220. A block that stands later still has just its own points
    // when it is added, so two blocks inserting each other cause no endless loop.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        for (const std::string_view name : blocks[i].inserts) {
            const auto it = byName.find(name);
            if (it == byName.end()) {
                continue;
            }
            if (it->second == i) {
                why = "the block \"" + std::string(name) + "\" inserts itself";
                return false;
            }
            blocks[i].vertices = saturatingAdd(blocks[i].vertices, blocks[it->second].vertices);
            // More insertions can't change the verdict: this block alone takes the total over the
            // limit just below.
            if (blocks[i].vertices > limits.maxDxfVertices) {
                break;
            }
        }
        total = saturatingAdd(total, blocks[i].vertices);
        if (total > limits.maxDxfVertices) {
            why = "the block insertions copy more than " + std::to_string(limits.maxDxfVertices) +
                  " vertices";
            return false;
        }
    }
    return true;
}

}  // namespace

// The order matters: exact binary marks come first, then the text probes. COLLADA is tried before
// text FBX, whose probe would also accept an XML document that merely mentions FBXHeaderExtension
// near its start.
SceneKind detectSceneKind(std::string_view b) {
    if (b.substr(0, kFbxBinaryMagic.size()) == kFbxBinaryMagic) {
        return SceneKind::FbxBinary;
    }
    if (b.size() >= 6) {
        const std::uint16_t id = readLE<std::uint16_t>(b, 0);
        const std::uint32_t length = readLE<std::uint32_t>(b, 2);
        // The length counts the chunk's own header of 2 + 4 bytes, so a value under 6 can't belong
        // to a real chunk.
        if ((id == 0x4D4D || id == 0x3DC2) && length >= 6) {
            return SceneKind::ThreeDS;
        }
    }
    if (isCollada(b)) {
        return SceneKind::Collada;
    }
    if (isFbxAscii(b)) {
        return SceneKind::FbxAscii;
    }
    if (isDxf(b)) {
        return SceneKind::Dxf;
    }
    return SceneKind::None;
}

// Returns a file extension without the dot, or an empty text for None. The texts are literals, so
// the pointer stays valid.
const char* sceneKindHint(SceneKind kind) {
    switch (kind) {
        case SceneKind::Collada:
            return "dae";
        case SceneKind::FbxBinary:
        case SceneKind::FbxAscii:
            return "fbx";
        case SceneKind::ThreeDS:
            return "3ds";
        case SceneKind::Dxf:
            return "dxf";
        case SceneKind::None:
            break;
    }
    return "";
}

// `kind` is set before the checks and is therefore known after a refusal too. `why` is written on
// refusal only; after true it keeps what it held. A 3DS file is accepted on its first chunk
// header, with no limit applied.
bool checkSceneFile(std::string_view bytes, const SceneLimits& limits, SceneKind& kind,
                    std::string& why) {
    kind = detectSceneKind(bytes);
    switch (kind) {
        case SceneKind::Collada:
            return checkCollada(bytes, limits, why);
        case SceneKind::FbxBinary:
            return checkFbxBinary(bytes, limits, why);
        case SceneKind::FbxAscii:
            return checkFbxAscii(bytes, limits, why);
        case SceneKind::ThreeDS:
            return true;
        case SceneKind::Dxf:
            return checkDxf(bytes, limits, why);
        case SceneKind::None:
            break;
    }
    why = "the file is not an FBX, 3DS, COLLADA or DXF scene";
    return false;
}

}  // namespace orb::internal
