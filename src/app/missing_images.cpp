#include "app/missing_images.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <mutex>
#include <string>
#include <utility>

#include "app/job_runners.h"
#include "app/main_window.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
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

namespace {

// One camera's photo as the check sees it: tested (its file examined), changed, and for a
// changed file that exists its header.
struct PhotoRecord {
    std::shared_ptr<Camera> camera;
    std::shared_ptr<Photo> photo;
    bool tested = false;
    bool found = false;
    bool changed = false;
    FileInfo info;
    ImageInfo header;
};

void testFile(PhotoRecord& record) {
    record.changed = fileChanged(*record.photo, record.info, record.found);
    record.tested = true;
}

// The records not yet tested are tested, and every changed file that exists has its header
// read, on the worker pool behind the progress callback (an abort stops the work).
void scanRecords(std::vector<PhotoRecord>& records, const ProgressCallback& progress) {
    progress.setStatus("Checking for missing images...");
    const auto start = internal::StageClock::now();
    logOut() << "checking for missing images... " << std::flush;
    ExceptionHolder failure;
    std::mutex section;
    std::size_t done = 0;
    internal::parallelFor(records.size(), 1, internal::loopThreads(), [&](std::size_t i) {
        if (failure.failed()) {
            return;
        }
        try {
            PhotoRecord& record = records[i];
            if (!record.tested) {
                testFile(record);
            }
            if (record.found && record.changed) {
                record.header = record.photo->readHeader();
            }
            const std::lock_guard<std::mutex> lock(section);
            ++done;
            progress.setProgress(100.0 * static_cast<double>(done) /
                                 static_cast<double>(records.size()));
        } catch (const std::exception& e) {
            failure.capture(e);
        } catch (...) {
            failure.captureUnknown();
        }
    });
    rethrowCaptured(failure);
    progress.setProgress(100);
    logOut() << " done in " << internal::secondsSince(start) << " sec" << std::endl;
}

}  // namespace

std::vector<MissingImageEntry> findMissingImages(
    const std::vector<std::shared_ptr<Camera>>& cameras) {
    std::vector<PhotoRecord> records;
    for (const std::shared_ptr<Camera>& camera : cameras) {
        const std::shared_ptr<Photo> photo = camera ? camera->photo(0) : nullptr;
        // A photo whose bytes are held in memory is decoded from them, never from its file.
        if (photo && photo->data().empty()) {
            PhotoRecord record;
            record.camera = camera;
            record.photo = photo;
            records.push_back(std::move(record));
        }
    }
    // Below kScanFrom photos, each file's status is asked here and nothing is shown when none
    // changed (the common case); from kScanFrom on, or once a change is found, the files are
    // examined on the worker pool behind the progress dialog.
    bool anyChanged = false;
    if (records.size() < kMissingImagesScanFrom) {
        for (PhotoRecord& record : records) {
            testFile(record);
            anyChanged = anyChanged || record.changed;
        }
    }
    if (records.size() >= kMissingImagesScanFrom || anyChanged) {
        runWithProgress([&](const ProgressCallback& progress) { scanRecords(records, progress); },
                        ProgressObserver());
    }
    std::vector<MissingImageEntry> entries;
    for (PhotoRecord& record : records) {
        if (!record.changed) {
            continue;
        }
        if (!record.found || record.info.size == 0 || record.header.channels == 0) {
            entries.push_back({record.camera, 0, 0});
        } else if (record.camera->base() &&
                   record.header.width == record.camera->base()->width(0) &&
                   record.header.height == record.camera->base()->height(0)) {
            record.photo->updateFileInfo(record.info);  // touched, not replaced: keep it
        } else {
            entries.push_back({record.camera, static_cast<std::int64_t>(record.header.width),
                               static_cast<std::int64_t>(record.header.height)});
        }
    }
    return entries;
}

bool checkMissingImages(const std::vector<std::shared_ptr<Camera>>& cameras) {
    std::vector<MissingImageEntry> entries;
    // An abort in the progress dialog (or any failure of the scan) is shown and stops the step.
    if (!runGuarded([&] {
            entries = findMissingImages(cameras);
            return true;
        })) {
        return false;
    }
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
