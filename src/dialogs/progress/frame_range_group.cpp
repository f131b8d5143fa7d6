/*
 * Builds a group of radio buttons for picking frames of a chunk and turns the choice into a set of
 * zero-based frame indices. The widgets themselves hold the choice, so chosen() reads them afresh
 * on each call. choose() wraps chosen() and adds the refusal of a custom range that yields no
 * frame; its message comes from setRefusal(), which therefore has to run before a refusal can
 * occur.
 */
#include "dialogs/progress/frame_range_group.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>

#include "dialogs/progress/small_widgets.h"
#include "document/model/chunk.h"
#include "gui/models/index_list.h"

namespace orb {

FrameRangeGroup::FrameRangeGroup(QWidget* parent, const char* context, FrameBox box) {
    build(parent, context, box);
}

void FrameRangeGroup::build(QWidget* parent, const char* context, FrameBox box) {
    context_ = context;
    auto text = [context](const char* source) {
        return QCoreApplication::translate(context, source);
    };
    group = box == FrameBox::collapsible ? new CollapsibleGroupBox(parent) : new QGroupBox(parent);
    group->setTitle(text("Frames"));
    group->setObjectName(QStringLiteral("groupFrames"));
    auto* grid = new QGridLayout(group);
    radioAll = new QRadioButton(text("All frames"), group);
    radioAll->setObjectName(QStringLiteral("radioFrameAll"));
    radioAll->setChecked(true);
    radioCurrent = new QRadioButton(text("Current frame"), group);
    radioCurrent->setObjectName(QStringLiteral("radioFrameCurrent"));
    radioRange = new QRadioButton(text("Custom range:"), group);
    radioRange->setObjectName(QStringLiteral("radioFrameRange"));
    editRange = new QLineEdit(QStringLiteral("1"), group);
    editRange->setObjectName(QStringLiteral("editFrameRange"));
    // Matches the initial choice of all frames: the connection below reacts only to later toggles,
    // so the field has to start disabled.
    editRange->setEnabled(false);
    grid->addWidget(radioAll, 0, 0);
    grid->addWidget(radioCurrent, 1, 0);
    grid->addWidget(radioRange, 2, 0);
    grid->addWidget(editRange, 2, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    QObject::connect(radioRange, &QRadioButton::toggled, editRange, &QLineEdit::setEnabled);
}

// Keeps the pointers, not copies, so both strings must outlive the group; literals do. A null
// context falls back to the one given to build().
void FrameRangeGroup::setRefusal(const char* context, const char* text) {
    refusalContext_ = context;
    refusal_ = text;
}

// Hides the group only for exactly one frame; without a chunk, or with an empty one, it stays
// visible.
void FrameRangeGroup::adaptTo(const Chunk* chunk) const {
    group->setVisible(chunk == nullptr || chunk->frameCount() != 1);
}

void FrameRangeGroup::checkAll() const {
    radioAll->setChecked(true);
}

std::set<std::uint64_t> FrameRangeGroup::chosen(const Chunk* chunk) const {
    std::set<std::uint64_t> frames;
    const std::size_t count = chunk ? chunk->frameCount() : 0;
    // Tested before the radio buttons, so a range left in the hidden field cannot affect a chunk
    // with a single frame.
    if (count == 1) {
        frames.insert(0);  // the group is hidden: the one frame
    } else if (chunk == nullptr) {
        // nothing to choose from
    } else if (radioCurrent->isChecked()) {
        frames.insert(chunk->currentFrameIndex());
    } else if (radioRange->isChecked()) {
        // The set drops repeated indices and keeps them ascending, whatever order the text names
        // them in.
        for (const std::size_t i : parseIndexList(editRange->text(), count)) {
            frames.insert(i);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            frames.insert(i);
        }
    }
    return frames;
}

// On refusal `frames` stays untouched and `why` is filled. True does not promise a frame: a null
// chunk, or all frames of an empty one, gives an empty set.
bool FrameRangeGroup::choose(const Chunk* chunk, std::set<std::uint64_t>& frames,
                             QString& why) const {
    std::set<std::uint64_t> picked = chosen(chunk);
    if (picked.empty() && chunk != nullptr && radioRange->isChecked()) {
        const char* context = refusalContext_ != nullptr ? refusalContext_ : context_;
        why = QCoreApplication::translate(context, refusal_);
        // The frame count is optional in the message; QString::arg warns when there is no
        // placeholder to replace.
        if (why.contains(QLatin1String("%1"))) {
            why = why.arg(chunk->frameCount());
        }
        return false;
    }
    frames = std::move(picked);
    return true;
}

}  // namespace orb
