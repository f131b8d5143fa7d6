/*
 * Lets the user pick a mesh format and frames, with meshFormat and frames carrying the result. The
 * constructor fills the format list once; showEvent then selects the caller's format and resets
 * the frame group from chunk, so both must be set before the dialog is shown. accept writes the
 * two results together, or neither.
 */
#include "dialogs/export/export_tiled_model_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

#include "dialogs/export/internal/export_dialog_parts.h"
#include "dialogs/progress/small_widgets.h"

namespace orb {

namespace {

constexpr const char* kTiledContext = "ExportTiledModelDialog";

struct TileMeshFormat {
    const char* text;
    int number;  // of the mesh writers
};
// "COLLADA" comes before "Stanford PLY" but carries 5.
constexpr TileMeshFormat kTileMeshFormats[] = {{"Wavefront OBJ", 1}, {"3DS", 2},
                                               {"VRML", 3},          {"COLLADA", 5},
                                               {"Stanford PLY", 4},  {"OpenCTM", 11}};

}  // namespace

ExportTiledModelDialog::ExportTiledModelDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("ExportTiledModelDialog"));
    setWindowTitle(QCoreApplication::translate(kTiledContext, "Export Tiled Model"));
    resize(352, 213);
    auto* layout = new QVBoxLayout(this);
    groupParameters_ =
        new QGroupBox(QCoreApplication::translate(kTiledContext, "Export Parameters"), this);
    groupParameters_->setObjectName(QStringLiteral("groupParameters"));
    auto* grid = new QGridLayout(groupParameters_);
    auto* label =
        new QLabel(QCoreApplication::translate(kTiledContext, "Mesh format:"), groupParameters_);
    label->setObjectName(QStringLiteral("label_6"));
    grid->addWidget(label, 0, 0);
    comboMeshFormat_ = new QComboBox(groupParameters_);
    comboMeshFormat_->setObjectName(QStringLiteral("comboMeshFormat"));
    // Each item carries its number as data, so selection never depends on position: 5 finds
    // "COLLADA" at index 3, while 4 finds "Stanford PLY" at index 4.
    for (const TileMeshFormat& f : kTileMeshFormats) {
        comboMeshFormat_->addItem(QString::fromLatin1(f.text), f.number);
    }
    grid->addWidget(comboMeshFormat_, 0, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    layout->addWidget(groupParameters_);
    internal::buildExportFrames(frameGroup_, this, kTiledContext);
    layout->addWidget(frameGroup_.group);
    addCentredOkCancel(this, layout);
}

void ExportTiledModelDialog::setMeshFormatVisible(bool visible) {
    // Hiding the group leaves the list working: a meshFormat of 11 is still selected on show and
    // comes back as 11.
    groupParameters_->setVisible(visible);
}

void ExportTiledModelDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // findData gives -1 for a number no item carries, such as 6, which clears the selection;
    // accept then returns 0.
    comboMeshFormat_->setCurrentIndex(comboMeshFormat_->findData(meshFormat));
    internal::resetExportFrames(frameGroup_, chunk);
    internal::fitToContents(this);
}

void ExportTiledModelDialog::accept() {
    std::set<int> chosen;
    // Checked before anything is written, so a refused range leaves meshFormat as it was too.
    if (!internal::takeExportFrames(this, frameGroup_, chunk, chosen)) {
        return;
    }
    meshFormat =
        comboMeshFormat_->currentIndex() >= 0 ? comboMeshFormat_->currentData().toInt() : 0;
    frames = std::move(chosen);
    QDialog::accept();
}

}  // namespace orb
