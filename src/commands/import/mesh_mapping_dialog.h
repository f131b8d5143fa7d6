#pragma once

// The UV mapping viewer: MeshMappingDialog shows the pages of a UIMeshMapping analysis
// (mesh_mapping.h) one at a time in a MeshMappingWindow, with the choice of view ("Color",
// "Scaling", "Overlap"), the page's four figures in percent ('g' form, three digits) and
// "Page i/n" with the buttons to the previous and next page. showMeshMappingDialog is the body of
// the main window's "View Mesh UVs...": the analysis through the command runner, then the dialog.
// Texts in the context "MeshMappingDialog".
//
// An analysis without pages (none could be drawn) shows "Page 0/0", no image and no figures;
// the page index never leaves the containers.
//
// Borrows: the analysis, which outlives the dialog. Threads: the interface thread.
// Fails: showMeshMappingDialog returns false for a model without texture coordinates and, after
// showing the analysis's error through the dialog seam, for a failed analysis.

#include <QDialog>
#include <QImage>
#include <QWidget>
#include <memory>

class QLabel;
class QRadioButton;
class QToolButton;

namespace orb {

class Chunk;
class UIMeshMapping;

// One page image, drawn as the largest centred square that fits and is not larger than it.
class MeshMappingWindow : public QWidget {
  public:
    explicit MeshMappingWindow(QWidget* parent = nullptr);
    void setImage(const QImage& image);
    QSize sizeHint() const override;

    QImage image;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

class MeshMappingDialog : public QDialog {
  public:
    MeshMappingDialog(UIMeshMapping& mapping, QWidget* parent = nullptr);

    // The image and figures of the current page in the checked view.
    void updateImage();
    void updatePageLabel();
    void onPrev();
    void onNext();

    MeshMappingWindow* window = nullptr;
    QRadioButton* colorButton = nullptr;
    QRadioButton* scalingButton = nullptr;
    QRadioButton* overlapButton = nullptr;
    QLabel* fillLabel = nullptr;
    QLabel* overlapLabel = nullptr;
    QLabel* minScalingLabel = nullptr;
    QLabel* maxScalingLabel = nullptr;
    QLabel* pageLabel = nullptr;
    QToolButton* prevButton = nullptr;
    QToolButton* nextButton = nullptr;
    UIMeshMapping* mapping = nullptr;
    int currentPage = 0;
};

// Analyses the model of the chunk's current frame and shows the viewer modally.
bool showMeshMappingDialog(const std::shared_ptr<Chunk>& chunk, QWidget* parent = nullptr);

}  // namespace orb
