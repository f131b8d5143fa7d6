#pragma once

// The processing dialogs behind the command framework's dialog seam. ProcessingDialogs answers
// CommandDialogs::configureChunk and configureDocument for the commands whose dialogs live here
// (Align Photos, Analyze Photos, Assign Point Class, Generate Contours, Build DEM, Build Dense
// Cloud, Build Mesh, Build Texture, Build Orthomosaic, Build Tie Points, Build Tiled Model,
// Classify Ground Points, Close Holes, Decimate Mesh and Detect Markers on a chunk, the mesh
// presets counted from the current frame; Align Chunks, Batch Process and Duplicate Chunk on the
// document): it runs the dialog modally over the main window and hands its answer to the command's
// public fields. Every other command, and the questions, errors and script confirmations, go to the
// dialogs that were installed before (the program's own, or the headless base), so the dialogs
// of other libraries plug in the same way beside these.
//
// The commands read and write the settings; these dialogs only edit the commands.
//
// Owns: nothing of the main window (a weak pointer: a dialog opened after it is gone has no
// parent). Threads: the interface thread. Fails: a dialog's cancel gives false.

#include <memory>
#include <string>
#include <vector>

#include "commands/framework/abstract_command.h"

class QWidget;

namespace orb {

class ProcessingDialogs : public CommandDialogs {
  public:
    // `fallback` answers what these dialogs do not (null: the headless base).
    ProcessingDialogs(QWidget* mainWindow, std::shared_ptr<CommandDialogs> fallback);
    ~ProcessingDialogs() override;

    bool configureChunk(AbstractCommand& command, const std::shared_ptr<Chunk>& chunk) override;
    bool configureDocument(AbstractCommand& command,
                           const std::shared_ptr<Workspace>& workspace) override;
    Answer ask(const std::string& question, bool withNo) override;
    void showError(const std::string& message) override;
    bool confirmScript(const std::string& path) override;

    const std::shared_ptr<CommandDialogs>& fallback() const { return fallback_; }

    // True for a command whose dialog these are (the program enables its menu action then).
    static bool handles(const AbstractCommand& command);

  private:
    struct Parent;
    std::unique_ptr<Parent> parent_;
    std::shared_ptr<CommandDialogs> fallback_;
};

// Installs ProcessingDialogs over the dialogs installed now (which become its fallback) and
// returns them, so that a caller can put them back. The program calls it at start-up, after it
// installed its own dialogs.
std::shared_ptr<CommandDialogs> installProcessingDialogs(QWidget* mainWindow);
// The command types the factories make whose dialog ProcessingDialogs shows, in type order.
std::vector<int> processingDialogTypes();

}  // namespace orb
