#pragma once

// The Build Texture dialog: the two steps of a texture in one form, the atlas (mapping mode 1
// generic, 3 orthophoto, 2 adaptive orthophoto, 5 spherical, 4 single camera, 0 keep uv when a
// model has texture coordinates; the page count, generic mapping only; the camera of the single
// camera mapping, one of the chunk's aligned cameras) and the blending (3 mosaic, 0 average, 2
// max, 1 min, 4 disabled; the page size in pixels; colour correction; hole filling), then the
// frames.
//
// OK writes both tasks and leaves the chosen 0-based frame indices in `frames`; Cancel changes
// nothing. Refusals (a message, nothing written, the dialog stays open): a page size that is no
// whole number or outside 1..kMaxTextureSize ("Invalid texture size"); a custom frame range that
// selects nothing.
//
// Borrows: the tasks and the chunk (may be null). Threads: the interface thread.

#include <QDialog>
#include <cstdint>
#include <memory>
#include <set>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace orb {

class Chunk;
class TaskBuildTexture;
class TaskBuildUV;
struct FrameRangeGroup;

class BuildTextureDialog : public QDialog {
    Q_OBJECT
  public:
    // The largest page side the texture step builds.
    static constexpr int kMaxTextureSize = 32768;

    explicit BuildTextureDialog(QWidget* parent);
    ~BuildTextureDialog() override;

    std::shared_ptr<Chunk> chunk;             // set before exec(); may be null
    TaskBuildUV* uvTask = nullptr;            // set before exec()
    TaskBuildTexture* textureTask = nullptr;  // set before exec()
    bool modelHasUV = false;                  // some frame's model has texture coordinates
    std::set<std::uint64_t> frames;           // after OK: the chosen 0-based frame indices

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void resizeToContents();
    void updateControls();

  private:
    bool shown_ = false;
    QGroupBox* groupGeneral_;
    QGroupBox* groupAdvanced_;
    QComboBox* comboMappingMode_;
    QLabel* labelPhoto_;
    QComboBox* comboPhoto_;
    QLabel* labelBlendMode_;
    QComboBox* comboBlendMode_;
    QLineEdit* editTextureSize_;
    QSpinBox* spinTextureCount_;
    QCheckBox* checkColorCorrection_;
    QCheckBox* checkFillHoles_;
    std::unique_ptr<FrameRangeGroup> frameGroup_;
};

}  // namespace orb
