/*
 * Shows two accuracy triples as short "/"-separated texts and reads them back. Values travel from
 * the public fields into the edits when the dialog is shown, and from the edits through
 * parseAccuracy back into the fields in accept. formatAccuracy and parseAccuracy must keep the
 * same rule for two-part texts, or pressing OK without editing would change the values. Reset goes
 * through accept as well, but skips the reading.
 */
#include "dialogs/reference/accuracy_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QStringList>
#include <QVBoxLayout>

#include <cmath>
#include <optional>

namespace orb {

namespace {

QString trAccuracy(const char* text) {
    return QCoreApplication::translate("AccuracyDialog", text);
}

// Six significant digits: 0.0123456789 shows as "0.0123457".
QString accuracyNumber(double value) {
    return QString::number(value, 'g', 6);
}

// The three values of a row's text, or nothing when a part is not a positive finite number.
std::optional<vector3<double>> parseAccuracy(const QString& text, bool rotation) {
    const QStringList parts = text.split('/');
    double values[3] = {0, 0, 0};
    // Parts past the third are not even read: "1/2/3/x" gives (1, 2, 3).
    const int used = std::min<int>(static_cast<int>(parts.size()), 3);
    for (int i = 0; i < used; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(values[i]) || values[i] <= 0) {
            return std::nullopt;
        }
    }
    if (used == 1) {
        return vector3<double>(values[0], values[0], values[0]);
    }
    if (used == 2) {
        // "2/1" becomes (2, 1, 1) for the rotation and (2, 2, 1) for the location.
        return rotation ? vector3<double>(values[0], values[1], values[1])
                        : vector3<double>(values[0], values[0], values[1]);
    }
    return vector3<double>(values[0], values[1], values[2]);
}

}  // namespace

AccuracyDialog::AccuracyDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    if (objectName().isEmpty()) {
        setObjectName("AccuracyDialog");
    }
    setWindowTitle(trAccuracy("Set Accuracy"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    labelLocation_ = new QLabel(trAccuracy("Accuracy (m):"), this);
    labelLocation_->setObjectName("labelLocation");
    editLocation_ = new QLineEdit(this);
    editLocation_->setObjectName("editLocation");
    labelRotation_ = new QLabel(trAccuracy("Accuracy (deg):"), this);
    labelRotation_->setObjectName("labelRotation");
    editRotation_ = new QLineEdit(this);
    editRotation_->setObjectName("editRotation");
    grid->addWidget(labelLocation_, 0, 0);
    grid->addWidget(editLocation_, 0, 1);
    grid->addWidget(labelRotation_, 1, 0);
    grid->addWidget(editRotation_, 1, 1);
    layout->addLayout(grid);
    layout->addStretch();
    buttonBox_ = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Reset, Qt::Horizontal,
        this);
    buttonBox_->setObjectName("buttonBox");
    buttonBox_->setCenterButtons(true);
    layout->addWidget(buttonBox_);
    resize(295, 103);
    // The button box emits neither accepted nor rejected for a Reset button, so its click is
    // connected directly.
    connect(buttonBox_->button(QDialogButtonBox::Reset), &QPushButton::clicked, this,
            &AccuracyDialog::onReset);
    connect(buttonBox_, &QDialogButtonBox::accepted, this, &AccuracyDialog::accept);
    connect(buttonBox_, &QDialogButtonBox::rejected, this, &AccuracyDialog::reject);
}

QString AccuracyDialog::formatAccuracy(const vector3<double>& v, bool rotation) {
    // Compares the exact values, not the rounded texts: (1, 1, 1.0000001) as a location shows as
    // "1/1".
    if (v.x == v.y && v.y == v.z) {
        return accuracyNumber(v.x);
    }
    // "a/b" reads as (a, a, b) for the location but (a, b, b) for the rotation.
    if (!rotation && v.x == v.y) {
        return accuracyNumber(v.x) + "/" + accuracyNumber(v.z);
    }
    if (rotation && v.y == v.z) {
        return accuracyNumber(v.x) + "/" + accuracyNumber(v.y);
    }
    return accuracyNumber(v.x) + "/" + accuracyNumber(v.y) + "/" + accuracyNumber(v.z);
}

void AccuracyDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Filled here rather than in the constructor because the caller sets the public fields after
    // construction.
    editLocation_->setText(formatAccuracy(locationAccuracy, false));
    editRotation_->setText(formatAccuracy(rotationAccuracy, true));
    labelRotation_->setVisible(rotationVisible);
    editRotation_->setVisible(rotationVisible);
    // Comes after the visibility changes, so that a hidden rotation row takes no height.
    resizeToContents();
}

void AccuracyDialog::resizeToContents() {
    // The layout is recalculated first, otherwise the size hint could still count the row as it
    // was; the width is kept.
    layout()->activate();
    resize(width(), minimumSizeHint().height());
}

void AccuracyDialog::accept() {
    if (!reset) {
        const auto location = parseAccuracy(editLocation_->text(), false);
        // A hidden row stands in with its current value, so it cannot be refused and the
        // assignment below leaves it unchanged.
        const auto rotation = rotationVisible ? parseAccuracy(editRotation_->text(), true)
                                              : std::optional<vector3<double>>(rotationAccuracy);
        // Both rows are parsed before either is stored, so one bad row leaves both fields as they
        // were. When both are bad, the message names the location.
        if (!location || !rotation) {
            QMessageBox::warning(
                this, windowTitle(),
                (!location ? trAccuracy("Invalid location accuracy.")
                           : trAccuracy("Invalid rotation accuracy.")) +
                    "\n" +
                    trAccuracy("Enter one, two or three positive numbers separated by \"/\"."),
                QMessageBox::Ok);
            return;
        }
        locationAccuracy = *location;
        rotationAccuracy = *rotation;
    }
    QDialog::accept();
}

void AccuracyDialog::onReset() {
    // The caller ignores the values after a reset, so they are neither read nor checked.
    reset = true;
    accept();
}

}  // namespace orb
