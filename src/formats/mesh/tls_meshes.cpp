/*
 * Reads and writes TLS mesh tiles: a 16-byte header followed by pages, each with its own vertices,
 * faces and optional normals, texture coordinates, colours and image. The public read and write
 * methods only open a file, archive entry or file map and pass a stream to readStream or
 * writeStream, which hold all the format logic. Reading checks a page's announced sizes before
 * allocating, then appends the page to one mesh, with the page's position as its texture id.
 * Writing goes the other way: it groups faces by texture page and renumbers the vertices each page
 * uses. Both sides must agree on block order and on little-endian values.
 */
#include "formats/mesh/tls_meshes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "crs/coordinate_transform.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/texture.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_writer.h"
#include "foundation/file_utils.h"
#include "foundation/text_form.h"
#include "foundation/utf8_stream.h"
#include "image/core/decode_budget.h"

namespace orb {

namespace {

// Bits of a page's flags word, one per optional block. The bits don't give the order in the file:
// after INDX and VERT come NORM, TEXC, COLR and TIMG, so a page with flags 0x9 has TEXC and then
// COLR.
constexpr std::uint32_t kTlsColours = 0x8;
constexpr std::uint32_t kTlsNormals = 0x4;
constexpr std::uint32_t kTlsImage = 0x2;
constexpr std::uint32_t kTlsTexture = 0x1;

// Appends the value's bytes in little-endian order. The argument's type sets the width written,
// which is why callers cast counts: a bare size() would put 8 bytes on a 64-bit build where the
// format has 4.
template <class T>
void tlsPut(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) {
        std::reverse(bytes, bytes + sizeof(T));
    }
    out.append(bytes, sizeof(T));
}

// Reads a TLS stream's values, never past the bytes it was given.
class TlsInput {
  public:
    TlsInput(std::istream& in, std::uint64_t size) : in_(in), left_(size) {}
    std::uint64_t left() const { return left_; }
    // Reads exactly n bytes or fails. The test against left_ comes first, so the subtraction below
    // can't wrap around; a stream that ends before its announced size is caught by gcount.
    bool bytes(void* out, std::uint64_t n) {
        if (n > left_) {
            return false;
        }
        in_.read(static_cast<char*>(out), std::streamsize(n));
        if (std::uint64_t(in_.gcount()) != n) {
            return false;
        }
        left_ -= n;
        return true;
    }
    bool u32(std::uint32_t& v) {
        if (!bytes(&v, 4)) {
            return false;
        }
        if constexpr (std::endian::native == std::endian::big) {
            v = __builtin_bswap32(v);
        }
        return true;
    }
    // Consumes four bytes whether or not they match, so a caller can't try a second code at the
    // same place; a mismatch has to end the read.
    bool code(const char* wanted) {
        char c[4];
        return bytes(c, 4) && std::memcmp(c, wanted, 4) == 0;
    }

  private:
    std::istream& in_;
    std::uint64_t left_;
};

// Floats of a little-endian block, in place.
void tlsFixFloats(std::vector<float>& values) {
    if constexpr (std::endian::native == std::endian::big) {
        for (float& f : values) {
            f = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<std::uint32_t>(f)));
        }
    }
}

// The caller appends exactly four bytes from the returned pointer, so every literal here must hold
// at least four; shorter names are padded with a zero. readStream reads this code but doesn't act
// on it.
const char* tlsFormatCode(ImageFormat format) {
    switch (format) {
        case ImageFormat::JPEG:
            return "JPEG";
        case ImageFormat::TIFF:
            return "TIFF";
        case ImageFormat::PNG:
            return "PNG\0";
        case ImageFormat::EXR:
            return "EXR\0";
        default:
            return "\0\0\0\0";  // a reader recognises the image by its bytes
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading.

bool MeshReaderTLS::read(MeshModel* model, const std::string& path,
                         const ProgressCallback& progress) {
    // Cleared before the file is opened, so the old mesh is gone even if opening fails and
    // readStream is never reached.
    if (model) {
        model->clearMesh();
    }
    return readFile(path, [&](std::istream& in, std::uint64_t size) {
        return readStream(model, in, size, progress);
    });
}

bool MeshReaderTLS::readFromArchive(MeshModel* model, ZipReader& archive, const std::string& entry,
                                    const ProgressCallback& progress) {
    return readEntry(archive, entry, [&](std::istream& in, std::uint64_t size) {
        return readStream(model, in, size, progress);
    });
}

bool MeshReaderTLS::readStream(MeshModel* model, std::istream& in, std::uint64_t size,
                               const ProgressCallback& progress) {
    (void)progress;  // tiles are small; the caller reports per tile
    clearError();
    if (!model) {
        return fail("no model");
    }
    model->clearMesh();
    Mesh& mesh = *model->mesh();
    if (!in.good()) {
        return fail("the stream cannot be read");
    }
    TlsInput input(in, size);
    // Every failure from here on goes through this, so that pages already appended don't remain as
    // a partial mesh.
    const auto failWith = [&](const std::string& why) {
        model->clearMesh();
        return fail("Can't read TLS: " + why);
    };
    std::uint32_t version = 0;
    std::uint32_t pages = 0;
    std::uint32_t reserved = 0;
    if (!input.code("TILE") || !input.u32(version) || version != 0) {
        return failWith("not a version 0 tile");
    }
    // The reserved word is read only to move past it; any value is accepted.
    if (!input.u32(pages) || !input.u32(reserved)) {
        return failWith("the header ends early");
    }
    // A page takes at least its header and the two block codes.
    if (pages > input.left() / 28) {
        return failWith(toString(pages) + " pages cannot fit the " +
                        toString(static_cast<unsigned long long>(input.left())) + " bytes left");
    }
    const std::uint64_t budget = decodeBudget();
    // Starts false and turns true at the first page with colours and vertices. Vertices of pages
    // without colours then keep the default colour of Mesh::Vertex.
    mesh.hasVertexColors = false;
    for (std::uint32_t page = 0; page < pages; ++page) {
        const std::string at = "page " + toString(page) + ": ";
        std::uint32_t V = 0;
        std::uint32_t F = 0;
        std::uint32_t flags = 0;
        if (!input.code("PAGE") || !input.u32(version) || version != 0 || !input.u32(V) ||
            !input.u32(F) || !input.u32(flags)) {
            return failWith(at + "not a version 0 page");
        }
        // Every block of the announced sizes must fit what is left, and the arrays the budget.
        const std::uint64_t blocks = 8 + 12 * std::uint64_t(F) + 12 * std::uint64_t(V) +
                                     ((flags & kTlsNormals) ? 4 + 12 * std::uint64_t(V) : 0) +
                                     ((flags & kTlsTexture) ? 4 + 8 * std::uint64_t(V) : 0) +
                                     ((flags & kTlsColours) ? 4 + 3 * std::uint64_t(V) : 0) +
                                     ((flags & kTlsImage) ? 12 : 0);
        // Counts the pages read so far plus this one, so many small pages can't pass the budget
        // together. Texture arrays are counted even for a page without coordinates.
        const std::uint64_t arrays =
            (mesh.vertices.size() + V) * (sizeof(Mesh::Vertex) + sizeof(Mesh::TexVertex)) +
            (mesh.faces.size() + F) * (sizeof(Mesh::Face) + sizeof(Mesh::TexFace));
        // For example, V = 3, F = 1 and only the texture flag need 8 + 12 + 36 + 4 + 24 = 84
        // bytes. The 64-bit products can't overflow with 32-bit counts. This must stay ahead of
        // the vectors below, whose sizes come straight from the file.
        if (blocks > input.left()) {
            return failWith(at + "its counts need " +
                            toString(static_cast<unsigned long long>(blocks)) + " bytes, " +
                            toString(static_cast<unsigned long long>(input.left())) + " are left");
        }
        if (arrays > budget) {
            return failWith(at + "the mesh passes the decoding budget");
        }
        std::vector<std::uint32_t> indices(3 * std::size_t(F));
        std::vector<float> points(3 * std::size_t(V));
        if (!input.code("INDX") || !input.bytes(indices.data(), 12 * std::uint64_t(F)) ||
            !input.code("VERT") || !input.bytes(points.data(), 12 * std::uint64_t(V))) {
            return failWith(at + "its faces or vertices are missing or cut short");
        }
        for (std::uint32_t& i : indices) {
            if constexpr (std::endian::native == std::endian::big) {
                i = __builtin_bswap32(i);
            }
            // Indices are local to the page, so they are compared with this page's V. A page with
            // faces but no vertices fails here.
            if (i >= V) {
                return failWith(at + "a face names vertex " + toString(i) + " of " + toString(V));
            }
        }
        tlsFixFloats(points);
        // Normals are read to bring the stream to the next block and are then dropped, so they
        // need no byte order fix.
        std::vector<float> normals(flags & kTlsNormals ? 3 * std::size_t(V) : 0);
        std::vector<float> uv(flags & kTlsTexture ? 2 * std::size_t(V) : 0);
        std::vector<std::uint8_t> colours(flags & kTlsColours ? 3 * std::size_t(V) : 0);
        if (((flags & kTlsNormals) &&
             (!input.code("NORM") || !input.bytes(normals.data(), 12 * std::uint64_t(V)))) ||
            ((flags & kTlsTexture) &&
             (!input.code("TEXC") || !input.bytes(uv.data(), 8 * std::uint64_t(V)))) ||
            ((flags & kTlsColours) &&
             (!input.code("COLR") || !input.bytes(colours.data(), 3 * std::uint64_t(V))))) {
            return failWith(at + "a block is missing or cut short");
        }
        tlsFixFloats(uv);
        std::string image;
        if (flags & kTlsImage) {
            char code[4];
            std::uint32_t length = 0;
            // The image length isn't part of the size check above, which counts only the 12 bytes
            // of code, format and length, so it is checked here before the resize.
            if (!input.code("TIMG") || !input.bytes(code, 4) || !input.u32(length) ||
                length > input.left() || length > budget) {
                return failWith(at + "its image block is missing or cut short");
            }
            image.resize(length);
            if (!input.bytes(image.data(), length)) {
                return failWith(at + "its image is cut short");
            }
        }
        const std::size_t n = mesh.vertices.size();
        const std::size_t f = mesh.faces.size();
        // Texture arrays are kept only while they run parallel to the vertices and faces. Once a
        // page without coordinates has added vertices, later pages drop theirs too, and the mesh
        // ends with fewer texFaces than faces, which writeStream treats as untextured.
        const bool keepUV =
            !uv.empty() && mesh.texFaces.size() == f && mesh.texVertices.size() == n;
        for (std::uint32_t k = 0; k < V; ++k) {
            vector3<double> p(points[3 * k], points[3 * k + 1], points[3 * k + 2]);
            // Tiles hold transformed coordinates; this undoes the transformPoint of writeStream,
            // in double until the final rounding to float.
            if (transform) {
                p = transform->inverseTransformPoint(p);
            }
            Mesh::Vertex v;
            v.position = vector3<float>(float(p.x), float(p.y), float(p.z));
            if (!colours.empty()) {
                v.color = {colours[3 * k], colours[3 * k + 1], colours[3 * k + 2]};
            }
            mesh.vertices.push_back(v);
            if (keepUV) {
                mesh.texVertices.push_back({uv[2 * k], uv[2 * k + 1]});
            }
        }
        for (std::uint32_t k = 0; k < F; ++k) {
            Mesh::Face face;
            // Shifts page indices to mesh indices: if earlier pages gave 4 vertices, index 2 of
            // this page becomes 6.
            face.v = {std::uint32_t(n + indices[3 * k]), std::uint32_t(n + indices[3 * k + 1]),
                      std::uint32_t(n + indices[3 * k + 2])};
            mesh.faces.push_back(face);
            if (keepUV) {
                // Each page vertex brought exactly one texture vertex, so the face's vertex
                // indices serve as its texture indices as well.
                mesh.texFaces.push_back({face.v, std::int32_t(page)});
            }
        }
        if (V > 0 && !colours.empty()) {
            mesh.hasVertexColors = true;
        }
        if (!image.empty()) {
            model->setTexture(page, Texture::fromData(image));
        }
    }
    // Bytes left after the last page are not read and don't fail the tile.
    return true;
}

// ---------------------------------------------------------------------------------------------
// Writing.

MeshWriterTLS::MeshWriterTLS() {
    // With these three off, a page has only its INDX and VERT blocks until the caller asks for
    // more.
    exportNormals = false;
    exportColors = false;
    exportTexture = false;
}

int MeshWriterTLS::capabilities() const {
    return kCanBinary | kCanTexture | kCanNormals | kCanColors;
}

bool MeshWriterTLS::writeStream(MeshModel* model, std::ostream& out,
                                const ProgressCallback& progress) {
    (void)progress;  // tiles are small; the caller reports per tile
    if (!model) {
        return fail("no model");
    }
    const std::shared_ptr<Mesh> handle = model->mesh();
    const Mesh& mesh = *handle;
    const std::size_t F = mesh.faces.size();
    // Coordinates are written only when every face has a texture face; otherwise the whole mesh
    // goes out as one untextured page.
    const bool uv = exportTexture && mesh.texFaces.size() == F;
    // Must come before the page loop, which indexes vertices and texture vertices without checks
    // of its own.
    if (!checkFaceIndices(mesh, uv)) {
        return false;
    }
    // The set gives ascending order without duplicates. The file doesn't store page ids, so faces
    // on pages 3 and 7 are read back as pages 0 and 1. A mesh without faces gives no page at all,
    // and its vertices are not written.
    std::set<std::int32_t> pages;
    if (F > 0) {
        if (uv && !mesh.texFaces.empty()) {
            for (const Mesh::TexFace& t : mesh.texFaces) {
                pages.insert(t.page);
            }
        } else {
            pages.insert(0);
        }
    }
    std::vector<vector3<float>> vertexNormals;
    if (exportNormals) {
        mesh.vertexNormals(vertexNormals);
    }
    std::string text = "TILE";
    tlsPut(text, std::uint32_t(0));
    tlsPut(text, std::uint32_t(pages.size()));
    tlsPut(text, std::uint32_t(0));
    for (const std::int32_t page : pages) {
        // A TLS vertex has one texture coordinate, so each distinct (vertex, texture vertex) pair
        // becomes a vertex of its own. Faces (0,1,2) and (0,2,3) with texture indices (0,1,2) and
        // (3,4,5) give 6 vertices; without texture the second half is 0 and they share 4, numbered
        // 0,1,2,0,2,3.
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> number;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
        std::vector<std::uint32_t> triangles;
        for (std::size_t f = 0; f < F; ++f) {
            if (uv && mesh.texFaces[f].page != page) {
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                const std::pair<std::uint32_t, std::uint32_t> key(mesh.faces[f].v[k],
                                                                  uv ? mesh.texFaces[f].t[k] : 0);
                // The number offered is the pair's coming position in pairs; for a known pair
                // emplace keeps the old one. Every per-vertex block below walks pairs in this same
                // order, which is what makes the indices fit.
                const auto [it, added] = number.emplace(key, std::uint32_t(pairs.size()));
                if (added) {
                    pairs.push_back(key);
                }
                triangles.push_back(it->second);
            }
        }
        // The image only when it has bytes, so that the header never announces a missing block.
        const std::shared_ptr<Texture> texture =
            uv && textureFormat != 0 && page >= 0 && model->hasTextureId(std::uint64_t(page))
                ? model->textureById(std::uint64_t(page))
                : nullptr;
        const bool image = texture && !texture->imageData.empty();
        const std::uint32_t flags = (uv ? kTlsTexture : 0) | (image ? kTlsImage : 0) |
                                    (exportNormals ? kTlsNormals : 0) |
                                    (exportColors ? kTlsColours : 0);
        text += "PAGE";
        tlsPut(text, std::uint32_t(0));
        tlsPut(text, std::uint32_t(pairs.size()));
        tlsPut(text, std::uint32_t(triangles.size() / 3));
        tlsPut(text, flags);
        text += "INDX";
        for (const std::uint32_t i : triangles) {
            tlsPut(text, i);
        }
        text += "VERT";
        for (const auto& [v, t] : pairs) {
            const auto& p = mesh.vertices[v].position;
            vector3<double> q(double(p.x), double(p.y), double(p.z));
            if (transform) {
                q = transform->transformPoint(q);
            }
            tlsPut(text, float(q.x));
            tlsPut(text, float(q.y));
            tlsPut(text, float(q.z));
        }
        if (exportNormals) {
            text += "NORM";
            for (const auto& [v, t] : pairs) {
                vector3<double> n(double(vertexNormals[v].x), double(vertexNormals[v].y),
                                  double(vertexNormals[v].z));
                // Normals are directions, so they get only the rotation at their vertex, not the
                // whole point transform. The matrix is applied row by row.
                if (transform) {
                    const auto& p = mesh.vertices[v].position;
                    const Matrix3x3 r = transform->localRotation(
                        vector3<double>(double(p.x), double(p.y), double(p.z)));
                    n = vector3<double>(r.m[0] * n.x + r.m[1] * n.y + r.m[2] * n.z,
                                        r.m[3] * n.x + r.m[4] * n.y + r.m[5] * n.z,
                                        r.m[6] * n.x + r.m[7] * n.y + r.m[8] * n.z);
                }
                tlsPut(text, float(n.x));
                tlsPut(text, float(n.y));
                tlsPut(text, float(n.z));
            }
        }
        if (uv) {
            text += "TEXC";
            for (const auto& [v, t] : pairs) {
                tlsPut(text, mesh.texVertices[t].u);
                tlsPut(text, mesh.texVertices[t].v);
            }
        }
        if (exportColors) {
            text += "COLR";
            for (const auto& [v, t] : pairs) {
                text.append(reinterpret_cast<const char*>(mesh.vertices[v].color.data()), 3);
            }
        }
        if (image) {
            text += "TIMG";
            // The stored image bytes go out as they are, under the code of their own format;
            // textureFormat only decides whether an image is written.
            text.append(tlsFormatCode(texture->format()), 4);
            tlsPut(text, std::uint32_t(texture->imageData.size()));
            text += texture->imageData;
        }
        // Written page by page, so the buffer holds one page at a time; the first one also carries
        // the tile header.
        out.write(text.data(), std::streamsize(text.size()));
        text.clear();
        if (!out) {
            return fail("the stream failed");
        }
    }
    // With no pages the header is still in the buffer and goes out here; otherwise nothing is left
    // to write.
    out.write(text.data(), std::streamsize(text.size()));
    return out ? true : fail("the stream failed");
}

bool MeshWriterTLS::write(MeshModel* model, const std::string& path,
                          const ProgressCallback& progress) {
    return writeFileSafely(path,
                           [&](std::ostream& out) { return writeStream(model, out, progress); });
}

bool MeshWriterTLS::writeToArchive(MeshModel* model, ZipWriter& archive, const std::string& entry,
                                   const ProgressCallback& progress) {
    return writeArchiveEntry(archive, entry,
                             [&](std::ostream& out) { return writeStream(model, out, progress); });
}

bool MeshWriterTLS::writeToFiles(MeshModel* model, FileMap& files, const std::string& name,
                                 const ProgressCallback& progress) {
    return writeFileMapEntry(files, name,
                             [&](std::ostream& out) { return writeStream(model, out, progress); });
}

}  // namespace orb
