#include "dialogs/reference/reference_command_dialogs.h"

#include <QApplication>

#include "commands/processing/check_image_paths_command.h"
#include "dialogs/reference/check_image_paths_dialog.h"
#include "document/model/chunk.h"

namespace orb {

ReferenceCommandDialogs::ReferenceCommandDialogs(std::shared_ptr<CommandDialogs> next,
                                                 QWidget* parent)
    : next_(next ? std::move(next) : std::make_shared<CommandDialogs>()), parent_(parent) {}

QWidget* ReferenceCommandDialogs::parentWindow() const {
    return parent_ ? parent_.data() : QApplication::activeWindow();
}

bool ReferenceCommandDialogs::configureChunk(AbstractCommand& command,
                                             const std::shared_ptr<Chunk>& chunk) {
    if (auto* check = dynamic_cast<CommandCheckImagePaths*>(&command); check && chunk) {
        CheckImagePathsDialog dialog(parentWindow());
        dialog.chunk = chunk.get();
        dialog.hasSelectedCameras = check->hasSelection();
        if (dialog.exec() != QDialog::Accepted) {
            return false;
        }
        check->cameraChoice = dialog.applyTo;
        check->framesChosen = dialog.frames;
        return true;
    }
    return next_->configureChunk(command, chunk);
}

bool ReferenceCommandDialogs::configureDocument(AbstractCommand& command,
                                                const std::shared_ptr<Workspace>& workspace) {
    return next_->configureDocument(command, workspace);
}

CommandDialogs::Answer ReferenceCommandDialogs::ask(const std::string& question, bool withNo) {
    return next_->ask(question, withNo);
}

void ReferenceCommandDialogs::showError(const std::string& message) {
    next_->showError(message);
}

bool ReferenceCommandDialogs::confirmScript(const std::string& path) {
    return next_->confirmScript(path);
}

}  // namespace orb
