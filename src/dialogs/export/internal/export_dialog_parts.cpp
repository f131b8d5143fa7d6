/*
 * Supplies the building blocks of the export dialogs: groups of Qt widgets plus the functions that
 * fill them from a chunk and turn what was typed back into task values. A group's build() creates
 * its widgets under a Qt parent, which then owns them, so it must run before the group's other
 * methods, which use those pointers unchecked. Reading happens when the dialog is to be accepted:
 * each reader returns false with a translated reason in `why`, and writes its result only on
 * success, so a refused entry leaves the caller's earlier value intact.
 */
#include "dialogs/export/internal/export_dialog_parts.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>

#include "dialogs/export/internal/raster_estimate.h"
#include "dialogs/progress/typed_number.h"
#include "dialogs/widgets/raster_size_fields.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"

namespace orb::internal {

namespace {

// Must stay in ascending order: offeredTileSize() keeps the last entry that fits and uses the
// first as its floor.
constexpr int kTileSizes[] = {256, 512, 1024, 2048};

QString errorText(const char* text) {
    return QCoreApplication::translate("Errors", text);
}

// A label showing `text` under `parent`, named `name` unless it is null.
QLabel* partLabel(const QString& text, QWidget* parent, const char* name) {
    auto* label = new QLabel(text, parent);
    if (name != nullptr) {
        label->setObjectName(name);
    }
    return label;
}

}  // namespace

// Keeps the width and shrinks or grows the height to the least the contents need. The layout is
// activated first because the size hint would otherwise still reflect widgets as they were before
// the latest change.
void fitToContents(QDialog* dialog) {
    if (dialog->layout() != nullptr) {
        dialog->layout()->activate();
    }
    dialog->resize(dialog->width(), dialog->minimumSizeHint().height());
}

// The task's own system is kept only when the chunk has a complete transform and the dialog can
// offer that system; otherwise the local system is returned. A geographic task system with
// allowGeographic false therefore opens as local, even for a fully referenced chunk.
CoordinateSystem openingSystem(const Chunk* chunk, const CoordinateSystem& taskSystem,
                               bool allowGeographic) {
    const bool offered = taskSystem.isProjected() || (allowGeographic && taskSystem.isGeographic());
    if (hasCompleteTransform(chunk) && offered) {
        return taskSystem;
    }
    CoordinateSystem local;
    (void)local.init("LOCAL");  // the built-in local system always parses
    return local;
}

void buildExportFrames(FrameRangeGroup& frames, QWidget* parent, const char* context) {
    frames.build(parent, context);
    frames.setRefusal("Errors", "The custom range names no frame of the chunk (frames 1 to %1).");
}

void resetExportFrames(const FrameRangeGroup& frames, const Chunk* chunk) {
    frames.adaptTo(chunk);
    frames.checkAll();
}

// Narrows the group's 64-bit frame indices to the int set the caller keeps. `chosen` is cleared
// only after the choice has succeeded, so a refused range leaves the previous frames in place.
bool readExportFrames(const FrameRangeGroup& frames, const Chunk* chunk, std::set<int>& chosen,
                      QString& why) {
    std::set<std::uint64_t> picked;
    if (!frames.choose(chunk, picked, why)) {
        return false;
    }
    chosen.clear();
    for (const std::uint64_t i : picked) {
        chosen.insert(static_cast<int>(i));
    }
    return true;
}

// The form for a dialog's accept step: shows the refusal to the user itself, so a caller that gets
// false only has to stay open.
bool takeExportFrames(QWidget* dialog, const FrameRangeGroup& frames, const Chunk* chunk,
                      std::set<int>& chosen) {
    QString why;
    if (!readExportFrames(frames, chunk, chosen, why)) {
        warnUser(dialog, why);
        return false;
    }
    return true;
}

QDialogButtonBox* addExportButtons(QDialog* dialog, QBoxLayout* layout, const char* context) {
    auto* buttons = objectNamed(
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog), "buttonBox");
    buttons->setCenterButtons(true);
    buttons->button(QDialogButtonBox::Ok)
        ->setText(QCoreApplication::translate(context, "Export..."));
    buttons->button(QDialogButtonBox::Cancel)
        ->setText(QCoreApplication::translate(context, "Cancel"));
    layout->addWidget(buttons);
    // accept() and reject() are virtual, so a dialog that overrides one to check its fields has
    // its override run here, although the base member is named.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

void fillTileSizes(QComboBox* combo) {
    for (const int size : kTileSizes) {
        combo->addItem(QString("%1x%1").arg(size), size);
    }
}

// Rounds down to a size in the list, since the combo can show no other. 1000 gives 512, 5000 gives
// 2048, and anything below 256 gives 256.
int offeredTileSize(int requested) {
    int offered = kTileSizes[0];
    for (const int size : kTileSizes) {
        if (size <= requested) {
            offered = size;
        }
    }
    return offered;
}

// The number stored with each entry is the transform value that showRasterTransform() looks up.
// None has to come first, because that function falls back to it by index 0 rather than by value.
void fillRasterTransforms(QComboBox* combo, const char* context) {
    combo->addItem(QCoreApplication::translate(context, "None"), 0);
    combo->addItem(QCoreApplication::translate(context, "Index value"), 1);
    combo->addItem(QCoreApplication::translate(context, "Index color"), 2);
}

// Selects by stored value, so a transform that is not in the list leaves the combo with nothing
// selected. For an orthomosaic without a raster transform on the chunk's frame base, including a
// null chunk or no frame base, the choice is forced to None and locked.
void showRasterTransform(QComboBox* combo, int transform, const Chunk* chunk, bool orthomosaic) {
    combo->setCurrentIndex(combo->findData(transform));
    if (orthomosaic &&
        (chunk == nullptr || !chunk->frameBase() || !chunk->frameBase()->rasterTransform())) {
        combo->setCurrentIndex(0);
        combo->setEnabled(false);
    }
}

void RasterSourcePages::build(QWidget* parent, const char* context, int firstColumn,
                              const char* transformLabelName, const char* noDataLabelName) {
    stack = objectNamed(new QStackedWidget(parent), "stackRaster");
    auto* pageOrthomosaic = objectNamed(new QWidget(stack), "pageOrthomosaic");
    auto* orthoGrid = new QGridLayout(pageOrthomosaic);
    orthoGrid->setContentsMargins(0, 0, 0, 0);
    // Both pages reserve the same first column, so the fields do not shift sideways when the stack
    // changes page.
    orthoGrid->setColumnMinimumWidth(0, firstColumn);
    comboRasterTransform = objectNamed(new QComboBox(pageOrthomosaic), "comboRasterTransform");
    comboRasterTransform->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    orthoGrid->addWidget(partLabel(QCoreApplication::translate(context, "Raster transform:"),
                                   pageOrthomosaic, transformLabelName),
                         0, 0);
    orthoGrid->addWidget(comboRasterTransform, 0, 1);
    auto* pageElevation = objectNamed(new QWidget(stack), "pageElevation");
    auto* demGrid = new QGridLayout(pageElevation);
    demGrid->setContentsMargins(0, 0, 0, 0);
    demGrid->setColumnMinimumWidth(0, firstColumn);
    editNoData = objectNamed(new QLineEdit(pageElevation), "editNoData");
    demGrid->addWidget(partLabel(QCoreApplication::translate(context, "No-data value:"),
                                 pageElevation, noDataLabelName),
                       0, 0);
    demGrid->addWidget(editNoData, 0, 1);
    // The order of adding fixes the page indices: 0 for the orthomosaic, 1 for the elevation.
    stack->addWidget(pageOrthomosaic);
    stack->addWidget(pageElevation);
    fillRasterTransforms(comboRasterTransform, context);
}

// Tries 6 to 9 significant digits and stops at the first that round-trips. -32767 is done at 6,
// the lowest float needs 8, and 9 are enough for any finite float.
void RasterSourcePages::showNoData(double value) const {
    // The fewest digits that read back as the same float, as the task stores it: six would turn
    // -3.4028235e38 into another value.
    const auto stored = static_cast<float>(value);
    QString text;
    for (int digits = 6; digits <= 9; ++digits) {
        text = QString::number(static_cast<double>(stored), 'g', digits);
        if (static_cast<float>(text.toDouble()) == stored) {
            break;
        }
    }
    editNoData->setText(text);
}

bool RasterSourcePages::readNoData(double& value, QString& why) const {
    const QString field = errorText("No-data value");
    // Any text that rounds to a finite float names it: "-3.4028235e+38", as tools print the
    // lowest float, lies a hair past it. Half a unit in the last place above the largest float
    // rounds to infinity.
    constexpr double kLargest = std::numeric_limits<float>::max();
    // Floats just below 2^128 are 2^104 apart, so half a step is 2^103. The sum with kLargest is
    // exact in double, and the strict comparison below leaves out the tie, which would round to
    // infinity.
    constexpr double kHalfLastPlace = 0x1p103;
    double typed = 0;
    if (QString unused; !readTypedNumber(editNoData, field, kAnyFiniteNumber, typed, unused) ||
                        !(std::abs(typed) < kLargest + kHalfLastPlace)) {
        (void)readTypedNumber(editNoData, field, kAnyFiniteFloat, typed, why);  // the refusal
        return false;
    }
    // The clamp comes before the cast because a number accepted just past the largest float must
    // become that float. The trip through float makes the result what the task will store: 0.1
    // comes back as about 0.100000001.
    value = static_cast<double>(static_cast<float>(std::clamp(typed, -kLargest, kLargest)));
    return true;
}

void RegionRows::build(QWidget* parent, const char* context, const char* groupName, int firstColumn,
                       Totals totals, const LabelNames& labelNames) {
    // Kept because read() translates its field names and messages in the same context.
    context_ = context;
    const auto text = [context](const char* source) {
        return QCoreApplication::translate(context, source);
    };
    group = objectNamed(new QGroupBox(text("Region"), parent), groupName);
    grid = new QGridLayout(group);
    grid->setColumnMinimumWidth(0, firstColumn);
    checkUserRegion =
        objectNamed(new QCheckBox(text("Setup boundaries:"), group), "checkUserRegion");
    // This order, X0, Y0, X1, Y1, is the one read() relies on. The grid pairs them differently:
    // elements 0 and 2 share the X row, 1 and 3 the Y row.
    const char* cornerNames[] = {"editRegionX0", "editRegionY0", "editRegionX1", "editRegionY1"};
    for (std::size_t i = 0; i < editRegion.size(); ++i) {
        editRegion[i] = objectNamed(new QLineEdit(group), cornerNames[i]);
    }
    buttonReset = objectNamed(new QPushButton(text("Reset"), group), "buttonResetRegion");
    buttonReset->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    grid->addWidget(checkUserRegion, 0, 0);
    grid->addWidget(editRegion[0], 0, 1);
    grid->addWidget(partLabel(QStringLiteral("-"), group, labelNames[0]), 0, 2);
    grid->addWidget(editRegion[2], 0, 3);
    grid->addWidget(partLabel(text("X"), group, labelNames[1]), 0, 4);
    grid->addWidget(buttonReset, 1, 0);
    grid->addWidget(editRegion[1], 1, 1);
    grid->addWidget(partLabel(QStringLiteral("-"), group, labelNames[2]), 1, 2);
    grid->addWidget(editRegion[3], 1, 3);
    grid->addWidget(partLabel(text("Y"), group, labelNames[3]), 1, 4);
    // Without totals the last two label names go unused and the total fields are not created here,
    // so code that fills them must know which form was built.
    if (totals == Totals::None) {
        return;
    }
    editTotalWidth = objectNamed(new QLineEdit(group), "editTotalWidth");
    editTotalHeight = objectNamed(new QLineEdit(group), "editTotalHeight");
    editTotalWidth->setReadOnly(true);
    editTotalHeight->setReadOnly(true);
    grid->addWidget(partLabel(text("Total size (pix):"), group, labelNames[4]), 2, 0);
    grid->addWidget(editTotalWidth, 2, 1);
    grid->addWidget(partLabel(QStringLiteral("x"), group, labelNames[5]), 2, 2);
    grid->addWidget(editTotalHeight, 2, 3);
}

void RegionRows::enableCorners() const {
    for (QLineEdit* e : editRegion) {
        e->setEnabled(checkUserRegion->isChecked());
    }
}

// Serves display while the user is still typing: unlike read(), it has no way to report a corner
// that cannot be read.
std::array<double, 4> RegionRows::shownBox(const std::array<double, 4>& fallback) const {
    return checkUserRegion->isChecked() ? typedRegionBox(editRegion) : fallback;
}

// An unticked box succeeds with kEmptyRegionBox, whatever the corner fields contain.
bool RegionRows::read(std::array<double, 4>& box, QString& why) const {
    std::array<double, 4> typed = kEmptyRegionBox;
    if (checkUserRegion->isChecked()) {
        // Each corner whole: a typo read as 0 would export another region without a word.
        const char* fields[] = {"Region X0", "Region Y0", "Region X1", "Region Y1"};
        std::array<double, 4> corners{};
        for (std::size_t i = 0; i < corners.size(); ++i) {
            if (!readTypedNumber(editRegion[i], QCoreApplication::translate(context_, fields[i]),
                                 kAnyFiniteNumber, corners[i], why)) {
                return false;
            }
        }
        // Corners may be typed in either order: X 10 to 2 and Y 5 to 8 become the box 2, 5, 10, 8,
        // minimums first.
        typed = {std::min(corners[0], corners[2]), std::min(corners[1], corners[3]),
                 std::max(corners[0], corners[2]), std::max(corners[1], corners[3])};
        // Finite corners are not enough: -1e308 and 1e308 lie an infinite width apart in double,
        // and two equal corners leave no width at all.
        if (!regionHasArea(typed)) {
            why = QCoreApplication::translate(context_,
                                              "The region must have a finite width and height.");
            return false;
        }
    }
    box = typed;
    return true;
}

// Only creates the fields; placing them in a layout is left to the caller.
void ShiftEdits::build(QWidget* parent) {
    const char* names[] = {"editShiftX", "editShiftY", "editShiftZ"};
    for (std::size_t i = 0; i < edits.size(); ++i) {
        edits[i] = new QLineEdit(parent);
        edits[i]->setObjectName(names[i]);
    }
}

void ShiftEdits::reset() {
    for (QLineEdit* e : edits) {
        e->setText(QString::number(0.0, 'g', 6));
    }
}

void ShiftEdits::setEnabled(bool enabled) {
    for (QLineEdit* e : edits) {
        e->setEnabled(enabled);
    }
}

// Returns the negative of what was typed, so an entry of 500000 yields -500000. Disabled fields
// are not parsed and count as 0, so leftover text in them cannot block the export.
bool ShiftEdits::read(std::array<double, 3>& shift, QString& why) const {
    std::array<double, 3> values{};
    const char* fields[] = {"Shift X", "Shift Y", "Shift Z"};
    for (std::size_t i = 0; i < edits.size(); ++i) {
        if (!edits[i]->isEnabled()) {
            continue;  // not the user's entry: no shift
        }
        double v = 0;
        if (!readTypedNumber(edits[i], errorText(fields[i]), kAnyFiniteNumber, v, why)) {
            return false;
        }
        values[i] = -v;
    }
    shift = values;
    return true;
}

void CameraScope::build(QWidget* parent, const char* context) {
    group = new QGroupBox(QCoreApplication::translate(context, "Apply to"), parent);
    group->setObjectName("groupApplyTo");
    auto* grid = new QGridLayout(group);
    // The buttons share one parent, which makes Qt treat them as mutually exclusive; applyTo()
    // depends on that.
    const auto radio = [&](const char* name, const char* text, int row, int column) {
        auto* r = new QRadioButton(QCoreApplication::translate(context, text), group);
        r->setObjectName(name);
        grid->addWidget(r, row, column);
        return r;
    };
    radioAll = radio("radioCamerasAll", "All cameras", 0, 0);
    radioWorkspace = radio("radioCamerasWorkspace", "Entire workspace", 0, 1);
    radioSelection = radio("radioCamerasSelection", "Selected cameras", 1, 0);
    radioCurrent = radio("radioCamerasCurrent", "Current photo", 1, 1);
}

// Preselects the narrowest scope available: the current photo, then the selected cameras, then all
// cameras. The choices that have nothing to act on are disabled.
void CameraScope::show(bool hasCurrentPhoto, bool hasSelectedCameras) {
    radioCurrent->setEnabled(hasCurrentPhoto);
    radioSelection->setEnabled(hasSelectedCameras);
    (hasCurrentPhoto      ? radioCurrent
     : hasSelectedCameras ? radioSelection
                          : radioAll)
        ->setChecked(true);
}

// The codes do not follow the order on screen: 0 is the current photo, 1 the selected cameras, 2
// all cameras and 3 the entire workspace. 2 is also the answer if no button is checked.
int CameraScope::applyTo() const {
    if (radioCurrent->isChecked()) {
        return 0;
    }
    if (radioSelection->isChecked()) {
        return 1;
    }
    return radioWorkspace->isChecked() ? 3 : 2;
}

// Judges the text alone, without touching the disk. Refused are a leading slash or backslash, a
// colon as second character as in "C:x", and any path part that is exactly "..". Backslashes count
// as separators on every platform, so "a\..\b" is refused, while "..a/b" passes.
bool templateStaysInFolder(const QString& text) {
    if (text.startsWith('/') || text.startsWith('\\') || (text.size() > 1 && text[1] == ':')) {
        return false;
    }
    const QStringList parts = QString(text).replace('\\', '/').split('/');
    return std::none_of(parts.begin(), parts.end(), [](const QString& p) { return p == ".."; });
}

void OfferedPrecision::attach(QLineEdit* e) {
    edit = e;
    // textEdited fires for the user's typing but not for setText(), so the numbers offer() writes
    // do not count as typed. The handler captures `this`, so the object must stay at its address
    // for as long as the field can be edited.
    QObject::connect(e, &QLineEdit::textEdited, e, [this] { typed = true; });
}

// Can be called again whenever the data or output system changes: it refreshes the suggestion
// until the user types a number, and from then on leaves the field alone. Without a chunk or a
// current frame it suggests `least`.
void OfferedPrecision::offer(const Chunk* chunk, PrecisionData data, const CoordinateSystem& output,
                             int least) {
    if (typed) {
        return;
    }
    int digits = least;
    const std::shared_ptr<Frame> frame = chunk != nullptr ? chunk->currentFrame() : nullptr;
    if (frame) {
        try {
            digits = exportPrecision(*chunk, *frame, data, output, least);
        } catch (const std::exception&) {
            digits = least;  // nothing to measure the data by: the task's own
        }
    }
    edit->setText(QString::number(digits));
}

// A disabled field never refuses: its number is passed on without the range check, and unreadable
// text becomes 0. An enabled one must hold a whole decimal number within the range, so "2.5" and
// empty text are refused.
bool readPrecision(const QLineEdit* edit, int& precision, QString& why) {
    bool ok = false;
    const int value = edit->text().trimmed().toInt(&ok, 10);
    if (!edit->isEnabled()) {
        precision = ok ? value : 0;
        return true;
    }
    // Text that reads as 0 would write coordinates without decimals and without a word.
    if (!ok || value < 0 || value > kMaxPrecision) {
        why = errorText("The precision must be a whole number from 0 to %1.").arg(kMaxPrecision);
        return false;
    }
    precision = value;
    return true;
}

bool readPositiveSize(const QLineEdit* edit, const QString& what, double& size, QString& why) {
    bool ok = false;
    const double value = edit->text().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0) {
        why = errorText("%1 must be a positive number.").arg(what);
        return false;
    }
    size = value;
    return true;
}

}  // namespace orb::internal
