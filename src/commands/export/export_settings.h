#pragma once

// The settings of the export commands: each command reads its options before its dialog (with
// the task's current values as fallbacks, so the declared defaults are the fresh tasks') and
// writes back what the dialog showed once it is accepted. Truth values are written as 0 and 1;
// no-data values are kept as text with 6 significant digits.
//
// A model format keeps its options in a group of its own, named by the format
// (CommandExportModel::formatGroup: "main/ply/save_normals"): those are families, whose readers
// pass the fallback the model at hand calls for.
//
// Threads and failures: as settings/setting.h.

#include "foundation/product_title.h"
#include "settings/setting.h"

namespace orb::setting {

// Export Model: the last format (a mesh format number), camera labels without their file
// extensions (edited in the preferences), and each format's options.
inline constexpr IntSetting kFormatModel{"main/format_model", 1};
inline constexpr FlagSetting kStripCameraExt{"main/strip_camera_ext", false};
inline constexpr FlagSettingFamily kModelSaveNormals{"main/%1/save_normals"};
inline constexpr FlagSettingFamily kModelSaveColors{"main/%1/save_colors"};
inline constexpr FlagSettingFamily kModelSaveUv{"main/%1/save_uv"};
inline constexpr FlagSettingFamily kModelSaveTexture{"main/%1/save_texture"};
inline constexpr FlagSettingFamily kModelSaveCameras{"main/%1/save_cameras"};
inline constexpr FlagSettingFamily kModelSaveComment{"main/%1/save_comment"};
inline constexpr FlagSettingFamily kModelSaveUdim{"main/%1/save_udim"};
inline constexpr TextSettingFamily kModelComment{"main/%1/comment"};

// Export Points: the last format (a PointsFormat number) and the options of the formats that
// offer them.
inline constexpr IntSetting kFormatPoints{"main/format_points", 1};
inline constexpr FlagSetting kPointsExportNormals{"main/points/export_normals", true};
inline constexpr FlagSetting kPointsExportColors{"main/points/export_colors", true};
inline constexpr FlagSetting kPointsExportComment{"main/points/export_comment", true};
// The comment of the point formats that carry one, until the user writes another (a model
// format's comment falls back to the same note).
inline constexpr TextSetting kPointsComment{"main/points/comment", kGeneratedByProduct};

// Export Orthomosaic's image options, shared with Export Orthophotos (the two side files).
inline constexpr FlagSetting kOrthomosaicWriteKml{"main/orthomosaic/write_kml", false};
inline constexpr FlagSetting kOrthomosaicWriteWorld{"main/orthomosaic/write_world", false};
inline constexpr FlagSetting kOrthomosaicWriteTiles{"main/orthomosaic/write_tiles", false};
inline constexpr IntSetting kOrthomosaicTileWidth{"main/orthomosaic/tile_width", 1024};
inline constexpr IntSetting kOrthomosaicTileHeight{"main/orthomosaic/tile_height", 1024};
// The tile sizes of the tiled orthomosaic exports: KMZ, World Wind, and the map tiles shared by
// MBTiles, the XYZ tiles and the web publishing of an orthomosaic.
inline constexpr IntSetting kOrthoKmzTileSize{"main/ortho_kmz_tile_size", 512};
inline constexpr IntSetting kOrthoWwTileSize{"main/ortho_ww_tile_size", 512};
inline constexpr IntSetting kOrthoXyzTileSize{"main/ortho_xyz_tile_size", 256};
// The section depth of both KMZ super-overlays (only read).
inline constexpr IntSetting kKmzSectionDepth{"main/kmz_section_depth", 5};

// Export DEM's raster files.
inline constexpr FlagSetting kElevationWriteKml{"main/elevation/write_kml", false};
inline constexpr FlagSetting kElevationWriteWorld{"main/elevation/write_world", false};
inline constexpr FlagSetting kElevationWriteTiles{"main/elevation/write_tiles", false};
inline constexpr IntSetting kElevationTileWidth{"main/elevation/tile_width", 1024};
inline constexpr IntSetting kElevationTileHeight{"main/elevation/tile_height", 1024};
inline constexpr FloatTextSetting kElevationNodataValue{"main/elevation/nodata_value", -32767.0f};
// Export DEM KMZ: the no-data value, the raster format of the tile images (only read) and the
// tile size.
inline constexpr FloatTextSetting kDemNodataValue{"main/dem_nodata_value", -32767.0f};
inline constexpr IntSetting kDemKmzFormat{"main/dem_kmz_format", 1};
inline constexpr IntSetting kDemKmzTileSize{"main/dem_kmz_tile_size", 256};

// Export Tiled Model: the last format, and the mesh format of a tile archive's tiles.
inline constexpr IntSetting kFormatTiledModel{"main/format_tiled_model", 1};
inline constexpr IntSetting kFormatTiledModelMesh{"main/format_tiled_model_mesh", 5};

// Export Cameras: the last format (TaskExportCameras::Format).
inline constexpr IntSetting kFormatExportCameras{"main/format_export_cameras", 0};

// Export Matches.
inline constexpr IntSetting kMatchesExportFormat{"main/matches_export_format", 0};
inline constexpr IntSetting kMatchesExportPrecision{"main/matches_export_precision", 3};
inline constexpr FlagSetting kMatchesExportPoints{"main/matches_export_points", true};
inline constexpr FlagSetting kMatchesExportMarkers{"main/matches_export_markers", false};
inline constexpr FlagSetting kMatchesExportLabels{"main/matches_export_labels", false};
inline constexpr FlagSetting kBingoExportGeoin{"main/bingo_export_geoin", true};
inline constexpr FlagSetting kBingoExportGps{"main/bingo_export_gps", false};

// The file name templates of the exports of one file per camera or station; a command falls
// back on the file name part of its task's path.
inline constexpr TextSetting kDepthExportDiffuse{"main/depth/export_diffuse",
                                                 "{filename}_diffuse.png"};
inline constexpr TextSetting kDepthExportDepth{"main/depth/export_depth", "{filename}_depth.png"};
inline constexpr TextSetting kDepthExportNormals{"main/depth/export_normals",
                                                 "{filename}_normals.png"};
inline constexpr TextSetting kOrthophotosTemplate{"main/orthophotos/export_template",
                                                  "{filename}.tif"};
inline constexpr TextSetting kPanoramaTemplate{"main/panorama/export_template",
                                               "{group}-{frame}.jpg"};

}  // namespace orb::setting
