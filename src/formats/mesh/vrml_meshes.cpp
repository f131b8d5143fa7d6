/*
 * Writes a mesh as a VRML 2.0 world: a viewpoint per camera, then one shape per texture page, or a
 * single shape when texture coordinates are not exported. For each page, writeStream marks the
 * used vertices, writes their values, gives them running numbers and then writes the index lists
 * in those numbers. The helpers share a VrmlWorld, whose text buffer is emptied to the stream now
 * and then, so the order of their calls is the order of the output, and some brackets opened by
 * one helper are closed by the next. Files, archives and file maps go through the same body.
 */
#include "formats/mesh/vrml_meshes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>
#include <vector>

#include "crs/coordinate_transform.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "formats/zip/zip_writer.h"
#include "foundation/text_form.h"
#include "numeric/rotation.h"

namespace orb {

namespace {

// Marks an entry that the current page does not use. Any other value means used, even before the
// running numbers are assigned.
constexpr std::uint32_t kVrmlUnused = 0xFFFFFFFFu;

void vrmlAppendReal(std::string& out, double value, int precision) {
    value = value == 0 ? 0.0 : value;  // no "-0.000"
    // The longest fixed form of a double has 309 digits before the point; with a sign, the point
    // and 17 decimals that makes 328 characters, so the buffer suffices.
    char text[400];
    const auto r = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed,
                                 std::clamp(precision, 0, 17));
    out.append(text, r.ec == std::errc() ? r.ptr : text);
}

// A list written by the VRML writer's rule: ", " between items, a line feed and the
// indentation before item 0 and every `perLine`-th item.
class VrmlList {
  public:
    // Keeps a reference and a pointer without owning either, so the text and the indentation must
    // outlive the list. `perLine` must not be 0, as item() divides by it.
    VrmlList(std::string& out, const char* indent, std::size_t perLine)
        : out_(out), indent_(indent), perLine_(perLine) {}
    // Starts the next item.
    std::string& item() {
        // The separator goes out before the line break, so a full line ends in ", ". With 4 per
        // line, items 0 and 4 start new lines.
        if (k_ > 0) {
            out_ += ", ";
        }
        if (k_ % perLine_ == 0) {
            out_ += '\n';
            out_ += indent_;
        }
        ++k_;
        return out_;
    }

  private:
    std::string& out_;
    const char* indent_;
    std::size_t perLine_;
    std::size_t k_ = 0;
};

// The text of one world as it grows, flushed to the stream at progress ticks, and what its
// parts share.
struct VrmlWorld {
    VrmlWorld(const MeshWriterVRML& w, const Mesh& m, std::ostream& o, const ProgressCallback& p)
        : writer(w), mesh(m), out(o), progress(p) {}
    const MeshWriterVRML& writer;
    const Mesh& mesh;
    std::ostream& out;
    const ProgressCallback& progress;
    std::string text;
    std::vector<vector3<float>> normals;
    std::vector<std::int32_t> texPage;  // per texture vertex, with udim
    double G = 1;                       // items in all
    std::size_t j = 0;                  // items written

    // Called after an item is complete. Every 4096 items it reports progress, and it flushes if at
    // least 1 MiB has gathered. Clearing the text does not disturb an open list, because VrmlList
    // counts its items itself and does not look at the buffer. What remains is written at the end
    // of writeStream.
    void tick() {
        if (++j % 4096 == 0) {
            progress.setProgress(100.0 * double(j) / G);
            if (text.size() >= (1u << 20)) {
                out.write(text.data(), std::streamsize(text.size()));
                text.clear();
            }
        }
    }
    void real(double v) { vrmlAppendReal(text, v, writer.precision); }
    void triple(const vector3<double>& v) {
        real(v.x);
        text += ' ';
        real(v.y);
        text += ' ';
        real(v.z);
    }
};

// One viewpoint per camera: its centre, its rotation as axis and angle, its field of view.
void vrmlWriteViewpoints(VrmlWorld& w, const std::vector<MeshWriter::Camera>& cameras,
                         const CoordinateTransform* transform) {
    for (const MeshWriter::Camera& camera : cameras) {
        // The pose is stored row by row with four columns: the centre is in elements 3, 7 and 11,
        // and the rotation in the first three columns.
        vector3<double> p(camera.pose[3], camera.pose[7], camera.pose[11]);
        Matrix3x3 R;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                R(r, c) = camera.pose[4 * r + c];
            }
        }
        if (transform) {
            // The local rotation has to be taken at the untransformed centre, so it comes before
            // `p` is replaced.
            const Matrix3x3 L = transform->localRotation(p);
            // The product needs its own matrix, since entries of R are still read while it is
            // being filled.
            Matrix3x3 LR;
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) {
                    LR(r, c) = L(r, 0) * R(0, c) + L(r, 1) * R(1, c) + L(r, 2) * R(2, c);
                }
            }
            R = LR;
            p = transform->transformPoint(p);
        }
        // A VRML viewpoint looks along its negative z axis with y up, so the camera's y and z axes
        // are reversed. Flipping two columns leaves the determinant as it was, so the matrix stays
        // a rotation and still has an axis and an angle.
        for (int r = 0; r < 3; ++r) {
            R(r, 1) = -R(r, 1);
            R(r, 2) = -R(r, 2);
        }
        vector3<double> rv;
        matrixToRodrigues(R, rv);
        // The vector from matrixToRodrigues points along the axis and its length is the angle in
        // radians, which gives both parts of the orientation.
        const double angle = std::sqrt(rv.x * rv.x + rv.y * rv.y + rv.z * rv.z);
        // No rotation has no axis; any axis with angle 0 says so.
        const vector3<double> axis = angle > 0 ? rv / angle : vector3<double>(0, 0, 1);
        // Half the shorter side over the mean focal length, with both halves cancelled. For 1500
        // by 1000 pixels and two focal lengths of 1000, 2 * atan(1000 / 2000) is about 0.927
        // radians. VRML applies this angle to the smaller direction of the view, hence the
        // minimum.
        const double fov = 2 * std::atan(double(std::min(camera.width, camera.height)) /
                                         (camera.K[0] + camera.K[4]));
        w.text += "    Viewpoint {\n      position ";
        w.triple(p);
        w.text += "\n      orientation ";
        w.triple(axis);
        w.text += ' ';
        w.real(angle);
        w.text += "\n      description " + vrmlString(camera.label) + "\n      fieldOfView ";
        w.real(fov);
        w.text += "\n    }\n";
    }
}

// A page's shape head and the values of its used vertices: points, colours, normals.
void vrmlWritePoints(VrmlWorld& w, const std::vector<std::uint32_t>& vertexNumber) {
    // Points, colours and normals are written in index order with the same vertices left out, so
    // entry n of each list belongs to the same vertex. No separate colour or normal index is
    // written, so coordIndex serves all three and the filters must stay equal. `vertexNumber`
    // serves here just as a used mark.
    const Mesh& mesh = w.mesh;
    const CoordinateTransform* transform = w.writer.transform;
    const std::size_t V = mesh.vertices.size();
    w.text +=
        "    Shape\n    {\n      geometry IndexedFaceSet {\n        creaseAngle .5\n"
        "        solid FALSE\n        coord Coordinate {\n          point\n          [";
    {
        VrmlList list(w.text, "            ", 4);
        for (std::size_t i = 0; i < V; ++i) {
            if (vertexNumber[i] == kVrmlUnused) {
                continue;
            }
            const auto& q = mesh.vertices[i].position;
            const vector3<double> pos(double(q.x), double(q.y), double(q.z));
            list.item();
            w.triple(transform ? transform->transformPoint(pos) : pos);
            w.tick();
        }
    }
    w.text += "\n          ]\n        }\n";
    if (w.writer.exportColors) {
        w.text += "        color Color {\n          color\n          [";
        VrmlList list(w.text, "            ", 4);
        for (std::size_t i = 0; i < V; ++i) {
            if (vertexNumber[i] == kVrmlUnused) {
                continue;
            }
            const auto& c = mesh.vertices[i].color;
            list.item();
            // The factor is close to 1/255: a channel of 255 becomes about 1 and one of 51 about
            // 0.2.
            w.triple(vector3<double>(double(float(c[0] * 0.003921569f)),
                                     double(float(c[1] * 0.003921569f)),
                                     double(float(c[2] * 0.003921569f))));
            w.tick();
        }
        w.text += "\n          ]\n        }\n";
    }
    if (w.writer.exportNormals) {
        w.text += "        normal Normal {\n          vector\n          [";
        VrmlList list(w.text, "            ", 4);
        for (std::size_t i = 0; i < V; ++i) {
            if (vertexNumber[i] == kVrmlUnused) {
                continue;
            }
            vector3<double> n(double(w.normals[i].x), double(w.normals[i].y),
                              double(w.normals[i].z));
            // A normal is a direction, so it gets the rotation valid at its vertex and no
            // translation. The rotation is looked up at the untransformed position.
            if (transform) {
                const auto& q = mesh.vertices[i].position;
                const Matrix3x3 r = transform->localRotation(
                    vector3<double>(double(q.x), double(q.y), double(q.z)));
                n = vector3<double>(r.m[0] * n.x + r.m[1] * n.y + r.m[2] * n.z,
                                    r.m[3] * n.x + r.m[4] * n.y + r.m[5] * n.z,
                                    r.m[6] * n.x + r.m[7] * n.y + r.m[8] * n.z);
            }
            // Normalising comes after the rotation. A vector shorter than 1e-20 is written as
            // zeros, which avoids dividing by zero.
            const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
            n = length < 1e-20 ? n * 0.0 : n / length;
            list.item();
            w.triple(n);
            w.tick();
        }
        w.text += "\n          ]\n        }\n";
    }
}

// A page's used texture coordinates and their index, in running numbers.
template <class OnPage>
void vrmlWriteTexCoords(VrmlWorld& w, std::vector<std::uint32_t>& texNumber, OnPage&& onPage) {
    // `texNumber` arrives holding marks and leaves holding running numbers: the coordinates need
    // the marks alone, the index list after them needs the numbers.
    const Mesh& mesh = w.mesh;
    const std::size_t F = mesh.faces.size();
    const std::size_t T = mesh.texVertices.size();
    w.text +=
        "\n        texCoord TextureCoordinate\n        {\n          point\n"
        "          [\n";
    {
        VrmlList list(w.text, "          ", 12);
        for (std::size_t t = 0; t < T; ++t) {
            if (texNumber[t] == kVrmlUnused) {
                continue;
            }
            // With udim, a coordinate is moved by the offset of its page. `texPage` is filled in
            // writeStream just for that case, so it must not be indexed otherwise.
            const vector2<double> shift =
                w.writer.udim ? MeshWriter::udimOffset(w.texPage[t]) : vector2<double>();
            list.item();
            w.real(double(mesh.texVertices[t].u) + shift.x);
            w.text += ' ';
            w.real(double(mesh.texVertices[t].v) + shift.y);
            w.tick();
        }
    }
    w.text += "\n          ]\n        }\n        texCoordIndex\n        [\n";
    std::uint32_t next = 0;
    // Used entries are counted in index order, the order in which they were just written: marks of
    // used, unused, used, used become 0, unused, 1, 2.
    for (std::uint32_t& n : texNumber) {
        n = n == kVrmlUnused ? n : next++;
    }
    VrmlList list(w.text, "          ", 4);
    for (std::size_t f = 0; f < F; ++f) {
        if (!onPage(f)) {
            continue;
        }
        // One list item is a whole triangle, ended by -1. Faces pass the same filter in the same
        // order as in vrmlWriteCoordIndex, so the two index lists match triangle by triangle.
        const auto& t = mesh.texFaces[f].t;
        list.item() += toString(texNumber[t[0]]) + ", " + toString(texNumber[t[1]]) + ", " +
                       toString(texNumber[t[2]]) + ", -1";
        w.tick();
    }
    w.text += "\n        ]\n";
}

// A page's faces in running vertex numbers.
template <class OnPage>
void vrmlWriteCoordIndex(VrmlWorld& w, const std::vector<std::uint32_t>& vertexNumber,
                         OnPage&& onPage) {
    // The bracket opened here is closed by vrmlWriteAppearance, so that call must follow directly.
    const Mesh& mesh = w.mesh;
    const std::size_t F = mesh.faces.size();
    w.text += "        coordIndex\n        [";
    {
        VrmlList list(w.text, "          ", 6);
        for (std::size_t f = 0; f < F; ++f) {
            if (!onPage(f)) {
                continue;
            }
            const auto& v = mesh.faces[f].v;
            list.item() += toString(vertexNumber[v[0]]) + ", " + toString(vertexNumber[v[1]]) +
                           ", " + toString(vertexNumber[v[2]]) + ", -1";
            w.tick();
        }
    }
}

// A page's appearance: the plain colour, or white under the page's texture.
void vrmlWriteAppearance(VrmlWorld& w, MeshModel& model, std::uint32_t page,
                         const std::string& name) {
    // Begins by closing the coordinate index and the geometry that the preceding helpers left
    // open.
    w.text +=
        "\n        ]\n      }\n      appearance Appearance\n      {\n"
        "        material Material\n        {\n\t       ambientIntensity 0.2\n";
    // A page without a texture of its own falls back to the plain colour, even when a texture
    // format is set.
    const bool textured = w.writer.textureFormat != 0 && model.textureById(page);
    if (textured) {
        w.text += "\t       diffuseColor 1 1 1\n";
    } else {
        w.text += "\t       diffuseColor ";
        w.real(double(0.341176f));
        w.text += ' ';
        w.real(double(0.560784f));
        w.text += ' ';
        w.real(double(0.878431f));
        w.text += '\n';
    }
    w.text += "\t       specularColor .1 .1 .1\n\t       shininess .5\n        }\n";
    if (textured) {
        w.text += "        texture ImageTexture { url " +
                  vrmlString(fileName(w.writer.textureFileName(name, page))) + " }\n";
    }
    w.text += "      }\n    }\n";
}

}  // namespace

// Puts a backslash before each double quote and backslash, so neither can end the string early:
// a"b becomes "a\"b" with its outer quotes. Other bytes, line breaks included, pass unchanged.
std::string vrmlString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// The optional parts are off until the caller asks for them. The three decimals apply to the
// numbers written through VrmlWorld::real, so to angles and texture coordinates as well as
// positions.
MeshWriterVRML::MeshWriterVRML() {
    exportNormals = false;
    exportColors = false;
    exportTexture = false;
    precision = 3;
}

int MeshWriterVRML::capabilities() const {
    return kCanText | kCanTexture | kCanCameras | kCanNormals | kCanColors | kCanUdim;
}

bool MeshWriterVRML::writeStream(MeshModel* model, std::ostream& out, const std::string& name,
                                 const ProgressCallback& progress) {
    if (!model) {
        return fail("no model");
    }
    // The shared pointer keeps the mesh alive for the whole call, since `mesh` and the VrmlWorld
    // hold plain references to it.
    const std::shared_ptr<Mesh> handle = model->mesh();
    const Mesh& mesh = *handle;
    const std::size_t F = mesh.faces.size();
    const std::size_t V = mesh.vertices.size();
    // Texture coordinates need one texture face per face, because both lists are read with the
    // same index. Otherwise the mesh is written as a single shape without them.
    const bool uv = exportTexture && mesh.texFaces.size() == F;
    const std::size_t T = mesh.texVertices.size();
    // Must come before the loops below, which use face indices as array positions without checking
    // them again.
    if (!checkFaceIndices(mesh, uv)) {
        return false;
    }
    VrmlWorld w(*this, mesh, out, progress);
    if (exportNormals) {
        mesh.vertexNormals(w.normals);
    }
    // A texture vertex takes the page of the last face that uses it; one that no face uses keeps
    // page 0.
    if (uv && udim) {
        w.texPage.assign(T, 0);
        for (const Mesh::TexFace& tf : mesh.texFaces) {
            for (const std::uint32_t t : tf.t) {
                w.texPage[t] = tf.page;
            }
        }
    }
    const std::uint32_t P = uv ? mesh.textureCount() : 1;
    // One item per line of work: 100 faces and 60 vertices with colours make 100 + 60 + 60 = 220.
    // The minimum of 1 keeps the division in tick() defined for an empty mesh.
    w.G = double(std::max<std::size_t>(
        F + V + (exportColors ? V : 0) + (exportNormals ? V : 0) + (uv ? F + T : 0), 1));
    std::string& text = w.text;

    text += "#VRML V2.0 utf8\n\nNavigationInfo {\n\ttype [ \"EXAMINE\", \"ANY\" ]\n}\n";
    text += "Transform {\n  scale 1.0 1.0 1.0\n  translation 0.0 0.0 0.0\n  children\n  [\n";
    vrmlWriteViewpoints(w, cameras, transform);

    // Allocated once and reset for each page. A vertex used on two pages is written in both
    // shapes, with a number of its own in each.
    std::vector<std::uint32_t> vertexNumber(V);
    std::vector<std::uint32_t> texNumber(uv ? T : 0);
    for (std::uint32_t page = 0; page < P; ++page) {
        std::fill(vertexNumber.begin(), vertexNumber.end(), kVrmlUnused);
        std::fill(texNumber.begin(), texNumber.end(), kVrmlUnused);
        // Without texture coordinates the filter accepts every face, which puts the whole mesh on
        // page 0.
        const auto onPage = [&](std::size_t f) {
            return !uv || mesh.texFaces[f].page == std::int32_t(page);
        };
        for (std::size_t f = 0; f < F; ++f) {
            if (onPage(f)) {
                for (int k = 0; k < 3; ++k) {
                    vertexNumber[mesh.faces[f].v[k]] = 0;
                    if (uv) {
                        texNumber[mesh.texFaces[f].t[k]] = 0;
                    }
                }
            }
        }
        vrmlWritePoints(w, vertexNumber);
        // Running numbers of the used entries, in index order.
        std::uint32_t next = 0;
        // Has to run before the coordinate index is written. If a page uses vertices 2, 5 and 7
        // they become 0, 1 and 2, and the face (5, 2, 7) is written as "1, 0, 2, -1".
        for (std::uint32_t& n : vertexNumber) {
            n = n == kVrmlUnused ? n : next++;
        }
        if (uv) {
            vrmlWriteTexCoords(w, texNumber, onPage);
        }
        vrmlWriteCoordIndex(w, vertexNumber, onPage);
        vrmlWriteAppearance(w, *model, page, name);
    }
    text += "  ]\n}\n";
    // Writes what tick() has not flushed. The state tested below also covers those earlier writes,
    // because a failed stream stays failed.
    out.write(text.data(), std::streamsize(text.size()));
    progress.setProgress(100);
    return out ? true : fail("the stream failed");
}

// This and the next two methods differ just in where the document goes; the world itself comes
// from writeStream through documentBody.
bool MeshWriterVRML::write(MeshModel* model, const std::string& path,
                           const ProgressCallback& progress) {
    return writeDocumentFile(model, path, progress, documentBody(model));
}

bool MeshWriterVRML::writeToArchive(MeshModel* model, ZipWriter& archive, const std::string& entry,
                                    const ProgressCallback& progress) {
    return writeDocumentToArchive(model, archive, entry, progress, documentBody(model));
}

bool MeshWriterVRML::writeToFiles(MeshModel* model, FileMap& files, const std::string& name,
                                  const ProgressCallback& progress) {
    return writeDocumentToFiles(model, files, name, progress, documentBody(model));
}

// The returned function holds plain pointers to this writer and to the model, so both must still
// exist when it is called. A null model is accepted here and reported by writeStream.
MeshWriter::DocumentBody MeshWriterVRML::documentBody(MeshModel* model) {
    return [this, model](std::ostream& out, const std::string& name,
                         const ProgressCallback& progress) {
        return writeStream(model, out, name, progress);
    };
}

}  // namespace orb
