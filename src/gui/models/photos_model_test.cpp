/*
 * Drives the photos model and its selection model against a real document built by the shared
 * fixture, and checks what a view would read from them. Cameras are created in the chunk, a model
 * is put on top, and the rows come either from a direct refresh() or from a document signal
 * followed by drainEvents(), which lets the deferred update run. Several tests check before and
 * after draining, because the difference between immediate and deferred effects is part of the
 * contract. A model checker, where attached, collects failures that are read at the end. The log
 * sink and the dropped-files handler are program-wide, so the tests that install them also put
 * them back.
 */
#include "gui/models/photos_model.h"

#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include "document/components/depth_maps.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"
#include "foundation/log.h"
#include "gui/models/icon_set.h"
#include "gui/models/testing/model_fixture.h"

namespace orb {
namespace photos_model_test {

using testing::drainEvents;
using testing::ModelChecker;
using P = ItemModelPhotos;

// Collects the error log's lines for the test's lifetime.
class ErrorLines : public LogSink {
  public:
    // Keeps error-stream lines alone. The view is turned into an owned string, since the caller's
    // text need not outlive the call.
    void write(LogStream stream, std::string_view text) override {
        if (stream == LogStream::err) {
            lines.emplace_back(text);
        }
    }
    std::vector<std::string> lines;
};

// Adds two shortcuts to the shared fixture, which supplies the workspace, scene and chunk the
// tests change.
class PhotosModel : public testing::ModelFixture {
  protected:
    // Builds a camera in two steps: the chunk-level camera carries the label, then the photo with
    // its metadata goes to the current frame's camera of the same key. The chunk-level camera is
    // returned because key, enabled state, transform and selection are set through it. With an
    // empty `meta` the camera still has a photo.
    std::shared_ptr<CameraBase> addCamera(const char* label,
                                          std::vector<std::pair<const char*, const char*>> meta) {
        auto base = chunk->addCamera();
        base->setLabel(label);
        auto photo = Photo::create();
        for (const auto& [key, value] : meta) {
            photo->meta()->setValue(key, value);
        }
        chunk->currentFrame()->cameraByKey(base->key)->setPhoto(photo, 0);
        return base;
    }
    // Reads through index() as a view does, so a column out of range yields an invalid index and
    // data() must answer it with an empty variant.
    QVariant cell(const P& model, int row, int column, int role = Qt::DisplayRole) {
        return model.data(model.index(row, column), role);
    }
};

TEST_F(PhotosModel, MetadataColumnsByRole) {
    auto a = addCamera("a", {{"Exif/FNumber", "2.8"},
                             {"Exif/ExposureTime", "0.004"},
                             {"Exif/FocalPlaneXResolution", "4000"},
                             {"Exif/FocalPlaneYResolution", "0"},
                             {"Exif/FocalPlaneResolutionUnit", "2"},
                             {"Exif/DateTime", "2020:01:01 10:00:00"},
                             {"Exif/ISOSpeedRatings", "200"},
                             {"Image/Quality", "0.75"}});
    // Has both date tags, so the table can show that the original date wins ("orig", not "later").
    // It has no F-number, which must give an empty variant rather than a bare "F/".
    auto b = addCamera("b", {{"Exif/ExposureTime", "0.6"},
                             {"Exif/FocalPlaneXResolution", "1000"},
                             {"Exif/FocalPlaneResolutionUnit", "3"},
                             {"Exif/DateTimeOriginal", "orig"},
                             {"Exif/DateTime", "later"},
                             {"Exif/FocalLength", "4.5"}});
    auto c = addCamera("c", {{"Exif/ExposureTime", "0.5"}, {"Exif/FocalLength", "35"}});
    b->setEnabled(false);
    c->setTransform(Matrix4x4::identity());
    P model;
    // Attached before the first refresh, so it is already there when the rows are first filled.
    ModelChecker checker(&model);
    model.refresh();
    ASSERT_EQ(model.rowCount(), 3);
    struct Case {
        int row, column, role;
        QVariant expected;
    };
    // Worked values: 4000 pixels per inch (unit 2) / 25.4 = 157.48 per mm, and 1000 per centimetre
    // (unit 3) / 10 = 100. An exposure of 0.004 s reads as 1/250 and 0.5 s as 1/2, while 0.6 s
    // stays decimal. Rows follow the order of creation: 0 is a, 1 is b, 2 is c.
    const Case cases[] = {
        {0, 0, Qt::DisplayRole, QString("a")},
        {0, 0, Qt::EditRole, QString("a")},
        {0, 1, Qt::DisplayRole, QString("0x0")},  // no sensor
        {0, 2, Qt::DisplayRole, QString()},
        {0, 3, Qt::DisplayRole, QVariant(0.75f)},
        {0, 4, Qt::DisplayRole, QString("2020:01:01 10:00:00")},
        {1, 4, Qt::DisplayRole, QString("orig")},
        {2, 4, Qt::DisplayRole, QString()},
        {0, 8, Qt::DisplayRole, QString("F/2.8")},
        {1, 8, Qt::DisplayRole, QVariant()},
        {0, 9, Qt::DisplayRole, QString("200")},
        {0, 10, Qt::DisplayRole, QString("1/250")},
        {1, 10, Qt::DisplayRole, QString("0.6")},
        {2, 10, Qt::DisplayRole, QString("1/2")},
        {0, 12, Qt::DisplayRole, QString("157.48")},
        {1, 12, Qt::DisplayRole, QString("100")},
        {0, 13, Qt::DisplayRole, QVariant()},  // resolution 0
        {2, 12, Qt::DisplayRole, QVariant()},  // absent
        {0, 3, Qt::EditRole, QVariant()},
        {0, P::CameraKeyRole, P::CameraKeyRole, QVariant()},  // column out of range
        {0, 5, P::CameraKeyRole, QVariant::fromValue(uint(a->key))},
        {0, 0, P::CameraStatusRole, 0},
        {1, 0, P::CameraStatusRole, int(P::kStatusDisabled)},
        {2, 0, P::CameraStatusRole, int(P::kStatusAligned)},
        {0, 0, Qt::ToolTipRole, QVariant()},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(cell(model, k.row, k.column, k.role), k.expected)
            << "row " << k.row << " column " << k.column << " role " << k.role;
    }
    EXPECT_EQ(model.headerData(7, Qt::Horizontal, Qt::DisplayRole).toString(), "Focal length");
    EXPECT_FALSE(model.headerData(14, Qt::Horizontal, Qt::DisplayRole).isValid());
    // Row 3 is one past the last of three rows; the result is the key with all bits set.
    EXPECT_EQ(model.cameraKeyAt(3), EntityKey(-1));
    EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);
    EXPECT_TRUE(model.flags(QModelIndex()) & Qt::ItemIsDropEnabled);
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsDragEnabled);
    // Sorting: texts compare naturally ("4.5" before "35"); a missing value (text) before numbers.
    model.sort(7, Qt::AscendingOrder);
    EXPECT_EQ(cell(model, 0, 0).toString(), "a");
    EXPECT_EQ(cell(model, 1, 0).toString(), "b");
    EXPECT_EQ(cell(model, 2, 0).toString(), "c");
    model.sort(2, Qt::DescendingOrder);
    EXPECT_EQ(cell(model, 0, 0).toString(), "c") << "aligned first when descending";
    // The descending sort put c in row 0, so the edit must reach c through the sorted rows, not
    // the camera created first.
    EXPECT_TRUE(model.setData(model.index(0, 0), QString("renamed"), Qt::EditRole));
    EXPECT_EQ(c->label(), "renamed");
    // A role other than EditRole is accepted with true but leaves the label alone.
    EXPECT_TRUE(model.setData(model.index(0, 0), QString("x"), Qt::DisplayRole));
    EXPECT_EQ(c->label(), "renamed");
    // Lets the update scheduled by the rename run, so the checker covers that refresh too.
    drainEvents();
    EXPECT_TRUE(checker.failures().isEmpty()) << checker.failures().join('\n').toStdString();
}

TEST_F(PhotosModel, FiltersAndDocumentChanges) {
    auto a = addCamera("a", {});
    auto b = addCamera("b", {});
    auto c = addCamera("c", {});
    P model;
    ModelChecker checker(&model);
    drainEvents();
    // No refresh() here: the rows must arrive through the scene's signal and the zero-delay timer,
    // which fires only when events are processed.
    scene->notifyWorkspaceLoaded();
    drainEvents();
    EXPECT_EQ(model.rowCount(), 3);
    // Filters act at once, so the row count is checked without draining.
    model.setCameraFilter({a->key, c->key});
    EXPECT_TRUE(model.cameraFilterActive());
    EXPECT_EQ(model.rowCount(), 2);
    // Attached after the first filter call, so that only a reset caused by the repeated call would
    // be counted.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setCameraFilter({a->key, c->key});
    EXPECT_EQ(resets.count(), 0) << "the same filter again changes nothing";
    model.resetCameraFilter();
    EXPECT_EQ(model.rowCount(), 3);
    chunk->removeCamera(b->key);
    EXPECT_EQ(model.rowCount(), 3) << "until the deferred refresh";
    // Row 1 still stands for the removed b. Its key no longer leads to a camera in the document,
    // so the cell reads as empty text although this test still holds the object.
    EXPECT_EQ(cell(model, 1, 0).toString(), "");
    drainEvents();
    EXPECT_EQ(model.rowCount(), 2);
    workspace->removeChunk(chunk->key());
    drainEvents();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(checker.failures().isEmpty()) << checker.failures().join('\n').toStdString();
}

// Depth maps that cannot be read: the status bits and the sort still answer, and the model keeps
// refreshing afterwards.
TEST_F(PhotosModel, UnreadableDepthMapsNeverStopTheModel) {
    addCamera("a", {});
    addCamera("b", {});
    auto frame = chunk->currentFrame();
    frame->setDepthMaps(std::make_shared<DepthMaps>("/nonexistent/depth_maps/depth_maps.zip"));
    // Both preconditions matter: the frame reports depth maps, yet loading them throws. Without
    // either, the model would never meet the failure this test is about.
    ASSERT_TRUE(frame->hasDepthMaps());
    EXPECT_ANY_THROW(frame->depthMaps()) << "the fixture's archive must fail to load";
    auto errors = std::make_shared<ErrorLines>();
    const auto previous = installLogSink(errors);
    P model;
    ModelChecker checker(&model);
    drainEvents();
    scene->notifyWorkspaceLoaded();
    // Filter and sort are set while the update is still pending, so the drained refresh runs with
    // both in place.
    model.setMarkerFilter({});
    model.sort(0, Qt::AscendingOrder);
    drainEvents();
    ASSERT_EQ(model.rowCount(), 2);
    // Zero means the depth map bit (2) stays unset when the archive cannot be read, and no other
    // bit is raised in its place.
    EXPECT_EQ(cell(model, 0, 0, P::CameraStatusRole), QVariant(0));
    chunk->addCamera()->setLabel("c");
    drainEvents();
    EXPECT_EQ(model.rowCount(), 3) << "a failed refresh must not stop later ones";
    EXPECT_TRUE(checker.failures().isEmpty()) << checker.failures().join('\n').toStdString();
    installLogSink(previous);
    // Fatal on purpose: front() on an empty vector is undefined. The shared pointer keeps the
    // collected lines readable after the sink is replaced.
    ASSERT_FALSE(errors->lines.empty());
    EXPECT_EQ(errors->lines.front(),
              "Error: Can't read project: /nonexistent/depth_maps/depth_maps.zip\n");
}

// With the marker filter active, cameras with a placed projection of a counted marker come first
// in both orders; the rest follow.
TEST_F(PhotosModel, MarkerFilterGroupsTheRows) {
    auto a = addCamera("a", {});
    auto b = addCamera("b", {});
    auto c = addCamera("c", {});
    auto counted = chunk->addMarker();
    auto ignored = chunk->addMarker();
    auto frame = chunk->currentFrame();
    // The flag in the projection decides the status bit: true gives pinned (8) for b, false gives
    // placed (4) for c. Camera a is seen only by the marker outside the filter.
    frame->markerByKey(counted->key)->setProjectionByKey(b->key, {{10, 10}, true}, 0);
    frame->markerByKey(counted->key)->setProjectionByKey(c->key, {{10, 10}, false}, 0);
    frame->markerByKey(ignored->key)->setProjectionByKey(a->key, {{10, 10}, false}, 0);
    P model;
    model.refresh();
    model.setMarkerFilter({counted->key});
    // 12 is placed 4 | pinned 8. Before any sort row 0 is still a, and its projection of the
    // ignored marker must not count.
    EXPECT_EQ(cell(model, 0, 0, P::CameraStatusRole).toInt() & 12, 0);
    // Reads the labels in row order at the time of the call, so the same lambda serves after each
    // sort.
    const auto labels = [&] {
        QStringList out;
        for (int row = 0; row < model.rowCount(); ++row) {
            out << cell(model, row, 0).toString();
        }
        return out;
    };
    model.sort(0, Qt::AscendingOrder);
    // Plain label order would be a, b, c. Camera a goes last because it has no projection of the
    // counted marker; b and c are sorted within their group.
    EXPECT_EQ(labels(), (QStringList{"b", "c", "a"}));
    model.sort(0, Qt::DescendingOrder);
    // The order flips only inside the group: c before b, with a still last.
    EXPECT_EQ(labels(), (QStringList{"c", "b", "a"}));
    // Compared exactly, not masked: placed and pinned exclude one another here, and neither camera
    // gets the projects or aligned bit.
    EXPECT_EQ(cell(model, 0, 0, P::CameraStatusRole).toInt(), int(P::kStatusMarkerPlaced));
    EXPECT_EQ(cell(model, 1, 0, P::CameraStatusRole).toInt(), int(P::kStatusMarkerPinned));
    model.resetMarkerFilter();
    // The chosen column and direction outlive the filter, so the rows stay in descending label
    // order.
    EXPECT_EQ(labels(), (QStringList{"c", "b", "a"}));
}

// Thumbnails loaded for one camera: a pixmap of their own colour; others not loaded yet.
class FakeThumbnails : public ThumbnailProvider {
  public:
    // Only records the request and loads nothing; the test emits thumbnailLoaded itself when it
    // wants the model to react.
    void request(EntityKey camera, EntityKey frame) override {
        requests.push_back({camera, frame});
    }
    QPixmap thumbnail(EntityKey camera, EntityKey) const override {
        return camera == loaded ? photo : QPixmap();
    }
    QPixmap mask(EntityKey camera, EntityKey) const override {
        return camera == loaded ? maskPixmap : QPixmap();
    }
    std::vector<std::pair<EntityKey, EntityKey>> requests;
    // The one camera that has pixmaps. Other keys get a null pixmap, which the provider contract
    // defines as not loaded yet.
    EntityKey loaded = 0;
    // Made once and handed out as copies. Copies of a QPixmap share its cache key, which lets the
    // test tell by key which pixmap the model returned.
    QPixmap photo = solid(Qt::green), maskPixmap = solid(Qt::black);

  private:
    static QPixmap solid(Qt::GlobalColor c) {
        // A new pixmap has undefined content until it is filled.
        QPixmap p(3, 3);
        p.fill(c);
        return p;
    }
};

TEST_F(PhotosModel, IconViewShowsThumbnails) {
    // The icons are told apart by cache key, which copies of a QIcon keep, so the pictures
    // themselves do not matter.
    const QIcon emptyIcon = QIcon(QPixmap(1, 1));
    const QIcon enabledIcon = QIcon(QPixmap(2, 2));
    const QIcon tickIcon = QIcon(QPixmap(4, 4));
    setModelIcon("empty.png", emptyIcon);
    setModelIcon("photo_enabled.png", enabledIcon);
    setModelIcon("tick.png", tickIcon);
    auto a = addCamera("a", {});
    auto b = addCamera("b", {});
    b->setTransform(Matrix4x4::identity());
    P model;
    // Not deleted here: the model owns the provider once it is installed, and this pointer is
    // valid only as long as the model keeps it.
    auto* thumbnails = new FakeThumbnails;
    thumbnails->loaded = a->key;
    model.setThumbnailProvider(thumbnails);
    model.refresh();
    const auto decoration = [&](int row, int column) {
        return model.data(model.index(row, column), Qt::DecorationRole);
    };
    // Although a's thumbnail is already loaded, the details view must show the state icon.
    EXPECT_EQ(decoration(0, 0).value<QIcon>().cacheKey(), enabledIcon.cacheKey()) << "details view";
    EXPECT_FALSE(decoration(0, 2).isValid()) << "not aligned: no tick";
    EXPECT_EQ(decoration(1, 2).value<QIcon>().cacheKey(), tickIcon.cacheKey());
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setIconMode(true);
    EXPECT_EQ(changed.count(), 1);
    model.setIconMode(true);
    EXPECT_EQ(changed.count(), 1) << "the same mode again changes nothing";
    EXPECT_EQ(decoration(0, 0).value<QPixmap>().cacheKey(), thumbnails->photo.cacheKey());
    EXPECT_EQ(decoration(1, 0).value<QIcon>().cacheKey(), emptyIcon.cacheKey()) << "not loaded";
    model.setShowMasks(true);
    EXPECT_EQ(decoration(0, 0).value<QPixmap>().cacheKey(), thumbnails->maskPixmap.cacheKey());
    model.requestThumbnail(model.index(1, 0));
    ASSERT_EQ(thumbnails->requests.size(), 1u);
    EXPECT_EQ(thumbnails->requests[0], (std::pair{b->key, chunk->currentFrame()->key}));
    // Drops the signals of the mode and mask changes, so the next count belongs to the loaded
    // thumbnail alone.
    changed.clear();
    Q_EMIT thumbnails->thumbnailLoaded(b->key, chunk->currentFrame()->key);
    ASSERT_EQ(changed.count(), 1);
    // The first argument of dataChanged is the top-left index: the key of b must be mapped back to
    // row 1, column 0.
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>(), model.index(1, 0));
    Q_EMIT thumbnails->thumbnailLoaded(999, 0);
    EXPECT_EQ(changed.count(), 1) << "a camera without a row changes nothing";
}

TEST_F(PhotosModel, SelectionFollowsTheDocumentBothWays) {
    auto a = addCamera("a", {});
    auto b = addCamera("b", {});
    auto c = addCamera("c", {});
    P model;
    SelectionModelPhotos selection(&model);
    model.refresh();
    // Document to view: two flag changes, then one drain, must bring both rows into the selection.
    b->setSelected(true);
    c->setSelected(true);
    drainEvents();
    EXPECT_EQ(selection.selectedCameraKeys(), (KeySet{b->key, c->key}));
    EXPECT_TRUE(selection.isRowSelected(1));
    // View to document: one cell in column 3 stands for row 0. The flags of a, b and c are checked
    // before any event is processed, so they must be written within this call.
    selection.select(QItemSelection(model.index(0, 3), model.index(0, 3)),
                     QItemSelectionModel::ClearAndSelect);
    EXPECT_TRUE(selection.isRowSelected(0)) << "a cell selects its whole row";
    EXPECT_TRUE(a->selected());
    EXPECT_FALSE(b->selected());
    EXPECT_FALSE(c->selected());
    // The flag changes made by the selection may have scheduled an update back to the view; once
    // it has run, the selection must still be a alone.
    drainEvents();
    EXPECT_EQ(selection.selectedCameraKeys(), (KeySet{a->key}));
}

TEST_F(PhotosModel, DroppedFilesGoToTheShownChunk) {
    addCamera("a", {});
    P model;
    model.refresh();
    std::vector<std::pair<std::shared_ptr<Chunk>, std::vector<std::string>>> calls;
    setAddPhotoFilesHandler(
        [&](const std::shared_ptr<Chunk>& c, const std::vector<std::string>& p, int flag) {
            EXPECT_EQ(flag, 0);
            calls.emplace_back(c, p);
            return 0;
        });
    QMimeData files;
    // The order is deliberately not alphabetical and one name has a space: paths must arrive in
    // the order dropped, as plain local paths without URL escapes.
    files.setUrls({QUrl::fromLocalFile("/data/b.jpg"), QUrl::fromLocalFile("/data/a.jpg"),
                   QUrl::fromLocalFile("/data/c d.jpg")});
    // Row and column -1 with an invalid parent is how Qt reports a drop on the view's empty area
    // rather than on an item.
    EXPECT_TRUE(model.dropMimeData(&files, Qt::CopyAction, -1, -1, QModelIndex()));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, chunk);
    EXPECT_EQ(calls[0].second,
              (std::vector<std::string>{"/data/b.jpg", "/data/a.jpg", "/data/c d.jpg"}));
    QMimeData text;
    // A path given as plain text is not a URL list, so the drop is refused and the handler is not
    // called again.
    text.setText("/data/a.jpg");
    EXPECT_FALSE(model.dropMimeData(&text, Qt::CopyAction, -1, -1, QModelIndex()));
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(model.mimeTypes(), QStringList{"text/uri-list"});
    // The handler is global and captures `calls` by reference, so it is removed before that vector
    // goes out of scope.
    setAddPhotoFilesHandler(nullptr);
}

}  // namespace photos_model_test
}  // namespace orb
