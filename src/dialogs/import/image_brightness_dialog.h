#pragma once

// ImageBrightnessDialog ("Image Brightness"): the chunk's image brightness factor (1 unchanged)
// edited as a percentage, with Ok, Cancel and Apply (Apply writes it into the chunk; Ok applies a
// pending edit first; Cancel drops only what was not applied) and "Estimate", which proposes the
// factor that brings the median mean intensity of the current frame's thumbnails to mid grey
// (0.5), rounded to two significant digits (roundToTwoDigits). Floating-point thumbnails count
// their mean divided by 0.36. Texts in the context "ImageBrightnessDialog".
//
// Borrows: `chunk`, which the caller keeps alive. Threads: estimateBrightness on the progress
// runner's worker thread (it writes only the caller's result); the rest on the interface thread.
// Fails: a failed or cancelled estimate is shown through the dialog seam's showFailure; no usable
// thumbnail (or a median of 0) shows "Can't estimate brightness". The value and the chunk then
// stay as they were.

#include <QDialog>

class QPushButton;

namespace orb {

class BrightnessSpinBox;
class Chunk;
class ProgressCallback;

class ImageBrightnessDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ImageBrightnessDialog(QWidget* parent = nullptr);
    ~ImageBrightnessDialog() override;

    // The estimate into `*result` (0: none possible). Fails: null_chunk, null_frame, aborted,
    // disk_io_error from the thumbnails.
    void estimateBrightness(double* result, const ProgressCallback& progress);

    Chunk* chunk = nullptr;

    BrightnessSpinBox* spinBrightness = nullptr;
    QPushButton* buttonEstimate = nullptr;
    QPushButton* applyButton = nullptr;

  protected Q_SLOTS:
    void apply();
    void onEstimate();
    void onValueChanged();

  protected:
    void showEvent(QShowEvent* event) override;
    void accept() override;
};

}  // namespace orb
