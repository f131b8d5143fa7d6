#pragma once

// "Align Chunks" (type 1, job "AlignChunks"): brings chunks of the document into the frame of
// a reference chunk. The matching settings are those of Align Photos (kMatchDownscale,
// kMatchPointLimit, kMatchSelectPairs of processing_settings.h); the pair preselection is only on
// or off here, so the stored choice of Align Photos (0 none, 1 generic, 2 reference) is written
// back as 0 when switched off and otherwise kept as it was (1 when it was off), never cut to a
// bool.
//
// Threads: the interface thread, the task on the runner's worker. Fails: configureDocument
// refuses an inapplicable document silently; the task's errors pass (no chunk changed).

#include "commands/processing/processing_command.h"
#include "tasks/document_tasks.h"

namespace orb {

class CommandAlignChunks : public ProcessingCommand<TaskAlignChunks> {
  public:
    int type() const override { return 1; }
    static bool isApplicable(const std::shared_ptr<Workspace>& document);
    bool isApplicableToDocument(const std::shared_ptr<Workspace>& document) const override {
        return isApplicable(document);
    }
    bool configureDocument(const std::shared_ptr<Workspace>& document) override;
    // "General": "Method", "Reference chunk"; "Image Matching": accuracy, point limit, pair
    // preselection, mask constraint.
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;

  private:
    CommandProperty general_, method_, reference_, matching_, accuracy_, points_, pairs_, mask_;
};

}  // namespace orb
