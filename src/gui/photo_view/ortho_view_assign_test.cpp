// The ortho view's image assignment, patches, raster calculator, brightness and shape dialogs
// as a person uses them (Qt's offscreen platform): a grey UTM orthomosaic written in the test
// with an image block of three orthophotos (blue over the west half, green over the east half,
// red over the whole extent but with only its south-east quadrant valid); the photos found under
// a polygon and their ranking, the overlays drawn inside shapes at their pixels, and the chunk
// changes the actions make.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "document/components/component_registry.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "gui/models/scene.h"
#include "gui/models/testing/gui_test_support.h"
#include "gui/photo_view/ortho_layer_mosaic.h"
#include "gui/photo_view/ortho_view.h"
#include "image/core/image.h"
#include "ortho/orthoimage_block.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_tiles.h"
#include "project/loading/workspace.h"

namespace orb {
namespace ortho_view_assign_test {

constexpr double kWest = 500000, kNorth = 5000512;  // UTM 33N metres; 1 m per pixel, 512 pixels
constexpr unsigned kBlueCamera = 7, kGreenCamera = 3, kRedCamera = 9;
const QRgb kGrey = qRgb(100, 100, 100);
const QRgb kBlue = qRgb(0, 0, 255);
const QRgb kGreen = qRgb(0, 255, 0);

CoordinateSystem utm33() {
    CoordinateSystem utm;
    EXPECT_TRUE(utm.init("EPSG::32633"));
    return utm;
}

// One orthophoto of `w` x `h` pixels at column x0, row y0 of the mosaic, of one colour, valid
// where `valid` says (column, row of the photo).
template <class Valid>
void addPhoto(OrthoimageBlockWriter& writer, unsigned key, std::size_t x0, std::size_t y0,
              std::size_t w, std::size_t h, const unsigned char (&colour)[3], Valid valid) {
    typed_image<unsigned char> image(w, h, 3);
    typed_image<unsigned char> mask(w, h, 1);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            for (int k = 0; k < 3; ++k) {
                image.at(x, y, k) = colour[k];
            }
            mask.at(x, y, 0) = valid(x, y) ? 255 : 0;
        }
    }
    OrthoimageBlock::ImageInfo info;
    info.id = std::int32_t(key);
    info.left = kWest + double(x0);
    info.top = kNorth - double(y0);
    info.right = info.left + double(w);
    info.bottom = info.top - double(h);
    info.centerX = (info.left + info.right) / 2;
    info.centerY = (info.top + info.bottom) / 2;
    EXPECT_TRUE(writer.addImage(info, {{Image(image), mask}}));
}

// The grey 512 x 512 mosaic with its image block "images0.zip" (unless withBlock is false, when
// it names a block that is not there).
std::shared_ptr<Orthomosaic> mosaicWithPhotos(const std::string& folder, bool withBlock = true) {
    auto m = std::make_shared<Orthomosaic>();
    m->setSize(512, 512);
    m->setTileSize(256, 256);
    m->setLevelCount(1);
    m->setExtent({kWest, kNorth}, {kWest + 512, kNorth - 512});
    m->setDataType(static_cast<int>(ImageDataType::U8));
    m->setCoordinateSystem(utm33());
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
    const std::string block = folder + "/images0.zip";
    if (withBlock) {
        OrthoimageBlockWriter writer;
        OrthoimageBlockWriter::Settings settings;
        settings.crs = utm33();
        EXPECT_TRUE(writer.open(block, settings));
        const auto all = [](std::size_t, std::size_t) { return true; };
        const unsigned char blue[3] = {0, 0, 255}, green[3] = {0, 255, 0}, red[3] = {255, 0, 0};
        addPhoto(writer, kBlueCamera, 0, 0, 256, 512, blue, all);
        addPhoto(writer, kGreenCamera, 256, 0, 256, 512, green, all);
        addPhoto(writer, kRedCamera, 0, 0, 512, 512, red,
                 [](std::size_t x, std::size_t y) { return x >= 256 && y >= 256; });
        EXPECT_TRUE(writer.close());
    }
    m->addImageBlockPath(block);
    return m;
}

class OrthoAssign : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::ensureApplication();
        registerDocumentComponents();
        ASSERT_TRUE(dir.isValid());
        scene = std::make_unique<Scene>();
        Scene::setInstance(scene.get());
        workspace = std::make_shared<Workspace>();
        scene->setWorkspace(workspace);
        chunk = workspace->addChunk();
        frame = chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
        shapes = std::make_shared<Shapes>();
        shapes->setCrs(utm33());
        frame->setShapes(shapes);
    }
    void TearDown() override {
        view.reset();
        testing::drainEvents();
        Scene::setInstance(nullptr);
        scene.reset();
    }

    // The view over the mosaic, fitted: 2 m per widget pixel, the top-left at (kWest, kNorth).
    void show(bool withBlock = true) {
        mosaic = mosaicWithPhotos(dir.path().toStdString(), withBlock);
        frame->setOrthomosaic(mosaic);
        view = std::make_unique<OrthoView>();
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        view->resize(256, 256);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        ASSERT_TRUE(view->setOrthomosaic(mosaic));
        view->setFrame(frame);
        view->showShapes = false;  // the overlays' own pixels, without the shapes' tint
        view->showScaleBar = false;
        view->showError = [this](const QString& m) { errors << m; };
        view->showWarning = [this](const QString& m) { warnings << m; };
        testing::drainEvents();
        ASSERT_DOUBLE_EQ(view->zoom(), 0.5);
    }

    // A polygon over the widget rectangle (x0, y0)-(x1, y1) of the fitted view.
    std::shared_ptr<Shape> polygon(int x0, int y0, int x1, int y1) {
        auto s = shapes->addShape();
        s->type = Shape::Polygon;
        s->setVertices(std::vector<vector2<double>>{{kWest + 2 * x0, kNorth - 2 * y0},
                                                    {kWest + 2 * x1, kNorth - 2 * y0},
                                                    {kWest + 2 * x1, kNorth - 2 * y1},
                                                    {kWest + 2 * x0, kNorth - 2 * y1}});
        return s;
    }

    // Selects the shape by a click on its edge at `edge`, then runs the context entry.
    void runContextEntry(QPoint edge, const QString& text) {
        view->showShapes = true;  // picking needs the shapes shown
        QTest::mouseMove(view.get(), edge);
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, edge);
        QContextMenuEvent e(QContextMenuEvent::Mouse, edge, view->mapToGlobal(edge));
        QApplication::sendEvent(view.get(), &e);
        view->contextMenu()->hide();
        view->showShapes = false;
        QAction* entry = nullptr;
        for (QAction* a : view->contextMenu()->actions()) {
            if (a->text() == text) {
                entry = a;
            }
        }
        ASSERT_NE(entry, nullptr) << text.toStdString();
        ASSERT_TRUE(entry->isEnabled()) << text.toStdString();
        entry->trigger();
    }

    // Grabs until the layer and its overlays have read every tile the view needs (a minute
    // only ends a wait for what never comes).
    QImage settled() {
        QElapsedTimer timer;
        timer.start();
        QImage shot;
        do {
            testing::drainEvents();
            shot = view->grab().toImage();
            const auto* layer = view->mosaicLayer();
            if (layer->idle() && layer->overlaysIdle()) {
                testing::drainEvents();
                shot = view->grab().toImage();
                if (layer->idle() && layer->overlaysIdle()) {
                    return shot.convertToFormat(QImage::Format_RGB32);
                }
            }
            QTest::qWait(10);
        } while (timer.elapsed() < 60000);
        ADD_FAILURE() << "the view's tiles were still being read after a minute";
        return shot.convertToFormat(QImage::Format_RGB32);
    }

    QTemporaryDir dir;
    std::unique_ptr<Scene> scene;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Shapes> shapes;
    std::shared_ptr<Orthomosaic> mosaic;
    std::unique_ptr<OrthoView> view;
    QStringList errors, warnings;
};

TEST_F(OrthoAssign, AssignImagesListsThePhotosUnderThePolygonNearestFirstAndPreviewsThem) {
    show();
    // Widget 100..150 x 50..100: across the seam between the blue and the green photo, north of
    // the red photo's valid quadrant (whose extent box it meets all the same).
    const auto shape = polygon(100, 50, 150, 100);
    std::vector<unsigned> listed;
    std::shared_ptr<Frame> owner;
    QRgb previewInside = 0, previewUncovered = 0, previewOutside = 0;
    int highlightedInDialog = -2;
    view->assignImages = [&](OrthoView& v, const std::shared_ptr<Frame>& f,
                             const std::shared_ptr<Orthomosaic>& m, const std::shared_ptr<Shape>& s,
                             const std::vector<unsigned>& ranked) {
        EXPECT_EQ(m, mosaic);
        EXPECT_EQ(s, shape);
        owner = f;
        listed = ranked;
        v.setHighlightedCamera(int(kGreenCamera));
        highlightedInDialog = v.highlightedCamera();
        const QImage shot = settled();
        previewInside = shot.pixel(140, 75);
        previewUncovered = shot.pixel(110, 75);
        previewOutside = shot.pixel(160, 75);
        auto patch = std::make_shared<Orthomosaic::Patch>();
        patch->imageKeys = {kGreenCamera};
        m->setPatch(s->id, patch);
        return true;
    };
    mosaic->setModified(false);
    testing::LogCapture log;
    runContextEntry({100, 75}, "Assign Images...");
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    EXPECT_TRUE(warnings.isEmpty());
    // Centre (250, -150) from the north-west corner in mosaic pixels: blue's centre (128, -256)
    // lies 26120 px^2 away, green's (384, -256) 29192 px^2.
    EXPECT_EQ(listed, (std::vector<unsigned>{kBlueCamera, kGreenCamera}));
    EXPECT_EQ(owner, frame);
    EXPECT_NE(log.out().find("found 2 overlapping images"), std::string::npos) << log.out();
    // While the dialog was open the selected shape showed the green photo inside it only, and
    // the background where the photo does not reach (the blue half of the shape).
    EXPECT_EQ(highlightedInDialog, int(kGreenCamera));
    EXPECT_EQ(previewInside, kGreen);
    EXPECT_EQ(previewUncovered, QRgb(OrthoView::kBackgroundRgb));
    EXPECT_EQ(previewOutside, kGrey);
    // Accepted: the mosaic is modified, the preview is over, the patch is drawn.
    EXPECT_TRUE(mosaic->isModified());
    EXPECT_EQ(view->highlightedCamera(), -1);
    // The cameras of the shape's patch stay listed the next time even when they no longer
    // overlap: the patch now names the red photo, whose valid part lies outside.
    auto patch = std::make_shared<Orthomosaic::Patch>();
    patch->imageKeys = {kRedCamera};
    mosaic->setPatch(shape->id, patch);
    view->assignImages = [&](OrthoView&, const std::shared_ptr<Frame>&,
                             const std::shared_ptr<Orthomosaic>&, const std::shared_ptr<Shape>&,
                             const std::vector<unsigned>& ranked) {
        listed = ranked;
        return false;
    };
    mosaic->setModified(false);
    runContextEntry({100, 75}, "Assign Images...");
    // The red photo's centre (256, -256) is 11272 px^2 away: nearest.
    EXPECT_EQ(listed, (std::vector<unsigned>{kRedCamera, kBlueCamera, kGreenCamera}));
    // Cancelled: nothing modified, the patch as it was.
    EXPECT_FALSE(mosaic->isModified());
    EXPECT_EQ(mosaic->patch(shape->id)->imageKeys, std::set<std::uint32_t>{kRedCamera});
    EXPECT_EQ(view->highlightedCamera(), -1);
}

TEST_F(OrthoAssign, APolygonOverNoValidPhotoPixelWarnsAndOpensNoDialog) {
    show();
    bool opened = false;
    view->assignImages = [&](OrthoView&, const std::shared_ptr<Frame>&,
                             const std::shared_ptr<Orthomosaic>&, const std::shared_ptr<Shape>&,
                             const std::vector<unsigned>&) { return opened = true; };
    // Beyond every photo's extent (and beyond the widget: selected directly).
    const auto s = polygon(300, 300, 320, 320);
    view->selectShape(s, false);
    view->prepareContext(QPointF(128, 128));
    view->onContextAssignImage();
    EXPECT_EQ(warnings, QStringList{"No overlapping images found"});
    EXPECT_FALSE(opened);
}

TEST_F(OrthoAssign, OverlapSearchTestsThePhotosMasksInsideThePolygon) {
    show();
    struct Case {
        double x0, y0, x1, y1;  // metres east and south of the north-west corner
        std::set<unsigned> found;
    };
    const Case cases[] = {
        {10, 10, 100, 100, {kBlueCamera}},                 // west, north: blue only
        {300, 10, 400, 100, {kGreenCamera}},               // east, north
        {300, 300, 400, 400, {kGreenCamera, kRedCamera}},  // east, south: red is valid
        {250, 10, 262, 100, {kBlueCamera, kGreenCamera}},  // across the seam
        {600, 600, 700, 700, {}},                          // beyond the mosaic
        {100, 100, 100, 200, {}},                          // an empty box
    };
    const auto source = view->mosaicLayer()->overlapSource();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x0 << ", " << c.y0);
        const std::vector<vector2<double>> poly{{kWest + c.x0, kNorth - c.y0},
                                                {kWest + c.x1, kNorth - c.y0},
                                                {kWest + c.x1, kNorth - c.y1},
                                                {kWest + c.x0, kNorth - c.y1}};
        std::set<unsigned> found{12345};  // cleared first
        OrthoLayerMosaic::findOverlappingImages(source, poly, found, ProgressCallback());
        EXPECT_EQ(found, c.found);
    }
    // A triangle whose box meets the red photo's valid quadrant while the triangle does not.
    std::set<unsigned> found;
    OrthoLayerMosaic::findOverlappingImages(
        source,
        {{kWest + 200, kNorth - 200}, {kWest + 300, kNorth - 200}, {kWest + 200, kNorth - 300}},
        found, ProgressCallback());
    EXPECT_EQ(found, (std::set<unsigned>{kBlueCamera, kGreenCamera}));
}

TEST_F(OrthoAssign, OverlapSearchRefusesMissingSourcesAndTooLargeWindows) {
    show();
    const std::vector<vector2<double>> poly{
        {kWest + 10, kNorth - 10}, {kWest + 20, kNorth - 10}, {kWest + 20, kNorth - 20}};
    std::set<unsigned> found;
    OrthoLayerMosaic::OverlapSource source = view->mosaicLayer()->overlapSource();
    const auto message = [&](const OrthoLayerMosaic::OverlapSource& s) -> std::string {
        try {
            OrthoLayerMosaic::findOverlappingImages(s, poly, found, ProgressCallback());
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    };
    auto noMosaic = source;
    noMosaic.mosaic.reset();
    EXPECT_EQ(message(noMosaic), "Null orthomosaic");
    auto noStore = source;
    noStore.store.reset();
    EXPECT_EQ(message(noStore), "Null orthoimage store");
    auto noLevels = source;
    noLevels.levels.clear();
    EXPECT_EQ(message(noLevels), "Empty cache pyramid");
    // Degenerate levels (a crafted mosaic) find nothing and convert no out-of-range value.
    for (const double right : {kWest, kWest + 1e-300}) {
        auto flat = source;
        flat.levels.resize(1);
        flat.levels[0].right = right;
        found = {1};
        EXPECT_EQ(message(flat), "") << right;
        EXPECT_TRUE(found.empty()) << right;
    }
    // A single-level pyramid far larger than its photos: the polygon's window is limited to
    // 2^26 pixels (8192 x 8192 just inside, one more column outside).
    for (const std::size_t w : {std::size_t(8192), std::size_t(8193)}) {
        auto huge = source;
        huge.levels.resize(1);
        OrthoCache::Level& l = huge.levels[0];
        l.width = w;
        l.height = 8192;
        l.left = kWest, l.top = kNorth, l.right = kWest + double(w) / 16, l.bottom = kNorth - 512;
        const std::vector<vector2<double>> all{
            {kWest, kNorth}, {l.right, kNorth}, {l.right, kNorth - 512}, {kWest, kNorth - 512}};
        std::string what;
        try {
            OrthoLayerMosaic::findOverlappingImages(huge, all, found, ProgressCallback());
        } catch (const std::exception& e) {
            what = e.what();
        }
        if (w == 8192) {
            EXPECT_EQ(what, "") << w;
        } else {
            EXPECT_EQ(what.rfind("Polygon too large", 0), 0u) << what;
        }
    }
}

TEST_F(OrthoAssign, ImageBlocksThatCannotBeOpenedShowTheMosaicAndFailTheAssignment) {
    testing::LogCapture log;
    show(false);
    EXPECT_NE(log.out().find("can't open image block: "), std::string::npos) << log.out();
    const QImage shot = settled();
    EXPECT_EQ(shot.pixel(128, 128), kGrey);
    view->assignImages = [](OrthoView&, const std::shared_ptr<Frame>&,
                            const std::shared_ptr<Orthomosaic>&, const std::shared_ptr<Shape>&,
                            const std::vector<unsigned>&) { return true; };
    polygon(100, 50, 150, 100);
    runContextEntry({100, 75}, "Assign Images...");
    EXPECT_EQ(errors, QStringList{"Null orthoimage store"});
}

TEST_F(OrthoAssign, RankingIsByDistanceThenKeyWithUnrecordedCamerasFirst) {
    show();
    const auto store = view->mosaicLayer()->imageStore();
    ASSERT_TRUE(store);
    struct Case {
        vector2<double> centre;  // metres east and south of the north-west corner
        std::set<unsigned> found;
        std::vector<unsigned> ranked;
    };
    const Case cases[] = {
        // Equally far from blue (128) and green (384): the smaller key first.
        {{256, 256}, {kBlueCamera, kGreenCamera}, {kGreenCamera, kBlueCamera}},
        {{10, 256},
         {kBlueCamera, kGreenCamera, kRedCamera},
         {kBlueCamera, kRedCamera, kGreenCamera}},
        // 42 has no orthophoto: distance 0, first.
        {{500, 256}, {kBlueCamera, kGreenCamera, 42}, {42, kGreenCamera, kBlueCamera}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.centre.x);
        EXPECT_EQ(OrthoView::rankImages(c.found, *store, *mosaic,
                                        {kWest + c.centre.x, kNorth - c.centre.y}),
                  c.ranked);
    }
}

TEST_F(OrthoAssign, PatchesShowTheirOnePhotoInsideTheShapeOrAreHatched) {
    show();
    const auto one = polygon(20, 20, 60, 60);       // the blue photo
    const auto two = polygon(150, 20, 200, 60);     // two photos: hatched
    const auto out = polygon(20, 150, 60, 200);     // excluded: hatched
    const auto bare = polygon(150, 150, 200, 200);  // no patch
    const auto patchOf = [](std::set<std::uint32_t> keys, bool excluded) {
        auto p = std::make_shared<Orthomosaic::Patch>();
        p->imageKeys = std::move(keys);
        p->excluded = excluded;
        return p;
    };
    mosaic->setPatch(one->id, patchOf({kBlueCamera}, false));
    mosaic->setPatch(two->id, patchOf({kBlueCamera, kGreenCamera}, false));
    mosaic->setPatch(out->id, patchOf({kGreenCamera}, true));
    const QImage shot = settled();
    EXPECT_EQ(shot.pixel(40, 40), kBlue);
    EXPECT_EQ(shot.pixel(25, 25), kBlue);
    EXPECT_EQ(shot.pixel(15, 40), kGrey);
    EXPECT_EQ(shot.pixel(65, 40), kGrey);
    EXPECT_EQ(shot.pixel(175, 175), kGrey);
    const auto hatchedCount = [&](int x0, int y0, int x1, int y1) {
        int blue = 0, grey = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                blue += shot.pixel(x, y) == kBlue;
                grey += shot.pixel(x, y) == kGrey;
            }
        }
        return std::make_pair(blue, grey);
    };
    for (const auto& [x0, y0] : {std::pair{155, 25}, std::pair{25, 155}}) {
        SCOPED_TRACE(::testing::Message() << x0 << ", " << y0);
        const auto [blue, grey] = hatchedCount(x0, y0, x0 + 30, y0 + 30);
        // Diagonal crosses: both the blue lines and the grey between them.
        EXPECT_GT(blue, 50);
        EXPECT_GT(grey, 200);
    }
    // A reload (rebuilt tiles) drops the overlays; the next paint makes them again.
    ASSERT_EQ(view->mosaicLayer()->overlayCameras(), std::vector<int>{int(kBlueCamera)});
    mosaic->notify(Orthomosaic::kPixelsChanged);
    testing::drainEvents();
    EXPECT_EQ(settled().pixel(40, 40), kBlue);
}

TEST_F(OrthoAssign, BrightnessStepsChangeTheChunkAndTheMosaicIsDrawnAgain) {
    show();
    EXPECT_EQ(settled().pixel(128, 128), kGrey);
    struct Step {
        void (OrthoView::*slot)();
        double factor;
    };
    for (const Step& s :
         {Step{&OrthoView::onBrightnessIncrease, 1.2}, Step{&OrthoView::onBrightnessIncrease, 1.4},
          Step{&OrthoView::onBrightnessIncrease, 1.7}, Step{&OrthoView::onBrightnessDecrease, 1.4},
          Step{&OrthoView::onBrightnessDecrease, 1.2}, Step{&OrthoView::onBrightnessDecrease, 1.0},
          Step{&OrthoView::onBrightnessDecrease, 0.83}}) {
        (view.get()->*s.slot)();
        EXPECT_DOUBLE_EQ(chunk->frameBase()->imageBrightness(), s.factor);
    }
    chunk->setImageBrightness(1.2);
    // The chunk's change reaches the view through the Scene and reloads the mosaic layer.
    EXPECT_EQ(settled().pixel(128, 128), qRgb(120, 120, 120));
    // The dialog gets the chunk.
    std::shared_ptr<Chunk> opened;
    view->brightnessDialog = [&](OrthoView&, const std::shared_ptr<Chunk>& c) { opened = c; };
    view->onBrightness();
    EXPECT_EQ(opened, chunk);
}

TEST_F(OrthoAssign, TheChunksCalibrationAndRasterTransformColourTheTiles) {
    show();
    EXPECT_EQ(settled().pixel(128, 128), kGrey);
    auto calibration = std::make_shared<CirCalibration>();
    calibration->reset();
    for (int k = 0; k < 3; ++k) {
        calibration->coeffs(k, k) = 0.5;
    }
    chunk->setCirCalibration(calibration);
    EXPECT_EQ(settled().pixel(128, 128), qRgb(50, 50, 50));
    calibration = std::make_shared<CirCalibration>(*calibration);
    calibration->enabled = false;
    chunk->setCirCalibration(calibration);
    EXPECT_EQ(settled().pixel(128, 128), kGrey);
    // A raster transform: the tiles are the formula's values through the palette, as the
    // transform itself colours a pixel of the mosaic's grey.
    auto transform = std::make_shared<ColorTransform>();
    transform->reset();
    transform->formula = "B1";
    transform->levelMin = 0;
    transform->levelMax = 400;
    chunk->setRasterTransform(transform);
    typed_image<unsigned char> pixel(1, 1, 3);
    pixel.at(0, 0, 0) = pixel.at(0, 0, 1) = pixel.at(0, 0, 2) = 100;
    const typed_image<unsigned char> expected = transform->applyToSource(Image(pixel));
    ASSERT_EQ(expected.width, 1u);
    const QRgb coloured = qRgb(expected.at(0, 0, 0), expected.at(0, 0, 1), expected.at(0, 0, 2));
    ASSERT_NE(coloured, kGrey);
    EXPECT_EQ(settled().pixel(128, 128), coloured);
}

TEST_F(OrthoAssign, LayersFollowTheFramesComponentsAndTheCurrentFrame) {
    show();
    view->setView({kWest + 100, kNorth - 100}, 1);
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    // A rebuilt orthomosaic replaces the frame's: a new layer, the place looked at kept.
    const auto rebuilt = mosaicWithPhotos(other.path().toStdString());
    frame->setOrthomosaic(rebuilt);
    testing::drainEvents();
    ASSERT_TRUE(view->mosaicLayer());
    EXPECT_EQ(view->mosaicLayer()->orthomosaic(), rebuilt);
    EXPECT_DOUBLE_EQ(view->zoom(), 1);
    EXPECT_DOUBLE_EQ(view->center().x, kWest + 100);
    EXPECT_EQ(settled().pixel(128, 128), kGrey);
    // Removed: no layer, the background.
    frame->setOrthomosaic(std::shared_ptr<Orthomosaic>());
    testing::drainEvents();
    EXPECT_EQ(view->mosaicLayer(), nullptr);
    testing::drainEvents();
    EXPECT_EQ(view->grab().toImage().pixel(128, 128), QRgb(OrthoView::kBackgroundRgb));
    // Another frame becomes current: its orthomosaic is shown, its shapes and markers edited.
    const auto second = chunk->addFrame();
    second->setOrthomosaic(mosaic);
    chunk->setCurrentFrame(chunk->frameIndex(second->key));
    testing::drainEvents();
    ASSERT_TRUE(view->mosaicLayer());
    EXPECT_EQ(view->mosaicLayer()->orthomosaic(), mosaic);
}

TEST_F(OrthoAssign, TheSwitchesFollowTheirActions) {
    show();
    polygon(20, 20, 60, 60);
    view->showShapes = true;
    EXPECT_NE(settled().pixel(40, 20), kGrey);  // the shape's edge
    view->onToolDrawPolygon();
    QAction shapes("Show Shapes");
    shapes.setCheckable(true);
    shapes.setChecked(true);
    QObject::connect(&shapes, &QAction::triggered, view.get(), &OrthoView::onShowShapes);
    shapes.trigger();
    EXPECT_FALSE(view->showShapes);
    EXPECT_EQ(view->tool(), OrthoView::ToolNavigation);  // no drawing on hidden shapes
    EXPECT_EQ(settled().pixel(40, 20), kGrey);
    shapes.trigger();
    EXPECT_TRUE(view->showShapes);
    // The DEM asked for on a frame without one: the orthomosaic stays shown.
    view->onViewElevation();
    EXPECT_EQ(view->shownLayer(), OrthoView::LayerOrthomosaic);
    EXPECT_EQ(settled().pixel(128, 128), kGrey);
    // Direct calls toggle.
    view->onShowSeamlines();
    EXPECT_TRUE(view->showSeamlines);
    view->onShowContours();
    EXPECT_FALSE(view->showContours);
    view->onShowMarkers();
    EXPECT_FALSE(view->showMarkers);
}

TEST_F(OrthoAssign, RasterCalculatorGetsCopiesOfTheChunksTransformAndCalibration) {
    show();
    std::shared_ptr<ColorTransform> transform;
    std::shared_ptr<CirCalibration> calibration;
    view->colorTransformDialog = [&](OrthoView&, const std::shared_ptr<Chunk>& c,
                                     const std::shared_ptr<ColorTransform>& t,
                                     const std::shared_ptr<CirCalibration>& k) {
        EXPECT_EQ(c, chunk);
        transform = t;
        calibration = k;
    };
    view->onColorTransform();
    ASSERT_TRUE(transform && calibration);
    ColorTransform reset;
    reset.reset();
    EXPECT_EQ(transform->formula, reset.formula);
    auto held = std::make_shared<ColorTransform>();
    held->reset();
    held->formula = "B1-B2";
    chunk->setRasterTransform(held);
    view->onColorTransform();
    EXPECT_NE(transform, held);  // a copy: the installed value never changes
    EXPECT_EQ(transform->formula, "B1-B2");
}

TEST_F(OrthoAssign, MeasureRunsItsJobFirstAndPropertiesGetTheSelectedShapes) {
    show();
    const auto shape = polygon(100, 50, 150, 100);
    bool failing = true, opened = false;
    std::shared_ptr<Shape> measured;
    view->measureShape = [&](OrthoView&, const std::shared_ptr<Shape>& s,
                             const std::shared_ptr<Shapes>& component,
                             const std::shared_ptr<Frame>& f) {
        EXPECT_EQ(component, shapes);
        EXPECT_EQ(f, frame);
        measured = s;
        OrthoView::PreparedDialog d;
        d.job = [&](const ProgressCallback&) {
            if (failing) {
                throw std::runtime_error("Can't measure");
            }
        };
        d.exec = [&] { opened = true; };
        return d;
    };
    runContextEntry({100, 75}, "Measure...");
    EXPECT_EQ(measured, shape);
    EXPECT_EQ(errors, QStringList{"Can't measure"});
    EXPECT_FALSE(opened);
    failing = false;
    runContextEntry({100, 75}, "Measure...");
    EXPECT_TRUE(opened);
    // Properties by its key, E, for the selected shapes.
    std::vector<std::shared_ptr<Shape>> listed;
    view->shapeProperties = [&](OrthoView&, const std::vector<std::shared_ptr<Shape>>& s,
                                const std::shared_ptr<Shapes>&) { listed = s; };
    QTest::keyClick(view.get(), Qt::Key_E);
    EXPECT_EQ(listed, std::vector<std::shared_ptr<Shape>>{shape});
}

// The view's cache describes the first eight levels of a deeper pyramid, each as the mosaic
// lays it out, and every level of a shallower one.
TEST(OrthoLayerMosaicLevels, TheViewKeepsAtMostTheFirstEightLevels) {
    testing::ensureApplication();
    for (const int count : {1, 7, 8, 9, 12}) {
        SCOPED_TRACE(count);
        auto m = std::make_shared<Orthomosaic>();
        m->setSize(4096, 3000);
        m->setTileSize(256, 256);
        m->setLevelCount(count);
        m->setExtent({0, 3000}, {4096, 0});
        m->setDataType(static_cast<int>(ImageDataType::U8));
        OrthoLayerMosaic layer;
        ASSERT_TRUE(layer.setOrthomosaic(m));
        const auto levels = layer.overlapSource().levels;
        ASSERT_EQ(levels.size(), std::size_t(std::min(count, 8)));
        for (std::size_t l = 0; l < levels.size(); ++l) {
            EXPECT_EQ(levels[l].width, m->width(int(l)));
            EXPECT_EQ(levels[l].height, m->height(int(l)));
            EXPECT_EQ(levels[l].left, m->topLeft(int(l)).x);
        }
    }
}

TEST(OrthoLayerMosaicColours, ChannelsShowByTheirRolesAndTheMasterChannel) {
    // One pixel of channels (10, 120, 240) under a mask that keeps it.
    const auto pixel = [](int r, int g, int b) {
        typed_image<unsigned char> p(1, 1, 3);
        p.at(0, 0, 0) = 10, p.at(0, 0, 1) = 120, p.at(0, 0, 2) = 240;
        p.R = r, p.G = g, p.B = b;
        return Image(p);
    };
    typed_image<unsigned char> keep(1, 1, 1);
    keep.at(0, 0, 0) = 255;
    struct Case {
        int r, g, b;          // the image's roles
        std::int32_t master;  // the chunk's master channel
        QRgb shown;
    };
    const Case cases[] = {
        {0, 1, 2, -1, qRgb(10, 120, 240)},     // as stored
        {2, 1, 0, -1, qRgb(240, 120, 10)},     // stored as B, G, R
        {-1, -1, -1, -1, qRgb(10, 120, 240)},  // no roles: the first three channels
        {0, 1, 2, 1, qRgb(120, 120, 120)},     // the master channel in all three
        {0, 1, 2, 2, qRgb(240, 240, 240)},
        {0, 1, 2, 3, qRgb(10, 120, 240)},  // a master channel the image lacks: as stored
    };
    for (const Case& c : cases) {
        OrthoLayerMosaic::TileColours colours;
        colours.masterChannel = c.master;
        const QImage shown = OrthoLayerMosaic::renderTile(pixel(c.r, c.g, c.b), keep, colours);
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(shown.pixel(0, 0), c.shown) << c.r << c.g << c.b << " master " << c.master;
    }
    // 16-bit values keep their top byte through the rearrangement.
    typed_image<unsigned short> wide(1, 1, 3);
    wide.at(0, 0, 0) = 0x1000, wide.at(0, 0, 1) = 0x8000, wide.at(0, 0, 2) = 0xff00;
    wide.R = 0, wide.G = 1, wide.B = 2;
    OrthoLayerMosaic::TileColours master;
    master.masterChannel = 0;
    EXPECT_EQ(OrthoLayerMosaic::renderTile(Image(wide), keep, master).pixel(0, 0),
              qRgb(0x10, 0x10, 0x10));
}

}  // namespace ortho_view_assign_test
}  // namespace orb
