/*
 * Builds the dialog's scope and frame choices, fits them to the caller's chunk when shown, and
 * turns them into applyTo and frames on acceptance. The constructor knows neither chunk nor
 * selection, so everything depending on them waits for showEvent, and the caller must set both
 * before exec. Accept writes the results only once the frame choice has passed.
 */
#include "dialogs/reference/check_image_paths_dialog.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLayout>
#include <QMessageBox>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "dialogs/progress/small_widgets.h"
#include "document/model/chunk.h"

namespace orb {

namespace {

// Serves as translation context for this dialog and its frame group, and as the default object
// name; changing it detaches existing translations.
constexpr const char* kCheckPathsContext = "CheckImagePathsDialog";

}  // namespace

CheckImagePathsDialog::CheckImagePathsDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    auto text = [](const char* source) {
        return QCoreApplication::translate(kCheckPathsContext, source);
    };
    if (objectName().isEmpty()) {
        setObjectName(QString::fromLatin1(kCheckPathsContext));
    }
    setWindowTitle(text("Check Image Paths"));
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
    // Provisional: the first showEvent decides again from hasSelectedCameras.
    radioCamerasSelection_->setChecked(true);
    layout->addWidget(scope);

    frameGroup_ = std::make_unique<FrameRangeGroup>(this, kCheckPathsContext);
    layout->addWidget(frameGroup_->group);
    addCentredOkCancel(this, layout);
}

CheckImagePathsDialog::~CheckImagePathsDialog() = default;

void CheckImagePathsDialog::showEvent(QShowEvent* event) {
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
    // Must come before the resize below, since hiding or showing the group changes the height
    // needed.
    frameGroup_->adaptTo(chunk);
    if (layout() != nullptr) {
        // Brings the layout up to date at once, so minimumSizeHint does not answer for the old
        // contents.
        layout()->activate();
    }
    resize(width(), minimumSizeHint().height());
}

void CheckImagePathsDialog::accept() {
    // With neither of the tested buttons checked, the selection is meant, giving 0.
    const int choice = radioCamerasAll_->isChecked()         ? 1
                       : radioCamerasWorkspace_->isChecked() ? 2
                                                             : 0;
    std::set<std::uint64_t> chosen;
    QString why;
    // The entire workspace covers every frame: what the group says does not matter then.
    if (!frameGroup_->choose(chunk, chosen, why) && choice != 2) {
        QMessageBox::warning(this, messageBoxTitle(), why, QMessageBox::Ok);
        return;
    }
    // Reached only past the refusal, so a refused OK leaves both results as they were.
    applyTo = choice;
    frames = std::move(chosen);
    QDialog::accept();
}

}  // namespace orb
