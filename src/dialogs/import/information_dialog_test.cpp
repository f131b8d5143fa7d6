// The information dialog's camera view: one group per frame holding a photo, the EXIF rows and
// their words (shutter, sensor resolution units), no rows without photos, and a sort order that
// keeps rows without a key in one class.

#include "dialogs/import/information_dialog.h"

#include <gtest/gtest.h>

#include <QTreeWidget>

#include <algorithm>

#include "commands/framework/testing/command_doubles.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/depth_maps.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "foundation/testing/test_scratch_directory.h"
#include "gui/models/testing/gui_test_support.h"
#include "gui/panes/workspace_hooks.h"

namespace orb {
namespace information_dialog_test {

using Meta = std::vector<std::pair<std::string, std::string>>;

// A camera of a chunk of three frames with photos in the first and third frames.
struct OneCamera {
    // Builds the scene the camera tests share. The metadata is copied into each photo, so an
    // expected row can be checked in either frame's group.
    explicit OneCamera(const Meta& meta) {
        testing::ensureApplication();
        chunk->addFrame();
        chunk->addFrame();
        chunk->addFrame();
        auto sensor = chunk->addSensor();
        // This size is what the "Resolution" row is expected to show as "5472x3648"; the photos
        // themselves carry only a path and metadata.
        sensor->setSize(5472, 3648, 0);
        camera = chunk->addCamera();
        camera->setLabel("IMG_1");
        camera->setSensor(sensor);
        // Indices 0 and 2 leave the middle frame without a photo. The groups must then read "Frame
        // 1" and "Frame 3", which a running count of groups would get wrong.
        for (const std::size_t i : {0u, 2u}) {
            auto photo = Photo::create();
            photo->setPath("/photos/f" + std::to_string(i) + "/IMG_1.JPG");
            for (const auto& [key, value] : meta) {
                photo->meta()->setValue(key, value);
            }
            // A frame has its own instance of the camera, found by the key they share. The photo
            // goes to plane 0, the plane collectCameraInfo reads.
            chunk->frames()[i]->cameraByKey(camera->key)->setPhoto(photo, 0);
        }
    }
    // The initializer runs before the constructor's body, so the chunk already exists when the
    // first frame is added.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<CameraBase> camera;
};

// Searches the group's direct children and returns the first match. The "<absent>" result keeps a
// row that was left out apart from a row whose value is empty.
std::string valueOf(const InformationDialog::Item& group, const std::string& name) {
    for (const auto& row : group.children) {
        if (row.name == name) {
            return row.value;
        }
    }
    return "<absent>";
}

// Checks the same scene twice: first through the tree the dialog fills, then through the items
// collectCameraInfo returns, where rows can be looked up by name.
TEST(InformationDialog, CameraRowsOfEveryFrameWithAPhoto) {
    OneCamera scene({{"Exif/DateTime", "2024:05:01 10:00:00"},
                     {"Exif/Make", "Maker"},
                     {"Exif/FNumber", "2.8"},
                     {"Exif/ISOSpeedRatings", "200"},
                     {"Exif/ExposureTime", "0.004"},
                     {"Exif/FocalPlaneXResolution", "4000"},
                     {"Exif/FocalPlaneResolutionUnit", "2"}});
    InformationDialog dialog;
    dialog.setCamera(scene.camera);
    EXPECT_EQ(dialog.windowTitle(), "IMG_1");
    QTreeWidget* tree = dialog.treeInfo;
    // An assertion rather than an expectation, because the lines below dereference both top-level
    // items.
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "Frame 1");
    EXPECT_EQ(tree->topLevelItem(1)->text(0), "Frame 3");
    EXPECT_TRUE(tree->topLevelItem(0)->font(0).bold());
    EXPECT_TRUE(tree->topLevelItem(0)->isExpanded());
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(1), "/photos/f0/IMG_1.JPG");

    std::vector<InformationDialog::Item> items;
    collectCameraInfo(scene.camera, items);
    ASSERT_EQ(items.size(), 2u);
    const auto& g = items[0];
    EXPECT_EQ(valueOf(g, "Resolution"), "5472x3648");
    EXPECT_EQ(valueOf(g, "Date & time"), "2024:05:01 10:00:00");
    EXPECT_EQ(valueOf(g, "Make"), "Maker");
    // No "Exif/Model" was set, so the row must be missing rather than present with an empty text.
    EXPECT_EQ(valueOf(g, "Model"), "<absent>");
    EXPECT_EQ(valueOf(g, "F-stop"), "F/2.8");
    EXPECT_EQ(valueOf(g, "ISO"), "200");
    // 0.004 s is not above 0.6 s, so the reciprocal is shown: 1 / 0.004 = 250.
    EXPECT_EQ(valueOf(g, "Shutter"), "1/250");
    // EXIF resolution unit 2 is the inch, and the row is per millimetre: 4000 / 25.4 = 157.48.
    EXPECT_EQ(valueOf(g, "Sensor X res"), "157.48");
    EXPECT_EQ(valueOf(g, "Sensor Y res"), "<absent>");
}

TEST(InformationDialog, ShutterAndResolutionWords) {
    struct Case {
        Meta meta;
        std::string row, value;
    };
    // Unit 3 is the centimetre, so 1000 becomes 1000 / 10 = 100 per millimetre, while a resolution
    // without a unit is shown as stored. With both dates present, "Exif/DateTimeOriginal" wins
    // over "Exif/DateTime".
    const Case cases[] = {
        {{{"Exif/ExposureTime", "2.5"}}, "Shutter", "2.5"},
        {{{"Exif/ExposureTime", "0.6"}}, "Shutter", "0.6"},  // its float lies above 0.6
        {{{"Exif/ExposureTime", "0"}}, "Shutter", "0"},      // no "1/inf"
        {{{"Exif/ExposureTime", "-1"}}, "Shutter", "-1"},
        {{{"Exif/FocalPlaneXResolution", "1000"}, {"Exif/FocalPlaneResolutionUnit", "3"}},
         "Sensor X res",
         "100"},
        {{{"Exif/FocalPlaneYResolution", "300"}}, "Sensor Y res", "300"},
        {{{"Exif/DateTimeOriginal", "a"}, {"Exif/DateTime", "b"}}, "Date & time", "a"},
    };
    // A new scene per case keeps the keys of one case from reaching the next. The first metadata
    // key is printed to tell which case failed.
    for (const Case& c : cases) {
        OneCamera scene(c.meta);
        std::vector<InformationDialog::Item> items;
        collectCameraInfo(scene.camera, items);
        // Stops the test before items[0] would index an empty vector.
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(valueOf(items[0], c.row), c.value) << c.meta.front().first;
    }
}

// Covers both ways of having nothing to show: a camera with a label but no photo, and a null
// camera. The title must stay "Information", so the label "empty" may not be taken over without
// rows.
TEST(InformationDialog, ACameraWithoutPhotosShowsNothing) {
    testing::ensureApplication();
    auto chunk = Chunk::create();
    chunk->addFrame();
    auto camera = chunk->addCamera();
    camera->setLabel("empty");
    InformationDialog dialog;
    dialog.setCamera(camera);
    dialog.setCamera(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Information");
    EXPECT_EQ(dialog.treeInfo->topLevelItemCount(), 0);
}

// Rows without a key are one class after the keyed ones, so std::sort's strict weak ordering
// holds: sorting a mix gives the keyed rows in order and then the others.
TEST(InformationDialog, RowsWithoutAKeySortAfterTheOthers) {
    testing::ensureApplication();
    QTreeWidget tree;
    tree.setColumnCount(2);
    // Keyless rows stand between keyed ones, so the sort has to compare across both classes and
    // not merely keep the insertion order.
    const QVariant keys[] = {QVariant(0.5), QVariant(), QVariant(0.1), QVariant(), QVariant(0.3)};
    for (const QVariant& key : keys) {
        // Constructing the row with the tree as its parent inserts it and hands it to the tree,
        // which deletes it.
        auto* row = new InformationDialog::TreeItem(&tree);
        // The key goes into column 1, the column sorted below; column 0 only carries the text by
        // which the resulting order is read.
        row->setData(1, Qt::UserRole, key);
        row->setText(0, key.isValid() ? key.toString() : QStringLiteral("none"));
    }
    tree.sortItems(1, Qt::AscendingOrder);
    QStringList order;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        order << tree.topLevelItem(i)->text(0);
    }
    EXPECT_EQ(order, (QStringList{"0.1", "0.3", "0.5", "none", "none"}));
    // Irreflexive and asymmetric on every pair.
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        // The inner loop starts at 0, so pairs of two keyless rows, mixed pairs and a row with
        // itself are all compared.
        for (int j = 0; j < tree.topLevelItemCount(); ++j) {
            const QTreeWidgetItem& a = *tree.topLevelItem(i);
            const QTreeWidgetItem& b = *tree.topLevelItem(j);
            EXPECT_FALSE(a < b && b < a);
        }
        EXPECT_FALSE(*tree.topLevelItem(i) < *tree.topLevelItem(i));
    }
}

// Records the cameras the dialog asks to open.
class RecordingHooks : public WorkspaceHooks {
  public:
    // Keys in the order of the calls, so a test can check both how often and for which camera the
    // dialog asked.
    std::vector<EntityKey> opened;
    void openCameraView(const std::shared_ptr<CameraBase>& camera) override {
        opened.push_back(camera->key);
    }
};

// Unaligned cameras: every one listed without an error and no "Total"; a camera row opens its
// camera, the group row nothing.
TEST(InformationDialog, MarkerOnUnalignedCamerasListsThemWithoutErrors) {
    testing::ensureApplication();
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto marker = chunk->addMarker();
    marker->setLabel("target 1");
    for (const char* label : {"IMG_10", "IMG_2"}) {
        auto camera = chunk->addCamera();
        camera->setLabel(label);
        // The projection is set on this frame's instances of marker and camera, both looked up by
        // key. The cameras are never aligned, so no reprojection error can be computed for them.
        frame->markerByKey(marker->key)
            ->setProjection(*frame->cameraByKey(camera->key), MarkerProjection{{10, 20}, true}, 0);
    }
    chunk->addCamera()->setLabel("IMG_3");  // no projection: not listed
    auto hooks = std::make_shared<RecordingHooks>();
    // The former hooks are kept so that they can be put back at the end of the test.
    const auto previous = installWorkspaceHooks(hooks);
    {
        // The inner scope destroys the dialog while the recording hooks are still installed.
        InformationDialog dialog;
        dialog.setMarker(marker);
        EXPECT_EQ(dialog.windowTitle(), "target 1");
        ASSERT_EQ(dialog.treeInfo->topLevelItemCount(), 1);
        QTreeWidgetItem* errors = dialog.treeInfo->topLevelItem(0);
        EXPECT_EQ(errors->text(0), "Errors");
        // Exactly two rows also proves that IMG_3, which has no projection, was left out.
        ASSERT_EQ(errors->childCount(), 2);  // no "Total"
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(errors->child(i)->text(1), "");
        }
        EXPECT_TRUE(dialog.treeInfo->isSortingEnabled());
        // Emitting the signal directly exercises the dialog's slot without depending on the
        // platform's activation gesture. The group row stands for no camera, so nothing may be
        // opened.
        Q_EMIT dialog.treeInfo->itemActivated(errors, 0);
        EXPECT_TRUE(hooks->opened.empty());
        Q_EMIT dialog.treeInfo->itemActivated(errors->child(0), 0);
        ASSERT_EQ(hooks->opened.size(), 1u);
        // The row stores its camera's key in column 0 under Qt::UserRole + 1, apart from the sort
        // key in Qt::UserRole. Comparing with the row's own data keeps the check independent of
        // which camera is sorted first.
        EXPECT_EQ(hooks->opened[0], errors->child(0)->data(0, Qt::UserRole + 1).toUInt());
    }
    installWorkspaceHooks(previous);
}

// The chunk view: the catalogue of the current frame, collected behind the progress dialog,
// shown as bold expanded sections with their rows; the title is the chunk's label.
TEST(InformationDialog, ChunkShowsTheCatalogueOfTheCurrentFrame) {
    testing::ensureApplication();
    auto chunk = Chunk::create();
    chunk->setLabel("Survey");
    chunk->addFrame();
    chunk->addCamera();
    chunk->addCamera();
    auto dense = std::make_shared<DenseCloud>();
    // This stored value is what the "Quality" row at the end of the test is derived from: "2" must
    // be shown as "High".
    dense->meta()->setValue("dense_cloud/depth_downscale", "2");
    chunk->currentFrame()->setDenseCloud(dense);

    InformationDialog dialog;
    // setChunk returns only after the collection has ended, so the tree can be examined at once.
    ASSERT_TRUE(dialog.setChunk(chunk));
    EXPECT_EQ(dialog.windowTitle(), "Survey");
    QTreeWidget* tree = dialog.treeInfo;
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    QTreeWidgetItem* general = tree->topLevelItem(0);
    EXPECT_EQ(general->text(0), "General");
    EXPECT_TRUE(general->font(0).bold());
    EXPECT_TRUE(general->isExpanded());
    // Only the first row is of interest here, so further rows in "General" do not break the test.
    ASSERT_GE(general->childCount(), 1);
    EXPECT_EQ(general->child(0)->text(0), "Cameras");
    EXPECT_EQ(general->child(0)->text(1), "2");
    QTreeWidgetItem* cloud = tree->topLevelItem(1);
    EXPECT_EQ(cloud->text(0), "Dense Point Cloud");
    ASSERT_EQ(cloud->childCount(), 2);
    // A group inside a group: the parameters form a child row of the cloud's section, and their
    // values lie one level deeper.
    EXPECT_EQ(cloud->child(1)->text(0), "Reconstruction parameters");
    ASSERT_EQ(cloud->child(1)->childCount(), 1);
    EXPECT_EQ(cloud->child(1)->child(0)->text(0), "Quality");
    EXPECT_EQ(cloud->child(1)->child(0)->text(1), "High");
}

// No chunk or no frame: nothing to show, silently. A component that cannot be read: the error
// is reported, nothing is shown and the title stays.
TEST(InformationDialog, ChunkWithoutFrameOrUnreadableShowsNothing) {
    testing::ensureApplication();
    // Stands in for the real command dialogs and records reported errors, so the test can count
    // them.
    auto scripted = std::make_shared<testing::ScriptedDialogs>();
    const auto previous = installCommandDialogs(scripted);
    InformationDialog none;
    EXPECT_FALSE(none.setChunk(nullptr));
    // A chunk just created has no frame, hence no current frame either; like the null chunk, this
    // returns false without an error.
    EXPECT_FALSE(none.setChunk(Chunk::create()));
    EXPECT_TRUE(scripted->errors.empty());

    const ScratchDirectory dir;
    auto chunk = Chunk::create();
    chunk->setLabel("Broken");
    chunk->addFrame();
    // The archive is never written to the scratch directory, so collecting the depth maps'
    // information has to fail.
    chunk->currentFrame()->setDepthMaps(std::make_shared<DepthMaps>(dir / "missing.zip"));
    InformationDialog broken;
    EXPECT_FALSE(broken.setChunk(chunk));
    // Restored before the assertion below, since a failing ASSERT leaves the test at once and
    // would skip it.
    installCommandDialogs(previous);
    ASSERT_EQ(scripted->errors.size(), 1u);
    EXPECT_NE(scripted->errors[0].find("missing.zip"), std::string::npos) << scripted->errors[0];
    EXPECT_EQ(broken.windowTitle(), "Information");
    EXPECT_EQ(broken.treeInfo->topLevelItemCount(), 0);
}

}  // namespace information_dialog_test
}  // namespace orb
