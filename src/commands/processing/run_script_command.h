#pragma once

// Run Script (type 65, job "RunScript", document scope): a Python script file with an argument
// line, through TaskRunScript and the script runner the program installs (tasks/script_runner.h).
// Its dialog (CommandDialogs::configureDocument) sets scriptPath() and arguments(); batch
// properties "Path" (an open-file path) and "Arguments".
//
// A script runs only when the user chose it: an accepted dialog counts as that choice; any other
// run (a batch job, a network submission) first asks CommandDialogs::confirmScript with the path,
// and a refusal ends it with "Script not confirmed: <path>" before anything runs. Over the
// network a script is sent only when a network root is set, with its path inside that root
// (task_parameter_error otherwise), so a node never runs a file outside the folder it serves.
//
// Roads: interactively the script runs on the calling (interface) thread with no progress
// dialog, and a failure shows "Can't run script" and gives false; a batch job's processDocument
// runs it on the batch thread (the runner takes the interpreter's lock) and throws "Can't run
// script" on failure.
//
// Threads: as above; confirmScript may be asked from the batch thread. Fails: as above.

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

    std::string& scriptPath() { return task_.path; }
    std::string& arguments() { return task_.args; }

  private:
    // Throws "Script not confirmed" unless the user chose the script.
    void requireConfirmed();

    TaskRunScript task_;
    CommandProperty path_, args_;
    bool chosen_ = false;  // the script the dialog accepted, or one confirmed since
    std::string chosenPath_;
};

}  // namespace orb
