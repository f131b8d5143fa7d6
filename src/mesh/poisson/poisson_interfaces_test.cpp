/*
 * Exercises the in-memory mesh sink and the progress range mapping on their own, without running a
 * reconstruction. The sink is read while empty, read twice around a rewind, and filled from
 * several threads at once; the adaptor is checked through a parent that records what reaches it.
 */
#include "mesh/poisson/poisson_interfaces.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace orb {
namespace poisson_interfaces_test {

using Vertex = PoissonLib::PlyValueVertex<float>;

TEST(CoredVectorMeshData, EmptySinkReadsNothing) {
    PoissonLib::CoredVectorMeshData<Vertex> mesh;
    Vertex v;
    std::vector<int> polygon{9};
    EXPECT_FALSE(mesh.nextPoint(v));
    EXPECT_FALSE(mesh.nextPolygon(polygon));
    EXPECT_EQ(mesh.pointCount(), 0);
    EXPECT_EQ(mesh.polygonCount(), 0);
}

TEST(CoredVectorMeshData, RewindReadsEverythingAgainInOrder) {
    PoissonLib::CoredVectorMeshData<Vertex> mesh;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(mesh.addPoint(Vertex{float(i), 0, 0, float(10 * i)}), i);
    }
    EXPECT_EQ(mesh.addPolygon({0, 1, 2}), 0);
    EXPECT_EQ(mesh.addPolygon({2, 1, 0, 1}), 1);
    for (int pass = 0; pass < 2; ++pass) {
        Vertex v;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(mesh.nextPoint(v));
            EXPECT_EQ(v.x, float(i));
            EXPECT_EQ(v.value, float(10 * i));
        }
        EXPECT_FALSE(mesh.nextPoint(v));
        // Starts longer than either stored polygon, so a leftover 7 would break the comparison if
        // nextPolygon did not replace the whole content.
        std::vector<int> polygon{7, 7, 7, 7, 7};
        ASSERT_TRUE(mesh.nextPolygon(polygon));
        EXPECT_EQ(polygon, (std::vector<int>{0, 1, 2}));  // assigned, not appended
        ASSERT_TRUE(mesh.nextPolygon(polygon));
        EXPECT_EQ(polygon, (std::vector<int>{2, 1, 0, 1}));
        EXPECT_FALSE(mesh.nextPolygon(polygon));
        mesh.rewind();
    }
}

TEST(CoredVectorMeshData, LockedAppendsFromManyThreadsKeepEveryItem) {
    PoissonLib::CoredVectorMeshData<Vertex> mesh;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&mesh, t] {
            for (int i = 0; i < 1000; ++i) {
                // The index has to be taken under the same lock as the append. If another thread
                // could append in between, two threads might get the same index, leaving one entry
                // of the tally below at 2 and another at 0.
                const int index = mesh.addPointLocked(Vertex{float(t), float(i), 0, 0});
                mesh.addPolygonLocked({index, index, index});
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Four threads append 1000 items each. These checks stop the test on failure, because the
    // counts bound the indices used on the 4000-entry tally.
    ASSERT_EQ(mesh.pointCount(), 4000);
    ASSERT_EQ(mesh.polygonCount(), 4000);
    // Each polygon names the vertex its thread was given, so indices were handed out once.
    std::vector<int> seen(4000, 0);
    for (const auto& polygon : mesh.polygons()) {
        ++seen[static_cast<size_t>(polygon[0])];
    }
    for (int s : seen) {
        EXPECT_EQ(s, 1);
    }
}

class RecordingProgress : public PoissonLib::Progress {
  public:
    void setProgress(double percent) override { values.push_back(percent); }
    void checkAborted() override { ++abortChecks; }
    std::vector<double> values;
    int abortChecks = 0;
};

TEST(ProgressAdaptor, MapsItsRangeOntoTheParent) {
    RecordingProgress parent;
    PoissonLib::ProgressAdaptor adaptor(&parent, 10, 75);
    adaptor.setProgress(0);
    adaptor.setProgress(50);
    adaptor.setProgress(100);
    adaptor.checkAborted();
    // The midpoint is 10 + (75 - 10) * 50 / 100 = 42.5, exact in binary, so comparing doubles for
    // equality is sound here.
    EXPECT_EQ(parent.values, (std::vector<double>{10, 42.5, 75}));
    EXPECT_EQ(parent.abortChecks, 1);
}

}  // namespace poisson_interfaces_test
}  // namespace orb
