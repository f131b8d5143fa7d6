#pragma once

// PyHandlerWindowed: the scripting module's host callbacks in the interface mode. Questions are
// Qt input dialogs over the main window (integers from -2147483647 to 2147483647, numbers with 10
// decimals, text in normal echo mode), a coordinate system the projection dialog
// (dialogs/settings/projection_dialog.h, titled with the label), files and folders come from the
// shell's remembering dialogs under the key "python" (file_dialogs.h) with the filter "All files
// (*.*)", messages are the main window's information box, the viewpoint is the 3D view's
// (view_helpers.h), and the console requests reach the Console pane (its contents and clear).
// update processes pending events once; quit clears the main window's modified flag and closes it,
// so the event loop ends, or quits the application when there is no window.
//
// Model view captures render the main window's 3D view (its data source and shading overridden
// when asked) into an 8-bit image with an alpha channel when the capture is transparent. Script
// menu items go into the menu bar: the label path is split at "/", each menu found by its title
// with every "&" removed on both sides (made at the end when missing), the item appended to the
// last one with its shortcut and icon; a separator likewise. The items live as long as the
// window and run their action when chosen.
//
// The document is the Scene's current workspace (the open project); a script that opens or saves
// its document under a new name installs the result there, so the interface shows it. Long jobs
// (a script's processing call, from the Console, a start-up script or a script menu item) go
// through the program's job runner (job_runners.h): on a worker thread behind the modal progress
// dialog, the script's progress function called from the worker, "Finished processing in ..."
// printed when it ends and the job's exception rethrown here. Called from another thread than the
// interface's (a batch's script step), where no dialog may open, a job runs on the calling thread
// as the console handler runs it. The rest (OpenCL values, version) is the console handler's.
//
// Owns: nothing of the interface (it reaches the one main window and Console pane when called).
// Threads: the interface thread, holding the interpreter lock. Fails: a cancelled dialog gives
// false or the empty text; without a window every dialog answers as cancelled, the console
// requests give the empty text and do nothing.

#include <memory>

#include "scripting/host/py_handler_console.h"

namespace orb {

class PyHandlerWindowed : public PyHandlerConsole {
  public:
    PyHandlerWindowed();

    bool getInt(const std::string& label, int32_t& value) override;
    bool getFloat(const std::string& label, double& value) override;
    bool getString(const std::string& label, std::string& value) override;
    CoordinateSystem getCoordinateSystem(const std::string& label,
                                         const CoordinateSystem& defaultValue) override;
    std::string getOpenFileName(const std::string& hint) override;
    std::vector<std::string> getOpenFileNames(const std::string& hint) override;
    std::string getSaveFileName(const std::string& hint) override;
    std::string getExistingDirectory(const std::string& hint) override;
    void messageBox(const std::string& message) override;
    bool getViewpoint(Viewpoint& viewpoint) override;
    bool setViewpoint(const Viewpoint& viewpoint) override;
    std::string consoleContents() override;
    void clearConsole() override;
    std::shared_ptr<Workspace> document() override;
    void setDocument(const std::shared_ptr<Workspace>& document) override;
    void runWithProgress(const Job& job, const ProgressFunction& progress) override;
    void update() override;
    Image captureModelView(int32_t width, int32_t height, int32_t flags, int32_t dataSource,
                           int32_t displayMode) override;
    void addMenuItem(const std::shared_ptr<PyAction>& action, const std::string& labelPath,
                     const std::string& shortcut, const std::string& icon) override;
    void addMenuSeparator(const std::string& labelPath) override;
};

}  // namespace orb
