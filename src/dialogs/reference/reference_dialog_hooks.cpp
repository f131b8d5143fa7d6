/*
 * Answers the pane's questions with dialogs and passes the remaining ones to the hooks that were
 * in place before. Each dialog works on its own values, which are copied to the caller's only
 * after acceptance. The file questions go through the program's shared choosers, with texts
 * converted to UTF-8 and back. The install function at the end stacks this layer over the previous
 * hooks and registers the other dialogs of the library.
 */
#include "dialogs/reference/reference_dialog_hooks.h"

#include "commands/processing/command_choosers.h"
#include "dialogs/export/export_csv_dialog.h"
#include "dialogs/reference/accuracy_dialog.h"
#include "dialogs/reference/add_photos_dialog.h"
#include "dialogs/reference/coordinate_system_combo.h"
#include "dialogs/reference/coordinate_system_dialog.h"
#include "dialogs/reference/reference_command_dialogs.h"

namespace orb {

// A null argument is replaced by a plain ReferenceHooks, so the forwarding methods can call next_
// without a check.
ReferenceDialogHooks::ReferenceDialogHooks(std::shared_ptr<ReferenceHooks> next)
    : next_(next ? std::move(next) : std::make_shared<ReferenceHooks>()) {}

bool ReferenceDialogHooks::editAccuracy(AccuracyChoice& choice, bool withRotation,
                                        QWidget* parent) {
    AccuracyDialog dialog(parent);
    dialog.locationAccuracy = choice.location;
    dialog.rotationAccuracy = choice.rotation;
    dialog.rotationVisible = withRotation;
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // On a reset only the flag is handed back; the accuracies in the record keep their earlier
    // values, so the caller must look at the flag first.
    choice.reset = dialog.reset;
    if (!dialog.reset) {
        choice.location = dialog.locationAccuracy;
        choice.rotation = dialog.rotationAccuracy;
    }
    return true;
}

bool ReferenceDialogHooks::chooseCoordinateSystem(CoordinateSystem& crs, QWidget* parent) {
    // Converting needs a datum transform from the chunk's system, and local coordinates
    // cannot be converted to at all.
    const CoordinateSystem picked = CoordinateSystemDialog::selectCoordinateSystem(
        parent, crs, crs, kGeographicKind | kProjectedKind);
    // An invalid system means that nothing was picked: crs and the recent list both stay as they
    // were.
    if (!picked.isValid()) {
        return false;
    }
    addRecentCoordinateSystem(picked);
    crs = picked;
    return true;
}

namespace {

// The program's file dialogs with no caption and no folder key, the filters joined and the
// preselected one handed back as the person left it.
QString referenceFile(bool save, const QStringList& filters, QString& selected) {
    // The chooser takes the filter by reference and may replace it, so it works on a local copy
    // that is converted back afterwards.
    std::string chosenFilter = selected.toUtf8().toStdString();
    // Two semicolons separate filters in Qt file dialogs: "Text (*.txt)" and "CSV (*.csv)" become
    // "Text (*.txt);;CSV (*.csv)".
    const std::string joined = filters.join(QStringLiteral(";;")).toUtf8().toStdString();
    const std::string path =
        save ? commandChoosers().saveFileChoosingFilter("", joined, "", chosenFilter)
             : commandChoosers().openFileChoosingFilter("", joined, "", chosenFilter);
    // Must follow the chooser call, which updates chosenFilter. It runs whatever path came back,
    // so the filter is handed back even if no file was chosen.
    selected = QString::fromUtf8(chosenFilter.c_str());
    return QString::fromUtf8(path.c_str());
}

}  // namespace

// The parent goes unused because the shared choosers are called without one.
QString ReferenceDialogHooks::openFileName(QWidget*, const QStringList& filters,
                                           QString& selected) {
    return referenceFile(false, filters, selected);
}

QString ReferenceDialogHooks::saveFileName(QWidget*, const QStringList& filters,
                                           QString& selected) {
    return referenceFile(true, filters, selected);
}

bool ReferenceDialogHooks::editCsvImport(ReferenceImportOptions& options,
                                         const QStringList& preview, CoordinateSystem& crs,
                                         QWidget* parent) {
    return next_->editCsvImport(options, preview, crs, parent);
}

bool ReferenceDialogHooks::editCsvExport(ReferenceExportOptions& options, QWidget* parent) {
    // The dialog edits its own copy; the caller's record changes only on OK.
    ExportCSVDialog dialog(parent);
    dialog.csvSettings = options;
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    options = dialog.csvSettings;
    return true;
}

void ReferenceDialogHooks::showReferenceSettings(const std::shared_ptr<Chunk>& chunk,
                                                 QWidget* parent) {
    next_->showReferenceSettings(chunk, parent);
}

ReferenceHooks::ListAnswer ReferenceDialogHooks::askList(const QString& question, QWidget* parent) {
    return next_->askList(question, parent);
}

void ReferenceDialogHooks::setDocumentModified() {
    next_->setDocumentModified();
}

void installReferenceDialogs(QWidget* mainWindow) {
    // The hooks in place are taken out first, because the new layer needs to own them before it
    // can be installed in their stead.
    auto previous = installReferenceHooks(nullptr);
    (void)installReferenceHooks(std::make_shared<ReferenceDialogHooks>(std::move(previous)));
    installCoordinateSystemCombo();
    (void)installAddPhotosChooser();
    (void)installCommandDialogLayer([mainWindow](std::shared_ptr<CommandDialogs> below) {
        // The window is captured as a plain pointer and is watched only from the constructor on,
        // so it must still exist when this function is called.
        return std::make_shared<ReferenceCommandDialogs>(std::move(below), mainWindow);
    });
}

}  // namespace orb
