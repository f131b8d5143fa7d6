#pragma once

// MainWindow: the one top-level window of the interface mode. The view area (ScanView) in
// the central area; the dock panes Workspace and Reference (tabbed, left), Timeline (left,
// hidden), Photos and Console (tabbed, bottom); the main toolbar ("Toolbar"); the status bar with
// the ortho view's coordinates and the network status. Menus, toolbar and panes share the main
// actions (main_actions.h), which the window connects to its slots through one wiring table and to
// their commands through the command rows (commands/framework/command_rows.h): an action whose
// slot or command is not part of the program yet stays disabled with its title, so wiring it later
// is one row, and a command's action is offered once the dialog its row names is provided
// (markCommandDialogProvided) and the command applies to the active chunk or the document.
//
// View area (gui/model_view/scan_view.h): the 3D model view's tab "Model", the photo tabs and the
// ortho tab, in one or two tab groups; the window reaches its views only through the area's
// operations, and the area asks the window to refresh the toolbar for its current view.
//
// Document: the window follows the Scene's document (gui/models/scene.h). The current file is
// the project last loaded from or saved to (empty for a new document); the title is its file
// name or "Untitled", then "[*]"; any document change sets the modified flag, every load and
// save of the whole document clears it. New, Open, Open Recent and Close ask "maybe save" first
// (Save, Discard, Cancel); Save writes the document to its own file, Save As asks for a path and
// a format version, Save Chunks writes the selected chunks to a separate project.
//
// Rules that guard the user's data:
// - The archive form (.orz, current version) keeps no tiled models, DEMs or orthomosaics. Any
//   save that would write such a document as an archive asks first ("Archive format doesn't
//   support ..."), whichever filter was selected and also on a plain Save of a loaded archive;
//   only Yes writes.
// - Save Chunks onto the open project's own file is refused with a message (it would replace
//   the project with a part of it while the window still shows the whole).
//
// Message boxes go through an installable seam (installMessageBoxes), file dialogs through
// file_dialogs.h, so tests answer both.
//
// Settings: "geometry" and "windowState" (layout), kProjectFormat (the last accepted save filter;
// shell_settings.h), "recentFileList", kStereoMode, kWandTolerance; the daily update check reads
// kCheckUpdates (0 switches it off) and keeps its day in kLastUpdateCheck ("yyyy-MM-dd"). The
// check's dialog is made only when a check runs, so a start without one builds no network objects.
//
// Owns: its panes, views, toolbar and labels (Qt children). Threads: the interface thread only.
// Fails: the load and save commands show their own errors; the slots return false or do nothing.

#include <QMainWindow>
#include <QMessageBox>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "app/shell_settings.h"

class QLabel;
class QToolBar;
class QDockWidget;

namespace orb {

class AbstractCommand;
class CheckUpdatesDialog;
class CommandNetwork;
class Chunk;
class ConsolePane;
struct MeshMetrics;
class ModelView;
class NetworkConnection;
class PhotosPane;
class ReferencePane;
class ScanView;
class TimelinePane;
class Workspace;
class WorkspacePane;

// A message box: the icon (Information, Warning, Question), parent, title, text, buttons and the
// default button; returns the button pressed. Default: QMessageBox's static functions.
using MessageBoxes = std::function<QMessageBox::StandardButton(
    QMessageBox::Icon, QWidget*, const QString&, const QString&, QMessageBox::StandardButtons,
    QMessageBox::StandardButton)>;
// Installs the boxes (empty: Qt's); returns the ones replaced.
MessageBoxes installMessageBoxes(MessageBoxes boxes);

class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    MainWindow();
    ~MainWindow() override;

    // False when the user cancelled: the caller must not go on.
    bool maybeSave();
    void setCurrentFile(const QString& path);
    const QString& currentFile() const { return currentFile_; }
    void setDocumentModified(bool modified);
    bool documentModified() const { return documentModified_; }
    // Queues one onUpdateUI for a burst of changes.
    void scheduleUpdateUI();
    // Installs a new empty document.
    void newDocument();
    // Loads the project as the new document (an empty one first); false after a failure, shown
    // by the load command.
    bool openProject(const QString& path);

    // The link to the processing server, made on first use and set up from the settings
    // (gui/network/network_settings.h); the status bar's icon follows its connected state.
    NetworkConnection* networkConnection();

    void setCoordinatesVisible(bool visible);
    void setCoordinatesText(const QString& text);

    // The view area's 3D view (ScanView::modelView).
    ModelView* modelView() const;
    // Puts the 3D view in stereo mode `mode` (1 hardware, every other value anaglyph) at once:
    // the running view takes the mode when its OpenGL format allows, otherwise a new view made
    // for it replaces the old one in the first tab (the viewpoint reset to the chunks). Nothing
    // when the view already runs in that mode.
    void setStereoMode(int mode);
    ScanView* viewArea() const { return viewArea_; }
    QToolBar* toolbar() const { return toolbar_; }
    WorkspacePane* workspacePane() const { return workspacePane_; }
    PhotosPane* photosPane() const { return photosPane_; }
    TimelinePane* timelinePane() const { return timelinePane_; }
    ConsolePane* consolePane() const { return consolePane_; }
    // The update check's dialog, made on first use (null before).
    CheckUpdatesDialog* checkUpdatesDialog() const { return checkUpdatesDialog_.get(); }
    // The magic wand's colour tolerance the photo views use (kWandTolerance, default 16).
    int magicWandTolerance() const { return magicWandTolerance_; }
    ReferencePane* referencePane() const { return referencePane_; }

    int messageBoxInformation(const QString& text,
                              QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                              QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    int messageBoxWarning(const QString& text,
                          QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                          QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    int messageBoxQuestion(const QString& text,
                           QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                           QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

  Q_SIGNALS:
    void restored();

  public Q_SLOTS:
    void onFileNew();
    void onFileOpen();
    void onOpenRecentFile();
    bool onFileSave();
    bool onFileSaveAs();
    void onFileSaveSelection();
    void onFullScreen();
    void onHelpContents();
    // The about box of the program (version, acknowledgements), modal over the window.
    void onHelpAbout();
    // Sends the update check and shows its dialog at once (the answer fills it in later).
    void onCheckForUpdates();
    // The preferences, modal; afterwards the Console pane and the server connection re-read
    // their settings, whatever the answer.
    void onToolsPreferences();
    // The sensors of the active chunk (nothing without a chunk in the document); an accepted
    // dialog refreshes the workspace tree.
    void onCameraCalibration();
    // The active chunk's image brightness (nothing without an active chunk).
    void onImageBrightness();
    // The magic wand's tolerance: accepted, it goes to every photo view and kWandTolerance.
    void onWandOptions();
    // The coded target sheets (options, then the PDF file), no document involved.
    void onPrintMarkers();
    void onChunkAdd();
    // Asks for a project file, then appends its chunks to the document.
    void onFileAppend();
    void onFolderAdd();
    void onMarkerAdd();
    void onScalebarAdd();
    // Enable Items and Disable Items: the selected cameras of every chunk and the selected chunks.
    void setSelectedItemsEnabled(bool enabled);
    // Asks "Remove %n chunks?" (else cameras, else markers) and removes that kind only.
    void onItemsRemove();
    void onMeshStatistics();
    void onMeshMapping();
    void onUpdateUI();
    // The toolbar and the view actions follow the current view of the view area (the current
    // tab of its active group): each view's actions are connected to it and enabled only while
    // it is current. The area calls it (ScanView::updateActions) whenever that view may change.
    void onCurrentViewChanged();

    void onWorkspaceLoaded(Workspace* workspace);
    void onWorkspaceSaved(Workspace* workspace);
    void onDocumentChanged();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void buildPanes();
    void connectActions();
    void connectScene();
    void retranslateUi();
    void updateWindowTitle();
    void saveWindowSettings();
    void restoreWindowSettings();
    void setNetworkStatus(bool connected);
    // Once a day (unless kCheckUpdates is off) the update check runs 5 s after start.
    void scheduleDailyUpdateCheck();
    CheckUpdatesDialog* updatesDialog();
    void applyWandTolerance();
    // Runs the command on the active chunk (nothing without one) or on the document; false when
    // there was none or it did not run to its end.
    bool runCommand(const std::shared_ptr<AbstractCommand>& command, bool document);
    // The save dialog with its format rules; false when cancelled or refused. `lossesAccepted`:
    // the user agreed to lose what the chosen form has no place for.
    bool getProjectSaveFileName(QString& path, QString& version, bool& lossesAccepted);
    // Whether writing the document to `path` in `version` may go on (the archive question);
    // `lossesAccepted` tells that the question was asked and answered Yes.
    bool confirmArchiveForm(const QString& path, const QString& version, bool& lossesAccepted);
    // Only what the user agreed to lose may an archive leave out; it refuses everything else.
    bool saveProject(const std::shared_ptr<Workspace>& workspace, const QString& path,
                     const QString& version, const std::set<std::int32_t>& chunkKeys,
                     bool lossesAccepted);

    QToolBar* toolbar_ = nullptr;
    ScanView* viewArea_ = nullptr;
    ConsolePane* consolePane_ = nullptr;
    WorkspacePane* workspacePane_ = nullptr;
    PhotosPane* photosPane_ = nullptr;
    ReferencePane* referencePane_ = nullptr;
    TimelinePane* timelinePane_ = nullptr;
    QLabel* coordinateLabel_ = nullptr;
    QLabel* networkStatusLabel_ = nullptr;
    NetworkConnection* networkConnection_ = nullptr;
    std::unique_ptr<CheckUpdatesDialog> checkUpdatesDialog_;
    std::function<void(const MeshMetrics&)> previousMetricsViewer_;
    std::function<QString(QWidget*)> previousLogChooser_;
    // The commands' network road and the wait of a project's opening, both over the window's
    // connection and its network progress dialog, and the ones they replaced.
    std::shared_ptr<CommandNetwork> previousCommandNetwork_;
    std::function<bool(const std::shared_ptr<Workspace>&)> previousProjectWait_;
    int magicWandTolerance_ = setting::kWandTolerance.defaultValue();
    QString currentFile_;
    bool documentModified_ = false;
    bool updatePending_ = false;
};

// The one main window (null before and after it lives); the parent of dialogs and boxes.
MainWindow* mainWindowInstance();

// Whether a path names the archive form (".orz", any case).
bool isArchivePath(const QString& path);
// Whether any chunk holds what the archive form drops (a tiled model, DEM or orthomosaic).
bool holdsArchiveLosses(const Workspace& workspace);

}  // namespace orb
