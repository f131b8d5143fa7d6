#include "dialogs/export/export_matches_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "dialogs/export/export_dialogs.h"
#include "dialogs/export/internal/export_dialog_parts.h"
#include "foundation/utf8.h"
#include "tasks/export/match_export_task.h"

namespace orb {

struct ExportMatchesDialog::Form {
    QCheckBox* checkExportPoints = nullptr;
    QCheckBox* checkExportMarkers = nullptr;
    QCheckBox* checkUseLabels = nullptr;
    QLineEdit* editPrecision = nullptr;
    QGroupBox* groupBingo = nullptr;
    QCheckBox* checkExportCameras = nullptr;
    QLineEdit* editPathCameras = nullptr;
    QToolButton* buttonBrowseCameras = nullptr;
    QCheckBox* checkExportGps = nullptr;
    QLineEdit* editPathGps = nullptr;
    QToolButton* buttonBrowseGps = nullptr;
};

ExportMatchesDialog::ExportMatchesDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), ui_(std::make_unique<Form>()) {
    Form& f = *ui_;
    setObjectName("ExportMatchesDialog");
    setWindowTitle(tr("Export Matches"));
    resize(400, 243);
    auto* top = new QVBoxLayout(this);
    auto* general =
        internal::objectNamed(new QGroupBox(tr("Export Parameters"), this), "groupGeneral");
    auto* generalLayout = new QVBoxLayout(general);
    auto* grid = new QGridLayout();
    f.checkExportPoints =
        internal::objectNamed(new QCheckBox(tr("Tie points"), general), "checkExportPoints");
    f.checkExportMarkers =
        internal::objectNamed(new QCheckBox(tr("Control points"), general), "checkExportMarkers");
    f.checkUseLabels =
        internal::objectNamed(new QCheckBox(tr("Use item labels"), general), "checkUseLabels");
    grid->addWidget(f.checkExportPoints, 0, 0);
    grid->addWidget(f.checkExportMarkers, 0, 1);
    grid->addWidget(f.checkUseLabels, 1, 0);
    generalLayout->addLayout(grid);
    auto* precisionRow = new QHBoxLayout();
    precisionRow->addWidget(internal::objectNamed(new QLabel(tr("Precision:"), general), "label"));
    f.editPrecision = internal::objectNamed(new QLineEdit(general), "editPrecision");
    precisionRow->addWidget(f.editPrecision);
    generalLayout->addLayout(precisionRow);
    top->addWidget(general);

    f.groupBingo = internal::objectNamed(new QGroupBox(tr("BINGO Parameters"), this), "groupBingo");
    auto* bingo = new QGridLayout(f.groupBingo);
    f.checkExportCameras = internal::objectNamed(new QCheckBox(tr("Camera data:"), f.groupBingo),
                                                 "checkExportCameras");
    f.editPathCameras = internal::objectNamed(new QLineEdit(f.groupBingo), "editPathCameras");
    f.buttonBrowseCameras =
        internal::objectNamed(new QToolButton(f.groupBingo), "buttonBrowseCameras");
    f.checkExportGps =
        internal::objectNamed(new QCheckBox(tr("GPS/IMU data:"), f.groupBingo), "checkExportGps");
    f.editPathGps = internal::objectNamed(new QLineEdit(f.groupBingo), "editPathGps");
    f.buttonBrowseGps = internal::objectNamed(new QToolButton(f.groupBingo), "buttonBrowseGps");
    f.buttonBrowseCameras->setText("...");
    f.buttonBrowseGps->setText("...");
    bingo->addWidget(f.checkExportCameras, 0, 0);
    bingo->addWidget(f.editPathCameras, 0, 1);
    bingo->addWidget(f.buttonBrowseCameras, 0, 2);
    bingo->addWidget(f.checkExportGps, 1, 0);
    bingo->addWidget(f.editPathGps, 1, 1);
    bingo->addWidget(f.buttonBrowseGps, 1, 2);
    top->addWidget(f.groupBingo);
    top->addStretch(1);
    auto* buttonBox = internal::objectNamed(
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this), "buttonBox");
    buttonBox->setCenterButtons(true);
    top->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &ExportMatchesDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &ExportMatchesDialog::reject);
    connect(f.checkExportCameras, &QCheckBox::toggled, this, &ExportMatchesDialog::updateControls);
    connect(f.checkExportGps, &QCheckBox::toggled, this, &ExportMatchesDialog::updateControls);
    connect(f.buttonBrowseCameras, &QToolButton::clicked, this,
            &ExportMatchesDialog::onBrowseCameras);
    connect(f.buttonBrowseGps, &QToolButton::clicked, this, &ExportMatchesDialog::onBrowseGps);
}

ExportMatchesDialog::~ExportMatchesDialog() = default;

void ExportMatchesDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (filled_ || task == nullptr) {
        return;
    }
    filled_ = true;
    Form& f = *ui_;
    const TaskExportMatches& t = *task;
    const char* names[] = {"BINGO", "ORIMA", "PATB"};
    setWindowTitle(windowTitle() + " - " +
                   (t.format >= 0 && t.format <= 2 ? QString::fromLatin1(names[t.format])
                                                   : QString::number(t.format)));
    f.editPrecision->setText(QString::number(t.precision));
    f.checkExportPoints->setChecked(t.exportPoints);
    f.checkExportMarkers->setChecked(t.exportMarkers);
    f.checkUseLabels->setChecked(t.useLabels);
    f.checkExportCameras->setChecked(t.bingoExportGeoin);
    f.checkExportGps->setChecked(t.bingoExportGps);
    f.editPathCameras->setText(QString::fromStdString(t.bingoPathGeoin));
    f.editPathGps->setText(QString::fromStdString(t.bingoPathGps));
    if (t.format != TaskExportMatches::Bingo) {
        f.groupBingo->hide();
    }
    resizeToContents();
    updateControls();
}

void ExportMatchesDialog::resizeToContents() {
    internal::fitToContents(this);
}

void ExportMatchesDialog::updateControls() {
    Form& f = *ui_;
    f.editPathCameras->setEnabled(f.checkExportCameras->isChecked());
    f.buttonBrowseCameras->setEnabled(f.checkExportCameras->isChecked());
    f.editPathGps->setEnabled(f.checkExportGps->isChecked());
    f.buttonBrowseGps->setEnabled(f.checkExportGps->isChecked());
}

void ExportMatchesDialog::onBrowseCameras() {
    const std::string chosen =
        askOutputPlace(this, false, QString(), "BINGO Camera File (*.dat)", "export");
    if (!chosen.empty() && task != nullptr) {
        ui_->editPathCameras->setText(
            QString::fromStdString(utf8::relativePath(chosen, task->path, 0)));
    }
}

void ExportMatchesDialog::onBrowseGps() {
    const std::string chosen =
        askOutputPlace(this, false, QString(), "BINGO GPS/IMU File (*.dat)", "export");
    if (!chosen.empty() && task != nullptr) {
        ui_->editPathGps->setText(
            QString::fromStdString(utf8::relativePath(chosen, task->path, 0)));
    }
}

void ExportMatchesDialog::accept() {
    if (task == nullptr) {
        QDialog::accept();
        return;
    }
    Form& f = *ui_;
    QString why;
    int precision = 0;
    if (!internal::readPrecision(f.editPrecision, precision, why)) {
        warnUser(this, why);
        return;
    }
    TaskExportMatches& t = *task;
    t.precision = precision;
    t.exportPoints = f.checkExportPoints->isChecked();
    t.exportMarkers = f.checkExportMarkers->isChecked();
    t.useLabels = f.checkUseLabels->isChecked();
    t.bingoExportGeoin = f.checkExportCameras->isChecked();
    t.bingoExportGps = f.checkExportGps->isChecked();
    t.bingoPathGeoin = f.editPathCameras->text().toStdString();
    t.bingoPathGps = f.editPathGps->text().toStdString();
    QDialog::accept();
}

}  // namespace orb
