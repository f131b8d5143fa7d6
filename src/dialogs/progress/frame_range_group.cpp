#include "dialogs/progress/frame_range_group.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>

#include "document/model/chunk.h"
#include "gui/models/index_list.h"

namespace orb {

FrameRangeGroup::FrameRangeGroup(QWidget* parent, const char* context) : context_(context) {
    auto text = [context](const char* source) {
        return QCoreApplication::translate(context, source);
    };
    group = new QGroupBox(text("Frames"), parent);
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
    editRange->setEnabled(false);
    grid->addWidget(radioAll, 0, 0);
    grid->addWidget(radioCurrent, 1, 0);
    grid->addWidget(radioRange, 2, 0);
    grid->addWidget(editRange, 2, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    QObject::connect(radioRange, &QRadioButton::toggled, editRange, &QLineEdit::setEnabled);
}

void FrameRangeGroup::adaptTo(const Chunk* chunk) const {
    group->setVisible(chunk == nullptr || chunk->frameCount() != 1);
}

bool FrameRangeGroup::choose(const Chunk* chunk, std::set<std::uint64_t>& frames,
                             QString& why) const {
    std::set<std::uint64_t> chosen;
    const std::size_t count = chunk ? chunk->frameCount() : 0;
    if (count == 1) {
        chosen.insert(0);  // the group is hidden: the one frame
    } else if (chunk == nullptr) {
        // nothing to choose from
    } else if (radioCurrent->isChecked()) {
        chosen.insert(chunk->currentFrameIndex());
    } else if (radioAll->isChecked()) {
        for (std::size_t i = 0; i < count; ++i) {
            chosen.insert(i);
        }
    } else if (radioRange->isChecked()) {
        for (const std::size_t i : parseIndexList(editRange->text(), count)) {
            chosen.insert(i);
        }
        if (chosen.empty()) {
            why = QCoreApplication::translate(context_, "No frames in the custom range");
            return false;
        }
    }
    frames = std::move(chosen);
    return true;
}

}  // namespace orb
