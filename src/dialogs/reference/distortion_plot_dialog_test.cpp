/*
 * Builds a small synthetic chunk, shows the dialog on it and compares the widgets with numbers
 * that can be worked out by hand. PlotScene makes the document, and Opened installs the test
 * doubles, fills the dialog's public fields and shows it. Showing starts the drawing and the
 * residual job, so the scene, the covariance and any replacement command runner must be in place
 * before that. The last two tests enter through the sensor list instead and inspect the dialog
 * from a callback that runs while it is modal.
 */
#include "dialogs/reference/distortion_plot_dialog.h"

#include "commands/framework/testing/command_doubles.h"
#include "dialogs/progress/distortion_widget.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/reference/list_sensors.h"
#include "dialogs/reference/testing/reference_test_support.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "foundation/exceptions.h"
#include "foundation/matrix.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

// The distortion plot dialog as its opener runs it: the calibration drawn, the residuals gathered
// behind the progress runner, the correlation table read cell by cell, and the refusals.

namespace orb {
namespace distortion_plot_dialog_test {

using testing::ensureApplication;

// The focal length has more digits than the table shows, so the rounding to six significant digits
// can be tested. The nonzero cx and cy keep the principal point apart from the image centre: it
// lies at (501.5, 398), not (500, 400).
Calibration frameCalibration() {
    Calibration c;
    c.type = Calibration::frame;
    c.width = 1000;
    c.height = 800;
    c.f = 3456.789012;
    c.cx = 1.5;
    c.cy = -2;
    c.k1 = 0.02;
    c.k2 = -0.001;
    c.k3 = 0.0004;
    return c;
}

// A chunk with one aligned camera of a 1000 x 800 sensor and one tie point imaged at the
// principal point but measured 2 pixels higher.
struct PlotScene {
    // Declaration order matters here: the frame and the sensor are made from the chunk, so the
    // chunk must be initialised first.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();
    Calibration calibration = frameCalibration();

    PlotScene() {
        ensureApplication();
        sensor->setSize(1000, 800, 0);
        sensor->setCalibration(calibration, 0);
        auto camera = chunk->addCamera();
        camera->setSensor(sensor);
        camera->setTransform(Matrix4x4::identity());
        // Reading the calibration back lets tests compare the dialog with what the sensor really
        // holds. The locally built copy could differ from it.
        calibration = sensor->adjustedCalibration(0);  // as stored (radius limit updated)
        auto cloud = std::make_shared<PointCloud>();
        auto tracks = std::make_shared<PointCloud::Tracks>();
        tracks->elements.resize(1);
        cloud->setTracks(tracks);
        auto points = std::make_shared<PointCloud::Points>();
        PointCloud::Point p;
        p.coord[0] = 0;  // on the optical axis: imaged at the principal point, undistorted
        p.coord[1] = 0;
        p.coord[2] = 10;
        p.flags = PointCloud::Point::kValid;
        points->elements.push_back(p);
        cloud->setPoints(points);
        auto projections = std::make_shared<PointCloud::Projections>();
        PointCloud::Projection q;
        // The point projects to x = 500 + 1.5 = 501.5 and y = 400 - 2 = 398. The measurement is
        // put at (501.5, 396), so the expected residual, projected minus measured, is (0, 2).
        q.coord[0] = static_cast<float>(500 + calibration.cx);
        q.coord[1] = static_cast<float>(400 + calibration.cy - 2);
        projections->elements.push_back(q);
        cloud->setProjections(camera->key, projections, 0);
        frame->setPointCloud(cloud);
    }
    // The covariance over F, Cx, Cy, K1, K2, K3 with the given matrix.
    void setCovariance(std::vector<double> matrix,
                       std::vector<std::uint32_t> parameters = {0, 1, 2, 5, 6, 7}) {
        // The matrix is square in the number of parameters: the default six identifiers need 36
        // values, and two need 4. One test passes a shorter matrix on purpose, so the size is not
        // checked here.
        CalibrationCovariance covariance;
        covariance.parameters = std::move(parameters);
        covariance.matrix = std::move(matrix);
        sensor->setCovariance(covariance, 0);
    }
};

// A 6 x 6 covariance: variances 4 and 9 of F and Cx with covariance 3, F and Cy -6 with Cy's
// variance 9, Cx's error 0.000123456789 elsewhere unit.
std::vector<double> knownCovariance() {
    // Stored row by row, so entry (row, column) is at row * 6 + column. Each covariance is written
    // twice, for instance at 1 and 6, to keep the matrix symmetric.
    std::vector<double> v(36, 0.0);
    for (int i = 0; i < 6; ++i) {
        v[i * 6 + i] = 1;
    }
    v[0] = 4;
    v[7] = 9;
    v[1] = v[6] = 3;
    v[14] = 9;
    v[2] = v[12] = -6;
    // Index 21 is 3 * 6 + 3, the diagonal entry of the fourth parameter. The error is the square
    // root of the variance, so squaring the number here makes the table show it again as
    // 0.000123457.
    v[21] = 0.000123456789 * 0.000123456789;  // K1
    return v;
}

// The doubles are declared before the dialog, so they are installed before it is built and outlive
// it. An error raised during show() is therefore recorded by them.
struct Opened {
    testing::InstalledDoubles doubles;
    DistortionPlotDialog dialog;
    explicit Opened(const PlotScene& scene) {
        dialog.chunk = scene.chunk;
        dialog.calibration = scene.calibration;
        dialog.sensorKey = static_cast<int>(scene.sensor->key);
        dialog.plane = 0;
        dialog.show();
    }
    QString cell(int row, int column) const {
        const QTableWidgetItem* item = dialog.correlationTable()->item(row, column);
        return item ? item->text() : QStringLiteral("<none>");
    }
};

TEST(DistortionPlotDialog, DrawsTheCalibrationTheResidualsAndTheCorrelations) {
    PlotScene scene;
    scene.setCovariance(knownCovariance());
    Opened opened(scene);
    DistortionPlotDialog& dialog = opened.dialog;
    EXPECT_EQ(dialog.windowTitle(), "Distortion Plot");
    EXPECT_EQ(dialog.tabs()->tabText(0), "Distortion");
    EXPECT_EQ(dialog.tabs()->tabText(1), "Residuals");
    EXPECT_EQ(dialog.tabs()->tabText(2), "Correlation");
    EXPECT_EQ(dialog.tabs()->currentIndex(), 0);

    // The distortion of the calibration given.
    const DistortionGrid want = calibrationDistortion(scene.calibration);
    // The grid is compared with one computed directly from the same calibration, so the test
    // checks that the dialog passes the right calibration on, not the distortion formula itself.
    const DistortionGrid& drawn = dialog.distortionWidget()->plot()->grid();
    ASSERT_EQ(drawn.cells.size(), want.cells.size());
    EXPECT_EQ(drawn.cells[7].x, want.cells[7].x);
    // The residual of the one tie point: measured 2 pixels above where it projects.
    const DistortionGrid& residuals = dialog.residualWidget()->plot()->grid();
    ASSERT_EQ(residuals.columns, 56u);
    // Cells are stored row by row, so this is row 22, column 28. The column follows from the
    // point's x: 501.5 * 56 / 1000 is about 28.08.
    const vector2<double> r = residuals.cells[22 * 56 + 28];
    EXPECT_NEAR(r.x, 0, 1e-3);
    EXPECT_NEAR(r.y, 2, 1e-3);
    EXPECT_TRUE(opened.doubles.dialogs->errors.empty());

    QTableWidget* table = dialog.correlationTable();
    ASSERT_TRUE(dialog.tabs()->isTabEnabled(2));
    ASSERT_EQ(table->rowCount(), 6);
    // Two columns for value and error, then one for each of the six parameters. The correlation of
    // parameters i and j is therefore at column j + 2.
    ASSERT_EQ(table->columnCount(), 8);
    const char* labels[] = {"F", "Cx", "Cy", "K1", "K2", "K3"};
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "Value");
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "Error");
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(table->verticalHeaderItem(i)->text(), labels[i]);
        EXPECT_EQ(table->horizontalHeaderItem(i + 2)->text(), labels[i]);
    }
    EXPECT_EQ(opened.cell(0, 0), "3456.79");
    EXPECT_EQ(opened.cell(0, 1), "2");
    EXPECT_EQ(opened.cell(1, 1), "3");
    // A correlation is the covariance divided by both errors. F with itself gives 4 / (2 * 2) = 1,
    // F with Cx gives 3 / (2 * 3) = 0.5, and F with Cy gives -6 / (2 * 3) = -1.
    EXPECT_EQ(opened.cell(0, 2), "1.00");
    EXPECT_EQ(opened.cell(0, 3), "0.50");
    EXPECT_EQ(opened.cell(0, 4), "-1.00");
    EXPECT_EQ(opened.cell(3, 1), "0.000123457");
    EXPECT_EQ(opened.cell(3, 0), "0.02");
    // Row 5 holds its value, error and the diagonal only.
    EXPECT_EQ(opened.cell(5, 0), QString::number(scene.calibration.k3, 'g', 6));
    EXPECT_EQ(opened.cell(5, 7), "1.00");
    for (int column = 2; column < 7; ++column) {
        EXPECT_EQ(opened.cell(5, column), "<none>") << column;
    }
    EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);

    // Escape rejects; the document is as it was.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(DistortionPlotDialog, DisablesTheCorrelationTabWithoutAdjustmentOrAUsableCovariance) {
    // Each of the first four cases spoils one condition and keeps the rest usable, so a failure
    // points to a single check. The last case is the control that must enable the tab.
    struct Case {
        const char* what;
        bool adjusted;
        std::vector<double> matrix;  // empty: no covariance
        int sensorKeyShift;          // added to the sensor's key
    };
    const std::vector<double> unit4{1, 0, 0, 1};
    const Case cases[] = {
        {"never adjusted", false, unit4, 0},
        {"no covariance", true, {}, 0},
        {"a group not in the chunk", true, unit4, 1000},
        {"a matrix shorter than its parameters", true, {1, 0, 0}, 0},
        {"a usable covariance", true, unit4, 0},
    };
    for (const Case& c : cases) {
        PlotScene scene;
        // The reset comes before the covariance is set, so the first case has a matrix but no
        // adjusted calibration. The tab must then be disabled for want of the adjustment.
        if (!c.adjusted) {
            scene.sensor->resetCalibration(0);
        }
        if (!c.matrix.empty()) {
            scene.setCovariance(c.matrix, {0, 5});
        }
        testing::InstalledDoubles doubles;
        DistortionPlotDialog dialog;
        dialog.chunk = scene.chunk;
        dialog.calibration = scene.calibration;
        dialog.sensorKey = static_cast<int>(scene.sensor->key) + c.sensorKeyShift;
        dialog.show();
        // The expected result hangs on this exact text. If the label of the last case changes,
        // this comparison must change with it.
        const bool usable = std::string(c.what) == "a usable covariance";
        EXPECT_EQ(dialog.tabs()->isTabEnabled(2), usable) << c.what;
        EXPECT_EQ(dialog.correlationTable()->rowCount(), usable ? 2 : 0) << c.what;
        // The distortion is drawn in every case.
        EXPECT_FALSE(dialog.distortionWidget()->plot()->grid().cells.empty()) << c.what;
    }
}

TEST(DistortionPlotDialog, ZeroVariancesShowEmptyCellsRatherThanNan) {
    PlotScene scene;
    // The errors are 0 and 2. Every correlation in the first row divides by the zero error and is
    // undefined, while the second diagonal entry is 4 / (2 * 2) = 1.00.
    scene.setCovariance({0, 0, 0, 4}, {0, 99});  // an identifier without a label
    Opened opened(scene);
    EXPECT_EQ(opened.cell(0, 1), "0");
    EXPECT_EQ(opened.cell(0, 2), "");  // 0 / 0
    EXPECT_EQ(opened.cell(0, 3), "");
    EXPECT_EQ(opened.cell(1, 0), "0");  // the value of an unknown parameter
    EXPECT_EQ(opened.dialog.correlationTable()->verticalHeaderItem(1)->text(), "");
    EXPECT_EQ(opened.cell(1, 3), "1.00");
}

TEST(DistortionPlotDialog, AFailedResidualJobIsShownAndLeavesTheTableEmpty) {
    PlotScene scene;
    scene.setCovariance(knownCovariance());
    // The runner is replaced before the dialog is shown, because show() is what hands it the job.
    // This one throws without calling the job, as a cancelled run would.
    const CommandRunner previous =
        installCommandRunner([](const CommandResultJob&) -> bool { throw aborted(); });
    {
        Opened opened(scene);
        ASSERT_EQ(opened.doubles.dialogs->errors.size(), 1u);
        EXPECT_EQ(opened.doubles.dialogs->errors[0], "Aborted by user");
        // An enabled tab with no rows sets this outcome apart from an unusable covariance, which
        // disables the tab.
        EXPECT_TRUE(opened.dialog.tabs()->isTabEnabled(2));
        EXPECT_EQ(opened.dialog.correlationTable()->rowCount(), 0);
        EXPECT_FALSE(opened.dialog.distortionWidget()->plot()->grid().cells.empty());
    }
    (void)installCommandRunner(previous);
}

TEST(DistortionPlotDialog, WithoutAChunkOrOnALaterShowItDoesNothing) {
    ensureApplication();
    int runs = 0;
    // The job is still run, with an empty progress callback, so the dialog behaves as usual while
    // the calls are counted. The counter is captured by reference and outlives both dialogs.
    const CommandRunner previous = installCommandRunner([&runs](const CommandResultJob& job) {
        ++runs;
        return job(ProgressCallback());
    });
    {
        testing::InstalledDoubles doubles;
        DistortionPlotDialog empty;
        empty.show();
        EXPECT_EQ(runs, 0);
        EXPECT_TRUE(empty.distortionWidget()->plot()->grid().cells.empty());
        EXPECT_TRUE(empty.tabs()->isTabEnabled(2));
    }
    {
        PlotScene scene;
        Opened opened(scene);
        EXPECT_EQ(runs, 1);
        opened.dialog.hide();
        opened.dialog.show();  // shown again: the residuals are not gathered twice
        EXPECT_EQ(runs, 1);
    }
    (void)installCommandRunner(previous);
}

TEST(ListSensors, DistortionPlotOpensForTheSelectedGroupWithItsAdjustedCalibration) {
    PlotScene scene;
    ListSensors list;
    // Loading fills the records but makes no items; resetItems builds those. Both are needed
    // before an item can be clicked.
    ASSERT_TRUE(list.loadFromChunk(scene.chunk));
    list.resetItems();
    list.show();
    ASSERT_EQ(list.count(), 1);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                      list.visualItemRect(list.item(0)).center());
    ASSERT_EQ(list.selectedRecords().size(), 1u);
    testing::InstalledDoubles doubles;
    // Set once the callback has run. Without it, the expectations inside the callback would be
    // skipped unnoticed if no dialog opened.
    bool seen = false;
    testing::onNextModal(
        [&](QDialog& modal) {
            auto* dialog = qobject_cast<DistortionPlotDialog*>(&modal);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->chunk, scene.chunk);
            EXPECT_EQ(dialog->sensorKey, static_cast<int>(scene.sensor->key));
            EXPECT_EQ(dialog->calibration.f, scene.calibration.f);
            EXPECT_EQ(dialog->calibration.k1, scene.calibration.k1);
            // Rejecting ends the modal loop, which lets plotSelected() return to the test.
            dialog->reject();
        },
        &seen);
    list.plotSelected();
    EXPECT_TRUE(seen);
}

// The group list's context menu on its first item; `step` runs on the menu while it is open.
bool groupMenu(ListSensors& list, const std::function<void(QMenu*)>& step) {
    return testing::withContextMenu(list, list.model()->index(0, 0),
                                    [&](QMenu& menu) { step(&menu); });
}

TEST(ListSensors, DistortionPlotNeedsAnAlignedCameraAndShowsTheInitialCalibrationWhenFixed) {
    struct Case {
        bool aligned;
        bool fixed;
        bool enabled;
        bool initialShown;
    } const cases[] = {
        {true, false, true, false},
        {true, true, true, true},
        {false, false, false, false},
    };
    for (const Case& c : cases) {
        PlotScene scene;
        Calibration initial = scene.calibration;
        // The initial focal length is 1234 against about 3456.79 in the adjusted calibration, so
        // the value shown tells which of the two was picked.
        initial.f = 1234;
        initial.k1 = 0;
        scene.sensor->setUserCalibration(initial, 0);
        // The list accepts a calibration if its type equals the type of the sensor plane, so the
        // plane is set to the frame type explicitly.
        scene.sensor->setType(Calibration::frame, 0);
        scene.sensor->setFixed(c.fixed, 0);
        if (!c.aligned) {
            scene.chunk->cameras().front()->resetTransform();
        }
        ListSensors list;
        ASSERT_TRUE(list.loadFromChunk(scene.chunk));
        list.resetItems();
        list.show();
        list.item(0)->setSelected(true);
        // Stays false as well if the menu has no such action, so the two cases that expect true
        // also prove that the action is there.
        bool enabled = false;
        ASSERT_TRUE(groupMenu(list, [&](QMenu* menu) {
            for (QAction* action : menu->actions()) {
                if (action->text() == "Distortion Plot...") {
                    enabled = action->isEnabled();
                }
            }
        }));
        EXPECT_EQ(enabled, c.enabled) << c.aligned << c.fixed;
        if (!c.enabled) {
            continue;
        }
        testing::InstalledDoubles doubles;
        double shownF = 0;
        testing::onNextModal([&](QDialog& modal) {
            shownF = qobject_cast<DistortionPlotDialog*>(&modal)->calibration.f;
            modal.reject();
        });
        list.plotSelected();
        EXPECT_EQ(shownF, c.initialShown ? 1234 : scene.calibration.f) << c.fixed;
    }
}

}  // namespace distortion_plot_dialog_test
}  // namespace orb
