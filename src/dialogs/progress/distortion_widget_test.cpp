#include "dialogs/progress/distortion_widget.h"

#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/progress/testing/progress_test_support.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "foundation/colour_ramp.h"
#include "foundation/exceptions.h"
#include "foundation/matrix.h"
#include "foundation/progress.h"

#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

// The distortion plot as a person sees it: the grid a calibration or a chunk's tie points give,
// the pixels of the grabbed plot where known vectors end, the slider and its label, and the Save
// button writing a file.

namespace orb {
namespace distortion_widget_test {

using testing::ApplicationFirst;
using testing::ensureApplication;

// A frame calibration with one radial term, the principal point at the centre.
Calibration radialCalibration(double k1) {
    Calibration c;
    c.type = Calibration::frame;
    c.width = 1000;
    c.height = 800;
    c.f = 1000;
    c.k1 = k1;
    return c;
}

// The Brown model with k1 alone, by hand: x' = x (1 + k1 r^2), pixel = centre + f x'.
vector2<double> handDistortion(double k1, double u, double v) {
    const double x = (u - 500) / 1000;
    const double y = (v - 400) / 1000;
    const double r2 = x * x + y * y;
    return {1000 * x * k1 * r2, 1000 * y * k1 * r2};
}

// The outline of the image in a plot of the given size (the fit the plot is documented to make).
struct Outline {
    double left, top, width, height, fit;
};
Outline outlineOf(int plotWidth, int plotHeight, double imageWidth, double imageHeight) {
    const long aw = plotWidth - 20;
    const long ah = plotHeight - 52;
    long w = 0;
    long h = 0;
    const long iw = static_cast<long>(imageWidth);
    const long ih = static_cast<long>(imageHeight);
    if (aw * ih > ah * iw) {
        w = ah * iw / ih;
        h = w * ih / iw;
    } else {
        h = aw * ih / iw;
        w = h * iw / ih;
    }
    return {static_cast<double>((plotWidth - w) / 2),
            static_cast<double>((plotHeight - 32 - h) / 2), static_cast<double>(w),
            static_cast<double>(h), static_cast<double>(w) / imageWidth};
}

QColor rampColour(double value) {
    const std::uint32_t packed = colorRamp(128, value);
    return {static_cast<int>(packed & 0xff), static_cast<int>((packed >> 8) & 0xff),
            static_cast<int>((packed >> 16) & 0xff)};
}

// How much of `colour` a pixel drawn over white holds (0 to 1): antialiased lines cover pixels
// partly, so a pixel is colour x a + white x (1 - a). 0 when the channels disagree on a.
double coverageOf(const QColor& pixel, const QColor& colour) {
    const int p[3] = {pixel.red(), pixel.green(), pixel.blue()};
    const int c[3] = {colour.red(), colour.green(), colour.blue()};
    int widest = 0;
    for (int i = 1; i < 3; ++i) {
        if (255 - c[i] > 255 - c[widest]) {
            widest = i;
        }
    }
    if (255 - c[widest] < 60) {
        return 0;  // a colour too close to white to tell
    }
    const double a = static_cast<double>(255 - p[widest]) / (255 - c[widest]);
    for (int i = 0; i < 3; ++i) {
        if (std::abs(a * c[i] + (1 - a) * 255 - p[i]) > 25) {
            return 0;
        }
    }
    return a;
}

// Whether some pixel within one pixel of `at` is mostly `colour` over white.
bool colourNear(const QImage& image, QPointF at, const QColor& colour) {
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const QPoint p(static_cast<int>(std::floor(at.x())) + dx,
                           static_cast<int>(std::floor(at.y())) + dy);
            if (image.rect().contains(p) && coverageOf(image.pixelColor(p), colour) > 0.4) {
                return true;
            }
        }
    }
    return false;
}

struct ShownWidget {
    ApplicationFirst application;
    DistortionWidget widget;
    ShownWidget() {
        widget.resize(700, 560);
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }
    QImage plotImage() { return widget.plot()->grab().toImage(); }
    // The slider moved by the keyboard, as a person would.
    void sliderKey(Qt::Key key) {
        widget.slider()->setFocus();
        QTest::keyClick(widget.slider(), key);
    }
};

TEST(DistortionGrid, CoversTheImageInCellsOfAHundredthOfItsSides) {
    struct Case {
        std::uint64_t width, height, columns, rows;
    } const cases[] = {
        {4000, 3000, 58, 43},  // cells of 70 pixels
        {198, 1, 198, 1},      // width + height below 200: cells of one pixel
        {150, 50, 75, 25},     // exactly 200: cells of two
        {0, 3000, 0, 0},       // no image: no cells
        {3000, 0, 0, 0},
        {kMaxDistortionImageSide, 10, 101, 1},
        {kMaxDistortionImageSide + 1, 10, 0, 0},
    };
    for (const Case& c : cases) {
        const DistortionGrid grid = DistortionGrid::forImage(c.width, c.height);
        EXPECT_EQ(grid.columns, c.columns) << c.width << "x" << c.height;
        EXPECT_EQ(grid.rows, c.rows) << c.width << "x" << c.height;
        EXPECT_EQ(grid.cells.size(), c.columns * c.rows);
    }
}

TEST(DistortionGrid, CalibrationVectorsAreTheBrownModelComputedByHand) {
    const double k1 = 0.05;
    const DistortionGrid grid = calibrationDistortion(radialCalibration(k1));
    ASSERT_EQ(grid.columns, 56u);  // cells of 18 pixels
    ASSERT_EQ(grid.rows, 45u);
    for (const auto& [r, c] : {std::pair{0u, 0u}, {44u, 55u}, {22u, 28u}, {10u, 40u}}) {
        const vector2<double> centre = grid.cellCentre(r, c);
        const vector2<double> want = handDistortion(k1, centre.x, centre.y);
        const vector2<double> got = grid.cells[r * grid.columns + c];
        EXPECT_NEAR(got.x, want.x, 1e-9) << r << "," << c;
        EXPECT_NEAR(got.y, want.y, 1e-9) << r << "," << c;
    }
}

TEST(DistortionGrid, DifferenceOfTwoCalibrationsAndItsRotationFit) {
    const Calibration first = radialCalibration(0);
    EXPECT_LT(std::hypot(calibrationDifference(first, first, false).cells[0].x,
                         calibrationDifference(first, first, false).cells[0].y),
              1e-9);
    Calibration shifted = first;
    shifted.cx = 2;  // the principal point two pixels to the right
    const DistortionGrid plain = calibrationDifference(first, shifted, false);
    for (const vector2<double>& cell : plain.cells) {
        ASSERT_NEAR(cell.x, 2, 1e-9);
        ASSERT_NEAR(cell.y, 0, 1e-9);
    }
    // A small rotation about the vertical axis explains a shift of the principal point almost
    // wholly: what is left is far below the two pixels.
    const DistortionGrid aligned = calibrationDifference(first, shifted, true);
    double longest = 0;
    for (const vector2<double>& cell : aligned.cells) {
        longest = std::max(longest, std::hypot(cell.x, cell.y));
    }
    EXPECT_LT(longest, 0.5);
}

TEST(DistortionWidget, DrawsTheKnownCornerVectorWhereItEnds) {
    ShownWidget shown;
    // A tiny image of 10 x 8 pixels: one cell per pixel, 61 screen pixels apart, so each vector
    // stands alone. Barrel distortion pulls the corner inwards.
    Calibration tiny;
    tiny.width = 10;
    tiny.height = 8;
    tiny.f = 10;
    tiny.k1 = -0.5;
    shown.widget.setCalibration(tiny);
    shown.widget.plot()->update();
    ASSERT_TRUE(testing::waitUntil([&] { return shown.widget.plot()->scale() > 0; }));
    shown.sliderKey(Qt::Key_Home);
    ASSERT_EQ(shown.widget.plot()->scale(), 1);

    const QImage image = shown.plotImage();
    const Outline o = outlineOf(image.width(), image.height(), 10, 8);
    const double m = 1 * o.fit;
    // By hand: x = (u - 5) / 10, y = (v - 4) / 10, displacement f x k1 r^2.
    const double x = (0.5 - 5) / 10;
    const double y = (0.5 - 4) / 10;
    const double r2 = x * x + y * y;
    const QPointF d(10 * x * -0.5 * r2, 10 * y * -0.5 * r2);
    const QPointF from(o.left + 0.5 * o.width / 10, o.top + 0.5 * o.height / 8);
    const QPointF end = from + m * d;
    const double drawn = std::hypot(d.x(), d.y()) * m;
    ASSERT_GT(drawn, 30);
    const QColor colour = rampColour(0.1 * drawn);
    EXPECT_TRUE(colourNear(image, from + 0.5 * (end - from), colour));
    EXPECT_TRUE(colourNear(image, end - 0.05 * (end - from), colour));
    // Beyond its end the outline is white again, and nothing goes the other way.
    EXPECT_EQ(image.pixelColor((end + 0.25 * (end - from)).toPoint()), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor((from - 0.25 * (end - from)).toPoint()), QColor(Qt::white));
    // The image centre has no distortion: the outline stays white there.
    const QPoint middle(static_cast<int>(o.left + o.width / 2) + 3,
                        static_cast<int>(o.top + o.height / 2) + 3);
    EXPECT_EQ(image.pixelColor(middle), QColor(Qt::white));
}

TEST(DistortionWidget, AnEmptyPlotShowsTheOutlineAndAFiftyPixelBarAtScaleOne) {
    ShownWidget shown;
    ASSERT_TRUE(testing::waitUntil([&] { return shown.widget.plot()->scale() > 0; }));
    EXPECT_EQ(shown.widget.plot()->scale(), 1);
    EXPECT_EQ(shown.widget.scaleLabel()->text(), "x1");
    const QImage image = shown.plotImage();
    const int w = image.width() - 20;
    const int h = image.height() - 52;
    const int left = (image.width() - w) / 2;
    const int top = (image.height() - 32 - h) / 2;
    EXPECT_EQ(image.pixelColor(left + w / 2, top + h / 2), QColor(Qt::white));
    // The bar: from W' - 55 to W' - 5 (fit 1, scale 1), 15 pixels under the outline.
    const int y = top + h + 15;
    for (int x = left + w - 54; x <= left + w - 6; x += 6) {
        EXPECT_EQ(image.pixelColor(x, y), QColor(Qt::black)) << x;
    }
    EXPECT_NE(image.pixelColor(left + w - 60, y), QColor(Qt::black));
}

// A grid of image 100 x 100 whose every cell holds (length, 0).
DistortionGrid uniformGrid(double length) {
    DistortionGrid grid = DistortionGrid::forImage(100, 100);
    for (vector2<double>& cell : grid.cells) {
        cell = {length, 0};
    }
    return grid;
}

TEST(DistortionWidget, TheAutomaticScaleMovesTheSliderWhichSetsTheScale) {
    struct Case {
        double length;  // of every vector, pixels
        int slider;
        int scale;
        const char* label;
    } const cases[] = {
        {0.0625, 47, 76, "x76"},        // automatic 80 -> slider 47 -> magnification 76
        {5.0, 0, 1, "x1"},              // automatic 1
        {20.0, 0, 1, "x1"},             // automatic 0 is raised to 1
        {1e-12, 100, 10000, "x10000"},  // automatic beyond an int: the slider's top
    };
    for (const Case& c : cases) {
        ApplicationFirst application;
        DistortionWidget widget;
        widget.resize(120 + 60, 152);  // the plot's area: 100 x 100 (fit 1) beside the slider
        widget.show();
        widget.setGrid(uniformGrid(c.length));
        // Keep the plot's width at 120 whatever the column beside it needs.
        widget.plot()->setFixedSize(120, 152);
        QSignalSpy adjusted(widget.plot(), &DistortionPlot::scaleAdjusted);
        ASSERT_TRUE(testing::waitUntil([&] { return !adjusted.isEmpty(); })) << c.length;
        EXPECT_EQ(widget.slider()->value(), c.slider) << c.length;
        EXPECT_EQ(widget.plot()->scale(), c.scale) << c.length;
        EXPECT_EQ(widget.scaleLabel()->text(), c.label) << c.length;
    }
}

TEST(DistortionWidget, SliderEndsAndSetScale) {
    ShownWidget shown;
    ASSERT_TRUE(testing::waitUntil([&] { return shown.widget.plot()->scale() > 0; }));
    shown.sliderKey(Qt::Key_End);
    EXPECT_EQ(shown.widget.plot()->scale(), 10000);
    EXPECT_EQ(shown.widget.scaleLabel()->text(), "x10000");
    shown.sliderKey(Qt::Key_Home);
    EXPECT_EQ(shown.widget.plot()->scale(), 1);
    EXPECT_EQ(shown.widget.scaleLabel()->text(), "x1");
    for (const auto& [slider, magnification] :
         {std::pair{25, 10}, {42, 48}, {75, 1000}, {99, 9120}}) {
        EXPECT_EQ(distortionMagnification(slider), magnification);
    }
    shown.widget.plot()->setScale(-5);
    EXPECT_EQ(shown.widget.plot()->scale(), 1);
    shown.widget.plot()->setScale(0);  // the next paint chooses again
    QSignalSpy adjusted(shown.widget.plot(), &DistortionPlot::scaleAdjusted);
    ASSERT_TRUE(testing::waitUntil([&] { return !adjusted.isEmpty(); }));
}

// A chunk with one sensor of 1000 x 800 (f 1000) and an aligned camera at the origin looking
// along z, with tie points at depth 10 whose measured positions are offset from their exact
// projections by known amounts.
struct ResidualScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor;
    std::shared_ptr<CameraBase> camera;
    Calibration calibration = radialCalibration(0);
    std::shared_ptr<PointCloud::Points> points = std::make_shared<PointCloud::Points>();
    std::shared_ptr<PointCloud::Projections> projections =
        std::make_shared<PointCloud::Projections>();

    ResidualScene() {
        sensor = chunk->addSensor();
        sensor->setSize(1000, 800, 0);
        sensor->setCalibration(calibration, 0);
        camera = chunk->addCamera();
        camera->setSensor(sensor);
        camera->setTransform(Matrix4x4::identity());
    }
    // A point imaged exactly at (u, v), measured at (u - ex, v - ey).
    void add(std::uint32_t track, double u, double v, double ex, double ey, float size = 0,
             bool valid = true) {
        PointCloud::Point p;
        p.coord[0] = static_cast<float>((u - 500) / 1000 * 10);
        p.coord[1] = static_cast<float>((v - 400) / 1000 * 10);
        p.coord[2] = 10;
        p.flags = valid ? PointCloud::Point::kValid : 0;
        p.track_id = track;
        points->elements.push_back(p);
        PointCloud::Projection q;
        q.coord[0] = static_cast<float>(u - ex);
        q.coord[1] = static_cast<float>(v - ey);
        q.size = size;
        q.track_id = track;
        projections->elements.push_back(q);
    }
    void install() {
        auto cloud = std::make_shared<PointCloud>();
        auto tracks = std::make_shared<PointCloud::Tracks>();
        tracks->elements.resize(points->elements.size() + 10);
        cloud->setTracks(tracks);
        cloud->setPoints(points);
        cloud->setProjections(camera->key, projections, 0);
        frame->setPointCloud(cloud);
    }
};

class StatusRecorder : public ProgressCallback {
  public:
    void setStatus(const char* text) const override { statuses.emplace_back(text); }
    void setProgress(double percent) const override { last = percent; }
    mutable std::vector<std::string> statuses;
    mutable double last = -1;
};

TEST(DistortionGrid, ResidualsAreWeightedMeansPerCellWithOutsideMeasuresAtTheBorder) {
    ApplicationFirst application;
    ResidualScene scene;
    // Cells are 18 pixels: 56 x 45.
    scene.add(0, 100, 100, 3, 0);             // cell (5, 5): weight 1
    scene.add(1, 101, 101, 6, 0, 2.0f);       // cell (5, 5): weight 1/2
    scene.add(2, 900, 700, 0, -4, 0, false);  // invalid point: not counted
    scene.add(3, 2, 2, 1, 1);                 // measured at (1, 1): cell (0, 0)
    scene.add(5, 995, 795, 0, 0);             // exact: cell (44, 55) stays 0 but counted
    // Measured beyond the right and bottom edges: the last cell.
    scene.add(6, 999, 799, -10, -10);
    scene.install();
    // Another projection whose track has no point: skipped.
    PointCloud::Projection stray;
    stray.track_id = 4;
    scene.projections->elements.insert(scene.projections->elements.begin() + 4, stray);
    StatusRecorder progress;
    const DistortionGrid grid = sensorResiduals(
        scene.chunk, static_cast<unsigned>(scene.sensor->key), scene.calibration, 0, progress);
    ASSERT_EQ(grid.columns, 56u);
    auto cell = [&](std::uint64_t r, std::uint64_t c) { return grid.cells[r * 56 + c]; };
    EXPECT_NEAR(cell(5, 5).x, (3 * 1 + 6 * 0.5) / 1.5, 1e-3);
    EXPECT_NEAR(cell(5, 5).y, 0, 1e-3);
    EXPECT_NEAR(cell(0, 0).x, 1, 1e-3);
    EXPECT_NEAR(cell(0, 0).y, 1, 1e-3);
    EXPECT_NEAR(cell(44, 55).x, -5, 1e-3);  // (0 - 10) / 2
    EXPECT_NEAR(cell(44, 55).y, -5, 1e-3);
    EXPECT_EQ(cell(39, 50).x, 0);  // the invalid point's cell
    EXPECT_EQ(cell(39, 50).y, 0);
    ASSERT_FALSE(progress.statuses.empty());
    EXPECT_EQ(progress.statuses.front(), "Analyzing point cloud...");
    EXPECT_EQ(progress.last, 100);

    // Another sensor's key, or an unaligned camera: nothing gathered.
    const DistortionGrid other = sensorResiduals(
        scene.chunk, static_cast<unsigned>(scene.sensor->key) + 7, scene.calibration, 0, progress);
    for (const vector2<double>& v : other.cells) {
        ASSERT_EQ(v.x, 0);
    }
    EXPECT_THROW((void)sensorResiduals(nullptr, 0, scene.calibration, 0, progress), null_chunk);
}

TEST(DistortionGrid, ACalibrationWithoutWidthGathersNothingAndStaysInBounds) {
    ApplicationFirst application;
    ResidualScene scene;
    scene.add(0, 100, 100, 3, 0);
    scene.add(1, -50, 900, 3, 0);
    scene.install();
    Calibration flat = scene.calibration;
    flat.width = 0;
    const DistortionGrid grid = sensorResiduals(
        scene.chunk, static_cast<unsigned>(scene.sensor->key), flat, 0, ProgressCallback());
    EXPECT_TRUE(grid.cells.empty());
    EXPECT_TRUE(calibrationDistortion(flat).cells.empty());
}

TEST(DistortionWidget, DrawsTheResidualArrowOfTheOneCellWithTiePoints) {
    ShownWidget shown;
    ResidualScene scene;
    scene.add(0, 500, 400, 0, 2);  // cell (22, 28), residual (0, 2): pointing down
    scene.install();
    shown.widget.computeResiduals(scene.chunk, static_cast<unsigned>(scene.sensor->key),
                                  scene.calibration, 0, ProgressCallback());
    shown.widget.plot()->update();
    ASSERT_TRUE(testing::waitUntil([&] { return shown.widget.plot()->scale() > 0; }));
    shown.sliderKey(Qt::Key_Home);
    for (int i = 0; i < 4; ++i) {
        shown.sliderKey(Qt::Key_PageUp);
    }
    shown.sliderKey(Qt::Key_Down);  // 40 then down two steps: 38, magnification 33
    shown.sliderKey(Qt::Key_Down);
    ASSERT_EQ(shown.widget.slider()->value(), 38);
    ASSERT_EQ(shown.widget.plot()->scale(), 33);
    const int scale = shown.widget.plot()->scale();
    const QImage image = shown.plotImage();
    const Outline o = outlineOf(image.width(), image.height(), 1000, 800);
    const double m = scale * o.fit;
    const QPointF from(o.left + (28 + 0.5) * o.width / 56, o.top + (22 + 0.5) * o.height / 45);
    const double drawn = 2 * m;
    ASSERT_GT(drawn, 10);
    ASSERT_LT(drawn, o.height / 3);
    const QPointF end = from + QPointF(0, drawn);
    EXPECT_TRUE(colourNear(image, from + QPointF(0, drawn * 0.8), rampColour(1)));
    EXPECT_TRUE(colourNear(image, end, rampColour(1)));
    EXPECT_FALSE(colourNear(image, end + QPointF(0, 6), rampColour(1)));
    EXPECT_FALSE(colourNear(image, from - QPointF(0, 6), rampColour(1)));  // no arrow upwards
}

TEST(DistortionWidget, ResidualsComputedOnAWorkerReachThePlotThroughItsEventQueue) {
    ApplicationFirst application;
    ResidualScene scene;
    scene.add(0, 500, 400, 0, 2);
    scene.install();
    DistortionWidget widget;
    std::thread worker([&] {
        widget.computeResiduals(scene.chunk, static_cast<unsigned>(scene.sensor->key),
                                scene.calibration, 0, ProgressCallback());
    });
    worker.join();
    // The worker never wrote the grid the plot paints from.
    EXPECT_TRUE(widget.plot()->grid().cells.empty());
    ASSERT_TRUE(testing::waitUntil([&] { return !widget.plot()->grid().cells.empty(); }));
    EXPECT_NEAR(widget.plot()->grid().cells[22 * 56 + 28].y, 2, 1e-3);
    // Without a chunk: the error reaches the caller and the plot shows the empty grid.
    EXPECT_THROW(widget.computeResiduals(nullptr, 0, scene.calibration, 0, ProgressCallback()),
                 null_chunk);
    for (const vector2<double>& v : widget.plot()->grid().cells) {
        ASSERT_EQ(v.y, 0);
    }
}

TEST(DistortionWidget, SaveWritesThePlotAloneOnWhiteAndRefusesOtherFormats) {
    ShownWidget shown;
    shown.widget.setCalibration(radialCalibration(0.05));
    QTemporaryDir dir;
    QString answer;
    QString filterSeen;
    const auto previous =
        DistortionWidget::setSavePathChooser([&](QWidget*, const QString& filter) {
            filterSeen = filter;
            return answer;
        });
    answer = dir.filePath("plot.png");
    QTest::mouseClick(shown.widget.saveButton(), Qt::LeftButton);
    EXPECT_EQ(filterSeen, "JPEG (*.jpg *.jpeg);;PNG (*.png);;TIFF (*.tif *.tiff);;BMP (*.bmp)");
    QImage saved(answer);
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), shown.widget.plot()->size());
    EXPECT_EQ(saved.pixelColor(1, 1), QColor(Qt::white));  // no window background
    // The vectors keep the colours of their lengths (the writers took untagged channels for grey).
    bool coloured = false;
    for (int y = 0; y < saved.height() && !coloured; ++y) {
        for (int x = 0; x < saved.width() && !coloured; ++x) {
            const QColor c = saved.pixelColor(x, y);
            coloured = c.red() != c.green() || c.green() != c.blue();
        }
    }
    EXPECT_TRUE(coloured);
    answer = dir.filePath("plot.tif");
    QTest::mouseClick(shown.widget.saveButton(), Qt::LeftButton);
    EXPECT_TRUE(QFileInfo::exists(answer));

    for (const QString& bad : {dir.filePath("plot.xyz"), dir.filePath("missing/plot.png")}) {
        answer = bad;
        QString text;
        testing::answerNextMessageBox(QMessageBox::Ok, &text);
        QTest::mouseClick(shown.widget.saveButton(), Qt::LeftButton);
        EXPECT_EQ(text, "Can't save image") << bad.toStdString();
        EXPECT_FALSE(QFileInfo::exists(bad));
    }
    answer.clear();  // cancelled: nothing happens
    QTest::mouseClick(shown.widget.saveButton(), Qt::LeftButton);
    (void)DistortionWidget::setSavePathChooser(previous);
}

}  // namespace distortion_widget_test
}  // namespace orb
