/*
 * Stands in for the host with fixed answers and three public fields, which a test sets or reads
 * directly. The viewpoint pair shares `hasView` and `view`, so what one call stores the next one
 * reads back; the other setters discard their argument, and their getters keep giving the same
 * value.
 */
#pragma once

// Test support: a PyHandler that answers nothing, runs long jobs on the calling thread (counting
// them) and, when `hasView` is set, keeps a model view's viewpoint, for the tests of types that
// call back into the host.

#include <vector>

#include "crs/coordinate_transform_records.h"
#include "foundation/progress.h"
#include "scripting/module/py_handler.h"

namespace orb::testing {

class TestHandler : public PyHandler {
  public:
    // False with the output argument left unwritten, so the caller's variable keeps the value it
    // had.
    bool getInt(const std::string&, int32_t&) override { return false; }
    bool getFloat(const std::string&, double&) override { return false; }
    bool getString(const std::string&, std::string&) override { return false; }
    CoordinateSystem getCoordinateSystem(const std::string&, const CoordinateSystem&) override {
        return {};
    }
    std::string getOpenFileName(const std::string&) override { return {}; }
    std::vector<std::string> getOpenFileNames(const std::string&) override { return {}; }
    std::string getSaveFileName(const std::string&) override { return {}; }
    std::string getExistingDirectory(const std::string&) override { return {}; }
    void messageBox(const std::string&) override {}
    bool getViewpoint(Viewpoint& viewpoint) override {
        if (hasView) {
            viewpoint = view;
        }
        return hasView;
    }
    // Without a view the new viewpoint is dropped, not kept for later: turning `hasView` on
    // afterwards still gives the earlier `view`.
    bool setViewpoint(const Viewpoint& viewpoint) override {
        if (hasView) {
            view = viewpoint;
        }
        return hasView;
    }
    std::string consoleContents() override { return {}; }
    void clearConsole() override {}
    uint32_t gpuMask() override { return 0; }
    void setGpuMask(uint32_t) override {}
    int32_t cpuCoresInactive() override { return 0; }
    void setCpuCoresInactive(int32_t) override {}
    std::shared_ptr<Workspace> document() override { return {}; }
    void setDocument(const std::shared_ptr<Workspace>&) override {}
    std::string version() override { return pyHandlerVersion(); }
    // The job has finished when this returns, and an exception it throws passes through to the
    // caller. The count goes up first, so a job that throws is counted too. The progress function
    // is ignored, and the callback is a temporary that ends with the call.
    void runWithProgress(const Job& job, const ProgressFunction&) override {
        ++jobsRun;
        job(ProgressCallback());
    }
    void update() override {}
    void quit() override {}
    Image captureModelView(int32_t, int32_t, int32_t, int32_t, int32_t) override { return {}; }
    void addMenuItem(const std::shared_ptr<PyAction>&, const std::string&, const std::string&,
                     const std::string&) override {}
    void addMenuSeparator(const std::string&) override {}

    int jobsRun = 0;
    bool hasView = false;
    Viewpoint view;
};

}  // namespace orb::testing
