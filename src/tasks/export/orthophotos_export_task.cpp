/*
 * Exports one image file per camera photo of a frame's orthomosaic. The listing of expected files
 * and the real run both go through one setup step, which loads the mosaic into a raster source,
 * turns the parameters into exporter settings and gives the exporter a callback that names each
 * photo's file. Sharing that step keeps the listed names in line with the written ones. Only the
 * real run also gets a hook that creates folders.
 */
#include "tasks/export/orthophotos_export_task.h"

#include <set>
#include <stdexcept>

#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "formats/raster_export/orthophoto_exporter.h"
#include "formats/raster_export/raster_source.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "image/core/image_format.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_raster_levels.h"
#include "ortho/orthophoto_export.h"
#include "tasks/editing_tasks.h"
#include "tasks/export/internal/export_support.h"
#include "tasks/output_paths.h"
#include "tasks/task_params.h"

namespace orb {

namespace {

constexpr double kMaxOrthophotoResolution = 1e12;
constexpr int kOrthophotoJpegCompression = 7;

// Strict comparison on either axis: {10, 0, 5, 20} is empty because 10 > 5, while the zero-width
// {5, 0, 5, 20} is not and reaches the exporter as given.
bool isEmptyOrthophotoRegion(const std::array<double, 4>& r) {
    return r[0] > r[2] || r[1] > r[3];
}

}  // namespace

void TaskExportOrthophotos::visitParams(ParamVisitor& v) {
    v.integer("raster_transform", rasterTransform, 0, 2);
    internal::visitCoordinateSystem(v, "projection", projection);
    v.box("region", region);
    v.flag("write_alpha", writeAlpha);
    v.flag("write_kml", writeKml);
    v.flag("write_world", writeWorld);
    // Zero must stay allowed for these three sizes: it marks a value that prepare derives.
    v.real("resolution", resolution, 0, kMaxOrthophotoResolution);
    v.real("resolution_x", resolutionX, 0, kMaxOrthophotoResolution);
    v.real("resolution_y", resolutionY, 0, kMaxOrthophotoResolution);
    v.flag("north_up", northUp);
    visitSinglePath(v, "path", path);
    v.keySet("cameras", cameras);
    v.flag("tiff_big", tiffBig);
    v.integer("tiff_compression", tiffCompression, 1, 65535);
    v.integer("jpeg_quality", jpegQuality, 1, 100);
}

// True does not promise any file: a chunk whose cameras are all disabled passes here, and the run
// then ends without writing.
bool TaskExportOrthophotos::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->cameraCount() != 0 && chunk->hasOrthomosaic();
}

void TaskExportOrthophotos::applyToChunk(const std::shared_ptr<Chunk>& chunk,
                                         const ProgressCallback& progress) {
    // Comes before the base class call, so a refused path stops the task before any frame is
    // processed.
    internal::refuseSharedFrameOutput(chunk, "path", path);
    AbstractTask::applyToChunk(chunk, progress);
}

std::set<std::int32_t> TaskExportOrthophotos::exportedCameraKeys(
    const std::shared_ptr<Frame>& frame) const {
    std::set<std::int32_t> keys;
    // An explicit selection is taken as it stands, without filtering out disabled cameras; only an
    // empty one falls back to the frame's enabled cameras. The frame is dereferenced unchecked, so
    // callers test it first.
    for (const EntityKey key : cameras.empty() ? frame->enabledCameraKeys() : cameras) {
        keys.insert(static_cast<std::int32_t>(key));
    }
    return keys;
}

// Fills source and exporter from the parameters and returns the mosaic behind them. The callbacks
// stored in the exporter hold a reference to that same exporter, so it must stay in place, neither
// moved nor copied, while they can still be called.
std::shared_ptr<Orthomosaic> TaskExportOrthophotos::prepare(const std::shared_ptr<Frame>& frame,
                                                            RasterSource& source,
                                                            OrthophotoExporter& exporter,
                                                            bool write) const {
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    const std::shared_ptr<Orthomosaic> mosaic = frame->orthomosaic<Orthomosaic>();
    if (!mosaic) {
        throw std::runtime_error("Missing orthomosaic");
    }
    // Must come first: the system, extent and pixel size read from the source below are those of
    // this mosaic.
    source.setLevels(std::make_shared<OrthomosaicRasterLevels>(mosaic));
    source.setRasterTransform(rasterTransform);
    // Read from the unexpanded template, so the extension has to be recognisable there, before any
    // field is filled in.
    const ImageFormat format = imageFormatFromExtension(path);
    if (format == ImageFormat::None) {
        throw std::runtime_error("Unsupported extension: " + fileExtensionLower(path));
    }
    // Everything but a TIFF with another compression takes this branch: PNG and JPEG do, TIFF with
    // 7 does, TIFF with 5 does not.
    if (format != ImageFormat::TIFF || tiffCompression == kOrthophotoJpegCompression) {
        source.setBand(chunk->frameBase()->masterChannel());
    }
    const CoordinateSystem crs = projection.isValid() ? projection : source.crs();
    const std::array<double, 4> area =
        isEmptyOrthophotoRegion(region) ? source.extentIn(crs) : region;
    double px = resolutionX;
    double py = resolutionY;
    // One zero is enough to derive both sizes: 2 by 0 drops the 2. Ground metres are divided by
    // metres per unit at the area's centre, since a degree's length changes with latitude; 0.5 m
    // where a unit spans 50000 m gives 0.00001 units.
    if (px == 0 || py == 0) {
        const double ground = resolution != 0 ? resolution : source.pixelSize();
        const auto [mx, my] = crs.metersPerUnit({(area[0] + area[2]) / 2, (area[1] + area[3]) / 2});
        px = ground / mx;
        py = ground / my;
    }
    exporter.setCrs(crs);
    exporter.format = format;
    exporter.resolutionX = px;
    exporter.resolutionY = py;
    exporter.region = area;
    exporter.northUp = northUp;
    exporter.writeKml = writeKml;
    exporter.writeWorld = writeWorld;
    exporter.bigTiff = tiffBig;
    exporter.tiffCompression = tiffCompression;
    exporter.jpegQuality = jpegQuality;
    // Every field expands per photo, the folder part's as the file name's, and the file is
    // confined and judged as every camera template's is, with the sidecars named from it.
    auto places = std::make_shared<std::vector<OutputPlace>>();
    // A place is recorded only after its files are judged, so a refused name never reaches the
    // folder step. The list is shared with the hook below, and shared ownership keeps it alive
    // after this method returns.
    exporter.photoPath = [pattern = path, frame, &exporter, places](std::int32_t key, int number) {
        const OutputPlace place =
            cameraOutputPlace(pattern, frame->cameraByKey(static_cast<EntityKey>(key)),
                              static_cast<std::size_t>(number), "path");
        (void)place.judged(exporter.outputFiles(place.path()));
        places->push_back(place);
        return place.path();
    };
    // Listing outputs passes false, so asking for the file names creates no folders.
    if (write) {
        exporter.beforeWriting = [&exporter, places] {
            for (const OutputPlace& place : *places) {
                place.makeFolders(exporter.outputFiles(place.path()));
            }
        };
    }
    return mosaic;
}

std::vector<TaskOutput> TaskExportOrthophotos::frameOutputs(
    const std::shared_ptr<Frame>& frame) const {
    std::vector<TaskOutput> files;
    const std::set<std::int32_t> keys =
        frame ? exportedCameraKeys(frame) : std::set<std::int32_t>();
    // These cases give an empty list instead of an error, but an unsupported extension still
    // throws from prepare.
    if (!frame || !frame->orthomosaic<Orthomosaic>() || keys.empty()) {
        return files;
    }
    // The photos the run writes, numbered as it numbers them: those of the cameras whose
    // footprints hold data in the region.
    RasterSource source;
    OrthophotoExporter exporter;
    const std::shared_ptr<Orthomosaic> mosaic = prepare(frame, source, exporter, false);
    const std::vector<OrthophotoExporter::PlannedPhoto> photos =
        plannedOrthophotos(exporter, source, *mosaic, keys, path);
    for (const OrthophotoExporter::PlannedPhoto& photo : photos) {
        const std::shared_ptr<Camera> camera =
            frame->cameraByKey(static_cast<EntityKey>(photo.cameraKey));
        // The image and the sidecars named from it.
        bool image = true;
        // Relies on the image coming first in the list: its last field is false, and that of each
        // later file is true.
        for (const std::string& file : exporter.outputFiles(photo.path)) {
            files.push_back(
                {"path", file,
                 camera ? cameraObject(*camera) : "camera " + std::to_string(photo.cameraKey),
                 !image});
            image = false;
        }
    }
    return files;
}

void TaskExportOrthophotos::applyToFrame(const std::shared_ptr<Frame>& frame,
                                         const ProgressCallback& progress) {
    validateParams();
    RasterSource source;
    OrthophotoExporter exporter;
    const std::shared_ptr<Orthomosaic> mosaic = prepare(frame, source, exporter, true);
    progress.setStatus("Exporting orthophotos...");
    // Runs after prepare, which has already thrown for a null frame.
    const std::set<std::int32_t> keys = exportedCameraKeys(frame);
    if (keys.empty()) {
        progress.setProgress(100);
        return;  // an empty set would stand for every camera below
    }
    // Reports its failures by exceptions. It names every file before it writes one, so a name
    // the path refuses stops it with nothing written.
    exportOrthophotos(exporter, source, *mosaic, keys, path, progress);
}

}  // namespace orb
