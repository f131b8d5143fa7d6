#pragma once

// ModelView: the 3D view of the workspace (tab "Model"). It draws the chunks of the current
// workspace through the renderer's object renderers (tie points, dense cloud, mesh in four
// shadings, tiled model) and overlays (region, grid, trackball, axes, info text, selection
// outlines), lets the user navigate (object trackball or terrain heading/tilt), select points or
// faces with the rectangle, circle and free-form tools (cameras and markers too), resize and
// rotate the chunk's region, rotate the chunk with the object trackball, draw points, polylines
// and polygons on the shown surface and measure along it with the ruler, look through a camera,
// enable or disable the selected cameras, edit the shown component (grow, shrink, invert, crop,
// delete, undo, redo), import files dropped on it and captures the view into an image of any
// size.
//
// Conventions:
// - Window coordinates: (x, widget height - y), pixels from the bottom-left corner as OpenGL
//   counts them; press and pointer points, selection outlines and RenderView projection use them.
// - The camera is one Viewpoint (coo, rot camera to world with columns screen right, screen up
//   and towards the viewer, mag world units per pixel at coo, fov degrees, 0 orthographic).
// - Selection mode: Shift subtracts (-1), else Ctrl adds (1), else the selection is replaced (0).
// - Colour word: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
// - Chunk coordinates: the chunk's data; world = the chunk transform matrix applied to them.
//   Drawn points (drawPoints) are chunk coordinates; shape vertices are in the coordinate system
//   of the frame's Shapes component (chunk coordinates while either system is not valid).
// - Region corners: index bit 1 selects the +x side, bit 2 +y, bit 4 +z.
// - Lengths of the ruler are world units; finishing it prints "Measured length: " and the
//   length on the log's standard output.
// - Zoom is bounded: mag stays within [kMinMag, kMaxMag] and finite, and a viewpoint that would
//   become non-finite (a fit to an empty or degenerate box) is refused, so that no frame ever
//   draws with NaN matrices.
//
// The view learns of document changes only through the Scene's signals, and of loaded dense
// nodes and tiled-model tiles through the loaders' process-wide lists, which it leaves (and
// waits for calls in progress) before it is destroyed.
//
// Owns: its renderers (reused frame to frame by data identity) and its context actions.
// Borrows: the Scene and, while it is the current view, the main window's shared actions.
// Threads: the interface thread only (the hooks too); the loader notifications only post a
// repaint.
// Fails: pointer, wheel and key handlers and document reactions print "Error: " and the message
// and go on; crop, delete, undo and redo hand their failure to the error hook; drawing catches
// the failure of one object renderer and goes on with the next; a capture that fails returns a
// null image and leaves the view as it was.

#include <QAction>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QSize>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crs/coordinate_transform_records.h"
#include "foundation/matrix.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"
#include "gui/model_view/model_widget_gl.h"

class QMenu;

namespace orb {

class Chunk;
class DenseCloud;
class DenseRenderer;
class Frame;
class MeshModel;
class ModelRenderer;
class PointCloud;
class PointRenderer;
class TiledModel;
class TiledModelRenderer;
class Workspace;
class CameraBase;
class MarkerBase;
class CoordinateSystem;
class ProgressCallback;
class Marker;
class Shape;
class Shapes;

class ModelView : public ModelWidgetGL {
    Q_OBJECT
  public:
    enum ToolMode : int {
        ToolMove = 0,
        ToolSelectRect = 1,
        ToolSelectCircle = 2,
        ToolSelectRegion = 3,
        ToolVolumeMove = 4,
        ToolVolumeRotate = 5,
        ToolObjectRotate = 6,
        ToolDrawPoint = 7,
        ToolDrawPolyline = 8,
        ToolDrawPolygon = 9,
        ToolRuler = 10,
    };
    enum DisplayMode : int {
        DisplayPoints = 0,
        DisplayDenseCloud = 1,
        DisplayModel = 2,
        DisplayTiledModel = 3,
    };
    enum ModelShading : int {
        ShadingShaded = 1,
        ShadingSolid = 2,
        ShadingWireframe = 4,
        ShadingTextured = 5,
    };
    enum DenseColoring : int { DenseColors = 0, DenseClasses = 1 };
    enum NavigationMode : int { NavigationObject = 0, NavigationTerrain = 1 };
    enum DragOperation : int {
        DragNone = 0,
        DragZoom = 1,
        DragPan = 2,
        DragRotate = 3,
        DragSelect = 4,
        DragRegionHandle = 5,
        DragRegionRotate = 6,
        DragObjectRotate = 7,
        DragVertex = 8,
    };
    // Capture flags of captureView.
    enum CaptureFlag : int { CaptureWindow = 1, CaptureHideItems = 2, CaptureTransparent = 4 };

    // Bounds of mag (world units per pixel): beyond them the view's matrices lose all precision.
    static constexpr double kMinMag = 1e-9;
    static constexpr double kMaxMag = 1e9;
    // Camera labels are drawn only while fewer cameras of a chunk are visible.
    static constexpr int kMaxLabelledCameras = 100;

    // How dropped files reach the import command: the application installs the importer, given
    // the local files of the drop (possibly none) and the active chunk (null without one); with
    // no importer a drop imports nothing (and is still accepted).
    using DropHandler =
        std::function<void(const std::vector<std::string>& paths, const std::shared_ptr<Chunk>&)>;
    static void setDropHandler(DropHandler handler);
    // How a question with Yes and No is asked (camera removal); the application installs its
    // message box, tests a scripted answer. The default answers No.
    using QuestionHook = std::function<bool(const QString& text)>;
    static void setQuestionHook(QuestionHook hook);

    // How the long edits (the dense cloud's crop, delete, undo and redo, the reset of camera
    // alignment) run: the application installs
    // its progress runner (a modal dialog over a worker thread, the job's exception rethrown on
    // return); the default runs the job here with a silent callback.
    using ProgressRunner = std::function<void(const std::function<void(const ProgressCallback&)>&)>;
    static void setProgressRunner(ProgressRunner runner);
    // How a failed edit command is shown (the application's error box); the default prints
    // "Error: " and the message.
    using ErrorHook = std::function<void(const QString& message)>;
    static void setErrorHook(ErrorHook hook);

    // The commands that open a dialog or reach another pane; the application carries them out
    // (its capture, gradual selection, shape measurement and properties dialogs, the Photos
    // pane's filters). Without a hook they do nothing.
    enum ViewCommand : int {
        CommandCaptureView = 0,
        CommandGradualSelection = 1,   // for the shown tie points or model (displayMode)
        CommandMeasureShape = 2,       // the one selected shape
        CommandShapeProperties = 3,    // the selected shapes
        CommandFilterBySelection = 4,  // photos of the selected cameras
        CommandFilterByPoints = 5,     // photos seeing the selected tie points
        CommandFilterByMarkers = 6,    // photos seeing the selected markers
        CommandFilterByPoint = 7,      // photos seeing `point`, hidden ones left out if occlusion
    };
    struct ViewCommandRequest {
        ViewCommand command = CommandCaptureView;
        int displayMode = DisplayPoints;  // the effective display mode when asked
        vector3<double> point;            // CommandFilterByPoint: chunk coordinates
        bool occlusion = false;           // CommandFilterByPoint: the model hides points
    };
    using CommandHook = std::function<void(ModelView& view, const ViewCommandRequest& request)>;
    static void setCommandHook(CommandHook hook);

    // Reads the display settings (model_view_settings.h) once.
    ModelView(QWidget* parent, int stereoMode);
    ~ModelView() override;

    Viewpoint viewpoint() const { return viewpoint_; }
    // Replaces the whole viewpoint and repaints; a non-finite one (or mag outside the bounds) is
    // clamped into them first, a non-finite coo or rot refused (the viewpoint stays).
    void setViewpoint(const Viewpoint& v);
    double stereoBase() const { return stereoBase_; }
    void setStereoBase(double base);
    unsigned backgroundColor() const { return backgroundColor_ | 0xff000000u; }
    void setBackgroundColor(unsigned char red, unsigned char green, unsigned char blue);
    bool vboEnabled() const { return vboEnabled_; }
    void setVboEnabled(bool on);
    int displayMode() const { return displayMode_; }
    void setDisplayMode(int mode);
    int modelShading() const { return modelShading_; }
    void setModelShading(int shading);
    void setDenseColoring(int coloring);
    int currentDenseColoring() const { return denseColoring_; }
    // A newly chosen default display mode (setting::kDefaultView): taken while the chosen display
    // mode has no data to show, else nothing.
    void setDefaultView(int mode);
    int navigationMode() const { return navigationMode_; }
    // Stores setting::kNavigationMode at once; switching to terrain resets the view.
    void setNavigationMode(int mode);
    int toolMode() const { return toolMode_; }
    void setToolMode(int tool);
    int dragOperation() const { return dragOperation_; }
    // Overlay switches.
    bool showInfo = true;
    bool showTrackball = true;
    bool showCameras = true;
    bool showMarkers = true;
    bool showShapes = true;
    bool showRegion = true;
    bool showGrid = false;
    bool showChunks = false;
    // Stores the background colour and the seven show keys.
    void saveSettings() const;

    std::shared_ptr<Chunk> activeChunk() const;
    // The display mode when the active chunk's current frame has its data, else DisplayPoints.
    int effectiveDisplayMode() const;
    int effectiveShading(const MeshModel* model) const;
    // Keys of the chunks whose data is drawn.
    std::set<int> drawnChunkKeys(const Workspace& workspace) const;
    // Local east-north-up frame at coo for a georeferenced active chunk, else the identity.
    Matrix4x4 localFrame() const;
    Matrix3x3 localRotation() const;

    // --- Navigation ---
    RenderView renderView(int eye) const;
    // Fits the view to the chunks to draw: the top view of viewFrame() centred on their regions
    // (without a region, on the box of what a chunk shows), at the magnification that keeps the
    // whole of them inside the window, nearer corners drawn larger in perspective. The view then
    // stays fitted, also through resizes, until the user navigates. Does nothing without a
    // workspace, chunks or a non-empty box.
    void resetView();
    // Whether the viewpoint is still the one resetView chose.
    bool isFitted() const { return fitted_; }
    // The frame the presets and Reset View turn to, as rows of its axes in world coordinates:
    // the local east-north-up frame of a georeferenced chunk; without one the active chunk's
    // region axes (the third pointing towards the cameras, so that the top view looks at the
    // surface they saw); else the world axes.
    Matrix3x3 viewFrame() const;
    void setViewOrientation(const Matrix3x3& preset);
    // Unit trackball vector of an offset from the trackball centre (pixels) for radius r.
    static vector3<double> trackballVector(double dx, double dy, double r);
    // The rotation turning unit a into unit b, about coordinate axis k (0, 1, 2) or freely (-1).
    static Matrix3x3 trackballRotation(vector3<double> a, vector3<double> b, int axis);
    // The ring (0, 1, 2) within 5 pixels of the offset, or -1; m maps the trackball's frame to
    // camera coordinates.
    int trackballRingAt(double dx, double dy, const Matrix3x3& m, double r) const;

    // The surface point (chunk coordinates) of the shown component under a widget point (Qt's
    // pixels, y down): the tie points and the model on their data, the dense cloud and the
    // tiled model through the renderers that drew them (the dense cloud as its last frame drew
    // it). Fails: false on a miss, without an active chunk or component.
    [[nodiscard]] bool pick(QPoint widget, vector3<double>& hit) const;
    // Moves the centre of orbit to the surface under the window centre, keeping the eye in
    // place in perspective. A miss changes nothing.
    void recenterOnSurface();

    // --- Tools: hit tests, shapes, ruler (model_view_tools.cpp) ---
    // The corner (0..7) of the chunk's region within 5 pixels of the window point, or -1.
    int regionCornerAt(vector2<double> p, const Chunk& chunk) const;
    // The first positioned marker of the current frame within 5 pixels, or null (also while
    // markers are hidden).
    std::shared_ptr<Marker> markerAt(vector2<double> p) const;
    // The points being drawn (chunk coordinates) and the ruler's length so far (world units).
    const std::vector<vector3<double>>& drawPoints() const { return drawPoints_; }
    double rulerLength() const { return rulerLength_; }
    // A new shape of the type (0 point, 1 polyline, 2 polygon) from points in chunk coordinates
    // in the current frame's Shapes (created with the chunk's coordinate system when missing).
    // Fails: null, nothing created, without a current frame or with fewer than 1, 2, 3 points.
    std::shared_ptr<Shape> createShape(const std::vector<vector3<double>>& points, int type);
    // Completes the drawing in progress: the shape of the drawing tool, or the ruler's
    // "Measured length: " line; then the points are cleared and the new shape (or none) is the
    // only selected shape. Nothing without drawn points.
    void finishDrawing();
    // A chunk point in the shapes' coordinate system, and back to world coordinates.
    vector3<double> chunkPointToShapeVertex(const vector3<double>& point, const Chunk& chunk,
                                            const CoordinateSystem& shapes) const;
    vector3<double> shapeVertexToWorld(const vector3<double>& vertex,
                                       const CoordinateSystem& shapes, const Chunk& chunk) const;
    // The selected shapes of the current frame; the one selected shape, else null.
    std::vector<std::shared_ptr<Shape>> selectedShapes() const;
    std::shared_ptr<Shape> selectedShape() const;
    // With a shape and toggle, flips its selected flag; else selects exactly that shape (null:
    // none).
    void selectShape(const std::shared_ptr<Shape>& shape, bool toggle);
    // The shape of the current frame whose outline passes within 5 pixels of the window point
    // (the nearest; null while shapes are hidden), and the vertex of `shape` within 5 pixels
    // (the nearest, -1 for none).
    std::shared_ptr<Shape> shapeAt(vector2<double> p) const;
    int shapeVertexAt(const std::shared_ptr<Shape>& shape, vector2<double> p) const;
    // The vertex of the one selected shape under the pointer, refreshed between drags.
    int hoverVertex() const { return hoverVertex_; }
    // Moves the hovered vertex of the one selected shape to the surface under the window point;
    // a miss or a stale vertex changes nothing.
    void moveVertex(vector2<double> p);
    // The context menu of a right click at the widget point (Qt's pixels, y down), filled but not
    // run: the context point is set and every action enabled as the document allows. The
    // actions belong to the view.
    void fillContextMenu(QMenu& menu, QPoint widget);
    // The ruler's text: the length with an automatic unit and two decimals, and above 1000 the
    // metres in parentheses ("1.23 km (1234.50 m)").
    static std::string formatRulerLength(double length);

    // --- Shared actions (model_view_actions.cpp) ---
    // The main window's shared view actions reach the view while it is the current view: the
    // view area calls connectActions with a lookup by the action's untranslated text (null for
    // an action the window lacks), and releaseActions when another view becomes current (after
    // the window has disconnected them). The view then keeps their enabled and checked states
    // (updateActionStates after nearly every slot and document change); without actions held
    // updateActionStates does nothing.
    using ActionLookup = std::function<QAction*(const char* text)>;
    void connectActions(const ActionLookup& find);
    void releaseActions();
    // Resets a tool the active chunk cannot serve to ToolMove (the ruler stays), then sets the
    // actions' states from a fresh look at the document.
    void updateActionStates();
    // The texts of the actions connectActions looks up, in table order.
    static std::vector<const char*> actionTexts();

    // --- Camera ---
    // Puts the viewer at the aligned camera, looking along it, at the distance of the model's
    // (else the tie points') centre. Nothing for a null or unaligned camera, a camera whose chunk
    // is gone or has no current frame, or a window without height.
    void lookThroughCamera(const std::shared_ptr<CameraBase>& camera);

    // --- Capture ---
    // Renders the view into an image: width/height of 0 or less are derived from the widget's
    // aspect; flags of CaptureFlag; overrides of -1 keep the display mode and shading. Fails: a
    // null image (the view, its overlays and viewpoint are restored in every case).
    QImage captureView(int width, int height, int flags, int displayOverride = -1,
                       int shadingOverride = -1);
    bool capturing() const { return capturing_; }

    // Renderers of the last frame (tests and statistics).
    std::size_t modelRendererCount() const { return modelRenderers_.size(); }
    std::size_t pointRendererCount() const { return pointRenderers_.size(); }
    const ModelRenderer* modelRenderer(std::size_t i) const;

  public Q_SLOTS:
    void onResetView();
    // Orbit the surface point under the last context position (contextPoint).
    void onContextCenterView();
    void setContextPoint(QPoint p) { contextPoint_ = p; }
    void onViewTop();
    void onViewBottom();
    void onViewLeft();
    void onViewRight();
    void onViewFront();
    void onViewBack();
    void onViewRotateUp();
    void onViewRotateDown();
    void onViewRotateLeft();
    void onViewRotateRight();
    void onToolMove() { setToolMode(ToolMove); }
    void onToolSelectRect() { setToolMode(ToolSelectRect); }
    void onToolSelectCircle() { setToolMode(ToolSelectCircle); }
    void onToolObjectRotate() { setToolMode(ToolObjectRotate); }
    void onToolSelectRegion() { setToolMode(ToolSelectRegion); }
    void onToolVolumeMove() { setToolMode(ToolVolumeMove); }
    void onToolVolumeRotate() { setToolMode(ToolVolumeRotate); }
    void onToolDrawPoint() { setToolMode(ToolDrawPoint); }
    void onToolDrawPolyline() { setToolMode(ToolDrawPolyline); }
    void onToolDrawPolygon() { setToolMode(ToolDrawPolygon); }
    void onToolRuler() { setToolMode(ToolRuler); }
    void onViewPerspOrtho();
    void onViewStereo();
    void onShowCameras();
    void onShowMarkers();
    void onShowShapes();
    void onShowRegion();
    void onShowChunks();
    void onShowTrackball();
    void onShowInfo();
    void onShowGrid();
    void onShowAll();
    void onHideAll();
    // The selected cameras of the active chunk enabled or disabled; removed after the question
    // "Remove %n cameras?" is answered Yes. Nothing without a chunk or selection.
    void onContextCameraEnable();
    void onContextCameraDisable();
    void onContextCameraRemove();
    // A vertex of the surface point under contextPoint inserted into the one selected polyline
    // or polygon where its outline passes nearest (near an end of a polyline: before the first
    // or after the last vertex).
    void onContextInsertVertex();
    // The hovered vertex removed from the one selected shape, keeping 2 (polyline) or 3
    // (polygon) vertices.
    void onContextDeleteVertex();
    // The selected shapes removed (with their orthomosaic patches) after the question
    // "Delete %n shapes?" is answered Yes.
    void onContextDeleteShape();
    // The commands handed to the command hook (see ViewCommand): each checks what it needs
    // (gradual selection: tie points or a model shown; measure: one selected shape; properties:
    // a selected shape; the point filter: a surface point under contextPoint) and else does
    // nothing.
    void onCaptureView();
    void onSelectionGradual();
    void onContextMeasure();
    void onContextProperties();
    void onContextFilterSelection();
    void onContextFilterPoints();
    void onContextFilterMarkers();
    void onContextFilterPoint();
    // After the question "Reset alignment for %n cameras?" is answered Yes, the selected
    // cameras lose their alignment, through the progress runner; a failure goes to the error
    // hook.
    void onContextCameraReset();
    // A marker at the surface point under contextPoint (a miss does nothing).
    void onContextCreateMarker();
    // A scale bar between the two selected markers, else between the two selected cameras.
    void onContextCreateScalebar();
    void onViewPoints() { setDisplayMode(DisplayPoints); }
    void onViewDenseColors();
    void onViewDenseClasses();
    void onViewTextured();
    void onViewShaded();
    void onViewSolid();
    void onViewWireframe();
    void onViewTiles() { setDisplayMode(DisplayTiledModel); }
    void onNavigationObject() {
        setNavigationMode(NavigationObject);
        updateActionStates();
    }
    void onNavigationTerrain() {
        setNavigationMode(NavigationTerrain);
        updateActionStates();
    }
    void onSelectionGrow();
    void onSelectionShrink();
    void onSelectionInvert();
    void onEditCrop();
    void onEditDelete();
    void onEditUndo();
    void onEditRedo();
    void onDenseCacheLoaded();
    // Document changes: invalidate what they touch and repaint.
    void onWorkspaceLoaded(Workspace* workspace);
    void onChunkModified(Chunk* chunk, int code);
    void onFrameModified(Frame* frame, int code);
    void onModelModified(MeshModel* model, int code);
    void onModelSelChanged(MeshModel* model);
    void onPointCloudModified(PointCloud* cloud);
    void onPointCloudSelChanged(PointCloud* cloud);
    void onDenseCloudModified(DenseCloud* cloud);

  protected:
    void drawScene(Renderer* renderer, int eye) override;
    // The overlays of one frame (after the data); split out so that the parts stay short.
    virtual void drawOverlays(Renderer* renderer, const RenderView& rv);
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    struct LoaderRelay;

    vector2<double> windowPoint(const QPointF& p) const;
    void rebuildRenderers(Renderer* renderer, const std::vector<std::shared_ptr<Chunk>>& chunks,
                          int mode);
    void drawData();
    void drawChunkEntities(Renderer& r, const RenderView& rv, const Chunk& chunk);
    std::string infoDataLine(int mode) const;
    void pressNavigation(QMouseEvent* event, vector2<double> p);
    void moveNavigation(vector2<double> p);
    void pressTool(QMouseEvent* event, vector2<double> p);
    void moveTool(vector2<double> p);
    void releaseTool(QMouseEvent* event, vector2<double> p);
    void releaseSelection(vector2<double> r, int mode);
    void selectEntities(vector2<double> r, int mode, const std::function<bool(double, double)>& in);
    void selectData(vector2<double> r, int mode, const typed_image<unsigned char>& mask);
    void pressRegionRotate(vector2<double> p);
    void moveRegionHandle(vector2<double> p);
    void moveRegionRotate(vector2<double> p);
    void releaseDrawing(vector2<double> r);
    vector2<double> regionCentreOnScreen(const Chunk& chunk) const;
    void drawToolOverlays(Renderer& r);
    void pressShapes(QMouseEvent* event, vector2<double> p);
    void showContextMenu(QPoint widget, QPoint global);
    // The view's own context actions (created on first use).
    struct ContextActions;
    ContextActions& contextActions();
    std::unique_ptr<ContextActions> contextActions_;
    void hover(vector2<double> p);
    void setMag(double mag);
    // The magnification at which every world point lies inside the window for the current coo,
    // rot and fov (4 units across the window for a single point).
    double fittingMag(const std::vector<vector3<double>>& corners) const;
    // Whether the chunk's coordinate system gives a local geographic frame (localFrame).
    bool hasGeographicFrame(const Chunk& chunk) const;
    void panTerrain(vector2<double> p);
    void captureFrameBegin(Renderer* renderer);
    void captureFrameEnd();
    void invalidateModelRenderers(const MeshModel* model, bool selectionOnly);
    // A component just installed in the active chunk's current frame becomes what the view
    // shows (a new model with its texture textured); new tie points frame the scene anew.
    void showNewProduct(Frame& frame, int code);

    vector2<double> pressPoint_;
    Matrix3x3 dragRotation_{};
    Matrix4x4 dragTransform_{};
    vector3<double> dragBallVector_;
    vector2<double> pointerPoint_;
    int hoverTrackballAxis_ = -1;
    int hoverRegionHandle_ = -1;
    int hoverVertex_ = -1;
    std::weak_ptr<Marker> hoverMarker_;
    std::vector<vector2<double>> selectionPoints_;
    std::vector<vector3<double>> drawPoints_;
    double rulerLength_ = 0;
    bool ignoreNextPress_ = false;
    bool pointerMoved_ = false;
    bool fitted_ = false;
    // Set when new tie points reset the view: the region that alignment sets next refits it.
    bool refitOnRegion_ = false;
    QPoint contextPoint_{0, 0};
    Viewpoint viewpoint_;
    int toolMode_ = ToolMove;
    int lastTool_ = ToolMove;
    int dragOperation_ = DragNone;
    unsigned backgroundColor_ = 0xff808080u;
    double stereoBase_ = 1.0;
    int displayMode_ = DisplayModel;
    int modelShading_ = ShadingTextured;
    int denseColoring_ = DenseColors;
    int navigationMode_ = NavigationObject;
    bool vboEnabled_ = false;
    bool capturing_ = false;
    QSize captureSize_{-1, -1};
    QImage captureImage_;
    // A renderer with the data it draws, by weak reference: reused while that data lives.
    template <class D, class R>
    struct Entry {
        std::weak_ptr<D> data;
        std::shared_ptr<R> renderer;
    };
    std::vector<Entry<PointCloud, PointRenderer>> pointRenderers_;
    std::vector<Entry<MeshModel, ModelRenderer>> modelRenderers_;
    std::vector<Entry<DenseCloud, DenseRenderer>> denseRenderers_;
    std::vector<Entry<TiledModel, TiledModelRenderer>> tiledRenderers_;
    std::shared_ptr<LoaderRelay> relay_;
    // The shared actions held while this view is current, in actionTexts() order.
    std::vector<QPointer<QAction>> actions_;
    std::vector<QMetaObject::Connection> actionConnections_;
    // Capture state kept only inside one frame.
    struct CaptureFrame;
    std::unique_ptr<CaptureFrame> captureFrame_;
};

}  // namespace orb
