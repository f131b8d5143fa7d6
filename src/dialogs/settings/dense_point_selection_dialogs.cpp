/*
 * Builds the two dialogs that edit a point selection task and moves values between the task and
 * the controls. The caller sets task, and for the masks dialog chunk, before showing; showEvent
 * then loads the controls and accept() writes them back before closing. A picked colour takes a
 * shorter way, from ColorEdit's signal straight into the task. The sliders drive the edits beside
 * them through updateControls. Without a task the dialogs still open and close, but load and store
 * nothing.
 */
#include "dialogs/settings/dense_point_selection_dialogs.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

#include "dialogs/settings/color_edit.h"
#include "dialogs/settings/dialog_shell.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/log.h"
#include "tasks/editing_tasks.h"

namespace orb {

namespace {

// The channel boxes of the colour dialog with their bits, in form order.
struct ChannelBox {
    // Object name by which the box can be found; the text beside it is the source string for
    // translation.
    const char* name;
    const char* text;
    int bit;
    int row, column;
};
// The position in this table is also the index into channelBoxes_, so building, loading and
// storing all pair a box with its bit through it. Red, green and blue together give 1 + 2 + 4 = 7.
constexpr ChannelBox kChannelBoxes[6] = {
    {"checkChannelR", "Red", 1, 0, 0},         {"checkChannelG", "Green", 2, 0, 1},
    {"checkChannelB", "Blue", 4, 0, 2},        {"checkChannelH", "Hue", 16, 1, 0},
    {"checkChannelS", "Saturation", 32, 1, 1}, {"checkChannelV", "Value", 64, 1, 2},
};

// The tolerance and softness slider ends.
constexpr int kMaxTolerance = 100;
constexpr int kMaxSoftness = 10;

// Accept and reject are virtual, so connecting QDialog's own slots still runs the override of the
// dialog passed in; that is how OK comes to store the values.
QDialogButtonBox* selectionButtons(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                         Qt::Horizontal, dialog);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// A slider with the edit that shows its value, stretched 5 to 1, in a row of its own.
QHBoxLayout* sliderRow(QWidget* parent, const char* sliderName, const char* editName,
                       QSlider*& slider, QLineEdit*& edit) {
    // The row gets its parent when the caller adds it to a grid, while the slider and the edit
    // belong to the given parent from the start. Both are handed back through the reference
    // parameters.
    auto* row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout"));
    slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QString::fromLatin1(sliderName));
    edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(editName));
    row->addWidget(slider, 5);
    row->addWidget(edit, 1);
    return row;
}

}  // namespace

// --- SelectPointsColorDialog ---

SelectPointsColorDialog::SelectPointsColorDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    const auto text = [](const char* source) {
        return QCoreApplication::translate("SelectPointsColorDialog", source);
    };
    setObjectName(QStringLiteral("SelectPointsColorDialog"));
    setWindowTitle(text("Select Points by Color"));
    resize(352, 220);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));

    auto* group = new QGroupBox(text("Parameters"), this);
    group->setObjectName(QStringLiteral("groupBox"));
    auto* grid = new QGridLayout(group);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->addWidget(new QLabel(text("Color:"), group), 0, 0);
    auto* colorRow = new QHBoxLayout;
    colorRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    // This text stands only until showEvent sets a colour, which replaces it with the colour's
    // name.
    auto* swatch = new QLabel(QStringLiteral("<color>"), group);
    swatch->setObjectName(QStringLiteral("labelColor"));
    // Makes the label paint its palette's background; without it the colour ColorEdit puts into
    // the palette would not fill the swatch.
    swatch->setAutoFillBackground(true);
    swatch->setFrameShape(QFrame::Panel);
    swatch->setFrameShadow(QFrame::Sunken);
    auto* button = new QPushButton(text("Select..."), group);
    button->setObjectName(QStringLiteral("buttonColor"));
    colorRow->addWidget(swatch);
    colorRow->addWidget(button);
    grid->addLayout(colorRow, 0, 1);
    grid->addWidget(new QLabel(text("Tolerance:"), group), 1, 0);
    grid->addLayout(
        sliderRow(group, "sliderTolerance", "editTolerance", sliderTolerance_, editTolerance_), 1,
        1);
    layout->addWidget(group);

    auto* channels = new QGroupBox(text("Channels"), this);
    channels->setObjectName(QStringLiteral("groupBox_2"));
    auto* channelGrid = new QGridLayout(channels);
    channelGrid->setObjectName(QStringLiteral("gridLayout_2"));
    for (int i = 0; i < 6; ++i) {
        const ChannelBox& c = kChannelBoxes[i];
        channelBoxes_[i] = new QCheckBox(text(c.text), channels);
        channelBoxes_[i]->setObjectName(QString::fromLatin1(c.name));
        channelGrid->addWidget(channelBoxes_[i], c.row, c.column);
    }
    layout->addWidget(channels);
    layout->addStretch();
    layout->addWidget(selectionButtons(this));

    // Needed before a value is loaded: a Qt slider ends at 99 by default and would cut a tolerance
    // of 100.
    sliderTolerance_->setRange(0, kMaxTolerance);
    // The dialog is the parent and so deletes it. Loading a colour with setColor emits nothing, so
    // onColorPicked runs for the user's choices only.
    colorEdit_ = new ColorEdit(swatch, button, this);
    connect(colorEdit_, &ColorEdit::modified, this, &SelectPointsColorDialog::onColorPicked);
    connect(sliderTolerance_, &QSlider::valueChanged, this,
            &SelectPointsColorDialog::updateControls);
}

void SelectPointsColorDialog::updateControls() {
    editTolerance_->setText(QString::number(sliderTolerance_->value()));
}

void SelectPointsColorDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (task == nullptr) {
        return;
    }
    // The slider limits what it is given, so a stored tolerance of 150 is shown as 100 and written
    // back as 100 on OK.
    sliderTolerance_->setValue(task->tolerance);
    for (int i = 0; i < 6; ++i) {
        channelBoxes_[i]->setChecked((task->channels & kChannelBoxes[i].bit) != 0);
    }
    // Unpacks red from the lowest byte: 0x563412 gives red 0x12, green 0x34 and blue 0x56. The top
    // byte is ignored. The unsigned type keeps the shifts free of the sign.
    const auto c = static_cast<std::uint32_t>(task->color);
    colorEdit_->setColor(Rgba8(std::uint8_t(c & 0xff), std::uint8_t((c >> 8) & 0xff),
                               std::uint8_t((c >> 16) & 0xff), 255));
    // Called explicitly because the slider signals only a change: a tolerance of 0 on a new slider
    // would otherwise leave the edit blank.
    updateControls();
}

void SelectPointsColorDialog::onColorPicked() {
    if (task == nullptr) {
        return;
    }
    const Rgba8 c = colorEdit_->color();
    // Packs in the order showEvent unpacks: 0x12, 0x34 and 0x56 become 0x563412. The shifts bind
    // tighter than the ors.
    task->color = std::int32_t(c.r) | std::int32_t(c.g) << 8 | std::int32_t(c.b) << 16;
}

void SelectPointsColorDialog::accept() {
    if (task != nullptr) {
        task->tolerance = sliderTolerance_->value();
        // The mask is built up from zero, so bits without a box are dropped: 15 comes back as 7 if
        // no box is touched. With no box checked the result is 0.
        int channels = 0;
        for (int i = 0; i < 6; ++i) {
            if (channelBoxes_[i]->isChecked()) {
                channels |= kChannelBoxes[i].bit;
            }
        }
        task->channels = channels;
    }
    // Comes last because it closes the dialog, and the caller then expects the task to be filled.
    QDialog::accept();
}

// --- SelectPointsMasksDialog ---

SelectPointsMasksDialog::SelectPointsMasksDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint),
      photoEnabled_(QStringLiteral(":/images/icon16_photo_enabled.png")),
      photoDisabled_(QStringLiteral(":/images/icon16_photo_disabled.png")) {
    const auto text = [](const char* source) {
        return QCoreApplication::translate("SelectPointsMasksDialog", source);
    };
    setObjectName(QStringLiteral("SelectPointsMasksDialog"));
    setWindowTitle(text("Select Points by Masks"));
    resize(352, 276);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto* group = new QGroupBox(text("Parameters"), this);
    group->setObjectName(QStringLiteral("groupBox"));
    auto* grid = new QGridLayout(group);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->addWidget(new QLabel(text("Edge softness:"), group), 0, 0);
    grid->addLayout(
        sliderRow(group, "sliderSoftness", "editSoftness", sliderSoftness_, editSoftness_), 0, 1);
    layout->addWidget(group);
    auto* cameras = new QGroupBox(text("Cameras"), this);
    cameras->setObjectName(QStringLiteral("groupBox_2"));
    auto* list = new QVBoxLayout(cameras);
    list->setObjectName(QStringLiteral("verticalLayout_2"));
    treeCameras_ = new QTreeWidget(cameras);
    treeCameras_->setObjectName(QStringLiteral("treeCameras"));
    treeCameras_->setColumnCount(1);
    treeCameras_->setHeaderLabels({QStringLiteral("1")});
    // The one column needs no title, so the label set above is never seen.
    treeCameras_->header()->setVisible(false);
    list->addWidget(treeCameras_);
    layout->addWidget(cameras);
    layout->addWidget(selectionButtons(this));

    sliderSoftness_->setRange(0, kMaxSoftness);
    connect(sliderSoftness_, &QSlider::valueChanged, this,
            &SelectPointsMasksDialog::updateControls);
}

void SelectPointsMasksDialog::updateControls() {
    editSoftness_->setText(QString::number(sliderSoftness_->value()));
}

void SelectPointsMasksDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The list is rebuilt at every show; without clearing it, a second show would list each camera
    // twice.
    treeCameras_->clear();
    if (task == nullptr) {
        return;
    }
    // Holds what is reported at the end. Of several unreadable masks only the first is kept, so
    // the user gets a single message.
    std::exception_ptr failure;
    try {
        const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
        // An empty set means that no selection was made. Filling it with every key lets the check
        // state below use one rule for both cases.
        if (task->cameras.empty() && chunk != nullptr) {
            task->cameras = chunk->cameraKeys();
        }
        // The conditional yields a vector of its own that lives as long as the loop; without a
        // frame it is empty and nothing is listed.
        for (const std::shared_ptr<Camera>& camera :
             frame ? frame->cameras() : std::vector<std::shared_ptr<Camera>>()) {
            // A camera skipped here has no item, so its key also drops out of the task on OK.
            if (!camera || !camera->photo(0)) {
                continue;
            }
            const std::shared_ptr<CameraBase>& base = camera->base();
            // Stays false if reading the mask throws. The inner try keeps such a camera in the
            // list, unavailable, and lets the loop go on to the next one.
            bool usable = false;
            try {
                usable = camera->mask(0) && base && base->hasTransform(0);
            } catch (...) {
                // An unreadable masks archive: the camera cannot be chosen, and the user is told.
                if (!failure) {
                    failure = std::current_exception();
                }
            }
            auto* item = new QTreeWidgetItem(treeCameras_);
            // The item carries the camera's key, so accept() does not depend on labels or on the
            // order of the list.
            item->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(camera->key));
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setIcon(0, base && base->enabled() ? photoEnabled_ : photoDisabled_);
            item->setText(0, base ? QString::fromUtf8(base->label().c_str()) : QString());
            // A disabled item cannot be toggled by the user, which keeps a camera without mask or
            // alignment out of the selection.
            if (!usable) {
                item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
            }
            // Usable is tested first, so a key already in the set is still shown unchecked when
            // its camera has no mask.
            item->setCheckState(
                0, usable && task->cameras.count(camera->key) != 0 ? Qt::Checked : Qt::Unchecked);
        }
    } catch (...) {
        // A failure of the listing itself replaces a noted mask failure. Items added so far
        // remain, and the softness is still loaded.
        failure = std::current_exception();
    }
    // The slider holds whole steps, so 4.5 is shown as 4. NaN and infinity have no int value and
    // are shown as 0.
    const float softness = task->softness;
    sliderSoftness_->setValue(std::isfinite(softness) ? int(softness) : 0);
    updateControls();
    // The timer has the dialog as its context, so the report is dropped if the dialog is destroyed
    // first. The captured pointer keeps the exception alive after this function returns.
    if (failure) {
        // Reported once the window is up: a show event must not open a window of its own.
        QTimer::singleShot(0, this, [this, failure] { dialogShell().showError(this, failure); });
    }
}

void SelectPointsMasksDialog::accept() {
    if (task != nullptr) {
        task->softness = float(sliderSoftness_->value());
        // Emptied first, so the set ends up with exactly the checked cameras. If none is checked
        // it stays empty, which the next show reads as no selection.
        task->cameras.clear();
        for (int i = 0; i < treeCameras_->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = treeCameras_->topLevelItem(i);
            // Items for unusable cameras were left unchecked and cannot be toggled, so they add
            // nothing here.
            if (item->checkState(0) == Qt::Checked) {
                task->cameras.insert(EntityKey(item->data(0, Qt::UserRole).toULongLong()));
            }
        }
    }
    QDialog::accept();
}

}  // namespace orb
