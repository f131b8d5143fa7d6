// Files dropped on the real main window, as a person drags them from a file manager: a drag
// that carries the files' URLs enters, moves over and is dropped on the 3D view or on the
// workspace tree (on a chunk's row, a camera's row, the empty space below the rows) or on the
// Photos pane (its icons and its details table), and what arrives is checked in the document,
// in the tree and in the pane. The model files are imported first
// through the model import's own dialog, then the photos are added to the same chunk; a drop
// on no chunk makes one. A drop that brings nothing (no model and no photo among the files,
// or photos that cannot be read) says why in one message and leaves the project as it was.

#include <gtest/gtest.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QImage>
#include <QListView>
#include <QMimeData>
#include <QPainter>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/testing/window_fixture.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/testing/unreadable_photos.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "gui/model_view/model_view.h"
#include "gui/models/workspace_model.h"
#include "gui/panes/photos_pane.h"
#include "gui/panes/workspace_pane.h"
#include "gui/panes/workspace_tree.h"
#include "project/loading/workspace.h"

namespace orb {
namespace drop_roads_test {

using testing::drainEvents;
using testing::OfClass;
using testing::press;
using testing::WhenShown;

// A photo as a camera writes one: a JPEG of 64 x 48 with a few shapes on it.
void writePhoto(const std::string& path, Qt::GlobalColor tint) {
    QImage picture(64, 48, QImage::Format_RGB888);
    picture.fill(Qt::gray);
    QPainter painter(&picture);
    painter.fillRect(8, 8, 20, 14, tint);
    painter.drawEllipse(34, 20, 20, 20);
    painter.end();
    ASSERT_TRUE(picture.save(QString::fromStdString(path), "JPG"));
}

// A unit cube of 12 triangles, as a modeller writes it.
void writeCube(const std::string& path) {
    std::ofstream out(path);
    out << "# cube\n";
    for (int i = 0; i < 8; ++i) {
        out << "v " << (i & 1) << " " << ((i >> 1) & 1) << " " << ((i >> 2) & 1) << "\n";
    }
    const int faces[12][3] = {{1, 3, 2}, {2, 3, 4}, {5, 6, 8}, {5, 8, 7}, {1, 2, 6}, {1, 6, 5},
                              {3, 7, 8}, {3, 8, 4}, {1, 5, 7}, {1, 7, 3}, {2, 4, 8}, {2, 8, 6}};
    for (const auto& f : faces) {
        out << "f " << f[0] << " " << f[1] << " " << f[2] << "\n";
    }
}

// The photo paths of the chunk's current frame, sorted.
std::vector<std::string> photosOf(const std::shared_ptr<Chunk>& chunk) {
    std::vector<std::string> paths;
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    if (frame) {
        for (const std::shared_ptr<Camera>& camera : frame->cameras()) {
            const std::shared_ptr<Photo> photo = camera->photo(0);
            paths.push_back(photo ? photo->path() : "(none)");
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The face count of the current frame's model, -1 without one.
long facesOf(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr;
    return model && model->mesh() ? long(model->mesh()->faces.size()) : -1;
}

// What a drop may change, as text: each chunk's label, photos and model faces.
std::string snapshot(Workspace& document) {
    std::string out;
    for (const std::shared_ptr<Chunk>& chunk : document.chunks()) {
        out += chunk->label() + ": " + std::to_string(photosOf(chunk).size()) + " photos, " +
               std::to_string(facesOf(chunk)) + " faces\n";
    }
    return out;
}

class DropRoadsTest : public testing::WindowFixture {
  protected:
    // The files of the scratch folder as a file manager's drag carries them.
    QList<QUrl> urls(const std::vector<std::string>& names) const {
        QList<QUrl> list;
        for (const std::string& name : names) {
            list.push_back(QUrl::fromLocalFile(QString::fromStdString(scratch / name)));
        }
        return list;
    }

    // A drag of `files` entering `target` at `at`, moving over it and dropped there; whether
    // the target took the drop.
    bool drop(QWidget& target, QPoint at, const QList<QUrl>& files) {
        QMimeData data;
        data.setUrls(files);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &enter);
        if (!enter.isAccepted()) {
            return false;
        }
        // As Qt's window does, the move starts out accepted after an accepted enter; a target
        // that refuses the place ignores it.
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        move.setAccepted(true);
        QCoreApplication::sendEvent(&target, &move);
        if (!move.isAccepted()) {
            return false;
        }
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &dropped);
        drainEvents();
        return dropped.isAccepted();
    }

    bool dropOnView(const QList<QUrl>& files) {
        QWidget& view = *window->modelView();
        return drop(view, view.rect().center(), files);
    }

    QTreeView& tree() { return *window->workspacePane()->tree(); }

    // Drops on the tree's row (the empty space below the rows for an invalid index).
    bool dropOnTree(const QModelIndex& row, const QList<QUrl>& files) {
        QTreeView& view = tree();
        view.expandAll();
        drainEvents();
        QPoint at(view.viewport()->width() / 2, view.viewport()->height() - 4);
        if (row.isValid()) {
            view.scrollTo(row);
            at = view.visualRect(row).center();
        } else {
            // Below the last row: what is dropped there names no item.
            EXPECT_FALSE(view.indexAt(at).isValid());
        }
        return drop(*view.viewport(), at, files);
    }

    // Drops on the middle of the Photos pane's view that shows now: the icons or, in the
    // details mode, the table.
    bool dropOnPhotos(const QList<QUrl>& files) {
        PhotosPane& pane = *window->photosPane();
        QAbstractItemView* view = pane.listView();
        if (!view->isVisibleTo(&pane)) {
            view = pane.treeView();
        }
        EXPECT_TRUE(view->isVisibleTo(&pane));
        return drop(*view->viewport(), view->viewport()->rect().center(), files);
    }

    // The rows the Photos pane lists.
    int photoRows() { return window->photosPane()->listView()->model()->rowCount(); }

    // The tree's row of the chunk.
    QModelIndex rowOf(const std::shared_ptr<Chunk>& chunk) {
        tree().expandAll();
        const QAbstractItemModel& model = *tree().model();
        const QModelIndex root = model.index(0, 0);
        for (int r = 0; r < model.rowCount(root); ++r) {
            const QModelIndex i = model.index(r, 0, root);
            if (ItemModelWorkspace::itemFromIndex(i)->chunk.lock() == chunk) {
                return i;
            }
        }
        return {};
    }

    // Photos a.jpg and b.jpg, the cube cube.obj and notes.txt in the scratch folder.
    void writeFiles() {
        writePhoto(scratch / "a.jpg", Qt::red);
        writePhoto(scratch / "b.jpg", Qt::blue);
        writeCube(scratch / "cube.obj");
        std::ofstream(scratch / "notes.txt") << "flight notes\n";
    }

    ScratchDirectory scratch;
};

// On the 3D view: the cube through the mesh dialog before any photo, whatever the drop order,
// then both photos, into the active chunk; the notes pass without a word.
TEST_F(DropRoadsTest, FilesDroppedOnTheViewGoIntoTheActiveChunkModelFirst) {
    writeFiles();
    document()->addChunk();
    const std::shared_ptr<Chunk> other = document()->addChunk();
    const std::shared_ptr<Chunk> chunk = settled();
    ASSERT_NE(chunk, other);
    std::size_t photosAtTheMesh = 99;
    WhenShown mesh(OfClass{"orb::ImportMeshDialog"}, [&](QDialog& d) {
        photosAtTheMesh = chunk->cameraCount();
        press(d, QDialogButtonBox::Ok);
    });
    EXPECT_TRUE(dropOnView(urls({"a.jpg", "notes.txt", "cube.obj", "b.jpg"})));
    EXPECT_EQ(mesh.seen, 1);
    EXPECT_EQ(photosAtTheMesh, 0u);
    expectNoMessage();
    EXPECT_EQ(facesOf(chunk), 12);
    EXPECT_EQ(photosOf(chunk), (std::vector<std::string>{scratch / "a.jpg", scratch / "b.jpg"}));
    EXPECT_EQ(other->cameraCount(), 0u);
    EXPECT_EQ(document()->chunkCount(), 2u);
    EXPECT_TRUE(window->documentModified());
    // The tree shows what came: the model and the two cameras under the chunk.
    EXPECT_TRUE(testing::firstRowOfKind(tree(), ItemModelWorkspace::TypeModel).isValid());
    EXPECT_TRUE(testing::firstRowOfKind(tree(), ItemModelWorkspace::TypeCamera).isValid());
}

// On the 3D view of a document without chunks: a new chunk takes the cube and the photo, and
// is the one the view shows. Photos alone ask no mesh dialog.
TEST_F(DropRoadsTest, FilesDroppedOnTheViewOfAnEmptyDocumentMakeTheChunk) {
    writeFiles();
    settled();
    WhenShown mesh(OfClass{"orb::ImportMeshDialog"},
                   [](QDialog& d) { press(d, QDialogButtonBox::Ok); });
    EXPECT_TRUE(dropOnView(urls({"cube.obj", "a.jpg"})));
    EXPECT_EQ(mesh.seen, 1);
    expectNoMessage();
    ASSERT_EQ(document()->chunkCount(), 1u);
    const std::shared_ptr<Chunk> made = document()->chunkAt(0);
    EXPECT_EQ(window->modelView()->activeChunk(), made);
    EXPECT_EQ(facesOf(made), 12);
    EXPECT_EQ(photosOf(made), std::vector<std::string>{scratch / "a.jpg"});

    EXPECT_TRUE(dropOnView(urls({"b.jpg"})));
    EXPECT_EQ(mesh.seen, 1);
    expectNoMessage();
    EXPECT_EQ(photosOf(made), (std::vector<std::string>{scratch / "a.jpg", scratch / "b.jpg"}));
}

// On the workspace tree: the chunk of the row dropped on (a chunk's, a camera's: not the active
// chunk), and on the empty space below the rows a new chunk.
TEST_F(DropRoadsTest, FilesDroppedOnTheTreeGoToTheChunkOfTheRow) {
    writeFiles();
    const std::shared_ptr<Chunk> active = document()->addChunk();
    const std::shared_ptr<Chunk> second = document()->addChunk();
    second->setLabel("second");
    settled();
    ASSERT_EQ(window->modelView()->activeChunk(), active);
    WhenShown mesh(OfClass{"orb::ImportMeshDialog"},
                   [](QDialog& d) { press(d, QDialogButtonBox::Ok); });

    EXPECT_TRUE(dropOnTree(rowOf(second), urls({"a.jpg", "cube.obj"})));
    EXPECT_EQ(mesh.seen, 1);
    expectNoMessage();
    EXPECT_EQ(photosOf(second), std::vector<std::string>{scratch / "a.jpg"});
    EXPECT_EQ(facesOf(second), 12);
    EXPECT_EQ(active->cameraCount(), 0u);

    // A camera's row: its chunk.
    EXPECT_TRUE(dropOnTree(testing::firstRowOfKind(tree(), ItemModelWorkspace::TypeCamera),
                           urls({"b.jpg"})));
    expectNoMessage();
    EXPECT_EQ(photosOf(second), (std::vector<std::string>{scratch / "a.jpg", scratch / "b.jpg"}));

    // The empty space: a third chunk, the others untouched.
    EXPECT_TRUE(dropOnTree(QModelIndex(), urls({"b.jpg", "notes.txt"})));
    expectNoMessage();
    ASSERT_EQ(document()->chunkCount(), 3u);
    const std::shared_ptr<Chunk> made = document()->chunkAt(2);
    EXPECT_EQ(photosOf(made), std::vector<std::string>{scratch / "b.jpg"});
    EXPECT_EQ(facesOf(made), -1);
    EXPECT_EQ(active->cameraCount(), 0u);
    EXPECT_EQ(second->cameraCount(), 2u);
    EXPECT_EQ(mesh.seen, 1);
}

// On the Photos pane: the photos (the notes pass without a word) join the chunk whose frame the
// pane shows, the active one, and the pane lists them, in either of its views. A model among
// the files comes into that chunk through the mesh dialog first, as on the 3D view.
TEST_F(DropRoadsTest, FilesDroppedOnThePhotosPaneJoinTheChunkItShows) {
    writeFiles();
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    const std::shared_ptr<Chunk> other = document()->addChunk();
    ASSERT_EQ(settled(), chunk);
    EXPECT_EQ(photoRows(), 0);
    std::size_t photosAtTheMesh = 99;
    WhenShown mesh(OfClass{"orb::ImportMeshDialog"}, [&](QDialog& d) {
        photosAtTheMesh = chunk->cameraCount();
        press(d, QDialogButtonBox::Ok);
    });

    EXPECT_TRUE(dropOnPhotos(urls({"a.jpg", "notes.txt"})));
    expectNoMessage();
    drainEvents();
    EXPECT_EQ(photosOf(chunk), std::vector<std::string>{scratch / "a.jpg"});
    EXPECT_EQ(photoRows(), 1);
    EXPECT_EQ(mesh.seen, 0);

    window->photosPane()->setViewMode(PhotosPane::Details);
    drainEvents();
    EXPECT_TRUE(dropOnPhotos(urls({"b.jpg", "cube.obj"})));
    expectNoMessage();
    drainEvents();
    EXPECT_EQ(mesh.seen, 1);
    EXPECT_EQ(photosAtTheMesh, 1u);
    EXPECT_EQ(photosOf(chunk), (std::vector<std::string>{scratch / "a.jpg", scratch / "b.jpg"}));
    EXPECT_EQ(facesOf(chunk), 12);
    EXPECT_EQ(photoRows(), 2);
    EXPECT_EQ(other->cameraCount(), 0u);
    EXPECT_EQ(facesOf(other), -1);
    EXPECT_TRUE(window->documentModified());
}

// A model alone dropped outside any chunk (the 3D view of a document without chunks, the
// tree's empty space, the Photos pane that shows no frame), its import accepted: the chunk made
// for it stays, holding the model, and no photo dialog or message comes.
TEST_F(DropRoadsTest, AModelDroppedOutsideAnyChunkKeepsTheChunkMadeForIt) {
    writeFiles();
    enum Target { View, EmptySpace, Photos };
    for (const Target target : {View, EmptySpace, Photos}) {
        SCOPED_TRACE(target == View ? "the view" : target == EmptySpace ? "the tree" : "the pane");
        while (document()->chunkCount() > 0) {
            document()->removeChunk(document()->chunkAt(0)->key());
        }
        settled();
        WhenShown mesh(OfClass{"orb::ImportMeshDialog"},
                       [](QDialog& d) { press(d, QDialogButtonBox::Ok); });
        const bool taken = target == View         ? dropOnView(urls({"cube.obj"}))
                           : target == EmptySpace ? dropOnTree(QModelIndex(), urls({"cube.obj"}))
                                                  : dropOnPhotos(urls({"cube.obj"}));
        EXPECT_TRUE(taken);
        EXPECT_EQ(mesh.seen, 1);
        expectNoMessage();
        ASSERT_EQ(document()->chunkCount(), 1u);
        const std::shared_ptr<Chunk> made = document()->chunkAt(0);
        EXPECT_EQ(facesOf(made), 12);
        EXPECT_EQ(made->cameraCount(), 0u);
        EXPECT_TRUE(testing::firstRowOfKind(tree(), ItemModelWorkspace::TypeModel).isValid());
    }
}

// A document without chunks shows no frame in the Photos pane: the dropped photos make the
// chunk, which the pane then shows.
TEST_F(DropRoadsTest, PhotosDroppedOnTheEmptyPhotosPaneMakeTheChunk) {
    writeFiles();
    settled();
    EXPECT_TRUE(dropOnPhotos(urls({"b.jpg"})));
    expectNoMessage();
    drainEvents();
    ASSERT_EQ(document()->chunkCount(), 1u);
    EXPECT_EQ(photosOf(document()->chunkAt(0)), std::vector<std::string>{scratch / "b.jpg"});
    EXPECT_EQ(photoRows(), 1);
}

// A photo renamed ".obj" dropped on the 3D view: its import says the file holds binary data and
// quotes none of its bytes; the chunk made for it goes again.
TEST_F(DropRoadsTest, APhotoNamedAsAModelSaysItIsNoModelText) {
    writeFiles();
    std::filesystem::copy_file(scratch / "a.jpg", scratch / "photo.obj");
    settled();
    WhenShown mesh(OfClass{"orb::ImportMeshDialog"},
                   [](QDialog& d) { press(d, QDialogButtonBox::Ok); });
    EXPECT_TRUE(dropOnView(urls({"photo.obj"})));
    EXPECT_EQ(mesh.seen, 1);
    const std::vector<std::string> shown = takeBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Can't import model: " + scratch / "photo.obj" +
                            " (Can't read OBJ: the file holds binary data, not the text of an OBJ "
                            "model)");
    EXPECT_EQ(document()->chunkCount(), 0u);
}

// Drops that bring nothing, on each target: one message that says why, and the project and its
// modified flag as they were (no chunk made for nothing).
TEST_F(DropRoadsTest, ADropThatBringsNothingSaysWhyAndChangesNothing) {
    writeFiles();
    std::ofstream(scratch / "broken.jpg") << "\xff\xd8\xff\xe0 cut short";
    document()->addChunk()->setLabel("only");
    const std::shared_ptr<Chunk> chunk = settled();
    const std::string nothing = "Nothing to import: \"notes.txt\" is neither a model nor a photo";
    const std::string unreadable = "Can't load photos";
    enum Target { View, ChunkRow, EmptySpace, Photos };
    struct Case {
        const char* name;
        Target target;
        std::vector<std::string> files;
        std::string message;  // what the one box starts with
    };
    const Case cases[] = {
        {"notes on the view", View, {"notes.txt"}, nothing},
        {"notes on the chunk", ChunkRow, {"notes.txt"}, nothing},
        {"notes on the empty space", EmptySpace, {"notes.txt"}, nothing},
        {"notes on the Photos pane", Photos, {"notes.txt"}, nothing},
        {"two of neither kind on the Photos pane",
         Photos,
         {"notes.txt", "notes.txt"},
         "Nothing to import: \"notes.txt\", \"notes.txt\" are neither models nor photos"},
        {"a broken photo on the view", View, {"broken.jpg", "notes.txt"}, unreadable},
        {"a broken photo on the chunk", ChunkRow, {"broken.jpg"}, unreadable},
        {"a broken photo on the empty space", EmptySpace, {"broken.jpg"}, unreadable},
        {"a broken photo on the Photos pane", Photos, {"broken.jpg"}, unreadable},
    };
    const std::string before = snapshot(*document());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool taken = c.target == View         ? dropOnView(urls(c.files))
                           : c.target == ChunkRow   ? dropOnTree(rowOf(chunk), urls(c.files))
                           : c.target == EmptySpace ? dropOnTree(QModelIndex(), urls(c.files))
                                                    : dropOnPhotos(urls(c.files));
        EXPECT_TRUE(taken);
        const std::vector<std::string> shown = takeBoxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].rfind(c.message, 0), 0u) << shown[0];
        EXPECT_EQ(snapshot(*document()), before);
        EXPECT_FALSE(window->documentModified());
    }
}

// Photos dropped beside one no reader takes (a BMP of 8 bits run-length compressed): the others
// join the chunk and one warning names the one left out with its reader's reason; dropped
// alone, the error of the drop names it so, and the project stays as it was. The log names it
// each time.
TEST_F(DropRoadsTest, APhotoLeftOutOfADropIsNamedWithItsReason) {
    writeFiles();
    const std::string bmp = scratch.write("rle.bmp", testing::rle8Bmp());
    const std::string named = bmp + " (" + testing::kRle8Reason + ")";
    document()->addChunk()->setLabel("only");
    const std::shared_ptr<Chunk> chunk = settled();
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string box;
        std::vector<std::string> photos;
    };
    const Case cases[] = {
        {"alone", {"rle.bmp"}, "Can't load photos: " + named, {}},
        {"beside a photo",
         {"rle.bmp", "a.jpg"},
         "1 of 2 photos was left out:\n" + named,
         {scratch / "a.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::LogCapture log;
        EXPECT_TRUE(dropOnView(urls(c.files)));
        EXPECT_EQ(takeBoxes(), std::vector<std::string>{c.box});
        EXPECT_EQ(photosOf(chunk), c.photos);
        EXPECT_NE(log.err().find("Can't read photo " + named + "; left out"), std::string::npos)
            << log.err();
        EXPECT_EQ(window->documentModified(), !c.photos.empty());
    }
}

}  // namespace drop_roads_test
}  // namespace orb
