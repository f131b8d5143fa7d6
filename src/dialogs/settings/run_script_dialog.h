#pragma once

// RunScriptDialog: asks for a Python script file and an argument text before the run-script
// command runs a script on the document. The texts are remembered under kScriptPath and
// kScriptArgs (dialog_settings.h; read when built, written only by OK).
//
//   RunScriptDialog dialog(mainWindow);
//   if (dialog.exec() == QDialog::Accepted) run(dialog.scriptPath, dialog.scriptArgs);
//
// OK with an empty path is refused with "Please select valid script file" and the dialog stays
// open; only emptiness is tested (a path of blanks, or of no existing file, is accepted as
// typed: the script runner reports a file it cannot open). Results are UTF-8.
//
// Owns: its controls. Threads: interface thread only. Fails: never.

#include <QDialog>

#include <string>

class QLineEdit;
class QToolButton;

namespace orb {

class RunScriptDialog : public QDialog {
    Q_OBJECT

  public:
    explicit RunScriptDialog(QWidget* parent = nullptr);

    std::string scriptPath;  // result, UTF-8
    std::string scriptArgs;  // result, UTF-8

    void accept() override;

  public Q_SLOTS:
    void onBrowseScript();

  private:
    QLineEdit* editPath_ = nullptr;
    QLineEdit* editArgs_ = nullptr;
    QToolButton* buttonBrowse_ = nullptr;
};

}  // namespace orb
