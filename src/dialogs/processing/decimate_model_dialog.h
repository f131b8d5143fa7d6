#pragma once

// The Decimate Mesh dialog: the face count of the current frame's model (shown only) and the
// target face count, both in the user's locale with group separators, then the frames.
//
// OK writes the task's target face count and leaves the chosen 0-based frame indices in
// `frames`; Cancel changes nothing. Refusals (a message, nothing written, the dialog stays
// open): a target that is empty, 0 or past the largest count the settings keep (2^31 - 1)
// ("Invalid target face count"); a custom frame range that selects nothing.
//
// Borrows: the task and the chunk (may be null). Threads: the interface thread.

#include <QDialog>
#include <cstdint>
#include <memory>
#include <set>

class QLineEdit;

namespace orb {

class Chunk;
class TaskDecimateModel;
struct FrameRangeGroup;

class DecimateModelDialog : public QDialog {
    Q_OBJECT
  public:
    explicit DecimateModelDialog(QWidget* parent);
    ~DecimateModelDialog() override;

    TaskDecimateModel* task = nullptr;  // set before exec()
    std::shared_ptr<Chunk> chunk;       // set before exec(); may be null
    std::set<std::uint64_t> frames;     // after OK: the chosen 0-based frame indices

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QLineEdit* editFaceCount_;
    QLineEdit* editDecimateTarget_;
    std::unique_ptr<FrameRangeGroup> frameGroup_;
};

}  // namespace orb
