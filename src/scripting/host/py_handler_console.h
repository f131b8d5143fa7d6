#pragma once

// PyHandlerConsole: the host callbacks of the network node mode. Prompts go to foundation's log
// (the label and a line end, only for a non-empty label) and answers are read word by word from
// an input stream (standard input by default): white space separates values, so a text answer
// is one word. Interface-only requests (viewpoint, Console pane, menus, model view captures) do
// nothing and report that nothing was done.
//
// Answers that are not numbers: getInt and getFloat keep the default, consume the offending word
// and return false, so the module answers None rather than a value the stream made up.
// Long jobs run on the calling thread; the job's exceptions pass through unchanged.
//
// Owns: the current document pointer and the two OpenCL values (until a settings store is wired
// in, they live here, starting at 0). Borrows: the input stream, which must outlive the handler.
// Threads: input operations on the script's thread; document, OpenCL values and version may be
// read from any thread (they are guarded).

#include <atomic>
#include <functional>
#include <iosfwd>
#include <mutex>

#include "foundation/progress.h"
#include "scripting/module/py_handler.h"

namespace orb {

class PyHandlerConsole : public PyHandler {
  public:
    // The callback of one runWithProgress call: maps the job's sub-ranges onto 0..100 and
    // consults the progress function at every progress report and abort check.
    class Progress : public ProgressCallback {
      public:
        explicit Progress(ProgressFunction function) : function(std::move(function)) {}
        void setProgress(double percent) const override;
        void setSubrange(double a, double b) const override;
        void setStatus(const char* text) const override;
        void checkAborted() const override;

        mutable double from = 0;
        mutable double to = 100;
        mutable double last = 0;
        ProgressFunction function;
    };

    // `in` supplies the answers; `onQuit` ends the node (default: std::exit(0)).
    explicit PyHandlerConsole(std::istream& in, std::function<void()> onQuit = {});
    PyHandlerConsole();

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
    uint32_t gpuMask() override;
    void setGpuMask(uint32_t mask) override;
    int32_t cpuCoresInactive() override;
    void setCpuCoresInactive(int32_t count) override;
    std::shared_ptr<Workspace> document() override;
    void setDocument(const std::shared_ptr<Workspace>& document) override;
    std::string version() override;
    void runWithProgress(const Job& job, const ProgressFunction& progress) override;
    void update() override;
    void quit() override;
    Image captureModelView(int32_t width, int32_t height, int32_t flags, int32_t dataSource,
                           int32_t displayMode) override;
    void addMenuItem(const std::shared_ptr<PyAction>& action, const std::string& labelPath,
                     const std::string& shortcut, const std::string& icon) override;
    void addMenuSeparator(const std::string& labelPath) override;

  private:
    void prompt(const std::string& label);
    std::string readWord();

    std::istream& in_;
    std::function<void()> onQuit_;
    std::atomic<uint32_t> gpuMask_{0};
    std::atomic<int32_t> cpuCoresInactive_{0};
    std::mutex documentMutex_;
    std::shared_ptr<Workspace> document_;
};

}  // namespace orb
