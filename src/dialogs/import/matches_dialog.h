#pragma once

// MatchesDialog ("Matches"): for one reference photo of a chunk's current frame, how many tie
// points it shares with every other photo (a shared track with projections in plane 0 of both),
// split into valid and invalid ones (valid: the cloud holds a valid point of the track), and a
// drawing of the shared points of the reference photo and the photo chosen in the list as lines
// between the two pictures, blue for valid and red for invalid matches. Texts in the context
// "MatchesDialog". The Photos pane opens it with selectCamera and reads nothing back.
//
// Tie points read from a project are checked as they are used: a track id at or beyond the
// cloud's track count counts for nothing (a damaged archive must not write past the marks), and a
// cloud without tracks shows an empty list.
//
// Drawing: the reference picture at the bottom of the upper half, the other at the top of the
// lower half, each fitted to its area without enlargement. A camera whose sensor has no size
// cannot be fitted: it is drawn as the white, outlined rectangle of a picture that is missing,
// and no lines are drawn.
//
// Owns: the view's pictures and points. Borrows: the chunk (shared, released with the dialog).
// Threads: the interface thread. Fails: never throws out of a slot or paint; a project that
// cannot be read is logged and shows an empty list.

#include <QDialog>
#include <QImage>
#include <QRect>
#include <QTreeWidgetItem>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/model/entity_table.h"

class QComboBox;
class QSplitter;
class QTreeWidget;

namespace orb {

class Camera;
class Chunk;
class Frame;
class PointCloud;

// One row of the list.
struct MatchCount {
    EntityKey camera = 0;
    std::string label;
    int total = 0;
    int valid = 0;
};
// The photos of `frame` sharing tracks with plane 0 of `reference`, ascending by key, the
// reference itself and photos sharing nothing left out. Empty without projections of the
// reference. Fails: disk_io_error when the cloud cannot be read.
std::vector<MatchCount> countMatches(const Frame& frame, const PointCloud& cloud,
                                     const Camera& reference);

// The rectangle of a picture of imageWidth x imageHeight fitted into `area`, never enlarged,
// centred horizontally; vertically mode 0 at the bottom, 1 at the top, else centred. The area
// unchanged when it is empty; a null rectangle for a picture without a size.
QRect fitMatchesRect(const QRect& area, int imageWidth, int imageHeight, int mode);

class MatchesWnd : public QWidget {
  public:
    explicit MatchesWnd(QWidget* parent = nullptr);

    // Both cameras of one frame (either may be empty: the view keeps what it had).
    void setCameras(const std::shared_ptr<Camera>& reference, const std::shared_ptr<Camera>& other);
    QSize sizeHint() const override;

    std::shared_ptr<Camera> referenceCamera, otherCamera;
    QImage referenceImage, otherImage;
    std::vector<QPointF> referencePoints, otherPoints;  // entry i of both: match i
    std::vector<std::uint8_t> validFlags;               // 1 valid, 0 invalid
    int imageLoads = 0;                                 // pictures loaded so far

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage makeImage(const Camera& camera);
};

class MatchesDialog : public QDialog {
    Q_OBJECT

  public:
    // The chunk shown; null: the scene's active chunk.
    explicit MatchesDialog(QWidget* parent = nullptr, std::shared_ptr<Chunk> chunk = nullptr);
    ~MatchesDialog() override;

    // Makes the camera of `key` the reference; nothing when the chunk has none.
    void selectCamera(EntityKey key);

    QComboBox* cameraCombo = nullptr;
    QTreeWidget* matchList = nullptr;
    MatchesWnd* matchesView = nullptr;
    QSplitter* splitter = nullptr;

  protected Q_SLOTS:
    void updateReference();
    void updateMatches();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    std::shared_ptr<Frame> currentFrame() const;

    std::shared_ptr<Chunk> chunk_;
    bool connected_ = false;
};

// A list row: the photo column in natural order, the counts as numbers.
class TreeMatchesItem : public QTreeWidgetItem {
  public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override;
};

}  // namespace orb
