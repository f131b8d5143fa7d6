#pragma once

// OrthoView: the ortho view tab: the orthomosaic of a frame drawn as tiles that its layer's
// loader thread reads in the background, with the frame's contour lines, shapes and markers on
// top. The user zooms (wheel, within [kMinZoom, kMaxZoom]), pans (left drag with the navigation
// tool, or any drag with Shift or Ctrl held), fits the view, removes the marker under the
// pointer with Delete or the context command "Remove Marker", draws points, polylines and
// polygons (a click per vertex; a double click, Escape, a right click or a tool change finishes;
// a polygon also closes by a click on its first vertex), measures with the ruler, selects shapes
// by a click (Ctrl toggles), drags the selected shape's vertices and inserts or deletes them
// (keys I and R, or the context menu), and deletes the selected shapes after asking.
//
// Conventions:
// - View coordinates are those of the orthomosaic's coordinate system, x east, y north (north
//   up on the screen); the zoom is widget pixels per unit of that system, the centre the view
//   point at the widget centre.
// - Three coordinate systems meet here: the view's (`crs`, the orthomosaic's), the shapes'
//   (Shapes::crs), the contours' (Contours::crs) and the chunk's (its FrameBase crs). Every
//   vertex is converted to the view's system before it is drawn or picked, and points drawn in
//   the view are converted to the shapes' system before they are stored; two systems of which
//   either is not valid, or which are equal, are taken as one.
// - Markers are shown at the point that `markerPosition` gives, in the view's system. By
//   default: the marker's estimated position (through the chunk transform into the chunk's
//   system); without one, while the chunk is not fully referenced, its enabled reference
//   location (in the chunk's system); else not shown.
// - Removing a marker removes the whole marker from the chunk, so the view asks first through
//   `askQuestion` ("Remove marker <label>?"; the interface installs its message box, and the
//   default answers no) and records the removal for onEditUndo, which restores the marker with
//   its key, label, reference, selection and projections on every frame (scale bars that
//   ended at the marker, removed with it, are not restored); onEditRedo removes an undone
//   marker again (as it is then). A new removal empties the redo history; showing another
//   frame forgets both.
// - The elevation model is drawn hillshaded while `hillshading` is on (setting
//   kHillshading, default on, read at construction; "Hillshading Mode" switches it and
//   saves it); a switch empties the elevation layer's tiles, which are then coloured again.
// - Image assignment ("Assign Images..." on one selected polygon): the photos whose orthophoto
//   covers the polygon are found behind the progress runner, ranked by the distance of their
//   centre from the polygon's centre in level-0 mosaic pixels (ties by key; the cameras of the
//   shape's patch always listed), and handed to the interface's assignment dialog, which
//   previews a camera with setHighlightedCamera and stores the patch. The view shows every
//   patch over the orthomosaic: one photo not excluded is drawn inside its shape, any other
//   patch is hatched blue; a selected shape shows the highlighted camera while one is set.
// - The dialogs the view opens (image assignment, raster calculator, shape measurement and
//   properties, image brightness) are the interface's: it installs them as the hooks below;
//   unset, their commands do nothing and the measure and properties entries are not offered.
// - Document changes arrive through the Scene's signals: a change of the brightness, raster
//   transform or master channel of the orthomosaic's chunk, rebuilt tiles or removed
//   orthophotos reload the mosaic layer; a frame whose orthomosaic or elevation model is
//   replaced gets new layers (updateLayers), the chunk's new current frame and a newly loaded
//   document's active chunk become the shown frame; patch, shape and marker changes repaint.
//
// Owns: the orthomosaic and elevation layers and their loaders. Borrows: the frame (weak
// reference), the orthomosaic (shared with the layer's loader). Threads: the interface thread only
// (the layers' loaders run on their own threads; the overlap search of image assignment runs in
// runWithProgress's job, on a copy of what it reads). Fails: pointer, wheel and key handlers
// print "Error: " and the message and go on; setOrthomosaic returns false (no layer) for a null
// orthomosaic or one without pixels; the commands show their failures through showError (the
// overlap search's errors) and showWarning ("No overlapping images found").

#include <QPointF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "crs/coordinate_system.h"
#include "foundation/vector.h"
#include "gui/photo_view/ortho_cache.h"
#include "settings/setting.h"

class QMenu;
class QPainter;

namespace orb {

namespace setting {
// The elevation model drawn hillshaded, read when an ortho view is made and written by its
// "Hillshading Mode" switch and saveSettings.
inline constexpr TruthSetting kHillshading{"main/hillshading", true};
}  // namespace setting

class Chunk;
struct CirCalibration;
struct ColorTransform;
class Frame;
class Marker;
class ProgressCallback;
class MarkerBase;
class Orthomosaic;
class OrthoLayerMosaic;
class OrthoLayerElevation;
class OrthoimageStore;
class Elevation;
class Shape;
class Shapes;

class OrthoView : public QWidget {
    Q_OBJECT
  public:
    enum OrthoLayerKind : int { LayerNone = 0, LayerOrthomosaic = 1, LayerElevation = 2 };
    enum OrthoDragMode : int { DragNone = 0, DragPan = 1, DragVertex = 2 };
    enum OrthoTool : int {
        ToolNavigation = 0,
        ToolDrawPoint = 1,
        ToolDrawPolyline = 2,
        ToolDrawPolygon = 3,
        ToolRuler = 4
    };
    // Widget pixels within which a shape or a vertex is under the pointer (inclusive).
    static constexpr double kShapePickDistance = 5;
    // Widget pixels, in x and in y, within which a click on the first vertex closes a polygon.
    static constexpr double kPolygonClosing = 4;
    static constexpr double kMinZoom = 1e-9;
    static constexpr double kMaxZoom = 1e6;
    static constexpr double kZoomStep = 1.2;
    // Widget pixels within which a marker is under the pointer, in x and in y.
    static constexpr int kMarkerTolerance = 5;
    // Factor of one brightness step.
    static constexpr double kBrightnessStep = 1.2;
    // Colour around and under the layers.
    static constexpr unsigned kBackgroundRgb = 0xff404040u;

    using Question = std::function<bool(const QString& text)>;
    using MarkerPosition = std::function<bool(const Marker& marker, vector2<double>& at)>;
    // The altitude at a point of the view's system; false where none is known.
    using AltitudeAt = std::function<bool(vector2<double> at, double& altitude)>;

    explicit OrthoView(QWidget* parent = nullptr);
    ~OrthoView() override;

    // Shows the orthomosaic and fits it to the widget; null removes the layer. False when it
    // cannot be shown.
    [[nodiscard]] bool setOrthomosaic(const std::shared_ptr<Orthomosaic>& mosaic);
    // Adds the elevation model as a layer (null removes it); it is shown when no orthomosaic
    // is, or when chosen with setShownLayer, and it answers altitudeAt by default.
    void setElevation(const std::shared_ptr<Elevation>& elevation);
    // Shows the orthomosaic or the elevation model when the view has it.
    void setShownLayer(int layer);
    OrthoLayerElevation* elevationLayer() const { return elevation_.get(); }
    // The frame whose markers are shown and edited (null for none, or once it is gone).
    void setFrame(const std::shared_ptr<Frame>& frame);
    std::shared_ptr<Frame> frame() const { return frame_.lock(); }
    // Makes the layers those of the frame's orthomosaic and elevation model: a layer whose
    // component is the same object stays with its tiles, a replaced one is made anew (the view
    // fitted only when it had no layer before), a removed one goes. Without a frame both go.
    void updateLayers();
    int shownLayer() const;
    // The view's coordinate system: the shown layer's (not valid without a layer).
    const CoordinateSystem& crs() const { return crs_; }
    OrthoLayerMosaic* mosaicLayer() const { return mosaic_.get(); }

    double zoom() const { return zoom_; }
    vector2<double> center() const { return center_; }
    // Shows `center` at the widget's centre at `zoom` pixels per unit (ends a fit).
    void setView(vector2<double> center, double zoom);
    // The whole layer in the widget (a zero-sized layer keeps the zoom); the view then stays
    // fitted through resizes until it is zoomed or panned.
    void fitView();
    QPointF worldToWidget(vector2<double> p) const;
    vector2<double> widgetToWorld(QPointF p) const;
    WorldRect viewRect() const;

    // Asked before a destructive command; the default answers no.
    Question askQuestion;
    // Asks for a text (title, label, the text shown first and returned); false when cancelled.
    // The default opens a QInputDialog.
    using AskText = std::function<bool(const QString& title, const QString& label, QString& text)>;
    AskText askText;
    // Filters the Photos pane by a chunk point or by markers (the interface installs the pane's
    // filters; unset, the commands are not offered).
    std::function<void(const vector3<double>& chunkPoint)> filterPhotosByPoint;
    std::function<void(const std::set<std::uint32_t>& markerKeys)> filterPhotosByMarkers;
    // Where a marker is drawn; the default takes its enabled reference location.
    MarkerPosition markerPosition;
    // The first shown marker within kMarkerTolerance widget pixels, or null.
    std::shared_ptr<Marker> markerAt(QPointF widget) const;
    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    // Shades the elevation model (its layer's tiles coloured again); without an elevation layer
    // nothing changes, not even the flag.
    void setHillshading(bool on);
    bool hillshading() const { return hillshading_; }
    // Writes the hillshading switch to the settings.
    void saveSettings() const;

    // The altitude under a point of the view's system. By default the elevation layer's loaded
    // height there, none where the model holds no value (no-data is never an altitude).
    AltitudeAt altitudeAt;
    bool showShapes = true;
    // Draws the orthomosaic's seamlines over it (read per orthomosaic tile on demand).
    bool showSeamlines = false;
    bool showContours = true;
    bool showMarkers = true;
    // Chooses the tool; a drawing in progress is finished first (as a shape of the old tool).
    void setTool(int tool);
    int tool() const { return tool_; }
    // The vertices of the drawing in progress, in the view's system.
    const std::vector<vector2<double>>& drawVertices() const { return drawVertices_; }
    // Metres measured by the ruler in progress (the view's units taken as metres, or degrees
    // converted at the measured point for a geographic system).
    double rulerLength() const { return rulerLength_; }
    // Turns the drawing into a shape of the tool's type (the ruler prints its length).
    void finishDrawing();
    // A new shape of `type` (Shape::Type) from points in the view's system, stored in the
    // shapes' system (the frame gets shapes in the view's system when it has none); null
    // without a frame or with too few points (1 point, 2 polyline, 3 polygon).
    std::shared_ptr<Shape> createShape(const std::vector<vector2<double>>& points, int type);
    // The shape nearest the widget point within kShapePickDistance, or null.
    std::shared_ptr<Shape> shapeAt(QPointF widget) const;
    // Selects the shape alone (null: none), or toggles it.
    void selectShape(const std::shared_ptr<Shape>& shape, bool toggle);
    std::vector<std::shared_ptr<Shape>> selectedShapes() const;
    // The only selected shape, or null.
    std::shared_ptr<Shape> selectedShape() const;
    // Gives every vertex the altitude under it (in the shapes' system); a vertex without one
    // keeps its z and its shape loses has-z. Returns the number of such shapes.
    int updateAltitude(const std::vector<std::shared_ptr<Shape>>& shapes);
    // The index of the shape's vertex within kShapePickDistance of the widget point, or -1.
    int vertexAt(const std::shared_ptr<Shape>& shape, QPointF widget) const;
    // Takes the context of a command at a widget point: its view point and altitude, the
    // selected shape and its vertex there, the marker there.
    void prepareContext(QPointF widget);
    vector2<double> contextPos() const { return contextPos_; }
    // The chunk point of the context position (its altitude needed); false without.
    [[nodiscard]] bool contextChunkPoint(vector3<double>& point) const;
    // The menu of the last context request.
    QMenu* contextMenu() const { return contextMenu_; }

    // Runs a long job behind the interface's modal progress dialog; the job's exception comes
    // back out. The default runs it here with a silent callback.
    using ProgressRunner = std::function<void(const std::function<void(const ProgressCallback&)>&)>;
    ProgressRunner runWithProgress;
    // Shows a failed command's message (the interface's error box) and a warning with OK; the
    // defaults print "Error: " and the message.
    std::function<void(const QString& message)> showError;
    std::function<void(const QString& message)> showWarning;
    // The image assignment dialog, modal: the frame that owns the orthomosaic, the orthomosaic,
    // the polygon shape and the cameras nearest first. It previews through setHighlightedCamera
    // and, when accepted, stores the shape's patch; true when accepted.
    using AssignImages = std::function<bool(OrthoView& view, const std::shared_ptr<Frame>& frame,
                                            const std::shared_ptr<Orthomosaic>& mosaic,
                                            const std::shared_ptr<Shape>& shape,
                                            const std::vector<unsigned>& ranked)>;
    AssignImages assignImages;
    // The raster calculator, given the chunk and working copies of its raster transform and CIR
    // calibration (reset ones when it has none); it runs its own preparation and writes back.
    using ColorTransformDialog =
        std::function<void(OrthoView& view, const std::shared_ptr<Chunk>& chunk,
                           const std::shared_ptr<ColorTransform>& transform,
                           const std::shared_ptr<CirCalibration>& calibration)>;
    ColorTransformDialog colorTransformDialog;
    // A dialog prepared by a hook: the job run behind the progress runner first (may be empty),
    // then, when it did not throw, the modal dialog.
    struct PreparedDialog {
        std::function<void(const ProgressCallback&)> job;
        std::function<void()> exec;
    };
    // The measurement dialog of one shape (with the shapes and the frame).
    using MeasureShape = std::function<PreparedDialog(
        OrthoView& view, const std::shared_ptr<Shape>& shape, const std::shared_ptr<Shapes>& shapes,
        const std::shared_ptr<Frame>& frame)>;
    MeasureShape measureShape;
    // The properties dialog of the selected shapes, modal.
    using ShapeProperties =
        std::function<void(OrthoView& view, const std::vector<std::shared_ptr<Shape>>& shapes,
                           const std::shared_ptr<Shapes>& component)>;
    ShapeProperties shapeProperties;
    // The image brightness dialog of the chunk, modal.
    std::function<void(OrthoView& view, const std::shared_ptr<Chunk>& chunk)> brightnessDialog;

    // The camera previewed inside the selected shape (-1 none); kept only while a mosaic layer
    // exists.
    void setHighlightedCamera(int camera);
    int highlightedCamera() const { return highlightedCamera_; }
    // The cameras of `found` ranked for the assignment dialog: by squared distance in level-0
    // mosaic pixels between the photo's centre (its last record in the store) and `centre`,
    // ties by key; a camera without a record counts 0.
    static std::vector<unsigned> rankImages(const std::set<unsigned>& found,
                                            const OrthoimageStore& store, const Orthomosaic& mosaic,
                                            vector2<double> centre);

    // Degrees, minutes, seconds and hundredths of |angle|, each truncated (59.999 seconds show
    // as 59.99): 55.75559 gives 55°45'20.12".
    static QString formatDms(double angle);
    // A point of the view's system as text: latitude and longitude in degrees, minutes and
    // seconds with their hemisphere letters for a geographic system, else X and Y with 6
    // decimals.
    QString formatCoordinates(vector2<double> at) const;
    // The scale bar at a zoom of `pixelsPerMetre`: the metres it stands for (100 pixels' worth,
    // rounded down to a multiple of 5, 50, 500 or 5000 beyond 100, 1000, 10000 and 100000) and
    // its length in pixels.
    static void scaleBar(double pixelsPerMetre, double& metres, int& pixels);
    // Metres as "<value> m" or "<value> km" (3 significant digits).
    static QString formatLength(double metres);
    bool showScaleBar = true;
    // The elevation model's legend (its colour ramp with the maximum, middle and minimum
    // heights) while the model is shown and its range is not empty.
    bool showLegend = true;
    // The status bar's text: the coordinates, then the altitude with 3 decimals where known.
    QString coordinatesText(vector2<double> at) const;

  Q_SIGNALS:
    // The coordinates text under the pointer, on every pointer move.
    void coordinatesChanged(const QString& text);

  public Q_SLOTS:
    void onZoomIn();
    void onZoomOut();
    void onResetView() { fitView(); }
    // Removes the context marker from the chunk after asking; undoable.
    void onContextRemoveMarker();
    void onEditUndo();
    void onEditRedo();
    void onTileLoaded();
    void onToolMove() { setTool(ToolNavigation); }
    void onToolDrawPoint() { setTool(ToolDrawPoint); }
    void onToolDrawPolyline() { setTool(ToolDrawPolyline); }
    void onToolDrawPolygon() { setTool(ToolDrawPolygon); }
    void onToolRuler() { setTool(ToolRuler); }
    // A new marker at the context point (needs its altitude).
    void onContextCreateMarker();
    void onContextRenameMarker();
    void onContextFilterPoint();
    void onContextFilterMarker();
    void onContextInsertVertex();
    void onContextDeleteVertex();
    // Deletes the selected shapes after asking ("Delete <n> shapes?").
    void onContextDeleteShape();
    // Asks, then updates the altitudes of the selected shapes (all shapes when none is
    // selected); shapes left without altitudes are reported ("Can't update <n> shapes").
    void onContextUpdateAltitude();
    void onContextSetBoundaryNone();
    void onContextSetBoundaryOuter();
    void onContextSetBoundaryInner();
    // Finds the photos over the context shape (a polygon) and opens the assignment dialog.
    void onContextAssignImage();
    // Opens the raster calculator on the frame's chunk.
    void onColorTransform();
    // Measures the context shape (its job behind the progress runner, then the dialog).
    void onContextMeasure();
    // The properties of the selected shapes.
    void onContextProperties();
    // The image brightness dialog, and one step up or down (the factor times or over
    // kBrightnessStep, rounded to two significant digits) of the frame's chunk.
    void onBrightness();
    void onBrightnessIncrease();
    void onBrightnessDecrease();
    // The layer and overlay switches of the main window: the DEM or the orthomosaic shown (the
    // other one when the frame lacks it); seamlines, shapes (hiding them ends a drawing tool),
    // contours and markers from the checked state of the action that sent the signal, else
    // toggled.
    void onViewElevation();
    void onViewMosaic();
    // Hillshading of the elevation model on or off (from the sending action's checked state,
    // else toggled), saved to the settings; without an elevation layer the action is set back.
    void onHillshadingMode();
    void onShowSeamlines();
    void onShowShapes();
    void onShowContours();
    void onShowMarkers();
    // Scene signals.
    void onChunkModified(Chunk* chunk, int code);
    void onOrthomosaicModified(Orthomosaic* mosaic, int code);
    void onFrameModified(Frame* frame, int code);
    void onWorkspaceLoaded();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // A keyboard request opens the menu; a mouse one during a right press is left to the
    // release (a right drag pans, a right click opens the menu), any other opens it.
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    std::shared_ptr<Shapes> frameShapes() const;
    // A point of the view's system in another one.
    vector2<double> fromView(vector2<double> p, const CoordinateSystem& to) const;
    // Vertices of a shape in the view's system.
    std::vector<vector2<double>> viewVertices(const Shape& shape, const Shapes& shapes) const;
    void drawShapes(QPainter& painter) const;
    void drawContours(QPainter& painter) const;
    void drawMarkers(QPainter& painter) const;
    void drawScaleBar(QPainter& painter) const;
    void drawElevationLegend(QPainter& painter) const;
    void drawingClick(vector2<double> at, QPointF widget);
    void setBoundary(int type);
    void shapesEdited(Shapes& shapes);
    bool defaultMarkerPosition(const Marker& marker, vector2<double>& at) const;
    // What a removal took away, to put it back.
    struct RemovedMarker {
        std::shared_ptr<MarkerBase> base;  // the removed chunk marker (kept for its fields)
        // Frame key -> ((camera key, plane) -> projection).
        std::map<
            std::uint32_t,
            std::vector<std::pair<std::pair<std::uint32_t, int>, std::pair<vector2<float>, bool>>>>
            projections;
    };
    // Takes the marker with its projections on every frame out of the chunk.
    static RemovedMarker removeMarker(Chunk& chunk, const std::shared_ptr<MarkerBase>& base);
    void zoomAbout(QPointF fixed, double factor);
    // The context menu at a widget point (a drawing in progress is finished instead).
    void showContextMenu(QPoint widget, QPoint global);

    void updateCrs();
    void drawPatches(QPainter& painter);
    void stepBrightness(bool up);
    bool switchState(bool current) const;
    std::shared_ptr<Chunk> frameChunk() const;
    bool defaultAltitude(vector2<double> at, double& altitude) const;

    std::unique_ptr<OrthoLayerMosaic> mosaic_;
    std::unique_ptr<OrthoLayerElevation> elevation_;
    int chosenLayer_ = LayerOrthomosaic;
    std::weak_ptr<Frame> frame_;
    CoordinateSystem crs_;
    int tool_ = ToolNavigation;
    int lastTool_ = ToolNavigation;
    std::vector<vector2<double>> drawVertices_;
    double rulerLength_ = 0;
    bool ignoreNextRelease_ = false;
    int hoverVertex_ = -1;
    vector2<double> contextPos_{0, 0};
    double contextAltitude_ = 0;
    bool contextHasAltitude_ = false;
    std::weak_ptr<Shape> contextShape_;
    int contextVertex_ = -1;
    double zoom_ = 1;
    vector2<double> center_{0, 0};
    int dragMode_ = DragNone;
    QPointF lastPointer_;
    QPointF pressPointer_;
    bool rightPress_ = false;       // a right-button press is held
    bool movedSincePress_ = false;  // the pointer moved since the right press
    // The view shows the whole layer as fitView set it: a resize fits it again, until the user
    // zooms or pans.
    bool fitted_ = false;
    QPointF hoverPoint_;  // the last pointer position, for keys acting under the pointer
    std::weak_ptr<Marker> contextMarker_;
    QMenu* contextMenu_ = nullptr;
    std::vector<RemovedMarker> undo_;
    std::vector<std::uint32_t> redo_;  // keys of the markers an undo restored
    bool hillshading_ = true;
    int highlightedCamera_ = -1;
};

}  // namespace orb
