/*
 * Edits the options of a TaskOptimizeCameras that the caller supplies with a chunk. The
 * constructor only builds controls; showEvent proposes which parameters to fit by comparing each
 * sensor's initial and current calibration, and fills in the solver settings from the task. The
 * task's fit flags are therefore overwritten on show, even if the dialog is later cancelled. On
 * OK, accept checks the typed solver values first and then copies every control back to the task.
 */
#include "dialogs/settings/optimize_cameras_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "camera/calibration.h"
#include "commands/processing/processing_settings.h"
#include "dialogs/progress/small_widgets.h"
#include "dialogs/progress/typed_number.h"
#include "dialogs/settings/dialog_shell.h"
#include "document/model/chunk.h"
#include "document/model/sensor.h"
#include "tasks/editing_tasks.h"

namespace orb {

namespace {

struct BoxSpec {
    const char* name;
    const char* text;
    int row, column;
};
// A row's index is also its index in boxes_ and in taskFlagOf, and CxCy, P3 and P4 rely on it too.
// Index 10, for example, is both checkFitP3 and fitP3, so a reordering must be made in all these
// places.
constexpr BoxSpec kBoxes[] = {
    {"checkFitF", "Fit f", 0, 0},   {"checkFitCxCy", "Fit cx, cy", 1, 0},
    {"checkFitB1", "Fit b1", 0, 1}, {"checkFitB2", "Fit b2", 1, 1},
    {"checkFitK1", "Fit k1", 2, 0}, {"checkFitK2", "Fit k2", 3, 0},
    {"checkFitK3", "Fit k3", 4, 0}, {"checkFitK4", "Fit k4", 5, 0},
    {"checkFitP1", "Fit p1", 2, 1}, {"checkFitP2", "Fit p2", 3, 1},
    {"checkFitP3", "Fit p3", 4, 1}, {"checkFitP4", "Fit p4", 5, 1},
};

// The task's flags in box order (cx and cy share one box).
bool* taskFlagOf(TaskOptimizeCameras& t, int box) {
    // The shared box maps to fitCx alone, so callers must handle fitCy themselves wherever they
    // clear, read or write the flags.
    bool* flags[] = {&t.fitF,  &t.fitCx, &t.fitB1, &t.fitB2, &t.fitK1, &t.fitK2,
                     &t.fitK3, &t.fitK4, &t.fitP1, &t.fitP2, &t.fitP3, &t.fitP4};
    return flags[box];
}

bool differs(double a, double b) {
    return !(a == b);
}  // a NaN differs from everything

}  // namespace

OptimizeCamerasDialog::OptimizeCamerasDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    const char* context = "OptimizeCamerasDialog";
    setObjectName(QString::fromLatin1(context));
    setWindowTitle(QCoreApplication::translate(context, "Optimize Camera Alignment"));
    auto* layout = new QVBoxLayout(this);
    auto* general = new QGroupBox(QCoreApplication::translate(context, "General"), this);
    general->setObjectName(QStringLiteral("groupGeneral"));
    auto* grid = new QGridLayout(general);
    for (int b = 0; b < BoxCount; ++b) {
        boxes_[b] = new QCheckBox(QCoreApplication::translate(context, kBoxes[b].text), general);
        boxes_[b]->setObjectName(QString::fromLatin1(kBoxes[b].name));
        grid->addWidget(boxes_[b], kBoxes[b].row, kBoxes[b].column);
    }
    layout->addWidget(general);
    groupDebug_ = new QGroupBox(QStringLiteral("Debug"), this);
    groupDebug_->setObjectName(QStringLiteral("groupDebug"));
    auto* debugGrid = new QGridLayout(groupDebug_);
    // Adds a label and a named line edit on one row of the debug grid; the group box owns both.
    const auto debugEdit = [&](const char* label, const char* name, int row) {
        debugGrid->addWidget(new QLabel(QString::fromLatin1(label), groupDebug_), row, 0);
        auto* edit = new QLineEdit(groupDebug_);
        edit->setObjectName(QString::fromLatin1(name));
        debugGrid->addWidget(edit, row, 1);
        return edit;
    };
    debugGrid->addWidget(new QLabel(QStringLiteral("Cost function:"), groupDebug_), 0, 0);
    comboCostFunction_ = new QComboBox(groupDebug_);
    comboCostFunction_->setObjectName(QStringLiteral("comboCostFunction"));
    // The item data, not the position, is the value kept in the task: showEvent looks it up with
    // findData and accept reads it with currentData.
    comboCostFunction_->addItem(QStringLiteral("Squared error"), 0);
    comboCostFunction_->addItem(QStringLiteral("Huber"), 1);
    comboCostFunction_->addItem(QStringLiteral("Cauchy"), 2);
    debugGrid->addWidget(comboCostFunction_, 0, 1);
    editCostSigma_ = debugEdit("Sigma:", "editCostSigma", 1);
    checkFitS1S2_ = new QCheckBox(QStringLiteral("Fit s1, s2"), groupDebug_);
    checkFitS1S2_->setObjectName(QStringLiteral("checkFitS1S2"));
    debugGrid->addWidget(checkFitS1S2_, 2, 0);
    editMaxIter_ = debugEdit("Max iter:", "editMaxIter", 4);
    editEpsilon_ = debugEdit("Epsilon:", "editEpsilon", 5);
    checkVerbose_ = new QCheckBox(QStringLiteral("Verbose"), groupDebug_);
    checkVerbose_->setObjectName(QStringLiteral("checkVerbose"));
    debugGrid->addWidget(checkVerbose_, 6, 0);
    debugGrid->setColumnStretch(0, 1);
    layout->addWidget(groupDebug_);
    addCentredOkCancel(this, layout);
}

void OptimizeCamerasDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Starts true and is cleared by the first frame or fisheye plane that is not fixed. With no
    // such plane, or without a chunk or task, it stays true and every fit box is disabled.
    bool allFixed = true;
    bool noTangential = false;
    if (chunk != nullptr && task != nullptr) {
        // The flags are cleared first because the loop below only ever turns them on with |=.
        for (int b = 0; b < BoxCount; ++b) {
            *taskFlagOf(*task, b) = false;
        }
        task->fitCy = false;
        for (const std::shared_ptr<Sensor>& sensor : chunk->sensors()) {
            for (int plane = 0; plane < sensor->planeCount(); ++plane) {
                const Calibration::Type type = sensor->type(plane);
                if (type != Calibration::frame && type != Calibration::fisheye) {
                    continue;
                }
                allFixed = allFixed && sensor->isFixed(plane);
                // A parameter whose current value has moved from its initial one is proposed for
                // fitting, and one plane is enough. If f went from 1000 to 1002 in one sensor and
                // is unchanged in another, fitF becomes true.
                const Calibration a = sensor->initialCalibration(plane);
                const Calibration c = sensor->calibration(plane);
                // One plane with both p1 and p2 at zero sets this for the whole chunk.
                noTangential = noTangential || (c.p1 == 0 && c.p2 == 0);
                task->fitF |= differs(a.f, c.f);
                task->fitCx |= differs(a.cx, c.cx);
                task->fitCy |= differs(a.cy, c.cy);
                task->fitB1 |= differs(a.b1, c.b1);
                task->fitB2 |= differs(a.b2, c.b2);
                task->fitK1 |= differs(a.k1, c.k1);
                task->fitK2 |= differs(a.k2, c.k2);
                task->fitK3 |= differs(a.k3, c.k3);
                task->fitK4 |= differs(a.k4, c.k4);
                task->fitP1 |= differs(a.p1, c.p1);
                task->fitP2 |= differs(a.p2, c.p2);
                task->fitP3 |= differs(a.p3, c.p3);
                task->fitP4 |= differs(a.p4, c.p4);
            }
        }
    }
    for (int b = 0; b < BoxCount; ++b) {
        // The shared box is checked when either centre coordinate moved. With fitCx false and
        // fitCy true it shows checked, and OK then sets both.
        const bool on = !allFixed && task != nullptr &&
                        (b == CxCy ? task->fitCx || task->fitCy : *taskFlagOf(*task, b));
        boxes_[b]->setEnabled(!allFixed);
        boxes_[b]->setChecked(on);
    }
    checkFitS1S2_->setEnabled(!allFixed);
    checkFitS1S2_->setChecked(!allFixed && task != nullptr && task->fitS1S2);
    // Must follow the loop above, which would otherwise enable and check these two boxes again.
    // The task's own flags change only when accept copies the unchecked state.
    if (!allFixed && noTangential) {
        for (int b : {P3, P4}) {
            boxes_[b]->setChecked(false);
            boxes_[b]->setEnabled(false);
        }
    }
    if (task != nullptr) {
        // findData gives -1 for a value not in the list, which leaves the combo with no selection;
        // accept turns that into 0.
        comboCostFunction_->setCurrentIndex(comboCostFunction_->findData(task->costFunction));
        // Six significant digits in the shorter notation, so 0.00001 appears as 1e-05.
        editCostSigma_->setText(QString::number(task->costSigma, 'g', 6));
        editMaxIter_->setText(QString::number(task->maxIter));
        editEpsilon_->setText(QString::number(task->epsilon, 'g', 6));
        checkVerbose_->setChecked(task->verbose);
    }
    groupDebug_->setVisible(setting::kDebugMode.value());
    // The layout is brought up to date after the debug group is shown or hidden, so that the
    // minimum height used next matches the visible contents. The width is kept.
    layout()->activate();
    resize(width(), minimumSizeHint().height());
}

void OptimizeCamerasDialog::accept() {
    if (task != nullptr) {
        // The solver's settings before anything changes: a refusal changes nothing. Hidden
        // (outside debug mode), they are not the user's entry and keep the task's values.
        double sigma = task->costSigma;
        long long maxIter = task->maxIter;
        double epsilon = task->epsilon;
        QString why;
        // isVisibleTo asks whether the group would show with the dialog, so the answer does not
        // depend on the dialog being on screen. The || chain stops at the first unreadable entry,
        // and `why` describes that one.
        if (groupDebug_->isVisibleTo(this) &&
            (!readTypedNumber(editCostSigma_, tr("Sigma"), kAboveZero, sigma, why) ||
             !readTypedWhole(editMaxIter_, tr("Max iter"), 1, TaskOptimizeCameras::kMaxMaxIter,
                             maxIter, why) ||
             !readTypedNumber(editEpsilon_, tr("Epsilon"), kZeroOrAbove, epsilon, why))) {
            dialogShell().showWarning(this, why);
            // Returning without QDialog::accept keeps the dialog open with the entries as typed.
            return;
        }
        for (int b = 0; b < BoxCount; ++b) {
            *taskFlagOf(*task, b) = boxes_[b]->isChecked();
        }
        // Both centre flags take the state of the one box; the loop has set only fitCx.
        task->fitCy = boxes_[CxCy]->isChecked();
        task->fitS1S2 = checkFitS1S2_->isChecked();
        const QVariant cost = comboCostFunction_->currentData();
        task->costFunction = cost.isValid() ? cost.toInt() : 0;
        task->costSigma = sigma;
        // The value is either the task's own or one accepted between 1 and kMaxMaxIter.
        task->maxIter = static_cast<std::int32_t>(maxIter);
        task->epsilon = epsilon;
        task->verbose = checkVerbose_->isChecked();
    }
    // Without a task there is nothing to check or store, and the dialog simply closes as accepted.
    QDialog::accept();
}

}  // namespace orb
