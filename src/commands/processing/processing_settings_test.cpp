// Processing defaults in the settings: an empty store keeps the task defaults, saved values come
// back whole.

#include <gtest/gtest.h>

#include <QSettings>

#include "commands/processing/processing_settings.h"
#include "document/model/data_source.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tasks/document_tasks.h"
#include "tasks/editing_tasks.h"
#include "tasks/elevation_tasks.h"
#include "tasks/orthomosaic_tasks.h"
#include "tasks/processing_devices.h"
#include "tasks/reconstruction_tasks.h"
#include "tasks/tiled_model_task.h"

namespace orb {
namespace processing_settings_test {

// Drives the load and save functions of the processing settings against real INI files in scratch
// directories, with task objects as the carriers of the values. A loader overwrites a task field
// when the store holds a usable value and otherwise mostly leaves it alone, so expectations after
// a load are either the stored value or what a fresh task holds. The device choice takes another
// path: it lives in process-wide state that the dense cloud saver and loader read and write, so a
// test that touches it has to put it back.
TEST(ProcessingSettings, AnEmptyStoreLeavesTheDefaults) {
    ScratchDirectory dir;
    QSettings s(QString::fromStdString(dir / "s.ini"), QSettings::IniFormat);
    TaskBuildDenseCloud dense;
    // Set against the default on purpose: a loader that merely kept the field would leave true
    // here, so the false below proves that the key's own fallback is written into the task.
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

// Saves through one QSettings and loads through a second one on the same path into fresh tasks, so
// a value can only arrive by way of the store.
TEST(ProcessingSettings, ValuesSurviveASaveAndALoad) {
    ScratchDirectory dir;
    // The devices belong to the process, not to a task, so the state found here is put back at the
    // end. The checks in between are EXPECTs, which do not return early, so a failed one still
    // reaches the restore.
    const ProcessingDevices before = processingDevices();
    {
        // The block ends this object's life before the second QSettings opens the path; its
        // destructor writes pending changes to the file.
        QSettings s(QString::fromStdString(dir / "s.ini"), QSettings::IniFormat);
        TaskBuildModel model;
        model.faceCountCustom = 5000000000ull;  // more than 32 bits hold
        saveBuildModelSettings(s, model);
        TaskDecimateModel decimate;
        // This is 2^32 + 1, which cut to 32 bits would come back as 1.
        decimate.targetFaceCount = 4294967297ull;
        saveDecimateModelSettings(s, decimate);
        // Must precede the dense cloud save, which takes the devices from the process state. The
        // mask has all 32 bits set, so a trip through a signed 32-bit integer that lost the upper
        // half would show.
        setProcessingDevices({4294967295u, 3});
        TaskBuildDenseCloud dense;
        saveBuildDenseCloudSettings(s, dense);
        TaskMatchPhotos match;
        match.filterMask = true;
        saveMatchPhotosSettings(s, match);
        // Written after the dense cloud saver so that this text is what the load finds. The word
        // does not parse as a number and so counts as zero.
        s.setValue("main/depth_optimize_range", "true");  // read as a number: off
    }
    // Clears what was set before the save; otherwise the device checks below would pass even if
    // the load restored nothing.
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
    // The dense cloud load just above has put the stored devices back into the process state; the
    // task itself is not involved.
    EXPECT_EQ(processingDevices().openclMask, 4294967295u);
    EXPECT_EQ(processingDevices().inactiveCores, 3);
    EXPECT_FALSE(dense.optimizeRange);
    TaskMatchPhotos match;
    loadMatchPhotosSettings(s, match);
    EXPECT_TRUE(match.filterMask);
    // The matching saver writes its five keys only: no hidden key appears.
    EXPECT_FALSE(s.contains("main/match_trees"));
    // The saved task left this limit at its default, so the key's presence shows that the saver
    // also writes values nobody changed.
    EXPECT_TRUE(s.contains("main/match_tiepoint_limit"));
    // A stored count that is no number keeps the field.
    s.setValue("main/mesh_face_count_custom", "many");
    // Needs a fresh task: the model loaded above already holds 5000000000, whereas here the
    // untouched field must read 200000.
    TaskBuildModel kept;
    loadBuildModelSettings(s, kept);
    EXPECT_EQ(kept.faceCountCustom, 200000u);
    setProcessingDevices(before);
}

// One default per setting: every declared default is what a fresh task holds, so a loader's
// fallback (the field) and the declaration never disagree.
TEST(ProcessingSettings, TheDeclaredDefaultsAreTheFreshTasks) {
    // Default-constructed and const, with no loader run on it, so the comparisons see the member
    // initialisers alone. A default changed in a task has to be changed in its setting too.
    const TaskMatchPhotos match;
    EXPECT_EQ(setting::kMatchDownscale.defaultValue(), match.downscale);
    EXPECT_EQ(setting::kMatchTrees.defaultValue(), match.treeCount);
    EXPECT_EQ(setting::kMatchNeighbours.defaultValue(), match.neighbourChecks);
    EXPECT_EQ(setting::kMatchPointLimit.defaultValue(), match.keypointLimit);
    EXPECT_EQ(setting::kMatchTiepointLimit.defaultValue(), match.tiepointLimit);
    EXPECT_EQ(setting::kMatchSelectPairs.defaultValue(), match.preselection);
    EXPECT_EQ(setting::kMatchSelectNeighbors.defaultValue(), match.selectNeighbors);
    EXPECT_EQ(setting::kMatchFilterMatches.defaultValue(), match.filterMatches);
    EXPECT_EQ(setting::kMatchFilterMask.defaultValue(), match.filterMask);
    EXPECT_EQ(setting::kParallelMatchPhotos.defaultValue(), match.networkDistribute);
    const TaskAlignChunks chunks;
    EXPECT_EQ(setting::kMatchBlobThreshold.defaultValue(), chunks.matchBlobThreshold);
    EXPECT_EQ(setting::kMatchNtrees.defaultValue(), chunks.matchTreeCount);
    EXPECT_EQ(setting::kMatchNeighbourChecks.defaultValue(), chunks.matchNeighbourChecks);
    // This key and the point limit below are also compared with TaskMatchPhotos above, so both
    // tasks must share one default; changing it in one of them alone fails here.
    EXPECT_EQ(setting::kMatchDownscale.defaultValue(), chunks.matchDownscale);
    EXPECT_EQ(setting::kMatchPointLimit.defaultValue(), chunks.matchPointLimit);
    const TaskAlignCameras align;
    EXPECT_EQ(setting::kAlignAdaptiveFitting.defaultValue(), align.adaptiveFitting);
    EXPECT_EQ(setting::kAlignHierarchicalThreshold.defaultValue(), align.hierarchicalThreshold);
    EXPECT_EQ(setting::kParallelAlignCameras.defaultValue(), align.networkDistribute);
    const TaskBuildDenseCloud dense;
    EXPECT_EQ(setting::kDepthDownscale.defaultValue(), dense.downscale);
    EXPECT_EQ(setting::kDepthFilterMode.defaultValue(), dense.filterMode);
    EXPECT_EQ(setting::kDepthPointThreshold.defaultValue(), dense.pointThreshold);
    EXPECT_EQ(setting::kDepthImageCacheSize.defaultValue(), dense.imageCacheSize);
    EXPECT_EQ(setting::kDepthOptimizeRange.defaultValue(), dense.optimizeRange);
    EXPECT_EQ(setting::kProjectKeepDepthMaps.defaultValue(), dense.storeDepth);
    EXPECT_EQ(setting::kParallelBuildDenseCloud.defaultValue(), dense.networkDistribute);
    // A new value rather than processingDevices(), so the result does not depend on what the
    // process currently uses.
    const ProcessingDevices devices;
    EXPECT_EQ(setting::kOpenclMask.defaultValue(), devices.openclMask);
    EXPECT_EQ(setting::kOpenclCoresInactive.defaultValue(), devices.inactiveCores);
    const TaskBuildModel model;
    // Enumerated choices are declared as integer codes, so the task's value goes through the same
    // kind of conversion before it is compared.
    EXPECT_EQ(setting::kMeshSurfaceType.defaultValue(), surfaceTypeCode(model.surfaceType));
    EXPECT_EQ(setting::kMeshSourceData.defaultValue(),
              dataSourceCode(model.sourceData, kModelSourceCodes));
    EXPECT_EQ(setting::kMeshInterpolation.defaultValue(), interpolationCode(model.interpolation));
    EXPECT_EQ(setting::kMeshFaceCountMode.defaultValue(), model.faceCount);
    EXPECT_EQ(setting::kMeshFaceCountCustom.defaultValue(), model.faceCountCustom);
    // EXPECT_EQ compares exactly, without the tolerance of EXPECT_FLOAT_EQ, so the declared
    // default and the field must be the very same value.
    EXPECT_EQ(setting::kMeshSharpness.defaultValue(), model.sharpness);
    EXPECT_EQ(setting::kMeshDecimateTarget.defaultValue(), TaskDecimateModel().targetFaceCount);
    const TaskBuildUV uv;
    EXPECT_EQ(setting::kTextureMappingMode.defaultValue(), uv.mappingMode);
    EXPECT_EQ(setting::kTextureCount.defaultValue(), uv.textureCount);
    EXPECT_EQ(setting::kTextureOrthophotoThreshold.defaultValue(), uv.orthophotoThreshold);
    EXPECT_EQ(setting::kTextureDecimateTarget.defaultValue(), uv.decimateTarget);
    const TaskBuildTexture texture;
    EXPECT_EQ(setting::kTextureBlendingMode.defaultValue(), texture.blendingMode);
    EXPECT_EQ(setting::kTextureSize.defaultValue(), texture.textureSize);
    EXPECT_EQ(setting::kTextureColorCorrection.defaultValue(), texture.colorCorrection);
    EXPECT_EQ(setting::kTextureFillHoles.defaultValue(), texture.fillHoles);
    EXPECT_EQ(setting::kParallelBuildDem.defaultValue(), TaskBuildDem().networkDistribute);
    const TaskBuildOrthomosaic ortho;
    EXPECT_EQ(setting::kOrthoHoleFillingDepth.defaultValue(), ortho.holeFillingDepth);
    EXPECT_EQ(setting::kParallelBuildOrthomosaic.defaultValue(), ortho.networkDistribute);
    const TaskBuildTiledModel tiled;
    EXPECT_EQ(setting::kTilesFaceSize.defaultValue(), tiled.faceSize);
    EXPECT_EQ(setting::kTilesTileSize.defaultValue(), tiled.tileSize);
    EXPECT_EQ(setting::kParallelBuildTiledModel.defaultValue(), tiled.networkDistribute);
    EXPECT_EQ(setting::kSmoothPasses.defaultValue(), TaskSmoothModel().passes);
    const TaskClassifyGroundPoints ground;
    EXPECT_EQ(setting::kDenseClassifyCellSize.defaultValue(), ground.cellSize);
    EXPECT_EQ(setting::kDenseClassifyMaxAngle.defaultValue(), ground.maxAngle);
    EXPECT_EQ(setting::kDenseClassifyMaxDistance.defaultValue(), ground.maxDistance);
    const TaskSelectDensePoints select;
    EXPECT_EQ(setting::kDenseSelectColor.defaultValue(), select.color);
    EXPECT_EQ(setting::kDenseSelectChannels.defaultValue(), select.channels);
    EXPECT_EQ(setting::kDenseSelectTolerance.defaultValue(), select.tolerance);
    EXPECT_EQ(setting::kDenseSelectSoftness.defaultValue(), select.softness);
    const TaskDetectMarkers markers;
    EXPECT_EQ(setting::kTargetType.defaultValue(), markers.targetType);
    EXPECT_EQ(setting::kTargetTolerance.defaultValue(), markers.tolerance);
    EXPECT_EQ(setting::kTargetInverted.defaultValue(), markers.inverted);
    EXPECT_EQ(setting::kTargetExtended.defaultValue(), markers.extended);
    EXPECT_EQ(setting::kUndistortTemplate.defaultValue().toStdString(), TaskUndistortPhotos().path);
    const TaskSaveProject save;
    EXPECT_EQ(setting::kProjectCompression.defaultValue(), save.compressionLevel);
    EXPECT_EQ(setting::kProjectAbsolutePaths.defaultValue(), save.absolutePaths);
}

// Values of another type than the key's keep the field: a count that wraps at 32 bits, a real
// under an integer key truncated, a limit stored by hand as text.
TEST(ProcessingSettings, StoredValuesAreReadInTheirKeysForm) {
    ScratchDirectory dir;
    // Raw text instead of setValue, so the loaders meet strings as in a file edited by hand. The
    // [main] section supplies the "main/" prefix of the keys.
    const std::string path = dir.write("s.ini",
                                       "[main]\nmatch_point_limit=5000000000\n"
                                       "match_downscale=2.9\nmatch_tiepoint_limit=none\n"
                                       "match_filter_mask=true\ndepth_optimize_range=0\n"
                                       "texture_orthophoto_thresh=1e40\n");
    QSettings s(QString::fromStdString(path), QSettings::IniFormat);
    TaskMatchPhotos match;
    loadMatchPhotosSettings(s, match);
    // Wrapped to 32 bits the stored number would be 705032704, which looks like a valid limit;
    // 40000 shows that the range is checked before narrowing.
    EXPECT_EQ(match.keypointLimit, 40000);  // beyond 32 bits: kept
    // Rounding would give 3.
    EXPECT_EQ(match.downscale, 2);
    EXPECT_EQ(match.tiepointLimit, 4000);
    // The same word under depth_optimize_range reads as off in the save and load test: the two
    // switches are stored in different forms, and each must be read in its own.
    EXPECT_TRUE(match.filterMask);
    TaskBuildDenseCloud dense;
    loadBuildDenseCloudSettings(s, dense);
    // A fresh task has this on, so false can only come from the stored 0.
    EXPECT_FALSE(dense.optimizeRange);
    TaskBuildUV uv;
    loadBuildUVSettings(s, uv);
    // The text is a valid double, but a float ends near 3.4e38, so a plain conversion would
    // overflow.
    EXPECT_EQ(uv.orthophotoThreshold, 0.5f);  // beyond a float: kept
}

// Build Mesh's stored choices of its generator: a code naming a choice is taken, one just beyond
// either end keeps the task's, and a save writes the code back.
TEST(ProcessingSettings, AStoredGeneratorCodeNamingNoChoiceKeepsTheTasks) {
    struct Case {
        int surface, interpolation;
        SurfaceType surfaceRead;
        Interpolation interpolationRead;
    };
    // A fresh task holds Arbitrary and Enabled, which is what the two kept rows expect.
    // HeightField, Disabled and Extrapolated differ from those and so prove that a code was really
    // read.
    const Case cases[] = {
        {0, 0, SurfaceType::Arbitrary, Interpolation::Disabled},
        {1, 2, SurfaceType::HeightField, Interpolation::Extrapolated},  // the last of each
        {2, 3, SurfaceType::Arbitrary, Interpolation::Enabled},         // one beyond: kept
        {-1, -1, SurfaceType::Arbitrary, Interpolation::Enabled},       // one below: kept
    };
    for (const Case& c : cases) {
        // All rows share the same checks, so a failure message needs the pair of codes to tell
        // which row broke.
        SCOPED_TRACE(std::to_string(c.surface) + " " + std::to_string(c.interpolation));
        // A new store for each row, so no code from the previous row is left to be read.
        ScratchDirectory dir;
        QSettings s(QString::fromStdString(dir / "s.ini"), QSettings::IniFormat);
        // Stored through the key itself, because the saver converts from the enumerations and
        // could not produce codes such as 2 or -1 here.
        setting::kMeshSurfaceType.setValue(s, c.surface);
        setting::kMeshInterpolation.setValue(s, c.interpolation);
        TaskBuildModel model;
        loadBuildModelSettings(s, model);
        EXPECT_EQ(model.surfaceType, c.surfaceRead);
        EXPECT_EQ(model.interpolation, c.interpolationRead);
        // The save replaces an unusable code: after the row with 2 and 3 the store holds the codes
        // of Arbitrary and Enabled.
        saveBuildModelSettings(s, model);
        EXPECT_EQ(setting::kMeshSurfaceType.value(s), surfaceTypeCode(c.surfaceRead));
        EXPECT_EQ(setting::kMeshInterpolation.value(s), interpolationCode(c.interpolationRead));
    }
}

}  // namespace processing_settings_test
}  // namespace orb
