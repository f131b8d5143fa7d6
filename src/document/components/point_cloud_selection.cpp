// Selection of tie points with shapes drawn in the 3D view, and picking along a viewing ray.

#include <cmath>
#include <limits>

#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "document/model/region.h"

namespace orb {

namespace {

// A point's window position and depth through the composed matrix. False for a point that
// cannot be inside any shape: not valid, w not exactly 1, a depth outside [-1, 1] (NaN
// included).
bool windowPosition(const Matrix4x4& m, const PointCloud::Point& p, double& u, double& v) {
    // A tie point with w 0 is a direction without a window position, so it stops here. For the
    // rest w is 1, which is why the fourth matrix column is added below without a factor.
    if (!p.valid() || p.coord[3] != 1.0f) {
        return false;
    }
    const double x = p.coord[0];
    const double y = p.coord[1];
    const double z = p.coord[2];
    double q[4];
    for (int r = 0; r < 4; ++r) {
        q[r] = m(r, 0) * x + m(r, 1) * y + m(r, 2) * z + m(r, 3);
    }
    // When q[3] is 0 this gives an infinity or NaN, and the negated test below turns both away
    // before u and v are written.
    const double d = q[2] / q[3];
    if (!(d >= -1 && d <= 1)) {
        return false;
    }
    u = q[0] / q[3];
    v = q[1] / q[3];
    return true;
}

// The view matrix after the chunk transform; false without a chunk.
bool windowFromChunk(const PointCloud& cloud, const Matrix4x4& view, Matrix4x4& m) {
    const auto chunk = cloud.chunk();
    if (!chunk) {
        return false;
    }
    m = view * chunk->frameBase()->transform().matrix();
    return true;
}

}  // namespace

// Shared by the rectangle and the circle. For a circle (x, y) is the centre, width the radius and
// height 0; for a rectangle (x, y) is a corner and the extents may be negative. Callers clear
// beforehand and update afterwards.
void PointCloud::selectScreenShape(const Matrix4x4& view, bool circle, bool select, double x,
                                   double y, double width, double height) {
    // A drag towards smaller coordinates arrives with negative extents, which no point could
    // satisfy below. Moving the corner fixes that: x 60 with width -10 becomes x 50 with width 10.
    if (!circle) {
        if (width < 0) {
            x += width;
            width = -width;
        }
        if (height < 0) {
            y += height;
            height = -height;
        }
    }
    Matrix4x4 m;
    if (!windowFromChunk(*this, view, m)) {
        return;
    }
    const auto p = points();
    if (!p) {
        return;
    }
    const double radius2 = width * width + height * height;
    for (Point& point : p->elements) {
        double u = 0;
        double v = 0;
        if (!windowPosition(m, point, u, v)) {
            continue;
        }
        const double du = u - x;
        const double dv = v - y;
        // A circle leaves out its rim: at radius 10 a point 10 away tests 100 > 100. A rectangle
        // takes its low edges but not its high ones, so one of zero size selects nothing.
        const bool inside = circle ? radius2 > du * du + dv * dv
                                   : (du >= 0 && dv >= 0 && width > du && height > dv);
        if (inside) {
            point.flags =
                select ? (point.flags | Point::kSelected) : (point.flags & ~Point::kSelected);
        }
    }
}

// Mode 0 replaces the selection, -1 subtracts from it and other values add to it. Clearing has to
// come before the shape is applied, or it would wipe the new result.
void PointCloud::selectRectangle(const Matrix4x4& view, const vector2<double>& corner0,
                                 const vector2<double>& corner1, int mode) {
    if (mode == 0) {
        clearSelection();
    }
    selectScreenShape(view, false, mode != -1, corner0.x, corner0.y, corner1.x - corner0.x,
                      corner1.y - corner0.y);
    updateSelection();
}

void PointCloud::selectCircle(const Matrix4x4& view, const vector2<double>& centre, int mode,
                              double radius) {
    if (mode == 0) {
        clearSelection();
    }
    selectScreenShape(view, true, mode != -1, centre.x, centre.y, radius, 0);
    updateSelection();
}

void PointCloud::selectFreeform(const Matrix4x4& view, const typed_image<unsigned char>& mask,
                                int mode) {
    // Clearing precedes the mask check, so mode 0 drops the old selection even when the mask has
    // no pixels.
    if (mode == 0) {
        clearSelection();
    }
    Matrix4x4 m;
    if (mask.data == nullptr || !windowFromChunk(*this, view, m)) {
        return;
    }
    if (const auto p = points()) {
        const auto width = static_cast<double>(mask.width);
        const auto height = static_cast<double>(mask.height);
        for (Point& point : p->elements) {
            double u = 0;
            double v = 0;
            // The comparisons are false for NaN, so such a position is never inside.
            if (!windowPosition(m, point, u, v) ||
                !(u >= 0 && v >= 0 && u <= width && v <= height)) {
                continue;
            }
            // The range test above keeps negative and huge values away from these casts. It lets u
            // equal the width, so the index is checked again: for a width of 61, u 60.9 reads
            // column 60 and u 61 is skipped.
            const auto column = static_cast<std::size_t>(u);
            const auto row = static_cast<std::size_t>(v);
            if (column >= mask.width || row >= mask.height ||
                mask.data[row * mask.stride + column] == 0) {
                continue;
            }
            point.flags =
                mode == -1 ? (point.flags & ~Point::kSelected) : (point.flags | Point::kSelected);
        }
    }
    updateSelection();
}

// Points are ranked by distance from the ray, not from a, and no chunk transform is applied, so a
// and b must be in the coordinates of the points. On false, out keeps its value.
bool PointCloud::pick(const vector3<double>& a, const vector3<double>& b,
                      vector3<double>& out) const {
    vector3<double> dir = b - a;
    const double length = dir.norm();
    // For coinciding ends the zero direction makes t 0 and the foot a for each point, so the point
    // closest to a wins.
    dir = length < 1e-20 ? vector3<double>() : dir / length;
    const auto p = points();
    if (!p) {
        return false;
    }
    double best = std::numeric_limits<double>::max();
    bool found = false;
    for (const Point& point : p->elements) {
        if (!point.valid() || point.coord[3] == 0) {
            continue;
        }
        const vector3<double> q(point.coord[0], point.coord[1], point.coord[2]);
        // As dir has unit length, t is the distance along the ray. Negative means behind a; b sets
        // only the direction and does not end the search.
        const double t = dir.dot(q - a);
        if (t < 0) {
            continue;
        }
        const vector3<double> foot = a + dir * t;
        const double e = (foot - q).norm2();
        // The strict comparison keeps the first of equally close points and ignores a NaN
        // distance.
        if (best > e) {
            out = foot;
            best = e;
            found = true;
        }
    }
    return found;
}

}  // namespace orb
