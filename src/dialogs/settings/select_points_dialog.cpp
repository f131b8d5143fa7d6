#include "dialogs/settings/select_points_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "dialogs/settings/dialog_shell.h"
#include "document/model/chunk.h"
#include "gui/models/scene.h"

namespace orb {

namespace {

QString gradualText(const char* text) {
    return QCoreApplication::translate("GradualSelectionDialog", text);
}

constexpr const char* kCriteria[] = {"Reprojection error", "Reconstruction uncertainty",
                                     "Image count", "Projection accuracy"};

}  // namespace

SelectPointsDialog::SelectPointsDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("GradualSelectionDialog"));
    setWindowTitle(gradualText("Gradual Selection"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    comboCriterion_ = new QComboBox(this);
    comboCriterion_->setObjectName(QStringLiteral("comboCriterion"));
    editLevel_ = new QLineEdit(this);
    editLevel_->setObjectName(QStringLiteral("editLevel"));
    grid->addWidget(new QLabel(gradualText("Criterion:"), this), 0, 0);
    grid->addWidget(comboCriterion_, 0, 1);
    grid->addWidget(new QLabel(gradualText("Level:"), this), 1, 0);
    grid->addWidget(editLevel_, 1, 1);
    layout->addLayout(grid);
    sliderLevel_ = new QSlider(Qt::Horizontal, this);
    sliderLevel_->setObjectName(QStringLiteral("sliderLevel"));
    sliderLevel_->setTickPosition(QSlider::TicksBelow);
    sliderLevel_->setTickInterval(100);
    layout->addWidget(sliderLevel_);
    auto* ends = new QHBoxLayout;
    labelMin_ = new QLabel(this);
    labelMin_->setObjectName(QStringLiteral("labelMin"));
    labelMax_ = new QLabel(this);
    labelMax_->setObjectName(QStringLiteral("labelMax"));
    ends->addWidget(labelMin_);
    ends->addStretch();
    ends->addWidget(labelMax_);
    layout->addLayout(ends);
    layout->addStretch();
    buttonBox_ =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox_->setObjectName(QStringLiteral("buttonBox"));
    buttonBox_->setCenterButtons(true);
    layout->addWidget(buttonBox_);
    connect(buttonBox_, &QDialogButtonBox::accepted, this, &SelectPointsDialog::accept);
    connect(buttonBox_, &QDialogButtonBox::rejected, this, &SelectPointsDialog::reject);

    sliderLevel_->setRange(0, 100);
    sliderLevel_->setValue(QSettings().value(kLevelKey, kDefaultLevel).toInt());
    for (int c = 0; c < 4; ++c) {
        comboCriterion_->addItem(gradualText(kCriteria[c]), c);
    }
    comboCriterion_->setCurrentIndex(0);
    connect(comboCriterion_, &QComboBox::currentIndexChanged, this,
            &SelectPointsDialog::onCriterionChanged);
    connect(sliderLevel_, &QSlider::valueChanged, this, &SelectPointsDialog::onLevelChanged);
    connect(editLevel_, &QLineEdit::textEdited, this, &SelectPointsDialog::onLevelEdited);
}

TiePointCriterion SelectPointsDialog::criterion() const {
    return TiePointCriterion(comboCriterion_->currentData().toInt());
}

void SelectPointsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    onCriterionChanged();
}

std::shared_ptr<Chunk> SelectPointsDialog::activeChunk() {
    try {
        Scene* scene = Scene::instance();
        return scene ? scene->activeChunk() : nullptr;
    } catch (...) {
        dialogShell().showError(this, std::current_exception());
        return nullptr;
    }
}

void SelectPointsDialog::onCriterionChanged() {
    const std::shared_ptr<Chunk> chunk = activeChunk();
    const TiePointCriterion c = criterion();
    try {
        dialogShell().runWithProgress(this, [this, chunk, c](const ProgressCallback& progress) {
            analyzeTiePoints(chunk, c, progress, analysis_);
        });
    } catch (...) {
        dialogShell().showError(this, std::current_exception());
    }
    const QSignalBlocker block(sliderLevel_);
    if (c == TiePointCriterion::ImageCount) {
        sliderLevel_->setRange(analysis_.countFrom, analysis_.countTo);
        labelMin_->setText(QString::number(analysis_.countFrom));
        labelMax_->setText(QString::number(analysis_.countTo));
        editLevel_->setValidator(new QIntValidator(editLevel_));
    } else {
        sliderLevel_->setRange(0, 100);
        labelMin_->setText(QString::number(analysis_.thresholdFrom, 'f', 1));
        labelMax_->setText(QString::number(analysis_.thresholdTo, 'f', 1));
        editLevel_->setValidator(new QDoubleValidator(editLevel_));
    }
    updateLevelText();
    applySelection(chunk);
}

void SelectPointsDialog::updateLevelText() {
    const int level = sliderLevel_->value();
    editLevel_->setText(criterion() == TiePointCriterion::ImageCount
                            ? QString::number(level)
                            : QString::number(thresholdAtLevel(analysis_, level), 'g', 6));
}

void SelectPointsDialog::applySelection(const std::shared_ptr<Chunk>& chunk) {
    try {
        applyTiePointSelection(chunk, analysis_, criterion(), sliderLevel_->value());
    } catch (...) {
        dialogShell().showError(this, std::current_exception());
    }
}

void SelectPointsDialog::onLevelChanged() {
    updateLevelText();
    applySelection(activeChunk());
}

void SelectPointsDialog::onLevelEdited() {
    const QString text = editLevel_->text();
    int level = 0;
    if (criterion() == TiePointCriterion::ImageCount) {
        level = std::min(std::max(text.toInt(), analysis_.countFrom), analysis_.countTo);
    } else {
        level = levelOfThreshold(analysis_, text.toDouble());
    }
    {
        const QSignalBlocker block(sliderLevel_);
        sliderLevel_->setValue(level);
    }
    applySelection(activeChunk());
}

void SelectPointsDialog::accept() {
    QSettings().setValue(kLevelKey, sliderLevel_->value());
    QDialog::accept();
}

void SelectPointsDialog::reject() {
    try {
        clearTiePointSelection(activeChunk());
    } catch (...) {
        dialogShell().showError(this, std::current_exception());
    }
    QDialog::reject();
}

}  // namespace orb
