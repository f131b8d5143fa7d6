#include "formats/raster_export/orthophoto_exporter.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <stdexcept>

#include "crs/raster_plan_watch.h"
#include "formats/raster/geotiff_writer.h"
#include "formats/raster_export/dem_text_formats.h"
#include "formats/raster_export/geo_image.h"
#include "formats/raster_export/internal/encoded_floor.h"
#include "formats/raster_export/internal/raster_grid.h"
#include "formats/raster_export/internal/watched_writes.h"
#include "formats/raster_export/raster_file_exporter.h"
#include "formats/raster_export/raster_format.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/output_file.h"
#include "foundation/output_path_guard.h"
#include "foundation/staged_file.h"

namespace orb {

namespace {

// The world file extension by image format; "" drops the extension (formats without a custom).
const char* orthophotoWorldExtension(ImageFormat format) {
    switch (format) {
        case ImageFormat::TIFF:
            return ".tfw";
        case ImageFormat::JPEG:
            return ".jgw";
        case ImageFormat::PNG:
            return ".pgw";
        default:
            return "";
    }
}

// Six lines, all with 16 significant digits: pixel width, 0, 0, pixel height, centre of the
// first pixel.
bool writeOrthophotoWorldFile(const std::string& path, const vector2<double>& topLeft,
                              const vector2<double>& bottomRight, std::uint64_t width,
                              std::uint64_t height, StagedFileSet& set) {
    return set.stage(path, [&](std::ostream& out) {
        out.imbue(std::locale::classic());
        out.precision(16);
        const double px = (bottomRight.x - topLeft.x) / static_cast<double>(width);
        const double py = (bottomRight.y - topLeft.y) / static_cast<double>(height);
        out << px << "\n" << 0.0 << "\n" << 0.0 << "\n" << py << "\n";
        out << topLeft.x + px / 2 << "\n" << topLeft.y + py / 2 << "\n";
        return out.good();
    });
}

}  // namespace

OrthophotoSet::~OrthophotoSet() = default;

std::string confinedFileName(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7f) {
            c = '_';
        }
    }
    if (out.empty() || out == "." || out == "..") {
        out = "_" + out;
    }
    return out;
}

OrthophotoExporter::OrthophotoExporter() {
    if (!crs.init("EPSG::4326")) {
        crs = CoordinateSystem();
    }
}

SourceWindow OrthophotoExporter::gridWindow(const std::array<double, 4>& box, std::uint64_t width,
                                            std::uint64_t height, const vector2<double>& topLeft,
                                            const vector2<double>& bottomRight) {
    const auto u = [&](double x) {
        return (x - topLeft.x) * static_cast<double>(width) / (bottomRight.x - topLeft.x);
    };
    const auto v = [&](double y) {
        return (y - topLeft.y) * static_cast<double>(height) / (bottomRight.y - topLeft.y);
    };
    // A footprint edge within rounding of a pixel edge lies on it: truncation would otherwise
    // add a column or row of nothing before the photo.
    const auto snap = [](double p) {
        const double whole = std::round(p);
        return std::abs(p - whole) < 1e-6 ? whole : p;
    };
    const double u0 = snap(u(box[0])), u1 = snap(u(box[2]));
    const double v0 = snap(v(box[1])), v1 = snap(v(box[3]));
    if (!std::isfinite(u0) || !std::isfinite(u1) || !std::isfinite(v0) || !std::isfinite(v1)) {
        return {};  // std::min and std::max would drop a NaN silently
    }
    return clipWindow(std::min(u0, u1), std::min(v0, v1), std::max(u0, u1), std::max(v0, v1), width,
                      height, 1);
}

std::string orthophotoPath(const OrthophotoSet& photos, const std::string& pathTemplate,
                           std::int32_t cameraKey, int number) {
    // Outputs lie in the template's folder; only its file-name part is expanded per photo.
    const std::string pattern = fileName(pathTemplate);
    const std::string folder = pathTemplate.substr(0, pathTemplate.size() - pattern.size());
    return folder + confinedFileName(photos.expandName(pattern, cameraKey, number));
}

std::vector<OrthophotoExporter::PlannedPhoto> OrthophotoExporter::plan(
    const RasterSource& source, const OrthophotoSet& photos, const std::set<std::int32_t>& cameras,
    const std::string& pathTemplate) const {
    const internal::RasterGrid grid =
        internal::rasterGrid(region, resolutionX, resolutionY, crs, northUp);
    std::vector<PlannedPhoto> planned;
    const std::vector<OrthophotoRecord> records = photos.records();
    const bool sameSystem = source.crs() == crs;
    for (size_t i = 0; i < records.size(); ++i) {
        const OrthophotoRecord& r = records[i];
        if (cameras.count(r.cameraKey) == 0 ||
            source.isBlockEmpty(r.corner1, r.corner2, source.crs())) {
            continue;  // not chosen, or no data under its footprint
        }
        std::array<double, 4> box = {
            std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
            std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
        for (const vector2<double>& p : {r.corner1, vector2<double>{r.corner2.x, r.corner1.y},
                                         vector2<double>{r.corner1.x, r.corner2.y}, r.corner2}) {
            // The same system is not carried through the datum: a footprint on whole pixels
            // stays on them instead of truncating to the pixel before.
            const vector2<double> q =
                sameSystem ? p : CoordinateSystem::transform2d(p, source.crs(), crs);
            box = {std::min(box[0], q.x), std::min(box[1], q.y), std::max(box[2], q.x),
                   std::max(box[3], q.y)};
        }
        const SourceWindow window =
            gridWindow(box, grid.width, grid.height, grid.topLeft, grid.bottomRight);
        if (window.width() == 0 || window.height() == 0) {
            continue;  // the photo lies wholly outside the region
        }
        // {filenum} counts the photos written, from 0 without gaps.
        const int number = static_cast<int>(planned.size());
        planned.push_back({static_cast<int>(i), r.cameraKey,
                           photoPath ? photoPath(r.cameraKey, number)
                                     : orthophotoPath(photos, pathTemplate, r.cameraKey, number),
                           window});
    }
    return planned;
}

void OrthophotoExporter::write(const RasterSource& source, const OrthophotoSet& photos,
                               const std::set<std::int32_t>& cameras,
                               const std::string& pathTemplate, const ProgressCallback& progress) {
    const std::string pattern = fileName(pathTemplate);
    const std::string folder = pathTemplate.substr(0, pathTemplate.size() - pattern.size());
    const RasterPlan grid0 =
        internal::regionPlan(pathTemplate, crs, region, resolutionX, resolutionY, folder);
    // The cells and the ground first: what they count is known only once they are distances.
    checkRasterPlan(grid0, std::nullopt);
    const internal::RasterGrid grid =
        internal::rasterGrid(region, resolutionX, resolutionY, crs, northUp);
    const std::uint64_t width = grid.width;
    const std::uint64_t height = grid.height;
    const vector2<double> topLeft = grid.topLeft;
    const vector2<double> bottomRight = grid.bottomRight;

    // Every output is named and checked before anything is written: none may land on a photo of
    // the project or on another output (two photos of one name from two folders).
    const std::vector<PlannedPhoto> planned = plan(source, photos, cameras, pathTemplate);
    logOut() << "exporting " << planned.size() << " images" << std::endl;
    if (planned.empty()) {
        progress.setProgress(100);
        return;
    }
    checkPlan(source, planned, grid0, width, height);
    OutputPathGuard guard(photos.guardedPaths());
    for (const PlannedPhoto& photo : planned) {
        for (const std::string& output : outputFiles(photo.path)) {
            std::string other;
            switch (guard.claim(output, other)) {
                case OutputPathGuard::Clash::Input:
                    throw std::runtime_error("Output would overwrite the photo " + other + ": " +
                                             output);
                case OutputPathGuard::Clash::Project:
                    throw std::runtime_error("Output would overwrite the project's own files (" +
                                             other + "): " + output);
                case OutputPathGuard::Clash::Output:
                    throw std::runtime_error("Two orthophotos would be written to " + output);
                case OutputPathGuard::Clash::None:
                    break;
            }
        }
    }
    const int level = source.levelFor(width, height, topLeft, bottomRight, crs);
    const std::shared_ptr<OrthophotoReader> reader = photos.createReader();
    if (!reader) {
        throw std::runtime_error("Null reader");
    }
    if (beforeWriting) {
        beforeWriting();
    }
    // Every file of every orthophoto goes in place together, once all are written: an export
    // that fails or is refused part-way leaves the earlier set as it was, never half replaced.
    std::vector<std::string> claimed;
    for (const PlannedPhoto& photo : planned) {
        const std::vector<std::string> files = outputFiles(photo.path);
        claimed.insert(claimed.end(), files.begin(), files.end());
    }
    StagedFileSet set;
    if (!set.claim(claimed)) {
        throw std::runtime_error("Can't export tile: " + pathTemplate + " (" + set.error() + ")");
    }

    // Compressed photos are watched as they are written (crs/raster_plan_watch.h): a sample of
    // them spread over the set first, the rest judged by it.
    std::optional<RasterPlanWatch> watch;
    if (compressed() && freeSpace) {
        long double cells = 0;
        for (const PlannedPhoto& photo : planned) {
            cells += static_cast<long double>(photo.window.width()) *
                     static_cast<long double>(photo.window.height());
        }
        watch.emplace(checkedPlan_, planned.size(), cells, freeSpace);
    }
    // Borrowed by the writers of each photo, which hand it their steps within the photo.
    watch_ = watch ? &*watch : nullptr;
    setBytes_ = 0;
    struct Unwatch {
        RasterPlanWatch*& watch;
        ~Unwatch() { watch = nullptr; }
    } unwatch{watch_};
    const std::vector<size_t> order =
        sampledFirst(1, planned.size(), watch ? watch->sampleParts() : 0);
    const double n = static_cast<double>(planned.size());
    for (size_t k = 0; k < order.size(); ++k) {
        const size_t i = order[k];
        ProgressAdaptor part(progress, 100.0 * static_cast<double>(k) / n,
                             100.0 * static_cast<double>(k + 1) / n);
        const SourceWindow& window = planned[i].window;
        const double px = (bottomRight.x - topLeft.x) / static_cast<double>(width);
        const double py = (bottomRight.y - topLeft.y) / static_cast<double>(height);
        const vector2<double> first{topLeft.x + static_cast<double>(window.x0) * px,
                                    topLeft.y + static_cast<double>(window.y0) * py};
        const vector2<double> second{first.x + static_cast<double>(window.width()) * px,
                                     first.y + static_cast<double>(window.height()) * py};
        photoBytes_ = 0;
        if (!writeOrthophoto(source, *reader, planned[i].photo, window.width(), window.height(),
                             first, second, level, planned[i].path, set, part)) {
            // The system's reason where a write of this photo's files gave one (a file size
            // limit the disk's free space does not show).
            throw std::runtime_error("Can't export tile: " + planned[i].path +
                                     lastOutputFailureReason());
        }
        if (watch) {
            watch->writtenMore(static_cast<long double>(window.width()) *
                                   static_cast<long double>(window.height()),
                               photoBytes_);
        }
        setBytes_ += photoBytes_;
        part.setProgress(100);
    }
    // GDAL's statistics of the orthophotos replaced go with them, and so does a world file this
    // export does not write, which would place the new photo by the old grid.
    const std::vector<std::string> written = set.destinations();
    const std::string worldExtension = orthophotoWorldExtension(format);
    for (const PlannedPhoto& photo : planned) {
        if (std::find(written.begin(), written.end(), photo.path) != written.end()) {
            set.supersede(gdalSideFiles(photo.path));
            const std::string world = replaceFileExtension(photo.path, worldExtension);
            if (!writeWorld && !worldExtension.empty() && world != photo.path) {
                set.supersede({world});
            }
        }
    }
    if (!set.commit()) {
        throw std::runtime_error("Can't export tile: " + pathTemplate + " (" + set.error() + ")");
    }
    progress.setProgress(100);
}

void OrthophotoExporter::checkPlan(const RasterSource& source,
                                   const std::vector<PlannedPhoto>& planned, RasterPlan plan,
                                   std::uint64_t width, std::uint64_t height) {
    const ChannelLayout layout = source.outputChannelLayout();
    const double cellBytes =
        static_cast<double>(std::max(layout.count, 1)) *
        static_cast<double>(std::max<size_t>(elementSize(source.outputDataType()), 1));
    long double bytes = 0;
    for (const PlannedPhoto& photo : planned) {
        RasterPlan one;
        one.what = photo.path;
        one.width = photo.window.width();
        one.height = photo.window.height();
        const long double cells =
            static_cast<long double>(one.width) * static_cast<long double>(one.height);
        // Each level of an orthophoto is read whole, in every format.
        if (cells > static_cast<long double>(RasterFileExporter::kMaxBlockPixels)) {
            refuseRasterPlan(one, "one file of " + std::to_string(one.width) + " x " +
                                      std::to_string(one.height) + " cells is read whole, " +
                                      rasterPlanBytes(cells * cellBytes) +
                                      " of memory, more than the " +
                                      std::to_string(RasterFileExporter::kMaxBlockPixels) +
                                      " cells a block may hold (choose larger cells)");
        }
        if (format == ImageFormat::JPEG && (one.width > RasterFileExporter::kMaxJpegSide ||
                                            one.height > RasterFileExporter::kMaxJpegSide)) {
            refuseRasterPlan(one, "a JPEG holds at most " +
                                      std::to_string(RasterFileExporter::kMaxJpegSide) +
                                      " cells a side (choose larger cells, or TIFF or PNG)");
        }
        bytes += leastPhotoBytes(layout, one.width, one.height, cellBytes);
    }
    plan.width = width;
    plan.height = height;
    // The whole new set is staged beside the earlier one before any of it replaces a file: all
    // of it counts against what is free now, while the old files still stand.
    plan.bytes = static_cast<double>(bytes);
    // BMP and PNM at their size; the others compressed, at the least their cells can take.
    if (compressed()) {
        plan.counted = RasterPlanBytes::LeastCompressed;
    }
    checkRasterPlan(plan, freeSpace ? freeSpace(plan.folder) : std::nullopt);
    checkedPlan_ = plan;
}

bool OrthophotoExporter::compressed() const {
    return format != ImageFormat::BMP && format != ImageFormat::PNM &&
           !(format == ImageFormat::TIFF && tiffCompression == internal::kTiffUncompressed);
}

long double OrthophotoExporter::leastPhotoBytes(const ChannelLayout& layout, std::uint64_t width,
                                                std::uint64_t height, double cellBytes) const {
    const int channels = std::max(layout.count, 1);
    switch (format) {
        case ImageFormat::TIFF:
            return internal::leastTiffBytes(width, height,
                                            static_cast<std::uint64_t>(std::max(tiffTileWidth, 1)),
                                            static_cast<std::uint64_t>(std::max(tiffTileHeight, 1)),
                                            cellBytes, channels, tiffCompression, bigTiff);
        case ImageFormat::JPEG:
            return internal::leastJpegBytes(width, height,
                                            layout.valid(layout.R) >= 0 &&
                                                layout.valid(layout.G) >= 0 &&
                                                layout.valid(layout.B) >= 0);
        case ImageFormat::PNG:
            return internal::leastPngBytes(width, height, cellBytes);
        case ImageFormat::EXR:
            // Deflated (its zip), each channel a byte at the least whatever type it takes.
            return static_cast<long double>(width) * static_cast<long double>(height) * channels /
                   internal::kDeflateMostRatio;
        default:
            return static_cast<long double>(width) * static_cast<long double>(height) * cellBytes;
    }
}

std::vector<std::string> OrthophotoExporter::outputFiles(const std::string& path) const {
    std::vector<std::string> files{path};
    if (writeKml && crs.authority() == "EPSG::4326") {
        files.push_back(replaceFileExtension(path, ".kml"));
    }
    if (writeWorld) {
        const std::string world = replaceFileExtension(path, orthophotoWorldExtension(format));
        if (world != path) {  // refused when written
            files.push_back(world);
        }
    }
    return files;
}

bool OrthophotoExporter::writeOrthophoto(const RasterSource& source, OrthophotoReader& reader,
                                         int photo, std::uint64_t width, std::uint64_t height,
                                         const vector2<double>& topLeft,
                                         const vector2<double>& bottomRight, int level,
                                         const std::string& path, StagedFileSet& set,
                                         const ProgressCallback& progress) {
    // Each orthophoto level is read whole: checkPlan bounded it as the file exporter bounds one
    // block.
    if (height == 0 || width > RasterFileExporter::kMaxBlockPixels / height) {
        throw std::logic_error("Raster too large for one file: " + path);
    }
    clearOutputFailure();  // what failed before is no failure of this orthophoto
    // The image is staged before its sidecars, so that the set's commit renames it after them.
    if (format == ImageFormat::TIFF) {
        return writeTiledTiff(source, reader, photo, width, height, topLeft, bottomRight, level,
                              path, set, progress);
    }
    GeoImage block;
    source.readOrthophotoBlock(block, reader, photo, width, height, topLeft, bottomRight, crs,
                               level);
    if (block.empty) {
        return true;
    }
    return writeEncoded(block, path, set) &&
           writeSidecars(width, height, topLeft, bottomRight, path, set);
}

bool OrthophotoExporter::writeTiledTiff(const RasterSource& source, OrthophotoReader& reader,
                                        int photo, std::uint64_t width, std::uint64_t height,
                                        const vector2<double>& topLeft,
                                        const vector2<double>& bottomRight, int level0,
                                        const std::string& path, StagedFileSet& set,
                                        const ProgressCallback& progress) {
    clearOutputFailure();  // what failed before is no failure of this file
    int levels = 1;
    while (static_cast<std::uint64_t>(tiffTileWidth) << (levels - 1) < width ||
           static_cast<std::uint64_t>(tiffTileHeight) << (levels - 1) < height) {
        ++levels;
    }
    const double px = (bottomRight.x - topLeft.x) / static_cast<double>(width);
    const double py = (bottomRight.y - topLeft.y) / static_cast<double>(height);
    TiffWriter writer;
    const auto failure = [](const std::string& message) {
        return std::runtime_error(outputFailureMessage(message));
    };
    double done = 0;
    for (int k = 0; k < levels; ++k) {
        const double share = 0.75 * std::pow(0.25, k);
        ProgressAdaptor levelProgress(progress, 100 * done, 100 * (done + share));
        const std::uint64_t scale = std::uint64_t{1} << k;
        const std::uint64_t wk = (width + scale - 1) / scale, hk = (height + scale - 1) / scale;
        const vector2<double> corner{topLeft.x + static_cast<double>(wk) * px * scale,
                                     topLeft.y + static_cast<double>(hk) * py * scale};
        GeoImage block;
        source.readOrthophotoBlock(block, reader, photo, wk, hk, topLeft, corner, crs,
                                   std::min(level0 + k, std::max(0, source.levelCount() - 1)));
        if (k == 0) {
            if (block.empty) {
                return true;  // nothing of the photo under the grid: no file
            }
            if (!writer.open(path, bigTiff)) {
                throw std::runtime_error(outputFailureMessage("Can't create file: " + path));
            }
        }
        ChannelLayout layout;
        layout.count = block.image.channels;
        layout.R = layout.valid(block.image.R);
        layout.G = layout.valid(block.image.G);
        layout.B = layout.valid(block.image.B);
        layout.A = layout.valid(block.image.A);
        layout.I = layout.valid(block.image.I);
        layout.Z = layout.valid(block.image.Z);
        if (!writer.beginImage(static_cast<uint32_t>(wk), static_cast<uint32_t>(hk), layout,
                               block.image.dataType)) {
            throw std::runtime_error(outputFailureMessage("Can't write image: " + path));
        }
        writer.setGeoreference(crs, topLeft, corner);
        writer.setTileSize(static_cast<uint32_t>(tiffTileWidth),
                           static_cast<uint32_t>(tiffTileHeight));
        writer.setCompression(tiffCompression);
        writer.setJpegQuality(jpegQuality);
        if (k > 0) {
            writer.setSubfileType(1);
        }
        if (watch_ != nullptr) {
            // The photo is one part of the set: its full level's cells count within it, its
            // reduced levels judge the reserve, and write ends the part once the file is closed.
            internal::WatchedRegion counting;
            counting.before = setBytes_;
            counting.countsCells = k == 0;
            counting.unitsBefore =
                k == 0 ? 0 : static_cast<long double>(width) * static_cast<long double>(height);
            internal::writeWatchedRegion(writer, 0, 0, block.image,
                                         static_cast<std::uint64_t>(std::max(tiffTileWidth, 1)),
                                         static_cast<std::uint64_t>(std::max(tiffTileHeight, 1)),
                                         *watch_, counting, failure, path, levelProgress);
        } else if (!writer.writeRegion(0, 0, block.image)) {
            throw failure("Can't write image: " + path);
        }
        done += share;
        levelProgress.setProgress(100);
    }
    photoBytes_ = static_cast<long double>(writer.bytesWritten());
    if (!writer.close(set)) {
        throw std::runtime_error(outputFailureMessage("Can't close image: " + path));
    }
    progress.setProgress(100);
    return writeSidecars(width, height, topLeft, bottomRight, path, set);
}

bool OrthophotoExporter::writeEncoded(const GeoImage& block, const std::string& path,
                                      StagedFileSet& set) {
    TagMap tags;
    if (format == ImageFormat::JPEG) {
        tags[2] = Variant(static_cast<std::int32_t>(jpegQuality));
    }
    bool stopped = false;
    const bool staged = set.stage(path, [&](std::ostream& out) {
        bool ok = false;
        if (watch_ != nullptr) {
            // Judged every step of the encoder's stream: one photo can take more than the disk
            // keeps free.
            internal::WatchedStream watched(*out.rdbuf(), *watch_, setBytes_);
            std::ostream into(&watched);
            ok = encodeBlock(block, into, format, tags) && into.flush().good();
            stopped = watched.stopped();
            if (!into.good()) {
                out.setstate(std::ios::badbit);  // the file's own failure, with its reason
            }
        } else {
            ok = encodeBlock(block, out, format, tags);
        }
        photoBytes_ = static_cast<long double>(std::max<std::streamoff>(out.tellp(), 0));
        return ok && !stopped;
    });
    if (!staged && stopped) {
        watch_->refuse();
    }
    return staged;
}

bool OrthophotoExporter::writeSidecars(std::uint64_t width, std::uint64_t height,
                                       const vector2<double>& topLeft,
                                       const vector2<double>& bottomRight, const std::string& path,
                                       StagedFileSet& set) {
    if (writeKml && crs.authority() == "EPSG::4326") {
        const std::string kml = replaceFileExtension(path, ".kml");
        if (!RasterFileExporter::writeKmlOverlay(kml, fileName(path), bottomRight.y, topLeft.y,
                                                 topLeft.x, bottomRight.x, &set)) {
            throw std::runtime_error(outputFailureMessage("Can't save file: " + kml));
        }
    }
    if (writeWorld) {
        const std::string world = replaceFileExtension(path, orthophotoWorldExtension(format));
        if (world == path ||
            !writeOrthophotoWorldFile(world, topLeft, bottomRight, width, height, set)) {
            throw std::runtime_error(outputFailureMessage("Can't save file: " + world));
        }
    }
    return true;
}

}  // namespace orb
