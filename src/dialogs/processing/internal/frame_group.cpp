/*
 * Builds the frame choice for a dialog and turns it into a set of 0-based frame indices. The
 * constructor makes the widgets, show() hides the group where there is nothing to choose, and
 * choose() reads the buttons when the dialog is accepted. The radio buttons share one parent, so
 * Qt keeps them exclusive.
 */
#include "dialogs/processing/internal/frame_group.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>

#include "dialogs/processing/internal/dialog_support.h"
#include "dialogs/progress/small_widgets.h"
#include "document/model/chunk.h"
#include "gui/models/index_list.h"

namespace orb::internal {

namespace {

// FrameGroup is no QObject and has no tr(), so the translation context is named here.
QString framesText(const char* text) {
    return QCoreApplication::translate("FrameGroup", text);
}

}  // namespace

FrameGroup::FrameGroup(QWidget* parent, bool collapsible) {
    QGroupBox* box = collapsible ? new CollapsibleGroupBox(parent) : new QGroupBox(parent);
    box->setTitle(framesText("Frames"));
    box->setObjectName("groupFrames");
    group = box;
    auto* grid = new QGridLayout(box);
    radioAll = new QRadioButton(framesText("All frames"), box);
    radioAll->setObjectName("radioFrameAll");
    radioAll->setChecked(true);
    radioCurrent = new QRadioButton(framesText("Current frame"), box);
    radioCurrent->setObjectName("radioFrameCurrent");
    radioRange = new QRadioButton(framesText("Custom range:"), box);
    radioRange->setObjectName("radioFrameRange");
    editRange = new QLineEdit(box);
    editRange->setObjectName("editFrameRange");
    editRange->setText("1");
    // Matches the initial "All frames"; the connection below enables the edit only while the
    // custom range is selected.
    editRange->setEnabled(false);
    grid->addWidget(radioAll, 0, 0);
    grid->addWidget(radioCurrent, 1, 0);
    grid->addWidget(radioRange, 2, 0);
    grid->addWidget(editRange, 2, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    QObject::connect(radioRange, &QRadioButton::toggled, editRange, &QLineEdit::setEnabled);
}

void FrameGroup::show(const std::shared_ptr<Chunk>& chunk) const {
    group->setVisible(!chunk || chunk->frameCount() != 1);
}

bool FrameGroup::choose(QWidget* dialog, const std::shared_ptr<Chunk>& chunk,
                        std::set<std::uint64_t>& frames) const {
    std::set<std::uint64_t> chosen;
    const std::size_t count = chunk ? chunk->frameCount() : 0;
    // Tested before the buttons, which the user cannot see for such a chunk and whose state must
    // not count.
    if (count == 1) {
        chosen.insert(0);  // the group is hidden: the one frame
    } else if (radioCurrent->isChecked() && chunk) {
        chosen.insert(chunk->currentFrameIndex());
    } else if (radioAll->isChecked()) {
        for (std::size_t i = 0; i < count; ++i) {
            chosen.insert(i);
        }
    } else if (radioRange->isChecked() && chunk) {
        // The edit counts from 1 and the result from 0: "1,3" in a chunk of three frames gives 0
        // and 2.
        for (const std::size_t i : parseIndexList(editRange->text(), count)) {
            chosen.insert(i);
        }
        if (chosen.empty()) {
            warnUser(dialog, framesText("No frames in the custom range"));
            return false;
        }
    }
    // Reached only on success, so a refusal leaves the caller's set as it was. Without a chunk the
    // set is empty whichever button is checked.
    frames = std::move(chosen);
    return true;
}

}  // namespace orb::internal
