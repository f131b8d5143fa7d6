#include "gui/panes/timeline_pane.h"

#include <QAction>
#include <QLabel>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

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

class Timeline : public testing::PanesFixture {
  protected:
    void SetUp() override {
        PanesFixture::SetUp();
        QSettings::setDefaultFormat(QSettings::IniFormat);
        testing::useScratchSettings();
        previous = installTimelineDialogs({});
    }
    void TearDown() override {
        installTimelineDialogs(previous);
        PanesFixture::TearDown();
    }
    void addFrames(std::size_t total) {
        while (chunk->frameCount() < total) {
            chunk->addFrame();
        }
        drainEvents();
    }
    // Records the current frame index each time it changes, until `count` changes were seen.
    std::vector<std::size_t> watchFrames(std::size_t count) {
        std::vector<std::size_t> seen;
        std::size_t last = chunk->currentFrameIndex();
        for (int i = 0; i < 3000 && seen.size() < count; ++i) {
            QTest::qWait(1);
            if (chunk->currentFrameIndex() != last) {
                last = chunk->currentFrameIndex();
                seen.push_back(last);
            }
        }
        return seen;
    }

    TimelineDialogs previous;
};

TEST(TimelineInterval, IsTheTruncatedPeriodOfTheRate) {
    const std::pair<float, int> cases[] = {{10, 100}, {3, 333},  {25, 40}, {1000, 1},
                                           {1001, 1}, {2000, 1}, {0, 100}, {-5, 100}};
    for (const auto& [rate, interval] : cases) {
        EXPECT_EQ(TimelinePane::intervalFor(rate), interval) << rate;
    }
}

TEST_F(Timeline, OneFrameOffersNoPlayback) {
    chunk->addCamera();
    drainEvents();
    TimelinePane pane;
    EXPECT_EQ(pane.frameSlider()->minimum(), 0);
    EXPECT_EQ(pane.frameSlider()->maximum(), 0);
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
    pane.show();
    EXPECT_EQ(pane.frameSlider()->maximum(), 3);
    QScrollBar* slider = pane.frameSlider();
    // A click on the right arrow steps one frame on; End goes to the last.
    QTest::mouseClick(slider, Qt::LeftButton, {},
                      QPoint(slider->width() - 3, slider->height() / 2));
    EXPECT_EQ(slider->value(), 1);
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
    QSettings().setValue("main/timeline_frame_rate", "50");
    drainEvents();
    TimelinePane pane;
    EXPECT_FLOAT_EQ(pane.frameRate(), 50);
    pane.playAction()->trigger();
    EXPECT_TRUE(pane.isPlaying());
    EXPECT_FALSE(pane.playAction()->isEnabled());
    EXPECT_TRUE(pane.stopAction()->isEnabled());
    EXPECT_EQ(watchFrames(4), (std::vector<std::size_t>{2, 0, 1, 2}));
    pane.stopAction()->trigger();
    EXPECT_FALSE(pane.isPlaying());
    const std::size_t stopped = chunk->currentFrameIndex();
    QTest::qWait(60);
    EXPECT_EQ(chunk->currentFrameIndex(), stopped);
    EXPECT_TRUE(pane.playAction()->isEnabled());
    EXPECT_FALSE(pane.stopAction()->isEnabled());
}

TEST_F(Timeline, AStoredRateOfZeroReadsAsTheDefault) {
    for (const char* stored : {"0", "-3", "nan", "junk"}) {
        QSettings().setValue("main/timeline_frame_rate", stored);
        TimelinePane pane;
        EXPECT_FLOAT_EQ(pane.frameRate(), 10) << stored;
    }
}

TEST_F(Timeline, ANewRateWhilePlayingTakesEffectAtOnce) {
    addFrames(2);
    installTimelineDialogs({{}, {}, [](QWidget*, float& rate) {
                                EXPECT_FLOAT_EQ(rate, 10);
                                rate = 0.5f;
                                return true;
                            }});
    TimelinePane pane;
    pane.playAction()->trigger();
    pane.settingsAction()->trigger();
    EXPECT_TRUE(pane.isPlaying());
    EXPECT_FLOAT_EQ(pane.frameRate(), 0.5f);
    EXPECT_EQ(QSettings().value("main/timeline_frame_rate").toString(), "0.5");
    // At half a frame per second nothing moves within a tenth of a second.
    const std::size_t before = chunk->currentFrameIndex();
    QTest::qWait(150);
    EXPECT_EQ(chunk->currentFrameIndex(), before);
}

TEST_F(Timeline, StopStaysAvailableOnAChunkThatCannotPlay) {
    addFrames(3);
    auto single = workspace->addChunk();
    drainEvents();
    TimelinePane pane;
    pane.playAction()->trigger();
    workspace->setActiveChunk(single);
    ASSERT_TRUE(waitUntil([&] { return pane.frameLabel()->text() == "Frame: 1/1"; }));
    EXPECT_FALSE(pane.playAction()->isEnabled());
    EXPECT_TRUE(pane.stopAction()->isEnabled()) << "playback must be stoppable";
    QTest::qWait(250);  // ticks keep the single frame current
    EXPECT_EQ(single->currentFrameIndex(), 0u);
    pane.stopAction()->trigger();
    EXPECT_FALSE(pane.isPlaying());
}

TEST_F(Timeline, RemovesTheChosenFrames) {
    addFrames(5);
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
    drainEvents();
    const int before = pane.refreshCount();
    for (int i = 0; i < 1000; ++i) {
        Q_EMIT scene->chunkModified(chunk.get(), 64);
    }
    drainEvents();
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
    for (const char* name : {"c.jpg", "a.jpg", "b.jpg"}) {
        files.push_back(photos.filePath(name).toStdString());
        ASSERT_TRUE(testing::writeTestJpeg(files.back(), 16, 12));
    }
    std::vector<std::string> titles;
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
        const auto photo = chunk->frameAt(1)->cameraByKey(cameras[i]->key)->photo(0);
        ASSERT_TRUE(photo);
        EXPECT_EQ(photo->label(), std::string(1, static_cast<char>('a' + i)) + ".jpg");
    }
    drainEvents();
    EXPECT_EQ(pane.frameSlider()->maximum(), 1);
    EXPECT_EQ(pane.frameLabel()->text(), "Frame: 1/2");
}

}  // namespace timeline_pane_test
}  // namespace orb
