// Tools > Export > Export Shapes..., Export Contours..., Export Texture... and Export Markers... as
// a person uses them in the program's own window, only the operating system's file dialog
// answered by the test: the save dialog first (its filters, preselection and remembered folder as
// the program asks them), then the option dialog filled in and OK; what is written opens in the
// field's tools (ogrinfo, shpdump and dbfdump, gdalinfo) and the markers' XML reads back into a
// chunk. Cancelled on the way, nothing is written and the project stays as it was, unmodified.

#include <gtest/gtest.h>

#include <QAction>
#include <QBuffer>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTest>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/data_folders.h"
#include "app/main_window.h"
#include "app/testing/file_dialog_answers.h"
#include "app/testing/tool_runs.h"
#include "app/testing/window_fixture.h"
#include "crs/coordinate_system.h"
#include "dem/contours.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/mesh_model.h"
#include "document/components/shapes.h"
#include "document/components/texture.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "formats/cameras/camera_xml.h"
#include "project/loading/workspace.h"

namespace orb {
namespace shape_export_road_test {

using testing::drainEvents;
using testing::fillAlignedChunk;
using testing::haveTool;
using testing::press;
using testing::quoted;
using testing::runTool;
using testing::WhenShown;

// Unticks the layer's box as a person does: a click on the row, then on its check box.
void untickLayer(QDialog& dialog, const char* label) {
    auto* list = dialog.findChild<QListWidget*>("listLayers");
    ASSERT_NE(list, nullptr);
    QListWidgetItem* row = nullptr;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text().startsWith(QString::fromLatin1(label))) {
            row = list->item(i);
        }
    }
    ASSERT_NE(row, nullptr) << label;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(row).center());
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.rect = list->visualItemRect(row);
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay |
                      QStyleOptionViewItem::HasDecoration;
    const QRect box =
        list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
    EXPECT_EQ(row->checkState(), Qt::Unchecked) << label;
}

CoordinateSystem utm33n() {
    CoordinateSystem crs;
    EXPECT_TRUE(crs.init("EPSG::32633"));
    return crs;
}

class ShapeExportRoad : public testing::WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        out = dir / "exports";
        std::filesystem::create_directories(out);
    }

    // The chunk made active, the project then unmodified as after a save.
    std::shared_ptr<Chunk> activeChunk(
        const std::function<void(const std::shared_ptr<Chunk>&)>& fill) {
        const std::shared_ptr<Chunk> chunk = document()->addChunk();
        fill(chunk);
        document()->setActiveChunk(chunk);
        drainEvents();
        document()->setModified(false);
        window->setDocumentModified(false);
        return chunk;
    }

    // Opens Tools > Export and clicks the entry, which must be offered; returns once the command
    // has run (its dialogs answered by the test).
    void chooseExport(const QString& entryText) { clickMenu("menuTools", "menuExport", entryText); }

    // A file of the exports' own folder.
    std::string scratch(const char* name) const { return out + "/" + name; }
    void answer(const std::string& path) { files->answer = QString::fromStdString(path); }
    void expectUnmodified() {
        EXPECT_FALSE(document()->isModified());
        EXPECT_FALSE(window->documentModified());
    }

    std::string out;
    std::shared_ptr<testing::AnsweringFiles> files = std::make_shared<testing::AnsweringFiles>();
    testing::ScopedFileDialogs installed{files};
};

// Layers "Roads" (two lines), "Rivers" (one line), "Plots" (one area) and "Wells" (two points),
// in UTM 33N.
void fillShapes(const std::shared_ptr<Chunk>& chunk) {
    auto shapes = std::make_shared<Shapes>();
    shapes->setCrs(utm33n());
    const auto layer = [&](const char* label, Shape::Type type, int count) {
        auto group = shapes->addGroup();
        group->setLabel(label);
        shapes->setActiveGroup(group);
        for (int i = 0; i < count; ++i) {
            auto shape = shapes->addShape();
            shape->type = type;
            shape->label = std::string(label) + std::to_string(i);
            const double x = 500000 + 100 * i;
            shape->vertexList = type == Shape::Point
                                    ? std::vector<vector3<double>>{{x, 5000000, 0}}
                                    : std::vector<vector3<double>>{
                                          {x, 5000000, 0}, {x + 50, 5000000, 0}, {x, 5000050, 0}};
        }
    };
    layer("Roads", Shape::Polyline, 2);
    layer("Rivers", Shape::Polyline, 1);
    layer("Plots", Shape::Polygon, 1);
    layer("Wells", Shape::Point, 2);
    shapes->setModified(false);
    (chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame())->setShapes(shapes);
}

// Whether the program can write KML here: heights above EGM96 need its grid, which the build puts
// beside the program (as the program loads it at start).
bool geoidLoaded() {
    const QString grid = QCoreApplication::applicationDirPath() + "/geoids/egm96_15.tif";
    if (!QFileInfo::exists(grid)) {
        return false;
    }
    loadGeoids();
    return true;
}

// The Shapefile: its file first (the three formats, the remembered export folder), then the layers
// and the one kind; Polylines chosen and "Rivers" unticked write Roads' two lines alone. KML and
// DXF hide the kind and write every shape of the layers ticked.
TEST_F(ShapeExportRoad, ExportShapesWritesWhatTheLayersAndKindChose) {
    if (!haveTool("ogrinfo") || !haveTool("shpdump") || !haveTool("dbfdump")) {
        GTEST_SKIP() << "ogrinfo (gdal-bin), shpdump and dbfdump (shapelib) are needed";
    }
    (void)activeChunk(fillShapes);
    const std::string shp = scratch("roads.shp");
    answer(shp);
    WhenShown layers("ExportShapesDialog", [](QDialog& d) {
        EXPECT_TRUE(d.findChild<QWidget*>("groupItems")->isVisible());
        EXPECT_TRUE(d.findChild<QRadioButton*>("radioPolygons")->isChecked());
        testing::click(d, "radioPolylines");
        untickLayer(d, "Rivers");
        press(d, QDialogButtonBox::Ok);
    });
    chooseExport(QStringLiteral("Export Shapes..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(QString::fromStdString(shp)); }));
    drainEvents();
    expectNoMessage();
    EXPECT_EQ(layers.seen, 1);
    EXPECT_EQ(files->filters(),
              QStringList{"Shape Files (*.shp);;KML files (*.kml);;DXF files (*.dxf)"});
    EXPECT_EQ(files->preselected(), QStringList{QString()});
    const std::string info = runTool("ogrinfo -ro -al " + quoted(shp)).output;
    EXPECT_NE(info.find("Feature Count: 2"), std::string::npos) << info;
    EXPECT_NE(info.find("Geometry: Line String"), std::string::npos) << info;
    EXPECT_NE(info.find("LAYER (String) = Roads"), std::string::npos) << info;
    EXPECT_EQ(info.find("Rivers"), std::string::npos) << info;
    EXPECT_NE(info.find("UTM zone 33N"), std::string::npos) << info;  // the .prj
    const std::string shapes = runTool("shpdump " + quoted(shp)).output;
    EXPECT_NE(shapes.find("Shapefile Type: Arc"), std::string::npos) << shapes;
    EXPECT_NE(shapes.find("# of Shapes: 2"), std::string::npos) << shapes;
    const std::string table = runTool("dbfdump " + quoted(scratch("roads.dbf"))).output;
    EXPECT_NE(table.find("Roads0"), std::string::npos) << table;
    EXPECT_NE(table.find("Roads1"), std::string::npos) << table;
    expectUnmodified();

    // DXF: every shape of every layer, no kind asked.
    const std::string dxf = scratch("all.dxf");
    answer(dxf);
    bool kindShown = true;
    WhenShown all("ExportShapesDialog", [&](QDialog& d) {
        kindShown = d.findChild<QWidget*>("groupItems")->isVisible();
        press(d, QDialogButtonBox::Ok);
    });
    chooseExport(QStringLiteral("Export Shapes..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(QString::fromStdString(dxf)); }));
    drainEvents();
    expectNoMessage();
    EXPECT_FALSE(kindShown);
    // Six shapes, each after the block insert that carries its name.
    const std::string drawing = runTool("ogrinfo -ro -al " + quoted(dxf)).output;
    EXPECT_NE(drawing.find("Feature Count: 12"), std::string::npos) << drawing;
    for (const char* layer : {"Roads", "Rivers", "Plots", "Wells"}) {
        EXPECT_NE(drawing.find("Layer (String) = " + std::string(layer)), std::string::npos)
            << layer;
    }

    if (!geoidLoaded()) {
        GTEST_SKIP() << "no EGM96 grid beside the program: the KML export is not tried";
    }
    const std::string kml = scratch("wells.kml");
    answer(kml);
    WhenShown wells("ExportShapesDialog", [&](QDialog& d) {
        for (const char* label : {"No Layer", "Roads", "Rivers", "Plots"}) {
            untickLayer(d, label);
        }
        press(d, QDialogButtonBox::Ok);
    });
    chooseExport(QStringLiteral("Export Shapes..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(QString::fromStdString(kml)); }));
    drainEvents();
    expectNoMessage();
    const std::string placemarks = runTool("ogrinfo -ro -al " + quoted(kml)).output;
    EXPECT_NE(placemarks.find("Feature Count: 2"), std::string::npos) << placemarks;
    EXPECT_NE(placemarks.find("Name (String) = Wells0"), std::string::npos) << placemarks;
    EXPECT_NE(placemarks.find("POINT (15.0 45.15"), std::string::npos) << placemarks;  // on 15 E
    expectUnmodified();
}

// Contours: the Shapefile asks the one kind (points never, lines chosen here over the areas that
// start chosen); DXF and KML ask nothing more. Each opens in ogrinfo with its elevations.
TEST_F(ShapeExportRoad, ExportContoursAsksTheKindOfAShapefileOnly) {
    if (!haveTool("ogrinfo")) {
        GTEST_SKIP() << "ogrinfo (gdal-bin) is needed";
    }
    (void)activeChunk([](const std::shared_ptr<Chunk>& chunk) {
        auto lines = std::make_shared<Contours>();
        lines->crs = utm33n();
        const auto segment = [](double value, bool ring) {
            auto s = std::make_shared<contours::Segment>();
            s->value = value;
            s->polygon = ring;
            s->vertices = {{500000, 5000000 + value}, {500040, 5000000 + value}, {500020, 5000030}};
            return s;
        };
        lines->segments = {segment(100, false), segment(110, false), segment(120, true)};
        (chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame())->setContours(lines);
    });
    const std::string shp = scratch("contours.shp");
    answer(shp);
    bool pointsOffered = true;
    WhenShown kind("ExportShapesDialog", [&](QDialog& d) {
        pointsOffered = d.findChild<QRadioButton*>("radioPoints")->isEnabled();
        EXPECT_FALSE(d.findChild<QWidget*>("groupLayers")->isEnabled());
        EXPECT_TRUE(d.findChild<QRadioButton*>("radioPolygons")->isChecked());
        testing::click(d, "radioPolylines");
        press(d, QDialogButtonBox::Ok);
    });
    chooseExport(QStringLiteral("Export Contours..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(QString::fromStdString(shp)); }));
    drainEvents();
    expectNoMessage();
    EXPECT_EQ(kind.seen, 1);
    EXPECT_FALSE(pointsOffered);
    EXPECT_EQ(files->filters(),
              QStringList{"Shape Files (*.shp);;KML files (*.kml);;DXF files (*.dxf)"});
    const std::string info = runTool("ogrinfo -ro -al " + quoted(shp)).output;
    EXPECT_NE(info.find("Feature Count: 2"), std::string::npos) << info;
    EXPECT_NE(info.find("Geometry: Line String"), std::string::npos) << info;
    EXPECT_NE(info.find("ELEVATION (Real) = 110"), std::string::npos) << info;
    expectUnmodified();

    const std::string dxf = scratch("contours.dxf");
    answer(dxf);
    WhenShown none("ExportShapesDialog", [](QDialog& d) { press(d, QDialogButtonBox::Cancel); });
    chooseExport(QStringLiteral("Export Contours..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(QString::fromStdString(dxf)); }));
    drainEvents();
    expectNoMessage();
    EXPECT_EQ(none.seen, 0);
    // Three contours, each after the block insert that carries its name.
    const std::string drawing = runTool("ogrinfo -ro -al " + quoted(dxf)).output;
    EXPECT_NE(drawing.find("Feature Count: 6"), std::string::npos) << drawing;
    EXPECT_NE(drawing.find("Layer (String) = Contour_Line_Minor"), std::string::npos) << drawing;
    EXPECT_NE(drawing.find("Text (String) = 120 m"), std::string::npos) << drawing;

    if (!geoidLoaded()) {
        GTEST_SKIP() << "no EGM96 grid beside the program: the KML export is not tried";
    }
    const std::string kml = scratch("contours.kml");
    answer(kml);
    chooseExport(QStringLiteral("Export Contours..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(QString::fromStdString(kml)); }));
    drainEvents();
    expectNoMessage();
    EXPECT_EQ(none.seen, 0);
    const std::string placemarks = runTool("ogrinfo -ro -al -so " + quoted(kml)).output;
    EXPECT_NE(placemarks.find("Line Features"), std::string::npos) << placemarks;
    EXPECT_NE(placemarks.find("Area Features"), std::string::npos) << placemarks;
    expectUnmodified();
}

// A 6 x 4 PNG page.
std::shared_ptr<Texture> pngTexture(QRgb colour) {
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return Texture::fromData(bytes.toStdString());
}

// The texture: the image file first (six filters), then, for a chunk of two frames, the frames;
// "Current frame" writes the current frame's page alone, numbered by its frame, and GDAL opens it.
TEST_F(ShapeExportRoad, ExportTextureAsksTheImageThenTheFrames) {
    const std::shared_ptr<Chunk> chunk = activeChunk([](const std::shared_ptr<Chunk>& c) {
        fillAlignedChunk(c, false, true);
        const std::shared_ptr<MeshModel> first = c->frameAt(0)->model();
        first->setTexture(0, pngTexture(qRgb(200, 10, 10)));
        auto second = std::make_shared<MeshModel>();
        second->setMesh(first->mesh());
        second->setTexture(0, pngTexture(qRgb(10, 200, 10)));
        c->addFrame()->setModel(second);
        c->setCurrentFrame(1);
    });
    ASSERT_EQ(chunk->frameCount(), 2u);

    const std::string png = scratch("texture.png");
    answer(png);
    WhenShown frames("ExportTextureDialog", [](QDialog& d) {
        testing::click(d, "radioFrameCurrent");
        press(d, QDialogButtonBox::Ok);
    });
    chooseExport(QStringLiteral("Export Texture..."));
    const std::string written = scratch("texture2.png");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QFileInfo::exists(QString::fromStdString(written)); }));
    drainEvents();
    expectNoMessage();
    EXPECT_EQ(frames.seen, 1);
    EXPECT_EQ(files->filters(), QStringList{"JPEG (*.jpg);;PNG (*.png);;TIFF (*.tif);;BMP "
                                            "(*.bmp);;OpenEXR (*.exr);;All Files (*.*)"});
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(scratch("texture1.png"))));
    const QImage page(QString::fromStdString(written));
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(page.size(), QSize(6, 4));
    EXPECT_EQ(page.pixel(3, 2), qRgb(10, 200, 10));
    if (haveTool("gdalinfo")) {
        const std::string info = runTool("gdalinfo " + quoted(written)).output;
        EXPECT_NE(info.find("Size is 6, 4"), std::string::npos) << info;
    }
    expectUnmodified();
}

// The markers: one XML file, preselected, under no remembered folder of its own; the file reads
// back into a chunk with the markers' labels and projections.
TEST_F(ShapeExportRoad, ExportMarkersWritesXmlThatReadsBack) {
    const std::shared_ptr<Chunk> chunk = activeChunk([](const std::shared_ptr<Chunk>& c) {
        fillAlignedChunk(c, false, false);
        int n = 0;
        for (const std::shared_ptr<CameraBase>& camera : c->cameras()) {
            camera->setLabel("IMG_" + std::to_string(++n));
        }
        for (const char* label : {"target 1", "target 2"}) {
            const std::shared_ptr<MarkerBase> marker = c->addMarker();
            marker->setLabel(label);
            c->currentFrame()
                ->markerByKey(marker->key)
                ->setProjectionByKey(c->cameras().front()->key, {{40, 60}, true}, 0);
        }
    });
    const std::string xml = scratch("markers.xml");
    answer(xml);
    chooseExport(QStringLiteral("Export Markers..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(QString::fromStdString(xml)); }));
    drainEvents();
    expectNoMessage();
    EXPECT_EQ(files->filters(), QStringList{"Kestrin XML (*.xml)"});
    EXPECT_EQ(files->preselected(), QStringList{"Kestrin XML (*.xml)"});
    expectUnmodified();

    const std::shared_ptr<Chunk> back = Chunk::create();
    fillAlignedChunk(back, false, false);
    int n = 0;
    for (const std::shared_ptr<CameraBase>& camera : back->cameras()) {
        camera->setLabel("IMG_" + std::to_string(++n));
    }
    CameraXmlReader reader;
    ASSERT_TRUE(reader.importMarkers(xml, back.get())) << reader.message();
    ASSERT_EQ(back->markerCount(), 2u);
    std::set<std::string> labels;
    for (const std::shared_ptr<Marker>& marker : back->currentFrame()->markers()) {
        labels.insert(marker->base()->label());
        EXPECT_EQ(marker->projectionMap().size(), 1u) << marker->base()->label();
    }
    EXPECT_EQ(labels, (std::set<std::string>{"target 1", "target 2"}));
    EXPECT_EQ(chunk->markerCount(), 2u);
}

// Something for each of the four exports: a textured model, the shapes of fillShapes, a contour
// line and a marker.
void fillEveryExport(const std::shared_ptr<Chunk>& c) {
    fillAlignedChunk(c, false, true);
    c->frameAt(0)->model()->setTexture(0, pngTexture(qRgb(1, 2, 3)));
    fillShapes(c);
    auto lines = std::make_shared<Contours>();
    auto s = std::make_shared<contours::Segment>();
    s->value = 5;
    s->vertices = {{0, 0}, {1, 0}};
    lines->segments = {s};
    c->currentFrame()->setContours(lines);
    (void)c->addMarker();
}

// Cancelled at the save dialog (or at the option dialog after it), nothing is written anywhere,
// no option dialog comes after a cancelled file, and the project is as it was, unmodified.
TEST_F(ShapeExportRoad, ACancelLeavesTheProjectAndItsModifiedFlagAsTheyWere) {
    const std::shared_ptr<Chunk> chunk = activeChunk([](const std::shared_ptr<Chunk>& c) {
        fillEveryExport(c);
        (void)c->addFrame();  // two frames: the texture asks its frames
        c->setCurrentFrame(0);
    });
    const std::size_t groups = chunk->currentFrame()->shapes()->groups().size();
    struct Case {
        const char* entry;
        const char* dialog;  // the option dialog after the file, or null
    };
    const Case cases[] = {{"Export Shapes...", "ExportShapesDialog"},
                          {"Export Contours...", "ExportShapesDialog"},
                          {"Export Texture...", "ExportTextureDialog"},
                          {"Export Markers...", nullptr}};
    for (const Case& c : cases) {
        for (const bool atFile : {true, false}) {
            if (!atFile && c.dialog == nullptr) {
                continue;
            }
            files->asked.clear();
            answer(atFile ? std::string() : scratch("out.shp"));
            if (!atFile && std::string(c.entry) == "Export Texture...") {
                answer(scratch("out.png"));
            }
            WhenShown options(c.dialog != nullptr ? c.dialog : "none",
                              [](QDialog& d) { press(d, QDialogButtonBox::Cancel); });
            chooseExport(QString::fromLatin1(c.entry));
            drainEvents();
            EXPECT_EQ(files->filters().size(), 1) << c.entry;
            EXPECT_EQ(options.seen, atFile ? 0 : 1) << c.entry << " " << atFile;
            EXPECT_TRUE(std::filesystem::is_empty(out)) << c.entry << " " << atFile;
            expectNoMessage();
            expectUnmodified();
        }
    }
    EXPECT_EQ(chunk->markerCount(), 1u);
    EXPECT_EQ(chunk->currentFrame()->shapes()->groups().size(), groups);
    EXPECT_FALSE(chunk->currentFrame()->shapes()->isModified());
}

// A file that cannot be written (its folder is missing) is a failure: the export's message comes
// over the window, nothing is written and the project stays unmodified.
TEST_F(ShapeExportRoad, AFileThatCannotBeWrittenIsShownAsAFailure) {
    (void)activeChunk(fillEveryExport);
    struct Case {
        const char* entry;
        const char* file;
        const char* message;  // what the box's text starts with
    };
    const Case cases[] = {
        {"Export Shapes...", "missing/shapes.dxf", "Can't export shapes: "},
        {"Export Contours...", "missing/contours.dxf", "Can't export contours: "},
        {"Export Texture...", "missing/texture.png", "Can't write textures: "},
        {"Export Markers...", "missing/markers.xml", "Can't export markers"},
    };
    for (const Case& c : cases) {
        answer(scratch(c.file));
        WhenShown options("ExportShapesDialog", [](QDialog& d) { press(d, QDialogButtonBox::Ok); });
        chooseExport(QString::fromLatin1(c.entry));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.asked.empty(); })) << c.entry;
        drainEvents();
        ASSERT_EQ(boxes.asked.size(), 1u) << c.entry;
        EXPECT_EQ(boxes.asked.front().icon, QMessageBox::Warning) << c.entry;
        EXPECT_TRUE(boxes.asked.front().text.startsWith(QString::fromLatin1(c.message)))
            << c.entry << ": " << boxes.asked.front().text.toStdString();
        boxes.asked.clear();
        EXPECT_TRUE(std::filesystem::is_empty(out)) << c.entry;
        expectUnmodified();
    }
}

}  // namespace shape_export_road_test
}  // namespace orb
