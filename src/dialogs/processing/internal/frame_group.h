#pragma once

// The "Frames" group of the processing dialogs: "All frames", "Current frame" and "Custom
// range:" with its edit of 1-based frame numbers ("1,3-5"). The group is a collapsible group
// box, expanded, or a plain one; it is hidden for a chunk of one frame, which then always
// yields {0}.
//
// A custom range that selects no frame of the chunk (a typo, "0", "5-", numbers past the last
// frame) is refused with the message "No frames in the custom range": left alone it would mean
// every frame, and rebuild frames the user did not choose.
//
// Owns: nothing (the widgets belong to the group, the group to its parent). Threads: the
// interface thread.

#include <QString>
#include <cstdint>
#include <memory>
#include <set>

class QGroupBox;
class QLineEdit;
class QRadioButton;
class QWidget;

namespace orb {

class Chunk;

namespace internal {

struct FrameGroup {
    QGroupBox* group = nullptr;
    QRadioButton* radioAll = nullptr;
    QRadioButton* radioCurrent = nullptr;
    QRadioButton* radioRange = nullptr;
    QLineEdit* editRange = nullptr;

    // Builds the group ("groupFrames" and its children by their object names) under `parent`.
    explicit FrameGroup(QWidget* parent, bool collapsible = true);
    // Hides the group for a chunk of exactly one frame.
    void show(const std::shared_ptr<Chunk>& chunk) const;
    // The chosen 0-based frame indices; false (and a warning over `dialog`) for a custom range
    // that selects nothing. Without a chunk the set is empty.
    [[nodiscard]] bool choose(QWidget* dialog, const std::shared_ptr<Chunk>& chunk,
                              std::set<std::uint64_t>& frames) const;
};

}  // namespace internal
}  // namespace orb
