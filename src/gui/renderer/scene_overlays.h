#pragma once

// The overlays of the 3D view that belong to the scene as a whole: the axes indicator, the
// trackball, the rubber-band selection shapes, the chunk region box with its handles and the
// ground grid. Free functions drawing through the Renderer and its shapes, with colours and
// sizes from viewStyle(); they keep nothing between calls. Each leaves the device in the state
// its comment gives (the next overlay starts from it).
//
// Conventions: window coordinates in pixels from the lower left, y up; a 3 x 3 matrix argument is
// row-major; the pixel size at a world point is pixelSize of the renderer's view there.
// Threads: the interface thread, inside a frame. Fails: never; a null chunk draws nothing.

#include <memory>
#include <vector>

#include "foundation/matrix.h"
#include "foundation/vector.h"
#include "gui/renderer/renderer.h"

namespace orb {

class Chunk;

// Lines of 40 pixels from (width - 55, 55) along the screen directions of the three rows of
// `axes`, labelled "X", "Y", "Z". Leaves: 3D view applied, line width as before, lighting off.
void drawAxesIndicator(Renderer& r, const Matrix3x3& axes);
// A translucent ball of `radius` pixels at the window point with three rings about the columns of
// `axes`, the `activeAxis` one opaque. Leaves: the view re-applied, lighting on, blending and
// culling off, line width 1, polygon offset off, the material as before.
void drawTrackball(Renderer& r, vector2<double> centre, const Matrix3x3& axes, int activeAxis,
                   double radius);
// Filled and outlined selection shapes. Leave: 3D view applied, lighting on, blending off (an
// empty polygon draws nothing and changes nothing).
void drawSelectionRectangle(Renderer& r, vector2<double> a, vector2<double> b);
void drawSelectionCircle(Renderer& r, vector2<double> centre, double radius);
void drawSelectionPolygon(Renderer& r, const std::vector<vector2<double>>& points);
// The chunk's region box in world coordinates: bottom face wider in bboxColor2 with a centre
// cross, the rest in bboxColor1, optional translucent faces and corner handles (`activeHandle`
// opaque, -1 for none). Leaves: lighting on, blending off, line width and material as before.
void drawRegion(Renderer& r, const Chunk* chunk, bool showFaces, bool showHandles,
                int activeHandle);
// The ground grid in the plane viewStyle().gridPlane of the frame that `toGrid` maps world
// coordinates into. Leaves: lighting on, blending off, line width as before.
void drawGrid(Renderer& r, const Matrix4x4& toGrid);

}  // namespace orb
