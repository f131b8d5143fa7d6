#include "commands/processing/processing_settings.h"

#include <cstdint>
#include <span>

#include "document/model/data_source.h"
#include "tasks/editing_tasks.h"
#include "tasks/processing_devices.h"
#include "tasks/reconstruction_tasks.h"

namespace orb {

std::atomic<bool> openclSelfCheck{false};

namespace {

void readInt(QSettings& s, const char* key, std::int32_t& field) {
    field = s.value(key, field).toInt();
}

// A data source stored as its code in `codes`; a code the table does not hold keeps the field.
void readSource(QSettings& s, const char* key, DataSource& field,
                std::span<const DataSource> codes) {
    (void)dataSourceFromCode(s.value(key, dataSourceCode(field, codes)).toInt(), codes, field);
}

void readBool(QSettings& s, const char* key, bool& field) {
    field = s.value(key, field).toBool();
}

// A boolean stored as a number: non-zero is on (a text such as "true" reads as off).
void readSwitch(QSettings& s, const char* key, bool& field) {
    field = s.value(key, field ? 1 : 0).toInt() != 0;
}

void readFloat(QSettings& s, const char* key, float& field) {
    field = s.value(key, field).toFloat();
}

// Face counts and targets keep all 64 bits; a value that is no such number keeps the field.
void readCount(QSettings& s, const char* key, std::uint64_t& field) {
    bool ok = false;
    const qulonglong value = s.value(key, static_cast<qulonglong>(field)).toULongLong(&ok);
    if (ok) {
        field = value;
    }
}

void writeInt(QSettings& s, const char* key, std::int32_t value) {
    s.setValue(key, static_cast<int>(value));
}

void writeBool(QSettings& s, const char* key, bool value) {
    s.setValue(key, value ? 1 : 0);
}

void writeCount(QSettings& s, const char* key, std::uint64_t value) {
    s.setValue(key, static_cast<qulonglong>(value));
}

}  // namespace

void loadMatchPhotosSettings(QSettings& s, TaskMatchPhotos& t) {
    readInt(s, "main/match_downscale", t.downscale);
    readInt(s, "main/match_trees", t.treeCount);
    readInt(s, "main/match_neighbours", t.neighbourChecks);
    readInt(s, "main/match_point_limit", t.keypointLimit);
    readInt(s, "main/match_tiepoint_limit", t.tiepointLimit);
    readInt(s, "main/match_select_pairs", t.preselection);
    readInt(s, "main/match_select_neighbors", t.selectNeighbors);
    readBool(s, "main/match_filter_matches", t.filterMatches);
    readBool(s, "main/match_filter_mask", t.filterMask);
    readBool(s, "main/network/parallel_match_photos", t.networkDistribute);
}

void saveMatchPhotosSettings(QSettings& s, const TaskMatchPhotos& t) {
    writeInt(s, "main/match_downscale", t.downscale);
    writeInt(s, "main/match_point_limit", t.keypointLimit);
    writeInt(s, "main/match_tiepoint_limit", t.tiepointLimit);
    writeInt(s, "main/match_select_pairs", t.preselection);
    writeBool(s, "main/match_filter_mask", t.filterMask);
}

void loadAlignCamerasSettings(QSettings& s, TaskAlignCameras& t) {
    readBool(s, "main/align_adaptive_fitting", t.adaptiveFitting);
    readInt(s, "main/align_hierarchical_thresh", t.hierarchicalThreshold);
    readBool(s, "main/network/parallel_align_cameras", t.networkDistribute);
}

void saveAlignCamerasSettings(QSettings& s, const TaskAlignCameras& t) {
    writeBool(s, "main/align_adaptive_fitting", t.adaptiveFitting);
}

void loadBuildDenseCloudSettings(QSettings& s, TaskBuildDenseCloud& t) {
    readInt(s, "main/depth_downscale", t.downscale);
    readInt(s, "main/depth_filter_mode", t.filterMode);
    readInt(s, "main/depth_point_threshold", t.pointThreshold);
    readInt(s, "main/depth_image_cache_size", t.imageCacheSize);
    readSwitch(s, "main/depth_optimize_range", t.optimizeRange);
    ProcessingDevices devices = processingDevices();
    devices.inactiveCores = s.value("main/opencl_cores_inactive", devices.inactiveCores).toInt();
    devices.openclMask = s.value("main/opencl_mask", devices.openclMask).toUInt();
    setProcessingDevices(devices);
    bool selfCheck = openclSelfCheck.load();
    readSwitch(s, "main/opencl_self_check", selfCheck);
    openclSelfCheck.store(selfCheck);
    t.storeDepth = s.value("main/project_keep_depth_maps", false).toBool();
    readBool(s, "main/network/parallel_build_dense_cloud", t.networkDistribute);
}

void saveBuildDenseCloudSettings(QSettings& s, const TaskBuildDenseCloud& t) {
    writeInt(s, "main/depth_downscale", t.downscale);
    writeInt(s, "main/depth_filter_mode", t.filterMode);
    const ProcessingDevices devices = processingDevices();
    s.setValue("main/opencl_cores_inactive", static_cast<int>(devices.inactiveCores));
    s.setValue("main/opencl_mask", static_cast<uint>(devices.openclMask));
}

void loadBuildModelSettings(QSettings& s, TaskBuildModel& t) {
    readInt(s, "main/mesh_surface_type", t.surfaceType);
    readSource(s, "main/mesh_source_data", t.sourceData, kModelSourceCodes);
    readInt(s, "main/mesh_interpolation", t.interpolation);
    readInt(s, "main/mesh_face_count_mode", t.faceCount);
    readCount(s, "main/mesh_face_count_custom", t.faceCountCustom);
    readFloat(s, "main/mesh_sharpness", t.sharpness);
}

void saveBuildModelSettings(QSettings& s, const TaskBuildModel& t) {
    writeInt(s, "main/mesh_surface_type", t.surfaceType);
    writeInt(s, "main/mesh_source_data", dataSourceCode(t.sourceData, kModelSourceCodes));
    writeInt(s, "main/mesh_interpolation", t.interpolation);
    writeInt(s, "main/mesh_face_count_mode", t.faceCount);
    writeCount(s, "main/mesh_face_count_custom", t.faceCountCustom);
}

void loadBuildUVSettings(QSettings& s, TaskBuildUV& t) {
    readInt(s, "main/texture_mapping_mode", t.mappingMode);
    readInt(s, "main/texture_count", t.textureCount);
    readFloat(s, "main/texture_orthophoto_thresh", t.orthophotoThreshold);
    readCount(s, "main/texture_decimate_target", t.decimateTarget);
}

void saveBuildUVSettings(QSettings& s, const TaskBuildUV& t) {
    writeInt(s, "main/texture_mapping_mode", t.mappingMode);
    writeInt(s, "main/texture_count", t.textureCount);
}

void loadBuildTextureSettings(QSettings& s, TaskBuildTexture& t) {
    readInt(s, "main/texture_blending_mode", t.blendingMode);
    readInt(s, "main/texture_size", t.textureSize);
    readBool(s, "main/texture_color_correction", t.colorCorrection);
    readBool(s, "main/texture_interpolation", t.fillHoles);
}

void saveBuildTextureSettings(QSettings& s, const TaskBuildTexture& t) {
    writeInt(s, "main/texture_blending_mode", t.blendingMode);
    writeInt(s, "main/texture_size", t.textureSize);
    writeBool(s, "main/texture_color_correction", t.colorCorrection);
    writeBool(s, "main/texture_interpolation", t.fillHoles);
}

void loadBuildPointsSettings(QSettings&, TaskTriangulatePoints&) {}

void saveBuildPointsSettings(QSettings&, const TaskTriangulatePoints&) {}

void loadDecimateModelSettings(QSettings& s, TaskDecimateModel& t) {
    readCount(s, "main/mesh_decimate_target", t.targetFaceCount);
}

void saveDecimateModelSettings(QSettings& s, const TaskDecimateModel& t) {
    writeCount(s, "main/mesh_decimate_target", t.targetFaceCount);
}

}  // namespace orb
