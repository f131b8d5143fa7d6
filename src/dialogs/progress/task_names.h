#pragma once

// Display titles of the tasks of network batches: a batch names its tasks by their factory names
// ("AlignCameras"), and the interface shows them under a title ("Align Photos"). Two tables of
// the titles the task table declares beside each name (taskTitles, tasks/task_registry.h): the
// desktop program's (54 names, titles in the context "BatchProcessDialog") and the monitor's (55
// names: also "AddPhotos", and "Import Dem"; titles in the context "Monitor").
//
// Conventions: names are compared byte by byte (case-sensitive). Titles are translated when the
// table is filled, so they follow the translation loaded at that moment.
// Threads: the fill functions return fresh maps; no shared state. Fails: never; an unknown or
// empty name looks up as an empty title, and callers show the name itself in its place.

#include <QString>

#include <map>
#include <string>

namespace orb {

using TaskNameTable = std::map<std::string, QString>;

// The desktop program's table (the network progress dialog's task rows).
TaskNameTable mainTaskNames();
// The monitor program's table (its batch list and batch details dialog).
TaskNameTable monitorTaskNames();

// The title stored for `name`, or an empty text.
QString lookupTaskName(const TaskNameTable& table, const std::string& name);

}  // namespace orb
