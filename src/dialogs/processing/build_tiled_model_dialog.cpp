/*
 * Builds the form once, then at a show with a task set refills source, pixel size and tile size
 * from that task and fits the frame group to the chunk. Edits stay in the widgets until accept()
 * has checked them all; only then are the task and `frames` written, so a refusal leaves both as
 * they were. Both combo boxes carry their value as item data, and lookups go by that data because
 * an entry's position depends on what is offered.
 */
#include "dialogs/processing/build_tiled_model_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <cmath>

#include "dialogs/processing/internal/dialog_support.h"
#include "dialogs/progress/frame_range_group.h"
#include "dialogs/progress/small_widgets.h"
#include "document/model/chunk.h"
#include "document/model/data_source.h"
#include "document/model/frame.h"
#include "tasks/tiled_model_task.h"

namespace orb {

namespace {

QLabel* tiledLabel(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

}  // namespace

BuildTiledModelDialog::BuildTiledModelDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName("BuildTiledModelDialog");
    setWindowTitle(tr("Build Tiled Model"));
    resize(349, 265);
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("Parameters"), this);
    group->setObjectName("groupBox_2");
    auto* grid = new QGridLayout(group);
    comboSourceData_ = new QComboBox(group);
    comboSourceData_->setObjectName("comboSourceData");
    editPixelSize_ = new QLineEdit(group);
    editPixelSize_->setObjectName("editPixelSize");
    comboTileSize_ = new QComboBox(group);
    comboTileSize_->setObjectName("comboTileSize");
    grid->addWidget(tiledLabel(tr("Source data:"), "label", group), 0, 0);
    grid->addWidget(comboSourceData_, 0, 1);
    grid->addWidget(tiledLabel(tr("Pixel size (m):"), "label_5", group), 1, 0);
    grid->addWidget(editPixelSize_, 1, 1);
    grid->addWidget(tiledLabel(tr("Tile size:"), "label_6", group), 2, 0);
    grid->addWidget(comboTileSize_, 2, 1);
    grid->setColumnStretch(0, 1);
    layout->addWidget(group);
    frameGroup_ = std::make_unique<FrameRangeGroup>(this, "FrameGroup");
    layout->addWidget(frameGroup_->group);
    addCentredOkCancel(this, layout);

    // These two entries stand only until a show with a task, which replaces them by what the frame
    // holds.
    comboSourceData_->addItem(tr("Dense cloud"), 0);
    comboSourceData_->addItem(tr("Mesh"), 1);
    // Doubling gives 256, 512, 1024, 2048, 4096 and 8192.
    for (int size = 256; size <= 8192; size *= 2) {
        comboTileSize_->addItem(QString::number(size), size);
    }
}

// Defined here, where FrameRangeGroup is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
BuildTiledModelDialog::~BuildTiledModelDialog() = default;

void BuildTiledModelDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!task) {
        return;
    }
    // Rebuilt at every show from what the current frame holds (no item is added twice).
    comboSourceData_->clear();
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    if (frame) {
        // Adding to an empty combo box already selects its first entry; blocked signals hide that
        // passing choice.
        const QSignalBlocker quiet(comboSourceData_);
        if (frame->hasDenseCloud()) {
            comboSourceData_->addItem(tr("Dense cloud"), 0);
        }
        if (frame->hasModel()) {
            comboSourceData_->addItem(tr("Mesh"), 1);
        }
        // Code and position differ: with a mesh alone, code 1 sits at index 0. A source the frame
        // lacks gives -1 and falls back to the first entry.
        const int index =
            comboSourceData_->findData(dataSourceCode(task->sourceData, kTiledSourceCodes));
        comboSourceData_->setCurrentIndex(index >= 0 ? index
                                                     : (comboSourceData_->count() > 0 ? 0 : -1));
    }
    editPixelSize_->setText(QString::number(task->pixelSize, 'g', 6));
    // A size outside the list, such as 300, leaves nothing selected, and accept() then refuses
    // until one is picked.
    comboTileSize_->setCurrentIndex(comboTileSize_->findData(task->tileSize));
    frameGroup_->adaptTo(chunk.get());
    resizeToContents();
}

void BuildTiledModelDialog::resizeToContents() {
    if (QLayout* l = layout()) {
        // The layout must be recomputed first, or the size hint below could still count rows that
        // were just hidden or shown.
        l->activate();
    }
    resize(width(), minimumSizeHint().height());
}

void BuildTiledModelDialog::accept() {
    if (!task) {
        return;
    }
    if (comboSourceData_->currentIndex() < 0) {
        warnUser(this, tr("No source data"));
        return;
    }
    bool ok = false;
    const double pixelSize = editPixelSize_->text().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(pixelSize) || pixelSize < 0) {
        warnUser(this, tr("Invalid pixel size"));
        return;
    }
    if (comboTileSize_->currentIndex() < 0) {
        warnUser(this, tr("Invalid tile size"));
        return;
    }
    // Collected in a local set so that a refused range leaves `frames` untouched.
    std::set<std::uint64_t> chosen;
    if (QString why; !frameGroup_->choose(chunk.get(), chosen, why)) {
        warnUser(this, why);
        return;
    }
    (void)dataSourceFromCode(comboSourceData_->currentData().toInt(), kTiledSourceCodes,
                             task->sourceData);  // 0 or 1, both in the table
    task->pixelSize = pixelSize;
    task->tileSize = comboTileSize_->currentData().toInt();
    frames = std::move(chosen);
    QDialog::accept();
}

}  // namespace orb
