#pragma once

// Processing defaults in the settings: the processing dialogs start from the values chosen last
// time, and a few parameters no dialog shows are tuned only in the settings store. One loader
// and one saver per task a dialog edits, over the group "main/" of the application's QSettings.
//
// Conventions. A loader reads each key with the field's current value as fallback, so an absent
// key changes nothing (except "main/project_keep_depth_maps", whose fallback is always false);
// values are taken as they come (no range check: the task checks its parameters when it runs).
// Kinds: integers as 32-bit ints; booleans written as 0 and 1 and read as booleans; "switch"
// keys ("main/depth_optimize_range", "main/opencl_self_check") read as integers, non-zero on;
// "main/opencl_mask" as unsigned; face counts and decimation targets as 64-bit unsigned
// numbers, never cut to 32 bits (a stored value that is not such a number keeps the field).
// Each saver writes only the keys its dialog shows, in its table's order.
//
// The OpenCL settings of the process (the device mask and the idle cores) are the task
// library's (tasks/processing_devices.h); the dense-cloud loader and saver read and write them
// with the task. openclSelfCheck is the self-check switch of GPU matching.
//
// Threads: the interface thread (or the main thread), with the application object made.
// Fails: never; the store's write status is not looked at.

#include <QSettings>

#include <atomic>

namespace orb {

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
