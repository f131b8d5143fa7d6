/*
 * Turns OpenCTM bytes into a Mesh and a Mesh into OpenCTM bytes. Reading from a file or an archive
 * hands a stream to readStream, which holds the header's counts against the decoding budget, lets
 * the library load from memory, copies its arrays into the mesh and leaves the joined texture name
 * in textureFile. The calling route then decides whether that name may be opened and loads the
 * image, so readStream by itself brings in no texture. Writing to a file, an archive or a file map
 * goes through documentBody to writeStream, which builds flat arrays and has the library save them
 * onto the stream. Library errors and exceptions raised around the library calls end as a false
 * return with a message.
 */
#include "formats/mesh/ctm_meshes.h"

#include <openctm.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "crs/coordinate_transform.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_writer.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/path_confinement.h"
#include "foundation/text_form.h"
#include "foundation/utf8_stream.h"
#include "image/core/decode_budget.h"

namespace orb {

namespace {

// An OpenCTM error code, its text the library's.
class CtmError : public std::runtime_error {
  public:
    explicit CtmError(CTMenum code) : std::runtime_error(ctmErrorString(code)) {}
};

// An OpenCTM context freed on every way out; check() throws the library's pending error.
class CtmContext {
  public:
    // When this throws, the destructor does not run, so ctmFreeContext is reached only for a
    // context that was really made.
    explicit CtmContext(CTMenum mode) : context_(ctmNewContext(mode)) {
        if (!context_) {
            throw std::runtime_error("OpenCTM could not make a context");
        }
    }
    ~CtmContext() { ctmFreeContext(context_); }
    // A copy would free the same context a second time.
    CtmContext(const CtmContext&) = delete;
    CtmContext& operator=(const CtmContext&) = delete;
    CTMcontext get() const { return context_; }
    // ctmGetError also resets the stored code, so one check covers the library calls made since
    // the previous check and must follow them before their results are used.
    void check() const {
        const CTMenum code = ctmGetError(context_);
        if (code != CTM_NONE) {
            throw CtmError(code);
        }
    }

  private:
    CTMcontext context_;
};

// Bytes in memory as a read-only stream buffer.
class CtmMemoryBuffer : public std::streambuf {
  public:
    explicit CtmMemoryBuffer(std::string& bytes) {
        // The stream reads straight from the string without a copy, so the string has to outlive
        // the buffer and keep its storage. No underflow is overridden, so the end of this area is
        // the end of the stream.
        setg(bytes.data(), bytes.data(), bytes.data() + bytes.size());
    }
};

// An ostream does not say how much of a failed write went through, so the answer is the full count
// or 0. The userData must have been made from a std::ostream pointer, as the cast back from void*
// adjusts nothing.
CTMuint CTMCALL ctmWriteToStream(const void* buffer, CTMuint count, void* userData) {
    std::ostream& out = *static_cast<std::ostream*>(userData);
    out.write(static_cast<const char*>(buffer), std::streamsize(count));
    return out ? count : 0;
}

// Copies the four bytes because an offset into a char buffer need not suit an int32 load. Nothing
// is checked here: the caller must know that at + 4 lies within the bytes, which readStream
// ensures by refusing anything under 36 bytes before it asks for offsets 12 to 24.
std::int32_t ctmHeaderInt(const std::string& bytes, std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// The arrays the header's counts make the library and the mesh allocate, roughly twice over
// (the library's decoders keep working copies).
std::uint64_t ctmDeclaredBytes(std::uint64_t vertices, std::uint64_t triangles,
                               std::uint64_t uvMaps, std::uint64_t attribMaps) {
    // With 4 vertices, 2 triangles and no maps this gives 48 bytes a vertex and 44 a triangle, so
    // the result is 2 * (4 * 48 + 2 * 44) = 560. With 8 maps of both kinds a vertex takes 240
    // bytes, and with counts below 2^31 the total stays far inside 64 bits.
    const std::uint64_t perVertex = 12 + 12 + 8 * uvMaps + 16 * attribMaps + 16 + 8;
    const std::uint64_t perTriangle = 12 + 16 + 16;
    return budgetProduct(
        2, budgetSum(budgetProduct(vertices, perVertex), budgetProduct(triangles, perTriangle)));
}

// The folder part of a path or entry name with its separator ("" without one).
std::string folderOfCtm(const std::string& name) {
    // Either separator counts, whatever the platform. "data/model.ctm" gives "data/" and "m.ctm"
    // gives "", so a file name can be appended directly in both cases.
    const std::size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

}  // namespace

std::uint32_t ctmReadStream(void* buffer, std::uint32_t count, void* userData) {
    // The void* must come from a std::istream pointer, not from one to a derived stream, since the
    // cast back cannot adjust it. readStream passes the address of a plain std::istream for this
    // reason.
    std::istream& in = *static_cast<std::istream*>(userData);
    in.read(static_cast<char*>(buffer), std::streamsize(count));
    // The bytes really read: reporting the count asked for at the end of the data would hand
    // the library a buffer it believes filled and let a cut file read as a whole one.
    return in.bad() ? 0 : std::uint32_t(in.gcount());
}

// ---------------------------------------------------------------------------------------------
// Reading.

bool MeshReaderCTM::readStream(MeshModel* model, std::istream& in, std::uint64_t size,
                               const std::string& name) {
    // A reader may be used for several files, so the error and texture name of the previous one go
    // first, ahead of every early return.
    clearError();
    textureFile.clear();
    if (!model) {
        return fail("no model");
    }
    // Emptied before the data are looked at, so each refusal below leaves an empty mesh without
    // clearing it again.
    model->clearMesh();
    // The whole file first: its header's counts are checked before the library sees them.
    if (size < 36) {
        return fail("Can't read CTM: the data are too short for its header");
    }
    // Tested before the string is made, because `size` is the caller's statement and would
    // otherwise set the allocation.
    if (size > decodeBudget()) {
        return fail("Can't read CTM: " + toString(static_cast<unsigned long long>(size)) +
                    " bytes pass the decoding budget");
    }
    std::string bytes(std::size_t(size), '\0');
    in.read(bytes.data(), std::streamsize(size));
    // Catches a stream that holds less than the stated size, which would leave the tail of the
    // string as zeros and pass for file content.
    if (std::uint64_t(in.gcount()) != size) {
        return fail("Can't read CTM: the data end early");
    }
    if (bytes.compare(0, 4, "OCTM") != 0) {
        return fail("Can't read CTM: not an OpenCTM file");
    }
    const std::int32_t V = ctmHeaderInt(bytes, 12);
    const std::int32_t T = ctmHeaderInt(bytes, 16);
    const std::int32_t uvMaps = ctmHeaderInt(bytes, 20);
    const std::int32_t attribMaps = ctmHeaderInt(bytes, 24);
    // The counts are read as signed, so a stored value of 2^31 or more shows up as negative and is
    // refused here. Without that, the casts to uint64 below would turn it into an enormous count.
    // Zero vertices or zero triangles are refused too, so the copying below can rely on non-empty
    // arrays.
    if (V <= 0 || T <= 0 || uvMaps < 0 || uvMaps > 8 || attribMaps < 0 || attribMaps > 8) {
        return fail("Can't read CTM: the header's counts are not those of a mesh");
    }
    const std::uint64_t need = ctmDeclaredBytes(std::uint64_t(V), std::uint64_t(T),
                                                std::uint64_t(uvMaps), std::uint64_t(attribMaps));
    if (need > decodeBudget()) {
        return fail("Can't read CTM: the mesh needs " +
                    toString(static_cast<unsigned long long>(need)) +
                    " bytes, more than the decoding budget");
    }
    Mesh& mesh = *model->mesh();
    // From here on failures are thrown, be it by check(), by the tests below or by a resize that
    // runs out of memory, and the one handler undoes whatever was already copied.
    try {
        CtmMemoryBuffer buffer(bytes);
        std::istream source(&buffer);
        CtmContext context(CTM_IMPORT);
        ctmLoadCustom(context.get(), &ctmReadStream, &source);
        // The library's own reason is asked for first, so a damaged file is reported in its words
        // and the test of the stream below serves as the fallback.
        context.check();
        // The library does not notice a short read inside its arrays (their tail would be
        // whatever its buffers held): a stream that ran out fails the read here.
        if (source.fail()) {
            // istream::read sets failbit when it gets fewer bytes than asked for, so a load that
            // ends exactly on the last byte does not come here.
            throw std::runtime_error("the data end early");
        }
        const CTMuint vertices = ctmGetInteger(context.get(), CTM_VERTEX_COUNT);
        const CTMuint triangles = ctmGetInteger(context.get(), CTM_TRIANGLE_COUNT);
        context.check();
        // The budget was checked for V and T, so the resizes below may go ahead only if the
        // library arrived at the same two numbers.
        if (vertices != CTMuint(V) || triangles != CTMuint(T)) {
            throw std::runtime_error("the mesh differs from its header");
        }
        // These arrays belong to the context and end with it, hence the copy into the mesh inside
        // this block.
        const CTMfloat* points = ctmGetFloatArray(context.get(), CTM_VERTICES);
        const CTMuint* indices = ctmGetIntegerArray(context.get(), CTM_INDICES);
        context.check();
        mesh.vertices.resize(vertices);
        for (CTMuint i = 0; i < vertices; ++i) {
            vector3<double> p(points[3 * i], points[3 * i + 1], points[3 * i + 2]);
            if (transform) {
                // Undoes the transformPoint of writeStream. The arithmetic is done in double and
                // narrowed once, at the end.
                p = transform->inverseTransformPoint(p);
            }
            mesh.vertices[i].position = vector3<float>(float(p.x), float(p.y), float(p.z));
        }
        mesh.faces.resize(triangles);
        for (CTMuint f = 0; f < triangles; ++f) {
            for (int k = 0; k < 3; ++k) {
                // The indices are unsigned, so this one comparison covers the whole range. Faces
                // copied before the bad one are dropped by the handler.
                if (indices[3 * f + k] >= vertices) {
                    throw std::runtime_error("a triangle names no vertex");
                }
                mesh.faces[f].v[k] = indices[3 * f + k];
            }
        }
        // Further UV maps are passed over. OpenCTM keeps one coordinate per vertex, so texture
        // vertex i belongs to vertex i and each texture face repeats the indices of its face.
        if (ctmGetInteger(context.get(), CTM_UV_MAP_COUNT) != 0) {
            const CTMfloat* uv = ctmGetFloatArray(context.get(), CTM_UV_MAP_1);
            context.check();
            mesh.texVertices.resize(vertices);
            for (CTMuint i = 0; i < vertices; ++i) {
                mesh.texVertices[i] = {uv[2 * i], uv[2 * i + 1]};
            }
            mesh.texFaces.resize(triangles);
            for (CTMuint f = 0; f < triangles; ++f) {
                mesh.texFaces[f].t = mesh.faces[f].v;
            }
            const char* file = ctmGetUVMapString(context.get(), CTM_UV_MAP_1, CTM_FILE_NAME);
            context.check();
            // The string is the context's, so it is copied before the context is freed.
            textureFile = file ? file : "";
        }
        const CTMenum colours = ctmGetNamedAttribMap(context.get(), "Color");
        context.check();
        mesh.hasVertexColors = colours != CTM_NONE;
        if (mesh.hasVertexColors) {
            // The map holds four floats per vertex, and the fourth is left out.
            const CTMfloat* rgba = ctmGetFloatArray(context.get(), colours);
            context.check();
            for (CTMuint i = 0; i < vertices; ++i) {
                for (int c = 0; c < 3; ++c) {
                    // The conversion below cuts the fraction off, so 0.5 gives 127.5 and is stored
                    // as 127. writeStream's factor is chosen to go with this.
                    const float v = rgba[4 * i + c] * 255;
                    // Out of range or NaN: clamped, never an undefined conversion.
                    mesh.vertices[i].color[c] =
                        std::uint8_t(std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 255.0f));
                }
            }
        }
    } catch (const std::exception& e) {
        model->clearMesh();
        // The name may already be set when a later step throws, for example in the colour map, and
        // a failed read must not hand it on.
        textureFile.clear();
        return fail(std::string("Can't read CTM: ") + e.what());
    }
    // An empty name has to stay empty. Joined to the folder of "data/model.ctm" it would become
    // "data/", and the callers would try to load that as an image.
    if (!textureFile.empty()) {
        // Only names below the mesh's folder: an absolute one (or a drive) is kept out here,
        // ".." steps and links by the callers' checks of the joined name.
        const bool absolute = textureFile[0] == '/' || textureFile[0] == '\\' ||
                              (textureFile.size() > 1 && textureFile[1] == ':');
        if (absolute) {
            logOut() << "warning: texture outside the mesh's folder ignored: " << textureFile
                     << std::endl;
            textureFile.clear();
        } else {
            // The stored name is relative to the mesh, so "tex.png" named by "data/model.ctm"
            // becomes "data/tex.png", which is what the callers test and open.
            textureFile = folderOfCtm(name) + textureFile;
        }
    }
    return true;
}

// Two stages: the mesh is read within readFile's callback, and the texture is looked at after that
// has succeeded. A refused or unreadable texture still returns true with the mesh kept.
bool MeshReaderCTM::read(MeshModel* model, const std::string& path,
                         const ProgressCallback& progress) {
    (void)progress;  // the library reads in one call
    if (!readFile(path, [&](std::istream& in, std::uint64_t size) {
            return readStream(model, in, size, path);
        })) {
        return false;
    }
    if (textureFile.empty()) {
        return true;
    }
    std::string folder = folderOfCtm(path);
    // A bare "model.ctm" has no folder part, and "." then stands for the current folder it was
    // opened from.
    folder = folder.empty() ? "." : folder;
    // It is the joined name that is tested, so "../secret.png" beside "data/model.ctm" is judged
    // as "data/../secret.png" and falls outside "data/".
    if (!isInsideFolder(textureFile, folder)) {
        logOut() << "warning: texture outside the mesh's folder ignored: " << textureFile
                 << std::endl;
        textureFile.clear();
    } else if (!loadTextureOrFail(model, [&] { return loadTexture(model, 0, textureFile); })) {
        return false;
    }
    return true;
}

// Same two stages as read(), but there is no folder on disk to compare with, so the joined entry
// name is judged by itself.
bool MeshReaderCTM::readFromArchive(MeshModel* model, ZipReader& archive, const std::string& entry,
                                    const ProgressCallback& progress) {
    (void)progress;  // the library reads in one call
    if (!readEntry(archive, entry, [&](std::istream& in, std::uint64_t size) {
            return readStream(model, in, size, entry);
        })) {
        return false;
    }
    if (textureFile.empty()) {
        return true;
    }
    if (!isSafeEntryPath(textureFile)) {
        logOut() << "warning: texture outside the mesh's folder ignored: " << textureFile
                 << std::endl;
        textureFile.clear();
    } else if (!loadTextureOrFail(
                   model, [&] { return loadTextureFromArchive(model, 0, archive, textureFile); })) {
        return false;
    }
    return true;
}

bool MeshReaderCTM::loadTextureOrFail(MeshModel* model, const std::function<bool()>& load) {
    // A texture that is merely missing or unreadable leaves the mesh with a warning; one that
    // would pass the decoding budget (or memory) is a hostile file, refused whole.
    try {
        if (!load()) {
            logOut() << "warning: failed to load texture " << textureFile << std::endl;
        }
        return true;
    } catch (const std::exception& e) {
        // The mesh was complete when the texture load began, so it is emptied here to make a false
        // return mean an empty mesh on this path as well.
        model->clearMesh();
        return fail("Can't read CTM: its texture " + textureFile + ": " + e.what());
    }
}

// ---------------------------------------------------------------------------------------------
// Writing.

MeshWriterCTM::MeshWriterCTM() {
    exportNormals = false;
    exportColors = false;
    exportTexture = false;
    binary = true;
}

int MeshWriterCTM::capabilities() const {
    return kCanBinary | kCanTexture | kCanNormals | kCanColors | kCanComment;
}

// Works in three steps: corners are merged into output vertices, each attribute is laid out as a
// flat array in that order, and the library saves the arrays. Nothing touches `out` before
// ctmSaveCustom, so an earlier failure leaves the stream as it was.
bool MeshWriterCTM::writeStream(MeshModel* model, std::ostream& out, const std::string& name) {
    if (!model) {
        return fail("no model");
    }
    // Holding the shared pointer keeps the mesh alive for as long as the reference below is used.
    const std::shared_ptr<Mesh> handle = model->mesh();
    const Mesh& mesh = *handle;
    const std::size_t F = mesh.faces.size();
    // Texture faces run parallel to faces, so coordinates go out only when there is one for every
    // face. Otherwise the mesh is written without them.
    const bool uv = exportTexture && mesh.texFaces.size() == F;
    // Must come before the loops below, which use the face and texture indices as subscripts
    // without testing them.
    if (!checkFaceIndices(mesh, uv)) {
        return false;
    }
    // One output vertex per distinct (vertex, texture vertex) pair, in order of first use.
    std::unordered_map<std::uint64_t, CTMuint> number;
    // The reverse of `number`: source[i] holds the vertex and the texture vertex that output
    // vertex i is made from. The array loop below runs over it.
    std::vector<std::array<std::uint32_t, 2>> source;
    std::vector<CTMuint> indices(3 * F);
    for (std::size_t f = 0; f < F; ++f) {
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t v = mesh.faces[f].v[k];
            // Without texture coordinates the second half of the key is constant, so each used
            // vertex gives exactly one output vertex.
            const std::uint32_t t = uv ? mesh.texFaces[f].t[k] : 0;
            // Both halves are 32 bits, so different pairs cannot share a key. For a known pair
            // emplace changes nothing and returns its first number. For a new one source.size() is
            // the index it is about to take, which holds because the push_back follows at once. A
            // cube whose six sides have their own four texture corners gives 24 pairs from its 36
            // triangle corners.
            const auto [it, added] =
                number.emplace((std::uint64_t(v) << 32) | t, CTMuint(source.size()));
            if (added) {
                source.push_back({v, t});
            }
            indices[3 * f + k] = it->second;
        }
    }
    if (source.empty() || F == 0) {
        return fail("the model has no faces");
    }
    std::string texture;
    // If any of the three conditions is missing the name stays empty, and the UV map is then added
    // with a null file name.
    if (uv && textureFormat != 0 && model->textureById(0)) {
        texture = fileName(textureFileName(name, 0));
    }
    std::vector<vector3<float>> vertexNormals;
    // There is one normal per mesh vertex, not per output vertex, so vertices split along a
    // texture seam share the same normal.
    if (exportNormals) {
        mesh.vertexNormals(vertexNormals);
    }
    // Positions are floats: georeferenced ones go out less a shift, stated in the comment.
    const vector3<double> floatShift = this->floatShift(mesh, "CTM");
    std::string fileComment = comment;
    if (floatShift.x != 0 || floatShift.y != 0 || floatShift.z != 0) {
        fileComment += (fileComment.empty() ? "" : "\n") + std::string("shift ") +
                       exactText(floatShift.x) + " " + exactText(floatShift.y) + " " +
                       exactText(floatShift.z);
    }
    const std::size_t n = source.size();
    std::vector<CTMfloat> points(3 * n);
    std::vector<CTMfloat> normals(exportNormals ? 3 * n : 0);
    std::vector<CTMfloat> texCoords(uv ? 2 * n : 0);
    std::vector<CTMfloat> colours(exportColors ? 4 * n : 0);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& p = mesh.vertices[source[i][0]].position;
        const vector3<double> internal(double(p.x), double(p.y), double(p.z));
        if (exportNormals) {
            vector3<double> q(double(vertexNormals[source[i][0]].x),
                              double(vertexNormals[source[i][0]].y),
                              double(vertexNormals[source[i][0]].z));
            if (transform) {
                // The rotation is asked for at the vertex's own position. The normal goes through
                // these three rows alone, with no translation and no shift, since it is a
                // direction.
                const Matrix3x3 r = transform->localRotation(internal);
                q = vector3<double>(r.m[0] * q.x + r.m[1] * q.y + r.m[2] * q.z,
                                    r.m[3] * q.x + r.m[4] * q.y + r.m[5] * q.z,
                                    r.m[6] * q.x + r.m[7] * q.y + r.m[8] * q.z);
            }
            normals[3 * i] = float(q.x);
            normals[3 * i + 1] = float(q.y);
            normals[3 * i + 2] = float(q.z);
        }
        // The shift is taken off in double, before the cast. At 500000 neighbouring floats are
        // 1/32 apart, while a remainder of 12.345 is held to about a millionth.
        const vector3<double> o =
            (transform ? transform->transformPoint(internal) : internal) - floatShift;
        points[3 * i] = float(o.x);
        points[3 * i + 1] = float(o.y);
        points[3 * i + 2] = float(o.z);
        if (uv) {
            texCoords[2 * i] = mesh.texVertices[source[i][1]].u;
            texCoords[2 * i + 1] = mesh.texVertices[source[i][1]].v;
        }
        if (exportColors) {
            const auto& c = mesh.vertices[source[i][0]].color;
            for (int k = 0; k < 3; ++k) {
                // This factor lies a hair above 1/255 because readStream truncates. 128 goes out
                // as about 0.50196 and returns as 128, where a factor slightly below 1/255 could
                // bring it back as 127.
                colours[4 * i + k] = float(c[k]) * 0.003921569f;
            }
            // The map needs four values per vertex and the mesh has three, so the fourth is
            // written as 1.
            colours[4 * i + 3] = 1.0f;
        }
    }
    try {
        CtmContext context(CTM_EXPORT);
        // RAW stores the floats bit for bit, so the positions suffer no rounding beyond the cast
        // above.
        ctmCompressionMethod(context.get(), CTM_METHOD_RAW);
        context.check();
        // The library keeps pointers to these arrays and does not copy them, so they must stay
        // unchanged until ctmSaveCustom returns. This call also clears any earlier mesh with its
        // maps, so the UV and colour maps have to be added after it.
        ctmDefineMesh(context.get(), points.data(), CTMuint(n), indices.data(), CTMuint(F),
                      exportNormals ? normals.data() : nullptr);
        context.check();
        if (uv) {
            ctmAddUVMap(context.get(), texCoords.data(), "UVCoord",
                        texture.empty() ? nullptr : texture.c_str());
            context.check();
        }
        if (exportColors) {
            // The name must match the one readStream looks up, or the colours would be lost on the
            // way back.
            ctmAddAttribMap(context.get(), colours.data(), "Color");
            context.check();
        }
        if (!fileComment.empty()) {
            ctmFileComment(context.get(), fileComment.c_str());
            context.check();
        }
        ctmSaveCustom(context.get(), &ctmWriteToStream, &out);
        context.check();
    } catch (const std::exception& e) {
        return fail(std::string("Can't write CTM: ") + e.what());
    }
    // The stream's state is tested besides the library's error code, so a refused write fails the
    // export even if the library reported none.
    return out ? true : fail("the stream failed");
}

bool MeshWriterCTM::write(MeshModel* model, const std::string& path,
                          const ProgressCallback& progress) {
    return writeDocumentFile(model, path, progress, documentBody(model));
}

bool MeshWriterCTM::writeToArchive(MeshModel* model, ZipWriter& archive, const std::string& entry,
                                   const ProgressCallback& progress) {
    return writeDocumentToArchive(model, archive, entry, progress, documentBody(model));
}

bool MeshWriterCTM::writeToFiles(MeshModel* model, FileMap& files, const std::string& name,
                                 const ProgressCallback& progress) {
    return writeDocumentToFiles(model, files, name, progress, documentBody(model));
}

MeshWriter::DocumentBody MeshWriterCTM::documentBody(MeshModel* model) {
    // OpenCTM compresses the whole mesh in one call: no progress to report within it.
    return [this, model](std::ostream& out, const std::string& name, const ProgressCallback&) {
        return writeStream(model, out, name);
    };
}

}  // namespace orb
