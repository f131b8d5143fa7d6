/*
 * Puts two modal dialogs in front of their commands. Each run function fills a dialog, runs it and
 * copies the choices into the command only on acceptance, so a cancelled dialog leaves the command
 * unchanged. The constructor ties each function to its command type and passes the wrapped dialogs
 * on to the base layer.
 */
#include "dialogs/reference/reference_command_dialogs.h"

#include <QApplication>

#include "commands/processing/append_project_command.h"
#include "commands/processing/check_image_paths_command.h"
#include "dialogs/reference/append_project_dialog.h"
#include "dialogs/reference/check_image_paths_dialog.h"
#include "document/model/chunk.h"
#include "project/loading/workspace.h"

namespace orb {

namespace {

// The window given, else the application's active window.
QWidget* windowOr(const QPointer<QWidget>& parent) {
    // The guarded pointer turns null when its widget is destroyed, so a main window that has gone
    // falls through to the active one. That may be null too, and the dialog then has no parent.
    return parent ? parent.data() : QApplication::activeWindow();
}

bool runCheckImagePaths(QWidget* parent, CommandCheckImagePaths& check,
                        const std::shared_ptr<Chunk>& chunk) {
    if (!chunk) {
        return false;
    }
    CheckImagePathsDialog dialog(parent);
    // The dialog gets a plain pointer; the caller's shared pointer keeps the chunk alive while the
    // dialog runs.
    dialog.chunk = chunk.get();
    dialog.hasSelectedCameras = check.hasSelection();
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    check.cameraChoice = dialog.applyTo;
    check.framesChosen = dialog.frames;
    return true;
}

// `other` is the project read for appending, not the open document: its chunks are offered.
bool runAppendProject(QWidget* parent, CommandAppendProject& append,
                      const std::shared_ptr<Workspace>& other) {
    if (!other) {
        return false;
    }
    AppendProjectDialog dialog(parent);
    dialog.workspace = other.get();
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // Keys from an earlier configuration are dropped, so that only the chunks chosen now are
    // appended.
    append.chunkKeys.clear();
    for (const std::uint32_t key : dialog.chunkKeys) {
        append.chunkKeys.insert(static_cast<std::int32_t>(key));
    }
    return true;
}

}  // namespace

// The lambdas outlive this call and perhaps the window, so they hold a guarded pointer and resolve
// the parent each time a dialog opens.
ReferenceCommandDialogs::ReferenceCommandDialogs(std::shared_ptr<CommandDialogs> next,
                                                 QWidget* parent)
    : CommandDialogLayer(
          {chunkDialogOf<CommandCheckImagePaths>(
               "CheckImagePathsDialog",
               [parent = QPointer<QWidget>(parent)](CommandCheckImagePaths& check,
                                                    const std::shared_ptr<Chunk>& chunk) {
                   return runCheckImagePaths(windowOr(parent), check, chunk);
               }),
           documentDialogOf<CommandAppendProject>(
               "AppendProjectDialog",
               [parent = QPointer<QWidget>(parent)](CommandAppendProject& append,
                                                    const std::shared_ptr<Workspace>& other) {
                   return runAppendProject(windowOr(parent), append, other);
               })},
          std::move(next)) {}

}  // namespace orb
