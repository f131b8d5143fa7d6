/*
 * Builds the form, fills it from the remembered settings and, on OK, hands the texts to the
 * caller. Browsing only changes the path field; nothing reaches the settings or the public results
 * until accept() has found a path. The caller therefore reads scriptPath and scriptArgs after the
 * dialog was accepted.
 */
#include "dialogs/settings/run_script_dialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

#include "dialogs/progress/small_widgets.h"
#include "dialogs/settings/dialog_settings.h"
#include "dialogs/settings/dialog_shell.h"

namespace orb {

namespace {

// Keeps one translation context for all texts here, so that they are looked up under the dialog's
// name from free functions too.
QString scriptText(const char* text) {
    return QCoreApplication::translate("RunScriptDialog", text);
}

}  // namespace

RunScriptDialog::RunScriptDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("RunScriptDialog"));
    setWindowTitle(scriptText("Run Python Script"));
    resize(303, 143);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(scriptText("Script:"), this));
    auto* row = new QHBoxLayout;
    editPath_ = new QLineEdit(this);
    editPath_->setObjectName(QStringLiteral("editPath"));
    buttonBrowse_ = new QToolButton(this);
    buttonBrowse_->setObjectName(QStringLiteral("buttonBrowse"));
    buttonBrowse_->setText(QStringLiteral("..."));
    buttonBrowse_->setIcon(QIcon(QStringLiteral(":/images/icon16_folder.png")));
    row->addWidget(editPath_);
    row->addWidget(buttonBrowse_);
    layout->addLayout(row);
    layout->addWidget(new QLabel(scriptText("Arguments:"), this));
    editArgs_ = new QLineEdit(this);
    editArgs_->setObjectName(QStringLiteral("editArgs"));
    layout->addWidget(editArgs_);
    addCentredOkCancel(this, layout);

    QSettings settings;
    editPath_->setText(setting::kScriptPath.value(settings));
    editArgs_->setText(setting::kScriptArgs.value(settings));
    connect(buttonBrowse_, &QToolButton::clicked, this, &RunScriptDialog::onBrowseScript);
}

void RunScriptDialog::onBrowseScript() {
    const QString path = dialogShell().openFileName(
        this, QString(), QString(),
        scriptText("Python Scripts (*.py)") + ";;" + scriptText("All Files (*.*)"));
    // An empty answer means that no file was chosen; the path typed before is then kept.
    if (!path.isEmpty()) {
        editPath_->setText(path);
    }
}

void RunScriptDialog::accept() {
    const QString path = editPath_->text();
    const QString args = editArgs_->text();
    // Tested before anything is written, so a refusal leaves both the settings and the results as
    // they were.
    if (path.isEmpty()) {
        dialogShell().showWarning(this, scriptText("Please select valid script file"));
        return;
    }
    QSettings settings;
    setting::kScriptPath.setValue(settings, path);
    setting::kScriptArgs.setValue(settings, args);
    // The results are set before QDialog::accept() ends exec(), so they are ready when the caller
    // resumes.
    scriptPath = path.toStdString();
    scriptArgs = args.toStdString();
    QDialog::accept();
}

}  // namespace orb
