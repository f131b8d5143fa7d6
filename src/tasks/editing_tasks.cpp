/*
 * Declares the parameters of the editing tasks and decides where each task can be applied. A
 * visitParams method hands every key, its field and its limits to a ParamVisitor, so a single
 * listing serves both reading and writing of parameters. The isApplicable methods only inspect the
 * model and answer false for a null chunk, frame or document. Where a whyNotApplicable method
 * exists, its text is the source of the answer: an empty text means that nothing stands in the
 * way. Tasks that work on a product of the frames share one helper that looks for a frame holding
 * it.
 */
#include "tasks/editing_tasks.h"

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "project/loading/workspace.h"

namespace orb {

namespace {

// Stands for an open end of a range. Negated it gives -2147483647, one above the smallest 32-bit
// value, so parameters that must accept every integer name numeric_limits::min() as their lower
// bound instead.
constexpr std::int32_t kAnyInt = std::numeric_limits<std::int32_t>::max();
// Distances, sizes and thresholds: finite and not absurd.
constexpr double kLargeReal = 1.0e9;

// Takes the test as a pointer to a Frame member, so one loop serves dense clouds, models and
// orthomosaics. Null frames are skipped, the first hit ends the search, and a chunk without frames
// gives false.
bool anyFrame(const std::shared_ptr<Chunk>& chunk, bool (Frame::*has)() const) {
    for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
        // The frame is dereferenced first because std::shared_ptr offers no ->* operator for
        // member pointers.
        if (frame && ((*frame).*has)()) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Passes a single path through the visitor's list interface. The current value goes in as a list
// of one, or as an empty list when it is blank, and the first entry is taken back. Two paths raise
// a parameter error before the value is assigned, so the old path stays in place.
void visitSinglePath(ParamVisitor& v, const char* key, std::string& value) {
    std::vector<std::string> list;
    if (!value.empty()) {
        list.push_back(value);
    }
    v.paths(key, list, PathsJoin::Lines);
    if (list.size() > 1) {
        throw task_parameter_error(key, "one path expected, got " + std::to_string(list.size()));
    }
    // A map without the key (or with an empty text) keeps the current path.
    if (!list.empty()) {
        value = list.front();
    }
}

// --- Classify ground points ---

void TaskClassifyGroundPoints::visitParams(ParamVisitor& v) {
    // The source class may go down to -1, while the two target classes accept any negative number
    // down to -kAnyInt. All three stop at 255.
    v.integer("cls_from", classFrom, -1, 255);
    v.integer("cls_to_low", classToLow, -kAnyInt, 255);
    v.integer("cls_to_ground", classToGround, -kAnyInt, 255);
    // The lower bound of 1e-6 keeps zero and negative cell sizes out of the range.
    v.real("cell_size", cellSize, 1e-6, kLargeReal);
    v.real("max_angle", maxAngle, 0, 90);
    v.real("max_distance", maxDistance, 0, kLargeReal);
}

bool TaskClassifyGroundPoints::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    // The null test has to come first: whyNotApplicable answers a null chunk with an empty text,
    // which would otherwise read as applicable.
    return chunk && whyNotApplicable(chunk).empty();
}

std::string TaskClassifyGroundPoints::whyNotApplicable(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk) {
        return {};
    }
    if (!anyFrame(chunk, &Frame::hasDenseCloud)) {
        return "has no dense cloud";
    }
    // Reached only when some frame has a dense cloud, so a chunk lacking both the cloud and the
    // reference is reported for the cloud.
    return hasCompleteTransform(chunk.get()) ? "" : "is not referenced";
}

// --- Close holes ---

void TaskCloseHoles::visitParams(ParamVisitor& v) {
    v.integer("level", level, -kAnyInt, kAnyInt);
}

bool TaskCloseHoles::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && anyFrame(chunk, &Frame::hasModel);
}

// --- Compact dense cloud ---

bool TaskCompactDenseCloud::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && whyNotApplicable(chunk).empty();
}

std::string TaskCompactDenseCloud::whyNotApplicable(const std::shared_ptr<Chunk>& chunk) const {
    // One missing cloud is no obstacle: with three frames of which one has a dense cloud, the text
    // is empty and the task applies.
    return chunk && !anyFrame(chunk, &Frame::hasDenseCloud) ? "has no dense cloud" : "";
}

// --- Decimate model ---

void TaskDecimateModel::visitParams(ParamVisitor& v) {
    v.count("target_face_count", targetFaceCount);
}

bool TaskDecimateModel::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && anyFrame(chunk, &Frame::hasModel);
}

// --- Detect markers ---

void TaskDetectMarkers::visitParams(ParamVisitor& v) {
    v.integer("target_type", targetType, 1, 9);
    v.integer("tolerance", tolerance, 0, 100);
    v.flag("inverted", inverted);
    v.flag("extended", extended);
    v.flag("noparity", noParity);
    v.keySet("frames", frames);
}

bool TaskDetectMarkers::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->cameraCount() != 0;
}

// --- Duplicate chunk ---

void TaskDuplicateChunk::visitParams(ParamVisitor& v) {
    // Each flag lets the copy take one kind of product. Masks, thumbnails, tie points, shapes and
    // contours have no flag because the task copies them whenever they are present.
    v.flag("copy_depth_maps", copyDepthMaps);
    v.flag("copy_dense_cloud", copyDenseCloud);
    v.flag("copy_model", copyModel);
    v.flag("copy_elevation", copyElevation);
    v.flag("copy_orthomosaic", copyOrthomosaic);
    v.flag("copy_tiled_model", copyTiledModel);
    // A chunk must be named, as there is no sensible default source. The key is unsigned here, and
    // applyToDocument treats values beyond the signed 32-bit range as unknown chunks.
    v.required("chunk");
    v.entityKey("chunk", chunk);
    // An empty label is valid and makes the task build one from the source: "Field" becomes "Copy
    // of Field". An empty frame set likewise means the whole chunk.
    v.text("label", label, 4096);
    v.keySet("frames", frames);
}

bool TaskDuplicateChunk::isApplicableToDocument(const std::shared_ptr<Workspace>& document) const {
    return document && document->chunkCount() != 0;
}

// --- Masks ---

void TaskInvertMasks::visitParams(ParamVisitor& v) {
    v.keySet("cameras", cameras);
}

bool TaskInvertMasks::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->frameCount() != 0 && chunk->cameraCount() != 0;
}

void TaskResetMasks::visitParams(ParamVisitor& v) {
    v.keySet("cameras", cameras);
}

bool TaskResetMasks::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->frameCount() != 0 && chunk->cameraCount() != 0;
}

// --- Match photos ---

void TaskMatchPhotos::visitParams(ParamVisitor& v) {
    v.integer("downscale", downscale, 0, 64);
    v.real("blob_threshold", blobThreshold, 0, kLargeReal);
    v.integer("ntrees", treeCount, 0, 64);
    // The upper limit is 1 << 20, that is 1048576 checks.
    v.integer("neighbour_checks", neighbourChecks, 1, 1 << 20);
    v.integer("keypoint_limit", keypointLimit, 0, kAnyInt);
    v.integer("tiepoint_limit", tiepointLimit, 0, kAnyInt);
    v.flag("filter_mask", filterMask);
    v.integer("preselection", preselection, 0, 3);
    v.integer("select_neighbors", selectNeighbors, 1, kAnyInt);
    v.flag("filter_matches", filterMatches);
    v.flag("known_orientation", knownOrientation);
    v.flag("network_distribute", networkDistribute);
    // The older name of the mode, read last so that it wins; never written.
    v.alias("select_pairs", preselection, 0, 3);
}

bool TaskMatchPhotos::isApplicableToFrame(const std::shared_ptr<Frame>& frame) const {
    // The same rule as for a chunk, which reports a reason below two cameras: a match needs a pair
    // of images.
    return frame && frame->cameraCount() > 1;
}

bool TaskMatchPhotos::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && whyNotApplicable(chunk).empty();
}

std::string TaskMatchPhotos::whyNotApplicable(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->cameraCount() < 2 ? "has fewer than two cameras" : "";
}

// --- Merge chunks ---

void TaskMergeChunks::visitParams(ParamVisitor& v) {
    v.flag("merge_dense_clouds", mergeDenseClouds);
    v.flag("merge_models", mergeModels);
    v.flag("merge_markers", mergeMarkers);
    v.keySet("chunks", chunks);
}

bool TaskMergeChunks::isApplicableToDocument(const std::shared_ptr<Workspace>& document) const {
    // A merge needs at least two chunks in the document; which of them take part is left to the
    // key set.
    return document && document->chunkCount() > 1;
}

// --- Optimize cameras ---

void TaskOptimizeCameras::visitParams(ParamVisitor& v) {
    v.flag("fit_f", fitF);
    v.flag("fit_cx", fitCx);
    v.flag("fit_cy", fitCy);
    v.flag("fit_b1", fitB1);
    v.flag("fit_b2", fitB2);
    v.flag("fit_k1", fitK1);
    v.flag("fit_k2", fitK2);
    v.flag("fit_k3", fitK3);
    v.flag("fit_k4", fitK4);
    v.flag("fit_p1", fitP1);
    v.flag("fit_p2", fitP2);
    v.flag("fit_p3", fitP3);
    v.flag("fit_p4", fitP4);
    v.flag("fit_s1s2", fitS1S2);
}

// Packs the flags into one number, the position in the array being the bit number. The order is
// therefore part of the result and must stay in step with the names in fitFlagNames. With fitF,
// fitCx, fitCy and fitK1 set, bits 0, 1, 2 and 5 give 1 + 2 + 4 + 32 = 39.
std::uint32_t TaskOptimizeCameras::fitMask() const {
    const bool bits[] = {fitF,  fitCx, fitCy, fitB1, fitB2, fitK1, fitK2,
                         fitK3, fitK4, fitP1, fitP2, fitP3, fitP4};
    std::uint32_t mask = 0;
    for (std::uint32_t i = 0; i < std::size(bits); ++i) {
        if (bits[i]) {
            mask |= 1u << i;
        }
    }
    if (fitS1S2) {
        // One flag switches two bits together: 0x6000 is bits 13 and 14, directly above the
        // thirteen bits filled by the loop.
        mask |= 0x6000u;
    }
    return mask;
}

// Turns the low thirteen bits of the mask back into names, separated by single spaces. A mask of
// 39 gives "f cx cy k1", and no set bit gives an empty text. The table has to follow the bit order
// of fitMask.
std::string TaskOptimizeCameras::fitFlagNames() const {
    static const char* const kNames[] = {"f",  "cx", "cy", "b1", "b2", "k1", "k2",
                                         "k3", "k4", "p1", "p2", "p3", "p4"};
    const std::uint32_t mask = fitMask();
    std::string out;
    for (std::uint32_t i = 0; i < std::size(kNames); ++i) {
        if ((mask & (1u << i)) != 0) {
            out += (out.empty() ? "" : " ") + std::string(kNames[i]);
        }
    }
    return out;
}

bool TaskOptimizeCameras::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    // Tie points alone are not enough: at least one camera must be aligned as well.
    return chunk && chunk->hasPointCloud() && chunk->alignedCameraCount() != 0;
}

// --- Refine markers ---

bool TaskRefineMarkers::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    // The camera count is tested first, so the marker selection is looked up only for a chunk that
    // has cameras.
    return chunk && chunk->cameraCount() != 0 && chunk->frameBase()->selectedMarkerCount() != 0;
}

// --- Refine points ---

void TaskRefinePoints::visitParams(ParamVisitor& v) {
    v.real("sfm_thresh_filter", filterThreshold, 0, kLargeReal);
    v.real("sfm_thresh_model", modelThreshold, 0, kLargeReal);
    v.real("sfm_thresh_angle", angleThreshold, 0, 90);
    v.integer("sfm_match_level", matchLevel, 1, kAnyInt);
    // The minimum of 2 reflects that a point cannot be triangulated from a single image.
    v.integer("sfm_min_image", minImages, 2, kAnyInt);
    v.integer("point_limit", pointLimit, 1, kAnyInt);
    v.flag("filter_mask", filterMask);
}

bool TaskRefinePoints::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->cameraCount() != 0 && chunk->hasPointCloud();
}

// --- Orthomosaic ---

bool TaskResetOrthomosaic::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && anyFrame(chunk, &Frame::hasOrthomosaic);
}

// --- Run script ---

void TaskRunScript::visitParams(ParamVisitor& v) {
    v.text("args", args, kMaxArgumentBytes);
    // Marks the path as mandatory before it is visited. The arguments stay optional, bounded by
    // kMaxArgumentBytes.
    v.required("path");
    visitSinglePath(v, "path", path);
}

// --- Select dense points ---

void TaskSelectDensePoints::visitParams(ParamVisitor& v) {
    v.integer("method", method, 0, 1);
    v.real("softness", softness, 0, kLargeReal);
    v.integer("tolerance", tolerance, 0, 255);
    // The whole signed 32-bit range is allowed, including the smallest value, so any bit pattern
    // of a packed color passes.
    v.integer("color", color, std::numeric_limits<std::int32_t>::min(), kAnyInt);
    v.integer("channels", channels, 0, 127);
    v.keySet("cameras", cameras);
}

bool TaskSelectDensePoints::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk) {
        return false;
    }
    // Looks at the current frame alone, unlike the tasks that accept a product in any frame. The
    // cloud itself is fetched only when the frame reports one, and it must also come back
    // non-null.
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    return frame && frame->hasDenseCloud() && frame->denseCloud() != nullptr;
}

// --- Smooth model ---

void TaskSmoothModel::visitParams(ParamVisitor& v) {
    v.integer("npasses", passes, 0, kMaxPasses);
    v.flag("cotangent_weghts", cotangentWeights);
}

bool TaskSmoothModel::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && anyFrame(chunk, &Frame::hasModel);
}

// --- Track markers ---

void TaskTrackMarkers::visitParams(ParamVisitor& v) {
    // Both ends accept any integer, negative ones included, so the listing puts no limit on the
    // frame range and does not compare start with end.
    v.integer("frame_start", frameStart, std::numeric_limits<std::int32_t>::min(), kAnyInt);
    v.integer("frame_end", frameEnd, std::numeric_limits<std::int32_t>::min(), kAnyInt);
}

bool TaskTrackMarkers::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    // Tracking carries markers from frame to frame, so it takes two frames and at least one
    // marker.
    return chunk && chunk->frameCount() > 1 && chunk->markerCount() != 0;
}

// --- Triangulate points ---

void TaskTriangulatePoints::visitParams(ParamVisitor& v) {
    v.real("filter_threshold", filterThreshold, 0, kLargeReal);
    v.real("model_threshold", modelThreshold, 0, kLargeReal);
    v.real("angle_threshold", angleThreshold, 0, 90);
    v.integer("match_level", matchLevel, 1, kAnyInt);
    v.integer("min_image", minImages, 2, kAnyInt);
}

bool TaskTriangulatePoints::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->hasPointCloud() && chunk->alignedCameraCount() != 0;
}

// --- Undistort photos ---

void TaskUndistortPhotos::visitParams(ParamVisitor& v) {
    v.flag("fix_principal_point", fixPrincipalPoint);
    v.flag("fix_pixel_aspect", fixPixelAspect);
    // The path goes through the single-path helper but is not marked as required here, unlike the
    // script path, so leaving it out keeps the current value.
    visitSinglePath(v, "path", path);
    v.keySet("cameras", cameras);
}

bool TaskUndistortPhotos::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->cameraCount() != 0;
}

}  // namespace orb
