#pragma once

// The orthophotos export task: for each chosen camera whose photo went into a frame's
// orthomosaic, the photo as orthorectified for the mosaic (its image blocks), resampled onto a
// grid of the output system, cut to the photo's footprint and written as a georeferenced image,
// optionally with a world file and, in "EPSG::4326", a KML ground overlay. The writing is the
// orthophoto exporter's (formats/raster_export/orthophoto_exporter.h); the task settles its
// settings.
//
// Output system: `projection`, or the orthomosaic's own when none. Region: `region` (min x,
// min y, max x, max y in the output system), or the orthomosaic's whole extent when empty.
// Pixel size in output units: (`resolution_x`, `resolution_y`) when both are non-zero; else
// `resolution` metres, or when 0 the orthomosaic's own pixel size, turned into output units at
// the region's centre. File format: the extension of `path` (any case; ".tif", ".jpg", ".png",
// ".bmp", ".exr", ".pgm"...). Formats other than TIFF, and JPEG-compressed TIFF, carry the
// chunk's master channel only (when one is set).
//
// Files: `path` is a camera template ({filename}, {camera}, {filenum} and the frame fields),
// expanded per photo as every camera template is (cameraOutputPath, tasks/output_paths.h): the
// fields of its folder part as those of its file name ("{filenum}/x_{filenum}.tif" puts each
// photo in a folder of its number), the file name a plain name in that folder, the whole inside
// the folder the template names (and the network root when one is set), no name in it or in
// its sidecars' longer than a file name can be; the folders its fields add are made before the
// first file is written. {filenum} counts the
// orthophotos written from 0 without gaps: a camera whose footprint holds no data in the region
// gets no file and takes no number (frameOutputs names the same files). No two outputs of one
// export share a place and none lands on a project photo: a template that does not tell the cameras
// apart is refused before anything is written, as is one that does not tell the frames of a
// chunk of several frames apart. Every file is written under a temporary name and renamed into
// place.
//
// Fails (applyToFrame): task_parameter_error for a parameter out of range, a coordinate system
// text that names none, or an output outside the network root (or, from applyToChunk, a
// template without {frame} over several frames); null_frame, null_chunk; std::runtime_error
// "Missing orthomosaic", "Unsupported extension: <.ext>", and the exporter's errors ("Two
// orthophotos would be written to <path>", "Output would overwrite the photo ...", "Can't open
// image block: <path>", "Can't export tile: <name>", "Can't create file: "...). Images written
// before a failure stay; the document never changes.
// Threads: the caller's; the exporter's reads run parallel loops of their own.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/model/entity_table.h"
#include "tasks/task.h"

namespace orb {

class Orthomosaic;
class OrthophotoExporter;
class RasterSource;

class TaskExportOrthophotos : public TaskOf<TaskExportOrthophotos> {
  public:
    static constexpr const char* kName = "ExportOrthophotos";
    static constexpr int kScope = FrameScope;

    std::int32_t rasterTransform = 0;  // "raster_transform": 0 none, 1 index value, 2 palette
    CoordinateSystem projection;       // "projection": output system; none: the mosaic's
    // "region": area to export in output coordinates; empty (min above max): everything
    std::array<double, 4> region = {
        std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
        std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
    bool writeAlpha = true;               // "write_alpha": carried only
    bool writeKml = false;                // "write_kml": a KML overlay beside each image (WGS 84)
    bool writeWorld = false;              // "write_world": a world file beside each image
    double resolution = 0;                // "resolution": ground pixel size, metres; 0: own
    double resolutionX = 0;               // "resolution_x": pixel width, output units
    double resolutionY = 0;               // "resolution_y": pixel height, output units
    bool northUp = true;                  // "north_up": north at the top for south-oriented systems
    std::string path = "{filename}.tif";  // "path": camera template of the image files
    KeySet cameras;                       // "cameras": empty, every enabled camera of the frame
    bool tiffBig = false;                 // "tiff_big": BigTIFF
    std::int32_t tiffCompression = 5;     // "tiff_compression": 1, 5 LZW, 7 JPEG, 32773, 32946
    std::int32_t jpegQuality = 90;        // "jpeg_quality": 1 to 100

    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    // The files of each orthophoto the run writes (the image, then its KML overlay and world
    // file when asked for), named and numbered as it names them: those of the exported cameras
    // whose footprints hold data in the region ({filenum} counts them from 0).
    std::vector<TaskOutput> frameOutputs(const std::shared_ptr<Frame>& frame) const override;
    // Also refuses, before any frame is written, a chunk of several frames whose path has no
    // {frame} field.
    void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // A camera, and an orthomosaic in some frame.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;

  private:
    // The chosen cameras, else every enabled camera of the frame.
    std::set<std::int32_t> exportedCameraKeys(const std::shared_ptr<Frame>& frame) const;
    // The frame's orthomosaic, `source` over it and `exporter` set from the parameters, as a run
    // on the frame writes with them: each photo's file judged with its sidecars, and (`write`)
    // the folders its name needs made once every file is claimed. Fails: as applyToFrame before
    // its first file.
    std::shared_ptr<Orthomosaic> prepare(const std::shared_ptr<Frame>& frame, RasterSource& source,
                                         OrthophotoExporter& exporter, bool write) const;
};

}  // namespace orb
