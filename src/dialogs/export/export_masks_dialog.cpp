#include "dialogs/export/export_masks_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QVBoxLayout>

#include "dialogs/export/internal/export_dialog_parts.h"
#include "dialogs/progress/small_widgets.h"
#include "tasks/export/mask_export_task.h"

namespace orb {

struct ExportMasksDialog::Form {
    QComboBox* comboType = nullptr;
    QLineEdit* editTemplate = nullptr;
    internal::CameraScope cameras;
    FrameRangeGroup frames;
};

ExportMasksDialog::ExportMasksDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), ui_(std::make_unique<Form>()) {
    Form& f = *ui_;
    setObjectName("ExportMasksDialog");
    setWindowTitle(tr("Export Masks"));
    resize(352, 318);
    auto* top = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("Parameters"), this);
    group->setObjectName("groupBox");
    auto* grid = new QGridLayout(group);
    f.comboType = new QComboBox(group);
    f.comboType->setObjectName("comboType");
    f.editTemplate = new QLineEdit(group);
    f.editTemplate->setObjectName("editTemplate");
    grid->addWidget(new QLabel(tr("File type:"), group), 0, 0);
    grid->addWidget(f.comboType, 0, 1);
    grid->addWidget(new QLabel(tr("Filename template:"), group), 1, 0);
    grid->addWidget(f.editTemplate, 1, 1);
    top->addWidget(group);
    f.cameras.build(this, "ExportMasksDialog");
    f.cameras.group->setObjectName("groupBox_2");
    top->addWidget(f.cameras.group);
    internal::buildExportFrames(f.frames, this, "ExportMasksDialog");
    top->addWidget(f.frames.group);
    addCentredOkCancel(this, top);
    f.comboType->addItem(tr("Single channel mask image"), 0);
    f.comboType->addItem(tr("Image with alpha channel"), 1);
    connect(f.cameras.radioCurrent, &QRadioButton::toggled, this,
            &ExportMasksDialog::updateControls);
}

ExportMasksDialog::~ExportMasksDialog() = default;

void ExportMasksDialog::updateControls() {
    ui_->editTemplate->setEnabled(!ui_->cameras.radioCurrent->isChecked());
}

void ExportMasksDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    Form& f = *ui_;
    f.cameras.show(hasCurrentPhoto, hasSelectedCameras);
    f.editTemplate->setText(QString::fromStdString(filenameTemplate));
    if (task != nullptr) {
        f.comboType->setCurrentIndex(f.comboType->findData(task->fileType));
    }
    internal::resetExportFrames(f.frames, chunk);
    internal::fitToContents(this);
    updateControls();
}

void ExportMasksDialog::accept() {
    Form& f = *ui_;
    const int choice = f.cameras.applyTo();
    const QString name = f.editTemplate->text().trimmed();
    if ((choice != 0 && name.isEmpty()) || !internal::templateStaysInFolder(name)) {
        // The template is joined to the chosen folder: it must name files inside it.
        warnUser(this, tr("The filename template must name files inside the output "
                          "folder."));
        return;
    }
    std::set<int> chosen;
    if (!internal::takeExportFrames(this, f.frames, chunk, chosen)) {
        return;
    }
    applyTo = choice;
    filenameTemplate = name.toStdString();
    if (task != nullptr) {
        task->fileType = f.comboType->currentData().toInt();  // no current item: 0
    }
    frames = std::move(chosen);
    QDialog::accept();
}

}  // namespace orb
