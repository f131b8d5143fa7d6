#include "dialogs/settings/projection_dialog.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QVBoxLayout>

#include "dialogs/progress/coordinate_system_combo_box.h"
#include "dialogs/progress/small_widgets.h"

namespace orb {

ProjectionDialog::ProjectionDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("ProjectionDialog"));
    setWindowTitle(QCoreApplication::translate("ProjectionDialog", "Select Projection"));
    auto* layout = new QVBoxLayout(this);
    auto* group =
        new QGroupBox(QCoreApplication::translate("ProjectionDialog", "Coordinate System"), this);
    auto* groupLayout = new QVBoxLayout(group);
    comboCoordinates_ = new CoordinateSystemComboBox(group);
    comboCoordinates_->setObjectName(QStringLiteral("comboCoordinates"));
    groupLayout->addWidget(comboCoordinates_);
    layout->addWidget(group);
    addCentredOkCancel(this, layout);
}

void ProjectionDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    comboCoordinates_->setCoordinateSystem(coordinateSystem, coordinateSystem, allowLocal, true);
}

void ProjectionDialog::accept() {
    coordinateSystem = comboCoordinates_->coordinateSystem();
    QDialog::accept();
}

CoordinateSystem ProjectionDialog::getCoordinateSystem(QWidget* parent, const QString& label,
                                                       const CoordinateSystem& initial) {
    ProjectionDialog dialog(parent);
    dialog.coordinateSystem = initial;
    if (!label.isEmpty()) {
        dialog.setWindowTitle(label);
    }
    if (dialog.exec() != QDialog::Accepted) {
        return CoordinateSystem();
    }
    return dialog.coordinateSystem;
}

}  // namespace orb
