#pragma once

// The Generate Contours dialog: the source raster (the DEM, or the orthomosaic through the
// chunk's raster transform), the lowest and highest contour value, the interval and whether the
// lines are simplified. It reads its starting values from the command's TaskBuildContours when
// shown and writes them back on OK; choosing a source proposes that source's value range (the
// DEM's, or the range of the raster transform's palette stops) and names the DEM's unit in the
// labels. Numbers are locale-independent decimal text shown with 6 significant digits.
//
// Refusals (a message, nothing written, the dialog stays open): an interval that is not a finite
// number above 0 ("Interval must be a number above 0") and a bound that is not a finite number
// ("Invalid value range"); the task would refuse them only when the run starts.
//
// Borrows: the task and the chunk (may be null: no source is offered). Threads: the interface
// thread.

#include <QDialog>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace orb {

class Chunk;
class TaskBuildContours;

class BuildContoursDialog : public QDialog {
    Q_OBJECT
  public:
    explicit BuildContoursDialog(QWidget* parent);

    TaskBuildContours* task = nullptr;  // set before exec()
    std::shared_ptr<Chunk> chunk;       // set before exec(); may be null

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void onSourceDataChanged();

  private:
    QComboBox* comboSourceData_;
    QLabel* labelMinValue_;
    QLabel* labelMaxValue_;
    QLabel* labelInterval_;
    QLineEdit* editMinValue_;
    QLineEdit* editMaxValue_;
    QLineEdit* editInterval_;
    QCheckBox* checkSimplifyContours_;
};

}  // namespace orb
