#include "dialogs/settings/projection_dialog.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include "dialogs/progress/coordinate_system_combo_box.h"
#include "dialogs/progress/small_widgets.h"

namespace orb {

namespace {

// What a window's title bar holds beside its text: an icon and three buttons.
constexpr int kTitleBarRoom = 120;

}  // namespace

ProjectionDialog::ProjectionDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("ProjectionDialog"));
    setWindowTitle(QCoreApplication::translate("ProjectionDialog", "Select Projection"));
    auto* layout = new QVBoxLayout(this);
    auto* group =
        new QGroupBox(QCoreApplication::translate("ProjectionDialog", "Coordinate System"), this);
    auto* groupLayout = new QVBoxLayout(group);
    comboCoordinates_ = new CoordinateSystemComboBox(group);
    comboCoordinates_->setObjectName(QStringLiteral("comboCoordinates"));
    // The list is filled when shown: its width follows the entries it then holds.
    comboCoordinates_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    groupLayout->addWidget(comboCoordinates_);
    layout->addWidget(group);
    addCentredOkCancel(this, layout);
}

void ProjectionDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    comboCoordinates_->setCoordinateSystem(coordinateSystem, coordinateSystem, allowLocal, true);
    // Wide enough for the systems' names and for the title, which a title bar shows beside an
    // icon and its buttons; never wider than the screen.
    layout()->activate();
    QFont bold = font();
    bold.setBold(true);
    const int title = QFontMetrics(bold).horizontalAdvance(windowTitle()) + kTitleBarRoom;
    int wide = std::max({width(), sizeHint().width(), title});
    if (const QScreen* s = screen()) {
        wide = std::min(wide, s->availableGeometry().width() * 9 / 10);
    }
    resize(wide, height());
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
