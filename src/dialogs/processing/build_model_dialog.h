#pragma once

// The Build Mesh dialog: the surface type (0 arbitrary, 1 height field), the source data (0 tie
// points, 1 dense cloud; offered only when the chunk holds a dense cloud), the face count (the
// presets 3 high, 2 medium, 1 low, each shown with the number of faces it stands for, or 0
// "Custom", a typed number with group separators), the interpolation ("Disabled" only for the
// dense cloud), the dense cloud's point classes and the frames.
//
// The point classes chosen with "Select..." go into the task at once (they survive a Cancel);
// everything else is written on OK, the chosen 0-based frame indices left in `frames`.
//
// Refusals (a message, nothing written, the dialog stays open): a custom face count that is no
// whole number (empty, negative) or is above kMaxFaceCount ("Invalid face count"; 0 is a number:
// no decimation); a custom frame range that selects nothing.
//
// Borrows: the task and the chunk (may be null). Threads: the interface thread.

#include <QDialog>
#include <array>
#include <cstdint>
#include <memory>
#include <set>

class QComboBox;
class QGroupBox;
class QPushButton;

namespace orb {

class Chunk;
class ElidedLabel;
class IntValidator;
class TaskBuildModel;
struct FrameRangeGroup;

class BuildModelDialog : public QDialog {
    Q_OBJECT
  public:
    // The largest custom face count: beyond it a mesh no longer fits the 32-bit face indices.
    static constexpr std::uint64_t kMaxFaceCount = 2000000000;

    explicit BuildModelDialog(QWidget* parent);
    ~BuildModelDialog() override;

    TaskBuildModel* task = nullptr;  // set before exec()
    std::shared_ptr<Chunk> chunk;    // set before exec(); may be null
    std::set<std::uint64_t> frames;  // after OK: the chosen 0-based frame indices
    // Faces of the low, medium and high presets for each source (0: not known, no number shown).
    std::array<std::uint64_t, 3> sparseFaceCounts{};
    std::array<std::uint64_t, 3> denseFaceCounts{};

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void resizeToContents();
    void updateControls();
    void onSelectClasses();
    void onFaceCountChanged();

  private:
    bool shown_ = false;
    QGroupBox* groupGeneral_;
    QGroupBox* groupAdvanced_;
    QComboBox* comboSurfaceType_;
    QComboBox* comboSourceData_;
    QComboBox* comboFaceCount_;
    QComboBox* comboInterpolation_;
    ElidedLabel* labelClasses_;
    QPushButton* buttonSelectClasses_;
    IntValidator* validator_;
    std::unique_ptr<FrameRangeGroup> frameGroup_;
};

}  // namespace orb
