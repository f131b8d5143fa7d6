#pragma once

// FrameRangeGroup: the "Frames" group of every dialog that acts on some frames of a chunk: "All
// frames" (checked when built), "Current frame" and "Custom range:" with an edit of 1-based frame
// numbers ("1,3-5", read by parseIndexList; "1" when built, editable only while "Custom range:"
// is checked). Object names "groupFrames", "radioFrameAll", "radioFrameCurrent",
// "radioFrameRange", "editFrameRange"; texts in the translation context the builder names. The
// box is a plain QGroupBox or a CollapsibleGroupBox (expanded) for the dialogs that fold their
// groups.
//
//   FrameRangeGroup frames(dialog, "CheckImagePathsDialog");
//   layout->addWidget(frames.group);
//   frames.adaptTo(chunk);                        // on show
//   if (!frames.choose(chunk, chosen, why)) ...   // on accept: refuse with `why`
//
// A custom range that names no frame of the chunk (a typo, "0", "5-", numbers past the last
// frame) is refused by choose, by default with "No frames in the custom range" (setRefusal gives
// another text): an empty set means every frame to the commands, so an empty choice would act on
// frames the user did not type. The group is hidden for a chunk of exactly one frame, which
// always gives {0}. chosen gives the bare choice, without the refusal, for the callers that
// decide for themselves.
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

// The kind of box the frame choice sits in.
enum class FrameBox {
    plain,        // a QGroupBox
    collapsible,  // a CollapsibleGroupBox, expanded
};

struct FrameRangeGroup {
    QGroupBox* group = nullptr;
    QRadioButton* radioAll = nullptr;
    QRadioButton* radioCurrent = nullptr;
    QRadioButton* radioRange = nullptr;
    QLineEdit* editRange = nullptr;

    // Nothing built yet: call build before any other member.
    FrameRangeGroup() = default;
    // Builds the group under `parent`; `context` translates its texts and the refusal.
    FrameRangeGroup(QWidget* parent, const char* context, FrameBox box = FrameBox::plain);
    void build(QWidget* parent, const char* context, FrameBox box = FrameBox::plain);
    // The refusal of a custom range that names no frame: `text` translated in `context`; a "%1"
    // in it becomes the chunk's frame count. Both must outlive the group (string literals).
    void setRefusal(const char* context, const char* text);
    // Hides the group for a chunk of exactly one frame, shows it otherwise.
    void adaptTo(const Chunk* chunk) const;
    // Checks "All frames" (the dialogs that start from every frame each time they are shown).
    void checkAll() const;
    // The 0-based frame indices chosen, as they are: {0} for a chunk of one frame, the current
    // frame index, every frame, or the custom range read against the frame count (empty when it
    // names no frame). Without a chunk: the empty set.
    [[nodiscard]] std::set<std::uint64_t> chosen(const Chunk* chunk) const;
    // The chosen frames. Fails: false, `frames` untouched and `why` set, for a custom range that
    // names no frame of a chunk of several frames.
    [[nodiscard]] bool choose(const Chunk* chunk, std::set<std::uint64_t>& frames,
                              QString& why) const;

  private:
    const char* context_ = nullptr;
    const char* refusalContext_ = nullptr;
    const char* refusal_ = "No frames in the custom range";
};

}  // namespace orb
