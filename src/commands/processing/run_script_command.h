#pragma once

// Run Script (type 65, job "RunScript", document scope): a Python script file with an argument
// line, through TaskRunScript and the script runner the program installs (tasks/script_runner.h).
// Its dialog (CommandDialogs::configureDocument) sets scriptPath() and arguments(); batch
// properties "Path" (an open-file path) and "Arguments".
//
// A script runs only when the user chose it: a script the dialog accepted, or one the user set
// in the batch job dialog (applyProperties of a changed path), counts as that choice. Any other
// (a path a batch file gave through setParameters) is first asked about with
// CommandDialogs::confirmScript naming the path, once per path; a refusal ends the run with
// "Script not confirmed: <path>" before anything runs. Over the network a script is sent only
// when a network root is set, with its path inside that root (task_parameter_error otherwise),
// so a node never runs a file outside the folder it serves.
//
// Roads: interactively the script runs on the calling (interface) thread with no progress
// dialog, and a failure shows "Can't run script" and gives false. A batch job's processDocument
// hands the question and the script to the interface thread (callOnInterfaceThread) and waits,
// so that the script's dialogs (Orbisculp.app.messageBox, getInt, the file dialogs) and its
// processing calls work as from Tools > Run Script; a stop of the batch before the hand-off
// started withdraws it; a failure throws "Can't run script". Without an application object, or
// with the batch on the interface thread itself, both run on the calling thread; headless the
// question is answered No, so a script the user did not choose never runs there.
//
// Threads: the entries, the question and the script on the interface thread; processDocument on
// any. Fails: as above.

#include <memory>
#include <string>
#include <vector>

#include "commands/framework/abstract_command.h"
#include "commands/framework/command_property.h"
#include "tasks/editing_tasks.h"

namespace orb {

class CommandRunScript : public AbstractCommand {
  public:
    static constexpr int kType = 65;

    int type() const override { return kType; }
    int scope() const override { return DocumentCommand; }
    using AbstractCommand::task;
    AbstractTask* task() override { return &task_; }
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;
    bool configureDocument(const std::shared_ptr<Workspace>& document) override;
    bool runLocalDocument(const std::shared_ptr<Workspace>& document) override;
    void processDocument(const std::shared_ptr<Workspace>& document,
                         const ProgressCallback& progress) override;
    bool createDocumentTasks(std::vector<NetworkTask>& tasks,
                             const std::shared_ptr<Workspace>& document) override;
    // The question for a script the user did not choose (see above); true once chosen.
    bool confirmScript() override;

    std::string& scriptPath() { return task_.path; }
    std::string& arguments() { return task_.args; }

  private:
    // Throws "Script not confirmed: <path>" unless the user chose the script or confirms it.
    void requireConfirmed();

    TaskRunScript task_;
    CommandProperty path_, args_;
    bool chosen_ = false;     // the user chose or confirmed chosenPath_
    std::string chosenPath_;  // the path of that choice: another path is asked about again
};

}  // namespace orb
