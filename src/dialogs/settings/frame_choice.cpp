/*
 * Builds the box that asks which frames an operation covers and reads the answer back as a set of
 * zero-based frame indices. makeFrameChoice creates the widgets under the caller's parent, and
 * chosenFrames later looks at the checked button and the chunk, so the set reflects the chunk at
 * the time of that call.
 */
#include "dialogs/settings/internal/frame_choice.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>

#include "document/model/chunk.h"
#include "gui/models/index_list.h"

namespace orb::internal {

FrameChoice makeFrameChoice(QWidget* parent, const char* context) {
    auto text = [context](const char* source) {
        return QCoreApplication::translate(context, source);
    };
    // The struct holds plain pointers: the group belongs to `parent` and the other widgets to the
    // group, so they must not be used once the parent is destroyed.
    FrameChoice c;
    c.group = new QGroupBox(text("Frames"), parent);
    c.group->setObjectName(QStringLiteral("groupFrames"));
    auto* grid = new QGridLayout(c.group);
    c.all = new QRadioButton(text("All frames"), c.group);
    c.all->setObjectName(QStringLiteral("radioFrameAll"));
    c.current = new QRadioButton(text("Current frame"), c.group);
    c.current->setObjectName(QStringLiteral("radioFrameCurrent"));
    c.range = new QRadioButton(text("Custom range:"), c.group);
    c.range->setObjectName(QStringLiteral("radioFrameRange"));
    c.rangeText = new QLineEdit(QStringLiteral("1"), c.group);
    c.rangeText->setObjectName(QStringLiteral("editFrameRange"));
    // Disabled by hand to match "All frames" below: the range button starts unchecked, so its
    // toggled signal does not fire to do it.
    c.rangeText->setEnabled(false);
    grid->addWidget(c.all, 0, 0);
    grid->addWidget(c.current, 1, 0);
    grid->addWidget(c.range, 2, 0);
    grid->addWidget(c.rangeText, 2, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    c.all->setChecked(true);
    QObject::connect(c.range, &QRadioButton::toggled, c.rangeText, &QLineEdit::setEnabled);
    return c;
}

std::size_t frameCountOf(const Chunk* chunk) {
    return chunk ? chunk->frameCount() : 0;
}

std::set<std::size_t> currentFrameOf(const Chunk* chunk) {
    // A current index past the frames would name a frame that is not there.
    if (chunk == nullptr || chunk->currentFrameIndex() >= chunk->frameCount()) {
        return {};
    }
    return {chunk->currentFrameIndex()};
}

std::set<std::size_t> chosenFrames(const FrameChoice& choice, const Chunk* chunk) {
    const std::size_t count = frameCountOf(chunk);
    if (choice.current->isChecked()) {
        return currentFrameOf(chunk);
    }
    if (choice.range->isChecked()) {
        return parseIndexList(choice.rangeText->text(), count);
    }
    // Reached when neither other button is checked. Three frames give 0, 1 and 2; a null chunk
    // gives an empty set.
    std::set<std::size_t> all;
    for (std::size_t i = 0; i < count; ++i) {
        all.insert(i);
    }
    return all;
}

}  // namespace orb::internal
