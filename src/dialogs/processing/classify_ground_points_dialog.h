#pragma once

// The Classify Ground Points dialog: the class of the points to examine ("Any class" or a LAS
// class 0 to 18), the maximum angle (a slider in half degrees, 0 to 45), the maximum distance
// and the cell size in metres, and the frames. The targets (ground, low points) are the
// command's.
//
// OK writes the task's source class, cell size, angle and distance and leaves the chosen 0-based
// frame indices in `frames`; Cancel changes nothing. Refusals (a message, nothing written, the
// dialog stays open): a distance that is no number, not finite or negative ("Invalid max
// distance"); a cell size that is no number, not finite or below kMinCellSize ("Invalid cell
// size"); a custom frame range that selects nothing.
//
// Borrows: the task and the chunk (may be null). Threads: the interface thread.

#include <QDialog>
#include <cstdint>
#include <memory>
#include <set>

class QComboBox;
class QLineEdit;
class QSlider;

namespace orb {

class Chunk;
class TaskClassifyGroundPoints;
struct FrameRangeGroup;

class ClassifyGroundPointsDialog : public QDialog {
    Q_OBJECT
  public:
    // The smallest cell the classification takes, in metres.
    static constexpr double kMinCellSize = 1e-6;

    explicit ClassifyGroundPointsDialog(QWidget* parent);
    ~ClassifyGroundPointsDialog() override;

    TaskClassifyGroundPoints* task = nullptr;  // set before exec()
    std::shared_ptr<Chunk> chunk;              // set before exec(); may be null
    std::set<std::uint64_t> frames;            // after OK: the chosen 0-based frame indices

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void updateControls();

  private:
    bool shown_ = false;
    QComboBox* comboFrom_;
    QComboBox* comboTo_;
    QSlider* sliderMaxAngle_;
    QLineEdit* editMaxAngle_;
    QLineEdit* editMaxDistance_;
    QLineEdit* editCellSize_;
    std::unique_ptr<FrameRangeGroup> frameGroup_;
};

}  // namespace orb
