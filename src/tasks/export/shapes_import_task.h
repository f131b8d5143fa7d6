#pragma once

// The shapes import task: points, lines and areas of an ESRI Shapefile (".shp" with its ".dbf"
// and ".prj"), a KML file or a DXF file (formats/shapes) put into the shapes of a chunk's current
// frame, in place of the shapes there (`replace`) or added to them.
//
// A feature becomes a shape of its kind (areas get `boundaryType`, points and lines none), its
// "NAME" the label, its "ELEVATION" (a number) the height of every vertex, and its "LAYER" the
// group of that label (the first one, made when missing); without "LAYER" the shape joins the
// group new shapes go to ("No Layer" in a new component). Replacing installs the file's
// component as it is, in the file's coordinate system; adding carries every vertex into the
// coordinate system of the shapes there (unchanged when either has none) and keeps their ids
// counting on.
//
// Shapes whose system the chunk's cannot be converted to (their datums differ and do not both
// carry a shift to WGS 84: WGS 84 shapes in a chunk of local coordinates) are refused, as are
// shapes added to shapes of such a system: they could be drawn or measured nowhere. Where the
// conversion exists the shapes keep their own system, converted where they are drawn. Shapes
// added to the frame's are refused too when together they would pass the bounds of one frame's
// shapes (those of one import): such shapes could be neither saved nor opened again.
//
// Whole or nothing: the file is read completely and, when adding, every vertex transformed
// before the frame's shapes change, so a damaged file or a failed transformation leaves them as
// they were.
//
// Fails (applyToChunk): task_parameter_error for a parameter out of range or an input outside
// the network root; null_chunk, null_frame; std::runtime_error "Can't import shapes: <path>:
// <reason>" (an extension other than ".shp", ".kml" or ".dxf" in any case, or a file its
// reader refused, with readFile's reason; or placementRefusal's reason, naming both systems);
// the lazy load of the frame's shapes (disk_io_error) and the coordinate system's errors pass
// through.
// Threads: the caller's; one task object is not applied from two threads at once.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tasks/task.h"

namespace orb {

class Chunk;
class Frame;
class Shapes;

class TaskImportShapes : public TaskOf<TaskImportShapes> {
  public:
    static constexpr const char* kName = "ImportShapes";
    static constexpr int kScope = ChunkScope;

    std::string path;               // "path": the file; its extension selects the reader
    std::int32_t format = 0;        // "format": carried only; reading goes by the extension
    std::int32_t boundaryType = 0;  // "boundary_type": of imported areas; 0 none, 1 inner, 2 outer
    bool replace = false;           // "replace": replace the frame's shapes instead of adding

    // The shape file, as the run opens it.
    std::vector<std::string> chunkInputs(const std::shared_ptr<Chunk>& chunk) const override;
    void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // The chunk has a current frame; the file is not examined.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;

    // A new component holding the file's shapes (areas with boundary type `boundaryType`), or
    // null for an unknown extension or a file its reader refused, with the reason in `error`,
    // when given, the file named first ("<path>: <why>"): the reader's (a path that is not a
    // regular file, a coordinate that is not finite...), the system's when the reader gave
    // none, or the extension's.
    static std::shared_ptr<Shapes> readFile(const std::string& file, std::int32_t boundaryType,
                                            std::string* error = nullptr);
    // Why the shapes of `imported` cannot go into the frame (null: nothing to refuse):
    // "Unsupported datum transformation from the shapes' \"WGS 84\" to the chunk's \"Local
    // Coordinates (m)\"", or "... to the frame's shapes' \"...\"" when adding (`replace` false,
    // shapes there), or, when adding, "with the frame's shapes, more than 5000000 vertices, the
    // most one frame's shapes hold" (Shapes::boundsRefusal: what could be neither saved nor
    // opened again); empty when they can.
    static std::string placementRefusal(const std::shared_ptr<Frame>& frame, const Shapes& imported,
                                        bool replace);
    // Puts the shapes of `imported` into the frame as described above.
    // Fails: std::runtime_error with placementRefusal's reason; the transformation's and the
    // lazy load's errors, raised before anything changed.
    static void mergeShapes(const std::shared_ptr<Frame>& frame,
                            const std::shared_ptr<Shapes>& imported, bool replace);
};

}  // namespace orb
