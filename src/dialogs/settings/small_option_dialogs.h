#pragma once

// Six small modal dialogs that collect the few values of one operation each:
//
//   SmoothModelDialog       smoothing passes (the task's npasses, 1 to 100) and frames
//   SplitChunkDialog        the frame range a split keeps (frameStart, frameEnd)
//   ThinPointsDialog        the tie point limit per image
//   TimelineSettingsDialog  the timeline's playback rate, frames per second
//   TrackMarkersDialog      the frame range of marker tracking (the task's frame_start/end)
//   UndistortPhotosDialog   the calibration options, cameras, frames and file-name template of
//                           writing undistorted photos
//
// Each fills its controls from its public members when shown and writes them back when
// accepted; none reads or writes settings (the openers do). Frame numbers are shown 1-based
// and stored 0-based. Typed numbers are read whole (dialogs/progress/typed_number.h): a frame
// number must be a whole number from 1 to 2^31 - 1, the tie point limit one from 0, the frame
// rate a number above 0; anything else is refused on OK with a warning naming the field and the
// text, and nothing changes (the operation that runs afterwards checks the frames against the
// chunk). Frame sets come from the
// "Frames" box (all, the current frame, or a typed list such as "1,3-5" read against the
// chunk's frame count); a chunk of one frame hides the box.
//
// Frame rate mapping of TimelineSettingsDialog: slider positions -8 to 0 are the rates 0.1 to
// 0.9, positions 1 to 100 the rates 1 to 100; a typed rate moves the slider (at or above 1 its
// integer part, between 0 and 1 its tenths less 9, otherwise position 1; clamped to -8..100)
// without rewriting the text (text that is no rate leaves it), and accepting takes the slider's
// rate.
//
// Owns: its controls. Borrows: task and chunk pointers, which the opener keeps alive for the
// dialog's run. Threads: interface thread only. Fails: a refused entry keeps the dialog open.

#include <QDialog>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;
class QSlider;
class QSpinBox;

namespace orb {

class Chunk;
class TaskSmoothModel;
class TaskTrackMarkers;
class TaskUndistortPhotos;
struct FrameRangeGroup;

class SmoothModelDialog : public QDialog {
    Q_OBJECT

  public:
    explicit SmoothModelDialog(QWidget* parent = nullptr);
    ~SmoothModelDialog() override;

    TaskSmoothModel* task = nullptr;  // not owned
    Chunk* chunk = nullptr;           // not owned
    std::set<std::size_t> frames;     // result: 0-based frame indices

    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QSpinBox* spinSmoothPasses_ = nullptr;
    std::unique_ptr<FrameRangeGroup> frameChoice_;
};

// The form of SplitChunkDialog and TrackMarkersDialog.
class FrameRangeDialog : public QDialog {
    Q_OBJECT

  public:
    FrameRangeDialog(QWidget* parent, const char* objectName, const char* title);

  public Q_SLOTS:
    // Does nothing; kept for the form's slot list.
    void updateControls();

  protected:
    // The typed frame numbers less 1, or false after a warning naming the field and its text.
    [[nodiscard]] bool readFrames(std::int32_t& start, std::int32_t& end);

    // The last frame number the edits take: its index fits a task's 32-bit frame.
    static constexpr long long kLastFrameNumber = 2147483647;

    QLineEdit* editFrameStart_ = nullptr;
    QLineEdit* editFrameEnd_ = nullptr;
};

class SplitChunkDialog : public FrameRangeDialog {
    Q_OBJECT

  public:
    explicit SplitChunkDialog(QWidget* parent = nullptr);

    std::int64_t frameStart = 0;  // 0-based, first frame kept
    std::int64_t frameEnd = 0;    // 0-based, last frame kept
    Chunk* chunk = nullptr;       // not consulted

    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;
};

class TrackMarkersDialog : public FrameRangeDialog {
    Q_OBJECT

  public:
    explicit TrackMarkersDialog(QWidget* parent = nullptr);

    TaskTrackMarkers* task = nullptr;  // not owned
    Chunk* chunk = nullptr;            // not consulted

    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;
};

class ThinPointsDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ThinPointsDialog(QWidget* parent = nullptr);

    int tiepointLimit = 0;

    void accept() override;

  public Q_SLOTS:
    // Lays the form out again at its current width and its least height.
    void resizeToContents();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QLineEdit* editTiepointLimit_ = nullptr;
};

class TimelineSettingsDialog : public QDialog {
    Q_OBJECT

  public:
    explicit TimelineSettingsDialog(QWidget* parent = nullptr);

    float frameRate = 10.0f;  // frames per second

    // The rate of a slider position, and the position of a typed rate (see above).
    static float rateOfPosition(int position);
    static int positionOfRate(float rate);

    void accept() override;

  public Q_SLOTS:
    void updateFrameRatePosition();
    void updateFrameRateText();
    // Does nothing; kept for the form's slot list.
    void updateControls();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QSlider* sliderFrameRate_ = nullptr;
    QLineEdit* editFrameRate_ = nullptr;
};

class UndistortPhotosDialog : public QDialog {
    Q_OBJECT

  public:
    explicit UndistortPhotosDialog(QWidget* parent = nullptr);
    ~UndistortPhotosDialog() override;

    TaskUndistortPhotos* task = nullptr;  // not owned
    Chunk* chunk = nullptr;               // not owned
    bool currentPhotoAvailable = false;
    bool selectionAvailable = false;
    std::set<std::size_t> frames;  // result: 0-based frame indices
    std::string filenameTemplate;  // UTF-8
    int cameraMode = 2;            // result: 0 current photo, 1 selected, 2 all, 3 workspace

    void accept() override;

  public Q_SLOTS:
    // The template is editable unless "Current photo" is chosen (one file is asked for then).
    void updateControls();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QCheckBox* checkDistortions_ = nullptr;
    QCheckBox* checkFixPrincipalPoint_ = nullptr;
    QCheckBox* checkSquarePixels_ = nullptr;
    QLineEdit* editTemplate_ = nullptr;
    QRadioButton* radioCamerasAll_ = nullptr;
    QRadioButton* radioCamerasWorkspace_ = nullptr;
    QRadioButton* radioCamerasSelection_ = nullptr;
    QRadioButton* radioCamerasCurrent_ = nullptr;
    std::unique_ptr<FrameRangeGroup> frameChoice_;
};

// Runs TimelineSettingsDialog over `parent` for `rate` (frames per second); on OK the slider's
// rate replaces it and the result is true. The form of the timeline pane's editFrameRate.
bool editTimelineFrameRate(QWidget* parent, float& rate);

}  // namespace orb
