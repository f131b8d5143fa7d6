/*
 * Builds one form over two borrowed tasks, the atlas and the blending, plus a choice of frames.
 * The first show with both tasks fills the lists and fields, and updateControls then adapts the
 * form to the mapping mode, as it does again on each change of mode. On OK, accept checks the page
 * size and the frames before it writes to either task or to `frames`. The camera list is rebuilt
 * by updateControls and read by accept, so its item data must suit both the single camera case and
 * the "All photos" entry.
 */
#include "dialogs/processing/build_texture_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "dialogs/processing/internal/dialog_support.h"
#include "dialogs/progress/frame_range_group.h"
#include "dialogs/progress/small_widgets.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "tasks/reconstruction_tasks.h"

namespace orb {

namespace {

// The two mapping modes that updateControls treats specially. The numbers must match the item data
// that showEvent gives "Single camera" and "Generic".
constexpr int kSingleCameraMapping = 4;
constexpr int kGenericMapping = 1;

// The number comes from the item's data, not its position: "Orthophoto" is at index 1 but yields
// 3. With no selection the result is 0.
int textureComboValue(const QComboBox* box) {
    return box->currentIndex() >= 0 ? box->currentData().toInt() : 0;
}

QLabel* textureLabel(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    if (*name) {
        label->setObjectName(name);
    }
    return label;
}

}  // namespace

BuildTextureDialog::BuildTextureDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName("BuildTextureDialog");
    setWindowTitle(tr("Build Texture"));
    resize(352, 372);
    auto* layout = new QVBoxLayout(this);

    groupGeneral_ = new CollapsibleGroupBox(this);
    groupGeneral_->setTitle(tr("General"));
    groupGeneral_->setObjectName("groupGeneral");
    auto* general = new QGridLayout(groupGeneral_);
    comboMappingMode_ = new QComboBox(groupGeneral_);
    comboMappingMode_->setObjectName("comboMappingMode");
    labelPhoto_ = textureLabel(tr("Texture from:"), "labelPhoto", groupGeneral_);
    comboPhoto_ = new QComboBox(groupGeneral_);
    comboPhoto_->setObjectName("comboPhoto");
    labelBlendMode_ = textureLabel(tr("Blending mode:"), "labelBlendMode", groupGeneral_);
    comboBlendMode_ = new QComboBox(groupGeneral_);
    comboBlendMode_->setObjectName("comboBlendMode");
    editTextureSize_ = new QLineEdit(groupGeneral_);
    editTextureSize_->setObjectName("editTextureSize");
    spinTextureCount_ = new QSpinBox(groupGeneral_);
    spinTextureCount_->setObjectName("spinTextureCount");
    spinTextureCount_->setMinimum(1);
    // Size and count share one grid cell and read as a product, for example 4096 x 2.
    auto* sizeRow = new QHBoxLayout;
    sizeRow->setSpacing(6);
    sizeRow->addWidget(editTextureSize_);
    sizeRow->addWidget(textureLabel("x", "", groupGeneral_));
    sizeRow->addWidget(spinTextureCount_);
    general->addWidget(textureLabel(tr("Mapping mode:"), "", groupGeneral_), 0, 0);
    general->addWidget(comboMappingMode_, 0, 1);
    general->addWidget(labelPhoto_, 1, 0);
    general->addWidget(comboPhoto_, 1, 1);
    general->addWidget(labelBlendMode_, 2, 0);
    general->addWidget(comboBlendMode_, 2, 1);
    general->addWidget(textureLabel(tr("Texture size/count:"), "", groupGeneral_), 5, 0);
    general->addLayout(sizeRow, 5, 1);
    general->setColumnStretch(0, 1);
    general->setColumnStretch(1, 1);
    layout->addWidget(groupGeneral_);

    groupAdvanced_ = new CollapsibleGroupBox(this);
    groupAdvanced_->setTitle(tr("Advanced"));
    groupAdvanced_->setObjectName("groupAdvanced");
    auto* advanced = new QGridLayout(groupAdvanced_);
    checkColorCorrection_ = new QCheckBox(tr("Enable color correction"), groupAdvanced_);
    checkColorCorrection_->setObjectName("checkColorCorrection");
    checkFillHoles_ = new QCheckBox(tr("Enable hole filling"), groupAdvanced_);
    checkFillHoles_->setObjectName("checkFillHoles");
    advanced->addWidget(checkColorCorrection_, 0, 0);
    advanced->addWidget(checkFillHoles_, 1, 0);
    layout->addWidget(groupAdvanced_);

    frameGroup_ = std::make_unique<FrameRangeGroup>(this, "FrameGroup", FrameBox::collapsible);
    layout->addWidget(frameGroup_->group);
    addCentredOkCancel(this, layout);

    // Collapsed before the connections below, so that construction does not trigger a resize.
    groupAdvanced_->setChecked(false);
    for (QGroupBox* group : {groupGeneral_, groupAdvanced_, frameGroup_->group}) {
        connect(group, &QGroupBox::toggled, this, &BuildTextureDialog::resizeToContents);
    }
    connect(comboMappingMode_, &QComboBox::currentIndexChanged, this,
            &BuildTextureDialog::updateControls);
}

// Defined here because the header only forward-declares FrameRangeGroup, and the unique_ptr needs
// the complete type to delete it.
BuildTextureDialog::~BuildTextureDialog() = default;

void BuildTextureDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Filled once: a later show (the window restored) must not add the lists' items again.
    if (shown_ || !uvTask || !textureTask) {
        return;
    }
    shown_ = true;
    {
        // The first item added to an empty box becomes current and would emit currentIndexChanged,
        // and so would setCurrentIndex. With the signals blocked, updateControls does not run on a
        // half-filled form; it is called once at the end instead.
        const QSignalBlocker quiet(comboMappingMode_);
        comboMappingMode_->addItem(tr("Generic"), 1);
        comboMappingMode_->addItem(tr("Orthophoto"), 3);
        comboMappingMode_->addItem(tr("Adaptive orthophoto"), 2);
        comboMappingMode_->addItem(tr("Spherical"), 5);
        comboMappingMode_->addItem(tr("Single camera"), 4);
        if (modelHasUV) {
            comboMappingMode_->addItem(tr("Keep uv"), 0);
        }
        comboMappingMode_->setCurrentIndex(comboMappingMode_->findData(uvTask->mappingMode));
    }
    comboBlendMode_->addItem(tr("Mosaic (default)"), 3);
    comboBlendMode_->addItem(tr("Average"), 0);
    comboBlendMode_->addItem(tr("Max intensity"), 2);
    comboBlendMode_->addItem(tr("Min intensity"), 1);
    comboBlendMode_->addItem(tr("Disabled"), 4);
    editTextureSize_->setText(QString::number(textureTask->textureSize));
    // Must be set before updateControls() runs, which puts the count back to 1 for every mapping
    // but the generic one.
    spinTextureCount_->setValue(uvTask->textureCount);
    comboBlendMode_->setCurrentIndex(comboBlendMode_->findData(textureTask->blendingMode));
    checkColorCorrection_->setChecked(textureTask->colorCorrection);
    checkFillHoles_->setChecked(textureTask->fillHoles);
    frameGroup_->adaptTo(chunk.get());
    // Needed as an explicit call, since the blocker above held back the signal that would have led
    // here.
    updateControls();
    resizeToContents();
}

void BuildTextureDialog::resizeToContents() {
    // The inner layout goes first: updateControls shows and hides rows inside this group, and the
    // outer layout takes its height from the group's.
    groupGeneral_->layout()->activate();
    if (QLayout* l = layout()) {
        l->activate();
    }
    resize(width(), minimumSizeHint().height());
}

// Brings the form in line with the mapping mode. The single camera mapping swaps the blending row
// for the camera row, and the page count can be edited for the generic mapping only. Safe to call
// repeatedly, as the camera list is emptied and rebuilt each time.
void BuildTextureDialog::updateControls() {
    const int mode = textureComboValue(comboMappingMode_);
    const bool single = mode == kSingleCameraMapping;
    labelBlendMode_->setVisible(!single);
    comboBlendMode_->setVisible(!single);
    labelPhoto_->setVisible(single);
    comboPhoto_->setVisible(single);
    // Emptying the list also drops an earlier camera choice, so leaving the single camera mapping
    // and coming back selects the first aligned camera again.
    comboPhoto_->clear();
    if (single) {
        if (chunk) {
            for (const std::shared_ptr<CameraBase>& camera :
                 chunk->camerasByKeys(chunk->alignedCameraKeys())) {
                // The key is stored as an unsigned 32-bit number, the width accept casts to.
                comboPhoto_->addItem(
                    QString::fromStdString(camera->label()),
                    QVariant::fromValue<quint32>(static_cast<std::uint32_t>(camera->key)));
            }
        }
        comboPhoto_->setCurrentIndex(comboPhoto_->count() > 0 ? 0 : -1);
        comboPhoto_->setEnabled(true);
    } else {
        // The row is hidden in this case, but the item still matters: accept reads its -1 as the
        // camera.
        comboPhoto_->addItem(tr("All photos"), -1);
        comboPhoto_->setCurrentIndex(0);
        comboPhoto_->setEnabled(false);
    }
    if (mode == kGenericMapping) {
        spinTextureCount_->setEnabled(true);
    } else {
        // The previous count is not remembered. Going from generic with 4 pages to orthophoto and
        // back leaves 1.
        spinTextureCount_->setValue(1);
        spinTextureCount_->setEnabled(false);
    }
    comboBlendMode_->setEnabled(!single);
}

void BuildTextureDialog::accept() {
    if (!uvTask || !textureTask) {
        return;
    }
    bool ok = false;
    // Spaces around the number are dropped, so " 512 " gives 512. Empty text, "1e3" and numbers
    // beyond int make toInt fail and are refused.
    const int size = editTextureSize_->text().trimmed().toInt(&ok);
    if (!ok || size < 1 || size > kMaxTextureSize) {
        warnUser(this, tr("Invalid texture size"));
        return;
    }
    // The frames go into a local set first, so a refusal leaves `frames` as it was.
    std::set<std::uint64_t> chosen;
    if (QString why; !frameGroup_->choose(chunk.get(), chosen, why)) {
        warnUser(this, why);
        return;
    }
    // Writing starts here, after the last check that can refuse, so the two tasks and `frames`
    // change together or not at all.
    uvTask->textureCount = spinTextureCount_->value();
    uvTask->mappingMode = textureComboValue(comboMappingMode_);
    // "All photos" (-1) becomes the no-camera key, as the unsigned field holds it.
    uvTask->camera = comboPhoto_->currentIndex() >= 0
                         ? static_cast<std::uint32_t>(comboPhoto_->currentData().toLongLong())
                         : 0;
    textureTask->textureSize = size;
    textureTask->blendingMode = textureComboValue(comboBlendMode_);
    textureTask->colorCorrection = checkColorCorrection_->isChecked();
    textureTask->fillHoles = checkFillHoles_->isChecked();
    frames = std::move(chosen);
    QDialog::accept();
}

}  // namespace orb
