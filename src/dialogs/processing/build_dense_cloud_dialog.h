#pragma once

// The Build Dense Cloud dialog: the depth map quality (downscale 1, 2, 4, 8, 16), the depth
// filtering (3 disabled, 0 mild, 1 moderate, 2 aggressive), the reuse of depth maps and the
// frames. It opens on the pair the chunk's first frame with depth maps was built with (the
// metadata "depth/depth_downscale" and "depth/depth_filter_mode"), and offers "Reuse depth
// maps" only while the chosen pair equals that of some frame's depth maps. The frames' pairs are
// read once when the dialog opens, not at each change of a box.
//
// OK writes the task's downscale, filterMode and reuseDepth and leaves the chosen 0-based frame
// indices in `frames`; Cancel changes nothing. A custom frame range that selects nothing is
// refused with a message (the dialog stays open).
//
// Borrows: the task and the chunk (may be null). Threads: the interface thread.

#include <QDialog>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;

namespace orb {

class Chunk;
class TaskBuildDenseCloud;
struct FrameRangeGroup;

class BuildDenseCloudDialog : public QDialog {
    Q_OBJECT
  public:
    explicit BuildDenseCloudDialog(QWidget* parent);
    ~BuildDenseCloudDialog() override;

    TaskBuildDenseCloud* task = nullptr;  // set before exec()
    std::shared_ptr<Chunk> chunk;         // set before exec(); may be null
    std::set<std::uint64_t> frames;       // after OK: the chosen 0-based frame indices

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void resizeToContents();
    void updateControls();

  private:
    bool shown_ = false;
    // (downscale, filter mode) of each frame's depth maps, in frame order; a key that is
    // absent reads as 0.
    std::vector<std::pair<int, int>> depthPairs_;
    QGroupBox* groupGeneral_;
    QGroupBox* groupAdvanced_;
    QComboBox* comboQuality_;
    QComboBox* comboFilterMode_;
    QCheckBox* checkReuseDepth_;
    std::unique_ptr<FrameRangeGroup> frameGroup_;
};

}  // namespace orb
