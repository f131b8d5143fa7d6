// The workspace tree's command entries: the command rows' tree entries, their actions (texts,
// tips and icons from the rows), their places in the context menus, enabled by the commands' own
// tests, and their launch on the right-clicked chunk.

#include <QMenu>

#include <set>

#include "commands/framework/command_rows.h"
#include "commands/framework/command_types.h"
#include "document/model/chunk.h"
#include "foundation/log.h"
#include "gui/panes/workspace_action_sets.h"
#include "gui/panes/workspace_tree.h"

namespace orb {

void TreeWorkspace::createCommandActions() {
    std::set<QAction*> connected;
    for (const CommandRow& row : commandRows()) {
        for (const CommandTreeEntry& entry : row.tree) {
            WorkspaceActionSet* set = actionSet(entry.set);
            if (set == nullptr) {
                logErr() << "no action set " << entry.set << " for " << row.className << std::endl;
                continue;
            }
            const std::string text = entry.shownText(row);
            set->addEntry(text);
            // Entries of several menus may share one action (and so one preset).
            QAction* action = set->action(text);
            if (connected.insert(action).second) {
                connect(action, &QAction::triggered, this,
                        [this, &row, &entry] { launch(row, entry); });
            }
        }
    }
}

void TreeWorkspace::addCommands(QMenu& menu, const char* place, bool offered) {
    const auto chunk = contextChunk_.lock();
    for (const CommandRow& row : commandRows()) {
        for (const CommandTreeEntry& entry : row.tree) {
            if (std::string(place) != entry.menu) {
                continue;
            }
            QAction* action = act(entry.set, entry.shownText(row));
            action->setEnabled(offered && rowDialogReady(row) && rowCommandApplies(row, chunk));
            menu.addAction(action);
        }
    }
}

void TreeWorkspace::launch(const CommandRow& row, const CommandTreeEntry& entry) {
    auto chunk = contextChunk_.lock();
    if (!chunk) {
        return;
    }
    const std::shared_ptr<AbstractCommand> command = createOfferedCommand(row);
    if (!command) {
        return;
    }
    // The command shows its own errors; a preset that fails is one of them.
    if (!runCommandGuarded([&] {
            applyTreePreset(entry.preset, *command, *chunk);
            return true;
        })) {
        return;
    }
    // The command reports its outcome.
    if (command->scope() == DocumentCommand) {
        (void)command->executeDocument(workspaceOf(chunk));
    } else {
        (void)command->executeChunk(chunk);
    }
}

}  // namespace orb
