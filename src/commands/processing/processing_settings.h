#pragma once

// Processing defaults in the settings: the processing dialogs start from the values chosen last
// time, and a few parameters no dialog shows are tuned only in the settings store. The settings
// of the processing commands are declared here, once each (settings/setting.h), with one loader
// and one saver per task a dialog edits.
//
// Conventions. A loader reads each key with the field's current value as fallback, so an absent
// key changes nothing (except kProjectKeepDepthMaps, whose fallback is always false); the
// declared defaults are the fresh tasks' values. No range check: the task checks its parameters
// when it runs; a stored value that is no number of the field's type keeps the field. Truth
// values are written as 0 and 1; the "switch" keys (kDepthOptimizeRange, kOpenclSelfCheck) are on
// exactly when they hold a non-zero integer; the device mask is unsigned; face counts and
// decimation targets keep all 64 bits. Each saver writes only the keys its dialog shows, in its
// table's order.
//
// Debug mode is declared here, below the export and import commands and the dialogs that read it.
//
// The OpenCL settings of the process (the device mask and the idle cores) are the task
// library's (tasks/processing_devices.h); the dense-cloud loader and saver read and write them
// with the task. openclSelfCheck is the self-check switch of GPU matching.
//
// Threads: the interface thread (or the main thread), with the application object made.
// Fails: never; the store's write status is not looked at.

#include <QSettings>

#include <atomic>

#include "settings/setting.h"

namespace orb {

namespace setting {

// Photo matching (loadMatchPhotosSettings). The accuracy, the point limit and the preselection
// mode are shared with the chunk alignment command, whose own matching keys follow below.
inline constexpr IntSetting kMatchDownscale{"main/match_downscale", 1};
inline constexpr IntSetting kMatchTrees{"main/match_trees", 8};
inline constexpr IntSetting kMatchNeighbours{"main/match_neighbours", 64};
inline constexpr IntSetting kMatchPointLimit{"main/match_point_limit", 40000};
// Also the thinning command's limit, which a fresh command reads with its own 1000 as fallback.
inline constexpr IntSetting kMatchTiepointLimit{"main/match_tiepoint_limit", 4000};
// 0 none, 1 generic, 2 reference, 3 reference neighbours.
inline constexpr IntSetting kMatchSelectPairs{"main/match_select_pairs", 0};
inline constexpr IntSetting kMatchSelectNeighbors{"main/match_select_neighbors", 48};
inline constexpr FlagSetting kMatchFilterMatches{"main/match_filter_matches", true};
inline constexpr FlagSetting kMatchFilterMask{"main/match_filter_mask", false};
// The chunk alignment's own matching (CommandAlignChunks).
inline constexpr FloatTextSetting kMatchBlobThreshold{"main/match_blob_threshold", 0.03f};
inline constexpr IntSetting kMatchNtrees{"main/match_ntrees", 0};
inline constexpr IntSetting kMatchNeighbourChecks{"main/match_neighbour_checks", 200};

// Camera alignment (loadAlignCamerasSettings).
inline constexpr FlagSetting kAlignAdaptiveFitting{"main/align_adaptive_fitting", true};
inline constexpr IntSetting kAlignHierarchicalThreshold{"main/align_hierarchical_thresh", 128};

// Dense cloud (loadBuildDenseCloudSettings); the OpenCL keys fall back on the process's values.
inline constexpr IntSetting kDepthDownscale{"main/depth_downscale", 4};
inline constexpr IntSetting kDepthFilterMode{"main/depth_filter_mode", 2};
inline constexpr IntSetting kDepthPointThreshold{"main/depth_point_threshold", 100};
inline constexpr IntSetting kDepthImageCacheSize{"main/depth_image_cache_size", 0};
inline constexpr SwitchSetting kDepthOptimizeRange{"main/depth_optimize_range", true};
inline constexpr IntSetting kOpenclCoresInactive{"main/opencl_cores_inactive", 0};
inline constexpr UIntSetting kOpenclMask{"main/opencl_mask", 0};
inline constexpr SwitchSetting kOpenclSelfCheck{"main/opencl_self_check", false};
// Keep the depth maps in the project (edited in the preferences).
inline constexpr FlagSetting kProjectKeepDepthMaps{"main/project_keep_depth_maps", false};

// Model (loadBuildModelSettings): the source as its code in kModelSourceCodes.
inline constexpr IntSetting kMeshSurfaceType{"main/mesh_surface_type", 0};
inline constexpr IntSetting kMeshSourceData{"main/mesh_source_data", 1};
inline constexpr IntSetting kMeshInterpolation{"main/mesh_interpolation", 1};
inline constexpr IntSetting kMeshFaceCountMode{"main/mesh_face_count_mode", 2};
inline constexpr CountSetting kMeshFaceCountCustom{"main/mesh_face_count_custom", 200000};
inline constexpr FloatSetting kMeshSharpness{"main/mesh_sharpness", 4.0f};
inline constexpr CountSetting kMeshDecimateTarget{"main/mesh_decimate_target", 200000};

// UV mapping and texture (loadBuildUVSettings, loadBuildTextureSettings). The hole-filling
// switch is kept under "interpolation", as it always was.
inline constexpr IntSetting kTextureMappingMode{"main/texture_mapping_mode", 1};
inline constexpr IntSetting kTextureCount{"main/texture_count", 1};
inline constexpr FloatSetting kTextureOrthophotoThreshold{"main/texture_orthophoto_thresh", 0.5f};
inline constexpr CountSetting kTextureDecimateTarget{"main/texture_decimate_target", 50000};
inline constexpr IntSetting kTextureBlendingMode{"main/texture_blending_mode", 3};
inline constexpr IntSetting kTextureSize{"main/texture_size", 4096};
inline constexpr FlagSetting kTextureColorCorrection{"main/texture_color_correction", false};
inline constexpr FlagSetting kTextureFillHoles{"main/texture_interpolation", true};

// Network distribution of the steps that can be split over several nodes (edited in the
// preferences, never written by the commands).
inline constexpr FlagSetting kParallelMatchPhotos{"main/network/parallel_match_photos", false};
inline constexpr FlagSetting kParallelAlignCameras{"main/network/parallel_align_cameras", false};
inline constexpr FlagSetting kParallelBuildDenseCloud{"main/network/parallel_build_dense_cloud",
                                                      false};
inline constexpr FlagSetting kParallelBuildTiledModel{"main/network/parallel_build_tiled_model",
                                                      false};
inline constexpr FlagSetting kParallelBuildDem{"main/network/parallel_build_dem", false};
inline constexpr FlagSetting kParallelBuildOrthomosaic{"main/network/parallel_build_orthomosaic",
                                                       false};

// The other processing commands, each read before its dialog and written after it where the
// dialog shows the value.
inline constexpr IntSetting kOrthoHoleFillingDepth{"main/ortho_hole_filling_depth", 6};
inline constexpr RealSetting kTilesFaceSize{"main/tiles/face_size", 250.0};
inline constexpr IntSetting kTilesTileSize{"main/tiles/tile_size", 256};
inline constexpr IntSetting kCloseHolesLevel{"main/close_holes_level", 30};
inline constexpr IntSetting kSmoothPasses{"main/smooth_passes", 3};
inline constexpr IntSetting kDenseCloudAssignClass{"main/dense_cloud_assign_class", 0};
inline constexpr FloatTextSetting kDenseClassifyCellSize{"main/dense_classify_cell_size", 50.0f};
inline constexpr FloatTextSetting kDenseClassifyMaxAngle{"main/dense_classify_max_angle", 15.0f};
inline constexpr FloatTextSetting kDenseClassifyMaxDistance{"main/dense_classify_max_distance",
                                                            1.0f};
// Points by colour: the colour word (red bits 0-7), the channel bits and the tolerance (read as
// any number, truncated); by masks: the softness, kept as text.
inline constexpr IntSetting kDenseSelectColor{"main/dense_select_color", 0};
inline constexpr IntSetting kDenseSelectChannels{"main/dense_select_channels", 7};
inline constexpr IntSetting kDenseSelectTolerance{"main/dense_select_tolerance", 10};
inline constexpr FloatTextSetting kDenseSelectSoftness{"main/dense_select_softness", 4.0f};
// Coded targets: the type, the tolerance, light targets on a dark ground, and the low codes (no
// dialog shows it; only read).
inline constexpr IntSetting kTargetType{"main/targets/target_type", 3};
inline constexpr IntSetting kTargetTolerance{"main/targets/target_tolerance", 50};
inline constexpr FlagSetting kTargetInverted{"main/targets/target_inverted", false};
inline constexpr FlagSetting kTargetExtended{"main/targets/target_extended", false};
// The file name template of undistorted photos; a fresh command falls back on its path's.
inline constexpr TextSetting kUndistortTemplate{"main/undistort/export_template",
                                                "{filename}.{fileext}"};
// Batch processing: save the project after each step, and the compression of those saves.
inline constexpr FlagSetting kBatchSaveProject{"main/batch_save_project", true};
inline constexpr IntSetting kOrzCompression{"main/orz_compression", 6};
// Saving projects: the deflate level and photo paths kept absolute (edited in the preferences).
inline constexpr IntSetting kProjectCompression{"main/project_compression", 6};
inline constexpr FlagSetting kProjectAbsolutePaths{"main/project_absolute_paths", false};
// Debug mode: a few choices meant for development are offered (BAL files in the camera export's
// and import's file dialogs, the camera optimisation's debug controls). No dialog edits it.
inline constexpr FlagSetting kDebugMode{"main/debug_mode", false};

}  // namespace setting

class TaskMatchPhotos;
class TaskAlignCameras;
class TaskBuildDenseCloud;
class TaskBuildModel;
class TaskBuildUV;
class TaskBuildTexture;
class TaskTriangulatePoints;
class TaskDecimateModel;

// The self-check switch of the GPU matching path; off at start.
extern std::atomic<bool> openclSelfCheck;

void loadMatchPhotosSettings(QSettings& settings, TaskMatchPhotos& task);
void saveMatchPhotosSettings(QSettings& settings, const TaskMatchPhotos& task);
void loadAlignCamerasSettings(QSettings& settings, TaskAlignCameras& task);
void saveAlignCamerasSettings(QSettings& settings, const TaskAlignCameras& task);
void loadBuildDenseCloudSettings(QSettings& settings, TaskBuildDenseCloud& task);
void saveBuildDenseCloudSettings(QSettings& settings, const TaskBuildDenseCloud& task);
void loadBuildModelSettings(QSettings& settings, TaskBuildModel& task);
void saveBuildModelSettings(QSettings& settings, const TaskBuildModel& task);
void loadBuildUVSettings(QSettings& settings, TaskBuildUV& task);
void saveBuildUVSettings(QSettings& settings, const TaskBuildUV& task);
void loadBuildTextureSettings(QSettings& settings, TaskBuildTexture& task);
void saveBuildTextureSettings(QSettings& settings, const TaskBuildTexture& task);
// Tie-point triangulation keeps nothing in the settings: both do nothing.
void loadBuildPointsSettings(QSettings& settings, TaskTriangulatePoints& task);
void saveBuildPointsSettings(QSettings& settings, const TaskTriangulatePoints& task);
void loadDecimateModelSettings(QSettings& settings, TaskDecimateModel& task);
void saveDecimateModelSettings(QSettings& settings, const TaskDecimateModel& task);

}  // namespace orb
