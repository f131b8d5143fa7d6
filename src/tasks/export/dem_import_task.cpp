#include "tasks/export/dem_import_task.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "dem/elevation.h"
#include "dem/elevation_tiles.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/product_folders.h"
#include "formats/raster/geotiff_reader.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/input_files.h"
#include "foundation/log.h"
#include "foundation/utf8.h"
#include "tasks/editing_tasks.h"
#include "tasks/export/internal/export_support.h"
#include "tasks/output_paths.h"

namespace orb {

namespace {

const char* const kReadError = "Can't read elevation data";

template <class T>
void convertRows(const Image& block, typed_image<float>& out) {
    for (std::size_t y = 0; y < block.height; ++y) {
        const auto* row = reinterpret_cast<const T*>(static_cast<const unsigned char*>(block.data) +
                                                     y * block.stride);
        float* target = out.row(y);
        for (std::size_t x = 0; x < block.width; ++x) {
            target[x] = static_cast<float>(row[x]);
        }
    }
}

// "Can't read elevation data: <raster> (<why>)".
std::runtime_error readError(const std::string& raster, const std::string& why) {
    return std::runtime_error(std::string(kReadError) + ": " + raster + " (" + why + ")");
}

// The block's one channel as floats. Fails: "Can't read elevation data" for a type that is no
// number (the two 8-byte tags without a typed image).
typed_image<float> blockAsFloats(const Image& block, const std::string& raster) {
    typed_image<float> out(block.width, block.height, 1);
    switch (block.dataType) {
        case ImageDataType::S8:
            convertRows<std::int8_t>(block, out);
            break;
        case ImageDataType::U8:
            convertRows<std::uint8_t>(block, out);
            break;
        case ImageDataType::S16:
            convertRows<std::int16_t>(block, out);
            break;
        case ImageDataType::U16:
            convertRows<std::uint16_t>(block, out);
            break;
        case ImageDataType::S32:
            convertRows<std::int32_t>(block, out);
            break;
        case ImageDataType::U32:
            convertRows<std::uint32_t>(block, out);
            break;
        case ImageDataType::F32:
            convertRows<float>(block, out);
            break;
        case ImageDataType::F64:
            convertRows<double>(block, out);
            break;
        default:
            throw readError(raster, "its samples are not numbers a DEM holds");
    }
    if (!out.data) {
        throw readError(raster, "no memory for a block of its heights");
    }
    return out;
}

// What the values of the file mean: no-data, and the range outside which a value is no-data.
struct ValueRule {
    float nodata = Elevation::kDefaultNoData;
    bool hasRange = false;
    bool clamp = false;
    float min = 0;
    float max = 0;
};

ValueRule valueRule(const TiffReader& reader) {
    ValueRule rule;
    if (!reader.noData.empty() && !TiffRegionReader::parseNoData(reader.noData, rule.nodata)) {
        logErr() << "DEM no-data text \"" << reader.noData << "\" is not a number; using "
                 << rule.nodata << std::endl;
    }
    if (reader.maxSampleValue > reader.minSampleValue) {
        rule.hasRange = true;
        rule.min = static_cast<float>(reader.minSampleValue);
        rule.max = static_cast<float>(reader.maxSampleValue);
        // A file that marks its gaps has no need of its range to do it.
        rule.clamp = reader.noData.empty();
    }
    return rule;
}

// Applies the rule to the block in place and widens [low, high] by the values kept.
void screenValues(typed_image<float>& block, const ValueRule& rule, float& low, float& high) {
    for (std::size_t y = 0; y < block.height; ++y) {
        float* row = block.row(y);
        for (std::size_t x = 0; x < block.width; ++x) {
            float& f = row[x];
            if (f == rule.nodata) {
                continue;
            }
            if (rule.clamp && (f < rule.min || f > rule.max)) {
                f = rule.nodata;
                continue;
            }
            if (!std::isnan(f)) {
                high = std::max(high, f);
                low = std::min(low, f);
            }
        }
    }
}

}  // namespace

void TaskImportDem::visitParams(ParamVisitor& v) {
    v.integer("format", format, std::numeric_limits<std::int32_t>::min(),
              std::numeric_limits<std::int32_t>::max());
    visitSinglePath(v, "path", path);
    internal::visitCoordinateSystem(v, "coordinates", coordinates);
}

bool TaskImportDem::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk != nullptr;
}

void TaskImportDem::loadDem(const std::string& raster, const std::string& archive,
                            const ProgressCallback& progress,
                            const CoordinateSystem& chunkSystem) const {
    TiffReader reader;
    const auto cannotOpen = [&raster](const std::string& why) {
        return std::runtime_error("Can't open DEM: " + raster + " (" + why + ")");
    };
    // A FIFO would block the open, a device never end.
    if (const std::string refused = unreadableFileReason(raster); !refused.empty()) {
        throw cannotOpen(refused);
    }
    if (!reader.open(raster)) {
        throw cannotOpen(!reader.georeferenceError.empty()
                             ? reader.georeferenceError
                             : "not a TIFF file, or one whose first image cannot be read");
    }
    const std::uint64_t width = reader.width;
    const std::uint64_t height = reader.height;
    if (!reader.georeferenced) {
        throw cannotOpen("the raster has no georeference: no pixel size and tie point");
    }
    if (width == 0 || height == 0 || width * height > kMaxCells) {
        throw cannotOpen(std::to_string(width) + " x " + std::to_string(height) +
                         " cells; at most " + std::to_string(kMaxCells) + " are imported");
    }
    const ValueRule rule = valueRule(reader);
    // A file without GeoKeys reads as the local system: that is no statement of its own. What it
    // lacks comes from the task, else from a chunk in local coordinates, which is what a DEM
    // exported from such a chunk holds.
    CoordinateSystem crs = reader.coordinateSystem;
    if (!crs.isValid() || reader.geoKeys.empty()) {
        crs = coordinates.isValid()   ? coordinates
              : chunkSystem.isLocal() ? chunkSystem
                                      : CoordinateSystem();
    }
    if (!crs.isValid()) {
        throw std::runtime_error("Invalid coordinate system: " + raster +
                                 " (the raster names no coordinate system; only a chunk in local "
                                 "coordinates takes such a raster as its own, and this chunk is "
                                 "in " +
                                 chunkSystem.name() + ")");
    }

    Elevation dem;
    dem.setCoordinateSystem(crs);
    dem.setSize(width, height);
    dem.setTileSize(kTileSize, kTileSize);
    dem.setLevelCount(kLevelCount);
    dem.setExtent({reader.topLeft[0], reader.topLeft[1]},
                  {reader.bottomRight[0], reader.bottomRight[1]});
    dem.setNodataValue(rule.nodata);
    if (rule.hasRange) {
        dem.setRange(rule.min, rule.max);
    }
    logOut() << "Loading DEM: " << width << "x" << height << ", " << crs.name() << std::endl;

    const std::string folder = directoryName(archive);
    const std::uint64_t columns = (width + kTileSize - 1) / kTileSize;
    const std::uint64_t rows = (height + kTileSize - 1) / kTileSize;
    for (std::uint64_t c = 0; c < columns; ++c) {
        for (std::uint64_t r = 0; r < rows; ++r) {
            dem.addTile(
                {c, r, folder + "/tile-" + std::to_string(c) + "-" + std::to_string(r) + ".tif"});
        }
    }
    // Blocks are read row of blocks by row of blocks, so that a striped file is decoded once;
    // the records stay in column order.
    float high = -FLT_MAX;
    float low = FLT_MAX;
    const std::size_t n = dem.tiles().size();
    std::size_t done = 0;
    for (std::uint64_t r = 0; r < rows; ++r) {
        for (std::uint64_t c = 0; c < columns; ++c) {
            const Elevation::Tile& tile = dem.tiles()[c * rows + r];
            const std::uint64_t x0 = c * kTileSize;
            const std::uint64_t y0 = r * kTileSize;
            const auto w =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(width - x0, kTileSize));
            const auto h =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(height - y0, kTileSize));
            if (reader.channelCount != 1) {
                throw readError(raster,
                                std::to_string(reader.channelCount) + " channels; a DEM has one");
            }
            Image block;
            if (!reader.readRegion(static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                                   w, h, block) ||
                block.channels != 1) {
                throw readError(raster, "the block of cells from column " + std::to_string(x0) +
                                            ", row " + std::to_string(y0) +
                                            " cannot be read: the file is damaged or truncated");
            }
            typed_image<float> values = blockAsFloats(block, raster);
            block = Image();  // one block in memory at a time
            screenValues(values, rule, low, high);
            writeTilePyramid(tile.path, dem, tile.x, tile.y, values, false);
            ++done;
            progress.setProgress(static_cast<double>(done) * 100.0 / static_cast<double>(n));
        }
    }
    if (high > low) {
        dem.setRange(low, high);
    }
    if (!dem.writeArchive(archive, ProgressCallback())) {
        throw std::runtime_error("Can't save elevation: " + archive);
    }
    progress.setProgress(100);
}

std::vector<std::string> TaskImportDem::frameInputs(const std::shared_ptr<Frame>&) const {
    if (path.empty()) {
        return {};
    }
    return {confinedOutputPath(path, "path")};
}

void TaskImportDem::applyToFrame(const std::shared_ptr<Frame>& frame,
                                 const ProgressCallback& progress) {
    validateParams();
    if (!frame) {
        throw null_frame();
    }
    // An input named by a map from outside stays inside the network root.
    const std::string raster = confinedOutputPath(path, "path");
    const std::string framePath = frame->path();
    if (framePath.empty()) {
        logOut() << "Please save project in ORX format before processing" << std::endl;
        throw std::runtime_error("Empty frame path");
    }
    // A folder of its own, held against a save running meanwhile: the frame's DEM keeps its files
    // until the new one is installed.
    const ProductFolderHold product(utf8::absolutePath("elevation", framePath, 0));
    const std::string& folder = product.folder();
    if (folder.empty()) {
        throw std::runtime_error("Empty folder path");
    }
    const std::string archive = folder + "/elevation.zip";
    auto dem = std::make_shared<Elevation>(archive);
    try {
        progress.setStatus("Loading DEM...");
        loadDem(raster, archive, progress, frame->frameBase()->crs());
        if (!dem->load(ProgressCallback())) {
            throw std::runtime_error("Can't load elevation model: " + archive);
        }
    } catch (...) {
        (void)removeDirectoryTree(folder);  // what cannot be removed is reported by it
        throw;
    }
    frame->setElevation(dem);
}

}  // namespace orb
