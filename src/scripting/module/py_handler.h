#pragma once

// PyHandler: the one interface through which the scripting module reaches the program that runs
// it (dialogs, messages, the model view's viewpoint, the Console pane, the OpenCL settings, the
// current document, long jobs behind a progress display, script menu items, quitting). The
// program installs one implementation before the interpreter starts: the windowed one in the
// interface mode, PyHandlerConsole (scripting/host) in the network node mode. Types of the module
// read the installed handler with pyHandler() and never talk to the interface themselves.
//
// Conventions: texts are UTF-8. Input operations take the default in their argument and write the
// answer back, returning false when the user gave none; file operations return the empty text
// (or list) when cancelled. Integers crossing here are 32-bit as the settings store keeps them.
//
// Owns: nothing (the slot holds a shared pointer to the installed handler). A menu item shares
// ownership of the action handed to addMenuItem (scripting/module/py_action.h), so an item whose
// Application object was dropped still runs a live action.
// Threads: every operation except the progress function's calls runs on the thread that called
// into the module, holding the interpreter lock; the windowed handler's must be the interface
// thread. The slot is written once before the interpreter starts and only read afterwards.
// Fails: runWithProgress throws the job's exception (or an equivalent one) to its caller; the
// other operations report by result.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "image/core/image.h"

namespace orb {

class ProgressCallback;
class PyAction;
struct Viewpoint;
class Workspace;

// Flags of PyHandler::captureModelView.
inline constexpr int kCaptureHideOverlays = 2;
inline constexpr int kCaptureTransparent = 4;

class PyHandler {
  public:
    // A long job: runs with a progress callback and reports failure by throwing.
    using Job = std::function<void(const ProgressCallback&)>;
    // Called with the job's progress, 0 to 100 of the whole job; may throw to abort the job.
    using ProgressFunction = std::function<void(double)>;

    virtual ~PyHandler();

    virtual bool getInt(const std::string& label, int32_t& value) = 0;
    virtual bool getFloat(const std::string& label, double& value) = 0;
    virtual bool getString(const std::string& label, std::string& value) = 0;
    // The chosen system; an invalid one (kind None) when nothing was chosen.
    virtual CoordinateSystem getCoordinateSystem(const std::string& label,
                                                 const CoordinateSystem& defaultValue) = 0;
    virtual std::string getOpenFileName(const std::string& hint) = 0;
    virtual std::vector<std::string> getOpenFileNames(const std::string& hint) = 0;
    virtual std::string getSaveFileName(const std::string& hint) = 0;
    virtual std::string getExistingDirectory(const std::string& hint) = 0;
    virtual void messageBox(const std::string& message) = 0;
    // False, the viewpoint untouched, when there is no model view.
    virtual bool getViewpoint(Viewpoint& viewpoint) = 0;
    virtual bool setViewpoint(const Viewpoint& viewpoint) = 0;
    virtual std::string consoleContents() = 0;
    virtual void clearConsole() = 0;
    virtual uint32_t gpuMask() = 0;
    virtual void setGpuMask(uint32_t mask) = 0;
    virtual int32_t cpuCoresInactive() = 0;
    virtual void setCpuCoresInactive(int32_t count) = 0;
    // The current document; empty when there is none.
    virtual std::shared_ptr<Workspace> document() = 0;
    virtual void setDocument(const std::shared_ptr<Workspace>& document) = 0;
    virtual std::string version() = 0;
    // Runs the job with a progress callback that hands its progress to `progress` (may be
    // empty); the job's exception reaches the caller.
    virtual void runWithProgress(const Job& job, const ProgressFunction& progress) = 0;
    // Processes pending events once.
    virtual void update() = 0;
    virtual void quit() = 0;
    // Width and height -1 when not given, flags kCapture..., overrides -1 to keep; the empty
    // Image without a model view.
    virtual Image captureModelView(int32_t width, int32_t height, int32_t flags, int32_t dataSource,
                                   int32_t displayMode) = 0;
    virtual void addMenuItem(const std::shared_ptr<PyAction>& action, const std::string& labelPath,
                             const std::string& shortcut, const std::string& icon) = 0;
    virtual void addMenuSeparator(const std::string& labelPath) = 0;
};

// The version text both handlers report: major, minor and patch joined by points.
std::string pyHandlerVersion();

// The installed handler (empty before one is installed).
std::shared_ptr<PyHandler> pyHandler();
// Installs `handler` (an empty pointer uninstalls). Call before the interpreter starts.
void setPyHandler(std::shared_ptr<PyHandler> handler);

// The installed handler, never empty; std::runtime_error "Null handler" when none is installed.
std::shared_ptr<PyHandler> pyRequireHandler();

// Splits a menu label path at "/", dropping empty parts ("Tools//Scripts/" gives two parts).
std::vector<std::string> splitMenuPath(const std::string& labelPath);

}  // namespace orb
