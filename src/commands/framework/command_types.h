#pragma once

// Command types, titles and the factories. Every batch job class has a type number (from 0 to
// commandTypeCount() - 1 without gaps: the batch editor's kind of job), a job name (the name in
// batch job files) and a display title (context "BatchProcessDialog"); its command row
// (command_rows.h) joins them with the tasks the command wraps, so adding a command is one row
// there and, for a class of its own, one maker.
//
// Job names are shared by some classes (types 6 and 43 "ImportCameras", 67 and 68
// "SelectDensePoints", 4 and 52 "LoadProject"); createCommandByName then gives the first of the
// search order, which is why batch files also carry the type (batch_list.h).
//
// Threads: the factories keep no state; any thread. Fails: an empty pointer for a type or name
// without a class; std::bad_alloc passes.

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/framework/abstract_command.h"

namespace orb {

// One more than the highest type number of the command rows (75 today); a new type takes the
// next number.
int commandTypeCount();

// Type numbers of the commands the framework's own code refers to.
enum CommandType : int {
    CommandTypeAlignPhotos = 2,
    CommandTypeBatchImportCameras = 6,
    CommandTypeBuildDenseCloud = 9,
    CommandTypeBuildPoints = 12,
    CommandTypeImportCameras = 43,
    CommandTypeLoadProject = 52,
    CommandTypeRunScript = 65,
    CommandTypeSaveProject = 66,
    CommandTypeSelectPointsMasks = 67,
    CommandTypeSelectPointsColor = 68,
};

// The translated title; empty for a type without one or outside the types.
QString commandTypeTitle(int type);
// The command class's name ("CommandAlignCameras"); empty outside the types.
std::string commandTypeClassName(int type);
// A new command of the type in its fresh state; empty for a type the factories do not make.
// A type with a registered maker gets the maker's command, any other the table's TaskCommand.
std::shared_ptr<AbstractCommand> createCommandByType(int type);

// Makes a command class of a higher library in its fresh state.
using CommandMaker = std::function<std::shared_ptr<AbstractCommand>()>;
// The seam through which the libraries of the command classes put them into both factories at
// start-up: from then on `type` is made by `maker` (also by name, when the type has a job name,
// at its place in the search order). Re-registering replaces; an empty maker removes. False for a
// type outside the types. Threads: serialised; register before the factories are used.
bool registerCommandMaker(int type, CommandMaker maker);
// The type of a command class ("CommandBuildDem"); -1 when no row has that class or its row has
// no type.
int commandTypeOfClass(const char* className);
// A new command of the first class of the search order whose job name equals `name` byte for
// byte (the factories' own classes in type order, a row marked firstByName before the others of
// its name; then the classes only a registered maker makes); empty when none does.
std::shared_ptr<AbstractCommand> createCommandByName(const std::string& name);
// The types the factories make, in type order.
std::vector<int> creatableCommandTypes();

// The seam through which a library gives the interface the commands of its classes that are no
// batch jobs, or are made by the interface otherwise than the factories make them (smoothing,
// splitting a chunk, publishing, Batch Process): createRowCommand (command_rows.h) makes them by
// the row's class. The factories never use these makers. Re-registering replaces; an empty maker
// removes. False for a class no row names. Threads: serialised.
bool registerCommandClass(const std::string& className, CommandMaker maker);
// A new command of the class by its registered maker; empty without one.
std::shared_ptr<AbstractCommand> createCommandOfClass(const std::string& className);

// A command that wraps tasks made by name: the command classes of the rows. The first task runs
// first, the following ones after it on the same chunk.
class TaskCommand : public AbstractCommand {
  public:
    // A command of the row of `type`. Fails: std::out_of_range for a type outside the types.
    explicit TaskCommand(int type);

    int type() const override { return type_; }
    int scope() const override;
    std::string name() const override;
    using AbstractCommand::task;
    AbstractTask* task() override { return tasks_.empty() ? nullptr : tasks_.front().get(); }
    // Every wrapped task after the first: the job's parameters are those of all of them
    // (AbstractCommand::visitParams).
    std::vector<AbstractTask*> followingTasks() override;
    bool supportsNetwork(const std::shared_ptr<Workspace>& workspace) const override;
    // The first task's own test on the chunk (a task of the document: a chunk is given), so that
    // a row's generic command is offered where its task can run.
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override;
    // True when every frame the job would run on already holds the product of its build step
    // (dense cloud, mesh, tiled model, DEM, orthomosaic, contours, tie points of Build
    // Points); false for the
    // other jobs, which batch target "unprocessed" therefore runs like "all".
    bool isProcessed(const std::shared_ptr<Chunk>& chunk) const override;
    std::set<std::uint64_t> framePositions() const override { return framePositions_; }
    void setFramePositions(std::set<std::uint64_t> positions) {
        framePositions_ = std::move(positions);
    }

  private:
    int type_;
    std::vector<std::shared_ptr<AbstractTask>> tasks_;
    std::set<std::uint64_t> framePositions_;
};

}  // namespace orb
