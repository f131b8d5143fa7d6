#pragma once

// The base of every mesh importer: one object reads one file (or one archive entry) into the
// mesh of a MeshModel, and the helpers that importers share (texture coordinate wrap, texture
// pages loaded from files or archive entries).
//
// Coordinates: with `transform` set, the file's coordinates are output coordinates and every
// imported position is carried into the model's internal ones by inverseTransformPoint; without
// it they are taken as internal coordinates.
//
// Threads: one reader per thread; it locks nothing. Borrows: the model and the transform for the
// length of a call. Fails: read and readFromArchive return false (error() says why) and leave
// the model's mesh empty; exceptions of the progress callback (aborted) and of the transform pass
// through.

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>

#include "formats/mesh/mesh_format.h"
#include "foundation/progress.h"

namespace orb {

class CoordinateTransform;
class MeshModel;
class ZipReader;

class MeshReader {
  public:
    virtual ~MeshReader();

    // The reader of the format number (the registry's row), or null for a number without one.
    static std::unique_ptr<MeshReader> create(MeshFormat format);

    // Reads the file at the UTF-8 path into the model's mesh. The base reads nothing: false.
    [[nodiscard]] virtual bool read(MeshModel* model, const std::string& path,
                                    const ProgressCallback& progress);
    // Reads the archive's entry into the model's mesh. The base reads nothing: false.
    [[nodiscard]] virtual bool readFromArchive(MeshModel* model, ZipReader& archive,
                                               const std::string& entry,
                                               const ProgressCallback& progress);

    // Why the last read failed; empty after a success.
    const std::string& error() const { return error_; }

    // Output coordinate system of the file; null reads internal coordinates. Not owned.
    const CoordinateTransform* transform = nullptr;

  protected:
    // Records the reason and returns false.
    bool fail(const std::string& why);
    void clearError() { error_.clear(); }
    // Runs `body` on the file at the UTF-8 path opened as a binary stream, or on the archive's
    // entry, with its size in bytes.
    // Fails: false ("Can't open file: " or "No entry: " and the name), else what body returns.
    using StreamBody = std::function<bool(std::istream& in, std::uint64_t size)>;
    [[nodiscard]] bool readFile(const std::string& path, const StreamBody& body);
    [[nodiscard]] bool readEntry(ZipReader& archive, const std::string& entry,
                                 const StreamBody& body);

  private:
    std::string error_;
};

// Every texture coordinate above 1 loses its integer part (1.25 -> 0.25, 2.0 -> 0.0); 1 and
// below, negative values included, stay. No model: nothing.
void wrapTextureCoordinates(MeshModel* model);

// "vertex <index> has a coordinate that is not finite" for the model's first vertex that is NaN
// or infinite (indices from 0); "" when there is none or no model. What every import checks
// after its format's reader, whatever the format.
std::string nonFiniteVertexMessage(const MeshModel* model);

// The image file at `path` becomes the model's texture `id`, stored as a four-channel PNG (8-bit
// data) or EXR (float data). Fails: false, the model unchanged, for a file that cannot be
// opened, decoded or encoded, with the reason in `reason` when given (the system's or the
// decoder's words: imageFileFailure of image/formats/image_io.h); an image whose header declares
// more than the decoding budget throws DecodeBudgetExceeded (a std::bad_alloc) before its pixels
// are allocated.
[[nodiscard]] bool loadTexture(MeshModel* model, std::uint64_t id, const std::string& path,
                               std::string* reason = nullptr);

// The archive entry becomes the model's texture `id`, bytes unchanged. The entry is inflated
// only while it fits what an image may take (readImageEntryBytes of component_archive.h: the
// decoding budget, and what the image its first bytes declare can take encoded).
// Fails: false for an absent, empty, unreadable or damaged entry, or one past those bounds.
[[nodiscard]] bool loadTextureFromArchive(MeshModel* model, std::uint64_t id, ZipReader& archive,
                                          const std::string& entry);

// Every texture page of the model's mesh (Mesh::textureCount) from the files named after the
// path: page 0 the path itself, page i > 0 the path with i before its extension (texture.jpg,
// texture1.jpg, ...). Every page is tried; listeners hear one texture change (code 2) at the
// end. Fails: false when a page did not load (those that did stay), with the first failure in
// `reason` when given: loadTexture's reason, after the page's file name ("texture1.jpg: No such
// file or directory") when that is not the path itself.
[[nodiscard]] bool loadTextures(MeshModel* model, const std::string& path,
                                std::string* reason = nullptr);

}  // namespace orb
