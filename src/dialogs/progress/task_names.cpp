#include "dialogs/progress/task_names.h"

#include <QCoreApplication>

namespace orb {

namespace {

// Task name, desktop title (null: none), monitor title.
struct TaskTitleRow {
    const char* name;
    const char* mainTitle;
    const char* monitorTitle;
};

// clang-format off
const TaskTitleRow kTaskTitleRows[] = {
    {"AddPhotos", nullptr, QT_TRANSLATE_NOOP("Monitor", "Add Photos")},
    {"AlignCameras", QT_TRANSLATE_NOOP("BatchProcessDialog", "Align Photos"), QT_TRANSLATE_NOOP("Monitor", "Align Photos")},
    {"AlignChunks", QT_TRANSLATE_NOOP("BatchProcessDialog", "Align Chunks"), QT_TRANSLATE_NOOP("Monitor", "Align Chunks")},
    {"AnalyzePhotos", QT_TRANSLATE_NOOP("BatchProcessDialog", "Analyze Photos"), QT_TRANSLATE_NOOP("Monitor", "Analyze Photos")},
    {"BuildContours", QT_TRANSLATE_NOOP("BatchProcessDialog", "Build Contours"), QT_TRANSLATE_NOOP("Monitor", "Build Contours")},
    {"BuildDem", QT_TRANSLATE_NOOP("BatchProcessDialog", "Build DEM"), QT_TRANSLATE_NOOP("Monitor", "Build DEM")},
    {"BuildDenseCloud", QT_TRANSLATE_NOOP("BatchProcessDialog", "Build Dense Cloud"), QT_TRANSLATE_NOOP("Monitor", "Build Dense Cloud")},
    {"BuildModel", QT_TRANSLATE_NOOP("BatchProcessDialog", "Build Mesh"), QT_TRANSLATE_NOOP("Monitor", "Build Mesh")},
    {"BuildOrthomosaic", QT_TRANSLATE_NOOP("BatchProcessDialog", "Build Orthomosaic"), QT_TRANSLATE_NOOP("Monitor", "Build Orthomosaic")},
    {"BuildTexture", QT_TRANSLATE_NOOP("BatchProcessDialog", "Build Texture"), QT_TRANSLATE_NOOP("Monitor", "Build Texture")},
    {"BuildTiledModel", QT_TRANSLATE_NOOP("BatchProcessDialog", "Build Tiled Model"), QT_TRANSLATE_NOOP("Monitor", "Build Tiled Model")},
    {"BuildUV", QT_TRANSLATE_NOOP("BatchProcessDialog", "Build UV"), QT_TRANSLATE_NOOP("Monitor", "Build UV")},
    {"ClassifyGroundPoints", QT_TRANSLATE_NOOP("BatchProcessDialog", "Classify Ground Points"), QT_TRANSLATE_NOOP("Monitor", "Classify Ground Points")},
    {"CloseHoles", QT_TRANSLATE_NOOP("BatchProcessDialog", "Close Holes"), QT_TRANSLATE_NOOP("Monitor", "Close Holes")},
    {"CompactDenseCloud", QT_TRANSLATE_NOOP("BatchProcessDialog", "Compact Dense Cloud"), QT_TRANSLATE_NOOP("Monitor", "Compact Dense Cloud")},
    {"DecimateModel", QT_TRANSLATE_NOOP("BatchProcessDialog", "Decimate Mesh"), QT_TRANSLATE_NOOP("Monitor", "Decimate Mesh")},
    {"DetectMarkers", QT_TRANSLATE_NOOP("BatchProcessDialog", "Detect Markers"), QT_TRANSLATE_NOOP("Monitor", "Detect Markers")},
    {"DuplicateChunk", QT_TRANSLATE_NOOP("BatchProcessDialog", "Duplicate Chunk"), QT_TRANSLATE_NOOP("Monitor", "Duplicate Chunk")},
    {"ExportCameras", QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Cameras"), QT_TRANSLATE_NOOP("Monitor", "Export Cameras")},
    {"ExportContours", QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Contours"), QT_TRANSLATE_NOOP("Monitor", "Export Contours")},
    {"ExportDem", QT_TRANSLATE_NOOP("BatchProcessDialog", "Export DEM"), QT_TRANSLATE_NOOP("Monitor", "Export DEM")},
    {"ExportDepth", QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Depth Map"), QT_TRANSLATE_NOOP("Monitor", "Export Depth Map")},
    {"ExportMasks", QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Masks"), QT_TRANSLATE_NOOP("Monitor", "Export Masks")},
    {"ExportMatches", QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Matches"), QT_TRANSLATE_NOOP("Monitor", "Export Matches")},
    {"ExportModel", QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Model"), QT_TRANSLATE_NOOP("Monitor", "Export Model")},
    {"ExportOrthomosaic", QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Orthomosaic"), QT_TRANSLATE_NOOP("Monitor", "Export Orthomosaic")},
    {"ExportOrthophotos", QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Orthophotos"), QT_TRANSLATE_NOOP("Monitor", "Export Orthophotos")},
    {"ExportPanorama", QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Panorama"), QT_TRANSLATE_NOOP("Monitor", "Export Panorama")},
    {"ExportPoints", QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Points"), QT_TRANSLATE_NOOP("Monitor", "Export Points")},
    {"ExportReport", QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Report"), QT_TRANSLATE_NOOP("Monitor", "Export Report")},
    {"ExportShapes", QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Shapes"), QT_TRANSLATE_NOOP("Monitor", "Export Shapes")},
    {"ExportTexture", QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Texture"), QT_TRANSLATE_NOOP("Monitor", "Export Texture")},
    {"ExportTiledModel", QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Tiled Model"), QT_TRANSLATE_NOOP("Monitor", "Export Tiled Model")},
    {"ImportCameras", QT_TRANSLATE_NOOP("BatchProcessDialog", "Import Cameras"), QT_TRANSLATE_NOOP("Monitor", "Import Cameras")},
    {"ImportDem", QT_TRANSLATE_NOOP("BatchProcessDialog", "Import DEM"), QT_TRANSLATE_NOOP("Monitor", "Import Dem")},
    {"ImportMasks", QT_TRANSLATE_NOOP("BatchProcessDialog", "Import Masks"), QT_TRANSLATE_NOOP("Monitor", "Import Masks")},
    {"ImportModel", QT_TRANSLATE_NOOP("BatchProcessDialog", "Import Model"), QT_TRANSLATE_NOOP("Monitor", "Import Model")},
    {"ImportShapes", QT_TRANSLATE_NOOP("BatchProcessDialog", "Import Shapes"), QT_TRANSLATE_NOOP("Monitor", "Import Shapes")},
    {"InvertMasks", QT_TRANSLATE_NOOP("BatchProcessDialog", "Invert Masks"), QT_TRANSLATE_NOOP("Monitor", "Invert Masks")},
    {"LoadProject", QT_TRANSLATE_NOOP("BatchProcessDialog", "Load Project"), QT_TRANSLATE_NOOP("Monitor", "Load Project")},
    {"MatchPhotos", QT_TRANSLATE_NOOP("BatchProcessDialog", "Match Photos"), QT_TRANSLATE_NOOP("Monitor", "Match Photos")},
    {"MergeChunks", QT_TRANSLATE_NOOP("BatchProcessDialog", "Merge Chunks"), QT_TRANSLATE_NOOP("Monitor", "Merge Chunks")},
    {"OptimizeCameras", QT_TRANSLATE_NOOP("BatchProcessDialog", "Optimize Alignment"), QT_TRANSLATE_NOOP("Monitor", "Optimize Alignment")},
    {"RefineMarkers", QT_TRANSLATE_NOOP("BatchProcessDialog", "Refine Markers"), QT_TRANSLATE_NOOP("Monitor", "Refine Markers")},
    {"RefinePoints", QT_TRANSLATE_NOOP("BatchProcessDialog", "Refine Points"), QT_TRANSLATE_NOOP("Monitor", "Refine Points")},
    {"ResetMasks", QT_TRANSLATE_NOOP("BatchProcessDialog", "Reset Masks"), QT_TRANSLATE_NOOP("Monitor", "Reset Masks")},
    {"ResetOrthomosaic", QT_TRANSLATE_NOOP("BatchProcessDialog", "Reset Orthomosaic"), QT_TRANSLATE_NOOP("Monitor", "Reset Orthomosaic")},
    {"RunScript", QT_TRANSLATE_NOOP("BatchProcessDialog", "Run Script"), QT_TRANSLATE_NOOP("Monitor", "Run Script")},
    {"SaveProject", QT_TRANSLATE_NOOP("BatchProcessDialog", "Save Project"), QT_TRANSLATE_NOOP("Monitor", "Save Project")},
    {"SelectDensePoints", QT_TRANSLATE_NOOP("BatchProcessDialog", "Select Dense Points"), QT_TRANSLATE_NOOP("Monitor", "Select Dense Points")},
    {"SmoothModel", QT_TRANSLATE_NOOP("BatchProcessDialog", "Smooth Model"), QT_TRANSLATE_NOOP("Monitor", "Smooth Model")},
    {"TrackMarkers", QT_TRANSLATE_NOOP("BatchProcessDialog", "Track Markers"), QT_TRANSLATE_NOOP("Monitor", "Track Markers")},
    {"TriangulatePoints", QT_TRANSLATE_NOOP("BatchProcessDialog", "Triangulate Points"), QT_TRANSLATE_NOOP("Monitor", "Triangulate Points")},
    {"UndistortPhotos", QT_TRANSLATE_NOOP("BatchProcessDialog", "Undistort Photos"), QT_TRANSLATE_NOOP("Monitor", "Undistort Photos")},
    {"UpdateOrthomosaic", QT_TRANSLATE_NOOP("BatchProcessDialog", "Update Orthomosaic"), QT_TRANSLATE_NOOP("Monitor", "Update Orthomosaic")},
};
// clang-format on

}  // namespace

TaskNameTable mainTaskNames() {
    TaskNameTable table;
    for (const TaskTitleRow& row : kTaskTitleRows) {
        if (row.mainTitle != nullptr) {
            table[row.name] = QCoreApplication::translate("BatchProcessDialog", row.mainTitle);
        }
    }
    return table;
}

TaskNameTable monitorTaskNames() {
    TaskNameTable table;
    for (const TaskTitleRow& row : kTaskTitleRows) {
        if (row.monitorTitle != nullptr) {
            table[row.name] = QCoreApplication::translate("Monitor", row.monitorTitle);
        }
    }
    return table;
}

QString lookupTaskName(const TaskNameTable& table, const std::string& name) {
    const auto it = table.find(name);
    return it != table.end() ? it->second : QString();
}

}  // namespace orb
