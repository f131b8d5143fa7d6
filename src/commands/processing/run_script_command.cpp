#include "commands/processing/run_script_command.h"

#include <QCoreApplication>
#include <stdexcept>

#include "commands/framework/interface_thread_call.h"
#include "foundation/progress.h"
#include "tasks/network_base_path.h"

namespace orb {

namespace {

class QuietProgress : public ProgressCallback {
  public:
    void setProgress(double) const override {}
};

}  // namespace

std::vector<CommandProperty*> CommandRunScript::properties() {
    path_.setName(QCoreApplication::translate("BatchJobDialog", "Path"));
    path_.setOpenFile(QString(), "Python Scripts (*.py);;All Files (*.*)");
    path_.setValue(QString::fromStdString(task_.path));
    args_.setName(QCoreApplication::translate("RunScriptDialog", "Arguments"));
    args_.setValue(QString::fromStdString(task_.args));
    return {&path_, &args_};
}

void CommandRunScript::applyProperties() {
    const std::string before = task_.path;
    task_.path = path_.value.toString().toStdString();
    task_.args = args_.value.toString().toStdString();
    // The batch job dialog is the only caller: a path set there is the user's choice; one kept
    // as a batch file gave it is not.
    if (task_.path != before && !task_.path.empty()) {
        chosen_ = true;
        chosenPath_ = task_.path;
    }
}

bool CommandRunScript::configureDocument(const std::shared_ptr<Workspace>& document) {
    if (!AbstractCommand::configureDocument(document) || task_.path.empty()) {
        return false;
    }
    chosen_ = true;
    chosenPath_ = task_.path;
    return true;
}

bool CommandRunScript::confirmScript() {
    if (chosen_ && chosenPath_ == task_.path) {
        return true;
    }
    if (!commandDialogs().confirmScript(task_.path)) {
        return false;
    }
    chosen_ = true;
    chosenPath_ = task_.path;
    return true;
}

void CommandRunScript::requireConfirmed() {
    if (!confirmScript()) {
        throw std::runtime_error("Script not confirmed: " + task_.path);
    }
}

bool CommandRunScript::runLocalDocument(const std::shared_ptr<Workspace>& document) {
    try {
        requireConfirmed();
        task_.applyToDocument(document, QuietProgress());
    } catch (const std::exception& e) {
        commandDialogs().showFailure(e);
        return false;
    }
    return true;
}

void CommandRunScript::processDocument(const std::shared_ptr<Workspace>& document,
                                       const ProgressCallback& progress) {
    // The batch's thread waits while the interface thread asks and runs the script there, where
    // the interpreter lock is held and a script's dialogs can open; the batch's progress is not
    // reported to from that thread (a paused batch would stop the interface).
    callOnInterfaceThread(
        [&] {
            requireConfirmed();
            task_.applyToDocument(document, QuietProgress());
        },
        progress);
}

bool CommandRunScript::createDocumentTasks(std::vector<NetworkTask>& tasks,
                                           const std::shared_ptr<Workspace>& document) {
    if (networkBasePath().empty()) {
        throw std::runtime_error("Scripts run over the network only from inside the network root");
    }
    requireConfirmed();
    return AbstractCommand::createDocumentTasks(tasks, document);
}

}  // namespace orb
