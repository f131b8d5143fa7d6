#pragma once

// What the processing commands share: the base of a command that wraps one task held by value
// (ProcessingCommand<Task>), the refusal of a batch step on a chunk its task cannot work on,
// and the builders of the batch-editable properties.
//
// A ProcessingCommand runs its task through the framework's road (abstract_command.h): the
// configure step tests the task's applicability silently, then asks the dialog seam; the work
// (processChunk) tests it again, since a batch run skips the configure step, and refuses with
// "Operation not applicable" and what the chunk lacks before it changes anything. The frame
// selection is a set of positions in the chunk's frame list; empty means every frame.
//
// Threads: a command is used by one thread at a time (the interface thread, or the runner's
// worker while the interface waits). Fails: as each function says.

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <array>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/framework/abstract_command.h"
#include "commands/framework/command_property.h"
#include "crs/coordinate_system.h"
#include "tasks/task.h"

namespace orb {

class Frame;

// Throws std::runtime_error "Operation not applicable", followed by what the chunk lacks when
// `why` says it (a task's whyNotApplicable): "Operation not applicable: the chunk has no dense
// cloud". A batch's line for the step names the chunk (batchStepFailure).
[[noreturn]] void throwNotApplicable(const std::string& why = std::string());

// True when the chunk has frames and every frame holds what `has` asks (the batch target
// "unprocessed" skips such chunks).
bool everyFrameHas(const std::shared_ptr<Chunk>& chunk, bool (Frame::*has)() const);

// One labelled value of a choice property.
struct PropertyChoice {
    const char* label;  // untranslated, in the context the property names
    int value;
};

// Fills `property` anew: the name translated in `context`, the value, and the choices (cleared
// first, so repeated calls never grow the list).
void fillProperty(CommandProperty& property, const char* context, const char* name,
                  const QVariant& value, std::initializer_list<PropertyChoice> choices = {});
// Fills a group header: its name and its children (the list emptied first).
void fillGroup(CommandProperty& group, const char* context, const char* name,
               std::vector<CommandProperty*> children);

// The properties of a raster region (min x, min y, max x, max y; the empty box: none): the
// flag "Use custom region", true for a valid box (min <= max on both axes), with the four
// bounds as its children (0 without a region). Names in `context`.
void fillRegionProperties(CommandProperty& use, std::array<CommandProperty, 4>& bounds,
                          const char* context, const std::array<double, 4>& region);
// The region the properties give: the four bounds as they stand with the flag set, else the
// empty box.
std::array<double, 4> regionFromProperties(const CommandProperty& use,
                                           const std::array<CommandProperty, 4>& bounds);

// The base of a command around one task of class T held by value.
template <class T>
class ProcessingCommand : public AbstractCommand {
  public:
    T embeddedTask;  // the task the command runs; its defaults are the command's

    using AbstractCommand::task;
    AbstractTask* task() override { return &embeddedTask; }
    int scope() const override {
        return T::kScope == DocumentScope ? DocumentCommand : ChunkCommand;
    }
    std::set<std::uint64_t> framePositions() const override { return frames_; }
    // The frame selection the dialog chose (positions; empty: every frame).
    void setFramePositions(std::set<std::uint64_t> positions) { frames_ = std::move(positions); }

    // The task applies to the chunk (the menu action's and the configure step's test).
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return chunk && embeddedTask.isApplicableToChunk(chunk);
    }
    // Refuses an inapplicable chunk, then runs the task (Fails: "Operation not applicable" with
    // what the task says the chunk lacks).
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override {
        if (!isApplicableTo(chunk)) {
            throwNotApplicable(embeddedTask.whyNotApplicable(chunk));
        }
        AbstractCommand::processChunk(chunk, progress);
    }
    // The applicability test, then the command's dialog through the seam.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override {
        return isApplicableTo(chunk) && AbstractCommand::configureChunk(chunk);
    }

  private:
    std::set<std::uint64_t> frames_;
};

}  // namespace orb
