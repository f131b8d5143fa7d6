#pragma once

// The Build Tiled Model dialog: the source (0 dense cloud, 1 mesh; only what the chunk's
// current frame holds is offered), the finest texture pixel in metres (the command's estimate
// is shown first), the tile edge in pixels (256 to 8192) and the frames.
//
// OK writes the task's source, pixel size and tile size and leaves the chosen 0-based frame
// indices in `frames`; Cancel changes nothing. Refusals (a message, nothing written, the dialog
// stays open): a pixel size that is no number, not finite or negative ("Invalid pixel size";
// 0 asks for the frame's own resolution); no source to build from ("No source data"); no tile size
// chosen ("Invalid tile size"); a custom frame range that selects nothing.
//
// Borrows: the task and the chunk (may be null). Threads: the interface thread.

#include <QDialog>
#include <cstdint>
#include <memory>
#include <set>

class QComboBox;
class QLineEdit;

namespace orb {

class Chunk;
class TaskBuildTiledModel;
struct FrameRangeGroup;

class BuildTiledModelDialog : public QDialog {
    Q_OBJECT
  public:
    explicit BuildTiledModelDialog(QWidget* parent);
    ~BuildTiledModelDialog() override;

    TaskBuildTiledModel* task = nullptr;  // set before exec()
    std::shared_ptr<Chunk> chunk;         // set before exec(); may be null
    std::set<std::uint64_t> frames;       // after OK: the chosen 0-based frame indices

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void resizeToContents();

    QComboBox* comboSourceData_;
    QLineEdit* editPixelSize_;
    QComboBox* comboTileSize_;
    std::unique_ptr<FrameRangeGroup> frameGroup_;
};

}  // namespace orb
