/*
 * Builds a dialog around one shared frame group: the constructor creates the widgets, showEvent
 * resets them from chunk, and accept reads them back into frames.
 */
#include "dialogs/export/export_texture_dialog.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QShowEvent>
#include <QVBoxLayout>

#include "dialogs/export/internal/export_dialog_parts.h"
#include "dialogs/progress/small_widgets.h"

namespace orb {

namespace {

constexpr const char* kTextureContext = "ExportTextureDialog";

}  // namespace

ExportTextureDialog::ExportTextureDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("ExportTextureDialog"));
    setWindowTitle(QCoreApplication::translate(kTextureContext, "Export Texture"));
    resize(352, 154);
    auto* layout = new QVBoxLayout(this);
    internal::buildExportFrames(frameGroup_, this, kTextureContext);
    layout->addWidget(frameGroup_.group);
    addCentredOkCancel(this, layout);
}

void ExportTextureDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The caller sets chunk after construction, so the group can only be filled here; fitting
    // comes last because a chunk of one frame hides the group.
    internal::resetExportFrames(frameGroup_, chunk);
    internal::fitToContents(this);
}

void ExportTextureDialog::accept() {
    std::set<int> chosen;
    // The local set keeps frames untouched when the range is refused.
    if (!internal::takeExportFrames(this, frameGroup_, chunk, chosen)) {
        return;
    }
    frames = std::move(chosen);
    QDialog::accept();
}

}  // namespace orb
