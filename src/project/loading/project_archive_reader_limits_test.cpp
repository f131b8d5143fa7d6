// Zipped projects whose doc.xml states or inflates to more than one XML document may hold: the
// bombs found in the field, refused with the limit they pass and within bounded memory.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "document/components/testing/depth_maps_test_support.h"
#include "formats/zip/testing/zip_test_support.h"
#include "formats/zip/zip_writer.h"
#include "foundation/address_sanitizer.h"
#include "foundation/testing/address_space.h"
#include "foundation/xml_document.h"
#include "image/core/decode_budget.h"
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

#if !ORB_ADDRESS_SANITIZER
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

// A zipped project of `doc` and the members, in that order, deflated at level 1; the last
// member ends with `zeros` zero bytes, written in 1 MiB pieces (a gigabyte of zeros takes about
// a megabyte).
std::string zippedProject(const std::string& doc,
                          const std::vector<std::pair<std::string, std::string>>& members,
                          std::uint64_t zeros) {
    std::ostringstream out;
    ZipWriter writer;
    if (!writer.openStream(out)) {
        return {};
    }
    writer.setCompressionLevel(1);
    writer.beginEntry("doc.xml", true);
    writer << doc;
    for (const auto& [name, bytes] : members) {
        writer.beginEntry(name, true);
        writer.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string piece(std::size_t{1} << 20, '\0');
    for (std::uint64_t left = zeros; left != 0;) {
        const std::uint64_t n = std::min<std::uint64_t>(left, piece.size());
        writer.write(piece.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    return writer.close() ? out.str() : std::string();
}

// A zipped project of one frame whose cameras 0 .. cameras - 1 each name the depth map member
// `member`; the member holds `bytes` and then `zeros` zero bytes (zippedProject).
std::string depthProject(int cameras, const std::string& member, const std::string& bytes,
                         std::uint64_t zeros) {
    std::string doc = "<document version=\"1.2.0\"><chunks><chunk id=\"0\"><cameras>";
    for (int i = 0; i < cameras; ++i) {
        doc += "<camera id=\"" + std::to_string(i) + "\" label=\"c\"/>";
    }
    doc += "</cameras><frames><frame id=\"0\"><depth_maps>";
    for (int i = 0; i < cameras; ++i) {
        doc += "<depth_map camera_id=\"" + std::to_string(i) + "\" path=\"" + member + "\"/>";
    }
    doc += "</depth_maps></frame></frames></chunk></chunks></document>";
    return zippedProject(doc, {{member, bytes}}, zeros);
}

#if !ORB_ADDRESS_SANITIZER
// Image members of a few megabytes of project that would cost far more read as they state, each
// loaded in a child whose address space is capped 256 MiB above what it holds and which is killed
// after 20 seconds (alarm): a depth image of 4 x 3 pixels followed by 384 MiB of zeros is refused
// from its first bytes, and one member of a megabyte named by 3,000 depth maps (3 GB read as
// named) is refused at its second mention; both say which member and why. A single mention of
// a member within the bound still loads. AddressSanitizer's shadow memory needs more address
// space than the cap.
TEST(ProjectArchiveReaderLimitsDeathTest, ImageMembersAreReadWithinTheirImagesAndOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string exr = testing::depthMapOf(1.5f)->imageData;
    struct Case {
        const char* what;
        int cameras;
        std::uint64_t zeros;
        std::string message;  // "" when it loads
    };
    const Case cases[] = {
        {"one mention within the bound", 1, 1u << 20, ""},
        {"384 MiB after a 4 x 3 image", 1, std::uint64_t{384} << 20,
         "Can't load depth maps: d.exr: the entry states " +
             std::to_string(exr.size() + (std::uint64_t{384} << 20)) +
             " bytes, more than an image of 4 x 3 pixels (48 bytes decoded) can take encoded"},
        {"one member named by 3,000 depth maps", 3000, 1u << 20,
         "Can't load depth maps: d.exr is named by more than one depth map"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto child = [&] {
            const std::string archive = depthProject(c.cameras, "d.exr", exr, c.zeros);
            if (archive.empty() || archive.size() > (std::size_t{2} << 20)) {
                std::_Exit(4);
            }
            alarm(20);
            if (!testing::capAddressSpace(std::uint64_t{256} << 20)) {
                std::_Exit(3);
            }
            try {
                OrzTestDocument doc;
                std::_Exit(loadOrzBytes(archive, doc) == c.message ? 0 : 1);
            } catch (const std::bad_alloc&) {
                std::_Exit(2);
            }
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    }
}
#endif

// A zipped project of one frame whose tie points are a tracks member of one track and a points
// member whose header declares `declared` points of 16 bytes (x, y, z, id) followed by `zeros`
// zero bytes (zippedProject).
std::string tiePointProject(std::uint64_t declared, std::uint64_t zeros) {
    const std::string doc =
        "<document version=\"1.2.0\"><chunks><chunk id=\"0\"><frames><frame id=\"0\">"
        "<point_cloud><tracks path=\"tie/tracks.ply\"/><points path=\"tie/points.ply\"/>"
        "</point_cloud></frame></frames></chunk></chunks></document>";
    const std::string tracks =
        "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty uchar red\n"
        "property uchar green\nproperty uchar blue\nend_header\n" +
        std::string(3, '\x7f');
    const std::string points = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                               std::to_string(declared) +
                               "\nproperty float x\nproperty float y\nproperty float z\n"
                               "property uint id\nend_header\n";
    return zippedProject(doc, {{"tie/tracks.ply", tracks}, {"tie/points.ply", points}}, zeros);
}

#if !ORB_ADDRESS_SANITIZER
// Tie point members of a few megabytes that declare far more points than memory allows, each
// loaded in a child whose address space is capped 384 MiB above what it holds: a header that
// declares more points than its member's bytes hold (one more is enough) is refused before any is
// read, saying what it declares and what the bytes hold (the points
// grew with the 16 Mi records present, copied at each doubling, until memory ran out); 10^8 points
// that the member does hold (1.6 GB of zeros in some 8 MB) are refused before anything is read,
// past the default budget, which follows the address space the child may still map; with a
// budget set above that they are refused naming the member and what they need when memory runs
// out, where a bare std::bad_alloc ended the load. Past a small budget set they are refused
// before anything is read. Points within every bound still load. AddressSanitizer's shadow
// memory needs more address space than the cap.
TEST(ProjectArchiveReaderLimitsDeathTest, TiePointMembersAreHeldToTheirSizeAndToMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr std::uint64_t kMany = 100000000;
    struct Case {
        const char* what;
        std::uint64_t declared, zeros, budget;  // budget 0: the default
        std::string message;                    // "" when it loads
        bool begins = false;                    // the message goes on (a budget that varies)
    };
    const Case cases[] = {
        {"1000 points", 1000, 16000, 0, ""},
        {"1001 points declared, 1000 held", 1001, 16000, 0,
         "Can't load tie points: tie/points.ply: the element \"vertex\" declares 1001 items of "
         "at least 16 bytes, more than the 16000 bytes of data hold (1000)"},
        {"10^8 points declared, 16 Mi held", kMany, std::uint64_t{256} << 20, 0,
         "Can't load tie points: tie/points.ply: the element \"vertex\" declares 100000000 "
         "items of at least 16 bytes, more than the 268435456 bytes of data hold (16777216)"},
        {"10^8 points held, the default budget", kMany, 16 * kMany, 0,
         "Can't load tie points: tie/points.ply declares 100000000 points, 2400000000 bytes in "
         "memory, more than the decoding budget of ",
         true},
        {"10^8 points held, a budget past the cap", kMany, 16 * kMany, std::uint64_t{1} << 40,
         "Can't load tie points: tie/points.ply declares 100000000 points, 2400000000 bytes in "
         "memory, more memory than could be had"},
        {"past the decoding budget", 100000, 1600000, std::uint64_t{1} << 20,
         "Can't load tie points: tie/points.ply declares 100000 points, 2400000 bytes in "
         "memory, more than the decoding budget of 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto child = [&] {
            const std::string archive = tiePointProject(c.declared, c.zeros);
            if (archive.empty() || archive.size() > (std::size_t{16} << 20)) {
                std::_Exit(4);
            }
            alarm(60);
            const ScopedDecodeBudget budget(c.budget);
            if (!testing::capAddressSpace(std::uint64_t{384} << 20)) {
                std::_Exit(3);
            }
            try {
                OrzTestDocument doc;
                const std::string said = loadOrzBytes(archive, doc);
                std::_Exit((c.begins ? said.rfind(c.message, 0) == 0 : said == c.message) ? 0 : 1);
            } catch (const std::bad_alloc&) {
                std::_Exit(2);
            }
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    }
}
#endif

}  // namespace project_archive_reader_limits_test

}  // namespace orb
