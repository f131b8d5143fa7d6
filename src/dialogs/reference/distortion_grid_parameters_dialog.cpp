/*
 * Builds the form, copies the public fields into the edits when shown, and copies the edits back
 * only when OK finds all five valid. Between those two points the typed text lives in the edits
 * alone, so Cancel has nothing to undo. The caller must set the fields before showing the dialog.
 */
#include "dialogs/reference/distortion_grid_parameters_dialog.h"
#include "dialogs/progress/small_widgets.h"

#include <QCoreApplication>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QShowEvent>
#include <QVBoxLayout>

#include <cmath>

namespace orb {

namespace {

// The context is spelled out and must stay the same as in the translation files, or the texts fall
// back to the untranslated source.
QString trGrid(const char* text) {
    return QCoreApplication::translate("DistortionGridParametersDialog", text);
}

}  // namespace

DistortionGridParametersDialog::DistortionGridParametersDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    if (objectName().isEmpty()) {
        setObjectName("DistortionGridParametersDialog");
    }
    setWindowTitle(trGrid("Distortion Grid Parameters"));
    resize(332, 128);
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    // The validator has no range and lets unfinished input such as "-" or "1e" stand while typing,
    // so accept() has to check the texts again.
    auto edit = [this](const char* name) {
        auto* line = new QLineEdit(this);
        line->setObjectName(QString::fromLatin1(name));
        line->setValidator(new QDoubleValidator(this));
        return line;
    };
    editFocalLength_ = edit("editFocalLength");
    editPixelWidth_ = edit("editPixelWidth");
    editPixelHeight_ = edit("editPixelHeight");
    editPPX_ = edit("editPPX");
    editPPY_ = edit("editPPY");
    grid->addWidget(new QLabel(trGrid("Focal length (mm):"), this), 0, 0);
    // Spans three columns so that the single edit is as wide as the pair and its separator in the
    // rows below.
    grid->addWidget(editFocalLength_, 0, 1, 1, 3);
    grid->addWidget(new QLabel(trGrid("Pixel size (mm):"), this), 1, 0);
    grid->addWidget(editPixelWidth_, 1, 1);
    grid->addWidget(new QLabel("x", this), 1, 2);
    grid->addWidget(editPixelHeight_, 1, 3);
    grid->addWidget(new QLabel(trGrid("Principal point offset (mm):"), this), 2, 0);
    grid->addWidget(editPPX_, 2, 1);
    grid->addWidget(new QLabel(",", this), 2, 2);
    grid->addWidget(editPPY_, 2, 3);
    layout->addLayout(grid);
    addCentredOkCancel(this, layout);
}

void DistortionGridParametersDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Six significant digits turn 24.000000000000004 into "24" and 0.0055555555 into "0.00555556".
    // accept() reads these texts back, so OK rounds even a value nobody touched.
    editFocalLength_->setText(QString::number(focalLength, 'g', 6));
    editPixelWidth_->setText(QString::number(pixelWidth, 'g', 6));
    editPixelHeight_->setText(QString::number(pixelHeight, 'g', 6));
    editPPX_->setText(QString::number(ppx, 'g', 6));
    editPPY_->setText(QString::number(ppy, 'g', 6));
}

void DistortionGridParametersDialog::accept() {
    double values[5] = {};
    bool ok[5] = {};
    // The order matters: indices 0 to 2 are the values that must be positive, 3 and 4 the offsets,
    // which may be zero or negative.
    QLineEdit* edits[5] = {editFocalLength_, editPixelWidth_, editPixelHeight_, editPPX_, editPPY_};
    for (int i = 0; i < 5; ++i) {
        values[i] = edits[i]->text().toDouble(&ok[i]);
        ok[i] = ok[i] && std::isfinite(values[i]);
    }
    // The grid divides by the focal length and the pixel size: 0 or below gives no usable grid.
    for (int i = 0; i < 5; ++i) {
        if (!ok[i] || (i < 3 && values[i] <= 0)) {
            // Stops at the first bad entry and puts the focus there. Returning before the
            // assignments leaves all five fields as the caller set them.
            edits[i]->setFocus();
            QMessageBox::warning(this, windowTitle(),
                                 i < 3 ? trGrid("Focal length and pixel size must be positive "
                                                "numbers.")
                                       : trGrid("The principal point offset must be a number."),
                                 QMessageBox::Ok);
            return;
        }
    }
    focalLength = values[0];
    pixelWidth = values[1];
    pixelHeight = values[2];
    ppx = values[3];
    ppy = values[4];
    QDialog::accept();
}

}  // namespace orb
