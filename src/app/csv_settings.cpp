/*
 * Moves the reference import and export choices between their option records and a QSettings
 * store, through one pair of helpers each for text and flags and a reader for integers. The read
 * helpers use the field as both fallback and target, so a record must hold its defaults before it
 * is loaded. Loaders and savers spell the keys out separately, so a key renamed in one must be
 * renamed in its partner, or the saved choice no longer comes back.
 */
#include "app/csv_settings.h"

#include <QSettings>
#include <QString>

#include <cstring>

namespace orb {

namespace {

void readText(QSettings& s, const char* key, std::string& field) {
    // The fallback takes the same route through QString as a stored value, with its length given,
    // so the std::string is not measured by its terminator.
    const QByteArray bytes =
        s.value(key, QString::fromUtf8(field.data(), qsizetype(field.size()))).toString().toUtf8();
    // The text ends at its first NUL byte, or at its full length if it has none: the bytes of
    // "a\0b" leave "a".
    field.assign(bytes.constData(), strnlen(bytes.constData(), std::size_t(bytes.size())));
}

void readFlag(QSettings& s, const char* key, bool& field) {
    // QVariant turns the texts "0", "false" and "" into false and other texts into true, so the 0
    // and 1 of writeFlag and hand-written words are both understood.
    field = s.value(key, field).toBool();
}

void readInt(QSettings& s, const char* key, std::int32_t& field) {
    field = s.value(key, field).toInt();
}

void writeText(QSettings& s, const char* key, const std::string& field) {
    s.setValue(key, QString::fromUtf8(field.data(), qsizetype(field.size())));
}

void writeFlag(QSettings& s, const char* key, bool field) {
    // An int is stored because a bool would be written to an INI file as "true" or "false".
    s.setValue(key, field ? 1 : 0);
}

}  // namespace

void loadImportCsvSettings(QSettings& s, ReferenceImportOptions& o) {
    readText(s, "main/csv/import_delimiter", o.delimiter);
    readFlag(s, "main/csv/group_delimiters", o.skipEmptyFields);
    readInt(s, "main/csv/skip_rows", o.skipRows);
    readFlag(s, "main/csv/import_rotation", o.hasRotation);
    readFlag(s, "main/csv/import_accuracy", o.hasLocationAccuracy);
    readInt(s, "main/csv/col_label", o.labelColumn);
    readInt(s, "main/csv/col_x", o.xColumn);
    readInt(s, "main/csv/col_y", o.yColumn);
    readInt(s, "main/csv/col_z", o.zColumn);
    // One key feeds three columns. With 7 stored, all become 7; with the key absent, each falls
    // back on its own value, so {1, 2, 3} stays as it is.
    for (std::int32_t& column : o.locationAccuracyColumns) {
        readInt(s, "main/csv/col_accuracy", column);
    }
    readInt(s, "main/csv/col_yaw", o.rotationColumns[0]);
    readInt(s, "main/csv/col_pitch", o.rotationColumns[1]);
    readInt(s, "main/csv/col_roll", o.rotationColumns[2]);
}

void saveImportCsvSettings(QSettings& s, const ReferenceImportOptions& o) {
    writeText(s, "main/csv/import_delimiter", o.delimiter);
    writeFlag(s, "main/csv/group_delimiters", o.skipEmptyFields);
    s.setValue("main/csv/skip_rows", o.skipRows);
    writeFlag(s, "main/csv/import_rotation", o.hasRotation);
    writeFlag(s, "main/csv/import_accuracy", o.hasLocationAccuracy);
    s.setValue("main/csv/col_label", o.labelColumn);
    s.setValue("main/csv/col_x", o.xColumn);
    s.setValue("main/csv/col_y", o.yColumn);
    s.setValue("main/csv/col_z", o.zColumn);
    // Only the first column is kept, so {7, 8, 9} is saved as 7 and loads as {7, 7, 7}.
    s.setValue("main/csv/col_accuracy", o.locationAccuracyColumns[0]);
    s.setValue("main/csv/col_yaw", o.rotationColumns[0]);
    s.setValue("main/csv/col_pitch", o.rotationColumns[1]);
    s.setValue("main/csv/col_roll", o.rotationColumns[2]);
}

void loadExportCsvSettings(QSettings& s, ReferenceExportOptions& o) {
    readText(s, "main/csv/export_separator", o.separator);
    readFlag(s, "main/csv/export_accuracy", o.exportAccuracy);
    readFlag(s, "main/csv/export_rotation", o.exportRotation);
    readFlag(s, "main/csv/export_errors", o.exportErrors);
    readFlag(s, "main/csv/export_estimated", o.exportEstimated);
}

void saveExportCsvSettings(QSettings& s, const ReferenceExportOptions& o) {
    writeText(s, "main/csv/export_separator", o.separator);
    writeFlag(s, "main/csv/export_accuracy", o.exportAccuracy);
    writeFlag(s, "main/csv/export_rotation", o.exportRotation);
    writeFlag(s, "main/csv/export_errors", o.exportErrors);
    writeFlag(s, "main/csv/export_estimated", o.exportEstimated);
}

}  // namespace orb
