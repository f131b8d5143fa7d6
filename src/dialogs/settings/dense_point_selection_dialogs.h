#pragma once

// The dialogs of selecting dense cloud points, both writing straight into the command's
// TaskSelectDensePoints:
//
//   SelectPointsColorDialog  the reference colour (the task's `color`, red in bits 0-7, green
//                            8-15, blue 16-23; written at once when a colour is picked), the
//                            tolerance 0 to 100 and the compared channels (bits 1 red, 2 green,
//                            4 blue, 16 hue, 32 saturation, 64 value; bit 8 is never set here)
//   SelectPointsMasksDialog  the edge softness 0 to 10 and the cameras whose masks are used:
//                            the current frame's cameras with a photo are listed; those with a
//                            mask and an alignment can be checked (with an empty `cameras` set
//                            every such camera starts checked), the others are listed disabled
//
// The line edits beside the sliders only show the slider's value. The command loads and stores
// the settings around the dialog.
//
// Owns: its controls. Borrows: task and chunk, which the command keeps alive for the dialog's
// run. Threads: interface thread only. Fails: never; a cancelled colour picker changes nothing.

#include <QDialog>
#include <QIcon>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTreeWidget;

namespace orb {

class Chunk;
class ColorEdit;
class TaskSelectDensePoints;

class SelectPointsColorDialog : public QDialog {
    Q_OBJECT

  public:
    explicit SelectPointsColorDialog(QWidget* parent = nullptr);

    TaskSelectDensePoints* task = nullptr;  // not owned
    Chunk* chunk = nullptr;                 // not read

    void accept() override;

  public Q_SLOTS:
    // Writes the slider's value into the edit beside it.
    void updateControls();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void onColorPicked();

    ColorEdit* colorEdit_ = nullptr;
    QSlider* sliderTolerance_ = nullptr;
    QLineEdit* editTolerance_ = nullptr;
    QCheckBox* channelBoxes_[6] = {};
};

class SelectPointsMasksDialog : public QDialog {
    Q_OBJECT

  public:
    explicit SelectPointsMasksDialog(QWidget* parent = nullptr);

    TaskSelectDensePoints* task = nullptr;  // not owned
    Chunk* chunk = nullptr;                 // not owned: its current frame's cameras are listed

    void accept() override;

  public Q_SLOTS:
    void updateControls();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QSlider* sliderSoftness_ = nullptr;
    QLineEdit* editSoftness_ = nullptr;
    QTreeWidget* treeCameras_ = nullptr;
    QIcon photoEnabled_;
    QIcon photoDisabled_;
};

}  // namespace orb
