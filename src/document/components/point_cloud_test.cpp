/*
 * Exercises the point cloud's holders of tracks, points and projections: setting, removing,
 * copying, filtering, appending and sorting them, with the counts, the modified flag and the
 * notifications that go with each change. Most tests build a cloud through the helper below, which
 * ends with the flag cleared, so that a later flag comes from the call under test. Track ids tie
 * the three holders together, and many cases feed in repeated, unsorted or out-of-range ids. The
 * last two tests cover quickSelect on plain float arrays.
 */
#include "document/components/point_cloud.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include "document/components/testing/point_cloud_test_support.h"
#include "document/photos/meta_data.h"

namespace orb {
namespace point_cloud_test {

using namespace point_cloud_test;

// Counts the modified and selection notifications of one point cloud while alive.
struct Listener {
    // The signals are not tied to one cloud, so each handler compares the pointer and adds 0 or 1.
    // The handlers capture this and are registered under it, so a listener must stay at its
    // address and disconnect before it goes away.
    explicit Listener(PointCloud* cloud) : cloud(cloud) {
        pointCloudModifiedSignal.connect(this,
                                         [this](PointCloud* c) { modified += c == this->cloud; });
        pointCloudSelectionSignal.connect(this,
                                          [this](PointCloud* c) { selection += c == this->cloud; });
    }
    ~Listener() {
        pointCloudModifiedSignal.disconnect(this);
        pointCloudSelectionSignal.disconnect(this);
    }
    PointCloud* cloud;
    int modified = 0;
    int selection = 0;
};

// A clean cloud (modified cleared) with the given parts.
std::shared_ptr<PointCloud> cloud(
    std::size_t trackCount, std::shared_ptr<PointCloud::Points> p,
    std::vector<std::pair<PointCloud::ProjectionKey, std::shared_ptr<PointCloud::Projections>>>
        projections = {}) {
    auto c = std::make_shared<PointCloud>();
    c->setTracks(tracks(trackCount));
    // Without this check a null argument would go through setPoints; skipping the call leaves the
    // cloud as if points had never been set.
    if (p) {
        c->setPoints(p);
    }
    for (auto& [key, h] : projections) {
        c->setProjections(key.first, h, key.second);
    }
    // Has to come last, since the setters above mark the cloud as modified.
    c->setModified(false);
    return c;
}

TEST(PointCloud, NewCloudHasAnEmptyTracksHolderAndNoPoints) {
    PointCloud c;
    EXPECT_TRUE(c.isLoaded());
    EXPECT_TRUE(c.isModified());
    ASSERT_TRUE(c.tracks());
    EXPECT_TRUE(c.tracks()->elements.empty());
    EXPECT_EQ(c.points(), nullptr);
    EXPECT_EQ(c.dataSize(), 0u);
    EXPECT_EQ(c.trackCount(), 0u);
    EXPECT_EQ(c.validPointCount(), 0);
    EXPECT_EQ(c.selectedCount(), 0);
    // Building from a path succeeds although nothing has been loaded: the cloud reports itself as
    // neither loaded nor modified, and the folder comes from the path text.
    PointCloud fromPath("/nowhere/point_cloud.zip");
    EXPECT_FALSE(fromPath.isLoaded());
    EXPECT_FALSE(fromPath.isModified());
    EXPECT_EQ(fromPath.folder(), "/nowhere");
}

TEST(PointCloud, SettersMarkModifiedAndNotifyExceptForTheSameTracks) {
    auto c = cloud(3, nullptr);
    Listener l(c.get());
    // Handing back the holder already in place changes nothing, so neither flag nor notification
    // may follow.
    c->setTracks(c->tracksHandle());
    EXPECT_FALSE(c->isModified());
    EXPECT_EQ(l.modified, 0);

    auto j = projections({0, 1});
    c->setProjections(4, j, 0);
    c->setModified(false);
    c->setProjections(4, j, 0);  // the same holder again still counts
    EXPECT_TRUE(c->isModified());
    // One for each setProjections call; clearing the flag in between sent none.
    EXPECT_EQ(l.modified, 2);

    c->setModified(false);
    c->removeProjections(9, 0);  // absent: nothing
    EXPECT_FALSE(c->isModified());
    c->removeProjections(4, 0);
    EXPECT_TRUE(c->isModified());
    EXPECT_EQ(l.modified, 3);

    // The call returns the previous state, so a caller can restore it afterwards and nested blocks
    // work. Here it returns false first and true on restoring.
    const bool before = c->blockNotifications(true);
    EXPECT_FALSE(before);
    c->setPoints(validPoints({0}));
    // The count is still 3 because setPoints ran while blocked; the later clear brings it to 4, so
    // the blocked notification is not delivered afterwards.
    EXPECT_EQ(l.modified, 3);
    EXPECT_TRUE(c->blockNotifications(before));
    c->clear();
    EXPECT_EQ(l.modified, 4);
}

TEST(PointCloud, ClearLeavesNoPointsAndCountsZero) {
    auto c = cloud(4, validPoints({0, 1}), {{{1, 0}, projections({0})}});
    c->clear();
    EXPECT_EQ(c->points(), nullptr);
    EXPECT_EQ(c->trackCount(), 0u);
    EXPECT_TRUE(c->projectionKeys().empty());
    EXPECT_EQ(c->validPointCount(), 0);
    EXPECT_TRUE(c->isModified());
}

TEST(PointCloud, BatchRemovalsSetNoFlag) {
    auto c =
        cloud(4, nullptr,
              {{{3, 0}, projections({0})}, {{3, 1}, projections({1})}, {{5, 0}, projections({2})}});
    Listener l(c.get());
    // A key here is only the first half of a projection key, so 3 removes both (3, 0) and (3, 1).
    c->removeProjectionsOfKeys({3});
    EXPECT_EQ(c->projectionKeys(), (PointCloud::ProjectionKeys{{5, 0}}));
    EXPECT_FALSE(c->isModified());
    // The absent pair (6, 0) is ignored. Unlike removeProjections, neither batch call sets the
    // flag or notifies, so a caller that needs either must see to it.
    c->removeProjectionsOfPairs({{5, 0}, {6, 0}});
    EXPECT_TRUE(c->projectionKeys().empty());
    EXPECT_FALSE(c->isModified());
    EXPECT_EQ(l.modified, 0);
}

TEST(PointCloud, MeanTrackLengthCountsProjectionsPerTrack) {
    auto c = cloud(4, nullptr,
                   {{{1, 0}, projections({0, 1, 2})}, {{2, 0}, projections({0, 1, 2, 3, 3})}});
    // Three and five projections over 4 tracks give 8 / 4 = 2. The repeated id 3 counts twice.
    EXPECT_DOUBLE_EQ(c->meanTrackLength(), 2.0);
    // With no tracks the mean is 0 rather than a division by zero; a null tracks holder below
    // gives the same.
    EXPECT_EQ(cloud(0, nullptr, {{{1, 0}, projections({0})}})->meanTrackLength(), 0.0);
    auto none = cloud(0, nullptr);
    none->setTracks(nullptr);
    EXPECT_EQ(none->meanTrackLength(), 0.0);
    EXPECT_EQ(none->trackCount(), 0u);
}

TEST(PointCloud, MarkBadProjectionTracksSortsUnsignedAndMarksOutOfRangeAndRepeats) {
    auto j = projections({5, 2, 2, 9, kNoTrack, 7});
    std::uint64_t invalid = 0;
    std::uint64_t multiple = 0;
    PointCloud::markBadProjectionTracks(*j, 8, invalid, multiple);
    // Sorted, the ids are 2, 2, 5, 7, 9 and kNoTrack. With 8 tracks, 9 is out of range, and both
    // 2s are marked, not just the second. Marking happens in place, so the first two slots hold
    // kNoTrack and the list is no longer sorted.
    EXPECT_EQ(ids(*j), (std::vector<std::uint32_t>{kNoTrack, kNoTrack, 5, 7, kNoTrack, kNoTrack}));
    // Only the 9 counts as invalid; the entry that was kNoTrack from the start is in neither
    // total.
    EXPECT_EQ(invalid, 1u);
    EXPECT_EQ(multiple, 2u);
    // Compaction drops the marked entries and keeps the order of the rest.
    PointCloud::compactProjections(*j);
    EXPECT_EQ(ids(*j), (std::vector<std::uint32_t>{5, 7}));
}

TEST(PointCloud, TrackChecksAndSorting) {
    struct Case {
        std::vector<std::uint32_t> ids;
        std::uint64_t n;
        bool ok;
    };
    // Ids must rise strictly and stay below n: {1, 1} repeats, 5 is not below 5, {3, 1} falls, and
    // kNoTrack is out of range. An empty list passes even for n 0.
    const Case cases[] = {{{}, 0, true},         {{1, 1}, 5, false}, {{0, 2, 4}, 5, true},
                          {{0, 2, 5}, 5, false}, {{3, 1}, 5, false}, {{0, kNoTrack}, 5, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(PointCloud::checkProjectionTracks(*projections(c.ids), c.n), c.ok);
        EXPECT_EQ(PointCloud::checkPointTracks(*validPoints(c.ids), c.n), c.ok);
    }
    // Read as a signed 32-bit number, 0x80000000 would be negative and sort first. The expected
    // order puts it last, so ids must be compared unsigned.
    auto p = validPoints({0x80000000u, 0x7FFFFFFFu, 3});
    EXPECT_FALSE(PointCloud::Points::isSortedByTrack(*p));
    PointCloud::Points::sortByTrack(*p);
    EXPECT_EQ(ids(*p), (std::vector<std::uint32_t>{3, 0x7FFFFFFFu, 0x80000000u}));
    EXPECT_TRUE(PointCloud::Points::isSortedByTrack(*p));
}

TEST(PointCloud, AddProjectionCountsMergesSortedLists) {
    std::vector<std::pair<std::uint32_t, std::int32_t>> counts{{1, 2}, {4, 1}, {9, 3}};
    // Both lists are in ascending order, as a merge needs. The first 4 raises the existing count
    // from 1 to 2, while the second 4 gets an entry of its own; 9 goes from 3 to 4, and 0 and 12
    // are new with count 1.
    PointCloud::addProjectionCounts(counts, *projections({0, 4, 4, 9, 12}));
    EXPECT_EQ(counts, (std::vector<std::pair<std::uint32_t, std::int32_t>>{
                          {0, 1}, {1, 2}, {4, 2}, {4, 1}, {9, 4}, {12, 1}}));
}

TEST(PointCloud, CountsAndSelection) {
    // The fifth value of each point is its flags: 1 for valid, 2 for selected, and 4 as a further
    // bit that selection changes must leave alone.
    auto c = cloud(
        4,
        points(
            {{0, 0, 0, 1, 1, 0}, {0, 0, 0, 1, 3, 1}, {0, 0, 0, 1, 2, 2}, {0, 0, 0, 1, 1 | 4, 3}}));
    Listener l(c.get());
    EXPECT_EQ(c->countValid(), 3u);
    // Point 2 has the selected bit but is not valid, so only point 1 counts.
    EXPECT_EQ(c->countSelected(), 1u);
    c->invertSelection();
    // Inverting selects points 0 and 3 and deselects point 1.
    EXPECT_EQ(c->selectedCount(), 2);
    EXPECT_EQ(c->points()->elements[2].flags, 2u);  // invalid: unchanged
    EXPECT_EQ(c->points()->elements[3].flags, 1u | 2u | 4u);
    c->clearSelection();
    EXPECT_EQ(c->countSelected(), 0u);
    EXPECT_EQ(c->points()->elements[3].flags, 1u | 4u);
    // One notification each for inverting and clearing. Selection does not count as a
    // modification, so the flag stays unset.
    EXPECT_EQ(l.selection, 2);
    EXPECT_EQ(l.modified, 0);
    EXPECT_FALSE(c->isModified());
}

// --- copy, append, filtered, sortByTrack ---

TEST(PointCloud, CopySharesNoHolder) {
    auto c = cloud(3, validPoints({0, 2}), {{{7, 1}, projections({1, 2})}});
    c->meta()->setValue("a", "b");
    auto d = c->copyCloud();
    EXPECT_TRUE(d->isModified());
    EXPECT_TRUE(d->path().empty());
    // These compare pointers: the copy must have holders of its own, or editing one cloud would
    // change the other.
    EXPECT_NE(d->tracks(), c->tracks());
    EXPECT_NE(d->points(), c->points());
    EXPECT_NE(d->projections(7, 1), c->projections(7, 1));
    EXPECT_EQ(ids(*d->projections(7, 1)), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(d->meta()->value("a"), "b");
    EXPECT_NE(d->meta(), c->meta());
    // Neither the copying nor the metadata value set above marks the source as modified.
    EXPECT_FALSE(c->isModified());
}

TEST(PointCloud, FilteredKeepsListedTracksInListOrder) {
    auto c = std::make_shared<PointCloud>();
    auto t = std::make_shared<PointCloud::Tracks>();
    t->elements = {{{255, 0, 0}}, {{0, 255, 0}}, {{0, 0, 255}}};
    c->setTracks(t);
    c->setPoints(points({{0, 0, 0, 1, 1, 0}, {1, 1, 1, 1, 3, 1}, {2, 2, 2, 1, 2, 2}}));
    c->setProjections(1, projections({0, 1, 2}), 0);
    c->setProjections(2, projections({1}), 0);  // all dropped: left out
    // A track's new id is its position in this list: old 2 becomes 0, old 0 becomes 1, and old 1
    // is dropped.
    auto f = c->filtered({2, 0});
    ASSERT_EQ(f->tracks()->elements.size(), 2u);
    EXPECT_EQ(f->tracks()->elements[0].color[2], 255);  // blue
    EXPECT_EQ(f->tracks()->elements[1].color[0], 255);  // red
    // Points keep their source order and only their ids are rewritten, so the result can be out of
    // track order. The second point is old track 2, hence the coordinate 2 below.
    EXPECT_EQ(ids(*f->points()), (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(f->points()->elements[1].coord[0], 2.0f);
    EXPECT_EQ(f->projectionKeys(), (PointCloud::ProjectionKeys{{1, 0}}));
    EXPECT_EQ(ids(*f->projections(1, 0)), (std::vector<std::uint32_t>{1, 0}));
    // Point of track 2 is invalid but selected: in neither count.
    EXPECT_EQ(f->validPointCount(), 1);
    EXPECT_EQ(f->selectedCount(), 0);

    auto e = c->filtered({});
    EXPECT_TRUE(e->tracks()->elements.empty());
    // Filtering down to nothing gives an empty points holder, not a null one as in a new cloud.
    ASSERT_TRUE(e->points());
    EXPECT_TRUE(e->points()->elements.empty());
    EXPECT_TRUE(e->projectionKeys().empty());
    EXPECT_EQ(e->validPointCount(), 0);

    auto s = c->filtered({1});
    EXPECT_EQ(s->validPointCount(), 1);
    EXPECT_EQ(s->selectedCount(), 1);
}

TEST(PointCloud, FilteredRejectsIndicesOutOfRangeAndDropsBadIds) {
    auto c = cloud(3, validPoints({0, 7}), {{{1, 0}, projections({2, kNoTrack, 5})}});
    // Index 3 equals the track count, one past the last track. A bad index in the list throws,
    // whereas bad ids inside the holders, such as 7 and 5 here, are dropped quietly.
    EXPECT_THROW(c->filtered({0, 3}), std::out_of_range);
    auto f = c->filtered({0, 1, 2});
    EXPECT_EQ(ids(*f->points()), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(ids(*f->projections(1, 0)), (std::vector<std::uint32_t>{2}));
}

TEST(PointCloud, AppendShiftsTrackIdsAndTransformsPoints) {
    // The 5 tracks here are the shift for everything appended: projection 2 of the other cloud
    // becomes 7, and its 0 and 1 become 5 and 6. Key (1, 0) exists in both clouds, so those lists
    // are joined.
    auto a = cloud(5, validPoints({0, 4}), {{{1, 0}, projections({0, 4})}});
    auto b = cloud(3, points({{1, 2, 3, 1, 1, 0}, {0, 0, 1, 0, 1, 1}, {1, 0, 0, 0, 1, 2}}),
                   {{{1, 0}, projections({2})}, {{2, 0}, projections({0, 1})}});
    Matrix4x4 m = Matrix4x4::identity();
    m(0, 0) = m(1, 1) = 2;
    m(2, 2) = 0;  // flattens z: the direction (0, 0, 1) vanishes
    m(0, 3) = 10;
    a->append(b, m);
    EXPECT_EQ(a->trackCount(), 8u);
    EXPECT_EQ(ids(*a->projections(1, 0)), (std::vector<std::uint32_t>{0, 4, 7}));
    EXPECT_EQ(ids(*a->projections(2, 0)), (std::vector<std::uint32_t>{5, 6}));
    const auto& p = a->points()->elements;
    EXPECT_EQ(ids(*a->points()), (std::vector<std::uint32_t>{0, 4, 5, 6, 7}));
    // 2 * 1 + 10 = 12 for x and 2 * 2 = 4 for y; z is multiplied by 0.
    EXPECT_EQ(p[2].coord[0], 12.0f);
    EXPECT_EQ(p[2].coord[1], 4.0f);
    EXPECT_EQ(p[2].coord[2], 0.0f);
    // A direction mapped to zero length cannot be normalised, so it must come out as zeros and not
    // NaN.
    EXPECT_EQ(p[3].coord[0], 0.0f);  // vanished direction
    EXPECT_EQ(p[3].coord[2], 0.0f);
    EXPECT_EQ(p[3].coord[3], 0.0f);
    // The matrix stretches (1, 0, 0) to (2, 0, 0), and normalising brings it back to 1. The shift
    // of 10 must not apply, as w is 0.
    EXPECT_EQ(p[4].coord[0], 1.0f);  // direction stays unit length, translation ignored
    a->append(nullptr, m);
    EXPECT_EQ(a->trackCount(), 8u);
}

TEST(PointCloud, AppendRejectsIdsOutOfRangeWithoutChange) {
    auto a = cloud(2, validPoints({0}), {{{1, 0}, projections({1})}});
    // Id 3 does not fit a cloud with one track.
    auto b = cloud(1, validPoints({3}));
    EXPECT_THROW(a->append(b, Matrix4x4::identity()), std::out_of_range);
    // The ids have to be checked before anything is written, so that a throw leaves track count,
    // points and flag as they were.
    EXPECT_EQ(a->trackCount(), 2u);
    EXPECT_EQ(a->points()->elements.size(), 1u);
    EXPECT_FALSE(a->isModified());
}

TEST(PointCloud, SortByTrackReplacesOnlyHoldersOutOfOrder) {
    auto sorted = cloud(4, validPoints({0, 1}), {{{1, 0}, projections({0, 3})}});
    Listener l(sorted.get());
    const auto before = sorted->pointsHandle();
    sorted->sortByTrack();
    EXPECT_FALSE(sorted->isModified());
    EXPECT_EQ(l.modified, 0);
    // Same holder, not merely equal contents: sorted data must not be copied or replaced.
    EXPECT_EQ(sorted->pointsHandle(), before);

    auto messy = cloud(4, validPoints({3, 1}),
                       {{{1, 0}, projections({0, 3})}, {{2, 0}, projections({2, 0})}});
    // Keeping the old handles shows whether sorting replaced a holder or changed it under other
    // users.
    const auto oldPoints = messy->pointsHandle();
    const auto keptProjections = messy->projectionsHandle(1, 0);
    messy->sortByTrack();
    EXPECT_TRUE(messy->isModified());
    EXPECT_EQ(ids(*oldPoints), (std::vector<std::uint32_t>{3, 1}));  // never sorted in place
    EXPECT_EQ(ids(*messy->points()), (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(ids(*messy->projections(2, 0)), (std::vector<std::uint32_t>{0, 2}));
    // Only the list for key (2, 0) was out of order, so this one keeps its holder although the
    // cloud as a whole was modified.
    EXPECT_EQ(messy->projectionsHandle(1, 0), keptProjections);
}

TEST(QuickSelect, ReturnsTheKthSmallest) {
    struct Case {
        std::vector<float> values;
        std::int64_t k;
        float expected;
    };
    // k counts from 0, so k 2 among 1 to 5 gives 3, and k 4 gives the largest.
    const Case cases[] = {{{5, 1, 4, 2, 3}, 2, 3}, {{5, 1, 4, 2, 3}, 0, 1},
                          {{5, 1, 4, 2, 3}, 4, 5}, {{7}, 0, 7},
                          {{2, 2, 2, 2}, 1, 2},    {{3, -1}, 1, 3}};
    for (const Case& c : cases) {
        // quickSelect takes a mutable pointer and reorders the values, so it works on a copy.
        std::vector<float> v = c.values;
        EXPECT_EQ(quickSelect(v.data(), static_cast<std::int64_t>(v.size()), c.k), c.expected);
    }
}

TEST(QuickSelect, AgreesWithNthElementAndPartitions) {
    // The fixed seed yields the same arrays on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        const int n = 1 + static_cast<int>(rng() % 60);
        std::vector<float> v(n);
        for (float& x : v) {
            x = static_cast<float>(rng() % 10);  // many repeats
        }
        // n is 1 to 60 and k is 0 to n - 1, so k is a valid index even for a single element.
        const std::int64_t k = rng() % n;
        std::vector<float> oracle = v;
        // nth_element puts the kth smallest value at index k, which gives an independent answer to
        // compare with.
        std::nth_element(oracle.begin(), oracle.begin() + k, oracle.end());
        const float got = quickSelect(v.data(), n, k);
        ASSERT_EQ(got, oracle[k]);
        ASSERT_EQ(v[k], got);
        for (std::int64_t i = 0; i < n; ++i) {
            // Checks the array as well as the returned value: nothing before k is larger and
            // nothing after it is smaller. Values equal to the result may stand on either side.
            ASSERT_TRUE(i < k ? v[i] <= got : v[i] >= got);
        }
    }
}

}  // namespace point_cloud_test

}  // namespace orb
