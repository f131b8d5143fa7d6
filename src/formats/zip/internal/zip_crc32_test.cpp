#include "formats/zip/internal/zip_crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace orb::internal {
namespace zip_crc32_test {

// The paths this processor can take (each one takes those before it too).
std::vector<ZipCrc32Path> availablePaths() {
    std::vector<ZipCrc32Path> paths = {ZipCrc32Path::Plain};
    for (ZipCrc32Path p : {ZipCrc32Path::Fold128, ZipCrc32Path::Fold512}) {
        if (static_cast<int>(p) <= static_cast<int>(zipCrc32Path())) {
            paths.push_back(p);
        }
    }
    return paths;
}

// zlib's crc32_z is the oracle: every length around the folding steps (16, 64 and 256 bytes),
// every start alignment within a vector and several starting values, on noise and on runs of
// zeros and ones (whose folds cancel or saturate), by every path this processor can take.
TEST(ZipCrc32, EqualsZlibForEveryLengthAlignmentAndStartingValue) {
    std::mt19937 random(7);
    std::vector<unsigned char> noise(5000 + 64);
    for (unsigned char& b : noise) {
        b = static_cast<unsigned char>(random());
    }
    const std::vector<unsigned char> zeros(noise.size(), 0), ones(noise.size(), 0xFF);
    const uint32_t starts[] = {0, 1, 0xFFFFFFFFu, 0x12345678u};
    int differing = 0;
    const std::vector<unsigned char>* const kinds[] = {&noise, &zeros, &ones};
    for (const std::vector<unsigned char>* bytes : kinds) {
        for (size_t size = 0; size <= 5000; size += (size < 1100 ? 1 : 97)) {
            for (size_t offset : {0, 1, 7, 63}) {
                for (const uint32_t start : starts) {
                    const unsigned char* p = bytes->data() + offset;
                    const uint32_t want = static_cast<uint32_t>(crc32_z(start, p, size));
                    differing += zipCrc32(start, p, size) != want ? 1 : 0;
                    differing += zipCrc32Plain(start, p, size) != want ? 1 : 0;
                    for (ZipCrc32Path path : availablePaths()) {
                        differing += zipCrc32By(path, start, p, size) != want ? 1 : 0;
                    }
                }
            }
        }
    }
    EXPECT_EQ(differing, 0) << "paths up to " << static_cast<int>(zipCrc32Path());
}

TEST(ZipCrc32, ContinuesAcrossPiecesOfAnyLength) {
    std::mt19937 random(11);
    std::vector<unsigned char> data(3u << 20);
    for (unsigned char& b : data) {
        b = static_cast<unsigned char>(random());
    }
    const uint32_t whole = static_cast<uint32_t>(crc32_z(0, data.data(), data.size()));
    for (ZipCrc32Path path : availablePaths()) {
        uint32_t crc = 0;
        for (size_t done = 0; done < data.size();) {
            const size_t n = std::min<size_t>(data.size() - done, 1 + random() % 300000);
            crc = zipCrc32By(path, crc, data.data() + done, n);
            done += n;
        }
        EXPECT_EQ(crc, whole) << "path " << static_cast<int>(path);
        EXPECT_EQ(zipCrc32By(path, 0, data.data(), data.size()), whole);
    }
    EXPECT_EQ(zipCrc32(0, data.data(), data.size()), whole);
}

}  // namespace zip_crc32_test

}  // namespace orb::internal
