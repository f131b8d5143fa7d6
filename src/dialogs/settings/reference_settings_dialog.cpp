/*
 * Edits a chunk's coordinate system, accuracies and ground altitude as text. Showing the dialog
 * formats the chunk's values into the fields; OK parses all of them, and the first bad one stops
 * with a warning before anything is stored. Once all are good, the values go into the chunk and
 * its transform is updated from them. The format and parse helpers are counterparts: a shortened
 * triple must be expanded by the same rule that shortened it.
 */
#include "dialogs/settings/reference_settings_dialog.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QVBoxLayout>

#include <cmath>
#include <exception>
#include <optional>

#include "alignment/sfm/chunk_georeference.h"
#include "dialogs/progress/coordinate_system_combo_box.h"
#include "dialogs/progress/small_widgets.h"
#include "dialogs/settings/dialog_shell.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "document/photos/meta_data.h"

namespace orb {

namespace {

// The chunk's metadata key for the altitude, shared by showEvent and accept so that both use the
// same entry.
const char kGroundAltitude[] = "ground_altitude";

QString referenceText(const char* text) {
    return QCoreApplication::translate("ReferenceSettingsDialog", text);
}

// Six significant digits, so 0.005 shows as "0.005" and 1234567 as "1.23457e+06"; accept reads the
// value back from this text.
QString numberText(double value) {
    return QString::number(value, 'g', 6);
}

// x; x/z when x equals y; else x/y/z (NaN differs from everything).
QString formatAccuracyTriple(const vector3<double>& v) {
    // For example, (10, 10, 10) gives "10", (10, 10, 20) gives "10/20", and (10, 20, 20) needs all
    // three parts. A triple of NaN fails both comparisons and is written as "nan/nan/nan".
    if (v.x == v.y && v.y == v.z) {
        return numberText(v.x);
    }
    if (v.x == v.y) {
        return numberText(v.x) + "/" + numberText(v.z);
    }
    return numberText(v.x) + "/" + numberText(v.y) + "/" + numberText(v.z);
}

// Angles pair the last two values instead of the first two: (10, 2, 2) becomes "10/2", while (10,
// 10, 2) stays "10/10/2". The general formatter would shorten the latter to "10/2", which the
// angle parser expands to (10, 2, 2).
QString formatAngleTriple(const vector3<double>& v) {
    if (v.x == v.y && v.y == v.z) {
        return numberText(v.x);
    }
    if (v.y == v.z) {
        return numberText(v.x) + "/" + numberText(v.z);
    }
    return numberText(v.x) + "/" + numberText(v.y) + "/" + numberText(v.z);
}

// An accuracy: a finite number above 0, or nothing.
std::optional<double> accuracyOf(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0) {
        return std::nullopt;
    }
    return value;
}

// A triple of accuracies from one to three parts ("/"); later parts ignored. `angles`: two
// parts are yaw, then pitch and roll; else x and y, then z.
std::optional<vector3<double>> parseAccuracyTriple(const QString& text, bool angles) {
    // Keeping empty parts makes "10/" a pair with an empty second value, which is refused instead
    // of passing as "10". Empty text yields one empty part, so there is at least one part to check
    // and `n` lies between 1 and 3.
    const QStringList parts = text.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    double v[3];
    const int n = int(std::min<qsizetype>(parts.size(), 3));
    for (int i = 0; i < n; ++i) {
        const std::optional<double> value = accuracyOf(parts[i]);
        if (!value) {
            return std::nullopt;
        }
        v[i] = *value;
    }
    if (n == 1) {
        return vector3<double>(v[0], v[0], v[0]);
    }
    if (n == 2) {
        // "10/2" becomes (10, 2, 2) for angles and (10, 10, 2) otherwise.
        return angles ? vector3<double>(v[0], v[1], v[1]) : vector3<double>(v[0], v[0], v[1]);
    }
    return vector3<double>(v[0], v[1], v[2]);
}

QLineEdit* field(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

}  // namespace

ReferenceSettingsDialog::ReferenceSettingsDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("ReferenceSettingsDialog"));
    setWindowTitle(referenceText("Reference Settings"));
    auto* layout = new QVBoxLayout(this);
    auto* crsGroup = new QGroupBox(referenceText("Coordinate System"), this);
    auto* crsLayout = new QVBoxLayout(crsGroup);
    comboCoordinates_ = new CoordinateSystemComboBox(crsGroup);
    comboCoordinates_->setObjectName(QStringLiteral("comboCoordinates"));
    crsLayout->addWidget(comboCoordinates_);
    layout->addWidget(crsGroup);

    auto* row = new QHBoxLayout;
    auto* measurement = new QGroupBox(referenceText("Measurement accuracy"), this);
    auto* measurementGrid = new QGridLayout(measurement);
    editAccuracyCameras_ = field("editAccuracyCameras", measurement);
    editAccuracyCamerasYpr_ = field("editAccuracyCamerasYpr", measurement);
    editAccuracyMarkers_ = field("editAccuracyMarkers", measurement);
    editAccuracyScalebars_ = field("editAccuracyScalebars", measurement);
    // The label texts are also the ones accept passes to `refuse`; keep both the same, so that a
    // warning names the field as the form does, in translation too.
    const std::pair<const char*, QLineEdit*> measurementRows[] = {
        {"Camera accuracy (m):", editAccuracyCameras_},
        {"Camera accuracy (deg):", editAccuracyCamerasYpr_},
        {"Marker accuracy (m):", editAccuracyMarkers_},
        {"Scale bar accuracy (m):", editAccuracyScalebars_},
    };
    int r = 0;
    for (const auto& [label, edit] : measurementRows) {
        measurementGrid->addWidget(new QLabel(referenceText(label), measurement), r, 0);
        measurementGrid->addWidget(edit, r++, 1);
    }
    auto* image = new QGroupBox(referenceText("Image coordinates accuracy"), this);
    auto* imageGrid = new QGridLayout(image);
    editAccuracyProjections_ = field("editAccuracyProjections", image);
    editAccuracyTiepoints_ = field("editAccuracyTiepoints", image);
    imageGrid->addWidget(new QLabel(referenceText("Marker accuracy (pix):"), image), 0, 0);
    imageGrid->addWidget(editAccuracyProjections_, 0, 1);
    imageGrid->addWidget(new QLabel(referenceText("Tie point accuracy (pix):"), image), 1, 0);
    imageGrid->addWidget(editAccuracyTiepoints_, 1, 1);
    row->addWidget(measurement, 1);
    row->addWidget(image, 1);
    layout->addLayout(row);

    auto* misc = new QGroupBox(referenceText("Miscellaneous"), this);
    auto* miscGrid = new QGridLayout(misc);
    editGroundAltitude_ = field("editGroundAltitude", misc);
    miscGrid->addWidget(new QLabel(referenceText("Ground altitude (m):"), misc), 0, 0);
    miscGrid->addWidget(editGroundAltitude_, 0, 1);
    miscGrid->setColumnStretch(0, 1);
    miscGrid->setColumnStretch(1, 1);
    layout->addWidget(misc);
    addCentredOkCancel(this, layout);
}

void ReferenceSettingsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    CoordinateSystem system;
    // Without a chunk the fields are left alone and the combo box gets an empty system.
    if (chunk) {
        system = chunk->frameBase()->crs();
        const Accuracies a = chunk->frameBase()->accuracies();
        editAccuracyTiepoints_->setText(numberText(a.tiepoints));
        editAccuracyCameras_->setText(formatAccuracyTriple(a.cameras));
        editAccuracyCamerasYpr_->setText(formatAngleTriple(a.camerasYpr));
        editAccuracyMarkers_->setText(formatAccuracyTriple(a.markers));
        editAccuracyScalebars_->setText(numberText(a.scalebars));
        editAccuracyProjections_->setText(numberText(a.projections));
        const std::shared_ptr<MetaData> meta = chunk->meta();
        // The altitude is optional: a chunk may have no metadata, or metadata without this key.
        if (meta && meta->contains(kGroundAltitude)) {
            editGroundAltitude_->setText(numberText(stringToDouble(meta->value(kGroundAltitude))));
        }
    }
    // The empty second system means the offer is not restricted by datum, and local systems are
    // included.
    comboCoordinates_->setCoordinateSystem(system, CoordinateSystem(), true, true);
}

void ReferenceSettingsDialog::accept() {
    // With no chunk there is nowhere to store values, so OK closes the dialog without checking the
    // fields.
    if (!chunk) {
        QDialog::accept();
        return;
    }
    // Shows one warning and leaves the dialog open, since its callers return before
    // QDialog::accept. The colon is dropped: "Camera accuracy (m):" is reported as "Invalid value:
    // Camera accuracy (m)".
    auto refuse = [this](const char* label) {
        dialogShell().showWarning(
            this, referenceText("Invalid value: %1").arg(referenceText(label).remove(':')));
    };
    // Starts from the chunk's current set, which is overwritten field by field only after every
    // check has passed.
    Accuracies a = chunk->frameBase()->accuracies();
    const std::optional<double> tiepoints = accuracyOf(editAccuracyTiepoints_->text());
    const auto cameras = parseAccuracyTriple(editAccuracyCameras_->text(), false);
    const auto camerasYpr = parseAccuracyTriple(editAccuracyCamerasYpr_->text(), true);
    const auto markers = parseAccuracyTriple(editAccuracyMarkers_->text(), false);
    const std::optional<double> scalebars = accuracyOf(editAccuracyScalebars_->text());
    const std::optional<double> projections = accuracyOf(editAccuracyProjections_->text());
    const QString altitudeText = editGroundAltitude_->text();
    bool altitudeOk = true;
    const double altitude =
        altitudeText.isEmpty() ? 0 : altitudeText.trimmed().toDouble(&altitudeOk);
    // The checks follow the order of the fields on the form, so with several bad entries the
    // topmost in each group is named first, one per press of OK.
    if (!cameras) {
        return refuse("Camera accuracy (m):");
    }
    if (!camerasYpr) {
        return refuse("Camera accuracy (deg):");
    }
    if (!markers) {
        return refuse("Marker accuracy (m):");
    }
    if (!scalebars) {
        return refuse("Scale bar accuracy (m):");
    }
    if (!projections) {
        return refuse("Marker accuracy (pix):");
    }
    if (!tiepoints) {
        return refuse("Tie point accuracy (pix):");
    }
    if (!altitudeOk || !std::isfinite(altitude)) {
        return refuse("Ground altitude (m):");
    }
    a.tiepoints = *tiepoints;
    a.cameras = *cameras;
    a.camerasYpr = *camerasYpr;
    a.markers = *markers;
    a.scalebars = *scalebars;
    a.projections = *projections;
    chunk->setAccuracies(a);
    chunk->setCrs(comboCoordinates_->coordinateSystem());
    if (const std::shared_ptr<MetaData> meta = chunk->meta()) {
        // Clearing the field deletes the entry, whereas typing 0 stores an altitude of 0; the two
        // stay distinct when the chunk is shown again.
        if (altitudeText.isEmpty()) {
            meta->remove(kGroundAltitude);
        } else {
            meta->setValue(kGroundAltitude, doubleToString(altitude));
        }
    }
    // Runs after the system, accuracies and altitude are stored, because the update receives only
    // the chunk and must find the new values there. If it throws a standard exception, the error
    // is shown, the stored settings remain, and the dialog still closes as accepted.
    try {
        (void)updateTransform(chunk);  // the fit's report is the log's
    } catch (const std::exception&) {
        dialogShell().showError(this, std::current_exception());
    }
    QDialog::accept();
}

}  // namespace orb
