// Descriptions of an XML project that state or hold more than one XML document may: refused
// with the reason, before anything is inflated.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "document/model/chunk.h"
#include "formats/zip/testing/zip_test_support.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/xml_document.h"
#include "project/archive/project_xml.h"
#include "project/archive/testing/project_xml_fakes.h"

namespace orb {
namespace project_xml_limits_test {

using project_test::FakeDocument;

class ProjectXmlLimits : public project_test::StorageTest {};

// Binary mode keeps the archive bytes unchanged on platforms that translate line ends. The stream
// is a temporary, so it is flushed and closed at the end of the statement, before a test opens the
// file.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string limitMessage(const std::string& path, uint64_t stated) {
    return "Can't read project: " + path + ": doc.xml holds " + std::to_string(stated) +
           " bytes of XML: more than the limit of " + std::to_string(kMaxXMLTextBytes) +
           " bytes for one document";
}

TEST_F(ProjectXmlLimits, DescriptionsStatingMoreThanTheLimitSayWhyTheyCannotBeRead) {
    ScratchDirectory dir;
    // The document's description: bzip2, as the bombs found in the field were.
    const uint64_t documentStated = uint64_t{5} << 30;
    const std::string data = dir / "project.zip";
    // The entry really holds a few bytes; only the size it states is 5 GiB, that is 5 << 30 =
    // 5368709120. The shift is done on a 64-bit value because the result does not fit in 32 bits.
    writeBytes(
        data, zip_test::withStatedSize(zip_test::buildBzip2Archive({{"doc.xml", "<document/>"}}), 0,
                                       documentStated));
    auto doc = std::make_shared<FakeDocument>();
    doc->setDataPath(data);
    // Cleared first, so that the check after the refused read shows that the failure did not mark
    // the document as loaded.
    doc->setLoaded(false);
    try {
        (void)ProjectXml::readDocument(doc);
        // FAIL returns from the test, so the chunk half below does not run if the document is read
        // after all.
        FAIL() << "read a description stating 5 GiB";
    } catch (const disk_io_error& e) {
        EXPECT_EQ(std::string(e.what()), limitMessage(data, documentStated));
    }
    EXPECT_FALSE(doc->isLoaded());

    // A chunk's description, deflated, one byte past the limit.
    const uint64_t chunkStated = kMaxXMLTextBytes + 1;
    const std::string chunkPath = dir / "2/chunk.zip";
    std::filesystem::create_directories(dir / "2");
    writeBytes(chunkPath, zip_test::withStatedSize(
                              zip_test::buildArchive({{"doc.xml", "<chunk/>"}}), 0, chunkStated));
    // The refused document read does not matter here: the chunk is added by hand and gets its path
    // directly, so its own load is what meets the second limit.
    auto chunk = doc->addChunkWithKey(2);
    chunk->setPath(chunkPath);
    chunk->setLoaded(false);
    try {
        chunk->load(ProgressCallback());
        FAIL() << "read a chunk description past the limit";
    } catch (const disk_io_error& e) {
        EXPECT_EQ(std::string(e.what()), limitMessage(chunkPath, chunkStated));
    }
    EXPECT_FALSE(chunk->isLoaded());
}

}  // namespace project_xml_limits_test

}  // namespace orb
