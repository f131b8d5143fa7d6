/*
 * Edits the options of a reference export to CSV, using csvSettings as the record between the
 * stored settings and the widgets. On show, the stored values are loaded into the record and the
 * widgets are filled from it. On OK the path runs the other way: the widgets are read and checked,
 * the record is updated, and then it is saved. In between, one slot, updateControls, decides which
 * inputs are enabled.
 */
#include "dialogs/export/export_csv_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "dialogs/export/export_dialog_settings.h"
#include "dialogs/export/internal/export_dialog_parts.h"

namespace orb {

// Handles the separator and the four column flags. The items and the precision are not touched, so
// these keep what the caller put in the record. Each read is also given the field's current value.
void loadExportCsvSettings(QSettings& settings, ReferenceExportOptions& options) {
    options.separator =
        setting::kCsvExportSeparator.value(settings, QString::fromStdString(options.separator))
            .toStdString();
    options.exportAccuracy = setting::kCsvExportAccuracy.value(settings, options.exportAccuracy);
    options.exportRotation = setting::kCsvExportRotation.value(settings, options.exportRotation);
    options.exportErrors = setting::kCsvExportErrors.value(settings, options.exportErrors);
    options.exportEstimated = setting::kCsvExportEstimated.value(settings, options.exportEstimated);
}

// Writes the same five fields that loadExportCsvSettings reads. A further stored option has to be
// added to both functions, or it will not come back on the next show.
void saveExportCsvSettings(QSettings& settings, const ReferenceExportOptions& options) {
    setting::kCsvExportSeparator.setValue(settings, QString::fromStdString(options.separator));
    setting::kCsvExportAccuracy.setValue(settings, options.exportAccuracy);
    setting::kCsvExportRotation.setValue(settings, options.exportRotation);
    setting::kCsvExportErrors.setValue(settings, options.exportErrors);
    setting::kCsvExportEstimated.setValue(settings, options.exportEstimated);
}

// The widgets used after construction, owned by their Qt parents. The "Save source values" box is
// left out, as nothing reads it later.
struct ExportCSVDialog::Form {
    QRadioButton* radioCameras = nullptr;
    QRadioButton* radioMarkers = nullptr;
    QRadioButton* radioScalebars = nullptr;
    QRadioButton* radioSeparatorTab = nullptr;
    QRadioButton* radioSeparatorSemicolon = nullptr;
    QRadioButton* radioSeparatorComma = nullptr;
    QRadioButton* radioSeparatorSpace = nullptr;
    QRadioButton* radioSeparatorOther = nullptr;
    QLineEdit* editSeparator = nullptr;
    QCheckBox* checkExportRotation = nullptr;
    QCheckBox* checkExportAccuracy = nullptr;
    QCheckBox* checkExportEstimated = nullptr;
    QCheckBox* checkExportErrors = nullptr;
    QLineEdit* editPrecision = nullptr;
};

ExportCSVDialog::ExportCSVDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), ui_(std::make_unique<Form>()) {
    Form& f = *ui_;
    setObjectName("ExportCSVDialog");
    setWindowTitle(tr("Export CSV"));
    resize(401, 280);
    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    // Radio buttons exclude each other when they share a parent. Each set therefore has its own
    // group box as parent; with the dialog as parent of both sets, choosing "Markers" would clear
    // the chosen delimiter.
    auto* groupItems = internal::objectNamed(new QGroupBox(tr("Items"), this), "groupBox_3");
    auto* items = new QHBoxLayout(groupItems);
    f.radioCameras =
        internal::objectNamed(new QRadioButton(tr("Cameras"), groupItems), "radioCameras");
    f.radioMarkers =
        internal::objectNamed(new QRadioButton(tr("Markers"), groupItems), "radioMarkers");
    f.radioScalebars =
        internal::objectNamed(new QRadioButton(tr("Scale bars"), groupItems), "radioScalebars");
    items->addWidget(f.radioCameras);
    items->addWidget(f.radioMarkers);
    items->addWidget(f.radioScalebars);
    grid->addWidget(groupItems, 0, 0, 1, 2);

    auto* groupDelimiter = internal::objectNamed(new QGroupBox(tr("Delimiter"), this), "groupBox");
    auto* delimiter = new QGridLayout(groupDelimiter);
    f.radioSeparatorTab =
        internal::objectNamed(new QRadioButton(tr("Tab"), groupDelimiter), "radioSeparatorTab");
    f.radioSeparatorSemicolon = internal::objectNamed(
        new QRadioButton(tr("Semicolon"), groupDelimiter), "radioSeparatorSemicolon");
    f.radioSeparatorComma =
        internal::objectNamed(new QRadioButton(tr("Comma"), groupDelimiter), "radioSeparatorComma");
    f.radioSeparatorSpace =
        internal::objectNamed(new QRadioButton(tr("Space"), groupDelimiter), "radioSeparatorSpace");
    f.radioSeparatorOther = internal::objectNamed(new QRadioButton(tr("Other:"), groupDelimiter),
                                                  "radioSeparatorOther");
    f.editSeparator = internal::objectNamed(new QLineEdit(groupDelimiter), "editSeparator");
    delimiter->addWidget(f.radioSeparatorTab, 0, 0, 1, 2);
    delimiter->addWidget(f.radioSeparatorSemicolon, 1, 0, 1, 2);
    delimiter->addWidget(f.radioSeparatorComma, 2, 0, 1, 2);
    delimiter->addWidget(f.radioSeparatorSpace, 3, 0, 1, 2);
    // This button takes one column where those above span two, which leaves room beside it for the
    // text field.
    delimiter->addWidget(f.radioSeparatorOther, 4, 0);
    delimiter->addWidget(f.editSeparator, 4, 1);
    delimiter->setColumnStretch(1, 1);
    grid->addWidget(groupDelimiter, 1, 0);

    auto* groupColumns = internal::objectNamed(new QGroupBox(tr("Columns"), this), "groupBox_2");
    auto* columns = new QGridLayout(groupColumns);
    auto* checkSource = internal::objectNamed(new QCheckBox(tr("Save source values"), groupColumns),
                                              "checkExportSource");
    // Fixed information for the user: ticked, disabled and without a field in the record.
    checkSource->setChecked(true);
    checkSource->setEnabled(false);
    f.checkExportRotation = internal::objectNamed(
        new QCheckBox(tr("Save orientation"), groupColumns), "checkExportRotation");
    f.checkExportAccuracy = internal::objectNamed(new QCheckBox(tr("Save accuracy"), groupColumns),
                                                  "checkExportAccuracy");
    f.checkExportEstimated = internal::objectNamed(
        new QCheckBox(tr("Save estimated values"), groupColumns), "checkExportEstimated");
    f.checkExportErrors =
        internal::objectNamed(new QCheckBox(tr("Save errors"), groupColumns), "checkExportErrors");
    f.editPrecision = internal::objectNamed(new QLineEdit(groupColumns), "editPrecision");
    columns->addWidget(checkSource, 0, 0, 1, 2);
    columns->addWidget(f.checkExportRotation, 1, 0, 1, 2);
    columns->addWidget(f.checkExportAccuracy, 2, 0, 1, 2);
    columns->addWidget(f.checkExportEstimated, 3, 0, 1, 2);
    columns->addWidget(f.checkExportErrors, 4, 0, 1, 2);
    columns->addWidget(new QLabel(tr("Precision:"), groupColumns), 5, 0);
    columns->addWidget(f.editPrecision, 5, 1);
    grid->addWidget(groupColumns, 1, 1);
    top->addLayout(grid);
    top->addStretch(1);

    auto* buttonBox = internal::objectNamed(
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this), "buttonBox");
    buttonBox->setCenterButtons(true);
    top->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &ExportCSVDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &ExportCSVDialog::reject);
    // toggled is emitted for setChecked as well as for clicks, so updateControls also runs while
    // showEvent is still filling the form. Changing a radio choice emits it twice, once for each
    // button. The slot must therefore depend only on the current state of the buttons.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
             f.radioCameras, f.radioMarkers, f.radioScalebars, f.checkExportAccuracy,
             f.checkExportRotation, f.checkExportErrors, f.checkExportEstimated,
             f.radioSeparatorTab, f.radioSeparatorSemicolon, f.radioSeparatorComma,
             f.radioSeparatorSpace, f.radioSeparatorOther}) {
        connect(b, &QAbstractButton::toggled, this, &ExportCSVDialog::updateControls);
    }
    // textEdited reports typing only; the setText call in showEvent does not emit it.
    connect(f.editSeparator, &QLineEdit::textEdited, this, &ExportCSVDialog::updateControls);
}

// Placed after the definition of Form, since deleting it through the unique_ptr needs the complete
// type.
ExportCSVDialog::~ExportCSVDialog() = default;

// Orientation can be chosen for cameras only. A disabled box keeps its tick, so the choice is
// still there after switching to markers and back, and accept stores it even while it is disabled.
void ExportCSVDialog::updateControls() {
    ui_->editSeparator->setEnabled(ui_->radioSeparatorOther->isChecked());
    ui_->checkExportRotation->setEnabled(ui_->radioCameras->isChecked());
}

void ExportCSVDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    Form& f = *ui_;
    // Built without arguments, so it uses the organization and application names set on
    // QCoreApplication. accept opens its settings the same way and thus reaches the same store.
    QSettings settings;
    // Runs on each show event and comes before the widgets are filled, so the separator and column
    // flags shown are those left in the record by this call.
    loadExportCsvSettings(settings, csvSettings);
    const std::string& s = csvSettings.separator;
    // Only an exact match selects a fixed button. Anything else, such as ",," or "|", goes to
    // "Other:" with its text in the field.
    if (s == "\t") {
        f.radioSeparatorTab->setChecked(true);
    } else if (s == ";") {
        f.radioSeparatorSemicolon->setChecked(true);
    } else if (s == ",") {
        f.radioSeparatorComma->setChecked(true);
    } else if (s == " ") {
        f.radioSeparatorSpace->setChecked(true);
    } else {
        f.radioSeparatorOther->setChecked(true);
        f.editSeparator->setText(QString::fromStdString(s));
    }
    f.checkExportAccuracy->setChecked(csvSettings.exportAccuracy);
    f.checkExportRotation->setChecked(csvSettings.exportRotation);
    f.checkExportErrors->setChecked(csvSettings.exportErrors);
    f.checkExportEstimated->setChecked(csvSettings.exportEstimated);
    f.editPrecision->setText(QString::number(csvSettings.precision));
    // Cameras is also the choice for a value that matches neither of the two cases.
    switch (csvSettings.items) {
        case ReferenceItems::Markers:
            f.radioMarkers->setChecked(true);
            break;
        case ReferenceItems::Scalebars:
            f.radioScalebars->setChecked(true);
            break;
        default:
            f.radioCameras->setChecked(true);
            break;
    }
    // Needed although the buttons are connected: setChecked emits nothing when the state does not
    // change, as on a second show with the same values.
    updateControls();
}

void ExportCSVDialog::accept() {
    Form& f = *ui_;
    // Everything is read and checked before the record or the settings change.
    std::string separator;
    // The last branch takes the field's text as it stands, with blanks kept and more than one
    // character allowed. Escapes are not interpreted: a backslash followed by t stays two
    // characters. A typed ";" is stored like the fixed choice, so the next show selects
    // "Semicolon".
    if (f.radioSeparatorTab->isChecked()) {
        separator = "\t";
    } else if (f.radioSeparatorSemicolon->isChecked()) {
        separator = ";";
    } else if (f.radioSeparatorComma->isChecked()) {
        separator = ",";
    } else if (f.radioSeparatorSpace->isChecked()) {
        separator = " ";
    } else {
        separator = f.editSeparator->text().toStdString();
    }
    // Only the text field can lead here, as the four fixed choices are never empty.
    if (separator.empty()) {
        warnUser(this, tr("Enter the delimiter that separates the columns."));
        return;
    }
    QString why;
    int precision = 0;
    // The number goes to a local first, and on failure the reason is shown to the user. Returning
    // here leaves csvSettings as it was, including the separator already read.
    if (!internal::readPrecision(f.editPrecision, precision, why)) {
        warnUser(this, why);
        return;
    }
    csvSettings.separator = separator;
    // With neither of the two buttons ticked the result is Cameras, the same fallback as in
    // showEvent.
    csvSettings.items = f.radioMarkers->isChecked()     ? ReferenceItems::Markers
                        : f.radioScalebars->isChecked() ? ReferenceItems::Scalebars
                                                        : ReferenceItems::Cameras;
    csvSettings.exportAccuracy = f.checkExportAccuracy->isChecked();
    csvSettings.exportRotation = f.checkExportRotation->isChecked();
    csvSettings.exportErrors = f.checkExportErrors->isChecked();
    csvSettings.exportEstimated = f.checkExportEstimated->isChecked();
    csvSettings.precision = precision;
    // Reached only when the checks have passed. After Cancel the stored settings are unchanged,
    // while csvSettings holds what showEvent loaded. The precision and the items reach the caller
    // through the record alone.
    QSettings settings;
    saveExportCsvSettings(settings, csvSettings);
    QDialog::accept();
}

}  // namespace orb
