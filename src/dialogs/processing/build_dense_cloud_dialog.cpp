/*
 * Lets the user choose the quality, the depth filtering, the reuse of depth maps and the frames
 * for a dense cloud build. The constructor builds and fills the boxes; the first show with a task
 * selects the starting values and records the settings of the depth maps already there. From then
 * on each change of either box runs updateControls, which compares the chosen pair with those
 * records to decide whether reuse is on offer. accept checks the frames first and only then writes
 * the task.
 */
#include "dialogs/processing/build_dense_cloud_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "dialogs/progress/frame_range_group.h"
#include "dialogs/progress/small_widgets.h"
#include "document/components/depth_maps.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "tasks/reconstruction_tasks.h"

namespace orb {

namespace {

// An empty selection reads as 0. No quality has that value, but for the filter it is also the code
// of "Mild".
int comboValue(const QComboBox* box) {
    return box->currentIndex() >= 0 ? box->currentData().toInt() : 0;
}

}  // namespace

BuildDenseCloudDialog::BuildDenseCloudDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName("BuildDenseCloudDialog");
    setWindowTitle(tr("Build Dense Cloud"));
    resize(352, 295);
    auto* layout = new QVBoxLayout(this);

    groupGeneral_ = new CollapsibleGroupBox(this);
    groupGeneral_->setTitle(tr("General"));
    groupGeneral_->setObjectName("groupGeneral");
    auto* general = new QGridLayout(groupGeneral_);
    auto* labelQuality = new QLabel(tr("Quality:"), groupGeneral_);
    labelQuality->setObjectName("label_2");
    comboQuality_ = new QComboBox(groupGeneral_);
    comboQuality_->setObjectName("comboQuality");
    general->addWidget(labelQuality, 0, 0);
    general->addWidget(comboQuality_, 0, 1);
    general->setColumnStretch(0, 1);
    general->setColumnStretch(1, 1);
    layout->addWidget(groupGeneral_);

    groupAdvanced_ = new CollapsibleGroupBox(this);
    groupAdvanced_->setTitle(tr("Advanced"));
    groupAdvanced_->setObjectName("groupAdvanced");
    auto* advanced = new QGridLayout(groupAdvanced_);
    auto* labelFilter = new QLabel(tr("Depth filtering:"), groupAdvanced_);
    labelFilter->setObjectName("label");
    comboFilterMode_ = new QComboBox(groupAdvanced_);
    comboFilterMode_->setObjectName("comboFilterMode");
    checkReuseDepth_ = new QCheckBox(tr("Reuse depth maps"), groupAdvanced_);
    checkReuseDepth_->setObjectName("checkReuseDepth");
    advanced->addWidget(labelFilter, 0, 0);
    advanced->addWidget(comboFilterMode_, 0, 1);
    advanced->addWidget(checkReuseDepth_, 1, 0, 1, 2);
    advanced->setColumnStretch(0, 1);
    advanced->setColumnStretch(1, 1);
    layout->addWidget(groupAdvanced_);

    frameGroup_ = std::make_unique<FrameRangeGroup>(this, "FrameGroup", FrameBox::collapsible);
    layout->addWidget(frameGroup_->group);
    addCentredOkCancel(this, layout);

    // The codes travel as item data and are looked up with findData, so the order of the entries
    // is free: "Disabled" comes first though its code is 3.
    comboQuality_->addItem(tr("Ultra high"), 1);
    comboQuality_->addItem(tr("High"), 2);
    comboQuality_->addItem(tr("Medium"), 4);
    comboQuality_->addItem(tr("Low"), 8);
    comboQuality_->addItem(tr("Lowest"), 16);
    comboFilterMode_->addItem(tr("Disabled"), 3);
    comboFilterMode_->addItem(tr("Mild"), 0);
    comboFilterMode_->addItem(tr("Moderate"), 1);
    comboFilterMode_->addItem(tr("Aggressive"), 2);

    groupAdvanced_->setChecked(false);
    for (QGroupBox* group : {groupGeneral_, groupAdvanced_, frameGroup_->group}) {
        connect(group, &QGroupBox::toggled, this, &BuildDenseCloudDialog::resizeToContents);
    }
    // Connected after the boxes are filled, because adding the first item to an empty combo box
    // already changes its current index and would run updateControls.
    connect(comboQuality_, &QComboBox::currentIndexChanged, this,
            &BuildDenseCloudDialog::updateControls);
    connect(comboFilterMode_, &QComboBox::currentIndexChanged, this,
            &BuildDenseCloudDialog::updateControls);
}

// Defined here because the header only forward-declares FrameRangeGroup, and unique_ptr needs the
// complete type to delete it.
BuildDenseCloudDialog::~BuildDenseCloudDialog() = default;

void BuildDenseCloudDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A later show (the window restored) must not reset what the user chose.
    if (shown_ || !task) {
        return;
    }
    // Set only once a task is there, so a show without one does not use up the single
    // initialisation.
    shown_ = true;
    // The task's values are the fallback. The first frame with depth maps overrides each one
    // separately, and only where its key is present: with no filter key the box keeps the task's
    // filter, though the recorded pair holds 0.
    int quality = task->downscale;
    int filter = task->filterMode;
    bool first = true;
    const std::size_t count = chunk ? chunk->frameCount() : 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::shared_ptr<Frame> frame = chunk->frameAt(i);
        const std::shared_ptr<DepthMaps> depth = frame ? frame->depthMaps() : nullptr;
        if (!depth || !depth->meta()) {
            continue;
        }
        const MetaData& meta = *depth->meta();
        const int d =
            meta.contains(kDepthDownscaleKey) ? stringToInt(meta.value(kDepthDownscaleKey)) : 0;
        const int m =
            meta.contains(kDepthFilterModeKey) ? stringToInt(meta.value(kDepthFilterModeKey)) : 0;
        depthPairs_.emplace_back(d, m);
        if (first) {
            first = false;
            if (meta.contains(kDepthDownscaleKey)) {
                quality = d;
            }
            if (meta.contains(kDepthFilterModeKey)) {
                filter = m;
            }
        }
    }
    {
        // Without the blockers updateControls could run between the two calls, on a pair of one
        // new and one old value. It is called once below instead.
        const QSignalBlocker quietQuality(comboQuality_);
        const QSignalBlocker quietFilter(comboFilterMode_);
        comboQuality_->setCurrentIndex(comboQuality_->findData(quality));
        comboFilterMode_->setCurrentIndex(comboFilterMode_->findData(filter));
    }
    // Ticked before updateControls runs, which clears the tick again when no recorded pair
    // matches. In the other order a disabled box could stay ticked.
    checkReuseDepth_->setChecked(task->reuseDepth);
    frameGroup_->adaptTo(chunk.get());
    updateControls();
    resizeToContents();
}

// Keeps the width and fits the height. Activating the layout first makes the size hint take
// account of the group that was just opened or closed.
void BuildDenseCloudDialog::resizeToContents() {
    if (QLayout* l = layout()) {
        l->activate();
    }
    resize(width(), minimumSizeHint().height());
}

void BuildDenseCloudDialog::updateControls() {
    const std::pair<int, int> chosen{comboValue(comboQuality_), comboValue(comboFilterMode_)};
    for (const auto& pair : depthPairs_) {
        if (pair == chosen) {
            checkReuseDepth_->setEnabled(true);
            return;
        }
    }
    checkReuseDepth_->setEnabled(false);
    // The tick is dropped, not remembered: returning to a matching pair enables the box but leaves
    // it for the user to tick.
    checkReuseDepth_->setChecked(false);
}

void BuildDenseCloudDialog::accept() {
    if (!task) {
        return;
    }
    std::set<std::uint64_t> chosen;
    // Checked before anything is written, so a refused range leaves both the task and `frames` as
    // they were.
    if (QString why; !frameGroup_->choose(chunk.get(), chosen, why)) {
        warnUser(this, why);
        return;
    }
    task->downscale = comboValue(comboQuality_);
    task->filterMode = comboValue(comboFilterMode_);
    task->reuseDepth = checkReuseDepth_->isEnabled() && checkReuseDepth_->isChecked();
    frames = std::move(chosen);
    QDialog::accept();
}

}  // namespace orb
