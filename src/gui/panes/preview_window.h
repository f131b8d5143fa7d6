#pragma once

// The photo preview of the Workspace pane: the stored thumbnail of the tree's current camera,
// scaled to fit without enlarging and turned upright by the camera's orientation code (3: 180,
// 6: 90, 8: 270 degrees clockwise; the mirrored codes 2, 4, 5 and 7 are not turned), with the
// photo's label, pixel dimensions and capture date below it. For a chunk of several frames one
// preview per frame is prepared, and the one of the chunk's current frame is shown.
//
// Loading: thumbnails are decoded on a background thread (PreviewLoader), larger sides over
// 2048 pixels are first reduced by a whole factor. Each preview entry has an id that is never
// reused, so a result that arrives after its camera was changed or reset finds no entry and is
// dropped. Whether the loader runs is decided under the window's lock: the loader ends only
// after it found, under that lock, no entry waiting, and openThumb starts it (after letting a
// finishing run end) whenever it is not marked running, so an entry added while the loader ends
// is always loaded. The destructor waits for the loader before the entries go.
//
// Owns: the entries with their images, the loader thread. Borrows: nothing; document objects are
// held by weak references. Threads: openThumb, resetThumb and painting on the interface thread;
// the loader's results arrive through the queued updatedThumb signal. Fails: a missing chunk,
// frame, thumbnail or an unreadable one gives "Preview\nnot available" (a read error is also
// logged, "Error: " and the message); nothing throws out of painting.

#include <QFrame>
#include <QImage>
#include <QMutex>
#include <QThread>

#include <memory>
#include <vector>

#include "foundation/typed_image.h"

namespace orb {

class CameraBase;
class Chunk;
class PreviewWindow;

// The preview of one frame of the current camera's chunk.
struct PreviewEntry {
    int orientation = 0;               // the camera's orientation code, 1 to 8 (0 unset)
    std::weak_ptr<CameraBase> camera;  // the window's camera when the entry was made
    long frameIndex = 0;               // index of the frame within the chunk
    QImage image;                      // the loaded preview; null until loaded or when none
    bool done = false;                 // loading finished, or no photo in that frame
    int id = 0;                        // unique among every entry the window ever made
};

class PreviewLoader : public QThread {
    Q_OBJECT

  public:
    explicit PreviewLoader(PreviewWindow* window) : window_(window) {}

  protected:
    void run() override;

  private:
    PreviewWindow* window_;
};

class PreviewWindow : public QFrame {
    Q_OBJECT

  public:
    // The largest side a preview is converted at.
    static constexpr int kMaxPreviewSide = 2048;

    explicit PreviewWindow(QWidget* parent = nullptr);
    // Waits for the loader to end.
    ~PreviewWindow() override;

    QSize sizeHint() const override;

    // The loader's conversion of an 8-bit RGB thumbnail: reduced by ceil(side / 2048) when the
    // larger side exceeds 2048, turned by the orientation code, copied into an RGB888 QImage.
    // Fails: a null image for an empty input or one that is not three channels.
    static QImage previewImage(const typed_image<unsigned char>& rgb, int orientation);
    // Whether the loader thread is marked running (for tests of the start protocol).
    bool loaderRunning() const;
    // A copy of the entries, under the lock.
    std::vector<PreviewEntry> entries() const;

  Q_SIGNALS:
    void updatedThumb();

  public Q_SLOTS:
    // Shows the camera's preview; the camera already shown does nothing. Null shows nothing.
    void openThumb(CameraBase* camera);
    void resetThumb();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private Q_SLOTS:
    void onChunkModified(Chunk* chunk, int code);

  private:
    friend class PreviewLoader;
    // Loader side: the next waiting entry (copied) or false, which also marks the loader stopped.
    bool takeWaiting(PreviewEntry& entry);
    // Loader side: stores the result when its entry still exists.
    void storeResult(const PreviewEntry& entry);
    void startLoader();
    void drawPreview(QPainter& painter, const QRect& area, const QSize& fallback);

    std::weak_ptr<CameraBase> camera_;
    std::vector<PreviewEntry> entries_;
    mutable QMutex mutex_;
    PreviewLoader loader_;
    int nextEntryId_ = 0;
    bool loaderRunning_ = false;  // guarded by mutex_
};

}  // namespace orb
