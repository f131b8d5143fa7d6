#pragma once

// "Save Project" (type 66, job "SaveProject"): writes the document as an ORX project (with its
// folder of archives) or an ORZ archive, always locally. The project file and its data are
// written as one transaction (temporary names renamed into place), so a save stopped at any
// moment leaves the old project or the new one. After a save of the whole current document to
// another file the interface is bound to that file: the project is opened from it into a new
// document, which becomes the Scene's; a save onto the document's own path keeps the document
// and tells the interface it was saved. A saved selection of chunks changes nothing else.
//
// Threads: the interface thread; the save on the runner's worker. Fails: the save's errors
// ("Can't save project", the abort) are shown by the framework's guard, nothing rebound; a
// reopening that fails gives false with the old document still current.

#include <set>
#include <string>

#include "commands/processing/processing_command.h"
#include "tasks/editing_tasks.h"

namespace orb {

class CommandSaveProject : public ProcessingCommand<TaskSaveProject> {
  public:
    CommandSaveProject() = default;
    // Save, Save As, Save Selection: the target (backslashes become "/"), the format version
    // ("" the current one), the chunks (empty: all), and whether the user agreed to lose what an
    // archive has no place for (then left out and logged; otherwise the save is refused).
    CommandSaveProject(const std::string& path, const std::string& version,
                       const std::set<std::int32_t>& chunkKeys, bool lossesAccepted = false);

    int type() const override { return 66; }
    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }
    // "Path", chosen with a save-file dialog.
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;
    // No dialog: kProjectCompression and kProjectAbsolutePaths into the task.
    bool configureDocument(const std::shared_ptr<Workspace>& document) override;
    bool runLocalDocument(const std::shared_ptr<Workspace>& document) override;

  protected:
    // The task keeps no parameters of its own: the job's "path" is the command's, so a batch
    // file keeps the project it writes (as Load Project keeps the one it opens). A "path" that is
    // no text, holds more than one path or lies outside a confined root is refused
    // (task_parameter_error), the command unchanged.
    void visitOwnParams(ParamVisitor& visitor) override;

  private:
    CommandProperty path_;
};

}  // namespace orb
