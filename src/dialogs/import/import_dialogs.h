#pragma once

// The import dialogs behind the command framework's dialog seam. ImportDialogs answers
// CommandDialogs::configureChunk and configureDocument for the commands whose dialogs live here:
// Import Masks (46) and Invert Masks (51) through ImportMasksDialog and InvertMasksDialog, Import
// Model (47) through the file chooser, ImportMeshDialog and, for a chunk of several frames,
// ImportModelsDialog, Import Texture (49) through the file chooser and ImportModelsDialog ("Import
// Textures"), and Merge Chunks (53) through MergeChunksDialog. It runs the dialog modally over the
// main window and hands its answer to the command's public fields. Every other command, and the
// questions, errors and script confirmations, go to the dialogs installed before (the program's
// own, or the headless base), so other libraries' dialogs plug in the same way beside these.
//
// Mask files: after the import dialog, the file methods ("From File", "From Background") ask for
// one file when exactly one camera is concerned (the current photo, or a selection of one), else
// for a folder, to which "/" and the dialog's template are appended; that becomes the task's path.
//
// The file and folder choosers are a replaceable member (`choosers`), QFileDialog by default, so
// that tests and scripted runs answer them.
//
// Owns: nothing of the main window (a guarded pointer: a dialog opened after it is gone has no
// parent). Threads: the interface thread. Fails: a cancel of any step gives false, the command's
// fields then as they were except what its own configureChunk prepared.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/framework/abstract_command.h"

class QWidget;

namespace orb {

struct ImportFileChoosers {
    // One existing file; empty when cancelled.
    std::function<QString(QWidget* parent, const QString& caption)> openFile;
    // Existing files under `filters`, `selected` preselected and set to the filter chosen; empty
    // when cancelled.
    std::function<QStringList(QWidget* parent, const QString& caption, const QStringList& filters,
                              QString& selected)>
        openFiles;
    // An existing folder; empty when cancelled.
    std::function<QString(QWidget* parent, const QString& caption)> folder;
};
// The QFileDialog choosers.
ImportFileChoosers defaultImportFileChoosers();

class ImportDialogs : public CommandDialogs {
  public:
    // `fallback` answers what these dialogs do not (null: the headless base).
    ImportDialogs(QWidget* mainWindow, std::shared_ptr<CommandDialogs> fallback);
    ~ImportDialogs() override;

    bool configureChunk(AbstractCommand& command, const std::shared_ptr<Chunk>& chunk) override;
    bool configureDocument(AbstractCommand& command,
                           const std::shared_ptr<Workspace>& workspace) override;
    Answer ask(const std::string& question, bool withNo) override;
    void showError(const std::string& message) override;
    bool confirmScript(const std::string& path) override;

    const std::shared_ptr<CommandDialogs>& fallback() const { return fallback_; }

    ImportFileChoosers choosers = defaultImportFileChoosers();

  private:
    QWidget* parentWidget() const;

    struct Parent;
    std::unique_ptr<Parent> parent_;
    std::shared_ptr<CommandDialogs> fallback_;
};

// Installs ImportDialogs over the dialogs installed now (which become its fallback) and returns
// the new dialogs; their fallback() is what a caller puts back to undo it. The program calls it
// at start-up, after it installed its own dialogs.
std::shared_ptr<ImportDialogs> installImportDialogs(QWidget* mainWindow);
// The command types whose dialog ImportDialogs shows (masks import and inversion, model and
// texture import, merge chunks), in type order.
std::vector<int> importDialogTypes();

}  // namespace orb
