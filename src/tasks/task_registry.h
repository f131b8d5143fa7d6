#pragma once

// Tasks by name: the one table of every task name with its type number (its position in the
// byte-wise order of the names), the titles the interface shows it under in network batches and,
// for the tasks that exist, the constructor. A processing node creates the task a network request
// names here, then loads its parameters.

#include <memory>
#include <string>
#include <vector>

#include "tasks/task.h"

namespace orb {

// What makes a task: a new default-constructed task of one class.
using TaskMaker = std::shared_ptr<AbstractTask> (*)();

// Gives a name of the table whose task is built in a library above this one (the export tasks)
// its maker, so that createTask makes it from then on. The name keeps its type number.
// Fails: false, nothing changed, for a null maker, a name not in the table, or a name that has a
// maker already (built in or registered before). Threads: any thread; registrations and
// createTask are serialised.
[[nodiscard]] bool registerTaskMaker(const std::string& name, TaskMaker maker);

// A new default-constructed task of that exact name (case-sensitive, no trimming, no alias); an
// empty pointer for a name not in the table or a task not built yet. Never throws except
// std::bad_alloc.
std::shared_ptr<AbstractTask> createTask(const std::string& name);

// Why a processing node would refuse a task of that name and parameters before it runs, or run it
// without what it was asked: "unknown task name '<name>'" for a name not in the table, "task
// '<name>': Invalid parameter \"<key>\": the task has no parameter of that name" for a key the
// task does not read (a misspelling its loading would ignore), "task '<name>': <why>" when the
// parameters fail the task's own loading (a wrong type, a value out of its range, a format its
// path denies) or leave it without what no run can do without ("task 'RunScript': Invalid
// parameter \"path\": missing" for a path empty or blank, AbstractTask::checkNeededParams).
// Empty when the task would be taken, and for a name whose task this program does not build (the
// nodes' program decides). Asked before a batch is sent and when a server takes
// it, so that a task every node would fail is refused once, not retried on each in turn.
std::string taskRefusal(const std::string& name, const ParamMap& params);

// Every task name in type-number order (the position is the type number).
const std::vector<std::string>& taskNames();

// The names createTask can create.
std::vector<std::string> creatableTaskNames();

// The titles a task of a network batch is shown under, as translation source texts: `main` in
// the context "BatchProcessDialog" (the desktop program's network progress), `monitor` in the
// context "Monitor" (the monitor's batch list and details). Null where that program has none and
// shows the name itself: the desktop program titles every task but "AddPhotos".
struct TaskTitles {
    const char* main = nullptr;
    const char* monitor = nullptr;
};
// The titles of a name of the table (case-sensitive); both null for any other name.
TaskTitles taskTitles(const std::string& name);

}  // namespace orb
