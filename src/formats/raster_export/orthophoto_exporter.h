#pragma once

// Writes one georeferenced image per camera: the camera's photo as orthorectified for the
// orthomosaic (kept in its image blocks, reached through an OrthophotoSet), resampled onto the
// export grid and cut to the photo's footprint. TIFF with reduced-resolution images, or any
// other format the image writer knows (JPEG, PNG, BMP, EXR, PNM), each optionally with a world
// file and, in WGS 84, a KML ground overlay.
//
// Export grid: as the raster file exporter's (`region` cut into `resolutionX` x `resolutionY`
// pixels, first row northern). Each photo's window is its footprint's box on that grid, clipped
// to the grid: a photo wholly outside the region gets no file.
//
// Files: every output lies in the folder of the path template; the template's file-name part is
// expanded per photo and anything in the expansion that would leave that folder (a separator, a
// name "." or "..", a control character) is replaced by "_", so a camera label never steers a
// file elsewhere; a caller that names the files itself (photoPath) answers for where they lie. No
// output (image, world file or .kml) may write over one of the set's input photos or over another
// output of the same export (two photos of one name from two folders): every output is checked
// before the first is written (foundation/output_path_guard.h). The orthophotos are one set
// (StagedFileSet): every file of every photo is claimed before the first is written, written
// under a temporary name beside its destination, and all are renamed into place together once
// every one is complete (each image after its own side files); what GDAL kept beside an image it
// replaces (gdalSideFiles, raster_format.h), and its world file when this export writes none,
// goes just before. Two exports of one set at once leave one's whole set (the later commit's:
// StagedFileSet). So a failed or refused export leaves
// the earlier set byte for byte and no temporary; the new set needs room beside the old one.
//
// Plan: before any file is claimed the export is judged as a plan (crs/raster_plan.h) and refused,
// nothing written, as "<template or photo> of <W> x <H> cells refused: <cause>": cells that are
// no ground distance (as the raster file exporter judges them); a photo whose window is more
// than RasterFileExporter::kMaxBlockPixels cells, read whole, or, in JPEG, more than its
// kMaxJpegSide a side; and more bytes than `freeSpace` says the template folder's disk has now,
// the earlier files standing (every photo's window: uncompressed exactly, a TIFF as its padded
// tiles, reduced levels and tile tables; compressed at the least its cells can take, "at least
// <N> compressed"). Compressed photos are then watched as they are written
// (crs/raster_plan_watch.h): a sample of them spread over the set first, each photo judged after
// it is written and within it as it goes (a TIFF's tiles a few at a time, every step of an
// encoded image's bytes), and the export stops once the rest at the sample's compression would
// not fit in what is free now ("it would take about <N> at the compression of its first <M> %"),
// or once less than the watch's reserve is free ("with <M> % of it written it takes <D>, all of
// the <F> free ..."), so that even one photo that cannot fit stops while the disk still keeps
// its reserve, less one step; the staged photos are removed as on any failure.
//
// Fails: std::runtime_error "Empty raster" (the region holds no whole pixel), the plan's
// refusals, "Null reader", "Output would overwrite the photo <photo>: <output>" and "Two
// orthophotos would be written to <output>" (nothing written), "Can't export tile: <name>" (a
// format without image writer or a failed encoding), "Can't create file: ", "Can't write image: ",
// "Can't close image: " (TIFF), "Can't save file: " (world file or .kml), "Can't export tile:
// <template> (<reason>)" (a file of the set refused when claimed, or a sync or rename of the
// set's commit failed), and the set's and source's errors. A failure before the set's renames
// leaves the files as they were; a rename that fails, or a kill among the renames, leaves each
// file whole, old or new, an image new only with its side files (foundation/staged_file.h), and
// the temporaries not yet renamed are swept by the next export of those names.
// Threads: one `write` on one thread; the source's reads run parallel loops of their own.

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "crs/raster_plan.h"
#include "formats/raster_export/raster_source.h"
#include "foundation/file_utils.h"
#include "foundation/output_path_guard.h"
#include "foundation/progress.h"
#include "foundation/staged_file.h"
#include "foundation/vector.h"
#include "image/core/image.h"
#include "image/core/image_format.h"

namespace orb {

struct GeoImage;
class RasterPlanWatch;

// One photo of an orthophoto set: its camera and the footprint of its orthophoto (two corners in
// the source's system).
struct OrthophotoRecord {
    std::int32_t cameraKey = -1;
    vector2<double> corner1{0, 0};
    vector2<double> corner2{0, 0};
};

// The photos kept with an orthomosaic, as the exporter needs them.
// Threads: read from the exporter's thread only.
class OrthophotoSet {
  public:
    virtual ~OrthophotoSet();
    // Every photo, in the order of the photo indices the readers take.
    virtual std::vector<OrthophotoRecord> records() const = 0;
    // A new reader over the photos; null when none can be made.
    virtual std::shared_ptr<OrthophotoReader> createReader() const = 0;
    // The file name `pattern` gives for the camera, `number` standing for {filenum}; the
    // exporter confines what comes back to its output folder.
    virtual std::string expandName(const std::string& pattern, std::int32_t cameraKey,
                                   int number) const = 0;
    // The files no output may be written over: the project's photos.
    virtual std::vector<std::string> inputPaths() const = 0;
    // Everything no output may be written over: the photos and, for a set made from an open
    // project, its own files and data folder. By default the photos alone.
    virtual GuardedPaths guardedPaths() const { return GuardedPaths{inputPaths(), {}, {}, {}}; }
};

// The file name `name` made safe to join to a folder: separators, control characters and ':'
// become "_", and a name that is empty, "." or ".." becomes "_" followed by it.
std::string confinedFileName(const std::string& name);

// The file an orthophoto export names for photo `number` (its place among the photos written,
// from 0) of camera `cameraKey` under `pathTemplate`: the template's folder part as it is, then
// its file-name part expanded for the camera (OrthophotoSet::expandName) and made a plain name
// (confinedFileName).
std::string orthophotoPath(const OrthophotoSet& photos, const std::string& pathTemplate,
                           std::int32_t cameraKey, int number);

class OrthophotoExporter {
  public:
    OrthophotoExporter();

    void setCrs(const CoordinateSystem& system) { crs = system; }

    // One orthophoto an export writes: its photo (the place of its record in
    // OrthophotoSet::records), camera, file and window on the export grid.
    struct PlannedPhoto {
        int photo = 0;
        std::int32_t cameraKey = -1;
        std::string path;
        SourceWindow window;
    };
    // The orthophotos `write` writes with these settings, in the order it writes them, named as
    // it names them: the photos of the cameras in `cameras` whose footprints hold data in the
    // source and reach into the region, {filenum} counting them from 0 without gaps (a photo
    // left out takes no number). Writes nothing. Fails: "Empty raster", "Invalid raster grid",
    // the set's naming errors.
    std::vector<PlannedPhoto> plan(const RasterSource& source, const OrthophotoSet& photos,
                                   const std::set<std::int32_t>& cameras,
                                   const std::string& pathTemplate) const;
    // Writes the orthophotos `plan` names, each named by `pathTemplate` (its folder part taken
    // as it is, its file-name part expanded per photo); "exporting <n> images" is logged first.
    void write(const RasterSource& source, const OrthophotoSet& photos,
               const std::set<std::int32_t>& cameras, const std::string& pathTemplate,
               const ProgressCallback& progress);

    // The grid window [column0, column1) x [row0, row1) of a box (min x, min y, max x, max y)
    // on a grid of width x height pixels spanning topLeft..bottomRight: never beyond the grid,
    // empty (zero size) for a box wholly outside it or not finite.
    static SourceWindow gridWindow(const std::array<double, 4>& box, std::uint64_t width,
                                   std::uint64_t height, const vector2<double>& topLeft,
                                   const vector2<double>& bottomRight);

    ImageFormat format = ImageFormat::TIFF;
    bool writeKml = false;
    bool writeWorld = false;
    CoordinateSystem crs;  // "EPSG::4326" after construction
    std::array<double, 4> region = {
        std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
        std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
    double resolutionX = 0;
    double resolutionY = 0;
    bool northUp = true;
    bool bigTiff = false;
    int tiffCompression = 5;  // LZW
    int tiffTileWidth = 256;
    int tiffTileHeight = 256;
    int jpegQuality = 90;
    // The file of photo `number` (its place among the photos written, from 0) of camera
    // `cameraKey`, where the caller names the files itself (a task that expands the whole
    // template per photo, folder part included, and confines the result to its folders, as its
    // other camera templates): used by plan and write in place of orthophotoPath of the template.
    // What it throws stops them before any file is written. None: orthophotoPath.
    std::function<std::string(std::int32_t cameraKey, int number)> photoPath;
    // Called by write once every file is named and claimed, before the first is written (a task
    // makes the folders its names need). None: nothing.
    std::function<void()> beforeWriting;
    // The bytes free on the disk of a folder, which the plan is judged against (foundation's
    // availableBytes); nothing: not judged.
    std::function<std::optional<std::uint64_t>(const std::string& folder)> freeSpace =
        availableBytes;

    // The files an orthophoto at `path` is written as: the image first, then the sidecars asked
    // for (KML overlay, world file), each named from the image's name.
    std::vector<std::string> outputFiles(const std::string& path) const;

  private:
    // Refuses (crs/raster_plan.h) the photos `planned` on the grid of width x height cells of
    // `plan` as the header says, before any is written.
    // The plan it passed is kept for the watch of the photos as they are written.
    void checkPlan(const RasterSource& source, const std::vector<PlannedPhoto>& planned,
                   RasterPlan plan, std::uint64_t width, std::uint64_t height);
    // Whether the photos are compressed with these settings (all but BMP, PNM and uncompressed
    // TIFF), so that the plan counts their floor and the watch judges them as written.
    bool compressed() const;
    // The bytes one photo of width x height cells of `cellBytes` in `layout` takes in `format`:
    // exactly uncompressed (a TIFF as its padded tiles, reduced levels and tile tables; BMP and
    // PNM), at the least its cells can take compressed (internal/encoded_floor.h).
    long double leastPhotoBytes(const ChannelLayout& layout, std::uint64_t width,
                                std::uint64_t height, double cellBytes) const;
    // The image and its sidecars are staged in `set`, the set of every orthophoto of the export,
    // which write renames into place once all are written.
    bool writeOrthophoto(const RasterSource& source, OrthophotoReader& reader, int photo,
                         std::uint64_t width, std::uint64_t height, const vector2<double>& topLeft,
                         const vector2<double>& bottomRight, int level, const std::string& path,
                         StagedFileSet& set, const ProgressCallback& progress);
    // The same for a TIFF, its sidecars included; writeEncoded stages the image of the other
    // formats, writeSidecars the world file and overlay.
    bool writeTiledTiff(const RasterSource& source, OrthophotoReader& reader, int photo,
                        std::uint64_t width, std::uint64_t height, const vector2<double>& topLeft,
                        const vector2<double>& bottomRight, int level, const std::string& path,
                        StagedFileSet& set, const ProgressCallback& progress);
    bool writeEncoded(const GeoImage& block, const std::string& path, StagedFileSet& set);
    bool writeSidecars(std::uint64_t width, std::uint64_t height, const vector2<double>& topLeft,
                       const vector2<double>& bottomRight, const std::string& path,
                       StagedFileSet& set);

    RasterPlan checkedPlan_;      // the plan of the last write, as checkPlan passed it
    long double photoBytes_ = 0;  // the image bytes of the photo written last
    // While `write` writes compressed photos: the watch of its plan (borrowed, write's own) and
    // the image bytes of the photos it finished.
    RasterPlanWatch* watch_ = nullptr;
    long double setBytes_ = 0;
};

}  // namespace orb
