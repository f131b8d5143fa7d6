#include "dialogs/import/internal/scope_groups.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>

#include "gui/models/index_list.h"

namespace orb::internal {

void ScopeGroups::build(QWidget* parent, const char* context) {
    const auto tr = [context](const char* text) {
        return QCoreApplication::translate(context, text);
    };
    groupApplyTo = new QGroupBox(tr("Apply to"), parent);
    auto* scopeGrid = new QGridLayout(groupApplyTo);
    radioCamerasAll = new QRadioButton(tr("All cameras"), groupApplyTo);
    radioCamerasSelection = new QRadioButton(tr("Selected cameras"), groupApplyTo);
    radioCamerasWorkspace = new QRadioButton(tr("Entire workspace"), groupApplyTo);
    radioCamerasCurrent = new QRadioButton(tr("Current photo"), groupApplyTo);
    scopeGrid->addWidget(radioCamerasAll, 0, 0);
    scopeGrid->addWidget(radioCamerasSelection, 1, 0);
    scopeGrid->addWidget(radioCamerasWorkspace, 0, 1);
    scopeGrid->addWidget(radioCamerasCurrent, 1, 1);
    scopeGrid->setColumnStretch(0, 1);
    scopeGrid->setColumnStretch(1, 1);
    radioCamerasAll->setChecked(true);

    groupFrames = new QGroupBox(tr("Frames"), parent);
    auto* frameGrid = new QGridLayout(groupFrames);
    radioFrameAll = new QRadioButton(tr("All frames"), groupFrames);
    radioFrameCurrent = new QRadioButton(tr("Current frame"), groupFrames);
    radioFrameRange = new QRadioButton(tr("Custom range:"), groupFrames);
    editFrameRange = new QLineEdit(QStringLiteral("1"), groupFrames);
    editFrameRange->setEnabled(false);
    frameGrid->addWidget(radioFrameAll, 0, 0);
    frameGrid->addWidget(radioFrameCurrent, 1, 0);
    frameGrid->addWidget(radioFrameRange, 2, 0);
    frameGrid->addWidget(editFrameRange, 2, 1);
    frameGrid->setColumnStretch(0, 1);
    frameGrid->setColumnStretch(1, 1);
    radioFrameAll->setChecked(true);
    QObject::connect(radioFrameRange, &QRadioButton::toggled, editFrameRange,
                     &QLineEdit::setEnabled);
}

void ScopeGroups::show(bool hasCurrentPhoto, bool hasSelection, std::size_t frameCount) {
    radioCamerasCurrent->setEnabled(hasCurrentPhoto);
    radioCamerasSelection->setEnabled(hasSelection);
    QRadioButton* checked = hasCurrentPhoto ? radioCamerasCurrent
                            : hasSelection  ? radioCamerasSelection
                                            : radioCamerasAll;
    checked->setChecked(true);
    groupFrames->setVisible(frameCount != 1);
}

int ScopeGroups::scope() const {
    if (radioCamerasCurrent->isChecked()) {
        return 0;
    }
    if (radioCamerasSelection->isChecked()) {
        return 1;
    }
    if (radioCamerasWorkspace->isChecked()) {
        return 3;
    }
    return 2;
}

std::set<std::size_t> ScopeGroups::frames(std::size_t frameCount, std::size_t currentFrame) const {
    std::set<std::size_t> chosen;
    if (radioFrameCurrent->isChecked()) {
        // A current index the chunk no longer has names no frame.
        if (currentFrame < frameCount) {
            chosen.insert(currentFrame);
        }
    } else if (radioFrameRange->isChecked()) {
        chosen = parseIndexList(editFrameRange->text(), frameCount);
    } else {
        for (std::size_t i = 0; i < frameCount; ++i) {
            chosen.insert(i);
        }
    }
    return chosen;
}

}  // namespace orb::internal
