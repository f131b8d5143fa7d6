// XML entries of archives within the limits of one document: stated sizes refused before
// inflating, for every method, and bombs that inflate refused while they inflate.
#include "formats/zip/xml_entry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <sstream>
#include <string>

#include "formats/zip/testing/zip_test_support.h"
#include "formats/zip/zip_reader.h"
#include "foundation/address_sanitizer.h"
#include "foundation/testing/address_space.h"

namespace orb {
namespace xml_entry_test {

enum class Method { Stored, Deflate, Bzip2 };

std::string archiveOf(const std::string& doc, Method method) {
    if (method == Method::Bzip2) {
        return zip_test::buildBzip2Archive({{"doc.xml", doc}});
    }
    return zip_test::buildArchive({{"doc.xml", doc, method == Method::Deflate}});
}

// readXMLEntry of "doc.xml" in the archive bytes.
XMLReadStatus readDoc(const std::string& archive, const XMLLimits& limits, XMLDocument& doc,
                      std::string& message) {
    std::istringstream in(archive);
    ZipReader reader;
    if (!reader.openStream(in)) {
        ADD_FAILURE() << "the archive does not open";
        return XMLReadStatus::Unreadable;
    }
    return readXMLEntry(reader, "doc.xml", doc, limits, &message);
}

XMLLimits limits(uint64_t textBytes, uint64_t nodes) {
    XMLLimits l;
    l.maxTextBytes = textBytes;
    l.maxNodes = nodes;
    return l;
}

std::string flatDocument(uint64_t elements) {
    std::string doc = "<r>";
    doc.reserve(elements * 4 + 7);
    for (uint64_t i = 0; i < elements; ++i) {
        doc += "<x/>";
    }
    return doc + "</r>";
}

TEST(XMLEntry, RefusesAnEntryOneBytePastTheTextLimitForEveryMethod) {
    const std::string text = "<document version=\"1.2.0\"><chunks/></document>";
    for (const Method method : {Method::Stored, Method::Deflate, Method::Bzip2}) {
        SCOPED_TRACE(static_cast<int>(method));
        const std::string archive = archiveOf(text, method);
        XMLDocument doc("old");
        std::string message;
        EXPECT_EQ(readDoc(archive, limits(text.size() - 1, 100), doc, message),
                  XMLReadStatus::OverLimit);
        EXPECT_EQ(message, "doc.xml holds " + std::to_string(text.size()) +
                               " bytes of XML: more than the limit of " +
                               std::to_string(text.size() - 1) + " bytes for one document");
        EXPECT_EQ(doc.root->name, "old");
        EXPECT_EQ(readDoc(archive, limits(text.size(), 100), doc, message), XMLReadStatus::Parsed);
        EXPECT_EQ(doc.root->name, "document");
    }
}

TEST(XMLEntry, RefusesBombsBeforeInflatingWithTheDefaultLimits) {
    // The stated sizes of the bombs found in the field; the data behind them are a small
    // document overwritten with noise, so an entry that were inflated would read as damaged.
    struct Case {
        const char* what;
        Method method;
        uint64_t stated;
    };
    const Case cases[] = {
        {"bzip2 stating 5 GiB", Method::Bzip2, uint64_t{5} << 30},
        {"deflate stating 3 GiB", Method::Deflate, uint64_t{3} << 30},
        {"deflate one byte past the limit", Method::Deflate, kMaxXMLTextBytes + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string archive = archiveOf(zip_test::patternBytes(3000000, 5, true), c.method);
        const size_t data = 30 + 7 + 20;  // local header, name, zip64 block
        for (size_t i = data + 16; i < data + 1000; ++i) {
            archive[i] = static_cast<char>(i * 131);
        }
        archive = zip_test::withStatedSize(archive, 0, c.stated);
        XMLDocument doc("old");
        std::string message;
        EXPECT_EQ(readDoc(archive, XMLLimits(), doc, message), XMLReadStatus::OverLimit);
        EXPECT_EQ(message, "doc.xml holds " + std::to_string(c.stated) +
                               " bytes of XML: more than the limit of " +
                               std::to_string(kMaxXMLTextBytes) + " bytes for one document");
        EXPECT_EQ(doc.root->name, "old");
    }
}

TEST(XMLEntry, SaysWhichEntryIsMissingDamagedOrMalformed) {
    std::string damaged = archiveOf(zip_test::patternBytes(20000, 3, true), Method::Deflate);
    damaged[30 + 7 + 20 + 100] ^= 0x55;
    struct Case {
        const char* what;
        std::string archive;
        XMLReadStatus status;
        std::string message;
    };
    const Case cases[] = {
        {"missing", zip_test::buildArchive({{"other.xml", "<r/>"}}), XMLReadStatus::Unreadable,
         "doc.xml is missing"},
        {"empty", archiveOf("", Method::Stored), XMLReadStatus::Unreadable, "doc.xml is empty"},
        {"damaged", damaged, XMLReadStatus::Unreadable, "doc.xml is damaged"},
        {"malformed", archiveOf("<r>\n<a></r>", Method::Deflate), XMLReadStatus::Malformed,
         "doc.xml: Malformed XML at line 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XMLDocument doc("old");
        std::string message;
        EXPECT_EQ(readDoc(c.archive, XMLLimits(), doc, message), c.status);
        EXPECT_EQ(message.substr(0, c.message.size()), c.message);
        EXPECT_EQ(doc.root->name, "old");
    }
}

#if !ORB_ADDRESS_SANITIZER
// Bombs whose stated size is within the text limit but whose empty elements pass a low node
// limit: read in a child whose address space is capped a little above what the limit allows,
// they are refused as they inflate, never by running out of memory. AddressSanitizer's shadow
// memory needs more address space than any such cap.
TEST(XMLEntryDeathTest, BombsWithinTheTextLimitAreRefusedWhileTheyInflate) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        Method method;
        uint64_t elements;
    };
    const Case cases[] = {
        {"deflate, 64 MiB in 62 KiB", Method::Deflate, uint64_t{16} << 20},
        {"bzip2, 8 MiB in a few hundred bytes", Method::Bzip2, uint64_t{2} << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto child = [&c] {
            const std::string archive = archiveOf(flatDocument(c.elements), c.method);
            if (archive.empty() || !testing::capAddressSpace(uint64_t{64} << 20)) {
                std::_Exit(3);
            }
            try {
                XMLDocument doc("old");
                std::string message;
                const XMLReadStatus status =
                    readDoc(archive, limits(kMaxXMLTextBytes, 100000), doc, message);
                std::_Exit(status == XMLReadStatus::OverLimit ? 0 : 1);
            } catch (const std::bad_alloc&) {
                std::_Exit(2);
            }
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    }
}
#endif

}  // namespace xml_entry_test

}  // namespace orb
