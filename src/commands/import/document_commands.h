#pragma once

// The two document commands of this library: CommandLoadProject opens a project file into a
// document (TaskLoadProject), CommandMergeChunks merges chunks of it into a new one
// (TaskMergeChunks; its dialog, through the dialog seam, fills `mergeTask.chunks` and the three
// options).
//
// Load project: the path constructor turns every "\" into "/". An XML project (".orx", any case)
// empties the document first, binds it to the path and waits for the network processing of the
// project (awaitProjectProcessing of commands/framework/abstract_command.h, through the installed
// ProjectNetworkWait, none by default); a refused wait leaves the document empty and the command
// false. Any other file goes straight to the task. A batch job runs the task alone (no clearing,
// no wait).
//
// Threads: the configuration and the run's preparation on the interface thread, the tasks on the
// job thread. Fails: the tasks' errors pass on ("Invalid project file", "Empty chunk list", ...).

#include <memory>
#include <string>

#include "commands/framework/abstract_command.h"
#include "commands/framework/command_property.h"
#include "tasks/editing_tasks.h"

namespace orb {

// The project filters: "Orbisculp Project (*.orx)" then "Orbisculp Archive (*.orz)".
QString projectFileFilter();

class CommandLoadProject : public AbstractCommand {
  public:
    CommandLoadProject() = default;
    explicit CommandLoadProject(const std::string& path);

    int type() const override { return 52; }
    int scope() const override { return DocumentCommand; }
    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }
    using AbstractCommand::task;
    AbstractTask* task() override { return &loadTask; }
    // "Path".
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;
    bool configureDocument(const std::shared_ptr<Workspace>&) override { return true; }
    bool runLocalDocument(const std::shared_ptr<Workspace>& workspace) override;

    TaskLoadProject loadTask;

  protected:
    // The task keeps no parameters of its own: the job's "path" is the command's, so a batch
    // file keeps the project it opens. A "path" that is no text, holds more than one path or
    // lies outside a confined root is refused (task_parameter_error), the command unchanged.
    void visitOwnParams(ParamVisitor& visitor) override;

  private:
    CommandProperty pathProperty_;
};

class CommandMergeChunks : public AbstractCommand {
  public:
    // More than one chunk.
    static bool isApplicable(const std::shared_ptr<Workspace>& workspace);
    bool isApplicableToDocument(const std::shared_ptr<Workspace>& workspace) const override {
        return isApplicable(workspace);
    }

    int type() const override { return 53; }
    int scope() const override { return DocumentCommand; }
    using AbstractCommand::task;
    AbstractTask* task() override { return &mergeTask; }
    // "Merge dense clouds", "Merge models", "Merge markers".
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;
    // Empties `mergeTask.chunks` and runs the dialog; false when not applicable or cancelled,
    // and when the dialog left fewer than two chunks chosen (an empty choice in a batch job
    // means every chunk).
    bool configureDocument(const std::shared_ptr<Workspace>& workspace) override;

    TaskMergeChunks mergeTask;

  private:
    CommandProperty denseProperty_;
    CommandProperty modelsProperty_;
    CommandProperty markersProperty_;
};

}  // namespace orb
