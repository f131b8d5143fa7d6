#pragma once

// The Duplicate Chunk dialog: which components to copy with the chunk (depth maps, dense cloud,
// model, DEM, orthomosaic, tiled model; offered only when some frame holds one) and which
// frames. The task takes frame keys; an empty set copies every frame.
//
// OK writes the six copy flags and the task's frame keys; Cancel changes nothing. A custom frame
// range that selects no frame is refused with a message ("No frames in the custom range"): left
// empty it would copy every frame.
//
// Borrows: the task and the chunk (may be null). Threads: the interface thread.

#include <QDialog>
#include <memory>

class QCheckBox;

namespace orb {

class Chunk;
class TaskDuplicateChunk;
struct FrameRangeGroup;

class DuplicateChunkDialog : public QDialog {
    Q_OBJECT
  public:
    explicit DuplicateChunkDialog(QWidget* parent);
    ~DuplicateChunkDialog() override;

    std::shared_ptr<Chunk> chunk;        // set before exec(); may be null
    TaskDuplicateChunk* task = nullptr;  // set before exec()

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QCheckBox* checkDepthMaps_;
    QCheckBox* checkDenseCloud_;
    QCheckBox* checkModel_;
    QCheckBox* checkElevation_;
    QCheckBox* checkOrthomosaic_;
    QCheckBox* checkTiledModel_;
    std::unique_ptr<FrameRangeGroup> frameGroup_;
};

}  // namespace orb
