/*
 * Fills the three tabs on the first show from the values the opener set. The lens distortion is
 * drawn at once, the residuals come from a job run behind the progress display, and the
 * correlation table is filled last, from the covariance stored with the sensor. A failed or
 * aborted job ends the sequence, so the table is reached only after the residuals have arrived.
 */
#include "dialogs/reference/distortion_plot_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QShowEvent>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "camera/calibration_covariance.h"
#include "commands/framework/abstract_command.h"
#include "dialogs/progress/distortion_widget.h"
#include "document/model/chunk.h"
#include "document/model/sensor.h"
#include "foundation/progress.h"

namespace orb {

namespace {

QString plotDialogText(const char* text) {
    return QCoreApplication::translate("DistortionPlotDialog", text);
}

// Row labels of the parameter identifiers 0 to 12; others have none.
constexpr const char* kCorrelationLabels[] = {"F",  "Cx", "Cy", "B1", "B2", "K1", "K2",
                                              "K3", "K4", "P1", "P2", "P3", "P4"};
// Must equal the length of the label array, as it is the bound that guards reads from it.
constexpr std::uint32_t kLabelledParameters = 13;

// A page holding one widget in a vertical layout of its own.
QWidget* plotPage(QWidget* content, const char* pageName, const char* layoutName) {
    // Created without a parent: the layout gives `content` to the page, and addTab() then gives
    // the page to the tab widget.
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(pageName));
    auto* layout = new QVBoxLayout(page);
    layout->setObjectName(QString::fromLatin1(layoutName));
    layout->addWidget(content);
    return page;
}

}  // namespace

DistortionPlotDialog::DistortionPlotDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("DistortionPlotDialog"));
    }
    resize(655, 458);
    setWindowTitle(plotDialogText("Distortion Plot"));

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    tabWidget_ = new QTabWidget(this);
    tabWidget_->setObjectName(QStringLiteral("tabWidget"));

    widgetDistortion_ = new DistortionWidget;
    widgetDistortion_->setObjectName(QStringLiteral("widgetDistortion"));
    tabWidget_->addTab(plotPage(widgetDistortion_, "tabDistortion", "verticalLayout_2"),
                       plotDialogText("Distortion"));
    widgetResiduals_ = new DistortionWidget;
    widgetResiduals_->setObjectName(QStringLiteral("widgetResiduals"));
    tabWidget_->addTab(plotPage(widgetResiduals_, "tabResiduals", "verticalLayout_3"),
                       plotDialogText("Residuals"));

    auto* correlation = new QWidget;
    correlation->setObjectName(QStringLiteral("tabCorrelation"));
    auto* grid = new QGridLayout(correlation);
    grid->setObjectName(QStringLiteral("gridLayout_3"));
    tableCorrelation_ = new QTableWidget(correlation);
    tableCorrelation_->setObjectName(QStringLiteral("tableCorrelation"));
    grid->addWidget(tableCorrelation_, 0, 0);
    // The third tab added, so its index is 2. fillCorrelation() enables and disables it by that
    // number, so the order of the tabs can't change on its own.
    tabWidget_->addTab(correlation, plotDialogText("Correlation"));
    tabWidget_->setCurrentIndex(0);

    buttonBox_ = new QDialogButtonBox(QDialogButtonBox::Close, Qt::Horizontal, this);
    buttonBox_->setObjectName(QStringLiteral("buttonBox"));
    buttonBox_->setCenterButtons(true);
    layout->addWidget(tabWidget_);
    layout->addWidget(buttonBox_);
    connect(buttonBox_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Close has the reject role, so this is the connection that closes the dialog.
    connect(buttonBox_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    QMetaObject::connectSlotsByName(this);
}

DistortionPlotDialog::~DistortionPlotDialog() = default;

void DistortionPlotDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored.
    if (filled_ || event->spontaneous()) {
        return;
    }
    // Set before the work starts, so neither a show event during the job nor a later one after a
    // failure starts it again. A missing chunk uses up the first show too.
    filled_ = true;
    if (!chunk) {
        return;
    }
    // Done before the job, so this plot is there even if gathering the residuals fails or is
    // aborted.
    widgetDistortion_->setCalibration(calibration);

    // The job works on its own copies and its own grid; the plot takes the grid here, on the
    // interface thread, once the job has ended.
    DistortionGrid residuals;
    try {
        const std::shared_ptr<Chunk> ownChunk = chunk;
        // A key of -1 wraps to the largest unsigned value, 4294967295 with 32 bits.
        const auto ownKey = static_cast<unsigned>(sensorKey);
        const Calibration ownCalibration = calibration;
        const int ownPlane = plane;
        // The inputs are captured by value and only the result by reference. That reference stays
        // valid because runCommandJob() returns after the job has ended, while `residuals` is
        // still in scope.
        runCommandJob([&residuals, ownChunk, ownKey, ownCalibration,
                       ownPlane](const ProgressCallback& progress) {
            residuals = sensorResiduals(ownChunk, ownKey, ownCalibration, ownPlane, progress);
        });
    } catch (const std::exception& error) {
        commandDialogs().showFailure(error);
        return;
    }
    widgetResiduals_->setGrid(std::move(residuals));
    fillCorrelation();
}

void DistortionPlotDialog::fillCorrelation() {
    const std::shared_ptr<Sensor> sensor = chunk->sensorByKey(sensorKey);
    // Without a sensor an empty covariance takes its place, so the size can be read before the
    // checks below.
    const CalibrationCovariance covariance =
        sensor ? sensor->covariance(plane) : CalibrationCovariance{};
    const std::size_t n = covariance.parameters.size();
    // A damaged project can hold fewer (or more) values than its parameter list needs.
    if (!sensor || !sensor->hasCalibration(plane) || !sensor->hasCovariance(plane) ||
        covariance.matrix.size() != n * n) {
        tabWidget_->setTabEnabled(2, false);
        return;
    }
    const Calibration adjusted = sensor->adjustedCalibration(plane);
    QStringList labels;
    std::vector<double> values;
    for (const std::uint32_t id : covariance.parameters) {
        // An unknown identifier still adds a label and a value, which keeps both lists in step
        // with the matrix rows. parameter() is dereferenced only for identifiers below 13.
        const bool known = id < kLabelledParameters;
        labels << (known ? QString::fromLatin1(kCorrelationLabels[id]) : QString());
        values.push_back(known ? *adjusted.parameter(id) : 0.0);
    }
    // clear() also drops the headers, so it has to precede the labels. The counts come before them
    // too, because labels are applied only to columns and rows that exist.
    tableCorrelation_->clear();
    tableCorrelation_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableCorrelation_->setColumnCount(static_cast<int>(n) + 2);
    tableCorrelation_->setRowCount(static_cast<int>(n));
    tableCorrelation_->setHorizontalHeaderLabels(
        QStringList{plotDialogText("Value"), plotDialogText("Error")} + labels);
    tableCorrelation_->setVerticalHeaderLabels(labels);
    // Row by row storage: with n = 3 the element (1, 2) is at index 1 * 3 + 2 = 5.
    auto variance = [&](std::size_t i, std::size_t j) { return covariance.matrix[i * n + j]; };
    for (std::size_t i = 0; i < n; ++i) {
        const int row = static_cast<int>(i);
        tableCorrelation_->setItem(row, 0,
                                   new QTableWidgetItem(QString::number(values[i], 'g', 6)));
        // The standard error is the root of the diagonal element: a variance of 4 gives 2. A
        // negative variance gives NaN.
        const double error = std::sqrt(variance(i, i));
        // A negative or non-finite variance has no error to show.
        tableCorrelation_->setItem(
            row, 1,
            new QTableWidgetItem(std::isfinite(error) ? QString::number(error, 'g', 6)
                                                      : QString()));
        // Starts at the diagonal because the coefficients are symmetric. The cells to the left get
        // no item. Parameter j sits in column j + 2, after "Value" and "Error".
        for (std::size_t j = i; j < n; ++j) {
            // With variances 4 and 9 and a covariance of 3 this is 3 / sqrt(36) = 0.5, shown as
            // "0.50". On the diagonal a positive variance gives "1.00". A zero variance divides by
            // zero, which is not finite, so the cell stays empty.
            const double r = variance(i, j) / std::sqrt(variance(i, i) * variance(j, j));
            tableCorrelation_->setItem(
                row, static_cast<int>(j) + 2,
                new QTableWidgetItem(std::isfinite(r) ? QString::number(r, 'f', 2) : QString()));
        }
    }
    // Runs after the cells are filled, since the sizes are taken from their contents.
    tableCorrelation_->resizeRowsToContents();
    tableCorrelation_->resizeColumnsToContents();
    tabWidget_->setTabEnabled(2, true);
}

}  // namespace orb
