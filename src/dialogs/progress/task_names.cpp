#include "dialogs/progress/task_names.h"

#include <QCoreApplication>

#include "tasks/task_registry.h"

namespace orb {

namespace {

// Each name of the task table with the title `pick` chooses, translated in `context`.
TaskNameTable translatedTitles(const char* context, const char* TaskTitles::*pick) {
    TaskNameTable table;
    for (const std::string& name : taskNames()) {
        if (const char* title = taskTitles(name).*pick) {
            table[name] = QCoreApplication::translate(context, title);
        }
    }
    return table;
}

}  // namespace

TaskNameTable mainTaskNames() {
    return translatedTitles("BatchProcessDialog", &TaskTitles::main);
}

TaskNameTable monitorTaskNames() {
    return translatedTitles("Monitor", &TaskTitles::monitor);
}

QString lookupTaskName(const TaskNameTable& table, const std::string& name) {
    const auto it = table.find(name);
    return it != table.end() ? it->second : QString();
}

}  // namespace orb
