/*
 * Drives TimelinePane through its actions, slider and toolbar and checks the effect on the chunk,
 * the controls and the stored settings. The fixture supplies the chunk, scene and workspace, and
 * clears the installed dialogs before each test, so a test that needs one installs its own.
 * Because the pane refreshes through a zero-delay timer, tests drain events or wait before they
 * read controls that follow a document change. Playback is watched either on the real Qt timer,
 * through an event filter, or with OwnTicks, where the test calls each step itself.
 */
#include "gui/panes/timeline_pane.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

#include "commands/framework/photo_adding.h"
#include "commands/framework/testing/photo_fixtures.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "gui/panes/testing/panes_test_support.h"
#include "settings/testing/scratch_settings.h"

namespace orb {
namespace timeline_pane_test {

using testing::drainEvents;
using testing::waitUntil;

// Base of the tests that need a document. The dialogs are process-wide, so they are saved and
// emptied in SetUp and put back in TearDown; otherwise one test's lambdas, with their references
// to its locals, would remain installed for the next.
class Timeline : public testing::PanesFixture {
  protected:
    void SetUp() override {
        PanesFixture::SetUp();
        QSettings::setDefaultFormat(QSettings::IniFormat);
        // Comes before any pane is built, because the pane reads its frame rate from the settings
        // in its constructor.
        testing::useScratchSettings();
        previous = installTimelineDialogs({});
    }
    void TearDown() override {
        installTimelineDialogs(previous);
        PanesFixture::TearDown();
    }
    // Takes the total wanted, not the number to add: a chunk that already has that many is left as
    // it is. Draining the events gets the notifications out of the way before a pane is made.
    void addFrames(std::size_t total) {
        while (chunk->frameCount() < total) {
            chunk->addFrame();
        }
        drainEvents();
    }
    // The current frame index after each of the first `count` ticks of the pane's own playback
    // timer: each tick is seen as it comes to the pane, so a busy machine that brings two at once
    // skips none (the minute only ends a wait for ticks that never come).
    std::vector<std::size_t> watchFrames(TimelinePane& pane, std::size_t count) {
        struct Ticks : QObject {
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Timer) {
                    // A filter runs before the pane handles the event, so this index is the result
                    // of the previous tick. The first entry is therefore the index from before any
                    // watched tick.
                    before.push_back(chunk->currentFrameIndex());  // the last tick's outcome
                }
                // False lets the event go on to the pane; true would swallow the tick and playback
                // would stand still.
                return false;
            }
            std::shared_ptr<Chunk> chunk;
            std::vector<std::size_t> before;
        } ticks;
        ticks.chunk = chunk;
        pane.installEventFilter(&ticks);
        QElapsedTimer cutoff;
        cutoff.start();
        // One event more than count is needed, since the outcome of the last tick is seen only
        // when the next arrives. Starting at index 1 of 3 frames, five events record 1, 2, 0, 1,
        // 2, and dropping the first leaves the four outcomes 2, 0, 1, 2.
        while (ticks.before.size() < count + 1 && cutoff.elapsed() < 60000) {
            QTest::qWait(1);
        }
        pane.removeEventFilter(&ticks);
        // The min keeps the start within the vector when no tick came at all; the result is then
        // empty and the caller's comparison fails.
        std::vector<std::size_t> seen(
            ticks.before.begin() + std::min<std::size_t>(1, ticks.before.size()),
            ticks.before.end());
        // Several ticks can arrive within one wait, so there may be more than were asked for.
        seen.resize(std::min(seen.size(), count));
        return seen;
    }

    TimelineDialogs previous;
};

// Playback ticks the test gives itself: the interval the pane asked for and its step.
struct OwnTicks {
    // The callbacks capture this object's address, so it must stay in place for as long as the
    // pane may start or stop playback.
    TimelinePane::Ticks ticks() {
        return {[this](int ms, std::function<void()> s) {
                    interval = ms;
                    ++starts;
                    step = std::move(s);
                },
                [this] {
                    interval = 0;
                    // With the step gone, a test that ticks after Stop has to be given a new one
                    // by another Play.
                    step = nullptr;
                }};
    }
    int interval = 0;  // 0 while stopped
    int starts = 0;
    std::function<void()> step;
};

TEST(TimelineInterval, IsTheTruncatedPeriodOfTheRate) {
    // 3 gives 333.33, cut to 333; 1001 gives just under 1 and is raised to 1; 0 and -5 fall back
    // to the default rate of 10, hence 100.
    const std::pair<float, int> cases[] = {{10, 100}, {3, 333},  {25, 40}, {1000, 1},
                                           {1001, 1}, {2000, 1}, {0, 100}, {-5, 100}};
    for (const auto& [rate, interval] : cases) {
        EXPECT_EQ(TimelinePane::intervalFor(rate), interval) << rate;
    }
}

TEST_F(Timeline, OneFrameOffersNoPlayback) {
    // Adding frames is offered only when the chunk has a camera.
    chunk->addCamera();
    drainEvents();
    TimelinePane pane;
    EXPECT_EQ(pane.frameSlider()->minimum(), 0);
    EXPECT_EQ(pane.frameSlider()->maximum(), 0);
    // The slider is enabled although its range is 0 to 0; it is disabled only when there is no
    // chunk.
    EXPECT_TRUE(pane.frameSlider()->isEnabled());
    EXPECT_EQ(pane.frameLabel()->text(), "Frame: 1/1");
    EXPECT_TRUE(pane.addFramesAction()->isEnabled());
    EXPECT_FALSE(pane.removeFramesAction()->isEnabled());
    EXPECT_FALSE(pane.playAction()->isEnabled());
    EXPECT_FALSE(pane.stopAction()->isEnabled());
}

TEST_F(Timeline, WithoutAChunkTheSliderIsOffAndSettingsStillOpen) {
    scene->setWorkspace(std::make_shared<Workspace>());  // no chunk at all
    drainEvents();
    bool asked = false;
    // The comma expression records the call and then returns false, which the pane takes as a
    // cancelled dialog, so no rate is stored.
    installTimelineDialogs({{}, {}, [&](QWidget*, float&) { return asked = true, false; }});
    TimelinePane pane;
    EXPECT_FALSE(pane.frameSlider()->isEnabled());
    EXPECT_TRUE(pane.frameLabel()->text().isEmpty());
    EXPECT_FALSE(pane.addFramesAction()->isEnabled());
    pane.settingsAction()->trigger();
    EXPECT_TRUE(asked);
}

TEST_F(Timeline, TheSliderSetsTheCurrentFrame) {
    addFrames(4);
    TimelinePane pane;
    // The click below is aimed by the slider's size, so the pane has to be laid out first.
    pane.show();
    EXPECT_EQ(pane.frameSlider()->maximum(), 3);
    QScrollBar* slider = pane.frameSlider();
    // A click on the right arrow steps one frame on; End goes to the last.
    QTest::mouseClick(slider, Qt::LeftButton, {},
                      QPoint(slider->width() - 3, slider->height() / 2));
    EXPECT_EQ(slider->value(), 1);
    // The slider writes to the chunk directly, so this can be checked at once; the label follows
    // by the deferred refresh and has to be waited for.
    EXPECT_EQ(chunk->currentFrameIndex(), 1u);
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(chunk->currentFrameIndex(), 3u);
    ASSERT_TRUE(waitUntil([&] { return pane.frameLabel()->text() == "Frame: 4/4"; }));
    chunk->setCurrentFrame(0);  // the document moves: the pane follows
    ASSERT_TRUE(waitUntil([&] { return pane.frameSlider()->value() == 0; }));
    EXPECT_EQ(pane.frameLabel()->text(), "Frame: 1/4");
}

TEST_F(Timeline, PlaybackLoopsUntilStopped) {
    addFrames(3);
    chunk->setCurrentFrame(1);
    // 50 frames per second means a tick every 20 ms. It has to be stored before the pane is built
    // to be read at all.
    QSettings().setValue("main/timeline_frame_rate", "50");
    drainEvents();
    TimelinePane pane;
    EXPECT_FLOAT_EQ(pane.frameRate(), 50);
    pane.playAction()->trigger();
    EXPECT_TRUE(pane.isPlaying());
    EXPECT_FALSE(pane.playAction()->isEnabled());
    EXPECT_TRUE(pane.stopAction()->isEnabled());
    EXPECT_EQ(watchFrames(pane, 4), (std::vector<std::size_t>{2, 0, 1, 2}));
    pane.stopAction()->trigger();
    EXPECT_FALSE(pane.isPlaying());
    const std::size_t stopped = chunk->currentFrameIndex();
    // Three tick periods at 20 ms, so a timer still running would have had time to move the frame.
    QTest::qWait(60);
    EXPECT_EQ(chunk->currentFrameIndex(), stopped);
    EXPECT_TRUE(pane.playAction()->isEnabled());
    EXPECT_FALSE(pane.stopAction()->isEnabled());
}

TEST_F(Timeline, AStoredRateOfZeroReadsAsTheDefault) {
    for (const char* stored : {"0", "-3", "nan", "junk"}) {
        QSettings().setValue("main/timeline_frame_rate", stored);
        // A new pane for each value, as the stored rate is read only on construction.
        TimelinePane pane;
        EXPECT_FLOAT_EQ(pane.frameRate(), 10) << stored;
    }
}

TEST_F(Timeline, ANewRateWhilePlayingTakesEffectAtOnce) {
    addFrames(2);
    installTimelineDialogs({{}, {}, [](QWidget*, float& rate) {
                                // The dialog is handed the rate in use, here the default.
                                EXPECT_FLOAT_EQ(rate, 10);
                                rate = 0.5f;
                                return true;
                            }});
    TimelinePane pane;
    OwnTicks own;
    // Has to come before Play, which chooses between the installed source and the pane's own
    // timer.
    pane.setTicks(own.ticks());
    pane.playAction()->trigger();
    // 1000 / 10, the default rate.
    ASSERT_EQ(own.interval, 100);
    pane.settingsAction()->trigger();
    EXPECT_TRUE(pane.isPlaying());
    EXPECT_FLOAT_EQ(pane.frameRate(), 0.5f);
    EXPECT_EQ(QSettings().value("main/timeline_frame_rate").toString(), "0.5");
    // Half a frame per second: the ticks start again, two seconds apart, and still play.
    EXPECT_EQ(own.starts, 2);
    // 1000 / 0.5.
    EXPECT_EQ(own.interval, 2000);
    const std::size_t before = chunk->currentFrameIndex();
    // The restart first cleared the step through stop and then set it again through start; an
    // empty one here would mean playback was left stopped.
    ASSERT_TRUE(own.step);
    own.step();
    // With 2 frames the step wraps, so index 1 is followed by 0.
    EXPECT_EQ(chunk->currentFrameIndex(), (before + 1) % 2);
}

TEST_F(Timeline, StopStaysAvailableOnAChunkThatCannotPlay) {
    addFrames(3);
    auto single = workspace->addChunk();
    drainEvents();
    TimelinePane pane;
    OwnTicks own;
    pane.setTicks(own.ticks());
    pane.playAction()->trigger();
    // Switching while playing moves the ticks to the new chunk, because step looks up the active
    // chunk each time.
    workspace->setActiveChunk(single);
    ASSERT_TRUE(waitUntil([&] { return pane.frameLabel()->text() == "Frame: 1/1"; }));
    EXPECT_FALSE(pane.playAction()->isEnabled());
    EXPECT_TRUE(pane.stopAction()->isEnabled()) << "playback must be stoppable";
    ASSERT_TRUE(own.step);
    for (int tick = 0; tick < 3; ++tick) {
        // The next index would be 1, which is not below the frame count of 1, so step goes back to
        // 0.
        own.step();  // ticks keep the single frame current
        EXPECT_EQ(single->currentFrameIndex(), 0u);
    }
    pane.stopAction()->trigger();
    EXPECT_FALSE(pane.isPlaying());
    EXPECT_EQ(own.interval, 0) << "the ticks end with playback";
}

TEST_F(Timeline, RemovesTheChosenFrames) {
    addFrames(5);
    // Taken before the removal, so the expected list can be written by the original positions:
    // without 0 and 2, positions 1, 3 and 4 remain. Index 9 is beyond the 5 frames and is skipped.
    const auto keys = chunk->frameKeyList();
    installTimelineDialogs({{},
                            [](QWidget*, const std::shared_ptr<Chunk>&, std::set<std::size_t>& i) {
                                i = {0, 2, 9};  // frames 1 and 3; 10 does not exist
                                return true;
                            },
                            {}});
    TimelinePane pane;
    pane.removeFramesAction()->trigger();
    EXPECT_EQ(chunk->frameKeyList(), (std::vector<EntityKey>{keys[1], keys[3], keys[4]}));
}

TEST_F(Timeline, ABurstOfNotificationsGivesOneRefresh) {
    addFrames(2);
    TimelinePane pane;
    // Any refresh still pending from construction runs here and is not counted with the burst.
    drainEvents();
    const int before = pane.refreshCount();
    for (int i = 0; i < 1000; ++i) {
        Q_EMIT scene->chunkModified(chunk.get(), 64);
    }
    drainEvents();
    // The first signal schedules the refresh and the other 999 find it pending.
    EXPECT_EQ(pane.refreshCount(), before + 1);
}

TEST_F(Timeline, AddFramesAsksForPhotosAndShowsTheNewFrame) {
    for (int i = 0; i < 3; ++i) {
        chunk->addCamera();
    }
    drainEvents();
    QTemporaryDir photos;
    ASSERT_TRUE(photos.isValid());
    std::vector<std::string> files;
    // Deliberately out of alphabetical order, to show below that the photos are not assigned in
    // the order the chooser returned them.
    for (const char* name : {"c.jpg", "a.jpg", "b.jpg"}) {
        files.push_back(photos.filePath(name).toStdString());
        ASSERT_TRUE(testing::writeTestJpeg(files.back(), 16, 12));
    }
    std::vector<std::string> titles;
    // SetUp left the addFrames procedure empty, so the pane uses the built-in addFrames, which
    // gets its files from this chooser. The previous chooser is put back before the assertions on
    // the result, since this lambda refers to locals of the test.
    const PhotoFileChooser previousChooser = installPhotoFileChooser([&](const std::string& t) {
        titles.push_back(t);
        return files;
    });
    TimelinePane pane;
    pane.show();
    auto* button = qobject_cast<QToolButton*>(
        pane.findChild<QToolBar*>()->widgetForAction(pane.addFramesAction()));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    (void)installPhotoFileChooser(previousChooser);
    EXPECT_EQ(titles, (std::vector<std::string>{"Add Frames"}));
    ASSERT_EQ(chunk->frameCount(), 2u);
    const auto cameras = chunk->cameras();
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        // The new frame's cameras are looked up by the keys of the chunk's cameras, so each photo
        // is checked against its own camera.
        const auto photo = chunk->frameAt(1)->cameraByKey(cameras[i]->key)->photo(0);
        ASSERT_TRUE(photo);
        // Camera 0 has a.jpg, camera 1 b.jpg and camera 2 c.jpg.
        EXPECT_EQ(photo->label(), std::string(1, static_cast<char>('a' + i)) + ".jpg");
    }
    drainEvents();
    EXPECT_EQ(pane.frameSlider()->maximum(), 1);
    // Adding a frame extends the range but leaves the first frame current.
    EXPECT_EQ(pane.frameLabel()->text(), "Frame: 1/2");
}

}  // namespace timeline_pane_test
}  // namespace orb
