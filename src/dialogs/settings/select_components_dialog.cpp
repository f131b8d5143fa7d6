#include "dialogs/settings/select_components_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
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
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "gui/models/scene.h"

namespace orb {

namespace {

QString componentsText(const char* text) {
    return QCoreApplication::translate("GradualSelectionDialog", text);
}

}  // namespace

SelectComponentsDialog::SelectComponentsDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("GradualSelectionDialog"));
    setWindowTitle(componentsText("Gradual Selection"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    comboCriterion_ = new QComboBox(this);
    comboCriterion_->setObjectName(QStringLiteral("comboCriterion"));
    editLevel_ = new QLineEdit(this);
    editLevel_->setObjectName(QStringLiteral("editLevel"));
    grid->addWidget(new QLabel(componentsText("Criterion:"), this), 0, 0);
    grid->addWidget(comboCriterion_, 0, 1);
    grid->addWidget(new QLabel(componentsText("Level:"), this), 1, 0);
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
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &SelectComponentsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SelectComponentsDialog::reject);

    sliderLevel_->setRange(0, 100);
    sliderLevel_->setValue(QSettings().value(kLevelKey, kDefaultLevel).toInt());
    editLevel_->setValidator(new QIntValidator(editLevel_));
    comboCriterion_->addItem(componentsText("Connected component size"), 0);
    comboCriterion_->addItem(componentsText("Polygon size"), 1);
    comboCriterion_->setCurrentIndex(0);
    connect(comboCriterion_, &QComboBox::currentIndexChanged, this,
            &SelectComponentsDialog::onCriterionChanged);
    connect(sliderLevel_, &QSlider::valueChanged, this, &SelectComponentsDialog::onLevelChanged);
    connect(editLevel_, &QLineEdit::textEdited, this, &SelectComponentsDialog::onLevelEdited);
    onCriterionChanged();
}

FaceCriterion SelectComponentsDialog::criterion() const {
    return FaceCriterion(comboCriterion_->currentData().toInt());
}

void SelectComponentsDialog::onCriterionChanged() {
    model_.reset();
    analysis_ = FaceAnalysis();
    try {
        Scene* scene = Scene::instance();
        const std::shared_ptr<Chunk> chunk = scene ? scene->activeChunk() : nullptr;
        const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
        model_ = frame ? frame->model() : nullptr;
        if (model_) {
            const std::shared_ptr<Mesh> mesh = model_->mesh();
            const FaceCriterion c = criterion();
            if (mesh) {
                dialogShell().runWithProgress(this,
                                              [this, mesh, c](const ProgressCallback& progress) {
                                                  analyzeFaces(*mesh, c, progress, analysis_);
                                              });
            }
        }
    } catch (...) {
        dialogShell().showError(this, std::current_exception());
    }
    editLevel_->setText(QString::number(sliderLevel_->value()));
    applySelection();
    labelMin_->setText(QStringLiteral("0%"));
    labelMax_->setText(QStringLiteral("100%"));
}

void SelectComponentsDialog::applySelection() {
    if (!model_) {
        return;
    }
    try {
        if (const std::shared_ptr<Mesh> mesh = model_->mesh()) {
            applyFaceSelection(*mesh, analysis_, criterion(), sliderLevel_->value());
        }
        model_->updateSelection();
    } catch (...) {
        dialogShell().showError(this, std::current_exception());
    }
}

void SelectComponentsDialog::onLevelChanged() {
    editLevel_->setText(QString::number(sliderLevel_->value()));
    applySelection();
}

void SelectComponentsDialog::onLevelEdited() {
    const int level = std::clamp(editLevel_->text().toInt(), 0, 100);
    {
        const QSignalBlocker block(sliderLevel_);
        sliderLevel_->setValue(level);
    }
    applySelection();
}

void SelectComponentsDialog::accept() {
    QSettings().setValue(kLevelKey, sliderLevel_->value());
    QDialog::accept();
}

void SelectComponentsDialog::reject() {
    if (model_) {
        try {
            if (const std::shared_ptr<Mesh> mesh = model_->mesh()) {
                for (Mesh::Face& face : mesh->faces) {
                    face.flags &= ~Mesh::kSelected;
                }
            }
            model_->updateSelection();
        } catch (...) {
            dialogShell().showError(this, std::current_exception());
        }
    }
    QDialog::reject();
}

}  // namespace orb
