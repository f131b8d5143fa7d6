#include "dialogs/reference/check_image_paths_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLayout>
#include <QMessageBox>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "document/model/chunk.h"

namespace orb {

PhotoScopeDialog::PhotoScopeDialog(QWidget* parent, const char* context, const char* title)
    : QDialog(parent, Qt::WindowCloseButtonHint), context_(context) {
    auto text = [context](const char* source) {
        return QCoreApplication::translate(context, source);
    };
    if (objectName().isEmpty()) {
        setObjectName(QString::fromLatin1(context));
    }
    setWindowTitle(text(title));
    resize(352, 233);

    auto* layout = new QVBoxLayout(this);
    auto* scope = new QGroupBox(text("Apply to"), this);
    scope->setObjectName(QStringLiteral("groupBox"));
    auto* grid = new QGridLayout(scope);
    radioCamerasAll_ = new QRadioButton(text("All cameras"), scope);
    radioCamerasAll_->setObjectName(QStringLiteral("radioCamerasAll"));
    radioCamerasSelection_ = new QRadioButton(text("Selected cameras"), scope);
    radioCamerasSelection_->setObjectName(QStringLiteral("radioCamerasSelection"));
    radioCamerasWorkspace_ = new QRadioButton(text("Entire workspace"), scope);
    radioCamerasWorkspace_->setObjectName(QStringLiteral("radioCamerasWorkspace"));
    grid->addWidget(radioCamerasAll_, 0, 0);
    grid->addWidget(radioCamerasSelection_, 1, 0);
    grid->addWidget(radioCamerasWorkspace_, 0, 1);
    radioCamerasSelection_->setChecked(true);
    layout->addWidget(scope);

    frameGroup_ = std::make_unique<FrameRangeGroup>(this, context);
    layout->addWidget(frameGroup_->group);
    layout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

PhotoScopeDialog::~PhotoScopeDialog() = default;

void PhotoScopeDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) {
        return;  // a restore after minimising keeps what the user chose
    }
    if (hasSelectedCameras) {
        radioCamerasSelection_->setEnabled(true);
        radioCamerasSelection_->setChecked(true);
    } else {
        radioCamerasSelection_->setEnabled(false);
        radioCamerasAll_->setChecked(true);
    }
    frameGroup_->adaptTo(chunk);
    if (layout() != nullptr) {
        layout()->activate();
    }
    resize(width(), minimumSizeHint().height());
}

int PhotoScopeDialog::checkedScope() const {
    if (radioCamerasAll_->isChecked()) {
        return 1;
    }
    if (radioCamerasWorkspace_->isChecked()) {
        return 2;
    }
    return 0;
}

bool PhotoScopeDialog::readFrames() {
    std::set<std::uint64_t> chosen;
    QString why;
    // The entire workspace covers every frame: what the group says does not matter then.
    if (!frameGroup_->choose(chunk, chosen, why) && checkedScope() != 2) {
        QMessageBox::warning(this, QCoreApplication::applicationName(), why, QMessageBox::Ok);
        return false;
    }
    frames = std::move(chosen);
    return true;
}

CheckImagePathsDialog::CheckImagePathsDialog(QWidget* parent)
    : PhotoScopeDialog(parent, "CheckImagePathsDialog", "Check Image Paths") {}

void CheckImagePathsDialog::accept() {
    if (!readFrames()) {
        return;
    }
    applyTo = checkedScope();
    QDialog::accept();
}

RelocatePhotosDialog::RelocatePhotosDialog(QWidget* parent)
    : PhotoScopeDialog(parent, "RelocatePhotosDialog", "Relocate Photos") {}

void RelocatePhotosDialog::accept() {
    if (!readFrames()) {
        return;
    }
    cameraScope = checkedScope();
    QDialog::accept();
}

}  // namespace orb
