/*
 * Builds a form that shows an area and a volume as text formatted once in the constructor, so
 * later changes to the metrics do not reach it.
 */
#include "commands/import/mesh_metrics_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

namespace orb {

MeshMetricsDialog::MeshMetricsDialog(const MeshMetrics& metrics, QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("MeshMetricsDialog", text);
    };
    auto* layout = new QFormLayout(this);
    areaEdit = new QLineEdit(this);
    volumeEdit = new QLineEdit(this);
    layout->addRow(tr("Area (m^2):"), areaEdit);
    layout->addRow(tr("Volume (m^3):"), volumeEdit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setCenterButtons(true);
    layout->addRow(buttons);
    setWindowTitle(tr("Measure Area and Volume"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Close has the reject role, so this connection is the one that ends the dialog.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    areaEdit->setReadOnly(true);
    volumeEdit->setReadOnly(true);
    // Six significant digits: 1234567.8 is shown as 1.23457e+06, and 0.5 stays 0.5.
    areaEdit->setText(QString::number(metrics.area, 'g', 6));
    volumeEdit->setText(QString::number(metrics.volume, 'g', 6));
}

}  // namespace orb
