// Every export entry of the menus and of the workspace tree's context menus as a person takes
// it, through the real main window with only the operating system's file dialog replaced: the
// save or folder dialog (its filters, the one preselected, the folder it opens in), the option
// dialog, and the file written, opened by an independent tool (GDAL, Assimp, xmllint, unzip,
// pdfinfo, Python for the text formats). A cancelled file dialog leaves the project, its
// modified flag and the output folder as they were; the KMZ of a chunk in local coordinates and
// a camera export that fails say why.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/file_dialogs.h"
#include "app/main_actions.h"
#include "app/main_window.h"
#include "app/testing/file_dialog_answers.h"
#include "app/testing/tool_runs.h"
#include "app/testing/window_fixture.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/masks.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/raster_export/testing/terrain_dem.h"
#include "gui/models/scene.h"
#include "gui/models/workspace_model.h"
#include "gui/panes/workspace_pane.h"
#include "gui/panes/workspace_tree.h"
#include "ortho/orthomosaic_editor.h"
#include "ortho/testing/blend_scene.h"
#include "project/loading/workspace.h"
#include "tasks/export/testing/export_scene.h"
#include "tasks/export/testing/panorama_scene.h"
#include "tiled/testing/tiled_source_file.h"
#include "tiled/tiled_model.h"

namespace orb {
namespace export_roads_test {

namespace fs = std::filesystem;
using testing::drainEvents;
using testing::haveTool;
using testing::runTool;
using testing::ToolRun;
using Item = ItemModelWorkspace;

// The operating system's dialogs: each answered with `answer` (a file, or a folder; empty: a
// cancel) and, for a file, the filter `filterLeft` left chosen (empty: the preselected one);
// `optionsBefore` counts the option dialogs that had come before the last one.
struct ExportFiles : testing::AnsweringFiles {
    const std::vector<std::string>* options = nullptr;  // the option dialogs seen so far
    std::size_t optionsBefore = 0;

  protected:
    void record(const char* kind, const QString& caption, const QString& folder,
                const QString& filter, QString* selected) override {
        AnsweringFiles::record(kind, caption, folder, filter, selected);
        optionsBefore = options != nullptr ? options->size() : 0;
    }
};

// Accepts the option dialogs of the given object names as they come up as the modal window
// (checked every 10 ms while the caller's event loops run); the depth export's diffuse map is
// switched off first (the scene's photos are not on disk). `seen` lists those that came.
class AcceptsOptions {
  public:
    std::vector<std::string> seen;

  private:
    testing::WhenShown<> accept_{
        [](const QDialog& d) {
            return d.objectName().startsWith("Export") || d.objectName() == "ProjectionDialog";
        },
        [this](QDialog& d) {
            seen.push_back(d.objectName().toStdString());
            if (d.objectName() == "ExportDepthDialog") {
                d.findChild<QCheckBox*>("checkExportDiffuse")->setChecked(false);
            }
            testing::press(d, QDialogButtonBox::Ok);
        }};
};

// The data a case exports, made in memory (files the components name in `folder`).
enum Data {
    ModelData,       // two aligned cameras, a tie point and a one-triangle model
    DenseData,       // the same with a dense cloud of 27 points
    SceneData,       // the export scene: three cameras, calibrated, tie points, a model
    MosaicData,      // the scene with an orthomosaic (UTM 33N) holding two photos' blocks
    GeoMosaicData,   // the same, georeferenced
    DemData,         // the scene with the terrain DEM (UTM 33N)
    GeoDemData,      // the same, georeferenced
    MaskData,        // the scene with masks on two cameras
    StationData,     // two camera stations' photos on disk
    TiledModelData,  // a tiled model of five nodes
};

std::shared_ptr<Chunk> denseChunk() {
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    testing::fillAlignedChunk(chunk, false, true);
    std::vector<DensePoints::InputPoint> block;
    for (int i = 0; i < 27; ++i) {
        DensePoints::InputPoint p;
        p.position[0] = static_cast<float>(i % 3);
        p.position[1] = static_cast<float>(i / 3 % 3);
        p.position[2] = static_cast<float>(i / 9);
        p.colour[0] = 200;
        block.push_back(p);
    }
    auto points = std::make_shared<DensePoints>();
    points->init({0, 0, 0, 3, 3, 3}, 0.01);
    (void)points->build(block, true);
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = points;
    auto cloud = std::make_shared<DenseCloud>();
    cloud->addTile(tile);
    chunk->currentFrame()->setDenseCloud(cloud);
    return chunk;
}

std::shared_ptr<Chunk> maskChunk() {
    const std::shared_ptr<Chunk> chunk = export_test::sceneChunk();
    auto masks = std::make_shared<Masks>();
    for (const EntityKey key : {0u, 2u}) {
        typed_image<unsigned char> image(4, 3, 1);
        for (std::size_t i = 0; i < 12; ++i) {
            image.data[i] = static_cast<unsigned char>(20 * i);
        }
        auto mask = std::make_shared<Mask>();
        mask->setImage(image);
        masks->setMask(key, mask, 0);
    }
    chunk->currentFrame()->setMasks(masks);
    return chunk;
}

std::shared_ptr<Chunk> makeChunk(Data data, const std::string& folder) {
    switch (data) {
        case ModelData: {
            const std::shared_ptr<Chunk> chunk = Chunk::create();
            testing::fillAlignedChunk(chunk, false, true);
            return chunk;
        }
        case DenseData:
            return denseChunk();
        case SceneData:
            return export_test::sceneChunk();
        case MosaicData:
        case GeoMosaicData: {
            const std::shared_ptr<Chunk> chunk = export_test::sceneChunk();
            chunk->currentFrame()->setOrthomosaic(
                ortho_testing::builtUtmSceneMosaic(folder + "/tiles", ChannelLayout::kRGB));
            if (data == GeoMosaicData) {
                export_test::georeference(*chunk);
            }
            return chunk;
        }
        case DemData:
        case GeoDemData: {
            const std::shared_ptr<Chunk> chunk = export_test::sceneChunk();
            // The components name their tile files, which outlive this function in `folder`.
            static std::vector<std::unique_ptr<raster_export_test::TerrainDem>> terrains;
            fs::create_directories(folder + "/dem");
            terrains.push_back(std::make_unique<raster_export_test::TerrainDem>(folder + "/dem"));
            chunk->currentFrame()->setElevation(terrains.back()->dem);
            if (data == GeoDemData) {
                export_test::georeference(*chunk);
            }
            return chunk;
        }
        case MaskData:
            return maskChunk();
        case StationData: {
            fs::create_directories(folder + "/photos");
            return export_test::panoramaChunk(folder + "/photos");
        }
        case TiledModelData: {
            const std::shared_ptr<Chunk> chunk = export_test::sceneChunk();
            fs::create_directories(folder);
            static_cast<void>(testing::TiledSourceFile(folder + "/source.tls"));
            auto model = std::make_shared<TiledModel>();
            model->addTile(folder + "/source.tls");
            chunk->currentFrame()->setTiledModel(model);
            return chunk;
        }
    }
    return nullptr;
}

// One export entry as a person takes it, and what it must ask and write.
struct Case {
    const char* name;
    Data data;
    const char* menu;  // the menu bar's menu (object name) the entry is reached from; null: the
                       // context menu of the tree's first row of kind `row`
    int row;
    QStringList entry;                 // the texts of the submenus and the entry
    std::vector<std::string> options;  // the option dialogs accepted before the file
    std::vector<std::string> after;    // and after it (with the file first)
    bool folder;                       // a folder is asked, else a file
    const char* key;                   // the remembered folder's key ("" the default one)
    const char* filters;               // the filters offered begin so ("" a folder)
    const char* preselected;           // the filter preselected ("" none)
    const char* filter;                // the filter chosen ("" the preselected one)
    const char* answer;                // the file chosen in the output folder ("" the folder)
    const char* written;               // a file written there
    const char* tool;                  // the command that opens it ("%1" the path)
    const char* holds;                 // what the command prints
};

const char* const kModelFilters = "Wavefront OBJ (*.obj);;3DS models (*.3ds);;";
const char* const kPointFilters = "Wavefront OBJ (*.obj);;Stanford PLY (*.ply);;";
const char* const kOrthoFilters = "TIFF/GeoTIFF (*.tif);;JPEG (*.jpg);;PNG (*.png)";
const char* const kDemFilters = "GeoTIFF Elevation Data (*.tif);;Arc/Info ASCII Grid (*.asc);;";
const char* const kImageFilters =
    "JPEG (*.jpg);;PNG (*.png);;TIFF (*.tif);;BMP (*.bmp);;All Files (*.*)";
// Python's reading of a text file: its non-empty lines, and the fields of the first.
const char* const kLines =
    "/usr/bin/python3 -c \"import sys; r=[l.split() for l in open(sys.argv[1]) if l.strip()]; "
    "print('lines', len(r), 'fields', len(r[0]))\" %1";
// Python's reading of a PLY header: its vertex element line.
const char* const kPlyVertices =
    "/usr/bin/python3 -c \"import sys; h=open(sys.argv[1],'rb').read().split(b'end_header')[0]; "
    "print([l for l in h.decode().splitlines() if l.startswith('element vertex')])\" %1";

// A case of which only the road to the entry counts.
Case roadOf(const char* menu, int row, const QStringList& entry) {
    Case c{};
    c.menu = menu;
    c.row = row;
    c.entry = entry;
    return c;
}

// The table keeps one case to a few lines, its fields in the order of Case.
// clang-format off
std::vector<Case> exportCases() {
    using S = std::vector<std::string>;
    return {
        // The File menu.
        {"points", ModelData, "menuFile", -1, {"Export Points..."}, {}, S{"ExportPointsDialog"},
         false, "export", kPointFilters, "Wavefront OBJ (*.obj)", "XYZ Point Cloud (*.txt *.xyz)",
         "points.txt", "points.txt", kLines, "lines 1 fields"},
        {"model", ModelData, "menuFile", -1, {"Export Model..."}, {}, S{"ExportModelDialog"},
         false, "export", kModelFilters, "Wavefront OBJ (*.obj)", "", "model.obj", "model.obj",
         "assimp info %1", "Faces:              1\n"},
        {"tiled model", TiledModelData, "menuFile", -1, {"Export Tiled Model..."}, {}, {}, false,
         "export", "PhotoMesh Layer (*.zip);;Kestrin Tiled Model (*.tls)",
         "PhotoMesh Layer (*.zip)", "", "layer.zip", "layer.zip", "unzip -t %1",
         "No errors detected"},
        {"orthomosaic TIFF", MosaicData, "menuFile", -1,
         {"Export Orthomosaic", "Export JPEG/TIFF/PNG..."}, S{"ExportRasterDialog"}, {}, false,
         "export", kOrthoFilters, "TIFF/GeoTIFF (*.tif)", "", "ortho.tif", "ortho.tif",
         "gdalinfo %1", "Size is 96, 32"},
        {"orthomosaic JPEG", MosaicData, "menuFile", -1,
         {"Export Orthomosaic", "Export JPEG/TIFF/PNG..."}, S{"ExportRasterDialog"}, {}, false,
         "export", kOrthoFilters, "TIFF/GeoTIFF (*.tif)", "JPEG (*.jpg)", "ortho.jpg",
         "ortho.jpg", "gdalinfo %1", "Driver: JPEG/JPEG JFIF"},
        // The typed name's extension decides over the filter left chosen: never a JPEG in a
        // file called .tif.
        {"orthomosaic named TIFF under the JPEG filter", MosaicData, "menuFile", -1,
         {"Export Orthomosaic", "Export JPEG/TIFF/PNG..."}, S{"ExportRasterDialog"}, {}, false,
         "export", kOrthoFilters, "TIFF/GeoTIFF (*.tif)", "JPEG (*.jpg)", "ortho.tif",
         "ortho.tif", "gdalinfo %1", "Driver: GTiff/GeoTIFF"},
        {"orthomosaic PNG", MosaicData, "menuFile", -1,
         {"Export Orthomosaic", "Export JPEG/TIFF/PNG..."}, S{"ExportRasterDialog"}, {}, false,
         "export", kOrthoFilters, "TIFF/GeoTIFF (*.tif)", "PNG (*.png)", "ortho.png", "ortho.png",
         "gdalinfo %1", "Driver: PNG/Portable Network Graphics"},
        {"orthomosaic KMZ", GeoMosaicData, "menuFile", -1,
         {"Export Orthomosaic", "Export Google KMZ..."}, S{"ExportRasterKmzDialog"}, {}, false,
         "export", "Google Earth KMZ (*.kmz)", "", "", "ortho.kmz", "ortho.kmz", "unzip -t %1",
         "No errors detected"},
        {"orthomosaic map tiles", GeoMosaicData, "menuFile", -1,
         {"Export Orthomosaic", "Export Google Map Tiles..."}, S{"ExportRasterWebDialog"}, {},
         false, "export", "Google Map Tiles (*.zip)", "", "", "tiles.zip", "tiles.zip",
         "unzip -t %1", "No errors detected"},
        {"orthomosaic MBTiles", GeoMosaicData, "menuFile", -1,
         {"Export Orthomosaic", "Export MBTiles..."}, S{"ExportRasterWebDialog"}, {}, false,
         "export", "MBTiles (*.mbtiles)", "", "", "ortho.mbtiles", "ortho.mbtiles", "gdalinfo %1",
         "Driver: MBTiles/MBTiles"},
        {"orthomosaic World Wind tiles", GeoMosaicData, "menuFile", -1,
         {"Export Orthomosaic", "Export World Wind Tiles..."}, S{"ExportRasterWebDialog"}, {},
         false, "export", "World Wind Tiles (*.zip)", "", "", "wind.zip", "wind.zip",
         "unzip -l %1", "layer.xml"},
        {"DEM TIFF", DemData, "menuFile", -1, {"Export DEM", "Export TIFF/BIL/XYZ..."},
         S{"ExportRasterDialog"}, {}, false, "export", kDemFilters,
         "GeoTIFF Elevation Data (*.tif)", "", "dem.tif", "dem.tif", "gdalinfo %1",
         "Size is 600, 500"},
        {"DEM ASCII grid", DemData, "menuFile", -1, {"Export DEM", "Export TIFF/BIL/XYZ..."},
         S{"ExportRasterDialog"}, {}, false, "export", kDemFilters,
         "GeoTIFF Elevation Data (*.tif)", "Arc/Info ASCII Grid (*.asc)", "dem.asc", "dem.asc",
         "gdalinfo %1", "Driver: AAIGrid"},
        {"DEM XYZ", DemData, "menuFile", -1, {"Export DEM", "Export TIFF/BIL/XYZ..."},
         S{"ExportRasterDialog"}, {}, false, "export", kDemFilters,
         "GeoTIFF Elevation Data (*.tif)", "XYZ (*.xyz)", "dem.xyz", "dem.xyz", "gdalinfo %1",
         "Driver: XYZ"},
        {"DEM KMZ", GeoDemData, "menuFile", -1, {"Export DEM", "Export Zazazuv KMZ..."},
         S{"ExportRasterKmzDialog"}, {}, false, "export", "ZovEzir KMZ (*.kmz)", "", "",
         "dem.kmz", "dem.kmz", "unzip -t %1", "No errors detected"},
        {"report", SceneData, "menuFile", -1, {"Generate Report..."}, S{"ExportReportDialog"}, {},
         false, "export", "PDF Documents (*.pdf);;All Files (*.*)", "", "", "report.pdf",
         "report.pdf", "pdfinfo %1", "Pages:"},
        // Tools > Export.
        {"cameras XML", SceneData, "menuTools", -1, {"Export", "Export Cameras..."}, {}, {},
         false, "export", "Kestrin XML (*.xml);;Bundler (*.out);;", "Kestrin XML (*.xml)", "",
         "cameras.xml", "cameras.xml", "xmllint --xpath 'count(//camera)' %1", "3"},
        {"cameras CHAN", SceneData, "menuTools", -1, {"Export", "Export Cameras..."}, {},
         S{"ExportChanDialog"}, false, "export", "Kestrin XML (*.xml);;", "Kestrin XML (*.xml)",
         "CHAN files (*.chan)", "cameras.chan", "cameras.chan", kLines, "lines 2 fields 8"},
        // A georeferenced chunk's orientation asks its output system.
        {"cameras OPK", GeoMosaicData, "menuTools", -1, {"Export", "Export Cameras..."}, {},
         S{"ProjectionDialog"}, false, "export", "Kestrin XML (*.xml);;", "Kestrin XML (*.xml)",
         "Omega Phi Kappa (*.txt)", "opk.txt", "opk.txt", kLines, "lines 4 fields"},
        {"matches", SceneData, "menuTools", -1, {"Export", "Export Matches..."}, {},
         S{"ExportMatchesDialog"}, false, "export", "BINGO (*.dat);;ORIMA (*.txt);;PATB (*.ptb)",
         "BINGO (*.dat)", "", "matches.dat", "matches.dat", kLines, "lines"},
        {"masks", MaskData, "menuTools", -1, {"Export", "Export Masks..."}, S{"ExportMasksDialog"},
         {}, true, "", "", "", "", "", "IMG_0003_mask.png", "gdalinfo %1", "Size is 4, 3"},
        {"panorama", StationData, "menuTools", -1, {"Export", "Export Panorama..."},
         S{"ExportPanoramaDialog"}, {}, true, "", "", "", "", "", "north-1.jpg", "gdalinfo %1",
         "Driver: JPEG/JPEG JFIF"},
        {"orthophotos", MosaicData, "menuTools", -1, {"Export", "Export Orthophotos..."},
         S{"ExportOrthophotosDialog"}, {}, true, "", "", "", "", "", "IMG_0002.tif",
         "gdalinfo %1", "Driver: GTiff/GeoTIFF"},
        // The tree's context menus.
        {"chunk: points", ModelData, nullptr, Item::TypeChunk, {"Export", "Export Points..."}, {},
         S{"ExportPointsDialog"}, false, "export", kPointFilters, "Wavefront OBJ (*.obj)",
         "XYZ Point Cloud (*.txt *.xyz)", "points.txt", "points.txt", kLines, "lines 1 fields"},
        {"chunk: model", ModelData, nullptr, Item::TypeChunk, {"Export", "Export Model..."}, {},
         S{"ExportModelDialog"}, false, "export", kModelFilters, "Wavefront OBJ (*.obj)", "",
         "model.obj", "model.obj", "assimp info %1", "Faces:              1\n"},
        {"chunk: tiled model", TiledModelData, nullptr, Item::TypeChunk,
         {"Export", "Export Tiled Model..."}, {}, {}, false, "export",
         "PhotoMesh Layer (*.zip);;", "PhotoMesh Layer (*.zip)", "", "layer.zip", "layer.zip",
         "unzip -t %1", "No errors detected"},
        {"chunk: orthomosaic", MosaicData, nullptr, Item::TypeChunk,
         {"Export", "Export Orthomosaic", "Export JPEG/TIFF/PNG..."}, S{"ExportRasterDialog"}, {},
         false, "export", kOrthoFilters, "TIFF/GeoTIFF (*.tif)", "", "ortho.tif", "ortho.tif",
         "gdalinfo %1", "Driver: GTiff/GeoTIFF"},
        {"chunk: orthomosaic KMZ", GeoMosaicData, nullptr, Item::TypeChunk,
         {"Export", "Export Orthomosaic", "Export Google KMZ..."}, S{"ExportRasterKmzDialog"}, {},
         false, "export", "Google Earth KMZ (*.kmz)", "", "", "ortho.kmz", "ortho.kmz",
         "unzip -t %1", "No errors detected"},
        {"chunk: DEM", DemData, nullptr, Item::TypeChunk,
         {"Export", "Export DEM", "Export TIFF/BIL/XYZ..."}, S{"ExportRasterDialog"}, {}, false,
         "export", kDemFilters, "GeoTIFF Elevation Data (*.tif)", "", "dem.tif", "dem.tif",
         "gdalinfo %1", "Size is 600, 500"},
        {"chunk: DEM KMZ", GeoDemData, nullptr, Item::TypeChunk,
         {"Export", "Export DEM", "Export Zazazuv KMZ..."}, S{"ExportRasterKmzDialog"}, {}, false,
         "export", "ZovEzir KMZ (*.kmz)", "", "", "dem.kmz", "dem.kmz", "unzip -t %1",
         "No errors detected"},
        {"chunk: report", SceneData, nullptr, Item::TypeChunk, {"Export", "Generate Report..."},
         S{"ExportReportDialog"}, {}, false, "export", "PDF Documents (*.pdf)", "", "",
         "report.pdf", "report.pdf", "pdfinfo %1", "Pages:"},
        {"dense cloud", DenseData, nullptr, Item::TypeDenseCloud, {"Export Dense Cloud..."}, {},
         S{"ExportPointsDialog"}, false, "export", kPointFilters, "Wavefront OBJ (*.obj)",
         "Stanford PLY (*.ply)", "dense.ply", "dense.ply", kPlyVertices, "element vertex 27"},
        {"model row", ModelData, nullptr, Item::TypeModel, {"Export Model..."}, {},
         S{"ExportModelDialog"}, false, "export", kModelFilters, "Wavefront OBJ (*.obj)",
         "Stanford PLY (*.ply)", "model.ply", "model.ply", "assimp info %1",
         "Faces:              1\n"},
        {"tiled model row", TiledModelData, nullptr, Item::TypeTiledModel,
         {"Export Tiled Model..."}, {}, {}, false, "export", "PhotoMesh Layer (*.zip);;",
         "PhotoMesh Layer (*.zip)", "", "layer.zip", "layer.zip", "unzip -t %1",
         "No errors detected"},
        {"elevation row", DemData, nullptr, Item::TypeElevation,
         {"Export DEM", "Export TIFF/BIL/XYZ..."}, S{"ExportRasterDialog"}, {}, false, "export",
         kDemFilters, "GeoTIFF Elevation Data (*.tif)", "", "dem.tif", "dem.tif", "gdalinfo %1",
         "Driver: GTiff/GeoTIFF"},
        {"elevation row KMZ", GeoDemData, nullptr, Item::TypeElevation,
         {"Export DEM", "Export Zazazuv KMZ..."}, S{"ExportRasterKmzDialog"}, {}, false, "export",
         "ZovEzir KMZ (*.kmz)", "", "", "dem.kmz", "dem.kmz", "unzip -t %1",
         "No errors detected"},
        {"orthomosaic row", MosaicData, nullptr, Item::TypeOrthomosaic,
         {"Export Orthomosaic", "Export JPEG/TIFF/PNG..."}, S{"ExportRasterDialog"}, {}, false,
         "export", kOrthoFilters, "TIFF/GeoTIFF (*.tif)", "", "ortho.tif", "ortho.tif",
         "gdalinfo %1", "Driver: GTiff/GeoTIFF"},
        {"orthomosaic row KMZ", GeoMosaicData, nullptr, Item::TypeOrthomosaic,
         {"Export Orthomosaic", "Export Google KMZ..."}, S{"ExportRasterKmzDialog"}, {}, false,
         "export", "Google Earth KMZ (*.kmz)", "", "", "ortho.kmz", "ortho.kmz", "unzip -t %1",
         "No errors detected"},
        {"orthomosaic row: orthophotos", MosaicData, nullptr, Item::TypeOrthomosaic,
         {"Export Orthophotos..."}, S{"ExportOrthophotosDialog"}, {}, true, "", "", "", "", "",
         "IMG_0003.tif", "gdalinfo %1", "Driver: GTiff/GeoTIFF"},
        // The group right-clicked is the one station: one file, of the image filters.
        {"station row", StationData, nullptr, Item::TypeCameraGroup, {"Export Panorama..."},
         S{"ExportPanoramaDialog"}, {}, false, "", kImageFilters, "", "PNG (*.png)",
         "north.png", "north.png", "gdalinfo %1", "Driver: PNG/Portable Network Graphics"},
        {"camera row", SceneData, nullptr, Item::TypeCamera, {"Export Depth..."},
         S{"ExportDepthDialog"}, {}, true, "", "", "", "", "", "IMG_0001_depth.png",
         "gdalinfo %1", "Size is 400, 300"},
    };
}
// clang-format on

class ExportRoads : public testing::WindowFixture {
  protected:
    // A fresh document holding the case's data, active and shown in the tree, unmodified; the
    // remembered folders are the start folders of `dir`.
    std::shared_ptr<Chunk> openData(Data data, const std::string& folder) {
        scene->setWorkspace(std::make_shared<Workspace>());
        const std::shared_ptr<Chunk> chunk = makeChunk(data, folder);
        EXPECT_TRUE(document()->insertChunk(chunk));
        document()->setActiveChunk(chunk);
        drainEvents();
        window->setDocumentModified(false);
        setProjectFolder(QString());  // forgets the folders the dialogs used so far
        QSettings settings;
        settings.clear();  // no format or option remembered from an earlier case
        settings.setValue("folders/export", startFolder("export"));
        settings.setValue("folders/default", startFolder("default"));
        window->onUpdateUI();
        return chunk;
    }

    QString startFolder(const char* key) const {
        const QString folder = QString::fromStdString(dir / (std::string("start-") + key));
        QDir().mkpath(folder);
        return folder;
    }

    // Takes the case's entry as a person does: the menu bar's menus clicked open, or the tree
    // row right-clicked and the context menu's entry chosen. False when the entry is missing or
    // greyed out.
    bool takeEntry(const Case& c) {
        if (c.menu == nullptr) {
            QTreeView& tree = *window->workspacePane()->tree();
            const QModelIndex row = testing::firstRowOfKind(tree, c.row);
            if (!row.isValid()) {
                return false;
            }
            // The row clicked first, as a right-click selects it.
            tree.scrollTo(row);
            QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualRect(row).center());
            drainEvents();
            QAction* entry = nullptr;
            const bool shown = testing::withContextMenu(
                tree, row, [&](QMenu& menu) { entry = testing::menuEntry(menu, c.entry); });
            if (!shown || entry == nullptr || !entry->isEnabled()) {
                return false;
            }
            entry->trigger();
            drainEvents();
            return true;
        }
        QMenu* menu = mainActions().menu(c.menu);
        QMenuBar* bar = window->menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, {},
                          bar->actionGeometry(menu->menuAction()).center());
        if (!QTest::qWaitFor([&] { return menu->isVisible(); })) {
            return false;
        }
        for (int i = 0; i < c.entry.size(); ++i) {
            QAction* found = testing::menuEntry(*menu, {c.entry[i]});
            if (found == nullptr || !found->isEnabled()) {
                menu->close();
                return false;
            }
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(found).center());
            if (i + 1 < c.entry.size()) {
                menu = found->menu();
                if (menu == nullptr || !QTest::qWaitFor([&] { return menu->isVisible(); })) {
                    return false;
                }
            }
        }
        drainEvents();
        return true;
    }

    std::shared_ptr<ExportFiles> files = std::make_shared<ExportFiles>();
    testing::ScopedFileDialogs installed{files};
};

// Each entry asks its file or folder (the filters, the preselected one, the folder remembered
// under its key) and its options in its order, writes the file the user chose, which the
// independent tool opens, and remembers the folder chosen.
TEST_F(ExportRoads, EachEntryAsksItsFileAndOptionsAndWritesWhatTheToolsOpen) {
    for (const char* tool : {"gdalinfo", "assimp", "unzip", "xmllint", "pdfinfo"}) {
        if (!haveTool(tool)) {
            GTEST_SKIP() << tool
                         << " is needed (gdal-bin, assimp-utils, unzip, libxml2-utils, "
                            "poppler-utils)";
        }
    }
    int index = 0;
    for (const Case& c : exportCases()) {
        SCOPED_TRACE(c.name);
        const std::string data = dir / ("data-" + std::to_string(index));
        const std::string out = dir / ("out-" + std::to_string(index++));
        fs::create_directories(out);
        (void)openData(c.data, data);
        files->asked.clear();
        files->filterLeft = c.filter;
        files->answer = QString::fromStdString(*c.answer != 0 ? out + "/" + c.answer : out);
        AcceptsOptions options;
        files->options = &options.seen;
        ASSERT_TRUE(takeEntry(c)) << "the entry is missing or greyed out";
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return QApplication::activeModalWidget() == nullptr; }, 60000));
        files->options = nullptr;
        expectNoMessage();

        std::vector<std::string> expected = c.options;
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(options.seen, expected);
        ASSERT_EQ(files->asked.size(), 1u);
        const testing::AskedFile& asked = files->asked[0];
        EXPECT_EQ(files->optionsBefore, c.options.size()) << "options before the file";
        EXPECT_EQ(asked.kind == "folder", c.folder);
        EXPECT_EQ(asked.folder.toStdString(),
                  startFolder(*c.key != 0 ? c.key : "default").toStdString());
        if (!c.folder) {
            EXPECT_TRUE(asked.filter.startsWith(c.filters)) << asked.filter.toStdString();
            EXPECT_EQ(asked.preselected.toStdString(), c.preselected);
        }
        // The folder chosen is remembered for the key.
        EXPECT_EQ(QSettings()
                      .value(QString("folders/") + (*c.key != 0 ? c.key : "default"))
                      .toString()
                      .toStdString(),
                  out);

        const std::string written = out + "/" + c.written;
        ASSERT_TRUE(fs::exists(written)) << "in " << out << ": " << [&] {
            std::string names;
            for (const auto& e : fs::directory_iterator(out)) {
                names += e.path().filename().string() + " ";
            }
            return names;
        }();
        std::string command = c.tool;
        command.replace(command.find("%1"), 2, "'" + written + "'");
        const ToolRun run = runTool(command);
        EXPECT_EQ(run.status, 0) << command << "\n" << run.output;
        EXPECT_NE(run.output.find(c.holds), std::string::npos) << command << "\n" << run.output;
    }
}

// Tools > Export > Export Cameras... offers "BAL (*.txt)" as its eleventh and last filter only
// while debug mode is on, and the file chosen under it is a BAL file (a header of three counts,
// the first the aligned cameras'); off, the ten formats end with Inpho's and the XML is written.
TEST_F(ExportRoads, ExportCamerasOffersBalLastInDebugModeOnly) {
    const Case entry = roadOf("menuTools", -1, {"Export", "Export Cameras..."});
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug mode on" : "debug mode off");
        const std::string out = dir / (debug ? "bal-on" : "bal-off");
        fs::create_directories(out);
        const std::shared_ptr<Chunk> chunk = openData(SceneData, out + "-data");
        QSettings().setValue("main/debug_mode", debug ? 1 : 0);  // after openData's clearing
        files->asked.clear();
        files->filterLeft = debug ? "BAL (*.txt)" : "";
        // Named as its format: a typed extension chooses that format's filter.
        const std::string written = out + (debug ? "/cameras.txt" : "/cameras.xml");
        files->answer = QString::fromStdString(written);
        AcceptsOptions options;
        ASSERT_TRUE(takeEntry(entry)) << "the entry is missing or greyed out";
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return QApplication::activeModalWidget() == nullptr; }, 60000));
        expectNoMessage();
        EXPECT_TRUE(options.seen.empty());
        ASSERT_EQ(files->asked.size(), 1u);
        const QStringList filters = files->asked[0].filter.split(";;");
        EXPECT_EQ(filters.size(), debug ? 11 : 10);
        EXPECT_EQ(filters.last(), debug ? "BAL (*.txt)" : "Inpho Project File (*.prj)");
        EXPECT_EQ(filters.first(), "Kestrin XML (*.xml)");
        ASSERT_TRUE(fs::exists(written));
        if (debug) {
            const ToolRun run = runTool(
                "/usr/bin/python3 -c \"import sys; print(open(sys.argv[1]).readline().split()[0], "
                "len(open(sys.argv[1]).readline().split()))\" '" +
                written + "'");
            EXPECT_EQ(run.output, std::to_string(chunk->alignedCameraCount()) + " 3\n");
        } else {
            const ToolRun run = runTool("xmllint --xpath 'count(//camera)' '" + written + "'");
            EXPECT_EQ(QString::fromStdString(run.output).trimmed(), "3") << run.output;
        }
    }
    QSettings().remove("main/debug_mode");
}

// Cancelling the file or folder dialog writes nothing and leaves the project as it was: its
// chunks and their data, and the modified flag; where the options follow the file, they never
// come.
TEST_F(ExportRoads, ACancelledFileDialogLeavesTheProjectAndItsModifiedFlag) {
    int index = 0;
    for (const Case& c : exportCases()) {
        SCOPED_TRACE(c.name);
        const std::string data = dir / ("data-" + std::to_string(index));
        const std::string out = dir / ("out-" + std::to_string(index++));
        fs::create_directories(out);
        const std::shared_ptr<Chunk> chunk = openData(c.data, data);
        const std::shared_ptr<Workspace> project = document();
        const std::shared_ptr<Frame> frame = chunk->currentFrame();
        const bool had[] = {frame->hasModel(),     frame->hasDenseCloud(), frame->hasOrthomosaic(),
                            frame->hasElevation(), frame->hasTiledModel(), frame->hasMasks()};
        files->asked.clear();
        files->filterLeft = c.filter;
        files->answer.clear();
        AcceptsOptions options;
        ASSERT_TRUE(takeEntry(c)) << "the entry is missing or greyed out";
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return QApplication::activeModalWidget() == nullptr; }, 60000));
        EXPECT_EQ(files->asked.size(), 1u);
        EXPECT_EQ(options.seen, c.options);  // those after the file never came
        EXPECT_TRUE(boxes.asked.empty());
        boxes.asked.clear();
        EXPECT_TRUE(fs::is_empty(out));
        EXPECT_FALSE(window->documentModified());
        EXPECT_EQ(document(), project);
        EXPECT_EQ(project->chunkCount(), 1u);
        EXPECT_EQ(chunk->currentFrame(), frame);
        const bool has[] = {frame->hasModel(),     frame->hasDenseCloud(), frame->hasOrthomosaic(),
                            frame->hasElevation(), frame->hasTiledModel(), frame->hasMasks()};
        EXPECT_TRUE(std::equal(std::begin(had), std::end(had), std::begin(has)));
    }
}

// A KMZ holds geographic coordinates: an orthomosaic or DEM in local coordinates is refused with
// a message that says so, before any file is asked or written; the DEM's KMZ of a chunk that is
// not georeferenced is not offered at all, and taken anyway (a shortcut) does nothing.
TEST_F(ExportRoads, AKmzOfLocalCoordinatesIsRefusedBeforeAnyFileIsAsked) {
    CoordinateSystem local;
    ASSERT_TRUE(local.init("LOCAL"));
    struct Refusal {
        Data data;
        const char* menu;
        int row;
        QStringList entry;
        bool offered;
        const char* says;  // the message, or null for none
    };
    // clang-format off
    const Refusal kCases[] = {
        {MosaicData, "menuFile", -1, {"Export Orthomosaic", "Export Google KMZ..."}, true,
         "KMZ export needs a geographic or projected coordinate system (KMZ is geographic, in WGS "
         "84): this orthomosaic is in local coordinates."},
        {MosaicData, nullptr, Item::TypeOrthomosaic, {"Export Orthomosaic", "Export Google KMZ..."},
         true, "this orthomosaic is in local coordinates."},
        {GeoDemData, "menuFile", -1, {"Export DEM", "Export Zazazuv KMZ..."}, true,
         "this DEM is in local coordinates."},
        {DemData, "menuFile", -1, {"Export DEM", "Export Zazazuv KMZ..."}, false, nullptr},
        {DemData, nullptr, Item::TypeElevation, {"Export DEM", "Export Zazazuv KMZ..."}, false,
         nullptr},
    };
    // clang-format on
    int index = 0;
    for (const Refusal& r : kCases) {
        SCOPED_TRACE(r.entry.join(" > ").toStdString() + (r.menu ? " (menu)" : " (tree)"));
        const std::string data = dir / ("data-" + std::to_string(index++));
        const std::shared_ptr<Chunk> chunk = openData(r.data, data);
        const std::shared_ptr<Frame> frame = chunk->currentFrame();
        if (frame->hasOrthomosaic()) {
            frame->orthomosaic()->crs = local;
        } else if (r.data == GeoDemData) {
            frame->elevation()->setCoordinateSystem(local);  // a georeferenced chunk's local DEM
        }
        files->asked.clear();
        files->answer = QString::fromStdString(dir / "refused.kmz");
        boxes.asked.clear();
        AcceptsOptions options;
        const Case c = roadOf(r.menu, r.row, r.entry);
        EXPECT_EQ(takeEntry(c), r.offered);
        if (!r.offered) {
            // As a shortcut would reach it: nothing asked, nothing shown.
            const QString last = r.entry.back();
            for (QAction* a : mainActions().actions()) {
                if (a->text() == last) {
                    a->setEnabled(true);
                    a->trigger();
                }
            }
            drainEvents();
        }
        EXPECT_TRUE(files->asked.empty());
        EXPECT_TRUE(options.seen.empty());
        EXPECT_FALSE(fs::exists(dir / "refused.kmz"));
        if (r.says == nullptr) {
            EXPECT_TRUE(boxes.asked.empty());
            continue;
        }
        ASSERT_EQ(boxes.asked.size(), 1u);
        EXPECT_NE(boxes.asked[0].text.toStdString().find(r.says), std::string::npos)
            << boxes.asked[0].text.toStdString();
    }
}

// A file name the user types with a field wider than a file name can be is refused in the
// warning box naming the field, and nothing is written (the padding crashed the program).
TEST_F(ExportRoads, AFieldWiderThanAFileNameIsRefusedNamingIt) {
    (void)openData(SceneData, dir / "data");
    fs::create_directories(dir / "out");
    const std::string path = dir / "out/cameras{filenum:>10000000}.xml";
    files->answer = QString::fromStdString(path);
    const Case c = roadOf("menuTools", -1, {"Export", "Export Cameras..."});
    ASSERT_TRUE(takeEntry(c));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QApplication::activeModalWidget() == nullptr; }, 60000));
    ASSERT_EQ(boxes.asked.size(), 1u);
    const std::string text = boxes.asked[0].text.toStdString();
    EXPECT_NE(text.find("the field \"{filenum:>10000000}\" is wider than a file name can be (255 "
                        "bytes)"),
              std::string::npos)
        << text;
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// A camera export that cannot write its file says why, not only "Can't export cameras:".
TEST_F(ExportRoads, ACameraExportThatFailsNamesItsReason) {
    (void)openData(SceneData, dir / "data");
    const std::string blocker = dir / "blocker";
    {
        std::FILE* f = std::fopen(blocker.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    const std::string path = blocker + "/cameras.xml";  // a folder that is a file
    files->answer = QString::fromStdString(path);
    const Case c = roadOf("menuTools", -1, {"Export", "Export Cameras..."});
    ASSERT_TRUE(takeEntry(c));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QApplication::activeModalWidget() == nullptr; }, 60000));
    ASSERT_EQ(boxes.asked.size(), 1u);
    const std::string text = boxes.asked[0].text.toStdString();
    EXPECT_EQ(text.rfind("Can't export cameras: " + path + ": ", 0), 0u) << text;
    EXPECT_NE(text.find("Can't create file"), std::string::npos) << text;
}

// The DEM's NoData as a person types it in Export DEM: a value that a float holds is the NoData
// of the file written (gdalinfo reads it back); text that is no number is refused in the dialog
// naming the field and the text, and no file is asked or written ("n/a" once wrote a DEM whose
// NoData was 0, losing every cell of height 0).
TEST_F(ExportRoads, ExportDemWritesTheTypedNoDataOrRefusesTextThatIsNone) {
    if (!haveTool("gdalinfo")) {
        GTEST_SKIP() << "gdalinfo (gdal-bin) is needed as the oracle of the DEM file";
    }
    const std::string range = " is not a number from -3.40282e+38 to 3.40282e+38.";
    struct Typed {
        const char* text;
        std::string refusal;  // empty: written
        const char* noData;   // the line gdalinfo prints
    };
    const Typed kCases[] = {
        {"-9999", "", "NoData Value=-9999"},
        {"0", "", "NoData Value=0"},
        {"-3.4028235e+38", "", "NoData Value=-3.4028235e+38"},  // the lowest float, as printed
        {"n/a", "No-data value: \"n/a\"" + range, nullptr},
        {"", "No-data value: \"\"" + range, nullptr},
        {"nan", "No-data value: \"nan\"" + range, nullptr},
        {"1e999", "No-data value: \"1e999\"" + range, nullptr},
        {"12abc", "No-data value: \"12abc\"" + range, nullptr},
    };
    int index = 0;
    for (const Typed& t : kCases) {
        SCOPED_TRACE(std::string("NoData \"") + t.text + "\"");
        const std::string out = dir / ("out-" + std::to_string(index));
        fs::create_directories(out);
        (void)openData(DemData, dir / ("data-" + std::to_string(index++)));
        files->asked.clear();
        files->answer = QString::fromStdString(out + "/dem.tif");
        boxes.asked.clear();
        std::vector<std::string> refusals;
        testing::WhenShown<> typing("ExportRasterDialog", [&](QDialog& d) {
            testing::typeInto(d, "editNoData", QString::fromUtf8(t.text));
            const QString message = testing::pressOk(d);  // answers a warning with OK
            if (!message.isEmpty()) {
                refusals.push_back(message.toStdString());
                EXPECT_TRUE(d.isVisible());  // the entry is there to mend
                testing::press(d, QDialogButtonBox::Cancel);
            }
        });
        ASSERT_TRUE(takeEntry(roadOf("menuFile", -1, {"Export DEM", "Export TIFF/BIL/XYZ..."})));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return QApplication::activeModalWidget() == nullptr; }, 60000));
        EXPECT_EQ(typing.seen, 1);
        EXPECT_TRUE(boxes.asked.empty());
        if (!t.refusal.empty()) {
            EXPECT_EQ(refusals, std::vector<std::string>{t.refusal});
            EXPECT_TRUE(files->asked.empty());
            EXPECT_TRUE(fs::is_empty(out));
            EXPECT_FALSE(window->documentModified());
            continue;
        }
        EXPECT_TRUE(refusals.empty());
        ASSERT_EQ(files->asked.size(), 1u);
        const ToolRun run = runTool("gdalinfo '" + out + "/dem.tif'");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(t.noData), std::string::npos) << run.output;
    }
}

}  // namespace export_roads_test
}  // namespace orb
