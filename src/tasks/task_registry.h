#pragma once

// Tasks by name: the one table of every task name with its type number (its position in the
// byte-wise order of the names) and, for the tasks that exist, the constructor. A processing node
// creates the task a network request names here, then loads its parameters.

#include <memory>
#include <string>
#include <vector>

#include "tasks/task.h"

namespace orb {

// A new default-constructed task of that exact name (case-sensitive, no trimming, no alias); an
// empty pointer for a name not in the table or a task not built yet. Never throws except
// std::bad_alloc.
std::shared_ptr<AbstractTask> createTask(const std::string& name);

// Every task name in type-number order (the position is the type number).
const std::vector<std::string>& taskNames();

// The names createTask can create.
std::vector<std::string> creatableTaskNames();

}  // namespace orb
