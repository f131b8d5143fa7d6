/*
 * Joins the command rows, which hold the fixed data of each type, with makers registered at run
 * time. Creation by type asks the makers first and falls back to a TaskCommand built from the row.
 * Creation by name only picks a type from the rows and then goes the same way, so a maker replaces
 * the command for both. Makers by class are kept in a separate map that neither path reads. One
 * mutex guards both maps, and the rows are read without it.
 */
#include "commands/framework/command_types.h"

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <stdexcept>

#include "commands/framework/command_rows.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "tasks/task.h"
#include "tasks/task_registry.h"

namespace orb {

namespace {

bool inRange(int type) {
    return type >= 0 && type < commandTypeCount();
}

// The makers registered by the libraries above: by type for the factories, by class for the
// interface.
struct CommandMakers {
    std::mutex mutex;
    std::map<int, CommandMaker> makers;
    std::map<std::string, CommandMaker> classes;
};

// Built on the first call, so a library may register from its own static initialisers whatever
// order they run in.
CommandMakers& commandMakers() {
    static CommandMakers makers;
    return makers;
}

// The maker under `key` of one of the makers' maps; empty without one.
template <class Key>
CommandMaker makerIn(const std::map<Key, CommandMaker>& makers, const Key& key) {
    // The result is a copy and the lock ends with this function, so callers run the maker
    // unlocked. A maker may therefore register or create commands itself without a deadlock.
    CommandMakers& all = commandMakers();
    std::lock_guard<std::mutex> lock(all.mutex);
    const auto found = makers.find(key);
    return found != makers.end() ? found->second : CommandMaker();
}

// Puts `maker` under `key` (an empty one removes it).
template <class Key>
void setMakerIn(std::map<Key, CommandMaker>& makers, const Key& key, CommandMaker maker) {
    CommandMakers& all = commandMakers();
    std::lock_guard<std::mutex> lock(all.mutex);
    if (maker) {
        makers[key] = std::move(maker);
    } else {
        makers.erase(key);
    }
}

CommandMaker registeredMaker(int type) {
    return makerIn(commandMakers().makers, type);
}

// The row of a type in range (every such type has one).
const CommandRow& rowOf(int type) {
    // The found row is dereferenced untested, so callers must have passed inRange first;
    // TaskCommand relies on its constructor's test for this.
    return *findCommandRow(type);
}

}  // namespace

int commandTypeCount() {
    static const int count = [] {
        // Starting at -1 makes an empty table count 0 types, so that inRange refuses every number.
        int highest = -1;
        for (const CommandRow& row : commandRows()) {
            highest = std::max(highest, row.type);
        }
        return highest + 1;
    }();
    return count;
}

QString commandTypeTitle(int type) {
    if (!inRange(type) || rowOf(type).batchTitle[0] == '\0') {
        return QString();
    }
    return QCoreApplication::translate("BatchProcessDialog", rowOf(type).batchTitle);
}

std::string commandTypeClassName(int type) {
    return inRange(type) ? rowOf(type).className : std::string();
}

int commandTypeOfClass(const char* className) {
    const CommandRow* row = findCommandRowByClass(className);
    return row != nullptr ? row->type : -1;
}

std::shared_ptr<AbstractCommand> createCommandByType(int type) {
    if (!inRange(type)) {
        return nullptr;
    }
    // The maker comes before the row's factory flag, so a type the table leaves out (44 in the
    // tests) can still be made once registered.
    if (const CommandMaker maker = registeredMaker(type)) {
        return maker();
    }
    if (!rowOf(type).factory) {
        return nullptr;
    }
    return std::make_shared<TaskCommand>(type);
}

bool registerCommandMaker(int type, CommandMaker maker) {
    if (!inRange(type)) {
        return false;
    }
    setMakerIn(commandMakers().makers, type, std::move(maker));
    return true;
}

bool registerCommandClass(const std::string& className, CommandMaker maker) {
    if (findCommandRowByClass(className) == nullptr) {
        return false;
    }
    setMakerIn(commandMakers().classes, className, std::move(maker));
    return true;
}

std::shared_ptr<AbstractCommand> createCommandOfClass(const std::string& className) {
    const CommandMaker maker = makerIn(commandMakers().classes, className);
    return maker ? maker() : nullptr;
}

std::shared_ptr<AbstractCommand> createCommandByName(const std::string& name) {
    // The rows know every job name, so no temporary command is built to learn it. The
    // factories' own classes come first, the one marked first by name before the lowest type;
    // then a class the factories leave out but a library registered (the DEM import).
    const CommandRow* chosen = nullptr;
    // The whole table is scanned, so the choice does not hang on row order while at most one row
    // of a name is marked. "ImportCameras" matches 6 and 43 and the lower type wins;
    // "SelectDensePoints" matches 67 and 68, where the mark on 68 beats the lower number.
    for (const CommandRow& row : commandRows()) {
        if (row.factory && row.type != kNoCommandType && name == row.jobName &&
            (chosen == nullptr || row.firstByName ||
             (!chosen->firstByName && row.type < chosen->type))) {
            chosen = &row;
        }
    }
    if (chosen != nullptr) {
        return createCommandByType(chosen->type);
    }
    for (int type = 0; type < commandTypeCount(); ++type) {
        const CommandRow& row = rowOf(type);
        // Rows without a job name are passed over here, so an empty name can't pick one of them.
        if (!row.factory && row.jobName[0] != '\0' && name == row.jobName &&
            registeredMaker(type)) {
            return createCommandByType(type);
        }
    }
    return nullptr;
}

std::vector<int> creatableCommandTypes() {
    std::vector<int> types;
    for (int type = 0; type < commandTypeCount(); ++type) {
        // A type with both a factory and a maker is listed once. Registering 43 and 44 in the
        // tests raises the list from 62 to 63, since 43 was already there.
        if (rowOf(type).factory || registeredMaker(type)) {
            types.push_back(type);
        }
    }
    return types;
}

TaskCommand::TaskCommand(int type) : type_(type) {
    if (!inRange(type)) {
        throw std::out_of_range("Command type out of range");
    }
    // Tasks are made once, here; a task registered later does not reach a command that already
    // exists. A null entry ends a list shorter than the row's array.
    for (const char* taskName : rowOf(type).tasks) {
        if (taskName == nullptr) {
            break;
        }
        std::shared_ptr<AbstractTask> made = createTask(taskName);
        if (!made) {
            // A task of a library not registered yet: the command has no task to run.
            tasks_.clear();
            break;
        }
        tasks_.push_back(std::move(made));
    }
}

// The first task decides for the whole chain; a command without tasks counts as a chunk command.
int TaskCommand::scope() const {
    const AbstractTask* t = task();
    return t != nullptr && t->scope() == DocumentScope ? DocumentCommand : ChunkCommand;
}

std::string TaskCommand::name() const {
    return rowOf(type_).jobName;
}

// The pointers stay owned by tasks_, so they are valid only as long as the command lives.
std::vector<AbstractTask*> TaskCommand::followingTasks() {
    std::vector<AbstractTask*> following;
    for (std::size_t i = 1; i < tasks_.size(); ++i) {
        following.push_back(tasks_[i].get());
    }
    return following;
}

bool TaskCommand::isProcessed(const std::shared_ptr<Chunk>& chunk) const {
    const AbstractTask* first = task();
    if (first == nullptr || !chunk) {
        return false;
    }
    // The last task of the chain names the product to look for. The test above has already turned
    // away a command without tasks, for which back() would be undefined.
    const std::string last = tasks_.back()->name();
    bool (Frame::*has)() const = nullptr;
    if (last == "BuildDenseCloud") {
        has = &Frame::hasDenseCloud;
    } else if (last == "BuildModel") {
        has = &Frame::hasModel;
    } else if (last == "BuildTiledModel") {
        has = &Frame::hasTiledModel;
    } else if (last == "BuildDem") {
        has = &Frame::hasElevation;
    } else if (last == "BuildOrthomosaic") {
        has = &Frame::hasOrthomosaic;
    } else if (last == "BuildContours") {
        has = &Frame::hasContours;
    } else if (last == "TriangulatePoints") {
        has = &Frame::hasPointCloud;
    } else {
        return false;
    }
    const std::vector<std::shared_ptr<Frame>> frames = chunk->framesNoLoad();
    // Without this test a chunk with no frames would pass the loop below and count as processed.
    if (frames.empty()) {
        return false;
    }
    for (const std::shared_ptr<Frame>& frame : frames) {
        if (!((*frame).*has)()) {
            return false;
        }
    }
    return true;
}

bool TaskCommand::isApplicableTo(const std::shared_ptr<Chunk>& chunk) const {
    const AbstractTask* first = task();
    // The base rule can only narrow the answer: when it refuses, the task is not asked, and
    // without tasks it alone decides.
    if (!AbstractCommand::isApplicableTo(chunk) || first == nullptr) {
        return AbstractCommand::isApplicableTo(chunk);
    }
    return first->scope() == DocumentScope || first->isApplicableToChunk(chunk);
}

bool TaskCommand::supportsNetwork(const std::shared_ptr<Workspace>&) const {
    return !rowOf(type_).localOnly && !tasks_.empty();
}

}  // namespace orb
