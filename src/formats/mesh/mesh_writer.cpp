/*
 * Writes a model's mesh and its texture pages to one of three targets: files on disk, entries of a
 * zip archive, or a map of files in memory. The document functions run the format's body first and
 * then, if textures follow, hand each page to a target-specific writer through one shared loop.
 * For disk output the whole set of names is claimed up front, everything is staged, and a single
 * commit puts it in place; fileSet_ is the shared state that tells the inner functions a set is
 * open. The remaining code helps formats with float precision, index checks, and polygons rebuilt
 * from triangles.
 */
#include "formats/mesh/mesh_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>

#include "crs/coordinate_transform.h"
#include "document/components/image_codecs.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/texture.h"
#include "formats/zip/zip_writer.h"
#include "foundation/log.h"
#include "foundation/staged_file.h"
#include "foundation/text_form.h"
#include "image/core/image.h"
#include "image/core/image_format.h"
#include "image/formats/image_io.h"

namespace orb {

namespace {

// The bytes of the texture in the format of the target name's extension.
// Fails: false for a missing texture, an unknown extension, or a failed conversion.
bool textureBytesFor(MeshModel* model, std::uint64_t id, const std::string& name,
                     std::string& bytes) {
    const std::shared_ptr<Texture> texture = model ? model->textureById(id) : nullptr;
    const ImageFormat target = imageFormatFromExtension(name);
    if (!texture || target == ImageFormat::None) {
        return false;
    }
    // When the stored format already matches, the bytes are passed on as they are, which avoids a
    // second lossy compression for formats such as JPEG. Empty data counts as a failure.
    if (texture->format() == target) {
        bytes = texture->imageData;
        return !bytes.empty();
    }
    // JPEG and BMP are written from three channels, so the alpha channel is dropped at decoding;
    // the other targets keep it.
    const bool noAlpha = target == ImageFormat::JPEG || target == ImageFormat::BMP;
    const Image image = decodeImage(
        texture->imageData, ChannelLayout(noAlpha ? ChannelLayout::kRGB : ChannelLayout::kRGBA));
    if (image.empty()) {
        return false;
    }
    std::ostringstream out;
    // The image is encoded into memory first, so bytes is assigned only after the conversion has
    // succeeded.
    if (!writeImage(out, target, image, TagMap())) {
        return false;
    }
    bytes = out.str();
    return true;
}

}  // namespace

MeshWriter::~MeshWriter() = default;

bool MeshWriter::write(MeshModel*, const std::string&, const ProgressCallback&) {
    return fail("the format has no writer");
}

std::vector<std::string> MeshWriter::outputFiles(MeshModel* model, const std::string& path) const {
    // The document itself is always first in the list; writeFileSet relies on that when it takes
    // the front element as the main file to commit.
    std::vector<std::string> files{path};
    if (texturesFollow(model)) {
        for (const std::uint64_t id : model->textureIds()) {
            // Built with the same textureFileName call as in writeTextures, so the names claimed
            // here are the ones staged later. Changing one without the other would break that
            // match.
            const std::string file = textureFileName(path, unsigned(id));
            if (!file.empty()) {
                files.push_back(file);
            }
        }
    }
    return files;
}

bool MeshWriter::writeToArchive(MeshModel*, ZipWriter&, const std::string&,
                                const ProgressCallback&) {
    return fail("the format cannot be written into an archive");
}

bool MeshWriter::writeToFiles(MeshModel*, FileMap&, const std::string&, const ProgressCallback&) {
    return fail("the format cannot be written into memory");
}

bool MeshWriter::fail(const std::string& why) {
    error_ = why;
    return false;
}

void MeshWriter::addCamera(const std::array<double, 9>& K, const std::array<double, 16>& pose,
                           std::uint64_t width, std::uint64_t height, const std::string& label,
                           const std::array<double, 2>& pixelSize) {
    Camera c;
    c.K = K;
    c.pose = pose;
    c.width = width;
    c.height = height;
    c.label = label;
    c.pixelSize = pixelSize;
    // Each call appends, so cameras keep the order in which they were added.
    cameras.push_back(c);
}

vector3<double> MeshWriter::floatShift(const Mesh& mesh, const char* format) const {
    // A shift set by the caller on any axis wins entirely: the axes left at 0 stay unshifted, and
    // neither the scan nor the log message below takes place.
    if (shift[0] != 0 || shift[1] != 0 || shift[2] != 0) {
        return vector3<double>(shift[0], shift[1], shift[2]);
    }
    std::array<double, 3> low, high;
    // Starting with low above high marks an axis as empty. If no finite coordinate turns up, the
    // two stay inverted and automaticFloatShift leaves that axis at 0.
    low.fill(std::numeric_limits<double>::infinity());
    high.fill(-std::numeric_limits<double>::infinity());
    for (const Mesh::Vertex& v : mesh.vertices) {
        const vector3<double> internal(double(v.position.x), double(v.position.y),
                                       double(v.position.z));
        // The range is measured in output coordinates, after the transform, because those are the
        // numbers that must fit into a float.
        const vector3<double> p = transform ? transform->transformPoint(internal) : internal;
        const double c[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a) {
            // A single infinite coordinate would otherwise stretch the range without limit and
            // spoil the centre computed from it.
            if (std::isfinite(c[a])) {
                low[a] = std::min(low[a], c[a]);
                high[a] = std::max(high[a], c[a]);
            }
        }
    }
    const vector3<double> result = automaticFloatShift(low, high);
    if (format) {
        logFloatShift(format, result);
    }
    return result;
}

std::string MeshWriter::exactText(double value) {
    char text[32];
    // Without a precision argument to_chars writes the shortest text that reads back as the same
    // double, and it ignores the locale, so the decimal separator is always a point. The longest
    // such text for a double fits in the 32 characters.
    const auto r = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, r.ec == std::errc() ? r.ptr : text);
}

std::string MeshWriter::textureFileName(const std::string& name, unsigned page) const {
    // The table is indexed by textureFormat; the empty first slot keeps the positions aligned, and
    // the range check below must grow with the table.
    static const char* const kExtensions[] = {"", ".jpg", ".tif", ".png", ".bmp", ".exr"};
    if (textureFormat <= 0 || textureFormat > 5) {
        return "";
    }
    const std::size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = kExtensions[textureFormat];
    // With name "out/m.obj" and textureFormat 3, page 2 becomes "out/m.1003.png" here. Without
    // udim it is "out/m2.png", and page 0 is "out/m.png".
    if (udim) {
        return base + "." + toString(1001ull + page) + ext;
    }
    return page == 0 ? base + ext : base + toString(page) + ext;
}

std::string MeshWriter::fileName(const std::string& path) {
    // Both separators are accepted on every platform, so "a\b/c.png" gives "c.png"; a path ending
    // in a separator gives an empty name.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

vector2<double> MeshWriter::udimOffset(int page) {
    // Tiles run ten to a row, in step with the 1001-based names of textureFileName: page 13 is
    // written as tile 1014 and sits at offset (3, 1). The divisions are integer ones on purpose.
    return page > 0 ? vector2<double>(page % 10, page / 10) : vector2<double>();
}

bool MeshWriter::texturesFollow(const MeshModel* model) const {
    return textureFormat != 0 && model && model->hasTexture();
}

bool MeshWriter::writeFileSafely(const std::string& path,
                                 const std::function<bool(std::ostream&)>& body) {
    // Cleared first so that a non-empty error_ after the body can only be a reason the body itself
    // recorded.
    clearError();
    std::string why;
    bool streamFailed = false;
    const auto watched = [&](std::ostream& out) {
        const bool done = body(out);
        // The stream's state is noted separately from the body's result, because a body may return
        // true or give a reason of its own although the stream has failed underneath it.
        streamFailed = !out.good();
        return done;
    };
    // Inside writeFileSet the file is only staged and appears when the set commits. Outside one,
    // it is staged and put in place on its own.
    if (fileSet_ != nullptr) {
        if (fileSet_->stage(path, watched)) {
            return true;
        }
        why = fileSet_->error();
    } else if (writeFileStaged(path, watched, true, &why)) {
        return true;
    }
    // A body that said why keeps its reason, unless its stream failed: then the file's, which
    // names the file and the system's reason (a full disk), says it better.
    return error_.empty() || streamFailed ? fail(why) : false;
}

bool MeshWriter::writeFileSet(const std::vector<std::string>& files,
                              const std::function<bool()>& body) {
    StagedFileSet set;
    // All names are claimed before the body runs, so a conflict is found before any time goes into
    // exporting.
    if (!set.claim(files)) {
        return fail(set.error());  // nothing written
    }
    const std::string main = files.empty() ? std::string() : files.front();
    fileSet_ = &set;
    // Resetting the pointer in a destructor covers a throwing body too, for instance a progress
    // callback that aborts. The guard is declared after the set and so is destroyed before it,
    // which means fileSet_ never outlives the object it points to.
    struct Filling {  // the set ends with this call, by return or exception
        StagedFileSet*& slot;
        ~Filling() { slot = nullptr; }
    } filling{fileSet_};
    if (!body()) {
        return false;  // the set's destructor removes what was staged
    }
    fileSet_ = nullptr;
    // Staged files take their final names only here, after the body has succeeded for every one of
    // them.
    return set.commit(main) || fail(set.error());
}

bool MeshWriter::writeTexture(MeshModel* model, std::uint64_t id, const std::string& path) {
    // Without an open set the texture replaces its file directly. With one, it must join the set,
    // or it would be in place even if a later page failed.
    if (fileSet_ == nullptr) {
        return writeTextureFile(model, id, path);
    }
    std::string bytes;
    return textureBytesFor(model, id, path, bytes) && fileSet_->stage(path, bytes);
}

// Writers that look up vertices by face index can call this first, since an index past the end
// would read outside the array. With texture set, the mesh must have a texture face for each face,
// as both are indexed by f.
bool MeshWriter::checkFaceIndices(const Mesh& mesh, bool texture) {
    const std::size_t F = mesh.faces.size();
    for (std::size_t f = 0; f < F; ++f) {
        for (int k = 0; k < 3; ++k) {
            if (mesh.faces[f].v[k] >= mesh.vertices.size() ||
                (texture && mesh.texFaces[f].t[k] >= mesh.texVertices.size())) {
                return fail("face " + toString(static_cast<unsigned long long>(f)) +
                            " names no vertex or texture coordinate");
            }
        }
    }
    return true;
}

bool MeshWriter::writeArchiveEntry(ZipWriter& archive, const std::string& entry,
                                   const std::function<bool(std::ostream&)>& body) {
    clearError();
    // The entry is opened before the body is called, so a name the archive refuses is reported
    // without running the export.
    std::ostream& out = archive.beginEntry(entry, true);
    if (!out.good()) {
        return fail("Can't begin entry: " + entry);
    }
    return body(out);
}

bool MeshWriter::writeFileMapEntry(FileMap& files, const std::string& name,
                                   const std::function<bool(std::ostream&)>& body) {
    clearError();
    std::ostringstream out;
    if (!body(out)) {
        return false;
    }
    // The text is inserted only when complete, so a failing body leaves the map as it was. A name
    // already in use is refused instead of being overwritten.
    return files.insert(name, out.str()) || fail("A file of that name is already there: " + name);
}

bool MeshWriter::writeDocumentFile(MeshModel* model, const std::string& path,
                                   const ProgressCallback& progress, const DocumentBody& body) {
    const bool textures = texturesFollow(model);
    // The lambda captures by reference, which holds because writeFileSet runs it before returning.
    // Mesh and textures are staged in the same set, so a texture that fails keeps the new mesh
    // file from replacing the old one.
    return writeFileSet(outputFiles(model, path), [&] {
        {
            // With textures to follow, the mesh takes the first half of the progress range; alone
            // it takes all of it. The braces end this adaptor before the texture part starts its
            // own.
            ProgressAdaptor meshPart(progress, 0, textures ? 50 : 100);
            if (!writeFileSafely(path,
                                 [&](std::ostream& out) { return body(out, path, meshPart); })) {
                return false;
            }
        }
        if (!textures) {
            return true;
        }
        ProgressAdaptor texturePart(progress, 50, 100);
        return writeTextureFiles(model, path, texturePart);
    });
}

bool MeshWriter::writeDocumentToArchive(MeshModel* model, ZipWriter& archive,
                                        const std::string& entry, const ProgressCallback& progress,
                                        const DocumentBody& body) {
    const bool textures = texturesFollow(model);
    {
        ProgressAdaptor meshPart(progress, 0, textures ? 50 : 100);
        // The mesh entry is finished before the first texture entry begins, as the archive is
        // written one entry after another. Nothing is rolled back here: if a texture fails, the
        // mesh entry has already gone into the archive.
        if (!writeArchiveEntry(archive, entry,
                               [&](std::ostream& out) { return body(out, entry, meshPart); })) {
            return false;
        }
    }
    if (!textures) {
        return true;
    }
    ProgressAdaptor texturePart(progress, 50, 100);
    return writeTexturesToArchive(model, archive, entry, texturePart);
}

bool MeshWriter::writeDocumentToFiles(MeshModel* model, FileMap& files, const std::string& name,
                                      const ProgressCallback& progress, const DocumentBody& body) {
    const bool textures = texturesFollow(model);
    {
        ProgressAdaptor meshPart(progress, 0, textures ? 50 : 100);
        // As with the archive, an entry inserted before a failure stays in the map, so a caller
        // that gets false should not treat the map as complete.
        if (!writeFileMapEntry(files, name,
                               [&](std::ostream& out) { return body(out, name, meshPart); })) {
            return false;
        }
    }
    if (!textures) {
        return true;
    }
    ProgressAdaptor texturePart(progress, 50, 100);
    return writeTexturesToFiles(model, files, name, texturePart);
}

template <class WriteOne>
bool MeshWriter::writeTextures(MeshModel* model, const std::string& name,
                               const ProgressCallback& progress, const WriteOne& writeOne) {
    // The loop walks its own copy of the ids, and a null model counts as having none: the call
    // then reports 100 and succeeds.
    const std::set<std::uint64_t> ids = model ? model->textureIds() : std::set<std::uint64_t>();
    std::size_t k = 0;
    for (const std::uint64_t id : ids) {
        // Progress is reported before each page, so four textures give 0, 25, 50 and 75, with 100
        // after the loop. The division is not reached when there are no ids.
        progress.setProgress(100.0 * double(k++) / double(ids.size()));
        const std::string file = textureFileName(name, unsigned(id));
        // An empty name means that textureFormat selects no extension; the page is passed over
        // without an error.
        if (file.empty()) {
            continue;
        }
        if (!writeOne(id, file)) {
            return fail("Can't write texture: " + file);
        }
    }
    progress.setProgress(100);
    return true;
}

bool MeshWriter::writeTextureFiles(MeshModel* model, const std::string& path,
                                   const ProgressCallback& progress) {
    // The three functions from here on differ only in the callback that stores one page. This one
    // goes through writeTexture, and so joins an open file set.
    return writeTextures(model, path, progress,
                         [this, model](std::uint64_t id, const std::string& f) {
                             return writeTexture(model, id, f);
                         });
}

bool MeshWriter::writeTexturesToArchive(MeshModel* model, ZipWriter& archive,
                                        const std::string& entry,
                                        const ProgressCallback& progress) {
    return writeTextures(model, entry, progress,
                         [model, &archive](std::uint64_t id, const std::string& f) {
                             return writeTextureToArchive(model, id, archive, f);
                         });
}

bool MeshWriter::writeTexturesToFiles(MeshModel* model, FileMap& files, const std::string& name,
                                      const ProgressCallback& progress) {
    return writeTextures(model, name, progress,
                         [model, &files](std::uint64_t id, const std::string& f) {
                             return writeTextureToFileMap(model, id, files, f);
                         });
}

bool writeTextureFile(MeshModel* model, std::uint64_t id, const std::string& path) {
    std::string bytes;
    if (!textureBytesFor(model, id, path, bytes)) {
        return false;
    }
    return replaceFileWithBytes(path, bytes);
}

bool writeTextureToArchive(MeshModel* model, std::uint64_t id, ZipWriter& archive,
                           const std::string& entry) {
    std::string bytes;
    if (!textureBytesFor(model, id, entry, bytes)) {
        return false;
    }
    // The entry is begun only after the conversion has succeeded, so a texture that cannot be
    // converted leaves no empty entry behind.
    std::ostream& out = archive.beginEntry(entry, true);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

bool writeTextureToFileMap(MeshModel* model, std::uint64_t id, FileMap& files,
                           const std::string& name) {
    std::string bytes;
    return textureBytesFor(model, id, name, bytes) && files.insert(name, bytes);
}

std::vector<std::string> textureFileNames(const MeshModel& model, const std::string& path,
                                          const std::string& pageSeparator) {
    // Unlike textureFileName, this keeps the extension of the path, and that extension then
    // decides the image format. With "a.jpg" and the separator "_", ids 0 and 2 give "a.jpg" and
    // "a_2.jpg".
    const std::size_t dot = path.rfind('.');
    const std::string base = dot == std::string::npos ? path : path.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : path.substr(dot);
    std::vector<std::string> names;
    for (const std::uint64_t id : model.textureIds()) {
        names.push_back(id == 0 ? base + ext : base + pageSeparator + toString(id) + ext);
    }
    return names;
}

bool saveTextures(MeshModel* model, const std::string& path, const std::string& pageSeparator) {
    if (!model || !model->hasTexture()) {
        return false;
    }
    // The pages are one output: all in place together, or none (and of two writers at once, the
    // later's whole set).
    const std::vector<std::string> names = textureFileNames(*model, path, pageSeparator);
    StagedFileSet set;
    if (!set.claim(names)) {
        return false;
    }
    std::size_t k = 0;
    // names was built from the same ids in the same order, so names[k] belongs to this id as long
    // as k advances once per pass.
    for (const std::uint64_t id : model->textureIds()) {
        std::string bytes;
        if (!textureBytesFor(model, id, names[k], bytes) || !set.stage(names[k], bytes)) {
            return false;  // the set's destructor removes what was staged
        }
        ++k;
    }
    return set.commit(names.front());
}

vector3<double> automaticFloatShift(const std::array<double, 3>& low,
                                    const std::array<double, 3>& high) {
    double automatic[3] = {0, 0, 0};
    for (int a = 0; a < 3; ++a) {
        // The first test skips an axis without finite coordinates. The second takes the largest
        // magnitude on the axis: for a range of -900 to 200 that is 900.
        if (low[a] <= high[a] && std::max(-low[a], high[a]) >= MeshWriter::kFloatExactLimit) {
            // Halving before adding keeps the sum of two very large values from overflowing.
            const double centre = low[a] / 2 + high[a] / 2;
            // Rounding to a multiple of the step gives a short number that is easy to add back. If
            // the step were 100, a centre of 1234 would give 1200. A range centred near 0 rounds
            // to 0 and stays unshifted however wide it is.
            automatic[a] = std::round(centre / MeshWriter::kAutomaticShiftStep) *
                           MeshWriter::kAutomaticShiftStep;
        }
    }
    return vector3<double>(automatic[0], automatic[1], automatic[2]);
}

void logFloatShift(const char* format, const vector3<double>& shift) {
    // Silent for a zero shift, as the written coordinates then need no correction. The values are
    // printed with exactText so that a reader can undo the shift without loss.
    if (shift.x != 0 || shift.y != 0 || shift.z != 0) {
        logOut() << format << ": coordinates written less the shift "
                 << MeshWriter::exactText(shift.x) << " " << MeshWriter::exactText(shift.y) << " "
                 << MeshWriter::exactText(shift.z)
                 << " to keep float precision; add it back to every position" << std::endl;
    }
}

bool facesFormPolygons(const MeshModel* model, int n) {
    if (n < 3) {
        return false;
    }
    // Every triangle is a polygon of three corners, so the answer needs no mesh and comes before
    // the null check.
    if (n == 3) {
        return true;
    }
    if (!model) {
        return false;
    }
    const std::shared_ptr<Mesh> mesh = model->mesh();
    // A polygon of n corners is stored as a fan of n - 2 triangles, so the face count must divide
    // evenly: with n = 4 the run is 2, and a mesh of 7 faces is refused.
    const std::size_t run = std::size_t(n - 2);
    if (mesh->faces.empty() || mesh->faces.size() % run != 0) {
        return false;
    }
    for (std::size_t start = 0; start < mesh->faces.size(); start += run) {
        for (std::size_t f = start + 1; f < start + run; ++f) {
            const Mesh::Face& prev = mesh->faces[f - 1];
            const Mesh::Face& face = mesh->faces[f];
            // Within a run each triangle must share the first corner and begin where the previous
            // one ended. A pentagon passes as (0,1,2), (0,2,3), (0,3,4). The inner loop starts at
            // the second face of the run, so neighbouring polygons are never compared with each
            // other.
            if (face.v[0] != prev.v[0] || face.v[1] != prev.v[2]) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace orb
