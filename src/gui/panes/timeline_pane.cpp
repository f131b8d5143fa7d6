/*
 * Shows the active chunk's frames in a dock pane and plays them. The slider and the playback ticks
 * both write to the chunk through setCurrentFrame; Scene signals bring changes back by way of
 * scheduleUpdate, which defers to updateControls, where the slider, label and enabled states are
 * all set. The chunk is looked up afresh in each handler, so none is kept between events. Playback
 * state is playing_ plus either a Qt timer id or the installed tick source, and onPlay and onStop
 * change them together.
 */
#include "gui/panes/timeline_pane.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <QTimerEvent>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

#include "commands/framework/photo_adding.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/log.h"
#include "gui/models/icon_set.h"
#include "gui/models/scene.h"

namespace orb {

namespace {

// One shared instance for all panes, built on first use. A procedure installed later reaches panes
// that already exist, because they look here at the moment an action runs.
TimelineDialogs& timelineDialogs() {
    static TimelineDialogs dialogs;
    return dialogs;
}

// The stored rate; anything but a positive finite number (a hand-edited 0 included) gives the
// default, so the interval never divides by zero.
float storedFrameRate() {
    // NaN also fails this comparison and so gives the default.
    const float rate = setting::kTimelineFrameRate.value();
    return rate > 0 ? rate : TimelinePane::kDefaultFrameRate;
}

}  // namespace

TimelineDialogs installTimelineDialogs(TimelineDialogs dialogs) {
    // After the swap the parameter holds the former procedures, so a caller can keep the result
    // and install it again later to restore them.
    std::swap(timelineDialogs(), dialogs);
    return dialogs;
}

int TimelinePane::intervalFor(float rate) {
    if (!std::isfinite(rate) || rate <= 0) {
        rate = kDefaultFrameRate;
    }
    // The fraction is dropped: rate 3 gives 333.33 and so 333 ms, while rate 2000 gives 0.5 and is
    // raised to 1 ms.
    const float interval = 1000.0f / rate;
    // Above 1000 frames per second a zero interval would fire on every pass of the event loop.
    return interval < 1.0f ? 1 : static_cast<int>(interval);
}

TimelinePane::TimelinePane(QWidget* parent, Qt::WindowFlags flags) : QDockWidget(parent, flags) {
    auto* outer = new QVBoxLayout;
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    toolbar_ = new QToolBar(QStringLiteral("Actions"));
    outer->addWidget(toolbar_);
    auto* inner = new QVBoxLayout;
    inner->setContentsMargins(5, 0, 5, 0);
    inner->addSpacing(10);
    frameSlider_ = new QScrollBar(Qt::Horizontal);
    inner->addWidget(frameSlider_);
    inner->addSpacing(10);
    frameLabel_ = new QLabel;
    inner->addWidget(frameLabel_);
    inner->addStretch();
    outer->addLayout(inner);
    auto* body = new QWidget;
    body->setLayout(outer);
    // The layouts and widgets were made without parents; setLayout hands them to body, and
    // setWidget hands body to the dock, which then deletes them all.
    setWidget(body);

    addFramesAction_ = new QAction(modelIcon("time_add.png"), QString(), toolbar_);
    removeFramesAction_ = new QAction(modelIcon("time_delete.png"), QString(), toolbar_);
    playAction_ = new QAction(modelIcon("control_play.png"), QString(), toolbar_);
    stopAction_ = new QAction(modelIcon("control_stop.png"), QString(), toolbar_);
    settingsAction_ = new QAction(modelIcon("settings.png"), QString(), toolbar_);
    toolbar_->addAction(addFramesAction_);
    toolbar_->addAction(removeFramesAction_);
    toolbar_->addSeparator();
    toolbar_->addAction(playAction_);
    toolbar_->addAction(stopAction_);
    toolbar_->addSeparator();
    toolbar_->addAction(settingsAction_);

    connect(addFramesAction_, &QAction::triggered, this, &TimelinePane::onAddFrames);
    connect(removeFramesAction_, &QAction::triggered, this, &TimelinePane::onRemoveFrames);
    connect(playAction_, &QAction::triggered, this, &TimelinePane::onPlay);
    connect(stopAction_, &QAction::triggered, this, &TimelinePane::onStop);
    connect(settingsAction_, &QAction::triggered, this, &TimelinePane::onSettings);
    frameRate_ = storedFrameRate();

    connect(frameSlider_, &QScrollBar::valueChanged, this, &TimelinePane::onSliderChanged);
    if (Scene* scene = Scene::instance()) {
        connect(scene, &Scene::chunkModified, this, &TimelinePane::scheduleUpdate);
        connect(scene, &Scene::workspaceLoaded, this, &TimelinePane::scheduleUpdate);
        connect(scene, &Scene::workspaceModified, this, &TimelinePane::scheduleUpdate);
    }
    // Must come last: it sets texts on every action and ends in updateControls, which uses the
    // slider, the label and the actions created above.
    retranslate();
}

TimelinePane::~TimelinePane() = default;

void TimelinePane::retranslate() {
    setWindowTitle(tr("Timeline"));
    toggleViewAction()->setStatusTip(tr("Show or hide Timeline pane"));
    addFramesAction_->setText(tr("Add Frames"));
    addFramesAction_->setStatusTip(tr("Load additional frames"));
    removeFramesAction_->setText(tr("Remove Frames"));
    removeFramesAction_->setStatusTip(tr("Remove frames"));
    playAction_->setText(tr("Play"));
    playAction_->setStatusTip(tr("Play"));
    stopAction_->setText(tr("Stop"));
    stopAction_->setStatusTip(tr("Stop"));
    settingsAction_->setText(tr("Settings"));
    settingsAction_->setStatusTip(tr("Change timeline settings"));
    // The label's "Frame:" is translated too, and it is written only in updateControls.
    updateControls();
}

void TimelinePane::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QDockWidget::changeEvent(event);
}

std::shared_ptr<Chunk> TimelinePane::activeChunk() const {
    Scene* scene = Scene::instance();
    if (!scene) {
        return nullptr;
    }
    // A failure to get the chunk is logged and treated as having none, so callers test only for
    // null and no std::exception escapes from here into Qt's event handling.
    try {
        return scene->activeChunk();
    } catch (const std::exception& e) {
        logErr() << "Error: " << e.what() << std::endl;
        return nullptr;
    }
}

void TimelinePane::scheduleUpdate() {
    if (updatePending_) {
        return;
    }
    updatePending_ = true;
    // Passing this as the context object drops the call if the pane is destroyed before the event
    // loop gets to it.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the update, so a notification raised while the controls are being set
        // schedules another refresh and is not lost.
        updatePending_ = false;
        updateControls();
    });
}

void TimelinePane::updateControls() {
    ++refreshCount_;
    const std::shared_ptr<Chunk> chunk = activeChunk();
    const std::size_t frames = chunk ? chunk->frameCount() : 0;
    if (chunk) {
        // Read before the range changes. Narrowing the range can clamp the slider, and that emits
        // valueChanged, which onSliderChanged writes to the chunk. With the slider at 4 and a new
        // chunk of 3 frames at index 0, setRange moves the slider to 2 and stores 2; setValue(0)
        // below then puts index 0 back.
        const std::size_t current = chunk->currentFrameIndex();
        // The test for zero keeps the unsigned frames - 1 from wrapping round on a chunk without
        // frames.
        frameSlider_->setRange(0, frames == 0 ? 0 : int(frames - 1));
        frameSlider_->setValue(int(current));
        frameSlider_->setEnabled(true);
        frameLabel_->setText(tr("Frame:") + QStringLiteral(" %1/%2").arg(current + 1).arg(frames));
    } else {
        frameSlider_->setRange(0, 0);
        frameSlider_->setValue(0);
        frameSlider_->setEnabled(false);
        frameLabel_->clear();
    }
    const bool several = frames >= 2;
    addFramesAction_->setEnabled(chunk && chunk->cameraCount() > 0);
    removeFramesAction_->setEnabled(several);
    playAction_->setEnabled(several && !playing_);
    // Enabled whenever playback runs, even on a chunk that cannot be played: it must end.
    stopAction_->setEnabled(playing_);
}

void TimelinePane::onSliderChanged() {
    const std::shared_ptr<Chunk> chunk = activeChunk();
    const int value = frameSlider_->value();
    // The slider's range is refreshed later than the chunk changes, so its value may be past the
    // end of the chunk active now; such a value is ignored.
    if (chunk && value >= 0 && std::size_t(value) < chunk->frameCount()) {
        chunk->setCurrentFrame(std::size_t(value));
    }
}

void TimelinePane::timerEvent(QTimerEvent* event) {
    // Timers that are not the playback timer go to the base class. With an installed tick source
    // timerId_ stays 0, and ticks reach step directly.
    if (event->timerId() != timerId_ || !playing_) {
        QDockWidget::timerEvent(event);
        return;
    }
    step();
}

void TimelinePane::step() {
    // An installed tick source may still hold the step after Stop; a late call then changes
    // nothing.
    if (!playing_) {
        return;
    }
    const std::shared_ptr<Chunk> chunk = activeChunk();
    if (!chunk || chunk->frameCount() == 0) {
        return;  // no frame to show: index 0 of an empty list would be stored
    }
    const std::size_t next = chunk->currentFrameIndex() + 1;
    // With 3 frames, index 1 goes to 2, and index 2 goes to 0 because 3 is out of range. A single
    // frame stays at 0.
    chunk->setCurrentFrame(next < chunk->frameCount() ? next : 0);
}

void TimelinePane::onPlay() {
    // A second start would overwrite timerId_, and the first timer could no longer be stopped.
    if (playing_) {
        return;
    }
    // Set before the ticks start, so a source that calls the step immediately is not turned away
    // by step.
    playing_ = true;
    if (ticks_.start) {
        ticks_.start(intervalFor(frameRate_), [this] { step(); });
    } else {
        timerId_ = startTimer(intervalFor(frameRate_));
    }
    updateControls();
}

void TimelinePane::onStop() {
    // Zero means no Qt timer is running. This makes a Stop without a Play harmless, as does the
    // test of playing_ for the installed source.
    if (timerId_ != 0) {
        killTimer(timerId_);
        timerId_ = 0;
    }
    if (playing_ && ticks_.stop) {
        ticks_.stop();
    }
    playing_ = false;
    updateControls();
}

void TimelinePane::onAddFrames() {
    const std::shared_ptr<Chunk> chunk = activeChunk();
    if (!chunk) {
        return;
    }
    // An installed procedure replaces the built-in addFrames below; the two never both run.
    if (timelineDialogs().addFrames) {
        timelineDialogs().addFrames(this, chunk);
        return;
    }
    (void)addFrames(chunk);  // the outcome was shown; the pane follows the chunk's notification
}

void TimelinePane::onRemoveFrames() {
    const std::shared_ptr<Chunk> chunk = activeChunk();
    std::set<std::size_t> indices;
    if (!chunk || !timelineDialogs().chooseFramesToRemove ||
        !timelineDialogs().chooseFramesToRemove(this, chunk, indices)) {
        return;
    }
    // Indices are turned into keys before anything is removed, since removing a frame would shift
    // the indices after it. Indices past the end and null frames are skipped, and if no key
    // remains the chunk is not touched.
    KeySet keys;
    for (const std::size_t index : indices) {
        if (index < chunk->frameCount()) {
            if (const auto frame = chunk->frameAt(index)) {
                keys.insert(frame->key);
            }
        }
    }
    if (!keys.empty()) {
        chunk->removeFrames(keys);
    }
}

void TimelinePane::onSettings() {
    // The dialog edits a copy, so a cancelled or unusable answer leaves both the pane's rate and
    // the stored setting as they were.
    float rate = frameRate_;
    if (!timelineDialogs().editFrameRate || !timelineDialogs().editFrameRate(this, rate) ||
        !std::isfinite(rate) || rate <= 0) {
        return;
    }
    frameRate_ = rate;
    setting::kTimelineFrameRate.setValue(rate);
    // A running timer keeps the interval it was started with, so playback is restarted to pick up
    // the new rate. The current frame is not changed by this.
    if (playing_) {
        onStop();
        onPlay();
    }
    updateControls();
}

}  // namespace orb
