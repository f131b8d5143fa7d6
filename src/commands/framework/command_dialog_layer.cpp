/*
 * Sends a command's configuration to the first listed dialog that has a run for the requested form
 * and handles the command, and passes what no dialog takes down a chain of CommandDialogs.
 * Questions, errors, script confirmations and document saves skip the list and go straight to
 * next_.
 */
#include "commands/framework/command_dialog_layer.h"

namespace orb {

// A null next becomes a plain CommandDialogs, so the forwarding methods can use next_ without a
// check.
CommandDialogLayer::CommandDialogLayer(std::vector<Dialog> dialogs,
                                       std::shared_ptr<CommandDialogs> next)
    : dialogs_(std::move(dialogs)),
      next_(next ? std::move(next) : std::make_shared<CommandDialogs>()) {}

bool CommandDialogLayer::configureChunk(AbstractCommand& command,
                                        const std::shared_ptr<Chunk>& chunk) {
    for (const Dialog& dialog : dialogs_) {
        // The form is tested first: a dialog with an empty chunk run is passed over even if it
        // handles the command, and a later one may still take it.
        if (dialog.onChunk && dialog.handles(command)) {
            return dialog.onChunk(command, chunk);
        }
    }
    return next_->configureChunk(command, chunk);
}

bool CommandDialogLayer::configureDocument(AbstractCommand& command,
                                           const std::shared_ptr<Workspace>& workspace) {
    for (const Dialog& dialog : dialogs_) {
        if (dialog.onDocument && dialog.handles(command)) {
            // This answer is final: after a false, neither later dialogs nor those below are
            // tried.
            return dialog.onDocument(command, workspace);
        }
    }
    return next_->configureDocument(command, workspace);
}

CommandDialogs::Answer CommandDialogLayer::ask(const std::string& question, bool withNo) {
    return next_->ask(question, withNo);
}

void CommandDialogLayer::showError(const std::string& message) {
    next_->showError(message);
}

void CommandDialogLayer::showFailure(const std::exception& failure) {
    next_->showFailure(failure);
}

bool CommandDialogLayer::confirmScript(const std::string& path) {
    return next_->confirmScript(path);
}

std::shared_ptr<Workspace> CommandDialogLayer::saveDocumentAs(
    const std::shared_ptr<Workspace>& workspace) {
    return next_->saveDocumentAs(workspace);
}

void CommandDialogLayer::documentReloaded(const std::shared_ptr<Workspace>& workspace) {
    next_->documentReloaded(workspace);
}

// Ignores the form, so true may rest on a document-only dialog while configureChunk still hands
// the command to next_.
bool CommandDialogLayer::handles(const AbstractCommand& command) const {
    for (const Dialog& dialog : dialogs_) {
        if (dialog.handles(command)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> CommandDialogLayer::dialogNames() const {
    std::vector<std::string> names;
    for (const Dialog& dialog : dialogs_) {
        names.emplace_back(dialog.name);
    }
    return names;
}

}  // namespace orb
