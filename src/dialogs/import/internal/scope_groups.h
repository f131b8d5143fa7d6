#pragma once

// The "Apply to" and "Frames" groups the two mask dialogs share: the camera scope buttons in two
// columns and the frame choice (FrameRangeGroup) with its range box.
//
// Owns: nothing (the widgets are Qt children of the parent given). Threads: the interface thread.

#include <QString>

#include <cstddef>
#include <set>

#include "dialogs/progress/frame_range_group.h"

class QGroupBox;
class QLineEdit;
class QRadioButton;
class QWidget;

namespace orb {

class Chunk;

namespace internal {

struct ScopeGroups {
    QGroupBox* groupApplyTo = nullptr;
    QRadioButton* radioCamerasAll = nullptr;
    QRadioButton* radioCamerasSelection = nullptr;
    QRadioButton* radioCamerasWorkspace = nullptr;
    QRadioButton* radioCamerasCurrent = nullptr;
    FrameRangeGroup frameChoice;
    // The frame choice's widgets by the names the dialogs use.
    QGroupBox* groupFrames = nullptr;
    QRadioButton* radioFrameAll = nullptr;
    QRadioButton* radioFrameCurrent = nullptr;
    QRadioButton* radioFrameRange = nullptr;
    QLineEdit* editFrameRange = nullptr;

    // Builds both groups as children of `parent`, texts translated in `context`.
    void build(QWidget* parent, const char* context);
    // The show step: availability, the preselected scope and the Frames group's visibility.
    void show(bool hasCurrentPhoto, bool hasSelection, const Chunk* chunk);
    // The checked scope code (0 current photo, 1 selection, 2 all, 3 workspace).
    int scope() const;
    // The frames the checked button names: 0-based indices of the chunk's frames, empty when
    // they name none (also for a current frame index the chunk does not have).
    std::set<std::size_t> frames(const Chunk* chunk) const;
};

}  // namespace internal
}  // namespace orb
