#pragma once

// The export commands by type: registerExportCommands() gives the framework's command factories
// (commands/framework/command_types.h) the makers of every export command class of this library
// (types 22 to 42), so that createCommandByType(30) and createCommandByName("ExportModel") make
// a CommandExportModel instead of the table's plain task command. It also registers the export
// tasks (registerExportTasks), which the commands embed. A program or test that builds commands
// calls it once at start-up.
//
// Threads: any thread; later calls register the same makers again. Fails: never.

namespace orb {

void registerExportCommands();

}  // namespace orb
