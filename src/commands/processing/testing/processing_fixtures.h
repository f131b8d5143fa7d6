#pragma once

// Test support of the processing commands: a workspace of six photos of the rendered ring scene
// with its calibration fixed, the settings store in a scratch folder, cleared for each test, and a
// progress callback that cancels once a given sub-range has been announced.

#include <QCoreApplication>
#include <QSettings>
#include <filesystem>
#include <memory>
#include <string>

#include "alignment/sfm/testing/rendered_scene.h"
#include "camera/calibration.h"
#include "document/model/chunk.h"
#include "document/model/sensor.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/loading/workspace.h"
#include "settings/testing/scratch_settings.h"
#include "tasks/task.h"
#include "tasks/task_registry.h"

namespace orb::testing {

inline const RenderedScene& processingRingScene() {
    static const RenderedScene scene = renderScene(sharedRingSpec());
    return scene;
}

// Adds the views first, first + 2, ... (count of them) of the ring to the chunk.
inline void addRingPhotos(const std::shared_ptr<Chunk>& chunk, std::size_t first,
                          std::size_t count) {
    const RenderedScene& scene = processingRingScene();
    std::string names;
    for (std::size_t k = 0; k < count; ++k) {
        names +=
            std::filesystem::path(scene.views.at(first + 2 * k).path).filename().string() + "\n";
    }
    std::shared_ptr<AbstractTask> add = createTask("AddPhotos");
    add->loadParams({{"paths", Variant(names)}}, PathRoot{scene.directory});
    add->applyToChunk(chunk, ProgressCallback());
}

// The ring's calibration, known and fixed, on the chunk's first sensor.
inline void fixRingCalibration(const std::shared_ptr<Chunk>& chunk) {
    const RenderedScene& scene = processingRingScene();
    const auto sensor = chunk->sensors().front();
    Calibration cal;
    cal.type = Calibration::frame;
    cal.width = static_cast<std::uint64_t>(scene.width);
    cal.height = static_cast<std::uint64_t>(scene.height);
    cal.f = scene.focal;
    cal.cx = scene.cx - 0.5 * scene.width;
    cal.cy = scene.cy - 0.5 * scene.height;
    sensor->setUserCalibration(cal, 0);
    sensor->setFixed(true, 0);
}

// One chunk of six photos of the ring, 24 degrees apart, the calibration known and fixed.
inline std::shared_ptr<Workspace> ringPhotosWorkspace() {
    auto workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk = workspace->addChunk();
    addRingPhotos(chunk, 0, 6);
    fixRingCalibration(chunk);
    return workspace;
}

// A chunk labelled `label` of the six photos of ringPhotosWorkspace copied into `folder` (the
// test's own: it may replace them), added to `workspace` as Add Photos adds them (each file's
// size and date recorded), the calibration known and fixed.
inline std::shared_ptr<Chunk> addRingChunkCopy(const std::shared_ptr<Workspace>& workspace,
                                               const std::string& label,
                                               const std::string& folder) {
    const RenderedScene& scene = processingRingScene();
    std::filesystem::create_directories(folder);
    std::string names;
    for (std::size_t k = 0; k < 6; ++k) {
        const RenderedView& view = scene.views.at(2 * k);
        std::filesystem::copy_file(view.path, folder + "/" + view.label + ".png");
        names += view.label + ".png\n";
    }
    const std::shared_ptr<Chunk> chunk = workspace->addChunk();
    chunk->setLabel(label);
    std::shared_ptr<AbstractTask> add = createTask("AddPhotos");
    add->loadParams({{"paths", Variant(names)}}, PathRoot{folder});
    add->applyToChunk(chunk, ProgressCallback());
    fixRingCalibration(chunk);
    return chunk;
}

// QSettings() of the test reads and writes an INI store in the process's scratch settings folder,
// cleared when made and when destroyed; dir() is a fresh folder of the test's own for its files.
class ScratchSettings {
  public:
    ScratchSettings() : settingsFolder_(setUp()) {}
    ~ScratchSettings() { QSettings().clear(); }
    ScratchSettings(const ScratchSettings&) = delete;
    ScratchSettings& operator=(const ScratchSettings&) = delete;

    const ScratchDirectory& dir() const { return dir_; }
    // The folder the stores are kept in (the store of organization o and application a is the
    // file o/a.ini in it), shared by every test of the process.
    const ScratchDirectory& settingsFolder() const { return settingsFolder_; }

  private:
    static const ScratchDirectory& setUp() {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        // The names first: the store cleared is the one they name.
        QCoreApplication::setOrganizationName("ProcessingCommandsTest");
        QCoreApplication::setApplicationName("ProcessingCommandsTest");
        return useScratchSettings();
    }

    ScratchDirectory dir_;
    const ScratchDirectory& settingsFolder_;
};

// Cancels ("Aborted by user") when the sub-range starting at `cancelFrom` is announced (the
// stage's own first step, whether or not the stage reports progress) and at every call after;
// records the sub-ranges it was given.
class CancelAfterSubrange : public ProgressCallback {
  public:
    explicit CancelAfterSubrange(double cancelFrom) : cancelFrom_(cancelFrom) {}
    void setSubrange(double from, double to) const override {
        subranges.emplace_back(from, to);
        if (from == cancelFrom_) {
            armed_ = true;
        }
        check();
    }
    void setProgress(double) const override { check(); }
    void checkAborted() const override { check(); }

    mutable std::vector<std::pair<double, double>> subranges;

  private:
    void check() const {
        if (armed_) {
            throw aborted();
        }
    }
    double cancelFrom_;
    mutable bool armed_ = false;
};

}  // namespace orb::testing
