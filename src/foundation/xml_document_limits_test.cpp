// What reading one XML document may cost: the node and text limits, checked while the text
// arrives, and a flat document of empty elements held to the memory the limits allow.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <istream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include "foundation/address_sanitizer.h"
#include "foundation/testing/address_space.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/xml_document.h"

namespace orb {
namespace xml_document_limits_test {

// "<r>" followed by `unit` over and over, up to `cap` bytes in all (a safety net: a reader that
// ignored its limits would otherwise never end); counts the bytes handed out.
class EndlessXml : public std::streambuf {
  public:
    EndlessXml(const std::string& unit, uint64_t cap) : cap_(cap) {
        block_ = "<r>";
        while (block_.size() < 65536) {
            block_ += unit;
        }
        head_ = block_;
        block_.erase(0, 3);
    }
    uint64_t served() const { return served_; }

  protected:
    int_type underflow() override {
        if (served_ >= cap_) {
            return traits_type::eof();
        }
        std::string& next = served_ == 0 ? head_ : block_;
        setg(next.data(), next.data(), next.data() + next.size());
        served_ += next.size();
        return traits_type::to_int_type(next[0]);
    }

  private:
    std::string head_;
    std::string block_;
    uint64_t cap_;
    uint64_t served_ = 0;
};

// Gives `text`, then fails as a damaged archive entry does: its buffer throws.
class FailingAfter : public std::streambuf {
  public:
    explicit FailingAfter(std::string text) : text_(std::move(text)) {}

  protected:
    int_type underflow() override {
        if (given_) {
            throw std::ios_base::failure("damaged");
        }
        given_ = true;
        setg(text_.data(), text_.data(), text_.data() + text_.size());
        return traits_type::to_int_type(text_[0]);
    }

  private:
    std::string text_;
    bool given_ = false;
};

XMLLimits nodeLimit(uint64_t nodes) {
    XMLLimits limits;
    limits.maxNodes = nodes;
    return limits;
}

XMLLimits textLimit(uint64_t bytes) {
    XMLLimits limits;
    limits.maxTextBytes = bytes;
    return limits;
}

TEST(XMLDocumentLimits, CountsEveryKindOfNodeAndRefusesOnePastTheLimit) {
    struct Case {
        const char* what;
        const char* text;
        uint64_t nodes;
    };
    const Case cases[] = {
        {"elements", "<r><a/><b><c/></b></r>", 4},
        {"attributes", "<r a=\"1\" b=\"2\"><c d=\"\"/></r>", 5},
        {"namespace declarations", "<r xmlns=\"u\" xmlns:p=\"v\"/>", 3},
        {"comments and instructions", "<r><!--c--><?p d?></r>", 3},
        {"CDATA sections", "<r><![CDATA[a]]><![CDATA[b]]></r>", 3},
        {"references in attribute values", "<!DOCTYPE r [<!ENTITY e \"t\">]><r a=\"&e;x&e;\"/>", 6},
        {"entity references", "<!DOCTYPE r [<!ENTITY e \"t\">]><r>&e;&e;&e;</r>", 6},
        {"elements inside an entity", "<!DOCTYPE r [<!ENTITY e \"<a/><a/>\">]><r>&e;</r>", 6},
        {"declarations",
         "<!DOCTYPE r [<!ELEMENT r EMPTY><!ATTLIST r a CDATA #IMPLIED>"
         "<!NOTATION n SYSTEM \"n\"><!ENTITY u SYSTEM \"u\" NDATA n>]><r/>",
         6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XMLDocument doc("old");
        const auto before = doc.root;
        std::string message;
        EXPECT_EQ(doc.parse(c.text, nodeLimit(c.nodes - 1), &message), XMLReadStatus::OverLimit);
        EXPECT_EQ(doc.root, before);
        EXPECT_NE(message.find("more than " + std::to_string(c.nodes - 1) + " nodes"),
                  std::string::npos)
            << message;
        EXPECT_EQ(doc.parse(c.text, nodeLimit(c.nodes), &message), XMLReadStatus::Parsed);
        EXPECT_NE(doc.root, before);
    }
}

// One text of any length within the text limit is read whole, with everything after it: past
// 10 MB (libxml2's own ceiling, 10,000,000 bytes) a text was cut and the rest of the document
// dropped, while the read reported success. A CDATA section, which libxml2 holds whole while it
// looks for its end, is read whole too.
TEST(XMLDocumentLimits, ATextPastTenMegabytesIsReadWholeWithWhatFollows) {
    constexpr std::size_t kCeiling = 10000000;
    struct Case {
        const char* what;
        std::string open, close;
        char fill;
        std::size_t size;
        bool whole;
    };
    const Case cases[] = {
        {"text", "<t>", "</t>", 'x', kCeiling - 1, true},
        {"text", "<t>", "</t>", 'x', kCeiling + 1, true},
        {"text", "<t>", "</t>", 'x', 3 * kCeiling, true},
        {"white space", "<t>", "</t>", ' ', 3 * kCeiling, true},
        {"CDATA", "<t><![CDATA[", "]]></t>", 'x', kCeiling / 10, true},
        {"CDATA", "<t><![CDATA[", "]]></t>", 'x', kCeiling + 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.size) + " bytes");
        const std::string text =
            "<r>" + c.open + std::string(c.size, c.fill) + c.close + "<after a=\"1\"/></r>";
        XMLDocument doc("old");
        std::string message;
        if (!c.whole) {
            EXPECT_EQ(doc.parse(text, XMLLimits(), &message), XMLReadStatus::Malformed);
            EXPECT_EQ(message.rfind("Malformed XML at line 1: ", 0), 0u) << message;
            EXPECT_EQ(doc.root->name, "old");
            continue;
        }
        ASSERT_EQ(doc.parse(text, XMLLimits(), &message), XMLReadStatus::Parsed) << message;
        ASSERT_TRUE(doc.root->findChild("t"));
        EXPECT_EQ(doc.root->findChild("t")->text.size(), c.size);
        ASSERT_TRUE(doc.root->findChild("after"));
        EXPECT_EQ(doc.root->findChild("after")->attribute("a"), "1");
    }
}

// Markup that libxml2 holds whole while it looks for its end (a comment, an attribute value, a
// processing instruction) is read past libxml2's 10 MB ceiling, within the text limit: a
// well-formed file with an 11 MB comment was refused as "Malformed XML at line 1: Huge input
// lookup". A document that declares an entity keeps libxml2's ceilings, and with them its checks
// of entity amplification: there the same comment is refused, saying so, never read in part.
TEST(XMLDocumentLimits, MarkupPastTenMegabytesIsReadUnlessTheDocumentDeclaresEntities) {
    constexpr std::size_t kLong = 11000000;
    const std::string fill(kLong, 'x');
    struct Case {
        const char* what;
        std::string text;
        bool read;
    };
    const std::string entity = "<!DOCTYPE r [<!ENTITY e \"t\">]>";
    const Case cases[] = {
        {"comment", "<r><!--" + fill + "--><after a=\"1\"/></r>", true},
        {"comment before the root", "<!--" + fill + "--><r><after a=\"1\"/></r>", true},
        {"attribute value", "<r v=\"" + fill + "\"><after a=\"1\"/></r>", true},
        {"processing instruction", "<r><?p " + fill + "?><after a=\"1\"/></r>", true},
        {"comment just inside the ceiling, entity declared",
         entity + "<r><!--" + std::string(kLong / 2, 'x') + "--><after a=\"1\"/></r>", true},
        {"comment, entity declared", entity + "<r><!--" + fill + "--><after a=\"1\"/></r>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XMLDocument doc("old");
        std::string message;
        std::istringstream in(c.text);
        const XMLReadStatus status = doc.readStream(in, XMLLimits(), &message);
        if (!c.read) {
            EXPECT_EQ(status, XMLReadStatus::Malformed);
            EXPECT_EQ(message.rfind("Malformed XML at line 1: ", 0), 0u) << message;
            EXPECT_EQ(doc.root->name, "old");
            continue;
        }
        ASSERT_EQ(status, XMLReadStatus::Parsed) << message;
        ASSERT_TRUE(doc.root->findChild("after"));
        EXPECT_EQ(doc.root->findChild("after")->attribute("a"), "1");
        if (c.text.find(" v=") != std::string::npos) {
            EXPECT_EQ(doc.root->attribute("v").size(), kLong);
        }
    }
}

// Elements nest as deep as the limit allows, and one level deeper is refused with the limit
// named (the tree is converted one frame a level).
TEST(XMLDocumentLimits, RefusesNestingOneLevelPastTheLimit) {
    const auto nested = [](std::size_t levels) {
        std::string text;
        for (std::size_t i = 0; i < levels; ++i) {
            text += "<e>";
        }
        for (std::size_t i = 0; i < levels; ++i) {
            text += "</e>";
        }
        return text;
    };
    for (const uint64_t limit : {uint64_t{8}, kMaxXMLDepth}) {
        SCOPED_TRACE(limit);
        XMLLimits limits;
        limits.maxDepth = limit;
        XMLDocument doc("old");
        std::string message;
        EXPECT_EQ(doc.parse(nested(limit), limits, &message), XMLReadStatus::Parsed) << message;
        EXPECT_EQ(doc.parse(nested(limit + 1), limits, &message), XMLReadStatus::OverLimit);
        EXPECT_EQ(message, "XML document with elements nested deeper than " +
                               std::to_string(limit) + " levels: the limit of one document");
    }
}

// A record handler that writes down what it is told: "<name@depth", ">depth" and each record
// as "[name@depth: text (children)]"; records are the elements named `recordName`.
class RecordLog : public XMLRecordHandler {
  public:
    explicit RecordLog(std::string recordName, std::size_t stopAfter = 0)
        : recordName_(std::move(recordName)), stopAfter_(stopAfter) {}
    bool isRecord(const std::string& name, std::size_t /*depth*/) override {
        return name == recordName_;
    }
    bool enter(const XMLDocument::Node& element, std::size_t depth) override {
        log += "<" + element.name + "@" + std::to_string(depth) + element.attribute("a");
        return true;
    }
    bool leave(std::size_t depth) override {
        log += ">" + std::to_string(depth);
        return true;
    }
    bool record(const std::shared_ptr<XMLDocument::Node>& element, std::size_t depth) override {
        log += "[" + element->name + "@" + std::to_string(depth) + ": " + element->text + " (";
        for (std::size_t i = 0; i < element->childCount(); ++i) {
            log += element->child(i)->name + "=" + element->child(i)->text + ";";
        }
        log += element->attribute("a") + ")]";
        ++records;
        return stopAfter_ == 0 || records < stopAfter_;
    }
    std::string log;
    std::size_t records = 0;

  private:
    std::string recordName_;
    std::size_t stopAfter_;
};

// A document read record by record: each record whole (its text, children and attributes as the
// tree gives them), the elements around them by name and depth, in document order; a record
// nested in a record is part of it.
TEST(XMLRecords, HandsOverEachRecordWholeInDocumentOrder) {
    ScratchDirectory dir;
    const std::string path = dir.write(
        "doc.xml",
        "<kml><Document><p a=\"1\">one<n>x</n></p>\n<Folder a=\"f\"><p>two<p>inner</p></p>"
        "</Folder><!-- c --><p>three</p></Document></kml>");
    RecordLog log("p");
    std::string message;
    ASSERT_EQ(readXMLRecords(path, log, XMLLimits(), &message), XMLReadStatus::Parsed) << message;
    EXPECT_EQ(log.log,
              "<kml@0<Document@1[p@2: one (n=x;1)]<Folder@2f[p@3: two (p=inner;)]>2"
              "[p@2: three ()]>1>0");
    // Ill-formed after some records: still a failure, with the reason.
    const std::string broken = dir.write("broken.xml", "<r><p>one</p><p>two</q></r>");
    RecordLog partial("p");
    EXPECT_EQ(readXMLRecords(broken, partial, XMLLimits(), &message), XMLReadStatus::Malformed);
    EXPECT_EQ(partial.records, 1u);
    EXPECT_EQ(message.rfind("Malformed XML at line 1: ", 0), 0u) << message;
    EXPECT_EQ(readXMLRecords(dir / "missing.xml", partial, XMLLimits(), &message),
              XMLReadStatus::Unreadable);
}

// The node limit counts the record being read and the elements around it, not what was handed
// over: many records of a few nodes each pass where a tree of them would not, one record past
// the limit is refused. The handler may stop the read, and what it throws passes through.
TEST(XMLRecords, CountsOneRecordAtATimeAndStopsWhenTheHandlerSays) {
    ScratchDirectory dir;
    std::string many = "<r>";
    for (int i = 0; i < 1000; ++i) {
        many += "<p a=\"1\"><n>x</n></p>";  // 3 nodes a record
    }
    const std::string path = dir.write("many.xml", many + "</r>");
    const std::string big = dir.write("big.xml", "<r><p><n/><n/><n/><n/></p></r>");  // 6 in all
    XMLDocument tree("old");
    std::string message;
    EXPECT_EQ(tree.readFile(path, nodeLimit(100), &message), XMLReadStatus::OverLimit);
    for (const uint64_t limit : {uint64_t{5}, uint64_t{6}}) {
        SCOPED_TRACE(limit);
        RecordLog log("p");
        EXPECT_EQ(readXMLRecords(path, log, nodeLimit(limit), &message), XMLReadStatus::Parsed);
        EXPECT_EQ(log.records, 1000u);
        RecordLog one("p");
        EXPECT_EQ(readXMLRecords(big, one, nodeLimit(limit), &message),
                  limit < 6 ? XMLReadStatus::OverLimit : XMLReadStatus::Parsed);
    }
    RecordLog stopping("p", 3);
    EXPECT_EQ(readXMLRecords(path, stopping, XMLLimits(), &message), XMLReadStatus::Parsed);
    EXPECT_EQ(stopping.records, 3u);
    struct Throwing : RecordLog {
        Throwing() : RecordLog("p") {}
        bool record(const std::shared_ptr<XMLDocument::Node>&, std::size_t) override {
            throw std::runtime_error("stop here");
        }
    } throwing;
    EXPECT_THROW((void)readXMLRecords(path, throwing, XMLLimits(), &message), std::runtime_error);
}

// A record's attributes are those the tree gives of the same document, whatever their values
// hold: references to characters, to the predefined and to declared entities (which contribute
// nothing), white space the parser normalises, bytes past ASCII, namespaces, a prefix never
// declared, local names given twice; on the record and on the elements inside it alike.
TEST(XMLRecords, ARecordsAttributesAreThoseOfTheTree) {
    const struct {
        const char* what;
        std::string attributes;
    } kCases[] = {
        {"plain", R"(a="1" b="two words" c="")"},
        {"predefined entities", R"(a="&lt;&amp;&gt; &quot;x&quot; &apos;y&apos;")"},
        {"character references", R"(a="&#38;&#x26; &#233;&#xE9; &#10;&#9;&#13; &#x1F600;")"},
        {"a declared entity", R"(a="one&e;two" b="&e;")"},
        {"white space to normalise", "a=\"one\ttwo\nthree\r\nfour\""},
        {"past ASCII", "a=\"caf\xC3\xA9 \xE2\x82\xAC\" b=\"\xC3\xA9&amp;\""},
        {"namespaces", R"(xmlns:q="urn:q" q:a="in q" b="none")"},
        {"a prefix never declared", R"(z:a="1" b="2")"},
        {"a local name twice", R"(xmlns:q="urn:q" a="first" q:a="second")"},
    };
    ScratchDirectory dir;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string text = "<!DOCTYPE r [<!ENTITY e \"ENTITY\">]><r><p " + c.attributes +
                                 "><n " + c.attributes + "/></p></r>";
        XMLDocument tree("x");
        std::string message;
        ASSERT_EQ(tree.parse(text, XMLLimits(), &message), XMLReadStatus::Parsed) << message;
        const auto expectedRecord = tree.root->findChild("p");
        ASSERT_TRUE(expectedRecord);
        struct Keep : XMLRecordHandler {
            std::shared_ptr<XMLDocument::Node> kept;
            bool isRecord(const std::string& name, std::size_t) override { return name == "p"; }
            bool enter(const XMLDocument::Node&, std::size_t) override { return true; }
            bool leave(std::size_t) override { return true; }
            bool record(const std::shared_ptr<XMLDocument::Node>& element, std::size_t) override {
                kept = element;
                return true;
            }
        } keep;
        ASSERT_EQ(readXMLRecords(dir.write("doc.xml", text), keep, XMLLimits(), &message),
                  XMLReadStatus::Parsed)
            << message;
        ASSERT_TRUE(keep.kept);
        const auto same = [](const std::vector<XMLDocument::Attribute>& a,
                             const std::vector<XMLDocument::Attribute>& b) {
            std::string out;
            for (const auto& x : a) {
                out += x.name + "=" + x.value + "@" + x.namespaceUri + "|";
            }
            out += " / ";
            for (const auto& x : b) {
                out += x.name + "=" + x.value + "@" + x.namespaceUri + "|";
            }
            return out;
        };
        const std::string record = same(keep.kept->attributes(), expectedRecord->attributes());
        EXPECT_EQ(record.substr(0, record.find(" / ")), record.substr(record.find(" / ") + 3));
        ASSERT_TRUE(keep.kept->findChild("n"));
        const std::string inner = same(keep.kept->findChild("n")->attributes(),
                                       expectedRecord->findChild("n")->attributes());
        EXPECT_EQ(inner.substr(0, inner.find(" / ")), inner.substr(inner.find(" / ") + 3));
        EXPECT_FALSE(expectedRecord->attributes().empty());
    }
}

TEST(XMLDocumentLimits, RefusesTextOneBytePastTheLimitWhicheverWayItArrives) {
    const std::string text = "<r a=\"1\">some text</r>";
    ScratchDirectory folder;
    const std::string path = folder / "doc.xml";
    std::ofstream(path, std::ios::binary) << text;
    for (const uint64_t limit : {text.size() - 1, text.size()}) {
        SCOPED_TRACE(limit);
        const XMLReadStatus expected =
            limit < text.size() ? XMLReadStatus::OverLimit : XMLReadStatus::Parsed;
        XMLDocument doc("old");
        std::string message;
        EXPECT_EQ(doc.parse(text, textLimit(limit), &message), expected);
        std::istringstream in(text);
        EXPECT_EQ(doc.readStream(in, textLimit(limit), &message), expected);
        EXPECT_EQ(doc.readFile(path, textLimit(limit), &message), expected);
        if (expected == XMLReadStatus::OverLimit) {
            EXPECT_EQ(doc.root->name, "old");
            EXPECT_EQ(message, "XML document larger than " + std::to_string(limit) +
                                   " bytes: the limit of one document");
        } else {
            EXPECT_EQ(doc.root->attribute("a"), "1");
        }
    }
}

TEST(XMLDocumentLimits, StopsReadingAnEndlessStreamAtALimit) {
    // What one read may take beyond the limit, and the stream's own blocks beyond that.
    constexpr uint64_t kPiece = uint64_t{1} << 20;
    constexpr uint64_t kBlocks = uint64_t{128} << 10;
    struct Case {
        const char* what;
        const char* unit;
        XMLLimits limits;
        uint64_t mostRead;
    };
    const Case cases[] = {
        {"empty elements", "<x/>", nodeLimit(10000), 10000 * 4 + 2 * kPiece + kBlocks},
        {"elements with text", "<x>text</x>", textLimit(3 * kPiece), 4 * kPiece + kBlocks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EndlessXml source(c.unit, uint64_t{1} << 32);
        std::istream in(&source);
        XMLDocument doc("old");
        EXPECT_EQ(doc.readStream(in, c.limits), XMLReadStatus::OverLimit);
        EXPECT_LE(source.served(), c.mostRead);
        EXPECT_EQ(doc.root->name, "old");
    }
    // Malformed at once: the rest is read only as far as a document may reach, to tell damage.
    EndlessXml garbage("<x></y>", uint64_t{1} << 32);
    std::istream in(&garbage);
    XMLDocument doc("old");
    EXPECT_EQ(doc.readStream(in, textLimit(3 * kPiece)), XMLReadStatus::Malformed);
    EXPECT_LE(garbage.served(), 4 * kPiece + kBlocks);
}

TEST(XMLDocumentLimits, AStreamThatTurnsBadIsUnreadableEvenWhenItsTextIsMalformed) {
    for (const char* text : {"<r><a>", "<r><</"}) {
        SCOPED_TRACE(text);
        FailingAfter source(text);
        std::istream in(&source);
        XMLDocument doc("old");
        std::string message;
        EXPECT_EQ(doc.readStream(in, XMLLimits(), &message), XMLReadStatus::Unreadable);
        EXPECT_EQ(doc.root->name, "old");
    }
    std::istringstream intact("<r>\n<a></b></r>");
    XMLDocument doc("old");
    std::string message;
    EXPECT_EQ(doc.readStream(intact, XMLLimits(), &message), XMLReadStatus::Malformed);
    EXPECT_EQ(message.rfind("Malformed XML at line 2: ", 0), 0u) << message;
    EXPECT_EQ(doc.readFile("/nonexistent/doc.xml", XMLLimits(), &message),
              XMLReadStatus::Unreadable);
}

// "<r><p label="xxx...x"/></r>" with a label of `size` bytes, made as it is read.
class LongAttributeXml : public std::streambuf {
  public:
    explicit LongAttributeXml(uint64_t size) : left_(size), fill_(65536, 'x') {}

  protected:
    int_type underflow() override {
        const std::string* next = &head_;
        if (part_ == 1 && left_ > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left_, 65536));
            left_ -= n;
            setg(fill_.data(), fill_.data(), fill_.data() + n);
            return traits_type::to_int_type(fill_[0]);
        }
        if (part_ == 1) {
            next = &tail_;
        } else if (part_ == 2) {
            return traits_type::eof();
        }
        ++part_;
        setg(const_cast<char*>(next->data()), const_cast<char*>(next->data()),
             const_cast<char*>(next->data() + next->size()));
        return traits_type::to_int_type((*next)[0]);
    }

  private:
    const std::string head_ = "<r><p label=\"";
    const std::string tail_ = "\"/></r>";
    int part_ = 0;
    uint64_t left_;
    std::string fill_;
};

#if !ORB_ADDRESS_SANITIZER
// A record's long attribute costs its size once beside what the parser holds of its start tag
// (libxml2 keeps the tag whole in its input, in a buffer of the next power of two): a label of
// 48 MiB is read in a child whose address space is capped 144 MiB above what it maps. libxml2's
// attribute node and two copies on the way to the record took it past 200 MiB.
TEST(XMLRecordsDeathTest, ARecordsLongAttributeCostsItsSizeOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr uint64_t kLabel = uint64_t{48} << 20;
    struct TakeLabel : XMLRecordHandler {
        std::string label;
        bool isRecord(const std::string& name, std::size_t) override { return name == "p"; }
        bool enter(const XMLDocument::Node&, std::size_t) override { return true; }
        bool leave(std::size_t) override { return true; }
        bool record(const std::shared_ptr<XMLDocument::Node>& element, std::size_t) override {
            label = element->takeAttribute("label");
            return true;
        }
    };
    testing::inCappedChild(uint64_t{144} << 20, 60, [&] {
        LongAttributeXml source(kLabel);
        std::istream in(&source);
        TakeLabel take;
        const XMLReadStatus status = readXMLRecords(in, take);
        return status == XMLReadStatus::Parsed && take.label.size() == kLabel &&
                       take.label.find_first_not_of('x') == std::string::npos
                   ? 0
                   : 1;
    });
}
#endif

#if !ORB_ADDRESS_SANITIZER
// A flat document of empty elements, the cheapest text per node, read from an endless stream in
// a child process whose address space is capped: refused at the node limit, with the default
// limits as with a low one, and never by running out of memory. AddressSanitizer's shadow memory
// needs more address space than any such cap. At the default limit nearly all of the time is the
// first touch of the pages that libxml2's tree of 8 Mi elements takes (one 128-byte block each,
// about 1 GiB); parsing and counting are a few per cent, so the child takes huge pages.
TEST(XMLDocumentLimitsDeathTest, AFlatDocumentIsRefusedWithinTheMemoryItsLimitAllows) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        XMLLimits limits;
        uint64_t room;  // address space beyond what the child holds at the start
    };
    const Case cases[] = {
        {"a low node limit", nodeLimit(100000), uint64_t{96} << 20},
        {"the default limits", XMLLimits(), uint64_t{1536} << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto child = [&c] {
            if (!testing::capAddressSpace(c.room)) {
                std::_Exit(3);
            }
            try {
                EndlessXml source("<x/>", uint64_t{1} << 34);
                std::istream in(&source);
                XMLDocument doc("old");
                std::_Exit(doc.readStream(in, c.limits) == XMLReadStatus::OverLimit ? 0 : 1);
            } catch (const std::bad_alloc&) {
                std::_Exit(2);
            }
        };
        const testing::HugePageChildren hugePages;
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    }
}
#endif

}  // namespace xml_document_limits_test

}  // namespace orb
