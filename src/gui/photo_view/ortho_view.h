#pragma once

// OrthoView: the ortho view tab: the orthomosaic of a frame drawn as tiles that its layer's
// loader thread reads in the background, with the frame's markers on top. The user zooms
// (wheel, within [kMinZoom, kMaxZoom]), pans (left drag), fits the view and removes the
// marker under the pointer with Delete or the context command "Remove Marker".
//
// Conventions:
// - View coordinates are those of the orthomosaic's coordinate system, x east, y north (north
//   up on the screen); the zoom is widget pixels per unit of that system, the centre the view
//   point at the widget centre.
// - Markers are shown at the point that `markerPosition` gives (by default the marker's
//   reference location, taken to be in the view's system); a marker without one is not shown.
// - Removing a marker removes the whole marker from the chunk, so the view asks first through
//   `askQuestion` ("Remove marker <label>?"; the interface installs its message box, and the
//   default answers no) and records the removal for onEditUndo, which restores the marker with
//   its key, label, reference, selection and projections on every frame (scale bars that
//   ended at the marker, removed with it, are not restored). Showing another frame forgets
//   the removals.
//
// Owns: the orthomosaic layer and its loader. Borrows: the frame (weak reference), the
// orthomosaic (shared with the layer's loader).
// Threads: the interface thread only (the layer's loader runs on its own thread).
// Fails: pointer, wheel and key handlers print "Error: " and the message and go on;
// setOrthomosaic returns false (no layer) for a null orthomosaic or one without pixels.

#include <QPointF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "foundation/vector.h"
#include "gui/photo_view/ortho_cache.h"

class QMenu;

namespace orb {

class Frame;
class Marker;
class MarkerBase;
class Orthomosaic;
class OrthoLayerMosaic;

class OrthoView : public QWidget {
    Q_OBJECT
  public:
    enum OrthoLayerKind : int { LayerNone = 0, LayerOrthomosaic = 1 };
    enum OrthoDragMode : int { DragNone = 0, DragPan = 1 };
    static constexpr double kMinZoom = 1e-9;
    static constexpr double kMaxZoom = 1e6;
    static constexpr double kZoomStep = 1.2;
    // Widget pixels within which a marker is under the pointer, in x and in y.
    static constexpr int kMarkerTolerance = 5;

    using Question = std::function<bool(const QString& text)>;
    using MarkerPosition = std::function<bool(const Marker& marker, vector2<double>& at)>;

    explicit OrthoView(QWidget* parent = nullptr);
    ~OrthoView() override;

    // Shows the orthomosaic and fits it to the widget; null removes the layer. False when it
    // cannot be shown.
    [[nodiscard]] bool setOrthomosaic(const std::shared_ptr<Orthomosaic>& mosaic);
    // The frame whose markers are shown and edited.
    void setFrame(const std::shared_ptr<Frame>& frame);
    int shownLayer() const;
    OrthoLayerMosaic* mosaicLayer() const { return mosaic_.get(); }

    double zoom() const { return zoom_; }
    vector2<double> center() const { return center_; }
    void setView(vector2<double> center, double zoom);
    // The whole layer in the widget (a zero-sized layer keeps the zoom).
    void fitView();
    QPointF worldToWidget(vector2<double> p) const;
    vector2<double> widgetToWorld(QPointF p) const;
    WorldRect viewRect() const;

    // Asked before a destructive command; the default answers no.
    Question askQuestion;
    // Where a marker is drawn; the default takes its enabled reference location.
    MarkerPosition markerPosition;
    // The first shown marker within kMarkerTolerance widget pixels, or null.
    std::shared_ptr<Marker> markerAt(QPointF widget) const;
    bool canUndo() const { return !undo_.empty(); }

  public Q_SLOTS:
    void onZoomIn();
    void onZoomOut();
    void onResetView() { fitView(); }
    // Removes the context marker from the chunk after asking; undoable.
    void onContextRemoveMarker();
    void onEditUndo();
    void onTileLoaded();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    // What a removal took away, to put it back.
    struct RemovedMarker {
        std::shared_ptr<MarkerBase> base;  // the removed chunk marker (kept for its fields)
        // Frame key -> ((camera key, plane) -> projection).
        std::map<
            std::uint32_t,
            std::vector<std::pair<std::pair<std::uint32_t, int>, std::pair<vector2<float>, bool>>>>
            projections;
    };
    void zoomAbout(QPointF fixed, double factor);

    std::unique_ptr<OrthoLayerMosaic> mosaic_;
    std::weak_ptr<Frame> frame_;
    double zoom_ = 1;
    vector2<double> center_{0, 0};
    int dragMode_ = DragNone;
    QPointF lastPointer_;
    QPointF hoverPoint_;  // the last pointer position, for keys acting under the pointer
    std::weak_ptr<Marker> contextMarker_;
    QMenu* contextMenu_ = nullptr;
    std::vector<RemovedMarker> undo_;
};

}  // namespace orb
