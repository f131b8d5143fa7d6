#pragma once

// MasterChannelDialog ("Set Master Channel"): the band that loading a multi-band chunk's photos
// selects (-1 the default, else a band index counted over a sensor's planes in plane order).
// runSetMasterChannel first collects the band names the chunk offers (analyzeBands: from the
// sensors; for cameras whose sensors name no bands, from the headers of at most 101 of their
// photos, sampled in bit-reversed order) behind the progress dialog; the dialog then lists
// "Default" and one "Channel n - names" entry per band. Ok, Cancel and Apply: Apply writes the
// choice into the chunk (Chunk::setMasterChannel); Ok applies a pending choice first. Texts in
// the context "MasterChannelDialog".
//
// Borrows: `chunk`, which the caller keeps alive. Threads: analyzeBands on the progress runner's
// worker thread (it writes only `bandNames`); everything else on the interface thread.
// Fails: runSetMasterChannel shows a failed or cancelled analysis through the dialog seam's
// showFailure and returns false; the caller then does not show the dialog.

#include <QDialog>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

class QComboBox;
class QPushButton;

namespace orb {

class Chunk;
class ProgressCallback;

// The visiting order of n positions: ascending by the position's 32 bits reversed.
std::vector<std::size_t> bitReversedOrder(std::size_t n);

class MasterChannelDialog : public QDialog {
    Q_OBJECT

  public:
    // Cameras examined at most (the 101st counted camera is the last).
    static constexpr int kMaxSampledCameras = 100;

    explicit MasterChannelDialog(QWidget* parent = nullptr);
    ~MasterChannelDialog() override;

    // The analysis behind the progress dialog; false (after showing why) when it failed.
    bool runSetMasterChannel();
    // Fills `bandNames`. Fails: null_chunk without a chunk, aborted when cancelled.
    void analyzeBands(const ProgressCallback& progress);

    Chunk* chunk = nullptr;
    std::vector<std::set<std::string>> bandNames;  // per band index, byte-wise ordered

    QComboBox* comboMasterChannel = nullptr;
    QPushButton* applyButton = nullptr;

  protected Q_SLOTS:
    void apply();
    void onIndexChanged();

  protected:
    void showEvent(QShowEvent* event) override;
    void accept() override;
};

}  // namespace orb
