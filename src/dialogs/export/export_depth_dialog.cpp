/*
 * Lets the user choose which of three images are exported, the file name template of each, the
 * cameras and the frames. The caller sets task, chunk and the two camera flags before showing the
 * dialog; showEvent copies them into the controls, and accept checks the input before it writes
 * anything back. The flags and templates go straight into the caller's task, while the cameras and
 * frames are left in applyTo and frames for the caller to read.
 */
#include "dialogs/export/export_depth_dialog.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>

#include "dialogs/export/export_dialogs.h"
#include "dialogs/export/internal/export_dialog_parts.h"
#include "dialogs/progress/small_widgets.h"
#include "tasks/export/depth_export_task.h"

namespace orb {

namespace {

// The three rows: diffuse, depth, normals.
constexpr int kDepthRows = 3;

}  // namespace

// Index r means the same row in all three arrays: 0 diffuse, 1 depth, 2 normals. The tables in the
// constructor and in showEvent and the fixed indices in accept rely on this order, so a new or
// moved row changes all of them. The pointers own nothing; the widgets belong to their Qt parents.
struct ExportDepthDialog::Form {
    std::array<QCheckBox*, kDepthRows> checks{};
    std::array<QLineEdit*, kDepthRows> edits{};
    std::array<QToolButton*, kDepthRows> buttons{};
    internal::CameraScope cameras;
    FrameRangeGroup frames;
};

ExportDepthDialog::ExportDepthDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), ui_(std::make_unique<Form>()) {
    Form& f = *ui_;
    setObjectName("ExportDepthDialog");
    setWindowTitle(tr("Export Depth"));
    resize(352, 350);
    auto* top = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("Parameters"), this);
    group->setObjectName("groupBox");
    auto* grid = new QGridLayout(group);
    // The columns are the check box's object name, its label, the field's object name and the
    // browse button's object name. The tests find the widgets by these names.
    const char* names[kDepthRows][4] = {
        {"checkExportDiffuse", "Diffuse map", "editPathDiffuse", "buttonBrowseDiffuse"},
        {"checkExportDepth", "Depth map", "editPathDepth", "buttonBrowseDepth"},
        {"checkExportNormals", "Normal map", "editPathNormals", "buttonBrowseNormals"}};
    for (int r = 0; r < kDepthRows; ++r) {
        f.checks[r] = new QCheckBox(tr(names[r][1]), group);
        f.checks[r]->setObjectName(names[r][0]);
        f.edits[r] = new QLineEdit(group);
        f.edits[r]->setObjectName(names[r][2]);
        f.buttons[r] = new QToolButton(group);
        f.buttons[r]->setObjectName(names[r][3]);
        f.buttons[r]->setText("...");
        grid->addWidget(f.checks[r], r, 0);
        grid->addWidget(f.edits[r], r, 1);
        grid->addWidget(f.buttons[r], r, 2);
        connect(f.checks[r], &QCheckBox::toggled, this, &ExportDepthDialog::updateControls);
    }
    top->addWidget(group);
    // build comes before the uses of f.cameras.group and f.cameras.radioCurrent below, which are
    // read as ready widgets.
    f.cameras.build(this, "ExportDepthDialog");
    f.cameras.group->setObjectName("groupBox_2");
    top->addWidget(f.cameras.group);
    internal::buildExportFrames(f.frames, this, "ExportDepthDialog");
    top->addWidget(f.frames.group);
    addCentredOkCancel(this, top);
    connect(f.buttons[0], &QToolButton::clicked, this, &ExportDepthDialog::onBrowseDiffuse);
    connect(f.buttons[1], &QToolButton::clicked, this, &ExportDepthDialog::onBrowseDepth);
    connect(f.buttons[2], &QToolButton::clicked, this, &ExportDepthDialog::onBrowseNormals);
    connect(f.cameras.radioCurrent, &QRadioButton::toggled, this,
            &ExportDepthDialog::updateControls);
}

// Defined here, where Form is complete, because the unique_ptr's deleter needs the full type.
ExportDepthDialog::~ExportDepthDialog() = default;

// Greys the field and button of an unchecked row but keeps the text, so checking the box again
// brings the template back.
void ExportDepthDialog::updateControls() {
    for (int r = 0; r < kDepthRows; ++r) {
        ui_->edits[r]->setEnabled(ui_->checks[r]->isChecked());
        ui_->buttons[r]->setEnabled(ui_->checks[r]->isChecked());
    }
}

void ExportDepthDialog::onBrowseDiffuse() {
    browse(0);
}
void ExportDepthDialog::onBrowseDepth() {
    browse(1);
}
void ExportDepthDialog::onBrowseNormals() {
    browse(2);
}

void ExportDepthDialog::browse(int row) {
    const std::string chosen = askOutputPlace(
        this, false, QString(), "PNG Images (*.png);;JPEG Images (*.jpg);;All Files (*.*)");
    // An empty answer means that nothing was chosen and leaves the row as it was.
    if (!chosen.empty()) {
        // The template is joined to the output folder: only the file's name belongs in it.
        ui_->edits[row]->setText(QFileInfo(QString::fromStdString(chosen)).fileName());
    }
}

// Reloads the controls from the task at each show. The closing updateControls is needed because
// setChecked emits toggled only on a change: a new box is unchecked, so a false flag emits nothing
// and its row would stay enabled.
void ExportDepthDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    Form& f = *ui_;
    f.cameras.show(hasCurrentPhoto, hasSelectedCameras);
    if (task != nullptr) {
        const std::array<bool, kDepthRows> flags = {task->exportDiffuse, task->exportDepth,
                                                    task->exportNormals};
        const std::array<const std::string*, kDepthRows> paths = {
            &task->pathDiffuse, &task->pathDepth, &task->pathNormals};
        for (int r = 0; r < kDepthRows; ++r) {
            f.checks[r]->setChecked(flags[r]);
            f.edits[r]->setText(QString::fromStdString(*paths[r]));
        }
    }
    internal::resetExportFrames(f.frames, chunk);
    internal::fitToContents(this);
    updateControls();
}

void ExportDepthDialog::accept() {
    Form& f = *ui_;
    // Only checked rows are tested, on the trimmed text, so a template of blanks counts as empty.
    // An unchecked row may hold anything, and its text is still written to the task below.
    for (int r = 0; r < kDepthRows; ++r) {
        const QString name = f.edits[r]->text().trimmed();
        if (f.checks[r]->isChecked() &&
            (name.isEmpty() || !internal::templateStaysInFolder(name))) {
            warnUser(this, tr("The filename template must name files inside the "
                              "output folder."));
            return;
        }
    }
    // The frames go into a local set first, and this last check comes before the task is touched,
    // so a refusal leaves the task and the members unchanged.
    std::set<int> chosen;
    if (!internal::takeExportFrames(this, f.frames, chunk, chosen)) {
        return;
    }
    if (task != nullptr) {
        task->exportDiffuse = f.checks[0]->isChecked();
        task->exportDepth = f.checks[1]->isChecked();
        task->exportNormals = f.checks[2]->isChecked();
        task->pathDiffuse = f.edits[0]->text().trimmed().toStdString();
        task->pathDepth = f.edits[1]->text().trimmed().toStdString();
        task->pathNormals = f.edits[2]->text().trimmed().toStdString();
    }
    applyTo = f.cameras.applyTo();
    frames = std::move(chosen);
    // Closes the dialog with Accepted, so the results are stored before it.
    QDialog::accept();
}

}  // namespace orb
