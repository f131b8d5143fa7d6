#pragma once

// Command types, titles and the two factories. Every command class has a type number (0 to 74,
// the batch editor's kind of job), a job name (the name in batch job files) and a display title
// (context "BatchProcessDialog"). The one table of command_types.cpp joins them with the task
// each command wraps; adding a command is one row there.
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

constexpr int kCommandTypeCount = 75;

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

// The translated title; empty for a type without one or outside 0 to 74.
QString commandTypeTitle(int type);
// The command class's name ("CommandAlignCameras"); empty outside 0 to 74.
std::string commandTypeClassName(int type);
// A new command of the type in its fresh state; empty for a type the factories do not make.
std::shared_ptr<AbstractCommand> createCommandByType(int type);
// A new command of the first class of the search order whose job name equals `name` byte for
// byte; empty when none does.
std::shared_ptr<AbstractCommand> createCommandByName(const std::string& name);
// The types the factories make, in type order.
std::vector<int> creatableCommandTypes();

// Makes a command of one class in its fresh state.
using CommandMaker = std::function<std::shared_ptr<AbstractCommand>()>;
// Lets a higher library's class make `type` instead of the table's generic TaskCommand (the
// libraries of the commands register theirs at start-up); an empty maker restores the generic
// one. Only types the factories make are taken. Threads: any; serialised with the factories.
// Fails: false for a type outside 0 to 74 or one the factories do not make.
bool registerCommandMaker(int type, CommandMaker maker);

// A command that wraps tasks made by name: the command classes of the table. The first task
// defines the parameters; the following ones run after it with their defaults.
class TaskCommand : public AbstractCommand {
  public:
    // A command of the table's row `type`. Fails: std::out_of_range for a type outside 0 to 74.
    explicit TaskCommand(int type);

    int type() const override { return type_; }
    int scope() const override;
    std::string name() const override;
    using AbstractCommand::task;
    AbstractTask* task() override { return tasks_.empty() ? nullptr : tasks_.front().get(); }
    std::vector<AbstractTask*> followingTasks() override;
    bool supportsNetwork(const std::shared_ptr<Workspace>& workspace) const override;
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
