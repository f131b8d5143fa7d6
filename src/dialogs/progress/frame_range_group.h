#pragma once

// FrameRangeGroup: the "Frames" group of the dialogs that act on some frames of a chunk: "All
// frames" (checked when built), "Current frame" and "Custom range:" with an edit of 1-based frame
// numbers ("1,3-5", read by parseIndexList; "1" when built, editable only while "Custom range:"
// is checked). Object names "groupFrames", "radioFrameAll", "radioFrameCurrent",
// "radioFrameRange", "editFrameRange"; texts in the context of the dialog that builds it.
//
//   FrameRangeGroup frames(dialog, "CheckImagePathsDialog");
//   layout->addWidget(frames.group);
//   frames.adaptTo(chunk);                        // on show
//   if (!frames.choose(chunk, chosen, why)) ...   // on accept: refuse with `why`
//
// A custom range that names no frame of the chunk (a typo, "0", "5-", numbers past the last
// frame) is refused with "No frames in the custom range": an empty choice would otherwise make
// the caller fall back to another frame than the ones the user typed. The group is hidden for a
// chunk of exactly one frame, which always gives {0}.
//
// Owns: nothing (the widgets belong to the parent). Borrows: the chunk during each call.
// Threads: the interface thread. Fails: choose gives false with the reason.

#include <QString>

#include <cstdint>
#include <set>

class QGroupBox;
class QLineEdit;
class QRadioButton;
class QWidget;

namespace orb {

class Chunk;

struct FrameRangeGroup {
    QGroupBox* group = nullptr;
    QRadioButton* radioAll = nullptr;
    QRadioButton* radioCurrent = nullptr;
    QRadioButton* radioRange = nullptr;
    QLineEdit* editRange = nullptr;

    // Builds the group under `parent`; `context` translates its texts.
    FrameRangeGroup(QWidget* parent, const char* context);
    // Hides the group for a chunk of exactly one frame, shows it otherwise.
    void adaptTo(const Chunk* chunk) const;
    // The 0-based frame indices chosen. Without a chunk: the empty set. Fails: false, `frames`
    // untouched and `why` set, for a custom range that names no frame.
    [[nodiscard]] bool choose(const Chunk* chunk, std::set<std::uint64_t>& frames,
                              QString& why) const;

  private:
    const char* context_;
};

}  // namespace orb
