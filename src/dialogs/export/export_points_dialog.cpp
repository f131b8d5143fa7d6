/*
 * Lets the user edit the settings of a point cloud export task before it runs. The constructor
 * only builds and connects the widgets; the first show with a task set copies the task into them,
 * switching off what the format's writer cannot do. While the dialog is open, two slots keep
 * dependent widgets in step: one recomputes enabled states and the class label, the other renews
 * the offered precision. Accepting reads the widgets into locals, checks them and only then writes
 * the task and the chosen frames. The owner must therefore set the task and the chunk before
 * showing the dialog.
 */
#include "dialogs/export/export_points_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStringList>
#include <QVBoxLayout>

#include "commands/framework/point_classes.h"
#include "crs/coordinate_system.h"
#include "dialogs/export/internal/export_dialog_parts.h"
#include "dialogs/progress/coordinate_system_combo_box.h"
#include "dialogs/progress/point_class_dialogs.h"
#include "dialogs/progress/small_widgets.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "formats/points/points_writer.h"
#include "tasks/export/points_export_task.h"

namespace orb {

namespace {

// These codes must agree with the cases of formatName and with PointsFormat, to which the same
// number is cast when a writer is created.
constexpr int kPointsFormatPdf = 8;
constexpr int kPointsFormatOc3 = 10;
constexpr int kPointsFormatPotree = 11;

// The LAS point classes 0..18 by code.

int pointsCapabilities(int format) {
    // A writer is created only to be asked for its capability bits and is destroyed on return. A
    // format without a writer gives 0, so each option tested against the bits is then switched
    // off.
    const std::unique_ptr<PointsWriter> writer =
        PointsWriter::create(static_cast<PointsFormat>(format));
    return writer ? writer->capabilities() : 0;
}

}  // namespace

// The widget pointers own nothing: each widget is a child of the dialog or of one of its groups,
// and Qt deletes it with its parent. They are null until the constructor has built the widget.
struct ExportPointsDialog::Form {
    CoordinateSystemComboBox* comboCoordinates = nullptr;
    internal::ShiftEdits shift;
    QComboBox* comboSourceData = nullptr;
    ElidedLabel* labelClasses = nullptr;
    QPushButton* buttonSelectClasses = nullptr;
    QCheckBox* checkExportColors = nullptr;
    QCheckBox* checkExportNormals = nullptr;
    QCheckBox* checkComment = nullptr;
    QLineEdit* editComment = nullptr;
    QCheckBox* checkBinary = nullptr;
    QLineEdit* editPrecision = nullptr;
    internal::OfferedPrecision precision;  // the edit's offer follows the system and the source
    QCheckBox* checkWriteTiles = nullptr;
    QLineEdit* editTileWidth = nullptr;
    QLineEdit* editTileHeight = nullptr;
    FrameRangeGroup frames;
    QDialogButtonBox* buttonBox = nullptr;
};

// Neither the task nor the chunk is read here, since the owner can set them only after
// construction. The widgets keep neutral contents until showEvent fills them.
ExportPointsDialog::ExportPointsDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), ui_(std::make_unique<Form>()) {
    Form& f = *ui_;
    setObjectName("ExportPointsDialog");
    setWindowTitle(tr("Export Points"));
    resize(400, 438);
    auto* top = new QVBoxLayout(this);

    auto* groupCoordinates =
        internal::objectNamed(new QGroupBox(tr("Coordinate System"), this), "groupCoordinates");
    auto* coordinates = new QVBoxLayout(groupCoordinates);
    f.comboCoordinates =
        internal::objectNamed(new CoordinateSystemComboBox(groupCoordinates), "comboCoordinates");
    coordinates->addWidget(f.comboCoordinates);
    auto* shiftRow = new QHBoxLayout();
    shiftRow->addWidget(
        internal::objectNamed(new QLabel(tr("Shift:"), groupCoordinates), "label_3"));
    f.shift.build(groupCoordinates);
    for (QLineEdit* e : f.shift.edits) {
        shiftRow->addWidget(e);
    }
    coordinates->addLayout(shiftRow);
    top->addWidget(groupCoordinates);

    auto* group = internal::objectNamed(new QGroupBox(tr("Export Parameters"), this), "groupBox");
    auto* parameters = new QVBoxLayout(group);
    auto* first = new QGridLayout();
    first->setColumnStretch(0, 1);
    first->setColumnStretch(1, 1);
    first->addWidget(internal::objectNamed(new QLabel(tr("Source data:"), group), "label"), 0, 0);
    f.comboSourceData = internal::objectNamed(new QComboBox(group), "comboSourceData");
    // The item data is the task's densePoints value itself: showEvent finds the row by it and
    // accept reads it back, so the rows can be reordered or translated freely as long as the data
    // stays. Index 0 is the fallback when there is no dense cloud, so it has to remain the sparse
    // one.
    f.comboSourceData->addItem(tr("Sparse cloud"), false);
    f.comboSourceData->addItem(tr("Dense cloud"), true);
    first->addWidget(f.comboSourceData, 0, 1);
    auto* widgetClasses = internal::objectNamed(new QWidget(group), "widgetClasses");
    auto* classesRow = new QHBoxLayout(widgetClasses);
    classesRow->setContentsMargins(0, 0, 0, 0);
    classesRow->addWidget(
        internal::objectNamed(new QLabel(tr("Point classes:"), widgetClasses), "label_2"));
    f.labelClasses =
        internal::objectNamed(new ElidedLabel(tr("All"), widgetClasses), "labelClasses");
    classesRow->addWidget(f.labelClasses, 1);
    f.buttonSelectClasses = internal::objectNamed(new QPushButton(tr("Select..."), widgetClasses),
                                                  "buttonSelectClasses");
    classesRow->addWidget(f.buttonSelectClasses);
    // Label, class text and button share one container that spans both columns, which keeps the
    // elided text as wide as the group allows.
    first->addWidget(widgetClasses, 1, 0, 1, 2);
    f.checkExportColors =
        internal::objectNamed(new QCheckBox(tr("Point colors"), group), "checkExportColors");
    f.checkExportNormals =
        internal::objectNamed(new QCheckBox(tr("Point normals"), group), "checkExportNormals");
    first->addWidget(f.checkExportColors, 2, 0);
    first->addWidget(f.checkExportNormals, 2, 1);
    parameters->addLayout(first);

    auto* second = new QGridLayout();
    f.checkComment =
        internal::objectNamed(new QCheckBox(tr("Include comment"), group), "checkComment");
    f.editComment = internal::objectNamed(new QLineEdit(group), "editComment");
    second->addWidget(f.checkComment, 0, 0);
    second->addWidget(f.editComment, 0, 1, 1, 2);
    f.checkBinary =
        internal::objectNamed(new QCheckBox(tr("Binary encoding"), group), "checkBinary");
    f.editPrecision = internal::objectNamed(new QLineEdit(group), "editPrecision");
    f.precision.attach(f.editPrecision);
    second->addWidget(f.checkBinary, 1, 0);
    second->addWidget(internal::objectNamed(new QLabel(tr("Precision:"), group), "label_6"), 1, 1);
    second->addWidget(f.editPrecision, 1, 2);
    parameters->addLayout(second);

    auto* third = new QGridLayout();
    third->setColumnStretch(0, 1);
    third->setColumnStretch(1, 1);
    f.checkWriteTiles =
        internal::objectNamed(new QCheckBox(tr("Split in blocks (m):"), group), "checkWriteTiles");
    third->addWidget(f.checkWriteTiles, 0, 0);
    auto* tileRow = new QHBoxLayout();
    f.editTileWidth = internal::objectNamed(new QLineEdit(group), "editTileWidth");
    f.editTileHeight = internal::objectNamed(new QLineEdit(group), "editTileHeight");
    tileRow->addWidget(f.editTileWidth);
    tileRow->addWidget(internal::objectNamed(new QLabel(QStringLiteral("x"), group), "label_4"));
    tileRow->addWidget(f.editTileHeight);
    third->addLayout(tileRow, 0, 1);
    parameters->addLayout(third);
    top->addWidget(group);

    internal::buildExportFrames(f.frames, this, "ExportPointsDialog");
    top->addWidget(f.frames.group);
    top->addStretch(1);
    f.buttonBox = internal::objectNamed(
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this), "buttonBox");
    f.buttonBox->setCenterButtons(true);
    top->addWidget(f.buttonBox);
    // Goes to this class's accept, which can refuse and leave the dialog open; the button box does
    // not close anything itself.
    connect(f.buttonBox, &QDialogButtonBox::accepted, this, &ExportPointsDialog::accept);
    connect(f.buttonBox, &QDialogButtonBox::rejected, this, &ExportPointsDialog::reject);

    connect(f.buttonSelectClasses, &QPushButton::clicked, this,
            &ExportPointsDialog::onSelectClasses);
    // Connected only now because updateControls dereferences widgets from all the groups. Adding
    // the first item to the source box already moved its index from -1 to 0, and a connection made
    // before that would have run the slot on null pointers.
    connect(f.comboSourceData, &QComboBox::currentIndexChanged, this,
            &ExportPointsDialog::updateControls);
    connect(f.comboSourceData, &QComboBox::currentIndexChanged, this,
            &ExportPointsDialog::offerPrecision);
    connect(f.comboCoordinates, &CoordinateSystemComboBox::coordinateSystemChanged, this,
            &ExportPointsDialog::offerPrecision);
    // The list needs one element type, and check boxes and the radio button have QAbstractButton,
    // which declares toggled, as their common base. The range button exists only after
    // buildExportFrames has run.
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(f.checkBinary),
                               static_cast<QAbstractButton*>(f.checkComment),
                               static_cast<QAbstractButton*>(f.checkWriteTiles),
                               static_cast<QAbstractButton*>(f.frames.radioRange)}) {
        connect(b, &QAbstractButton::toggled, this, &ExportPointsDialog::updateControls);
    }
}

ExportPointsDialog::~ExportPointsDialog() = default;

// Codes without a case, such as 3, give an empty string, which showEvent replaces by the number.
// The names are not passed through tr, so they read the same in each language.
QString ExportPointsDialog::formatName(int format) {
    switch (format) {
        case 1:
            return "Wavefront OBJ";
        case 2:
            return "Stanford PLY";
        case 4:
            return "XYZ";
        case 5:
            return "ASPRS LAS";
        case 6:
            return "Expe point set";
        case 7:
            return "U3D";
        case 8:
            return "Adobe PDF";
        case 9:
            return "ASTM E57";
        case 10:
            return "Kestrin OC3";
        case 11:
            return "potree";
        case 12:
            return "LAZ";
        case 13:
            return "Topcon CL3";
        case 14:
            return "ASCII PTS";
        case 15:
            return "DXF";
        default:
            return QString();
    }
}

void ExportPointsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Filling happens once: a dialog that is hidden and shown again keeps what the user typed. A
    // show without a task leaves filled_ false, so a later show with one still fills the widgets.
    if (filled_ || task == nullptr) {
        return;
    }
    filled_ = true;
    Form& f = *ui_;
    const TaskExportPoints& t = *task;
    const QString name = formatName(t.format);
    // Appends to the title, which is right only because the guard above lets this run once. Format
    // 4 gives "Export Points - XYZ", format 3 "Export Points - 3".
    setWindowTitle(windowTitle() + " - " + (name.isEmpty() ? QString::number(t.format) : name));
    f.shift.reset();
    const int caps = pointsCapabilities(t.format);

    const bool text = (caps & PointsWriter::Precision) != 0;
    const bool binary = (caps & PointsWriter::Binary) != 0;
    // The box can be changed only when the writer offers both encodings, and then starts from the
    // task. A text-only format shows it unticked and fixed, a binary-only one ticked and fixed;
    // the tick also disables the precision edit in updateControls.
    f.checkBinary->setChecked(binary && (!text || t.binary));
    f.checkBinary->setEnabled(text && binary);
    f.editPrecision->setText(text ? QString::number(t.precision) : QString());
    if ((caps & PointsWriter::Comment) != 0) {
        f.checkComment->setChecked(t.exportComment);
        f.editComment->setText(QString::fromStdString(t.comment));
    } else {
        // Unticking is enough to disable the edit as well, since updateControls ties the edit to
        // this box.
        f.checkComment->setChecked(false);
        f.checkComment->setEnabled(false);
    }
    const struct {
        int bit;
        QCheckBox* box;
        bool value;
    } options[] = {{PointsWriter::Colors, f.checkExportColors, t.exportColors},
                   {PointsWriter::Normals, f.checkExportNormals, t.exportNormals}};
    for (const auto& o : options) {
        // An option the writer lacks is unticked as well as disabled. accept reads disabled boxes
        // too, so a tick left behind would put an unsupported option into the task.
        o.box->setChecked((caps & o.bit) != 0 && o.value);
        o.box->setEnabled((caps & o.bit) != 0);
    }
    f.checkWriteTiles->setChecked(t.writeTiles);
    f.editTileWidth->setText(QString::number(t.tileWidth, 'g', 6));
    f.editTileHeight->setText(QString::number(t.tileHeight, 'g', 6));
    const bool referenced = hasCompleteTransform(chunk);
    // Runs after the box was set from the task, so it overrides a stored tick. A missing chunk
    // does not switch the blocks off; a chunk without a complete transform does, and so does OC3
    // for any chunk.
    if (t.format == kPointsFormatOc3 || (chunk != nullptr && !referenced)) {
        f.checkWriteTiles->setChecked(false);
        f.checkWriteTiles->setEnabled(false);
    }

    CoordinateSystem local;
    (void)local.init("LOCAL");  // the built-in local system always parses
    // The chunk is dereferenced only when referenced is true, so this relies on
    // hasCompleteTransform giving false for a null chunk.
    const CoordinateSystem reference = referenced ? chunk->frameBase()->crs() : local;
    // False for potree alone. The same flag goes into the choice of the opening system and into
    // the box, so that the two agree on which systems the format accepts.
    const bool geographic = t.format != kPointsFormatPotree;
    // A PDF is drawn in the local system; every other format opens on the chunk's own.
    f.comboCoordinates->setCoordinateSystem(
        t.format == kPointsFormatPdf ? local
                                     : internal::openingSystem(chunk, t.coordinates, geographic),
        reference, true, geographic);
    // The PDF case also locks the shift. For the other formats the shift stays editable even when
    // the chunk has no complete transform and the system box is disabled.
    if (t.format == kPointsFormatPdf) {
        f.comboCoordinates->setEnabled(false);
        f.shift.setEnabled(false);
    } else {
        f.comboCoordinates->setEnabled(referenced);
    }
    internal::resetExportFrames(f.frames, chunk);
    internal::fitToContents(this);

    if (chunk != nullptr && chunk->hasDenseCloud()) {
        // findData gives row 0 for false and row 1 for true; -1, for no match, falls back to the
        // sparse cloud.
        const int i = f.comboSourceData->findData(t.densePoints);
        f.comboSourceData->setCurrentIndex(i >= 0 ? i : 0);
    } else {
        // Overrides a task that asks for the dense cloud: accept then stores densePoints as false.
        f.comboSourceData->setCurrentIndex(0);
        f.comboSourceData->setEnabled(false);
    }
    // A negative value marks a format without text precision and makes offerPrecision leave the
    // edit empty. It has to be set before the call below, which reads it.
    shownPrecision_ = text ? t.precision : -1;
    // Called explicitly because the signals cannot be counted on: setting an index or a tick that
    // is already there emits nothing. A task with sparse points, for instance, leaves the source
    // box at 0 and would trigger neither slot.
    offerPrecision();
    updateControls();
}

// Runs on each change of the source data or the coordinate system. It passes the task's own
// precision each time, not the edit's present text, so repeated changes start from the same value.
void ExportPointsDialog::offerPrecision() {
    Form& f = *ui_;
    if (shownPrecision_ >= 0) {
        const bool dense = f.comboSourceData->currentData().toBool();
        f.precision.offer(chunk, dense ? PrecisionData::DenseCloud : PrecisionData::TiePoints,
                          f.comboCoordinates->coordinateSystem(), shownPrecision_);
    }
}

// Recomputes everything from the present widget states and keeps none of its own, so it can run in
// any order and as often as signals arrive, also halfway through showEvent. A new dependent widget
// belongs here rather than in a slot of its own.
void ExportPointsDialog::updateControls() {
    Form& f = *ui_;
    const bool dense = f.comboSourceData->currentData().toBool();
    // The sparse cloud shows "All" without touching the task's classes, so switching back to the
    // dense cloud brings the earlier choice back.
    f.labelClasses->setText(
        dense && task != nullptr
            ? pointClassesText(std::set<int>(task->classes.begin(), task->classes.end()))
            : tr("All"));
    f.buttonSelectClasses->setEnabled(dense);
    f.editTileWidth->setEnabled(f.checkWriteTiles->isChecked());
    f.editTileHeight->setEnabled(f.checkWriteTiles->isChecked());
    // Precision applies to text output only, so the edit follows the opposite of the binary box.
    f.editPrecision->setEnabled(!f.checkBinary->isChecked());
    f.editComment->setEnabled(f.checkComment->isChecked());
    f.frames.editRange->setEnabled(f.frames.radioRange->isChecked());
}

void ExportPointsDialog::onSelectClasses() {
    if (task == nullptr) {
        return;
    }
    SelectClassesDialog dialog(this);
    dialog.chunk = chunk;
    dialog.classes = std::set<int>(task->classes.begin(), task->classes.end());
    if (dialog.exec() == QDialog::Accepted) {
        // The choice goes into the task at once, not in accept, which is why accept does not copy
        // the classes. Cancelling the class dialog leaves the task as it was.
        task->classes = std::set<std::int32_t>(dialog.classes.begin(), dialog.classes.end());
        updateControls();
    }
}

void ExportPointsDialog::accept() {
    // Without a task there is nothing to store, so OK simply closes the dialog.
    if (task == nullptr) {
        QDialog::accept();
        return;
    }
    Form& f = *ui_;
    // Everything is read and checked before the task changes: a refusal changes nothing.
    QString why;
    int precision = 0;
    std::array<double, 3> shift{};
    std::set<int> chosen;
    double tileWidth = task->tileWidth;
    double tileHeight = task->tileHeight;
    // The checks are chained with &&: the first that fails leaves its reason in why and the later
    // ones are not run, so the user gets one message at a time.
    bool ok = internal::readPrecision(f.editPrecision, precision, why) && f.shift.read(shift, why);
    if (ok && f.checkWriteTiles->isChecked()) {
        // A block of no size would split the cloud into endless tiles.
        ok = internal::readPositiveSize(f.editTileWidth, tr("The block width"), tileWidth, why) &&
             internal::readPositiveSize(f.editTileHeight, tr("The block height"), tileHeight, why);
    } else if (ok) {
        tileWidth = f.editTileWidth->text().toDouble();
        tileHeight = f.editTileHeight->text().toDouble();
    }
    ok = ok && internal::readExportFrames(f.frames, chunk, chosen, why);
    if (!ok) {
        warnUser(this, why);
        // Returning without calling the base class keeps the dialog open with the user's entries.
        return;
    }
    TaskExportPoints& t = *task;
    // From here on nothing can be refused, so the task gets either all the values or none.
    t.coordinates = f.comboCoordinates->coordinateSystem();
    t.shift.assign(shift.begin(), shift.end());
    t.precision = precision;
    t.binary = f.checkBinary->isChecked();
    t.exportColors = f.checkExportColors->isChecked();
    t.exportNormals = f.checkExportNormals->isChecked();
    t.exportComment = f.checkComment->isChecked();
    t.densePoints = f.comboSourceData->currentData().toBool();
    t.writeTiles = f.checkWriteTiles->isChecked();
    t.tileWidth = tileWidth;
    t.tileHeight = tileHeight;
    t.comment = f.editComment->text().toStdString();
    // This is the dialog's own result for its owner, not the frame widgets in f.frames; the frame
    // choice is not stored in the task.
    frames = std::move(chosen);
    QDialog::accept();
}

}  // namespace orb
