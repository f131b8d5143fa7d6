#pragma once

// The overlays of the 3D view that draw document objects as symbols: cameras, markers, scale
// bars and the measurement ruler, over a small set of line, polyline and vertex-icon functions
// that the view also calls for the outline of a drawing tool. Free functions drawing through the
// Renderer, colours and widths from viewStyle(); they keep nothing between calls.
//
// Conventions: window coordinates in pixels from the lower left, y up; world coordinates are a
// chunk's internal coordinates carried by its transform (homogeneous division); sizes that stay
// constant on screen are pixels times pixelSize at the object. The icons are 16 x 16 pixels.
// Threads: the interface thread, inside a frame. Fails: never reports; objects that cannot be
// placed are skipped; what the document accessors throw passes to the caller.

#include <string>
#include <vector>

#include "foundation/vector.h"
#include "gui/renderer/renderer.h"

namespace orb {

class Camera;
class Marker;
class Scalebar;
class Shape;
class Shapes;

// Colours of the camera glyphs.
inline constexpr Rgba8 kCameraDisabledColor{135, 206, 250, 255};
inline constexpr Rgba8 kCameraColor{58, 110, 165, 255};
inline constexpr Rgba8 kCameraSelectedColor{255, 128, 128, 255};

// A window line of `lineWidth` pixels. Leaves: 3D view applied, line width as before, lighting off.
void drawLine2D(Renderer& r, vector2<double> from, vector2<double> to, Rgba8 color, int lineWidth);
// The window line between the projections of two world points.
void drawProjectedLine(Renderer& r, const vector3<double>& from, const vector3<double>& to,
                       Rgba8 color, int lineWidth);
// Drawn twice, faint (alpha 127) where hidden and opaque where visible; the colour's own alpha is
// not used; fewer than two points draw nothing. Leaves: line width as before, lighting on,
// blending off, depth test on.
void drawPolyline(Renderer& r, const std::vector<vector3<double>>& points, Rgba8 color,
                  int lineWidth, bool closed);
// The vertex dot centred on a window point (red centre when highlighted). Leaves: 3D view
// applied, lighting on, blending off.
void drawVertexMarker2D(Renderer& r, vector2<double> at, bool highlighted);
void drawVertexMarker(Renderer& r, const vector3<double>& at, bool highlighted);
// The ruler: the open polyline in measureColor, a dot at every point and the label 10 pixels
// above the last point when there are two or more.
void drawMeasurement(Renderer& r, const std::vector<vector3<double>>& points,
                     const std::string& label);
// A marker's dot and flag with its label, where it has an estimated position (or, while the
// chunk is not georeferenced, an enabled reference location) inside the window.
void drawMarker(Renderer& r, const Marker* marker, bool highlighted);
// An aligned camera: a rectangle in front of it (a ball for spherical, a cylinder for
// cylindrical cameras) about 50 pixels away; a camera with only a reference location: a small
// ball there. Pink when selected, steel blue when enabled, light blue when disabled.
void drawCamera(Renderer& r, const Camera* camera, bool withLabel);
// A scale bar between its two ends (positioned markers or aligned cameras) with its label.
void drawScalebar(Renderer& r, const Scalebar* scalebar, bool highlighted);
// A shape of a shape layer: a point as a vertex dot, a polyline or polygon as a polyline in
// shapeColor (selectedShapeColor when highlighted) with, when asked, a dot at every vertex (the
// `activeVertex` one red). The vertices are carried from the layer's coordinate system into the
// chunk's geocentric frame. Nothing for a null layer or shape, a layer without a chunk or a
// shape without vertices.
void drawShape(Renderer& r, const Shapes* shapes, const Shape* shape, bool highlighted,
               bool showVertices, int activeVertex);
// A shape whose vertex `editedVertex` is being dragged to the window point `mouse`: its other
// edges as polylines, rubber bands from the neighbours to the mouse, the dots of the other
// vertices and a red dot at the mouse.
void drawShapeEditing(Renderer& r, const Shapes* shapes, const Shape* shape, int editedVertex,
                      vector2<double> mouse);

}  // namespace orb
