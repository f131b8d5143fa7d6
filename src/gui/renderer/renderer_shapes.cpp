// The shape operations of Renderer and the unit meshes behind its spheres and cylinders.

#include <cmath>
#include <cstring>
#include <numbers>

#include "gui/renderer/renderer.h"

namespace orb {

namespace {

// The loops that place circle points multiply by 5.0 themselves, so this count cannot change
// alone: 72 * 5 = 360 closes the circle.
constexpr int kCircleSteps = 72;  // 5° per segment

// Vertices of the window and world shapes in the layout the renderer takes.
struct ShapeVertex {
    vector3<float> position;
    // Set by fillQuad; the other shapes leave it at its default, even where the layout has room
    // for a normal.
    vector3<float> normal;
};

// Writes the shape's vertices in `vformat` (4, 5, 6 or 7) into `out`.
std::vector<std::uint8_t> packVertices(int vformat, const std::vector<ShapeVertex>& vertices,
                                       Rgba8 color) {
    const std::size_t size = vertexSize(vformat);
    std::vector<std::uint8_t> out(size * vertices.size());
    std::uint8_t* p = out.data();
    // The byte order of the colour depends on the layout: C4UB_V3F takes red first, while the two
    // layouts that end in the colour take blue first.
    const std::uint8_t rgba[4] = {color.r, color.g, color.b, color.a};
    const std::uint8_t bgra[4] = {color.b, color.g, color.r, color.a};
    const float rgbaf[4] = {color.r * kByteToFloat, color.g * kByteToFloat, color.b * kByteToFloat,
                            color.a * kByteToFloat};
    for (const ShapeVertex& v : vertices) {
        const float pos[3] = {v.position.x, v.position.y, v.position.z};
        const float nor[3] = {v.normal.x, v.normal.y, v.normal.z};
        // The bytes written per case are 16, 16, 40 and 28. They have to agree with vertexSize,
        // because p advances by that amount.
        switch (vformat) {
            case C4UB_V3F:
                std::memcpy(p, rgba, 4);
                std::memcpy(p + 4, pos, 12);
                break;
            case V3F_C4UB:
                std::memcpy(p, pos, 12);
                std::memcpy(p + 12, bgra, 4);
                break;
            case C4F_N3F_V3F:
                std::memcpy(p, rgbaf, 16);
                std::memcpy(p + 16, nor, 12);
                std::memcpy(p + 28, pos, 12);
                break;
            case V3F_N3F_C4UB:
                std::memcpy(p, pos, 12);
                std::memcpy(p + 12, nor, 12);
                std::memcpy(p + 24, bgra, 4);
                break;
            default:
                // An unlisted layout leaves its vertices as the zero bytes the vector was created
                // with.
                break;
        }
        p += size;
    }
    return out;
}

// Draws in the first of the two layouts the renderer supports (window shapes try both, in turn,
// as the interface defines; the GL renderer supports only the second).
void drawShape(Renderer& r, int type, std::size_t count, const std::vector<ShapeVertex>& vertices,
               Rgba8 color, int first, int second, bool both) {
    bool drawn = false;
    if (r.isVertexFormatSupported(first)) {
        const auto packed = packVertices(first, vertices, color);
        // The packed bytes are gone after this block, so drawArrays has to be done with the
        // pointer when it returns.
        r.drawArrays(type, count, packed.data(), first, 0);
        drawn = true;
    }
    // With both unset the second layout is only a fallback. With both set, a renderer that
    // supports the two layouts draws the shape twice. If neither is supported, nothing is drawn
    // and nothing is reported.
    if ((both || !drawn) && r.isVertexFormatSupported(second)) {
        const auto packed = packVertices(second, vertices, color);
        r.drawArrays(type, count, packed.data(), second, 0);
    }
}

// count is a number of primitives, not of points. The caller supplies the matching points: 2n for
// lines, n + 1 for a line strip, n + 2 for a fan and 3n for triangles.
void drawWindowShape(Renderer& r, int type, std::size_t count,
                     const std::vector<vector2<double>>& points, Rgba8 color) {
    std::vector<ShapeVertex> v(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        v[i].position = {static_cast<float>(points[i].x), static_cast<float>(points[i].y), 0};
    }
    drawShape(r, type, count, v, color, V3F_C4UB, C4UB_V3F, true);
}

vector3<double> normalized(const vector3<double>& v) {
    const double n = v.norm();
    // Nearly zero lengths give the default vector, which avoids a division by zero for degenerate
    // input such as three points on a line.
    return n < 1e-20 ? vector3<double>() : v / n;
}

vector3<double> cross(const vector3<double>& a, const vector3<double>& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The coordinate axis of the smallest absolute component.
vector3<double> referenceAxis(const vector3<double>& a) {
    // The axis with the smallest component is far from parallel to the vector, so their cross
    // product does not vanish unless the vector itself does. Ties go to x, then y: (0, 0, 5) gives
    // the x axis.
    const double x = std::abs(a.x), y = std::abs(a.y), z = std::abs(a.z);
    if (x <= y && x <= z) {
        return {1, 0, 0};
    }
    if (y <= x && y <= z) {
        return {0, 1, 0};
    }
    if (z <= x && z <= y) {
        return {0, 0, 1};
    }
    return {};  // a NaN component
}

// sin and cos of pi/2 + i * delta, accumulated in float.
void buildAngleTable(int n, float delta, std::vector<float>& sinT, std::vector<float>& cosT) {
    sinT.resize(static_cast<std::size_t>(n));
    cosT.resize(static_cast<std::size_t>(n));
    // Entry 0 lies on +y, and a negative delta runs clockwise seen from +z: four steps of -90°
    // give +y, +x, -y, -x. There is no closing entry; the mesh builders join the last one back to
    // the first by index.
    float theta = static_cast<float>(std::numbers::pi / 2);
    for (int i = 0; i < n; ++i) {
        sinT[static_cast<std::size_t>(i)] = std::sin(theta);
        cosT[static_cast<std::size_t>(i)] = std::cos(theta);
        theta += delta;
    }
}

void setVertex(RendererMesh& m, std::uint32_t i, float px, float py, float pz, float nx, float ny,
               float nz) {
    // Six floats per vertex, position then normal, which is the V3F_N3F layout that drawMesh
    // passes on.
    float* v = &m.vertices[6 * static_cast<std::size_t>(i)];
    v[0] = px;
    v[1] = py;
    v[2] = pz;
    v[3] = nx;
    v[4] = ny;
    v[5] = nz;
}

// Writes triangle number t and advances it. Nothing checks the bounds, so a builder must make
// exactly triangleCount calls.
void setTriangle(RendererMesh& m, std::size_t& t, std::uint32_t a, std::uint32_t b,
                 std::uint32_t c) {
    m.indices[3 * t] = static_cast<std::uint16_t>(a);
    m.indices[3 * t + 1] = static_cast<std::uint16_t>(b);
    m.indices[3 * t + 2] = static_cast<std::uint16_t>(c);
    ++t;
}

// Indices are stored in 16 bits and reach 65535, so this is the largest count they can address.
// The builders test it before setTriangle narrows anything.
constexpr std::uint64_t kMaxMeshVertices = 65536;

void drawMesh(Renderer& r, const RendererMesh& mesh, const Matrix4x4& model) {
    float m[16];
    // The model matrix acts first, then the view, so the mesh can stay in its own unit
    // coordinates.
    toFloats(r.view.modelview() * model, m);
    r.setModelview(m);
    r.drawElements(Triangles, mesh.triangleCount, mesh.vertices.data(), V3F_N3F,
                   mesh.indices.data(), Index16, 0);
    // Shapes such as drawCircle transform their points themselves and would be moved a second time
    // if this matrix stayed loaded. The identity is put back, not the matrix that was set before
    // the call.
    toFloats(Matrix4x4::identity(), m);
    r.setModelview(m);
}

}  // namespace

// Vertex 0 is the north pole, then come stacks - 1 rings from north to south, then the south pole.
// With 4 slices and 3 stacks that is 4 * 2 + 2 = 10 vertices and 2 * 4 * 2 = 16 triangles: 4 at
// each pole and 8 between the rings. Returns null for counts below 2, a negative radius or too
// many vertices.
std::shared_ptr<RendererMesh> buildSphereMesh(int slices, int stacks, float radius) {
    if (slices < 2 || stacks < 2 || radius < 0) {
        return nullptr;
    }
    // Widened to 64 bits so that the product of two large ints cannot wrap and slip under the
    // vertex limit.
    const std::uint64_t s = static_cast<std::uint64_t>(slices);
    const std::uint64_t t = static_cast<std::uint64_t>(stacks);
    const std::uint64_t vertexCount = s * (t - 1) + 2;
    if (vertexCount > kMaxMeshVertices) {
        return nullptr;
    }
    auto mesh = std::make_shared<RendererMesh>();
    mesh->vertexCount = static_cast<std::uint32_t>(vertexCount);
    mesh->triangleCount = static_cast<std::uint32_t>(2 * s * (t - 1));
    mesh->vertices.resize(6 * vertexCount);
    mesh->indices.resize(3 * static_cast<std::size_t>(mesh->triangleCount));
    std::vector<float> sinT, cosT;
    buildAngleTable(slices, static_cast<float>(-2 * std::numbers::pi / slices), sinT, cosT);

    setVertex(*mesh, 0, 0, 0, radius, 0, 0, 1);
    const float step = static_cast<float>(std::numbers::pi / stacks);
    // Angle from the north pole. It starts one step down, since the pole is a single vertex of its
    // own.
    float phi = step;
    for (std::uint32_t i = 0; i + 2 <= t; ++i, phi += step) {
        const float sp = std::sin(phi), cp = std::cos(phi);
        for (std::uint32_t k = 0; k < s; ++k) {
            // The direction on the unit sphere is also the normal; the radius scales the position
            // alone.
            const float nx = cosT[k] * sp, ny = sinT[k] * sp, nz = cp;
            setVertex(*mesh, 1 + i * static_cast<std::uint32_t>(s) + k, radius * nx, radius * ny,
                      radius * nz, nx, ny, nz);
        }
    }
    const std::uint32_t south = mesh->vertexCount - 1;
    setVertex(*mesh, south, 0, 0, -radius, 0, 0, -1);

    const std::uint32_t S = static_cast<std::uint32_t>(s);
    // The 1 skips the north pole. The cylinder uses the same numbering, with its bottom centre as
    // vertex 0.
    auto ring = [S](std::uint32_t i, std::uint32_t k) { return 1 + i * S + k; };
    std::size_t tri = 0;
    // Triangles run counter-clockwise seen from outside. The angle table runs clockwise from
    // above, so k comes before k - 1 here. The separate call after the loop closes the gap between
    // the last slice and slice 0.
    for (std::uint32_t k = 1; k < S; ++k) {
        setTriangle(*mesh, tri, 0, ring(0, k), ring(0, k - 1));
    }
    setTriangle(*mesh, tri, 0, ring(0, 0), ring(0, S - 1));
    // Joins each ring to the one above it, two triangles per slice. With 2 stacks there is just
    // one ring and the loop does not run.
    for (std::uint32_t i = 1; i + 2 <= t; ++i) {
        for (std::uint32_t k = 1; k < S; ++k) {
            setTriangle(*mesh, tri, ring(i - 1, k - 1), ring(i - 1, k), ring(i, k - 1));
            setTriangle(*mesh, tri, ring(i - 1, k), ring(i, k), ring(i, k - 1));
        }
        setTriangle(*mesh, tri, ring(i - 1, S - 1), ring(i - 1, 0), ring(i, S - 1));
        setTriangle(*mesh, tri, ring(i - 1, 0), ring(i, 0), ring(i, S - 1));
    }
    const std::uint32_t last = static_cast<std::uint32_t>(t - 2);
    for (std::uint32_t k = 1; k < S; ++k) {
        setTriangle(*mesh, tri, ring(last, k - 1), ring(last, k), south);
    }
    setTriangle(*mesh, tri, ring(last, S - 1), ring(last, 0), south);
    return mesh;
}

// Builds a cylinder or cone along z, centred on the origin, with radius a at the bottom and b at
// the top. It holds stacks + 3 rings between two centre points, because each cap has its own copy
// of the edge: the position is the same, but the normal points along z instead of outwards. With 4
// slices and 1 stack that is 4 * 4 + 2 = 18 vertices and 2 * 4 * 2 = 16 triangles.
std::shared_ptr<RendererMesh> buildCylinderMesh(int slices, int stacks, float a, float b, float h) {
    if (slices < 2 || stacks <= 0 || a < 0 || b < 0 || h < 0) {
        return nullptr;
    }
    const std::uint64_t s = static_cast<std::uint64_t>(slices);
    const std::uint64_t t = static_cast<std::uint64_t>(stacks);
    const std::uint64_t vertexCount = s * (t + 3) + 2;
    if (vertexCount > kMaxMeshVertices) {
        return nullptr;
    }
    auto mesh = std::make_shared<RendererMesh>();
    mesh->vertexCount = static_cast<std::uint32_t>(vertexCount);
    mesh->triangleCount = static_cast<std::uint32_t>(2 * s * (t + 1));
    mesh->vertices.resize(6 * vertexCount);
    mesh->indices.resize(3 * static_cast<std::size_t>(mesh->triangleCount));
    std::vector<float> sinT, cosT;
    buildAngleTable(slices, static_cast<float>(-2 * std::numbers::pi / slices), sinT, cosT);
    const std::uint32_t S = static_cast<std::uint32_t>(s);
    const std::uint32_t T = static_cast<std::uint32_t>(t);

    setVertex(*mesh, 0, 0, 0, -h / 2, 0, 0, -1);
    for (std::uint32_t k = 0; k < S; ++k) {
        setVertex(*mesh, 1 + k, cosT[k] * a, sinT[k] * a, -h / 2, 0, 0, -1);
    }
    // Tilts the wall normal so that it stays perpendicular to a sloping wall. For a = 1, b = 0, h
    // = 1 the slope is 1 and the normal rises at 45°; equal radii give 0. A flat shape would
    // divide by zero, so it gets 0 as well.
    const float slope = h != 0 ? (a - b) / h : 0;
    float radius = a, z = -h / 2;
    const float radiusStep = (a - b) / static_cast<float>(T), zStep = h / static_cast<float>(T);
    // Wall rings are 1 to T + 1, one more than the stacks, as both ends of the wall are included.
    for (std::uint32_t j = 1; j <= T + 1; ++j, radius -= radiusStep, z += zStep) {
        for (std::uint32_t k = 0; k < S; ++k) {
            float nx = cosT[k], ny = sinT[k], nz = slope;
            const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
            if (len < 1e-20f) {
                nx = ny = nz = 0;
            } else {
                nx /= len;
                ny /= len;
                nz /= len;
            }
            setVertex(*mesh, 1 + j * S + k, cosT[k] * radius, sinT[k] * radius, z, nx, ny, nz);
        }
    }
    for (std::uint32_t k = 0; k < S; ++k) {
        setVertex(*mesh, 1 + (T + 2) * S + k, cosT[k] * b, sinT[k] * b, h / 2, 0, 0, 1);
    }
    const std::uint32_t top = mesh->vertexCount - 1;
    setVertex(*mesh, top, 0, 0, h / 2, 0, 0, 1);

    auto ring = [S](std::uint32_t j, std::uint32_t k) { return 1 + j * S + k; };
    std::size_t tri = 0;
    for (std::uint32_t k = 1; k < S; ++k) {
        setTriangle(*mesh, tri, 0, ring(0, k - 1), ring(0, k));
    }
    setTriangle(*mesh, tri, 0, ring(0, S - 1), ring(0, 0));
    // Starts at 2, since ring 0 belongs to the bottom cap and coincides with ring 1; joining those
    // two would give triangles without area.
    for (std::uint32_t j = 2; j <= T + 1; ++j) {
        for (std::uint32_t k = 1; k < S; ++k) {
            setTriangle(*mesh, tri, ring(j - 1, k - 1), ring(j, k - 1), ring(j - 1, k));
            setTriangle(*mesh, tri, ring(j - 1, k), ring(j, k - 1), ring(j, k));
        }
        setTriangle(*mesh, tri, ring(j - 1, S - 1), ring(j, S - 1), ring(j - 1, 0));
        setTriangle(*mesh, tri, ring(j - 1, 0), ring(j, S - 1), ring(j, 0));
    }
    // The top cap's own ring, numbered after the last wall ring.
    const std::uint32_t cap = T + 2;
    for (std::uint32_t k = 1; k < S; ++k) {
        setTriangle(*mesh, tri, ring(cap, k - 1), top, ring(cap, k));
    }
    setTriangle(*mesh, tri, ring(cap, S - 1), top, ring(cap, 0));
    return mesh;
}

// The mesh has radius 1 and drawSphere scales it by matrix, so one entry serves every radius with
// the same slices and stacks.
std::shared_ptr<RendererMesh> Renderer::sphereMesh(int slices, int stacks) {
    const auto key = std::make_pair(slices, stacks);
    if (auto it = sphereMeshes.find(key); it != sphereMeshes.end()) {
        return it->second;
    }
    auto mesh = buildSphereMesh(slices, stacks, 1);
    // A refused request is not stored, so it is checked again on the next call and returns null
    // again.
    if (mesh) {
        sphereMeshes[key] = mesh;
    }
    return mesh;
}

std::shared_ptr<RendererMesh> Renderer::cylinderMesh(int slices, int stacks) {
    const auto key = std::make_pair(slices, stacks);
    if (auto it = cylinderMeshes.find(key); it != cylinderMeshes.end()) {
        return it->second;
    }
    // Radius 1 and height 2, so z runs from -1 to 1 and the model matrix can map the two ends to
    // centre minus and plus one vector.
    auto mesh = buildCylinderMesh(slices, stacks, 1, 1, 2);
    if (mesh) {
        cylinderMeshes[key] = mesh;
    }
    return mesh;
}

void Renderer::drawLine2D(vector2<double> a, vector2<double> b, Rgba8 color) {
    drawWindowShape(*this, Lines, 1, {a, b}, color);
}

void Renderer::drawRectangle2D(vector2<double> p, vector2<double> q, Rgba8 color) {
    // Five points for four segments: the first corner is repeated to close the outline.
    drawWindowShape(*this, LineStrip, 4,
                    {{p.x, p.y}, {q.x, p.y}, {q.x, q.y}, {p.x, q.y}, {p.x, p.y}}, color);
}

void Renderer::fillRectangle2D(vector2<double> p, vector2<double> q, Rgba8 color) {
    fillQuad2D({p.x, p.y}, {q.x, p.y}, {q.x, q.y}, {p.x, q.y}, color);
}

void Renderer::fillQuad2D(vector2<double> p0, vector2<double> p1, vector2<double> p2,
                          vector2<double> p3, Rgba8 color) {
    // Both triangles share the diagonal from p0 to p2, so it must lie inside the quad; a convex
    // quad meets this with its corners given in order around the edge.
    drawWindowShape(*this, Triangles, 2, {p0, p1, p2, p0, p2, p3}, color);
}

void Renderer::drawPolygon2D(const std::vector<vector2<double>>& points, Rgba8 color) {
    // Needed before front(), which is undefined on an empty vector.
    if (points.empty()) {
        return;
    }
    std::vector<vector2<double>> closed = points;
    closed.push_back(points.front());
    // With the closing point added there are as many segments as original points.
    drawWindowShape(*this, LineStrip, points.size(), closed, color);
}

void Renderer::fillPolygon2D(const std::vector<vector2<double>>& points, Rgba8 color) {
    if (points.empty()) {
        return;
    }
    std::vector<vector2<double>> triangles;
    // The renderer's own tessellator splits the outline, so concave polygons work too, and the
    // result may contain points that were not in the input.
    triangulatePolygon(points, triangles);
    if (triangles.size() < 3) {
        return;
    }
    drawWindowShape(*this, Triangles, triangles.size() / 3, triangles, color);
}

namespace {

std::vector<vector2<double>> circlePoints(vector2<double> c, double r) {
    std::vector<vector2<double>> p;
    p.reserve(kCircleSteps + 1);
    for (int i = 0; i <= kCircleSteps; ++i) {
        // Sine goes to x and cosine to y, so the circle starts at +y and turns towards +x: step 18
        // is 90° and gives (c.x + r, c.y). Step 72 returns to the start, so a line strip closes.
        const double theta = i * 5.0 * std::numbers::pi / 180;
        p.emplace_back(c.x + r * std::sin(theta), c.y + r * std::cos(theta));
    }
    return p;
}

}  // namespace

void Renderer::drawCircle2D(vector2<double> centre, Rgba8 color, double radius) {
    drawWindowShape(*this, LineStrip, kCircleSteps, circlePoints(centre, radius), color);
}

void Renderer::fillCircle2D(vector2<double> centre, Rgba8 color, double radius) {
    // The centre plus 73 ring points make the 74 points that 72 fan triangles need.
    std::vector<vector2<double>> fan{centre};
    const auto ring = circlePoints(centre, radius);
    fan.insert(fan.end(), ring.begin(), ring.end());
    drawWindowShape(*this, TriangleFan, kCircleSteps, fan, color);
}

void Renderer::drawLine(const vector3<double>& a, const vector3<double>& b, Rgba8 color) {
    std::vector<ShapeVertex> v(2);
    v[0].position = eyePoint(a);
    v[1].position = eyePoint(b);
    drawShape(*this, Lines, 1, v, color, V3F_C4UB, C4F_N3F_V3F, false);
}

void Renderer::fillQuad(const vector3<double>& p0, const vector3<double>& p1,
                        const vector3<double>& p2, const vector3<double>& p3, Rgba8 color) {
    const vector3<float> e0 = eyePoint(p0), e1 = eyePoint(p1), e2 = eyePoint(p2), e3 = eyePoint(p3);
    // Computed from the transformed points, so the normal is in the same space as the positions.
    // p3 plays no part, which assumes a flat quad; all six vertices share the one normal.
    const vector3<double> n = normalized(cross(vector3<double>(e1 - e0), vector3<double>(e2 - e0)));
    const vector3<float> nf(n);
    std::vector<ShapeVertex> v{{e0, nf}, {e1, nf}, {e2, nf}, {e0, nf}, {e2, nf}, {e3, nf}};
    drawShape(*this, Triangles, 2, v, color, V3F_N3F_C4UB, C4F_N3F_V3F, false);
}

void Renderer::drawCircle(const vector3<double>& centre, const vector3<double>& normal, Rgba8 color,
                          double radius) {
    const Matrix4x4& m = currentModelview;
    double h[4];
    for (int r = 0; r < 4; ++r) {
        h[r] = m(r, 0) * centre.x + m(r, 1) * centre.y + m(r, 2) * centre.z + m(r, 3);
    }
    // The division by the fourth component has an effect only if the matrix is not affine;
    // otherwise that component is 1.
    const vector3<double> c = vector3<double>(h[0], h[1], h[2]) / h[3];
    double sum = 0;
    vector3<double> n;
    for (int r = 0; r < 3; ++r) {
        // Takes the upper 3x3 part alone, since a direction must not be translated.
        n[r] = m(r, 0) * normal.x + m(r, 1) * normal.y + m(r, 2) * normal.z;
        for (int k = 0; k < 3; ++k) {
            sum += m(r, k) * m(r, k);
        }
    }
    // Average scale of the matrix, used to bring the radius along. A rotation with scale 2 has
    // squares summing to 12, so g is sqrt(12 / 3) = 2 and a radius of 5 becomes 10.
    const double g = std::sqrt(sum / 3);
    // u and w are perpendicular unit vectors in the plane of the circle, so the length of the
    // given normal has no influence on the size.
    const vector3<double> u = normalized(cross(n, referenceAxis(n)));
    const vector3<double> w = normalized(cross(n, u));
    std::vector<ShapeVertex> v(kCircleSteps + 1);
    for (int i = 0; i <= kCircleSteps; ++i) {
        const double theta = i * 5.0 * std::numbers::pi / 180;
        v[static_cast<std::size_t>(i)].position =
            vector3<float>(c + (u * std::cos(theta) + w * std::sin(theta)) * (radius * g));
    }
    drawShape(*this, LineStrip, kCircleSteps, v, color, V3F_C4UB, C4UB_V3F, false);
}

void Renderer::drawSphere(const vector3<double>& centre, int slices, int stacks, double radius) {
    const auto mesh = sphereMesh(slices, stacks);
    if (!mesh) {
        return;
    }
    Matrix4x4 model = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        // Scale on the diagonal, centre in the last column: with radius 2 and centre (5, 0, 0) the
        // north pole (0, 0, 1) lands on (5, 0, 2).
        model(i, i) = radius;
        model(i, 3) = centre[i];
    }
    drawMesh(*this, *mesh, model);
}

void Renderer::drawCylinder(const vector3<double>& centre, const vector3<double>& axis, int slices,
                            int stacks, double radius) {
    const auto mesh = cylinderMesh(slices, stacks);
    if (!mesh) {
        return;
    }
    // u, v and the axis form a right-handed set, so for a positive radius the matrix does not
    // mirror the mesh and its triangles keep their winding.
    const vector3<double> u = normalized(cross(axis, referenceAxis(axis)));
    const vector3<double> v = normalized(cross(axis, u));
    Matrix4x4 model = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        model(i, 0) = radius * u[i];
        model(i, 1) = radius * v[i];
        // The axis is not normalized: its length sets half the height in units of the radius. With
        // radius 0.5 and axis (0, 0, 4) the ends lie 2 below and 2 above the centre.
        model(i, 2) = radius * axis[i];
        model(i, 3) = centre[i];
    }
    drawMesh(*this, *mesh, model);
}

}  // namespace orb
