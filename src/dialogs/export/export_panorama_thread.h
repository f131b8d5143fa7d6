#pragma once

// ExportPanoramaThread: the worker behind the Export Panorama dialog's preview. The dialog hands
// it requests (a frame, a camera station's group key, the panorama rotation); the thread renders
// the latest one as a small spherical panorama (kPreviewWidth x kPreviewHeight, the whole sphere,
// thumbnails) with PanoramaRenderer and delivers it through previewReady as an RGB888 QImage. A
// newer request aborts a render in progress at its next progress report, and requests that
// arrive meanwhile collapse into one: only the latest is rendered. A result that a newer request
// has overtaken is dropped rather than shown.
//
// Results: an image without pixels when there is nothing to render (no frame, the chunk gone,
// no group of type station with the key, no enabled aligned camera of it in the frame); nothing
// at all when a render fails or is aborted (the error is dropped: the dialog keeps its "Updating
// preview..." text until a later request succeeds).
//
// Geometry: the preview's columns are longitude -180..180 and its rows latitude -90..90 from the
// top, as the export task's panorama; the renderer's rotation is Pt x R with P the rotation of
// the chunk's transform (identity without one) and R the requested rotation.
//
// Owns: the latest request (a shared reference to its frame keeps it alive during a render).
// Threads: requestPreview and stop on the interface thread, run on the thread; the request is
// guarded by one mutex held only while it is stored or copied, never during a render. The
// document is only read. Fails: never (render errors are dropped as said).

#include <QImage>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/progress.h"

namespace orb {

class Frame;
class Image;

class ExportPanoramaThread : public QThread {
    Q_OBJECT

  public:
    static constexpr int kPreviewWidth = 384;
    static constexpr int kPreviewHeight = 192;

    // The progress callback of a render: setProgress and checkAborted throw `aborted` once a
    // newer request (or stop) asked for it; everything else is silent.
    class Progress : public ProgressCallback {
      public:
        void setProgress(double percent) const override;
        void setSubrange(double from, double to) const override;
        void setStatus(const char* text) const override;
        void checkAborted() const override;

        std::atomic<bool> abortRequested{false};
    };

    // One request: what renderPreview renders.
    struct Request {
        std::shared_ptr<Frame> frame;
        std::uint32_t groupKey = 0;
        std::array<double, 9> rotation{};  // row-major
    };
    // Renders a request (tests install their own); the default is renderPreview.
    using Renderer = std::function<QImage(const Request&, const ProgressCallback&)>;

    // Not started: the owner starts it once, right after construction.
    explicit ExportPanoramaThread(Renderer renderer = {});
    // Stops and waits for the thread when the owner has not (see stop).
    ~ExportPanoramaThread() override;

    // Replaces the pending request and aborts a render in progress.
    void requestPreview(const std::shared_ptr<Frame>& frame, std::uint32_t groupKey,
                        const std::array<double, 9>& rotation);
    // Ends the loop, aborting a render in progress (its result is dropped), and waits for the
    // thread. Closing the dialog is then never held up by a long render.
    void stop();

    // The preview of a request: an image without pixels when there is nothing to render.
    // Fails: the renderer's errors (`aborted` among them); "Unsupported preview data type" for
    // a render that is not 8-bit.
    static QImage renderPreview(const Request& request, const ProgressCallback& progress);
    // An 8-bit image of 1, 3 or 4 channels as RGB888 (grey copied to the three colours, alpha
    // dropped); any other channel count or element type gives an image without pixels.
    static QImage toQImage(const Image& image);

  Q_SIGNALS:
    void previewReady(const QImage& image);

  protected:
    void run() override;

  private:
    Renderer renderer_;
    std::atomic<bool> stopRequested_{false};
    QMutex mutex_;
    QWaitCondition wake_;
    bool previewPending_ = false;
    Request request_;
    Progress progress_;
};

}  // namespace orb
