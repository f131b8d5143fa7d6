// Editing a stored cloud of a few million points as a user does: select by region and by class,
// classify, delete and restore, undo and redo everything, save and reload. Every point's
// ten bytes are checked against an independent simulation of the edits on the decoded positions.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_cloud_selection.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/testing/dense_cloud_fixture.h"
#include "dense/storage/testing/dense_points_fixture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace dense_cloud_editing_test {

using testing::readAllNodes;
using testing::ReadNode;
using testing::sameNodes;

const ProgressCallback kQuiet;

// A square of the ground plane, [low, high]^2 in x and y (symmetric about y = 4, so the window's
// row direction does not matter), as window pixels and as a test on positions.
struct Square {
    double lowX, highX, lowY, highY;

    std::shared_ptr<DenseCloudSelection> select(DenseReader& reader) const {
        auto selection = std::make_shared<DenseCloudSelection>();
        const bool made = selection->selectRectangle(
            reader, testing::topView(), {lowX * 100, lowY * 100}, {highX * 100, highY * 100});
        EXPECT_TRUE(made);
        return selection;
    }
    bool holds(const double p[3]) const {
        return p[0] >= lowX && p[0] <= highX && p[1] >= lowY && p[1] <= highY;
    }
    // Within `margin` of an edge: a selection may take or leave such a point (its cell, or a
    // node smaller than a pixel, straddles the edge).
    bool near(const double p[3], double margin) const {
        const auto close = [&](double v, double edge) { return std::abs(v - edge) <= margin; };
        const bool inX = p[0] >= lowX - margin && p[0] <= highX + margin;
        const bool inY = p[1] >= lowY - margin && p[1] <= highY + margin;
        return (inY && (close(p[0], lowX) || close(p[0], highX))) ||
               (inX && (close(p[1], lowY) || close(p[1], highY)));
    }
};

const Square kClassified{2, 6, 2, 6};
const Square kBand{0, 8, 3.5, 4.5};

constexpr std::uint8_t kRemoved = 0x80;

// The class byte a point of `byte` at `p` has after the session of the test, on its own rules.
std::uint8_t expectedByte(std::uint8_t byte, const double p[3]) {
    const auto valid = [&] { return (byte & kRemoved) == 0; };
    const auto cls = [&] { return byte & 0x3F; };
    const auto assign = [&](int c) { byte = std::uint8_t((byte & 0xC0) | c); };
    if (valid() && kClassified.holds(p)) {
        assign(6);  // class 6 to the selected square
    }
    if (valid() && cls() == 3) {
        byte |= kRemoved;  // class 3 removed
    }
    if (valid() && cls() == 6 && kBand.holds(p)) {
        byte |= kRemoved;  // class 6 removed from the selected band
    }
    if (!valid() && cls() == 3) {
        byte &= std::uint8_t(~kRemoved);  // class 3 restored
    }
    return byte;
}

struct Comparison {
    std::uint64_t checked = 0;
    std::uint64_t uncertain = 0;
    std::uint64_t wrong = 0;
};

// Every point of the edited nodes against the simulation from the original ones; positions,
// normals and colours must be untouched.
Comparison compare(const std::vector<ReadNode>& original, const std::vector<ReadNode>& edited) {
    Comparison out;
    EXPECT_EQ(original.size(), edited.size());
    for (std::size_t k = 0; k < original.size() && k < edited.size(); ++k) {
        const auto& cursor = original[k].cursor;
        double step[3];
        for (int a = 0; a < 3; ++a) {
            step[a] = (cursor.maximum[a] - cursor.minimum[a]) / 256;
        }
        // Two pixels (0.02) for nodes taken whole, and a few cells of the node: the selection
        // refines its cells near an edge only where full-resolution points lie, so a coarse
        // point of an inner node there may find no cell of its own.
        const double margin = 0.02 + 4 * std::max(step[0], step[1]);
        const auto& before = original[k].points;
        const auto& after = edited[k].points;
        EXPECT_EQ(before.size(), after.size());
        for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
            double p[3];
            for (int a = 0; a < 3; ++a) {
                p[a] = cursor.minimum[a] + step[a] * (before[i].position[a] + 0.5);
            }
            const bool sameRest = std::memcmp(&before[i], &after[i], 9) == 0;
            if (kClassified.near(p, margin) || kBand.near(p, margin)) {
                ++out.uncertain;
                out.wrong += !sameRest;
                continue;
            }
            ++out.checked;
            out.wrong += !sameRest || after[i].classByte != expectedByte(before[i].classByte, p);
        }
    }
    return out;
}

TEST(DenseCloudEditing, AFewMillionPointsEditUndoRedoAndSaveEqual) {
    constexpr std::size_t kPoints = 2000000;
    ScratchDirectory dir;
    const std::string archive = dir / "dense_cloud.zip";
    {
        auto tile = std::make_shared<DenseCloud::Tile>();
        tile->points = std::make_shared<DensePoints>(testing::samplePoints(kPoints, 8, 0.002, 41));
        auto built = testing::cloudWith(tile);
        built->updateStatistics(kQuiet);
        ASSERT_TRUE(built->save(archive));
    }
    const auto cloud = testing::loadedCloud(archive);
    ASSERT_EQ(cloud->pointCount(), kPoints);
    const auto original = readAllNodes(cloud);
    const auto originalCounts = cloud->classCounts();

    DenseReader reader;
    reader.open(cloud);
    cloud->setSelection(kClassified.select(reader));
    cloud->assignClassToSelection({}, 6, kQuiet);
    cloud->removePoints({3}, kQuiet);
    cloud->setSelection(kBand.select(reader));
    cloud->removeSelectedPoints({6}, kQuiet);
    cloud->restorePoints({3}, kQuiet);
    const auto edited = readAllNodes(cloud);
    const Comparison result = compare(original, edited);
    EXPECT_EQ(result.wrong, 0u);
    EXPECT_GT(result.checked, kPoints);  // leaves and their coarse points above
    EXPECT_LT(result.uncertain, result.checked / 10);
    // A seventh of the points (class 3) removed and restored; class 6 removed from the band.
    const std::uint64_t left = cloud->pointCount();
    EXPECT_LT(left, kPoints * 95 / 100);
    EXPECT_GT(left, kPoints * 85 / 100);

    for (int i = 0; i < 4; ++i) {
        cloud->undo(kQuiet);
    }
    EXPECT_FALSE(cloud->canUndo());
    EXPECT_TRUE(sameNodes(original, readAllNodes(cloud)));
    EXPECT_EQ(cloud->pointCount(), kPoints);
    EXPECT_EQ(cloud->classCounts(), originalCounts);
    for (int i = 0; i < 4; ++i) {
        cloud->redo(kQuiet);
    }
    EXPECT_FALSE(cloud->canRedo());
    EXPECT_TRUE(sameNodes(edited, readAllNodes(cloud)));
    EXPECT_EQ(cloud->pointCount(), left);

    ASSERT_TRUE(cloud->save(archive));
    const auto back = testing::loadedCloud(archive);
    EXPECT_TRUE(sameNodes(edited, readAllNodes(back)));
    EXPECT_TRUE(testing::sameCounters(*cloud, *back));
    back->updateStatistics(kQuiet);  // the counters kept edit by edit are the true ones
    EXPECT_TRUE(testing::sameCounters(*cloud, *back));
}

}  // namespace dense_cloud_editing_test
}  // namespace orb
