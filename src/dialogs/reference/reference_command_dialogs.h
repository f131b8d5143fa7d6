#pragma once

// The command dialogs of this library behind the command framework's dialog seam:
// ReferenceCommandDialogs answers CommandDialogs::configureChunk for Check Image Paths
// (CheckImagePathsDialog: its camera choice and frames), running the dialog modally over the
// main window. Every other command and every other question of the seam
// goes to the dialogs it wraps, so the dispatchers of several dialog libraries chain.
//
// installReferenceDialogs (reference_dialog_hooks.h) installs it over the dialogs in place.
//
// Owns: a share of the wrapped dialogs. Borrows: the main window (watched: gone means the
// active window, or no parent). Threads: the interface thread. Fails: a cancelled dialog makes
// configureChunk false and leaves the command as it was.

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

#include "commands/framework/abstract_command.h"

namespace orb {

class ReferenceCommandDialogs : public CommandDialogs {
  public:
    // `next` answers what these dialogs do not (null: the headless defaults); `parent` is the
    // dialogs' parent (null: the application's active window).
    ReferenceCommandDialogs(std::shared_ptr<CommandDialogs> next, QWidget* parent);

    bool configureChunk(AbstractCommand& command, const std::shared_ptr<Chunk>& chunk) override;
    bool configureDocument(AbstractCommand& command,
                           const std::shared_ptr<Workspace>& workspace) override;
    Answer ask(const std::string& question, bool withNo) override;
    void showError(const std::string& message) override;
    bool confirmScript(const std::string& path) override;

  private:
    QWidget* parentWindow() const;

    std::shared_ptr<CommandDialogs> next_;
    QPointer<QWidget> parent_;
};

}  // namespace orb
