#pragma once

// CaptureViewDialog: saves a picture of the 3D model view to an image file (JPEG, PNG, TIFF or
// BMP, chosen by the file name's extension). The user names the file, sets the picture's size
// in pixels (optionally keeping the width-to-height ratio) and chooses a transparent background
// and whether the view's labels are captured (then the view is taken at its window size). The
// dialog does the whole job in accept: the view renders the picture, which is written under a
// temporary name and renamed into place. Browse (and OK without a file) asks through the
// program's save dialog (askOutputPlace, export_dialogs.h): no caption, folder key "export", the
// filters "JPEG (*.jpg *.jpeg)", "PNG (*.png)", "TIFF (*.tif *.tiff)" and "BMP (*.bmp)".
//
// Limits: a picture is at most kMaxSide pixels a side and kMaxPixels pixels in all (an
// off-screen render of 100,000 x 100,000 would ask for 40 GB); a larger size is refused with a
// message before anything is rendered.
//
// Fails (the dialog stays open): no file named even after the file dialog, or no view: silently;
// no picture rendered: "Can't capture image"; the file not written (an extension no writer
// knows, a folder not writable): "Can't save image"; a file over a photo or the open project's
// own files: refused before anything is rendered, saying so (foundation/output_path_guard.h).
//
// Borrows: the view (the dialog's parent unless `view` is set). Threads: the interface thread.

#include <QDialog>

#include <cstdint>
#include <memory>

namespace orb {

class ModelView;

class CaptureViewDialog : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kMaxSide = 16384;
    static constexpr std::int64_t kMaxPixels = std::int64_t{1} << 27;  // 512 MiB of RGBA

    explicit CaptureViewDialog(QWidget* parent = nullptr);
    ~CaptureViewDialog() override;

    ModelView* view = nullptr;  // the 3D view captured; null: the parent when it is one
    double aspectRatio = -1;    // width over height while "Keep ratio" holds; -1 otherwise

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void onBrowse();
    void onResolutionChanged(int value);
    void onKeepRatioToggled();
    void onCaptureLabelsToggled();

  private:
    ModelView* targetView() const;

    struct Form;
    std::unique_ptr<Form> ui_;
};

}  // namespace orb
