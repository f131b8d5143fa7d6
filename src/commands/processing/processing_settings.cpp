/*
 * Copies processing parameters between the settings store and task objects, one load and save pair
 * per task. Loading overlays stored values on whatever the task already holds, so the state of the
 * task before the call matters. Savers write fewer keys than the loaders read in several pairs,
 * which leaves the remaining stored values untouched. The dense cloud pair also reaches past its
 * task into process-wide device state.
 */
#include "commands/processing/processing_settings.h"

#include <cstdint>
#include <span>

#include "document/model/data_source.h"
#include "tasks/editing_tasks.h"
#include "tasks/processing_devices.h"
#include "tasks/reconstruction_tasks.h"

namespace orb {

// Belongs to the process and not to a task: each dense cloud load sets it again for all readers.
std::atomic<bool> openclSelfCheck{false};

namespace {

// The field is both the fallback and the destination. With no stored downscale, a task holding 2
// keeps 2, although the setting itself declares 1.
template <class Setting, class Field>
void loadField(QSettings& s, const Setting& setting, Field& field) {
    field = setting.value(s, field);
}

// A data source stored as its code in `codes`; a code the table does not hold keeps the field.
void readSource(QSettings& s, const IntSetting& setting, DataSource& field,
                std::span<const DataSource> codes) {
    (void)dataSourceFromCode(setting.value(s, dataSourceCode(field, codes)), codes, field);
}

}  // namespace

void loadMatchPhotosSettings(QSettings& s, TaskMatchPhotos& t) {
    loadField(s, setting::kMatchDownscale, t.downscale);
    loadField(s, setting::kMatchTrees, t.treeCount);
    loadField(s, setting::kMatchNeighbours, t.neighbourChecks);
    loadField(s, setting::kMatchPointLimit, t.keypointLimit);
    loadField(s, setting::kMatchTiepointLimit, t.tiepointLimit);
    loadField(s, setting::kMatchSelectPairs, t.preselection);
    loadField(s, setting::kMatchSelectNeighbors, t.selectNeighbors);
    loadField(s, setting::kMatchFilterMatches, t.filterMatches);
    loadField(s, setting::kMatchFilterMask, t.filterMask);
    loadField(s, setting::kParallelMatchPhotos, t.networkDistribute);
}

// Tree count, neighbour checks, neighbour selection, match filtering and network distribution are
// loaded but not written here, so values tuned by hand in the store survive a save.
void saveMatchPhotosSettings(QSettings& s, const TaskMatchPhotos& t) {
    setting::kMatchDownscale.setValue(s, t.downscale);
    setting::kMatchPointLimit.setValue(s, t.keypointLimit);
    setting::kMatchTiepointLimit.setValue(s, t.tiepointLimit);
    setting::kMatchSelectPairs.setValue(s, t.preselection);
    setting::kMatchFilterMask.setValue(s, t.filterMask);
}

void loadAlignCamerasSettings(QSettings& s, TaskAlignCameras& t) {
    loadField(s, setting::kAlignAdaptiveFitting, t.adaptiveFitting);
    loadField(s, setting::kAlignHierarchicalThreshold, t.hierarchicalThreshold);
    loadField(s, setting::kParallelAlignCameras, t.networkDistribute);
}

// The hierarchical threshold and the network flag are only read, so a changed value in the task is
// not remembered.
void saveAlignCamerasSettings(QSettings& s, const TaskAlignCameras& t) {
    setting::kAlignAdaptiveFitting.setValue(s, t.adaptiveFitting);
}

// Loading has effects beyond t: it replaces the process's device choice and the self-check switch,
// even if the task is never run.
void loadBuildDenseCloudSettings(QSettings& s, TaskBuildDenseCloud& t) {
    loadField(s, setting::kDepthDownscale, t.downscale);
    loadField(s, setting::kDepthFilterMode, t.filterMode);
    loadField(s, setting::kDepthPointThreshold, t.pointThreshold);
    loadField(s, setting::kDepthImageCacheSize, t.imageCacheSize);
    loadField(s, setting::kDepthOptimizeRange, t.optimizeRange);
    // Starts from the devices now in force, so an absent key keeps the running choice. Both fields
    // are filled in this local copy before it is handed back in one call.
    ProcessingDevices devices = processingDevices();
    loadField(s, setting::kOpenclCoresInactive, devices.inactiveCores);
    loadField(s, setting::kOpenclMask, devices.openclMask);
    setProcessingDevices(devices);
    openclSelfCheck.store(setting::kOpenclSelfCheck.value(s, openclSelfCheck.load()));
    // No fallback is passed, so a storeDepth already true in the task becomes false when the key
    // is absent.
    t.storeDepth = setting::kProjectKeepDepthMaps.value(s);
    loadField(s, setting::kParallelBuildDenseCloud, t.networkDistribute);
}

// The point threshold, cache size, range optimisation, self-check, depth map and network keys are
// left alone.
void saveBuildDenseCloudSettings(QSettings& s, const TaskBuildDenseCloud& t) {
    setting::kDepthDownscale.setValue(s, t.downscale);
    setting::kDepthFilterMode.setValue(s, t.filterMode);
    // These values come from the process and not from t, so a new device choice must be applied
    // with setProcessingDevices before saving, or the old one is stored.
    const ProcessingDevices devices = processingDevices();
    setting::kOpenclCoresInactive.setValue(s, devices.inactiveCores);
    setting::kOpenclMask.setValue(s, devices.openclMask);
}

// Enumerations are stored as integer codes. The current value is converted to its code to act as
// fallback, and the result is converted back into the field.
void loadBuildModelSettings(QSettings& s, TaskBuildModel& t) {
    // A stored code naming no choice keeps the task's.
    (void)surfaceTypeFromCode(setting::kMeshSurfaceType.value(s, surfaceTypeCode(t.surfaceType)),
                              t.surfaceType);
    // The table turns sources into codes and back, so loader and saver must use the same one;
    // otherwise a stored code could come back as a different source.
    readSource(s, setting::kMeshSourceData, t.sourceData, kModelSourceCodes);
    (void)interpolationFromCode(
        setting::kMeshInterpolation.value(s, interpolationCode(t.interpolation)), t.interpolation);
    loadField(s, setting::kMeshFaceCountMode, t.faceCount);
    loadField(s, setting::kMeshFaceCountCustom, t.faceCountCustom);
    loadField(s, setting::kMeshSharpness, t.sharpness);
}

// Sharpness is loaded but not written. The custom face count is written whatever the face count
// mode is, so it is kept while another mode is chosen.
void saveBuildModelSettings(QSettings& s, const TaskBuildModel& t) {
    setting::kMeshSurfaceType.setValue(s, surfaceTypeCode(t.surfaceType));
    setting::kMeshSourceData.setValue(s, dataSourceCode(t.sourceData, kModelSourceCodes));
    setting::kMeshInterpolation.setValue(s, interpolationCode(t.interpolation));
    setting::kMeshFaceCountMode.setValue(s, t.faceCount);
    setting::kMeshFaceCountCustom.setValue(s, t.faceCountCustom);
}

void loadBuildUVSettings(QSettings& s, TaskBuildUV& t) {
    loadField(s, setting::kTextureMappingMode, t.mappingMode);
    loadField(s, setting::kTextureCount, t.textureCount);
    loadField(s, setting::kTextureOrthophotoThreshold, t.orthophotoThreshold);
    loadField(s, setting::kTextureDecimateTarget, t.decimateTarget);
}

// The orthophoto threshold and the decimation target are read by the loader only.
void saveBuildUVSettings(QSettings& s, const TaskBuildUV& t) {
    setting::kTextureMappingMode.setValue(s, t.mappingMode);
    setting::kTextureCount.setValue(s, t.textureCount);
}

void loadBuildTextureSettings(QSettings& s, TaskBuildTexture& t) {
    loadField(s, setting::kTextureBlendingMode, t.blendingMode);
    loadField(s, setting::kTextureSize, t.textureSize);
    loadField(s, setting::kTextureColorCorrection, t.colorCorrection);
    loadField(s, setting::kTextureFillHoles, t.fillHoles);
}

// Writes all four fields the loader reads, so this pair is a full round trip.
void saveBuildTextureSettings(QSettings& s, const TaskBuildTexture& t) {
    setting::kTextureBlendingMode.setValue(s, t.blendingMode);
    setting::kTextureSize.setValue(s, t.textureSize);
    setting::kTextureColorCorrection.setValue(s, t.colorCorrection);
    setting::kTextureFillHoles.setValue(s, t.fillHoles);
}

void loadBuildPointsSettings(QSettings&, TaskTriangulatePoints&) {}

void saveBuildPointsSettings(QSettings&, const TaskTriangulatePoints&) {}

// This key is separate from the model's custom face count. Both declare 200000, but changing one
// leaves the other as it was.
void loadDecimateModelSettings(QSettings& s, TaskDecimateModel& t) {
    loadField(s, setting::kMeshDecimateTarget, t.targetFaceCount);
}

void saveDecimateModelSettings(QSettings& s, const TaskDecimateModel& t) {
    setting::kMeshDecimateTarget.setValue(s, t.targetFaceCount);
}

}  // namespace orb
