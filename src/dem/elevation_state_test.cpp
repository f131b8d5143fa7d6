/*
 * Checks that a builder's state survives a save and a load, and that damaged or impossible states
 * are refused without touching the builder. Most cases start from the bytes that stateOf makes of
 * a configured builder, then overwrite fields at computed offsets and load the result into a fresh
 * one. Those offsets follow the write order of saveState, so a change of the format must be
 * carried over to them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <sstream>

#include "dem/elevation_builder.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace elevation_state_test {

// Gives the builder a state that passes each check of loadState: 10 levels need tile sizes that
// are multiples of 512, and 4096 is one. The tile and block sizes are left as the constructor set
// them.
ElevationBuilder& configured(ElevationBuilder& b) {
    b.settings.sourceData = DataSource::TiePoints;
    b.settings.classes = {2, 6};
    b.settings.nodataValue = -9999.5f;
    b.settings.cropToCoverage = false;
    b.settings.fillHoles = true;
    b.settings.northUp = false;
    EXPECT_TRUE(b.crs.init("EPSG::32633"));
    b.topLeft = {500000.25, 4000000.5};
    b.bottomRight = {500100.25, 3999900.5};
    b.resolution = 0.05;
    b.width = 2000;
    // Needs more than 32 bits: cut to 32, it would come back as 1. It does not follow from the
    // corners, since 100 / 0.05 gives 2000 rows, and loading does not compare the two.
    b.height = (std::uint64_t{1} << 33) + 1;
    b.levelCount = 10;
    return b;
}

std::string stateOf(const ElevationBuilder& b) {
    std::ostringstream out;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns a string.
    EXPECT_TRUE(b.saveState(out));
    return out.str();
}

TEST(ElevationBuilderState, RoundTripsEveryFieldItCarries) {
    ScratchDirectory dir;
    ElevationBuilder a;
    configured(a);
    ASSERT_TRUE(a.writeState(dir / "state.dat"));
    const std::string wkt = a.crs.wkt();
    // 104 is 28 bytes up to the text length, 40 for five doubles, 16 for width and height, 16 for
    // the tile and block sizes and 4 for the level count. The two classes add 4 bytes each.
    EXPECT_EQ(slurp(dir / "state.dat").size(), 104 + 4 * 2 + wkt.size());
    ElevationBuilder b;
    ASSERT_TRUE(b.readState(dir / "state.dat"));
    EXPECT_EQ(b.settings.sourceData, a.settings.sourceData);
    EXPECT_EQ(b.settings.classes, a.settings.classes);
    EXPECT_EQ(b.settings.nodataValue, a.settings.nodataValue);
    EXPECT_FALSE(b.settings.cropToCoverage);
    EXPECT_TRUE(b.settings.fillHoles);
    EXPECT_FALSE(b.settings.northUp);
    EXPECT_TRUE(b.crs == a.crs);
    EXPECT_EQ(b.topLeft.x, a.topLeft.x);
    EXPECT_EQ(b.bottomRight.y, a.bottomRight.y);
    EXPECT_EQ(b.resolution, a.resolution);
    EXPECT_EQ(b.width, a.width);
    EXPECT_EQ(b.height, a.height);  // 64 bits, not truncated
    // configured does not set this, so 4096 is the constructor's value after a trip through the
    // file.
    EXPECT_EQ(b.tileWidth, 4096u);
    EXPECT_EQ(b.blockHeight, 256u);
    EXPECT_EQ(b.levelCount, 10);
    // Not carried: the request; a restored builder keeps its constructor values.
    EXPECT_EQ(b.settings.requestedResolution, 0);
    EXPECT_FALSE(b.settings.projection.isValid());
    // Comparing the saved bytes also covers the carried fields not compared above, such as
    // topLeft.y and tileHeight.
    EXPECT_EQ(stateOf(b), stateOf(a));
}

TEST(ElevationBuilderState, FlagsAreTrueForAnyNonZeroValue) {
    ElevationBuilder a;
    configured(a);
    a.settings.classes.clear();
    std::string bytes = stateOf(a);
    // Without classes the flags start at offset 12: cropToCoverage.
    const std::int32_t seven = 7;
    // The 12 bytes before it are the source code, the class count and the no-data value, 4 each.
    std::memcpy(bytes.data() + 12, &seven, 4);
    std::istringstream in(bytes);
    ElevationBuilder b;
    // Starts with a class so that the test can tell replacing the set from adding to it: the
    // loaded state has none, and 1 must go.
    b.settings.classes = {1};
    ASSERT_TRUE(b.loadState(in));
    EXPECT_TRUE(b.settings.cropToCoverage);
    EXPECT_TRUE(b.settings.classes.empty());
}

TEST(ElevationBuilderState, DamagedFilesChangeNothing) {
    ElevationBuilder a;
    configured(a);
    const std::string bytes = stateOf(a);
    // Offset just past the system text: 28 bytes of fixed fields, two classes of 4 bytes and the
    // text itself. From here the five doubles take 40 bytes, so the width lies at + 40 and the
    // level count at + 72.
    const size_t textEnd = 28 + 4 * 2 + a.crs.wkt().size();
    std::string hugeClasses = bytes;
    const std::uint32_t billions = 0xFFFFFFF0u;
    // Offset 4 is the class count, right after the source code. At 4 bytes per class it claims
    // about 16 GiB, which the check against the bytes present refuses before the loop starts.
    std::memcpy(hugeClasses.data() + 4, &billions, 4);
    std::string zeroWidth = bytes;
    std::memset(zeroWidth.data() + textEnd + 40, 0, 8);
    std::string badLevels = bytes;
    // One more than the 63 levels that loadState accepts.
    const std::int32_t levels = 64;
    std::memcpy(badLevels.data() + textEnd + 72, &levels, 4);
    // Codes 0 to 3 name a source; the next one names none.
    std::string lastSource = bytes, unknownSource = bytes;
    const std::int32_t last = 3, unknown = 4;
    std::memcpy(lastSource.data(), &last, 4);
    std::memcpy(unknownSource.data(), &unknown, 4);
    struct Case {
        const char* name;
        std::string data;
        bool loads;
    };
    // The trailer loads because parsing ends at the last field. The cut at 40 falls inside the
    // text, which starts at offset 36 after two classes.
    const Case cases[] = {
        {"whole", bytes, true},
        {"with a trailer", bytes + "extra", true},
        {"one byte short", bytes.substr(0, bytes.size() - 1), false},
        {"ends in the system text", bytes.substr(0, 40), false},
        {"empty", "", false},
        {"class count beyond the file", hugeClasses, false},
        {"zero width", zeroWidth, false},
        {"64 levels", badLevels, false},
        {"last source code", lastSource, true},
        {"unknown source code", unknownSource, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ElevationBuilder b;
        // Sets a recognisable system beforehand, so that a failed load which had already replaced
        // crs would show.
        ASSERT_TRUE(b.crs.init("LOCAL"));
        std::istringstream in(c.data);
        EXPECT_EQ(b.loadState(in), c.loads);
        if (!c.loads) {
            EXPECT_TRUE(b.crs.isLocal());
            EXPECT_EQ(b.width, 0u);
            EXPECT_EQ(b.settings.sourceData, DataSource::DenseCloud);
        }
    }
    ElevationBuilder b;
    // The directory does not exist either, so both opening for reading and creating the file fail.
    EXPECT_FALSE(b.readState("/nonexistent/state.dat"));
    EXPECT_FALSE(a.writeState("/nonexistent/state.dat"));
}

// A field of a state file replaced by `value` (its bytes as stored, little-endian).
template <class T>
std::string patched(std::string bytes, std::size_t at, T value) {
    // The argument's type decides how many bytes are replaced, so callers must pass the width of
    // the stored field: std::uint64_t{1} for the raster width, 16384u for a tile size.
    std::memcpy(bytes.data() + at, &value, sizeof value);
    return bytes;
}

// Geometries initialize cannot have made are refused with their reason, the builder unchanged;
// the values just inside each bound load.
TEST(ElevationBuilderState, RefusesGeometriesInitializeCannotMake) {
    ElevationBuilder a;
    configured(a);
    const std::string bytes = stateOf(a);
    // Offset 16: the source code and the class count, then the two classes.
    const std::size_t nodata = 8 + 4 * 2;
    // The other fields are addressed from here: top + 8, right + 16, bottom + 24, resolution + 32,
    // width + 40, height + 48, tile sizes + 56 and + 60, block sizes + 64 and + 68, levels + 72.
    const std::size_t g = 28 + 4 * 2 + a.crs.wkt().size();  // the left corner
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::uint64_t big = std::uint64_t{1} << 62;
    struct Case {
        const char* what;
        std::string data;
        const char* reason;  // nullptr: loads
    };
    // Each bad case breaks one rule and expects the text of the check that meets it first. 63
    // levels is within the level range, so it fails on the tile size instead. The tile cases
    // bracket the cell limit: 16384 x 16384 is 2^28 cells and loads, 16384 x 32768 is 2^29 and is
    // refused.
    const Case cases[] = {
        {"whole", bytes, nullptr},
        {"a NaN left corner", patched(bytes, g, nan), "the state file's corners are not finite"},
        {"an infinite bottom corner", patched(bytes, g + 24, -inf),
         "the state file's corners are not finite"},
        {"corners of the largest doubles",
         patched(patched(bytes, g, -1.7976931348623157e308), g + 16, 1.7976931348623157e308),
         "the state file's corners span no finite extent"},
        {"corners that meet", patched(bytes, g + 16, 500000.25),
         "the state file's corners span no finite extent"},
        {"a negative resolution", patched(bytes, g + 32, -0.05),
         "the state file's resolution is not a positive number"},
        {"a zero resolution", patched(bytes, g + 32, 0.0),
         "the state file's resolution is not a positive number"},
        {"a NaN resolution", patched(bytes, g + 32, nan),
         "the state file's resolution is not a positive number"},
        {"the smallest resolution", patched(bytes, g + 32, 4.9406564584124654e-324), nullptr},
        {"a NaN no-data value", patched(bytes, nodata, std::numeric_limits<float>::quiet_NaN()),
         "the state file's no-data value is not a number"},
        {"width 1", patched(bytes, g + 40, std::uint64_t{1}), nullptr},
        {"width 2^62", patched(bytes, g + 40, big),
         "the state file's grid of 4611686018427387904 x 8589934593 cells in tiles of 4096 x "
         "4096 does not fit in memory"},
        {"a zero block size", patched(bytes, g + 64, std::uint32_t{0}),
         "the state file states a size of 0"},
        {"63 levels", patched(bytes, g + 72, std::int32_t{63}),
         "the state file's tile size is no multiple of 2^62"},
        {"13 levels", patched(bytes, g + 72, std::int32_t{13}), nullptr},  // 4096 = 2^12
        {"14 levels", patched(bytes, g + 72, std::int32_t{14}),
         "the state file's tile size is no multiple of 2^13"},
        {"0 levels", patched(bytes, g + 72, std::int32_t{0}),
         "the state file's level count 0 is outside 1..63"},
        {"tiles of 16384 x 16384", patched(patched(bytes, g + 56, 16384u), g + 60, 16384u),
         nullptr},
        {"tiles of 16384 x 32768", patched(patched(bytes, g + 56, 16384u), g + 60, 32768u),
         "the state file's grid of 2000 x 8589934593 cells in tiles of 16384 x 32768 does not "
         "fit in memory"},
        {"cut short", bytes.substr(0, 20), "the state file is cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ElevationBuilder b;
        std::istringstream in(c.data);
        std::string reason;
        EXPECT_EQ(b.loadState(in, &reason), c.reason == nullptr);
        // On success the reason must stay empty, as loadState writes to it only when it refuses.
        EXPECT_EQ(reason, c.reason == nullptr ? "" : c.reason);
        if (c.reason != nullptr) {
            EXPECT_EQ(b.width, 0u);
            EXPECT_EQ(b.resolution, 0);
            // The constructor's level count, which differs from an untouched width or resolution
            // in not being 0.
            EXPECT_EQ(b.levelCount, ElevationBuilder::kLevelCount);
        }
    }
    std::string reason;
    ElevationBuilder b;
    EXPECT_FALSE(b.readState("/nonexistent/state.dat", &reason));
    EXPECT_EQ(reason, "the state file cannot be opened");
}

TEST(ElevationBuilderState, MutatedFilesLoadOrFailWithinTheirBytes) {
    ElevationBuilder a;
    configured(a);
    const std::string bytes = stateOf(a);
    // A fixed seed makes the rounds the same on each run, so a failing round can be repeated.
    std::mt19937 rng(3);
    for (int round = 0; round < 2000; ++round) {
        std::string damaged = bytes;
        // One to four changes; the same position may be drawn twice, and a drawn byte may equal
        // the old one.
        const int changes = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < changes; ++k) {
            damaged[rng() % damaged.size()] = static_cast<char>(rng() & 0xFF);
        }
        if (rng() % 3 == 0) {
            // The new size is between 0 and one less than the old, so this shortens the file and
            // can empty it.
            damaged.resize(rng() % damaged.size());
        }
        std::istringstream in(damaged);
        ElevationBuilder b;
        // Counts and lengths are checked against the bytes present: no allocation follows a
        // damaged count, and a failed load leaves the builder as it was.
        if (!b.loadState(in)) {
            EXPECT_EQ(b.width, 0u);
            EXPECT_TRUE(b.settings.classes.empty());
        } else {
            // Damage need not be detected: a changed byte in a corner can give another valid
            // state. What loads must still keep the bounds that checkStateGeometry enforces.
            EXPECT_GE(b.levelCount, 1);
            EXPECT_GT(b.width, 0u);
        }
    }
}

}  // namespace elevation_state_test
}  // namespace orb
