#pragma once

// The window geometry of one frame of the 3D view on RenderView (dense/storage/render_view.h,
// which the dense cloud's selection tools share, so that what is selected is what is drawn):
// the world-to-window matrix, unprojection, the size of a pixel at a point, the visibility of a
// point, the six frustum planes, and the box tests of level-of-detail drawing (visibility and
// the area a box covers on the screen).
//
// Conventions: matrices row-major on column vectors; window coordinates in pixels from the
// lower-left corner, y up, depth 0 at the near plane and 1 at the far plane; a plane (a, b, c, d)
// holds the points with a x + b y + c z + d > 0 inside, not normalised. A box is its lower and
// upper corner in the coordinates that the object matrix W carries to world coordinates.
//
// Threads: pure functions on values, safe on any thread. Fails: never; a singular pose gives a
// zero modelview and then meaningless but finite-or-NaN results, as the view itself is.

#include <array>
#include <vector>

#include "dense/storage/render_view.h"
#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb {

// M * (p, 1), its four homogeneous coordinates (through a projection the fourth is > 0 for a
// point in front of the eye).
void transformHomogeneous(const Matrix4x4& m, const vector3<double>& p, double out[4]);
// M * (p, 1) divided by its fourth component.
vector3<double> transformProjective(const Matrix4x4& m, const vector3<double>& p);

// Wm * projection * modelview, Wm taking normalised device x and y to window pixels: after the
// division a world point gives its window x and y; its third component is the normalised depth
// from -1 to 1.
Matrix4x4 modelviewProjection(const RenderView& view);
// The world point of a window point with depth (the inverse of RenderView::project). Picking
// casts a ray from unproject(x, y, 0) to unproject(x, y, 1).
vector3<double> unproject(const RenderView& view, const vector3<double>& window);
// World length of one pixel at a world point: the pixel height at the point's depth in a
// perspective view, the same everywhere in an orthographic one; a scaled pose scales it.
double pixelSize(const RenderView& view, const vector3<double>& world);
// The point projects into the window (bounds inclusive) with depth in [0, 1].
bool isVisible(const RenderView& view, const vector3<double>& world);
// Fills `planes` with exactly six world planes: right, left, top, bottom, far, near.
void frustumPlanes(const RenderView& view, std::vector<std::array<double, 4>>& planes);

// The eight corners of the box [lower, upper] carried by W (with the division), in the order
// (x0,y0,z0), (x1,y0,z0), (x0,y1,z0), (x1,y1,z0), (x0,y0,z1), (x1,y0,z1), (x0,y1,z1), (x1,y1,z1).
std::array<vector3<double>, 8> boxCorners(const Matrix4x4& w, const double lower[3],
                                          const double upper[3]);
// The area of the window quadrilateral p0 p1 p2 p3 as the triangles p0-p1-p2 and p2-p3-p0, x and
// y only.
double quadArea(const vector3<double>& p0, const vector3<double>& p1, const vector3<double>& p2,
                const vector3<double>& p3);
// False when the box certainly lies outside the view volume (all corners outside one plane).
bool isBoxVisible(const RenderView& view, const Matrix4x4& w, const double lower[3],
                  const double upper[3]);
// The square pixels that the box covers on the screen: half the summed window areas of its six
// faces, which is its silhouette for a box wholly in front of the eye. A perspective box that
// reaches to or behind the near plane is first cut at the near plane, and the area is that of the
// convex outline of what is left in front (the corners behind the eye would otherwise project
// mirrored through it): a box around the eye covers at least the whole window, one wholly behind
// it covers 0, and so does a box with a corner that is not finite.
double projectedBoxArea(const RenderView& view, const Matrix4x4& w, const double lower[3],
                        const double upper[3]);

}  // namespace orb
