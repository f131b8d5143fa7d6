#pragma once

// ExportCSVDialog: the options of the reference export as delimited text (the record
// ReferenceExportOptions of formats/cameras): the items written (cameras, markers or scale
// bars), the column delimiter, the optional columns and the decimal places. The caller (the
// Reference pane) copies a record into `csvSettings`, runs the dialog and, when it is accepted,
// writes the file with the record copied back.
//
// Settings: the dialog loads the delimiter and the four column flags when shown and stores them
// on acceptance (export_dialog_settings.h; flags as 0 and 1); the items and the precision are never
// stored, so each export starts from "Cameras" and the places the caller's record holds (the
// Reference pane's: those the chunk's references need in its system, referencePrecision of
// tasks/export/coordinate_precision.h).
//
// Refusals (a message over the dialog, the dialog stays open, the record and the settings
// unchanged): an empty "Other:" delimiter (rows that no reader can split), a precision that is
// no whole number from 0 to 17 (never silently 0 decimals).
//
// Threads: the interface thread. Fails: as said; nothing throws.

#include <QDialog>
#include <QSettings>

#include <memory>

#include "formats/cameras/reference_csv.h"

namespace orb {

// The delimiter and the four flags from the settings; absent keys keep the record's values.
void loadExportCsvSettings(QSettings& settings, ReferenceExportOptions& options);
// Stores the delimiter (a string) and the four flags (0 or 1).
void saveExportCsvSettings(QSettings& settings, const ReferenceExportOptions& options);

class ExportCSVDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ExportCSVDialog(QWidget* parent = nullptr);
    ~ExportCSVDialog() override;

    ReferenceExportOptions csvSettings;  // the record edited; the defaults until the caller sets it

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void updateControls();

  private:
    struct Form;
    std::unique_ptr<Form> ui_;
};

}  // namespace orb
