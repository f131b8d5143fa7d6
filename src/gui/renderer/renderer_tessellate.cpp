// RendererGL::triangulatePolygon on GLU's tessellator (odd winding rule).

#include <GL/glu.h>

#include "gui/renderer/renderer_gl.h"

namespace orb {

namespace {

// Lives for one triangulatePolygon call and reaches the callbacks as their user pointer. Triangles
// name vertices by index, so `vertices` may reallocate when a crossing point is appended.
struct TessState {
    std::vector<vector2<double>> vertices;  // input points, then the crossing points GLU adds
    std::vector<std::size_t> triangles;     // vertex indices, three per triangle
    // Vertices of the primitive now open, collected between onBegin and onEnd.
    std::vector<std::size_t> run;
    GLenum type = 0;
};

// GLU hands vertex data back as pointers: the index of a vertex is carried in the pointer value.
void* indexToData(std::size_t i) {
    // Index 0 turns into a null pointer value. That is harmless here because the value is only
    // converted back and never dereferenced.
    return reinterpret_cast<void*>(i);
}

std::size_t dataToIndex(void* data) {
    return reinterpret_cast<std::size_t>(data);
}

void GLAPIENTRY onBegin(GLenum type, void* user) {
    auto* s = static_cast<TessState*>(user);
    s->type = type;
    s->run.clear();
}

void GLAPIENTRY onVertex(void* data, void* user) {
    static_cast<TessState*>(user)->run.push_back(dataToIndex(data));
}

// Turns the finished run into separate triangles, since GLU may deliver strips and fans as well as
// plain triangles.
void GLAPIENTRY onEnd(void* user) {
    auto* s = static_cast<TessState*>(user);
    const auto& r = s->run;
    const std::size_t n = r.size();
    if (s->type == GL_TRIANGLES) {
        // Drops a trailing incomplete triple: a run of 7 indices adds 6.
        s->triangles.insert(s->triangles.end(), r.begin(),
                            r.begin() + static_cast<long>(n - n % 3));
    } else if (s->type == GL_TRIANGLE_STRIP) {
        // Odd steps swap their first two vertices to keep one orientation. A strip of 0 1 2 3 4
        // gives (0,1,2), (2,1,3), (2,3,4).
        for (std::size_t k = 0; k + 2 < n; ++k) {
            if (k % 2 == 0) {
                s->triangles.insert(s->triangles.end(), {r[k], r[k + 1], r[k + 2]});
            } else {
                s->triangles.insert(s->triangles.end(), {r[k + 1], r[k], r[k + 2]});
            }
        }
    } else if (s->type == GL_TRIANGLE_FAN) {
        for (std::size_t k = 0; k + 2 < n; ++k) {
            s->triangles.insert(s->triangles.end(), {r[0], r[k + 1], r[k + 2]});
        }
    }
    s->run.clear();
}

void GLAPIENTRY onCombine(GLdouble coords[3], void* [4], GLfloat[4], void** out, void* user) {
    auto* s = static_cast<TessState*>(user);
    // The new point goes behind the input points, so indices handed out earlier stay valid.
    s->vertices.emplace_back(coords[0], coords[1]);
    *out = indexToData(s->vertices.size() - 1);
}

using TessCallback = void(GLAPIENTRY*)();

}  // namespace

void RendererGL::triangulatePolygon(const std::vector<vector2<double>>& contour,
                                    std::vector<vector2<double>>& out) {
    // `out` must not be the same vector as `contour`, which is still to be read.
    out.clear();
    if (contour.empty()) {
        return;
    }
    GLUtesselator* tess = gluNewTess();
    if (tess == nullptr) {
        return;
    }
    TessState state;
    // Copying the input first makes index i mean contour point i.
    state.vertices = contour;
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<TessCallback>(&onBegin));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<TessCallback>(&onVertex));
    gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<TessCallback>(&onEnd));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<TessCallback>(&onCombine));
    // Areas the outline encloses twice count as outside and stay empty.
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
    // GLU keeps pointers to the coordinates until the polygon ends.
    std::vector<GLdouble> coords(3 * contour.size());
    gluTessBeginPolygon(tess, &state);
    gluTessBeginContour(tess);
    for (std::size_t i = 0; i < contour.size(); ++i) {
        coords[3 * i] = contour[i].x;
        coords[3 * i + 1] = contour[i].y;
        coords[3 * i + 2] = 0;
        gluTessVertex(tess, &coords[3 * i], indexToData(i));
    }
    gluTessEndContour(tess);
    // The triangulation runs here and calls the callbacks, so `state` and `coords` must still be
    // alive.
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
    out.reserve(state.triangles.size());
    for (const std::size_t i : state.triangles) {
        // The result is a flat list in which three consecutive points form a triangle.
        out.push_back(state.vertices[i]);
    }
}

}  // namespace orb
