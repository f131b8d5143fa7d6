/*
 * Collects the settings for contour lines and writes them into a task on OK. chunk and task have
 * to be set before the dialog is shown: showEvent lists the sources the current frame offers and
 * fills the fields, and choosing another source proposes that source's value range. The numbers go
 * to text and back with a point as decimal separator, whatever the locale. accept checks the three
 * numbers before it touches the task, so a refusal or a cancel leaves the task as it was.
 */
#include "dialogs/processing/build_contours_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "dem/elevation.h"
#include "dialogs/processing/internal/dialog_support.h"
#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/data_source.h"
#include "document/model/frame.h"
#include "tasks/elevation_tasks.h"

namespace orb {

namespace {

// %g keeps six significant digits: 1234.567 is shown as 1234.57, and that shorter number is what
// accept reads back from an untouched field.
QString contourNumberText(float value) {
    return QString::asprintf("%g", static_cast<double>(value));
}

// The text as a float (a point as decimal separator); `ok` false when it does not parse.
float contourNumber(const QString& text, bool* ok) {
    return QLocale::c().toFloat(text.trimmed(), ok);
}

// The short name of a linear unit; empty for units without one.
QString contourUnitName(int epsgCode) {
    switch (epsgCode) {
        case 9001:
            return "m";
        case 9002:
            return "ft";
        case 9003:
            return "US ft";
        default:
            return {};
    }
}

}  // namespace

BuildContoursDialog::BuildContoursDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    if (objectName().isEmpty()) {
        setObjectName("BuildContoursDialog");
    }
    setWindowTitle(tr("Generate Contours"));
    resize(281, 207);
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("Parameters"), this);
    group->setObjectName("groupBox");
    auto* grid = new QGridLayout(group);
    comboSourceData_ = new QComboBox(group);
    comboSourceData_->setObjectName("comboSourceData");
    labelMinValue_ = new QLabel(tr("Min value:"), group);
    labelMinValue_->setObjectName("labelMinValue");
    labelMaxValue_ = new QLabel(tr("Max value:"), group);
    labelMaxValue_->setObjectName("labelMaxValue");
    labelInterval_ = new QLabel(tr("Interval:"), group);
    labelInterval_->setObjectName("labelInterval");
    editMinValue_ = new QLineEdit(group);
    editMinValue_->setObjectName("editMinValue");
    editMaxValue_ = new QLineEdit(group);
    editMaxValue_->setObjectName("editMaxValue");
    editInterval_ = new QLineEdit(group);
    editInterval_->setObjectName("editInterval");
    checkSimplifyContours_ = new QCheckBox(tr("Simplify contours"), group);
    checkSimplifyContours_->setObjectName("checkSimplifyContours");
    grid->addWidget(new QLabel(tr("Source data:"), group), 0, 0);
    grid->addWidget(comboSourceData_, 0, 1);
    grid->addWidget(labelMinValue_, 1, 0);
    grid->addWidget(editMinValue_, 1, 1);
    grid->addWidget(labelMaxValue_, 2, 0);
    grid->addWidget(editMaxValue_, 2, 1);
    grid->addWidget(labelInterval_, 3, 0);
    grid->addWidget(editInterval_, 3, 1);
    grid->addWidget(checkSimplifyContours_, 4, 0, 1, 2);
    layout->addWidget(group);
    layout->addStretch(1);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName("buttonBox");
    layout->addWidget(buttons);
    // Connected from the start, so showEvent's clear and addItem already run the slot while the
    // list is being rebuilt.
    connect(comboSourceData_, &QComboBox::currentIndexChanged, this,
            &BuildContoursDialog::onSourceDataChanged);
    connect(buttons, &QDialogButtonBox::accepted, this, &BuildContoursDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &BuildContoursDialog::reject);
}

void BuildContoursDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    comboSourceData_->clear();
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    if (frame) {
        if (frame->hasElevation()) {
            // The item data 0 and 1 are the codes that kContourSourceCodes relates to data
            // sources; accept turns the chosen one back through the same table.
            comboSourceData_->addItem(tr("DEM"), 0);
        }
        // An orthomosaic is offered only with a raster transform, whose palette later supplies the
        // value range.
        if (frame->hasOrthomosaic() && chunk->frameBase()->rasterTransform()) {
            comboSourceData_->addItem(tr("Orthomosaic"), 1);
        }
    }
    if (!task) {
        return;
    }
    const int source = dataSourceCode(task->sourceData, kContourSourceCodes);
    const int index = comboSourceData_->findData(source);
    // The source held in the task may not be offered by this frame; then the first entry is taken,
    // or none (-1) if the list is empty.
    comboSourceData_->setCurrentIndex(index >= 0 ? index
                                                 : (comboSourceData_->count() > 0 ? 0 : -1));
    comboSourceData_->setEnabled(comboSourceData_->count() > 1);
    editInterval_->setText(contourNumberText(task->interval));
    // These two values last only if the source gives no usable range: onSourceDataChanged below
    // overwrites them otherwise. The interval is not touched there and stays the task's.
    editMinValue_->setText(contourNumberText(task->minValue));
    editMaxValue_->setText(contourNumberText(task->maxValue));
    checkSimplifyContours_->setChecked(task->simplify);
    onSourceDataChanged();
}

void BuildContoursDialog::onSourceDataChanged() {
    const int source =
        comboSourceData_->currentIndex() >= 0 ? comboSourceData_->currentData().toInt() : 0;
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    // The range starts inverted, so with no data highest stays below lowest and the fields are
    // left alone. The lower start is -max() because min() of a float type is the smallest positive
    // normal number.
    float lowest = std::numeric_limits<float>::max();
    float highest = -std::numeric_limits<float>::max();
    if (source == 0) {
        const std::shared_ptr<Elevation> dem =
            frame && frame->hasElevation() ? frame->elevation() : nullptr;
        CoordinateSystem crs = dem ? dem->crs() : CoordinateSystem("LOCAL");
        if (dem) {
            lowest = dem->minValue();
            highest = dem->maxValue();
        }
        const QString unit = contourUnitName(crs.distanceUnit().epsgCode());
        if (!unit.isEmpty()) {
            labelMinValue_->setText(tr("Min altitude (%1):").arg(unit));
            labelMaxValue_->setText(tr("Max altitude (%1):").arg(unit));
            labelInterval_->setText(tr("Interval (%1):").arg(unit));
        }
    } else if (source == 1) {
        const std::shared_ptr<ColorTransform> transform =
            chunk ? chunk->frameBase()->rasterTransform() : nullptr;
        if (transform) {
            // The stops need not be in order for this: stops at 30, 10 and 50 give a range of 10
            // to 50.
            for (const PaletteStop& stop : transform->palette) {
                lowest = std::min(lowest, stop.value);
                highest = std::max(highest, stop.value);
            }
        }
        // Puts back labels without a unit, as the DEM branch may have left ones such as "Min
        // altitude (m):".
        labelMinValue_->setText(tr("Min value:"));
        labelMaxValue_->setText(tr("Max value:"));
        labelInterval_->setText(tr("Interval:"));
        checkSimplifyContours_->setText(tr("Simplify contours"));
    } else {
        return;
    }
    // The strict test also skips a flat source: lowest and highest both at 120 keep the old text.
    if (highest > lowest) {
        editMinValue_->setText(contourNumberText(lowest));
        editMaxValue_->setText(contourNumberText(highest));
    }
}

void BuildContoursDialog::accept() {
    // Without a task there is nowhere to store the result, so OK leaves the dialog open.
    if (!task) {
        return;
    }
    bool intervalOk = false;
    bool minOk = false;
    bool maxOk = false;
    const float interval = contourNumber(editInterval_->text(), &intervalOk);
    const float minValue = contourNumber(editMinValue_->text(), &minOk);
    const float maxValue = contourNumber(editMaxValue_->text(), &maxOk);
    // Text such as "inf" or "nan" can parse, and NaN is not <= 0, so the finite test is needed
    // beside the other two.
    if (!intervalOk || !std::isfinite(interval) || interval <= 0) {
        warnUser(this, tr("Interval must be a number above 0"));
        return;
    }
    if (!minOk || !maxOk || !std::isfinite(minValue) || !std::isfinite(maxValue)) {
        warnUser(this, tr("Invalid value range"));
        return;
    }
    const int source =
        comboSourceData_->currentIndex() >= 0 ? comboSourceData_->currentData().toInt() : 0;
    DataSource chosen = DataSource::Elevation;
    (void)dataSourceFromCode(source, kContourSourceCodes, chosen);  // the list holds codes 0 and 1
    task->sourceData = chosen;
    task->interval = interval;
    task->minValue = minValue;
    task->maxValue = maxValue;
    task->simplify = checkSimplifyContours_->isChecked();
    // Closes last, so a caller that sees Accepted finds the task filled.
    QDialog::accept();
}

}  // namespace orb
