#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "formats/zip/testing/zip_fuzz_body.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace zip_reader_fuzz_test {

// The corpus of the zip_reader_fuzz target (src/formats/zip/testdata/fuzz/zip_reader_fuzz).
// Made from a folder holding doc.xml, an empty file and sub/Text.TXT with Info-ZIP 3.0
// ("zip -X -r" plain, with -0, with -Z bzip2, with -fz, and "zip -r - . | cat" for data
// descriptors; prepended*.zip are deflate.zip and zip64.zip behind 12 bytes "PREFIX-BYTES"),
// plus ours.zip and empty.zip written by ZipWriter (stored and deflated entries, names equal
// but for case, a directory entry; and an archive without entries).
std::filesystem::path corpusFolder() {
    const char* root = std::getenv("ORB_SOURCE_DIR");
    return std::filesystem::path(root ? root : ".") /
           "src/formats/zip/testdata/fuzz/zip_reader_fuzz";
}

// Every corpus file reads whole; then every truncation and every single-byte change of it runs
// through the fuzz body, which must neither crash nor hang (under the sanitizers when on).
TEST(ZipReaderFuzzCorpus, ReadsEveryFileAndSurvivesEveryTruncationAndByteChange) {
    const std::map<std::string, size_t> expectedGood = {
        {"ours.zip", 3},   {"empty.zip", 0},     {"deflate.zip", 3},
        {"stored.zip", 3}, {"bzip2.zip", 3},     {"zip64.zip", 3},
        {"stream.zip", 3}, {"prepended.zip", 3}, {"prepended64.zip", 3}};
    const std::filesystem::path folder = corpusFolder();
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder << " is missing";
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        std::string bytes = slurp(entry.path().string());
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        const auto expected = expectedGood.find(name);
        ASSERT_NE(expected, expectedGood.end()) << "add the new corpus file to this table";
        EXPECT_EQ(runZipReaderFuzzInput(data, bytes.size()), expected->second);
        for (size_t size = 0; size < bytes.size(); ++size) {
            runZipReaderFuzzInput(data, size);
        }
        for (size_t i = 0; i < bytes.size(); ++i) {
            for (const unsigned char flip : {0x01, 0x80, 0xFF}) {
                bytes[i] = static_cast<char>(bytes[i] ^ flip);
                runZipReaderFuzzInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
                bytes[i] = static_cast<char>(bytes[i] ^ flip);
            }
        }
        ++files;
    }
    EXPECT_EQ(files, expectedGood.size());
}

}  // namespace zip_reader_fuzz_test

}  // namespace orb
