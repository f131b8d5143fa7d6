#pragma once

// The "Frames" and "Apply to" boxes that several small editing dialogs share: all frames, the
// current frame or a typed custom range of one-based frame numbers, turned into zero-based
// indices of the chunk; and the frame box hidden for a chunk of one frame.
//
// Threads: interface thread only. Fails: never; a chunk of null counts as no frames.

#include <QString>

#include <cstddef>
#include <set>

class QGridLayout;
class QGroupBox;
class QLineEdit;
class QRadioButton;
class QWidget;

namespace orb {

class Chunk;

namespace internal {

// The frame box's controls (Qt children of the box).
struct FrameChoice {
    QGroupBox* group = nullptr;
    QRadioButton* all = nullptr;
    QRadioButton* current = nullptr;
    QRadioButton* range = nullptr;
    QLineEdit* rangeText = nullptr;
};

// Builds the "Frames" box (texts in `context`): "All frames" checked, "Custom range:" beside a
// disabled line edit holding "1", which it enables while checked.
FrameChoice makeFrameChoice(QWidget* parent, const char* context);

// The chosen frames: the current frame index alone (when below the frame count), every frame, or
// the custom range read against the frame count.
std::set<std::size_t> chosenFrames(const FrameChoice& choice, const Chunk* chunk);

// The chunk's frame count, 0 without a chunk.
std::size_t frameCountOf(const Chunk* chunk);

// The current frame index as a set: empty when it does not name a frame of the chunk.
std::set<std::size_t> currentFrameOf(const Chunk* chunk);

}  // namespace internal
}  // namespace orb
