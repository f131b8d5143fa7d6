/*
 * Writes a triangle mesh and its cameras as a COLLADA 1.4.1 text document. writeDocument checks
 * the face indices, gathers the shared facts in a DaeDocument, orders the faces and cuts them into
 * geometries, then sends the parts in a fixed order through one DaeText buffer. Geometries are
 * renumbered one at a time in number arrays that the DaeDocument owns, so a geometry's numbers
 * hold only until the next one is begun. The parts are joined by id strings built in several
 * functions: triangles name a mat symbol, the scene node binds it to a material, the material
 * names an effect and a textured effect names an image. Changing one of these spellings means
 * changing its partner.
 */
#include "formats/mesh/dae_meshes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <numbers>
#include <numeric>
#include <sstream>
#include <vector>

#include "crs/coordinate_transform.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "formats/zip/zip_writer.h"
#include "foundation/text_form.h"
#include "foundation/xml_text.h"
#include "numeric/rotation.h"

namespace orb {

namespace {

// Marks a vertex or texture vertex that the current geometry has not used. Real numbers count up
// from 0, so one could equal the mark only in a list of 4294967296 items.
constexpr std::uint32_t kDaeUnused = 0xFFFFFFFFu;

// One geometry of the document: a run of the face order.
struct DaeGeometry {
    // An index into DaeDocument::order, not a mesh face number: the run covers order[first] to
    // order[first + count - 1].
    std::size_t first = 0;  // in the face order
    std::size_t count = 0;
};

// The document text, flushed to the stream as it grows.
class DaeText {
  public:
    // Keeps a reference, so the stream must outlive this object. There is no destructor that
    // writes, so text still buffered reaches the stream only through finish.
    DaeText(std::ostream& out, int precision) : out_(out), precision_(precision) {}
    DaeText& line(int spaces, const std::string& text) {
        text_.append(std::size_t(spaces), ' ');
        text_ += text;
        text_ += '\n';
        return flush();
    }
    // Unlike line, the calls raw, value and index do not flush. A caller that appends long runs
    // with them has to call flush itself, or the buffer grows with the mesh.
    DaeText& raw(const std::string& text) {
        text_ += text;
        return *this;
    }
    // A real in fixed notation and one space.
    DaeText& value(double v) {
        // Large enough for the longest fixed form of a double: a sign, 309 digits, the point and
        // 17 decimals make 328 characters. The clamp of the precision is what keeps this bound.
        char buf[400];
        const auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed,
                                     std::clamp(precision_, 0, 17));
        text_.append(buf, r.ec == std::errc() ? r.ptr : buf);
        text_ += ' ';
        return *this;
    }
    // The same digits as value, but returned without the trailing space and without touching the
    // buffer, for numbers placed inside an element's text.
    std::string real(double v) const {
        char buf[400];
        const auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed,
                                     std::clamp(precision_, 0, 17));
        return std::string(buf, r.ec == std::errc() ? r.ptr : buf);
    }
    DaeText& index(std::uint64_t v) {
        // The largest 64-bit number has 20 digits, so the conversion cannot run out of room and
        // its error code needs no check.
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof(buf), v);
        text_.append(buf, r.ptr);
        text_ += ' ';
        return *this;
    }
    DaeText& flush() {
        // Text goes out in blocks of at least 1 MiB (1048576 bytes); below that the call does
        // nothing, which makes it cheap enough to call after each vertex or face.
        if (text_.size() >= (1u << 20)) {
            out_.write(text_.data(), std::streamsize(text_.size()));
            text_.clear();
        }
        return *this;
    }
    // Writes whatever is left, whatever its size, and has to be the last call. Stream errors are
    // sticky, so the result also reports a failure of an earlier block.
    bool finish() {
        out_.write(text_.data(), std::streamsize(text_.size()));
        text_.clear();
        return bool(out_);
    }
    // Reflects only the blocks written so far; text still in the buffer may yet fail, which is why
    // finish reports again.
    bool good() const { return bool(out_); }

  private:
    std::ostream& out_;
    int precision_;
    std::string text_;
};

std::string daeDate() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    // The trailing Z states UTC, which is why gmtime_r and not the local time fills the fields.
    // tm_year counts from 1900 and tm_mon from 0, so both are shifted: a tm_mon of 0 prints as 01.
    std::snprintf(text, sizeof(text), "%d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

// Writes the effect that material m points to. The textured form needs an image with the id
// atlas-image-m in the image library, so the caller asks for it only when that image was listed;
// otherwise plainColour, three numbers separated by spaces, fills the diffuse term.
void daeEffect(DaeText& doc, std::uint32_t m, bool textured, const std::string& plainColour) {
    const std::string page = toString(m);
    doc.line(6, "<effect id=\"effect-" + page + "\">").line(9, "<profile_COMMON>");
    if (textured) {
        // The texture is reached in steps: the diffuse texture names the sampler, the sampler
        // names the surface and the surface names the image id. The sids repeat from effect to
        // effect because they are resolved within their own profile.
        doc.line(12, "<newparam sid=\"atlas-image-surface\">")
            .line(15, "<surface type=\"2D\">")
            .line(18, "<init_from>atlas-image-" + page + "</init_from>")
            .line(15, "</surface>")
            .line(12, "</newparam>")
            .line(12, "<newparam sid=\"atlas-image-sampler\">")
            .line(15, "<sampler2D>")
            .line(18, "<source>atlas-image-surface</source>")
            .line(15, "</sampler2D>")
            .line(12, "</newparam>");
    }
    doc.line(12, "<technique sid=\"phong1\">")
        .line(15, "<phong>")
        .line(18, "<emission>")
        .line(21, "<color>0 0 0 1</color>")
        .line(18, "</emission>")
        .line(18, "<ambient>")
        .line(21, "<color>0 0 0 1</color>")
        .line(18, "</ambient>")
        .line(18, "<diffuse>");
    if (textured) {
        // UVSET0 is a symbol, not a source id. The bind_vertex_input line in daeWriteGeometryNodes
        // ties it to the TEXCOORD input of the triangles, so both spellings must agree.
        doc.line(21, "<texture texture=\"atlas-image-sampler\" texcoord=\"UVSET0\"/>");
    } else {
        doc.line(21, "<color>" + plainColour + " 1</color>");
    }
    doc.line(18, "</diffuse>")
        .line(18, "<specular>")
        .line(21, "<color>0 0 0 1</color>")
        .line(18, "</specular>")
        .line(18, "<shininess>")
        .line(21, "<float>20.0</float>")
        .line(18, "</shininess>")
        .line(18, "<reflectivity>")
        .line(21, "<float>0.1</float>")
        .line(18, "</reflectivity>")
        .line(15, "</phong>")
        .line(12, "</technique>")
        .line(9, "</profile_COMMON>")
        .line(6, "</effect>");
}

// The head lines of a float source and its accessor.
void daeSourceHead(DaeText& doc, const std::string& id, std::size_t items, int stride) {
    doc.line(12, "<source id=\"" + id + "\">");
    // The array counts single numbers while the accessor in the tail counts items: 4 vertices with
    // stride 3 give 12 here and 4 there. The line is left open so that the values follow directly.
    doc.raw(std::string(15, ' ') + "<float_array id=\"" + id + "-array\" count=\"" +
            toString(static_cast<unsigned long long>(items * std::size_t(stride))) + "\">");
}

// Closes what daeSourceHead opened, so it must get the same id, items and stride, and the caller
// must have written items times stride values in between. params needs at least stride names.
void daeSourceTail(DaeText& doc, const std::string& id, std::size_t items, int stride,
                   const char* const* params) {
    doc.raw("</float_array>\n");
    doc.line(15, "<technique_common>")
        .line(18, "<accessor source=\"#" + id + "-array\" count=\"" +
                      toString(static_cast<unsigned long long>(items)) + "\" stride=\"" +
                      toString(stride) + "\">");
    for (int i = 0; i < stride; ++i) {
        doc.line(21, std::string("<param name=\"") + params[i] + "\" type=\"float\"/>");
    }
    doc.line(18, "</accessor>").line(15, "</technique_common>").line(12, "</source>");
}

// What the parts of one document share: the settings, the face order and its partition, and
// the new numbers of the current geometry's vertices and texture vertices.
struct DaeDocument {
    // Both are held by reference, so the mesh and the writer must outlive this object.
    DaeDocument(const Mesh& m, const MeshWriterDAE& w) : mesh(m), writer(w) {}
    const Mesh& mesh;
    const MeshWriterDAE& writer;
    bool textured = false;
    // Differs from textured in that it ignores exportTexture. It makes texture vertices count
    // towards the split limit even when they are not written, so switching texture export off does
    // not change where the geometries are cut.
    bool hasTexFaces = false;
    std::uint32_t M = 1;  // pages
    // Per mesh vertex, by its mesh index; filled only when normals are exported.
    std::vector<vector3<float>> normals;
    std::vector<std::int32_t> texPage;  // per texture vertex, with udim
    std::vector<std::uint32_t> order;   // the face order
    // Indexed by mesh vertex. daePartition uses it just to mark vertices as met;
    // daeGeometryVertices then stores the numbers that the triangles are written with. texNumber
    // works the same way for texture vertices.
    std::vector<std::uint32_t> vertexNumber;
    std::vector<std::uint32_t> texNumber;
    std::vector<DaeGeometry> geometries;
};

// The face order: by increasing lowest z when the geometries are split (NaN last), else as is.
void daeFaceOrder(DaeDocument& d) {
    const Mesh& mesh = d.mesh;
    const std::size_t F = mesh.faces.size();
    d.order.resize(F);
    std::iota(d.order.begin(), d.order.end(), 0u);
    if (d.writer.splitGeometries) {
        std::vector<float> low(F);
        for (std::size_t f = 0; f < F; ++f) {
            const auto& v = mesh.faces[f].v;
            // std::min keeps its first item unless a later one is less, so the result is NaN just
            // when the first corner's z is NaN. Corners at 5, 2 and 9 give 2.
            low[f] = std::min({mesh.vertices[v[0]].position.z, mesh.vertices[v[1]].position.z,
                               mesh.vertices[v[2]].position.z});
        }
        // A plain less-than with NaN is not a valid ordering for a sort, so numbers are placed
        // before NaN and two NaN count as equal. The stable sort keeps faces of equal height in
        // mesh order, which makes the output repeatable.
        std::stable_sort(d.order.begin(), d.order.end(), [&low](std::uint32_t a, std::uint32_t b) {
            if (std::isnan(low[a]) || std::isnan(low[b])) {
                return !std::isnan(low[a]) && std::isnan(low[b]);
            }
            return low[a] < low[b];
        });
    }
}

// The partition, and per geometry the new numbers of its vertices and texture vertices.
void daePartition(DaeDocument& d) {
    const Mesh& mesh = d.mesh;
    const std::size_t F = mesh.faces.size();
    // Gives both arrays their full size even without a split; later steps index them and refill
    // them but do not resize them.
    d.vertexNumber.assign(mesh.vertices.size(), kDaeUnused);
    d.texNumber.assign(mesh.texVertices.size(), kDaeUnused);
    // Without a split the whole order is one geometry. A mesh without faces gets none, even if it
    // has vertices.
    if (!d.writer.splitGeometries && F > 0) {
        d.geometries.push_back({0, F});
    }
    for (std::size_t s = 0; d.writer.splitGeometries && s < F;) {
        // Vertices are numbered per geometry, so one shared by two runs has to count again in the
        // second. The refill costs a pass over the whole vertex list for each geometry.
        std::fill(d.vertexNumber.begin(), d.vertexNumber.end(), kDaeUnused);
        std::fill(d.texNumber.begin(), d.texNumber.end(), kDaeUnused);
        std::size_t vertices = 0;
        std::size_t texVertices = 0;
        std::size_t faces = 0;
        // Takes at least one face per turn, so s grows and the outer loop ends. The vertex limits
        // are tested after a face is added: a run stops with the face that takes a count above the
        // limit, so it can hold up to three more than kSplitVertexLimit.
        do {
            const std::uint32_t f = d.order[s + faces];
            for (int k = 0; k < 3; ++k) {
                std::uint32_t& v = d.vertexNumber[mesh.faces[f].v[k]];
                // Has to be tested before the mark is set, so that a shared corner counts once:
                // faces (0,1,2) and (2,1,3) bring the count to 3 and then to 4.
                vertices += v == kDaeUnused ? 1 : 0;
                v = 0;
                if (d.hasTexFaces) {
                    std::uint32_t& t = d.texNumber[mesh.texFaces[f].t[k]];
                    texVertices += t == kDaeUnused ? 1 : 0;
                    t = 0;
                }
            }
            ++faces;
        } while (vertices <= MeshWriterDAE::kSplitVertexLimit &&
                 texVertices <= MeshWriterDAE::kSplitVertexLimit &&
                 faces < std::min(MeshWriterDAE::kSplitMaxFaces, F - s));
        d.geometries.push_back({s, faces});
        s += faces;
    }
}

// The head of the document: asset, images, effects and materials.
void daeWriteLibraries(DaeText& doc, const DaeDocument& d, const std::set<std::uint64_t>& ids,
                       const std::string& name) {
    const bool texturesOn = d.writer.textureFormat != 0;
    // Taken once, so that the created and modified times are equal even when the clock moves on
    // meanwhile.
    const std::string date = daeDate();
    doc.line(0, "<?xml version=\"1.0\" encoding=\"utf-8\"?>")
        .line(0,
              "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
              "version=\"1.4.1\">")
        .line(3, "<asset>")
        .line(6, "<created>" + date + "</created>")
        .line(6, "<modified>" + date + "</modified>")
        .line(6, "<revision>1.0</revision>")
        .line(6, "<up_axis>Z_UP</up_axis>")
        .line(3, "</asset>");
    if (texturesOn) {
        doc.line(3, "<library_images>");
        // Lists an image for each texture id of the model, whether or not a page of the mesh uses
        // it.
        for (const std::uint64_t id : ids) {
            const std::string image =
                "atlas-image-" + toString(static_cast<unsigned long long>(id));
            doc.line(6, "<image id=\"" + image + "\" name=\"" + image + "\">")
                .line(9, "<init_from>" +
                             xmlEscaped(fileName(d.writer.textureFileName(name, unsigned(id)))) +
                             "</init_from>")
                .line(6, "</image>");
        }
        doc.line(3, "</library_images>");
    }
    // Written at the document's precision: with 3 decimals it reads 0.341 0.561 0.878, and
    // daeEffect appends the alpha of 1.
    const std::string plainColour = doc.real(double(0.341176f)) + " " +
                                    doc.real(double(0.560784f)) + " " + doc.real(double(0.878431f));
    doc.line(3, "<library_effects>");
    for (std::uint32_t m = 0; m < d.M; ++m) {
        // A page that has no texture id gets the plain colour, so that the effect does not refer
        // to an image missing from the library.
        daeEffect(doc, m, texturesOn && ids.count(m) != 0, plainColour);
    }
    doc.line(3, "</library_effects>").line(3, "<library_materials>");
    for (std::uint32_t m = 0; m < d.M; ++m) {
        doc.line(6, "<material id=\"material-" + toString(m) + "\">")
            .line(9, "<instance_effect url=\"#effect-" + toString(m) + "\"/>")
            .line(6, "</material>");
    }
    doc.line(3, "</library_materials>");
}

void daeWriteCameraLibrary(DaeText& doc, const std::vector<MeshWriter::Camera>& cameras) {
    if (cameras.empty()) {
        return;
    }
    doc.line(2, "<library_cameras>");
    for (std::size_t k = 0; k < cameras.size(); ++k) {
        const MeshWriter::Camera& c = cameras[k];
        // The sum of the two focal lengths stands for twice their mean, so width / s is the half
        // width over the focal length. With both at 1000 and a width of 2000, s is 2000, the
        // arctangent of 1 is 45 degrees and xfov is 90.
        const double s = c.K[0] + c.K[4];
        const double xfov = 2 * std::atan(double(c.width) / s) * 180 / std::numbers::pi;
        const double yfov = 2 * std::atan(double(c.height) / s) * 180 / std::numbers::pi;
        // Counts from 1 in the order of the camera list. daeWriteCameraNodes builds its link from
        // the same position, so both must walk the same list unfiltered.
        const std::string id = "camera" + toString(static_cast<unsigned long long>(k + 1));
        doc.line(4, "<camera id=\"" + id + "\" name=\"" + id + "\">")
            .line(6, "<optics>")
            .line(8, "<technique_common>")
            .line(10, "<perspective>")
            .line(12, "<xfov>" + doc.real(xfov) + "</xfov>")
            .line(12, "<yfov>" + doc.real(yfov) + "</yfov>")
            .line(12, "<aspect_ratio>" + doc.real(xfov / yfov) + "</aspect_ratio>")
            .line(12, "<znear>1.0</znear>")
            .line(12, "<zfar>1000.0</zfar>")
            .line(10, "</perspective>")
            .line(8, "</technique_common>")
            .line(6, "</optics>")
            .line(4, "</camera>");
    }
    doc.line(2, "</library_cameras>");
}

// The geometry's vertices and texture vertices in mesh index order, numbered from 0: the lists,
// and their new numbers in the document's number arrays.
void daeGeometryVertices(DaeDocument& d, const DaeGeometry& geo,
                         std::vector<std::uint32_t>& geometryVertices,
                         std::vector<std::uint32_t>& geometryTexVertices) {
    const Mesh& mesh = d.mesh;
    const std::size_t V = mesh.vertices.size();
    const std::size_t T = mesh.texVertices.size();
    geometryVertices.clear();
    geometryTexVertices.clear();
    // Without a split the whole vertex list is written, including vertices that no face uses, and
    // the new numbers equal the mesh indices. With a split only the vertices of the run's faces
    // are kept.
    if (!d.writer.splitGeometries) {
        geometryVertices.resize(V);
        std::iota(geometryVertices.begin(), geometryVertices.end(), 0u);
        if (d.textured) {
            geometryTexVertices.resize(T);
            std::iota(geometryTexVertices.begin(), geometryTexVertices.end(), 0u);
        }
    } else {
        // Clears the marks left by daePartition or the numbers of the previous geometry; any
        // leftover would pull a foreign vertex into this one.
        std::fill(d.vertexNumber.begin(), d.vertexNumber.end(), kDaeUnused);
        std::fill(d.texNumber.begin(), d.texNumber.end(), kDaeUnused);
        for (std::size_t i = geo.first; i < geo.first + geo.count; ++i) {
            for (int k = 0; k < 3; ++k) {
                // Here 0 is just a mark for a used vertex. The real numbers follow below, once the
                // used vertices are known in index order.
                d.vertexNumber[mesh.faces[d.order[i]].v[k]] = 0;
                if (d.textured) {
                    d.texNumber[mesh.texFaces[d.order[i]].t[k]] = 0;
                }
            }
        }
        for (std::uint32_t v = 0; v < V; ++v) {
            if (d.vertexNumber[v] != kDaeUnused) {
                geometryVertices.push_back(v);
            }
        }
        for (std::uint32_t t = 0; d.textured && t < T; ++t) {
            if (d.texNumber[t] != kDaeUnused) {
                geometryTexVertices.push_back(t);
            }
        }
    }
    // A vertex's number is its place in the list that daeWriteSources writes, which keeps
    // triangles and sources in step. For a split geometry with the single face (7,2,9) the list is
    // 2, 7, 9 and the face is later written as 1 0 2.
    for (std::size_t i = 0; i < geometryVertices.size(); ++i) {
        d.vertexNumber[geometryVertices[i]] = std::uint32_t(i);
    }
    for (std::size_t i = 0; i < geometryTexVertices.size(); ++i) {
        d.texNumber[geometryTexVertices[i]] = std::uint32_t(i);
    }
}

// The float sources of one geometry (positions, normals, colours, texture coordinates) and its
// vertices element.
template <class Tick>
void daeWriteSources(DaeText& doc, const DaeDocument& d, const std::string& mesh_,
                     const std::vector<std::uint32_t>& geometryVertices,
                     const std::vector<std::uint32_t>& geometryTexVertices, Tick&& tick) {
    static const char* const xyz[] = {"X", "Y", "Z"};
    static const char* const rgb[] = {"R", "G", "B"};
    static const char* const st[] = {"S", "T"};
    const Mesh& mesh = d.mesh;
    const CoordinateTransform* transform = d.writer.transform;
    const std::size_t n = geometryVertices.size();
    const std::size_t t = geometryTexVertices.size();
    daeSourceHead(doc, mesh_ + "-position", n, 3);
    for (const std::uint32_t v : geometryVertices) {
        const auto& p = mesh.vertices[v].position;
        // Widened to double before the transform, so that large target coordinates are not rounded
        // to float.
        vector3<double> q(double(p.x), double(p.y), double(p.z));
        if (transform) {
            q = transform->transformPoint(q);
        }
        doc.value(q.x).value(q.y).value(q.z).flush();
        tick();
    }
    daeSourceTail(doc, mesh_ + "-position", n, 3, xyz);
    if (d.writer.exportNormals) {
        daeSourceHead(doc, mesh_ + "-normal", n, 3);
        for (const std::uint32_t v : geometryVertices) {
            const auto& normal = d.normals[v];
            vector3<double> q(double(normal.x), double(normal.y), double(normal.z));
            if (transform) {
                const auto& p = mesh.vertices[v].position;
                // A normal is a direction, so it gets only the rotation that the transform has at
                // this place. The rotation is asked for with the mesh position, not with the
                // transformed one written above.
                const Matrix3x3 r = transform->localRotation(
                    vector3<double>(double(p.x), double(p.y), double(p.z)));
                q = vector3<double>(r.m[0] * q.x + r.m[1] * q.y + r.m[2] * q.z,
                                    r.m[3] * q.x + r.m[4] * q.y + r.m[5] * q.z,
                                    r.m[6] * q.x + r.m[7] * q.y + r.m[8] * q.z);
            }
            doc.value(q.x).value(q.y).value(q.z).flush();
            tick();
        }
        daeSourceTail(doc, mesh_ + "-normal", n, 3, xyz);
    }
    if (d.writer.exportColors) {
        daeSourceHead(doc, mesh_ + "-color", n, 3);
        for (const std::uint32_t v : geometryVertices) {
            const auto& c = mesh.vertices[v].color;
            const float scale = 1.0f / 255.0f;
            // Scales bytes of 0 to 255 to the range 0 to 1: with 3 decimals 128 is written as
            // 0.502 and 255 as 1.000.
            doc.value(double(float(c[0]) * scale))
                .value(double(float(c[1]) * scale))
                .value(double(float(c[2]) * scale))
                .flush();
            tick();
        }
        daeSourceTail(doc, mesh_ + "-color", n, 3, rgb);
    }
    if (d.textured) {
        daeSourceHead(doc, mesh_ + "-uv", t, 2);
        for (const std::uint32_t tv : geometryTexVertices) {
            // With udim the coordinates of a page are moved by that page's tile offset, so pages
            // do not lie on top of each other in one texture space. texPage is filled only in that
            // case, hence the test before the lookup.
            const vector2<double> shift =
                d.writer.udim ? MeshWriter::udimOffset(d.texPage[tv]) : vector2<double>();
            doc.value(double(mesh.texVertices[tv].u) + shift.x)
                .value(double(mesh.texVertices[tv].v) + shift.y)
                .flush();
            tick();
        }
        daeSourceTail(doc, mesh_ + "-uv", t, 2, st);
    }
    // Groups position, normal and colour under one id, so a triangle corner needs a single index
    // for the three. They must therefore be written from the same vertex list in the same order.
    doc.line(12, "<vertices id=\"" + mesh_ + "-vertex\">")
        .line(15, "<input semantic=\"POSITION\" source=\"#" + mesh_ + "-position\"/>");
    if (d.writer.exportNormals) {
        doc.line(15, "<input semantic=\"NORMAL\" source=\"#" + mesh_ + "-normal\"/>");
    }
    if (d.writer.exportColors) {
        doc.line(15, "<input semantic=\"COLOR\" source=\"#" + mesh_ + "-color\"/>");
    }
    doc.line(12, "</vertices>");
}

// The geometry's faces by page, each page in the geometry's face order: one triangles element
// per page.
template <class Tick>
void daeWriteTriangles(DaeText& doc, const DaeDocument& d, const DaeGeometry& geo,
                       const std::string& mesh_, std::vector<std::uint32_t>& byPage, Tick&& tick) {
    const Mesh& mesh = d.mesh;
    const bool textured = d.textured;
    byPage.assign(d.order.begin() + std::ptrdiff_t(geo.first),
                  d.order.begin() + std::ptrdiff_t(geo.first + geo.count));
    if (textured) {
        // Brings the faces of a page together so that one pass can cut them into elements. Being
        // stable, it keeps the geometry's order within a page.
        std::stable_sort(byPage.begin(), byPage.end(), [&](std::uint32_t a, std::uint32_t b) {
            return mesh.texFaces[a].page < mesh.texFaces[b].page;
        });
    }
    std::size_t at = 0;
    while (at < byPage.size() && textured && mesh.texFaces[byPage[at]].page < 0) {
        ++at;  // no page below 0 is written
    }
    for (std::uint32_t m = 0; m < d.M; ++m) {
        // With sorted pages -1, 0, 0, 2 and three pages in total, the first face is skipped, page
        // 0 takes two faces, page 1 none and page 2 one. An empty page still gets its element,
        // with count 0. Untextured, M is 1 and the single element takes the whole run.
        std::size_t end = at;
        while (end < byPage.size() &&
               (!textured || mesh.texFaces[byPage[end]].page == std::int32_t(m))) {
            ++end;
        }
        doc.line(12, "<triangles material=\"mat-" + toString(m) + "\" count=\"" +
                         toString(static_cast<unsigned long long>(end - at)) + "\">")
            .line(15, "<input semantic=\"VERTEX\" source=\"#" + mesh_ + "-vertex\" offset=\"0\"/>");
        if (textured) {
            doc.line(15,
                     "<input semantic=\"TEXCOORD\" source=\"#" + mesh_ + "-uv\" offset=\"1\"/>");
        }
        doc.raw("               <p>");
        for (; at < end; ++at) {
            const std::uint32_t f = byPage[at];
            for (int k = 0; k < 3; ++k) {
                // The order within a corner follows the offsets declared above: vertex number
                // first, texture vertex number second. A textured face thus writes six numbers and
                // an untextured one three.
                doc.index(d.vertexNumber[mesh.faces[f].v[k]]);
                if (textured) {
                    doc.index(d.texNumber[mesh.texFaces[f].t[k]]);
                }
            }
            doc.flush();
            tick();
        }
        doc.raw("</p>\n").line(12, "</triangles>");
    }
}

// The geometry library; false when the stream failed.
bool daeWriteGeometries(DaeText& doc, DaeDocument& d, const ProgressCallback& progress) {
    // Used as a divisor below, but only inside the loop: a mesh without faces has no geometries
    // and leaves the library empty.
    const std::size_t F = d.mesh.faces.size();
    doc.line(3, "<library_geometries>");
    std::vector<std::uint32_t> geometryVertices;
    std::vector<std::uint32_t> geometryTexVertices;
    std::vector<std::uint32_t> byPage;
    for (std::size_t g = 0; g < d.geometries.size(); ++g) {
        const DaeGeometry& geo = d.geometries[g];
        daeGeometryVertices(d, geo, geometryVertices, geometryTexVertices);
        const std::size_t n = geometryVertices.size();
        const std::size_t t = geometryTexVertices.size();
        // The number of ticks the two writers can make: one per vertex for each vertex source, one
        // per texture vertex and one per face. With 1000 faces, 600 vertices and normals but
        // neither colours nor texture it is 1000 + 600 + 600 = 2200.
        const double total =
            double(std::max<std::size_t>(geo.count + n + (d.writer.exportNormals ? n : 0) +
                                             (d.writer.exportColors ? n : 0) + (d.textured ? t : 0),
                                         1));
        // Maps the geometry to its slice of the whole range by faces. With 400 faces, a run that
        // starts at 100 and holds 200 goes from 25 to 75 percent.
        const double start = 100.0 * double(geo.first) / double(F);
        const double share = 100.0 * double(geo.count) / double(F);
        std::size_t counter = 0;
        const auto tick = [&]() {
            // Reports once in 4096 items, so that the callback does not weigh on the writing of
            // small items.
            if (++counter % 4096 == 0) {
                progress.setProgress(start + share * double(counter) / total);
            }
        };
        // The scene node links to this id by adding -geometry to its own name, so both have to
        // number the geometries from 1 in the same order.
        const std::string mesh_ =
            "mesh" + toString(static_cast<unsigned long long>(g + 1)) + "-geometry";
        doc.line(6, "<geometry id=\"" + mesh_ + "\" name=\"" + mesh_ + "\">").line(9, "<mesh>");
        daeWriteSources(doc, d, mesh_, geometryVertices, geometryTexVertices, tick);
        daeWriteTriangles(doc, d, geo, mesh_, byPage, tick);
        doc.line(9, "</mesh>").line(6, "</geometry>");
        // Tested once per geometry, so a failed stream stops the work early instead of formatting
        // the rest of a large mesh.
        if (!doc.good()) {
            return false;
        }
    }
    doc.line(3, "</library_geometries>");
    return true;
}

// One scene node per geometry, binding its pages' materials.
void daeWriteGeometryNodes(DaeText& doc, const DaeDocument& d, const std::set<std::uint64_t>& ids) {
    const bool texturesOn = d.writer.textureFormat != 0;
    for (std::size_t g = 0; g < d.geometries.size(); ++g) {
        const std::string node = "mesh" + toString(static_cast<unsigned long long>(g + 1));
        doc.line(6, "<node id=\"" + node + "\" name=\"" + node + "\">")
            .line(8, "<translate>0 0 0</translate>")
            .line(8, "<rotate>0 0 1 0</rotate>")
            .line(8, "<rotate>0 1 0 0</rotate>")
            .line(8, "<rotate>1 0 0 0</rotate>")
            .line(8, "<scale>1 1 1</scale>")
            .line(8, "<instance_geometry url=\"#" + node + "-geometry\">")
            .line(10, "<bind_material>")
            .line(12, "<technique_common>");
        // Binds the symbol of each page, matching the triangles elements, which are also written
        // for each page, even an empty one.
        for (std::uint32_t m = 0; m < d.M; ++m) {
            const std::string page = toString(m);
            const std::string head =
                "<instance_material symbol=\"mat-" + page + "\" target=\"#material-" + page + "\"";
            if (texturesOn && ids.count(m) != 0) {
                doc.line(14, head + ">")
                    .line(17,
                          "<bind_vertex_input semantic=\"UVSET0\" input_semantic=\"TEXCOORD\" "
                          "input_set=\"0\"/>")
                    .line(14, "</instance_material>");
            } else {
                doc.line(14, head + "/>");
            }
        }
        doc.line(12, "</technique_common>")
            .line(10, "</bind_material>")
            .line(8, "</instance_geometry>")
            .line(6, "</node>");
    }
}

// One scene node per camera: its centre, and its rotation as axis and angle.
void daeWriteCameraNodes(DaeText& doc, const std::vector<MeshWriter::Camera>& cameras,
                         const CoordinateTransform* transform) {
    for (std::size_t k = 0; k < cameras.size(); ++k) {
        const MeshWriter::Camera& c = cameras[k];
        // The pose is stored by rows of four: the centre is the fourth column (3, 7, 11) and the
        // rotation is the left 3 by 3 block.
        vector3<double> p(c.pose[3], c.pose[7], c.pose[11]);
        Matrix3x3 R;
        for (int r = 0; r < 3; ++r) {
            for (int col = 0; col < 3; ++col) {
                R(r, col) = c.pose[4 * r + col];
            }
        }
        if (transform) {
            // Must come before p is overwritten below, because the rotation is looked up at the
            // untransformed centre. The product puts it on the left, so it turns the axes after
            // the pose has.
            const Matrix3x3 L = transform->localRotation(p);
            Matrix3x3 LR;
            for (int r = 0; r < 3; ++r) {
                for (int col = 0; col < 3; ++col) {
                    LR(r, col) = L(r, 0) * R(0, col) + L(r, 1) * R(1, col) + L(r, 2) * R(2, col);
                }
            }
            R = LR;
            p = transform->transformPoint(p);
        }
        for (int r = 0; r < 3; ++r) {
            const double length =
                std::sqrt(R(r, 0) * R(r, 0) + R(r, 1) * R(r, 1) + R(r, 2) * R(r, 2));
            // Removes scale from the pose, since a node's rotate element can hold none. A row too
            // short to have a direction becomes zero instead of being divided by almost nothing.
            for (int col = 0; col < 3; ++col) {
                R(r, col) = length < 1e-20 ? 0.0 : R(r, col) / length;
            }
            // COLLADA cameras look along their negative Z with Y up, so the camera's Y and Z axes,
            // the second and third columns, change sign. An identity pose becomes diag(1, -1, -1),
            // a half turn about X.
            R(r, 1) = -R(r, 1);
            R(r, 2) = -R(r, 2);
        }
        vector3<double> rv;
        matrixToRodrigues(R, rv);
        // A Rodrigues vector points along the axis and its length is the angle in radians; the
        // rotate element wants a unit axis and degrees, so the two are separated here.
        const double angle = std::sqrt(rv.x * rv.x + rv.y * rv.y + rv.z * rv.z);
        // No rotation has no axis; any axis with angle 0 says so.
        const vector3<double> axis = angle > 0 ? rv / angle : vector3<double>(0, 0, 1);
        const std::string id = "camera" + toString(static_cast<unsigned long long>(k + 1));
        // The id is built from the position, as it is a link target; the label is free text, so it
        // serves only as the escaped name.
        doc.line(6, "<node id=\"" + id + "\" name=\"" + xmlEscaped(c.label) + "\">")
            .line(8, "<translate>" + doc.real(p.x) + " " + doc.real(p.y) + " " + doc.real(p.z) +
                         "</translate>")
            .line(8, "<rotate>" + doc.real(axis.x) + " " + doc.real(axis.y) + " " +
                         doc.real(axis.z) + " " + doc.real(angle * 180 / std::numbers::pi) +
                         "</rotate>")
            .line(8, "<instance_camera url=\"#" + id + "\"/>")
            .line(6, "</node>");
    }
}

}  // namespace

MeshWriterDAE::MeshWriterDAE() {
    exportNormals = false;
    exportColors = false;
    exportTexture = true;
    // Three decimals, so positions are written in steps of 0.001 units unless the caller sets
    // more.
    precision = 3;
}

int MeshWriterDAE::capabilities() const {
    return kCanText | kCanTexture | kCanCameras | kCanNormals | kCanColors | kCanUdim;
}

// The order of steps matters: the index check guards the later lookups, the page data and normals
// are read by the writers, and the partition walks the finished face order. A false result can
// come after part of the document has already reached the stream.
bool MeshWriterDAE::writeDocument(MeshModel* model, std::ostream& out, const std::string& name,
                                  const ProgressCallback& progress) {
    if (!model) {
        return fail("no model");
    }
    // Holds the mesh until the document is written; d keeps only a reference to it.
    const std::shared_ptr<Mesh> handle = model->mesh();
    DaeDocument d(*handle, *this);
    const Mesh& mesh = d.mesh;
    const std::size_t F = mesh.faces.size();
    const std::size_t T = mesh.texVertices.size();
    d.hasTexFaces = mesh.texFaces.size() == F && T > 0;
    // Texture faces are matched to faces by position, so they are used only when there are as many
    // of them as faces.
    d.textured = exportTexture && mesh.texFaces.size() == F;
    // The steps below use face corners as array indices without further tests, and texture corners
    // too when either flag is set, so nothing may be read through them before this point.
    if (!checkFaceIndices(mesh, d.textured || d.hasTexFaces)) {
        return false;
    }
    if (!out.good()) {
        return fail("the stream cannot be written");
    }
    if (exportNormals) {
        mesh.vertexNormals(d.normals);
    }
    d.M = d.textured ? mesh.textureCount() : 1;
    if (d.textured && udim) {
        // A texture vertex used by no face stays on page 0, and one used by faces of several pages
        // keeps the page of the last such face in mesh order.
        d.texPage.assign(T, 0);
        for (const Mesh::TexFace& tf : mesh.texFaces) {
            for (const std::uint32_t t : tf.t) {
                d.texPage[t] = tf.page;
            }
        }
    }
    daeFaceOrder(d);
    daePartition(d);

    const std::set<std::uint64_t> ids = model->textureIds();
    DaeText doc(out, precision);
    daeWriteLibraries(doc, d, ids, name);
    daeWriteCameraLibrary(doc, cameras);
    if (!daeWriteGeometries(doc, d, progress)) {
        return fail("the stream failed");
    }
    doc.line(2, "<library_visual_scenes>").line(4, "<visual_scene id=\"DefaultScene\">");
    daeWriteGeometryNodes(doc, d, ids);
    daeWriteCameraNodes(doc, cameras, transform);
    doc.line(4, "</visual_scene>")
        .line(2, "</library_visual_scenes>")
        .line(2, "<scene>")
        .line(4, "<instance_visual_scene url=\"#DefaultScene\"/>")
        .line(2, "</scene>")
        .line(0, "</COLLADA>");
    progress.setProgress(100);
    // Writes the last block, usually the one that holds the closing tags, so its result decides
    // whether the document is complete.
    return doc.finish() ? true : fail("the stream failed");
}

bool MeshWriterDAE::write(MeshModel* model, const std::string& path,
                          const ProgressCallback& progress) {
    return writeDocumentFile(model, path, progress, documentBody(model));
}

bool MeshWriterDAE::writeToArchive(MeshModel* model, ZipWriter& archive, const std::string& entry,
                                   const ProgressCallback& progress) {
    return writeDocumentToArchive(model, archive, entry, progress, documentBody(model));
}

bool MeshWriterDAE::writeToFiles(MeshModel* model, FileMap& files, const std::string& name,
                                 const ProgressCallback& progress) {
    return writeDocumentToFiles(model, files, name, progress, documentBody(model));
}

MeshWriter::DocumentBody MeshWriterDAE::documentBody(MeshModel* model) {
    // Captures two plain pointers, so the writer and the model must outlive the returned function.
    // Settings such as precision and cameras are read when it runs, not when it is made.
    return [this, model](std::ostream& out, const std::string& name,
                         const ProgressCallback& progress) {
        return writeDocument(model, out, name, progress);
    };
}

}  // namespace orb
