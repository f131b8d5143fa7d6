#pragma once

// The base of every mesh exporter: the export settings, the cameras, the capability bits the
// export dialog reads, and the texture files that all writers share. Each writer turns a
// MeshModel into its format on one of three routes: a file, an entry of a zip archive, or named
// files held in memory (FileMap).
//
// Files: every file is written under a temporary name in its folder and renamed into place only
// when complete and flushed, so a failed or stopped export leaves what was there before (or
// nothing) under the final name, never a partial file. The files of one export (a document with
// its material library and texture files) are staged together and renamed only once all of
// them are written, the document last (StagedFileSet): a stopped export never leaves a new
// document beside old or missing companions.
//
// Texture file names: the mesh's name without its extension, then the page for pages above 0
// with no separator, then the texture format's extension (model.jpg, model1.jpg); in the UDIM
// layout the name, ".", 1001 plus the page and the extension (model.1001.jpg).
//
// Threads: one writer per thread; it locks nothing. Borrows: the model and the transform for
// the length of a call. Fails: write, writeToArchive and writeToFiles return false (error() says
// why); exceptions of the progress callback (aborted) and of the transform pass through.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "crs/coordinate_transform_records.h"
#include "formats/mesh/mesh_format.h"
#include "foundation/file_map.h"
#include "foundation/progress.h"
#include "foundation/vector.h"

namespace orb {

class CoordinateTransform;
class Mesh;
class StagedFileSet;
class MeshModel;
class ZipWriter;

class MeshWriter {
  public:
    // Capability bits: what the export dialog may offer for the format.
    static constexpr int kCanText = 0x01;     // text encoding (and its precision)
    static constexpr int kCanBinary = 0x02;   // binary encoding
    static constexpr int kCanTexture = 0x04;  // texture coordinates and texture files
    static constexpr int kCanCameras = 0x08;
    static constexpr int kCanNormals = 0x10;
    static constexpr int kCanColors = 0x20;
    static constexpr int kCanComment = 0x40;
    static constexpr int kCanUdim = 0x80;

    // One exported camera.
    struct Camera {
        std::string label;
        std::uint64_t width = 0;  // image size, pixels
        std::uint64_t height = 0;
        std::array<double, 2> pixelSize{};  // millimetres; 0 without a sensor
        std::array<double, 9> K{};          // row-major camera matrix
        std::array<double, 16> pose{};      // row-major, camera to internal coordinates
    };

    virtual ~MeshWriter();

    // The writer of the format number (the registry's row) with its own defaults, or null for a
    // number without one.
    static std::unique_ptr<MeshWriter> create(MeshFormat format);

    // The capability bits of the format; the base has none.
    virtual int capabilities() const { return 0; }
    // Writes the model to the UTF-8 path (and its texture files beside it). Base: false.
    [[nodiscard]] virtual bool write(MeshModel* model, const std::string& path,
                                     const ProgressCallback& progress);
    // Every file write(model, path) writes with the current settings: the path first, then its
    // companions (material library, texture files), so that a caller can check them all before
    // anything is written.
    virtual std::vector<std::string> outputFiles(MeshModel* model, const std::string& path) const;
    // Writes the model as the archive's entry (and its textures as entries). Base: false.
    [[nodiscard]] virtual bool writeToArchive(MeshModel* model, ZipWriter& archive,
                                              const std::string& entry,
                                              const ProgressCallback& progress);
    // Puts the model's file (and its texture files) into the map under `name`. Base: false.
    [[nodiscard]] virtual bool writeToFiles(MeshModel* model, FileMap& files,
                                            const std::string& name,
                                            const ProgressCallback& progress);

    void setShift(double x, double y, double z) { shift = {x, y, z}; }

    // Float precision of georeferenced coordinates. Formats that can hold positions only as
    // 32-bit floats (binary STL, CTM, 3DS, U3D) write output coordinates minus a shift: `shift`
    // when the caller set one (any component not 0), else an automatic one, per axis 0 where
    // every output coordinate's magnitude is below kFloatExactLimit and otherwise the centre of
    // the axis's range rounded to a multiple of kAutomaticShiftStep. The format states the
    // shift where it has a place for it (the binary STL header, the CTM comment), an automatic
    // one is always logged, and a reader adds it back to every position. Formats that hold
    // doubles (PLY) or text of the chosen precision (OBJ, ascii STL, DAE, VRML, DXF) need none.
    // A caller whose transform already carries the export's shift leaves `shift` at zero.
    // The magnitude below which float32 keeps a coordinate within 1 mm (its rounding there is
    // at most 2^-10 units, 0.98 mm); at 2^15 it grows to 1.95 mm.
    static constexpr double kFloatExactLimit = 32768;
    // The automatic shift is a multiple of this (output units), so that it reads as a round
    // number and residuals stay within half the data's extent plus 500.
    static constexpr double kAutomaticShiftStep = 1000;
    // The shift a float-only format subtracts from the output coordinates of the mesh's
    // vertices (through `transform`), as above. A non-zero automatic one is logged with `format`
    // naming the file kind (null: not logged, for a second call on the same export).
    // Fails: never; non-finite coordinates are ignored.
    vector3<double> floatShift(const Mesh& mesh, const char* format) const;
    // A real in its shortest exact form, classic notation whatever the locale (for statements
    // of the shift inside files).
    static std::string exactText(double value);
    void addCamera(const std::array<double, 9>& K, const std::array<double, 16>& pose,
                   std::uint64_t width, std::uint64_t height, const std::string& label,
                   const std::array<double, 2>& pixelSize);

    // The texture file name of a page for the mesh's path or entry name; empty when no texture
    // files are written (texture format 0 or unknown).
    std::string textureFileName(const std::string& name, unsigned page) const;
    // The text after the last slash, backslashes counted as slashes: texture names written
    // inside a file are relative to it.
    static std::string fileName(const std::string& path);
    // The UDIM tile offset of a page: (page mod 10, page div 10) above 0, else (0, 0).
    static vector2<double> udimOffset(int page);

    // Every texture of the model, in increasing id order, to its textureFileName (files beside
    // the mesh, archive entries, or map entries), reporting 0..100. Nothing to write: true.
    // Fails: false at the first texture that cannot be written; those before stay.
    [[nodiscard]] bool writeTextureFiles(MeshModel* model, const std::string& path,
                                         const ProgressCallback& progress);
    [[nodiscard]] bool writeTexturesToArchive(MeshModel* model, ZipWriter& archive,
                                              const std::string& entry,
                                              const ProgressCallback& progress);
    [[nodiscard]] bool writeTexturesToFiles(MeshModel* model, FileMap& files,
                                            const std::string& name,
                                            const ProgressCallback& progress);

    // Why the last write failed; empty after a success.
    const std::string& error() const { return error_; }

    // --- Settings (each format's constructor may change the defaults) ---
    const CoordinateTransform* transform = nullptr;  // output coordinates; null: internal
    bool exportNormals = false;                      // per-vertex normals
    bool exportColors = true;                        // vertex colours
    bool exportTexture = true;                       // texture coordinates (and materials)
    bool udim = false;                               // page p's coordinates in UDIM tile p
    bool binary = true;                              // binary encoding where there is one
    // A result, not a setting: cleared by a writer that cannot keep the model's polygon size.
    bool faceSizeKept = true;
    int precision = 6;  // digits after the decimal point in text formats
    std::string comment;
    std::vector<Camera> cameras;
    // Its meaning is the format's: subtracted from the positions of float-only formats (see
    // floatShift), the origin's latitude, longitude and altitude for KMZ, unused elsewhere.
    std::array<double, 3> shift{};
    Viewpoint viewpoint;  // initial view for formats that embed one (3D PDF)
    // Image format of the texture files (ImageFormat): 0 none, 1 JPEG, 2 TIFF, 3 PNG, 4 BMP,
    // 5 EXR.
    int textureFormat = 0;

  protected:
    // Records the reason and returns false.
    bool fail(const std::string& why);
    void clearError() { error_.clear(); }
    // The progress of the mesh part: 0..50 when texture files follow, else 0..100.
    bool texturesFollow(const MeshModel* model) const;
    // Writes the file at `path` through `body` under a temporary name in its folder, renamed into
    // place only when the body succeeded and the stream flushed and closed cleanly.
    // Fails: false (error() says why); nothing is left under either name.
    [[nodiscard]] bool writeFileSafely(const std::string& path,
                                       const std::function<bool(std::ostream&)>& body);
    // Claims `files` (outputFiles: the main file first, then its companions) before anything is
    // written, runs `body`, whose writeFileSafely and writeTexture calls are staged together, and
    // renames them all into place once it succeeded, the main file last (StagedFileSet).
    // Fails: false (error() says why: a refused file among them, or a failed write); nothing of
    // the new files is left under any name.
    [[nodiscard]] bool writeFileSet(const std::vector<std::string>& files,
                                    const std::function<bool()>& body);
    // writeTextureFile, staged with the other files inside writeFileSet.
    [[nodiscard]] bool writeTexture(MeshModel* model, std::uint64_t id, const std::string& path);

    // Whether every face names existing vertices and, with `texture`, existing texture
    // coordinates: checked before anything is written, so a bad mesh leaves no partial output.
    // Fails: false naming the first bad face (error() says which).
    [[nodiscard]] bool checkFaceIndices(const Mesh& mesh, bool texture);
    // Writes one file as the archive's entry, or puts it into the map, through `body`.
    // Fails: false (error() says why): an entry that cannot begin, a body that fails, or a name
    // already in the map.
    [[nodiscard]] bool writeArchiveEntry(ZipWriter& archive, const std::string& entry,
                                         const std::function<bool(std::ostream&)>& body);
    [[nodiscard]] bool writeFileMapEntry(FileMap& files, const std::string& name,
                                         const std::function<bool(std::ostream&)>& body);
    // Writes one document (onto the stream, `name` naming its texture files, reporting 0..100)
    // and then the model's texture files, on each of the three routes: the document reports in
    // 0..50 when textures follow, else 0..100, and the textures in 50..100.
    // Fails: false at the first part that fails (error() says why); parts before stay.
    using DocumentBody = std::function<bool(std::ostream& out, const std::string& name,
                                            const ProgressCallback& progress)>;
    [[nodiscard]] bool writeDocumentFile(MeshModel* model, const std::string& path,
                                         const ProgressCallback& progress,
                                         const DocumentBody& body);
    [[nodiscard]] bool writeDocumentToArchive(MeshModel* model, ZipWriter& archive,
                                              const std::string& entry,
                                              const ProgressCallback& progress,
                                              const DocumentBody& body);
    [[nodiscard]] bool writeDocumentToFiles(MeshModel* model, FileMap& files,
                                            const std::string& name,
                                            const ProgressCallback& progress,
                                            const DocumentBody& body);

  private:
    template <class WriteOne>
    bool writeTextures(MeshModel* model, const std::string& name, const ProgressCallback& progress,
                       const WriteOne& writeOne);

    std::string error_;
    StagedFileSet* fileSet_ = nullptr;  // the set writeFileSet is filling, if any
};

// One texture of the model, converted to the image format of the target's extension when its
// stored bytes are in another one (decoded to RGBA, RGB for JPEG and BMP, keeping the data
// type), else copied byte for byte. The file is written under a temporary name and renamed.
// Fails: false for a missing texture, an extension without an image format, a texture that
// cannot be decoded or encoded, or a write that fails.
[[nodiscard]] bool writeTextureFile(MeshModel* model, std::uint64_t id, const std::string& path);
[[nodiscard]] bool writeTextureToArchive(MeshModel* model, std::uint64_t id, ZipWriter& archive,
                                         const std::string& entry);
[[nodiscard]] bool writeTextureToFileMap(MeshModel* model, std::uint64_t id, FileMap& files,
                                         const std::string& name);

// Every texture of the model as image files named after the path (page 0 the path, page i the
// path with `pageSeparator` and i before its extension), in the format of the path's extension.
// A separator keeps the page number apart from a number the name already ends in. The pages are
// renamed into place together once all are written (StagedFileSet).
// Fails: false for a model without textures or at the first texture that fails; every earlier
// file of those names is left as it was.
[[nodiscard]] bool saveTextures(MeshModel* model, const std::string& path,
                                const std::string& pageSeparator = "");
// The files saveTextures writes for the model, in increasing texture id order.
std::vector<std::string> textureFileNames(const MeshModel& model, const std::string& path,
                                          const std::string& pageSeparator = "");

// The automatic shift of float-only files for the range [low, high] of each output axis
// (low > high: an axis without values): per axis 0 when both ends are below
// MeshWriter::kFloatExactLimit in magnitude, else the centre rounded to a multiple of
// MeshWriter::kAutomaticShiftStep. Point writers of float-only formats use it too.
vector3<double> automaticFloatShift(const std::array<double, 3>& low,
                                    const std::array<double, 3>& high);
// Logs "<format>: coordinates written less the shift X Y Z to keep float precision; ..." when
// the shift is not zero.
void logFloatShift(const char* format, const vector3<double>& shift);

// Whether the model's faces are polygons of n corners stored as fans of n - 2 triangles in a
// row (each after the first sharing the run's first vertex and the previous face's last edge):
// true for n = 3, false below 3, without faces or when the face count is not a multiple of
// n - 2.
bool facesFormPolygons(const MeshModel* model, int n);

}  // namespace orb
