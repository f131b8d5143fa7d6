#pragma once

// ExportPanoramaDialog ("Export Panorama"): the options of the panorama export
// (TaskExportPanorama). It shows a live preview of one camera station's spherical panorama,
// rendered off the interface thread by its own ExportPanoramaThread, lets the user turn the
// panorama in 90-degree steps with the arrow buttons, set boundaries (a sub-region of the
// sphere, shown as a rubber band over the preview; "Reset" takes the part of the preview that
// holds content) and the output size, and choose which stations to export ("Export panoramas
// for:": 0 the selected groups, offered only when the task names some, 1 every station of the
// active chunk, 2 the entire workspace), the file name template and the frames.
//
// Panorama frame: the preview, the boundaries and the rubber band share one equirectangular
// frame in degrees, x longitude -180..180 from the left edge, y latitude -90..90 from the top.
// Size: `pixelsPerDegree` starts at the mean focal length (pixels per radian) of the shown
// station's enabled aligned cameras; typing a width or height changes it and recomputes the
// other side from the region's aspect. Without a counted camera it is 0 and the size fields
// show 0 x 0, which the task reads as "derived from the photos".
//
// Acceptance writes `region` (the empty box unless "Setup boundaries:" is checked), `width`,
// `height`, `color_correction` and `rotation` into the task and hands back `target`,
// `filenameTemplate` and `frames`. The turns are kept by the dialog until then: Cancel leaves the
// task as it was.
//
// Refusals (a message over the dialog, the dialog stays open, the task unchanged): boundaries
// that are not numbers, reversed or of zero extent, or outside the sphere; a size that is not a
// whole number, negative or above TaskExportPanorama::kMaxSide (an empty size field reads as 0);
// a template, while it names the files, that is empty, absolute or climbing out of the folder
// with ".."; a custom frame range that names no frame.
//
// Owns: the preview thread (running from construction to destruction; the destructor aborts a
// render in progress and waits for the thread) and the rubber band. Borrows: task and chunk.
// Threads: the interface thread; previews arrive through a queued connection. Fails: never; a
// frame that cannot be loaded for the preview shows an empty preview.

#include <QDialog>
#include <QImage>

#include <array>
#include <memory>
#include <set>
#include <string>

namespace orb {

class Chunk;
class ExportPanoramaThread;
class TaskExportPanorama;

class ExportPanoramaDialog : public QDialog {
    Q_OBJECT

  public:
    // The empty box: no region.
    static const std::array<double, 4> kEmptyRegion;

    explicit ExportPanoramaDialog(QWidget* parent = nullptr);
    ~ExportPanoramaDialog() override;

    TaskExportPanorama* task = nullptr;  // read when shown, written on acceptance; not owned
    const Chunk* chunk = nullptr;        // the chunk exported; not owned
    std::set<int> frames;                // 0-based frame places chosen; written by accept
    std::string filenameTemplate;        // UTF-8; set by the command, written by accept
    int target = 1;                      // written by accept (see the header)

    // The part of the last preview holding content (x0, y0, x1, y1, degrees); the empty box
    // when it held none.
    std::array<double, 4> previewRegion = kEmptyRegion;
    double pixelsPerDegree = 0;  // output pixels per degree of the panorama

    // The rotation the preview and acceptance use (row-major): the task's when shown, turned
    // by the arrow buttons.
    const std::array<double, 9>& rotation() const { return rotation_; }
    // The preview thread (tests wait on its signal).
    ExportPanoramaThread& previewThread() { return *thread_; }

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  protected Q_SLOTS:
    void updateControls();
    void updatePreview();
    void updateResolution();
    void updateRubberBand();
    void previewReady(const QImage& image);
    void onButtonUp();
    void onButtonDown();
    void onButtonLeft();
    void onButtonRight();
    void onButtonRotateLeft();
    void onButtonRotateRight();
    void onResetRegion();
    void onWidthEdited();
    void onHeightEdited();

  private:
    struct Form;
    // The boundaries the edits give: the whole sphere unless "Setup boundaries:" is checked
    // and all four edits hold text (a text that is no number reads as 0 here).
    std::array<double, 4> regionFromEdits() const;
    // Shows the last preview scaled into the label (aspect kept, centred).
    void showPicture();
    // Replaces the rotation R by R x M and asks for a new preview.
    void turn(const std::array<double, 9>& m);

    std::unique_ptr<Form> ui_;
    std::unique_ptr<ExportPanoramaThread> thread_;
    std::array<double, 9> rotation_{1, 0, 0, 0, 1, 0, 0, 0, 1};
    QImage preview_;       // the last preview delivered, at its own size
    bool filled_ = false;  // the lists are filled by the first show only
};

}  // namespace orb
