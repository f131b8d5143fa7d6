#include "app/missing_images.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <string>

#include "app/main_window.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "image/core/image_reader.h"

namespace orb {

namespace {

constexpr int kDialogWidth = 600;
constexpr int kDialogHeight = 400;

QString checkText(const char* text) {
    return QCoreApplication::translate("MissingImagesDialog", text);
}

std::string metaValue(const Photo& photo, const char* key) {
    const std::shared_ptr<MetaData> meta = photo.meta();
    return meta ? meta->value(key) : std::string();
}

// Whether the file differs from what the metadata recorded; false with `found` unset when it
// cannot be examined.
bool fileChanged(const Photo& photo, FileInfo& info, bool& found) {
    found = fileTimes(photo.path(), info);
    if (!found) {
        return true;
    }
    const std::string size = metaValue(photo, "System/FileSize");
    return size.empty() || stringToUInt64(size) != static_cast<std::uint64_t>(info.size) ||
           formatExifDateTime(info.modified) != metaValue(photo, "System/FileModifyDate");
}

bool showReport(const std::vector<MissingImageEntry>& entries) {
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
    for (const MissingImageEntry& entry : entries) {
        const std::shared_ptr<Photo> photo = entry.camera ? entry.camera->photo(0) : nullptr;
        if (!photo) {
            continue;
        }
        const bool resized = entry.width != 0 && entry.height != 0;
        (void)new QTreeWidgetItem(list, {QString::fromStdString(photo->path()),
                                         resized ? checkText("Resized") : checkText("Missing")});
    }
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    (void)dialog.exec();
    return false;
}

}  // namespace

std::vector<MissingImageEntry> findMissingImages(
    const std::vector<std::shared_ptr<Camera>>& cameras) {
    std::vector<MissingImageEntry> entries;
    for (const std::shared_ptr<Camera>& camera : cameras) {
        const std::shared_ptr<Photo> photo = camera ? camera->photo(0) : nullptr;
        if (!photo) {
            continue;
        }
        FileInfo info;
        bool found = false;
        if (!fileChanged(*photo, info, found)) {
            continue;
        }
        const ImageInfo header = found ? photo->readHeader() : ImageInfo();
        if (!found || info.size == 0 || header.channels == 0) {
            entries.push_back({camera, 0, 0});
        } else if (camera->base() && header.width == camera->base()->width(0) &&
                   header.height == camera->base()->height(0)) {
            photo->updateFileInfo(info);  // touched, not replaced: keep it
        } else {
            entries.push_back({camera, static_cast<std::int64_t>(header.width),
                               static_cast<std::int64_t>(header.height)});
        }
    }
    return entries;
}

bool checkMissingImages(const std::vector<std::shared_ptr<Camera>>& cameras) {
    const std::vector<MissingImageEntry> entries = findMissingImages(cameras);
    std::size_t missing = 0;
    for (const MissingImageEntry& entry : entries) {
        missing += entry.width == 0 || entry.height == 0 ? 1 : 0;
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
