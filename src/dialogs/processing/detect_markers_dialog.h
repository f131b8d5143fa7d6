#pragma once

// The Detect Markers dialog: the marker type (3, 5, 7: circular targets of 12, 16, 20 bits; 8
// cross and 9 circle, not coded), the tolerance 0 to 100 (a slider and the number beside it),
// light targets on a dark ground, odd-parity codes, and the frames, which the task takes as
// frame keys.
//
// OK writes the task's type, tolerance, the two options and the chosen frames' keys; Cancel
// changes nothing. Refusals (a message, nothing written, the dialog stays open): no marker type
// chosen ("Invalid marker type"); a tolerance text that is no whole number from 0 to 100, which
// the slider could not show ("Invalid tolerance"); a custom frame range that selects nothing.
//
// Borrows: the task and the chunk (may be null). Threads: the interface thread.

#include <QDialog>
#include <memory>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSlider;

namespace orb {

class Chunk;
class TaskDetectMarkers;
struct FrameRangeGroup;

class DetectMarkersDialog : public QDialog {
    Q_OBJECT
  public:
    explicit DetectMarkersDialog(QWidget* parent);
    ~DetectMarkersDialog() override;

    TaskDetectMarkers* task = nullptr;  // set before exec()
    std::shared_ptr<Chunk> chunk;       // set before exec(); may be null

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void updateControls();
    void updateToleranceText();
    void updateTolerancePosition();

  private:
    QComboBox* comboType_;
    QSlider* sliderTolerance_;
    QLineEdit* editTolerance_;
    QCheckBox* checkInverted_;
    QCheckBox* checkNoParity_;
    std::unique_ptr<FrameRangeGroup> frameGroup_;
};

}  // namespace orb
