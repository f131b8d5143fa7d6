/*
 * Drives the tree model of the Workspace pane against a small in-memory document and checks rows,
 * captions, roles, selection, renaming and drops. A typical test changes the document through its
 * own objects, calls `updateRootTitle`, then finds rows by position or type and compares what they
 * report. Because the model does not follow the document by itself, a change stays invisible in
 * the tree until that call, and some tests rely on this gap. Drop tests pass drag data straight to
 * `dropMimeData` and check the document rather than the tree. The last tests check the caption
 * helpers directly and the captions of projects saved to disk and opened again.
 */
#include "gui/models/workspace_model.h"

#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QUrl>

#include <gtest/gtest.h>

#include "document/components/component_registry.h"
#include "document/components/depth_maps.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "document/photos/meta_data.h"
#include "foundation/testing/test_scratch_directory.h"
#include "gui/models/icon_set.h"
#include "gui/models/internal/workspace_texts.h"
#include "gui/models/testing/model_fixture.h"
#include "project/archive/project_xml_storage.h"

namespace orb {
namespace workspace_model_test {

using testing::ModelChecker;
using W = ItemModelWorkspace;

// Builds three chunks: A with cameras a0, a1 and a2, one camera group, three markers and one scale
// bar; B with camera b0; and C with nothing. The model is a member, so it is constructed before
// `SetUp` fills the document, and it shows none of this until a test refreshes it.
class WorkspaceModel : public testing::ModelFixture {
  protected:
    // The base set-up runs first because `chunk` and `workspace`, used right after it, come from
    // the base fixture.
    void SetUp() override {
        ModelFixture::SetUp();
        chunk->setLabel("A");
        for (const char* label : {"a0", "a1", "a2"}) {
            chunk->addCamera()->setLabel(label);
        }
        group = chunk->addCameraGroup();
        // With a1 in the group, tree rows and camera positions differ. The Cameras folder holds
        // the group at row 0, a0 at row 1 and a2 at row 2, while `cameraAt` still counts a0, a1,
        // a2 as 0, 1, 2.
        chunk->cameraAt(1)->setGroup(group);
        m0 = chunk->addMarker();
        m1 = chunk->addMarker();
        m2 = chunk->addMarker();
        chunk->addMarkerScalebar(m0, m1);
        other = workspace->addChunk();
        other->setLabel("B");
        other->addCamera()->setLabel("b0");
        // C stays empty so that the tests also cover a chunk without folders and a caption with a
        // zero count.
        third = workspace->addChunk();
        third->setLabel("C");
    }
    QModelIndex rootIndex() const { return model.index(0, 0); }
    QModelIndex chunkIndex(int row) const { return model.index(row, 0, rootIndex()); }
    // Looks a folder up by type instead of row, since a folder's row depends on which other
    // folders the chunk has. The first match wins. When nothing matches the result is an invalid
    // index, which as a parent means the top level, so a missing folder used that way would read
    // the root row instead.
    QModelIndex childOf(const QModelIndex& parent, int type) const {
        for (int row = 0; row < model.rowCount(parent); ++row) {
            const QModelIndex i = model.index(row, 0, parent);
            if (W::itemFromIndex(i)->type == type) {
                return i;
            }
        }
        return QModelIndex();
    }
    // Captions of the direct children only, in row order; deeper levels need a call with their own
    // parent.
    QStringList texts(const QModelIndex& parent) const {
        QStringList out;
        for (int row = 0; row < model.rowCount(parent); ++row) {
            out << model.data(model.index(row, 0, parent), Qt::DisplayRole).toString();
        }
        return out;
    }
    // Reads the document and not the tree, so a drop can be checked before any refresh.
    std::vector<std::string> cameraLabels(const Chunk& c) const {
        std::vector<std::string> out;
        for (const auto& camera : c.cameras()) {
            out.push_back(camera->label());
        }
        return out;
    }

    W model;
    std::shared_ptr<CameraGroup> group;
    std::shared_ptr<MarkerBase> m0, m1, m2;
    std::shared_ptr<Chunk> other, third;
};

TEST_F(WorkspaceModel, FreshModelHasAnEmptyRoot) {
    W fresh;
    // The root row exists before the first refresh, but without text, icon or children.
    EXPECT_EQ(fresh.rowCount(), 1);
    EXPECT_TRUE(fresh.data(fresh.index(0, 0), Qt::DisplayRole).toString().isEmpty());
    EXPECT_TRUE(fresh.data(fresh.index(0, 0), Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_EQ(fresh.rowCount(fresh.index(0, 0)), 0);
    EXPECT_FALSE(fresh.index(1, 0).isValid());
}

TEST_F(WorkspaceModel, TreeShowsTheDocument) {
    // Attached before the first refresh, so the insertions that fill the tree happen while it is
    // watching.
    ModelChecker checker(&model);
    model.updateRootTitle();
    // The cameras are summed over all chunks: 3 in A, 1 in B and 0 in C make 4.
    EXPECT_EQ(model.data(rootIndex(), Qt::DisplayRole).toString(),
              "Workspace (3 chunks, 4 cameras)");
    // A chunk without markers leaves the marker count out, whereas a camera count of zero is still
    // written.
    EXPECT_EQ(texts(rootIndex()),
              (QStringList{"A (3 cameras, 3 markers)", "B (1 cameras)", "C (0 cameras)"}));
    EXPECT_EQ(texts(chunkIndex(0)),
              (QStringList{"Cameras (0/3 aligned)", "Markers (3)", "Scale Bars (1)"}));
    const QModelIndex cameras = childOf(chunkIndex(0), W::TypeCameras);
    // The group comes before the ungrouped cameras and counts only its own member (0/1). The
    // folder's caption above it counts a1 as well (0/3).
    EXPECT_EQ(texts(cameras), (QStringList{"Group 1 (0/1 aligned)", "a0, NC, NA", "a2, NC, NA"}));
    EXPECT_EQ(texts(model.index(0, 0, cameras)), (QStringList{"a1, NC, NA"}));
    EXPECT_EQ(model.rowCount(chunkIndex(2)), 0) << "no cameras, no folders";
    EXPECT_EQ(model.rowCount(model.index(0, 0).siblingAtColumn(0)), 3);
    EXPECT_EQ(model.columnCount(chunkIndex(0)), 1);
    EXPECT_TRUE(checker.failures().isEmpty()) << checker.failures().join('\n').toStdString();
}

TEST_F(WorkspaceModel, RowsByRole) {
    const QIcon marker = QIcon(QPixmap(2, 2));
    setModelIcon("marker.png", marker);
    // Makes B active in place of A, so the bold font is expected on row 1 and not on the first
    // row.
    workspace->setActiveChunk(other);
    model.updateRootTitle();
    const QModelIndex markers = childOf(chunkIndex(0), W::TypeMarkers);
    struct Case {
        QModelIndex index;
        int role;
        QVariant expected;
    };
    // For a chunk the edit text is the bare label "A", not the caption with its counts, so an
    // editor opens on the name alone. A marker's caption is just its label, so both roles agree
    // there. A folder offers an empty edit text.
    const Case cases[] = {
        {chunkIndex(0), Qt::EditRole, QString("A")},
        {markers, Qt::EditRole, QString()},
        {model.index(1, 0, markers), Qt::EditRole, QString::fromStdString(m1->label())},
        {model.index(1, 0, markers), Qt::DisplayRole, QString::fromStdString(m1->label())},
        {chunkIndex(0), Qt::ToolTipRole, QVariant()},
        {chunkIndex(0), Qt::CheckStateRole, QVariant()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(model.data(c.index, c.role), c.expected) << c.index.row() << " role " << c.role;
    }
    EXPECT_FALSE(model.data(chunkIndex(0), Qt::FontRole).value<QFont>().bold());
    EXPECT_TRUE(model.data(chunkIndex(1), Qt::FontRole).value<QFont>().bold()) << "active chunk";
    // QIcon has no equality operator; copies of one icon share a cache key, which makes the keys
    // comparable.
    EXPECT_EQ(model.data(model.index(0, 0, markers), Qt::DecorationRole).value<QIcon>().cacheKey(),
              marker.cacheKey());
    struct FlagCase {
        QModelIndex index;
        bool editable;
    };
    // Only rows that stand for a nameable object are editable. The root and the folders are not,
    // yet they can still be dragged and dropped on.
    const FlagCase flags[] = {{rootIndex(), false},
                              {chunkIndex(0), true},
                              {markers, false},
                              {model.index(0, 0, markers), true}};
    for (const auto& f : flags) {
        const Qt::ItemFlags got = model.flags(f.index);
        EXPECT_EQ(bool(got & Qt::ItemIsEditable), f.editable);
        EXPECT_TRUE(got & Qt::ItemIsDragEnabled);
        EXPECT_TRUE(got & Qt::ItemIsDropEnabled);
    }
    // The invalid index stands for the empty area below the rows. It accepts drops, which is how a
    // chunk can be dragged to the end, but there is nothing there to drag.
    EXPECT_TRUE(model.flags(QModelIndex()) & Qt::ItemIsDropEnabled);
    EXPECT_FALSE(model.flags(QModelIndex()) & Qt::ItemIsDragEnabled);
}

TEST_F(WorkspaceModel, RefreshChangesOnlyWhatChanged) {
    model.updateRootTitle();
    ModelChecker checker(&model);
    const QModelIndex markers = childOf(chunkIndex(0), W::TypeMarkers);
    // Persistent indexes follow their rows through removals. Deleting the middle marker of rows 0,
    // 1, 2 must leave the first valid at 0 and shift the last from 2 to 1; a tree rebuilt from
    // scratch would invalidate them.
    QPersistentModelIndex first(model.index(0, 0, markers)), last(model.index(2, 0, markers));
    QPersistentModelIndex chunkB(chunkIndex(1));
    chunk->removeMarker(m1->key);
    model.updateRootTitle();
    EXPECT_EQ(model.rowCount(markers), 2);
    EXPECT_TRUE(first.isValid());
    EXPECT_EQ(W::itemFromIndex(first)->marker.lock(), m0);
    EXPECT_EQ(last.row(), 1);
    EXPECT_EQ(W::itemFromIndex(last)->marker.lock(), m2);
    EXPECT_EQ(chunkB.row(), 1);
    workspace->removeChunk(third->key());
    model.updateRootTitle();
    EXPECT_EQ(model.rowCount(rootIndex()), 2);
    EXPECT_TRUE(checker.failures().isEmpty()) << checker.failures().join('\n').toStdString();
}

TEST_F(WorkspaceModel, ReorderedChunksKeepTheirRows) {
    model.updateRootTitle();
    ModelChecker checker(&model);
    // Marks the row that shows A at first. After the move the same row shows C, so an index held
    // across a reorder keeps its position, not its chunk.
    QPersistentModelIndex firstRow(chunkIndex(0));
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    workspace->moveChunks(ChunkKeySet{third->key()}, chunk);  // C goes before A
    model.updateRootTitle();
    EXPECT_EQ(texts(rootIndex()),
              (QStringList{"C (0 cameras)", "A (3 cameras, 3 markers)", "B (1 cameras)"}));
    EXPECT_EQ(firstRow.row(), 0) << "rows are rewritten, not moved";
    // The folders follow the rewritten chunk: row 0 loses A's three because C has none, and row 1,
    // which had only B's Cameras folder, now has A's three.
    EXPECT_EQ(model.rowCount(chunkIndex(0)), 0);
    EXPECT_EQ(model.rowCount(chunkIndex(1)), 3);
    EXPECT_TRUE(checker.failures().isEmpty()) << checker.failures().join('\n').toStdString();
}

// Items hold weak references, so between a deletion and the next refresh a row outlives its
// object. Whatever is read from the object comes back empty, while the caption is stored in the
// item and remains.
TEST_F(WorkspaceModel, DeletedObjectsReadAsGoneUntilTheRefresh) {
    // An icon has to be registered for the later null check to mean anything; the check before the
    // deletion confirms that the row really showed one.
    setModelIcon("photo_enabled.png", QIcon(QPixmap(2, 2)));
    model.updateRootTitle();
    const QModelIndex cameras = childOf(chunkIndex(0), W::TypeCameras);
    const QModelIndex a2 = model.index(2, 0, cameras);
    EXPECT_FALSE(model.data(a2, Qt::DecorationRole).value<QIcon>().isNull());
    chunk->removeCamera(chunk->cameraAt(2)->key);
    testing::drainEvents();  // queued notifications hold the camera until delivered
    EXPECT_TRUE(model.data(a2, Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_EQ(model.data(a2, Qt::EditRole).toString(), "");
    EXPECT_EQ(model.data(a2, Qt::DisplayRole).toString(), "a2, NC, NA") << "the last caption";
    model.updateRootTitle();
    // The group and a0 remain.
    EXPECT_EQ(model.rowCount(cameras), 2);
}

TEST_F(WorkspaceModel, DocumentSelectionAsRuns) {
    // a0 and a2 are not neighbours in the document, but in the tree they are, because a1 sits
    // under the group.
    chunk->cameraAt(0)->setSelected(true);
    chunk->cameraAt(2)->setSelected(true);
    m0->setSelected(true);
    m1->setSelected(true);
    other->setSelected(true);
    model.updateRootTitle();
    const QItemSelection s = model.documentSelection();
    const QModelIndex cameras = childOf(chunkIndex(0), W::TypeCameras);
    const QModelIndex markers = childOf(chunkIndex(0), W::TypeMarkers);
    EXPECT_TRUE(s.contains(model.index(1, 0, cameras)));   // a0 (after the group)
    EXPECT_TRUE(s.contains(model.index(2, 0, cameras)));   // a2
    EXPECT_FALSE(s.contains(model.index(0, 0, cameras)));  // the group
    EXPECT_TRUE(s.contains(model.index(0, 0, markers)));
    EXPECT_TRUE(s.contains(model.index(1, 0, markers)));
    EXPECT_FALSE(s.contains(model.index(2, 0, markers)));
    EXPECT_TRUE(s.contains(chunkIndex(1)));
    EXPECT_FALSE(s.contains(rootIndex()));
    // Counts ranges, not rows: the selected markers at rows 0 and 1 must arrive as one range
    // spanning both.
    int underMarkers = 0;
    for (const auto& range : s) {
        underMarkers += range.parent() == markers ? 1 : 0;
    }
    EXPECT_EQ(underMarkers, 1) << "two consecutive markers make one range";
}

TEST_F(WorkspaceModel, EditingRenamesTheObject) {
    model.updateRootTitle();
    const QModelIndex cameras = childOf(chunkIndex(0), W::TypeCameras);
    EXPECT_TRUE(model.setData(model.index(1, 0, cameras), QString("renamed"), Qt::EditRole));
    EXPECT_EQ(chunk->cameraAt(0)->label(), "renamed");
    // An empty name is accepted and stored like any other.
    EXPECT_TRUE(model.setData(model.index(0, 0, cameras), QString(""), Qt::EditRole));
    EXPECT_EQ(group->label(), "");
    // With a role other than `Qt::EditRole` the answer is true although the label stays "B". A
    // true result therefore does not prove that something was renamed; in this test only the
    // invalid index gives false.
    EXPECT_TRUE(model.setData(chunkIndex(1), QString("x"), Qt::DisplayRole));
    EXPECT_EQ(other->label(), "B");
    EXPECT_FALSE(model.setData(QModelIndex(), QString("x"), Qt::EditRole));
    EXPECT_TRUE(model.setData(cameras, QString("x"), Qt::EditRole)) << "folders: nothing to rename";
}

// Item-model data from another application names nothing of this document: nothing moves, even
// with cameras and chunks selected.
TEST_F(WorkspaceModel, ForeignItemDataMovesNothing) {
    model.updateRootTitle();
    chunk->cameraAt(0)->setSelected(true);
    third->setSelected(true);
    QStandardItemModel foreign;
    foreign.appendRow(new QStandardItem("a0"));
    // The caller owns the object returned by `mimeData`, hence the `unique_ptr` here and in the
    // other drop tests.
    std::unique_ptr<QMimeData> data(foreign.mimeData({foreign.index(0, 0)}));
    // Makes sure the foreign drag really carries Qt's generic item format; otherwise the refusals
    // below would only show that unknown data is ignored.
    ASSERT_TRUE(data->hasFormat("application/x-qabstractitemmodeldatalist"));
    // Row and column -1 mean that the drop lands on the parent item itself, not between its
    // children.
    EXPECT_FALSE(model.dropMimeData(data.get(), Qt::MoveAction, -1, -1, chunkIndex(1)));
    EXPECT_FALSE(model.dropMimeData(data.get(), Qt::MoveAction, -1, -1, rootIndex()));
    EXPECT_EQ(cameraLabels(*chunk), (std::vector<std::string>{"a0", "a1", "a2"}));
    EXPECT_EQ(cameraLabels(*other), (std::vector<std::string>{"b0"}));
    EXPECT_EQ(workspace->chunkAt(2), third);
    QMimeData text;
    text.setText("a0");
    EXPECT_FALSE(model.dropMimeData(&text, Qt::MoveAction, -1, -1, chunkIndex(1)));
}

TEST_F(WorkspaceModel, DraggedCamerasMoveNotTheSelectedOnes) {
    model.updateRootTitle();
    chunk->cameraAt(0)->setSelected(true);  // selected but not dragged
    const QModelIndex cameras = childOf(chunkIndex(0), W::TypeCameras);
    std::unique_ptr<QMimeData> data(model.mimeData({model.index(2, 0, cameras)}));  // a2
    EXPECT_TRUE(model.dropMimeData(data.get(), Qt::MoveAction, -1, -1, chunkIndex(1)));
    EXPECT_EQ(cameraLabels(*chunk), (std::vector<std::string>{"a0", "a1"}));
    // The moved camera comes before b0 in B's list, not at its end.
    EXPECT_EQ(cameraLabels(*other), (std::vector<std::string>{"a2", "b0"}));
    // Within one chunk a drop on a group only changes the dragged camera's group.
    model.updateRootTitle();
    std::unique_ptr<QMimeData> again(model.mimeData({model.index(1, 0, cameras)}));  // a0
    EXPECT_TRUE(
        model.dropMimeData(again.get(), Qt::MoveAction, -1, -1, model.index(0, 0, cameras)));
    EXPECT_EQ(chunk->cameraAt(0)->group(), group);
    // Dropped on the scale-bar folder: not moved, but the drop is taken.
    model.updateRootTitle();
    // Looked up again after the refresh, in A, while the dragged camera below is a2, now the first
    // camera of B.
    const QModelIndex bars = childOf(chunkIndex(0), W::TypeScalebars);
    std::unique_ptr<QMimeData> third_(
        model.mimeData({model.index(0, 0, childOf(chunkIndex(1), W::TypeCameras))}));
    EXPECT_TRUE(model.dropMimeData(third_.get(), Qt::MoveAction, -1, -1, bars));
    // B still has a2 and b0, so the true result above means only that the drop was handled.
    EXPECT_EQ(other->cameraCount(), 2u);
}

TEST_F(WorkspaceModel, DraggedChunksMoveToTheDropPlace) {
    model.updateRootTitle();
    chunk->setSelected(true);  // selected but not dragged
    std::unique_ptr<QMimeData> data(model.mimeData({chunkIndex(2)}));
    // A drop on the root row puts the chunk first, giving C, A, B; the drop on the invalid index
    // further down puts it last.
    EXPECT_TRUE(model.dropMimeData(data.get(), Qt::MoveAction, -1, -1, rootIndex()));
    EXPECT_EQ(workspace->chunkAt(0), third);
    EXPECT_EQ(workspace->chunkAt(1), chunk);
    EXPECT_EQ(workspace->chunkAt(2), other);
    // Without this refresh row 0 would still be A, and the next drag would take the wrong chunk.
    model.updateRootTitle();
    std::unique_ptr<QMimeData> toEnd(model.mimeData({chunkIndex(0)}));
    EXPECT_TRUE(model.dropMimeData(toEnd.get(), Qt::MoveAction, -1, -1, QModelIndex()));
    EXPECT_EQ(workspace->chunkAt(2), third);
    // A drag made over another document does not apply to this one.
    model.updateRootTitle();
    std::unique_ptr<QMimeData> stale(model.mimeData({chunkIndex(2)}));
    // The model is not refreshed after the switch, so the refusal has to come from the document
    // identity in the drag data, not from an updated tree.
    scene->setWorkspace(std::make_shared<Workspace>());
    EXPECT_FALSE(model.dropMimeData(stale.get(), Qt::MoveAction, -1, -1, QModelIndex()));
}

TEST_F(WorkspaceModel, FilesAreImportedIntoTheChunkDroppedOn) {
    model.updateRootTitle();
    std::vector<std::shared_ptr<Chunk>> targets;
    // The handler is installed for the whole program, not per model, and this one refers to the
    // local `targets`. It is removed at the end so that a later file drop cannot call it after
    // that vector is gone.
    setWorkspaceFileDropHandler(
        [&](const std::shared_ptr<Chunk>& c, const QMimeData&) { targets.push_back(c); });
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/tmp/a.jpg")});
    const QModelIndex markers = childOf(chunkIndex(0), W::TypeMarkers);
    const QModelIndex cameras = childOf(chunkIndex(0), W::TypeCameras);
    struct Case {
        QModelIndex index;
        std::shared_ptr<Chunk> expected;
    };
    // A null chunk means that the handler is asked for a new one. A marker and the Markers folder
    // resolve to their chunk, whereas a camera group, the Scale Bars folder, the root and the
    // empty area do not. The handler runs once in each case.
    const Case cases[] = {{model.index(0, 0, markers), chunk},
                          {markers, chunk},
                          {chunkIndex(1), other},
                          {model.index(0, 0, cameras), nullptr},  // a camera group
                          {childOf(chunkIndex(0), W::TypeScalebars), nullptr},
                          {rootIndex(), nullptr},
                          {QModelIndex(), nullptr}};
    for (const auto& c : cases) {
        targets.clear();
        EXPECT_TRUE(model.dropMimeData(&files, Qt::CopyAction, -1, -1, c.index));
        ASSERT_EQ(targets.size(), 1u);
        EXPECT_EQ(targets[0], c.expected);
    }
    setWorkspaceFileDropHandler(nullptr);
}

// Needs no document, so it is a plain test without the fixture.
TEST(WorkspaceTexts, WordsAndCaptions) {
    struct Case {
        QString got, expected;
    };
    // Values without a word, such as quality 3 or filtering -1, give an empty string instead of an
    // error. Zero shape counts are left out: 2, 0, 1 names points and polygons only. A resolution
    // of 0.05 is shown in centimetres, as 5, while 2.5 stays in metres.
    const Case cases[] = {
        {internal::qualityWord(4), "Medium quality"},
        {internal::qualityWord(3), ""},
        {internal::qualityWord(32), ""},
        {internal::filteringWord(0), "Mild filtering"},
        {internal::filteringWord(3), "Disabled filtering"},
        {internal::filteringWord(-1), ""},
        {internal::formatShapeCounts(2, 0, 1), "(2 points, 1 polygons)"},
        {internal::formatShapeCounts(0, 0, 0), ""},
        {internal::formatResolution(0.05), "5 cm/pix"},
        {internal::formatResolution(2.5), "2.5 m/pix"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.expected);
    }
}

// Depth maps saved by earlier versions of this program hold their filter mode under
// "depth/filter_mode": the project opened again shows their filtering in the pane as one saved
// now does, and a current key beside the earlier one is the one shown.
TEST_F(WorkspaceModel, DepthMapsOfEarlierProjectsShowTheirFiltering) {
    // Done before the first case because each one writes a project to disk and reads it back.
    registerDocumentComponents();
    installProjectXmlStorage();
    using Keys = std::vector<std::pair<const char*, const char*>>;
    struct Case {
        Keys keys;
        const char* caption;
    };
    // The fourth case has both keys: the current one holds 2 and the earlier one 0, and the
    // caption must say Aggressive, not Mild. With neither key the filtering part is left out of
    // the caption altogether.
    const Case kCases[] = {
        {{{"depth/filter_mode", "0"}}, "Depth Maps (1, Medium quality, Mild filtering)"},
        {{{"depth/filter_mode", "3"}}, "Depth Maps (1, Medium quality, Disabled filtering)"},
        {{{"depth/depth_filter_mode", "1"}}, "Depth Maps (1, Medium quality, Moderate filtering)"},
        {{{"depth/depth_filter_mode", "2"}, {"depth/filter_mode", "0"}},
         "Depth Maps (1, Medium quality, Aggressive filtering)"},
        {{}, "Depth Maps (1, Medium quality)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.caption);
        // A new directory for each case, so a project is never opened from an earlier case's
        // files.
        ScratchDirectory dir;
        {
            // The saved workspace lives only in this inner block. It is released before the
            // project is opened, so the captions come from what was written and not from objects
            // still in memory.
            auto saved = std::make_shared<Workspace>();
            const auto built = saved->addChunk();
            const auto camera = built->addCamera();
            auto maps = std::make_shared<DepthMaps>();
            auto map = std::make_shared<DepthMap>();
            map->setImage(typed_image<float>(4, 3, 1));
            maps->setDepthMap(camera->key, map);
            // A downscale of 4 is what gives "Medium quality" in the expected captions.
            maps->meta()->setValue("depth/depth_downscale", "4");
            for (const auto& [key, value] : c.keys) {
                maps->meta()->setValue(key, value);
            }
            built->frameAt(0)->setDepthMaps(maps);
            ASSERT_TRUE(saved->saveAll(dir / "p.orx", ProgressCallback()));
        }
        auto opened = std::make_shared<Workspace>();
        ASSERT_TRUE(opened->openProject(dir / "p.orx"));
        // Replaces the fixture's document, so after the refresh `chunkIndex(0)` is the opened
        // project's chunk and no longer A.
        scene->setWorkspace(opened);
        model.updateRootTitle();
        const QModelIndex depth = childOf(chunkIndex(0), W::TypeDepthMaps);
        // Stops here if the folder is missing, since an invalid index would otherwise fail below
        // with a misleading caption mismatch.
        ASSERT_TRUE(depth.isValid());
        EXPECT_EQ(model.data(depth, Qt::DisplayRole).toString().toStdString(), c.caption);
    }
}

TEST_F(WorkspaceModel, ChunkCaptionSuffixFollowsTheTransform) {
    struct Case {
        bool rotation, translation, scale;
        const char* suffix;
    };
    // Rotation, translation and scale together give [R], and scale alone gives [S]. Rotation and
    // translation without scale give no suffix, so being partly placed does not count as [R].
    const Case cases[] = {{true, true, true, " [R]"},
                          {false, false, true, " [S]"},
                          {true, true, false, ""},
                          {false, false, false, ""}};
    for (const auto& c : cases) {
        ChunkTransform t;
        t.hasRotation = c.rotation;
        t.hasTranslation = c.translation;
        t.hasScale = c.scale;
        third->setTransform(t);
        // Calls the caption helper directly, so the new transform shows without a refresh of the
        // tree.
        EXPECT_EQ(internal::chunkCaption(*third), QString("C (0 cameras)") + c.suffix);
    }
}

}  // namespace workspace_model_test
}  // namespace orb
