// The entries that read a file, as a person meets them in the real main window with only the
// operating system's file dialog replaced: Import Masks (Tools > Import and the Photos pane),
// Import Mesh, Import Texture, Add Photos, the Reference pane's Import, Load of the camera
// calibration, the camera calibration's list of what the added photos' EXIF blocks say, Load of
// the coordinate system chooser, the raster calculator's palette and the Photos pane's Change
// Path. Each is opened from its menu, its file dialog answered with a file in a scratch folder
// (masks and photos drawn by Qt, JPEGs with an EXIF block, meshes written by our writer and
// converted by Assimp, a projection file from gdalsrsinfo), its options accepted and what arrived
// in the chunk checked. A cancelled dialog leaves the project and its modified flag as they were;
// an empty, truncated or wrong-kind file gets the message of the entry and changes nothing.

#include <gtest/gtest.h>

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QRadioButton>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/file_dialogs.h"
#include "app/main_actions.h"
#include "app/main_window.h"
#include "app/testing/batch_job_steps.h"
#include "app/testing/file_dialog_answers.h"
#include "app/testing/tool_runs.h"
#include "app/testing/window_fixture.h"
#include "commands/processing/save_project_command.h"
#include "crs/coordinate_system.h"
#include "dialogs/import/import_csv_dialog.h"
#include "dialogs/import/mask_dialogs.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/reference/calibration_files.h"
#include "document/components/masks.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/texture.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "document/model/testing/unreadable_photos.h"
#include "formats/cameras/calibration_xml.h"
#include "formats/cameras/reference_xml.h"
#include "formats/mesh/obj_meshes.h"
#include "foundation/progress.h"
#include "foundation/testing/child_process.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "gui/models/photos_model.h"
#include "gui/models/workspace_model.h"
#include "gui/panes/photos_pane.h"
#include "gui/panes/reference_pane.h"
#include "gui/panes/workspace_pane.h"
#include "image/formats/testing/jpeg_test_support.h"
#include "project/loading/workspace.h"

namespace orb {
namespace read_roads_test {

using testing::click;
using testing::drainEvents;
using testing::fillAlignedChunk;
using testing::OfClass;
using testing::press;
using testing::readBytes;
using testing::Refusal;
using testing::WarningCatcher;
using testing::WhenShown;

// A w x h picture drawn by Qt (its folder made): columns left of `split` in `left`, the others in
// `right`.
bool drawPicture(const std::string& path, int w, int h, int split, QColor left, QColor right) {
    if (!QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath())) {
        return false;
    }
    QImage picture(w, h, QImage::Format_RGB888);
    picture.fill(right);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < split; ++x) {
            picture.setPixelColor(x, y, left);
        }
    }
    return picture.save(QString::fromStdString(path));
}

class ReadRoadsTest : public testing::FileDialogFixture {
  protected:
    ReadRoadsTest() : FileDialogFixture({"open", "files", "folder"}) {}

    // Tools > Import > `text`, clicked as a person does (the entry must be offered).
    void importEntry(const char* text) { clickMenu("menuTools", "menuImport", text); }

    // The entry of the Photos pane's context menu over the camera row `row`.
    void photosEntry(int row, const char* text) {
        PhotosPane* pane = window->photosPane();
        std::unique_ptr<QMenu> menu(pane->buildContextMenu(pane->itemModel()->index(row, 0)));
        ASSERT_NE(menu, nullptr);
        QAction* entry = testing::menuEntry(*menu, {QString::fromLatin1(text)});
        ASSERT_NE(entry, nullptr) << text;
        ASSERT_TRUE(entry->isEnabled()) << text;
        entry->trigger();
        drainEvents();
    }

    // Each refused file in turn answers what `open` opens: the one box of the window whose text
    // starts with `message` (none for a cancel), and `state` and the modified flag as before.
    using FileDialogFixture::expectRefused;
    void expectRefused(const std::function<void()>& open, const std::function<std::string()>& state,
                       const std::vector<Refusal>& refusals) {
        expectRefused(open, state, refusals, [this] { return takeBoxes(); });
    }

    // A chunk of cameras "north" and "south" of an 8 x 6 sensor whose photos are PNGs in
    // photos/ of the scratch folder.
    std::shared_ptr<Chunk> photographedChunk() {
        const std::shared_ptr<Chunk> chunk = document()->addChunk();
        const std::shared_ptr<Frame> frame =
            chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
        const std::shared_ptr<Sensor> sensor = chunk->addSensor();
        sensor->setSize(8, 6, 0);
        for (const char* name : {"north", "south"}) {
            const std::shared_ptr<CameraBase> camera = chunk->addCamera();
            camera->setSensor(sensor);
            camera->setLabel(name);
            const std::string path = scratch / ("photos/" + std::string(name) + ".png");
            EXPECT_TRUE(drawPicture(path, 8, 6, 0, Qt::darkCyan, Qt::darkCyan));
            auto photo = Photo::create();
            EXPECT_TRUE(photo->open(path, 0));
            frame->cameras().back()->setPhoto(photo, 0);
        }
        return chunk;
    }

    ScratchDirectory scratch;
};

// The masks of the current frame's cameras, as text: each camera's mask columns (0 masked,
// 1 kept) of its first row, "none" without a mask.
std::string masksOf(Chunk& chunk) {
    std::ostringstream out;
    for (const std::shared_ptr<Camera>& camera : chunk.currentFrame()->cameras()) {
        const std::shared_ptr<Mask> mask = camera->mask(0);
        const typed_image<unsigned char> image =
            mask ? mask->image() : typed_image<unsigned char>();
        out << camera->base()->label() << ":";
        if (image.width == 0) {
            out << " none";
        }
        for (std::size_t x = 0; x < image.width; ++x) {
            out << (image.at(x, 0, 0) > 128 ? '1' : '0');
        }
        out << "\n";
    }
    return out.str();
}

// From File for every camera: the folder dialog (no caption, the default key) and the template
// joined to the folder; each camera takes the mask named after its photo.
TEST_F(ReadRoadsTest, ImportMasksFromAFolderGivesEachCameraItsFile) {
    photographedChunk();
    const std::shared_ptr<Chunk> chunk = settled();
    ASSERT_TRUE(drawPicture(scratch / "masks/north_mask.png", 8, 6, 3, Qt::black, Qt::white));
    ASSERT_TRUE(drawPicture(scratch / "masks/south_mask.png", 8, 6, 5, Qt::black, Qt::white));
    QSettings().setValue("folders/default", QString::fromStdString(scratch / "photos"));
    files->answer(scratch / "masks");
    WhenShown options(OfClass{"orb::ImportMasksDialog"}, [](QDialog& d) {
        QComboBox* method = dynamic_cast<ImportMasksDialog&>(d).comboSource;
        method->setCurrentIndex(method->findText("From File"));
        press(d, QDialogButtonBox::Ok);
    });
    importEntry("Import Masks...");
    EXPECT_EQ(options.seen, 1);
    EXPECT_TRUE(takeBoxes().empty());
    ASSERT_EQ(files->asked.size(), 1u);
    EXPECT_EQ(files->asked[0].kind, "folder");
    EXPECT_EQ(files->asked[0].caption, "");
    EXPECT_EQ(files->asked[0].folder, QString::fromStdString(scratch / "photos"));
    EXPECT_EQ(masksOf(*chunk), "north:00011111\nsouth:00000111\n");
    EXPECT_EQ(QSettings().value("folders/default").toString(),
              QString::fromStdString(scratch / "masks"));
    EXPECT_TRUE(window->documentModified());
}

// From File over a folder that holds the mask of one camera of two: the mask read is kept, and
// the box says so, with the file missing and why.
TEST_F(ReadRoadsTest, ImportMasksFromAFolderMissingSomeFilesSaysWhatItImportedAndWhatNot) {
    photographedChunk();
    const std::shared_ptr<Chunk> chunk = settled();
    ASSERT_TRUE(drawPicture(scratch / "masks/north_mask.png", 8, 6, 3, Qt::black, Qt::white));
    files->answer(scratch / "masks");
    WhenShown options(OfClass{"orb::ImportMasksDialog"}, [](QDialog& d) {
        QComboBox* method = dynamic_cast<ImportMasksDialog&>(d).comboSource;
        method->setCurrentIndex(method->findText("From File"));
        press(d, QDialogButtonBox::Ok);
    });
    importEntry("Import Masks...");
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{
                               "Can't load image: " + (scratch / "masks/south_mask.png") +
                               " (No such file or directory)\nMasks imported for 1 of 2 cameras; "
                               "not for 1, whose files were not used: south_mask.png."});
    EXPECT_EQ(masksOf(*chunk), "north:00011111\nsouth: none\n");
    EXPECT_TRUE(window->documentModified());
    EXPECT_TRUE(mainActions().action("actionExportMask")->isEnabled());
}

// From File for the one camera selected in the Photos pane: the open-file dialog with the mask
// filters, its file taken as it is; cancelled, empty, truncated, other-sized and wrong-kind files
// leave the masks and the modified flag as they were.
TEST_F(ReadRoadsTest, ImportMasksForOneSelectedCameraAsksItsFileAndRefusesBadOnes) {
    photographedChunk();
    const std::shared_ptr<Chunk> chunk = settled();
    chunk->currentFrame()->cameras()[1]->base()->setSelected(true);
    drainEvents();
    const std::string good = scratch / "one.png";
    ASSERT_TRUE(drawPicture(good, 8, 6, 2, Qt::black, Qt::white));
    ASSERT_TRUE(drawPicture(scratch / "wide.png", 9, 6, 2, Qt::black, Qt::white));
    const std::string png = readBytes(good);
    WhenShown options(OfClass{"orb::ImportMasksDialog"}, [](QDialog& d) {
        QComboBox* method = dynamic_cast<ImportMasksDialog&>(d).comboSource;
        method->setCurrentIndex(method->findText("From File"));
        press(d, QDialogButtonBox::Ok);
    });
    // The box names the file and, in brackets, the reason.
    const auto cantLoad = [](const char* named, const std::string& file, const std::string& why) {
        return Refusal{named, file, "Can't load image: " + file + " (" + why + ")"};
    };
    const std::string unknown = "not an image file of a known format";
    expectRefused([&] { photosEntry(1, "Import Masks..."); }, [&] { return masksOf(*chunk); },
                  {{"cancelled", "", ""},
                   cantLoad("empty", scratch.write("empty.png", ""), unknown),
                   cantLoad("truncated", scratch.write("cut.png", png.substr(0, png.size() / 2)),
                            "damaged or unsupported image data"),
                   {"another size", scratch / "wide.png",
                    "Image resolution mismatch: " + (scratch / "wide.png") +
                        " (9 x 6 pixels, the camera's image 8 x 6)"},
                   cantLoad("text", scratch.write("notes.png", "not a picture"), unknown)});
    ASSERT_FALSE(files->asked.empty());
    EXPECT_EQ(files->asked[0].kind, "open");
    EXPECT_EQ(files->asked[0].caption, "");
    EXPECT_EQ(
        files->asked[0].filter,
        "JPEG (*.jpg *.jpeg);;TIFF (*.tif *.tiff);;PNG (*.png);;BMP (*.bmp);;All Files (*.*)");
    EXPECT_EQ(files->asked[0].preselected, "");

    files->answer(good);
    photosEntry(1, "Import Masks...");
    EXPECT_TRUE(takeBoxes().empty());
    EXPECT_EQ(masksOf(*chunk), "north: none\nsouth:00111111\n");
    EXPECT_TRUE(window->documentModified());
}

// The faces of each frame's model, as text ("-" for a frame without one).
std::string modelsOf(Chunk& chunk) {
    std::ostringstream out;
    for (const std::shared_ptr<Frame>& frame : chunk.frames()) {
        const std::shared_ptr<MeshModel> model = frame->model();
        out << (model ? std::to_string(model->mesh()->faces.size()) : std::string("-")) << " ";
    }
    return out.str();
}

// Why Assimp cannot convert the fixtures; empty when it can.
std::string assimpMissing() {
    return QFile::exists("/usr/bin/assimp") ? ""
                                            : "/usr/bin/assimp (Debian assimp-utils) is not "
                                              "installed";
}

// A quad of two triangles written by our OBJ writer at `obj`, converted by Assimp into a binary
// PLY at `ply`.
void writeQuad(const std::string& obj, const std::string& ply, const std::string& folder) {
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices.resize(4);
    mesh->vertices[1].position = {1, 0, 10};
    mesh->vertices[2].position = {1, 1, 10};
    mesh->vertices[3].position = {0, 1, 10};
    mesh->vertices[0].position = {0, 0, 10};
    mesh->faces.resize(2);
    mesh->faces[0].v = {0, 1, 2};
    mesh->faces[1].v = {0, 2, 3};
    MeshModel model;
    model.setMesh(mesh);
    MeshWriterOBJ writer;
    ASSERT_TRUE(writer.write(&model, obj, ProgressCallback())) << writer.error();
    const testing::ChildOutcome made = testing::runChildProcess(
        {"/usr/bin/assimp", "export", obj, ply, "-fplyb"}, folder, "assimp.log", true);
    ASSERT_TRUE(made.succeeded) << made.startError << readBytes(folder + "/assimp.log");
}

// A chunk of one frame: a PLY converted by Assimp, its filter left chosen, replaces the model
// once the mesh dialog is accepted, and the format is kept for the next time.
TEST_F(ReadRoadsTest, ImportMeshTakesAnAssimpPlyIntoTheOneFrame) {
    if (const std::string why = assimpMissing(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    writeQuad(scratch / "quad.obj", scratch / "quad.ply", scratch.path());
    fillAlignedChunk(document()->addChunk(), false, true);
    const std::shared_ptr<Chunk> chunk = settled();
    ASSERT_EQ(modelsOf(*chunk), "1 ");
    files->answer(scratch / "quad.ply");
    files->filterLeft = "Stanford PLY (*.ply)";
    {
        // Accepting only this import's mesh dialog: the one below is cancelled.
        WhenShown mesh(OfClass{"orb::ImportMeshDialog"},
                       [](QDialog& d) { press(d, QDialogButtonBox::Ok); });
        importEntry("Import Mesh...");
        EXPECT_EQ(mesh.seen, 1);
    }
    EXPECT_TRUE(takeBoxes().empty());
    ASSERT_EQ(files->asked.size(), 1u);
    EXPECT_EQ(files->asked[0].kind, "open");
    EXPECT_EQ(files->asked[0].caption, "");
    EXPECT_EQ(files->asked[0].filter,
              "Wavefront OBJ (*.obj);;3DS models (*.3ds);;OpenCTM models (*.ctm);;"
              "COLLADA (*.dae);;Stanford PLY (*.ply);;STL models (*.stl);;Autodesk FBX (*.fbx);;"
              "Autodesk DXF (*.dxf);;U3D models (*.u3d)");
    EXPECT_EQ(files->asked[0].preselected, "Wavefront OBJ (*.obj)");
    EXPECT_EQ(modelsOf(*chunk), "2 ");
    EXPECT_EQ(QSettings().value("main/import_model_format").toInt(), 4);
    EXPECT_TRUE(window->documentModified());

    // The format chosen is preselected next time; cancelling the mesh dialog imports nothing.
    files->asked.clear();
    files->filterLeft.clear();
    files->answer(scratch / "quad.obj");
    WhenShown cancelled(OfClass{"orb::ImportMeshDialog"},
                        [](QDialog& d) { press(d, QDialogButtonBox::Cancel); });
    window->setDocumentModified(false);
    importEntry("Import Mesh...");
    EXPECT_EQ(cancelled.seen, 1);
    EXPECT_TRUE(takeBoxes().empty());
    ASSERT_EQ(files->asked.size(), 1u);
    EXPECT_EQ(files->asked[0].preselected, "Stanford PLY (*.ply)");
    EXPECT_EQ(modelsOf(*chunk), "2 ");
    EXPECT_FALSE(window->documentModified());
}

// Empty, truncated and wrong-kind files say why and keep the frame's model.
TEST_F(ReadRoadsTest, ImportMeshRefusesDamagedFilesAndKeepsTheModel) {
    if (const std::string why = assimpMissing(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    writeQuad(scratch / "quad.obj", scratch / "quad.ply", scratch.path());
    const std::string ply = readBytes(scratch / "quad.ply");
    ASSERT_TRUE(drawPicture(scratch / "photo.png", 8, 6, 0, Qt::red, Qt::red));
    fillAlignedChunk(document()->addChunk(), false, true);
    const std::shared_ptr<Chunk> chunk = settled();
    files->filterLeft = "Stanford PLY (*.ply)";
    WhenShown mesh(OfClass{"orb::ImportMeshDialog"},
                   [](QDialog& d) { press(d, QDialogButtonBox::Ok); });
    const std::string cantImport = "Can't import model: ";
    expectRefused(
        [&] { importEntry("Import Mesh..."); }, [&] { return modelsOf(*chunk); },
        {{"cancelled", "", ""},
         {"empty", scratch.write("empty.ply", ""), cantImport},
         {"truncated", scratch.write("cut.ply", ply.substr(0, ply.size() - 10)), cantImport},
         {"a picture", scratch.write("photo.ply", readBytes(scratch / "photo.png")), cantImport},
         {"an OBJ named PLY", scratch.write("text.ply", readBytes(scratch / "quad.obj")),
          cantImport}});
    EXPECT_EQ(mesh.seen, 4);
}

// A chunk of two frames: the multi-file dialog, then the files assigned to the frames in the
// "Import Models" dialog.
TEST_F(ReadRoadsTest, ImportMeshIntoTwoFramesAssignsTheFiles) {
    if (const std::string why = assimpMissing(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    writeQuad(scratch / "quad.obj", scratch / "quad.ply", scratch.path());
    const std::shared_ptr<Chunk> made = document()->addChunk();
    fillAlignedChunk(made, false, true);
    made->addFrame();
    const std::shared_ptr<Chunk> chunk = settled();
    ASSERT_EQ(modelsOf(*chunk), "1 - ");
    files->answers.push_back({QString::fromStdString(scratch / "quad.obj"),
                              QString::fromStdString(scratch / "quad.obj")});
    QString title;
    WhenShown mesh(OfClass{"orb::ImportMeshDialog"},
                   [](QDialog& d) { press(d, QDialogButtonBox::Ok); });
    WhenShown frames(OfClass{"orb::ImportModelsDialog"}, [&title](QDialog& d) {
        title = d.windowTitle();
        press(d, QDialogButtonBox::Ok);
    });
    importEntry("Import Mesh...");
    EXPECT_TRUE(takeBoxes().empty());
    ASSERT_EQ(files->asked.size(), 1u);
    EXPECT_EQ(files->asked[0].kind, "files");
    EXPECT_EQ(files->asked[0].preselected, "Wavefront OBJ (*.obj)");
    EXPECT_EQ(title, "Import Models");
    EXPECT_EQ(modelsOf(*chunk), "2 2 ");
    EXPECT_TRUE(window->documentModified());
}

// The current frame's model textures, as text: each page's image size ("-" for a page that does
// not decode).
std::string texturesOf(Chunk& chunk) {
    std::ostringstream out;
    const std::shared_ptr<MeshModel> model = chunk.currentFrame()->model();
    for (const std::uint64_t id : model->textureIds()) {
        const QImage image =
            QImage::fromData(QByteArray::fromStdString(model->textureById(id)->imageData));
        out << id << ":" << image.width() << "x" << image.height() << " ";
    }
    return out.str();
}

// A JPEG drawn by Qt becomes the texture of the one frame's model, asked under the photo formats'
// filter; cancelled, empty, truncated and wrong-kind files say why and keep the textures.
TEST_F(ReadRoadsTest, ImportTextureTakesAJpegAndRefusesBadFiles) {
    fillAlignedChunk(document()->addChunk(), false, true);
    const std::shared_ptr<Chunk> chunk = settled();
    const std::string jpeg = scratch / "texture.jpg";
    ASSERT_TRUE(drawPicture(jpeg, 16, 8, 4, Qt::red, Qt::blue));
    const std::string bytes = readBytes(jpeg);
    // The box names the file and, in brackets, the reason (a reader's message may go on).
    const auto refused = [](const char* named, const std::string& file, const std::string& why) {
        return Refusal{named, file, "Can't import textures: " + file + " (" + why};
    };
    expectRefused(
        [&] { importEntry("Import Texture..."); }, [&] { return texturesOf(*chunk); },
        {{"cancelled", "", ""},
         refused("missing", scratch / "missing.jpg", "No such file or directory"),
         refused("empty", scratch.write("empty.jpg", ""), "not an image file of a known format"),
         refused("truncated", scratch.write("cut.jpg", bytes.substr(0, 40)),
                 "Premature end of JPEG file: JPEG datastream contains no image"),
         refused("text", scratch.write("notes.jpg", "not a picture"),
                 "not an image file of a known format")});
    ASSERT_FALSE(files->asked.empty());
    EXPECT_EQ(files->asked[0].kind, "open");
    EXPECT_EQ(files->asked[0].caption, "");
    EXPECT_EQ(files->asked[0].filter, imageFileFilter());
    EXPECT_EQ(files->asked[0].preselected, "");

    files->answer(jpeg);
    importEntry("Import Texture...");
    EXPECT_TRUE(takeBoxes().empty());
    EXPECT_EQ(texturesOf(*chunk), "0:16x8 ");
    EXPECT_TRUE(window->documentModified());
}

// The photo paths of the current frame's cameras, as text.
std::string photoPathsOf(Chunk& chunk) {
    std::ostringstream out;
    for (const std::shared_ptr<Camera>& camera : chunk.currentFrame()->cameras()) {
        out << camera->photo(0)->path() << "\n";
    }
    return out.str();
}

// Workflow > Add Photos... is offered with no chunk and with one: into an empty document the
// photos chosen make the chunk, and later ones join the chunk then active. The multi-file dialog
// asks in the photos' folder, with the photo formats' filter.
TEST_F(ReadRoadsTest, AddPhotosMakesTheChunkOfAnEmptyDocumentThenJoinsIt) {
    settled();
    QAction* add = mainActions().action("actionPhotosAdd");
    ASSERT_NE(add, nullptr);
    EXPECT_TRUE(add->isEnabled());
    ASSERT_TRUE(drawPicture(scratch / "flight/one.png", 8, 6, 0, Qt::darkCyan, Qt::darkCyan));
    ASSERT_TRUE(drawPicture(scratch / "flight/two.png", 8, 6, 4, Qt::darkCyan, Qt::red));
    files->answer(scratch / "flight/one.png");
    clickMenu("menuWorkflow", QStringLiteral("Add Photos..."));
    drainEvents();
    EXPECT_TRUE(takeBoxes().empty());
    ASSERT_EQ(document()->chunkCount(), 1u);
    const std::shared_ptr<Chunk> made = document()->chunkAt(0);
    EXPECT_EQ(photoPathsOf(*made), scratch / "flight/one.png\n");
    ASSERT_FALSE(files->asked.empty());
    EXPECT_EQ(files->asked[0].kind, "files");
    EXPECT_EQ(files->asked[0].filter, imageFileFilter());

    EXPECT_TRUE(add->isEnabled());
    files->answer(scratch / "flight/two.png");
    clickMenu("menuWorkflow", QStringLiteral("Add Photos..."));
    drainEvents();
    EXPECT_TRUE(takeBoxes().empty());
    EXPECT_EQ(document()->chunkCount(), 1u);
    EXPECT_EQ(photoPathsOf(*made), scratch / "flight/one.png\n" + scratch / "flight/two.png\n");
    EXPECT_TRUE(window->documentModified());
}

// Workflow > Add Photos... and Add Folder... name each photo they leave out with its reader's
// reason: beside photos that were added, in one warning listing them; with none added, in the
// error of the add; every time in the log, whose end line then gives exit code 1. A BMP of 8 bits
// run-length compressed (RLE8) is the photo no reader takes; PNG and JPEG ones are added.
TEST_F(ReadRoadsTest, AddPhotosAndAddFolderNameEachPhotoLeftOutWithItsReason) {
    const std::string flight = scratch / "flight";
    ASSERT_TRUE(drawPicture(flight + "/a.png", 8, 6, 0, Qt::darkCyan, Qt::darkCyan));
    ASSERT_TRUE(drawPicture(flight + "/b.jpg", 8, 6, 4, Qt::darkCyan, Qt::red));
    const std::string bmp = scratch.write("flight/c.bmp", testing::rle8Bmp());
    const std::string named = bmp + " (" + testing::kRle8Reason + ")";
    const std::string logged = "Can't read photo " + named + "; left out";
    enum Entry { Photos, Folder };
    struct Case {
        const char* name;
        Entry entry;
        QStringList answer;
        std::string box;     // the one box shown
        std::string photos;  // the photos of the chunk afterwards
        const char* code;    // the loading's end line
    };
    const QString a = QString::fromStdString(flight + "/a.png");
    const QString b = QString::fromStdString(flight + "/b.jpg");
    const QString c = QString::fromStdString(bmp);
    // Two photos in one folder may be laid out more ways than one: the first is taken.
    WhenShown layout("AddPhotosDialog", [](QDialog& d) { press(d, QDialogButtonBox::Ok); });
    const Case cases[] = {
        {"the BMP alone", Photos, {c}, "Can't load photos: " + named, "", "1"},
        {"the BMP among photos",
         Photos,
         {c, b, a},
         "1 of 3 photos was left out:\n" + named,
         flight + "/a.png\n" + flight + "/b.jpg\n",
         "0"},
        {"a folder holding it",
         Folder,
         {QString::fromStdString(flight)},
         "1 of 3 photos was left out:\n" + named,
         flight + "/a.png\n" + flight + "/b.jpg\n",
         "0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        scene->setWorkspace(std::make_shared<Workspace>());
        const std::shared_ptr<Chunk> chunk = document()->addChunk();
        settled();
        files->answers.push_back(k.answer);
        const testing::LogCapture log;
        clickMenu("menuWorkflow", k.entry == Photos ? QStringLiteral("Add Photos...")
                                                    : QStringLiteral("Add Folder..."));
        drainEvents();
        EXPECT_EQ(takeBoxes(), std::vector<std::string>{k.box});
        EXPECT_EQ(photoPathsOf(*chunk), k.photos);
        EXPECT_NE(log.err().find(logged), std::string::npos) << log.err();
        EXPECT_EQ(testing::endLineCodes(log.out()), std::vector<std::string>{k.code}) << log.out();
        EXPECT_EQ(window->documentModified(), !k.photos.empty());
    }
}

// Add Photos after the project is opened again opens where photos were last added from, not
// in the project's folder: the folder is kept in the settings, as a new run finds it.
TEST_F(ReadRoadsTest, AddPhotosAfterAReopenStartsWherePhotosWereLastAdded) {
    settled();
    ASSERT_TRUE(drawPicture(scratch / "flight/one.png", 8, 6, 0, Qt::darkCyan, Qt::darkCyan));
    ASSERT_TRUE(drawPicture(scratch / "flight/two.png", 8, 6, 4, Qt::darkCyan, Qt::red));
    files->answer(scratch / "flight/one.png");
    clickMenu("menuWorkflow", QStringLiteral("Add Photos..."));
    drainEvents();
    ASSERT_EQ(document()->chunkCount(), 1u);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(scratch / "survey")));
    const std::string project = scratch / "survey/project.orx";
    CommandSaveProject save(project, "", {});
    ASSERT_TRUE(save.executeDocument(document()));
    window->setDocumentModified(false);
    files->answer(project);
    clickMenu("menuFile", QStringLiteral("&Open..."));
    drainEvents();
    ASSERT_EQ(window->currentFile(), QString::fromStdString(project));
    files->answer(scratch / "flight/two.png");
    clickMenu("menuWorkflow", QStringLiteral("Add Photos..."));
    drainEvents();
    EXPECT_TRUE(takeBoxes().empty());
    ASSERT_EQ(files->asked.size(), 3u);
    EXPECT_EQ(files->asked[2].kind, "files");
    EXPECT_EQ(
        QFileInfo(files->asked[2].folder).canonicalFilePath().toStdString(),
        QFileInfo(QString::fromStdString(scratch / "flight")).canonicalFilePath().toStdString());
    EXPECT_EQ(photoPathsOf(*document()->chunkAt(0)),
              scratch / "flight/one.png\n" + scratch / "flight/two.png\n");
}

// Change Path on a camera: the file is asked under its old name's pattern and the photo formats'
// filter in the folder remembered for photos, checked before the scope is asked, and the moved
// folder then leads every camera's photo there; pictures of another size, damaged files and a
// cancel change nothing.
TEST_F(ReadRoadsTest, ChangePathAsksTheNewPhotoAndRefusesOnesThatDoNotFit) {
    photographedChunk();
    const std::shared_ptr<Chunk> chunk = settled();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(scratch / "moved/photos")));
    for (const std::string name : {"north.png", "south.png"}) {
        ASSERT_TRUE(QFile::copy(QString::fromStdString(scratch / ("photos/" + name)),
                                QString::fromStdString(scratch / ("moved/photos/" + name))));
    }
    ASSERT_TRUE(drawPicture(scratch / "other/north.png", 9, 6, 0, Qt::red, Qt::red));
    const std::string png = readBytes(scratch / "photos/north.png");
    const std::string before = photoPathsOf(*chunk);
    QSettings().setValue("folders/photos", QString::fromStdString(scratch / "photos"));
    WhenShown scope(OfClass{"orb::RelocatePhotosDialog"},
                    [](QDialog& d) { press(d, QDialogButtonBox::Ok); });
    expectRefused([&] { photosEntry(0, "Change Path..."); }, [&] { return photoPathsOf(*chunk); },
                  {{"cancelled", "", ""},
                   {"another size", scratch / "other/north.png", "Image size mismatch"},
                   {"truncated", scratch.write("cut.png", png.substr(0, 20)), "Can't load image"},
                   {"text", scratch.write("notes.png", "not a picture"), "Can't load image"}});
    EXPECT_EQ(scope.seen, 0);
    ASSERT_FALSE(files->asked.empty());
    EXPECT_EQ(files->asked[0].kind, "open");
    EXPECT_EQ(files->asked[0].caption, "Select File");
    EXPECT_EQ(files->asked[0].folder, QString::fromStdString(scratch / "photos"));
    EXPECT_EQ(files->asked[0].filter, "north.png;;" + imageFileFilter());

    files->answer(scratch / "moved/photos/north.png");
    photosEntry(0, "Change Path...");
    EXPECT_TRUE(takeBoxes().empty());
    EXPECT_EQ(scope.seen, 1);
    EXPECT_EQ(photoPathsOf(*chunk),
              scratch / "moved/photos/north.png\n" + scratch / "moved/photos/south.png\n");
    EXPECT_NE(photoPathsOf(*chunk), before);
    EXPECT_TRUE(window->documentModified());
}

// The reference locations of the chunk's cameras, as text.
std::string referencesOf(Chunk& chunk) {
    std::ostringstream out;
    for (const std::shared_ptr<CameraBase>& camera : chunk.cameras()) {
        const CameraReference r = camera->reference();
        out << camera->label() << ":";
        if (r.hasLocation) {
            out << " " << r.location.x << " " << r.location.y << " " << r.location.z;
        }
        out << "\n";
    }
    return out.str();
}

// The cameras "IMG_1.JPG" and "IMG_2.JPG" of the fixture's chunk.
void labelCameras(Chunk& chunk) {
    int n = 0;
    for (const std::shared_ptr<CameraBase>& camera : chunk.cameras()) {
        camera->setLabel("IMG_" + std::to_string(++n) + ".JPG");
    }
}

class ReferenceReadTest : public ReadRoadsTest {
  protected:
    // The Reference pane's toolbar button Import, clicked.
    void importReference() {
        ReferencePane* pane = window->referencePane();
        testing::clickToolbar(*pane->toolbar(), pane->importAction());
    }
};

// Delimited text: the file under the preselected text filter, described in the "Import CSV"
// dialog over its first lines, its rows then the cameras' references, and a row that names no
// camera a marker once the window's question says so.
TEST_F(ReferenceReadTest, ImportTakesDelimitedTextDescribedInTheCsvDialog) {
    photographedChunk();
    const std::shared_ptr<Chunk> chunk = settled();
    // Rows name the cameras' photo files; the one that names none may become a marker.
    files->answer(scratch.write("ref.csv", "north.png,10,20,30\nsouth.png,11,21,31\npole,5,6,7\n"));
    boxes.answers = {QMessageBox::Yes};
    int previewRows = -1;
    WhenShown csv(OfClass{"orb::ImportCSVDialog"}, [&previewRows](QDialog& d) {
        auto& dialog = dynamic_cast<ImportCSVDialog&>(d);
        previewRows = dialog.treePreview->topLevelItemCount();
        QTest::mouseClick(dialog.radioDelimiterComma, Qt::LeftButton);
        if (dialog.checkImportRotation->isChecked()) {
            QTest::mouseClick(dialog.checkImportRotation, Qt::LeftButton);
        }
        press(d, QDialogButtonBox::Ok);
    });
    importReference();
    EXPECT_EQ(csv.seen, 1);
    EXPECT_EQ(previewRows, 3);
    EXPECT_EQ(takeBoxes(),
              std::vector<std::string>{"Can't find match for 'pole' entry. Create new marker?"});
    ASSERT_EQ(chunk->markers().size(), 1u);
    EXPECT_EQ(chunk->markers()[0]->label(), "pole");
    EXPECT_EQ(chunk->markers()[0]->reference().location, (vector3<double>{5, 6, 7}));
    ASSERT_EQ(files->asked.size(), 1u);
    EXPECT_EQ(files->asked[0].kind, "open");
    EXPECT_EQ(files->asked[0].caption, "");
    EXPECT_EQ(files->asked[0].filter,
              "Character-separated values (*.txt *.csv);;Kestrin XML (*.xml);;"
              "MAVinci CSV (*.csv);;TopoAxis telemetry (*.tel);;C-Astral Bramor Log (*.log)");
    EXPECT_EQ(files->asked[0].preselected, "Character-separated values (*.txt *.csv)");
    EXPECT_EQ(referencesOf(*chunk), "north: 10 20 30\nsouth: 11 21 31\n");
    EXPECT_TRUE(window->documentModified());
}

// Our own reference XML under its filter; a cancel changes nothing, and empty, truncated and
// wrong-kind files say "Can't import reference data" and keep the references.
TEST_F(ReferenceReadTest, ImportTakesOurXmlAndRefusesDamagedFiles) {
    const auto source = Chunk::create();
    fillAlignedChunk(source, false, false);
    labelCameras(*source);
    for (int i = 0; i < 2; ++i) {
        CameraReference r;
        r.location = {100.0 + i, 200.0, 5.0 * (i + 1)};
        r.hasLocation = true;
        source->cameraAt(i)->setReference(r);
    }
    const std::string xml = scratch / "reference.xml";
    ASSERT_TRUE(exportReferenceXml(xml, source.get()));
    const std::string text = readBytes(xml);
    fillAlignedChunk(document()->addChunk(), false, false);
    const std::shared_ptr<Chunk> chunk = settled();
    labelCameras(*chunk);
    drainEvents();
    window->setDocumentModified(false);
    files->filterLeft = "Kestrin XML (*.xml)";
    const std::string refused = "Can't import reference data";
    expectRefused(
        [&] { importReference(); }, [&] { return referencesOf(*chunk); },
        {{"cancelled", "", ""},
         {"empty", scratch.write("empty.xml", ""), refused},
         {"truncated", scratch.write("cut.xml", text.substr(0, text.size() / 2)), refused},
         {"a KML file", scratch.write("shapes.xml", "<kml><Document/></kml>"), refused}});

    files->answer(xml);
    importReference();
    EXPECT_TRUE(takeBoxes().empty());
    EXPECT_EQ(referencesOf(*chunk), "IMG_1.JPG: 100 200 5\nIMG_2.JPG: 101 200 10\n");
    EXPECT_TRUE(window->documentModified());
}

// Four aligned cameras spanning a plane (those of fillAlignedChunk and two more), labelled.
void fourAlignedCameras(const std::shared_ptr<Chunk>& chunk) {
    fillAlignedChunk(chunk, false, false);
    for (const vector3<double>& at : {vector3<double>{0, 1, 0}, vector3<double>{1, 1, 0.3}}) {
        const std::shared_ptr<CameraBase> camera = chunk->addCamera();
        camera->setSensor(chunk->sensors().front());
        Matrix4x4 pose = Matrix4x4::identity();
        pose(0, 3) = at.x;
        pose(1, 3) = at.y;
        pose(2, 3) = at.z;
        camera->setTransform(pose);
    }
    labelCameras(*chunk);
}

// Camera references of a site half a metre across at a UTM position, imported from our XML:
// the chunk is georeferenced and each camera stands on its reference. References of one point,
// then Update, say why nothing is fitted.
TEST_F(ReferenceReadTest, ASmallSiteInMapCoordinatesIsGeoreferencedAndARefusalSaysWhy) {
    const vector3<double> origin{500000, 5000000, 200};
    const double size = 0.5;
    const auto writeReferences = [&](const char* name, double spread) {
        const auto source = Chunk::create();
        fourAlignedCameras(source);
        for (const std::shared_ptr<CameraBase>& camera : source->cameras()) {
            CameraReference r;
            r.location = origin + camera->center(0) * spread;
            r.hasLocation = true;
            camera->setReference(r);
        }
        const std::string xml = scratch / name;
        EXPECT_TRUE(exportReferenceXml(xml, source.get()));
        return xml;
    };
    fourAlignedCameras(document()->addChunk());
    const std::shared_ptr<Chunk> chunk = settled();
    files->filterLeft = "Kestrin XML (*.xml)";
    files->answer(writeReferences("site.xml", size));
    importReference();
    EXPECT_TRUE(takeBoxes().empty());
    const ChunkTransform fitted = chunk->frameBase()->transform();
    EXPECT_TRUE(fitted.isComplete());
    for (const std::shared_ptr<CameraBase>& camera : chunk->cameras()) {
        const vector3<double> world = transformPoint(fitted.matrix(), camera->center(0));
        EXPECT_LT((world - camera->reference().location).norm(), 1e-6) << camera->label();
    }

    files->answer(writeReferences("one.xml", 0));
    importReference();
    ReferencePane* pane = window->referencePane();
    testing::clickToolbar(*pane->toolbar(), pane->updateAction());
    const std::vector<std::string> said = takeBoxes();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("Not enough reference data: ", 0), 0u) << said[0];
    EXPECT_NE(said[0].find("coincide"), std::string::npos) << said[0];
    EXPECT_FALSE(chunk->frameBase()->transform().hasTranslation);
}

// A flight log imported into a chunk that has no cameras yet, under each log's filter: the chunk
// turns to WGS 84, the system of the log's longitudes and latitudes, without a warning; a log
// without a record (a Bramor line of 11 fields, one short; an empty MAVinci or TEL file) says
// "Can't import reference data" with the reason and leaves the chunk local.
TEST_F(ReferenceReadTest, AFlightLogTurnsAChunkWithoutCamerasGeographic) {
    struct Case {
        const char* filter;
        std::string path;
        const char* refusal;  // null when the log reads
    };
    const char* const noRecord =
        "Can't import reference data: no record: no line holds a location of three numbers";
    const Case cases[] = {
        {"C-Astral Bramor Log (*.log)",
         scratch.write("flight.log", "1 x 14.5 46.25 300 0.5 a b 45 2 3 c\n"), nullptr},
        {"C-Astral Bramor Log (*.log)",
         scratch.write("short.log", "1 x 14.5 46.25 300 0.5 a b 45 2 3\n"),
         "Can't import reference data: no record: no line of 12 or more fields holds a location "
         "of three numbers"},
        {"MAVinci CSV (*.csv)",
         scratch.write("flight.csv", "1 t P1.JPG u 14.5 46.25 v 30 2 3 7 8 9 350.5 11\n"), nullptr},
        {"MAVinci CSV (*.csv)", scratch.write("empty.csv", ""), noRecord},
        {"TopoAxis telemetry (*.tel)",
         scratch.write("flight.tel", "version=1\nP1\tt\t14.5\t46.25\t300\n"), nullptr},
        {"TopoAxis telemetry (*.tel)", scratch.write("empty.tel", ""), noRecord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::shared_ptr<Chunk> chunk = document()->addChunk();
        chunk->setCrs(CoordinateSystem("LOCAL"));
        document()->setActiveChunk(chunk);
        unmodified();
        window->onUpdateUI();
        files->filterLeft = c.filter;
        files->answer(c.path);
        importReference();
        EXPECT_EQ(takeBoxes(), c.refusal == nullptr ? std::vector<std::string>{}
                                                    : std::vector<std::string>{c.refusal});
        EXPECT_EQ(chunk->frameBase()->crs().authority(), c.refusal == nullptr ? "EPSG::4326" : "");
        EXPECT_EQ(chunk->cameraCount(), 0u);
    }
}

// Tools > Camera Calibration, Load on the Initial tab: the file under the calibration formats in
// the folder remembered for imports; OK stores it. Empty, truncated, other-sized and wrong-kind
// files are refused by the dialog and the sensor keeps its calibration.
TEST_F(ReadRoadsTest, CalibrationLoadReadsOurXmlAndRefusesWhatDoesNotFit) {
    fillAlignedChunk(document()->addChunk(), false, false);
    const std::shared_ptr<Chunk> chunk = settled();
    Calibration c;
    c.type = Calibration::frame;
    c.width = 100;
    c.height = 100;
    c.f = 123;
    const std::string good = scratch / "calibration/lens.xml";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(scratch / "calibration")));
    ASSERT_TRUE(saveCalibrationXml(good, c));
    c.width = c.height = 200;
    const std::string wide = scratch / "calibration/wide.xml";
    ASSERT_TRUE(saveCalibrationXml(wide, c));
    const std::string text = readBytes(good);
    QSettings().setValue("folders/import", QString::fromStdString(scratch / "calibration"));
    const std::shared_ptr<Sensor> sensor = chunk->sensors().front();
    const auto focal = [&] { return std::to_string(sensor->userCalibration(0).f); };
    WarningCatcher dialogBoxes;
    bool accept = false;
    WhenShown calibration(OfClass{"orb::CalibrationDialog"}, [&accept](QDialog& d) {
        click(d, "buttonInitialImport");
        press(d, accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
    });
    const auto load = [&] { clickMenu("menuTools", "Camera Calibration..."); };
    // The box names the file and, in brackets, the reason (a reader's message may go on).
    const auto cantLoad = [](const char* named, const std::string& file, const std::string& why) {
        return Refusal{named, file, "Can't load calibration: " + file + " (" + why};
    };
    expectRefused(
        load, focal,
        {{"cancelled", "", ""},
         cantLoad("missing", scratch / "calibration/missing.xml", "No such file or directory"),
         cantLoad("empty", scratch.write("empty.xml", ""), "Empty XML text"),
         cantLoad("truncated", scratch.write("cut.xml", text.substr(0, text.size() / 2)),
                  "Malformed XML at line "),
         {"another size", wide,
          "Image size mismatch: " + wide +
              " (the calibration is of 200 x 200 pixels, the camera's images of 100 x 100)"},
         cantLoad("a shapes file", scratch.write("shapes.xml", "<kml><Document/></kml>"),
                  "the root element is <kml>, not <calibration>")},
        [&] { return dialogBoxes.take(); });
    ASSERT_FALSE(files->asked.empty());
    EXPECT_EQ(files->asked[0].kind, "open");
    EXPECT_EQ(files->asked[0].caption, "");
    EXPECT_EQ(files->asked[0].folder, QString::fromStdString(scratch / "calibration"));
    EXPECT_EQ(files->asked[0].filter, calibrationFileFilters().join(";;"));
    EXPECT_EQ(files->asked[0].preselected, "Kestrin Camera Calibration (*.xml)");

    accept = true;
    files->answer(good);
    load();
    EXPECT_TRUE(dialogBoxes.take().empty());
    EXPECT_EQ(sensor->userCalibration(0).f, 123);
    EXPECT_TRUE(window->documentModified());
}

// A 16 x 12 JPEG drawn by Qt that carries an EXIF block laid out by the JPEG tests' TIFF block
// builder: the camera model and the date in the first directory, the focal length (a rational
// of millimetres) in the EXIF directory.
bool exifPhoto(const std::string& path, const std::string& model,
               std::pair<std::int64_t, std::int64_t> focal, const std::string& date) {
    QImage picture(16, 12, QImage::Format_RGB888);
    picture.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "JPG")) {
        return false;
    }
    using namespace jpegtest;
    const Ifd exif({rationalEntry(0x920A, {focal})});  // FocalLength
    const Ifd first({asciiEntry(0x0110, model + '\0'), asciiEntry(0x0132, date + '\0'),
                     pointerEntry(0x8769, &exif)});  // Model, DateTime, the EXIF directory
    const std::string bytes = insertAfterSoi(
        jpeg.toStdString(), segment(0xE1, exifPayload(TiffBlock(false).build({first}))));
    QFile file(QString::fromStdString(path));
    return QDir().mkpath(QFileInfo(file).absolutePath()) && file.open(QIODevice::WriteOnly) &&
           file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
               static_cast<qint64>(bytes.size());
}

// Tools > Camera Calibration over photos added from JPEG files: the camera list of each group
// shows the photo's resolution, camera model, focal length (six significant digits) and date as
// its EXIF block gives them; a camera without a photo shows only its label.
TEST_F(ReadRoadsTest, CalibrationCameraListShowsWhatEachPhotosExifSays) {
    settled();
    struct Shot {
        const char* file;
        const char* model;
        std::pair<std::int64_t, std::int64_t> focal;
        const char* date;
    };
    const Shot shots[] = {
        {"a.jpg", "Kestrel X1", {45, 10}, "2026:05:01 10:00:00"},
        {"b.jpg", "Kestrel X1", {35, 1}, "2026:05:01 10:00:05"},
        {"c.jpg", "Osprey 2", {24123456, 1000000}, "2026:05:02 08:30:00"},
    };
    QStringList paths;
    for (const Shot& shot : shots) {
        const std::string path = scratch / ("exif/" + std::string(shot.file));
        ASSERT_TRUE(exifPhoto(path, shot.model, shot.focal, shot.date)) << path;
        paths << QString::fromStdString(path);
    }
    files->answers.push_back(paths);
    clickMenu("menuWorkflow", QStringLiteral("Add Photos..."));
    drainEvents();
    EXPECT_TRUE(takeBoxes().empty());
    ASSERT_EQ(document()->chunkCount(), 1u);
    const std::shared_ptr<Chunk> chunk = document()->chunkAt(0);
    ASSERT_EQ(chunk->cameraCount(), 3u);
    const std::shared_ptr<CameraBase> bare = chunk->addCamera();  // a camera without a photo
    bare->setLabel("bare");
    bare->setSensor(chunk->cameras().front()->sensor());

    std::vector<std::string> rows;
    WhenShown calibration(OfClass{"orb::CalibrationDialog"}, [&rows](QDialog& d) {
        auto* groups = d.findChild<QListWidget*>("listSensors");
        auto* tree = d.findChild<QTreeWidget*>("treeCameras");
        ASSERT_TRUE(groups != nullptr && tree != nullptr);
        for (int g = 0; g < groups->count(); ++g) {
            QTest::mouseClick(groups->viewport(), Qt::LeftButton, Qt::NoModifier,
                              groups->visualItemRect(groups->item(g)).center());
            for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                QStringList shown;
                for (int column = 0; column < tree->columnCount(); ++column) {
                    shown << tree->topLevelItem(i)->text(column);
                }
                rows.push_back(shown.join(" | ").toStdString());
            }
        }
        press(d, QDialogButtonBox::Cancel);
    });
    clickMenu("menuTools", "Camera Calibration...");
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "a.jpg | 16x12 | Kestrel X1 | 4.5 | 2026:05:01 10:00:00",
                        "b.jpg | 16x12 | Kestrel X1 | 35 | 2026:05:01 10:00:05",
                        "bare |  |  |  | ",
                        "c.jpg | 16x12 | Osprey 2 | 24.1235 | 2026:05:02 08:30:00",
                    }));
}

// The chunk's Reference Settings, "More..." of its coordinate system: Load in the chooser reads a
// projection file written by gdalsrsinfo, and OK on both dialogs makes it the chunk's. A cancel
// and files that hold no system change nothing.
TEST_F(ReadRoadsTest, CoordinateSystemLoadReadsAGdalProjectionFile) {
    if (!QFile::exists("/usr/bin/gdalsrsinfo")) {
        GTEST_SKIP() << "/usr/bin/gdalsrsinfo (Debian gdal-bin) is not installed";
    }
    const testing::ChildOutcome made = testing::runChildProcess(
        {"/usr/bin/gdalsrsinfo", "-o", "wkt_esri", "EPSG:32633"}, scratch.path(), "utm.prj", false);
    ASSERT_TRUE(made.succeeded) << made.startError;
    const std::string prj = readBytes(scratch / "utm.prj");
    ASSERT_NE(prj.find("PROJCS"), std::string::npos) << prj;
    fillAlignedChunk(document()->addChunk(), false, false);
    const std::shared_ptr<Chunk> chunk = settled();
    const auto system = [&] { return chunk->frameBase()->crs().wkt(); };
    WarningCatcher dialogBoxes;
    bool accept = false;
    WhenShown chooser(OfClass{"orb::CoordinateSystemDialog"}, [&accept](QDialog& d) {
        click(d, "buttonLoad");
        press(d, accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
    });
    WhenShown settings(OfClass{"orb::ReferenceSettingsDialog"}, [&accept](QDialog& d) {
        auto* combo = d.findChild<QComboBox*>("comboCoordinates");
        ASSERT_NE(combo, nullptr);
        // Down onto "More..." as a person steps through the list.
        combo->setCurrentIndex(combo->findText("More...") - 1);
        QTest::keyClick(combo, Qt::Key_Down);
        press(d, accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
    });
    QTreeView& tree = *window->workspacePane()->tree();
    const auto open = [&] {
        QAction* entry = nullptr;
        ASSERT_TRUE(testing::withContextMenu(
            tree, testing::firstRowOfKind(tree, ItemModelWorkspace::TypeChunk),
            [&](QMenu& menu) { entry = testing::menuEntry(menu, {"Reference Settings..."}); }));
        ASSERT_NE(entry, nullptr);
        entry->trigger();
        drainEvents();
    };
    const std::string cantLoad = "Can't load coordinate system";
    expectRefused(open, system,
                  {{"cancelled", "", ""},
                   {"empty", scratch.write("empty.prj", ""), cantLoad},
                   {"truncated", scratch.write("cut.prj", prj.substr(0, prj.size() / 2)), cantLoad},
                   {"a picture", scratch.write("photo.prj", "\x89PNG\r\n\x1a\n"), cantLoad}},
                  [&] { return dialogBoxes.take(); });
    ASSERT_FALSE(files->asked.empty());
    EXPECT_EQ(files->asked[0].kind, "open");
    EXPECT_EQ(files->asked[0].caption, "");
    EXPECT_EQ(files->asked[0].filter, "Projection files (*.prj);;All Files (*.*)");

    accept = true;
    files->answer(scratch / "utm.prj");
    open();
    EXPECT_TRUE(dialogBoxes.take().empty());
    EXPECT_TRUE(chunk->frameBase()->crs().isProjected()) << chunk->frameBase()->crs().wkt();
    EXPECT_NE(chunk->frameBase()->crs().wkt().find("UTM_Zone_33N"), std::string::npos)
        << chunk->frameBase()->crs().wkt();
    EXPECT_TRUE(window->documentModified());
}

// The chunk's Raster Calculator: Import of the palette reads a Surfer colour spectrum from the
// folder remembered for imports into the colour list, which Apply stores in the chunk; a file
// that is no palette is refused and the list stays.
TEST_F(ReadRoadsTest, RasterCalculatorImportsAPaletteFile) {
    fillAlignedChunk(document()->addChunk(), false, false);
    const std::shared_ptr<Chunk> chunk = settled();
    const std::string clr = scratch.write("two.clr", "ColorMap 1 1\n-1 0 0 255\n1 255 0 0\n");
    const std::string bad = scratch.write("three.clr", "ColorMap 3 1\n0 1 2 3\n");
    QSettings().setValue("folders/import", QString::fromStdString(scratch.path()));
    WarningCatcher dialogBoxes;
    int listed = -1;
    std::vector<std::string> refusals;
    WhenShown calculator(OfClass{"orb::RasterCalculatorDialog"}, [&](QDialog& d) {
        auto* colors = d.findChild<QListWidget*>("listColors");
        ASSERT_NE(colors, nullptr);
        auto* tabs = d.findChild<QTabWidget*>("tabWidget");
        ASSERT_NE(tabs, nullptr);
        tabs->setCurrentWidget(colors->parentWidget());
        const int before = colors->count();
        files->answer(bad);
        click(d, "buttonColorsImport");
        refusals = dialogBoxes.take();
        EXPECT_EQ(colors->count(), before);
        files->answer(clr);
        click(d, "buttonColorsImport");
        listed = colors->count();
        d.findChild<QComboBox*>("comboExpression")->lineEdit()->setText("B1");
        press(d, QDialogButtonBox::Ok);
    });
    QTreeView& tree = *window->workspacePane()->tree();
    QAction* entry = nullptr;
    ASSERT_TRUE(testing::withContextMenu(
        tree, testing::firstRowOfKind(tree, ItemModelWorkspace::TypeChunk),
        [&](QMenu& menu) { entry = testing::menuEntry(menu, {"Raster Calculator..."}); }));
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    drainEvents();
    EXPECT_EQ(calculator.seen, 1);
    EXPECT_EQ(refusals, std::vector<std::string>{"Can't load color palette"});
    EXPECT_EQ(listed, 2);
    ASSERT_EQ(files->asked.size(), 2u);
    EXPECT_EQ(files->asked[0].kind, "open");
    EXPECT_EQ(files->asked[0].caption, "");
    EXPECT_EQ(files->asked[0].folder, QString::fromStdString(scratch.path()));
    EXPECT_EQ(files->asked[0].filter, "Surfer Color Spectrum (*.clr)");
    const auto stored = chunk->frameBase()->rasterTransform();
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(stored->palette.size(), 2u);
    EXPECT_EQ(stored->palette[0].value, -1.0f);
    EXPECT_EQ(stored->palette[1].red, 255);
}

}  // namespace read_roads_test
}  // namespace orb
