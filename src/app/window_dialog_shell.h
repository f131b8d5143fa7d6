#pragma once

// The program's side of the settings dialogs' shell (dialogs/settings/dialog_shell.h): their
// questions and warnings are the main window's message boxes (main_window.h, so the window's
// scripted boxes answer them in tests), their failures are shown as every failure the program
// catches (error_display.h: a console line and the window's box of its kind), their file and folder
// choosers the shell's remembering dialogs (file_dialogs.h, the purpose key being the dialog's
// folder key), the languages those installed in the data folders (data_folders.h), and the live 3D
// view the main window's model view: its stereo base, vertex buffers, background colour (RGB word,
// red in bits 0-7) and default display mode; its stereo mode is reported, not changed (the view is
// made with it). Without a window each call falls back to the shell's defaults.
//
// Threads: the interface thread only. Fails: never.

#include <memory>

namespace orb {

class DialogShell;

// A new shell over the one main window (main_window.h), looked up at each call.
std::shared_ptr<DialogShell> makeWindowDialogShell();

}  // namespace orb
