/*
 * Runs a loop on a worker thread that sleeps until a request is stored, copies it out, renders it
 * with the mutex released and emits the picture. The interface thread and the loop share the
 * stored request, its pending flag, and the abort and stop flags. requestPreview and stop raise
 * the abort flag, the renderer meets it as an exception from its progress calls, and run swallows
 * that and looks for the next request. The static functions use no member, so they also work
 * without a started thread.
 */
#include "dialogs/export/export_panorama_thread.h"

#include <QMutexLocker>

#include <cstring>
#include <stdexcept>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "foundation/exceptions.h"
#include "image/core/image.h"
#include "ortho/panorama_renderer.h"

namespace orb {

void ExportPanoramaThread::Progress::setProgress(double) const {
    checkAborted();
}

void ExportPanoramaThread::Progress::setSubrange(double, double) const {}

void ExportPanoramaThread::Progress::setStatus(const char*) const {}

void ExportPanoramaThread::Progress::checkAborted() const {
    // The exception unwinds through the renderer to the catch in run. A renderer that makes no
    // progress call therefore runs to its end.
    if (abortRequested.load()) {
        throw aborted();
    }
}

// An empty function is replaced by renderPreview here, so run can call renderer_ without testing
// it.
ExportPanoramaThread::ExportPanoramaThread(Renderer renderer)
    : renderer_(renderer ? std::move(renderer) : Renderer(&ExportPanoramaThread::renderPreview)) {}

ExportPanoramaThread::~ExportPanoramaThread() {
    // Destroying a running QThread ends the program: stop it whatever the owner did.
    stop();
}

void ExportPanoramaThread::requestPreview(const std::shared_ptr<Frame>& frame,
                                          std::uint32_t groupKey,
                                          const std::array<double, 9>& rotation) {
    const QMutexLocker lock(&mutex_);
    previewPending_ = true;
    request_.frame = frame;
    request_.groupKey = groupKey;
    request_.rotation = rotation;
    // Raised even when nothing is rendering: run clears it again when it takes the request.
    progress_.abortRequested = true;
    wake_.wakeAll();
}

void ExportPanoramaThread::stop() {
    {
        const QMutexLocker lock(&mutex_);
        stopRequested_ = true;
        progress_.abortRequested = true;
        wake_.wakeAll();
    }
    // Waits after the lock is released: run needs the mutex to leave its own wait, so holding it
    // here would deadlock. A second call, as from the destructor, finds the thread ended and
    // returns at once.
    wait();
}

void ExportPanoramaThread::run() {
    while (!stopRequested_.load()) {
        Request request;
        bool pending = false;
        {
            QMutexLocker lock(&mutex_);
            // Each request and the stop are stored under the mutex and wake this wait, so an idle
            // loop sleeps until one comes (a wait that also woke on a timer would hide a missing
            // wake behind its period).
            while (!previewPending_ && !stopRequested_.load()) {
                wake_.wait(&mutex_);
            }
            if (stopRequested_.load()) {
                break;
            }
            pending = previewPending_;
            request = request_;
            // Cleared in the same locked step that takes the request. Cleared after the unlock, it
            // could wipe out the abort of a request that came in between, and the outdated render
            // would run to its end.
            progress_.abortRequested = false;
            previewPending_ = false;
        }
        if (!pending) {
            continue;
        }
        QImage image;
        try {
            image = renderer_(request, progress_);
        } catch (...) {
            continue;  // failed or aborted: nothing for this request
        }
        {
            // Overtaken by a newer request (or stopped) while rendering: that one is shown.
            const QMutexLocker lock(&mutex_);
            if (previewPending_ || stopRequested_.load()) {
                continue;
            }
        }
        // Emitted with the mutex released, so a directly connected slot can call requestPreview
        // without a deadlock. An image without pixels is emitted too: a request with nothing to
        // render still gets an answer.
        Q_EMIT previewReady(image);
    }
}

QImage ExportPanoramaThread::renderPreview(const Request& request,
                                           const ProgressCallback& progress) {
    if (!request.frame) {
        return {};
    }
    const std::shared_ptr<Chunk> chunk = request.frame->chunk();
    if (!chunk) {
        return {};
    }
    const std::shared_ptr<CameraGroup> group = chunk->cameraGroupByKey(request.groupKey);
    if (!group || group->type() != CameraGroup::Station) {
        return {};
    }
    PanoramaRenderer renderer;
    renderer.channels = ChannelLayout(ChannelLayout::kRGBA);
    const Matrix3x3 p = chunk->frameBase()->transform().rotation();
    Matrix3x3 r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) {
                // Element (i, j) of P transposed times R: P is read with its indices swapped, R as
                // row k of the flat array. With P and R both the quarter turn {0,0,1, 0,1,0,
                // -1,0,0}, r(0, 0) is 0*0 + 0*0 + (-1)*(-1) = 1, and the whole product is the
                // identity.
                sum += p(k, i) * request.rotation[static_cast<std::size_t>(3 * k + j)];
            }
            r(i, j) = sum;
        }
    }
    renderer.rotation = r;
    KeySet keys;
    for (const std::shared_ptr<Camera>& camera : request.frame->cameras()) {
        const std::shared_ptr<CameraBase> base = camera ? camera->base() : nullptr;
        const std::shared_ptr<CameraGroup> own = base ? base->group() : nullptr;
        if (base && base->enabled() && base->hasTransform() && own &&
            own->key == request.groupKey) {
            keys.insert(base->key);
        }
    }
    if (keys.empty()) {
        return {};
    }
    // 360 degrees over 384 columns and 180 over 192 rows both give 0.9375 degrees a pixel;
    // changing one size alone would stretch the picture.
    const Image result = renderer.render(request.frame, keys, {-180, -90}, {180, 90}, kPreviewWidth,
                                         kPreviewHeight, progress, true);
    if (result.empty()) {
        return {};
    }
    // toQImage would turn such a result into an image without pixels, which run would emit; the
    // exception makes run emit nothing.
    if (result.dataType != ImageDataType::U8) {
        throw std::runtime_error("Unsupported preview data type");
    }
    return toQImage(result);
}

QImage ExportPanoramaThread::toQImage(const Image& image) {
    const int channels = image.channels;
    if (image.empty() || image.dataType != ImageDataType::U8 ||
        (channels != 1 && channels != 3 && channels != 4) || image.width == 0 ||
        image.height == 0) {
        return {};
    }
    QImage out(static_cast<int>(image.width), static_cast<int>(image.height),
               QImage::Format_RGB888);
    if (out.isNull()) {
        return {};
    }
    const auto* source = static_cast<const unsigned char*>(image.data);
    for (std::size_t y = 0; y < image.height; ++y) {
        // Each side steps by its own row length: stride counts bytes in the source, and QImage
        // pads its rows to 4 bytes, so 3 pixels fill 9 bytes of a 12-byte row. Copying the image
        // as one block would shear it.
        const unsigned char* in = source + y * image.stride;
        unsigned char* row = out.scanLine(static_cast<int>(y));
        if (channels == 3) {
            std::memcpy(row, in, image.width * 3);
            continue;
        }
        for (std::size_t x = 0; x < image.width; ++x) {
            // Source and target advance by different steps: with 4 channels, pixel 2 is read from
            // byte 8 and written at byte 6, and its fourth byte is skipped.
            const unsigned char* p = in + x * static_cast<std::size_t>(channels);
            unsigned char* q = row + x * 3;
            if (channels == 1) {
                q[0] = q[1] = q[2] = p[0];
            } else {
                q[0] = p[0];
                q[1] = p[1];
                q[2] = p[2];
            }
        }
    }
    return out;
}

}  // namespace orb
