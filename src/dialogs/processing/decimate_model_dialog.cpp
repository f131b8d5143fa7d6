/*
 * Fills the dialog from a task and a chunk when it is shown, and writes the checked answer back on
 * OK. showEvent formats both counts with one grouping locale and accept parses the target with the
 * same one, so a number reads back as it was shown. accept checks the target first and the frame
 * choice second, and changes the task and `frames` only after both pass. The task must be set
 * before showing: without it showEvent leaves the fields empty and accept returns without closing
 * the dialog.
 */
#include "dialogs/processing/decimate_model_dialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QVBoxLayout>
#include <limits>

#include "dialogs/processing/internal/dialog_support.h"
#include "dialogs/progress/frame_range_group.h"
#include "dialogs/progress/small_widgets.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "tasks/editing_tasks.h"

namespace orb {

namespace {

// The user's locale with digit grouping, as the counts are shown and typed.
QLocale groupedDecimateLocale() {
    QLocale locale;
    // Clearing the flag makes toString insert separators: in US English 200000 becomes "200,000",
    // and toULongLong reads that text back as 200000.
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale;
}

}  // namespace

DecimateModelDialog::DecimateModelDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName("DecimateModelDialog");
    setWindowTitle(tr("Decimate Mesh"));
    resize(353, 239);
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("Parameters"), this);
    group->setObjectName("groupBox");
    auto* grid = new QGridLayout(group);
    editFaceCount_ = new QLineEdit(group);
    editFaceCount_->setObjectName("editFaceCount");
    editFaceCount_->setEnabled(false);
    editDecimateTarget_ = new QLineEdit(group);
    editDecimateTarget_->setObjectName("editDecimateTarget");
    auto* validator = new IntValidator(false, this);
    editFaceCount_->setValidator(validator);
    editDecimateTarget_->setValidator(validator);
    grid->addWidget(new QLabel(tr("Source face count:"), group), 0, 0);
    grid->addWidget(editFaceCount_, 0, 1);
    grid->addWidget(new QLabel(tr("Target face count:"), group), 1, 0);
    grid->addWidget(editDecimateTarget_, 1, 1);
    layout->addWidget(group);
    frameGroup_ = std::make_unique<FrameRangeGroup>(this, "FrameGroup");
    layout->addWidget(frameGroup_->group);
    addCentredOkCancel(this, layout);
}

// Defined here because unique_ptr needs the complete FrameRangeGroup to delete it, and the header
// only declares that type.
DecimateModelDialog::~DecimateModelDialog() = default;

void DecimateModelDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!task) {
        return;
    }
    // Stays 0 when the chunk, the frame, the model or the mesh is null.
    std::uint64_t faces = 0;
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    if (const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr) {
        if (const std::shared_ptr<Mesh> mesh = model->mesh()) {
            faces = mesh->faces.size();
        }
    }
    const QLocale locale = groupedDecimateLocale();
    editFaceCount_->setText(locale.toString(static_cast<qulonglong>(faces)));
    editDecimateTarget_->setText(locale.toString(static_cast<qulonglong>(task->targetFaceCount)));
    frameGroup_->adaptTo(chunk.get());
    // The layout is brought up to date before the resize, so the height hint counts the contents
    // as they now stand; the width is kept.
    if (QLayout* l = layout()) {
        l->activate();
    }
    resize(width(), minimumSizeHint().height());
}

void DecimateModelDialog::accept() {
    if (!task) {
        return;
    }
    // Read in 64 bits: a count past 2^31 must be refused, not wrap or read as 0 (no decimation
    // target, which the run then refuses).
    bool ok = false;
    const qulonglong target =
        groupedDecimateLocale().toULongLong(editDecimateTarget_->text().trimmed(), &ok);
    if (!ok || target == 0 ||
        target > static_cast<qulonglong>(std::numeric_limits<std::int32_t>::max())) {
        warnUser(this, tr("Invalid target face count"));
        return;
    }
    // Filled locally, so a refused range leaves `frames` as it was.
    std::set<std::uint64_t> chosen;
    if (QString why; !frameGroup_->choose(chunk.get(), chosen, why)) {
        warnUser(this, why);
        return;
    }
    task->targetFaceCount = target;
    frames = std::move(chosen);
    QDialog::accept();
}

}  // namespace orb
