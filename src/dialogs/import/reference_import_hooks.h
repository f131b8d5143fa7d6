#pragma once

// The Reference pane's delimited-text import (gui/panes/reference_hooks.h) served here: its
// dialog (editCsvImport) is ImportCSVDialog, the pane's preview lines shown, the dialog opened on
// the system the pane hands in (the chunk's), and on OK the record, the system and the dialog's
// settings written; the question over each row that matched nothing (askList) is the program's
// question box, handed in by the program. Every other hook goes on to the hooks installed
// before, so the reference dialogs (dialogs/reference/reference_dialog_hooks.h) may sit below or
// above.
//
//   installReferenceImportHooks(askInWindow);  // at start-up, on the interface thread
//
// Owns: the hooks installed before. Threads: the interface thread. Fails: a cancelled dialog
// gives false and leaves the record and the system as they were.

#include <functional>
#include <memory>

#include "gui/panes/reference_hooks.h"

class QWidget;

namespace orb {

class ReferenceImportHooks : public ReferenceHooks {
  public:
    // The question with Yes, Yes to All, No and No to All; its answer.
    using Question = std::function<ListAnswer(const QString& question, QWidget* parent)>;

    // `next` serves the hooks this class leaves alone (null: the pane's defaults); an empty
    // `ask` leaves askList to `next` too.
    ReferenceImportHooks(std::shared_ptr<ReferenceHooks> next, Question ask);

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
    Question ask_;
};

// Installs ReferenceImportHooks over the hooks installed now; returns the ones replaced (what a
// caller puts back to undo it).
std::shared_ptr<ReferenceHooks> installReferenceImportHooks(ReferenceImportHooks::Question ask);

}  // namespace orb
