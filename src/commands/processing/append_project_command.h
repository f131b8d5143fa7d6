#pragma once

// "Append..." (type 4; never a batch job): opens another project file into a document of its
// own (an XML project after the processing server's batch of it has ended, as opening one does:
// awaitProjectProcessing; a refused wait appends nothing), lets the user pick some of its chunks
// (the dialog, through the seam, fills `chunkKeys`; headless and left empty: every chunk) and adds
// copies of them, with their data, to the current document under new keys. The other project's
// files are only read.
//
// All or nothing: when one chunk cannot be copied, the copies this run had already added are
// taken out again, so the current document is left as it was ("Can't append chunks").
//
// Threads: the interface thread; the load and the append on the runner's worker. Fails: the
// loader's errors ("Invalid project file", ...) and the abort, the document unchanged.

#include <set>
#include <string>

#include "commands/processing/processing_command.h"
#include "tasks/editing_tasks.h"

namespace orb {

class CommandAppendProject : public ProcessingCommand<TaskLoadProject> {
  public:
    std::set<std::int32_t> chunkKeys;  // of the other project; empty: every chunk

    CommandAppendProject() = default;
    // The project to append (backslashes become "/").
    explicit CommandAppendProject(const std::string& path);

    int type() const override { return 4; }
    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }
    // "Path", chosen with an open-file dialog.
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;
    bool configureDocument(const std::shared_ptr<Workspace>& document) override;
    // Load, choose (CommandDialogs::configureDocument with the other document), append.
    bool runLocalDocument(const std::shared_ptr<Workspace>& document) override;

  private:
    CommandProperty path_;
};

}  // namespace orb
