#pragma once

// PhotoView: one camera's photo in a tab of the view area, with the projections of the chunk's
// markers on it. The user zooms (wheel, within [kMinZoom, kMaxZoom]) and pans (Shift drag, or a
// drag with the move tool), fits the photo, drags a marker's projection to a new place, and from
// the context menu creates, places (at the clicked point, pinned), pins, unpins, renames and
// removes markers' projections; with a mask tool the menu holds the tools and mask commands.
//
// Conventions:
// - Photo coordinates: pixels of the camera's master plane, origin at the top-left corner of the
//   stored image, x right, y down, floats. The orientation code (1, 3, 6, 8) only turns the
//   display.
// - The view state: zoom (widget pixels per photo pixel) and offsets in [-1, 1]: the photo point
//   (w (1 - offsetX) / 2, h (1 - offsetY) / 2) lies at the widget centre.
// - A projection placed or dragged by the user is pinned. A dragged projection is clamped to
//   the photo ([0, width] x [0, height]) where it is dropped: a drop beyond the edge stores the
//   nearest point of the photo, never a point outside it.
// - A camera without a size (no sensor) shows nothing and maps every point to (0, 0).
// - Masks: 8-bit, one channel, the size of the shown plane; 255 a pixel in use, 0 a masked
//   pixel. The view keeps the masked area and the selection as outline lists (closed rings,
//   even-odd rule). The rectangle tool selects by a left drag (Ctrl adds to the selection).
//   Intelligent scissors: each left click places a point (with Ctrl held the segment to it
//   follows the photo's edges, searched within kScissorsWindow pixels of the last point); a
//   click within 4 widget pixels of the first of at least 3 points, or Escape, closes the
//   outline into the selection. Magic wand: a click selects the edge-bounded regions reached by
//   a flood fill of colours within `wandTolerance` (Ctrl adds them to the selection). Intelligent
//   paint: a left drag adds the regions under the pointer (Ctrl removes them). Space switches
//   between the move tool and the last mask tool.
//   Add Selection and Subtract Selection combine the selection with the masked area, Invert
//   Mask and Reset Mask change the mask, and every mask edit can be undone while the camera
//   stays shown.
// - A mask edit whose combination fails (rasters that cannot be allocated) changes nothing: the
//   stored mask and the selection stay as they were. A stored mask whose size differs from the
//   photo's is kept and shown as no mask; mask edits on that camera are refused ("Error: ") so
//   it is never overwritten unseen.
//
// - Tie points: with showPoints, every projection of the frame's tie point cloud on the shown
//   plane is drawn as a dot at its photo position: grey (192, 192, 192) where its track has no
//   valid point, blue (58, 110, 165) for a valid point, larger and light red (255, 128, 128) for
//   a valid selected one, drawn above the others.
// - A marker placed on a single other view (its one aligned camera, or one station) is drawn on
//   an aligned photo as the image of its ray: a white line with red dashes from the image of
//   the other view's centre towards the ray's vanishing point, following this camera's lens,
//   clipped to the visible part of the photo, with the marker's label boxed where the line
//   leaves the visible area (never touching the widget's right or bottom edge).
// - Showing a camera centres the photo on the first selected marker shown on it, else (with
//   showPoints) on the mean of the selected valid tie points' projections; the zoom stays.
// - Document changes arrive through the Scene's signals: a new current frame or master channel
//   looks the camera up again in the current frame; a new image brightness or raster transform
//   reads the photo again; the shown camera's orientation and mask changes, marker and tie point
//   changes redraw.
//
// Owns: the displayed image. Borrows: the camera (weak reference), the Scene.
// Threads: the interface thread only.
// Fails: pointer, wheel and key handlers print "Error: " and the message and go on; a photo
// that cannot be read shows a grey page of the camera's size.

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/vector.h"

class QMenu;
class QAction;
class QPainter;

namespace orb {

class Camera;
class CameraBase;
class Chunk;
class Frame;
class Marker;
class MarkerBase;
class Scissors;
class SelTools;

class PhotoView : public QWidget {
    Q_OBJECT
  public:
    enum Tool : int {
        ToolMove = 0,
        ToolSelectRect = 1,
        ToolScissors = 3,
        ToolWand = 4,
        ToolPaint = 5
    };
    enum DragState : int {
        DragNone = 0,
        DragPan = 1,
        DragMarker = 2,
        DragRect = 3,
        DragScissors = 4,
        DragWand = 5,
        DragPaint = 6
    };
    // Closed rings of photo points, inside by the even-odd rule.
    using Outlines = std::vector<std::vector<vector2<float>>>;
    // Combines two outline lists within the box lo..hi (union 1, difference 2: a minus b) into
    // out; false when it could not (out then means nothing). Defaults to the image library's
    // combination; tests replace it to make it fail.
    using CombineOutlines = std::function<bool(const Outlines& a, const Outlines& b, Outlines& out,
                                               int operation, vector2<int> lo, vector2<int> hi)>;
    static constexpr float kMinZoom = 0.01f;
    static constexpr float kMaxZoom = 50.0f;
    static constexpr float kZoomStep = 1.2f;
    // Widget pixels within which a marker is under the pointer, in x and in y.
    static constexpr int kMarkerTolerance = 3;
    // Steps of the curve of a single-view marker's ray.
    static constexpr int kRaySteps = 360;
    // Photo pixels around the last scissors point that its path search covers, each way.
    static constexpr int kScissorsWindow = 500;
    // Widget pixels of the scissors edge snap radius.
    static constexpr int kScissorsSnapRadius = 10;
    // Widget pixels, in x and in y, within which a click on the first scissors point closes.
    static constexpr float kScissorsClosing = 4;
    // Magic wand colour tolerance when the interface sets none.
    static constexpr int kDefaultWandTolerance = 16;

    // One marker shown on the photo: the frame marker and its photo position.
    struct VisibleMarker {
        std::shared_ptr<Marker> marker;
        float x = 0;
        float y = 0;
    };

    explicit PhotoView(QWidget* parent = nullptr);
    ~PhotoView() override;

    // Shows the camera's photo (its master plane), fitted to the widget on the first camera.
    // A null camera empties the view.
    // A fitted photo (onResetView) stays fitted through resizes until the user zooms or pans.
    void setCamera(const std::shared_ptr<Camera>& camera);
    std::shared_ptr<Camera> camera() const { return camera_.lock(); }

    QPointF widgetToImage(QPointF p) const;
    QPointF imageToWidget(QPointF p) const;
    void centerOn(double x, double y);
    float zoom() const { return zoom_; }
    float offsetX() const { return offsetX_; }
    float offsetY() const { return offsetY_; }
    int imageWidth() const { return imageWidth_; }
    int imageHeight() const { return imageHeight_; }
    int orientation() const { return orientation_; }
    void setOrientation(int code);
    int dragState() const { return dragState_; }
    bool showMarkers = true;
    bool showPoints = true;
    // Reads the shown camera's photo again (the chunk's brightness and raster transform
    // applied); the view state and the mask stay.
    void loadImage();
    // The colours of the tie point dots.
    static constexpr QRgb kUnmatchedPointRgb = 0xffc0c0c0u;
    static constexpr QRgb kPointRgb = 0xff3a6ea5u;
    static constexpr QRgb kSelectedPointRgb = 0xffff8080u;

    // Markers shown on the shown plane, in frame order: those with a projection there, and on
    // an aligned photo those whose estimated position projects into it (shown at that place).
    std::vector<VisibleMarker> visibleMarkers() const;
    // The first visible marker within kMarkerTolerance widget pixels, or null.
    std::shared_ptr<Marker> markerAt(QPoint widget) const;
    // Chooses the tool; drops an unfinished scissors outline (the selection stays).
    void setTool(int tool);
    int tool() const { return tool_; }
    int lastTool() const { return lastTool_; }
    // Colour tolerance of the magic wand (the interface keeps it in its settings).
    int wandTolerance = kDefaultWandTolerance;
    // The points of the unfinished scissors outline and the live path to the pointer.
    const std::vector<vector2<float>>& scissorsPoints() const { return scissorsPoints_; }
    const std::vector<vector2<float>>& scissorsPath() const { return scissorsPath_; }
    // The lazily built tools of the shown photo; null without photo pixels or when they cannot
    // be built (printed).
    Scissors* scissorsTool();
    SelTools* selectionTools();
    // The live scissors path from the last point to (x, y): along edges when edgeFollowing,
    // else straight.
    void updateScissorsPath(bool edgeFollowing, float x, float y);
    // Prepares the path search from a placed scissors point.
    void searchScissorsPaths(float x, float y);
    bool showMask = true;
    // The outlines of the masked area of the shown camera's mask.
    const Outlines& maskOutlines() const { return maskOutlines_; }
    // The current selection of the mask tools.
    const Outlines& selection() const { return selection_; }
    void setSelection(Outlines selection);
    // True when the camera's stored mask has another size than the photo (edits are refused).
    bool maskSizeMismatch() const { return maskSizeMismatch_; }
    bool canUndo() const { return !undoStack_.empty(); }
    bool canRedo() const { return !redoStack_.empty(); }
    // Re-reads the camera's mask and traces its outlines.
    void loadMask();
    // Records the edit for undo and stores the outlines as the camera's mask.
    void commitMaskEdit(const Outlines& outlines);
    // Stores outlines as the camera's mask (empty: removes it); false when refused or failed.
    bool applyMaskOutlines(const Outlines& outlines);
    CombineOutlines combineOutlines;

    // Asks for a text (title, label, the text shown first and returned); false when cancelled.
    // The default opens a QInputDialog.
    using AskText = std::function<bool(const QString& title, const QString& label, QString& text)>;
    AskText askText;
    // Chooses one of the markers ("Place Marker", "More..."); null when cancelled. The
    // interface installs its selection dialog; the default chooses none.
    using ChooseMarker =
        std::function<std::shared_ptr<Marker>(const std::vector<std::shared_ptr<Marker>>& markers)>;
    ChooseMarker chooseMarker;
    // Markers listed in the context menu's "Place Marker" submenu before "More...".
    static constexpr int kPlaceMenuLimit = 50;
    // The interface's image brightness dialog for the camera's chunk, modal; unset, the command
    // does nothing.
    std::function<void(PhotoView& view, const std::shared_ptr<Chunk>& chunk)> brightnessDialog;
    static constexpr double kBrightnessStep = 1.2;
    // Open the photo after (before) the shown camera, given by its key, in the Photos pane's
    // list, wrapping round at its ends; the interface installs the pane's openNextPhoto and
    // openPreviousPhoto, which show the camera in a photo view. Unset, the commands do nothing.
    std::function<void(std::uint32_t cameraKey)> openNextPhoto;
    std::function<void(std::uint32_t cameraKey)> openPreviousPhoto;

    // The menu of the last context request (its actions run the context commands).
    QMenu* contextMenu() const { return contextMenu_; }
    QPointF contextPoint() const { return contextPoint_; }

  public Q_SLOTS:
    void onZoomIn();
    void onZoomOut();
    void onResetView();
    // A new marker with a pinned projection at the context point.
    void onContextCreateMarker();
    // Removes the context marker's projection on this photo (the marker stays in the chunk).
    void onContextRemoveMarker();
    // Pins the context marker at the context point (the submenu entries name their marker;
    // "More..." asks through chooseMarker).
    void onContextPlaceMarker();
    void onContextPinMarker();
    void onContextUnpinMarker();
    void onContextRenameMarker();
    // Removes every marker's projection on this photo.
    void onContextClearMarkers();
    // Centres the next or previous shown marker after the one nearest the view's centre.
    void onMarkerNext();
    void onMarkerPrev();
    // With a camera shown: the next or previous photo of the Photos pane's list.
    void onOpenNext();
    void onOpenPrev();
    void onToolMove();
    void onToolSelectRect();
    void onToolScissors();
    void onToolWand();
    void onToolPaint();
    void onSelectionAdd();
    void onSelectionSubtract();
    void onSelectionInvert();
    void onInvertMask();
    void onResetMask();
    void onEditUndo();
    void onEditRedo();
    // The display switches: from the checked state of the action that sent the signal, else
    // toggled. The mask's shading is part of the rendered photo.
    void onShowMask();
    void onShowMarkers();
    void onShowPoints();
    // A quarter turn of the camera's orientation code, clockwise (1, 6, 3, 8) or back; the zoom
    // and offsets stay.
    void onRotateRight();
    void onRotateLeft();
    // The image brightness dialog, and one step up or down (the chunk's factor times or over
    // kBrightnessStep, rounded to two significant digits); the photo is read again.
    void onBrightness();
    void onBrightnessIncrease();
    void onBrightnessDecrease();
    // Scene signals.
    void onChunkModified(Chunk* chunk, int code);
    void onCameraModified(CameraBase* camera, int code);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

  private:
    // The mask tools' part of the pointer handlers (the rectangle, scissors, wand and paint).
    void pressMaskTool(QPointF q, Qt::KeyboardModifiers modifiers);
    void moveMaskTool(QPointF q, Qt::KeyboardModifiers modifiers);
    void releaseMaskTool(QPointF p, Qt::KeyboardModifiers modifiers);
    void releaseWand(QPointF p, bool ctrl);
    void releaseScissors(QPointF q, bool ctrl);
    void paintRegionAt(QPointF q, bool remove);
    void refreshScissorsPath(bool ctrl);
    void drawMaskTools(QPainter& painter) const;
    void zoomAbout(QPointF fixed, float factor);
    void drawPoints(QPainter& painter) const;
    void drawSingleViewMarkers(QPainter& painter) const;
    void drawMarkerRay(QPainter& painter, const Camera& camera, const vector3<double>& viewCentre,
                       const vector4<double>& direction, const QString& label) const;
    // The photo polyline as a white line with red dashes.
    void drawRayPolyline(QPainter& painter, const std::vector<vector2<double>>& points) const;
    bool switchState(bool current) const;
    void stepBrightness(bool up);
    void centreOnSelection();
    QPointF clampToImage(QPointF p) const;
    int plane() const;
    bool combine(const Outlines& a, const Outlines& b, Outlines& out, int operation) const;
    void selectionToMask(int operation);
    void setContextPinned(bool pinned);
    void goToMarker(int step);
    void buildMarkerMenu(const std::shared_ptr<Marker>& m);
    void buildMaskMenu();

    std::weak_ptr<Camera> camera_;
    QImage image_;
    bool photoRead_ = false;  // image_ holds the photo's pixels (not the grey stand-in)
    int imageWidth_ = 0;
    int imageHeight_ = 0;
    int orientation_ = 1;
    float zoom_ = 1;
    float offsetX_ = 0;
    float offsetY_ = 0;
    int centerX_ = 0;
    int centerY_ = 0;
    int tool_ = ToolMove;
    int lastTool_ = ToolSelectRect;
    std::vector<vector2<float>> scissorsPoints_;
    std::vector<vector2<float>> scissorsPath_;
    std::unique_ptr<Scissors> scissors_;
    std::unique_ptr<SelTools> selTools_;
    bool toolsFailed_ = false;  // building the tools failed for this photo; not retried
    int dragState_ = DragNone;
    float pressX_ = 0;
    float pressY_ = 0;
    float markerDragX_ = 0;
    float markerDragY_ = 0;
    std::weak_ptr<Marker> hoverMarker_;
    bool firstCamera_ = true;
    // The zoom and offsets are still those of the fit: a resize fits the photo again (a view
    // is laid out after its first camera is shown).
    bool fitted_ = false;
    QPointF contextPoint_;
    std::weak_ptr<Marker> contextMarker_;
    QMenu* contextMenu_ = nullptr;
    Outlines maskOutlines_;
    Outlines selection_;
    bool maskSizeMismatch_ = false;
    float rectX0_ = 0, rectY0_ = 0, rectX1_ = 0, rectY1_ = 0;
    std::deque<std::shared_ptr<const Outlines>> undoStack_;
    std::deque<std::shared_ptr<const Outlines>> redoStack_;
};

}  // namespace orb
