/*
 * Counts shared tracks at two levels and turns the block counts into a merge plan. For cameras,
 * sightings are gathered frame by frame, grouped by track and counted into a table keyed by camera
 * pair. For blocks, the common-track counts rank the pairs to align, the aligner's robust count
 * decides which pairs become graph edges, and the star groups of that graph become merge groups.
 * Alignment results are cached with the direction in which they were computed, because the last
 * step needs them either as they are or inverted, depending on which block leads the group.
 */
#include "alignment/sfm/match_graph.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <set>
#include <unordered_map>

#include "alignment/sfm/reference_alignment.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "numeric/rotation.h"

namespace orb {

namespace {

// A pair of robust points above this count links two blocks.
constexpr std::uint64_t kMinLinkPoints = 9;
// Above this count the candidate threshold is half the robust count, else three quarters.
constexpr std::uint64_t kHalfThresholdAbove = 99;

std::uint64_t pairKey(std::uint32_t a, std::uint32_t b) {
    // The cast comes first because shifting a 32-bit value by 32 is undefined. The smaller index
    // must be passed as a, so that a pair has one key: (1, 2) gives 4294967298, while (2, 1) would
    // give another.
    return (static_cast<std::uint64_t>(a) << 32) | b;
}

}  // namespace

void buildMatchGraph(const AlignmentParams& /*params*/, const Chunk& chunk, const KeySet& keys,
                     MatchGraph& output) {
    const std::vector<std::shared_ptr<CameraBase>> cameras = chunk.camerasByKeys(keys);
    // Counts by (smaller camera index, larger camera index), only for pairs that share a track.
    std::unordered_map<std::uint64_t, std::uint32_t> counts;
    for (const std::shared_ptr<Frame>& frame : chunk.frames()) {
        const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
        if (!cloud) {
            continue;
        }
        // Rebuilt for each frame, so equal track ids in two frames are not joined; their counts
        // add up in counts instead.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;  // (track id, camera index)
        for (std::uint32_t j = 0; j < cameras.size(); ++j) {
            const std::shared_ptr<Camera> camera = frame->cameraByKey(cameras[j]->key);
            if (!camera || !cloud->hasProjectionsOfCamera(*camera, 0)) {
                continue;
            }
            const std::shared_ptr<PointCloud::Projections> projections =
                cloud->projectionsOfCamera(*camera, 0);
            if (!projections) {
                continue;
            }
            for (const PointCloud::Projection& p : projections->elements) {
                seen.emplace_back(p.track_id, j);
            }
        }
        // Sorting by track and then camera index puts the sightings of a track side by side; the
        // duplicate removal and the run scan below depend on it.
        std::sort(seen.begin(), seen.end());
        // One count per track and camera pair: repeated sightings in one camera are one.
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        for (std::size_t begin = 0; begin < seen.size();) {
            std::size_t end = begin;
            while (end < seen.size() && seen[end].first == seen[begin].first) {
                ++end;
            }
            // Camera indices ascend without repeats within a run, so the first argument of pairKey
            // is the smaller one. A track seen by cameras 0, 1 and 3 adds one to (0, 1), (0, 3)
            // and (1, 3).
            for (std::size_t l = begin; l < end; ++l) {
                for (std::size_t m = l + 1; m < end; ++m) {
                    ++counts[pairKey(seen[l].second, seen[m].second)];
                }
            }
            begin = end;
        }
    }
    MatchGraph result;
    for (const auto& [key, count] : counts) {
        // The halves of the key are positions in cameras. Their order need not be the order of the
        // camera keys, so the pair is ordered again.
        const std::uint32_t a = cameras[key >> 32]->key;
        const std::uint32_t b = cameras[key & 0xffffffffu]->key;
        result[{std::min(a, b), std::max(a, b)}] = count;
    }
    output.swap(result);
}

// Walks both point lists in step: the cursor into b only moves forward, to the first track not
// below the current one of a, so the time is linear in the two lengths. This breaks if either
// block's chunk tracks do not ascend. With a holding 1, 3, 5, 7 (5 invalid) and b holding 3, 5, 7,
// 9 (7 invalid), the result is 1, for track 3.
std::uint64_t countCommonTracks(const CameraBlock& a, const CameraBlock& b) {
    std::uint64_t common = 0;
    std::size_t cursor = 0;
    for (const BlockPoint& p : a.points) {
        if ((p.flags & 1) == 0) {
            continue;
        }
        const std::uint32_t t = a.tracks[p.track];
        while (cursor < b.points.size() && b.tracks[b.points[cursor].track] < t) {
            ++cursor;
        }
        // Later points of a have higher tracks still, so nothing more can match.
        if (cursor == b.points.size()) {
            break;
        }
        if (b.tracks[b.points[cursor].track] == t) {
            common += static_cast<std::uint64_t>(b.points[cursor].flags & 1);
        }
    }
    return common;
}

void computeBlockMatchCounts(const AlignmentParams& /*params*/,
                             const std::vector<std::shared_ptr<CameraBlock>>& blocks,
                             BlockMatchCounts& counts) {
    // Every valid point as (chunk track, block), sorted: the blocks that hold a track stand
    // together, so one pass counts every pair that shares tracks. The time grows with the points,
    // not with the square of the block count, and only pairs that share a track are stored.
    std::size_t total = 0;
    for (const auto& block : blocks) {
        total += block->points.size();
    }
    std::vector<std::pair<std::uint32_t, std::int32_t>> holders;
    holders.reserve(total);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const CameraBlock& block = *blocks[i];
        for (const BlockPoint& p : block.points) {
            if ((p.flags & 1) != 0) {
                holders.emplace_back(block.tracks[p.track], static_cast<std::int32_t>(i));
            }
        }
    }
    std::sort(holders.begin(), holders.end());
    std::unordered_map<std::uint64_t, std::uint64_t> found;
    for (std::size_t begin = 0; begin < holders.size();) {
        std::size_t end = begin + 1;
        while (end < holders.size() && holders[end].first == holders[begin].first) {
            ++end;
        }
        // Blocks in ascending order within a track: each pair (i, j) comes with i < j.
        for (std::size_t a = begin; a < end; ++a) {
            for (std::size_t b = a + 1; b < end; ++b) {
                const std::int32_t i = holders[a].second, j = holders[b].second;
                // A block that held a track twice would otherwise be paired with itself.
                if (i != j) {
                    ++found[static_cast<std::uint64_t>(i) << 32 | static_cast<std::uint32_t>(j)];
                }
            }
        }
        begin = end;
    }
    for (const auto& [pair, common] : found) {
        // Pairs the table holds already keep their count.
        counts.emplace(std::make_pair(static_cast<std::int32_t>(pair >> 32),
                                      static_cast<std::int32_t>(pair & 0xffffffffu)),
                       common);
    }
}

void buildCameraBlocks(const std::vector<std::shared_ptr<CameraBlock>>& blocks,
                       std::vector<MergeGroup>& output, const BlockPairAligner& aligner) {
    output.clear();
    const std::int32_t count = static_cast<std::int32_t>(blocks.size());
    {
        LogMessage line = logOut();
        line << count << " blocks:";
        for (const auto& block : blocks) {
            line << ' ' << block->cameras.size();
        }
        line << std::endl;
    }
    logOut() << "calculating match counts... " << std::flush;
    auto start = std::chrono::steady_clock::now();
    BlockMatchCounts counts;
    computeBlockMatchCounts(AlignmentParams{}, blocks, counts);
    logOut() << "done in " << internal::secondsSince(start) << " sec" << std::endl;

    start = std::chrono::steady_clock::now();
    StarGraph graph(static_cast<std::uint64_t>(count), false);
    std::set<std::pair<std::int32_t, std::int32_t>> linked;
    // One aligner result. The members first and second keep the order of the call, not the numeric
    // order, since transform maps block second into block first.
    struct PairAlignment {
        std::int32_t first = 0;
        std::int32_t second = 0;
        std::uint64_t count = 0;
        Matrix4x4 transform;
    };
    // Keyed by (smaller, larger) index, so the lists of both blocks find the same entry. Pairs
    // that fell short of a link are kept as well and are not aligned a second time.
    std::map<std::pair<std::int32_t, std::int32_t>, PairAlignment> cache;
    // Candidates per block from the counts: neighbours of block i, by descending count, then
    // descending other index.
    std::vector<std::vector<std::pair<std::uint64_t, std::int32_t>>> candidates(count);
    for (const auto& [pair, common] : counts) {
        // A pair enters the lists of both blocks, so a candidate cut off in one list can still be
        // tried from the other.
        if (common != 0) {
            candidates[pair.first].emplace_back(common, pair.second);
            candidates[pair.second].emplace_back(common, pair.first);
        }
    }
    for (std::int32_t i = 0; i < count; ++i) {
        auto& list = candidates[i];
        std::sort(list.begin(), list.end(), [](const auto& x, const auto& y) {
            return x.first != y.first ? x.first > y.first : x.second > y.second;
        });
        // Zero at the start, so the best unlinked candidate of a block is tried however few tracks
        // it shares.
        std::uint64_t threshold = 0;
        for (const auto& [common, k] : list) {
            // The list descends by count, so the remaining candidates are below the threshold too.
            if (common < threshold) {
                break;
            }
            const std::pair<std::int32_t, std::int32_t> key{std::min(i, k), std::max(i, k)};
            if (linked.count(key) != 0) {
                continue;
            }
            auto cached = cache.find(key);
            if (cached == cache.end()) {
                PairAlignment a;
                a.first = i;
                a.second = k;
                a.count = aligner(i, k, a.transform);
                cached = cache.emplace(key, a).first;
            }
            const std::uint64_t r = cached->second.count;
            logOut() << "groups " << i << " and " << k << ": " << r << " robust from " << common
                     << std::endl;
            // The threshold can only rise within one block's list. 100 robust points give 50, 99
            // give 74 (297 / 4 rounded down) and 40 give 30; candidates sharing fewer tracks than
            // that are left out.
            threshold = std::max(threshold, r > kHalfThresholdAbove ? r / 2 : 3 * r / 4);
            // Ten robust points are the fewest that link. The count goes to the edge as a signed
            // 32-bit number, hence the cap.
            if (r > kMinLinkPoints) {
                graph.addEdge(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(k),
                              static_cast<std::int32_t>(std::min<std::uint64_t>(r, INT32_MAX)));
                linked.insert(key);
            }
        }
    }
    logOut() << "overlapping groups selected in " << internal::secondsSince(start) << " sec"
             << std::endl;

    Grouping groups = graph.starGroups();
    std::vector<char> grouped(count, 0);
    for (const VertexGroup& g : groups) {
        for (std::uint64_t v : g) {
            grouped[v] = 1;
        }
    }
    // Blocks that no star took up become groups of one, so the plan still covers them.
    for (std::int32_t b = 0; b < count; ++b) {
        if (!grouped[b]) {
            groups.push_back({static_cast<std::uint64_t>(b)});
        }
    }
    std::vector<std::int32_t> alone;
    for (const VertexGroup& g : groups) {
        MergeGroup merge;
        if (g.empty()) {
            logOut() << "error: empty cluster" << std::endl;
            output.push_back(merge);
            continue;
        }
        // The front vertex of a star is taken as its centre, and the other members are expressed
        // in its frame.
        const std::int32_t c = static_cast<std::int32_t>(g.front());
        merge.push_back({c, Matrix4x4::identity()});
        for (std::size_t m = 1; m < g.size(); ++m) {
            const std::int32_t u = static_cast<std::int32_t>(g[m]);
            // A pair is cached before its edge is added, so a member linked to the centre has an
            // entry here; one without an entry is put aside.
            const auto found = cache.find({std::min(c, u), std::max(c, u)});
            if (found == cache.end()) {
                logOut() << "error: missing alignment" << std::endl;
                alone.push_back(u);
                continue;
            }
            // If the aligner ran as (1, 2) and the centre is 1, the transform already maps block 2
            // into the centre. If it ran as (0, 1), it carries the centre into block 0 and has to
            // be inverted.
            if (found->second.first == c) {
                merge.push_back({u, found->second.transform});
                continue;
            }
            // A singular transform has no inverse; the block is kept apart rather than being
            // carried by a zero matrix.
            Matrix4x4 inverted;
            if (!invert(found->second.transform, inverted)) {
                logOut() << "error: singular alignment" << std::endl;
                alone.push_back(u);
                continue;
            }
            merge.push_back({u, inverted});
        }
        output.push_back(std::move(merge));
    }
    // Blocks that could not join their group stay in the plan on their own.
    std::sort(alone.begin(), alone.end());
    for (std::int32_t u : alone) {
        output.push_back({{u, Matrix4x4::identity()}});
    }
}

void buildCameraBlocks(const AlignmentParams& /*params*/,
                       const std::vector<std::shared_ptr<CameraBlock>>& blocks,
                       std::vector<MergeGroup>& output, const AlignmentSettings& settings) {
    buildCameraBlocks(blocks, output,
                      [&settings, &blocks](std::int32_t i, std::int32_t k, Matrix4x4& transform) {
                          // The seed follows the pair, so a repeated run links the same pairs.
                          const std::uint64_t seed =
                              (static_cast<std::uint64_t>(i) << 32) | static_cast<std::uint32_t>(k);
                          transform = Matrix4x4{};
                          return alignGroup(*blocks[i], *blocks[k], transform, settings, seed);
                      });
}

}  // namespace orb
