/*
 * Aligns a chunk's cameras either in one local pass or as a chain of subtasks that pass their
 * results on through files in a run folder. The first step splits the match graph into groups, and
 * each group becomes a block file at level 0. An update step then gathers the blocks of its level
 * and schedules either a merge pass one level up, followed by another update, or the final step.
 * The steps share no memory, so each one reopens the chunk, resets its poses and rebuilds the same
 * settings from the task. The chunk is saved by the local pass or by the final step, and by no
 * step in between.
 */
#include "network/jobs/job_align_cameras.h"

#include "alignment/bundle/camera_block.h"
#include "alignment/sfm/alignment_params.h"
#include "alignment/sfm/block_loading.h"
#include "alignment/sfm/block_maintenance.h"
#include "alignment/sfm/block_refinement.h"
#include "alignment/sfm/block_storing.h"
#include "alignment/sfm/camera_graph.h"
#include "alignment/sfm/chunk_georeference.h"
#include "alignment/sfm/incremental_alignment.h"
#include "alignment/sfm/match_graph.h"
#include "alignment/sfm/track_evaluation.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "foundation/elapsed.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/matrix.h"
#include "network/jobs/alignment_files.h"
#include "network/jobs/camera_block_record.h"
#include "network/jobs/internal/stage_start.h"
#include "network/jobs/network_jobs.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

namespace orb {

namespace {

using Blocks = std::vector<std::shared_ptr<CameraBlock>>;

// The cameras the alignment works on: the task's list, else the enabled cameras.
KeySet workingCameras(const TaskAlignCameras& task, const Chunk& chunk) {
    // An empty list means no choice was made, not that there is nothing to align. The steps call
    // this again instead of passing the keys along, so they agree as long as the task and the
    // enabled cameras stay the same.
    return task.cameras.empty() ? chunk.enabledCameraKeys() : task.cameras;
}

// The chunk as the local task has it when it starts aligning every camera: no camera posed, no
// region, every sensor back to its initial calibration. In memory only; only "finalize" saves.
void prepareChunk(Chunk& chunk) {
    for (const auto& camera : chunk.cameras()) {
        camera->resetTransform();
    }
    chunk.clearRegion();
    // Sensors can have several planes, and each plane has its own calibration and rotation to put
    // back.
    for (const auto& sensor : chunk.sensors()) {
        for (int p = 0; p < sensor->planeCount(); ++p) {
            sensor->resetCalibration(p);
            sensor->resetPlaneRotation(p);
        }
    }
}

// The run's start, which "initialize" leaves for "finalize" to time the alignment from.
std::string alignStartPath(const std::string& runFolder) {
    return runFolder + "/align.start";
}

// The graph and partition steps take the public record and read none of it.
const AlignmentParams kUnreadParams;

// The reverse of the conversion in initialize: the file holds signed 32-bit numbers and the graph
// unsigned ones. Casting there and back restores the same keys and counts.
MatchGraph toGraph(const MatchCounts& counts) {
    MatchGraph graph;
    for (const auto& [pair, count] : counts) {
        graph[{static_cast<std::uint32_t>(pair.first), static_cast<std::uint32_t>(pair.second)}] =
            static_cast<std::uint32_t>(count);
    }
    return graph;
}

MatchGraph loadGraph(const std::string& folder) {
    MatchCounts counts;
    const std::string path = matchCountsPath(folder);
    if (!loadMatchCounts(counts, path)) {
        throw std::runtime_error("Can't load match counts: " + path);
    }
    return toGraph(counts);
}

// `what` is the start of the message up to the path, so each step names its own failure.
void saveBlocksOrThrow(const Blocks& blocks, const std::string& path, const char* what) {
    if (!writeCameraBlocks(blocks, path)) {
        throw std::runtime_error(std::string(what) + path);
    }
}

// The number of groups of a level: alignment groups at level 0, merging groups above it.
std::size_t levelGroupCount(const std::string& folder, int level, std::size_t* entries) {
    const std::string path = alignmentGroupsPath(folder, level);
    if (level == 0) {
        std::vector<AlignmentGroup> groups;
        if (!loadAlignmentGroups(groups, path)) {
            throw std::runtime_error("Can't load partition: " + path);
        }
        // Level 0 has no merge entries to count. The caller's test against this number is skipped
        // at that level.
        if (entries != nullptr) {
            *entries = 0;
        }
        return groups.size();
    }
    std::vector<MergingGroup> groups;
    if (!loadMergingGroups(groups, path)) {
        throw std::runtime_error("Can't load groups: " + path);
    }
    if (entries != nullptr) {
        *entries = 0;
        // Sums the blocks that went into the pass: merging groups of 3, 1 and 2 entries give 6.
        // The update step compares this with the number of blocks that came out.
        for (const MergingGroup& g : groups) {
            *entries += g.size();
        }
    }
    return groups.size();
}

// Every block of a level, group by group, with where each lies.
Blocks loadLevel(const std::string& folder, int level, std::size_t groups,
                 std::vector<BlockLocation>* refs) {
    Blocks blocks;
    // The order matters: groups ascending, then position within the file. A block's place in this
    // flat list is the number that merge records use for it.
    for (std::size_t g = 0; g < groups; ++g) {
        const std::string path = blocksPath(folder, level, static_cast<int>(g));
        Blocks group;
        if (!readCameraBlocks(group, path)) {
            throw std::runtime_error("Can't load blocks: " + path);
        }
        for (std::size_t k = 0; k < group.size(); ++k) {
            if (refs != nullptr) {
                // With 2 blocks in group 0 and 3 in group 1, the list reads (0,0), (0,1), (1,0),
                // (1,1), (1,2), so block 3 is found at position 1 of group 1.
                refs->push_back({static_cast<std::int32_t>(g), static_cast<std::int32_t>(k)});
            }
            blocks.push_back(std::move(group[k]));
        }
    }
    return blocks;
}

// A new block of copies of `members`, each carried by its transform, with the chunk's points;
// null when a transform cannot carry its block.
std::shared_ptr<CameraBlock> appendMembers(
    const std::vector<std::pair<const CameraBlock*, Matrix4x4>>& members,
    const std::shared_ptr<Chunk>& chunk) {
    // The members are raw pointers, so the caller must keep their blocks alive during the call.
    // They are read as const, which lets a caller fall back on them when the join fails.
    auto merged = std::make_shared<CameraBlock>();
    for (const auto& [member, transform] : members) {
        if (!append(*merged, *member, transform)) {
            return nullptr;
        }
    }
    // Points are loaded once, after the last member is in, so that they are built for the joined
    // set of cameras.
    loadPoints(*merged, chunk);
    printMemoryUsage(*merged);
    return merged;
}

// Builds the transform from a block's own frame to the reference frame. Parts the block lacks stay
// identity, so the result is a full placement only when fullyReferenced holds.
Matrix4x4 referenceMatrix(const CameraBlock& block) {
    Matrix4x4 t = Matrix4x4::identity();
    Matrix4x4 r = Matrix4x4::identity();
    Matrix4x4 s = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        if (block.hasTranslation) {
            t(i, 3) = block.translation[i];
        }
        if (block.hasScale) {
            s(i, i) = block.scale;
        }
        // The rotation is stored row by row, so element (1, 2) comes from index 5.
        for (int j = 0; j < 3 && block.hasRotation; ++j) {
            r(i, j) = block.rotation[3 * i + j];
        }
    }
    // A point is scaled first, then rotated, then moved: with scale 2, no rotation and translation
    // (10, 0, 0), the point (1, 0, 0) lands at (12, 0, 0).
    return t * r * s;
}

// All three parts are needed to place one block relative to another; with one missing,
// referenceMatrix would silently put identity in its place.
bool fullyReferenced(const CameraBlock& block) {
    return block.hasTranslation && block.hasRotation && block.hasScale;
}

}  // namespace

// Copies the task's values into the public record and lets initAlignmentParams derive the rest.
// Steps on different nodes get matching settings because they pass the same task and the same full
// camera set, not just their own group.
AlignmentSettings alignmentJobSettings(const TaskAlignCameras& task,
                                       const std::shared_ptr<Chunk>& chunk, const KeySet& cameras) {
    AlignmentTaskParams values;
    values.filterThreshold = task.filterThreshold;
    values.modelThreshold = task.modelThreshold;
    values.angleThreshold = task.angleThreshold;
    values.sigma = task.sigmaFactor;
    values.matchLevel = task.matchLevel;
    values.minImages = task.minImages;
    values.filterSigma = task.filterSigma;
    values.adaptiveFitting = task.adaptiveFitting;
    AlignmentSettings settings;
    if (!initAlignmentParams(chunk, values, cameras, settings)) {
        throw std::runtime_error("Can't align cameras: no camera to align");
    }
    return settings;
}

JobAlignCameras::JobAlignCameras(std::shared_ptr<NetworkJobParams> params,
                                 std::string networkBasePath)
    : NetworkJob(std::move(params), std::move(networkBasePath)) {}

JobAlignCameras::~JobAlignCameras() = default;

// Reads dataFolderName_ and runToken_, so it may be called only after run has passed them to
// jobDataFolder and jobRunFolder. Otherwise the next step would be sent empty names.
ParamMap JobAlignCameras::subtaskParams(int level) const {
    return {{"data_folder", Variant(dataFolderName_)},
            {kRunTokenKey, Variant(runToken_)},
            {"level", Variant(level)}};
}

// Picks the local or the distributed path, then sets the members that the step methods read:
// level, subtask index, folders and token. The step methods rely on that setup and must not be
// called before it.
bool JobAlignCameras::run(const ProgressCallback& progress) {
    const NetworkJobParams& request = *params();
    JobProject project = openJobProject(request, networkBasePath());
    const std::shared_ptr<Chunk> chunk = jobChunk(project, request);
    task_.loadParams(request.taskParams, PathRoot{project.networkBasePath});
    const KeySet working = workingCameras(task_, *chunk);
    // This has to be decided before prepareChunk, which clears the very poses that
    // alignedCameraKeys looks for.
    if (!task_.networkDistribute ||
        (!task_.cameras.empty() && !chunk->alignedCameraKeys().empty()) ||
        TaskAlignCameras::isStereoPhotoPair(chunk, working)) {
        ensureHeld(*params());
        task_.applyToChunk(chunk, progress);
        ensureHeld(*params());
        return chunk->save(ProgressCallback());
    }
    // The data folder is placed beside the chunk's archive, so a chunk without a path has nowhere
    // to put one.
    if (chunk->path().empty()) {
        return false;
    }
    task_.validateParams();
    subtaskName_ = request.subtaskName;
    subtaskIndex_ = request.subtaskIndex;
    const auto level = request.subtaskParams.find("level");
    // A request without a level counts as level 0, as the first request does. The range check
    // comes before the number is used in file names or raised by one for the next level.
    level_ = level != request.subtaskParams.end() ? level->second.toInt() : 0;
    if (level_ < 0 || level_ > 4096) {
        throw std::runtime_error("Invalid level: " + std::to_string(level_));
    }
    dataFolder_ = jobDataFolder(request, directoryName(chunk->path()), kAlignmentFolderName,
                                "alignment", dataFolderName_);
    // Handled before the chunk is prepared and before jobRunFolder is called, since deleting the
    // folder needs neither.
    if (subtaskName_ == "cleanup") {
        removeRunDataFolder(request, dataFolder_);  // what is left waits; the result stands
        return true;
    }
    if (subtaskName_.empty()) {
        subtaskName_ = "initialize";
    }
    prepareChunk(*chunk);
    if (subtaskName_ == "initialize") {
        // The request's own name is passed, not subtaskName_, which has been filled in by now.
        // That keeps a first request distinguishable from a repeated "initialize".
        return runInitialize(request.subtaskName.empty(), dataFolder_, [&] {
            // The run folder must be known before initialize starts, because the start stamp is
            // the first thing it writes there.
            runFolder_ = jobRunFolder(request, dataFolder_, runToken_);
            return initialize(chunk);
        });
    }
    // Only this run's files are read or written, never those another run left under the name.
    runFolder_ = jobRunFolder(request, dataFolder_, runToken_);
    if (subtaskName_ == "align") {
        return alignGroup(chunk, progress);
    }
    if (subtaskName_ == "update") {
        return update(chunk);
    }
    if (subtaskName_ == "merge") {
        return mergeGroup(chunk, progress);
    }
    if (subtaskName_ == "finalize") {
        return finalize(chunk, progress);
    }
    return false;
}

// Writes everything the later steps read (start stamp, match counts, level 0 groups) and schedules
// them last, so a failed write throws before any subtask is added.
bool JobAlignCameras::initialize(const std::shared_ptr<Chunk>& chunk) {
    // Stamped before the graph is built, so the recorded duration includes matching and
    // partitioning.
    internal::writeStageStart(alignStartPath(runFolder_));
    const KeySet keys = workingCameras(task_, *chunk);
    MatchGraph graph;
    buildMatchGraph(kUnreadParams, *chunk, keys, graph);
    std::vector<KeySet> partition;
    partitionCameraGraph(kUnreadParams, *chunk, keys, graph, partition);

    MatchCounts counts;
    for (const auto& [pair, count] : graph) {
        counts[{static_cast<std::int32_t>(pair.first), static_cast<std::int32_t>(pair.second)}] =
            static_cast<std::int32_t>(count);
    }
    const std::string countsFile = matchCountsPath(runFolder_);
    if (!saveMatchCounts(counts, countsFile)) {
        throw std::runtime_error("Can't save match counts: " + countsFile);
    }
    std::vector<AlignmentGroup> groups;
    for (const KeySet& set : partition) {
        AlignmentGroup group;
        for (const EntityKey key : set) {
            group.insert(static_cast<std::int32_t>(key));
        }
        groups.push_back(std::move(group));
    }
    logOut() << "scheduled " << groups.size() << " alignment groups" << std::endl;
    const auto start = internal::StageClock::now();
    const std::string groupsFile = alignmentGroupsPath(runFolder_, 0);
    if (!saveAlignmentGroups(groups, groupsFile)) {
        throw std::runtime_error("Can't save alignment groups: " + groupsFile);
    }
    logOut() << "partition saved in " << internal::secondsSince(start) << " sec" << std::endl;
    // One item per group: an item's index is the position of its group in the file just saved. The
    // update that follows works on level 0, where those items write their blocks.
    addSubtask(*params(), "align", subtaskParams(0), groups.size(), 30);
    addSubtask(*params(), "update", subtaskParams(0), 1, 70);
    return true;
}

// Turns one group of the partition into one block file. It returns true even when the alignment
// fails, because the update step expects a readable file for each group.
bool JobAlignCameras::alignGroup(const std::shared_ptr<Chunk>& chunk,
                                 const ProgressCallback& progress) {
    const MatchGraph graph = loadGraph(runFolder_);
    const std::string groupsFile = alignmentGroupsPath(runFolder_, 0);
    AlignmentGroup group;
    if (!loadAlignmentGroup(subtaskIndex_, group, groupsFile)) {
        throw std::runtime_error("Can't load partition: " + groupsFile);
    }
    KeySet keys;
    for (const std::int32_t key : group) {
        keys.insert(static_cast<EntityKey>(key));
    }
    // Derived from all working cameras, not from this group's keys, so that the groups are aligned
    // under common settings.
    const AlignmentSettings settings =
        alignmentJobSettings(task_, chunk, workingCameras(task_, *chunk));
    auto block = std::make_shared<CameraBlock>();
    loadFromChunk(*block, chunk, keys);
    loadPoints(*block, chunk);
    // As in a local run, a group that fails to align still takes part in merging (its cameras
    // may join another block there); a block that never aligns a camera is dropped at the end.
    const std::uint64_t seed = subtaskIndex_;
    // The group's index serves as the seed, so a repeated item starts from the same seed while
    // different groups get different ones.
    if (!align(*block, settings, &progress, seed)) {
        logOut() << "group " << subtaskIndex_ << " not aligned" << std::endl;
    }
    (void)evaluateTracks(*block, chunk, graph, settings, [&](CameraBlock& b) {
        // Reports 1 to evaluateTracks when the pass added cameras and 0 when it did not. The
        // overall result is ignored, since the block is saved either way.
        return addCamerasOnce(b, settings, seed) ? 1u : 0u;
    });
    saveBlocksOrThrow({block}, blocksPath(runFolder_, 0, static_cast<int>(subtaskIndex_)),
                      "Can't save block: ");
    return true;
}

// Decides whether another merge pass is worthwhile. It finalizes when at most one block is left,
// when the last pass joined nothing, or when the new plan would join nothing.
bool JobAlignCameras::update(const std::shared_ptr<Chunk>& chunk) {
    std::size_t expected = 0;
    const std::size_t groups = levelGroupCount(runFolder_, level_, &expected);
    std::vector<BlockLocation> refs;
    const Blocks blocks = loadLevel(runFolder_, level_, groups, &refs);
    const std::string indexFile = blockIndexPath(runFolder_, level_);
    // Saved before any merge is scheduled: a merge item one level up uses this index to find its
    // inputs without reading the whole level.
    if (!saveBlockIndex(refs, indexFile)) {
        throw std::runtime_error("Can't save block index: " + indexFile);
    }
    // A pass that joined nothing, or nothing left to join: the final step.
    if (blocks.size() <= 1 || (level_ > 0 && blocks.size() == expected)) {
        // A failed merge writes back all its inputs, so an unchanged total means no progress. With
        // groups of 3 and 2 entries, two failures give 5 blocks against 5 expected and end here;
        // if the first group joins, 1 + 2 = 3 blocks remain and planning goes on.
        addSubtask(*params(), "finalize", subtaskParams(level_), 1, 95);
        return true;
    }
    std::vector<MergeGroup> plan;
    buildCameraBlocks(kUnreadParams, blocks, plan,
                      alignmentJobSettings(task_, chunk, workingCameras(task_, *chunk)));
    // As many groups as blocks means that nothing would be joined, so a merge pass would only copy
    // the level.
    if (plan.size() == blocks.size()) {
        addSubtask(*this->params(), "finalize", subtaskParams(level_), 1, 5);
        return true;
    }
    std::vector<MergingGroup> merging;
    for (const MergeGroup& group : plan) {
        MergingGroup records;
        for (const MergeEntry& e : group) {
            MergeRecord record;
            record.block = e.block;
            // The 16 numbers are written in the matrix's own storage order, and mergeGroup copies
            // them back in that same order.
            std::copy(e.transform.data(), e.transform.data() + 16, record.transform);
            records.push_back(record);
        }
        merging.push_back(std::move(records));
    }
    logOut() << "scheduled " << merging.size() << " merging groups" << std::endl;
    const auto start = internal::StageClock::now();
    const std::string groupsFile = alignmentGroupsPath(runFolder_, level_ + 1);
    if (!saveMergingGroups(merging, groupsFile)) {
        throw std::runtime_error("Can't save merging groups: " + groupsFile);
    }
    logOut() << "partition saved in " << internal::secondsSince(start) << " sec" << std::endl;
    // Both go one level up: the merges write their blocks at that level and the update gathers
    // them there. The blocks of the current level stay in place as the merges' input.
    addSubtask(*this->params(), "merge", subtaskParams(level_ + 1), merging.size(), 30);
    addSubtask(*this->params(), "update", subtaskParams(level_ + 1), 1, 80);
    return true;
}

// Reads its group list from its own level but its input blocks from the level below, which is why
// level 0 is refused.
bool JobAlignCameras::mergeGroup(const std::shared_ptr<Chunk>& chunk,
                                 const ProgressCallback& progress) {
    if (level_ < 1) {
        throw std::runtime_error("Invalid level: " + std::to_string(level_));
    }
    const std::string groupsFile = alignmentGroupsPath(runFolder_, level_);
    MergingGroup entries;
    if (!loadMergingGroup(subtaskIndex_, entries, groupsFile)) {
        throw std::runtime_error("Can't load merging partition: " + groupsFile);
    }
    const std::string indexFile = blockIndexPath(runFolder_, level_ - 1);
    std::vector<BlockLocation> index;
    if (!loadBlockIndex(index, indexFile)) {
        throw std::runtime_error("Can't load block index: " + indexFile);
    }
    const MatchGraph graph = loadGraph(runFolder_);
    Blocks inputs;
    std::vector<std::pair<const CameraBlock*, Matrix4x4>> members;
    for (const MergeRecord& entry : entries) {
        // The sign is tested before the cast, since -1 would otherwise turn into a huge index.
        if (entry.block < 0 || static_cast<std::size_t>(entry.block) >= index.size()) {
            throw std::runtime_error("Block out of range in " + groupsFile);
        }
        const BlockLocation ref = index[static_cast<std::size_t>(entry.block)];
        const std::string file = blocksPath(runFolder_, level_ - 1, ref.group);
        auto block = std::make_shared<CameraBlock>();
        if (!readCameraBlockAt(static_cast<std::uint64_t>(ref.position), *block, file)) {
            throw std::runtime_error("Can't load block: " + file);
        }
        printMemoryUsage(*block);
        Matrix4x4 transform;
        std::copy(entry.transform, entry.transform + 16, transform.data());
        // `inputs` owns the blocks and `members` merely points at them. It also holds what gets
        // saved when the join fails.
        inputs.push_back(block);
        members.emplace_back(block.get(), transform);
    }
    const AlignmentSettings settings =
        alignmentJobSettings(task_, chunk, workingCameras(task_, *chunk));
    std::shared_ptr<CameraBlock> merged = appendMembers(members, chunk);
    // The null test comes first because appendMembers gives null when a transform cannot carry its
    // block; refine and evaluateTracks then never see a missing block.
    bool ok = merged && refine(*merged, settings, &progress);
    if (ok) {
        ok = evaluateTracks(*merged, chunk, graph, settings,
                            [&](CameraBlock& b) { return addCamerasOnce(b, settings) ? 1u : 0u; });
    }
    if (!ok) {
        logOut() << "merging failed" << std::endl;
    }
    // A failed join still writes a file, holding the inputs as they were read, so no camera is
    // lost and the next update can try other groupings. The step therefore counts as done in both
    // cases.
    saveBlocksOrThrow(ok ? Blocks{merged} : inputs,
                      blocksPath(runFolder_, level_, static_cast<int>(subtaskIndex_)),
                      "Can't save merged blocks: ");
    return true;
}

// Reduces the remaining blocks to one, stores it into the chunk and saves. Throwing before the
// store calls leaves the saved chunk untouched.
bool JobAlignCameras::finalize(const std::shared_ptr<Chunk>& chunk,
                               const ProgressCallback& progress) {
    const std::size_t groups = levelGroupCount(runFolder_, level_, nullptr);
    Blocks blocks = loadLevel(runFolder_, level_, groups, nullptr);
    const KeySet keys = workingCameras(task_, *chunk);
    const AlignmentSettings settings = alignmentJobSettings(task_, chunk, keys);

    // A block that aligned no camera would, stored, wipe the alignment and look like success.
    blocks.erase(std::remove_if(blocks.begin(), blocks.end(),
                                [](const auto& b) {
                                    // One aligned camera is enough to keep a block. A block with
                                    // an empty camera list is dropped too, since none_of is true
                                    // for it.
                                    return std::none_of(
                                        b->cameras.begin(), b->cameras.end(),
                                        [](const BlockCamera& c) { return c.aligned; });
                                }),
                 blocks.end());
    if (blocks.empty()) {
        throw std::runtime_error("Can't align cameras");
    }
    // Largest first: the front block sets the frame for the others and is the one kept if no join
    // works. The stable sort keeps the loading order among equal sizes, so the choice is
    // repeatable.
    std::stable_sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) {
        return a->cameras.size() > b->cameras.size();
    });
    {
        LogMessage line = logOut();
        line << blocks.size() << " blocks:";
        for (const auto& block : blocks) {
            line << ' ' << block->cameras.size();
        }
        line << std::endl;
    }
    // Other blocks can be placed against the largest one only through full references on both
    // sides. Starting at the second element is valid because an empty list was refused above.
    if (fullyReferenced(*blocks.front())) {
        blocks.erase(std::remove_if(blocks.begin() + 1, blocks.end(),
                                    [](const auto& b) { return !fullyReferenced(*b); }),
                     blocks.end());
    } else {
        // Without a full reference on the largest block there is no common frame, so the smaller
        // blocks are left out of the result.
        blocks.resize(1);
    }
    double lower = 0;
    std::shared_ptr<CameraBlock> result;
    while (blocks.size() > 1) {
        // Leads from the reference frame into the first block's frame. If the first block has
        // scale 2 and offset 10 along x and another has scale 1 and offset 14, the other's origin
        // goes to 14 and then to (14 - 10) / 2 = 2.
        const Matrix4x4 toFirst = inverse(referenceMatrix(*blocks.front()));
        std::vector<std::pair<const CameraBlock*, Matrix4x4>> members;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            members.emplace_back(blocks[i].get(), i == 0 ? Matrix4x4::identity()
                                                         : toFirst * referenceMatrix(*blocks[i]));
        }
        // Each attempt takes half of the progress that is left: 0 to 50, then 50 to 75, then 75 to
        // 87.5. The bar never runs back after a failure, and a share remains for the filtering.
        const double upper = lower + (100.0 - lower) * 0.5;
        std::shared_ptr<CameraBlock> merged = appendMembers(members, chunk);
        const ProgressAdaptor adaptor(progress, lower, upper);
        lower = upper;
        if (merged && refine(*merged, settings, &adaptor)) {
            result = std::move(merged);
            break;
        }
        logOut() << "merging failed" << std::endl;
        // The last block has the fewest cameras, so each retry gives up as little as possible. The
        // loop ends at the latest when one block is left.
        blocks.pop_back();
    }
    // Reached when one block was left from the start or after the failed joins. It came straight
    // from its file, so its points are loaded here as appendMembers does for a joined block.
    if (!result) {
        result = blocks.front();
        loadPoints(*result, chunk);
        printMemoryUsage(*result);
    }
    logOut() << "final block size: " << result->cameras.size() << std::endl;
    {
        const ProgressAdaptor adaptor(progress, lower, 100.0);
        filterPoints(*result, settings, &adaptor);
    }
    // Runs after the filtering, so that the points just removed no longer take part, and before
    // the store calls, which write the outcome into the chunk.
    adjust(*result);
    storeCameras(*result, chunk);
    storePoints(*result, chunk);
    // What the local task does after aligning every camera.
    (void)updateTransform(chunk);  // its fit is reported by the reference tools
    chunk->resetRegion();
    // Depth maps, dense cloud and model were built from the earlier camera poses and would not
    // match the new ones.
    chunk->removeDepthMaps();
    chunk->removeDenseCloud();
    chunk->removeModel();
    if (const std::shared_ptr<MetaData> meta = chunk->meta()) {
        meta->setValue("align/adaptive_fitting", task_.adaptiveFitting ? "true" : "false");
        // A missing stamp just leaves the duration unset, but a damaged one throws here, before
        // the save.
        if (const std::optional<double> seconds =
                internal::secondsSinceStageStart(alignStartPath(runFolder_))) {
            meta->setValue("align/duration", doubleToString(*seconds));
        }
        meta->removePrefix("optimize");
    }
    addSubtask(*params(), "cleanup", subtaskParams(level_), 1, 1.0);
    // Checked again right before the save, because the work above can take long.
    ensureHeld(*params());
    return chunk->save(ProgressCallback());
}

}  // namespace orb
