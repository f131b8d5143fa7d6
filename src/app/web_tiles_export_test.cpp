// The orthomosaic's three tile pyramid exports (Google Map Tiles, MBTiles, World Wind Tiles) as
// a person runs them in the main window, with only the operating system's file dialog replaced:
// the entry (menu or workspace tree), the options dialog filled in, the save dialog answered,
// and the files read back by independent tools (gdalinfo for MBTiles, Python's zipfile and the
// PNG headers for the zipped tiles). Cancelling either dialog leaves the project as it was.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QTreeView>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/file_dialogs.h"
#include "app/main_actions.h"
#include "app/main_window.h"
#include "app/testing/file_dialog_answers.h"
#include "app/testing/window_fixture.h"
#include "crs/testing/geotiff_fixture.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/zip/zip_writer.h"
#include "foundation/testing/python.h"
#include "gui/models/workspace_model.h"
#include "gui/panes/workspace_pane.h"
#include "ortho/orthomosaic_editor.h"
#include "ortho/testing/blend_scene.h"
#include "project/loading/workspace.h"

namespace orb {
namespace web_tiles_export_test {

namespace fs = std::filesystem;
using testing::drainEvents;
using testing::WhenShown;

constexpr double kMercatorHalf = 20037508.342789244;

// What a person does in the options: the levels typed, a title typed, "Export..." pressed.
struct Filling {
    int proposedMin = -1;
    int proposedMax = -1;
    QString windowTitle;
    bool cancel = false;
    int deeperBy = 0;     // the deepest level typed: this many below the deepest proposed
    int shallowerBy = 2;  // the shallowest level typed: this many above the deepest typed
};

void fillOptions(QDialog& d, Filling& f) {
    f.windowTitle = d.windowTitle();
    auto* min = d.findChild<QSpinBox*>("spinLevelMin");
    auto* max = d.findChild<QSpinBox*>("spinLevelMax");
    ASSERT_NE(min, nullptr);
    ASSERT_NE(max, nullptr);
    f.proposedMin = min->value();
    f.proposedMax = max->value();
    auto* box = d.findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(box, nullptr);
    if (f.cancel) {
        QTest::mouseClick(box->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        return;
    }
    if (f.deeperBy != 0) {
        testing::typeInto(max, QString::number(f.proposedMax + f.deeperBy));
    }
    testing::typeInto(min, QString::number(f.proposedMax + f.deeperBy - f.shallowerBy));
    testing::typeInto(d.findChild<QLineEdit*>("editTitle"), "Courtyard tiles");
    QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

// What gdalinfo says of an MBTiles file: its metadata and the overviews of its first band.
struct MbTilesInfo {
    bool ok = false;
    std::map<std::string, std::string> metadata;
    int overviews = -1;
    double pixelWidth = 0;  // of the full resolution, in Web Mercator metres
};

MbTilesInfo mbTilesInfo(const std::string& path) {
    static const char* script = R"PY(
import json, sys
d = json.load(sys.stdin)
for k, v in d.get('metadata', {}).get('', {}).items():
    print('meta', k, v.replace('\n', ' '))
print('overviews', len(d['bands'][0].get('overviews', [])))
print('step', repr(d['geoTransform'][1]))
)PY";
    MbTilesInfo info;
    const std::string python = testing::pythonWith("json, sys");
    std::istringstream lines(geotiff_fixture::run("gdalinfo -json " + geotiff_fixture::quote(path) +
                                                  " 2>/dev/null | " + python + " -c " +
                                                  geotiff_fixture::quote(script)));
    std::string key;
    while (lines >> key) {
        if (key == "meta") {
            std::string name, value;
            lines >> name;
            std::getline(lines >> std::ws, value);
            info.metadata[name] = value;
        } else if (key == "overviews") {
            lines >> info.overviews;
        } else if (key == "step") {
            lines >> info.pixelWidth;
            info.ok = true;
        }
    }
    return info;
}

// The entries of a zip archive; PNG entries with their size from the IHDR chunk.
struct ZipEntry {
    std::string name;
    int width = 0;
    int height = 0;
    bool png = false;
};

std::vector<ZipEntry> zipEntries(const std::string& path) {
    static const char* script = R"PY(
import struct, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for n in z.namelist():
        b = z.read(n)
        png = b[:8] == b'\x89PNG\r\n\x1a\n'
        w, h = struct.unpack('>II', b[16:24]) if png else (0, 0)
        print(n, int(png), w, h)
)PY";
    std::vector<ZipEntry> entries;
    const std::string python = testing::pythonWith("struct, sys, zipfile");
    std::istringstream lines(geotiff_fixture::run(python + " -c " + geotiff_fixture::quote(script) +
                                                  " " + geotiff_fixture::quote(path)));
    ZipEntry e;
    int png = 0;
    while (lines >> e.name >> png >> e.width >> e.height) {
        e.png = png != 0;
        entries.push_back(e);
    }
    return entries;
}

// The numbers of a tile entry "<a>/<b>/<c>.png" (c may be "<row>_<column>"); false for an
// entry of any other name.
bool tilePlace(const std::string& name, std::vector<long>& parts) {
    parts.clear();
    const std::string suffix = ".png";
    if (name.size() <= suffix.size() || name.compare(name.size() - 4, 4, suffix) != 0) {
        return false;
    }
    std::string digits;
    for (const char c : name.substr(0, name.size() - suffix.size()) + "/") {
        if (c != '/' && c != '_') {
            digits += c;
            continue;
        }
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        parts.push_back(std::stol(digits));
        digits.clear();
    }
    return true;
}

class WebTilesExport : public testing::WindowFixture {
  protected:
    // The active chunk gets a built mosaic of 384 x 128 one-metre pixels of UTM 33N (x 0 to 384,
    // y 0 to 128: near the equator, some 4.5 degrees west of the zone's meridian), photo A on its
    // left two thirds, B on the right; the project then counts as saved.
    std::shared_ptr<Chunk> chunkWithMosaic(const char* system = "EPSG::32633") {
        const std::shared_ptr<Chunk> chunk = document()->addChunk();
        testing::fillAlignedChunk(chunk, false, false);
        const std::string tiles = dir / "mosaic";
        fs::create_directories(tiles);
        auto m = ortho_testing::sceneMosaic(tiles, 384, 128, 128, 2, ImageDataType::U8,
                                            ChannelLayout::kGray, Orthomosaic::kDisabledBlending);
        EXPECT_TRUE(m->crs.init(system));
        ortho_testing::writeSceneBlock<unsigned char>(
            *m, tiles + "/images0.zip",
            {{1, 0, 0, 256, 128, 100, 64, 64}, {2, 128, 0, 240, 128, 200, 320, 64}});
        OrthomosaicEditor(m).build(ProgressCallback());
        chunk->currentFrame()->setOrthomosaic(m);
        mosaic = m;
        document()->setActiveChunk(chunk);
        document()->setModified(false);
        drainEvents();
        return chunk;
    }

    // The mosaic's corners in `system` (min x, min y, max x, max y).
    std::array<double, 4> mosaicBox(const char* system) const {
        CoordinateSystem target;
        EXPECT_TRUE(target.init(system));
        std::array<double, 4> box = {1e300, 1e300, -1e300, -1e300};
        for (const auto& [x, y] : {std::pair{0.0, 0.0}, std::pair{384.0, 0.0},
                                   std::pair{0.0, 128.0}, std::pair{384.0, 128.0}}) {
            const vector3<double> p =
                CoordinateSystem::transform(vector3<double>{x, y, 0}, mosaic->crs, target);
            box = {std::min(box[0], p.x), std::min(box[1], p.y), std::max(box[2], p.x),
                   std::max(box[3], p.y)};
        }
        return box;
    }

    // Opens File > Export Orthomosaic and clicks the entry as a person does.
    void clickExportEntry(const QString& text) {
        clickMenu("menuFile", "menuExportOrthomosaic", text);
    }

    std::shared_ptr<Orthomosaic> mosaic;
};

std::string missingTools() {
    if (!geotiff_fixture::haveTool("gdalinfo")) {
        return "gdalinfo (Debian gdal-bin) is not installed";
    }
    if (testing::pythonWith("json, struct, sys, zipfile").empty()) {
        return "no python3 to read gdalinfo's JSON and the archives";
    }
    return "";
}

// File > Export Orthomosaic > Export MBTiles...: the options first (their own title; levels
// proposed for the mosaic's one-metre pixels: 40075 km / (256 x 2^18) = 0.6 m, where 17 would
// give 1.2 m; 384 m fit into 0.7 of a 611 m tile of 16), a deeper level typed, then the save
// dialog; GDAL opens the database with the levels and bounds chosen.
TEST_F(WebTilesExport, MbTilesFromTheMenuOpenInGdalWithTheChosenLevels) {
    const std::string missing = missingTools();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    (void)chunkWithMosaic();
    const QString path = QString::fromStdString(dir / "out/courtyard.mbtiles");
    fs::create_directories(dir / "out");
    auto files = std::make_shared<testing::AnsweringFiles>();
    files->answer = path;
    const std::shared_ptr<FileDialogBackend> before = installFileDialogBackend(files);
    Filling filling;
    filling.deeperBy = 1;
    filling.shallowerBy = 3;
    WhenShown options("ExportRasterWebDialog", [&](QDialog& d) { fillOptions(d, filling); });
    clickExportEntry(QStringLiteral("Export MBTiles..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(path); }, 60000));
    drainEvents();
    (void)installFileDialogBackend(before);
    expectNoMessage();
    EXPECT_EQ(options.seen, 1);
    EXPECT_EQ(filling.windowTitle, "Export MBTiles");
    EXPECT_EQ(filling.proposedMin, 16);
    EXPECT_EQ(filling.proposedMax, 18);
    EXPECT_EQ(files->filters(), QStringList{"MBTiles (*.mbtiles)"});

    const MbTilesInfo info = mbTilesInfo(path.toStdString());
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.metadata.at("minzoom"), "16");
    EXPECT_EQ(info.metadata.at("maxzoom"), "19");
    // Levels 18, 17 and 16 below the full resolution of 19 (1282 x 430 pixels): GDAL lists
    // overviews down to the first that fits into one tile, 160 x 54 at 16.
    EXPECT_EQ(info.overviews, 3);
    EXPECT_NEAR(info.pixelWidth, 2 * kMercatorHalf / (256 << 19), 1e-9);  // a level-19 pixel
    EXPECT_EQ(info.metadata.at("name"), "Courtyard tiles");
    EXPECT_EQ(info.metadata.at("description"), "Generated by Kestrin Orbisculp");
    std::istringstream bounds(info.metadata.at("bounds"));
    std::array<double, 4> b{};
    char comma = 0;
    ASSERT_TRUE(bounds >> b[0] >> comma >> b[1] >> comma >> b[2] >> comma >> b[3])
        << info.metadata.at("bounds");
    const std::array<double, 4> want = mosaicBox("EPSG::4326");
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(b[i], want[i], 1e-7) << "bounds " << i;  // about a centimetre
    }
    // The export wrote files, nothing of the project: it stays saved.
    EXPECT_FALSE(document()->isModified());
    EXPECT_EQ(QSettings().value("main/ortho_xyz_tile_size").toInt(), 256);
}

// The map tiles and the World Wind tiles: zips of PNG tiles of the chosen size at the places
// the level-0 extent of their grid gives the mosaic (map tiles: z/x/y from the north-west of
// the Web Mercator square; World Wind: rows from latitude -90, columns from longitude -180, 180
// degrees a level-0 tile, folders counted from the shallowest level written). The World Wind
// export starts from the orthomosaic's row of the workspace tree.
TEST_F(WebTilesExport, MapAndWorldWindTilesLieWhereTheirGridsPutThem) {
    const std::string missing = missingTools();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    (void)chunkWithMosaic();
    struct Case {
        const char* entry;
        const char* title;
        const char* filter;
        const char* file;
        int tileSize;
        int deepest;      // proposed for one-metre pixels
        const char* doc;  // the archive's last entry
        bool fromTree;
    };
    const Case cases[] = {
        {"Export Google Map Tiles...", "Export Google Map Tiles", "Google Map Tiles (*.zip)",
         "map.zip", 256, 18, "index.html", false},
        // 180 degrees x 110.6 km / (512 x 2^16) = 0.59 m; 15 would give 1.2 m.
        {"Export World Wind Tiles...", "Export World Wind Tiles", "World Wind Tiles (*.zip)",
         "wind.zip", 512, 16, "layer.xml", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        boxes.asked.clear();
        const QString path = QString::fromStdString(dir / c.file);
        auto files = std::make_shared<testing::AnsweringFiles>();
        files->answer = path;
        const std::shared_ptr<FileDialogBackend> before = installFileDialogBackend(files);
        Filling filling;
        WhenShown options("ExportRasterWebDialog", [&](QDialog& d) { fillOptions(d, filling); });
        if (c.fromTree) {
            QTreeView& tree = *window->workspacePane()->tree();
            QAction* entry = nullptr;
            ASSERT_TRUE(testing::withContextMenu(
                tree, testing::firstRowOfKind(tree, ItemModelWorkspace::TypeOrthomosaic),
                [&](QMenu& menu) {
                    entry = testing::menuEntry(menu, {"Export Orthomosaic", c.entry});
                }));
            ASSERT_NE(entry, nullptr);
            ASSERT_TRUE(entry->isEnabled());
            entry->trigger();
            drainEvents();
        } else {
            clickExportEntry(QString::fromLatin1(c.entry));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(path); }, 60000));
        drainEvents();
        (void)installFileDialogBackend(before);
        expectNoMessage();
        EXPECT_EQ(options.seen, 1);
        EXPECT_EQ(filling.windowTitle, c.title);
        EXPECT_EQ(filling.proposedMax, c.deepest);
        EXPECT_EQ(files->filters(), QStringList{c.filter});

        const std::vector<ZipEntry> entries = zipEntries(path.toStdString());
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().name, c.doc);
        const bool wind = std::string(c.doc) == "layer.xml";
        const std::array<double, 4> box = mosaicBox(wind ? "EPSG::4326" : "EPSG::3857");
        const int shallowest = c.deepest - 2;
        std::set<int> levels;
        bool centreTileFound = false;
        for (const ZipEntry& e : entries) {
            std::vector<long> p;
            if (!tilePlace(e.name, p)) {
                continue;
            }
            ASSERT_EQ(p.size(), 3u + (wind ? 1u : 0u)) << e.name;
            EXPECT_TRUE(e.png) << e.name;
            EXPECT_EQ(e.width, c.tileSize) << e.name;
            EXPECT_EQ(e.height, c.tileSize) << e.name;
            const int level = static_cast<int>(p[0]) + (wind ? shallowest : 0);
            levels.insert(level);
            // The tile's box in its grid, from the level-0 extent.
            double west = 0, south = 0, span = 0;
            if (wind) {
                span = 180.0 / std::ldexp(1.0, level);
                EXPECT_EQ(p[1], p[2]) << e.name;  // "<row>/<row>_<column>.png"
                west = -180 + static_cast<double>(p[3]) * span;
                south = -90 + static_cast<double>(p[1]) * span;
            } else {
                span = 2 * kMercatorHalf / std::ldexp(1.0, level);
                west = -kMercatorHalf + static_cast<double>(p[1]) * span;
                south = kMercatorHalf - static_cast<double>(p[2] + 1) * span;
            }
            // Every tile meets the mosaic's box.
            EXPECT_LT(west, box[2]) << e.name;
            EXPECT_GT(west + span, box[0]) << e.name;
            EXPECT_LT(south, box[3]) << e.name;
            EXPECT_GT(south + span, box[1]) << e.name;
            // The deepest level holds the tile under photo A's middle (x 128, y 64).
            const std::array<double, 4> a = box;
            const double cx = a[0] + (a[2] - a[0]) / 3, cy = (a[1] + a[3]) / 2;
            if (level == c.deepest && cx >= west && cx < west + span && cy >= south &&
                cy < south + span) {
                centreTileFound = true;
            }
        }
        EXPECT_EQ(levels, (std::set<int>{shallowest, shallowest + 1, c.deepest}));
        EXPECT_TRUE(centreTileFound);
        EXPECT_FALSE(document()->isModified());
    }
    EXPECT_EQ(QSettings().value("main/ortho_ww_tile_size").toInt(), 512);
}

// The mosaic placed in WGS 84 across 180 E (Fiji: 179.99975 to 180.00035 E, 67 m by 55 m),
// exported as map tiles from the menu with the levels the options propose: the shallowest is
// one the mosaic fits (0.7 of a level-18 tile holds its 67 m; the box around the world that its
// wrapped corners make proposed 0), and every level written has tiles on both sides of 180,
// the world's last column and its first, and none between.
TEST_F(WebTilesExport, AMosaicAcross180EastGivesMapTilesOnBothSides) {
    if (testing::pythonWith("struct, sys, zipfile").empty()) {
        GTEST_SKIP() << "no python3 to read the archive";
    }
    (void)chunkWithMosaic("EPSG::4326");
    mosaic->setExtent({179.99975, -17.4997}, {180.00035, -17.5002});
    const QString path = QString::fromStdString(dir / "fiji.zip");
    auto files = std::make_shared<testing::AnsweringFiles>();
    files->answer = path;
    const std::shared_ptr<FileDialogBackend> before = installFileDialogBackend(files);
    int proposedMin = -1, proposedMax = -1;
    WhenShown options("ExportRasterWebDialog", [&](QDialog& d) {
        proposedMin = d.findChild<QSpinBox*>("spinLevelMin")->value();
        proposedMax = d.findChild<QSpinBox*>("spinLevelMax")->value();
        testing::press(d, QDialogButtonBox::Ok);
    });
    clickExportEntry(QStringLiteral("Export Google Map Tiles..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(path); }, 60000));
    drainEvents();
    (void)installFileDialogBackend(before);
    expectNoMessage();
    EXPECT_EQ(options.seen, 1);
    EXPECT_EQ(proposedMin, 18);
    ASSERT_GE(proposedMax, proposedMin);
    ASSERT_LE(proposedMax, 21);
    std::map<long, std::set<long>> columns;  // by level
    for (const ZipEntry& e : zipEntries(path.toStdString())) {
        std::vector<long> p;
        if (tilePlace(e.name, p)) {
            ASSERT_EQ(p.size(), 3u) << e.name;
            columns[p[0]].insert(p[1]);
        }
    }
    ASSERT_EQ(columns.size(), static_cast<std::size_t>(proposedMax - proposedMin + 1));
    for (const auto& [level, at] : columns) {
        SCOPED_TRACE(level);
        const long last = (1L << level) - 1;
        EXPECT_EQ(at.count(last), 1u);
        EXPECT_EQ(at.count(0), 1u);
        EXPECT_EQ(at.size(), at.count(0) + at.count(1) + at.count(last - 1) + at.count(last));
    }
}

// Cancel in the save dialog: nothing written, the project and its saved state as they were;
// the options chosen (the tile size) stay remembered. Cancel in the options: no save dialog.
TEST_F(WebTilesExport, CancelledDialogsLeaveTheProjectAsItWas) {
    const std::shared_ptr<Chunk> chunk = chunkWithMosaic();
    auto files = std::make_shared<testing::AnsweringFiles>();
    const std::shared_ptr<FileDialogBackend> before = installFileDialogBackend(files);
    {
        Filling filling;
        WhenShown options("ExportRasterWebDialog", [&](QDialog& d) {
            auto* size = d.findChild<QComboBox*>("comboTileSize");
            size->setCurrentIndex(size->findData(512));
            fillOptions(d, filling);
        });
        clickExportEntry(QStringLiteral("Export Google Map Tiles..."));
        drainEvents();
        EXPECT_EQ(options.seen, 1);
        EXPECT_EQ(files->filters(), QStringList{"Google Map Tiles (*.zip)"});
    }
    {
        Filling filling;
        filling.cancel = true;
        WhenShown options("ExportRasterWebDialog", [&](QDialog& d) { fillOptions(d, filling); });
        clickExportEntry(QStringLiteral("Export MBTiles..."));
        drainEvents();
        EXPECT_EQ(options.seen, 1);
        EXPECT_EQ(files->filters().size(), 1);  // no second save dialog
    }
    (void)installFileDialogBackend(before);
    expectNoMessage();
    EXPECT_FALSE(document()->isModified());
    EXPECT_EQ(document()->chunkCount(), 1u);
    EXPECT_EQ(chunk->currentFrame()->orthomosaic(), mosaic);
    EXPECT_EQ(QSettings().value("main/ortho_xyz_tile_size").toInt(), 512);
    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        written.push_back(e.path().filename().string());
    }
    EXPECT_EQ(written, std::vector<std::string>{"mosaic"});
}

// A file that cannot be written (its folder does not exist) is said in a warning that names it;
// nothing is left behind and the project stays as it was.
TEST_F(WebTilesExport, AFailedExportSaysWhyAndChangesNothing) {
    (void)chunkWithMosaic();
    const QString path = QString::fromStdString(dir / "gone/courtyard.mbtiles");
    auto files = std::make_shared<testing::AnsweringFiles>();
    files->answer = path;
    const std::shared_ptr<FileDialogBackend> before = installFileDialogBackend(files);
    Filling filling;
    WhenShown options("ExportRasterWebDialog", [&](QDialog& d) { fillOptions(d, filling); });
    clickExportEntry(QStringLiteral("Export MBTiles..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.asked.empty(); }, 60000));
    drainEvents();
    (void)installFileDialogBackend(before);
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(boxes.asked[0].text.contains(path)) << boxes.asked[0].text.toStdString();
    EXPECT_FALSE(fs::exists(dir / "gone"));
    EXPECT_FALSE(document()->isModified());
}

// A mosaic in local coordinates has no place on the tile grids: the entry says so before any
// dialog, and asks for no file.
TEST_F(WebTilesExport, AMosaicInLocalCoordinatesIsRefusedFirst) {
    (void)chunkWithMosaic(
        "LOCAL_CS[\"Local Coordinates (m)\",LOCAL_DATUM[\"Local Datum\",0],"
        "UNIT[\"metre\",1]]");
    auto files = std::make_shared<testing::AnsweringFiles>();
    files->answer = QString::fromStdString(dir / "local.mbtiles");
    const std::shared_ptr<FileDialogBackend> before = installFileDialogBackend(files);
    WhenShown options("ExportRasterWebDialog", [](QDialog& d) { d.reject(); });
    clickExportEntry(QStringLiteral("Export MBTiles..."));
    drainEvents();
    (void)installFileDialogBackend(before);
    EXPECT_EQ(options.seen, 0);
    EXPECT_TRUE(files->filters().isEmpty());
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].text,
              "Can't export the orthomosaic as tiles: the chunk is not georeferenced");
    EXPECT_FALSE(document()->isModified());
}

// The three entries are offered exactly where the current frame holds an orthomosaic.
TEST_F(WebTilesExport, OfferedWhereTheCurrentFrameHoldsAnOrthomosaic) {
    const char* actions[] = {"actionExportOrthomosaicXyz", "actionExportOrthomosaicMBTiles",
                             "actionExportOrthomosaicWw"};
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    testing::fillAlignedChunk(chunk, false, false);
    document()->setActiveChunk(chunk);
    drainEvents();
    window->onUpdateUI();
    for (const char* a : actions) {
        EXPECT_FALSE(mainActions().action(a)->isEnabled()) << a;
    }
    chunk->currentFrame()->setOrthomosaic(std::make_shared<Orthomosaic>());
    window->onUpdateUI();
    for (const char* a : actions) {
        EXPECT_TRUE(mainActions().action(a)->isEnabled()) << a;
    }
    // Another frame current, without one: not offered.
    (void)chunk->addFrame();
    chunk->setCurrentFrame(1);
    window->onUpdateUI();
    for (const char* a : actions) {
        EXPECT_FALSE(mainActions().action(a)->isEnabled()) << a;
    }
}

}  // namespace web_tiles_export_test
}  // namespace orb
