#pragma once

// The Reference pane's hooks (gui/panes/reference_hooks.h) served by this library's dialogs:
// the accuracy dialog (editAccuracy), the coordinate system chooser of Convert
// (chooseCoordinateSystem: geographic and projected systems whose datum can be transformed
// from the chunk's), the files of Import and Export (openFileName, saveFileName: the program's
// open- and save-file choosers, commands/processing/command_choosers.h, with no caption and no
// folder key) and the options of the delimited-text export (editCsvExport: ExportCSVDialog,
// dialogs/export/export_csv_dialog.h, over a copy of the record). Every other hook goes on to
// the hooks installed before, so other dialog libraries can install theirs in any order.
//
//   installReferenceDialogs();  // at start-up, on the interface thread
//
// installReferenceDialogs also registers the coordinate system combo box functions
// (coordinate_system_combo.h) with dialogs/progress, the add-photos layout chooser
// (installAddPhotosChooser, add_photos_dialog.h) with the photo adding of the commands, and puts
// ReferenceCommandDialogs (reference_command_dialogs.h: Check Image Paths, Append) over the
// command dialogs in place.
//
// Owns: the hooks installed before. Threads: the interface thread. Fails: a cancelled dialog
// gives false and leaves the values as they were.

#include "gui/panes/reference_hooks.h"

#include <memory>

namespace orb {

class ReferenceDialogHooks : public ReferenceHooks {
  public:
    // `next` serves the hooks this class leaves alone (null: the pane's defaults).
    explicit ReferenceDialogHooks(std::shared_ptr<ReferenceHooks> next);

    bool editAccuracy(AccuracyChoice& choice, bool withRotation, QWidget* parent) override;
    bool chooseCoordinateSystem(CoordinateSystem& crs, QWidget* parent) override;
    QString openFileName(QWidget* parent, const QStringList& filters, QString& selected) override;
    QString saveFileName(QWidget* parent, const QStringList& filters, QString& selected) override;
    bool editCsvExport(ReferenceExportOptions& options, QWidget* parent) override;

    bool editCsvImport(ReferenceImportOptions& options, const QStringList& preview,
                       CoordinateSystem& crs, QWidget* parent) override;
    void showReferenceSettings(const std::shared_ptr<Chunk>& chunk, QWidget* parent) override;
    ListAnswer askList(const QString& question, QWidget* parent) override;
    void setDocumentModified() override;

  private:
    std::shared_ptr<ReferenceHooks> next_;
};

// Installs ReferenceDialogHooks over the hooks in place, the combo box functions and the command
// dialogs, these with `mainWindow` as parent (null: the active window).
void installReferenceDialogs(QWidget* mainWindow = nullptr);

}  // namespace orb
