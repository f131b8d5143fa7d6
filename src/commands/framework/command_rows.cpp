// The command rows (command_rows.h says how to read them).

#include "commands/framework/command_rows.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "commands/framework/abstract_command.h"
#include "commands/framework/command_types.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "tasks/task.h"

namespace orb {

namespace {

using P = TreePreset;
// Short spelling of the one target that rows name outright, on aligning and merging chunks, batch
// processing and running a script. Every other row leaves the field out and takes the default that
// the row type gives it, so changing that default would change all those rows at once.
constexpr CommandTarget kDocument = CommandTarget::Document;

// Grouped as the interface shows them: the workflow and the chunk's Process menu, the chunk's
// and the cameras' own commands, the tools, the imports, the exports, publishing and the
// document's jobs. Within a menu run the order here is the order shown.
std::vector<CommandRow> makeRows() {
    // Fields are named in their declaration order, which C++ requires of designated initializers,
    // and a field left out keeps its default. The order of rows carries meaning too: lookups
    // return the first match, and commandRowsAt lists a menu run in this order. Type numbers must
    // stay unique, since findCommandRow indexes by them, and zero is one in use
    // (CommandAlignCameras). Job names may repeat: SelectDensePoints stands in two rows, of which
    // the color one sets firstByName. Every row needs a className, because the lookup by class
    // compares it without a null check.
    return {
        // --- Workflow ---
        {.type = 2,
         .className = "CommandAlignPhotos",
         .jobName = "AlignPhotos",
         .batchTitle = "Align Photos",
         .tasks = {"MatchPhotos", "AlignCameras"},
         .factory = true,
         .batchOrder = 10,
         .action = "actionAlignPhotos",
         .label = "&Align Photos...",
         .tip = "Align photos",
         .menu = "menuWorkflow#build",
         .tree = {{.menu = "chunk#process",
                   .set = "ChunkActions",
                   .tip = "Align cameras",
                   .translation = "ChunkActions"}},
         .dialog = "AlignPhotosDialog",
         .python = "Chunk.matchPhotos Chunk.alignCameras"},
        {.type = 54,
         .className = "CommandOptimizeCameras",
         .jobName = "OptimizeCameras",
         .batchTitle = "Optimize Alignment",
         .tasks = {"OptimizeCameras"},
         .factory = true,
         .batchOrder = 20,
         .action = "actionOptimizeCameras",
         .label = "Optimize Cameras...",
         .tip = "Optimize camera parameters and point coordinates",
         .icon = "optimize",
         .menu = "menuTools#cameras",
         .tree = {{.menu = "chunk#process",
                   .set = "ChunkActions",
                   .tip = "Optimize camera alignment",
                   .translation = "ChunkActions"}},
         .dialog = "OptimizeCamerasDialog",
         .python = "Chunk.optimizeCameras"},
        {.type = 9,
         .className = "CommandBuildDenseCloud",
         .jobName = "BuildDenseCloud",
         .batchTitle = "Build Dense Cloud",
         .tasks = {"BuildDenseCloud"},
         .factory = true,
         .batchOrder = 30,
         .action = "actionBuildDenseCloud",
         .label = "Build &Dense Cloud...",
         .tip = "Build dense point cloud",
         .menu = "menuWorkflow#build",
         .tree = {{.menu = "chunk#process", .set = "ChunkActions", .translation = "ChunkActions"}},
         .dialog = "BuildDenseCloudDialog",
         .python = "Chunk.buildDenseCloud"},
        {.type = 10,
         .className = "CommandBuildModel",
         .jobName = "BuildModel",
         .batchTitle = "Build Mesh",
         .tasks = {"BuildModel"},
         .factory = true,
         .batchOrder = 40,
         .action = "actionBuildModel",
         .label = "Build &Mesh...",
         .tip = "Build polygonal model",
         .menu = "menuWorkflow#build",
         .tree = {{.menu = "chunk#process", .set = "ChunkActions", .translation = "ChunkActions"}},
         .dialog = "BuildModelDialog",
         .python = "Chunk.buildModel"},
        {.type = 13,
         .className = "CommandBuildTexture",
         .jobName = "BuildTexture",
         .batchTitle = "Build Texture",
         .tasks = {"BuildTexture"},
         .factory = true,
         .batchOrder = 50,
         .action = "actionBuildTexture",
         .label = "Build &Texture...",
         .tip = "Generate texture atlas",
         .menu = "menuWorkflow#build",
         .tree = {{.menu = "chunk#process", .set = "ChunkActions", .translation = "ChunkActions"}},
         .dialog = "BuildTextureDialog",
         .python = "Chunk.buildUV Chunk.buildTexture"},
        {.type = 14,
         .className = "CommandBuildTiledModel",
         .jobName = "BuildTiledModel",
         .batchTitle = "Build Tiled Model",
         .tasks = {"BuildTiledModel"},
         .factory = true,
         .batchOrder = 60,
         .action = "actionBuildTiledModel",
         .label = "Build Tiled Model...",
         .tip = "Generate tiled model",
         .menu = "menuWorkflow#build",
         .tree = {{.menu = "chunk#process", .set = "ChunkActions", .translation = "ChunkActions"}},
         .dialog = "BuildTiledModelDialog",
         .python = "Chunk.buildTiledModel"},
        {.type = 8,
         .className = "CommandBuildDem",
         .jobName = "BuildDem",
         .batchTitle = "Build DEM",
         .tasks = {"BuildDem"},
         .factory = true,
         .batchOrder = 70,
         .action = "actionBuildDem",
         .label = "Build DEM...",
         .tip = "Build digital elevation model",
         .menu = "menuWorkflow#build",
         .tree = {{.menu = "chunk#process", .set = "ChunkActions", .translation = "ChunkActions"}},
         .dialog = "BuildDemDialog",
         .python = "Chunk.buildDem"},
        {.type = 11,
         .className = "CommandBuildOrthomosaic",
         .jobName = "BuildOrthomosaic",
         .batchTitle = "Build Orthomosaic",
         .tasks = {"BuildOrthomosaic"},
         .factory = true,
         .batchOrder = 80,
         .action = "actionBuildOrthomosaic",
         .label = "Build Orthomosaic...",
         .tip = "Build orthomosaic",
         .menu = "menuWorkflow#build",
         .tree = {{.menu = "chunk#process", .set = "ChunkActions", .translation = "ChunkActions"}},
         .dialog = "BuildOrthomosaicDialog",
         .python = "Chunk.buildOrthomosaic"},
        {.type = 74,
         .className = "CommandUpdateOrthomosaic",
         .jobName = "UpdateOrthomosaic",
         .batchTitle = "Update Orthomosaic",
         .tasks = {"UpdateOrthomosaic"},
         .factory = true,
         .action = "actionUpdateOrthomosaic",
         .label = "Update Orthomosaic",
         .tip = "Merge edits into orthomosaic",
         .icon = "update",
         .tree = {{.menu = "orthomosaic#update",
                   .set = "OrthomosaicActions",
                   .tip = "Apply all edits to orthomosaic"}}},
        {.type = 61,
         .className = "CommandResetOrthomosaic",
         .jobName = "ResetOrthomosaic",
         .batchTitle = "Reset Orthomosaic",
         .tasks = {"ResetOrthomosaic"},
         .tree = {{.menu = "orthomosaic#reset",
                   .set = "OrthomosaicActions",
                   .text = "Reset Orthomosaic",
                   .tip = "Reset all edits to orthomosaic"}}},
        {.type = 1,
         .className = "CommandAlignChunks",
         .jobName = "AlignChunks",
         .batchTitle = "Align Chunks",
         .tasks = {"AlignChunks"},
         .factory = true,
         .batchOrder = 300,
         .action = "actionAlignChunks",
         .label = "Align Chunks...",
         .tip = "Align chunks",
         .menu = "menuWorkflow#chunks",
         .target = kDocument,
         .dialog = "AlignChunksDialog",
         .python = "Document.alignChunks"},
        {.type = 53,
         .className = "CommandMergeChunks",
         .jobName = "MergeChunks",
         .batchTitle = "Merge Chunks",
         .tasks = {"MergeChunks"},
         .factory = true,
         .batchOrder = 310,
         .action = "actionMergeChunks",
         .label = "Merge Chunks...",
         .tip = "Merge chunks",
         .menu = "menuWorkflow#chunks",
         .target = kDocument,
         .dialog = "MergeChunksDialog",
         .python = "Document.mergeChunks"},
        {.className = "CommandBatchProcess",
         .action = "actionBatchProcess",
         .label = "&Batch Process...",
         .tip = "Batch process",
         .menu = "menuWorkflow#batch",
         .target = kDocument,
         .dialog = "BatchProcessDialog"},

        // --- The chunk and its cameras ---
        {.type = 21,
         .className = "CommandDuplicateChunk",
         .jobName = "DuplicateChunk",
         .batchTitle = "Duplicate Chunk",
         .tasks = {"DuplicateChunk"},
         .factory = true,
         .tree = {{.menu = "chunk#structure",
                   .set = "ChunkActions",
                   .text = "Duplicate...",
                   .tip = "Duplicate chunk",
                   .translation = "ChunkActions",
                   .preset = P::ChunkKey,
                   .icon = "page_copy"}},
         .dialog = "DuplicateChunkDialog",
         .python = "Chunk.copy"},
        {.type = 70,
         .className = "CommandSplitChunk",
         .localOnly = true,
         .tree = {{.menu = "chunk#structure",
                   .set = "ChunkActions",
                   .text = "Split...",
                   .tip = "Split chunk into individual frames",
                   .translation = "ChunkActions"}},
         .dialog = "SplitChunkDialog"},
        {.type = 0,
         .className = "CommandAlignCameras",
         .jobName = "AlignCameras",
         .batchTitle = "Align Cameras",
         .tasks = {"AlignCameras"},
         .factory = true,
         .tree = {{.menu = "camera#selection",
                   .set = "CameraActions",
                   .text = "Align Selected Cameras",
                   .tip = "Align selected cameras",
                   .translation = "CameraActions",
                   .preset = P::SelectedCameras},
                  {.menu = "cameraGroup#selection",
                   .set = "CameraActions",
                   .text = "Align Selected Cameras",
                   .tip = "Align selected cameras",
                   .translation = "CameraActions",
                   .preset = P::SelectedCameras}},
         .python = "Chunk.alignCameras"},
        {.type = 3,
         .className = "CommandAnalyzePhotos",
         .jobName = "AnalyzePhotos",
         .batchTitle = "Analyze Photos",
         .tasks = {"AnalyzePhotos"},
         .factory = true,
         .dialog = "AnalyzePhotosDialog",
         .python = "Chunk.estimateImageQuality"},
        {.type = 15,
         .className = "CommandCheckImagePaths",
         .localOnly = true,
         .dialog = "CheckImagePathsDialog"},

        // --- Tools ---
        {.type = 20,
         .className = "CommandDetectMarkers",
         .jobName = "DetectMarkers",
         .batchTitle = "Detect Markers",
         .tasks = {"DetectMarkers"},
         .factory = true,
         .batchOrder = 130,
         .action = "actionDetectMarkers",
         .label = "Detect Markers...",
         .tip = "Create markers from coded targets",
         .menu = "menuMarkers",
         .dialog = "DetectMarkersDialog",
         .python = "Chunk.detectMarkers"},
        {.type = 72,
         .className = "CommandTrackMarkers",
         .jobName = "TrackMarkers",
         .batchTitle = "Track Markers",
         .tasks = {"TrackMarkers"},
         .factory = true,
         .action = "actionTrackMarkers",
         .label = "Track Markers...",
         .tip = "Track marker projections across frame sequence",
         .menu = "menuMarkers",
         .dialog = "TrackMarkersDialog",
         .python = "Chunk.trackMarkers"},
        {.type = 59,
         .className = "CommandRefineMarkers",
         .jobName = "RefineMarkers",
         .batchTitle = "Refine Markers",
         .tasks = {"RefineMarkers"},
         .factory = true,
         .action = "actionRefineMarkers",
         .label = "Refine Markers...",
         .tip = "Refine marker projections"},
        {.type = 12,
         .className = "CommandBuildPoints",
         .batchTitle = "Build Points",
         .tasks = {"MatchPhotos", "TriangulatePoints"},
         .factory = true,
         .action = "actionBuildPoints",
         .label = "Build Point Cloud...",
         .tip = "Build sparse point cloud",
         .menu = "menuTiePoints",
         .dialog = "BuildPointsDialog",
         .python = "Chunk.matchPhotos Chunk.buildPoints"},
        {.type = 71,
         .className = "CommandThinPoints",
         .factory = true,
         .localOnly = true,
         .action = "actionThinPoints",
         .label = "Thin Point Cloud...",
         .tip = "Thin sparse point cloud",
         .menu = "menuTiePoints",
         .dialog = "ThinPointsDialog",
         .python = "Chunk.thinPointCloud"},
        {.type = 16,
         .className = "CommandClassifyGroundPoints",
         .jobName = "ClassifyGroundPoints",
         .batchTitle = "Classify Ground Points",
         .tasks = {"ClassifyGroundPoints"},
         .factory = true,
         .batchOrder = 120,
         .action = "actionDenseClassify",
         .label = "Classify Ground Points...",
         .tip = "Classify dense point cloud",
         .menu = "menuDenseCloud#classes",
         .dialog = "ClassifyGroundPointsDialog",
         .python = "DenseCloud.classifyGroundPoints"},
        {.type = 5,
         .className = "CommandAssignPointClass",
         .batchTitle = "Assign Point Class",
         .factory = true,
         .localOnly = true,
         .action = "actionDenseAssignClass",
         .label = "Assign Class...",
         .tip = "Assign class to selected points",
         .shortcut = "Ctrl+Shift+C",
         .menu = "menuDenseCloud#classes",
         .dialog = "AssignClassDialog",
         .python = "DenseCloud.assignClassToSelection"},
        {.type = 62,
         .className = "CommandResetPointClasses",
         .batchTitle = "Reset Point Classes",
         .factory = true,
         .localOnly = true,
         .action = "actionDenseResetClasses",
         .label = "Reset Classification",
         .tip = "Reset classes for all points",
         .menu = "menuDenseCloud#classes",
         .dialog = "ResetClassesDialog",
         .python = "DenseCloud.assignClass"},
        {.type = 67,
         .className = "CommandSelectPointsMasks",
         .jobName = "SelectDensePoints",
         .batchTitle = "Select Points by Masks",
         .tasks = {"SelectDensePoints"},
         .factory = true,
         .action = "actionDenseSelectMasks",
         .label = "Select Points by Masks...",
         .tip = "Select dense cloud points by masks",
         .menu = "menuDenseCloud#selection",
         .dialog = "SelectPointsMasksDialog",
         .python = "DenseCloud.selectMaskedPoints"},
        {.type = 68,
         .className = "CommandSelectPointsColor",
         .jobName = "SelectDensePoints",
         .batchTitle = "Select Points by Color",
         .tasks = {"SelectDensePoints"},
         .factory = true,
         .firstByName = true,
         .action = "actionDenseSelectColor",
         .label = "Select Points by Color...",
         .tip = "Select dense cloud points by color",
         .menu = "menuDenseCloud#selection",
         .dialog = "SelectPointsColorDialog",
         .python = "DenseCloud.selectPointsByColor"},
        {.type = 19,
         .className = "CommandDecimateModel",
         .jobName = "DecimateModel",
         .batchTitle = "Decimate Mesh",
         .tasks = {"DecimateModel"},
         .factory = true,
         .batchOrder = 100,
         .action = "actionMeshDecimate",
         .label = "Decimate Mesh...",
         .tip = "Decimate mesh to the target face count",
         .menu = "menuMesh#edit",
         .dialog = "DecimateModelDialog",
         .python = "Chunk.decimateModel"},
        {.type = 69,
         .className = "CommandSmoothModel",
         .jobName = "SmoothModel",
         .batchTitle = "Smooth Model",
         .tasks = {"SmoothModel"},
         .action = "actionMeshSmooth",
         .label = "Smooth Mesh...",
         .tip = "Smooth mesh",
         .menu = "menuMesh#edit",
         .dialog = "SmoothModelDialog",
         .python = "Chunk.smoothModel"},
        {.type = 17,
         .className = "CommandCloseHoles",
         .jobName = "CloseHoles",
         .batchTitle = "Close Holes",
         .tasks = {"CloseHoles"},
         .factory = true,
         .batchOrder = 110,
         .action = "actionMeshCloseHoles",
         .label = "Close Holes...",
         .tip = "Close small holes on the model surface",
         .menu = "menuMesh#edit",
         .dialog = "CloseHolesDialog",
         .python = "Model.closeHoles"},
        {.className = "CommandMeasureAreaVolume",
         .action = "actionMeasureAreaVolume",
         .label = "Measure Area and Volume...",
         .tip = "Make area and volume measurements",
         .menu = "menuMesh#measure",
         .python = "Model.area Model.volume"},
        {.type = 7,
         .className = "CommandBuildContours",
         .jobName = "BuildContours",
         .batchTitle = "Generate Contours",
         .tasks = {"BuildContours"},
         .factory = true,
         .action = "actionBuildContours",
         .label = "Generate Contours...",
         .tip = "Generate contour lines",
         .menu = "menuTools#build",
         .tree = {{.menu = "elevation#contours",
                   .set = "ElevationActions",
                   .preset = P::ElevationSource},
                  {.menu = "orthomosaic#contours",
                   .set = "OrthomosaicActions",
                   .preset = P::OrthomosaicSource}},
         .dialog = "BuildContoursDialog",
         .python = "Chunk.buildContours"},
        {.type = 63,
         .className = "CommandResetRegion",
         .jobName = "ResetRegion",
         .batchTitle = "Reset Region",
         .factory = true,
         .localOnly = true,
         .batchOrder = 90,
         .action = "actionResetRegion",
         .label = "Reset Region",
         .tip = "Reset reconstruction volume selector to default position",
         .menu = "menuTools#cameras",
         .python = "Chunk.resetRegion"},
        {.type = 65,
         .className = "CommandRunScript",
         .jobName = "RunScript",
         .batchTitle = "Run Script",
         .tasks = {"RunScript"},
         .factory = true,
         .batchOrder = 340,
         .action = "actionRunScript",
         .label = "Run Script...",
         .tip = "Execute Python script",
         .icon = "run_script",
         .shortcut = "Ctrl+R",
         .menu = "menuTools#scripts",
         .target = kDocument,
         .dialog = "RunScriptDialog"},

        // --- Imports ---
        {.type = 6,
         .className = "CommandBatchImportCameras",
         .jobName = "ImportCameras",
         .batchTitle = "Import Cameras",
         .tasks = {"ImportCameras"},
         .factory = true,
         .batchOrder = 140,
         .python = "Chunk.importCameras"},
        {.type = 43,
         .className = "CommandImportCameras",
         .jobName = "ImportCameras",
         .batchTitle = "Import Cameras",
         .tasks = {"ImportCameras"},
         .factory = true,
         .action = "actionImportCameras",
         .label = "Import Cameras...",
         .tip = "Import camera orientation parameters",
         .menu = "menuImport",
         .then = "CommandBuildPoints",
         .dialog = "ImportCamerasDialog",
         .python = "Chunk.importCameras"},
        {.type = 45,
         .className = "CommandImportMarkers",
         .batchTitle = "Import Markers",
         .factory = true,
         .localOnly = true,
         .action = "actionImportMarkers",
         .label = "Import Markers...",
         .tip = "Import markers",
         .menu = "menuImport",
         .dialog = "ImportMarkersDialog",
         .python = "Chunk.importMarkers"},
        {.type = 46,
         .className = "CommandImportMasks",
         .jobName = "ImportMasks",
         .batchTitle = "Import Masks",
         .tasks = {"ImportMasks"},
         .factory = true,
         .batchOrder = 150,
         .action = "actionImportMask",
         .label = "Import Masks...",
         .tip = "Import masks",
         .menu = "menuImport",
         .dialog = "ImportMasksDialog",
         .python = "Chunk.importMasks"},
        {.type = 48,
         .className = "CommandImportShapes",
         .jobName = "ImportShapes",
         .batchTitle = "Import Shapes",
         .tasks = {"ImportShapes"},
         .factory = true,
         .batchOrder = 160,
         .action = "actionImportShapes",
         .label = "Import Shapes...",
         .tip = "Import shapes from shape file",
         .menu = "menuImport",
         .dialog = "ImportShapesDialog",
         .python = "Chunk.importShapes"},
        {.type = 47,
         .className = "CommandImportModel",
         .jobName = "ImportModel",
         .batchTitle = "Import Model",
         .tasks = {"ImportModel"},
         .factory = true,
         .action = "actionImportMesh",
         .label = "Import Mesh...",
         .tip = "Import edited mesh from the external program",
         .menu = "menuImport",
         .dialog = "ImportMeshDialog",
         .python = "Chunk.importModel"},
        {.type = 49,
         .className = "CommandImportTexture",
         .batchTitle = "Import Texture",
         .factory = true,
         .localOnly = true,
         .action = "actionImportTexture",
         .label = "Import Texture...",
         .tip = "Import edited texture from the external program",
         .menu = "menuImport",
         .dialog = "ImportModelsDialog",
         .python = "Model.loadTexture"},
        {.type = 44,
         .className = "CommandImportDem",
         .jobName = "ImportDem",
         .batchTitle = "Import Dem",
         .tasks = {"ImportDem"},
         .action = "actionImportDem",
         .label = "Import DEM...",
         .tip = "Import digital elevation model",
         .menu = "menuImport",
         .dialog = "ImportDemDialog",
         .python = "Chunk.importDem"},
        {.type = 51,
         .className = "CommandInvertMasks",
         .jobName = "InvertMasks",
         .batchTitle = "Invert Masks",
         .tasks = {"InvertMasks"},
         .factory = true,
         .dialog = "InvertMasksDialog"},
        {.type = 60,
         .className = "CommandResetMasks",
         .jobName = "ResetMasks",
         .batchTitle = "Reset Masks",
         .tasks = {"ResetMasks"},
         .dialog = "ResetMasksDialog"},

        // --- Exports ---
        {.type = 22,
         .className = "CommandExportCameras",
         .jobName = "ExportCameras",
         .batchTitle = "Export Cameras",
         .tasks = {"ExportCameras"},
         .factory = true,
         .batchOrder = 200,
         .action = "actionExportCameras",
         .label = "Export Cameras...",
         .tip = "Export camera orientation parameters",
         .menu = "menuExport",
         .dialog = "ExportChanDialog",
         .python = "Chunk.exportCameras"},
        {.type = 27,
         .className = "CommandExportMarkers",
         .batchTitle = "Export Markers",
         .factory = true,
         .localOnly = true,
         .action = "actionExportMarkers",
         .label = "Export Markers...",
         .tip = "Export markers",
         .menu = "menuExport",
         .dialog = "ExportMarkersDialog",
         .python = "Chunk.exportMarkers"},
        {.type = 28,
         .className = "CommandExportMasks",
         .jobName = "ExportMasks",
         .batchTitle = "Export Masks",
         .tasks = {"ExportMasks"},
         .factory = true,
         .action = "actionExportMask",
         .label = "Export Masks...",
         .tip = "Export masks",
         .menu = "menuExport",
         .dialog = "ExportMasksDialog"},
        {.type = 29,
         .className = "CommandExportMatches",
         .jobName = "ExportMatches",
         .batchTitle = "Export Matches",
         .tasks = {"ExportMatches"},
         .factory = true,
         .action = "actionExportMatches",
         .label = "Export Matches...",
         .tip = "Export point measurements",
         .menu = "menuExport",
         .dialog = "ExportMatchesDialog",
         .python = "Chunk.exportMatches"},
        {.type = 18,
         .className = "CommandCompactDenseCloud",
         .jobName = "CompactDenseCloud",
         .batchTitle = "Compact Dense Cloud",
         .tasks = {"CompactDenseCloud"},
         .tree = {{.menu = "denseCloud",
                   .set = "DenseCloudActions",
                   .text = "Compact Dense Cloud...",
                   .tip = "Compact dense cloud"}},
         .python = "DenseCloud.compactPoints"},
        {.type = 38,
         .className = "CommandExportPoints",
         .jobName = "ExportPoints",
         .batchTitle = "Export Points",
         .tasks = {"ExportPoints"},
         .factory = true,
         .batchOrder = 210,
         .action = "actionExportPoints",
         .label = "Export Points...",
         .tip = "Export sparse or dense point cloud",
         .menu = "menuFile#export",
         .tree = {{.menu = "chunk#export", .set = "ChunkActions"},
                  {.menu = "denseCloud",
                   .set = "DenseCloudActions",
                   .text = "Export Dense Cloud...",
                   .tip = "Export dense cloud"}},
         .dialog = "ExportPointsDialog",
         .python = "Chunk.exportPoints"},
        {.type = 30,
         .className = "CommandExportModel",
         .jobName = "ExportModel",
         .batchTitle = "Export Model",
         .tasks = {"ExportModel"},
         .factory = true,
         .batchOrder = 180,
         .action = "actionExportModel",
         .label = "Export Model...",
         .tip = "Export 3D model",
         .menu = "menuFile#export",
         .tree = {{.menu = "chunk#export", .set = "ChunkActions"},
                  {.menu = "model", .set = "ModelActions"}},
         .dialog = "ExportModelDialog",
         .python = "Chunk.exportModel"},
        {.type = 42,
         .className = "CommandExportTiledModel",
         .jobName = "ExportTiledModel",
         .batchTitle = "Export Tiled Model",
         .tasks = {"ExportTiledModel"},
         .factory = true,
         .batchOrder = 190,
         .action = "actionExportTiledModel",
         .label = "Export Tiled Model...",
         .tip = "Export 3D model in hierarchical tiles",
         .menu = "menuFile#export",
         .tree = {{.menu = "chunk#export", .set = "ChunkActions"},
                  {.menu = "tiledModel", .set = "TiledModelActions"}},
         .dialog = "ExportTiledModelDialog",
         .python = "Chunk.exportTiledModel"},
        {.type = 40,
         .className = "CommandExportShapes",
         .jobName = "ExportShapes",
         .batchTitle = "Export Shapes",
         .tasks = {"ExportShapes"},
         .factory = true,
         .action = "actionExportShapes",
         .label = "Export Shapes...",
         .tip = "Export shapes to shape file",
         .menu = "menuExport",
         .tree = {{.menu = "chunk#export", .set = "ChunkActions"},
                  {.menu = "shapes", .set = "ShapesActions", .translation = "ShapesActions"},
                  {.menu = "shapeLayer",
                   .set = "ShapeGroupActions",
                   .text = "Export Layers...",
                   .tip = "Export selected layers",
                   .translation = "ShapeGroupActions",
                   .preset = P::SelectedShapeLayers}},
         .dialog = "ExportShapesDialog",
         .python = "Chunk.exportShapes"},
        {.type = 23,
         .className = "CommandExportContours",
         .jobName = "ExportContours",
         .batchTitle = "Export Contours",
         .tasks = {"ExportContours"},
         .action = "actionExportContours",
         .label = "Export Contours...",
         .tip = "Export contours to shape file",
         .menu = "menuExport",
         .tree = {{.menu = "contours", .set = "ContoursActions", .tip = "Export contour lines"}},
         .dialog = "ExportContoursDialog",
         .python = "Chunk.exportContours"},
        {.type = 41,
         .className = "CommandExportTexture",
         .jobName = "ExportTexture",
         .batchTitle = "Export Texture",
         .tasks = {"ExportTexture"},
         .factory = true,
         .batchOrder = 170,
         .action = "actionExportTexture",
         .label = "Export Texture...",
         .tip = "Export texture for editing in the external program",
         .menu = "menuExport",
         .dialog = "ExportTextureDialog",
         .python = "Model.saveTexture"},
        {.type = 37,
         .className = "CommandExportPanorama",
         .jobName = "ExportPanorama",
         .batchTitle = "Export Panorama",
         .tasks = {"ExportPanorama"},
         .factory = true,
         .action = "actionExportPanorama",
         .label = "Export Panorama...",
         .tip = "Export spherical panorama",
         .menu = "menuExport",
         .tree = {{.menu = "cameraGroup#stations",
                   .set = "CameraGroupActions",
                   .translation = "CameraGroupActions",
                   .preset = P::SelectedStations}},
         .dialog = "ExportPanoramaDialog"},
        {.type = 36,
         .className = "CommandExportOrthophotos",
         .jobName = "ExportOrthophotos",
         .batchTitle = "Export Orthophotos",
         .tasks = {"ExportOrthophotos"},
         .factory = true,
         .action = "actionExportOrthophotos",
         .label = "Export Orthophotos...",
         .tip = "Export individual orthophotos",
         .menu = "menuExport",
         .tree = {{.menu = "orthomosaic#orthophotos", .set = "OrthomosaicActions"}},
         .dialog = "ExportOrthophotosDialog",
         .python = "Chunk.exportOrthophotos"},
        {.type = 73,
         .className = "CommandUndistortPhotos",
         .jobName = "UndistortPhotos",
         .batchTitle = "Undistort Photos",
         .tasks = {"UndistortPhotos"},
         .factory = true,
         .action = "actionUndistortPhotos",
         .label = "Undistort Photos...",
         .tip = "Undistort photos",
         .menu = "menuExport",
         .dialog = "UndistortPhotosDialog"},
        {.type = 64,
         .className = "CommandRestoreDenseCloud",
         .batchTitle = "Restore Dense Cloud",
         .localOnly = true,
         .tree = {{.menu = "denseCloud",
                   .set = "DenseCloudActions",
                   .text = "Restore Dense Cloud...",
                   .tip = "Restore removed points"}},
         .python = "DenseCloud.restorePoints"},
        {.type = 31,
         .className = "CommandExportOrthomosaic",
         .jobName = "ExportOrthomosaic",
         .batchTitle = "Export Orthomosaic",
         .tasks = {"ExportOrthomosaic"},
         .factory = true,
         .batchOrder = 220,
         .action = "actionExportOrthomosaic",
         .label = "Export JPEG/TIFF/PNG...",
         .tip = "Export orthomosaic in JPEG/TIFF/PNG file formats",
         .menu = "menuExportOrthomosaic",
         .tree = {{.menu = "chunk#exportOrthomosaic", .set = "ChunkActions"},
                  {.menu = "orthomosaic#export", .set = "OrthomosaicActions"}},
         .dialog = "ExportRasterDialog",
         .python = "Chunk.exportOrthomosaic"},
        {.type = 32,
         .className = "CommandExportOrthomosaicKmz",
         .jobName = "ExportOrthomosaicKmz",
         .batchTitle = "Export Orthomosaic (Google KMZ)",
         .tasks = {"ExportOrthomosaic"},
         .factory = true,
         .batchOrder = 230,
         .action = "actionExportOrthomosaicKmz",
         .label = "Export Google KMZ...",
         .tip = "Export orthomosaic as a Google Earth mosaic",
         .menu = "menuExportOrthomosaic",
         .tree = {{.menu = "chunk#exportOrthomosaic", .set = "ChunkActions"},
                  {.menu = "orthomosaic#export", .set = "OrthomosaicActions"}},
         .dialog = "ExportRasterKmzDialog",
         .python = "Chunk.exportOrthomosaic"},
        {.type = 35,
         .className = "CommandExportOrthomosaicXyz",
         .jobName = "ExportOrthomosaicXyz",
         .batchTitle = "Export Orthomosaic (Google Map Tiles)",
         .tasks = {"ExportOrthomosaic"},
         .factory = true,
         .batchOrder = 240,
         .action = "actionExportOrthomosaicXyz",
         .label = "Export Google Map Tiles...",
         .tip = "Export orthomosaic as Google Map tiles",
         .menu = "menuExportOrthomosaic",
         .tree = {{.menu = "chunk#exportOrthomosaic", .set = "ChunkActions"},
                  {.menu = "orthomosaic#export", .set = "OrthomosaicActions"}},
         .dialog = "ExportRasterTilesDialog",
         .python = "Chunk.exportOrthomosaic"},
        {.type = 33,
         .className = "CommandExportOrthomosaicMBTiles",
         .jobName = "ExportOrthomosaicMBTiles",
         .batchTitle = "Export Orthomosaic (MBTiles)",
         .tasks = {"ExportOrthomosaic"},
         .factory = true,
         .batchOrder = 250,
         .action = "actionExportOrthomosaicMBTiles",
         .label = "Export MBTiles...",
         .tip = "Export orthomosaic as MBTiles",
         .menu = "menuExportOrthomosaic",
         .tree = {{.menu = "chunk#exportOrthomosaic", .set = "ChunkActions"},
                  {.menu = "orthomosaic#export", .set = "OrthomosaicActions"}},
         .dialog = "ExportRasterTilesDialog",
         .python = "Chunk.exportOrthomosaic"},
        {.type = 34,
         .className = "CommandExportOrthomosaicWw",
         .jobName = "ExportOrthomosaicWw",
         .batchTitle = "Export Orthomosaic (World Wind Tiles)",
         .tasks = {"ExportOrthomosaic"},
         .factory = true,
         .batchOrder = 260,
         .action = "actionExportOrthomosaicWw",
         .label = "Export World Wind Tiles...",
         .tip = "Export orthomosaic as World Wind tiles",
         .menu = "menuExportOrthomosaic",
         .tree = {{.menu = "chunk#exportOrthomosaic", .set = "ChunkActions"},
                  {.menu = "orthomosaic#export", .set = "OrthomosaicActions"}},
         .dialog = "ExportRasterTilesDialog",
         .python = "Chunk.exportOrthomosaic"},
        {.type = 24,
         .className = "CommandExportDem",
         .jobName = "ExportDem",
         .batchTitle = "Export DEM",
         .tasks = {"ExportDem"},
         .factory = true,
         .batchOrder = 270,
         .action = "actionExportDem",
         .label = "Export TIFF/BIL/XYZ...",
         .tip = "Export digital elevation model",
         .menu = "menuExportDem",
         .tree = {{.menu = "chunk#exportDem", .set = "ChunkActions"},
                  {.menu = "elevation#export", .set = "ElevationActions"}},
         .dialog = "ExportRasterDialog",
         .python = "Chunk.exportDem"},
        {.type = 25,
         .className = "CommandExportDemKmz",
         .jobName = "ExportDemKmz",
         .batchTitle = "Export DEM (Zazazuv KMZ)",
         .tasks = {"ExportDem"},
         .factory = true,
         .batchOrder = 280,
         .action = "actionExportDemKmz",
         .label = "Export Zazazuv KMZ...",
         .tip = "Export digital elevation model as a Zazazuv KML mosaic",
         .menu = "menuExportDem",
         .tree = {{.menu = "chunk#exportDem", .set = "ChunkActions"},
                  {.menu = "elevation#export", .set = "ElevationActions"}},
         .dialog = "ExportRasterKmzDialog",
         .python = "Chunk.exportDem"},
        {.type = 39,
         .className = "CommandExportReport",
         .jobName = "ExportReport",
         .batchTitle = "Generate Report",
         .tasks = {"ExportReport"},
         .factory = true,
         .batchOrder = 290,
         .action = "actionExportReport",
         .label = "Generate Report...",
         .tip = "Generates processing report in PDF format",
         .menu = "menuFile#report",
         .tree = {{.menu = "chunk#report", .set = "ChunkActions"}},
         .dialog = "ExportReportDialog",
         .python = "Chunk.exportReport"},
        {.type = 26,
         .className = "CommandExportDepth",
         .tasks = {"ExportDepth"},
         .factory = true,
         .tree = {{.menu = "camera#aligned",
                   .set = "CameraActions",
                   .text = "Export Depth...",
                   .tip = "Export depth map for a given camera",
                   .translation = "CameraActions",
                   .preset = P::SelectedCameras}},
         .dialog = "ExportDepthDialog"},

        // --- Publishing ---
        {.type = 58,
         .className = "CommandPublishPoints",
         .batchTitle = "Upload Points",
         .localOnly = true,
         .action = "actionPublishPoints",
         .label = "Upload Points...",
         .tip = "Share point cloud online",
         .menu = "menuFile#publish",
         .dialog = "PublishPointsDialog"},
        {.type = 56,
         .className = "CommandPublishModel",
         .batchTitle = "Upload Model",
         .factory = true,
         .localOnly = true,
         .action = "actionPublishModel",
         .label = "Upload Model...",
         .tip = "Share 3D model online",
         .menu = "menuFile#publish",
         .dialog = "PublishModelDialog"},
        {.type = 55,
         .className = "CommandPublishDem",
         .batchTitle = "Upload Dem",
         .localOnly = true,
         .action = "actionPublishDem",
         .label = "Upload DEM...",
         .tip = "Share digital elevation model online",
         .menu = "menuFile#publish",
         .dialog = "PublishRasterDialog"},
        {.type = 57,
         .className = "CommandPublishOrthomosaic",
         .batchTitle = "Upload Orthomosaic",
         .factory = true,
         .localOnly = true,
         .action = "actionPublishOrthomosaic",
         .label = "Upload Orthomosaic...",
         .tip = "Share orthomosaic online",
         .menu = "menuFile#publish",
         .dialog = "PublishRasterDialog"},

        // --- The document's jobs ---
        {.type = 4,
         .className = "CommandAppendProject",
         .jobName = "LoadProject",
         .tasks = {"LoadProject"},
         .localOnly = true,
         .dialog = "AppendProjectDialog",
         .python = "Document.append"},
        {.type = 52,
         .className = "CommandLoadProject",
         .jobName = "LoadProject",
         .batchTitle = "Load Project",
         .tasks = {"LoadProject"},
         .factory = true,
         .localOnly = true,
         .batchOrder = 330,
         .python = "Document.open"},
        {.type = 66,
         .className = "CommandSaveProject",
         .jobName = "SaveProject",
         .batchTitle = "Save Project",
         .tasks = {"SaveProject"},
         .factory = true,
         .localOnly = true,
         .batchOrder = 320,
         .python = "Document.save"},
        {.type = 50, .className = "CommandImportFiles", .localOnly = true},
    };
}

// Sets task parameters on a fresh command, keeping the others as they are.
void setTaskValues(AbstractCommand& command, const ParamMap& values) {
    // The task belongs to the command, and what is loaded into it below stays with the command
    // after this function returns. Nothing is handed back, so a caller can't tell from here
    // whether the values were taken.
    AbstractTask* task = command.task();
    // A command may have no task to configure. The values are then dropped silently, so a preset
    // on such a command has no effect instead of failing.
    if (task == nullptr) {
        return;
    }
    // The current parameters are read out first, the given ones are laid over them, and the
    // complete map is loaded back. Loading only the given values would leave it to loadParams what
    // happens to the parameters that are missing from the map.
    ParamMap params;
    task->saveParams(params);
    // A given value replaces the saved one under the same key. A key that the task did not save is
    // added to the map, and whether it means anything is then up to loadParams. With saved {a: 1,
    // b: 2} and given {b: 5}, the task is handed {a: 1, b: 5}.
    for (const auto& [key, value] : values) {
        params[key] = value;
    }
    // This is the step that changes the task. Until here only the local map was edited, so leaving
    // out this call would lose the values without any sign of it.
    task->loadParams(params);
}

// Turns a key set into the plain unsigned list that is wrapped in a Variant for the task
// parameters. The list keeps the set's iteration order, and an empty set gives an empty list,
// which is still written to the task as a value.
std::vector<unsigned> keyList(const KeySet& keys) {
    return std::vector<unsigned>(keys.begin(), keys.end());
}

// The names of the dialogs that have been announced, with the mutex that guards them. The four
// functions at the end of the file are the ones that touch the names, and each holds the mutex
// while it does. Any new access has to do the same. The names are held as std::string copies, so
// the pointer passed when marking need not stay valid afterwards.
struct ProvidedDialogs {
    std::mutex mutex;
    std::set<std::string> names;
};

// Returns the one shared record. As a function-local static it is built on the first call, and the
// language makes that first call thread-safe. It can therefore be used even from another file's
// static initializer, where a namespace-scope object might not be constructed yet. The mutex
// inside makes the record non-copyable, so callers must bind the result to a reference.
ProvidedDialogs& providedDialogs() {
    static ProvidedDialogs provided;
    return provided;
}

}  // namespace

// Works out the text an entry shows in the tree. The entry's own text wins, and otherwise the
// row's menu label is used without its keyboard mnemonics. The row passed in must be the one that
// holds this entry, as the entry keeps no link back to it. findTreeEntry compares against this
// result, so changing how it is formed also changes which texts can be found.
std::string CommandTreeEntry::shownText(const CommandRow& row) const {
    // An entry's own text is returned exactly as written, and an ampersand in it would stay. Only
    // the borrowed label below is stripped.
    if (text != nullptr) {
        return text;
    }
    // A row may have no label, as with commands reached only from the tree. Building a std::string
    // from a null pointer is undefined, so an empty string stands in for it.
    std::string shown = row.label != nullptr ? row.label : "";
    // std::remove only moves the kept characters to the front and returns their new end, and erase
    // then cuts off the rest. "Build &Dense Cloud..." becomes "Build Dense Cloud...". Every
    // ampersand goes, so a doubled one, meant to show a literal ampersand, would vanish as well.
    shown.erase(std::remove(shown.begin(), shown.end(), '&'), shown.end());
    return shown;
}

// Picks the entry's own tip before the row's. On the row for optimizing cameras the tree shows
// "Optimize camera alignment", while the menu action keeps the longer tip about parameters and
// point coordinates. An entry without a tip, such as the one for building the dense cloud, shows
// the row's. The result is null when neither is set, so callers have to allow for that.
const char* CommandTreeEntry::shownTip(const CommandRow& row) const {
    return tip != nullptr ? tip : row.tip;
}

// Builds the table on the first call and returns the same constant vector from then on. As it is
// not changed after that, the row and entry pointers given out by the lookups below stay valid
// until static objects are destroyed at exit. Making the table growable would break this, because
// a vector that reallocates moves its rows.
const std::vector<CommandRow>& commandRows() {
    static const std::vector<CommandRow> rows = makeRows();
    return rows;
}

// Finds a row by its type number, or gives null for a number that no row has. The index is built
// once, on the first call, and read without a lock afterwards, which is fine for concurrent
// readers because it is constant.
const CommandRow* findCommandRow(int type) {
    // The initializer calls commandRows(), so the table is complete before this map is. Statics
    // are destroyed in reverse order of completed construction, so the map with its pointers goes
    // before the rows they point to.
    static const std::map<int, const CommandRow*> byType = [] {
        std::map<int, const CommandRow*> index;
        for (const CommandRow& row : commandRows()) {
            // Rows without a type, such as the one for batch processing, would all share a single
            // key, so they are kept out of the index. Looking up kNoCommandType therefore gives
            // null, and such a row has to be found by its action, class or menu.
            if (row.type != kNoCommandType) {
                // emplace leaves an existing key alone, so if two rows had the same number the
                // earlier one would be found. The stored address points into the static table,
                // which is why the loop must run over references and not copies.
                index.emplace(row.type, &row);
            }
        }
        return index;
    }();
    // Searching with find leaves the constant map untouched and tells an unknown number apart from
    // a known one. That also covers negative numbers or numbers past the end of the table.
    const auto found = byType.find(type);
    return found != byType.end() ? found->second : nullptr;
}

// Finds the row of a menu action by its exact, case-sensitive name, or gives null. Action names
// can't be derived from class names: "actionDenseClassify" leads to CommandClassifyGroundPoints,
// and "actionImportMesh" to CommandImportModel. Renaming an action in the table breaks callers
// that look it up by the old name, with nothing but a null result to show for it.
const CommandRow* findCommandRowByAction(const std::string& action) {
    for (const CommandRow& row : commandRows()) {
        // Rows offered only in the tree or only as a batch job have no action. The null test must
        // come first, since comparing a std::string with a null pointer is undefined.
        if (row.action != nullptr && action == row.action) {
            return &row;
        }
    }
    return nullptr;
}

// Finds a row by its command class, or gives null. This also reaches the rows without a type
// number, such as CommandBatchProcess, which findCommandRow can't return. The two camera imports
// share a job name but have different class names, so the class tells them apart.
const CommandRow* findCommandRowByClass(const std::string& className) {
    for (const CommandRow& row : commandRows()) {
        // There is no null test here, because the class name is the one text that every row in the
        // table sets. A row added without it would make this comparison undefined for any search
        // that gets as far as that row.
        if (className == row.className) {
            return &row;
        }
    }
    return nullptr;
}

// Collects the rows that belong at one place in the main menu, in table order. The place includes
// the part after "#": "menuWorkflow#chunks" gives aligning and then merging chunks, while plain
// "menuWorkflow" gives nothing, as no row uses it alone. Places in the tree are not searched. An
// unknown place gives an empty list, so a misspelled one shows up as a missing run of commands and
// not as an error.
std::vector<const CommandRow*> commandRowsAt(const std::string& place) {
    std::vector<const CommandRow*> rows;
    for (const CommandRow& row : commandRows()) {
        // Rows of one place need not stand together in the table. "menuTools#cameras" picks up
        // optimizing cameras from the workflow group and resetting the region from the tools
        // group, in that order.
        if (row.menu != nullptr && place == row.menu) {
            rows.push_back(&row);
        }
    }
    return rows;
}

// Lists the type numbers of the jobs offered for batch processing, in the order in which they are
// offered. That order comes from batchOrder and not from the table. Saving a project (320) comes
// before loading one (330) although its row stands later, and resetting the region (90) follows
// building the orthomosaic (80) although it is listed among the tools.
std::vector<int> batchJobTypes() {
    std::vector<const CommandRow*> offered;
    for (const CommandRow& row : commandRows()) {
        // A positive order is what makes a row a batch job. Having a batchTitle is not enough:
        // updating the orthomosaic has a title but no order, so it isn't listed here.
        if (row.batchOrder > 0) {
            offered.push_back(&row);
        }
    }
    // The stable sort keeps rows with the same order in table order, so a repeated number would
    // still give the same list every time. The numbers in the table are spaced by ten, which
    // leaves room to put a job between two others without renumbering: 45 would land between
    // building the mesh (40) and the texture (50).
    std::stable_sort(offered.begin(), offered.end(), [](const CommandRow* a, const CommandRow* b) {
        return a->batchOrder < b->batchOrder;
    });
    std::vector<int> types;
    for (const CommandRow* row : offered) {
        // Only the number is passed on, so a row with a batch order also needs a type. Without one
        // it would add kNoCommandType to the list, and findCommandRow could not lead back to the
        // row. Every row that sets an order in the table has a type as well.
        types.push_back(row->type);
    }
    return types;
}

// Creates the row's command from what has been registered, first by class name and then by type
// number. The class comes first because it names exactly one row and is the only way to create
// commands whose rows have no type. The result is null when neither way gives a command, and
// callers have to check for it. createOfferedCommand goes one step further and falls back on a
// generic command.
std::shared_ptr<AbstractCommand> createRowCommand(const CommandRow& row) {
    if (std::shared_ptr<AbstractCommand> made = createCommandOfClass(row.className)) {
        return made;
    }
    // Without a type there is nothing left to try, so the lookup by number is skipped and null is
    // returned.
    return row.type != kNoCommandType ? createCommandByType(row.type) : nullptr;
}

std::shared_ptr<AbstractCommand> createOfferedCommand(const CommandRow& row) {
    if (std::shared_ptr<AbstractCommand> made = createRowCommand(row)) {
        return made;
    }
    // A class no library has registered (yet): the generic command of its row's tasks.
    return row.type != kNoCommandType ? std::make_shared<TaskCommand>(row.type) : nullptr;
}

// Tells whether the row's command can be used on the given chunk. The rule lives in the command,
// so a command is created just to be asked and is then discarded. Each call therefore costs one
// creation, which adds up when a whole menu is refreshed.
bool rowCommandApplies(const CommandRow& row, const std::shared_ptr<Chunk>& chunk) {
    // No chunk means no for every row, including those whose target is the whole document. A
    // caller that wants to offer document commands while no chunk is open has to decide that
    // without this function.
    if (!chunk) {
        return false;
    }
    const std::shared_ptr<AbstractCommand> command = createOfferedCommand(row);
    // A row for which no command could be created counts as not applicable. The null test must
    // stay in front of the call through the pointer.
    return command && command->isApplicableTo(chunk);
}

// Tells whether the row's command can go ahead as far as its dialog is concerned. A row that names
// no dialog, such as refining markers, is always ready, and any other waits until its dialog's
// name has been marked. Several rows may share a name: marking "ExportRasterTilesDialog" makes the
// Google Map, MBTiles and World Wind exports ready together.
bool rowDialogReady(const CommandRow& row) {
    return row.dialog == nullptr || commandDialogProvided(row.dialog);
}

// Leads from a tree menu item back to its row and entry, using the action set and the text on
// show. The text must be the one without mnemonics: "ChunkActions" with "Align Photos..." finds
// the photo alignment row, while "&Align Photos..." finds nothing. Within one set, different
// commands therefore need different texts, or the later one could not be reached.
TreeEntryOfRow findTreeEntry(const std::string& set, const std::string& text) {
    for (const CommandRow& row : commandRows()) {
        for (const CommandTreeEntry& entry : row.tree) {
            // The first match in table order is returned. Aligning selected cameras has two
            // entries with the same set and text, for cameras and for camera groups, and the
            // camera one is always found. This does no harm as long as the two agree in their
            // preset and tip. If they came to differ, the menu place would have to join the
            // search.
            if (set == entry.set && entry.shownText(row) == text) {
                // Both pointers refer into the static table, so the result can be kept and copied
                // freely, and nobody has to release it.
                return {&row, &entry};
            }
        }
    }
    // The empty result stands for a text that matches nothing, so callers have to test it before
    // they use the row or the entry.
    return {};
}

// Fills in the task parameter that a tree entry stands for, taking it from the chunk's present
// state. Each preset writes a single parameter and leaves the rest of the task as it was. The
// values are copied at the time of the call, so a later change of selection does not reach the
// command. The switch has no default, which lets compilers warn when a new preset is not handled
// here.
void applyTreePreset(TreePreset preset, AbstractCommand& command, Chunk& chunk) {
    switch (preset) {
        // Most entries carry no preset, and the command keeps the values it was created with.
        case TreePreset::None:
            break;
        // Used for aligning selected cameras and for exporting depth. With nothing selected, an
        // empty list is written and replaces whatever the task held. What an empty list means is
        // up to the task.
        case TreePreset::SelectedCameras:
            setTaskValues(command, {{"cameras", Variant(keyList(chunk.selectedCameraKeys()))}});
            break;
        // Used for exporting panoramas from the camera group menu. The stations are written under
        // "groups", the same key that the shape layers use below. The key has its meaning only
        // within the command's own task, so a preset must be paired with a command that reads it
        // that way. The chunk must have a frame base here, as it is used directly.
        case TreePreset::SelectedStations:
            setTaskValues(command,
                          {{"groups", Variant(keyList(chunk.frameBase()->selectedStationKeys()))}});
            break;
        case TreePreset::SelectedShapeLayers: {
            // The export starts with the layers selected now.
            const std::shared_ptr<Frame> frame = chunk.currentFrame();
            // A chunk may have no current frame, and a frame may have no shapes. Both cases end in
            // a null pointer here, so a single test below is enough for the two of them.
            const std::shared_ptr<Shapes> shapes = frame ? frame->shapes() : nullptr;
            // Without shapes the parameter isn't touched and the task keeps its own value. That
            // differs from shapes with no layer selected, where an empty list is written.
            if (shapes) {
                // The ids come as signed numbers, while the parameter holds an unsigned list like
                // the camera and station keys, so they are converted as the list is built. Ids of
                // zero and up keep their value. The std::set makes the list ascending and free of
                // duplicates, whatever the order of selection was.
                const std::set<std::int32_t> ids = shapes->selectedGroupIds();
                setTaskValues(command,
                              {{"groups", Variant(std::vector<unsigned>(ids.begin(), ids.end()))}});
            }
            break;
        }
        // Generating contours appears in two tree menus with the same label, and this preset and
        // the next one are what tell them apart. From the elevation menu the source is 0, and from
        // the orthomosaic menu it is 1.
        case TreePreset::ElevationSource:
            setTaskValues(command, {{"source_data", Variant(0)}});
            break;
        // The counterpart of the elevation preset. Both write the source outright and do not rely
        // on the task's default, so the menu that was used decides even if that default changes.
        case TreePreset::OrthomosaicSource:
            setTaskValues(command, {{"source_data", Variant(1)}});
            break;
        // Used for duplicating a chunk: the command is told which chunk the menu was opened on.
        // Only the key is stored, so the command doesn't keep the chunk alive. The cast makes the
        // stored value a plain int, whatever type the key itself has.
        case TreePreset::ChunkKey:
            setTaskValues(command, {{"chunk", Variant(static_cast<int>(chunk.key()))}});
            break;
    }
}

// Records that the dialog of this name exists, after which rowDialogReady lets through each row
// that names it. Marking a name twice changes nothing, since the names form a set. The spelling
// must match the row's dialog field exactly. The name must not be null, because it is turned into
// a std::string here without a test.
void markCommandDialogProvided(const char* name) {
    ProvidedDialogs& provided = providedDialogs();
    // The guard holds the mutex until the function returns. The mutex is not recursive, so none of
    // the functions that take it may be called from another one while it is held.
    const std::lock_guard<std::mutex> lock(provided.mutex);
    provided.names.insert(name);
}

// Tells whether a dialog has been marked under exactly this name. A false answer holds only for
// the moment, as the name may still be marked later, so it shouldn't be cached.
bool commandDialogProvided(const char* name) {
    ProvidedDialogs& provided = providedDialogs();
    const std::lock_guard<std::mutex> lock(provided.mutex);
    // A null name counts as not provided. The test has to come before the search, which builds a
    // std::string from the pointer.
    return name != nullptr && provided.names.count(name) > 0;
}

// Returns a copy of the marked names, in ascending order because they come from a std::set. The
// copy is finished before the guard releases the mutex, so marks made later by other threads can't
// disturb it. Passed to restoreProvidedCommandDialogs, it puts the record back to this state.
std::vector<std::string> providedCommandDialogs() {
    ProvidedDialogs& provided = providedDialogs();
    const std::lock_guard<std::mutex> lock(provided.mutex);
    return std::vector<std::string>(provided.names.begin(), provided.names.end());
}

// Replaces the whole record with the given names and does not add to it. A name marked after the
// list was taken is forgotten, and an empty list clears everything. With A and B marked, restoring
// {A} leaves only A, and rows that name B are no longer ready. Order and duplicates in the list
// don't matter.
void restoreProvidedCommandDialogs(const std::vector<std::string>& names) {
    ProvidedDialogs& provided = providedDialogs();
    const std::lock_guard<std::mutex> lock(provided.mutex);
    // The new set is built and put in place while the mutex is held, so other threads see either
    // the old names or the new ones, but no mixture of the two.
    provided.names = std::set<std::string>(names.begin(), names.end());
}

}  // namespace orb
