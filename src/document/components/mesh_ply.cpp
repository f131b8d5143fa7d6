/*
 * Writes a Mesh as PLY text or binary and reads PLY back into one. Writing builds the header, then
 * appends one record per vertex and per face to a string that goes to the stream in blocks.
 * Reading empties the mesh, checks the header against several size limits and only then lets
 * MeshPlyParser walk the elements in header order. Texture data wait beside the mesh until all
 * elements are read and, for an import, the face indices are checked. The storedFormOnly option
 * separates a strict form from the more tolerant import, and any failure leaves the mesh empty.
 */
#include "document/components/mesh_ply.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "document/components/mesh.h"
#include "document/components/mesh_weld.h"
#include "document/components/ply_reader.h"
#include "foundation/text_form.h"
#include "image/core/decode_budget.h"

namespace orb {

namespace {

constexpr std::uint64_t kMaxHeaderBytes = 64 * 1024;
// This is a threshold and not a cap. The size is tested after a record is appended, so a block may
// exceed 1 MiB by part of a record.
constexpr std::size_t kMeshPlyBufferBytes = 1 << 20;
// Records an array holds before it has to grow for the first time.
constexpr std::uint64_t kFirstReserve = 4096;
// The highest texture page an import accepts. Writers walk every page up to the highest, so a
// stated page of two billion would make an export write two billion empty materials.
constexpr std::int32_t kMaxImportedPage = 65535;

// ---------------------------------------------------------------------------------------------
// Writing.

template <class T>
void appendLittleEndian(std::string& buffer, T value) {
    // Copying the bytes works for floats and integers alike and breaks no aliasing rule.
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    // The file format is fixed as little-endian, so only a big-endian host has to turn the bytes
    // round.
    if constexpr (std::endian::native == std::endian::big) {
        std::reverse(bytes, bytes + sizeof(T));
    }
    buffer.append(bytes, sizeof(T));
}

// A real in fixed notation, classic form whatever the locale.
void appendFixed(std::string& buffer, double value, int precision) {
    // The largest double has 309 digits before the point. With a sign, the point and at most 17
    // decimals that makes 328 characters, so 400 are enough as long as the precision stays
    // clamped.
    char text[400];
    const auto r = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed,
                                 std::clamp(precision, 0, 17));
    // If the conversion fails, the range is empty and nothing is appended.
    buffer.append(text, r.ec == std::errc() ? r.ptr : text);
}

template <class T>
void appendInteger(std::string& buffer, T value) {
    // The longest 64-bit integer takes 20 characters, sign included, so the conversion cannot run
    // out of room and its error code is not tested.
    char text[24];
    const auto r = std::to_chars(text, text + sizeof(text), value);
    buffer.append(text, r.ptr);
}

// The buffer is emptied even when the write fails, so after a false result the data are gone and
// the caller has to give up the output.
bool flush(std::ostream& out, std::string& buffer) {
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    buffer.clear();
    return bool(out);
}

// Progress every 1% of the records.
class RecordProgress {
  public:
    // Both values are raised to at least 1, because advance() divides by them and a total of 0 is
    // possible. Integer division makes the step 10 for 1000 records; below 200 records it is 1 and
    // each record reports.
    RecordProgress(const ProgressCallback& progress, std::uint64_t total)
        : progress_(progress),
          total_(std::max<std::uint64_t>(total, 1)),
          step_(std::max<std::uint64_t>(total / 100, 1)) {}
    void advance() {
        if (++done_ % step_ == 0) {
            progress_.setProgress(100.0 * double(done_) / double(total_));
        }
    }

  private:
    // Held by reference, so the callback has to outlive this object.
    const ProgressCallback& progress_;
    std::uint64_t total_;
    std::uint64_t step_;
    std::uint64_t done_ = 0;
};

// PLY records carry no tags, so the property lines here are the only description of the layout.
// Their order and types must match what appendVertex and appendFace write; a change in one place
// needs the same change in the other.
std::string plyHeaderText(const Mesh& mesh, const PlyWriteOptions& o, bool uv, bool pages) {
    const char* real = o.binary ? "float" : "double";
    const char* position = o.binary && !o.doublePositions ? "float" : "double";
    std::string h = "ply\n";
    h += o.binary ? "format binary_little_endian 1.0\n" : "format ascii 1.0\n";
    // Texture names are listed only when coordinates are written too. An empty name still gets its
    // line, so the number and order of these lines follow textureFiles.
    for (const std::string& name : uv ? o.textureFiles : std::vector<std::string>()) {
        h += name.empty() ? "comment TextureFile\n" : "comment TextureFile " + name + "\n";
    }
    h += "element vertex " + toString(static_cast<unsigned long long>(mesh.vertices.size())) + "\n";
    for (const char* axis : {"x", "y", "z"}) {
        h += std::string("property ") + position + " " + axis + "\n";
    }
    if (o.normals) {
        for (const char* axis : {"nx", "ny", "nz"}) {
            h += std::string("property ") + real + " " + axis + "\n";
        }
    }
    if (o.vertexColors) {
        h += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    }
    // appendFace stores each binary index in four bytes whatever indexType says, so the option has
    // to name a 32-bit type for binary output.
    h += "element face " + toString(static_cast<unsigned long long>(mesh.faces.size())) +
         "\nproperty list uchar " + o.indexType + " vertex_indices\n";
    if (uv) {
        h += "property list uchar float texcoord\n";
    }
    if (pages) {
        h += "property int texnumber\n";
    }
    h += "end_header\n";
    return h;
}

// The output form of one vertex: position and unit normal.
void outputVertex(const PlyWriteOptions& o, const Mesh::Vertex& v,
                  const std::vector<vector3<float>>& normals, std::size_t i, vector3<double>& p,
                  vector3<double>& n) {
    const vector3<double> internal(double(v.position.x), double(v.position.y),
                                   double(v.position.z));
    p = o.toOutput ? o.toOutput(internal) : internal;
    // The normals array is filled only when normals are requested. Returning here avoids indexing
    // an empty array and leaves n as the caller passed it.
    if (!o.normals) {
        return;
    }
    n = vector3<double>(double(normals[i].x), double(normals[i].y), double(normals[i].z));
    if (o.normalRotation) {
        // The rotation is asked for at the internal position, not at the converted one in p, so it
        // can differ from vertex to vertex.
        const Matrix3x3 r = o.normalRotation(internal);
        // r.m is read row by row: entries 0 to 2 give the new x, 3 to 5 the new y and 6 to 8 the
        // new z.
        n = vector3<double>(r.m[0] * n.x + r.m[1] * n.y + r.m[2] * n.z,
                            r.m[3] * n.x + r.m[4] * n.y + r.m[5] * n.z,
                            r.m[6] * n.x + r.m[7] * n.y + r.m[8] * n.z);
    }
    // The length is taken after the rotation, so a matrix that also scales still gives a unit
    // normal. Normals of almost no length, as at a vertex with only degenerate faces, become the
    // default vector instead of being divided by nearly zero.
    const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    n = length < 1e-20 ? vector3<double>()
                       : vector3<double>(n.x / length, n.y / length, n.z / length);
}

void appendVertex(std::string& buffer, const PlyWriteOptions& o, const Mesh::Vertex& v,
                  const vector3<double>& p, const vector3<double>& n) {
    // Binary records have no separators and no line end. Each value must have exactly the width
    // the header announced, and positions alone can be double.
    if (o.binary) {
        for (double c : {p.x, p.y, p.z}) {
            if (o.doublePositions) {
                appendLittleEndian(buffer, c);
            } else {
                appendLittleEndian(buffer, float(c));
            }
        }
        if (o.normals) {
            for (double c : {n.x, n.y, n.z}) {
                appendLittleEndian(buffer, float(c));
            }
        }
        if (o.vertexColors) {
            buffer.append(reinterpret_cast<const char*>(v.color.data()), 3);
        }
        return;
    }
    appendFixed(buffer, p.x, o.precision);
    for (double c : {p.y, p.z}) {
        buffer.push_back(' ');
        appendFixed(buffer, c, o.precision);
    }
    if (o.normals) {
        for (double c : {n.x, n.y, n.z}) {
            buffer.push_back(' ');
            appendFixed(buffer, c, o.precision);
        }
    }
    if (o.vertexColors) {
        for (std::uint8_t c : v.color) {
            buffer.push_back(' ');
            appendInteger(buffer, unsigned(c));
        }
    }
    buffer.push_back('\n');
}

void appendFace(std::string& buffer, const PlyWriteOptions& o, const Mesh& mesh, std::size_t f,
                bool uv, bool pages) {
    // Holds u and v in turn: corner k sits at 2k and 2k + 1, the order in which the texcoord list
    // is written.
    double corners[6] = {};
    std::int32_t page = 0;
    if (uv) {
        // Relies on one texture face per face, which writeMeshPly ensures before it sets uv.
        const Mesh::TexFace& tf = mesh.texFaces[f];
        page = tf.page;
        const vector2<double> shift = o.pageShift ? o.pageShift(page) : vector2<double>();
        for (int k = 0; k < 3; ++k) {
            // A texture index past the end takes a default coordinate instead of reading outside
            // the array, so a mesh that was not validated can still be written.
            const std::uint32_t t = tf.t[k];
            const Mesh::TexVertex tv =
                t < mesh.texVertices.size() ? mesh.texVertices[t] : Mesh::TexVertex();
            corners[2 * k] = double(tv.u) + shift.x;
            corners[2 * k + 1] = double(tv.v) + shift.y;
        }
    }
    if (o.binary) {
        // The list count is a single byte, as the header's uchar says. The 6 before the texture
        // values follows the same rule.
        buffer.push_back(char(3));
        for (std::uint32_t index : mesh.faces[f].v) {
            appendLittleEndian(buffer, index);
        }
        if (uv) {
            buffer.push_back(char(6));
            for (double c : corners) {
                appendLittleEndian(buffer, float(c));
            }
        }
        if (pages) {
            appendLittleEndian(buffer, page);
        }
        return;
    }
    buffer += "3";
    for (std::uint32_t index : mesh.faces[f].v) {
        buffer.push_back(' ');
        appendInteger(buffer, index);
    }
    if (uv) {
        buffer += " 6";
        for (double c : corners) {
            buffer.push_back(' ');
            // Texture coordinates are floats: their shortest exact form.
            buffer += toString(float(c));
        }
    }
    if (pages) {
        buffer.push_back(' ');
        appendInteger(buffer, page);
    }
    buffer.push_back('\n');
}

// ---------------------------------------------------------------------------------------------
// Reading.

const PlyProperty* findProperty(const PlyElement& element, const std::string& name) {
    // The loop does not stop at the first match, so the last of several properties with one name
    // is returned, and null if there is none.
    const PlyProperty* found = nullptr;
    for (const PlyProperty& p : element.properties) {
        if (p.name == name) {
            found = &p;
        }
    }
    return found;
}

// Both spellings are common in PLY files. A scalar with one of these names is not accepted as an
// index list.
bool isIndexList(const PlyProperty& p) {
    return p.list && (p.name == "vertex_indices" || p.name == "vertex_index");
}

// Makes room for one more item of an array that will hold `total` items when the data are
// whole: capacity doubles with the items that have really arrived, never past `total`, so an
// entry that states more than it holds costs no more than what it holds.
template <class T>
void growFor(std::vector<T>& items, std::uint64_t total, std::uint64_t perRecord = 1) {
    if (items.size() + perRecord > items.capacity()) {
        // With 10000 items stated, the capacity goes 4096, 8192, then 10000 rather than 16384.
        // With 100 stated, the first reservation is just 100.
        const std::uint64_t doubled = std::max<std::uint64_t>(kFirstReserve, 2 * items.capacity());
        items.reserve(std::size_t(std::min(std::max(total, items.size() + perRecord),
                                           std::max(doubled, items.size() + perRecord))));
    }
}

// Per-vertex texture data of an import, kept beside the mesh until the faces are known.
struct VertexTexture {
    // Both arrays run parallel to the mesh vertices, one entry each, so a vertex index also finds
    // its coordinate and page.
    std::vector<Mesh::TexVertex> uv;
    std::vector<std::int32_t> page;
};

// Bytes the mesh arrays would take for the element counts the header states.
std::uint64_t declaredArrayBytes(const std::vector<PlyElement>& elements, bool vertexUV) {
    std::uint64_t bytes = 0;
    // Only the first vertex and the first face element count, because readMeshBody skips later
    // ones of the same name and they take no array space.
    bool seenVertices = false;
    bool seenFaces = false;
    for (const PlyElement& e : elements) {
        if (e.name == "vertex" && !seenVertices) {
            seenVertices = true;
            // The 4 bytes are the page number kept for each vertex beside its coordinate.
            const std::uint64_t perVertex =
                sizeof(Mesh::Vertex) + (vertexUV ? sizeof(Mesh::TexVertex) + 4 : 0);
            bytes = budgetSum(bytes, budgetProduct(e.count, perVertex));
        } else if (e.name == "face" && !seenFaces) {
            seenFaces = true;
            // Texture given per face is stored per corner, hence three coordinates for a triangle
            // on top of its texture face.
            const PlyProperty* uv = findProperty(e, "texcoord");
            const std::uint64_t perFace =
                sizeof(Mesh::Face) +
                (uv && uv->list ? sizeof(Mesh::TexFace) + 3 * sizeof(Mesh::TexVertex) : 0);
            bytes = budgetSum(bytes, budgetProduct(e.count, perFace));
        }
    }
    return bytes;
}

// The most bytes a stored-form body (binary, triangles) of the header's records can take: a
// face's index list holds 3 items and its texcoord list 6; any other list as many as its count
// type can state (saturating).
std::uint64_t storedBodyBytes(const std::vector<PlyElement>& elements) {
    std::uint64_t bytes = 0;
    for (const PlyElement& e : elements) {
        // With uchar counts and 4-byte values, a face of indices, texcoord and texnumber takes (1
        // + 12) + (1 + 24) + 4 = 42 bytes. Elements that are later skipped count too, since their
        // records are in the body as well.
        std::uint64_t record = 0;
        for (const PlyProperty& p : e.properties) {
            if (!p.list) {
                record = budgetSum(record, plySize(p.type));
                continue;
            }
            const std::uint64_t countBytes = plySize(p.countType);
            // A one-byte count can state 255 items and a two-byte count 65535. Eight bytes are
            // handled apart because shifting a 64-bit value by 64 is undefined.
            std::uint64_t items =
                countBytes >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * countBytes)) - 1;
            if (e.name == "face" && isIndexList(p)) {
                items = 3;
            } else if (e.name == "face" && p.name == "texcoord") {
                items = 6;
            }
            record =
                budgetSum(record, budgetSum(countBytes, budgetProduct(items, plySize(p.type))));
        }
        bytes = budgetSum(bytes, budgetProduct(e.count, record));
    }
    return bytes;
}

std::uint8_t toColor(double v) {
    // Values outside the byte range saturate, so 300 becomes 255 and -5 becomes 0. Fractions are
    // cut off.
    return std::uint8_t(std::clamp(v, 0.0, 255.0));
}

std::uint32_t toIndex(double v) {
    // Out-of-range values become an index no mesh has, which validation repairs to 0.
    return (v >= 0 && v <= 4294967295.0) ? std::uint32_t(v) : 0xFFFFFFFFu;
}

// Reads the body of one PLY entry into a mesh. The reader's position is shared by all methods, so
// vertices(), faces() and skip() must be called in the order of the header's elements, each
// consuming its element completely. finishTexture() comes last and once, because it moves the
// collected texture arrays away. After a false result, error() holds the reason.
class MeshPlyParser {
  public:
    MeshPlyParser(PlyReader& reader, Mesh& mesh, const PlyReadOptions& options,
                  const ProgressCallback& callback, std::uint64_t total)
        : reader_(reader), mesh_(mesh), o_(options), progress_(callback, total) {}

    bool vertices(const PlyElement& element);
    bool faces(const PlyElement& element);
    bool skip(const PlyElement& element);
    void finishTexture();
    std::string& error() { return error_; }

  private:
    // Returns false so that a caller can record the reason and leave in one statement.
    bool fail(const std::string& why) {
        error_ = why;
        return false;
    }
    bool readFailed() { return fail(reader_.error()); }

    // The reader, mesh and options are references that the caller has to keep alive while the
    // parser is in use.
    PlyReader& reader_;
    Mesh& mesh_;
    const PlyReadOptions& o_;
    RecordProgress progress_;
    VertexTexture vertexTexture_;
    bool vertexUV_ = false;
    bool faceUV_ = false;
    // Holds three coordinates per triangle in triangle order, so triangle f owns entries 3f to 3f
    // + 2.
    std::vector<Mesh::TexVertex> corners_;
    // Despite its name this has one page per triangle, not one per corner.
    std::vector<std::int32_t> cornerPages_;
    std::string error_;
};

bool MeshPlyParser::vertices(const PlyElement& element) {
    if (!findProperty(element, "x") || !findProperty(element, "y") || !findProperty(element, "z")) {
        return fail("the vertices have no x, y and z");
    }
    // The three colours must stay next to each other in this order, since a role minus kRed is
    // used as the index into the vertex colour.
    enum Role { kNone, kX, kY, kZ, kU, kV, kRed, kGreen, kBlue, kPage };
    // One role per property, in header order. The names are compared once here instead of again
    // for each vertex.
    std::vector<Role> roles;
    bool haveU = false;
    bool haveV = false;
    for (const PlyProperty& p : element.properties) {
        Role r = kNone;
        const std::string& n = p.name;
        if (n == "x" || n == "y" || n == "z") {
            r = n == "x" ? kX : n == "y" ? kY : kZ;
        } else if (n == "red" || n == "green" || n == "blue") {
            r = n == "red" ? kRed : n == "green" ? kGreen : kBlue;
        } else if (!o_.storedFormOnly &&
                   (n == "u" || n == "s" || n == "texture_u" || n == "texture_s")) {
            // The strict form gives per-vertex texture names no role. Their values are still read
            // past, so the reader stays aligned with the record.
            r = kU;
        } else if (!o_.storedFormOnly &&
                   (n == "v" || n == "t" || n == "texture_v" || n == "texture_t")) {
            r = kV;
        } else if (!o_.storedFormOnly && n == "texnumber") {
            r = kPage;
        }
        // A coordinate needs both parts as scalars. With only u or only v present, the import goes
        // on without per-vertex texture.
        haveU = haveU || (r == kU && !p.list);
        haveV = haveV || (r == kV && !p.list);
        roles.push_back(p.list ? kNone : r);
    }
    vertexUV_ = haveU && haveV;
    const std::uint64_t n = element.count;
    for (std::uint64_t i = 0; i < n; ++i) {
        growFor(mesh_.vertices, n);
        // The reference stays valid through the iteration because nothing else is added to the
        // vertices until the next one.
        Mesh::Vertex& vertex = mesh_.vertices.emplace_back();
        vector3<double> p;
        Mesh::TexVertex uv;
        std::int32_t page = 0;
        for (std::size_t k = 0; k < roles.size(); ++k) {
            const PlyProperty& prop = element.properties[k];
            double v = 0;
            if (roles[k] == kNone) {
                // Properties of no interest still have to be consumed, or the next value would be
                // read from the wrong place.
                if (!reader_.skipProperty(prop)) {
                    return readFailed();
                }
                continue;
            }
            if (!reader_.readScalar(prop.type, v)) {
                return readFailed();
            }
            switch (roles[k]) {
                case kX:
                    p.x = v;
                    break;
                case kY:
                    p.y = v;
                    break;
                case kZ:
                    p.z = v;
                    break;
                case kU:
                    uv.u = float(v);
                    break;
                case kV:
                    uv.v = float(v);
                    break;
                case kRed:
                case kGreen:
                case kBlue:
                    vertex.color[roles[k] - kRed] = toColor(v);
                    break;
                case kPage:
                    // Converting a double outside the range of int is undefined, so the value is
                    // clamped first. A page of 1e12 becomes 2147483647 and then fails the range
                    // test below.
                    page = std::int32_t(std::clamp(v, -2147483648.0, 2147483647.0));
                    if (!o_.storedFormOnly && (page < 0 || page > kMaxImportedPage)) {
                        return fail("texture page " + toString(page) + " is outside 0.." +
                                    toString(kMaxImportedPage));
                    }
                    break;
                case kNone:
                    break;
            }
        }
        // The conversion runs in double before the narrowing to float, so large file coordinates
        // can be shifted without first losing digits.
        if (o_.toMesh) {
            p = o_.toMesh(p);
        }
        vertex.position = vector3<float>(float(p.x), float(p.y), float(p.z));
        if (!o_.storedFormOnly && !vertex.position.isFinite()) {
            // A NaN or infinite vertex (or one past the range of float) would poison every
            // product built on the model.
            return fail("vertex " + toString(static_cast<unsigned long long>(i)) +
                        " has a coordinate that is not finite");
        }
        if (vertexUV_) {
            // The page is stored even when the file has no texnumber, as 0, which keeps both
            // arrays as long as the vertex array.
            growFor(vertexTexture_.uv, n);
            growFor(vertexTexture_.page, n);
            vertexTexture_.uv.push_back(uv);
            vertexTexture_.page.push_back(page);
        }
        progress_.advance();
    }
    // All three channels are needed. With one missing, the values read stay in the vertices but
    // the mesh does not claim to have colours.
    mesh_.hasVertexColors = findProperty(element, "red") && findProperty(element, "green") &&
                            findProperty(element, "blue");
    return true;
}

bool MeshPlyParser::faces(const PlyElement& element) {
    bool haveIndices = false;
    for (const PlyProperty& p : element.properties) {
        haveIndices = haveIndices || isIndexList(p);
        // Set from the header before any record is read, because it decides for each face whether
        // texture values are required.
        faceUV_ = faceUV_ || (p.list && p.name == "texcoord");
    }
    if (!haveIndices) {
        return fail("the faces have no vertex_indices list");
    }
    const std::uint64_t n = element.count;
    // Declared outside the loop so that their memory is reused from face to face.
    std::vector<double> indices;
    std::vector<double> texcoords;
    for (std::uint64_t f = 0; f < n; ++f) {
        std::int32_t page = 0;
        indices.clear();
        texcoords.clear();
        for (const PlyProperty& p : element.properties) {
            const bool isIndices = isIndexList(p);
            const bool isUV = p.list && p.name == "texcoord";
            if (isIndices || isUV) {
                std::uint64_t count = 0;
                if (!reader_.readListCount(p, count)) {
                    return readFailed();
                }
                // The strict form allows 3 indices and 6 texture values, the same counts
                // storedBodyBytes assumes for its size limit.
                if (o_.storedFormOnly && count != (isIndices ? 3u : 6u)) {
                    return fail("a face of the stored form is not a triangle");
                }
                std::vector<double>& values = isIndices ? indices : texcoords;
                // If an element has both spellings of the index list, the later one replaces the
                // earlier instead of being appended to it.
                values.clear();
                // Values are added as they arrive and no space is reserved from count, so a huge
                // stated count costs no more memory than the data really hold.
                for (std::uint64_t k = 0; k < count; ++k) {
                    double v = 0;
                    if (!reader_.readScalar(p.type, v)) {
                        return readFailed();
                    }
                    values.push_back(v);
                }
            } else if (!p.list && p.name == "texnumber") {
                double v = 0;
                if (!reader_.readScalar(p.type, v)) {
                    return readFailed();
                }
                page = std::int32_t(std::clamp(v, -2147483648.0, 2147483647.0));
                if (!o_.storedFormOnly && (page < 0 || page > kMaxImportedPage)) {
                    return fail("texture page " + toString(page) + " is outside 0.." +
                                toString(kMaxImportedPage));
                }
            } else if (!reader_.skipProperty(p)) {
                return readFailed();
            }
        }
        // Triangles are built only once the whole record is read, since the page or the texture
        // list may follow the indices. A face with fewer than three corners, or with texture
        // values that do not pair up with its corners, is left out and reading goes on.
        const std::size_t corners = indices.size();
        if (corners >= 3 && (!faceUV_ || texcoords.size() == 2 * corners)) {
            for (std::size_t m = 2; m < corners; ++m) {
                growFor(mesh_.faces, n);
                Mesh::Face& face = mesh_.faces.emplace_back();
                // A polygon is split into a fan around its first corner: a quad 0 1 2 3 gives 0 1
                // 2 and 0 2 3. That suits convex polygons, and n corners give n - 2 triangles.
                const std::size_t fan[3] = {0, m - 1, m};
                for (int k = 0; k < 3; ++k) {
                    face.v[k] = toIndex(indices[fan[k]]);
                    if (faceUV_) {
                        // Corner c has its coordinate at 2c and 2c + 1, so the second triangle of
                        // a quad takes values 0, 1, 4, 5, 6 and 7.
                        growFor(corners_, 3 * n, 3);
                        corners_.push_back(
                            {float(texcoords[2 * fan[k]]), float(texcoords[2 * fan[k] + 1])});
                    }
                }
                if (faceUV_) {
                    growFor(cornerPages_, n);
                    cornerPages_.push_back(page);
                }
            }
        }
        progress_.advance();
    }
    return true;
}

bool MeshPlyParser::skip(const PlyElement& element) {
    // The records are walked one property at a time because lists make their length vary, so no
    // fixed distance could be jumped.
    for (std::uint64_t i = 0; i < element.count; ++i) {
        for (const PlyProperty& p : element.properties) {
            if (!reader_.skipProperty(p)) {
                return readFailed();
            }
        }
        progress_.advance();
    }
    return true;
}

void MeshPlyParser::finishTexture() {
    if (vertexUV_ && vertexTexture_.uv.size() == mesh_.vertices.size()) {
        mesh_.texVertices = std::move(vertexTexture_.uv);
        mesh_.texFaces.resize(mesh_.faces.size());
        for (std::size_t f = 0; f < mesh_.faces.size(); ++f) {
            // With one coordinate per vertex, the vertex indices serve as texture indices too.
            // They have to be copied before the merge below, which may renumber the vertices.
            mesh_.texFaces[f].t = mesh_.faces[f].v;
            // A face has one page, so its first vertex decides. The lookup needs valid indices,
            // which readMeshBody has checked by now: per-vertex texture exists only in an import,
            // and an import with a bad index is refused earlier.
            mesh_.texFaces[f].page = vertexTexture_.page[mesh_.faces[f].v[0]];
        }
        mergeDuplicateVertices(mesh_);
    }
    if (faceUV_) {
        // Coordinates given per face replace those given per vertex when a file has both.
        mesh_.texVertices = std::move(corners_);
        mesh_.texFaces.resize(mesh_.faces.size());
        for (std::size_t f = 0; f < mesh_.faces.size(); ++f) {
            // No corner is shared at this stage: triangle 2 uses coordinates 6, 7 and 8.
            const std::uint32_t first = std::uint32_t(3 * f);
            mesh_.texFaces[f].t = {first, first + 1, first + 2};
            mesh_.texFaces[f].page = cornerPages_[f];
        }
        // Only an import merges equal coordinates. The strict form keeps one per corner, in the
        // order read.
        if (!o_.storedFormOnly) {
            mergeDuplicateTextureVertices(mesh_);
        }
    }
}

// Used before reading and again after a failure, so a caller gets either a complete mesh or an
// empty one.
void clearArrays(Mesh& mesh) {
    mesh.vertices.clear();
    mesh.faces.clear();
    mesh.texVertices.clear();
    mesh.texFaces.clear();
    mesh.hasVertexColors = false;
}

bool readMeshBody(PlyReader& reader, Mesh& mesh, const PlyReadOptions& options,
                  const ProgressCallback& progress, std::string& error) {
    const std::vector<PlyElement>& elements = reader.header().elements;
    // Skipped elements count as well, since skip() also advances the progress.
    std::uint64_t total = 0;
    for (const PlyElement& e : elements) {
        total += e.count;
    }
    MeshPlyParser parser(reader, mesh, options, progress, total);
    bool seenVertices = false;
    bool seenFaces = false;
    for (const PlyElement& e : elements) {
        bool ok = true;
        // Only the first element of each name is read; a second one would append to arrays whose
        // indices belong to the first. Faces may come before vertices, because indices are not
        // compared with the vertex count until the loop has ended.
        if (e.name == "vertex" && !seenVertices) {
            seenVertices = true;
            ok = parser.vertices(e);
        } else if (e.name == "face" && !seenFaces) {
            seenFaces = true;
            ok = parser.faces(e);
        } else {
            ok = parser.skip(e);
        }
        if (!ok) {
            error = parser.error();
            return false;
        }
    }
    // An import without a vertex element passes here and, if it has no faces either, ends as an
    // empty mesh.
    if (!seenVertices && options.storedFormOnly) {
        error = "no vertex element";
        return false;
    }
    if (!options.storedFormOnly) {
        // This has to come before finishTexture(), which uses face indices to look up pages. An
        // import with a bad index is refused with the face and vertex named, while the strict form
        // leaves such indices for validation to repair.
        const std::size_t nv = mesh.vertices.size();
        for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
            for (std::uint32_t v : mesh.faces[f].v) {
                if (v >= nv) {
                    error = "face " + toString(static_cast<unsigned long long>(f)) +
                            " names vertex " + toString(static_cast<unsigned long long>(v)) +
                            " of " + toString(static_cast<unsigned long long>(nv));
                    return false;
                }
            }
        }
    }
    parser.finishTexture();
    return true;
}

}  // namespace

bool writeMeshPly(std::ostream& out, const Mesh& mesh, const PlyWriteOptions& options,
                  const ProgressCallback& progress) {
    // An empty mesh is one (an empty model is saved as such); vertices without faces, or faces
    // without vertices, are no mesh.
    if (mesh.vertices.empty() != mesh.faces.empty()) {
        return false;
    }
    // The numbers must agree because appendFace looks up the texture face by face index. If they
    // differ, the mesh is written without texture.
    const bool uv = options.textureCoordinates && !mesh.texFaces.empty() &&
                    mesh.texFaces.size() == mesh.faces.size();
    // Page numbers are written only if one differs from 0. Nothing is lost otherwise, since the
    // reader takes page 0 when texnumber is absent.
    const bool pages = uv && std::any_of(mesh.texFaces.begin(), mesh.texFaces.end(),
                                         [](const Mesh::TexFace& t) { return t.page != 0; });
    std::string buffer = plyHeaderText(mesh, options, uv, pages);
    std::vector<vector3<float>> normals;
    if (options.normals) {
        mesh.vertexNormals(normals);
    }
    // Vertices and faces share one count, so the progress runs once from 0 to 100 over both loops.
    RecordProgress tick(progress, mesh.vertices.size() + mesh.faces.size());
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        vector3<double> p;
        vector3<double> n;
        outputVertex(options, mesh.vertices[i], normals, i, p, n);
        appendVertex(buffer, options, mesh.vertices[i], p, n);
        // A failed write ends the work at once. What already reached the stream stays there, so
        // the caller has to discard it.
        if (buffer.size() >= kMeshPlyBufferBytes && !flush(out, buffer)) {
            return false;
        }
        tick.advance();
    }
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        appendFace(buffer, options, mesh, f, uv, pages);
        if (buffer.size() >= kMeshPlyBufferBytes && !flush(out, buffer)) {
            return false;
        }
        tick.advance();
    }
    // Writes the rest of the last block. For an empty mesh this is the only write and holds just
    // the header.
    return flush(out, buffer);
}

bool readMeshPly(std::istream& in, std::uint64_t byteLimit, Mesh& mesh,
                 const ProgressCallback& progress, const PlyReadOptions& options,
                 std::string* error) {
    clearArrays(mesh);
    std::string why;
    PlyReader reader(in, byteLimit);
    // The checks below depend on their order: each one uses the parsed header, and none of them
    // reads a record. A refused entry therefore costs only its header.
    bool ok = reader.readHeader();
    if (!ok) {
        why = reader.error();
    } else if (byteLimit - reader.bodyBytes() > kMaxHeaderBytes) {
        // What the header used is the byte limit less the bytes left for the body.
        why = "the header is longer than 64 KiB";
        ok = false;
    } else if (options.storedFormOnly && reader.header().format != PlyFormat::BinaryLittleEndian) {
        why = "the stored form is binary little-endian";
        ok = false;
    } else if (options.storedFormOnly &&
               reader.bodyBytes() > storedBodyBytes(reader.header().elements)) {
        // An entry stating more than its header's records can take is refused before its body
        // inflates: a deflated entry may state gigabytes in a file of a few megabytes.
        why = "the entry states " + toString(static_cast<unsigned long long>(reader.bodyBytes())) +
              " bytes of records, more than the " +
              toString(static_cast<unsigned long long>(storedBodyBytes(reader.header().elements))) +
              " its header's records can take";
        ok = false;
    } else {
        // The arrays grow only as records arrive, so data that state more than they hold cost
        // what they hold; but a compressed entry can truly inflate far beyond its size, so the
        // arrays its header declares must also fit the budget of one decode, as an image's
        // pixels must.
        bool vertexUV = !options.storedFormOnly;
        // An import is assumed to have per-vertex texture without looking for it, so the estimate
        // may be higher than the need but does not miss those arrays.
        const std::uint64_t need = declaredArrayBytes(reader.header().elements, vertexUV);
        if (need > decodeBudget()) {
            why = "the mesh needs " + toString(static_cast<unsigned long long>(need)) +
                  " bytes, more than the decoding budget of " +
                  toString(static_cast<unsigned long long>(decodeBudget()));
            ok = false;
        }
    }
    if (ok) {
        ok = readMeshBody(reader, mesh, options, progress, why);
    }
    if (!ok) {
        // A failure in the middle of the body leaves partly filled arrays, and they must not reach
        // the caller.
        clearArrays(mesh);
        if (error) {
            *error = why;
        }
    }
    return ok;
}

}  // namespace orb
