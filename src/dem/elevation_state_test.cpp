#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "dem/elevation_builder.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace elevation_state_test {

ElevationBuilder& configured(ElevationBuilder& b) {
    b.sourceData = ElevationBuilder::kTiePoints;
    b.classes = {2, 6};
    b.nodataValue = -9999.5f;
    b.cropToCoverage = false;
    b.fillHoles = true;
    b.northUp = false;
    EXPECT_TRUE(b.crs.init("EPSG::32633"));
    b.topLeft = {500000.25, 4000000.5};
    b.bottomRight = {500100.25, 3999900.5};
    b.resolution = 0.05;
    b.width = 2000;
    b.height = (std::uint64_t{1} << 33) + 1;
    b.levelCount = 10;
    return b;
}

std::string stateOf(const ElevationBuilder& b) {
    std::ostringstream out;
    EXPECT_TRUE(b.saveState(out));
    return out.str();
}

TEST(ElevationBuilderState, RoundTripsEveryFieldItCarries) {
    ScratchDirectory dir;
    ElevationBuilder a;
    configured(a);
    ASSERT_TRUE(a.writeState(dir / "state.dat"));
    const std::string wkt = a.crs.wkt();
    EXPECT_EQ(slurp(dir / "state.dat").size(), 104 + 4 * 2 + wkt.size());
    ElevationBuilder b;
    ASSERT_TRUE(b.readState(dir / "state.dat"));
    EXPECT_EQ(b.sourceData, a.sourceData);
    EXPECT_EQ(b.classes, a.classes);
    EXPECT_EQ(b.nodataValue, a.nodataValue);
    EXPECT_FALSE(b.cropToCoverage);
    EXPECT_TRUE(b.fillHoles);
    EXPECT_FALSE(b.northUp);
    EXPECT_TRUE(b.crs == a.crs);
    EXPECT_EQ(b.topLeft.x, a.topLeft.x);
    EXPECT_EQ(b.bottomRight.y, a.bottomRight.y);
    EXPECT_EQ(b.resolution, a.resolution);
    EXPECT_EQ(b.width, a.width);
    EXPECT_EQ(b.height, a.height);  // 64 bits, not truncated
    EXPECT_EQ(b.tileWidth, 4096u);
    EXPECT_EQ(b.blockHeight, 256u);
    EXPECT_EQ(b.levelCount, 10);
    // Not carried: the request; a restored builder keeps its constructor values.
    EXPECT_EQ(b.requestedResolution, 0);
    EXPECT_FALSE(b.projection.isValid());
    EXPECT_EQ(stateOf(b), stateOf(a));
}

TEST(ElevationBuilderState, FlagsAreTrueForAnyNonZeroValue) {
    ElevationBuilder a;
    configured(a);
    a.classes.clear();
    std::string bytes = stateOf(a);
    // Without classes the flags start at offset 12: cropToCoverage.
    const std::int32_t seven = 7;
    std::memcpy(bytes.data() + 12, &seven, 4);
    std::istringstream in(bytes);
    ElevationBuilder b;
    b.classes = {1};
    ASSERT_TRUE(b.loadState(in));
    EXPECT_TRUE(b.cropToCoverage);
    EXPECT_TRUE(b.classes.empty());
}

TEST(ElevationBuilderState, DamagedFilesChangeNothing) {
    ElevationBuilder a;
    configured(a);
    const std::string bytes = stateOf(a);
    const size_t textEnd = 28 + 4 * 2 + a.crs.wkt().size();
    std::string hugeClasses = bytes;
    const std::uint32_t billions = 0xFFFFFFF0u;
    std::memcpy(hugeClasses.data() + 4, &billions, 4);
    std::string zeroWidth = bytes;
    std::memset(zeroWidth.data() + textEnd + 40, 0, 8);
    std::string badLevels = bytes;
    const std::int32_t levels = 64;
    std::memcpy(badLevels.data() + textEnd + 72, &levels, 4);
    struct Case {
        const char* name;
        std::string data;
        bool loads;
    };
    const Case cases[] = {
        {"whole", bytes, true},
        {"with a trailer", bytes + "extra", true},
        {"one byte short", bytes.substr(0, bytes.size() - 1), false},
        {"ends in the system text", bytes.substr(0, 40), false},
        {"empty", "", false},
        {"class count beyond the file", hugeClasses, false},
        {"zero width", zeroWidth, false},
        {"64 levels", badLevels, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ElevationBuilder b;
        ASSERT_TRUE(b.crs.init("LOCAL"));
        std::istringstream in(c.data);
        EXPECT_EQ(b.loadState(in), c.loads);
        if (!c.loads) {
            EXPECT_TRUE(b.crs.isLocal());
            EXPECT_EQ(b.width, 0u);
            EXPECT_EQ(b.sourceData, ElevationBuilder::kDenseCloud);
        }
    }
    ElevationBuilder b;
    EXPECT_FALSE(b.readState("/nonexistent/state.dat"));
    EXPECT_FALSE(a.writeState("/nonexistent/state.dat"));
}

TEST(ElevationBuilderState, MutatedFilesLoadOrFailWithinTheirBytes) {
    ElevationBuilder a;
    configured(a);
    const std::string bytes = stateOf(a);
    std::mt19937 rng(3);
    for (int round = 0; round < 2000; ++round) {
        std::string damaged = bytes;
        const int changes = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < changes; ++k) {
            damaged[rng() % damaged.size()] = static_cast<char>(rng() & 0xFF);
        }
        if (rng() % 3 == 0) {
            damaged.resize(rng() % damaged.size());
        }
        std::istringstream in(damaged);
        ElevationBuilder b;
        // Counts and lengths are checked against the bytes present: no allocation follows a
        // damaged count, and a failed load leaves the builder as it was.
        if (!b.loadState(in)) {
            EXPECT_EQ(b.width, 0u);
            EXPECT_TRUE(b.classes.empty());
        } else {
            EXPECT_GE(b.levelCount, 1);
            EXPECT_GT(b.width, 0u);
        }
    }
}

}  // namespace elevation_state_test
}  // namespace orb
