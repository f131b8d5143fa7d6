#pragma once

// The processing commands' small choosers in the interface mode (commands/processing/
// command_choosers.h): files and folders through the shell's remembering dialogs
// (file_dialogs.h; the folder key is the dialog's purpose), the coordinate system as the
// "Select Projection" dialog (dialogs/settings/projection_dialog.h), information as the main
// window's information box, and the image check as the "Missing Images" report
// (missing_images.h).
// Without a window the information goes to the log and the choosers open without a parent.
//
// Threads: the interface thread only. Fails: a cancel gives the empty text.

#include <memory>

namespace orb {

class CommandChoosers;

std::shared_ptr<CommandChoosers> makeWindowCommandChoosers();

}  // namespace orb
