/*
 * Builds the modal form, prepares it each time it is shown and stores the answers on OK. The
 * constructor only creates widgets and connects the buttons; `chunk` is first read in showEvent,
 * so the caller sets it between construction and show. accept parses all three boxes before it
 * touches the task, which is why a refused OK leaves no half-written shift.
 */
#include "dialogs/import/import_mesh_dialog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cmath>

#include "crs/coordinate_system.h"
#include "dialogs/import/internal/warning.h"
#include "dialogs/progress/coordinate_system_combo_box.h"
#include "dialogs/progress/small_widgets.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "tasks/export/model_import_task.h"

namespace orb {

ImportMeshDialog::ImportMeshDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    setWindowTitle(tr("Import Mesh"));
    auto* layout = new QVBoxLayout(this);
    groupCoordinates = new QGroupBox(tr("Coordinate System"), this);
    auto* groupLayout = new QVBoxLayout(groupCoordinates);
    comboCoordinates = new CoordinateSystemComboBox(groupCoordinates);
    groupLayout->addWidget(comboCoordinates);
    auto* shiftRow = new QHBoxLayout;
    shiftRow->addWidget(new QLabel(tr("Shift:"), groupCoordinates));
    editShiftX = new QLineEdit(groupCoordinates);
    editShiftY = new QLineEdit(groupCoordinates);
    editShiftZ = new QLineEdit(groupCoordinates);
    for (QLineEdit* edit : {editShiftX, editShiftY, editShiftZ}) {
        edit->setText(QString::number(0.0, 'g', 6));
        shiftRow->addWidget(edit);
    }
    groupLayout->addLayout(shiftRow);
    layout->addWidget(groupCoordinates);
    addCentredOkCancel(this, layout);
}

ImportMeshDialog::~ImportMeshDialog() = default;

void ImportMeshDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    const CoordinateSystem local("LOCAL");
    const bool referenced = hasCompleteTransform(chunk);
    // `chunk` is dereferenced only when the transform check has passed, so without a chunk both
    // arguments below are local coordinates.
    const CoordinateSystem reference = referenced ? chunk->frameBase()->crs() : local;
    comboCoordinates->setCoordinateSystem(local, reference, true, true);
    comboCoordinates->setEnabled(referenced);
    layout()->activate();
    // The layout is activated first so that the size hint reflects the current contents; the width
    // is kept.
    resize(width(), minimumSizeHint().height());
}

void ImportMeshDialog::accept() {
    double shift[3] = {0, 0, 0};
    const QLineEdit* edits[3] = {editShiftX, editShiftY, editShiftZ};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        shift[i] = edits[i]->text().trimmed().toDouble(&ok);
        // "abc" and an empty box fail to parse, but "nan" parses, hence the second test.
        if (!ok || !std::isfinite(shift[i])) {
            internal::warnRefused(this, tr("The shift must be a number"));
            return;
        }
    }
    // Without a task, OK still closes the dialog and stores nothing.
    if (task) {
        task->coordinates = comboCoordinates->coordinateSystem();
        task->shift = {-shift[0], -shift[1], -shift[2]};
    }
    QDialog::accept();
}

}  // namespace orb
