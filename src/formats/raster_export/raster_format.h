#pragma once

// The raster export formats: one table of the codes the DEM and orthomosaic exports carry (the
// tasks' "raster_format", hence batch files, network records and the commands' settings), each
// with the name scripts give it, the file extensions that name it, the save dialogs' filter for
// an image raster (an orthomosaic) and for an elevation model, the writer of RasterFileExporter
// that writes its files, the image encoding of its files and KMZ tiles, and its world file's
// extension. Tasks, commands and the Python module read it; the codes are persistent: add,
// never renumber.
//
// clang-format off
//  code name  extensions     image filter           elevation filter                 writer
//  1    "tif" ".tif" ".tiff" "TIFF/GeoTIFF (*.tif)" "GeoTIFF Elevation Data (*.tif)" TiledTiff
//  2    "jpg" ".jpg" ".jpeg" "JPEG (*.jpg)"         -                                Image
//  3    "png" ".png"         "PNG (*.png)"          -                                Image
//  4    -     -              -                      -                                None
//  5    "asc" ".asc"         -                      "Arc/Info ASCII Grid (*.asc)"    AsciiGrid
//  6    "bil" ".bil"         -                      "BIL (*.bil)"                    Bil
//  7    "xyz" ".xyz"         -                      "XYZ (*.xyz)"                    Xyz
// clang-format on
//
// Code 4 is JPEG or PNG chosen per tile (full tiles JPEG, the others PNG), which only the tile
// pyramids write; a single image under it takes the encoding its path names.
//
// Conventions. A format holds images when it has an image filter and elevation when it has an
// elevation filter; a save dialog for one kind offers that kind's filters in code order. Every
// extension of a format names it wherever a path decides the format (".tiff" as ".tif", ".jpeg"
// as ".jpg"), compared without letter case; the filters and the files the writers name
// themselves (tiles of a KMZ) take the first.
//
// Threads: stateless (a constant table).

#include <array>
#include <span>
#include <string>
#include <vector>

#include "image/core/image_format.h"

namespace orb {

// The raster format codes of the export tasks.
enum RasterFileFormat : int {
    RasterFormatTiff = 1,
    RasterFormatJpeg = 2,
    RasterFormatPng = 3,
    RasterFormatKmzTiles = 4,  // no file writer
    RasterFormatAsciiGrid = 5,
    RasterFormatBil = 6,
    RasterFormatXyz = 7,
};

// What a raster holds: the colours of an orthomosaic or the heights of a DEM.
enum class RasterKind { Image, Elevation };

// The writer of RasterFileExporter that writes a format's files.
enum class RasterWriter {
    None,       // no single file (code 4)
    TiledTiff,  // TiffWriter: tiled, with reduced-resolution images, GeoTIFF tags
    Image,      // one image encoded as `encoding`
    AsciiGrid,  // dem_text_formats.h: writeAsciiGrid
    Bil,        // writeBil
    Xyz,        // writeXyz
};

struct RasterFormatRow {
    RasterFileFormat code;
    const char* name;                       // the scripts' name; "" for none
    std::array<const char*, 2> extensions;  // lower case with the dot, the first written; null
    const char* imageFilter;                // save dialogs' filter for an image; null: holds none
    const char* elevationFilter;            // the same for an elevation model
    RasterWriter writer;
    ImageFormat encoding;            // the codec of an image file or a KMZ tile; None: no image
    const char* worldFileExtension;  // the world file beside a file ("" none)

    // The filter for a raster of `kind`; null when the format cannot hold one.
    const char* filter(RasterKind kind) const {
        return kind == RasterKind::Image ? imageFilter : elevationFilter;
    }
    bool holds(RasterKind kind) const { return filter(kind) != nullptr; }
};

// Every format, in code order.
std::span<const RasterFormatRow> rasterFormats();
// The row of `code`; null for a code not in the table.
const RasterFormatRow* rasterFormatRow(int code);
// The code of the format for a raster of `kind` whose extensions hold the extension of `path`
// (fileExtensionLower: from the last "." of the file name); 0 for no extension, one no format
// has, or one of a format that cannot hold `kind` ("dem.png" gives 0 for an elevation model).
int rasterFormatFromPath(const std::string& path, RasterKind kind);

// The files GDAL keeps beside a raster at `path` and reads as that raster's own, which GDAL's
// drivers delete when they create a file over it: its auxiliary metadata with the statistics
// `gdalinfo -stats` computes ("<path>.aux.xml"), its external overviews ("<path>.ovr") and mask
// ("<path>.msk"), and for a BIL (`format` RasterFormatBil) the EHdr driver's statistics ("<path
// without its extension>.stx"). An export that replaces the raster removes them as it commits
// (StagedFileSet::supersede), or GDAL would go on showing the old raster's range, overviews and
// mask for the new one. `format` 0 for a raster outside the table (MBTiles, an orthophoto).
std::vector<std::string> gdalSideFiles(const std::string& path, int format = 0);

}  // namespace orb
