/*
 * Puts the CSV import dialog and an optional question callback in front of whatever Reference pane
 * hooks are already installed. The import runs on a copy of the options and hands results back
 * only after OK. The list question goes to the callback if there is one, and the remaining calls
 * pass unchanged to the next hooks in the chain. The install function builds that chain by taking
 * out the current hooks and placing the new object over them.
 */
#include "dialogs/import/reference_import_hooks.h"

#include <QDialog>

#include <string>
#include <vector>

#include "dialogs/import/import_csv_dialog.h"

namespace orb {

// A null `next` is replaced by a plain ReferenceHooks, so next_ is never null and the forwarding
// methods call it without a check.
ReferenceImportHooks::ReferenceImportHooks(std::shared_ptr<ReferenceHooks> next, Question ask)
    : next_(next ? std::move(next) : std::make_shared<ReferenceHooks>()), ask_(std::move(ask)) {}

bool ReferenceImportHooks::editCsvImport(ReferenceImportOptions& options,
                                         const QStringList& preview, CoordinateSystem& crs,
                                         QWidget* parent) {
    // The dialog writes the record only on OK: a copy keeps the caller's through a cancel.
    ReferenceImportOptions edited = options;
    // The dialog works on `edited` through a pointer, so the copy is declared first and outlives
    // it.
    ImportCSVDialog dialog(&edited, parent);
    std::vector<std::string> lines;
    for (const QString& line : preview) {
        lines.push_back(line.toUtf8().toStdString());
    }
    dialog.setLines(lines);
    // Set before exec() so that the dialog opens on the caller's system, and read back below once
    // it is accepted.
    dialog.crs = crs;
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    options = edited;
    crs = dialog.crs;
    return true;
}

QString ReferenceImportHooks::openFileName(QWidget* parent, const QStringList& filters,
                                           QString& selected) {
    return next_->openFileName(parent, filters, selected);
}

QString ReferenceImportHooks::saveFileName(QWidget* parent, const QStringList& filters,
                                           QString& selected) {
    return next_->saveFileName(parent, filters, selected);
}

bool ReferenceImportHooks::editCsvExport(ReferenceExportOptions& options, QWidget* parent) {
    return next_->editCsvExport(options, parent);
}

bool ReferenceImportHooks::editAccuracy(AccuracyChoice& choice, bool withRotation,
                                        QWidget* parent) {
    return next_->editAccuracy(choice, withRotation, parent);
}

bool ReferenceImportHooks::chooseCoordinateSystem(CoordinateSystem& crs, QWidget* parent) {
    return next_->chooseCoordinateSystem(crs, parent);
}

void ReferenceImportHooks::showReferenceSettings(const std::shared_ptr<Chunk>& chunk,
                                                 QWidget* parent) {
    next_->showReferenceSettings(chunk, parent);
}

ReferenceHooks::ListAnswer ReferenceImportHooks::askList(const QString& question, QWidget* parent) {
    // An empty std::function tests false; calling it would throw, hence the fallback to next_.
    return ask_ ? ask_(question, parent) : next_->askList(question, parent);
}

void ReferenceImportHooks::setDocumentModified() {
    next_->setDocumentModified();
}

std::shared_ptr<ReferenceHooks> installReferenceImportHooks(ReferenceImportHooks::Question ask) {
    // Installing null is the way to get hold of the current hooks, which the new object needs as
    // its `next`. The second call's result is dropped because the hooks worth returning are
    // already in `below`.
    std::shared_ptr<ReferenceHooks> below = installReferenceHooks(nullptr);
    (void)installReferenceHooks(std::make_shared<ReferenceImportHooks>(below, std::move(ask)));
    return below;
}

}  // namespace orb
