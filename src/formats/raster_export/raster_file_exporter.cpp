/*
 * Exports a raster source, an image or a DEM, as one file or as a grid of tiles in the chosen
 * format. An export first plans: it lays out the cell grid, drops tiles without data, estimates
 * the bytes and refuses what the disk, the format or memory cannot hold. It then claims each file
 * name in a staged set, writes the tiles into that set with their side files, and commits the
 * whole set at the end, so a failure midway replaces no existing file. TIFFs are streamed block by
 * block with reduced levels, while the other formats read a tile whole. An optional watch follows
 * the bytes as they are written; it and the count of finished bytes are members, shared by the
 * writing methods and set afresh by each export.
 */
#include "formats/raster_export/raster_file_exporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>
#include <ostream>
#include <stdexcept>

#include "crs/raster_plan.h"
#include "crs/raster_plan_watch.h"
#include "formats/raster/geotiff_writer.h"
#include "formats/raster_export/dem_text_formats.h"
#include "formats/raster_export/geo_image.h"
#include "formats/raster_export/internal/encoded_floor.h"
#include "formats/raster_export/internal/raster_grid.h"
#include "formats/raster_export/internal/watched_writes.h"
#include "formats/raster_export/raster_source.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/output_file.h"
#include "foundation/staged_file.h"
#include "foundation/text_form.h"
#include "foundation/xml_text.h"

namespace orb {

namespace {

// The row of `format`, refused, before any file exists, when it has no file writer or cannot
// hold what the source delivers.
const RasterFormatRow& fittingFormat(const RasterSource& source, int format,
                                     const std::string& path) {
    const std::string prefix = "Can't save file: " + path;
    const RasterFormatRow* row = rasterFormatRow(format);
    // An unknown number gives no row, and a known format can still lack a writer. Both end here,
    // so the checks below and the callers may use the row without testing it again.
    if (row == nullptr || row->writer == RasterWriter::None) {
        throw std::runtime_error(prefix + " (no file writer for raster format " +
                                 std::to_string(format) + ")");
    }
    if (source.isElevation() && !row->holds(RasterKind::Elevation)) {
        throw std::runtime_error(prefix +
                                 " (JPEG and PNG cannot hold the float heights of a DEM: export "
                                 "it as TIFF, ESRI ASCII grid, BIL or XYZ)");
    }
    if (!source.isElevation() && !row->holds(RasterKind::Image)) {
        throw std::runtime_error(prefix + " (ASCII grid, BIL and XYZ hold elevation only)");
    }
    return *row;
}

// Why an export over a region that holds no data writes nothing.
const char* const kNoDataInRegion = "the export region holds no data: every cell would be no-data";

// The least a file takes on a disk: one block of its file system.
constexpr long double kFileBlockBytes = 4096;
// The bytes a classic TIFF's 32-bit offsets address.
constexpr long double kClassicTiffBytes = 4294967296.0L;

// A count as the refusals say it: whole up to 2^64, else in powers of ten.
std::string rasterPlanCount(long double count) {
    // The cast to a 64-bit integer is defined only for values that fit, so the bound is tested
    // first. A count of 2.5e19 is past it and comes out as "2.5e+19".
    if (count < 18446744073709551615.0L) {
        return std::to_string(static_cast<std::uint64_t>(count));
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3Lg", count);
    return text;
}

// The row of a format the exporter has checked (write refuses the others first).
const RasterFormatRow& checkedFormat(int format) {
    const RasterFormatRow* row = rasterFormatRow(format);
    if (row == nullptr) {
        throw std::logic_error("Raster format " + std::to_string(format) + " was not checked");
    }
    return *row;
}

// Share of a text file's rows, in percent, between two judgements of the watch: a thousand a
// file, the largest file a block holds some 10 MB each.
constexpr double kWatchStepPercent = 0.1;

// The progress of a text file's rows that also asks the watch as they go (every
// kWatchStepPercent): its `units` cells are counted done in step, its bytes read from the disk.
class WatchedRows : public ProgressCallback {
  public:
    WatchedRows(const ProgressCallback& parent, RasterPlanWatch& watch, long double units)
        : parent_(parent), watch_(watch), units_(units) {}
    void setProgress(double percent) const override {
        parent_.setProgress(percent);
        // With 2,000,000 units, 25 percent reports 500,000 cells as done. The bytes are passed as
        // NaN because this class sees only percentages. The full 100 is left out: writeTile
        // reports the finished file itself through written().
        if (percent - judged_ >= kWatchStepPercent && percent < 100) {
            judged_ = percent;
            watch_.writing(units_ * percent / 100, std::numeric_limits<long double>::quiet_NaN());
        }
    }
    void setSubrange(double from, double to) const override { parent_.setSubrange(from, to); }
    void setStatus(const char* text) const override { parent_.setStatus(text); }
    void checkAborted() const override { parent_.checkAborted(); }

  private:
    // Held by reference, like the watch below: an instance is built as a temporary for one write
    // call and must not outlive either of them.
    const ProgressCallback& parent_;
    RasterPlanWatch& watch_;
    long double units_;
    // The percentage at the last judgement. It is mutable because the callback interface makes
    // setProgress const.
    mutable double judged_ = 0;
};

}  // namespace

RasterFileExporter::RasterFileExporter() {
    // Geographic WGS 84 is the default system of an export. If it cannot be set up, the exporter
    // still gets a default-constructed system rather than a half-initialised one.
    if (!crs.init("EPSG::4326")) {
        crs = CoordinateSystem();
    }
}

// The order of steps matters: whatever can be refused from sizes alone is refused before any name
// is claimed, and names are claimed before any byte is written. Since watch_ and finishedBytes_
// belong to the object, one exporter must not run two exports at the same time.
void RasterFileExporter::write(const RasterSource& source, const std::string& path,
                               const ProgressCallback& progress) {
    const std::string name = fileName(path);
    if (name.empty() || name == "." || name == "..") {
        throw std::runtime_error("Can't save file: " + path);
    }
    // Tiles go beside the path, in the folder it names (the current one when it names none).
    const std::string folder = path.substr(0, path.size() - name.size());
    // The plan starts with the region, the resolution and the folder only. Its cell counts, bounds
    // and bytes are filled in further down as they become known, and every refusal is worded from
    // it.
    RasterPlan plan = internal::regionPlan(path, crs, region, resolutionX, resolutionY, folder);
    // The cells and the ground first: what they count is known only once they are distances.
    checkRasterPlan(plan, std::nullopt);
    const internal::RasterGrid grid =
        internal::rasterGrid(region, resolutionX, resolutionY, crs, northUp);
    const RasterFormatRow& row = fittingFormat(source, format, path);  // refuses before any file
    clearOutputFailure();  // what failed before is no failure of this export
    const std::uint64_t width = grid.width;
    const std::uint64_t height = grid.height;
    plan.width = width;
    plan.height = height;
    // The grid's corners are ordered by rows and columns, not by value: with rows running south,
    // topLeft.y is the larger one and stepY is negative. The plan wants plain minimum and maximum
    // bounds, so they are sorted here.
    plan.minX = std::min(grid.topLeft.x, grid.bottomRight.x);
    plan.maxX = std::max(grid.topLeft.x, grid.bottomRight.x);
    plan.minY = std::min(grid.topLeft.y, grid.bottomRight.y);
    plan.maxY = std::max(grid.topLeft.y, grid.bottomRight.y);
    // Must be set before checkWriterLimits runs, which multiplies it by the cells of a tile to
    // size an uncompressed TIFF.
    plan.bytesPerCell = bytesPerCell(source, row.writer);

    const vector2<double> topLeft = grid.topLeft;
    const vector2<double> bottomRight = grid.bottomRight;
    const double stepX = grid.stepX;
    const double stepY = grid.stepY;

    // A tile size of zero means no tiling on that axis, and a tile larger than the raster shrinks
    // to it. The counts round up: 2500 columns in tiles of 1000 give (2500 + 999) / 1000 = 3
    // tiles.
    const std::uint64_t tw = tileWidth == 0 ? width : std::min(tileWidth, width);
    const std::uint64_t th = tileHeight == 0 ? height : std::min(tileHeight, height);
    const std::uint64_t nx = (width + tw - 1) / tw;
    const std::uint64_t ny = (height + th - 1) / th;
    // Every tile is a file, listed and claimed before any is written: the list is bounded
    // before it is made.
    const long double files = static_cast<long double>(nx) * static_cast<long double>(ny);
    // The product is taken in long double because two 64-bit counts could overflow an integer one.
    // Once this test has passed, nx * ny is small enough for the integer products further down.
    if (files > static_cast<long double>(kMaxTiles)) {
        refuseRasterPlan(plan, "its tiles of " + std::to_string(tw) + " x " + std::to_string(th) +
                                   " cells make " + std::to_string(nx) + " x " +
                                   std::to_string(ny) + " files, more than the " +
                                   std::to_string(kMaxTiles) +
                                   " one export writes (choose larger tiles)");
    }
    logOut() << "generating " << nx << " x " << ny << " tiles" << std::endl;

    // A tile to write. Column and row are stored because tiles without data are skipped, so the
    // index in the list does not tell the place in the grid that the file name needs.
    struct TileJob {
        std::uint64_t column, row, width, height;
        vector2<double> first, second;
    };
    std::vector<TileJob> jobs;
    for (std::uint64_t r = 0; r < ny; ++r) {
        for (std::uint64_t c = 0; c < nx; ++c) {
            // The last column and row end at the region's edge: nothing beyond it is exported.
            const std::uint64_t w = std::min(tw, width - c * tw);
            // With 2500 rows in tiles of 1000, the third row of tiles gets min(1000, 2500 - 2000)
            // = 500 cells.
            const std::uint64_t h = std::min(th, height - r * th);
            // Each corner is computed from the region's corner by multiplication, not by adding
            // steps from tile to tile, so rounding errors do not build up across a wide grid.
            const vector2<double> first{topLeft.x + static_cast<double>(c * tw) * stepX,
                                        topLeft.y + static_cast<double>(r * th) * stepY};
            const vector2<double> second{first.x + static_cast<double>(w) * stepX,
                                         first.y + static_cast<double>(h) * stepY};
            // A first sieve that avoids reading the cells. A tile that passes can still prove
            // empty once its block is read, and the write methods then leave out its file.
            if (!source.isBlockEmpty(first, second, crs)) {
                jobs.push_back({c, r, w, h, first, second});
            }
        }
    }
    // The disk holds what the tiles that hold data take before a byte is written: uncompressed
    // files at their size, compressed ones at the least their cells can take (encoded_floor.h);
    // each file takes a block of the disk at least, so that tiles of a cell are counted as the
    // disk counts them.
    const auto sideFiles = static_cast<long double>(filesOf(path, source.isElevation()).size() - 1);
    long double bytes = 0;
    // A tiny ASCII grid tile with only a .prj beside it counts 4096 bytes for itself and 4096 for
    // the side file, so 8192 in all, however few bytes the text takes.
    for (const TileJob& job : jobs) {
        bytes += std::max(leastFileBytes(row, source, job.width, job.height), kFileBlockBytes) +
                 sideFiles * kFileBlockBytes;
    }
    // Marks the byte count as a lower bound, since what compressed cells really take is known only
    // once they are encoded.
    if (compresses(row)) {
        plan.counted = RasterPlanBytes::LeastCompressed;
    }
    plan.bytes = static_cast<double>(bytes);
    // The second check of the plan, now with its bytes. Without a freeSpace callback no disk
    // figure is passed, and no watch is set up later either.
    checkRasterPlan(plan, freeSpace ? freeSpace(plan.folder) : std::nullopt);
    // tw and th are the largest tile of the grid, so the limits checked for them hold for the
    // cut-off tiles at the edges too.
    checkWriterLimits(plan, source, row, tw, th);
    // One source level serves all tiles. It is chosen from the whole raster, so neighbouring tiles
    // read the same detail and do not differ at their seams.
    const int level = source.levelFor(width, height, topLeft, bottomRight, crs);
    const std::string base = baseName(path), extension = fileExtension(path);
    std::vector<std::string> tilePaths;
    std::vector<std::string> claimed;  // every file of every tile, claimed before any is written
    for (const TileJob& job : jobs) {
        // Base name "dem" at column 2, row 0 becomes "dem-2-0" plus the extension. The suffix
        // depends on the size of the grid, not on how many tiles hold data, so a single tile left
        // from a grid of four still carries it.
        tilePaths.push_back(nx * ny > 1 ? folder + base + "-" + std::to_string(job.column) + "-" +
                                              std::to_string(job.row) + extension
                                        : path);
        const std::vector<std::string> files = filesOf(tilePaths.back(), source.isElevation());
        claimed.insert(claimed.end(), files.begin(), files.end());
    }
    // The hook sees the full list of files while nothing is claimed yet, so an exception thrown
    // from it ends the export with no file touched.
    if (beforeWriting) {
        beforeWriting(claimed);
    }
    // Every tile and side file goes in place together, once all are written.
    StagedFileSet set;
    // The claim covers every name at once. The methods called below may stage only names that
    // filesOf has listed.
    if (!set.claim(claimed)) {
        throw std::runtime_error("Can't save file: " + path + " (" + set.error() + ")");
    }
    // The files are watched as they are written (crs/raster_plan_watch.h): compressed ones and
    // text passed at their floor, their first parts say what the rest will take; and every one
    // keeps the watch's reserve of the disk free. Files and a TIFF's blocks go in the order that
    // writes the watch's sample first, spread over the export.
    std::optional<RasterPlanWatch> watch;
    if (freeSpace) {
        // The parts and units given here must match what the writing reports later: whole files,
        // or the blocks of a TIFF's full level, and the cells of the full level only.
        watch.emplace(
            plan,
            watchedParts(row, jobs.size(),
                         [&](size_t i) {
                             return std::array<std::uint64_t, 2>{jobs[i].width, jobs[i].height};
                         }),
            watchedUnits(jobs.size(),
                         [&](size_t i) {
                             return std::array<std::uint64_t, 2>{jobs[i].width, jobs[i].height};
                         }),
            freeSpace);
    }
    watch_ = watch ? &*watch : nullptr;
    finishedBytes_ = 0;
    // The watch lives in this call's local optional while watch_ merely points at it. This guard
    // clears the pointer on each way out, exceptions included, so the member never dangles after
    // the call.
    struct Unwatch {
        RasterPlanWatch*& watch;
        ~Unwatch() { watch = nullptr; }
    } unwatch{watch_};
    // The files are handed over as a grid one wide and jobs.size() high. The result lists indexes
    // into jobs, so the sampled files come first while each job keeps its own path.
    const std::vector<size_t> order =
        sampledFirst(1, jobs.size(), watch ? watch->sampleParts() : 0);
    for (size_t k = 0; k < order.size(); ++k) {
        const size_t i = order[k];
        const TileJob& job = jobs[i];
        const double n = static_cast<double>(jobs.size());
        // Progress follows k, the place in the writing order, not the tile's index i. With four
        // tiles the second one written covers 25 to 50 percent, whichever tile it is.
        ProgressAdaptor part(progress, 100.0 * static_cast<double>(k) / n,
                             100.0 * static_cast<double>(k + 1) / n);
        writeTile(source, job.width, job.height, job.first, job.second, level, tilePaths[i], set,
                  part);
        part.setProgress(100);
    }
    // A tile without data leaves no file; an export that leaves none at all would report a file
    // it never wrote.
    if (set.destinations().empty()) {
        // Reached both when the first sieve dropped every tile and when the tiles that passed it
        // proved empty once read.
        throw std::runtime_error("Can't save file: " + path + " (" + kNoDataInRegion + ")");
    }
    // GDAL's statistics, overviews and mask of the rasters replaced go with them, and so does a
    // world file this export does not write, which would place the new raster by the old grid.
    const std::vector<std::string> written = set.destinations();
    const RasterFormatRow& kind = checkedFormat(format);
    for (const std::string& tile : tilePaths) {
        // Only tiles that were staged displace old side files. A tile that proved empty writes
        // nothing, so the files around its name stay as they are.
        if (std::find(written.begin(), written.end(), tile) != written.end()) {
            set.supersede(gdalSideFiles(tile, format));
            const std::string world = replaceFileExtension(tile, kind.worldFileExtension);
            // A format without a world file has an empty extension. The comparison with the tile
            // keeps the new raster itself from being superseded when the changed extension gives
            // the same name.
            if (!writeWorld && !std::string(kind.worldFileExtension).empty() && world != tile) {
                set.supersede({world});
            }
        }
    }
    if (!set.commit(nx * ny > 1 ? std::string() : path)) {
        throw std::runtime_error("Can't save file: " + path + " (" + set.error() + ")");
    }
}

// Counts what the watch treats as a part: a whole file, or for a TIFF each block that
// writeTiledTiff reads. Partial blocks count in full, so a raster two and a half blocks wide and
// one high makes three parts. The count must agree with the blocks that set endsPart there.
std::size_t RasterFileExporter::watchedParts(
    const RasterFormatRow& row, size_t files,
    const std::function<std::array<std::uint64_t, 2>(size_t)>& sides) const {
    if (row.writer != RasterWriter::TiledTiff) {
        return files;
    }
    std::size_t blocks = 0;
    for (size_t i = 0; i < files; ++i) {
        const auto [w, h] = sides(i);
        blocks += static_cast<std::size_t>(((w + kTiffBlock - 1) / kTiffBlock) *
                                           ((h + kTiffBlock - 1) / kTiffBlock));
    }
    return blocks;
}

// Sums the cells of all files in long double, so that very large exports do not overflow. A TIFF's
// reduced levels are left out, as the block writing does not count their cells either.
long double RasterFileExporter::watchedUnits(
    size_t files, const std::function<std::array<std::uint64_t, 2>(size_t)>& sides) {
    long double cells = 0;
    for (size_t i = 0; i < files; ++i) {
        const auto [w, h] = sides(i);
        cells += static_cast<long double>(w) * static_cast<long double>(h);
    }
    return cells;
}

// Counts the full level plus as many halvings as it takes for the whole raster to fit in one TIFF
// tile. For 1000 x 600 cells and tiles of 256, the reach doubles from 256 to 512 to 1024, which
// gives three levels.
int RasterFileExporter::tiffLevels(std::uint64_t width, std::uint64_t height) const {
    int levels = 1;
    while (static_cast<std::uint64_t>(tiffTileWidth) << (levels - 1) < width ||
           static_cast<std::uint64_t>(tiffTileHeight) << (levels - 1) < height) {
        ++levels;
    }
    return levels;
}

// JPEG and PNG always compress, a TIFF only when a compression is set. For the text formats and
// BIL the answer is false.
bool RasterFileExporter::compresses(const RasterFormatRow& row) const {
    return row.writer == RasterWriter::Image || (row.writer == RasterWriter::TiledTiff &&
                                                 tiffCompression != internal::kTiffUncompressed);
}

long double RasterFileExporter::leastFileBytes(const RasterFormatRow& row,
                                               const RasterSource& source, std::uint64_t width,
                                               std::uint64_t height) const {
    // What a cell means depends on the writer: text characters for the grid and XYZ formats,
    // binary channels for the others. A BIL of 1000 x 1000 single floats thus comes to 4,000,000
    // bytes.
    const double cellBytes = bytesPerCell(source, row.writer);
    const ChannelLayout layout = source.outputChannelLayout();
    const int channels = std::max(layout.count, 1);
    if (row.writer == RasterWriter::TiledTiff) {
        return internal::leastTiffBytes(width, height,
                                        static_cast<std::uint64_t>(std::max(tiffTileWidth, 1)),
                                        static_cast<std::uint64_t>(std::max(tiffTileHeight, 1)),
                                        cellBytes, channels, tiffCompression, bigTiff);
    }
    if (row.writer == RasterWriter::Image) {
        // A JPEG is in colour where the cells have red, green and blue, else grey.
        const bool colour = layout.valid(layout.R) >= 0 && layout.valid(layout.G) >= 0 &&
                            layout.valid(layout.B) >= 0;
        return row.encoding == ImageFormat::JPEG
                   ? internal::leastJpegBytes(width, height, colour)
                   : internal::leastPngBytes(width, height, cellBytes);
    }
    // The text formats at their shortest cell, BIL at its size.
    return static_cast<long double>(width) * static_cast<long double>(height) * cellBytes;
}

// Three channels of one byte make 3, a single float channel 4. Both factors are held to at least
// 1, so a source that reports no channels or an element of no size still does not count as taking
// no space.
double RasterFileExporter::bytesPerCell(const RasterSource& source, RasterWriter writer) {
    switch (writer) {
        case RasterWriter::AsciiGrid:
            return kAsciiGridCellBytes;
        case RasterWriter::Xyz:
            return kXyzCellBytes;
        default:
            return static_cast<double>(std::max(source.outputChannelLayout().count, 1)) *
                   static_cast<double>(std::max<size_t>(elementSize(source.outputDataType()), 1));
    }
}

void RasterFileExporter::checkWriterLimits(const RasterPlan& plan, const RasterSource& source,
                                           const RasterFormatRow& row, std::uint64_t tw,
                                           std::uint64_t th) const {
    const std::string tiles = std::to_string(tw) + " x " + std::to_string(th);
    // Computed in long double, because the product of two 64-bit sides may not fit an integer.
    const long double cells = static_cast<long double>(tw) * static_cast<long double>(th);
    if (row.writer == RasterWriter::TiledTiff) {
        const std::uint64_t tx = static_cast<std::uint64_t>(std::max(tiffTileWidth, 1));
        const std::uint64_t ty = static_cast<std::uint64_t>(std::max(tiffTileHeight, 1));
        // Partial tiles at the right and bottom edges count in full: 1000 x 600 cells in tiles of
        // 256 make 4 x 3 = 12 entries.
        const long double table = static_cast<long double>((tw + tx - 1) / tx) *
                                  static_cast<long double>((th + ty - 1) / ty);
        if (table > static_cast<long double>(kMaxTiffTiles)) {
            refuseRasterPlan(plan, "a TIFF of " + tiles + " cells holds " + rasterPlanCount(table) +
                                       " tiles of " + std::to_string(tx) + " x " +
                                       std::to_string(ty) +
                                       ", whose table of places takes more memory than the " +
                                       std::to_string(kMaxTiffTiles) + " one file may list");
        }
        // Without compression a file's size is known: one past classic TIFF's 32-bit offsets
        // would fail only once gigabytes are written. Its reduced levels add a third, and each
        // tile eight bytes of its place and size.
        const long double fileBytes = (cells * plan.bytesPerCell + table * 8) * 4 / 3;
        // 30,000 x 30,000 cells of 4 bytes are 3.6 GB, and with a third more for the levels about
        // 4.8 GB, past the 4,294,967,296 bytes allowed. With compression the size is not known in
        // advance, so such a file is not refused here.
        if (!bigTiff && tiffCompression == internal::kTiffUncompressed &&
            fileBytes > kClassicTiffBytes) {
            refuseRasterPlan(plan, "a TIFF of " + tiles + " cells takes " +
                                       rasterPlanBytes(fileBytes) +
                                       " uncompressed with its reduced levels, more than the " +
                                       rasterPlanBytes(kClassicTiffBytes) +
                                       " a classic TIFF addresses (write it as BigTIFF)");
        }
        return;
    }
    // JPEG, PNG and the text formats take a file's block whole in memory.
    if (cells > static_cast<long double>(kMaxBlockPixels)) {
        // The memory is reckoned with the Image writer's cell size for every format, since a block
        // is held as binary channels even when its file is text.
        const long double held = cells * bytesPerCell(source, RasterWriter::Image);
        refuseRasterPlan(plan, "one file of " + tiles + " cells is read whole, " +
                                   rasterPlanBytes(held) + " of memory, more than the " +
                                   std::to_string(kMaxBlockPixels) +
                                   " cells a block may hold (export it in tiles)");
    }
    if (row.encoding == ImageFormat::JPEG && (tw > kMaxJpegSide || th > kMaxJpegSide)) {
        refuseRasterPlan(plan, "a JPEG holds at most " + std::to_string(kMaxJpegSide) +
                                   " cells a side, not " + tiles +
                                   " (export it in tiles, or as TIFF or PNG)");
    }
}

// Lists every file one tile may leave, the raster itself first: write relies on that when it
// subtracts one to count the side files. The conditions must mirror those in writeElevationFile
// and writeSidecars, because only listed names are claimed. An XYZ file out.xyz without options
// gives out.xyz, out.prj and out.xyz.aux.xml.
std::vector<std::string> RasterFileExporter::filesOf(const std::string& path,
                                                     bool elevation) const {
    const RasterFormatRow& row = checkedFormat(format);
    std::vector<std::string> files{path};
    const bool demText = row.writer == RasterWriter::AsciiGrid || row.writer == RasterWriter::Bil ||
                         row.writer == RasterWriter::Xyz;
    if (elevation && demText) {
        files.push_back(replaceFileExtension(path, ".prj"));
        if (row.writer == RasterWriter::Bil) {
            files.push_back(replaceFileExtension(path, ".hdr"));
        }
        if (row.writer == RasterWriter::Xyz) {
            // The suffix is added to the full name instead of replacing the extension, which is
            // where GDAL looks for its auxiliary file.
            files.push_back(path + ".aux.xml");
        }
    }
    // A KML overlay states its box in degrees of longitude and latitude, so it is listed only when
    // the export is in that system.
    if (writeKml && crs.authority() == "EPSG::4326") {
        files.push_back(replaceFileExtension(path, ".kml"));
    }
    if (writeWorld) {
        files.push_back(replaceFileExtension(path, row.worldFileExtension));
        if (row.writer == RasterWriter::Image) {
            files.push_back(replaceFileExtension(path, ".prj"));
            files.push_back(path + ".aux.xml");
        }
    }
    return files;
}

// Writes one tile and its side files. A TIFF goes its own way and reports to the watch block by
// block; the other formats read the tile into one block, encode it and report once at the end.
void RasterFileExporter::writeTile(const RasterSource& source, std::uint64_t width,
                                   std::uint64_t height, const vector2<double>& topLeft,
                                   const vector2<double>& bottomRight, int level,
                                   const std::string& path, StagedFileSet& set,
                                   const ProgressCallback& progress) {
    if (checkedFormat(format).writer == RasterWriter::TiledTiff) {
        writeTiledTiff(source, width, height, topLeft, bottomRight, level, path, set, progress);
        return;
    }
    if (width * height > kMaxBlockPixels) {  // checkWriterLimits refused it first
        throw std::logic_error("Raster too large for one file: " + path);
    }
    GeoImage block;
    source.readBlock(block, width, height, topLeft, bottomRight, crs, level);
    // Reading takes the first half of the tile's progress and writing the second, which is why the
    // adaptor below starts at 50.
    progress.setProgress(50);
    if (block.empty) {
        // The cells still count as done even though no file appears. Otherwise the watch would
        // keep waiting for units that never come.
        if (watch_ != nullptr) {  // a file of no data, which takes no bytes
            watch_->written(static_cast<long double>(width) * static_cast<long double>(height),
                            finishedBytes_);
        }
        return;
    }
    if (source.isElevation()) {
        ProgressAdaptor rest(progress, 50, 100);
        // Text is watched through its row progress, while images are watched through the stream in
        // writeImageFile. The temporary lives until the call returns, which is all the writer
        // needs.
        if (watch_ != nullptr) {
            writeElevationFile(
                block, path, set,
                WatchedRows(rest, *watch_,
                            static_cast<long double>(width) * static_cast<long double>(height)));
        } else {
            writeElevationFile(block, path, set, rest);
        }
    } else {
        writeImageFile(block, path, set);
    }
    writeSidecars(width, height, topLeft, bottomRight, path, set);
    if (watch_ != nullptr) {
        watch_->written(static_cast<long double>(width) * static_cast<long double>(height),
                        finishedBytes_);
    }
}

// Writes the full raster and then its reduced levels, each half as wide and high as the one
// before. A level is not averaged from the previous one here but read from the source again with
// larger cells, so only one block is in memory at a time.
void RasterFileExporter::writeTiledTiff(const RasterSource& source, std::uint64_t width,
                                        std::uint64_t height, const vector2<double>& topLeft,
                                        const vector2<double>& bottomRight, int level0,
                                        const std::string& path, StagedFileSet& set,
                                        const ProgressCallback& progress) {
    const int levels = tiffLevels(width, height);
    const double px = (bottomRight.x - topLeft.x) / static_cast<double>(width);
    const double py = (bottomRight.y - topLeft.y) / static_cast<double>(height);
    TiffWriter writer;
    // The system's reason where it refused a write, else libtiff's own.
    const auto failure = [&writer](const std::string& message) {
        // outputFailureMessage hands the text back unchanged when no system error was recorded.
        // Only then is the writer's own error added, so that the underlying reason is the one
        // shown.
        const std::string said = outputFailureMessage(message);
        return std::runtime_error(said == message && !writer.error().empty()
                                      ? message + " (" + writer.error() + ")"
                                      : said);
    };
    if (!writer.open(path, bigTiff)) {
        throw failure("Can't create file: " + path);
    }
    const ChannelLayout layout = source.outputChannelLayout();
    const ImageDataType type = source.outputDataType();
    bool allEmpty = true;
    double done = 0;
    // The full level always runs and decides whether there is any data. If it finds none, the
    // reduced levels are skipped.
    for (int k = 0; k < levels && (k == 0 || !allEmpty); ++k) {
        // Each level has about a quarter of the cells of the one before, so the shares run 0.75,
        // 0.1875, 0.046875 and add up to nearly 1.
        const double share = 0.75 * std::pow(0.25, k);
        ProgressAdaptor levelProgress(progress, 100 * done, 100 * (done + share));
        done += share;
        const std::uint64_t scale = std::uint64_t{1} << k;
        const std::uint64_t wk = (width + scale - 1) / scale, hk = (height + scale - 1) / scale;
        const double sx = px * static_cast<double>(scale), sy = py * static_cast<double>(scale);
        // Sides round up, so 1001 columns at half size become 501 cells covering 1002 of the
        // original ones. The corner is therefore computed from the level's own cells; using
        // bottomRight would squeeze them and shift the level against the full one.
        const vector2<double> corner{topLeft.x + static_cast<double>(wk) * sx,
                                     topLeft.y + static_cast<double>(hk) * sy};
        if (!writer.beginImage(static_cast<uint32_t>(wk), static_cast<uint32_t>(hk), layout,
                               type)) {
            throw failure("Can't write image: " + path);
        }
        // Each level is a separate image in the file, so its position, tile size and compression
        // are given anew after every beginImage and before the first block goes in.
        writer.setGeoreference(crs, topLeft, corner);
        writer.setTileSize(static_cast<uint32_t>(tiffTileWidth),
                           static_cast<uint32_t>(tiffTileHeight));
        writer.setCompression(tiffCompression);
        writer.setJpegQuality(jpegQuality);
        // Value 1 is TIFF's mark for a reduced-resolution copy of another image. Readers would
        // otherwise take the level for a separate page.
        if (k > 0) {
            writer.setSubfileType(1);
        }
        if (source.isElevation()) {
            writer.setNoDataValue(source.noDataValue());
        }
        // The range starts inverted, so the first real height replaces both ends.
        float minimum = std::numeric_limits<float>::max();
        float maximum = std::numeric_limits<float>::lowest();
        const std::uint64_t bx = (wk + kTiffBlock - 1) / kTiffBlock;
        const std::uint64_t by = (hk + kTiffBlock - 1) / kTiffBlock;
        // Each reduced level reads one source level further on, stopping at the last that exists:
        // starting at 2, the fourth pass would ask for 5 but takes 3 when the source has four
        // levels.
        const int readLevel = std::min(level0 + k, std::max(0, source.levelCount() - 1));
        // The full level's blocks with the watch's sample first (TIFF takes tiles in any order).
        const std::vector<size_t> order =
            sampledFirst(static_cast<size_t>(bx), static_cast<size_t>(by),
                         k == 0 && watch_ != nullptr ? watch_->sampleParts() : 0);
        for (std::uint64_t n = 0; n < bx * by; ++n) {
            // The order holds block numbers counted row by row. With three blocks to a row, number
            // 7 lies in column 1 of row 2.
            const std::uint64_t b = order[static_cast<size_t>(n)];
            const std::uint64_t x0 = (b % bx) * kTiffBlock, y0 = (b / bx) * kTiffBlock;
            const std::uint64_t w = std::min(wk - x0, kTiffBlock),
                                h = std::min(hk - y0, kTiffBlock);
            const vector2<double> first{topLeft.x + static_cast<double>(x0) * sx,
                                        topLeft.y + static_cast<double>(y0) * sy};
            const vector2<double> second{first.x + static_cast<double>(w) * sx,
                                         first.y + static_cast<double>(h) * sy};
            GeoImage block;
            source.readBlock(block, w, h, first, second, crs, readLevel);
            if (block.isElevation) {
                if (block.image.dataType != ImageDataType::F32 || block.image.channels != 1) {
                    throw std::runtime_error("Wrong data type");
                }
                const typed_image<float> values(block.image);
                for (size_t y = 0; y < values.height; ++y) {
                    for (size_t x = 0; x < values.width; ++x) {
                        const float v = values.at(x, y, 0);
                        // No-data cells would spoil the range, so they are left out. A NaN passes
                        // this test but changes nothing, because std::min and std::max keep their
                        // first argument when the comparison is false.
                        if (v != block.noDataValue) {
                            minimum = std::min(minimum, v);
                            maximum = std::max(maximum, v);
                        }
                    }
                }
            }
            // One block with data is enough to keep the file. Empty blocks are still written,
            // since their neighbours may hold something and the file needs all its tiles.
            allEmpty = allEmpty && block.empty;
            if (watch_ == nullptr) {
                if (!writer.writeRegion(static_cast<uint32_t>(x0), static_cast<uint32_t>(y0),
                                        block.image)) {
                    throw failure("Can't write image: " + path);
                }
            } else {
                internal::WatchedRegion counting;
                counting.before = finishedBytes_;
                // Only the full level counts cells and ends parts, in step with watchedParts and
                // watchedUnits. If the reduced levels did so too, the watch would see more done
                // than it was told to expect.
                counting.countsCells = counting.endsPart = k == 0;  // a block of the full level
                internal::writeWatchedRegion(
                    writer, static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), block.image,
                    static_cast<std::uint64_t>(std::max(tiffTileWidth, 1)),
                    static_cast<std::uint64_t>(std::max(tiffTileHeight, 1)), *watch_, counting,
                    failure, path,
                    ProgressAdaptor(
                        levelProgress,
                        100.0 * static_cast<double>(n) / static_cast<double>(bx * by),
                        100.0 * static_cast<double>(n + 1) / static_cast<double>(bx * by)));
            }
            ProgressAdaptor(levelProgress, 0, 100)
                .setProgress(100.0 * static_cast<double>(n + 1) / static_cast<double>(bx * by));
        }
        // The range is known only once all blocks of the level have been read. With no data at all
        // it would still hold its inverted starting values.
        if (!allEmpty && source.isElevation()) {
            writer.setValueRange(minimum, maximum);
        }
        levelProgress.setProgress(100);
    }
    if (allEmpty) {
        return;  // nothing to export: the writer's destructor drops its temporary, no file
    }
    finishedBytes_ += static_cast<long double>(writer.bytesWritten());
    // Closing hands the finished temporary to the set. It takes its final name only when write
    // commits everything.
    if (!writer.close(set)) {
        throw failure("Can't close image: " + path);
    }
    progress.setProgress(100);
    writeSidecars(width, height, topLeft, bottomRight, path, set);
}

// Encodes the block into a staged file. With a watch, the encoder writes through a stream that
// counts the bytes on top of those already finished and can stop it midway.
void RasterFileExporter::writeImageFile(const GeoImage& block, const std::string& path,
                                        StagedFileSet& set) {
    if (block.isElevation) {
        throw std::runtime_error("Wrong data type");
    }
    const ImageFormat imageFormat = checkedFormat(format).encoding;
    TagMap tags;
    // Only JPEG takes a quality; PNG is encoded without tags.
    if (imageFormat == ImageFormat::JPEG) {
        tags[2] = Variant(static_cast<std::int32_t>(jpegQuality));
    }
    std::streamoff encoded = 0;
    bool stopped = false;
    if (!set.stage(path, [&](std::ostream& out) {
            bool ok = false;
            if (watch_ != nullptr) {
                internal::WatchedStream watched(*out.rdbuf(), *watch_, finishedBytes_);
                std::ostream into(&watched);
                // The flush pushes the last buffered bytes through the watched buffer, so a late
                // failure or stop is noticed before the result is judged.
                ok = encodeBlock(block, into, imageFormat, tags) && into.flush().good();
                stopped = watched.stopped();
                if (!into.good()) {
                    out.setstate(std::ios::badbit);  // the file's own failure, with its reason
                }
            } else {
                ok = encodeBlock(block, out, imageFormat, tags);
            }
            encoded = out.tellp();
            return ok && !stopped;
        })) {
        // A stop by the watch is reported as its refusal, not as a failed write. This happens
        // after stage has returned, and watch_ is set here because stopped can become true only
        // while it is.
        if (stopped) {
            watch_->refuse();
        }
        throw std::runtime_error(outputFailureMessage("Can't save file: " + path));
    }
    // tellp gives -1 on a stream that has failed, so the position is kept from going below zero
    // before it is added.
    finishedBytes_ += static_cast<long double>(std::max<std::streamoff>(encoded, 0));
}

void RasterFileExporter::writeElevationFile(const GeoImage& block, const std::string& path,
                                            StagedFileSet& set, const ProgressCallback& progress) {
    if (!block.isElevation || block.image.dataType != ImageDataType::F32) {
        throw std::runtime_error("Wrong data type");
    }
    const typed_image<float> values(block.image);
    const RasterWriter writer = checkedFormat(format).writer;
    // Stays false when the format is none of the three below, so an unexpected writer ends in the
    // error and not in a missing file.
    bool written = false;
    if (writer == RasterWriter::AsciiGrid) {
        written = writeAsciiGrid(values, path, block.topLeft, block.bottomRight, progress,
                                 block.noDataValue, &set);
    } else if (writer == RasterWriter::Bil) {
        written = writeBil(values, path, block.topLeft, block.bottomRight, block.noDataValue, &set);
    } else if (writer == RasterWriter::Xyz) {
        written = writeXyz(values, path, block.topLeft, block.bottomRight, progress,
                           block.noDataValue, &set);
    }
    if (!written) {
        throw std::runtime_error(outputFailureMessage("Can't save file: " + path));
    }
    // The ESRI grid and BIL readers take their system from the .prj; XYZ text holds none, so it
    // gets GDAL's auxiliary file as well.
    const std::string prj = replaceFileExtension(path, ".prj");
    // The corners above and the system here come from the block, which describes what was actually
    // read, while writeSidecars works with the tile's own corners and the exporter's system.
    if (!writePrj(prj, block.crs, &set)) {
        throw std::runtime_error(outputFailureMessage("Can't save file: " + prj));
    }
    if (writer == RasterWriter::Xyz && !writeAuxSrs(path, block.crs, &set)) {
        throw std::runtime_error(outputFailureMessage("Can't save file: " + path + ".aux.xml"));
    }
}

// Shared by the TIFF path and the whole-block path, and called only after the raster is written,
// so a tile without data gets no side files.
void RasterFileExporter::writeSidecars(std::uint64_t width, std::uint64_t height,
                                       const vector2<double>& topLeft,
                                       const vector2<double>& bottomRight, const std::string& path,
                                       StagedFileSet& set) {
    if (writeKml && crs.authority() == "EPSG::4326") {
        const std::string kml = replaceFileExtension(path, ".kml");
        // The box is taken from the corners on the footing that rows run from north to south:
        // corners (10, 50) and (12, 48) give south 48, north 50, west 10 and east 12.
        if (!writeKmlOverlay(kml, fileName(path), bottomRight.y, topLeft.y, topLeft.x,
                             bottomRight.x, &set)) {
            throw std::runtime_error(outputFailureMessage("Can't save file: " + kml));
        }
    }
    if (writeWorld) {
        const RasterFormatRow& row = checkedFormat(format);
        const std::string world = replaceFileExtension(path, row.worldFileExtension);
        if (!writeWorldFile(world, topLeft, bottomRight, width, height, &set)) {
            throw std::runtime_error(outputFailureMessage("Can't save file: " + world));
        }
        // A world file places the image but names no system: the .prj beside it does for ESRI's
        // readers, GDAL's auxiliary file for GDAL's (a GeoTIFF carries its own).
        if (row.writer == RasterWriter::Image) {
            const std::string prj = replaceFileExtension(path, ".prj");
            if (!writePrj(prj, crs, &set)) {
                throw std::runtime_error(outputFailureMessage("Can't save file: " + prj));
            }
            if (!writeAuxSrs(path, crs, &set)) {
                throw std::runtime_error(
                    outputFailureMessage("Can't save file: " + path + ".aux.xml"));
            }
        }
    }
}

// The six lines are the cell width, two zero rotations, the cell height and the centre of the
// first cell. Corners (100, 200) and (110, 190) over 10 x 10 cells give 1, 0, 0, -1, 100.5 and
// 199.5. The height is negative because rows run downwards.
bool RasterFileExporter::writeWorldFile(const std::string& path, const vector2<double>& topLeft,
                                        const vector2<double>& bottomRight, std::uint64_t width,
                                        std::uint64_t height, StagedFileSet* set) {
    const auto body = [&](std::ostream& out) {
        // The classic locale keeps the decimal point a point and leaves out digit grouping, which
        // readers of the file would not parse.
        out.imbue(std::locale::classic());
        const double px = (bottomRight.x - topLeft.x) / static_cast<double>(width);
        const double py = (bottomRight.y - topLeft.y) / static_cast<double>(height);
        out.precision(10);
        out << px << "\n0.0\n0.0\n" << py << "\n";
        // Positions get more digits than cell sizes, since a projected coordinate can run into
        // millions and still need its small fraction to place the image.
        out.precision(16);
        // World files name the centre of the top left cell, not its outer corner, hence the half
        // cell added to each coordinate.
        out << topLeft.x + px / 2 << "\n" << topLeft.y + py / 2 << "\n";
        return out.good();
    };
    // With a set, the file waits for the common commit. Without one it is written on its own, so
    // the method also serves callers outside an export.
    return set ? set->stage(path, body) : writeFileStaged(path, body, false);
}

// The overlay refers to the image by bare file name, so the link resolves only while the .kml and
// the raster lie in the same folder.
bool RasterFileExporter::writeKmlOverlay(const std::string& path, const std::string& name,
                                         double south, double north, double west, double east,
                                         StagedFileSet* set) {
    // File names may hold characters such as & that would break the XML. The name is escaped once
    // and used for both the link and the title.
    const std::string href = xmlEscaped(name);
    const auto body = [&](std::ostream& out) {
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            << "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
            << "  <Document>\n"
            << "    <GroundOverlay>\n"
            << "      <Icon>\n"
            << "        <href>" << href << "</href>\n"
            << "      </Icon>\n"
            << "      <LatLonBox>\n"
            << "        <north>" << toString(north) << "</north>\n"
            << "        <south>" << toString(south) << "</south>\n"
            << "        <east>" << toString(east) << "</east>\n"
            << "        <west>" << toString(west) << "</west>\n"
            << "      </LatLonBox>\n"
            << "      <name>" << href << "</name>\n"
            << "      <drawOrder>1</drawOrder>\n"
            << "    </GroundOverlay>\n"
            << "  </Document>\n"
            << "</kml>\n";
        return out.good();
    };
    return set ? set->stage(path, body) : writeFileStaged(path, body, false);
}

}  // namespace orb
