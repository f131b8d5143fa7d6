#include "dialogs/export/export_panorama_thread.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "dialogs/export/testing/export_dialog_test_support.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/region.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/image.h"
#include "tasks/export/testing/panorama_scene.h"

namespace orb {
namespace export_panorama_thread_test {

using Request = ExportPanoramaThread::Request;

constexpr std::array<double, 9> kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// A quarter turn about the vertical axis (the dialog's "Right" button, its cosine taken as 0).
constexpr std::array<double, 9> kQuarter = {0, 0, 1, 0, 1, 0, -1, 0, 0};

// A renderer that records the group keys it was asked for. A key of kBlocking spins on the
// progress callback until it throws (then waits for `release`); a key of kDeaf ignores aborts
// and waits for `release`. Other keys give a 1 x 1 image whose red value is the key.
struct Recorder {
    static constexpr std::uint32_t kBlocking = 100;
    static constexpr std::uint32_t kDeaf = 101;

    QImage render(const Request& r, const ProgressCallback& progress) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            keys.push_back(r.groupKey);
        }
        started = true;
        if (r.groupKey == kBlocking) {
            try {
                for (;;) {
                    progress.setProgress(50);
                    QThread::msleep(1);
                }
            } catch (const aborted&) {
                sawAbort = true;
                while (!release) {
                    QThread::msleep(1);
                }
                throw;
            }
        }
        if (r.groupKey == kDeaf) {
            while (!release) {
                QThread::msleep(1);
            }
        }
        QImage image(1, 1, QImage::Format_RGB888);
        image.setPixelColor(0, 0, QColor(static_cast<int>(r.groupKey), 0, 0));
        return image;
    }
    std::vector<std::uint32_t> recorded() {
        const std::lock_guard<std::mutex> lock(mutex);
        return keys;
    }
    ExportPanoramaThread::Renderer renderer() {
        return [this](const Request& r, const ProgressCallback& p) { return render(r, p); };
    }

    std::mutex mutex;
    std::vector<std::uint32_t> keys;
    std::atomic<bool> started{false};
    std::atomic<bool> sawAbort{false};
    std::atomic<bool> release{false};
};

// Waits for the flag; the minute only ends a wait for what never comes.
bool waitFor(const std::atomic<bool>& flag) {
    QElapsedTimer clock;
    clock.start();
    while (!flag && clock.elapsed() < 60000) {
        QThread::msleep(1);
    }
    return flag;
}

// Whether stop() returned by itself: it is called on a thread of its own, and one that has not
// returned within a minute is then ended by a request (which wakes the loop and aborts its
// render), so that the test goes on.
bool stopsByItself(ExportPanoramaThread& thread) {
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        thread.stop();
        stopped = true;
    });
    const bool byItself = waitFor(stopped);
    if (!byItself) {
        thread.requestPreview(nullptr, 0, kIdentity);
    }
    stopper.join();
    return byItself;
}

int redOf(const QList<QVariant>& emission) {
    return emission.at(0).value<QImage>().pixelColor(0, 0).red();
}

// Two requests while a render runs: the render is aborted at its next progress report and
// emits nothing; the two collapse into one, and only the latest is rendered and shown.
TEST(ExportPanoramaThread, ANewerRequestAbortsTheRenderAndOnlyTheLatestIsShown) {
    testing::ensureApplication();
    Recorder recorder;
    ExportPanoramaThread thread(recorder.renderer());
    QSignalSpy ready(&thread, &ExportPanoramaThread::previewReady);
    thread.start();
    thread.requestPreview(nullptr, Recorder::kBlocking, kIdentity);
    ASSERT_TRUE(waitFor(recorder.started));
    thread.requestPreview(nullptr, 7, kIdentity);
    thread.requestPreview(nullptr, 9, kIdentity);
    ASSERT_TRUE(waitFor(recorder.sawAbort));
    recorder.release = true;
    ASSERT_TRUE(ready.wait(60000));
    QTest::qWait(150);  // one idle pass more: nothing else comes
    ASSERT_EQ(ready.count(), 1);
    EXPECT_EQ(redOf(ready.at(0)), 9);
    EXPECT_EQ(recorder.recorded(), (std::vector<std::uint32_t>{Recorder::kBlocking, 9}));
    thread.stop();
}

// A render that ends although a newer request came meanwhile is not shown: the newer one is.
TEST(ExportPanoramaThread, AnOvertakenResultIsDropped) {
    testing::ensureApplication();
    Recorder recorder;
    ExportPanoramaThread thread(recorder.renderer());
    QSignalSpy ready(&thread, &ExportPanoramaThread::previewReady);
    thread.start();
    thread.requestPreview(nullptr, Recorder::kDeaf, kIdentity);
    ASSERT_TRUE(waitFor(recorder.started));
    thread.requestPreview(nullptr, 5, kIdentity);
    recorder.release = true;
    ASSERT_TRUE(ready.wait(60000));
    QTest::qWait(150);
    ASSERT_EQ(ready.count(), 1);
    EXPECT_EQ(redOf(ready.at(0)), 5);
}

// Stopping ends an idle loop at once and aborts a render in progress instead of waiting for it;
// the aborted render shows nothing.
TEST(ExportPanoramaThread, StopEndsPromptlyAndAbortsARender) {
    testing::ensureApplication();
    {
        // The idle loop sleeps until a request or the stop wakes it: a stop that did not wake it
        // would never end.
        ExportPanoramaThread idle;
        idle.start();
        QTest::qWait(20);
        EXPECT_TRUE(stopsByItself(idle));
        EXPECT_TRUE(idle.isFinished());
    }
    Recorder recorder;
    recorder.release = true;  // the aborted render rethrows at once
    ExportPanoramaThread thread(recorder.renderer());
    QSignalSpy ready(&thread, &ExportPanoramaThread::previewReady);
    thread.start();
    thread.requestPreview(nullptr, Recorder::kBlocking, kIdentity);
    ASSERT_TRUE(waitFor(recorder.started));
    // The render reports until it is aborted: a stop that waited for it would never end.
    EXPECT_TRUE(stopsByItself(thread));
    EXPECT_TRUE(recorder.sawAbort);
    QTest::qWait(20);
    EXPECT_EQ(ready.count(), 0);
}

// The column of longitude `lon` and the row of latitude `lat` in the preview.
QColor previewAt(const QImage& image, double lon, double lat) {
    const int x = static_cast<int>((lon + 180) / 360 * ExportPanoramaThread::kPreviewWidth);
    const int y = static_cast<int>((lat + 90) / 180 * ExportPanoramaThread::kPreviewHeight);
    return image.pixelColor(x, y);
}

// The real render: the station's red photo looks along longitude 0 and its green one along 90;
// behind the station nothing is covered, and the folder group's blue camera takes no part. A
// quarter turn moves the red photo to longitude -90; the chunk's own rotation is taken out
// again (P transposed), so a chunk turned the same way shows it at 0.
TEST(ExportPanoramaThread, RendersTheStationWithTheRequestedRotation) {
    testing::ensureApplication();
    const ScratchDirectory dir;
    const auto chunk = export_test::panoramaChunk(dir.path(), {1, "south", false});
    const auto frame = chunk->currentFrame();
    const std::uint32_t north = export_test::groupKeyOf(*chunk, "north");
    const ProgressCallback quiet;

    const QImage plain = ExportPanoramaThread::renderPreview({frame, north, kIdentity}, quiet);
    ASSERT_EQ(plain.size(), QSize(384, 192));
    ASSERT_EQ(plain.format(), QImage::Format_RGB888);
    EXPECT_GT(previewAt(plain, 0, 0).red(), 200);
    EXPECT_LT(previewAt(plain, 0, 0).green(), 50);
    EXPECT_GT(previewAt(plain, 90, 0).green(), 200);
    EXPECT_EQ(previewAt(plain, 180 - 1, 0), QColor(0, 0, 0));
    EXPECT_EQ(previewAt(plain, -120, 0), QColor(0, 0, 0)) << "no blue camera of the folder";

    const QImage turned = ExportPanoramaThread::renderPreview({frame, north, kQuarter}, quiet);
    EXPECT_GT(previewAt(turned, -90, 0).red(), 200);
    EXPECT_EQ(previewAt(turned, 90, 0), QColor(0, 0, 0));

    ChunkTransform t;
    t.rotation_ = Matrix3x3::identity();
    for (int i = 0; i < 9; ++i) {
        t.rotation_.m[i] = kQuarter[static_cast<std::size_t>(i)];
    }
    t.hasRotation = true;
    chunk->setTransform(t);
    const QImage undone = ExportPanoramaThread::renderPreview({frame, north, kQuarter}, quiet);
    EXPECT_GT(previewAt(undone, 0, 0).red(), 200);
    EXPECT_GT(previewAt(undone, 90, 0).green(), 200);
}

// Nothing to render gives an image without pixels: no frame, a folder group, no group, a
// station whose only camera is disabled, a frame whose chunk is gone.
TEST(ExportPanoramaThread, NothingToRenderGivesAnImageWithoutPixels) {
    testing::ensureApplication();
    const ScratchDirectory dir;
    auto chunk = export_test::panoramaChunk(dir.path(), {1, "south", false});
    const auto frame = chunk->currentFrame();
    const ProgressCallback quiet;
    struct Case {
        const char* what;
        std::shared_ptr<Frame> frame;
        std::uint32_t key;
    };
    const Case kCases[] = {{"no frame", nullptr, export_test::groupKeyOf(*chunk, "north")},
                           {"folder group", frame, export_test::groupKeyOf(*chunk, "folder")},
                           {"no group", frame, 999},
                           {"disabled cameras", frame, export_test::groupKeyOf(*chunk, "south")}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(
            ExportPanoramaThread::renderPreview({c.frame, c.key, kIdentity}, quiet).isNull());
    }
    const std::uint32_t north = export_test::groupKeyOf(*chunk, "north");
    chunk.reset();
    EXPECT_TRUE(ExportPanoramaThread::renderPreview({frame, north, kIdentity}, quiet).isNull());
}

// 1, 3 and 4 channels become RGB (grey spread, alpha dropped), padded rows read by their stride;
// other channel counts and 16-bit images give nothing.
TEST(ExportPanoramaThread, ConvertsEightBitImagesToRgb) {
    testing::ensureApplication();
    struct Case {
        int channels;
        QColor expected;  // of pixel (1, 1); invalid: no image
    };
    const Case kCases[] = {
        {1, QColor(10, 10, 10)}, {3, QColor(10, 11, 12)}, {4, QColor(10, 11, 12)}, {2, QColor()}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.channels);
        typed_image<unsigned char> pixels(3, 2, c.channels);
        for (std::size_t i = 0; i < 3 * 2 * static_cast<std::size_t>(c.channels); ++i) {
            pixels.data[i] =
                static_cast<unsigned char>(10 + i % static_cast<std::size_t>(c.channels));
        }
        const QImage out = ExportPanoramaThread::toQImage(Image(pixels));
        if (!c.expected.isValid()) {
            EXPECT_TRUE(out.isNull());
            continue;
        }
        ASSERT_EQ(out.size(), QSize(3, 2));
        EXPECT_EQ(out.pixelColor(1, 1), c.expected);
    }
    typed_image<unsigned short> wide(2, 2, 3);
    EXPECT_TRUE(ExportPanoramaThread::toQImage(Image(wide)).isNull());
}

}  // namespace export_panorama_thread_test
}  // namespace orb
