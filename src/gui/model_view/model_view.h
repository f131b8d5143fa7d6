#pragma once

// ModelView: the 3D view of the workspace (tab "Model"). It draws the chunks of the current
// workspace through the renderer's object renderers (tie points, dense cloud, mesh in four
// shadings, tiled model) and overlays (region, grid, trackball, axes, info text, selection
// outlines), lets the user navigate (object trackball or terrain heading/tilt), select points or
// faces with the rectangle and circle tools, rotate the chunk with the object trackball, edit
// the shown component (grow, shrink, invert, crop, delete, undo, redo) and captures the view into
// an image of any size.
//
// Conventions:
// - Window coordinates: (x, widget height - y), pixels from the bottom-left corner as OpenGL
//   counts them; press and pointer points, selection outlines and RenderView projection use them.
// - The camera is one Viewpoint (coo, rot camera to world with columns screen right, screen up
//   and towards the viewer, mag world units per pixel at coo, fov degrees, 0 orthographic).
// - Selection mode: Shift subtracts (-1), else Ctrl adds (1), else the selection is replaced (0).
// - Colour word: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
// - Zoom is bounded: mag stays within [kMinMag, kMaxMag] and finite, and a viewpoint that would
//   become non-finite (a fit to an empty or degenerate box) is refused, so that no frame ever
//   draws with NaN matrices.
//
// The view learns of document changes only through the Scene's signals, and of loaded dense
// nodes and tiled-model tiles through the loaders' process-wide lists, which it leaves (and
// waits for calls in progress) before it is destroyed.
//
// Owns: its renderers (reused frame to frame by data identity) and actions. Borrows: the Scene.
// Threads: the interface thread only; the loader notifications only post a repaint.
// Fails: pointer, wheel and key handlers and document reactions print "Error: " and the message
// and go on; drawing catches the failure of one object renderer and goes on with the next; a
// capture that fails returns a null image and leaves the view as it was.

#include <QImage>
#include <QPoint>
#include <QSize>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crs/coordinate_transform_records.h"
#include "foundation/matrix.h"
#include "foundation/vector.h"
#include "gui/model_view/model_widget_gl.h"

class QAction;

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

    // Reads the display settings ("main/..." keys) once.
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
    int navigationMode() const { return navigationMode_; }
    // Stores "main/navigation_mode" at once; switching to terrain resets the view.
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
    // Fits the view to the chunks to draw (top view of the local frame). Does nothing without a
    // workspace, chunks or a non-empty box.
    void resetView();
    void setViewOrientation(const Matrix3x3& preset);
    // Unit trackball vector of an offset from the trackball centre (pixels) for radius r.
    static vector3<double> trackballVector(double dx, double dy, double r);
    // The rotation turning unit a into unit b, about coordinate axis k (0, 1, 2) or freely (-1).
    static Matrix3x3 trackballRotation(vector3<double> a, vector3<double> b, int axis);
    // The ring (0, 1, 2) within 5 pixels of the offset, or -1; m maps the trackball's frame to
    // camera coordinates.
    int trackballRingAt(double dx, double dy, const Matrix3x3& m, double r) const;

    // The surface point (chunk coordinates) of the shown component under a widget point (Qt's
    // pixels, y down). Fails: false on a miss, without an active chunk or component.
    [[nodiscard]] bool pick(QPoint widget, vector3<double>& hit) const;
    // Moves the centre of orbit to the surface under the window centre, keeping the eye in
    // place in perspective. A miss changes nothing.
    void recenterOnSurface();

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
    void onViewPoints() { setDisplayMode(DisplayPoints); }
    void onViewDenseColors();
    void onViewDenseClasses();
    void onViewTextured();
    void onViewShaded();
    void onViewSolid();
    void onViewWireframe();
    void onViewTiles() { setDisplayMode(DisplayTiledModel); }
    void onNavigationObject() { setNavigationMode(NavigationObject); }
    void onNavigationTerrain() { setNavigationMode(NavigationTerrain); }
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
    void hover(vector2<double> p);
    void setMag(double mag);
    void panTerrain(vector2<double> p);
    void captureFrameBegin(Renderer* renderer);
    void captureFrameEnd();
    void invalidateModelRenderers(const MeshModel* model, bool selectionOnly);

    vector2<double> pressPoint_;
    Matrix3x3 dragRotation_{};
    Matrix4x4 dragTransform_{};
    vector3<double> dragBallVector_;
    vector2<double> pointerPoint_;
    int hoverTrackballAxis_ = -1;
    bool ignoreNextPress_ = false;
    bool pointerMoved_ = false;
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
    // Capture state kept only inside one frame.
    struct CaptureFrame;
    std::unique_ptr<CaptureFrame> captureFrame_;
};

}  // namespace orb
