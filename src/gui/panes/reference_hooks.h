#pragma once

// What the Reference pane asks of the program above it: the file choosers, the option dialogs of
// delimited-text import and export, the accuracy dialog, the coordinate system chooser, the
// reference settings dialog, a question with "to all" answers and the document's modified flag.
// These dialogs live in libraries above the panes, so the pane reaches them through this one
// seam, which the main window replaces at start-up (installReferenceHooks). Without it the
// defaults hold: Qt's own file dialogs, the reference settings of the workspace hooks (the
// dialog the tree's chunk menu opens), and every other dialog cancelled, so nothing changes.
//
// Plain questions, warnings and errors do not pass here: they go through the command
// framework's dialog seam (commandDialogs().ask and showError), and the views, Photos filters and
// information dialogs through the workspace hooks (workspace_hooks.h), which the tree shares.
//
// Threads: interface thread only. Fails: a hook reports its own errors; none throws into the
// pane.

#include <QString>
#include <QStringList>

#include <memory>

#include "crs/coordinate_system.h"
#include "formats/cameras/reference_csv.h"
#include "foundation/vector.h"

class QWidget;

namespace orb {

class Chunk;

// The values the accuracy dialog edits.
struct AccuracyChoice {
    vector3<double> location;  // metres (a scale bar uses x)
    vector3<double> rotation;  // yaw, pitch, roll in degrees; shown for cameras only
    bool reset = false;        // closed with Reset: the entries fall back to the defaults
};

class ReferenceHooks {
  public:
    // The answers of a question asked over a list of entries.
    enum class ListAnswer : int { Yes, YesToAll, No, NoToAll };

    virtual ~ReferenceHooks();
    // A file to read; `filters` joined with ";;", `selected` preselected on entry and the chosen
    // filter on return. Empty when cancelled. Default: QFileDialog::getOpenFileName.
    virtual QString openFileName(QWidget* parent, const QStringList& filters, QString& selected);
    // A file to write, as openFileName. Default: QFileDialog::getSaveFileName.
    virtual QString saveFileName(QWidget* parent, const QStringList& filters, QString& selected);
    // The delimited-text import dialog over `options`, with the file's first lines as preview
    // and the file's coordinate system (starting as the chunk's); false when cancelled.
    // Default: false.
    virtual bool editCsvImport(ReferenceImportOptions& options, const QStringList& preview,
                               CoordinateSystem& crs, QWidget* parent);
    // The delimited-text export dialog; false when cancelled. Default: false.
    virtual bool editCsvExport(ReferenceExportOptions& options, QWidget* parent);
    // The accuracy dialog (rotation part shown when `withRotation`); false when cancelled.
    // Default: false.
    virtual bool editAccuracy(AccuracyChoice& choice, bool withRotation, QWidget* parent);
    // The coordinate system chooser of Convert, starting at `crs`; false when cancelled.
    // Default: false.
    virtual bool chooseCoordinateSystem(CoordinateSystem& crs, QWidget* parent);
    // The chunk's reference settings dialog, run modally; it applies what is accepted itself.
    // Default: the workspace hooks' chunk dialog ChunkDialog::ReferenceSettings
    // (workspace_hooks.h), the one the tree's "Reference Settings..." opens, so the main window
    // fills both at once.
    virtual void showReferenceSettings(const std::shared_ptr<Chunk>& chunk, QWidget* parent);
    // A question with Yes, Yes to All, No and No to All. Default: No to All.
    virtual ListAnswer askList(const QString& question, QWidget* parent);
    // The document's modified flag (the main window's title mark). Default: nothing, and the
    // program keeps it: the window marks the document on the Scene's change notifications,
    // which a read that changed the chunk sends, and a refused file changes nothing to mark.
    virtual void setDocumentModified();
};

// Installs the hooks (null: the defaults); returns the ones replaced.
std::shared_ptr<ReferenceHooks> installReferenceHooks(std::shared_ptr<ReferenceHooks> hooks);
ReferenceHooks& referenceHooks();

}  // namespace orb
