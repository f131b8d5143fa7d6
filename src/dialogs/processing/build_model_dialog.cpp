/*
 * Lets the user choose the surface type, source data, face count, interpolation, point classes and
 * frames for a mesh build. The first show with a task copies its values into the boxes. The source
 * box steers the rest: updateControls rebuilds the interpolation entries, the class label and the
 * face counts from it. The face count box turns into a number field while "Custom" is chosen.
 * accept checks the typed count and the frames before it copies the boxes back to the task.
 */
#include "dialogs/processing/build_model_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/processing/internal/dialog_support.h"
#include "dialogs/progress/frame_range_group.h"
#include "dialogs/progress/point_class_dialogs.h"
#include "dialogs/progress/small_widgets.h"
#include "document/model/chunk.h"
#include "document/model/data_source.h"
#include "tasks/reconstruction_tasks.h"

namespace orb {

namespace {

// Nothing selected reads as 0, which is also the code of "Custom" and of "Sparse cloud". Code that
// must tell these apart has to look at currentIndex as well.
int modelComboValue(const QComboBox* box) {
    return box->currentIndex() >= 0 ? box->currentData().toInt() : 0;
}

QLabel* modelLabel(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

QComboBox* modelCombo(const char* name, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    return box;
}

// The interpolation entries, "Disabled" only where `disabled` (it needs the dense cloud).
void addInterpolations(QComboBox& box, bool disabled) {
    if (disabled) {
        box.addItem(BuildModelDialog::tr("Disabled"), interpolationCode(Interpolation::Disabled));
    }
    box.addItem(BuildModelDialog::tr("Enabled (default)"),
                interpolationCode(Interpolation::Enabled));
    box.addItem(BuildModelDialog::tr("Extrapolated"),
                interpolationCode(Interpolation::Extrapolated));
}

// The user's locale with digit grouping, as the face counts are shown and typed.
QLocale groupedModelLocale() {
    // Clearing the omit option turns the separators on: in an English locale 1234567 shows as
    // 1,234,567. The same locale reads the text back in accept, so what is shown can also be
    // parsed.
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale;
}

}  // namespace

BuildModelDialog::BuildModelDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName("BuildModelDialog");
    setWindowTitle(tr("Build Mesh"));
    resize(352, 353);
    auto* layout = new QVBoxLayout(this);

    groupGeneral_ = new CollapsibleGroupBox(this);
    groupGeneral_->setTitle(tr("General"));
    groupGeneral_->setObjectName("groupGeneral");
    auto* general = new QGridLayout(groupGeneral_);
    comboSurfaceType_ = modelCombo("comboSurfaceType", groupGeneral_);
    comboSourceData_ = modelCombo("comboSourceData", groupGeneral_);
    comboFaceCount_ = modelCombo("comboFaceCount", groupGeneral_);
    // Otherwise pressing Enter on a typed number would add it to the list as a new entry.
    comboFaceCount_->setInsertPolicy(QComboBox::NoInsert);
    general->addWidget(modelLabel(tr("Surface type:"), "label", groupGeneral_), 0, 0);
    general->addWidget(comboSurfaceType_, 0, 1);
    general->addWidget(modelLabel(tr("Source data:"), "label_3", groupGeneral_), 1, 0);
    general->addWidget(comboSourceData_, 1, 1);
    general->addWidget(modelLabel(tr("Face count:"), "label_4", groupGeneral_), 2, 0);
    general->addWidget(comboFaceCount_, 2, 1);
    general->setColumnStretch(0, 1);
    general->setColumnStretch(1, 1);
    layout->addWidget(groupGeneral_);

    groupAdvanced_ = new CollapsibleGroupBox(this);
    groupAdvanced_->setTitle(tr("Advanced"));
    groupAdvanced_->setObjectName("groupAdvanced");
    auto* advanced = new QGridLayout(groupAdvanced_);
    comboInterpolation_ = modelCombo("comboInterpolation", groupAdvanced_);
    // Holds the caption, the class names and the button as one row, so they can span both columns
    // of the grid.
    auto* widgetClasses = new QWidget(groupAdvanced_);
    widgetClasses->setObjectName("widgetClasses");
    auto* classesRow = new QHBoxLayout(widgetClasses);
    classesRow->setContentsMargins(0, 0, 0, 0);
    labelClasses_ = new ElidedLabel(tr("All"), widgetClasses);
    labelClasses_->setObjectName("labelClasses");
    labelClasses_->setWordWrap(false);
    buttonSelectClasses_ = new QPushButton(tr("Select..."), widgetClasses);
    buttonSelectClasses_->setObjectName("buttonSelectClasses");
    classesRow->addWidget(modelLabel(tr("Point classes:"), "label_2", widgetClasses));
    classesRow->addWidget(labelClasses_, 1);
    classesRow->addWidget(buttonSelectClasses_);
    advanced->addWidget(modelLabel(tr("Interpolation:"), "label_7", groupAdvanced_), 0, 0);
    advanced->addWidget(comboInterpolation_, 0, 1);
    advanced->addWidget(widgetClasses, 1, 0, 1, 2);
    advanced->setColumnStretch(0, 1);
    advanced->setColumnStretch(1, 1);
    layout->addWidget(groupAdvanced_);

    frameGroup_ = std::make_unique<FrameRangeGroup>(this, "FrameGroup", FrameBox::collapsible);
    layout->addWidget(frameGroup_->group);
    addCentredOkCancel(this, layout);

    comboSurfaceType_->addItem(tr("Arbitrary"), surfaceTypeCode(SurfaceType::Arbitrary));
    comboSurfaceType_->addItem(tr("Height field"), surfaceTypeCode(SurfaceType::HeightField));
    comboSourceData_->addItem(tr("Sparse cloud"), 0);
    comboSourceData_->addItem(tr("Dense cloud"), 1);
    // Codes 1 to 3 are the presets, and code minus 1 is the index into the face count arrays; 0
    // stands for a typed number.
    comboFaceCount_->addItem(tr("High"), 3);
    comboFaceCount_->addItem(tr("Medium"), 2);
    comboFaceCount_->addItem(tr("Low"), 1);
    comboFaceCount_->addItem(tr("Custom"), 0);
    // All the entries are offered at first; updateControls later rebuilds the list to suit the
    // source.
    addInterpolations(*comboInterpolation_, true);
    // Made once and owned by the dialog, since the number field it serves comes and goes with the
    // "Custom" entry.
    validator_ = new IntValidator(false, this);

    groupAdvanced_->setChecked(false);
    for (QGroupBox* group : {groupGeneral_, groupAdvanced_, frameGroup_->group}) {
        connect(group, &QGroupBox::toggled, this, &BuildModelDialog::resizeToContents);
    }
    // Connected after the boxes are filled, so adding the first items does not run the slots
    // during construction.
    connect(buttonSelectClasses_, &QPushButton::clicked, this, &BuildModelDialog::onSelectClasses);
    connect(comboSurfaceType_, &QComboBox::currentIndexChanged, this,
            &BuildModelDialog::updateControls);
    connect(comboSourceData_, &QComboBox::currentIndexChanged, this,
            &BuildModelDialog::updateControls);
    connect(comboFaceCount_, &QComboBox::currentIndexChanged, this,
            &BuildModelDialog::onFaceCountChanged);
}

BuildModelDialog::~BuildModelDialog() = default;

void BuildModelDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (shown_ || !task) {
        return;  // a later show keeps what the user chose
    }
    shown_ = true;
    comboSurfaceType_->setCurrentIndex(
        comboSurfaceType_->findData(surfaceTypeCode(task->surfaceType)));
    comboSourceData_->setCurrentIndex(
        comboSourceData_->findData(dataSourceCode(task->sourceData, kModelSourceCodes)));
    comboInterpolation_->setCurrentIndex(
        comboInterpolation_->findData(interpolationCode(task->interpolation)));
    // Choosing code 0 here runs onFaceCountChanged, which opens the number field with the task's
    // custom count in it.
    comboFaceCount_->setCurrentIndex(comboFaceCount_->findData(task->faceCount));
    // Without a dense cloud the source is forced to "Sparse cloud" and locked, even if the task
    // asks for the dense one.
    if (!chunk || !chunk->hasDenseCloud()) {
        comboSourceData_->setCurrentIndex(comboSourceData_->findData(0));
        comboSourceData_->setEnabled(false);
    }
    frameGroup_->adaptTo(chunk.get());
    // Needed even though the boxes are connected: setCurrentIndex emits nothing when the index
    // stays the same. A task on "Arbitrary" and "Sparse cloud", both first entries, would leave
    // the face counts unfilled.
    updateControls();
    resizeToContents();
}

// Only the height follows the content. The layout is activated first so that the size hint
// reflects a group just opened or closed.
void BuildModelDialog::resizeToContents() {
    if (QLayout* l = layout()) {
        l->activate();
    }
    resize(width(), minimumSizeHint().height());
}

void BuildModelDialog::updateControls() {
    if (!task) {
        return;
    }
    const int source = modelComboValue(comboSourceData_);
    // Read before clear() below empties the list, so the user's choice can be selected again in
    // the rebuilt one.
    int keep = modelComboValue(comboInterpolation_);
    {
        const QSignalBlocker quiet(comboInterpolation_);
        comboInterpolation_->clear();
        // Only the dense cloud is dense enough to mesh without filling holes.
        if (source != 1 && keep == interpolationCode(Interpolation::Disabled)) {
            // For example, going from the dense cloud with "Disabled" to the sparse cloud selects
            // "Enabled". Going back offers "Disabled" again but does not return to it.
            keep = interpolationCode(Interpolation::Enabled);
        }
        addInterpolations(*comboInterpolation_, source == 1);
        comboInterpolation_->setCurrentIndex(comboInterpolation_->findData(keep));
    }
    if (source != 0) {
        labelClasses_->setText(
            pointClassesText(std::set<int>(task->classes.begin(), task->classes.end())));
        buttonSelectClasses_->setEnabled(true);
    } else {
        // Only the label changes. The task keeps its classes, so they show again when the source
        // goes back to the dense cloud.
        labelClasses_->setText(tr("All"));
        buttonSelectClasses_->setEnabled(false);
    }
    const std::array<std::uint64_t, 3>& counts = source != 0 ? denseFaceCounts : sparseFaceCounts;
    const QString names[] = {tr("Low"), tr("Medium"), tr("High")};
    const QLocale locale = groupedModelLocale();
    for (int i = 0; i < comboFaceCount_->count(); ++i) {
        const int value = comboFaceCount_->itemData(i).toInt();
        // Leaves the "Custom" entry, code 0, as it is; it has no place in the arrays.
        if (value < 1 || value > 3) {
            continue;
        }
        QString text = names[value - 1];
        const std::uint64_t n = counts[static_cast<std::size_t>(value - 1)];
        // A count of 0 leaves the bare name. Otherwise 30000 for code 3 gives "High (30,000)" in
        // an English locale.
        if (n != 0) {
            text += QString(" (%1)").arg(locale.toString(static_cast<qulonglong>(n)));
        }
        comboFaceCount_->setItemText(i, text);
    }
}

void BuildModelDialog::onFaceCountChanged() {
    // The index is tested too, because an empty selection also reads as 0 and must not open the
    // number field.
    if (modelComboValue(comboFaceCount_) != 0 || comboFaceCount_->currentIndex() < 0) {
        comboFaceCount_->setEditable(false);
        return;
    }
    // Comes first, because it creates the line edit that the validator and the text below belong
    // to. Leaving "Custom" deletes that line edit, so both are set again each time.
    comboFaceCount_->setEditable(true);
    comboFaceCount_->setInsertPolicy(QComboBox::NoInsert);
    comboFaceCount_->setValidator(validator_);
    // Taken from the task, which changes only on OK: a number typed before switching to a preset
    // is replaced by the task's count on return.
    const std::uint64_t custom = task ? task->faceCountCustom : 0;
    comboFaceCount_->setEditText(groupedModelLocale().toString(static_cast<qulonglong>(custom)));
}

void BuildModelDialog::onSelectClasses() {
    if (!task) {
        return;
    }
    SelectClassesDialog dialog(this);
    dialog.chunk = chunk.get();
    // The selection dialog works on a copy, so cancelling it leaves the task's classes alone.
    dialog.classes = std::set<int>(task->classes.begin(), task->classes.end());
    if (dialog.exec() == QDialog::Accepted) {
        task->classes = std::set<std::int32_t>(dialog.classes.begin(), dialog.classes.end());
        // Refreshes the class label, which is built from the task's classes.
        updateControls();
    }
}

// Every check that can refuse comes before the first write below, so after a warning the dialog
// stays open and the values it would have written are unchanged.
void BuildModelDialog::accept() {
    if (!task) {
        return;
    }
    const int faceCount = modelComboValue(comboFaceCount_);
    // Stays as it is when a preset is chosen, so the earlier custom count is not lost.
    std::uint64_t custom = task->faceCountCustom;
    if (faceCount == 0) {
        // Read in the user's locale with group separators, as the box shows it; the 64-bit read
        // keeps counts past 2^31 from wrapping into small ones.
        bool ok = false;
        const qulonglong typed =
            groupedModelLocale().toULongLong(comboFaceCount_->currentText().trimmed(), &ok);
        // Empty text fails the read and is refused like a count above the limit; the limit itself
        // is accepted.
        if (!ok || typed > kMaxFaceCount) {
            warnUser(this, tr("Invalid face count"));
            return;
        }
        custom = typed;
    }
    std::set<std::uint64_t> chosen;
    if (QString why; !frameGroup_->choose(chunk.get(), chosen, why)) {
        warnUser(this, why);
        return;
    }
    (void)surfaceTypeFromCode(modelComboValue(comboSurfaceType_), task->surfaceType);  // its codes
    (void)dataSourceFromCode(modelComboValue(comboSourceData_), kModelSourceCodes,
                             task->sourceData);  // 0 or 1, both in the table
    (void)interpolationFromCode(modelComboValue(comboInterpolation_), task->interpolation);
    // Code 0 tells the task to use the custom count stored next to it.
    task->faceCount = faceCount;
    task->faceCountCustom = custom;
    // Handed over just before the dialog closes, so the caller sees a new frame set only after an
    // accepted OK.
    frames = std::move(chosen);
    QDialog::accept();
}

}  // namespace orb
