#pragma once

// The "Apply to" and "Frames" groups the two mask dialogs share: the camera scope buttons in two
// columns and the frame choice with its range box.
//
// Owns: nothing (the widgets are Qt children of the parent given). Threads: the interface thread.

#include <QString>

#include <cstddef>
#include <set>

class QGroupBox;
class QLineEdit;
class QRadioButton;
class QWidget;

namespace orb::internal {

struct ScopeGroups {
    QGroupBox* groupApplyTo = nullptr;
    QRadioButton* radioCamerasAll = nullptr;
    QRadioButton* radioCamerasSelection = nullptr;
    QRadioButton* radioCamerasWorkspace = nullptr;
    QRadioButton* radioCamerasCurrent = nullptr;
    QGroupBox* groupFrames = nullptr;
    QRadioButton* radioFrameAll = nullptr;
    QRadioButton* radioFrameCurrent = nullptr;
    QRadioButton* radioFrameRange = nullptr;
    QLineEdit* editFrameRange = nullptr;

    // Builds both groups as children of `parent`, texts translated in `context`.
    void build(QWidget* parent, const char* context);
    // The show step: availability, the preselected scope and the Frames group's visibility.
    void show(bool hasCurrentPhoto, bool hasSelection, std::size_t frameCount);
    // The checked scope code (0 current photo, 1 selection, 2 all, 3 workspace).
    int scope() const;
    // The frames the checked button names: 0-based indices below `frameCount`.
    std::set<std::size_t> frames(std::size_t frameCount, std::size_t currentFrame) const;
};

}  // namespace orb::internal
