/*
 * Takes a caller's record through a Qt form and back: stored settings overwrite the record, the
 * record fills the controls, and the controls are read into a copy that replaces the record once
 * OK has passed its checks. Construction needs its order, since the controls must exist before
 * they are filled and are filled before their signals are connected. From then on one slot answers
 * the connected changes by redoing the captions, the enabled states and the preview from the
 * current controls, without touching the record. The coordinate system travels apart from the
 * record: it reaches its combo box when the dialog is shown and comes back on OK.
 */
#include "dialogs/import/import_csv_dialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <sstream>

#include "dialogs/import/import_dialog_settings.h"
#include "dialogs/import/internal/warning.h"
#include "dialogs/progress/coordinate_system_combo_box.h"
#include "formats/cameras/reference_csv.h"

namespace orb {

namespace {

// Projection methods whose axes point west and south.
constexpr int kTransverseMercatorSouth = 11;
constexpr int kKrovak = 16;

// QSpinBox ranges from 0 to 99 by default, so raising the minimum gives 1 to 99, which is 0 to 98
// once read back 0-based.
QSpinBox* columnSpin(QWidget* parent) {
    auto* spin = new QSpinBox(parent);
    spin->setMinimum(1);
    return spin;
}

// The column of a value a text may lack: its 0 reads "None", a column index below 0.
QSpinBox* optionalColumnSpin(QWidget* parent, const QString& none) {
    auto* spin = columnSpin(parent);
    // Qt shows the special text in place of the minimum value, so the minimum has to be the 0 that
    // stands for no column.
    spin->setMinimum(0);
    spin->setSpecialValueText(none);
    return spin;
}

// Shows the 0-based `column` 1-based, within the spin box's range (a hand-edited setting may hold
// any integer).
void showColumn(QSpinBox* spin, std::int32_t column) {
    // The sum is taken in 64 bits because a stored 2147483647 plus 1 would overflow an int. It
    // shows as 99; a stored -7 becomes -6 and shows as 0 (None) in the altitude's box and as 1 in
    // the others.
    spin->setValue(static_cast<int>(
        std::clamp<std::int64_t>(std::int64_t{column} + 1, spin->minimum(), spin->maximum())));
}

// tr() would look these words up under the dialog's own class, so the context is named here. A
// word with no translation comes back as it is.
QString trPane(const char* text) {
    return QCoreApplication::translate("ReferencePane", text);
}

}  // namespace

void loadImportCsvSettings(QSettings& s, ReferenceImportOptions& o) {
    o.delimiter =
        setting::kCsvImportDelimiter.value(s, QString::fromStdString(o.delimiter)).toStdString();
    o.skipEmptyFields = setting::kCsvGroupDelimiters.value(s, o.skipEmptyFields);
    o.skipRows = setting::kCsvSkipRows.value(s, o.skipRows);
    o.hasRotation = setting::kCsvImportRotation.value(s, o.hasRotation);
    o.hasLocationAccuracy = setting::kCsvImportAccuracy.value(s, o.hasLocationAccuracy);
    o.labelColumn = setting::kCsvColumnLabel.value(s, o.labelColumn);
    o.xColumn = setting::kCsvColumnX.value(s, o.xColumn);
    o.yColumn = setting::kCsvColumnY.value(s, o.yColumn);
    o.zColumn = setting::kCsvColumnZ.value(s, o.zColumn);
    // A single key serves all three accuracy columns. When it is absent, each column keeps its own
    // value.
    for (std::int32_t& column : o.locationAccuracyColumns) {
        column = setting::kCsvColumnAccuracy.value(s, column);
    }
    o.rotationColumns[0] = setting::kCsvColumnYaw.value(s, o.rotationColumns[0]);
    o.rotationColumns[1] = setting::kCsvColumnPitch.value(s, o.rotationColumns[1]);
    o.rotationColumns[2] = setting::kCsvColumnRoll.value(s, o.rotationColumns[2]);
}

void saveImportCsvSettings(QSettings& s, const ReferenceImportOptions& o) {
    setting::kCsvImportDelimiter.setValue(s, QString::fromStdString(o.delimiter));
    setting::kCsvGroupDelimiters.setValue(s, o.skipEmptyFields);
    setting::kCsvSkipRows.setValue(s, o.skipRows);
    setting::kCsvImportRotation.setValue(s, o.hasRotation);
    setting::kCsvImportAccuracy.setValue(s, o.hasLocationAccuracy);
    setting::kCsvColumnLabel.setValue(s, o.labelColumn);
    setting::kCsvColumnX.setValue(s, o.xColumn);
    setting::kCsvColumnY.setValue(s, o.yColumn);
    setting::kCsvColumnZ.setValue(s, o.zColumn);
    // Only the first accuracy column is stored; readControls gives all three the same number, so
    // nothing chosen in the dialog is lost.
    setting::kCsvColumnAccuracy.setValue(s, o.locationAccuracyColumns[0]);
    setting::kCsvColumnYaw.setValue(s, o.rotationColumns[0]);
    setting::kCsvColumnPitch.setValue(s, o.rotationColumns[1]);
    setting::kCsvColumnRoll.setValue(s, o.rotationColumns[2]);
}

std::vector<std::string> splitCsvLine(const std::string& line, const std::string& delimiter,
                                      bool group) {
    std::vector<std::string> fields;
    // Without this branch there would be no character to split at. An empty line gives one empty
    // field here, even with `group`, while the loop below gives none for it.
    if (delimiter.empty()) {
        fields.push_back(line);
        return fields;
    }
    std::istringstream in(line);
    std::string field;
    // With a comma, "a,,b" gives "a", "" and "b", or just "a" and "b" when grouped; "," gives one
    // empty field, or none when grouped. Only the first character splits, so ",;" works like ",".
    while (std::getline(in, field, delimiter[0])) {
        if (!group || !field.empty()) {
            fields.push_back(field);
        }
    }
    return fields;
}

// `format_` may be null: no column settings are loaded then, and the controls show a default
// record. Otherwise the stored settings are written into the record at once, and Cancel does not
// take that back.
ImportCSVDialog::ImportCSVDialog(ReferenceImportOptions* format_, QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), format(format_) {
    setWindowTitle(tr("Import CSV"));
    buildControls();
    // These captions hold only until the first updateControls, which replaces them to suit the
    // coordinate system.
    xCaption = tr("X/East");
    yCaption = tr("Y/North");
    zCaption = tr("Z/Alt");
    QSettings settings;
    if (format) {
        loadImportCsvSettings(settings, *format);
    }
    // The stored system is read here but goes to the combo box only in showEvent, so a caller can
    // still replace `crs` between construction and show.
    const QString wkt = setting::kCsvCoordinates.value(settings, QString::fromStdString(crs.wkt()));
    if (!wkt.isEmpty()) {
        (void)crs.init(wkt.toStdString());  // an unreadable stored system is left as init leaves it
    }
    // Filled before the connections below, so that no slot runs on half-set controls.
    setControls();
    // Picking another delimiter toggles two buttons, the old one off and the new one on, so
    // updateControls runs twice for it.
    for (QRadioButton* radio : {radioDelimiterTab, radioDelimiterSemicolon, radioDelimiterComma,
                                radioDelimiterSpace, radioDelimiterOther}) {
        connect(radio, &QRadioButton::toggled, this, &ImportCSVDialog::updateControls);
    }
    for (QCheckBox* check : {checkGroupDelimiters, checkImportRotation, checkImportAccuracy}) {
        connect(check, &QCheckBox::toggled, this, &ImportCSVDialog::updateControls);
    }
    connect(comboCoordinates, &CoordinateSystemComboBox::coordinateSystemChanged, this,
            &ImportCSVDialog::updateControls);
    // textEdited reports typing only; a setText from code does not refresh the preview.
    connect(editDelimiter, &QLineEdit::textEdited, this, &ImportCSVDialog::updateControls);
    // The start row's box is left out on purpose: the preview ignores it, and its value is read on
    // OK.
    for (QSpinBox* spin : {spinColumnLabel, spinColumnX, spinColumnY, spinColumnZ,
                           spinColumnAccuracy, spinColumnYaw, spinColumnPitch, spinColumnRoll}) {
        connect(spin, &QSpinBox::valueChanged, this, &ImportCSVDialog::updateControls);
    }
}

ImportCSVDialog::~ImportCSVDialog() = default;

// Each widget gets a Qt parent, which deletes it, so the member pointers own nothing. Runs once,
// first in the constructor, as the other methods use these pointers without a null check.
void ImportCSVDialog::buildControls() {
    auto* layout = new QVBoxLayout(this);
    auto* groupCrs = new QGroupBox(tr("Coordinate System"), this);
    auto* crsLayout = new QVBoxLayout(groupCrs);
    comboCoordinates = new CoordinateSystemComboBox(groupCrs);
    crsLayout->addWidget(comboCoordinates);
    layout->addWidget(groupCrs);

    auto* row = new QHBoxLayout;
    auto* groupDelimiter = new QGroupBox(tr("Delimiter"), this);
    auto* delimiterGrid = new QGridLayout(groupDelimiter);
    // Radio buttons under one parent exclude each other, so all five must stay in this group box.
    radioDelimiterTab = new QRadioButton(tr("Tab"), groupDelimiter);
    radioDelimiterSemicolon = new QRadioButton(tr("Semicolon"), groupDelimiter);
    radioDelimiterComma = new QRadioButton(tr("Comma"), groupDelimiter);
    radioDelimiterSpace = new QRadioButton(tr("Space"), groupDelimiter);
    radioDelimiterOther = new QRadioButton(tr("Other:"), groupDelimiter);
    editDelimiter = new QLineEdit(groupDelimiter);
    checkGroupDelimiters = new QCheckBox(tr("Combine consecutive delimiters"), groupDelimiter);
    delimiterGrid->addWidget(radioDelimiterTab, 0, 0);
    delimiterGrid->addWidget(radioDelimiterSemicolon, 1, 0);
    delimiterGrid->addWidget(radioDelimiterComma, 2, 0);
    delimiterGrid->addWidget(radioDelimiterSpace, 3, 0);
    delimiterGrid->addWidget(radioDelimiterOther, 4, 0);
    delimiterGrid->addWidget(editDelimiter, 4, 1);
    delimiterGrid->addWidget(checkGroupDelimiters, 5, 0, 1, 2);
    row->addWidget(groupDelimiter, 1);

    auto* groupColumns = new QGroupBox(tr("Columns"), this);
    auto* grid = new QGridLayout(groupColumns);
    spinColumnLabel = columnSpin(groupColumns);
    spinColumnX = columnSpin(groupColumns);
    spinColumnY = columnSpin(groupColumns);
    // A phone's log of label, longitude and latitude has no altitude: its rows are positions
    // without one.
    spinColumnZ = optionalColumnSpin(groupColumns, tr("None"));
    spinColumnZ->setToolTip(
        tr("None: the file has no altitudes; its positions pair the photos "
           "but are no 3D reference"));
    spinColumnAccuracy = columnSpin(groupColumns);
    spinColumnYaw = columnSpin(groupColumns);
    spinColumnPitch = columnSpin(groupColumns);
    spinColumnRoll = columnSpin(groupColumns);
    // These three labels are members because updateLabels rewrites them; the other captions are
    // fixed.
    labelX = new QLabel(tr("X/East:"), groupColumns);
    labelY = new QLabel(tr("Y/North:"), groupColumns);
    labelZ = new QLabel(tr("Z/Alt:"), groupColumns);
    grid->addWidget(new QLabel(tr("Label:"), groupColumns), 0, 0);
    grid->addWidget(spinColumnLabel, 0, 1);
    grid->addWidget(new QLabel(tr("Accuracy:"), groupColumns), 0, 2);
    grid->addWidget(spinColumnAccuracy, 0, 3);
    grid->addWidget(labelX, 1, 0);
    grid->addWidget(spinColumnX, 1, 1);
    grid->addWidget(new QLabel(tr("Yaw:"), groupColumns), 1, 2);
    grid->addWidget(spinColumnYaw, 1, 3);
    grid->addWidget(labelY, 2, 0);
    grid->addWidget(spinColumnY, 2, 1);
    grid->addWidget(new QLabel(tr("Pitch:"), groupColumns), 2, 2);
    grid->addWidget(spinColumnPitch, 2, 3);
    grid->addWidget(labelZ, 3, 0);
    grid->addWidget(spinColumnZ, 3, 1);
    grid->addWidget(new QLabel(tr("Roll:"), groupColumns), 3, 2);
    grid->addWidget(spinColumnRoll, 3, 3);
    checkImportAccuracy = new QCheckBox(tr("Load accuracy"), groupColumns);
    checkImportRotation = new QCheckBox(tr("Load orientation"), groupColumns);
    grid->addWidget(checkImportAccuracy, 4, 0, 1, 2);
    grid->addWidget(checkImportRotation, 4, 2, 1, 2);
    row->addWidget(groupColumns, 1);
    layout->addLayout(row);

    auto* skipRow = new QHBoxLayout;
    skipRow->addWidget(new QLabel(tr("Start import at row:"), this));
    // A row number fits the same 1-based box: 1 skips nothing and 99 skips 98 rows.
    spinSkipRows = columnSpin(this);
    skipRow->addWidget(spinSkipRows);
    skipRow->addStretch(1);
    layout->addLayout(skipRow);

    treePreview = new QTreeWidget(this);
    treePreview->setRootIsDecorated(false);
    layout->addWidget(treePreview, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &ImportCSVDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ImportCSVDialog::reject);
    layout->addWidget(buttons);
}

// The inverse of readControls; the two must cover the same fields. A value outside its box shows
// clamped, and OK then stores the clamped one: an altitude column of -7 shows as None and is saved
// as -1.
void ImportCSVDialog::setControls() {
    const ReferenceImportOptions defaults;
    const ReferenceImportOptions& f = format ? *format : defaults;
    if (f.delimiter == "\t") {
        radioDelimiterTab->setChecked(true);
    } else if (f.delimiter == ";") {
        radioDelimiterSemicolon->setChecked(true);
    } else if (f.delimiter == ",") {
        radioDelimiterComma->setChecked(true);
    } else if (f.delimiter == " ") {
        radioDelimiterSpace->setChecked(true);
    } else {
        // Any other text lands here, several characters or none included. One of the five buttons
        // is thus checked in every case, which readControls relies on to find a delimiter.
        radioDelimiterOther->setChecked(true);
        editDelimiter->setText(QString::fromStdString(f.delimiter));
    }
    checkGroupDelimiters->setChecked(f.skipEmptyFields);
    showColumn(spinColumnLabel, f.labelColumn);
    showColumn(spinColumnX, f.xColumn);
    showColumn(spinColumnY, f.yColumn);
    showColumn(spinColumnZ, f.zColumn);  // below 0: None
    showColumn(spinColumnAccuracy, f.locationAccuracyColumns[0]);
    showColumn(spinColumnYaw, f.rotationColumns[0]);
    showColumn(spinColumnPitch, f.rotationColumns[1]);
    showColumn(spinColumnRoll, f.rotationColumns[2]);
    // skipRows is a count, yet the same shift by one fits it: 2 skipped rows show as start row 3.
    showColumn(spinSkipRows, f.skipRows);
    checkImportRotation->setChecked(f.hasRotation);
    checkImportAccuracy->setChecked(f.hasLocationAccuracy);
}

// Sets only the fields that have controls and leaves the rest of `t` alone. The accuracy and angle
// columns are read even when their check boxes are off, so the numbers are kept for later.
void ImportCSVDialog::readControls(ReferenceImportOptions& t) const {
    if (radioDelimiterTab->isChecked()) {
        t.delimiter = "\t";
    } else if (radioDelimiterSemicolon->isChecked()) {
        t.delimiter = ";";
    } else if (radioDelimiterComma->isChecked()) {
        t.delimiter = ",";
    } else if (radioDelimiterSpace->isChecked()) {
        t.delimiter = " ";
    } else if (radioDelimiterOther->isChecked()) {
        // Taken as typed, without trimming. Since only the text is stored, a ";" entered here
        // opens on the Semicolon button next time.
        t.delimiter = editDelimiter->text().toStdString();
    }
    t.skipEmptyFields = checkGroupDelimiters->isChecked();
    t.labelColumn = spinColumnLabel->value() - 1;
    t.xColumn = spinColumnX->value() - 1;
    t.yColumn = spinColumnY->value() - 1;
    t.zColumn = spinColumnZ->value() - 1;  // None: -1, a text without altitudes
    t.locationAccuracyColumns.fill(spinColumnAccuracy->value() - 1);
    t.rotationColumns = {spinColumnYaw->value() - 1, spinColumnPitch->value() - 1,
                         spinColumnRoll->value() - 1};
    t.skipRows = spinSkipRows->value() - 1;
    t.hasRotation = checkImportRotation->isChecked();
    t.hasLocationAccuracy = checkImportAccuracy->isChecked();
}

// May be called before the dialog is shown; showEvent refreshes the captions and the preview again
// once the combo box has its system.
void ImportCSVDialog::setLines(const std::vector<std::string>& lines_) {
    lines = lines_;
    updateControls();
}

void ImportCSVDialog::updateLabels() {
    // Asks the combo box and not `crs`, which keeps the old system until OK.
    const CoordinateSystem system = comboCoordinates->coordinateSystem();
    if (system.isGeographic()) {
        xCaption = trPane("Longitude");
        yCaption = trPane("Latitude");
        zCaption = trPane("Altitude");
    } else if (system.isProjected()) {
        const int method = system.projectionMethod();
        // In the tests EPSG 2065 reads Westing and Southing, while EPSG 32633 reads Easting and
        // Northing.
        const bool southWest = method == kTransverseMercatorSouth || method == kKrovak;
        xCaption = southWest ? trPane("Westing") : trPane("Easting");
        yCaption = southWest ? trPane("Southing") : trPane("Northing");
        zCaption = trPane("Altitude");
    } else {
        xCaption = trPane("X");
        yCaption = trPane("Y");
        zCaption = trPane("Z");
    }
    // The colon is added to the label only, as the preview headers use the bare captions.
    labelX->setText(xCaption + QStringLiteral(":"));
    labelY->setText(yCaption + QStringLiteral(":"));
    labelZ->setText(zCaption + QStringLiteral(":"));
}

// Recomputes everything from the current controls, so it can run at any time and in any order of
// changes. updateLabels comes first because the preview headers take their captions from it.
void ImportCSVDialog::updateControls() {
    updateLabels();
    const bool rotation = checkImportRotation->isChecked();
    const bool accuracy = checkImportAccuracy->isChecked();
    spinColumnYaw->setEnabled(rotation);
    spinColumnPitch->setEnabled(rotation);
    spinColumnRoll->setEnabled(rotation);
    spinColumnAccuracy->setEnabled(accuracy);
    editDelimiter->setEnabled(radioDelimiterOther->isChecked());
    if (lines.empty()) {
        treePreview->setEnabled(false);
        return;
    }
    // Read into a temporary record, so previewing never alters the caller's.
    ReferenceImportOptions scratch;
    readControls(scratch);
    // Holds the highest used 0-based index until the increment below turns it into a count. By
    // default the angles reach index 6, giving 7 columns; a line of nine fields then widens the
    // table to 9.
    int columns =
        std::max({0, scratch.labelColumn, scratch.xColumn, scratch.yColumn, scratch.zColumn});
    if (rotation) {
        columns = std::max({columns, scratch.rotationColumns[0], scratch.rotationColumns[1],
                            scratch.rotationColumns[2]});
    }
    if (accuracy) {
        columns = std::max(columns, scratch.locationAccuracyColumns[0]);
    }
    ++columns;
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : lines) {
        rows.push_back(splitCsvLine(line, scratch.delimiter, scratch.skipEmptyFields));
        columns = std::max(columns, static_cast<int>(rows.back().size()));
    }
    QStringList headers;
    // One entry for each column, so that `name` can assign by index; columns with no role keep an
    // empty heading.
    for (int i = 0; i < columns; ++i) {
        headers << QString();
    }
    const auto name = [&](int column, const QString& text) {
        // Altitude set to None arrives as -1 and names nothing.
        if (column >= 0 && column < columns) {
            headers[column] = text;
        }
    };
    // Later calls overwrite earlier ones: with X on the label's column the heading reads X. Such a
    // clash is only shown here and is refused in accept.
    name(scratch.labelColumn, tr("Label"));
    name(scratch.xColumn, xCaption);
    name(scratch.yColumn, yCaption);
    name(scratch.zColumn, zCaption);
    if (accuracy) {
        name(scratch.locationAccuracyColumns[0], tr("Accuracy"));
    }
    if (rotation) {
        name(scratch.rotationColumns[0], tr("Yaw"));
        name(scratch.rotationColumns[1], tr("Pitch"));
        name(scratch.rotationColumns[2], tr("Roll"));
    }
    treePreview->clear();
    treePreview->setColumnCount(columns);
    treePreview->setHeaderLabels(headers);
    for (const std::vector<std::string>& fields : rows) {
        // Comes from an empty line, or from one of nothing but delimiters when they are combined.
        if (fields.empty()) {
            continue;
        }
        // Constructing the item with the tree as parent appends it and hands over its ownership.
        auto* item = new QTreeWidgetItem(treePreview);
        for (std::size_t j = 0; j < fields.size(); ++j) {
            item->setText(static_cast<int>(j), QString::fromStdString(fields[j]));
        }
    }
    treePreview->setEnabled(true);
}

void ImportCSVDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Each show puts the combo box back on `crs`, so a system picked before a Cancel does not
    // reappear.
    comboCoordinates->setCoordinateSystem(crs, CoordinateSystem(), true, true);
    // Called directly, so the refresh does not depend on the combo box signalling a change.
    updateControls();
}

void ImportCSVDialog::accept() {
    // Starts from a copy of the record to carry over the fields without controls. Both checks
    // return before anything is written, which leaves the record, `crs` and the settings as they
    // were.
    ReferenceImportOptions chosen = format ? *format : ReferenceImportOptions{};
    readControls(chosen);
    if (chosen.delimiter.empty()) {
        internal::warnRefused(this, tr("Please enter a delimiter"));
        return;
    }
    // Only columns that will be read may clash, so those of an unticked option are left out. With
    // yaw moved onto X the list is 0, 1, 2, 3, 1, 5, 6; sorted, the two 1s are neighbours and OK
    // is refused.
    std::vector<int> used = {chosen.labelColumn, chosen.xColumn, chosen.yColumn, chosen.zColumn};
    if (chosen.hasLocationAccuracy) {
        used.push_back(chosen.locationAccuracyColumns[0]);
    }
    if (chosen.hasRotation) {
        used.insert(used.end(), chosen.rotationColumns.begin(), chosen.rotationColumns.end());
    }
    // None is not a column and takes no part in the comparison.
    used.erase(std::remove_if(used.begin(), used.end(), [](int c) { return c < 0; }), used.end());
    // adjacent_find sees only neighbouring equals, hence the sort.
    std::sort(used.begin(), used.end());
    if (std::adjacent_find(used.begin(), used.end()) != used.end()) {
        internal::warnRefused(this, tr("Can't read different values from the same column"));
        return;
    }
    // Without a record the choices still go into the settings below.
    if (format) {
        *format = chosen;
    }
    crs = comboCoordinates->coordinateSystem();
    QSettings settings;
    saveImportCsvSettings(settings, chosen);
    setting::kCsvCoordinates.setValue(settings, QString::fromStdString(crs.wkt()));
    // The base class closes the dialog with the Accepted result; an unqualified call would enter
    // this override again.
    QDialog::accept();
}

}  // namespace orb
