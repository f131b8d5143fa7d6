// The ortho view's shapes, contours and markers as a person uses them (Qt's offscreen platform,
// QTest clicks): an orthomosaic in UTM zone 33 with shapes, contours and the chunk in WGS 84;
// a shape drawn by clicks is stored at its geographic place (PROJ's cs2cs as the oracle) and
// drawn where it was clicked; stored shapes, contours and markers are drawn where their
// geographic coordinates fall on the mosaic; vertex and shape editing.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "dem/contours.h"
#include "dem/elevation.h"
#include "document/components/component_registry.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "gui/models/testing/gui_test_support.h"
#include "gui/photo_view/ortho_layer_mosaic.h"
#include "gui/photo_view/ortho_view.h"
#include "image/core/image.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_tiles.h"

namespace orb {
namespace ortho_view_shapes_test {

constexpr double kLeft = 500000, kTop = 5000512;  // UTM 33N metres; 1 m per pixel, 512 pixels
const char* const kUtmProj = "+proj=utm +zone=33 +datum=WGS84";
const char* const kGeoProj = "+proj=longlat +datum=WGS84";

// A uniform grey 512 x 512 mosaic in UTM zone 33 north, tiles of 256.
std::shared_ptr<Orthomosaic> greyMosaic(const std::string& folder) {
    auto m = std::make_shared<Orthomosaic>();
    m->setSize(512, 512);
    m->setTileSize(256, 256);
    m->setLevelCount(1);
    m->setExtent({kLeft, kTop}, {kLeft + 512, kTop - 512});
    m->setDataType(static_cast<int>(ImageDataType::U8));
    CoordinateSystem utm;
    EXPECT_TRUE(utm.init("EPSG::32633"));
    m->setCoordinateSystem(utm);
    for (std::uint64_t ty = 0; ty < 2; ++ty) {
        for (std::uint64_t tx = 0; tx < 2; ++tx) {
            const std::string stem = folder + "/tile-" + std::to_string(tx) + std::to_string(ty);
            const Orthomosaic::Tile tile{tx, ty, stem + ".tif", stem + "-p.tif"};
            typed_image<unsigned char> image(256, 256, 3);
            typed_image<unsigned char> mask(256, 256, 1);
            std::fill(image.data, image.data + 256 * 256 * 3, 100);
            std::fill(mask.data, mask.data + 256 * 256, 255);
            std::string error;
            EXPECT_TRUE(writeTileImage(*m, tile, {{Image(image), mask}}, error)) << error;
            m->addTile(tile);
        }
    }
    return m;
}

// Converts points with PROJ's cs2cs (x y per line in, x y out); empty when cs2cs cannot run.
std::vector<vector2<double>> cs2cs(const char* from, const char* to,
                                   const std::vector<vector2<double>>& points) {
    QProcess p;
    QStringList args = QString(from).split(' ');
    args << "+to";
    args << QString(to).split(' ');
    args.prepend("%.10f");
    args.prepend("-f");
    p.start("cs2cs", args);
    // The limits only end a wait for a cs2cs that never answers.
    if (!p.waitForStarted(60000)) {
        return {};
    }
    QByteArray input;
    for (const auto& v : points) {
        input += QByteArray::number(v.x, 'f', 10) + " " + QByteArray::number(v.y, 'f', 10) + "\n";
    }
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    std::vector<vector2<double>> out;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const auto parts = line.simplified().split(' ');
        if (parts.size() >= 2) {
            out.push_back({parts[0].toDouble(), parts[1].toDouble()});
        }
    }
    return out;
}

class OrthoShapes : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::ensureApplication();
        registerDocumentComponents();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(wgs84.init("EPSG::4326"));
        chunk = Chunk::create();
        chunk->setCrs(wgs84);
        frame = chunk->addFrame();
        view = std::make_unique<OrthoView>();
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        view->resize(256, 256);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        ASSERT_TRUE(view->setOrthomosaic(greyMosaic(dir.path().toStdString())));
        view->setFrame(frame);
        view->askQuestion = [this](const QString& q) {
            asked = q;
            return answer;
        };
        ASSERT_DOUBLE_EQ(view->zoom(), 0.5);
    }

    // Shapes of the frame stored in WGS 84.
    std::shared_ptr<Shapes> geographicShapes() {
        auto shapes = std::make_shared<Shapes>();
        shapes->setCrs(wgs84);
        frame->setShapes(shapes);
        return shapes;
    }

    // The UTM point at a widget pixel (the fitted view: 2 m per pixel, top-left at kLeft, kTop).
    static vector2<double> utmAt(QPointF w) { return {kLeft + 2 * w.x(), kTop - 2 * w.y()}; }

    // Widget points of UTM points, through cs2cs from geographic ones and back is not needed:
    // geographic points of widget pixels come from the oracle.
    std::vector<vector2<double>> geographicOf(const std::vector<QPointF>& widget) {
        std::vector<vector2<double>> utm;
        for (const QPointF& w : widget) {
            utm.push_back(utmAt(w));
        }
        return cs2cs(kUtmProj, kGeoProj, utm);
    }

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

    void click(QPoint at, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::mouseMove(view.get(), at);
        QTest::mouseClick(view.get(), Qt::LeftButton, m, at);
    }

    QTemporaryDir dir;
    CoordinateSystem wgs84;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::unique_ptr<OrthoView> view;
    QString asked;
    bool answer = true;
};

const QRgb kGrey = qRgb(100, 100, 100);

TEST_F(OrthoShapes, APolygonDrawnByClicksIsStoredAtItsGeographicPlaceAndDrawnThere) {
    const auto shapes = geographicShapes();
    const std::vector<QPointF> corners{{60, 60}, {180, 60}, {180, 180}, {60, 180}};
    const auto expected = geographicOf(corners);
    if (expected.size() != corners.size()) {
        GTEST_SKIP() << "PROJ's cs2cs is needed as the oracle of the stored coordinates";
    }
    view->onToolDrawPolygon();
    for (const QPointF& c : corners) {
        click(c.toPoint());
    }
    // A click within 4 pixels of the first vertex closes the polygon.
    click({62, 58});
    EXPECT_TRUE(view->drawVertices().empty());
    const auto all = shapes->shapes();
    ASSERT_EQ(all.size(), 1u);
    const auto& shape = *all.front();
    EXPECT_EQ(shape.type, Shape::Polygon);
    EXPECT_TRUE(shape.selected);
    EXPECT_FALSE(shape.has_z);
    ASSERT_EQ(shape.vertexList.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        // 1e-7 degrees: about a centimetre.
        EXPECT_NEAR(shape.vertexList[i].x, expected[i].x, 1e-7) << i;
        EXPECT_NEAR(shape.vertexList[i].y, expected[i].y, 1e-7) << i;
    }
    // Drawn where it was clicked: its edges on the clicked lines, its inside tinted.
    view->onToolMove();
    const QImage shot = settled();
    EXPECT_NE(shot.pixel(120, 60), kGrey);
    EXPECT_NE(shot.pixel(180, 120), kGrey);
    EXPECT_NE(shot.pixel(120, 120), kGrey);
    EXPECT_EQ(shot.pixel(120, 30), kGrey);
    EXPECT_EQ(shot.pixel(220, 120), kGrey);
}

TEST_F(OrthoShapes, StoredShapesContoursAndMarkersAreDrawnInTheViewsSystem) {
    // A polyline, a contour ring and a marker given in WGS 84 at the places of known pixels.
    const auto line = geographicOf({{40, 128}, {216, 128}});
    const auto ring = geographicOf({{128, 30}, {200, 30}, {200, 90}, {128, 90}});
    const auto markerAt = geographicOf({{60, 210}});
    const auto speck = geographicOf({{40.2, 40.2}, {41.2, 40.2}, {41.2, 41.2}});
    const auto shortLine = geographicOf({{150, 230}, {230, 230}});
    if (line.size() != 2 || ring.size() != 4 || markerAt.size() != 1 || speck.size() != 3 ||
        shortLine.size() != 2) {
        GTEST_SKIP() << "PROJ's cs2cs is needed as the oracle of the geographic coordinates";
    }
    auto shapes = geographicShapes();
    auto shape = shapes->addShape();
    shape->type = Shape::Polyline;
    shape->setVertices(std::vector<vector2<double>>{line[0], line[1]});
    auto contours = std::make_shared<Contours>();
    contours->crs = wgs84;
    auto segment = std::make_shared<contours::Segment>();
    segment->vertices = ring;
    segment->polygon = true;
    contours->segments.push_back(segment);
    // A ring of a pixel is not drawn; a contour line of two points is.
    auto tiny = std::make_shared<contours::Segment>();
    tiny->vertices = speck;
    tiny->polygon = true;
    contours->segments.push_back(tiny);
    auto two = std::make_shared<contours::Segment>();
    two->vertices = shortLine;
    contours->segments.push_back(two);
    frame->setContours(contours);
    auto marker = frame->addMarker();
    auto reference = marker->base()->reference();
    reference.hasLocation = true;
    reference.enabled = true;
    reference.location = {markerAt[0].x, markerAt[0].y, 0};
    marker->base()->setReference(reference);

    const QImage shot = settled();
    // The polyline along row 128, the contour's top edge along row 30 and its right edge
    // along column 200, the marker's cross at (60, 210).
    EXPECT_NE(shot.pixel(128, 128), kGrey);
    EXPECT_NE(shot.pixel(100, 128), kGrey);
    EXPECT_EQ(shot.pixel(100, 120), kGrey);
    // A one-pixel line lies on one side of the pixel border it runs along.
    const auto drawnNear = [](const QImage& img, int x, int y) {
        for (int d = -1; d <= 1; ++d) {
            if (img.pixel(x + d, y) != kGrey || img.pixel(x, y + d) != kGrey) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(drawnNear(shot, 160, 30));
    EXPECT_TRUE(drawnNear(shot, 200, 60));
    EXPECT_EQ(shot.pixel(160, 60), kGrey);  // a contour is a line, not a filled area
    EXPECT_FALSE(drawnNear(shot, 40, 40));
    EXPECT_TRUE(drawnNear(shot, 190, 230));
    EXPECT_NE(shot.pixel(64, 210), kGrey);
    EXPECT_NE(shot.pixel(60, 206), kGrey);
    EXPECT_EQ(view->markerAt(QPointF(62, 212)), marker);
    EXPECT_EQ(view->markerAt(QPointF(65, 210)), nullptr);
    // With contours hidden their line is gone.
    view->showContours = false;
    EXPECT_FALSE(drawnNear(settled(), 160, 30));
}

TEST_F(OrthoShapes, DrawingNeedsEnoughPointsAndEndsByEscapeRightClickOrToolChange) {
    const auto shapes = geographicShapes();
    // A polyline of one point: nothing made.
    view->onToolDrawPolyline();
    click({50, 50});
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_TRUE(shapes->shapes().empty());
    EXPECT_TRUE(view->drawVertices().empty());
    // Two points and a tool change: a polyline of the old tool.
    click({50, 50});
    click({100, 50});
    // A click without movement adds no vertex.
    click({100, 50});
    EXPECT_EQ(view->drawVertices().size(), 2u);
    view->onToolDrawPolygon();
    ASSERT_EQ(shapes->shapes().size(), 1u);
    EXPECT_EQ(shapes->shapes()[0]->type, Shape::Polyline);
    // A point is made at once.
    view->onToolDrawPoint();
    click({120, 120});
    EXPECT_EQ(shapes->shapes().size(), 2u);
    // The ruler measures in metres (2 m per widget pixel here) and makes no shape.
    view->onToolRuler();
    click({10, 10});
    click({10, 110});
    EXPECT_NEAR(view->rulerLength(), 200, 1.0);  // grid metres, scale factor near 0.9996
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(20, 20),
                        view->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(view.get(), &e);
    EXPECT_TRUE(view->drawVertices().empty());
    EXPECT_EQ(shapes->shapes().size(), 2u);
}

TEST_F(OrthoShapes, FirstShapesOfAFrameTakeTheViewsSystem) {
    view->onToolDrawPoint();
    click({128, 128});
    const auto shapes = frame->shapes();
    ASSERT_TRUE(shapes);
    EXPECT_EQ(shapes->crs().authority(), "EPSG::32633");
    ASSERT_EQ(shapes->shapes().size(), 1u);
    const auto v = shapes->shapes()[0]->vertexList.at(0);
    EXPECT_NEAR(v.x, kLeft + 256, 1e-6);
    EXPECT_NEAR(v.y, kTop - 256, 1e-6);
}

TEST_F(OrthoShapes, VerticesAreInsertedMovedAndDeletedWithinTheirLimits) {
    view->onToolDrawPolygon();
    for (QPoint p : {QPoint{50, 50}, QPoint{150, 50}, QPoint{150, 150}}) {
        click(p);
    }
    click({50, 52});
    const auto shapes = frame->shapes();
    ASSERT_EQ(shapes->shapes().size(), 1u);
    const auto shape = shapes->shapes()[0];
    ASSERT_EQ(shape->vertexList.size(), 3u);
    view->onToolMove();
    // R on a vertex of a triangle: a polygon keeps at least 3 vertices.
    QTest::mouseMove(view.get(), {150, 150});
    QTest::keyClick(view.get(), Qt::Key_R);
    EXPECT_EQ(shape->vertexList.size(), 3u);
    // I on the edge from (50, 50) to (150, 50): the new vertex goes between them.
    QTest::mouseMove(view.get(), {100, 50});
    QTest::keyClick(view.get(), Qt::Key_I);
    ASSERT_EQ(shape->vertexList.size(), 4u);
    EXPECT_NEAR(shape->vertexList[1].x, kLeft + 200, 1e-6);
    EXPECT_NEAR(shape->vertexList[1].y, kTop - 100, 1e-6);
    // Dragging that vertex moves it.
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, {100, 50});
    QTest::mouseMove(view.get(), {100, 20});
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, {100, 20});
    EXPECT_NEAR(shape->vertexList[1].y, kTop - 40, 1e-6);
    EXPECT_TRUE(shape->selected);
    // R on it now deletes it.
    QTest::mouseMove(view.get(), {100, 20});
    QTest::keyClick(view.get(), Qt::Key_R);
    EXPECT_EQ(shape->vertexList.size(), 3u);
    // Delete away from the vertices asks before deleting the selected shape.
    answer = false;
    QTest::mouseMove(view.get(), {100, 100});
    QTest::keyClick(view.get(), Qt::Key_Delete);
    EXPECT_EQ(asked, "Delete 1 shapes?");
    EXPECT_EQ(shapes->shapes().size(), 1u);
    answer = true;
    QTest::keyClick(view.get(), Qt::Key_Delete);
    EXPECT_TRUE(shapes->shapes().empty());
}

TEST_F(OrthoShapes, AClickSelectsTheShapeUnderThePointerAndCtrlToggles) {
    view->onToolDrawPolyline();
    click({20, 20});
    click({20, 200});
    view->onToolDrawPolyline();  // the same tool: the drawing goes on
    EXPECT_EQ(view->drawVertices().size(), 2u);
    view->onToolMove();
    const auto shape = frame->shapes()->shapes().at(0);
    view->selectShape(nullptr, false);
    // 5 pixels from the line: picked; 6: not.
    click({25, 100});
    EXPECT_TRUE(shape->selected);
    click({26, 100});
    EXPECT_FALSE(shape->selected);
    // Ctrl toggles the shape under the pointer and keeps the others as they are.
    click({20, 100}, Qt::ControlModifier);
    EXPECT_TRUE(shape->selected);
    view->onToolDrawPolyline();
    click({200, 20});
    click({200, 200});
    view->onToolMove();
    const auto second = frame->shapes()->shapes().at(1);
    view->selectShape(shape, false);
    click({200, 100}, Qt::ControlModifier);
    EXPECT_TRUE(shape->selected);
    EXPECT_TRUE(second->selected);
    click({20, 100}, Qt::ControlModifier);
    EXPECT_FALSE(shape->selected);
    EXPECT_TRUE(second->selected);
    // Shift selects the shape alone, as a plain click does.
    click({20, 100}, Qt::ShiftModifier);
    EXPECT_TRUE(shape->selected);
    EXPECT_FALSE(second->selected);
    // A Ctrl press on no shape clears the selection.
    click({110, 100}, Qt::ControlModifier);
    EXPECT_FALSE(shape->selected);
    EXPECT_FALSE(second->selected);
    // A Ctrl drag that starts on a shape still pans, once it has toggled the shape.
    const double zoom = view->zoom();
    const auto before = view->center();
    QTest::mouseMove(view.get(), {20, 100});
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::ControlModifier, {20, 100});
    QTest::mouseMove(view.get(), {60, 100});
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::ControlModifier, {60, 100});
    EXPECT_TRUE(shape->selected);
    EXPECT_DOUBLE_EQ(view->center().x, before.x - 40 / zoom);
    EXPECT_DOUBLE_EQ(view->center().y, before.y);
}

TEST_F(OrthoShapes, CreateMarkerNeedsAnAltitudeUnderThePointer) {
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(128, 128),
                        view->mapToGlobal(QPoint(128, 128)));
    const auto createEnabled = [&] {
        QApplication::sendEvent(view.get(), &e);
        view->contextMenu()->hide();
        for (QAction* a : view->contextMenu()->actions()) {
            if (a->text() == "Create Marker") {
                return a->isEnabled();
            }
        }
        return false;
    };
    EXPECT_FALSE(createEnabled());
    vector3<double> p;
    EXPECT_FALSE(view->contextChunkPoint(p));
    view->altitudeAt = [](vector2<double>, double& z) {
        z = 250;
        return true;
    };
    EXPECT_TRUE(createEnabled());
    // The chunk without a transform: chunk coordinates are geocentric, so the chunk point is
    // the geocentric point of the view point at that altitude.
    ASSERT_TRUE(view->contextChunkPoint(p));
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    const auto g = utm.unproject({kLeft + 256, kTop - 256, 250});
    EXPECT_NEAR(p.x, g.x, 1e-6);
    EXPECT_NEAR(p.y, g.y, 1e-6);
    EXPECT_NEAR(p.z, g.z, 1e-6);
    const std::size_t before = frame->markers().size();
    view->onContextCreateMarker();
    EXPECT_EQ(frame->markers().size(), before + 1);
    // Filter Photos by Point hands the pane the same chunk point.
    vector3<double> filtered{0, 0, 0};
    view->filterPhotosByPoint = [&](const vector3<double>& at) { filtered = at; };
    QApplication::sendEvent(view.get(), &e);
    view->contextMenu()->hide();
    for (QAction* a : view->contextMenu()->actions()) {
        if (a->text() == "Filter Photos by Point") {
            ASSERT_TRUE(a->isEnabled());
            a->trigger();
        }
    }
    EXPECT_NEAR(filtered.x, g.x, 1e-6);
    EXPECT_NEAR(filtered.z, g.z, 1e-6);
}

TEST_F(OrthoShapes, AMarkerIsRenamedAndFiltersThePhotosByItsKey) {
    auto marker = frame->addMarker();
    const auto at = geographicOf({{100, 100}});
    if (at.size() != 1) {
        GTEST_SKIP() << "PROJ's cs2cs is needed as the oracle of the geographic coordinates";
    }
    auto reference = marker->base()->reference();
    reference.hasLocation = true;
    reference.location = {at[0].x, at[0].y, 0};
    marker->base()->setReference(reference);
    std::set<std::uint32_t> keys;
    view->filterPhotosByMarkers = [&](const std::set<std::uint32_t>& k) { keys = k; };
    view->askText = [](const QString&, const QString&, QString& text) {
        text = "gcp 9";
        return true;
    };
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(101, 99),
                        view->mapToGlobal(QPoint(101, 99)));
    QApplication::sendEvent(view.get(), &e);
    view->contextMenu()->hide();
    std::map<QString, QAction*> entries;
    for (QAction* a : view->contextMenu()->actions()) {
        entries[a->text()] = a;
    }
    ASSERT_TRUE(entries.count("Rename..."));
    entries["Rename..."]->trigger();
    EXPECT_EQ(marker->base()->label(), "gcp 9");
    ASSERT_TRUE(entries.count("Filter Photos by Marker"));
    entries["Filter Photos by Marker"]->trigger();
    EXPECT_EQ(keys, std::set<std::uint32_t>{marker->base()->key});
}

TEST(OrthoViewText, DegreesMinutesAndSecondsAreTruncatedNotRounded) {
    struct Case {
        double angle;
        const char* text;
    };
    const Case cases[] = {{55.75559, "55\u00b045'20.12\""},
                          {37.6175, "37\u00b037'02.99\""},
                          {-12.5, "12\u00b030'00.00\""},
                          {0.9999999, "0\u00b059'59.99\""},
                          {180, "180\u00b000'00.00\""}};
    for (const Case& c : cases) {
        EXPECT_EQ(OrthoView::formatDms(c.angle), QString::fromUtf8(c.text)) << c.angle;
    }
}

TEST(OrthoViewText, TheScaleBarRoundsDownToItsSteps) {
    struct Case {
        double metresPer100Pixels;
        double metres;  // what the bar stands for
        int pixels;
        const char* label;
    };
    const Case cases[] = {{37.2, 37.2, 100, "37.2 m"},   {100, 100, 100, "100 m"},
                          {104, 100, 96, "100 m"},       {1234.5, 1200, 97, "1.2 km"},
                          {1000.4, 1000, 99, "1 km"},    {10049, 10000, 99, "10 km"},
                          {10600, 10500, 99, "10.5 km"}, {100001, 100000, 99, "100 km"},
                          {123456, 120000, 97, "120 km"}};
    for (const Case& c : cases) {
        double metres = 0;
        int pixels = 0;
        OrthoView::scaleBar(100 / c.metresPer100Pixels, metres, pixels);
        EXPECT_NEAR(metres, c.metres, 1e-9) << c.metresPer100Pixels;
        EXPECT_EQ(pixels, c.pixels) << c.metresPer100Pixels;
        EXPECT_EQ(OrthoView::formatLength(metres), c.label) << c.metresPer100Pixels;
    }
}

TEST_F(OrthoShapes, TheStatusTextGivesTheViewsCoordinatesAndTheAltitude) {
    QString last;
    QObject::connect(view.get(), &OrthoView::coordinatesChanged,
                     [&](const QString& text) { last = text; });
    QTest::mouseMove(view.get(), {128, 128});
    EXPECT_EQ(last, "500256.000000 X  5000256.000000 Y");
    view->altitudeAt = [](vector2<double>, double& z) {
        z = 12.3456;
        return true;
    };
    QTest::mouseMove(view.get(), {129, 128});
    EXPECT_EQ(last, "500258.000000 X  5000256.000000 Y 12.346");
    // Geographic (a DEM in WGS 84 alone): latitude first, with the hemisphere letters.
    OrthoView geographic;
    auto dem = std::make_shared<Elevation>();
    dem->setSize(16, 16);
    dem->setTileSize(16, 16);
    dem->setLevelCount(1);
    dem->setExtent({37, 56}, {38, 55});
    dem->setCoordinateSystem(wgs84);
    geographic.setElevation(dem);
    ASSERT_TRUE(geographic.crs().isGeographic());
    EXPECT_EQ(geographic.formatCoordinates({37.6175, 55.75559}),
              QString::fromUtf8("55\u00b045'20.12\" N  37\u00b037'02.99\"E"));
    EXPECT_EQ(geographic.formatCoordinates({-0.5, -0.5}),
              QString::fromUtf8("0\u00b030'00.00\" S  0\u00b030'00.00\"W"));
}

}  // namespace ortho_view_shapes_test
}  // namespace orb
