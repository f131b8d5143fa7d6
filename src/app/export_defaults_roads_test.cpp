// The exports' defaults as a new user meets them through the real main window, only the
// operating system's file dialog replaced: the output system a georeferenced chunk's points and
// model are written in, the whole raster at its own pixel size, the format and extension a typed
// name gives, and the progress dialog's keys. Each written file is read by an independent tool
// (GDAL, Python).

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/job_runners.h"
#include "app/main_window.h"
#include "app/testing/file_dialog_answers.h"
#include "app/testing/tool_runs.h"
#include "app/testing/window_fixture.h"
#include "commands/export/export_settings.h"
#include "crs/coordinate_system.h"
#include "dem/contours.h"
#include "dem/elevation.h"
#include "dem/elevation_tiles.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "formats/raster_export/testing/terrain_dem.h"
#include "foundation/testing/log_capture.h"
#include "gui/models/scene.h"
#include "ortho/orthomosaic.h"
#include "ortho/testing/blend_scene.h"
#include "project/loading/workspace.h"
#include "tasks/export/dem_export_task.h"
#include "tasks/export/orthomosaic_export_task.h"
#include "tasks/export/orthophotos_export_task.h"
#include "tasks/export/testing/export_scene.h"

namespace orb {
namespace export_defaults_roads_test {

namespace fs = std::filesystem;
using testing::drainEvents;
using testing::runTool;
using testing::ToolRun;

CoordinateSystem systemOf(const char* text) {
    CoordinateSystem crs;
    EXPECT_TRUE(crs.init(text)) << text;
    return crs;
}

// The chunk's coordinate system: none (local coordinates), UTM 33N or WGS 84 (the chunk
// georeferenced by export_test::georeference, which puts internal (0, 0, 0) 100 m above the
// ellipsoid at UTM (500000, 5000000)).
enum Georeference { Local, Utm, Wgs84 };

void georeference(Chunk& chunk, Georeference g) {
    if (g == Local) {
        return;
    }
    export_test::georeference(chunk);
    if (g == Wgs84) {
        chunk.setCrs(systemOf("EPSG::4326"));
    }
}

const char* nameOf(Georeference g) {
    return g == Local ? "local" : g == Utm ? "UTM 33N" : "WGS 84";
}

class ExportDefaultsRoads : public testing::WindowFixture {
  protected:
    // A fresh, unmodified document holding `chunk`, active; nothing remembered but the export
    // folder.
    void open(const std::shared_ptr<Chunk>& chunk) {
        scene->setWorkspace(std::make_shared<Workspace>());
        ASSERT_TRUE(document()->insertChunk(chunk));
        document()->setActiveChunk(chunk);
        drainEvents();
        window->setDocumentModified(false);
        setProjectFolder(QString());
        QSettings settings;
        settings.clear();
        settings.setValue("folders/export", QString::fromStdString(dir.path()));
        window->onUpdateUI();
    }
    // Waits until the entry's dialogs and its job are done.
    void settle() {
        ASSERT_TRUE(
            QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 60000));
        drainEvents();
    }
    // A folder of the test's own for one case.
    std::string folder(const std::string& name) {
        const std::string f = dir / name;
        fs::create_directories(f);
        return f;
    }

    std::shared_ptr<testing::AnsweringFiles> files = std::make_shared<testing::AnsweringFiles>();
    testing::ScopedFileDialogs installed{files};
};

// Python's reading of the first point of a text file: the first three numbers of its first line
// of numbers (an XYZ file), or of its first "v" line (an OBJ file).
constexpr const char* kFirstPoint =
    "/usr/bin/python3 -c \"import sys\n"
    "for l in open(sys.argv[1]):\n"
    "    f = l.split()\n"
    "    if f and f[0] == 'v': f = f[1:]\n"
    "    try: print(' '.join(repr(float(x)) for x in f[:3])); break\n"
    "    except ValueError: pass\" ";

std::vector<double> numbersOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<double> v;
    for (double x = 0; in >> x;) {
        v.push_back(x);
    }
    return v;
}

// The points and model exports to text, their option dialog, the filter chosen and the file.
struct TextExport {
    const char* text;
    const char* options;
    const char* filter;
    const char* file;
};
constexpr TextExport kTextExports[] = {
    {"Export Points...", "ExportPointsDialog", "XYZ Point Cloud (*.txt *.xyz)", "points.txt"},
    {"Export Model...", "ExportModelDialog", "Wavefront OBJ (*.obj)", "model.obj"},
};

// Export Points and Export Model of a georeferenced chunk write its coordinates unless the user
// picks others: the option dialog opens on the chunk's system, and the file holds the tie point
// and the model's first vertex (internal (0, 0, 10)) in it; a chunk in local coordinates keeps
// them.
TEST_F(ExportDefaultsRoads, PointsAndModelOfAGeoreferencedChunkStayInItsSystem) {
    if (!testing::haveTool("python3")) {
        GTEST_SKIP() << "python3 is needed to read the written files";
    }
    const CoordinateSystem utm = systemOf("EPSG::32633");
    const CoordinateSystem wgs84 = systemOf("EPSG::4326");
    // Internal (0, 0, 10): 110 m above the ellipsoid at UTM (500000, 5000000).
    const vector3<double> inUtm{export_test::kUtmEast, export_test::kUtmNorth,
                                10 + export_test::kOriginHeight};
    const vector3<double> inWgs84 = CoordinateSystem::transform(inUtm, utm, wgs84);
    struct Case {
        Georeference g;
        const char* shown;  // the system the option dialog opens on
        vector3<double> point;
        double tolerance;
    };
    const Case kCases[] = {
        {Local, "Local Coordinates (m)", {0, 0, 10}, 1e-6},
        {Utm, "WGS 84 / UTM zone 33N (EPSG::32633)", inUtm, 1e-3},
        {Wgs84, "WGS 84 (EPSG::4326)", inWgs84, 1e-6},
    };
    int index = 0;
    for (const Case& c : kCases) {
        for (const TextExport& e : kTextExports) {
            SCOPED_TRACE(std::string(e.text) + " of a chunk in " + nameOf(c.g));
            const std::shared_ptr<Chunk> chunk = Chunk::create();
            testing::fillAlignedChunk(chunk, false, true);
            georeference(*chunk, c.g);
            open(chunk);
            const std::string out = folder("system-" + std::to_string(index++));
            files->filterLeft = e.filter;
            files->answer = QString::fromStdString(out + "/" + e.file);
            QString shown;
            testing::WhenShown options(e.options, [&](QDialog& d) {
                shown = d.findChild<QComboBox*>("comboCoordinates")->currentText();
                testing::press(d, QDialogButtonBox::Ok);
            });
            clickMenu("menuFile", e.text);
            settle();
            expectNoMessage();
            ASSERT_EQ(options.seen, 1);
            EXPECT_EQ(shown.toStdString(), c.shown);
            const ToolRun run = runTool(kFirstPoint + testing::quoted(out + "/" + e.file));
            ASSERT_EQ(run.status, 0) << run.output;
            const std::vector<double> p = numbersOf(run.output);
            ASSERT_EQ(p.size(), 3u) << run.output;
            EXPECT_NEAR(p[0], c.point.x, c.tolerance) << run.output;
            EXPECT_NEAR(p[1], c.point.y, c.tolerance) << run.output;
            EXPECT_NEAR(p[2], c.point.z, 1e-3) << run.output;
        }
    }
}

// Python's first point line of a text file as written: the first line of numbers (an XYZ file) or
// the first "v" line (an OBJ file).
constexpr const char* kFirstPointLine =
    "/usr/bin/python3 -c \"import sys\n"
    "for l in open(sys.argv[1]):\n"
    "    f = l.split()\n"
    "    if f and f[0] == 'v': f = f[1:]\n"
    "    try: [float(x) for x in f[:3]]; print(' '.join(f[:3])); break\n"
    "    except ValueError: pass\" ";

// Export Model and Export Points of a chunk in WGS 84 keep the data's detail in degrees: the
// option dialog's precision opens on 9 digits (a model of 5 cm resolution; tie points seen from
// 10 m at a focal length of 100 pixels, 10 cm on the ground), falls to the task's 6 when local
// coordinates (metres) are picked and comes back with WGS 84; the file holds the point in that
// many digits, within half a unit of the last of them. Six digits of a degree would put it on a
// grid of 7.9 by 11.1 cm.
TEST_F(ExportDefaultsRoads, PointsAndModelInDegreesKeepTheirDetail) {
    if (!testing::haveTool("python3")) {
        GTEST_SKIP() << "python3 is needed to read the written files";
    }
    const CoordinateSystem utm = systemOf("EPSG::32633");
    const CoordinateSystem wgs84 = systemOf("EPSG::4326");
    const vector3<double> inWgs84 = CoordinateSystem::transform(
        {export_test::kUtmEast, export_test::kUtmNorth, 10 + export_test::kOriginHeight}, utm,
        wgs84);
    int index = 0;
    for (const TextExport& e : kTextExports) {
        SCOPED_TRACE(e.text);
        const std::shared_ptr<Chunk> chunk = Chunk::create();
        testing::fillAlignedChunk(chunk, false, true);
        georeference(*chunk, Wgs84);
        chunk->currentFrame()->model()->meta()->setValue("model/resolution", "0.05");
        open(chunk);
        const std::string out = folder("degrees-" + std::to_string(index++));
        files->filterLeft = e.filter;
        files->answer = QString::fromStdString(out + "/" + e.file);
        QStringList shown;
        testing::WhenShown options(e.options, [&](QDialog& d) {
            auto* edit = d.findChild<QLineEdit*>("editPrecision");
            auto* combo = d.findChild<QComboBox*>("comboCoordinates");
            shown << combo->currentText() << edit->text();
            testing::pickEntry(combo, "Local Coordinates (m)");
            shown << edit->text();
            testing::pickEntry(combo, "WGS 84 (EPSG::4326)");
            shown << edit->text();
            testing::press(d, QDialogButtonBox::Ok);
        });
        clickMenu("menuFile", e.text);
        settle();
        expectNoMessage();
        ASSERT_EQ(options.seen, 1);
        EXPECT_EQ(shown.join(", ").toStdString(), "WGS 84 (EPSG::4326), 9, 6, 9");
        const ToolRun run = runTool(kFirstPointLine + testing::quoted(out + "/" + e.file));
        ASSERT_EQ(run.status, 0) << run.output;
        std::istringstream fields(run.output);
        std::vector<std::string> texts;
        for (std::string field; fields >> field;) {
            texts.push_back(field);
        }
        ASSERT_EQ(texts.size(), 3u) << run.output;
        const double truth[] = {inWgs84.x, inWgs84.y, inWgs84.z};
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(texts[i]);
            EXPECT_EQ(texts[i].size() - texts[i].find('.') - 1, 9u);
            EXPECT_NEAR(std::stod(texts[i]), truth[i], 0.5e-9 + 1e-12);
        }
    }
}

// A raster whose cells are no round number (0.123456789 m, or degrees of the same digits): the
// pixel size the dialog shows, in 6 digits, would cover a column and a row less.
constexpr double kOddCell = 0.123456789;

enum Raster { Dem, GeographicDem, Mosaic };

// A chunk of the raster kind, georeferenced as asked, its tile files in `folder`.
std::shared_ptr<Chunk> rasterChunk(Raster kind, Georeference g, const std::string& folder) {
    const std::shared_ptr<Chunk> chunk = export_test::sceneChunk();
    fs::create_directories(folder);
    if (kind == Mosaic) {
        std::shared_ptr<Orthomosaic> m =
            ortho_testing::builtUtmSceneMosaic(folder + "/tiles", ChannelLayout::kRGB);
        m->setExtent({0, 32 * kOddCell}, {96 * kOddCell, 0});
        chunk->currentFrame()->setOrthomosaic(m);
    } else {
        // Each DEM names its tile files, which outlive this function in `folder`.
        static std::vector<std::unique_ptr<raster_export_test::TerrainDem>> terrains;
        const double cell = kind == GeographicDem ? kOddCell * 1e-5 : kOddCell;
        const vector2<double> topLeft =
            kind == GeographicDem ? vector2<double>{15, 45} : vector2<double>{1000, 5000};
        terrains.push_back(std::make_unique<raster_export_test::TerrainDem>(
            folder, topLeft, vector2<double>{topLeft.x + 600 * cell, topLeft.y - 500 * cell}));
        if (kind == GeographicDem) {
            terrains.back()->dem->setCoordinateSystem(systemOf("EPSG::4326"));
        }
        chunk->currentFrame()->setElevation(terrains.back()->dem);
    }
    georeference(*chunk, g);
    return chunk;
}

// GDAL's size and grid lines of a raster file.
std::string gridOf(const std::string& path) {
    const ToolRun run = runTool("gdalinfo " + testing::quoted(path));
    EXPECT_EQ(run.status, 0) << run.output;
    std::string grid;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Size is", 0) == 0 || line.rfind("Origin =", 0) == 0 ||
            line.rfind("Pixel Size =", 0) == 0) {
            grid += line + "\n";
        }
    }
    return grid;
}

// The default DEM and orthomosaic exports are the whole raster at its own pixel size: the option
// dialog's totals are the raster's size, and the file has the size, origin and pixel size of the
// same export as a script runs it (the task with its defaults), on a chunk in local coordinates
// and a georeferenced one alike.
TEST_F(ExportDefaultsRoads, DefaultRasterExportsAreTheWholeRasterAtItsOwnPixelSize) {
    if (!testing::haveTool("gdalinfo")) {
        GTEST_SKIP() << "gdalinfo (gdal-bin) is needed to read the written rasters";
    }
    struct Case {
        Raster kind;
        Georeference g;
        const char* submenu;
        const char* entry;
        const char* totals;
        const char* size;
    };
    const Case kCases[] = {
        {Dem, Local, "menuExportDem", "Export TIFF/BIL/XYZ...", "600 x 500", "Size is 600, 500"},
        {Dem, Utm, "menuExportDem", "Export TIFF/BIL/XYZ...", "600 x 500", "Size is 600, 500"},
        {GeographicDem, Wgs84, "menuExportDem", "Export TIFF/BIL/XYZ...", "600 x 500",
         "Size is 600, 500"},
        {Mosaic, Local, "menuExportOrthomosaic", "Export JPEG/TIFF/PNG...", "96 x 32",
         "Size is 96, 32"},
        {Mosaic, Utm, "menuExportOrthomosaic", "Export JPEG/TIFF/PNG...", "96 x 32",
         "Size is 96, 32"},
    };
    int index = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.entry) + (c.kind == Mosaic ? " orthomosaic" : " DEM") +
                     (c.kind == GeographicDem ? " in degrees" : "") + " of a chunk in " +
                     nameOf(c.g));
        const std::string out = folder("raster-" + std::to_string(index++));
        const std::shared_ptr<Chunk> chunk = rasterChunk(c.kind, c.g, out + "/data");
        open(chunk);
        files->filterLeft.clear();
        files->answer = QString::fromStdString(out + "/window.tif");
        QString totals;
        testing::WhenShown options("ExportRasterDialog", [&](QDialog& d) {
            totals = d.findChild<QLineEdit*>("editTotalWidth")->text() + " x " +
                     d.findChild<QLineEdit*>("editTotalHeight")->text();
            testing::press(d, QDialogButtonBox::Ok);
        });
        clickMenu("menuFile", c.submenu, c.entry);
        settle();
        expectNoMessage();
        ASSERT_EQ(options.seen, 1);
        EXPECT_EQ(totals.toStdString(), c.totals);
        ASSERT_TRUE(fs::exists(out + "/window.tif"));

        // The same export as a script runs it.
        const std::string script = out + "/script.tif";
        if (c.kind == Mosaic) {
            TaskExportOrthomosaic task;
            task.path = script;
            task.applyToFrame(chunk->currentFrame(), ProgressCallback());
        } else {
            TaskExportDem task;
            task.path = script;
            task.applyToFrame(chunk->currentFrame(), ProgressCallback());
        }
        const std::string grid = gridOf(out + "/window.tif");
        EXPECT_NE(grid.find(c.size), std::string::npos) << grid;
        EXPECT_EQ(grid, gridOf(script));
    }
}

// Export Orthophotos left at the pixel size it shows writes each photo on the orthomosaic's own
// grid, as a script's export with the task's defaults does: the rounded 6 digits of the dialog
// would cover a column and a row less.
TEST_F(ExportDefaultsRoads, OrthophotosLeftAsShownAreOnTheMosaicsOwnGrid) {
    if (!testing::haveTool("gdalinfo")) {
        GTEST_SKIP() << "gdalinfo (gdal-bin) is needed to read the written rasters";
    }
    const std::string out = folder("orthophotos");
    const std::shared_ptr<Chunk> chunk = rasterChunk(Mosaic, Utm, out + "/data");
    open(chunk);
    fs::create_directories(out + "/window");
    files->answer = QString::fromStdString(out + "/window");
    QString shown;
    testing::WhenShown options("ExportOrthophotosDialog", [&](QDialog& d) {
        shown = d.findChild<QLineEdit*>("editPixelSizeX")->text();
        testing::press(d, QDialogButtonBox::Ok);
    });
    clickMenu("menuTools", "menuExport", "Export Orthophotos...");
    settle();
    expectNoMessage();
    ASSERT_EQ(options.seen, 1);
    EXPECT_EQ(shown.toStdString(), "0.123457");

    TaskExportOrthophotos script;
    fs::create_directories(out + "/script");
    script.path = out + "/script/{filename}.tif";
    script.applyToFrame(chunk->currentFrame(), ProgressCallback());
    // The aligned photo's orthophoto covers the whole mosaic of 96 x 32 cells.
    const std::string file = "/IMG_0002.tif";
    ASSERT_TRUE(fs::exists(out + "/window" + file));
    const std::string grid = gridOf(out + "/window" + file);
    EXPECT_NE(grid.find("Size is 96, 32"), std::string::npos) << grid;
    EXPECT_EQ(grid, gridOf(out + "/script" + file));
}

// A DEM whose cells are not square, exported with only the X pixel size typed: the file's Y
// pixel size is the DEM's own, every digit, and its rows the DEM's, not those of the X size typed
// nor of the rounded text.
TEST_F(ExportDefaultsRoads, ADemsYPixelSizeLeftAsShownIsItsOwn) {
    if (!testing::haveTool("gdalinfo")) {
        GTEST_SKIP() << "gdalinfo (gdal-bin) is needed to read the written rasters";
    }
    constexpr double kCellY = 0.0987654321;
    const std::string out = folder("dem-cells");
    static std::vector<std::unique_ptr<raster_export_test::TerrainDem>> terrains;
    terrains.push_back(std::make_unique<raster_export_test::TerrainDem>(
        out, vector2<double>{1000, 5000},
        vector2<double>{1000 + 600 * kOddCell, 5000 - 500 * kCellY}));
    const std::shared_ptr<Chunk> chunk = export_test::sceneChunk();
    chunk->currentFrame()->setElevation(terrains.back()->dem);
    open(chunk);
    files->filterLeft.clear();
    files->answer = QString::fromStdString(out + "/dem.tif");
    QString shownY;
    QString totals;
    testing::WhenShown options("ExportRasterDialog", [&](QDialog& d) {
        shownY = d.findChild<QLineEdit*>("editPixelSizeY")->text();
        testing::typeInto(d, "editPixelSizeX", "0.2");
        totals = d.findChild<QLineEdit*>("editTotalWidth")->text() + " x " +
                 d.findChild<QLineEdit*>("editTotalHeight")->text();
        testing::press(d, QDialogButtonBox::Ok);
    });
    clickMenu("menuFile", "menuExportDem", "Export TIFF/BIL/XYZ...");
    settle();
    expectNoMessage();
    ASSERT_EQ(options.seen, 1);
    EXPECT_EQ(shownY.toStdString(), "0.0987654");
    EXPECT_EQ(totals.toStdString(), "370 x 500");  // 600 x 0.123456789 / 0.2 = 370.37
    const std::string grid = gridOf(out + "/dem.tif");
    EXPECT_NE(grid.find("Size is 370, 500"), std::string::npos) << grid;
    // GDAL's "Pixel Size = (x,y)": the DEM's own y to the rounding of its arithmetic; the rounded
    // text (0.0987654) or the typed x would be far off.
    const std::size_t at = grid.find("Pixel Size = (");
    ASSERT_NE(at, std::string::npos) << grid;
    std::string pixel = grid.substr(at + 14, grid.find(')', at) - at - 14);
    std::replace(pixel.begin(), pixel.end(), ',', ' ');
    const std::vector<double> size = numbersOf(pixel);
    ASSERT_EQ(size.size(), 2u) << grid;
    EXPECT_EQ(size[0], 0.2);
    EXPECT_NEAR(size[1], -kCellY, 1e-12);
}

// The format follows the typed name: its extension where it names one of the filters (".xyz"
// under the remembered LAZ filter is an XYZ file), else the filter chosen, whose extension a
// name without one then gets; the option dialog's title names the format written. A completed
// name that is an existing file is asked about before it is replaced.
TEST_F(ExportDefaultsRoads, TheTypedNameDecidesTheFormatAndGetsItsExtension) {
    if (!testing::haveTool("python3") || !testing::haveTool("gdalinfo")) {
        GTEST_SKIP() << "python3 and gdalinfo (gdal-bin) are needed to read the written files";
    }
    // Python's first line of a file.
    const std::string firstLine =
        "/usr/bin/python3 -c \"import sys; print(open(sys.argv[1], 'rb').readline().decode())\" ";
    struct Case {
        const char* name;
        const char* submenu;  // null: an entry of the File menu itself
        const char* entry;
        int rememberedPointsFormat;  // the points format left from an earlier export, or 0
        const char* filter;          // the filter left chosen ("": the preselected one)
        const char* typed;
        const char* options;  // the option dialog and the title it shows
        const char* title;
        const char* written;
        std::string tool;
        const char* holds;
    };
    const Case kCases[] = {
        {"an XYZ name under the remembered LAZ filter", nullptr, "Export Points...", 12, "",
         "points.xyz", "ExportPointsDialog", "Export Points - XYZ", "points.xyz", kFirstPoint,
         "0.0 0.0 10.0"},
        {"a name without extension under PLY", nullptr, "Export Points...", 0,
         "Stanford PLY (*.ply)", "points_ply", "ExportPointsDialog", "Export Points - Stanford PLY",
         "points_ply.ply", firstLine, "ply"},
        {"a name without extension in a folder with a dot, under PLY", nullptr, "Export Model...",
         0, "Stanford PLY (*.ply)", "scans.2017/model", "ExportModelDialog", "Export Model - PLY",
         "scans.2017/model.ply", firstLine, "ply"},
        {"a name of no format's extension under PLY, kept as typed", nullptr, "Export Model...", 0,
         "Stanford PLY (*.ply)", "model.v2", "ExportModelDialog", "Export Model - PLY", "model.v2",
         firstLine, "ply"},
        {"an orthomosaic without extension under PNG", "menuExportOrthomosaic",
         "Export JPEG/TIFF/PNG...", 0, "PNG (*.png)", "ortho", "ExportRasterDialog",
         "Export Orthomosaic", "ortho.png", "gdalinfo ", "Driver: PNG"},
    };
    int index = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string out = folder("typed-" + std::to_string(index++));
        std::shared_ptr<Chunk> chunk;
        if (c.submenu != nullptr) {
            chunk = rasterChunk(Mosaic, Local, out + "/data");
        } else {
            chunk = Chunk::create();
            testing::fillAlignedChunk(chunk, false, true);
        }
        open(chunk);
        fs::create_directories(out + "/scans.2017");
        if (c.rememberedPointsFormat != 0) {
            setting::kFormatPoints.setValue(c.rememberedPointsFormat);
        }
        files->filterLeft = c.filter;
        files->answer = QString::fromStdString(out + "/" + c.typed);
        QString title;
        testing::WhenShown options(c.options, [&](QDialog& d) {
            title = d.windowTitle();
            testing::press(d, QDialogButtonBox::Ok);
        });
        if (c.submenu != nullptr) {
            clickMenu("menuFile", c.submenu, c.entry);
        } else {
            clickMenu("menuFile", c.entry);
        }
        settle();
        expectNoMessage();
        ASSERT_EQ(options.seen, 1);
        EXPECT_EQ(title.toStdString(), c.title);
        const std::string written = out + "/" + c.written;
        ASSERT_TRUE(fs::exists(written)) << written;
        EXPECT_FALSE(fs::exists(out + "/" + c.typed) && std::string(c.typed) != c.written);
        const ToolRun run = runTool(c.tool + testing::quoted(written));
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(c.holds), std::string::npos) << run.output;
    }

    // The completed name of an existing file: asked, and declined, the dialog comes again (here
    // cancelled), the file kept.
    const std::string out = folder("typed-existing");
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    testing::fillAlignedChunk(chunk, false, true);
    open(chunk);
    const std::string existing = out + "/points.ply";
    fs::copy_file(dir / "typed-1/points_ply.ply", existing);
    const std::string before = testing::readBytes(existing);
    auto queued = std::make_shared<testing::QueuedFiles>(QStringList{"save"});
    queued->answer(out + "/points");
    queued->answer("");
    queued->filterLeft = "Stanford PLY (*.ply)";
    queued->replaceExisting = false;
    testing::ScopedFileDialogs replaced(queued);
    clickMenu("menuFile", "Export Points...");
    settle();
    expectNoMessage();
    EXPECT_EQ(queued->replaceAsked, QStringList{QString::fromStdString(existing)});
    ASSERT_EQ(queued->asked.size(), 2u);
    EXPECT_EQ(queued->asked[1].folder.toStdString(), existing);  // asked again on that name
    EXPECT_EQ(testing::readBytes(existing), before);
}

// The progress dialog in front of a job run from the window: Return presses none of its buttons,
// so the main window is not minimised and the job runs on, nothing asked.
TEST_F(ExportDefaultsRoads, ReturnInTheProgressDialogNeitherMinimisesNorStopsTheJob) {
    std::atomic<bool> release{false};
    std::atomic<bool> ended{false};
    bool checked = false;
    testing::WhenShown progress("ProgressDialog", [&](QDialog& d) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        for (QWidget* focus : {static_cast<QWidget*>(&d), d.focusWidget()}) {
            if (focus != nullptr) {
                QTest::keyClick(focus, Qt::Key_Return);
                QTest::keyClick(focus, Qt::Key_Enter);
            }
        }
        drainEvents();
        EXPECT_FALSE(window->windowState() & Qt::WindowMinimized);
        EXPECT_FALSE(window->isMinimized());
        EXPECT_TRUE(d.isVisible());
        EXPECT_FALSE(ended.load());
        checked = true;
        release = true;
    });
    runWithProgress(
        [&](const ProgressCallback& p) {
            while (!release.load()) {
                p.setProgress(10);
                QThread::msleep(5);
            }
            ended = true;
        },
        {});
    EXPECT_TRUE(checked);
    EXPECT_TRUE(ended.load());
    EXPECT_TRUE(boxes.asked.empty());
}

// The log line after a run taken from the menu reads as a process's exit code: 0 after an
// export that succeeded, 1 after one that failed (a folder that is a file).
TEST_F(ExportDefaultsRoads, TheLogSaysExitCodeZeroAfterAStepThatSucceeded) {
    struct Case {
        const char* name;
        bool fails;
        const char* line;
    };
    const Case kCases[] = {
        {"succeeded", false, " sec (exit code 0)\n"},
        {"failed", true, " sec (exit code 1)\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<Chunk> chunk = Chunk::create();
        testing::fillAlignedChunk(chunk, false, true);
        open(chunk);
        const std::string out = folder(std::string("log-") + c.name);
        std::string place = out;
        if (c.fails) {
            place = out + "/blocker";
            std::ofstream(place).put('x');  // a file where the folder should be
        }
        files->filterLeft = "Stanford PLY (*.ply)";
        files->answer = QString::fromStdString(place + "/points.ply");
        testing::WhenShown options("ExportPointsDialog",
                                   [](QDialog& d) { testing::press(d, QDialogButtonBox::Ok); });
        testing::LogCapture log;
        clickMenu("menuFile", "Export Points...");
        settle();
        EXPECT_EQ(takeBoxes().size(), c.fails ? 1u : 0u);
        EXPECT_NE(log.out().find("Finished processing in "), std::string::npos) << log.out();
        EXPECT_NE(log.out().find(c.line), std::string::npos) << log.out();
        EXPECT_EQ(fs::exists(place + "/points.ply"), !c.fails);
    }
}

// The Select Projection dialog that a camera export of a georeferenced chunk asks is wide enough
// for what it says: its title, with room for a title bar's buttons, and the system it offers,
// with the list's arrow.
TEST_F(ExportDefaultsRoads, SelectProjectionIsWideEnoughForItsTitleAndItsSystem) {
    // What a title bar needs beside its text: an icon and three buttons.
    constexpr int kTitleBarButtons = 100;
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    testing::fillAlignedChunk(chunk, false, true);
    georeference(*chunk, Utm);
    open(chunk);
    files->filterLeft = "Omega Phi Kappa (*.txt)";
    files->answer = QString::fromStdString(folder("projection") + "/opk.txt");
    int needed = 0;
    int width = 0;
    QString shown;
    int comboWidth = 0;
    int comboNeeds = 0;
    testing::WhenShown projection("ProjectionDialog", [&](QDialog& d) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        QFont bold = d.font();
        bold.setBold(true);
        needed = QFontMetrics(bold).horizontalAdvance(d.windowTitle()) + kTitleBarButtons;
        width = d.width();
        auto* combo = d.findChild<QComboBox*>("comboCoordinates");
        shown = combo->currentText();
        // The combo's frame and arrow around its text, as the style lays them out.
        QStyleOptionComboBox option;
        option.initFrom(combo);
        const QSize text(combo->fontMetrics().horizontalAdvance(shown), combo->height());
        comboNeeds =
            combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, combo).width();
        comboWidth = combo->width();
        testing::press(d, QDialogButtonBox::Ok);
    });
    clickMenu("menuTools", "menuExport", "Export Cameras...");
    settle();
    expectNoMessage();
    ASSERT_EQ(projection.seen, 1);
    EXPECT_EQ(shown.toStdString(), "WGS 84 / UTM zone 33N (EPSG::32633)");
    EXPECT_GE(width, needed) << "the title \"Select Projection\" is cut";
    EXPECT_GE(comboWidth, comboNeeds) << "the system's name is cut";
}

// A one-level DEM of 40 x 20 one-metre cells in local coordinates whose height rises `rise` a
// column from 100 m, its tile file in `folder`.
std::shared_ptr<Elevation> slopeDem(const std::string& folder, float rise) {
    const std::size_t w = 40;
    const std::size_t h = 20;
    auto dem = std::make_shared<Elevation>();
    dem->setCoordinateSystem(systemOf("LOCAL"));
    dem->setSize(w, h);
    dem->setTileSize(4096, 4096);
    dem->setLevelCount(1);
    dem->setNodataValue(-32767.0f);
    dem->setExtent({0, double(h)}, {double(w), 0});
    typed_image<float> grid(w, h, 1);
    for (std::size_t r = 0; r < h; ++r) {
        for (std::size_t c = 0; c < w; ++c) {
            grid.at(c, r, 0) = 100 + rise * static_cast<float>(c);
        }
    }
    dem->setRange(100, 100 + rise * static_cast<float>(w - 1));
    const std::string path = folder + "/dem.tif";
    writeTilePyramid(path, *dem, 0, 0, grid, true);
    dem->addTile({0, 0, path});
    return dem;
}

// Generate Contours offers a step that suits the DEM's relief, about ten to twenty levels: 0.1 m
// over a DEM of 1.17 m of relief (where the old default of 1 m drew a single line), 2 m over
// 35.1 m; the contours built with it have those levels.
TEST_F(ExportDefaultsRoads, GenerateContoursOffersAStepThatSuitsTheRelief) {
    struct Case {
        float rise;  // a column
        const char* offered;
        std::size_t levels;
    };
    const Case kCases[] = {{0.03f, "0.1", 11}, {0.9f, "2", 17}};
    int index = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.offered);
        const std::shared_ptr<Chunk> chunk = Chunk::create();
        testing::fillAlignedChunk(chunk, false, false);
        chunk->currentFrame()->setElevation(
            slopeDem(folder("contours-" + std::to_string(index++)), c.rise));
        open(chunk);
        QString offered;
        testing::WhenShown dialog("BuildContoursDialog", [&](QDialog& d) {
            offered = d.findChild<QLineEdit*>("editInterval")->text();
            testing::press(d, QDialogButtonBox::Ok);
        });
        clickMenu("menuTools", "Generate Contours...");
        settle();
        expectNoMessage();
        ASSERT_EQ(dialog.seen, 1);
        EXPECT_EQ(offered.toStdString(), c.offered);
        const std::shared_ptr<Contours> contours = chunk->currentFrame()->contours();
        ASSERT_TRUE(contours);
        std::set<double> levels;
        for (const auto& segment : contours->segments) {
            levels.insert(segment->value);
        }
        EXPECT_EQ(levels.size(), c.levels);
    }
}

}  // namespace export_defaults_roads_test
}  // namespace orb
