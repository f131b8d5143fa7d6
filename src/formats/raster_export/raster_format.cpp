// The one table of the raster export formats (raster_format.h). Adding a format is its writer
// plus one row here.

#include "formats/raster_export/raster_format.h"

#include "foundation/file_utils.h"

namespace orb {

namespace {

// In code order.
// clang-format off
constexpr RasterFormatRow kRasterFormatRows[] = {
    {RasterFormatTiff, "tif", {".tif", ".tiff"}, "TIFF/GeoTIFF (*.tif)",
     "GeoTIFF Elevation Data (*.tif)", RasterWriter::TiledTiff, ImageFormat::TIFF, ".tfw"},
    {RasterFormatJpeg, "jpg", {".jpg", ".jpeg"}, "JPEG (*.jpg)", nullptr,
     RasterWriter::Image, ImageFormat::JPEG, ".jgw"},
    {RasterFormatPng, "png", {".png", nullptr}, "PNG (*.png)", nullptr,
     RasterWriter::Image, ImageFormat::PNG, ".pgw"},
    {RasterFormatKmzTiles, "", {nullptr, nullptr}, nullptr, nullptr,
     RasterWriter::None, ImageFormat::None, ""},
    {RasterFormatAsciiGrid, "asc", {".asc", nullptr}, nullptr, "Arc/Info ASCII Grid (*.asc)",
     RasterWriter::AsciiGrid, ImageFormat::None, ".acw"},
    {RasterFormatBil, "bil", {".bil", nullptr}, nullptr, "BIL (*.bil)",
     RasterWriter::Bil, ImageFormat::None, ".blw"},
    {RasterFormatXyz, "xyz", {".xyz", nullptr}, nullptr, "XYZ (*.xyz)",
     RasterWriter::Xyz, ImageFormat::None, ".xzw"},
};
// clang-format on

}  // namespace

// The span views the static table, so it and references to its rows stay valid for the whole run.
std::span<const RasterFormatRow> rasterFormats() {
    return kRasterFormatRows;
}

// A linear scan that returns the address of the table's own row, so the caller must not free it,
// and it equals the address of the same element in rasterFormats(). Code 4 has a row too, so a
// non-null result does not yet mean that a file can be written.
const RasterFormatRow* rasterFormatRow(int code) {
    for (const RasterFormatRow& row : kRasterFormatRows) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

int rasterFormatFromPath(const std::string& path, RasterKind kind) {
    const std::string ext = fileExtensionLower(path);
    if (ext.empty()) {
        return 0;
    }
    for (const RasterFormatRow& row : kRasterFormatRows) {
        if (!row.holds(kind)) {
            continue;
        }
        for (const char* known : row.extensions) {
            // Unused extension slots are null, and comparing a std::string with a null pointer is
            // undefined, so the null test must come first.
            if (known != nullptr && ext == known) {
                return row.code;
            }
        }
    }
    return 0;
}

// The names are built from the path alone, without looking at the disk, so a listed file need not
// exist. For "dem.bil" as a BIL the list is dem.bil.aux.xml, dem.bil.ovr, dem.bil.msk and dem.stx.
std::vector<std::string> gdalSideFiles(const std::string& path, int format) {
    std::vector<std::string> files{path + ".aux.xml", path + ".ovr", path + ".msk"};
    // The .stx name takes the place of the extension, while the other three are appended after it.
    if (format == RasterFormatBil) {
        files.push_back(replaceFileExtension(path, ".stx"));
    }
    return files;
}

}  // namespace orb
