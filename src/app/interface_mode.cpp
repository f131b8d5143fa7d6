#include "app/interface_mode.h"

#include <QApplication>
#include <QSettings>
#include <QThread>

#include <iostream>
#include <memory>
#include <optional>

#include "app/application.h"
#include "app/data_folders.h"
#include "app/error_display.h"
#include "app/file_dialogs.h"
#include "app/job_runners.h"
#include "app/main_window.h"
#include "app/py_handler_windowed.h"
#include "app/version.h"
#include "app/window_command_choosers.h"
#include "app/window_dialog_shell.h"
#include "commands/framework/abstract_command.h"
#include "commands/framework/photo_adding.h"
#include "commands/processing/command_choosers.h"
#include "commands/publish/publish_interface.h"
#include "dialogs/export/export_dialogs.h"
#include "dialogs/import/import_dialogs.h"
#include "dialogs/import/reference_import_hooks.h"
#include "dialogs/processing/batch_progress.h"
#include "dialogs/processing/processing_dialogs.h"
#include "dialogs/progress/network_progress_dialog.h"
#include "dialogs/progress/progress_dialog.h"
#include "dialogs/reference/reference_dialog_hooks.h"
#include "dialogs/settings/dialog_shell.h"
#include "dialogs/settings/settings_dialogs.h"
#include "foundation/log.h"
#include "foundation/product_title.h"
#include "foundation/utf8.h"
#include "gui/models/scene.h"
#include "project/loading/workspace.h"
#include "settings/application_settings.h"

namespace orb {

namespace {

// A command's questions and errors as the main window's message boxes.
class WindowCommandDialogs : public CommandDialogs {
  public:
    Answer ask(const std::string& question, bool withNo) override {
        MainWindow* window = mainWindowInstance();
        if (window == nullptr) {
            return Cancel;
        }
        const QMessageBox::StandardButtons buttons =
            withNo ? QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel
                   : QMessageBox::Yes | QMessageBox::Cancel;
        switch (window->messageBoxQuestion(QString::fromStdString(question), buttons)) {
            case QMessageBox::Yes:
                return Yes;
            case QMessageBox::No:
                return No;
            default:
                return Cancel;
        }
    }
    // The document the window shows, read back after a network batch: announced as loaded
    // after the change notifications of the reading (queued before this), so the window holds
    // it unmodified and the views and panes show it afresh.
    void documentReloaded(const std::shared_ptr<Workspace>& workspace) override {
        Scene* scene = Scene::instance();
        if (scene != nullptr && scene->workspace() == workspace) {
            QMetaObject::invokeMethod(scene, &Scene::notifyWorkspaceLoaded, Qt::QueuedConnection);
        }
    }
    void showError(const std::string& message) override {
        if (MainWindow* window = mainWindowInstance()) {
            (void)window->messageBoxWarning(QString::fromStdString(message));
        } else {
            CommandDialogs::showError(message);
        }
    }
    // A script that a batch file names, asked in the window's question box before it runs or is
    // sent, No the default. Asked off the interface thread (where no box may open), the answer
    // is No: the run-script command asks on the interface thread.
    bool confirmScript(const std::string& path) override {
        MainWindow* window = mainWindowInstance();
        QCoreApplication* app = QCoreApplication::instance();
        if (window == nullptr || app == nullptr || QThread::currentThread() != app->thread()) {
            return false;
        }
        const QString text =
            QCoreApplication::translate("Confirmations",
                                        "The batch job file names the script\n%1\nRun it?")
                .arg(QString::fromUtf8(path.c_str()));
        return window->messageBoxQuestion(text, QMessageBox::Yes | QMessageBox::No,
                                          QMessageBox::No) == QMessageBox::Yes;
    }
    // A failed command as every caught failure: the console line and the box of its kind.
    void showFailure(const std::exception& failure) override { orb::showError(failure); }
    // File > Save As of the window, when the document is the one it shows; the save reopens
    // the project into the Scene's new document.
    std::shared_ptr<Workspace> saveDocumentAs(
        const std::shared_ptr<Workspace>& workspace) override {
        MainWindow* window = mainWindowInstance();
        Scene* scene = Scene::instance();
        if (window == nullptr || scene == nullptr || !workspace ||
            scene->workspace() != workspace) {
            return CommandDialogs::saveDocumentAs(workspace);
        }
        return window->onFileSaveAs() ? scene->workspace() : nullptr;
    }
};

}  // namespace

std::shared_ptr<PyHandler> windowedScriptHandler() {
    return std::make_shared<PyHandlerWindowed>();
}

struct WindowInterface::Installed {
    std::shared_ptr<CommandDialogs> previousDialogs;
    WarningBox previousWarningBox;
    ProgressRunner previousRunner;
    BatchRunner previousBatchRunner;
    PhotoFileChooser previousPhotoChooser;
    std::shared_ptr<DialogShell> previousShell;
    std::shared_ptr<CommandChoosers> previousChoosers;
    std::shared_ptr<ReferenceHooks> previousReferenceHooks;
    std::optional<PublishInterface> publishing;
    ProgressDialog::Question previousQuestion;
    NetworkProgressDialog::Question previousNetworkQuestion;
};

WindowInterface::WindowInterface(MainWindow& window) : installed_(std::make_unique<Installed>()) {
    Installed& i = *installed_;
    // Every failure the program catches (error_display.h) ends in the window's warning box.
    i.previousWarningBox = installWarningBox([&window](const std::string& text) {
        (void)window.messageBoxWarning(QString::fromUtf8(text.c_str()));
    });
    // A command's questions and errors as the window's boxes; the dialog libraries wrap them.
    i.previousDialogs = installCommandDialogs(std::make_shared<WindowCommandDialogs>());
    // Cancelling any progress dialog asks as the window asks everything else.
    const auto askCancel = [&window](QWidget*, const QString& text) {
        return window.messageBoxQuestion(text, QMessageBox::Yes | QMessageBox::No,
                                         QMessageBox::No) == QMessageBox::Yes;
    };
    i.previousQuestion = ProgressDialog::setQuestion(askCancel);
    i.previousNetworkQuestion = NetworkProgressDialog::setQuestion(askCancel);
    // Jobs run behind the progress dialog, and the commands whose dialogs exist open them.
    i.previousRunner =
        installProgressRunner([&window](const ResultJob& job, const ProgressObserver& observer) {
            return runResultWithProgressDialog(&window, job, observer);
        });
    (void)installProcessingDialogs(&window);
    // Batch Process runs under its own progress dialog (one row per job, pause, abort).
    i.previousBatchRunner = installBatchProgress(&window);
    (void)installExportCommandDialogs(&window);
    installReferenceDialogs(&window);
    i.previousPhotoChooser = installPhotoFileChooser(photoFileChooser(&window));
    (void)installImportDialogs(&window);
    // Rows of a reference file that match nothing are offered as markers in the window's box.
    i.previousReferenceHooks =
        installReferenceImportHooks([&window](const QString& text, QWidget*) {
            switch (window.messageBoxQuestion(text, QMessageBox::Yes | QMessageBox::YesToAll |
                                                        QMessageBox::No | QMessageBox::NoToAll)) {
                case QMessageBox::Yes:
                    return ReferenceHooks::ListAnswer::Yes;
                case QMessageBox::YesToAll:
                    return ReferenceHooks::ListAnswer::YesToAll;
                case QMessageBox::No:
                    return ReferenceHooks::ListAnswer::No;
                default:
                    return ReferenceHooks::ListAnswer::NoToAll;  // closed: drop the rest
            }
        });
    (void)installSettingsDialogs(&window);
    i.previousShell = installDialogShell(makeWindowDialogShell());
    i.previousChoosers = installCommandChoosers(makeWindowCommandChoosers());
    // Publishing: its dialogs, outcome boxes, network, secret store and upload dialog.
    i.publishing.emplace(&window);
}

WindowInterface::~WindowInterface() {
    Installed& i = *installed_;
    i.publishing.reset();
    (void)installBatchRunner(std::move(i.previousBatchRunner));
    (void)installCommandChoosers(std::move(i.previousChoosers));
    (void)installReferenceHooks(std::move(i.previousReferenceHooks));
    (void)installPhotoFileChooser(std::move(i.previousPhotoChooser));
    (void)installDialogShell(std::move(i.previousShell));
    (void)installCommandDialogs(std::move(i.previousDialogs));
    (void)installProgressRunner(std::move(i.previousRunner));
    (void)installWarningBox(std::move(i.previousWarningBox));
    (void)NetworkProgressDialog::setQuestion(std::move(i.previousNetworkQuestion));
    (void)ProgressDialog::setQuestion(std::move(i.previousQuestion));
}

int runMainWindow(const CommandLineOptions& options) {
    const QString language = setting::kLanguage.value();
    if (!language.isEmpty()) {
        loadTranslations(language);
    }
    int status = 0;
    // Before the window: its Console pane takes the log from then on, and this line is for the
    // terminal.
    logOut() << kProductTitle << " Version: " << longVersionText() << std::endl;
    auto* app = dynamic_cast<Application*>(QCoreApplication::instance());
    {
        MainWindow window;
        const WindowInterface plugged(window);
        // The operating system's request to open a document: as File > Open does after its dialog.
        if (app != nullptr) {
            app->openDocument = [&window](const QString& path) {
                if (window.maybeSave()) {
                    (void)window.openProject(path);
                }
            };
        }
        window.show();
        runStartupScripts();
        if (!window.isVisible()) {
            // A start-up script quit: nothing more is opened or asked.
            if (app != nullptr) {
                app->openDocument = nullptr;
            }
            return 0;
        }
        if (Scene* scene = Scene::instance()) {
            scene->setWorkspace(std::make_shared<Workspace>());
        }
        QCoreApplication::processEvents();
        if (!options.projectPath.empty()) {
            std::string path = utf8::canonicalPath(options.projectPath);
            if (path.empty()) {
                path = options.projectPath;
            }
            (void)window.openProject(QString::fromUtf8(path.c_str()));
        }
        if (window.isVisible()) {
            status = QApplication::exec();
        }
        if (app != nullptr) {
            app->openDocument = nullptr;
        }
    }
    return status;
}

}  // namespace orb
