#pragma once

// The Reference pane's delimited-text import dialog (ReferenceHooks::editCsvImport,
// gui/panes/reference_hooks.h) served by ImportCSVDialog: the pane's preview lines shown, the
// dialog opened on the system the pane hands in (the chunk's), and on OK the record, the system
// and the dialog's settings written. Every other hook goes on to the hooks installed before, so
// the reference dialogs (dialogs/reference/reference_dialog_hooks.h) may sit below or above.
//
//   installReferenceImportHooks(mainWindow);  // at start-up, on the interface thread
//
// Owns: the hooks installed before. Threads: the interface thread. Fails: a cancelled dialog
// gives false and leaves the record and the system as they were.

#include <memory>

#include "gui/panes/reference_hooks.h"

class QWidget;

namespace orb {

class ReferenceImportHooks : public ReferenceHooks {
  public:
    // `next` serves the hooks this class leaves alone (null: the pane's defaults).
    explicit ReferenceImportHooks(std::shared_ptr<ReferenceHooks> next);

    bool editCsvImport(ReferenceImportOptions& options, const QStringList& preview,
                       CoordinateSystem& crs, QWidget* parent) override;

    QString openFileName(QWidget* parent, const QStringList& filters, QString& selected) override;
    QString saveFileName(QWidget* parent, const QStringList& filters, QString& selected) override;
    bool editCsvExport(ReferenceExportOptions& options, QWidget* parent) override;
    bool editAccuracy(AccuracyChoice& choice, bool withRotation, QWidget* parent) override;
    bool chooseCoordinateSystem(CoordinateSystem& crs, QWidget* parent) override;
    void showReferenceSettings(const std::shared_ptr<Chunk>& chunk, QWidget* parent) override;
    ListAnswer askList(const QString& question, QWidget* parent) override;
    void setDocumentModified() override;

  private:
    std::shared_ptr<ReferenceHooks> next_;
};

// Installs ReferenceImportHooks over the hooks installed now; returns the ones replaced (what a
// caller puts back to undo it).
std::shared_ptr<ReferenceHooks> installReferenceImportHooks();

}  // namespace orb
