// Zipped projects whose doc.xml states or inflates to more than one XML document may hold: the
// bombs found in the field, refused with the limit they pass and within bounded memory.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "formats/zip/testing/zip_test_support.h"
#include "foundation/testing/address_space.h"
#include "foundation/xml_document.h"
#include "project/loading/testing/orz_test_archive.h"

namespace orb {
namespace project_archive_reader_limits_test {

using orz_test::loadOrzBytes;

std::string statedMessage(uint64_t stated) {
    return "doc.xml holds " + std::to_string(stated) + " bytes of XML: more than the limit of " +
           std::to_string(kMaxXMLTextBytes) + " bytes for one document";
}

TEST(ProjectArchiveReaderLimits, RefusesADocStatingMoreThanTheLimitBeforeInflatingIt) {
    const std::string xml = "<document version=\"1.2.0\"><chunks/></document>";
    struct Case {
        const char* what;
        std::string archive;
        uint64_t stated;
    };
    const Case cases[] = {
        {"a bzip2 doc.xml stating 5 GiB", zip_test::buildBzip2Archive({{"doc.xml", xml}}),
         uint64_t{5} << 30},
        {"a deflated doc.xml stating 3 GiB", zip_test::buildArchive({{"doc.xml", xml}}),
         uint64_t{3} << 30},
        {"a deflated doc.xml one byte past the limit", zip_test::buildArchive({{"doc.xml", xml}}),
         kMaxXMLTextBytes + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OrzTestDocument doc;
        doc.addChunkWithKey(4);
        EXPECT_EQ(loadOrzBytes(zip_test::withStatedSize(c.archive, 0, c.stated), doc),
                  statedMessage(c.stated));
        ASSERT_EQ(doc.chunks.size(), 1u);  // untouched
        EXPECT_EQ(loadOrzBytes(c.archive, doc), "");
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// The flat document of the field: 64 MiB of "<x/>" in a deflated doc.xml of 62 KiB, which took
// 5 GB to refuse. Loaded with the default limits in a child whose address space is capped at
// 1.5 GiB more than it holds, it is refused at the node limit, not by running out of memory.
// AddressSanitizer's shadow memory needs more address space than the cap. The refusal's time is
// that of the flat document in xml_document_limits_test.cpp: first touching the parser's tree, on
// huge pages here too.
TEST(ProjectArchiveReaderLimitsDeathTest, AFlatDocOfEmptyElementsIsRefusedAtTheNodeLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [] {
        std::string xml = "<document version=\"1.2.0\">";
        xml.reserve((uint64_t{64} << 20) + 64);
        while (xml.size() < (uint64_t{64} << 20)) {
            xml += "<x/>";
        }
        xml += "</document>";
        const std::string archive = zip_test::buildArchive({{"doc.xml", xml}});
        if (archive.size() > 70000) {
            std::_Exit(4);  // not the small archive of the field
        }
        xml = std::string();
        if (!testing::capAddressSpace(uint64_t{1536} << 20)) {
            std::_Exit(3);
        }
        try {
            OrzTestDocument doc;
            const std::string message = loadOrzBytes(archive, doc);
            const std::string expected =
                "doc.xml: XML document with more than " + std::to_string(kMaxXMLNodes) + " nodes";
            std::_Exit(message.rfind(expected, 0) == 0 ? 0 : 1);
        } catch (const std::bad_alloc&) {
            std::_Exit(2);
        }
    };
    const testing::HugePageChildren hugePages;
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace project_archive_reader_limits_test

}  // namespace orb
