#include "app/missing_images.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <vector>

#include "app/job_runners.h"
#include "app/main_window.h"
#include "document/model/camera.h"
#include "document/model/photo.h"
#include "foundation/log.h"

namespace orb {

namespace {

constexpr int kDialogWidth = 600;
constexpr int kDialogHeight = 400;

QString checkText(const char* text) {
    return QCoreApplication::translate("MissingImagesDialog", text);
}

bool showReport(const std::vector<PhotoChange>& entries) {
    if (entries.empty()) {
        return true;
    }
    QDialog dialog(mainWindowInstance(),
                   Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    dialog.setObjectName(QStringLiteral("missingImagesDialog"));
    dialog.setWindowTitle(checkText("Missing Images"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(
        new QLabel(checkText("Some images are either missing or were resized."), &dialog));
    auto* list = new QTreeWidget(&dialog);
    list->setObjectName(QStringLiteral("treeImages"));
    list->setHeaderLabels({checkText("Path"), checkText("Status")});
    list->setRootIsDecorated(false);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    buttons->setCenterButtons(true);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    dialog.resize(kDialogWidth, kDialogHeight);
    for (const PhotoChange& entry : entries) {
        const std::shared_ptr<Photo> photo = entry.camera ? entry.camera->photo(0) : nullptr;
        if (!photo) {
            continue;
        }
        (void)new QTreeWidgetItem(
            list, {QString::fromStdString(photo->path()),
                   !entry.unreadable.empty() ? QString::fromStdString(entry.unreadable)
                   : entry.missing()         ? checkText("Missing")
                                             : checkText("Resized")});
    }
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    (void)dialog.exec();
    return false;
}

// The rule's check, its scan behind the progress dialog when it asks for one.
std::vector<PhotoChange> findMissingImages(const std::vector<std::shared_ptr<Camera>>& cameras) {
    PhotoChangeCheck check(cameras);
    if (check.quickTest()) {
        runWithProgress([&](const ProgressCallback& progress) { check.scan(progress); },
                        ProgressObserver());
    }
    return check.changes();
}

}  // namespace

bool checkMissingImages(const std::vector<std::shared_ptr<Camera>>& cameras) {
    std::vector<PhotoChange> entries;
    // An abort in the progress dialog (or any failure of the scan) is shown and stops the step.
    if (!runGuarded([&] {
            entries = findMissingImages(cameras);
            return true;
        })) {
        return false;
    }
    std::size_t missing = 0;
    for (const PhotoChange& entry : entries) {
        missing += entry.missing() ? 1 : 0;
    }
    if (missing != 0) {
        logOut() << missing << " missing images detected" << std::endl;
    }
    if (entries.size() > missing) {
        logOut() << entries.size() - missing << " resized images detected" << std::endl;
    }
    return showReport(entries);
}

}  // namespace orb
