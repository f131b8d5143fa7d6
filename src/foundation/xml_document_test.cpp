#include "foundation/xml_document.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <streambuf>
#include <thread>
#include <vector>

#include "foundation/address_sanitizer.h"
#include "foundation/testing/address_space.h"
#include "foundation/testing/processor_time.h"

namespace orb {
namespace xml_document_test {

using NodePtr = std::shared_ptr<XMLDocument::Node>;

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// A fresh folder for the test's files, removed with its content afterwards.
class TempFolder {
  public:
    TempFolder() {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/xmldoc-test-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    size_t entryCount() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(path_),
                                                 std::filesystem::directory_iterator()));
    }

  private:
    std::string path_;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Structural equality of two trees: names, texts, namespaces, attributes and children in order.
void expectSameTree(const XMLDocument::Node& a, const XMLDocument::Node& b) {
    SCOPED_TRACE("element " + a.name);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.namespaceUri, b.namespaceUri);
    ASSERT_EQ(a.attributes().size(), b.attributes().size());
    for (size_t i = 0; i < a.attributes().size(); ++i) {
        EXPECT_EQ(a.attributes()[i].name, b.attributes()[i].name);
        EXPECT_EQ(a.attributes()[i].value, b.attributes()[i].value);
    }
    ASSERT_EQ(a.childCount(), b.childCount());
    for (size_t i = 0; i < a.childCount(); ++i) {
        expectSameTree(*a.child(i), *b.child(i));
    }
}

// A tree in which every element with children has text of its own, so that the text read back
// is exactly the text written.
XMLDocument sampleDocument() {
    XMLDocument doc("document");
    doc.root->text = "root text";
    doc.root->setAttribute("version", "1.2.0");
    doc.root->setAttribute("quote", "a \"b\" 'c' <d> & e\ttab\nline");
    auto chunk = doc.root->addChild("chunk", "chunk & <text>");
    chunk->setAttribute("label", "Chunk \xC3\xA9\xE6\x97\xA5\xF0\x9F\x93\xB7");
    chunk->setAttribute("empty", "");
    chunk->addChild("transform", "1 0 0 0 1 0");
    chunk->addChild("empty");
    auto nested = chunk->addChild("sensors", "s");
    for (int i = 0; i < 3; ++i) {
        auto sensor = nested->addChild("sensor", " spaced text ");
        sensor->setAttribute("id", std::to_string(i));
    }
    doc.root->addChild("tail", "]]> and --> and <!-- -->");
    return doc;
}

std::string runXmllint(const std::string& path, int* status) {
    const std::string command = "xmllint --noout '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return "";
    }
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) {
        output += buffer;
    }
    *status = pclose(pipe);
    return output;
}

bool haveXmllint() {
    return std::system("command -v xmllint >/dev/null 2>&1") == 0;
}

// Watches a named pipe and reports whether anything opened it for reading: a reader blocks in
// open() until the watcher opens the write end, so an opening is always seen.
class FifoWatch {
  public:
    explicit FifoWatch(const std::string& path) : path_(path) {
        if (mkfifo(path.c_str(), 0600) != 0) {
            throw std::runtime_error("mkfifo failed");
        }
        thread_ = std::thread([this] {
            while (!done_) {
                const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    opened_ = true;
                    const char marker[] = "<m>LEAKED-SECRET</m>";
                    [[maybe_unused]] ssize_t n = write(fd, marker, sizeof marker - 1);
                    close(fd);
                    // One marker, then no writer: the reader sees the end of the pipe. Opening
                    // again would hand a slow reader (a sanitizer build) more before each of its
                    // reads, so that it never saw the end and its string grew without bound.
                    break;
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }
    ~FifoWatch() { stop(); }
    bool stop() {
        done_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        return opened_;
    }

  private:
    std::string path_;
    std::atomic<bool> done_{false};
    std::atomic<bool> opened_{false};
    std::thread thread_;
};

bool treeContains(const XMLDocument::Node& node, const std::string& needle) {
    if (node.text.find(needle) != std::string::npos) {
        return true;
    }
    for (const auto& a : node.attributes()) {
        if (a.value.find(needle) != std::string::npos) {
            return true;
        }
    }
    for (size_t i = 0; i < node.childCount(); ++i) {
        if (treeContains(*node.child(i), needle)) {
            return true;
        }
    }
    return false;
}

TEST(XMLDocument, NewDocumentIsTheDeclarationAndAnEmptyRootTag) {
    const XMLDocument doc("document");
    EXPECT_EQ(doc.toString(), std::string(kDeclaration) + "<document/>\n");
}

TEST(XMLDocument, WritesIndentedElementsWithTextInline) {
    XMLDocument doc("a");
    doc.root->addChild("b", "3");
    auto c = doc.root->addChild("c");
    c->addChild("d")->setAttribute("k", "v");
    EXPECT_EQ(doc.toString(), std::string(kDeclaration) +
                                  "<a>\n  <b>3</b>\n  <c>\n    <d k=\"v\"/>\n  </c>\n</a>\n");

    XMLDocument back("old");
    ASSERT_TRUE(back.fromString(doc.toString()));
    EXPECT_EQ(back.root->findChild("b")->text, "3");
}

TEST(XMLDocument, TreeSurvivesWritingAndReading) {
    const XMLDocument doc = sampleDocument();
    const std::string text = doc.toString();
    EXPECT_NE(text.find("chunk &amp; &lt;text&gt;"), std::string::npos) << text;
    EXPECT_NE(text.find("&lt;d&gt; &amp; e"), std::string::npos) << text;
    // Non-ASCII characters are written as UTF-8 bytes, not character references.
    EXPECT_NE(text.find("Chunk \xC3\xA9\xE6\x97\xA5"), std::string::npos) << text;

    XMLDocument back("old");
    ASSERT_TRUE(back.fromString(text));
    expectSameTree(*doc.root, *back.root);
    // And the tree read back writes the same text again.
    EXPECT_EQ(back.toString(), text);
}

TEST(XMLDocument, ControlBytesAndBrokenUtf8AreWrittenAsQuestionMarks) {
    struct Case {
        std::string written;
        std::string readBack;
    };
    const Case cases[] = {
        {std::string("a\x01z", 3), "a?z"},
        {std::string("\x1f\t\x7f", 3), "?\t\x7f"},
        {"x\xFF\xFEy", "x??y"},        // bytes never valid in UTF-8
        {"\xC3", "?"},                 // truncated sequence
        {"\xC0\xAF", "??"},            // overlong '/'
        {"\xED\xA0\x80", "???"},       // surrogate half
        {"\xEF\xBF\xBE", "???"},       // U+FFFE
        {"\xF4\x90\x80\x80", "????"},  // beyond U+10FFFF
        {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},  // valid, kept
    };
    for (const Case& c : cases) {
        XMLDocument doc("r");
        doc.root->addChild("t", c.written)->setAttribute("a", c.written);
        XMLDocument back("old");
        ASSERT_TRUE(back.fromString(doc.toString())) << doc.toString();
        EXPECT_EQ(back.root->findChild("t")->text, c.readBack);
        EXPECT_EQ(back.root->findChild("t")->attribute("a"), c.readBack);
    }
}

TEST(XMLDocument, ReadsTheFirstChildContentAsText) {
    struct Case {
        const char* xml;
        std::string rootText;
        size_t children;
    };
    const Case cases[] = {
        {"<a>one<b/>two</a>", "one", 1},
        {"<a><b/>two</a>", "", 1},
        {"<a>\n  <b/>\n  <c/>\n</a>", "\n  ", 2},
        {"<a><![CDATA[x<y]]></a>", "x<y", 0},
        {"<a><!--note--><b/></a>", "note", 1},
        {"<a>&lt;&amp;&#65;&#x42;</a>", "<&AB", 0},
        {"<a/>", "", 0},
        // A text is the first child alone, whatever follows it.
        {"<a>one<![CDATA[x]]></a>", "one", 0},
        {"<a>te<!--c-->xt</a>", "te", 0},
        {"<a>x<?p d?>y</a>", "x", 0},
        {"<!DOCTYPE a [<!ENTITY e \"t\">]><a>x&e;y</a>", "x", 0},
        {"<a><b>in</b>after<c/>more</a>", "", 2},
    };
    for (const Case& c : cases) {
        XMLDocument doc("old");
        ASSERT_TRUE(doc.fromString(c.xml)) << c.xml;
        EXPECT_EQ(doc.root->text, c.rootText) << c.xml;
        EXPECT_EQ(doc.root->childCount(), c.children) << c.xml;
    }
}

TEST(XMLDocument, KeepsLocalNamesAndNamespacesButWritesNoPrefixes) {
    XMLDocument doc("old");
    ASSERT_TRUE(doc.fromString(
        "<p:root xmlns:p=\"urn:one\" xmlns:q=\"urn:two\" p:x=\"1\" q:x=\"2\" plain=\"3\">"
        "<p:child/><other xmlns=\"urn:default\"/></p:root>"));
    EXPECT_EQ(doc.root->name, "root");
    EXPECT_EQ(doc.root->namespaceUri, "urn:one");
    // Attributes differing only by namespace become one entry: the first one's value and
    // namespace.
    ASSERT_EQ(doc.root->attributes().size(), 2u);
    EXPECT_EQ(doc.root->attributes()[0].name, "x");
    EXPECT_EQ(doc.root->attributes()[0].value, "1");
    EXPECT_EQ(doc.root->attributes()[0].namespaceUri, "urn:one");
    EXPECT_EQ(doc.root->attribute("plain"), "3");
    EXPECT_EQ(doc.root->attributes()[1].namespaceUri, "");
    EXPECT_EQ(doc.root->child(0)->name, "child");
    EXPECT_EQ(doc.root->child(1)->namespaceUri, "urn:default");

    const std::string text = doc.toString();
    EXPECT_EQ(text.find("p:"), std::string::npos) << text;
    EXPECT_EQ(text.find("xmlns"), std::string::npos) << text;
    EXPECT_NE(text.find("<root x=\"1\" plain=\"3\">"), std::string::npos) << text;
}

TEST(XMLDocument, MalformedTextIsRejectedAndTheOldTreeKept) {
    XMLDocument doc("keep");
    doc.root->addChild("child");
    const NodePtr before = doc.root;
    for (const char* bad : {"", "<a>", "not xml", "<a></b>", "<a x=1/>", "<a/><b/>",
                            "<?xml version=\"1.0\"?>", "<a>\xFF</a>"}) {
        EXPECT_FALSE(doc.fromString(bad)) << bad;
        EXPECT_EQ(doc.root, before);
    }
    EXPECT_EQ(doc.root->childCount(), 1u);
}

// A text that stops before its elements close says so, and inside which element, wherever it
// stops (the parser itself called most such ends "Extra content at the end of the document"),
// the root's start tag too (a one-element file cut anywhere); one that goes on past its root, or
// stops before any element began, keeps the parser's reason.
TEST(XMLDocument, ATextCutShortSaysWhereItEnds) {
    const std::string whole =
        "<?xml version=\"1.0\"?>\n<document version=\"1.2.0\">\n  <chunk>\n"
        "    <camera id=\"0\">\n      <transform>1 0 0 1</transform>\n    </camera>\n"
        "    <!-- cameras end -->\n  </chunk>\n</document>\n";
    const auto endsIn = [](int line, const std::string& where) {
        return "Malformed XML at line " + std::to_string(line) + ": the text ends inside " + where +
               ": it is cut short";
    };
    const struct {
        const char* named;
        std::string text;
        std::string message;
    } kCases[] = {
        {"inside the text of transform", whole.substr(0, whole.find("1 0") + 3),
         endsIn(5, "element \"transform\"")},
        {"inside the end tag of transform", whole.substr(0, whole.find("</transfo") + 9),
         endsIn(5, "element \"transform\"")},
        {"after transform", whole.substr(0, whole.find("</transform>") + 12),
         endsIn(5, "element \"camera\"")},
        {"inside a start tag", whole.substr(0, whole.find("<transf") + 7),
         endsIn(5, "the start tag of element \"transf\"")},
        {"inside an attribute", whole.substr(0, whole.find("id=\"0") + 5),
         endsIn(4, "the start tag of element \"camera\"")},
        {"inside a comment", whole.substr(0, whole.find("<!-- cam") + 8),
         endsIn(7, "element \"chunk\"")},
        {"before the root's end tag", whole.substr(0, whole.find("</document>")),
         endsIn(8, "element \"document\"")},
        {"inside an element of a long name",
         "<a><" + std::string(63, 'n') + "\xC3\xA9" + std::string(100, 'n') + ">x",
         endsIn(1, "element \"" + std::string(63, 'n') + "...\"")},
        {"inside the root's start tag", whole.substr(0, whole.find(" version=\"1.2")),
         endsIn(2, "the start tag of element \"document\"")},
        {"inside an attribute of the root", whole.substr(0, whole.find("1.2.0") + 3),
         endsIn(2, "the start tag of element \"document\"")},
        {"after the root's name", whole.substr(0, whole.find(" version=\"1.2") + 1),
         endsIn(2, "the start tag of element \"document\"")},
        {"whole", whole, ""},
        {"past its root", whole + "<more/>\n",
         "Malformed XML at line 10: Extra content at the end of the document"},
        {"inside the declaration", whole.substr(0, 12),
         "Malformed XML at line 1: parsing XML declaration: '?>' expected"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.named);
        XMLDocument doc("x");
        std::string message;
        EXPECT_EQ(doc.parse(c.text, XMLLimits(), &message) == XMLReadStatus::Parsed,
                  c.message.empty());
        EXPECT_EQ(message, c.message);
        // Read from a stream in pieces, the same.
        std::istringstream in(c.text);
        message.clear();
        (void)doc.readStream(in, XMLLimits(), &message);
        EXPECT_EQ(message, c.message);
    }
}

TEST(XMLDocument, NodeLookupsReturnNullOrDefaults) {
    XMLDocument::Node node("n");
    auto a = node.addChild("item", "1");
    auto b = node.addChild("other");
    auto c = node.addChild("item", "2");
    EXPECT_EQ(node.childCount(), 3u);
    EXPECT_EQ(node.child(2), c);
    EXPECT_EQ(node.child(3), nullptr);
    EXPECT_EQ(node.findChild("item"), a);
    EXPECT_EQ(node.findChild("Item"), nullptr);
    EXPECT_TRUE(node.hasChild("other"));
    EXPECT_FALSE(node.hasChild("missing"));
    EXPECT_EQ(node.children("item"), (std::vector<NodePtr>{a, c}));
    EXPECT_TRUE(node.children("missing").empty());
    node.appendChild(nullptr);
    EXPECT_EQ(node.childCount(), 3u);

    // A node appended to two parents is shared, not copied.
    XMLDocument::Node other("o");
    other.appendChild(b);
    b->text = "changed";
    EXPECT_EQ(other.child(0)->text, "changed");

    EXPECT_EQ(node.attribute("missing", "default"), "default");
    EXPECT_FALSE(node.hasAttribute("missing"));
    node.setAttribute("first", "1", "urn:ns");
    node.setAttribute("second", "2");
    node.setAttribute("first", "one", "urn:ignored");
    ASSERT_EQ(node.attributes().size(), 2u);
    EXPECT_EQ(node.attributes()[0].name, "first");
    EXPECT_EQ(node.attributes()[0].value, "one");
    EXPECT_EQ(node.attributes()[0].namespaceUri, "urn:ns");
    EXPECT_EQ(node.attribute("second", "x"), "2");
    EXPECT_TRUE(node.hasAttribute("second"));
}

TEST(XMLDocument, SavedFilesLoadBackAndPassXmllint) {
    TempFolder folder;
    const std::string path = folder / "proj\xC3\xA9 \xE6\x97\xA5.xml";
    const XMLDocument doc = sampleDocument();
    ASSERT_TRUE(doc.save(path));
    EXPECT_EQ(readFile(path), doc.toString());
    EXPECT_EQ(folder.entryCount(), 1u) << "no temporary file may stay behind";

    XMLDocument back("old");
    ASSERT_TRUE(back.load(path));
    expectSameTree(*doc.root, *back.root);

    if (!haveXmllint()) {
        GTEST_SKIP() << "xmllint (Debian package libxml2-utils) is not installed; the check of "
                        "saved files by an independent parser was not run";
    }
    int status = 0;
    const std::string output = runXmllint(path, &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "");
}

TEST(XMLDocument, LoadFailsOnMissingEmptyAndMalformedFiles) {
    TempFolder folder;
    XMLDocument doc("keep");
    const NodePtr before = doc.root;
    EXPECT_FALSE(doc.load(folder / "missing.xml"));
    writeFile(folder / "empty.xml", "");
    EXPECT_FALSE(doc.load(folder / "empty.xml"));
    writeFile(folder / "bad.xml", "<a><b></a>");
    EXPECT_FALSE(doc.load(folder / "bad.xml"));
    EXPECT_FALSE(doc.load(folder.operator/("")));  // a folder, not a file
    EXPECT_EQ(doc.root, before);
}

TEST(XMLDocument, FailedSaveLeavesTheEarlierFileIntact) {
    TempFolder folder;
    const std::string path = folder / "project.xml";
    writeFile(path, "earlier content");

    EXPECT_FALSE(XMLDocument("a").save(folder / "no-such-folder/project.xml"));

    // A file size limit makes the write fail part-way, as a full disk would.
    XMLDocument big("big");
    big.root->text = std::string(100000, 'x');
    struct sigaction ignore = {}, previousAction = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previousAction);
    rlimit previousLimit = {};
    getrlimit(RLIMIT_FSIZE, &previousLimit);
    rlimit small = previousLimit;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = big.save(path);
    setrlimit(RLIMIT_FSIZE, &previousLimit);
    sigaction(SIGXFSZ, &previousAction, nullptr);

    EXPECT_FALSE(saved);
    EXPECT_EQ(readFile(path), "earlier content");
    EXPECT_EQ(folder.entryCount(), 1u) << "the partial temporary file must be removed";

    ASSERT_TRUE(big.save(path));
    EXPECT_EQ(readFile(path), big.toString());
}

TEST(XMLDocument, NeverReadsExternalEntitiesOrDtds) {
    TempFolder folder;
    const std::string pipe = folder / "watched";
    {
        // The watch itself works: an ordinary read of the pipe is seen.
        FifoWatch control(pipe);
        std::ifstream in(pipe);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(control.stop()) << "the pipe watch failed to see a reader";
    }
    std::filesystem::remove(pipe);

    const std::string documents[] = {
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + pipe + "\">]><r>&x;<c/></r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + pipe + "\">]><r>a&x;b</r>",
        "<!DOCTYPE r SYSTEM \"" + pipe + "\"><r a=\"1\"/>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + pipe + "\"> %p;]><r/>",
        "<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + pipe + "\"/></r>",
    };
    for (const std::string& xml : documents) {
        FifoWatch watch(pipe);
        XMLDocument doc("old");
        const bool parsed = doc.fromString(xml);
        EXPECT_FALSE(watch.stop()) << "the parser opened an external file for: " << xml;
        if (parsed) {
            EXPECT_FALSE(treeContains(*doc.root, "LEAKED-SECRET")) << xml;
        }
        std::filesystem::remove(pipe);
    }
}

TEST(XMLDocument, EntityBombsAreNeitherExpandedNorSlow) {
    // Each level refers ten times to the one below: fully expanded, "lol" would appear 10^N times.
    auto bomb = [](int levels) {
        std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY l0 \"lol\">\n";
        for (int i = 1; i <= levels; ++i) {
            xml += "<!ENTITY l" + std::to_string(i) + " \"";
            for (int k = 0; k < 10; ++k) {
                xml += "&l" + std::to_string(i - 1) + ";";
            }
            xml += "\">\n";
        }
        const std::string top = "&l" + std::to_string(levels) + ";";
        return xml + "]>\n<r a=\"x" + top + "y\">" + top + "<c>t</c></r>";
    };
    for (int levels : {1, 3, 9}) {
        XMLDocument doc("old");
        const std::string xml = bomb(levels);
        const testing::ProcessorStopwatch work;
        const bool parsed = doc.fromString(xml);
        EXPECT_LT(work.seconds(), 2.0) << levels << " levels";
        if (parsed) {
            EXPECT_FALSE(treeContains(*doc.root, "lol")) << levels << " levels were expanded";
            EXPECT_EQ(doc.root->attribute("a"), "xy");
            EXPECT_EQ(doc.root->findChild("c")->text, "t");
        } else {
            EXPECT_EQ(doc.root->name, "old");
        }
    }
}

TEST(XMLDocument, ThreadsSerialiseAndParseAtTheSameTime) {
    auto makeDoc = [](int id) {
        XMLDocument doc("thread" + std::to_string(id));
        for (int i = 0; i < 50; ++i) {
            doc.root->addChild("item", std::to_string(id * 1000 + i))->setAttribute("k", "v&<");
        }
        return doc;
    };
    const XMLDocument first = makeDoc(1), second = makeDoc(2);
    const std::string expected[2] = {first.toString(), second.toString()};
    std::atomic<int> failures{0};
    auto work = [&](const XMLDocument& doc, const std::string& want) {
        for (int i = 0; i < 200; ++i) {
            const std::string text = doc.toString();
            XMLDocument back("x");
            if (text != want || !back.fromString(text) || back.root->name != doc.root->name ||
                back.root->childCount() != 50 ||
                back.root->child(49)->text != doc.root->child(49)->text ||
                back.root->child(49)->attribute("k") != "v&<") {
                ++failures;
            }
        }
    };
    std::thread a(work, std::cref(first), std::cref(expected[0]));
    std::thread b(work, std::cref(second), std::cref(expected[1]));
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(XMLDocument, NullRootWritesOnlyTheDeclaration) {
    XMLDocument doc("a");
    doc.root = nullptr;
    EXPECT_EQ(doc.toString(), kDeclaration);
}

// The stream writer writes what toString writes of the same tree, byte for byte: indents,
// empty-element tags, texts and attribute values escaped and made safe alike.
TEST(XMLStreamWriter, WritesWhatToStringWritesOfTheSameTree) {
    const std::string tricky = "a<b>&c\"d'e\tf\ng\rh\x01i\xC3\xA9j\xFFk ]]> z";
    XMLDocument doc("root");
    doc.root->setAttribute("version", "1.2.0");
    doc.root->setAttribute("odd", tricky);
    auto params = doc.root->addChild("params");
    params->addChild("crs", tricky);
    params->addChild("empty");
    auto list = doc.root->addChild("shapes");
    list->setAttribute("next_id", "3");
    for (int i = 0; i < 2; ++i) {
        auto shape = list->addChild("shape");
        shape->setAttribute("id", std::to_string(i));
        shape->setAttribute("label", i == 0 ? tricky : std::string());
        shape->addChild("vertices", "1.0 2.0");
    }
    auto deep = doc.root;
    for (int level = 0; level < 34; ++level) {
        deep = deep->addChild("d");  // past libxml2's deepest indent of 30 levels
    }
    deep->addChild("leaf", "x");

    std::ostringstream out;
    XMLStreamWriter writer(out);
    writer.begin("root");
    writer.attribute("version", "1.2.0");
    writer.attribute("odd", tricky);
    writer.begin("params");
    writer.begin("crs");
    writer.text(tricky);
    writer.end();
    writer.begin("empty");
    writer.text("");
    writer.end();
    writer.end();
    writer.begin("shapes");
    writer.attribute("next_id", "3");
    for (int i = 0; i < 2; ++i) {
        writer.begin("shape");
        writer.attribute("id", std::to_string(i));
        writer.attribute("label", i == 0 ? tricky : std::string());
        writer.begin("vertices");
        writer.text("1.0 2.0");
        writer.end();
        writer.end();
    }
    writer.end();
    for (int level = 0; level < 34; ++level) {
        writer.begin("d");
    }
    writer.begin("leaf");
    writer.text("x");
    writer.end();
    for (int level = 0; level < 34; ++level) {
        writer.end();
    }
    writer.end();
    EXPECT_TRUE(writer.good());
    EXPECT_EQ(out.str(), doc.toString());
    XMLDocument back("x");
    ASSERT_TRUE(back.fromString(out.str()));
    EXPECT_EQ(back.root->findChild("params")->findChild("crs")->text.substr(0, 5), "a<b>&");
}

// Every kind of byte a text may hold comes out as toString writes it of the same tree, whether
// written whole or in parts cut between characters: controls, the escaped characters, each
// UTF-8 form libxml2 refuses (stray continuation, overlong, surrogate, past U+10FFFF, the
// non-characters U+FFFE and U+FFFF, a sequence cut short at the end) and its nearest valid one.
TEST(XMLStreamWriter, MakesEveryByteSafeAsTheTreeDoesWholeAndInParts) {
    std::string everyByte;
    for (int b = 1; b < 256; ++b) {
        everyByte += static_cast<char>(b);
    }
    const struct {
        const char* what;
        std::vector<std::string> parts;  // the text, cut between characters
    } kCases[] = {
        {"every byte", {everyByte}},
        {"escapes", {"<a & b>", " \"q\" \t\n\r", "]]>"}},
        {"stray continuation", {"a\x80", "b", "\xBF"}},
        {"overlong and its shortest form", {"\xC0\xAF \xC1\xBF", " \xC2\x80"}},
        {"three bytes at their edges", {"\xE0\x9F\xBF \xE0\xA0\x80 \xED\xA0\x80 \xED\x9F\xBF"}},
        {"non-characters and their neighbour", {"\xEF\xBF\xBE", "\xEF\xBF\xBF \xEF\xBF\xBD"}},
        {"four bytes at their edges",
         {"\xF0\x8F\xBF\xBF \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF \xF4\x90\x80\x80 "
          "\xF5\x80\x80\x80"}},
        {"cut short at the end", {"ok \xE2\x82"}},
        {"a control inside a sequence", {"\xC3\x01\xA9"}},
        {"many parts", {"1.5", " ", "2.25", "", " -3e+07"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::string whole;
        for (const auto& part : c.parts) {
            whole += part;
        }
        XMLDocument doc("root");
        doc.root->setAttribute("value", whole);
        doc.root->addChild("text", whole);
        std::ostringstream out;
        XMLStreamWriter writer(out);
        writer.begin("root");
        writer.attribute("value", whole);
        writer.begin("text");
        for (const auto& part : c.parts) {
            writer.text(part);
        }
        writer.end();
        writer.end();
        EXPECT_TRUE(writer.good());
        EXPECT_EQ(out.str(), doc.toString());
    }
}

// A stream that keeps only the count of what reached it.
class CountingBuffer : public std::streambuf {
  public:
    std::uint64_t count = 0;

  protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            ++count;
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* /*data*/, std::streamsize n) override {
        count += static_cast<std::uint64_t>(n);
        return n;
    }
};

#if !ORB_ADDRESS_SANITIZER
// A long text or value is written from where it is held: 256 MiB of each go out in a child whose
// address space is capped 64 MiB above what it maps with the text made. Each took a copy of its
// own size before it was escaped.
TEST(XMLStreamWriterDeathTest, ALongTextOrValueIsWrittenWithoutACopy) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr std::size_t kBytes = std::size_t{256} << 20;
    for (const bool attribute : {true, false}) {
        SCOPED_TRACE(attribute ? "an attribute value" : "a text");
        auto child = [&] {
            alarm(60);
            const std::string text(kBytes, 'x');  // made before the cap, as a label is held
            if (!testing::capAddressSpace(std::uint64_t{64} << 20)) {
                std::_Exit(3);
            }
            try {
                CountingBuffer counted;
                std::ostream out(&counted);
                XMLStreamWriter writer(out);
                writer.begin("root");
                if (attribute) {
                    writer.attribute("label", text);
                } else {
                    writer.text(text);
                }
                writer.end();
                std::_Exit(writer.good() && counted.count > kBytes ? 0 : 1);
            } catch (const std::bad_alloc&) {
                std::_Exit(2);
            }
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    }
}
#endif

}  // namespace xml_document_test

}  // namespace orb
