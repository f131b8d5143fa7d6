#pragma once

// TimelinePane: the dock pane for chunks with several frames. A slider chooses the current frame
// of the active chunk, a label reads "Frame: c/n" (c counted from 1), and the toolbar adds and
// removes frames, plays the frames one after the other at the rate of the setting
// kTimelineFrameRate (pane_settings.h: frames per second, default 10) and stops, and opens the
// playback settings. The pane only sets the current frame (Chunk::setCurrentFrame) and follows it
// through the Scene's notifications.
//
// Refreshes: the Scene's chunk and workspace signals only schedule one refresh (a zero-delay
// timer), so a burst of notifications costs one update of the controls.
//
// Playback: a Qt timer of the pane with the interval 1000 / rate milliseconds (truncated; at
// least 1 ms), or the ticks a test installs (setTicks) and gives itself. It moves whichever chunk
// is active at each tick, looping from the last frame to the first; a chunk without frames is left
// alone. Stop stays enabled while playing, whatever the active chunk, so playback can always be
// ended. A stored rate that is not a positive finite number reads as 10.
//
// The add-frames procedure and the two dialogs (frames to remove, playback rate) belong to
// libraries above this one and plug in through installTimelineDialogs; without them the actions
// do nothing.
//
// Owns: its widgets, actions and timer. Threads: interface thread only. Fails: never; actions
// without an active chunk do nothing.

#include <QDockWidget>

#include <functional>
#include <memory>
#include <set>

#include "gui/panes/pane_settings.h"

class QLabel;
class QScrollBar;
class QToolBar;
class QAction;

namespace orb {

class Chunk;

// The procedures the pane hands on. Each may be empty.
struct TimelineDialogs {
    // Adds frames to the chunk (the add-frames dialog and the loading of their photos). Empty:
    // the command framework's addFrames (photo_adding.h), its files from the photo file chooser.
    std::function<void(QWidget* parent, const std::shared_ptr<Chunk>& chunk)> addFrames;
    // Asks which frames to remove (indices into the chunk's frames); false when cancelled.
    std::function<bool(QWidget* parent, const std::shared_ptr<Chunk>& chunk,
                       std::set<std::size_t>& indices)>
        chooseFramesToRemove;
    // Asks for the playback rate (frames per second, positive); false when cancelled.
    std::function<bool(QWidget* parent, float& rate)> editFrameRate;
};
// Installs the procedures for every pane; returns the ones replaced.
TimelineDialogs installTimelineDialogs(TimelineDialogs dialogs);

class TimelinePane : public QDockWidget {
    Q_OBJECT

  public:
    static constexpr float kDefaultFrameRate = setting::kTimelineFrameRate.defaultValue();

    explicit TimelinePane(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~TimelinePane() override;

    // The playback rate and state.
    float frameRate() const { return frameRate_; }
    bool isPlaying() const { return playing_; }
    // The interval of the playback timer for a rate, in milliseconds (at least 1).
    static int intervalFor(float rate);

    // Where playback's ticks come from: `start` at Play, with the interval (intervalFor) and the
    // step each tick takes, and `stop` at Stop. Empty parts: the pane's own Qt timer. Set before
    // playback starts.
    struct Ticks {
        std::function<void(int intervalMs, std::function<void()> step)> start;
        std::function<void()> stop;
    };
    void setTicks(Ticks ticks) { ticks_ = std::move(ticks); }

    // The pane's parts, for the main window and tests.
    QScrollBar* frameSlider() const { return frameSlider_; }
    QLabel* frameLabel() const { return frameLabel_; }
    QAction* addFramesAction() const { return addFramesAction_; }
    QAction* removeFramesAction() const { return removeFramesAction_; }
    QAction* playAction() const { return playAction_; }
    QAction* stopAction() const { return stopAction_; }
    QAction* settingsAction() const { return settingsAction_; }
    // How many times the controls were brought up to date (diagnostics: bursts coalesce).
    int refreshCount() const { return refreshCount_; }

  protected:
    void timerEvent(QTimerEvent* event) override;
    void changeEvent(QEvent* event) override;

  private Q_SLOTS:
    void scheduleUpdate();
    void updateControls();
    void onSliderChanged();
    void onAddFrames();
    void onRemoveFrames();
    void onPlay();
    void onStop();
    void onSettings();

  private:
    void retranslate();
    std::shared_ptr<Chunk> activeChunk() const;
    void step();  // one tick of playback

    QScrollBar* frameSlider_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QLabel* frameLabel_ = nullptr;
    QAction* addFramesAction_ = nullptr;
    QAction* removeFramesAction_ = nullptr;
    QAction* playAction_ = nullptr;
    QAction* stopAction_ = nullptr;
    QAction* settingsAction_ = nullptr;
    float frameRate_ = kDefaultFrameRate;
    bool playing_ = false;
    int timerId_ = 0;
    Ticks ticks_;
    bool updatePending_ = false;
    int refreshCount_ = 0;
};

}  // namespace orb
