/*
 * Turns a selection of cameras into one aligned block in three stages and writes that block to the
 * chunk. The match graph and partition are made first, then a list of shared block pointers passes
 * from stage to stage: one block per group, repeated merge passes that shorten the list, and a
 * final join through the chunk transforms. A merge works on copies, so its members survive a
 * failure and move on unchanged. Progress is tied to the number of blocks left, and the final join
 * hands the point it reached to the closing filter. Storing comes last, followed by the report of
 * cameras left out.
 */
#include "alignment/sfm/hierarchical_alignment.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "alignment/bundle/camera_block.h"
#include "alignment/sfm/block_loading.h"
#include "alignment/sfm/block_maintenance.h"
#include "alignment/sfm/block_refinement.h"
#include "alignment/sfm/block_storing.h"
#include "alignment/sfm/camera_alignment.h"
#include "alignment/sfm/camera_graph.h"
#include "alignment/sfm/incremental_alignment.h"
#include "alignment/sfm/internal/final_block.h"
#include "alignment/sfm/match_graph.h"
#include "alignment/sfm/track_evaluation.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "foundation/log.h"
#include "foundation/matrix.h"
#include "foundation/progress.h"

namespace orb {

namespace {

using internal::BlockList;

// At most this many labels are printed per report line.
constexpr std::size_t kBlockLabelsShown = 20;

// Fewer blocks mean more progress: 4 blocks give 95 / 4 = 23.75, 2 give 47.5 and 1 gives 95. Zero
// is caught apart to avoid dividing by it.
double stageProgress(std::size_t blocks) {
    return blocks == 0 ? kHierarchicalBaseProgress
                       : kHierarchicalBaseProgress / static_cast<double>(blocks);
}

// A new block built from copies of `members`, each carried by its transform, with the chunk's
// points loaded; null when a transform cannot carry its block (the members stay untouched).
std::shared_ptr<CameraBlock> appendMembers(
    const std::vector<std::pair<const CameraBlock*, Matrix4x4>>& members,
    const std::shared_ptr<Chunk>& chunk) {
    // The members are read through const pointers and appended into a fresh block, so giving up
    // halfway discards just the partial copy.
    auto merged = std::make_shared<CameraBlock>();
    for (const auto& [member, transform] : members) {
        if (!append(*merged, *member, transform)) {
            return nullptr;
        }
    }
    // Points are loaded once, after the last append, when the merged block holds the cameras of
    // all its members.
    loadPoints(*merged, chunk);
    printMemoryUsage(*merged);
    return merged;
}

// Stage 1: one aligned block per group of the partition.
BlockList alignGroups(const std::vector<KeySet>& groups, const std::shared_ptr<Chunk>& chunk,
                      const MatchGraph& graph, const AlignmentSettings& settings,
                      const ProgressCallback& callback) {
    BlockList blocks;
    const double n = static_cast<double>(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // Group i gets an equal slice of the range 0 to 95 / n, hence the division by n twice.
        // With 4 groups the first runs from 0 to 5.94 and the last ends at 23.75, which is
        // stageProgress(4), the value the caller sets next.
        const ProgressAdaptor adaptor(callback, kHierarchicalBaseProgress * double(i) / (n * n),
                                      kHierarchicalBaseProgress * double(i + 1) / (n * n));
        auto block = std::make_shared<CameraBlock>();
        loadFromChunk(*block, chunk, groups[i]);
        loadPoints(*block, chunk);
        // A block that fails to align still takes part in merging: its failure is not final.
        (void)align(*block, settings, &adaptor, i);
        (void)evaluateTracks(*block, chunk, graph, settings, [&](CameraBlock& b) {
            return addCamerasOnce(b, settings, i) ? 1u : 0u;
        });
        // Pushed whatever the outcome above, so the list has one block per group, in group order.
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// Stage 2: merge passes until a pass merges nothing.
void mergeBlocks(const AlignmentParams& params, BlockList& blocks,
                 const std::shared_ptr<Chunk>& chunk, const MatchGraph& graph,
                 const AlignmentSettings& settings, const ProgressCallback& callback) {
    // Another pass starts only if the last one shortened the list, which bounds the number of
    // passes.
    while (blocks.size() > 1) {
        std::vector<MergeGroup> plan;
        buildCameraBlocks(params, blocks, plan, settings);
        // As many groups as blocks means nothing would be combined, so the pass is skipped before
        // any copying or refinement.
        if (plan.size() == blocks.size()) {
            return;
        }
        const std::size_t K = plan.size();
        logOut() << "scheduled " << K << " merging groups" << std::endl;
        // The pass spans the progress of the present count to that of the planned count: 6 blocks
        // in 3 groups run from 15.8 to 31.7. The adaptor of each group below divides this span in
        // percent.
        const ProgressAdaptor pass(callback, stageProgress(blocks.size()), stageProgress(K));
        BlockList next;
        for (std::size_t k = 0; k < K; ++k) {
            // Raw pointers borrow the blocks; `blocks` must keep owning them until the merge has
            // succeeded or failed.
            std::vector<std::pair<const CameraBlock*, Matrix4x4>> members;
            for (const MergeEntry& entry : plan[k]) {
                members.emplace_back(blocks[static_cast<std::size_t>(entry.block)].get(),
                                     entry.transform);
            }
            const ProgressAdaptor adaptor(pass, 100.0 * double(k) / double(K),
                                          100.0 * double(k + 1) / double(K));
            std::shared_ptr<CameraBlock> merged = appendMembers(members, chunk);
            // A null block from a failed append skips the refinement and takes the failure branch.
            // A group with a single entry gets no shortcut: it is copied and refined like the
            // others.
            bool ok = merged && refine(*merged, settings, &adaptor);
            if (ok) {
                // Unlike in the first stage, the result counts here: a false return rejects the
                // merge.
                ok = evaluateTracks(*merged, chunk, graph, settings, [&](CameraBlock& b) {
                    return addCamerasOnce(b, settings) ? 1u : 0u;
                });
            }
            if (ok) {
                for (const MergeEntry& entry : plan[k]) {
                    // The merged copy replaces its members, so they are released at once instead
                    // of being held until the pass ends.
                    blocks[static_cast<std::size_t>(entry.block)].reset();
                }
                next.push_back(std::move(merged));
            } else {
                logOut() << "merging failed" << std::endl;
                // The untouched originals go on to the next pass one by one, so a failed merge
                // loses no cameras.
                for (const MergeEntry& entry : plan[k]) {
                    next.push_back(std::move(blocks[static_cast<std::size_t>(entry.block)]));
                }
            }
        }
        // Taken before the list is replaced, to compare with the new size.
        const std::size_t before = blocks.size();
        blocks = std::move(next);
        callback.setProgress(stageProgress(blocks.size()));
        // Failed groups can use up what the plan would have saved. With 5 blocks planned as 2 + 2
        // + 1, two failed pairs leave 5 blocks and the loop ends, as a further pass would start
        // from the same blocks; one failed pair leaves 4 and another pass runs.
        if (blocks.size() == before) {
            return;
        }
    }
}

// Stage 3: joins what is left through the chunk transforms into one block; null when there is
// no block. `base` is the progress reached.
std::shared_ptr<CameraBlock> finalBlock(BlockList& blocks, const std::shared_ptr<Chunk>& chunk,
                                        const AlignmentSettings& settings,
                                        const ProgressCallback& callback, double& base) {
    // `base` is passed by reference: joinFinalBlocks advances it and the caller starts the final
    // filtering from there.
    const internal::FinalBlock result = internal::joinFinalBlocks(
        blocks,
        [&](const internal::BlockMembers& members, double from,
            double to) -> std::shared_ptr<CameraBlock> {
            std::shared_ptr<CameraBlock> merged = appendMembers(members, chunk);
            const ProgressAdaptor adaptor(callback, from, to);
            return merged && refine(*merged, settings, &adaptor) ? merged : nullptr;
        },
        base);
    // A joined block had its points loaded by appendMembers; a block that was left alone has not
    // been through that step here.
    if (result.block && !result.joined) {
        loadPoints(*result.block, chunk);
    }
    return result.block;
}

std::string cameraName(const CameraBase& camera) {
    const std::string label = camera.label();
    return label.empty() ? "#" + std::to_string(camera.key) : label;
}

// Lists, reports and prints the cameras of the selection that the final block does not align.
void reportLeftOut(const Chunk& chunk, const KeySet& keys, const CameraBlock* block,
                   const PartitionReport& partition, HierarchicalReport& report) {
    report.unmatched = partition.unmatched;
    report.disconnected = partition.disconnected;
    report.disconnectedComponents = partition.disconnectedComponents;
    std::set<EntityKey> inBlock, aligned;
    if (block != nullptr) {
        for (const BlockCamera& camera : block->cameras) {
            inBlock.insert(static_cast<EntityKey>(camera.key));
            if (camera.aligned) {
                aligned.insert(static_cast<EntityKey>(camera.key));
            }
        }
    }
    // Cameras the partition left out are already in the report, so this set keeps them from being
    // listed again as outside the final block.
    const std::set<EntityKey> partitionLeftOut = [&] {
        std::set<EntityKey> s(partition.unmatched.begin(), partition.unmatched.end());
        s.insert(partition.disconnected.begin(), partition.disconnected.end());
        return s;
    }();
    std::vector<std::string> names;
    for (const auto& camera : chunk.camerasByKeys(keys)) {
        if (aligned.count(camera->key) != 0) {
            continue;
        }
        // The printed list takes in each camera that is not aligned, whatever the reason; the
        // tests below just choose the report list it belongs to.
        names.push_back(cameraName(*camera));
        if (inBlock.count(camera->key) != 0) {
            report.notAligned.push_back(camera->key);
        } else if (partitionLeftOut.count(camera->key) == 0) {
            report.outsideFinalBlock.push_back(camera->key);
        }
    }
    if (names.empty()) {
        return;
    }
    LogMessage line = logOut();
    line << names.size() << " cameras left unaligned:";
    for (std::size_t i = 0; i < names.size() && i < kBlockLabelsShown; ++i) {
        line << (i == 0 ? " " : ", ") << names[i];
    }
    // With 23 names, 20 are printed, followed by "and 3 more". The size test also keeps the
    // unsigned subtraction from wrapping.
    if (names.size() > kBlockLabelsShown) {
        line << " and " << names.size() - kBlockLabelsShown << " more";
    }
    line << std::endl;
}

}  // namespace

namespace internal {

// Maps block coordinates to chunk coordinates. A part the block lacks stays identity, so the
// result is a full transform only when all three flags are set.
Matrix4x4 chunkTransformMatrix(const CameraBlock& block) {
    Matrix4x4 t = Matrix4x4::identity();
    Matrix4x4 r = Matrix4x4::identity();
    Matrix4x4 s = Matrix4x4::identity();
    if (block.hasTranslation) {
        for (int i = 0; i < 3; ++i) {
            t(i, 3) = block.translation[i];
        }
    }
    if (block.hasRotation) {
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                // The rotation is stored row by row: element 5 is row 1, column 2.
                r(i, j) = block.rotation[3 * i + j];
            }
        }
    }
    if (block.hasScale) {
        for (int i = 0; i < 3; ++i) {
            s(i, i) = block.scale;
        }
    }
    // Applied right to left: scale, rotate, then translate. With scale 2, no rotation and a shift
    // of 10 along x, the point (1, 0, 0) goes to (12, 0, 0).
    return t * r * s;
}

// Shrinks `blocks` in place and returns either a new joined block or the largest one as it was.
// `join` may return null, which costs the smallest remaining block its place.
FinalBlock joinFinalBlocks(BlockList& blocks, const BlockJoin& join, double& base) {
    const auto fullyReferenced = [](const CameraBlock& block) {
        return block.hasTranslation && block.hasRotation && block.hasScale;
    };
    // A block whose alignment failed has no aligned camera: stored as the result it would make
    // a failed run look like a success, however many cameras it holds.
    blocks.erase(std::remove_if(blocks.begin(), blocks.end(),
                                [](const auto& b) {
                                    // Also true for a block with no cameras at all, which is
                                    // dropped too.
                                    return std::none_of(
                                        b->cameras.begin(), b->cameras.end(),
                                        [](const BlockCamera& c) { return c.aligned; });
                                }),
                 blocks.end());
    // Largest first, since the front block sets the coordinate frame and the back one is given up
    // first. The stable sort keeps blocks of equal size in their earlier order.
    std::stable_sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) {
        return a->cameras.size() > b->cameras.size();
    });
    // Must precede the uses of front(); `base` keeps the caller's value here.
    if (blocks.empty()) {
        return {};
    }
    base = stageProgress(blocks.size());
    {
        LogMessage line = logOut();
        line << blocks.size() << " blocks:";
        for (const auto& block : blocks) {
            line << ' ' << block->cameras.size();
        }
        line << std::endl;
    }
    // Blocks meet through chunk coordinates, so each needs translation, rotation and scale. If the
    // largest lacks one of them, it goes on alone, even when smaller blocks are fully referenced.
    if (fullyReferenced(*blocks.front())) {
        blocks.erase(std::remove_if(blocks.begin() + 1, blocks.end(),
                                    [&](const auto& b) { return !fullyReferenced(*b); }),
                     blocks.end());
    } else {
        blocks.resize(1);
    }
    while (blocks.size() > 1) {
        // Each other block is carried from its own frame to the chunk and from there into the
        // frame of the first. If the first has scale 2 and another scale 4, with nothing else set,
        // the other is scaled by 2.
        const Matrix4x4 toFirst = inverse(chunkTransformMatrix(*blocks.front()));
        BlockMembers members;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            members.emplace_back(blocks[i].get(), i == 0
                                                      ? Matrix4x4::identity()
                                                      : toFirst * chunkTransformMatrix(*blocks[i]));
        }
        const double from = base;
        // Each attempt takes half of the progress that remains, so retries never reach 100. Three
        // blocks start at 31.7; the first attempt ends at 65.8 and a second at 82.9.
        base = base + (100.0 - base) * 0.5;
        if (std::shared_ptr<CameraBlock> joined = join(members, from, base)) {
            return {std::move(joined), true};
        }
        logOut() << "merging failed" << std::endl;
        // Drops the smallest block and tries again with the rest. The front block is never
        // removed, as the loop stops at one.
        blocks.pop_back();
    }
    return {blocks.front(), false};
}

}  // namespace internal

bool alignHierarchical(const AlignmentParams& params, const std::shared_ptr<Chunk>& chunk,
                       const KeySet& keys, const ProgressCallback& callback,
                       HierarchicalReport* report) {
    if (!chunk) {
        throw std::invalid_argument("alignHierarchical: no chunk");
    }
    HierarchicalReport local;
    // Later code writes to `out` without asking whether the caller wanted a report. The reset
    // clears what an earlier run left in it; a null chunk throws before that.
    HierarchicalReport& out = report != nullptr ? *report : local;
    out = HierarchicalReport{};

    MatchGraph graph;
    buildMatchGraph(params, *chunk, keys, graph);
    std::vector<KeySet> groups;
    PartitionReport partition;
    partitionCameraGraph(params, *chunk, keys, graph, groups, &partition);
    AlignmentSettings settings;
    toAlignmentSettings(params, settings);

    // No group means no camera shares a tie point with another: nothing to merge or store.
    BlockList blocks;
    if (!groups.empty()) {
        blocks = alignGroups(groups, chunk, graph, settings, callback);
        callback.setProgress(stageProgress(groups.size()));
        mergeBlocks(params, blocks, chunk, graph, settings, callback);
    }
    // Counted now because finalBlock erases entries from the list.
    out.blocks = blocks.size();
    double base = kHierarchicalBaseProgress;
    const std::shared_ptr<CameraBlock> result = finalBlock(blocks, chunk, settings, callback, base);
    // Releases the blocks that were not used before filtering starts; `result` holds its own share
    // of the final one.
    blocks.clear();
    // Null when there were no groups, and also when no block has an aligned camera. The report is
    // still filled, without a final block to compare with.
    if (!result) {
        reportLeftOut(*chunk, keys, nullptr, partition, out);
        return false;
    }
    out.finalBlockCameras = result->cameras.size();
    logOut() << "final block size: " << result->cameras.size() << std::endl;
    {
        const ProgressAdaptor adaptor(callback, base, 100.0);
        filterPoints(*result, settings, &adaptor);
    }
    // Runs after the filter, so the adjustment works on the filtered block, and before the stores,
    // so the chunk receives the adjusted values.
    adjust(*result);
    storeCameras(*result, chunk);
    storePoints(*result, chunk);
    callback.setProgress(100.0);
    reportLeftOut(*chunk, keys, result.get(), partition, out);
    return true;
}

// The installed path passes no report, so its callers learn of cameras left out from the log line
// alone.
void installHierarchicalAligner() {
    setHierarchicalAligner([](const AlignmentParams& params, const std::shared_ptr<Chunk>& chunk,
                              const KeySet& keys, const ProgressCallback& callback) {
        return alignHierarchical(params, chunk, keys, callback);
    });
}

}  // namespace orb
