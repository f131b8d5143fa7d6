#pragma once

// The interface mode's start once the interpreter runs: the translation of kLanguage
// (default "en"; empty loads none), the one MainWindow, the version line on standard output
// ("Kestrin Orbisculp Version: 1.2.6 build 2834 (64 bit)"), the start-up scripts, an empty
// document, the project named on the command line (made canonical first; a failure is shown by
// the opening and leaves the empty document), then Qt's event loop until the application quits.
// A start-up script that quit the application (the window is no longer visible) ends the mode
// with 0 without entering the loop.
//
// While the window lives, the operating system's open-document request (Application's
// openDocument) asks "maybe save" and opens the file as File > Open does.
//
// The framework's dialog seam is installed for the window's life: a command's questions and
// errors appear as the window's message boxes (main_window.h), and a run that needs the project
// on disk gets the window's File > Save As.
//
// Threads: the main thread (the interface thread). Fails: the loop's result.

#include <memory>

#include "app/command_line.h"

namespace orb {

class PyHandler;

// The scripting module's handler in the interface mode (py_handler_windowed.h): dialogs over the
// main window, the Console pane's text; quit clears the main window's modified flag and closes
// it (the event loop then ends), or quits the application when there is no window.
std::shared_ptr<PyHandler> windowedScriptHandler();

class MainWindow;

// What the interface mode plugs into the libraries' seams around its window, for as long as it
// lives: the command framework's questions and errors, and every failure shown through
// error_display.h, as the window's message boxes, the progress
// dialog as the job runner (its Cancel, and that of the batch and network progress dialogs,
// asking through the window's question box), the dialogs of processing, batch processing, export,
// reference, import, settings and publishing (their commands' actions then enabled), the photo,
// file and folder choosers. The destructor puts back what was installed before. A test that drives
// the real window builds one around it, as the program does. Borrows: the window, which must
// outlive it. Threads: the interface thread.
class WindowInterface {
  public:
    explicit WindowInterface(MainWindow& window);
    ~WindowInterface();
    WindowInterface(const WindowInterface&) = delete;
    WindowInterface& operator=(const WindowInterface&) = delete;

  private:
    struct Installed;
    std::unique_ptr<Installed> installed_;
};

int runMainWindow(const CommandLineOptions& options);

}  // namespace orb
