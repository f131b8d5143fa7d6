// The matches dialog: the shared tie point counts of a small frame built here (a damaged track id
// ignored), the list's orders, the drawing's lines and their colours on a grabbed image, a camera
// without a sensor drawn without lines, and the picture fit.

#include "dialogs/import/matches_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>
#include <QTreeWidget>

#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "gui/models/testing/gui_test_support.h"

namespace orb {
namespace matches_dialog_test {

// Gives each track its own x, 25, 40 and 55 for tracks 1, 2 and 3, so that the lines do not cover
// each other, at half the height of the 100x100 sensor. Callers must pass the ids in ascending
// order, since setCameras pairs the lists by merging.
std::shared_ptr<PointCloud::Projections> projectionsOf(std::vector<std::uint32_t> tracks) {
    auto holder = std::make_shared<PointCloud::Projections>();
    for (const std::uint32_t t : tracks) {
        PointCloud::Projection p;
        p.coord[0] = 10.0f + static_cast<float>(t) * 15.0f;
        p.coord[1] = 50.0f;
        p.track_id = t;
        holder->elements.push_back(p);
    }
    return holder;
}

// Photos IMG10, IMG2, IMG3, IMG4: IMG10 and IMG2 share tracks 1, 2, 3, IMG10 and IMG3 track 3,
// IMG4 shares nothing; track 2 has no valid point. IMG10 also names track 99 of 5 (damaged).
struct Scene3 {
    explicit Scene3(bool withSensor = true) {
        // Qt widgets need an application object before the first one is constructed.
        testing::ensureApplication();
        std::shared_ptr<Sensor> sensor = chunk->addSensor();
        sensor->setSize(100, 100, 0);
        const char* labels[] = {"IMG10", "IMG2", "IMG3", "IMG4"};
        for (const char* label : labels) {
            auto base = chunk->addCamera();
            base->setLabel(label);
            if (withSensor) {
                base->setSensor(sensor);
            }
            keys.push_back(base->key);
        }
        frame = chunk->currentFrame();
        auto cloud = std::make_shared<PointCloud>();
        auto tracks = std::make_shared<PointCloud::Tracks>();
        // Five tracks make ids 0 to 4 valid, which puts 99 out of range.
        tracks->elements.resize(5);
        cloud->setTracks(tracks);
        auto points = std::make_shared<PointCloud::Points>();
        for (const std::uint32_t t : {1u, 2u, 3u}) {
            PointCloud::Point p;
            p.track_id = t;
            // Track 2 has a point, but without the valid flag, so it counts in the total and not
            // among the valid.
            p.flags = t == 2 ? 0 : PointCloud::Point::kValid;
            points->elements.push_back(p);
        }
        cloud->setPoints(points);
        // The first camera is the reference in these tests. Its id 99 would index past the five
        // marks if countMatches did not check it.
        cloud->setProjections(keys[0], projectionsOf({1, 2, 3, 99}), 0);
        cloud->setProjections(keys[1], projectionsOf({0, 1, 2, 3}), 0);
        cloud->setProjections(keys[2], projectionsOf({3}), 0);
        // Track 4 exists but is not seen by the reference, so this photo must not appear in the
        // list.
        cloud->setProjections(keys[3], projectionsOf({4}), 0);
        frame->setPointCloud(cloud);
    }
    // The chunk must be declared before the frame, whose initializer calls it.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::vector<EntityKey> keys;
};

TEST(MatchesDialog, CountsTheSharedTiePointsAndIgnoresDamagedTrackIds) {
    Scene3 scene;
    const auto rows = countMatches(*scene.frame, *scene.frame->pointCloud(),
                                   *scene.frame->cameraByKey(scene.keys[0]));
    // The rows come in key order here; sorting by count is left to the list widget.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].label, "IMG2");
    // This photo has four projections, but its track 0 is not seen by the reference, leaving three
    // shared tracks.
    EXPECT_EQ(rows[0].total, 3);
    EXPECT_EQ(rows[0].valid, 2);
    EXPECT_EQ(rows[1].label, "IMG3");
    EXPECT_EQ(rows[1].total, 1);
    EXPECT_EQ(rows[1].valid, 1);
    // A cloud without tracks lists nothing rather than marking past its end.
    auto bare = std::make_shared<PointCloud>();
    // Both photos share ids 0 and 7, so the empty result comes from the missing tracks and not
    // from a lack of common ids.
    bare->setProjections(scene.keys[0], projectionsOf({0, 7}), 0);
    bare->setProjections(scene.keys[1], projectionsOf({0, 7}), 0);
    EXPECT_TRUE(
        countMatches(*scene.frame, *bare, *scene.frame->cameraByKey(scene.keys[0])).empty());
}

QImage grabView(MatchesDialog& dialog) {
    dialog.matchesView->resize(400, 300);
    // The fixed size makes the drawing independent of the dialog's layout, and RGB32 gives opaque
    // pixels that compare equal to qRgb values.
    return dialog.matchesView->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

int countColour(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Exact comparison works because paintEvent does not turn on antialiasing, so lines
            // keep their pure pen colour.
            n += image.pixel(x, y) == colour ? 1 : 0;
        }
    }
    return n;
}

TEST(MatchesDialog, ListsThePhotosAndDrawsTheChosenPairsMatches) {
    Scene3 scene;
    MatchesDialog dialog(nullptr, scene.chunk);
    // Chosen before show, when no slot is connected yet; show() then fills the list.
    dialog.selectCamera(scene.keys[0]);
    dialog.show();
    QTreeWidget* list = dialog.matchList;
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "IMG2");  // most matches first
    EXPECT_EQ(list->topLevelItem(0)->text(1), "3");
    // Invalid is total minus valid: 3 - 2.
    EXPECT_EQ(list->topLevelItem(0)->text(3), "1");
    list->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "IMG2");  // 2 before 10... and 3 after 2
    EXPECT_EQ(list->topLevelItem(1)->text(0), "IMG3");

    const QRect row = list->visualItemRect(list->topLevelItem(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    // The shared tracks are 1, 2 and 3 in that order, and the 0 belongs to track 2.
    ASSERT_EQ(dialog.matchesView->validFlags, (std::vector<std::uint8_t>{1, 0, 1}));
    const int loads = dialog.matchesView->imageLoads;
    const QImage drawn = grabView(dialog);
    EXPECT_GT(countColour(drawn, qRgb(0, 0, 255)), 0);
    EXPECT_GT(countColour(drawn, qRgb(255, 0, 0)), 0);
    EXPECT_GT(countColour(drawn, qRgb(255, 255, 255)), 0);  // no photos: white pictures

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->topLevelItem(1)).center());
    EXPECT_EQ(dialog.matchesView->validFlags, (std::vector<std::uint8_t>{1}));
    // The reference camera is the same object in both calls, so its picture is kept and only one
    // more load is counted.
    EXPECT_EQ(dialog.matchesView->imageLoads, loads + 1);  // only the lower picture reloaded
}

TEST(MatchesDialog, ACameraWithoutASensorIsDrawnWithoutLines) {
    Scene3 scene(false);
    MatchesDialog dialog(nullptr, scene.chunk);
    dialog.show();
    ASSERT_GT(dialog.matchList->topLevelItemCount(), 0);
    dialog.matchList->setCurrentItem(dialog.matchList->topLevelItem(0));
    // Matches were found, so the missing lines below are due to the missing sensor size and not to
    // an empty pair.
    ASSERT_FALSE(dialog.matchesView->validFlags.empty());
    const QImage drawn = grabView(dialog);
    EXPECT_EQ(countColour(drawn, qRgb(0, 0, 255)), 0);
    EXPECT_EQ(countColour(drawn, qRgb(255, 0, 0)), 0);
    EXPECT_GT(countColour(drawn, qRgb(255, 255, 255)), 0);
}

TEST(MatchesDialog, FitsPicturesWithoutEnlargingThem) {
    struct Case {
        int w, h, mode;
        QRect expected;
    };
    // Columns run from 0 to 299 and rows from 0 to 199, so the centre is column 149 and row 99.
    // The 100x50 cases keep their size although 300x150 would fit.
    const QRect area(0, 0, 300, 200);
    const Case cases[] = {
        {4000, 3000, 1, QRect(149 - 133, 0, 266, 199)},
        {100, 50, 1, QRect(149 - 50, 0, 100, 50)},
        {100, 50, 0, QRect(QPoint(99, 149), QPoint(198, 198))},
        {100, 50, 2, QRect(99, 99 - 25, 100, 50)},
        {0, 50, 1, QRect()},
        {100, 0, 0, QRect()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fitMatchesRect(area, c.w, c.h, c.mode), c.expected) << c.w << "x" << c.h;
    }
    // An empty area is returned before the image size is looked at.
    EXPECT_EQ(fitMatchesRect(QRect(), 10, 10, 0), QRect());
}

}  // namespace matches_dialog_test
}  // namespace orb
