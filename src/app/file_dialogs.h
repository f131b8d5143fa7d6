#pragma once

// Every file and folder dialog of the interface: wrappers around Qt's static QFileDialog
// functions that take a purpose in place of a starting folder and remember where the user went.
//
// Purpose text: a key ("project", "export", "import", "photos", "python", or empty), optionally
// followed by "/" and a suggested file name ("project/scan"); empty pieces between slashes are
// dropped. A dialog opens in the folder last used for its key while this project is open, else
// in the project's folder, else in the folder stored under "folders/<key>" ("folders/default"
// for the empty key), else in the documents folder, else in the home folder; a folder no longer
// there gives its nearest ancestor that is, so the dialog never takes a missing folder's name
// for a file name to pre-fill. Photos ("photos") are the exception: the folder stored for them,
// when it is still there, comes before the project's, so Add Photos opens where photos were last
// added from after a project is opened again. A chosen file records its folder for the key
// (in memory and in the settings); a cancelled dialog records nothing. setProjectFolder (after
// every load and save of a project) forgets what was recorded in memory.
//
// Seam: the dialogs themselves come from the installed FileDialogBackend (Qt's by default), so
// tests script the answers and still exercise the folder rules.
//
// Threads: the interface thread only (modal dialogs; the state has no lock). Fails: a cancel
// gives a null string or an empty list.

#include <QFileDialog>
#include <QString>
#include <QStringList>

#include <memory>

#include "commands/framework/photo_adding.h"

class QWidget;

namespace orb {

// The dialogs as Qt's static functions show them; `folder` is the start path (a folder, or a
// folder and a suggested name for the save dialog).
class FileDialogBackend {
  public:
    virtual ~FileDialogBackend();
    virtual QString getSaveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& filter, QString* selectedFilter,
                                    QFileDialog::Options options);
    virtual QString getOpenFileName(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& filter, QString* selectedFilter,
                                    QFileDialog::Options options);
    virtual QStringList getOpenFileNames(QWidget* parent, const QString& caption,
                                         const QString& folder, const QString& filter,
                                         QString* selectedFilter, QFileDialog::Options options);
    virtual QString getExistingDirectory(QWidget* parent, const QString& caption,
                                         const QString& folder, QFileDialog::Options options);
    // Whether `file`, which exists, may be replaced: asked when the save dialog's name was
    // completed with its filter's extension after the dialog had closed (the dialog itself only
    // asked about the name as typed). Qt's: its own question over `parent`, No the default.
    virtual bool confirmReplace(QWidget* parent, const QString& caption, const QString& file);
};
// Installs the backend (null: Qt's); returns the one replaced.
std::shared_ptr<FileDialogBackend> installFileDialogBackend(
    std::shared_ptr<FileDialogBackend> backend);

// The save dialog. The filter handed back is the one the chosen name's extension names
// (filterOfTypedName), so that the format a caller takes from it is the one the name says; a
// name without an extension gets the chosen filter's (completedSaveName): "points" typed under
// "Stanford PLY (*.ply)" is "points.ply". Where the completed name is an
// existing file the backend is asked whether to replace it; declined, the dialog opens again on
// that name.
QString getSaveFileName(QWidget* parent, const QString& caption, const QString& purpose,
                        const QString& filter, QString* selectedFilter = nullptr,
                        QFileDialog::Options options = {});
// The filter of the ";;"-separated `filters` that a file name's extension names: `selected` when
// one of its patterns takes the name, else the first filter one of whose patterns does; catch-all
// patterns ("*", "*.*") never decide, and a name without an extension, or of none of the
// filters' extensions, keeps `selected`. Patterns compare without regard to case.
QString filterOfTypedName(const QString& filters, const QString& selected, const QString& file);
// `file` as the save dialog hands it back under the filter `selected`: a file name without an
// extension gets the first extension of `selected` ("points" under "Stanford PLY (*.ply)" is
// "points.ply"; a "." in a folder name is no extension); a name with one, or a catch-all or
// pattern-less filter, leaves it unchanged. A filter without parentheses is its own pattern list
// ("*.txt").
QString completedSaveName(const QString& selected, const QString& file);
// The open dialogs. The filter handed back is the one the chosen file's extension names
// (filterOfTypedName), as the save dialog's: "cams.xml" chosen under "Bundler (*.out)" hands back
// the XML filter, so that a caller taking the format from it reads the file the name says; of
// several files, the filter their extensions name alike (else the one left chosen).
QString getOpenFileName(QWidget* parent, const QString& caption, const QString& purpose,
                        const QString& filter, QString* selectedFilter = nullptr,
                        QFileDialog::Options options = {});
QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& purpose,
                             const QString& filter, QString* selectedFilter = nullptr,
                             QFileDialog::Options options = {});
QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& purpose,
                             QFileDialog::Options options = QFileDialog::ShowDirsOnly);

// The photo formats' filter is imageFileFilter (commands/framework/photo_adding.h).
// The command framework's photo file chooser (Add Frames): the multi-file dialog of the purpose
// "photos" with the photo formats' filter, over `parent`; paths as UTF-8.
PhotoFileChooser photoFileChooser(QWidget* parent);
// The folder of the current project file (empty: none); forgets the folders used so far.
void setProjectFolder(const QString& folder);
// The folder a dialog of the purpose key opens in, and the record of a used one.
QString startFolder(const QString& key);
void rememberFolder(const QString& key, const QString& folder);

}  // namespace orb
