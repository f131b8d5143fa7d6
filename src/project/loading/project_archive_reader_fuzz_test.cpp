#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "project/loading/testing/project_archive_reader_fuzz_body.h"

namespace orb {
namespace project_archive_reader_fuzz_test {

// The corpus of the project_archive_reader_fuzz target
// (src/project/loading/testdata/fuzz/project_archive_reader_fuzz), written with python3's zipfile:
// current.orz (a 1.2.0 document with sensors, groups, cameras, markers, a scale bar, a frame with
// photos, mask, thumbnail, depth map and PLY tie point members; deflated), older.orz (a 1.0.0
// chunk with per-frame camera records, ground control, a model list and chunk-level depth maps;
// stored), oldest.orz (a 0.8.5 photo list with a contour outline, a tie point structure with a
// single-member tie point PLY, a ".ids" member and a projection matrix, a document-level photo)
// and empty.orz (an empty document).
std::filesystem::path corpusFolder() {
    const char* root = std::getenv("ORB_SOURCE_DIR");
    return std::filesystem::path(root ? root : ".") /
           "src/project/loading/testdata/fuzz/project_archive_reader_fuzz";
}

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every corpus file loads; then every truncation and every single-byte change of it runs through
// the fuzz body, which must neither crash nor hang (under the sanitizers when on).
TEST(ProjectArchiveReaderFuzzCorpus, LoadsEveryFileAndSurvivesEveryTruncationAndByteChange) {
    const std::map<std::string, bool> expected = {
        {"current.orz", true}, {"older.orz", true}, {"oldest.orz", true}, {"empty.orz", true}};
    const std::filesystem::path folder = corpusFolder();
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder << " is missing";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        std::string bytes = slurp(entry.path());
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        const auto it = expected.find(name);
        ASSERT_NE(it, expected.end()) << "add the new corpus file to this table";
        EXPECT_EQ(runProjectArchiveFuzzInput(data, bytes.size()), it->second);
        for (std::size_t size = 0; size < bytes.size(); ++size) {
            (void)runProjectArchiveFuzzInput(data, size);
        }
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            for (const unsigned char flip : {0x01, 0x80, 0xFF}) {
                bytes[i] = static_cast<char>(bytes[i] ^ flip);
                (void)runProjectArchiveFuzzInput(data, bytes.size());
                bytes[i] = static_cast<char>(bytes[i] ^ flip);
            }
        }
        ++files;
    }
    EXPECT_EQ(files, expected.size());
}

}  // namespace project_archive_reader_fuzz_test

}  // namespace orb
