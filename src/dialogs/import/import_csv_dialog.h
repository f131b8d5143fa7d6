#pragma once

// ImportCSVDialog ("Import CSV"): the description of a delimited reference file before the
// reference pane imports it: the file's coordinate system, the delimiter, the first imported row
// and the columns of the label, the coordinates, their accuracy and the three angles. A preview
// table shows the given first lines split into columns, headed by the names of the assigned
// columns. The dialog reads no file and imports nothing: on OK it fills the caller's
// ReferenceImportOptions (formats/cameras/reference_csv.h) and `crs`, and remembers the choices
// in the settings (import_dialog_settings.h).
//
// Columns: 0-based in the record, shown 1-based by the spin boxes (1 to 99). The three accuracy
// columns are set from one box. The altitude's box goes down to "None" (zColumn -1): a text
// without altitudes (a phone's log of label, longitude and latitude), whose rows the import takes
// as camera positions without an altitude; the preview then heads no column with it. Captions of
// the coordinates follow the chosen system (context "ReferencePane": Longitude/Latitude/Altitude,
// Westing/Southing for projections 11 and 16, Easting/Northing, else X/Y/Z); other texts in the
// context "ImportCSVDialog".
//
// Settings (import_dialog_settings.h): the record's choices (loadImportCsvSettings,
// saveImportCsvSettings; truth values as 0 and 1), and the WKT of `crs`.
//
// Borrows: `format`, which outlives the dialog. Threads: the interface thread.
// Fails: OK is refused with a warning, the dialog left open, the record, `crs` and the settings
// unchanged, when two used columns are the same ("Can't read different values from the same
// column") or the delimiter is empty (the import would fail on every row). Cancel changes
// neither the record nor the settings.

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

#include "crs/coordinate_system.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSettings;
class QSpinBox;
class QTreeWidget;

namespace orb {

class CoordinateSystemComboBox;
struct ReferenceImportOptions;

// The import settings into and out of `options`; each key read with the record's value as its
// default.
void loadImportCsvSettings(QSettings& settings, ReferenceImportOptions& options);
void saveImportCsvSettings(QSettings& settings, const ReferenceImportOptions& options);

// The fields of one preview line as successive std::getline calls at the delimiter's first
// character give them (a trailing delimiter adds no empty field); empty fields dropped when
// `group`; the whole line when the delimiter is empty.
std::vector<std::string> splitCsvLine(const std::string& line, const std::string& delimiter,
                                      bool group);

class ImportCSVDialog : public QDialog {
    Q_OBJECT

  public:
    // Loads the settings into `*format` and the controls.
    explicit ImportCSVDialog(ReferenceImportOptions* format, QWidget* parent = nullptr);
    ~ImportCSVDialog() override;

    // The preview lines (UTF-8), at most the file's first eleven.
    void setLines(const std::vector<std::string>& lines);

    CoordinateSystem crs;                  // in (the combo box opens on it) and out
    ReferenceImportOptions* format;        // the caller's record; written on OK
    std::vector<std::string> lines;        // the preview lines
    QString xCaption, yCaption, zCaption;  // the coordinate captions

    CoordinateSystemComboBox* comboCoordinates = nullptr;
    QRadioButton* radioDelimiterTab = nullptr;
    QRadioButton* radioDelimiterSemicolon = nullptr;
    QRadioButton* radioDelimiterComma = nullptr;
    QRadioButton* radioDelimiterSpace = nullptr;
    QRadioButton* radioDelimiterOther = nullptr;
    QLineEdit* editDelimiter = nullptr;
    QCheckBox* checkGroupDelimiters = nullptr;
    QSpinBox* spinColumnLabel = nullptr;
    QSpinBox* spinColumnX = nullptr;
    QSpinBox* spinColumnY = nullptr;
    QSpinBox* spinColumnZ = nullptr;
    QSpinBox* spinColumnAccuracy = nullptr;
    QSpinBox* spinColumnYaw = nullptr;
    QSpinBox* spinColumnPitch = nullptr;
    QSpinBox* spinColumnRoll = nullptr;
    QLabel* labelX = nullptr;
    QLabel* labelY = nullptr;
    QLabel* labelZ = nullptr;
    QCheckBox* checkImportAccuracy = nullptr;
    QCheckBox* checkImportRotation = nullptr;
    QSpinBox* spinSkipRows = nullptr;
    QTreeWidget* treePreview = nullptr;

  protected Q_SLOTS:
    void updateControls();
    void updateLabels();

  protected:
    void showEvent(QShowEvent* event) override;
    void accept() override;

  private:
    void buildControls();
    void setControls();
    void readControls(ReferenceImportOptions& target) const;
};

}  // namespace orb
