/*
 * Shows a small preview of one camera's photo in the chunk's current frame, with the photo's name,
 * dimensions and date. openThumb makes one entry for each frame and starts the loader thread,
 * which fetches waiting entries with takeWaiting, builds their images without holding the mutex
 * and hands them back through storeResult. The signal sent there brings a repaint on the interface
 * thread. entries_ and loaderRunning_ are shared by the two threads and are touched only under
 * mutex_, which also covers every change of camera_.
 */
#include "gui/panes/preview_window.h"

#include <QCoreApplication>
#include <QPainter>

#include <cstring>
#include <exception>

#include "document/components/thumbnails.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"
#include "foundation/log.h"
#include "gui/models/scene.h"
#include "image/core/image.h"
#include "image/processing/downscale.h"
#include "image/processing/rotate_reduce.h"

namespace orb {

namespace {

// A bit within the code that chunkModified carries, so it is tested with & and not compared.
constexpr int kCurrentFrameChanged = 64;
constexpr int kMargin = 5;

// The turn of an orientation code, degrees clockwise; 0 for the codes left as they are.
int orientationAngle(int code) {
    // These are the Exif orientations that are pure turns. The mirrored ones, 2, 4, 5 and 7, fall
    // to the default and are shown unturned, like 1.
    switch (code) {
        case 3:
            return 180;
        case 6:
            return 90;
        case 8:
            return 270;
        default:
            return 0;
    }
}

std::shared_ptr<Photo> photoOf(const std::shared_ptr<Camera>& camera) {
    return camera ? camera->photo(0) : nullptr;
}

// The frame camera of `base` in frame i of its chunk.
std::shared_ptr<Camera> frameCamera(const std::shared_ptr<Chunk>& chunk, std::size_t i,
                                    EntityKey key) {
    auto frame = chunk ? chunk->frameAt(i) : nullptr;
    return frame ? frame->cameraByKey(key) : nullptr;
}

}  // namespace

// Works on a copy of each entry, so the slow image work needs no lock. The entry holds its camera
// weakly: if the camera, its chunk or the frame has gone by now, the entry is finished without an
// image.
void PreviewLoader::run() {
    PreviewEntry entry;
    while (window_->takeWaiting(entry)) {
        try {
            auto camera = entry.camera.lock();
            auto chunk = camera ? camera->chunk() : nullptr;
            auto frame =
                chunk ? chunk->frameAt(static_cast<std::size_t>(entry.frameIndex)) : nullptr;
            auto thumbnails = frame ? frame->thumbnails() : nullptr;
            auto frameCam = frame ? frame->cameraByKey(camera->key) : nullptr;
            if (thumbnails && frameCam && thumbnails->thumbnail(camera->key, 0)) {
                entry.image = PreviewWindow::previewImage(
                    thumbnails->image(camera->key, ChannelLayout(ChannelLayout::kRGB)),
                    entry.orientation);
            }
        } catch (const std::exception& e) {
            // An exception leaving a thread's run() would end the program. The failed entry keeps
            // a null image, which is painted as "Preview not available".
            logErr() << "Error: " << e.what() << std::endl;
            entry.image = QImage();
        }
        // Set on success and failure alike; takeWaiting would otherwise return the same entry
        // again and again.
        entry.done = true;
        window_->storeResult(entry);
    }
}

PreviewWindow::PreviewWindow(QWidget* parent) : QFrame(parent), loader_(this) {
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    // updatedThumb is emitted on the loader thread, while widgets may be updated only on the
    // interface thread; the queued connection carries it over.
    connect(this, &PreviewWindow::updatedThumb, this, qOverload<>(&QWidget::update),
            Qt::QueuedConnection);
    if (Scene* scene = Scene::instance()) {
        connect(scene, &Scene::chunkModified, this, &PreviewWindow::onChunkModified);
    }
}

PreviewWindow::~PreviewWindow() {
    // The loader reads the entries under the mutex: both must outlive it.
    {
        // With no entries left, the loader ends after the image it is working on. The lock must be
        // released before the wait, because the loader needs it to find that out.
        QMutexLocker lock(&mutex_);
        entries_.clear();
    }
    loader_.wait();
}

QSize PreviewWindow::sizeHint() const {
    return QSize(200, 100);
}

bool PreviewWindow::loaderRunning() const {
    QMutexLocker lock(&mutex_);
    return loaderRunning_;
}

std::vector<PreviewEntry> PreviewWindow::entries() const {
    QMutexLocker lock(&mutex_);
    return entries_;
}

QImage PreviewWindow::previewImage(const typed_image<unsigned char>& rgb, int orientation) {
    // A null image stands for "no preview" throughout this class.
    if (rgb.empty() || rgb.channels != 3 || rgb.width == 0 || rgb.height == 0) {
        return QImage();
    }
    typed_image<unsigned char> image = rgb;
    const std::size_t side = std::max(image.width, image.height);
    if (side > static_cast<std::size_t>(kMaxPreviewSide)) {
        // The division rounds up, giving the smallest whole factor that brings the longer side
        // within the limit: one pixel over it already gives 2. Shrinking before the turn leaves
        // fewer pixels to rotate, and a turn does not change the longer side.
        const int factor = static_cast<int>((side + kMaxPreviewSide - 1) / kMaxPreviewSide);
        image = downscaleByFactorParallel(image, factor);
    }
    if (const int angle = orientationAngle(orientation)) {
        image = rotateImage(image, angle);
    }
    if (image.empty()) {
        return QImage();
    }
    QImage out(static_cast<int>(image.width), static_cast<int>(image.height),
               QImage::Format_RGB888);
    // Copied row by row because QImage pads each line to a multiple of 4 bytes: 5 RGB pixels take
    // 15 bytes, but the next line starts after 16.
    for (std::size_t y = 0; y < image.height; ++y) {
        std::memcpy(out.scanLine(static_cast<int>(y)), image.row(y), image.width * 3);
    }
    return out;
}

// Gives out the first unfinished entry, in frame order. The entry stays unfinished in the list
// until storeResult, so there must be only one loader; a second one would load the same image.
bool PreviewWindow::takeWaiting(PreviewEntry& entry) {
    QMutexLocker lock(&mutex_);
    for (const PreviewEntry& e : entries_) {
        if (!e.done) {
            entry = e;
            return true;
        }
    }
    // Decided under the lock: an entry added after this is seen by openThumb as "not running".
    loaderRunning_ = false;
    return false;
}

// Finds the entry by id and not by position, since openThumb or resetThumb may have replaced the
// list during loading. If entries 4 to 6 have given way to 7 to 9, a late result for 5 matches
// nothing and is dropped without a repaint.
void PreviewWindow::storeResult(const PreviewEntry& entry) {
    bool stored = false;
    {
        QMutexLocker lock(&mutex_);
        for (PreviewEntry& e : entries_) {
            if (e.id == entry.id) {
                e = entry;
                stored = true;
                break;
            }
        }
    }
    if (stored) {
        Q_EMIT updatedThumb();
    }
}

void PreviewWindow::startLoader() {
    {
        QMutexLocker lock(&mutex_);
        if (loaderRunning_ || camera_.expired()) {
            return;
        }
        loaderRunning_ = true;
    }
    // A run that has decided to end may still be returning from run(): let it finish first.
    loader_.wait();
    // start() does nothing on a thread that is still running, so without the wait before it new
    // entries could stay unloaded. The wait returns at once if the thread was never started.
    loader_.start(QThread::InheritPriority);
}

void PreviewWindow::openThumb(CameraBase* camera) {
    std::shared_ptr<CameraBase> base = camera ? camera->shared_from_this() : nullptr;
    std::shared_ptr<Chunk> chunk = base ? base->chunk() : nullptr;
    std::shared_ptr<Camera> current =
        chunk ? frameCamera(chunk, chunk->currentFrameIndex(), base->key) : nullptr;
    std::shared_ptr<Photo> photo = photoOf(current);
    // Opening the camera already shown keeps its loaded images. A camera without a photo in the
    // current frame is not remembered below, so asking for it again tries afresh.
    if (camera_.lock() == base) {
        return;
    }
    {
        QMutexLocker lock(&mutex_);
        camera_.reset();
        entries_.clear();
        if (photo) {
            camera_ = current->base();
            const std::size_t frames = chunk->frameCount();
            for (std::size_t i = 0; i < frames; ++i) {
                PreviewEntry entry;
                entry.id = nextEntryId_++;
                // Entries are looked up by frame index when painting, so a frame without a photo
                // gets one too, finished from the start. With photos in frames 0 and 2 of 3, the
                // list has three entries and the loader handles two.
                if (photoOf(frameCamera(chunk, i, base->key))) {
                    entry.camera = camera_;
                    entry.frameIndex = static_cast<long>(i);
                    entry.orientation = base->orientation();
                } else {
                    entry.done = true;
                }
                entries_.push_back(entry);
            }
        }
    }
    // Called after the block has released the mutex, because startLoader locks it again.
    startLoader();
    update();
}

// Does not stop the loader: it finds no waiting entry and ends by itself, and the image it was
// working on is dropped by storeResult.
void PreviewWindow::resetThumb() {
    {
        QMutexLocker lock(&mutex_);
        camera_.reset();
        entries_.clear();
    }
    update();
}

void PreviewWindow::onChunkModified(Chunk*, int code) {
    // A repaint is enough, since openThumb has queued the images of all frames and drawPreview
    // picks the current one.
    if (code & kCurrentFrameChanged) {
        update();
    }
}

void PreviewWindow::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    try {
        std::shared_ptr<CameraBase> base;
        {
            // Held only while the pointer is copied; drawPreview locks the same mutex later in
            // this method.
            QMutexLocker lock(&mutex_);
            base = camera_.lock();
        }
        auto chunk = base ? base->chunk() : nullptr;
        auto current = chunk ? frameCamera(chunk, chunk->currentFrameIndex(), base->key) : nullptr;
        if (!current) {
            return;
        }
        const int fw = frameWidth();
        const QRect r = rect();
        const int L = r.left() + fw, T = r.top() + fw, R = r.right() - fw, B = r.bottom() - fw;

        QPainter painter(this);
        QFont bold = painter.font();
        bold.setWeight(QFont::Bold);
        QFont normal = painter.font();
        normal.setWeight(QFont::Normal);
        QString name, details;
        int a = 999;
        const auto photo = photoOf(current);
        const auto meta = photo ? photo->meta() : nullptr;
        if (meta) {
            name = QString::fromStdString(photo->label());
            const std::string date = meta->contains("Exif/DateTimeOriginal")
                                         ? meta->value("Exif/DateTimeOriginal")
                                         : meta->value("Exif/DateTime");
            details = QCoreApplication::translate("PreviewWindow", "Dimensions:") + " " +
                      QString::fromStdString(meta->value("File/ImageWidth")) + " x " +
                      QString::fromStdString(meta->value("File/ImageHeight")) + "\n" +
                      QCoreApplication::translate("PreviewWindow", "Date/Time:") + " " +
                      QString::fromStdString(date);
            // The texts are first measured in a large rectangle starting at 0, so the bottom of
            // the second block is the height of both. That height is then kept free below the
            // image.
            const QRect layout(0, 0, 1000, 1000);
            painter.setFont(bold);
            const QRect nameRect = painter.boundingRect(layout, Qt::AlignLeft | Qt::AlignTop, name);
            painter.setFont(normal);
            const QRect detailRect =
                painter.boundingRect(QRect(0, nameRect.bottom(), 1000, 1000 - nameRect.bottom()),
                                     Qt::AlignLeft | Qt::AlignTop, details);
            a = detailRect.bottom();
        }
        const QRect imageArea(QPoint(L + kMargin, T + kMargin), QPoint(R - kMargin, B - a - 10));
        const QRect textArea(QPoint(L + kMargin, B - T - a - 4), QPoint(R - kMargin, B - kMargin));
        drawPreview(painter, imageArea,
                    QSize(static_cast<int>(current->base()->width(0)),
                          static_cast<int>(current->base()->height(0))));
        if (meta) {
            painter.setFont(bold);
            QRect nameRect;
            painter.drawText(textArea, Qt::AlignLeft | Qt::AlignTop, name, &nameRect);
            painter.setFont(normal);
            painter.drawText(
                QRect(QPoint(textArea.left(), nameRect.bottom()), textArea.bottomRight()),
                Qt::AlignLeft | Qt::AlignTop, details);
        }
    } catch (const std::exception& e) {
        logErr() << "Error: " << e.what() << std::endl;
    }
}

void PreviewWindow::drawPreview(QPainter& painter, const QRect& area, const QSize& fallback) {
    if (area.width() <= 0 || area.height() <= 0) {
        return;
    }
    QImage image;
    bool done = true;
    {
        // Declared before the locker and so destroyed after it: should this be the last reference,
        // the camera goes away with the mutex already unlocked.
        std::shared_ptr<CameraBase> base;
        QMutexLocker lock(&mutex_);
        base = camera_.lock();
        auto chunk = base ? base->chunk() : nullptr;
        // Without a chunk the index equals the entry count, fails the test below and leaves the
        // "not available" text.
        const std::size_t index = chunk ? chunk->currentFrameIndex() : entries_.size();
        if (index < entries_.size()) {
            image = entries_[index].image;
            done = entries_[index].done;
        }
    }
    const QSize source = image.isNull() ? fallback : image.size();
    const long W = area.width(), H = area.height();
    const long sw = source.width(), sh = source.height();
    long dw = W, dh = H;
    if (sw > 0 && sh > 0) {
        // Compares the proportions by cross-multiplying and never enlarges. In an area of 200 x
        // 100, a 400 x 300 image has 60000 > 40000, so the height limits it: dw = 133, dh = 99. A
        // 50 x 40 image keeps its size. A source without a size skips this and fills the area.
        if (W * sh > sw * H) {
            dw = std::min(H * sw / sh, sw);
            dh = dw * sh / sw;
        } else {
            dh = std::min(W * sh / sw, sh);
            dw = dh * sw / sh;
        }
    }
    const QPoint centre(area.left() + static_cast<int>(W / 2),
                        area.top() + static_cast<int>(H / 2));
    const QRect target(centre.x() - static_cast<int>(dw / 2), centre.y() - static_cast<int>(dh / 2),
                       static_cast<int>(dw), static_cast<int>(dh));
    if (!image.isNull()) {
        painter.drawImage(target, image);
        return;
    }
    painter.drawRect(target);
    painter.drawText(target.adjusted(1, 1, -1, -1), Qt::AlignCenter,
                     done ? QCoreApplication::translate("PreviewWindow", "Preview\nnot available")
                          : QCoreApplication::translate("PreviewWindow", "Loading preview..."));
}

}  // namespace orb
