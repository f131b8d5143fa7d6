/*
 * Builds the Camera Calibration dialog and keeps its widgets in step with the sensor records held
 * by ListSensors. showRecord() carries data from the current record to the widgets. The slots
 * carry it back: each fetches the current record again, reads the typed or chosen value and writes
 * just that part of it. Text that is no number is not written, and accept() refuses it before it
 * passes the records to the chunk with applyToChunk(); Cancel skips that call. Signals that also
 * fire on changes made by code are blocked while a record is shown, as they would otherwise write
 * to the record being displayed.
 */
#include "dialogs/reference/calibration_dialog.h"

#include "dialogs/progress/typed_number.h"
#include "dialogs/reference/calibration_files.h"
#include "dialogs/reference/list_sensors.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

namespace orb {

namespace {

// The free functions here have no tr() of their own, so all texts go through one fixed context,
// the same for helpers and members.
QString trCalibration(const char* text) {
    return QCoreApplication::translate("CalibrationDialog", text);
}

// Ties a term's name to its field through a member pointer, so one index is enough to label, show
// and store a term.
struct CalibrationTerm {
    const char* name;
    double Calibration::*member;
};

// The position in this table is the term's index everywhere: in kTermRow and kTermColumn, in the
// arrays of edits and in the result of senderTerm(). Reordering it means reordering the two grid
// tables as well. The names also end up in the object names, such as "editInitialK1".
constexpr std::array<CalibrationTerm, CalibrationDialog::kTermCount> kTerms{{
    {"F", &Calibration::f},
    {"Cx", &Calibration::cx},
    {"Cy", &Calibration::cy},
    {"B1", &Calibration::b1},
    {"B2", &Calibration::b2},
    {"K1", &Calibration::k1},
    {"K2", &Calibration::k2},
    {"K3", &Calibration::k3},
    {"K4", &Calibration::k4},
    {"P1", &Calibration::p1},
    {"P2", &Calibration::p2},
    {"P3", &Calibration::p3},
    {"P4", &Calibration::p4},
}};

// Grid rows of the thirteen edits: f alone, then cx/b1, cy/b2, k1/p1 ... k4/p4.
constexpr int kTermRow[CalibrationDialog::kTermCount] = {1, 2, 3, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7};
// The column of the label; the edit goes one further right. B1 has index 3, so its label is at row
// 2, column 2 and its edit at row 2, column 3, beside Cx at row 2, column 0. Row 0 stays free for
// the controls above the terms.
constexpr int kTermColumn[CalibrationDialog::kTermCount] = {0, 0, 0, 2, 2, 0, 0, 0, 0, 2, 2, 2, 2};

// Six significant digits, for display only: 3651.23789 shows as 3651.24 and 0.0000123456789 as
// 1.23457e-05. The record keeps the full value, so a shown text must not be read back for a field
// the user has not edited.
QString calibrationNumber(double value) {
    return QString::number(value, 'g', 6);
}

// The name a refusal gives an edit (a property, so that every grid names its own).
constexpr const char* kFieldName = "calibrationField";

// The property also marks the edit for accept(), which checks only edits that carry it. An edit
// left unnamed would be closed over with unread text in it.
void nameField(QLineEdit* edit, const QString& name) {
    edit->setProperty(kFieldName, name);
}

// The number typed, read as its validator lets it be typed (the user's decimal separator); an
// empty field is 0, the "unknown" its placeholder says. False for text that is no finite
// number: the record then keeps its value, and OK refuses the text.
[[nodiscard]] bool fieldValue(const QLineEdit* edit, double& value) {
    // Trimming makes blanks count as empty too, so a lone space also reads as 0.
    if (edit->text().trimmed().isEmpty()) {
        value = 0;
        return true;
    }
    // The reason is dropped here, since this runs on every keystroke; accept() reads the text
    // again with the field's name to get a message for the user.
    QString why;
    return readTypedNumber(edit, QString(), kAnyFiniteNumber, value, why);
}

// The types whose terms can be shown and edited. For the others showRecord() blanks the fields and
// disables the Initial and Adjusted tabs.
bool editableType(Calibration::Type type) {
    return type == Calibration::frame || type == Calibration::fisheye;
}

// Creates label and edit for each term in `grid` and returns the edits in the order of kTerms,
// which senderTerm() relies on. The widgets belong to `tab`. `prefix` keeps the object names of
// the two grids apart, and `tabName` does the same for the names in messages, as in "Initial k1".
std::array<QLineEdit*, CalibrationDialog::kTermCount> termGrid(QWidget* tab, QGridLayout* grid,
                                                               const char* prefix,
                                                               const QString& tabName) {
    std::array<QLineEdit*, CalibrationDialog::kTermCount> edits{};
    for (int i = 0; i < CalibrationDialog::kTermCount; ++i) {
        const QString name = QString::fromLatin1(kTerms[i].name);
        auto* edit = new QLineEdit(tab);
        edit->setObjectName(QString::fromLatin1(prefix) + name);
        nameField(edit, tabName + " " + name.toLower());
        auto* validator = new QDoubleValidator(edit);
        validator->setDecimals(1000);
        // Exponents have to be accepted, because calibrationNumber() itself writes small terms
        // that way.
        validator->setNotation(QDoubleValidator::ScientificNotation);
        edit->setValidator(validator);
        grid->addWidget(new QLabel(name.toLower() + ":", tab), kTermRow[i], kTermColumn[i]);
        grid->addWidget(edit, kTermRow[i], kTermColumn[i] + 1);
        edits[static_cast<std::size_t>(i)] = edit;
    }
    return edits;
}

// For a length where 0 means unknown: showRecord() leaves the edit empty then, and the placeholder
// says so. The caller still has to give it a field name with nameField().
QLineEdit* sizeEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setPlaceholderText(trCalibration("unknown"));
    auto* validator = new QDoubleValidator(edit);
    validator->setDecimals(1000);
    validator->setNotation(QDoubleValidator::ScientificNotation);
    edit->setValidator(validator);
    return edit;
}

// x, y, z then yaw, pitch, roll of an antenna's pair of vectors.
double& antennaValue(vector3<double>& location, vector3<double>& rotation, int i) {
    // Indices 0 to 2 pick the location and 3 to 5 the rotation; the remainder by 3 picks the
    // component. Index 4 gives rotation and remainder 1, so y, the pitch. The result refers into
    // the caller's vectors, so assigning to it changes the antenna itself.
    vector3<double>& v = i < 3 ? location : rotation;
    return i % 3 == 0 ? v.x : (i % 3 == 1 ? v.y : v.z);
}

// Only tests the text; the value read is thrown away. Both accept() and the accuracy slot use it,
// so they agree on what is refused.
bool positiveAccuracy(const QLineEdit* edit) {
    double value = 0;
    QString why;
    return readTypedNumber(edit, QString(), kAboveZero, value, why);
}

QToolButton* fileButton(QWidget* parent, const char* name, bool save) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText("...");
    button->setIcon(QIcon(save ? ":/images/icon16_save.png" : ":/images/icon16_open.png"));
    button->setToolTip(save ? trCalibration("Save") : trCalibration("Load"));
    return button;
}

// 0 is shown as "unknown", the same meaning it has in the edits the tips belong to.
QString photoTip(const char* prefix, double value) {
    return trCalibration(prefix) +
           (value != 0 ? calibrationNumber(value) : trCalibration("unknown"));
}

}  // namespace

// Widgets first, then the records, then the first display, and the connections last. Every widget
// has a parent inside the dialog, so the raw pointers kept in members need no deletion.
CalibrationDialog::CalibrationDialog(const std::shared_ptr<Chunk>& chunk, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(trCalibration("Camera Calibration"));
    resize(765, 663);
    auto* layout = new QVBoxLayout(this);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName("splitter");
    listSensors_ = new ListSensors(splitter);
    listSensors_->setObjectName("listSensors");
    auto* right = new QWidget(splitter);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);

    auto* fields = new QGridLayout;
    fields->setColumnStretch(0, 2);
    labelPlane_ = new QLabel(trCalibration("Plane:"), right);
    labelPlane_->setObjectName("labelPlane");
    comboPlane_ = new QComboBox(right);
    comboPlane_->setObjectName("comboPlane");
    fields->addWidget(labelPlane_, 0, 0);
    fields->addWidget(comboPlane_, 0, 1, 1, 3);
    comboCameraModel_ = new QComboBox(right);
    comboCameraModel_->setObjectName("comboCameraModel");
    // The item data is the number of the Calibration::Type and not the item's index: Spherical is
    // item 2 with data 4. showRecord() finds the item by this number and onCameraModelChanged()
    // casts it back, so a new entry must carry its type's number.
    comboCameraModel_->addItem(trCalibration("Frame"), 1);
    comboCameraModel_->addItem(trCalibration("Fisheye"), 2);
    comboCameraModel_->addItem(trCalibration("Spherical"), 4);
    comboCameraModel_->addItem(trCalibration("Cylindrical"), 6);
    fields->addWidget(new QLabel(trCalibration("Camera type:"), right), 1, 0);
    fields->addWidget(comboCameraModel_, 1, 1, 1, 3);
    editPixelWidth_ = sizeEdit(right, "editPixelWidth");
    editPixelHeight_ = sizeEdit(right, "editPixelHeight");
    nameField(editPixelWidth_, trCalibration("Pixel width"));
    nameField(editPixelHeight_, trCalibration("Pixel height"));
    fields->addWidget(new QLabel(trCalibration("Pixel size (mm):"), right), 2, 0);
    fields->addWidget(editPixelWidth_, 2, 1);
    fields->addWidget(new QLabel("x", right), 2, 2);
    fields->addWidget(editPixelHeight_, 2, 3);
    editFocalLength_ = sizeEdit(right, "editFocalLength");
    nameField(editFocalLength_, trCalibration("Focal length"));
    fields->addWidget(new QLabel(trCalibration("Focal length (mm):"), right), 3, 0);
    fields->addWidget(editFocalLength_, 3, 1, 1, 3);
    rightLayout->addLayout(fields);

    tabWidget_ = new QTabWidget(right);
    tabWidget_->setObjectName("tabWidget");
    auto* tabInitial = new QWidget(tabWidget_);
    tabInitial->setObjectName("tabInitial");
    auto* initialGrid = new QGridLayout(tabInitial);
    comboInitialType_ = new QComboBox(tabInitial);
    comboInitialType_->setObjectName("comboInitialType");
    // The slots and showRecord() go by the index, 0 for Auto and 1 for Precalibrated, so the order
    // of these two items matters.
    comboInitialType_->addItem(trCalibration("Auto"), 0);
    comboInitialType_->addItem(trCalibration("Precalibrated"), 1);
    checkFixCalibration_ = new QCheckBox(trCalibration("Fix calibration"), tabInitial);
    checkFixCalibration_->setObjectName("checkFixCalibration");
    initialGrid->addWidget(new QLabel(trCalibration("Type:"), tabInitial), 0, 0);
    initialGrid->addWidget(comboInitialType_, 0, 1);
    initialGrid->addWidget(checkFixCalibration_, 0, 2, 1, 2);
    auto* initialFiles = new QHBoxLayout;
    initialFiles->addStretch();
    auto* buttonInitialImport = fileButton(tabInitial, "buttonInitialImport", false);
    auto* buttonInitialExport = fileButton(tabInitial, "buttonInitialExport", true);
    initialFiles->addWidget(buttonInitialImport);
    initialFiles->addWidget(buttonInitialExport);
    initialGrid->addLayout(initialFiles, 0, 4);
    initialEdits_ = termGrid(tabInitial, initialGrid, "editInitial", trCalibration("Initial"));
    auto* tabAdjusted = new QWidget(tabWidget_);
    tabAdjusted->setObjectName("tabAdjusted");
    auto* adjustedGrid = new QGridLayout(tabAdjusted);
    auto* adjustedFiles = new QHBoxLayout;
    adjustedFiles->addStretch();
    auto* buttonAdjustedImport = fileButton(tabAdjusted, "buttonAdjustedImport", false);
    auto* buttonAdjustedExport = fileButton(tabAdjusted, "buttonAdjustedExport", true);
    adjustedFiles->addWidget(buttonAdjustedImport);
    adjustedFiles->addWidget(buttonAdjustedExport);
    adjustedGrid->addLayout(adjustedFiles, 0, 0, 1, 4);
    adjustedEdits_ = termGrid(tabAdjusted, adjustedGrid, "editAdjusted", trCalibration("Adjusted"));
    auto* tabAntenna = new QWidget(tabWidget_);
    tabAntenna->setObjectName("tabAntenna");
    auto* antennaGrid = new QGridLayout(tabAntenna);
    antennaGrid->addWidget(new QLabel(trCalibration("Initial"), tabAntenna), 0, 1);
    antennaGrid->addWidget(new QLabel(trCalibration("Adjusted"), tabAntenna), 0, 2);
    antennaGrid->addWidget(new QLabel(trCalibration("Accuracy"), tabAntenna), 0, 3);
    // In the order antennaValue() expects: the three of the location, then the three of the
    // rotation. The loop index is used for both.
    const char* axes[6] = {"X", "Y", "Z", "Yaw", "Pitch", "Roll"};
    const char* labels[6] = {
        "X (m):", "Y (m):", "Z (m):", "Yaw (deg):", "Pitch (deg):", "Roll (deg):"};
    for (int i = 0; i < 6; ++i) {
        antennaGrid->addWidget(new QLabel(trCalibration(labels[i]), tabAntenna), i + 1, 0);
        // Captures the loop index by reference, so it is only valid within the current pass.
        // `gridColumn` runs from 1 to 3 and picks the heading too; the empty first heading stands
        // for the column of labels.
        auto make = [&](const char* column, int gridColumn, bool positive) {
            auto* edit = new QLineEdit(tabAntenna);
            edit->setObjectName(QString("editAntenna%1%2").arg(column, axes[i]));
            const char* headings[] = {"", "Initial", "Adjusted", "Accuracy"};  // the columns'
            nameField(edit, trCalibration(headings[gridColumn]) + " " + trCalibration(axes[i]));
            auto* validator = new QDoubleValidator(edit);
            validator->setDecimals(1000);
            validator->setNotation(QDoubleValidator::ScientificNotation);
            if (positive) {
                // The range begins just above zero, so the validator finds neither 0 nor a
                // negative number acceptable. A line edit still lets unfinished text such as "0"
                // stand, which is why accept() tests the accuracies again.
                validator->setRange(2.2250738585072014e-308, 1.7976931348623157e308, 1000);
            }
            edit->setValidator(validator);
            antennaGrid->addWidget(edit, i + 1, gridColumn);
            return edit;
        };
        antennaReference_[static_cast<std::size_t>(i)] = make("Reference", 1, false);
        antennaAdjusted_[static_cast<std::size_t>(i)] = make("Adjusted", 2, false);
        antennaAccuracy_[static_cast<std::size_t>(i)] = make("Accuracy", 3, true);
    }
    // Row 7 is empty and takes the spare height, so the six value rows stay together and the check
    // box sits at the bottom.
    antennaGrid->setRowStretch(7, 1);
    checkFixAntenna_ = new QCheckBox(trCalibration("Fix GPS/INS offset"), tabAntenna);
    checkFixAntenna_->setObjectName("checkFixAntenna");
    antennaGrid->addWidget(checkFixAntenna_, 8, 0, 1, 4);
    // The order of the tabs is fixed by numbers used elsewhere: showRecord() switches and disables
    // 0 and 1, and accept() opens 2 for a wrong accuracy.
    tabWidget_->addTab(tabInitial, trCalibration("Initial"));
    tabWidget_->addTab(tabAdjusted, trCalibration("Adjusted"));
    tabWidget_->addTab(tabAntenna, trCalibration("GPS/INS Offset"));
    tabWidget_->setCurrentIndex(0);
    rightLayout->addWidget(tabWidget_);
    treeCameras_ = new QTreeWidget(right);
    treeCameras_->setObjectName("treeCameras");
    treeCameras_->setHeaderLabels({trCalibration("Camera label"), trCalibration("Resolution"),
                                   trCalibration("Camera model"), trCalibration("Focal length"),
                                   trCalibration("Date & time")});
    treeCameras_->setRootIsDecorated(false);
    treeCameras_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    treeCameras_->setContextMenuPolicy(Qt::CustomContextMenu);
    treeCameras_->setSortingEnabled(true);
    treeCameras_->sortByColumn(0, Qt::AscendingOrder);
    rightLayout->addWidget(treeCameras_, 1);
    // Owned by the dialog and lent to each context menu, so it outlives the menus and is connected
    // once.
    actionCreateGroup_ = new QAction(trCalibration("Create Group"), this);
    actionCreateGroup_->setObjectName("actionCreateGroup");
    layout->addWidget(splitter);
    auto* buttonBox =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName("buttonBox");
    buttonBox->setCenterButtons(true);
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &CalibrationDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &CalibrationDialog::reject);

    (void)listSensors_->loadFromChunk(chunk);  // without a chunk the list stays empty
    listSensors_->removeEmptyGroups();
    listSensors_->resetItems();
    // Called directly, as the list's signal for a changed current item is not connected yet.
    showRecord();

    // Connected last: nothing done while building reaches a slot.
    connect(listSensors_, &QListWidget::currentItemChanged, this,
            &CalibrationDialog::onRecordChanged);
    connect(treeCameras_, &QTreeWidget::customContextMenuRequested, this,
            &CalibrationDialog::onContextMenu);
    connect(actionCreateGroup_, &QAction::triggered, this,
            &CalibrationDialog::onContextPhotoCreateGroup);
    connect(comboPlane_, &QComboBox::currentIndexChanged, this, &CalibrationDialog::onPlaneChanged);
    connect(buttonInitialImport, &QToolButton::clicked, this, &CalibrationDialog::onInitialImport);
    connect(buttonInitialExport, &QToolButton::clicked, this, &CalibrationDialog::onInitialExport);
    connect(buttonAdjustedImport, &QToolButton::clicked, this,
            &CalibrationDialog::onAdjustedImport);
    connect(buttonAdjustedExport, &QToolButton::clicked, this,
            &CalibrationDialog::onAdjustedExport);
    connect(comboCameraModel_, &QComboBox::currentIndexChanged, this,
            &CalibrationDialog::onCameraModelChanged);
    connect(comboInitialType_, &QComboBox::currentIndexChanged, this,
            &CalibrationDialog::onInitialTypeChanged);
    connect(checkFixCalibration_, &QCheckBox::toggled, this,
            &CalibrationDialog::onFixCalibrationChanged);
    // textEdited comes only from typing, never from setText(), so showRecord() can fill the edits
    // without blocking them. The combo boxes and check boxes above also signal changes made by
    // code and need the blockers.
    connect(editFocalLength_, &QLineEdit::textEdited, this,
            &CalibrationDialog::onFocalLengthEdited);
    connect(editPixelWidth_, &QLineEdit::textEdited, this, &CalibrationDialog::onPixelSizeEdited);
    connect(editPixelHeight_, &QLineEdit::textEdited, this, &CalibrationDialog::onPixelSizeEdited);
    // The six edits of a column share one slot, which finds the row through sender().
    for (std::size_t i = 0; i < 6; ++i) {
        connect(antennaReference_[i], &QLineEdit::textEdited, this,
                &CalibrationDialog::onAntennaReferenceEdited);
        connect(antennaAdjusted_[i], &QLineEdit::textEdited, this,
                &CalibrationDialog::onAntennaAdjustedEdited);
        connect(antennaAccuracy_[i], &QLineEdit::textEdited, this,
                &CalibrationDialog::onAntennaAccuracyEdited);
    }
    connect(checkFixAntenna_, &QCheckBox::toggled, this, &CalibrationDialog::onFixAntennaChanged);
    for (int i = 0; i < kTermCount; ++i) {
        connect(initialEdits_[static_cast<std::size_t>(i)], &QLineEdit::textEdited, this,
                &CalibrationDialog::onInitialEdited);
        connect(adjustedEdits_[static_cast<std::size_t>(i)], &QLineEdit::textEdited, this,
                &CalibrationDialog::onAdjustedEdited);
    }
}

CalibrationDialog::~CalibrationDialog() = default;

// Checks first that every editable text is a number, then that the accuracies are positive, and
// only then writes. Each refusal returns before QDialog::accept(), so the dialog stays open with
// the chunk untouched and the focus on the field at fault.
void CalibrationDialog::accept() {
    // Text that is no number never reached the record: refused here, so that OK does not keep
    // a value other than the one shown.
    for (QLineEdit* edit : findChildren<QLineEdit*>()) {
        const QVariant name = edit->property(kFieldName);
        double value = 0;
        // Disabled and read-only edits hold what the dialog put there, including the lone space
        // for types without terms, so they cannot hold a typing mistake.
        if (!name.isValid() || !edit->isEnabled() || edit->isReadOnly() ||
            fieldValue(edit, value)) {
            continue;
        }
        // The same text is read a second time, now with the field's name, to get the sentence for
        // the message.
        QString why;
        (void)readTypedNumber(edit, name.toString(), kAnyFiniteNumber, value, why);
        // An edit on a hidden page could not be seen or take the focus, so its tab is brought
        // forward. The focal length and pixel size lie outside the tabs; for them no page matches
        // and the tab stays as it is.
        for (int tab = 0; tab < tabWidget_->count(); ++tab) {
            if (tabWidget_->widget(tab)->isAncestorOf(edit)) {
                tabWidget_->setCurrentIndex(tab);
            }
        }
        edit->setFocus();
        QMessageBox::warning(this, windowTitle(), why, QMessageBox::Ok);
        return;
    }
    // An accuracy of 0 or below would weigh the offset infinitely or negatively.
    for (QLineEdit* edit : antennaAccuracy_) {
        // With a fixed offset these edits are disabled and empty, so they are not tested.
        if (edit->isEnabled() && !positiveAccuracy(edit)) {
            tabWidget_->setCurrentIndex(2);
            edit->setFocus();
            QMessageBox::warning(this, windowTitle(),
                                 trCalibration("GPS/INS offset accuracy must be a positive "
                                               "number."),
                                 QMessageBox::Ok);
            return;
        }
    }
    (void)listSensors_->applyToChunk();  // false without a chunk: nothing to write, still close
    QDialog::accept();
}

// Fills one grid from `calibration`. A null pointer means there is nothing to show: the edits are
// emptied and become read-only whatever `readOnly` says, so no term can be typed into a
// calibration that does not exist.
void CalibrationDialog::showCalibration(const std::array<QLineEdit*, kTermCount>& edits,
                                        const Calibration* calibration, bool readOnly) {
    for (int i = 0; i < kTermCount; ++i) {
        QLineEdit* edit = edits[static_cast<std::size_t>(i)];
        if (calibration != nullptr) {
            edit->setText(calibrationNumber(calibration->*kTerms[i].member));
            edit->setReadOnly(readOnly);
        } else {
            edit->clear();
            edit->setReadOnly(true);
        }
    }
}

// The way from the record to the widgets, called again by slots whose change affects more than the
// field touched. Without a current record the widgets keep what they show. A record must have at
// least one plane, and its `plane` must be a valid index into them. Text refused earlier is
// replaced here by the record's value.
void CalibrationDialog::showRecord() {
    ListSensors::Record* record = listSensors_->currentRecord();
    if (record == nullptr) {
        return;
    }
    const int planeCount = static_cast<int>(record->planes.size());
    {
        // Clearing or refilling the combo would call onPlaneChanged(). With no item left its data
        // reads as 0, so the record would be thrown back to its first plane.
        const QSignalBlocker quiet(comboPlane_);
        // The items depend only on the number of planes, so they are kept while it stays the same.
        // They are shown from 1 and stored from 0: the third plane reads "3" and carries 2.
        if (comboPlane_->count() != planeCount) {
            comboPlane_->clear();
            for (int i = 0; i < planeCount; ++i) {
                comboPlane_->addItem(QString::number(i + 1), i);
            }
        }
        comboPlane_->setCurrentIndex(record->plane);
    }
    labelPlane_->setVisible(planeCount >= 2);
    comboPlane_->setVisible(planeCount >= 2);
    const Sensor::Plane& plane = record->planes[static_cast<std::size_t>(record->plane)].value;
    {
        // A type that is not in the list gives findData() -1, so the combo shows nothing.
        // onCameraModelChanged() ignores that state, and the record keeps its type.
        const QSignalBlocker quiet(comboCameraModel_);
        comboCameraModel_->setCurrentIndex(
            comboCameraModel_->findData(static_cast<int>(plane.type), Qt::UserRole));
    }
    // These two blockers last to the end of the function, because both branches below set the
    // combo and the check box.
    const QSignalBlocker quietType(comboInitialType_);
    const QSignalBlocker quietFixed(checkFixCalibration_);
    if (editableType(plane.type)) {
        Calibration initial, adjusted;
        (void)ListSensors::initialCalibration(record, initial);
        const bool hasAdjusted = ListSensors::adjustedCalibration(record, adjusted);
        // A user calibration counts only while it has the plane's type. After a change from Frame
        // to Fisheye, one stored for Frame stays in the plane, but the type shown is Auto; going
        // back to Frame brings it into use again.
        const bool precalibrated =
            plane.hasUserCalibration && plane.userCalibration.type == plane.type;
        comboInitialType_->setCurrentIndex(precalibrated ? 1 : 0);
        checkFixCalibration_->setChecked(plane.fixed);
        // In Auto mode the terms are computed, so they can be read but not typed over.
        showCalibration(initialEdits_, &initial, !precalibrated);
        showCalibration(adjustedEdits_, hasAdjusted ? &adjusted : nullptr, false);
        for (QLineEdit* edit : {editFocalLength_, editPixelWidth_, editPixelHeight_}) {
            edit->setEnabled(true);
        }
        // The reverse of fieldValue(): 0 becomes an empty field with the "unknown" placeholder,
        // and an empty field is read as 0.
        editFocalLength_->setText(plane.focalLength != 0 ? calibrationNumber(plane.focalLength)
                                                         : QString());
        // The size is unknown only when both sides are 0. With a width of 0 and a height of 0.004
        // the fields show "0" and "0.004", so the half that is set stays visible.
        const bool noPixelSize = plane.pixelWidth == 0 && plane.pixelHeight == 0;
        editPixelWidth_->setText(noPixelSize ? QString() : calibrationNumber(plane.pixelWidth));
        editPixelHeight_->setText(noPixelSize ? QString() : calibrationNumber(plane.pixelHeight));
        const auto photoSize = ListSensors::photoPixelSize(*record);
        editFocalLength_->setToolTip(photoTip("Camera focal length in mm.\nEXIF value: ",
                                              ListSensors::photoFocalLength(*record)));
        editPixelWidth_->setToolTip(
            photoTip("Camera pixel width in mm.\nEXIF value: ", photoSize.first));
        editPixelHeight_->setToolTip(
            photoTip("Camera pixel height in mm.\nEXIF value: ", photoSize.second));
        // A fixed calibration is not adjusted, so its Adjusted tab is closed even when the plane
        // still has adjusted values.
        const bool adjustedTab = !plane.fixed && hasAdjusted;
        // Done before the tab is disabled: disabling the current tab would make the tab widget
        // choose another by itself. This also leaves the GPS/INS Offset tab if it was open.
        if (!adjustedTab) {
            tabWidget_->setCurrentIndex(0);
        }
        tabWidget_->setTabEnabled(0, true);
        tabWidget_->setTabEnabled(1, adjustedTab);
    } else {
        // For display only. With the signals blocked, the plane's own flags are not touched and
        // show again when the type goes back to Frame or Fisheye.
        comboInitialType_->setCurrentIndex(1);
        checkFixCalibration_->setChecked(true);
        for (QLineEdit* edit : {editFocalLength_, editPixelWidth_, editPixelHeight_}) {
            // A space and not an empty text, which would bring up the "unknown" placeholder in a
            // field that does not apply to this type.
            edit->setText(" ");
            edit->setEnabled(false);
            edit->setToolTip(QString());
        }
        showCalibration(initialEdits_, nullptr, true);
        showCalibration(adjustedEdits_, nullptr, true);
        tabWidget_->setCurrentIndex(0);
        tabWidget_->setTabEnabled(0, false);
        tabWidget_->setTabEnabled(1, false);
    }
    // The cameras and the offset are shown for every camera type, so the GPS/INS Offset tab stays
    // usable even when the other two are disabled.
    showCameras(record);
    showAntenna();
}

// Rebuilds the rows for the plane shown. The record's camera pointers are only read, and the rows
// keep the key rather than the pointer.
void CalibrationDialog::showCameras(const ListSensors::Record* record) {
    treeCameras_->clear();
    if (record == nullptr) {
        return;
    }
    QList<QTreeWidgetItem*> rows;
    std::vector<QTreeWidgetItem*> selected;
    for (CameraBase* camera : record->cameras) {
        auto* row = new QTreeWidgetItem;
        row->setText(0, QString::fromUtf8(camera->label()));
        row->setIcon(0, QIcon(camera->enabled() ? ":/images/icon16_photo_enabled.png"
                                                : ":/images/icon16_photo_disabled.png"));
        // selectedCameraKeys() reads this back, so sorting the rows does not matter for finding
        // the camera.
        row->setData(0, Qt::UserRole, static_cast<uint>(camera->key));
        row->setFlags(row->flags() | Qt::ItemIsDragEnabled);
        // A camera without a photo of the plane shown has no image to describe: only its label.
        if (const auto photo = ListSensors::cameraPhoto(camera, record->plane)) {
            row->setText(1, QString("%1x%2")
                                .arg(camera->width(record->plane))
                                .arg(camera->height(record->plane)));
            if (const auto meta = photo->meta()) {
                const auto text = [&meta](const char* key) {
                    return QString::fromUtf8(meta->value(key));
                };
                row->setText(2, text("Exif/Model"));
                // Without this test a photo that lacks the entry would show a number; this way the
                // column stays empty.
                if (meta->contains("Exif/FocalLength")) {
                    row->setText(3, QString("%1").arg(
                                        stringToFloat(meta->value("Exif/FocalLength")), 0, 'g', 6));
                }
                row->setText(4, text("Exif/DateTime"));
            }
        }
        // The list starts with the cameras already selected in the document, ready for the context
        // menu.
        if (camera->selected()) {
            selected.push_back(row);
        }
        rows.append(row);
    }
    treeCameras_->addTopLevelItems(rows);
    // Selecting has to wait until here, since an item that is not yet in a tree ignores
    // setSelected().
    for (QTreeWidgetItem* row : selected) {
        row->setSelected(true);
    }
}

std::vector<int> CalibrationDialog::selectedCameraKeys() const {
    std::vector<int> keys;
    for (const QTreeWidgetItem* row : treeCameras_->selectedItems()) {
        keys.push_back(static_cast<int>(row->data(0, Qt::UserRole).toUInt()));
    }
    return keys;
}

// The position passed in is not used; the menu opens at the mouse pointer. With no row selected
// there is nothing to group, so no menu appears.
void CalibrationDialog::onContextMenu(const QPoint&) {
    if (treeCameras_->selectedItems().isEmpty()) {
        return;
    }
    QMenu menu(treeCameras_);
    menu.addAction(actionCreateGroup_);
    // Blocks until the menu closes; the chosen action reaches onContextPhotoCreateGroup() through
    // its own signal.
    menu.exec(QCursor::pos());
}

void CalibrationDialog::onContextPhotoCreateGroup() {
    // The keys are collected before any group changes, because showing another record refills the
    // camera list and its selection is lost.
    const std::vector<int> keys = selectedCameraKeys();
    ListSensors::Record* record = listSensors_->currentRecord();
    if (keys.empty() || record == nullptr) {
        return;
    }
    // The new group is derived from the current record; the selected cameras are then moved into
    // it. Like other edits this stays in the list's records until OK.
    ListSensors::Record* group = listSensors_->addGroup(*record);
    listSensors_->moveCameras(keys, group);
    listSensors_->updateItems();
}

// Shows the offset of the current record. Location and rotation are present independently: with a
// location alone, the adjusted X, Y and Z are filled while yaw, pitch and roll are empty and
// disabled. A fixed offset empties and disables all adjusted values and accuracies, but the stored
// numbers remain and come back when it is released.
void CalibrationDialog::showAntenna() {
    ListSensors::Record* record = listSensors_->currentRecord();
    if (record == nullptr) {
        return;
    }
    Antenna& a = record->antenna;
    const bool locationShown = a.hasLocation && !a.fixed;
    const bool rotationShown = a.hasRotation && !a.fixed;
    for (int i = 0; i < 6; ++i) {
        const auto at = static_cast<std::size_t>(i);
        antennaReference_[at]->setText(
            calibrationNumber(antennaValue(a.location_ref, a.rotation_ref, i)));
        const bool shown = i < 3 ? locationShown : rotationShown;
        antennaAdjusted_[at]->setText(
            shown ? calibrationNumber(antennaValue(a.location, a.rotation, i)) : QString());
        antennaAdjusted_[at]->setEnabled(shown);
        antennaAccuracy_[at]->setText(
            a.fixed ? QString()
                    : calibrationNumber(antennaValue(a.location_acc, a.rotation_acc, i)));
        antennaAccuracy_[at]->setEnabled(!a.fixed);
    }
    // setChecked() would otherwise call onFixAntennaChanged(), which calls this function again.
    const QSignalBlocker quiet(checkFixAntenna_);
    checkFixAntenna_->setChecked(a.fixed);
}

namespace {

// Index of the edit among `edits` that sent the signal, -1 when none.
int senderIndex(const QObject* sender, const std::array<QLineEdit*, 6>& edits) {
    // The result doubles as the index for antennaValue(), so the arrays have to keep the order
    // location, then rotation.
    for (std::size_t i = 0; i < edits.size(); ++i) {
        if (sender == edits[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

// Stores the one value typed and shows nothing again: a refresh would reformat the text under the
// user's cursor.
void CalibrationDialog::onAntennaReferenceEdited() {
    ListSensors::Record* record = listSensors_->currentRecord();
    const int i = senderIndex(sender(), antennaReference_);
    if (record == nullptr || i < 0) {
        return;
    }
    double value = 0;
    if (!fieldValue(antennaReference_[static_cast<std::size_t>(i)], value)) {
        return;  // refused on OK
    }
    Antenna& a = record->antenna;
    antennaValue(a.location_ref, a.rotation_ref, i) = value;
}

void CalibrationDialog::onAntennaAdjustedEdited() {
    ListSensors::Record* record = listSensors_->currentRecord();
    const int i = senderIndex(sender(), antennaAdjusted_);
    if (record == nullptr || i < 0) {
        return;
    }
    // The edits are enabled only where a value is present: the typed one changes alone, and
    // the other half (absent, its edits empty) is not made present as 0, 0, 0.
    double value = 0;
    if (!fieldValue(antennaAdjusted_[static_cast<std::size_t>(i)], value)) {
        return;  // refused on OK
    }
    Antenna& a = record->antenna;
    antennaValue(a.location, a.rotation, i) = value;
}

void CalibrationDialog::onAntennaAccuracyEdited() {
    ListSensors::Record* record = listSensors_->currentRecord();
    const int i = senderIndex(sender(), antennaAccuracy_);
    if (record == nullptr || i < 0) {
        return;
    }
    QLineEdit* edit = antennaAccuracy_[static_cast<std::size_t>(i)];
    double value = 0;
    // The first call tests for a positive number, the second delivers it. While "0.05" is being
    // typed, "0" and "0.0" are passed over and the record keeps its former accuracy until the text
    // reads 0.05.
    if (positiveAccuracy(edit) && fieldValue(edit, value)) {  // others are refused on OK
        Antenna& a = record->antenna;
        antennaValue(a.location_acc, a.rotation_acc, i) = value;
    }
}

void CalibrationDialog::onFixAntennaChanged() {
    ListSensors::Record* record = listSensors_->currentRecord();
    if (record == nullptr) {
        return;
    }
    // The flag has to be set before showAntenna(), which reads it to decide which fields are
    // filled and enabled.
    record->antenna.fixed = checkFixAntenna_->isChecked();
    showAntenna();
}

void CalibrationDialog::onRecordChanged() {
    showRecord();
}

void CalibrationDialog::onPlaneChanged() {
    ListSensors::Record* record = listSensors_->currentRecord();
    if (record == nullptr) {
        return;
    }
    const int last = static_cast<int>(record->planes.size()) - 1;
    // Clamped so that `plane` always indexes an existing plane, which the other slots rely on
    // without checking; a combo without a current item reads as 0.
    record->plane = std::clamp(comboPlane_->currentData().toInt(), 0, last);
    showRecord();
}

void CalibrationDialog::onCameraModelChanged() {
    ListSensors::Record* record = listSensors_->currentRecord();
    const QVariant data = comboCameraModel_->currentData();
    if (record == nullptr || !data.isValid()) {
        return;  // no item chosen: the type stays
    }
    // Changes the type and nothing else; the plane's calibrations stay as they are. showRecord()
    // then works out anew whether they apply to this type and which tabs are open.
    record->planes[static_cast<std::size_t>(record->plane)].value.type =
        static_cast<Calibration::Type>(data.toInt());
    listSensors_->updateItems();
    showRecord();
}

void CalibrationDialog::onInitialTypeChanged() {
    ListSensors::Record* record = listSensors_->currentRecord();
    if (record == nullptr) {
        return;
    }
    Sensor::Plane& plane = record->planes[static_cast<std::size_t>(record->plane)].value;
    if (comboInitialType_->currentIndex() == 1) {
        // The calibration on display becomes the user's, at full precision rather than as the
        // six digits shown.
        Calibration initial;
        (void)ListSensors::initialCalibration(record, initial);
        plane.userCalibration = initial;
        plane.hasUserCalibration = true;
    } else {
        plane.hasUserCalibration = false;  // the stored user calibration stays in the plane
    }
    // The list is brought up to date first, then the fields: with the new mode showRecord() makes
    // the initial terms editable or read-only.
    listSensors_->updateItems();
    showRecord();
}

void CalibrationDialog::onFixCalibrationChanged() {
    ListSensors::Record* record = listSensors_->currentRecord();
    if (record == nullptr) {
        return;
    }
    record->planes[static_cast<std::size_t>(record->plane)].value.fixed =
        checkFixCalibration_->isChecked();
    listSensors_->updateItems();
    // Needed beyond the check box itself, as fixing closes the Adjusted tab and returns to the
    // first one, while releasing can open it again.
    showRecord();
}

// Used in place of showRecord() after typing a length: that would rewrite the field being typed
// in, turning "35." into "35" at once. Only the computed terms depend on the lengths, so a
// precalibrated set is left alone. The caller must have made sure that there is a current record.
void CalibrationDialog::refreshAutomaticCalibration() {
    listSensors_->updateItems();
    if (comboInitialType_->currentIndex() == 0) {
        Calibration initial;
        (void)ListSensors::initialCalibration(listSensors_->currentRecord(), initial);
        showCalibration(initialEdits_, &initial, true);
    }
}

void CalibrationDialog::onFocalLengthEdited() {
    ListSensors::Record* record = listSensors_->currentRecord();
    if (record == nullptr) {
        return;
    }
    double focal = 0;
    if (!fieldValue(editFocalLength_, focal)) {
        return;  // refused on OK
    }
    // An emptied field arrives as 0 and makes the focal length unknown again.
    record->planes[static_cast<std::size_t>(record->plane)].value.focalLength = focal;
    refreshAutomaticCalibration();
}

void CalibrationDialog::onPixelSizeEdited() {
    ListSensors::Record* record = listSensors_->currentRecord();
    if (record == nullptr) {
        return;
    }
    double width = 0;
    double height = 0;
    // Both fields are read before either is stored, so the two sides change together. While one of
    // them holds no number, the plane keeps its former pair.
    if (!fieldValue(editPixelWidth_, width) || !fieldValue(editPixelHeight_, height)) {
        return;  // refused on OK
    }
    Sensor::Plane& plane = record->planes[static_cast<std::size_t>(record->plane)].value;
    plane.pixelWidth = width;
    plane.pixelHeight = height;
    refreshAutomaticCalibration();
}

// Compares the sender with each edit of one grid. The index found is that of kTerms; -1 means the
// call did not come from this grid.
int CalibrationDialog::senderTerm(const std::array<QLineEdit*, kTermCount>& edits) const {
    for (int i = 0; i < kTermCount; ++i) {
        if (sender() == edits[static_cast<std::size_t>(i)]) {
            return i;
        }
    }
    return -1;
}

// These edits accept typing only in Precalibrated mode, so the user calibration is already in
// force and just its value needs replacing.
void CalibrationDialog::onInitialEdited() {
    ListSensors::Record* record = listSensors_->currentRecord();
    const int term = senderTerm(initialEdits_);
    if (record == nullptr || term < 0) {
        return;
    }
    // Only the typed term changes: the others, and the terms the dialog does not show, keep
    // their stored values.
    double value = 0;
    if (!fieldValue(initialEdits_[static_cast<std::size_t>(term)], value)) {
        return;  // refused on OK
    }
    // Starts from the stored calibration and not from the fields, which hold six digits. With f at
    // 3651.23789 shown as 3651.24, typing a new cx leaves f at 3651.23789.
    Calibration calibration;
    (void)ListSensors::initialCalibration(record, calibration);
    calibration.*kTerms[static_cast<std::size_t>(term)].member = value;
    record->planes[static_cast<std::size_t>(record->plane)].value.userCalibration = calibration;
}

void CalibrationDialog::onAdjustedEdited() {
    ListSensors::Record* record = listSensors_->currentRecord();
    const int term = senderTerm(adjustedEdits_);
    if (record == nullptr || term < 0) {
        return;
    }
    double value = 0;
    if (!fieldValue(adjustedEdits_[static_cast<std::size_t>(term)], value)) {
        return;  // refused on OK
    }
    Calibration calibration;
    if (!ListSensors::adjustedCalibration(record, calibration)) {
        return;  // the edits are read-only without an adjusted calibration
    }
    // As for the initial terms, one member changes in a copy at full precision, which then
    // replaces the plane's adjusted calibration. The other terms on display are not read back.
    calibration.*kTerms[static_cast<std::size_t>(term)].member = value;
    record->planes[static_cast<std::size_t>(record->plane)].value.adjustedCalibration = calibration;
}

// Writes the calibration as the dialog holds it now, including changes not yet confirmed with OK.
// The covariance passed along is a default one, as the initial calibration is not the result of an
// adjustment.
void CalibrationDialog::onInitialExport() {
    const ListSensors::Record* record = listSensors_->currentRecord();
    if (record == nullptr) {
        return;
    }
    Calibration calibration;
    (void)ListSensors::initialCalibration(record, calibration);
    (void)saveCalibrationFile(this, *record, calibration, CalibrationCovariance());
}

void CalibrationDialog::onAdjustedExport() {
    const ListSensors::Record* record = listSensors_->currentRecord();
    Calibration calibration;
    if (record == nullptr || !ListSensors::adjustedCalibration(record, calibration)) {
        return;
    }
    // The record has no covariance of its own, so it is looked up in the chunk by the record's
    // key. Without a chunk, a sensor of that key or a covariance for this plane, the default one
    // is passed on.
    CalibrationCovariance covariance;
    if (const auto& chunk = listSensors_->chunk()) {
        const auto sensor = chunk->sensorByKey(record->key);
        if (sensor && sensor->hasCovariance(record->plane)) {
            covariance = sensor->covariance(record->plane);
        }
    }
    (void)saveCalibrationFile(this, *record, calibration, covariance);
}

void CalibrationDialog::onInitialImport() {
    ListSensors::Record* record = listSensors_->currentRecord();
    Calibration calibration;
    // On false nothing has been changed yet; the local calibration is used only after a successful
    // load.
    if (record == nullptr || !loadCalibrationFile(this, *record, calibration)) {
        return;
    }
    Sensor::Plane& plane = record->planes[static_cast<std::size_t>(record->plane)].value;
    plane.userCalibration = calibration;
    // Switches the plane to the loaded values, so that showRecord() can display it as
    // Precalibrated. That still depends on the loaded type being the plane's type.
    plane.hasUserCalibration = true;
    listSensors_->updateItems();
    showRecord();
}

void CalibrationDialog::onAdjustedImport() {
    ListSensors::Record* record = listSensors_->currentRecord();
    Calibration calibration;
    if (record == nullptr || !loadCalibrationFile(this, *record, calibration)) {
        return;
    }
    Sensor::Plane& plane = record->planes[static_cast<std::size_t>(record->plane)].value;
    // The value and its flag are set together, since the flag says that the plane has an adjusted
    // calibration. showRecord() then fills the Adjusted fields from what was loaded, and the chunk
    // sees it only on OK.
    plane.adjustedCalibration = calibration;
    plane.hasAdjustedCalibration = true;
    showRecord();
}

}  // namespace orb
