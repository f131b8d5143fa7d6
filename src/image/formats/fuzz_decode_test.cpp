#include "image/formats/testing/fuzz_decode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "image/formats/testing/image_io_test_support.h"

namespace orb {

// Replays the corpus of every fuzz target (testdata/fuzz/<target>/*) through the same body the
// fuzzers run, so a fixed crash stays fixed on every build, not only on fuzzing builds.
TEST(FuzzDecodeImage, ReplaysEveryCorpusFileOfEveryTarget) {
    const std::filesystem::path root = image_test::imageTestDataDir() + "/fuzz";
    ASSERT_TRUE(std::filesystem::is_directory(root)) << "no fuzz corpus at " << root;
    size_t files = 0;
    for (const auto& target : std::filesystem::directory_iterator(root)) {
        if (!target.is_directory()) {
            continue;
        }
        const ImageFormat format = fuzzTargetFormat(target.path().filename().string());
        for (const auto& entry : std::filesystem::recursive_directory_iterator(target.path())) {
            if (!entry.is_regular_file()) {
                continue;
            }
            const std::string bytes = image_test::readBytes(entry.path().string());
            SCOPED_TRACE(entry.path().string());
            fuzzDecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), format);
            ++files;
        }
    }
    EXPECT_GT(files, 0u);
}

TEST(FuzzDecodeImage, DecodesAValidFileAndRefusesNoise) {
    // 17 bytes: detection needs 16.
    const std::string pnm = std::string("P5\n3 2\n255\n") + "abcdef";
    EXPECT_TRUE(fuzzDecodeImage(reinterpret_cast<const uint8_t*>(pnm.data()), pnm.size(),
                                ImageFormat::None));
    EXPECT_TRUE(fuzzDecodeImage(reinterpret_cast<const uint8_t*>(pnm.data()), pnm.size(),
                                ImageFormat::PNM));
    EXPECT_FALSE(fuzzDecodeImage(reinterpret_cast<const uint8_t*>(pnm.data()), pnm.size(),
                                 ImageFormat::BMP));
    const std::string noise(100, '\x5A');
    EXPECT_FALSE(fuzzDecodeImage(reinterpret_cast<const uint8_t*>(noise.data()), noise.size(),
                                 ImageFormat::None));
    EXPECT_EQ(fuzzTargetFormat("bmp"), ImageFormat::BMP);
    EXPECT_EQ(fuzzTargetFormat("image_io"), ImageFormat::None);
}

}  // namespace orb
