// The ortho view as a person uses it (Qt's offscreen platform): a small orthomosaic written in
// the test is drawn with its tiles at their georeferenced places, and Delete over a marker asks
// first and can be undone.

#include <gtest/gtest.h>

#include <QAction>
#include <QColor>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QImage>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "dem/elevation.h"
#include "dem/elevation_tiles.h"
#include "document/components/shapes.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "gui/models/testing/gui_test_support.h"
#include "gui/photo_view/ortho_layer_mosaic.h"
#include "gui/photo_view/ortho_view.h"
#include "image/core/image.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_tiles.h"
#include "project/loading/workspace.h"

namespace orb {
namespace ortho_view_test {

// A 512 x 512 pixel mosaic, one map unit per pixel, over x 1000..1512 and y 2000..2512 (north
// up), tiles of 256: top-left red, top-right green, bottom-left blue, bottom-right not stored.
std::shared_ptr<Orthomosaic> quadrantMosaic(const std::string& folder) {
    auto m = std::make_shared<Orthomosaic>();
    m->setSize(512, 512);
    m->setTileSize(256, 256);
    m->setLevelCount(1);
    m->setExtent({1000, 2512}, {1512, 2000});
    m->setDataType(static_cast<int>(ImageDataType::U8));
    const unsigned char colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    const std::uint64_t places[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    for (int t = 0; t < 3; ++t) {
        const std::string stem = folder + "/tile-" + std::to_string(t);
        const Orthomosaic::Tile tile{places[t][0], places[t][1], stem + ".tif", stem + "-p.tif"};
        typed_image<unsigned char> image(256, 256, 3);
        typed_image<unsigned char> mask(256, 256, 1);
        for (std::size_t y = 0; y < 256; ++y) {
            for (std::size_t x = 0; x < 256; ++x) {
                for (int k = 0; k < 3; ++k) {
                    image.at(x, y, k) = colours[t][k];
                }
                mask.at(x, y, 0) = 255;
            }
        }
        std::string error;
        EXPECT_TRUE(writeTileImage(*m, tile, {{Image(image), mask}}, error)) << error;
        m->addTile(tile);
    }
    return m;
}

class OrthoViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::ensureApplication();
        ASSERT_TRUE(dir.isValid());
        view = std::make_unique<OrthoView>();
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        view->resize(256, 256);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // Grabs the widget until the loader has read every tile the view needs (a minute
    // only ends a wait for what never comes).
    QImage settled() {
        QElapsedTimer timer;
        timer.start();
        QImage shot;
        do {
            testing::drainEvents();
            shot = view->grab().toImage();
            if (view->mosaicLayer()->idle()) {
                testing::drainEvents();
                shot = view->grab().toImage();
                if (view->mosaicLayer()->idle()) {
                    return shot.convertToFormat(QImage::Format_RGB32);
                }
            }
            QTest::qWait(10);
        } while (timer.elapsed() < 60000);
        ADD_FAILURE() << "the view's tiles were still being read after a minute";
        return shot.convertToFormat(QImage::Format_RGB32);
    }

    // A grab after the posted events ran (for views without an orthomosaic layer).
    QImage settledGrab() {
        testing::drainEvents();
        view->grab();
        testing::drainEvents();
        return view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    QTemporaryDir dir;
    std::unique_ptr<OrthoView> view;
};

TEST_F(OrthoViewTest, TilesAreDrawnAtTheirGeoreferencedPlaces) {
    ASSERT_TRUE(view->setOrthomosaic(quadrantMosaic(dir.path().toStdString())));
    // Fitted: 256 widget pixels for 512 units, the mosaic's centre at the widget centre.
    EXPECT_DOUBLE_EQ(view->zoom(), 0.5);
    QImage shot = settled();
    struct Probe {
        QPoint at;
        QRgb colour;
    };
    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255);
    const QRgb none = qRgb(64, 64, 64);
    for (const Probe& p : {Probe{{2, 2}, red}, Probe{{125, 125}, red}, Probe{{130, 2}, green},
                           Probe{{253, 125}, green}, Probe{{2, 130}, blue}, Probe{{125, 253}, blue},
                           Probe{{130, 130}, none}, Probe{{253, 253}, none}}) {
        EXPECT_EQ(shot.pixel(p.at), p.colour) << p.at.x() << ", " << p.at.y();
    }
    // The top-right tile alone: world x 1256..1512, y 2256..2512 at one pixel per unit.
    view->setView({1384, 2384}, 1);
    shot = settled();
    for (const QPoint p : {QPoint(1, 1), QPoint(254, 1), QPoint(1, 254), QPoint(254, 254)}) {
        EXPECT_EQ(shot.pixel(p), green) << p.x() << ", " << p.y();
    }
    // Half a tile further east: the west half green, the east half beyond the mosaic.
    view->setView({1512, 2384}, 1);
    shot = settled();
    EXPECT_EQ(shot.pixel(125, 100), green);
    EXPECT_EQ(shot.pixel(131, 100), none);
}

// The view gets its orthomosaic before its tab lays it out (at 100 x 30 pixels): it still opens
// with the mosaic filling the view, its height edge to edge and its width centred, and stays
// fitted through resizes until the user zooms.
TEST_F(OrthoViewTest, AMosaicSetBeforeTheViewIsLaidOutOpensFitted) {
    QWidget tab;
    auto* layout = new QVBoxLayout(&tab);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* v = new OrthoView(&tab);
    ASSERT_TRUE(v->setOrthomosaic(quadrantMosaic(dir.path().toStdString())));
    layout->addWidget(v);
    tab.resize(600, 300);
    tab.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    ASSERT_EQ(v->size(), QSize(600, 300));
    EXPECT_DOUBLE_EQ(v->zoom(), 300.0 / 512);
    QImage shot;
    QElapsedTimer timer;  // only ends a wait for what never comes
    timer.start();
    do {
        testing::drainEvents();
        shot = v->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QTest::qWait(10);
    } while (!(v->mosaicLayer()->idle() &&
               shot == v->grab().toImage().convertToFormat(QImage::Format_RGB32)) &&
             timer.elapsed() < 60000);
    ASSERT_TRUE(v->mosaicLayer()->idle())
        << "the view's tiles were still being read after a minute";
    // 300 pixels for 512 units: the mosaic spans x 150 .. 450 and every row.
    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255);
    const QRgb none = qRgb(64, 64, 64);
    struct Probe {
        QPoint at;
        QRgb colour;
    };
    for (const Probe& p : {Probe{{152, 1}, red}, Probe{{447, 1}, green}, Probe{{152, 298}, blue},
                           Probe{{147, 150}, none}, Probe{{453, 150}, none}}) {
        EXPECT_EQ(shot.pixel(p.at), p.colour) << p.at.x() << ", " << p.at.y();
    }
    // The view's zoom is judged once the layout has given it the tab's new size.
    tab.resize(256, 400);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->size() == QSize(256, 400); }, 60000));
    EXPECT_DOUBLE_EQ(v->zoom(), 256.0 / 512) << "a fitted view follows its size";
    v->onZoomIn();
    const double zoomed = v->zoom();
    tab.resize(500, 500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->size() == QSize(500, 500); }, 60000));
    EXPECT_EQ(v->zoom(), zoomed) << "the user's zoom is kept";
}

// The right button drags the view along; a right click without movement opens the context
// menu on its release, a right drag opens none.
TEST_F(OrthoViewTest, ARightDragPansAndARightClickOpensTheMenu) {
    ASSERT_TRUE(view->setOrthomosaic(quadrantMosaic(dir.path().toStdString())));
    const vector2<double> before = view->center();
    QTest::mousePress(view.get(), Qt::RightButton, {}, QPoint(100, 100));
    QTest::mouseMove(view.get(), QPoint(120, 110));
    QTest::mouseMove(view.get(), QPoint(140, 120));
    QTest::mouseRelease(view.get(), Qt::RightButton, {}, QPoint(140, 120));
    testing::drainEvents();
    // 40 pixels right and 20 down at 0.5 pixels per unit, north up.
    EXPECT_DOUBLE_EQ(view->center().x, before.x - 80);
    EXPECT_DOUBLE_EQ(view->center().y, before.y + 40);
    EXPECT_TRUE(view->contextMenu() == nullptr || !view->contextMenu()->isVisible());
    QTest::mousePress(view.get(), Qt::RightButton, {}, QPoint(60, 60));
    QTest::mouseRelease(view.get(), Qt::RightButton, {}, QPoint(60, 60));
    testing::drainEvents();
    ASSERT_NE(view->contextMenu(), nullptr);
    EXPECT_TRUE(view->contextMenu()->isVisible());
    view->contextMenu()->hide();
    EXPECT_DOUBLE_EQ(view->center().x, before.x - 80);
}

TEST_F(OrthoViewTest, AnEmptyOrthomosaicIsRefused) {
    EXPECT_FALSE(view->setOrthomosaic(std::make_shared<Orthomosaic>()));
    EXPECT_EQ(view->shownLayer(), OrthoView::LayerNone);
}

TEST_F(OrthoViewTest, DeleteOverAMarkerAsksFirstAndCanBeUndone) {
    ASSERT_TRUE(view->setOrthomosaic(quadrantMosaic(dir.path().toStdString())));
    auto workspace = std::make_shared<Workspace>();
    auto chunk = workspace->addChunk();
    auto frame = chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
    auto camera = frame->addCamera();
    auto marker = frame->addMarker();
    ASSERT_TRUE(marker);
    const EntityKey key = marker->base()->key;
    MarkerReference ref;
    ref.location = {1100, 2400, 55};
    ref.hasLocation = true;
    marker->base()->setReference(ref);
    marker->base()->setLabel("gcp 7");
    marker->setProjection(*camera, {{12.5f, 40.25f}, true}, 0);
    view->setFrame(frame);
    // World (1100, 2400) lies at widget (50, 56) at zoom 0.5.
    const QPoint over(50, 56);
    ASSERT_EQ(view->markerAt(over), marker);

    // The default answer is no: nothing is removed.
    QTest::mouseMove(view.get(), over);
    QTest::keyClick(view.get(), Qt::Key_Delete);
    EXPECT_EQ(chunk->markerCount(), 1u);
    EXPECT_FALSE(view->canUndo());

    QStringList asked;
    view->askQuestion = [&](const QString& text) {
        asked << text;
        return true;
    };
    QTest::mouseMove(view.get(), QPoint(200, 200));  // not over the marker
    QTest::keyClick(view.get(), Qt::Key_Delete);
    EXPECT_TRUE(asked.isEmpty());
    QTest::mouseMove(view.get(), over);
    QTest::keyClick(view.get(), Qt::Key_Delete);
    ASSERT_EQ(asked, QStringList{"Remove marker gcp 7?"});
    EXPECT_EQ(chunk->markerCount(), 0u);
    EXPECT_FALSE(frame->markerByKey(key));

    QTest::keySequence(view.get(), QKeySequence::Undo);
    ASSERT_EQ(chunk->markerCount(), 1u);
    const auto back = frame->markerByKey(key);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->base()->label(), "gcp 7");
    EXPECT_EQ(back->base()->reference(), ref);
    ASSERT_TRUE(back->hasProjection(*camera, 0));
    EXPECT_EQ(back->projection(*camera, 0), (MarkerProjection{{12.5f, 40.25f}, true}));
    EXPECT_FALSE(view->canUndo());
    EXPECT_EQ(view->markerAt(over), back);

    // Redo removes it again, as it is now; undo brings it back once more.
    back->base()->setLabel("gcp 8");
    ASSERT_TRUE(view->canRedo());
    QTest::keySequence(view.get(), QKeySequence::Redo);
    EXPECT_EQ(chunk->markerCount(), 0u);
    EXPECT_FALSE(view->canRedo());
    EXPECT_TRUE(view->canUndo());
    view->onEditRedo();  // nothing left to redo
    view->onEditUndo();
    ASSERT_TRUE(frame->markerByKey(key));
    EXPECT_EQ(frame->markerByKey(key)->base()->label(), "gcp 8");
    EXPECT_TRUE(frame->markerByKey(key)->hasProjection(*camera, 0));
    // A new removal ends the redo history.
    ASSERT_TRUE(view->canRedo());
    QTest::mouseMove(view.get(), over);
    QTest::keyClick(view.get(), Qt::Key_Delete);
    EXPECT_EQ(chunk->markerCount(), 0u);
    EXPECT_FALSE(view->canRedo());
    // A redo whose marker is gone meanwhile does nothing.
    view->onEditUndo();
    ASSERT_TRUE(view->canRedo());
    chunk->removeMarker(key);
    view->onEditRedo();
    EXPECT_FALSE(view->canRedo());
    EXPECT_FALSE(view->canUndo());
}

// One 256 x 256 tile over x 0..256, y 0..256, dark grey, whose left half photo 1 supplies and
// right half photo 2 (its partition file).
std::shared_ptr<Orthomosaic> twoPhotoMosaic(const std::string& folder) {
    auto m = std::make_shared<Orthomosaic>();
    m->setSize(256, 256);
    m->setTileSize(256, 256);
    m->setLevelCount(1);
    m->setExtent({0, 256}, {256, 0});
    m->setDataType(static_cast<int>(ImageDataType::U8));
    const Orthomosaic::Tile tile{0, 0, folder + "/seam.tif", folder + "/seam-p.tif"};
    typed_image<unsigned char> image(256, 256, 3);
    typed_image<unsigned char> mask(256, 256, 1);
    typed_image<unsigned int> keys(256, 256, 1);
    for (std::size_t y = 0; y < 256; ++y) {
        for (std::size_t x = 0; x < 256; ++x) {
            for (int k = 0; k < 3; ++k) {
                image.at(x, y, k) = 30;
            }
            mask.at(x, y, 0) = 255;
            keys.at(x, y, 0) = x < 128 ? 1 : 2;
        }
    }
    std::string error;
    EXPECT_TRUE(writeTileImage(*m, tile, {{Image(image), mask}}, error)) << error;
    EXPECT_TRUE(writePartitionFile(*m, tile, keys, error)) << error;
    m->addTile(tile);
    return m;
}

TEST_F(OrthoViewTest, SeamlinesAreDrawnAlongTheBorderOfThePhotosAreas) {
    ASSERT_TRUE(view->setOrthomosaic(twoPhotoMosaic(dir.path().toStdString())));
    ASSERT_DOUBLE_EQ(view->zoom(), 1.0);
    const QRgb dark = qRgb(30, 30, 30), white = qRgb(255, 255, 255);
    QImage shot = settled();
    EXPECT_EQ(shot.pixel(128, 100), dark);  // not asked for: not drawn
    view->showSeamlines = true;
    shot = settled();
    // The border between the photos runs down x = 128 (one pixel on either side of it).
    EXPECT_TRUE(shot.pixel(127, 100) == white || shot.pixel(128, 100) == white);
    EXPECT_TRUE(shot.pixel(127, 200) == white || shot.pixel(128, 200) == white);
    EXPECT_EQ(shot.pixel(64, 100), dark);
    EXPECT_EQ(shot.pixel(192, 100), dark);
}

TEST_F(OrthoViewTest, AReloadShowsTheRebuiltTiles) {
    const std::string folder = dir.path().toStdString();
    auto mosaic = quadrantMosaic(folder);
    ASSERT_TRUE(view->setOrthomosaic(mosaic));
    EXPECT_EQ(settled().pixel(2, 2), qRgb(255, 0, 0));
    // The top-left tile rebuilt yellow.
    typed_image<unsigned char> image(256, 256, 3);
    typed_image<unsigned char> mask(256, 256, 1);
    for (std::size_t y = 0; y < 256; ++y) {
        for (std::size_t x = 0; x < 256; ++x) {
            image.at(x, y, 0) = image.at(x, y, 1) = 255;
            image.at(x, y, 2) = 0;
            mask.at(x, y, 0) = 255;
        }
    }
    const std::string stem = folder + "/tile-0";
    std::string error;
    ASSERT_TRUE(writeTileImage(*mosaic, {0, 0, stem + ".tif", stem + "-p.tif"},
                               {{Image(image), mask}}, error))
        << error;
    EXPECT_EQ(settled().pixel(2, 2), qRgb(255, 0, 0));  // the loaded tile is kept
    view->mosaicLayer()->reload();
    EXPECT_EQ(settled().pixel(2, 2), qRgb(255, 255, 0));
    EXPECT_EQ(settled().pixel(130, 2), qRgb(0, 255, 0));
}

TEST_F(OrthoViewTest, WhereTheElevationModelHasNoTileThereIsNoAltitude) {
    // A 512 x 512 DEM over x 0..512, y 0..512 with only its top-left tile stored, at 42 m.
    auto dem = std::make_shared<Elevation>();
    dem->setSize(512, 512);
    dem->setTileSize(256, 256);
    dem->setLevelCount(1);
    dem->setExtent({0, 512}, {512, 0});
    dem->setRange(0, 100);
    typed_image<float> grid(256, 256, 1);
    std::fill(grid.data, grid.data + 256 * 256, 42.0f);
    const std::string path = dir.path().toStdString() + "/dem-0-0.tif";
    writeTilePyramid(path, *dem, 0, 0, grid, true);
    dem->addTile({0, 0, path});
    view->setElevation(dem);
    EXPECT_EQ(view->shownLayer(), OrthoView::LayerElevation);
    EXPECT_DOUBLE_EQ(view->zoom(), 0.5);
    const auto createEnabled = [&](QPoint at) {
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, view->mapToGlobal(at));
        QApplication::sendEvent(view.get(), &e);
        view->contextMenu()->hide();
        for (QAction* a : view->contextMenu()->actions()) {
            if (a->text() == "Create Marker") {
                return a->isEnabled();
            }
        }
        return false;
    };
    // Paint until the layer's four tiles have been read.
    QElapsedTimer timer;
    timer.start();
    double altitude = 0;
    while (!view->altitudeAt({100, 400}, altitude) && timer.elapsed() < 60000) {  // a cutoff
        view->grab();
        testing::drainEvents();
        QTest::qWait(5);
    }
    for (int i = 0; i < 20; ++i) {
        view->grab();
        testing::drainEvents();
    }
    ASSERT_TRUE(view->altitudeAt({100, 400}, altitude));
    EXPECT_DOUBLE_EQ(altitude, 42);
    EXPECT_TRUE(createEnabled({50, 50}));
    // The bottom-right quarter has no tile: no altitude, no marker (never one at 0 m).
    EXPECT_FALSE(view->altitudeAt({400, 100}, altitude));
    EXPECT_FALSE(createEnabled({200, 200}));
    vector3<double> p;
    EXPECT_FALSE(view->contextChunkPoint(p));

    // Update Altitudes: a vertex over the stored tile gets 42 m; one beyond it keeps its z
    // (never 0 from no-data) and its shape is left without altitudes.
    auto workspace = std::make_shared<Workspace>();
    auto chunk = workspace->addChunk();
    auto frame = chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
    view->setFrame(frame);
    auto shapes = std::make_shared<Shapes>();
    frame->setShapes(shapes);
    auto inside = shapes->addShape();
    inside->setVertices(std::vector<vector3<double>>{{100, 400, 7}});
    auto across = shapes->addShape();
    across->type = Shape::Polyline;
    across->setVertices(std::vector<vector3<double>>{{100, 400, 7}, {400, 100, 7}});
    QString asked;
    view->askQuestion = [&](const QString& q) {
        asked = q;
        return true;
    };
    view->onContextUpdateAltitude();
    EXPECT_EQ(asked, "Update altitude for 2 shapes?");
    EXPECT_DOUBLE_EQ(inside->vertexList[0].z, 42);
    EXPECT_TRUE(inside->has_z);
    EXPECT_DOUBLE_EQ(across->vertexList[0].z, 42);
    EXPECT_DOUBLE_EQ(across->vertexList[1].z, 7);
    EXPECT_FALSE(across->has_z);
}

TEST_F(OrthoViewTest, TheElevationLegendShowsTheRampFromTheMaximumDown) {
    auto dem = std::make_shared<Elevation>();
    dem->setSize(64, 64);
    dem->setTileSize(64, 64);
    dem->setLevelCount(1);
    dem->setExtent({0, 64}, {64, 0});
    dem->setRange(0, 100);
    view->resize(300, 400);
    view->setElevation(dem);
    const int fh = QFontMetrics(view->font()).height();
    const int rampTop = 400 - 2 * fh - 248 + fh / 2 + 4;
    // The ramp's column: the layer's colours, red at its top row, green half way, blue at its
    // bottom row.
    const auto rampColumn = [&](const QImage& shot) {
        for (int x = 0; x < 300; ++x) {
            if (shot.pixel(x, rampTop) == qRgb(221, 51, 51) &&
                shot.pixel(x, rampTop + 199) == qRgb(51, 51, 221) &&
                shot.pixel(x, rampTop + 100) == qRgb(51, 221, 51)) {
                return x;
            }
        }
        return -1;
    };
    EXPECT_GE(rampColumn(settledGrab()), 0);
    view->showLegend = false;
    EXPECT_EQ(rampColumn(settledGrab()), -1);
    // An empty range (minimum above maximum) has no legend.
    view->showLegend = true;
    dem->setRange(10, 5);
    EXPECT_EQ(rampColumn(settledGrab()), -1);
}

TEST_F(OrthoViewTest, AViewClosedOrReloadedWhileItsTilesLoadGoesQuietly) {
    const std::string folder = dir.path().toStdString();
    const auto mosaic = quadrantMosaic(folder);
    const auto seams = twoPhotoMosaic(folder);
    for (int round = 0; round < 6; ++round) {
        auto v = std::make_unique<OrthoView>();
        v->setAttribute(Qt::WA_DeleteOnClose, false);
        v->resize(256, 256);
        v->showSeamlines = true;
        ASSERT_TRUE(v->setOrthomosaic(round % 2 ? seams : mosaic));
        v->grab();  // the paint asks for tiles and seamlines; the loaders start reading
        if (round % 3 == 1) {
            v->mosaicLayer()->reload();
            v->grab();
        } else if (round % 3 == 2) {
            ASSERT_TRUE(v->setOrthomosaic(round % 2 ? mosaic : seams));  // another project
            v->grab();
        }
        QCoreApplication::processEvents();
        v.reset();  // with tiles in flight: the loaders are joined, their signals dropped
        testing::drainEvents();
    }
    // The fixture's view still works after all that.
    ASSERT_TRUE(view->setOrthomosaic(mosaic));
    EXPECT_EQ(settled().pixel(2, 2), qRgb(255, 0, 0));
}

// A 64 x 64 DEM over x 0..64, y 0..64, one stored tile: a ridge along x = 32, rising by 1 m a
// metre from both sides, heights 0..32.
std::shared_ptr<Elevation> ridgeDem(const std::string& folder) {
    auto dem = std::make_shared<Elevation>();
    dem->setSize(64, 64);
    dem->setTileSize(64, 64);
    dem->setLevelCount(1);
    dem->setExtent({0, 64}, {64, 0});
    dem->setRange(0, 32);
    typed_image<float> grid(64, 64, 1);
    for (std::size_t y = 0; y < 64; ++y) {
        for (std::size_t x = 0; x < 64; ++x) {
            grid.at(x, y, 0) = float(x < 32 ? x : 64 - x);
        }
    }
    const std::string path = folder + "/ridge.tif";
    writeTilePyramid(path, *dem, 0, 0, grid, true);
    dem->addTile({0, 0, path});
    return dem;
}

TEST_F(OrthoViewTest, HillshadingModeShadesTheFarSideOfARidgeAndIsSaved) {
    QSettings settings;
    setting::kHillshading.remove(settings);
    view = std::make_unique<OrthoView>();  // reads the absent setting: on
    view->setAttribute(Qt::WA_DeleteOnClose, false);
    view->resize(256, 256);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    EXPECT_TRUE(view->hillshading());
    // Without a DEM the switch changes nothing and its action shows the view's state.
    QAction action("Hillshading Mode");
    action.setCheckable(true);
    action.setChecked(true);
    QObject::connect(&action, &QAction::triggered, view.get(), &OrthoView::onHillshadingMode);
    action.trigger();
    EXPECT_TRUE(view->hillshading());
    EXPECT_TRUE(action.isChecked());

    view->showLegend = false;  // it would cover the west slope
    view->showScaleBar = false;
    view->setElevation(ridgeDem(dir.path().toStdString()));
    ASSERT_DOUBLE_EQ(view->zoom(), 4.0);
    // Widget x 64 is the west slope at x 16 m, widget x 192 the east one at 48 m: the same
    // height, so the same colour unless shaded.
    const QPoint west(64, 128), east(192, 128);
    const auto waitFor = [&](const std::function<bool(const QImage&)>& done) {
        QElapsedTimer timer;
        timer.start();
        QImage shot;
        do {
            shot = settledGrab();
            if (done(shot)) {
                break;
            }
            QTest::qWait(10);
        } while (timer.elapsed() < 60000);  // only ends a wait for what never comes
        return shot;
    };
    const QRgb background = OrthoView::kBackgroundRgb;
    const auto lightness = [](QRgb c) { return QColor(c).lightness(); };
    QImage shot = waitFor([&](const QImage& s) {
        return s.pixel(west) != background && s.pixel(east) != background &&
               lightness(s.pixel(west)) > lightness(s.pixel(east)) + 40;
    });
    EXPECT_GT(lightness(shot.pixel(west)), lightness(shot.pixel(east)) + 40);
    const QRgb shadedWest = shot.pixel(west);

    // Switched off (the action unchecked): the layer's tiles are coloured again, unshaded.
    action.trigger();
    EXPECT_FALSE(action.isChecked());
    EXPECT_FALSE(view->hillshading());
    EXPECT_FALSE(view->elevationLayer()->hillshading());
    EXPECT_FALSE(setting::kHillshading.value());
    shot = waitFor([&](const QImage& s) {
        return s.pixel(west) != background && s.pixel(west) == s.pixel(east);
    });
    EXPECT_EQ(shot.pixel(west), shot.pixel(east));
    EXPECT_NE(shot.pixel(west), background);
    EXPECT_NE(shot.pixel(west), shadedWest);
    EXPECT_GT(lightness(shot.pixel(west)), lightness(shadedWest));

    // A new view starts from the saved switch, and so does its elevation layer.
    OrthoView other;
    other.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_FALSE(other.hillshading());
    other.setElevation(ridgeDem(dir.path().toStdString()));
    EXPECT_FALSE(other.elevationLayer()->hillshading());
    other.setHillshading(true);
    EXPECT_TRUE(other.elevationLayer()->hillshading());
    setting::kHillshading.remove(settings);
}

}  // namespace ortho_view_test
}  // namespace orb
