// Processing defaults in the settings: an empty store keeps the task defaults, saved values come
// back whole.

#include <gtest/gtest.h>

#include <QSettings>

#include "commands/processing/processing_settings.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tasks/editing_tasks.h"
#include "tasks/processing_devices.h"
#include "tasks/reconstruction_tasks.h"

namespace orb {
namespace processing_settings_test {

TEST(ProcessingSettings, AnEmptyStoreLeavesTheDefaults) {
    ScratchDirectory dir;
    QSettings s(QString::fromStdString(dir / "s.ini"), QSettings::IniFormat);
    TaskBuildDenseCloud dense;
    dense.storeDepth = true;
    loadBuildDenseCloudSettings(s, dense);
    EXPECT_FALSE(dense.storeDepth);  // "main/project_keep_depth_maps" falls back to false
    EXPECT_EQ(dense.downscale, 4);
    EXPECT_TRUE(dense.optimizeRange);
    TaskMatchPhotos match;
    loadMatchPhotosSettings(s, match);
    EXPECT_EQ(match.keypointLimit, 40000);
    EXPECT_TRUE(match.filterMatches);
    TaskBuildModel model;
    loadBuildModelSettings(s, model);
    EXPECT_EQ(model.faceCountCustom, 200000u);
    EXPECT_FLOAT_EQ(model.sharpness, 4.0f);
}

TEST(ProcessingSettings, ValuesSurviveASaveAndALoad) {
    ScratchDirectory dir;
    const ProcessingDevices before = processingDevices();
    {
        QSettings s(QString::fromStdString(dir / "s.ini"), QSettings::IniFormat);
        TaskBuildModel model;
        model.faceCountCustom = 5000000000ull;  // more than 32 bits hold
        saveBuildModelSettings(s, model);
        TaskDecimateModel decimate;
        decimate.targetFaceCount = 4294967297ull;
        saveDecimateModelSettings(s, decimate);
        setProcessingDevices({4294967295u, 3});
        TaskBuildDenseCloud dense;
        saveBuildDenseCloudSettings(s, dense);
        TaskMatchPhotos match;
        match.filterMask = true;
        saveMatchPhotosSettings(s, match);
        s.setValue("main/depth_optimize_range", "true");  // read as a number: off
    }
    setProcessingDevices({0, 0});
    QSettings s(QString::fromStdString(dir / "s.ini"), QSettings::IniFormat);
    TaskBuildModel model;
    loadBuildModelSettings(s, model);
    EXPECT_EQ(model.faceCountCustom, 5000000000ull);
    TaskDecimateModel decimate;
    loadDecimateModelSettings(s, decimate);
    EXPECT_EQ(decimate.targetFaceCount, 4294967297ull);
    TaskBuildDenseCloud dense;
    loadBuildDenseCloudSettings(s, dense);
    EXPECT_EQ(processingDevices().openclMask, 4294967295u);
    EXPECT_EQ(processingDevices().inactiveCores, 3);
    EXPECT_FALSE(dense.optimizeRange);
    TaskMatchPhotos match;
    loadMatchPhotosSettings(s, match);
    EXPECT_TRUE(match.filterMask);
    // The matching saver writes its five keys only: no hidden key appears.
    EXPECT_FALSE(s.contains("main/match_trees"));
    EXPECT_TRUE(s.contains("main/match_tiepoint_limit"));
    // A stored count that is no number keeps the field.
    s.setValue("main/mesh_face_count_custom", "many");
    TaskBuildModel kept;
    loadBuildModelSettings(s, kept);
    EXPECT_EQ(kept.faceCountCustom, 200000u);
    setProcessingDevices(before);
}

}  // namespace processing_settings_test
}  // namespace orb
