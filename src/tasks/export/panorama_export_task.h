#pragma once

// The panorama export task: each camera station (a camera group of type station) of a frame
// becomes one spherical (equirectangular) image, blended from the station's enabled, aligned
// cameras by PanoramaRenderer (ortho/panorama_renderer.h), with its colours corrected between
// the photos when asked, and written to the file the template names for the station.
//
// Geometry: `region` (x0, y0, x1, y1) is the angular range in degrees, x longitude and y
// latitude (the whole sphere, -180..180 by -90..90, when empty); `rotation` (row-major, in the
// chunk's georeferenced frame) orients the panorama. Size: `width` x `height` pixels, or, when
// either is 0, both derived from the photos' mean focal length f in pixels: (x1 - x0) f pi / 180
// by (y1 - y0) f pi / 180, truncated. Pixels: RGBA, 8-bit unless a photo is 16-bit (16-bit) or
// floating (32-bit float).
//
// Files: `path` is a template with "{group}" (the station's label) and the frame fields; its
// extension chooses the image format. Every station's file is named and checked before the
// first is rendered: inside the network root, not over a photo of the project, never two
// stations onto one file (a template without {group} for several stations is refused), and,
// from applyToChunk, not the same file for several frames (a template without {frame}). Each
// file is written under a temporary name and renamed into place.
//
// Limits: the size is refused when it is not positive and finite, or when the renderer's buffers
// for it would pass the decoding budget (image/core/decode_budget.h), before anything is
// allocated: a wrong focal length or a huge width cannot take the machine's memory.
//
// A chunk without an aligned camera in a station group, for which the menus grey the export, has
// nothing to write: its run fails (kNoStation) rather than end as a success, on a frame of it as
// on the whole chunk, so that a processing node, which runs the frames one by one, says so too.
// A frame without a station in a chunk whose other frames have one is passed over.
//
// Fails (applyToChunk, applyToFrame): std::runtime_error kNoStation.
// Fails (applyToFrame): task_parameter_error for a parameter out of range (a negative width or
// height), a refused output name, or from applyToChunk a template without {frame} over several
// frames; null_frame, null_chunk; std::runtime_error "Can't save image: <path>" (no image format
// for the extension, or the encoding or writing failed), "Panorama too large: <W> x <H>",
// "Invalid panorama size" (a derived size from a focal length that is not positive and finite),
// and the renderer's and colour correction's errors ("Aborted by user" among them). Files
// written for earlier stations stay; the document never changes.
// Threads: the caller's; the renderer runs on the worker pool.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "document/model/entity_table.h"
#include "tasks/task.h"

namespace orb {

class TaskExportPanorama : public TaskOf<TaskExportPanorama> {
  public:
    static constexpr const char* kName = "ExportPanorama";
    static constexpr int kScope = FrameScope;

    // Why a run on a chunk without an aligned station fails.
    static constexpr const char* kNoStation =
        "Nothing to export: the chunk has no camera station with aligned cameras";

    // Largest width or height a parameter may give.
    static constexpr std::int32_t kMaxSide = 1 << 20;

    std::string path = "{group}-{frame}.jpg";  // "path": template of the station files
    // "rotation": 3 x 3 row by row, in the chunk's georeferenced frame
    std::vector<double> rotation = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // "region": angular range in degrees (x0, y0, x1, y1); empty: the whole sphere
    std::array<double, 4> region = {
        std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
        std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
    std::int32_t width = 0;        // "width": pixels, 0 derived
    std::int32_t height = 0;       // "height": pixels, 0 derived
    bool colorCorrection = false;  // "color_correction"
    KeySet groups;                 // "groups": stations to export; empty, every station

    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    // One file per station of the frame.
    std::vector<TaskOutput> frameOutputs(const std::shared_ptr<Frame>& frame) const override;
    // Also refuses, before any frame is rendered, a chunk of several frames whose path has no
    // {frame} field.
    void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // A camera group, an aligned camera and a station.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;
};

}  // namespace orb
