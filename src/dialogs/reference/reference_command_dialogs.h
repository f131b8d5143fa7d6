#pragma once

// The command dialogs of this library behind the command framework's dialog seam:
// ReferenceCommandDialogs is the layer (command_dialog_layer.h) of the dialogs of Check Image
// Paths (CheckImagePathsDialog: its camera choice and frames) and of File > Append
// (AppendProjectDialog: which chunks of the project read are appended), run modally over the
// main window.
// Every other command and every other question of the seam goes to the dialogs it wraps, so the
// layers of several dialog libraries chain.
//
// installReferenceDialogs (reference_dialog_hooks.h) installs it over the dialogs in place.
//
// Owns: a share of the wrapped dialogs. Borrows: the main window (watched: gone means the
// active window, or no parent). Threads: the interface thread. Fails: a cancelled dialog makes
// configureChunk or configureDocument false and leaves the command as it was; without a chunk
// (or a project read) it is false.

#include <QPointer>
#include <QWidget>

#include <memory>

#include "commands/framework/command_dialog_layer.h"

namespace orb {

class ReferenceCommandDialogs : public CommandDialogLayer {
  public:
    // `next` answers what these dialogs do not (null: the headless defaults); `parent` is the
    // dialogs' parent (null: the application's active window).
    ReferenceCommandDialogs(std::shared_ptr<CommandDialogs> next, QWidget* parent);
};

}  // namespace orb
