#include "dialogs/reference/reference_command_dialogs.h"

#include <QApplication>

#include "commands/processing/check_image_paths_command.h"
#include "dialogs/reference/check_image_paths_dialog.h"
#include "document/model/chunk.h"

namespace orb {

namespace {

// The window given, else the application's active window.
QWidget* windowOr(const QPointer<QWidget>& parent) {
    return parent ? parent.data() : QApplication::activeWindow();
}

bool runCheckImagePaths(QWidget* parent, CommandCheckImagePaths& check,
                        const std::shared_ptr<Chunk>& chunk) {
    if (!chunk) {
        return false;
    }
    CheckImagePathsDialog dialog(parent);
    dialog.chunk = chunk.get();
    dialog.hasSelectedCameras = check.hasSelection();
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    check.cameraChoice = dialog.applyTo;
    check.framesChosen = dialog.frames;
    return true;
}

}  // namespace

ReferenceCommandDialogs::ReferenceCommandDialogs(std::shared_ptr<CommandDialogs> next,
                                                 QWidget* parent)
    : CommandDialogLayer(
          {chunkDialogOf<CommandCheckImagePaths>(
              "CheckImagePathsDialog",
              [parent = QPointer<QWidget>(parent)](CommandCheckImagePaths& check,
                                                   const std::shared_ptr<Chunk>& chunk) {
                  return runCheckImagePaths(windowOr(parent), check, chunk);
              })},
          std::move(next)) {}

}  // namespace orb
