/*
 * Turns pairwise keypoint matches into tracks, writes them to a point cloud, and thins a cloud to
 * a budget per image. The matches are checked first, then walked three times: to size the id
 * tables, to hand out provisional ids, and to union ids that meet. Storing builds the tracks
 * itself, then adds projections and mean colours. Selection works later on a finished cloud and
 * visits images one after another, with one set of chosen tracks shared by all of them, so the
 * order of images affects the result.
 */
#include "alignment/features/tracks.h"
#include "foundation/elapsed.h"

#include <algorithm>
#include <array>
#include <ostream>
#include <stdexcept>

#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "foundation/log.h"

namespace orb {

namespace {

// Cells along each side of an image, so 16 * 16 = 256 cells in all.
constexpr int kGrid = 16;

// Walks every valid match of the list with its two image numbers.
template <class Visit>
void forEachValidMatch(const std::vector<std::shared_ptr<KeypointMatches>>& matches,
                       Visit&& visit) {
    // Record ranges and image numbers are used here unchecked. buildTracks must therefore finish
    // its own check of every record before the first walk.
    for (const auto& object : matches) {
        if (!object) {
            continue;
        }
        for (const ImagePairMatches& r : object->pairs) {
            for (std::size_t i = r.offset; i < r.offset + r.count; ++i) {
                const KeypointMatch& m = object->matches[i];
                if (isValidMatch(m)) {
                    visit(static_cast<std::size_t>(r.firstImage), m.first,
                          static_cast<std::size_t>(r.secondImage), m.second);
                }
            }
        }
    }
}

}  // namespace

std::size_t buildTracks(const MatchingParams&,
                        const std::vector<std::shared_ptr<KeypointMatches>>& matches,
                        std::vector<std::vector<TrackObservation>>& observations) {
    logOut() << "setting point indices..." << std::flush;
    const auto start = internal::StageClock::now();

    // Image count and table sizes; ranges and image numbers checked before anything is built.
    std::size_t imageCount = 0;
    for (const auto& object : matches) {
        if (!object) {
            continue;
        }
        for (const ImagePairMatches& r : object->pairs) {
            // The offset is tested before the subtraction, which is unsigned and would wrap for an
            // offset past the end. Offset 1 and count 5 with 3 matches fails, since 5 > 3 - 1.
            if (r.firstImage < 0 || r.secondImage < 0 || r.offset > object->matches.size() ||
                r.count > object->matches.size() - r.offset) {
                throw std::out_of_range("Invalid match record");
            }
            // Every record counts here, even one whose matches are all rejected, so its images
            // still get a list, possibly an empty one.
            imageCount = std::max<std::size_t>(
                imageCount, static_cast<std::size_t>(std::max(r.firstImage, r.secondImage)) + 1);
        }
    }
    // One id per keypoint of each image, where -1 means that no valid match names it. The tables
    // are grown in a walk of their own, because the next walk holds references to two entries at
    // once and a resize could leave one dangling.
    std::vector<std::vector<std::int32_t>> ids(imageCount);
    forEachValidMatch(matches, [&](std::size_t a, std::int32_t ka, std::size_t b, std::int32_t kb) {
        auto grow = [&](std::size_t image, std::int32_t k) {
            if (ids[image].size() <= static_cast<std::size_t>(k)) {
                ids[image].resize(static_cast<std::size_t>(k) + 1, -1);
            }
        };
        grow(a, ka);
        grow(b, kb);
    });

    // Provisional ids in one pass, then union by smallest root.
    std::int32_t next = 0;
    forEachValidMatch(matches, [&](std::size_t a, std::int32_t ka, std::size_t b, std::int32_t kb) {
        std::int32_t& ia = ids[a][static_cast<std::size_t>(ka)];
        std::int32_t& ib = ids[b][static_cast<std::size_t>(kb)];
        // A keypoint without an id takes its partner's, and two without share a new one. When both
        // have ids already, nothing happens here, even if the ids differ: the third walk joins
        // them.
        if (ia < 0) {
            if (ib < 0) {
                ia = ib = next++;
            } else {
                ia = ib;
            }
        } else if (ib < 0) {
            ib = ia;
        }
    });
    std::vector<std::int32_t> parent(static_cast<std::size_t>(next));
    for (std::int32_t i = 0; i < next; ++i) {
        parent[static_cast<std::size_t>(i)] = i;
    }
    // Follows parents up to the entry that is its own parent. The walk ends because a parent is
    // never larger than its child.
    auto root = [&](std::int32_t i) {
        while (parent[static_cast<std::size_t>(i)] != i) {
            i = parent[static_cast<std::size_t>(i)];
        }
        return i;
    };
    forEachValidMatch(matches, [&](std::size_t a, std::int32_t ka, std::size_t b, std::int32_t kb) {
        const std::int32_t ia = ids[a][static_cast<std::size_t>(ka)];
        const std::int32_t ib = ids[b][static_cast<std::size_t>(kb)];
        if (ia != ib) {
            const std::int32_t ra = root(ia);
            const std::int32_t rb = root(ib);
            if (ra != rb) {
                // The smaller root always wins, which keeps parent[i] <= i for every id. The
                // numbering below depends on this.
                parent[static_cast<std::size_t>(std::max(ra, rb))] = std::min(ra, rb);
            }
        }
    });
    std::vector<std::int32_t> finalId(parent.size());
    std::int32_t tracks = 0;
    for (std::size_t i = 0; i < parent.size(); ++i) {
        // One ascending pass is enough, since a parent's final number is set before its children
        // ask for it. With parents {0, 1, 0, 2}, ids 0 and 1 are roots and become tracks 0 and 1,
        // id 2 copies track 0, and id 3 copies it from id 2, giving {0, 1, 0, 0}.
        finalId[i] = parent[i] == static_cast<std::int32_t>(i)
                         ? tracks++
                         : finalId[static_cast<std::size_t>(parent[i])];
    }

    // The caller's lists are replaced only now, so a bad record that throws above leaves them as
    // they were. Walking k upwards puts each list in keypoint order.
    observations.assign(imageCount, {});
    for (std::size_t image = 0; image < imageCount; ++image) {
        for (std::size_t k = 0; k < ids[image].size(); ++k) {
            const std::int32_t id = ids[image][k];
            if (id >= 0) {
                observations[image].push_back(
                    {finalId[static_cast<std::size_t>(id)], static_cast<std::int32_t>(k)});
            }
        }
    }
    logOut() << " " << tracks << " done in " << internal::secondsSince(start) << " sec"
             << std::endl;
    return static_cast<std::size_t>(tracks);
}

void storeTracks(const MatchingParams& params, const std::shared_ptr<Frame>&,
                 const std::vector<std::shared_ptr<ColorKeypoints>>& images,
                 const std::vector<std::shared_ptr<KeypointMatches>>& matches,
                 PointCloud& pointCloud) {
    std::vector<std::vector<TrackObservation>> observations;
    const std::size_t trackCount = buildTracks(params, matches, observations);
    // Red, green and blue sums of each track, followed by the number of its observations.
    std::vector<std::array<std::int32_t, 4>> sums(trackCount, {0, 0, 0, 0});
    for (std::size_t p = 0; p < images.size(); ++p) {
        const ColorKeypoints* set = images[p].get();
        // Position p in the image list is the image number used in the match records. Images that
        // are absent, have no keypoints or take part in no track get no projections.
        if (set == nullptr || set->keypoints.empty() || p >= observations.size() ||
            observations[p].empty()) {
            continue;
        }
        auto projections = std::make_shared<PointCloud::Projections>();
        projections->elements.reserve(observations[p].size());
        for (const TrackObservation& o : observations[p]) {
            const auto k = static_cast<std::size_t>(o.keypoint);
            // Matches are checked against the real keypoint count only here, because buildTracks
            // sees the match lists and not the images.
            if (k >= set->keypoints.size()) {
                throw std::out_of_range("Match names no keypoint of its image");
            }
            const Keypoint& kp = set->keypoints[k];
            PointCloud::Projection projection;
            projection.coord[0] = kp.x;
            projection.coord[1] = kp.y;
            projection.size = kp.scale;
            projection.track_id = static_cast<std::uint32_t>(o.track);
            projections->elements.push_back(projection);
            auto& sum = sums[static_cast<std::size_t>(o.track)];
            if (k < set->colors.size()) {
                sum[0] += set->colors[k].r;
                sum[1] += set->colors[k].g;
                sum[2] += set->colors[k].b;
            }
            ++sum[3];
        }
        pointCloud.setProjections(static_cast<EntityKey>(set->cameraKey), projections,
                                  static_cast<int>(set->plane));
    }
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->elements.resize(trackCount);
    for (std::size_t t = 0; t < trackCount; ++t) {
        // A track whose images were all skipped above has no observations and keeps its default
        // colour, which also avoids dividing by zero. Otherwise the mean is truncated: reds of 10
        // and 13 give 23 / 2 = 11.
        if (sums[t][3] > 0) {
            for (int c = 0; c < 3; ++c) {
                tracks->elements[t].color[c] = static_cast<std::uint8_t>(sums[t][c] / sums[t][3]);
            }
        }
    }
    pointCloud.setTracks(tracks);
    // Counted from the cloud rather than from the observations, so it covers whatever projections
    // the cloud holds. The count and the log line come before the cleanup and describe the cloud
    // as it was until then.
    std::uint64_t total = 0;
    for (const auto& [camera, plane] : pointCloud.projectionKeys()) {
        if (auto p = pointCloud.projections(camera, plane)) {
            total += p->elements.size();
        }
    }
    // No track: 0 projections on average rather than a division by zero.
    const double average =
        trackCount == 0 ? 0.0 : static_cast<double>(total) / static_cast<double>(trackCount);
    logOut() << "generated " << trackCount << " tie points, " << average << " average projections"
             << std::endl;
    pointCloud.cleanup(ProgressCallback());
    pointCloud.sortByTrack();
}

std::shared_ptr<PointCloud> selectTracks(const MatchingParams&, const Frame& frame,
                                         const PointCloud& pointCloud, int limit) {
    const auto tracks = pointCloud.tracks();
    if (!tracks || tracks->elements.empty()) {
        return nullptr;
    }
    const std::size_t N = tracks->elements.size();
    // Shared by all images: a track chosen for one image counts as already chosen in every later
    // one that sees it.
    std::vector<unsigned char> selected(N, 0);
    std::vector<float> weight(N, 0.0f);

    const auto keys = pointCloud.projectionKeys();
    std::vector<std::pair<std::size_t, std::size_t>> order;  // (projection count, key position)
    std::vector<PointCloud::ProjectionKey> keyList(keys.begin(), keys.end());
    for (std::size_t i = 0; i < keyList.size(); ++i) {
        const auto projections = pointCloud.projections(keyList[i].first, keyList[i].second);
        const std::size_t count = projections ? projections->elements.size() : 0;
        if (projections) {
            for (const auto& p : projections->elements) {
                if (p.track_id < N) {
                    // Small features weigh more, and each further projection adds weight: sizes 2
                    // and 4 give 0.5 + 0.25 = 0.75. A size of 0 counts as 1 instead of dividing by
                    // zero.
                    weight[p.track_id] += p.size == 0 ? 1.0f : 1.0f / p.size;
                }
            }
        }
        order.emplace_back(count, i);
    }
    // Images with few projections come first and choose from their scarce tracks freely; richer
    // images then build on those choices. Equal counts keep the order of the keys.
    std::sort(order.begin(), order.end());

    const auto start = internal::StageClock::now();
    struct Cell {
        std::int64_t selectedCount = 0;
        std::vector<std::pair<std::uint32_t, float>> candidates;
        bool saturated = false;
    };
    for (const auto& [count, position] : order) {
        const auto& key = keyList[position];
        const auto camera = frame.cameraByKey(key.first);
        const auto projections = pointCloud.projections(key.first, key.second);
        if (!camera || !projections) {
            continue;
        }
        const auto w = static_cast<float>(camera->base()->width(key.second));
        const auto h = static_cast<float>(camera->base()->height(key.second));
        Cell cells[kGrid * kGrid];
        for (const auto& p : projections->elements) {
            if (p.track_id >= N) {
                continue;
            }
            // Scales the position to grid units: x = 25 in an image 160 wide gives 16 * 25 / 160 =
            // 2.5, which is column 2. The conditions below are written as negated ranges so that a
            // NaN, such as 0 / 0 for an image without size, is skipped too.
            const float fx = kGrid * p.coord[0] / w;
            const float fy = kGrid * p.coord[1] / h;
            if (!(fx > -1.0f && fx < kGrid) || !(fy > -1.0f && fy < kGrid)) {
                continue;  // outside the image (or no size): truncation would leave 0..15
            }
            const int column = static_cast<int>(fx);
            const int row = static_cast<int>(fy);
            Cell& cell = cells[row * kGrid + column];
            if (selected[p.track_id] != 0) {
                ++cell.selectedCount;
            } else {
                cell.candidates.emplace_back(p.track_id, weight[p.track_id]);
            }
        }
        for (Cell& cell : cells) {
            // Ascending weight puts the best candidate at the back, where both ways of choosing
            // below take it from.
            std::sort(cell.candidates.begin(), cell.candidates.end(),
                      [](const auto& a, const auto& b) { return a.second < b.second; });
        }
        // The level Q: how many tracks each cell may hold within the image's budget.
        auto Q = static_cast<std::int64_t>(projections->elements.size());
        std::int64_t budget = limit;
        for (;;) {
            budget = limit;
            for (const Cell& cell : cells) {
                if (cell.saturated) {
                    // A saturated cell already holds more chosen tracks than the level allows.
                    // They cannot be given back, so they are charged to the budget and the other
                    // cells share the rest. Each further round needs a newly saturated cell, so
                    // the loop ends after at most 257 rounds.
                    budget -= cell.selectedCount;
                }
            }
            if (budget < 0) {
                break;
            }
            std::vector<std::int64_t> totals;
            for (const Cell& cell : cells) {
                if (!cell.saturated) {
                    totals.push_back(static_cast<std::int64_t>(cell.candidates.size()) +
                                     cell.selectedCount);
                }
            }
            std::sort(totals.begin(), totals.end());
            const auto m = static_cast<std::int64_t>(totals.size());
            std::int64_t S = 0;
            for (std::int64_t a = 1; a <= m; ++a) {
                const std::int64_t Ta = totals[static_cast<std::size_t>(a - 1)];
                // Goes through the cells from the smallest total and asks whether all remaining
                // ones could be filled up to this total. S is what the smaller cells use in full.
                // With totals {2, 6, 9} and a budget of 10, the first step needs 6 and passes; the
                // second needs 2 + 6 * 2 = 14, so Q = (10 - 2) / 2 = 4 and the cells hold 2 + 4 +
                // 4 = 10. Empty cells total 0 and take no share.
                if (S + Ta * (m - a + 1) > budget) {
                    Q = (budget - S) / (m - a + 1);
                    break;
                }
                S += Ta;
            }
            bool newlySaturated = false;
            for (Cell& cell : cells) {
                if (!cell.saturated && cell.selectedCount > Q) {
                    cell.saturated = true;
                    newlySaturated = true;
                }
            }
            if (!newlySaturated) {
                break;
            }
        }
        if (Q == 0 && budget > 0) {
            // A budget below the number of occupied cells rounds the level down to nothing: the
            // best track of each cell competes instead, and the budget's best of them are taken.
            std::vector<std::pair<float, std::uint32_t>> best;
            for (const Cell& cell : cells) {
                // At level 0, any cell with a chosen track is saturated, so only cells that have
                // none so far compete.
                if (!cell.saturated && !cell.candidates.empty()) {
                    best.emplace_back(cell.candidates.back().second, cell.candidates.back().first);
                }
            }
            std::sort(best.begin(), best.end(), [](const auto& a, const auto& b) {
                // Equal weights are settled by the smaller track id, which makes the choice
                // repeatable.
                return a.first != b.first ? a.first > b.first : a.second < b.second;
            });
            const auto take = std::min<std::size_t>(best.size(), static_cast<std::size_t>(budget));
            for (std::size_t i = 0; i < take; ++i) {
                selected[best[i].second] = 1;
            }
            continue;
        }
        for (Cell& cell : cells) {
            if (cell.candidates.empty() || cell.selectedCount >= Q) {
                continue;
            }
            // Tracks chosen for earlier images fill the cell first, and only the gap up to Q is
            // taken from the candidates. With Q = 4 and 3 already chosen, the heaviest candidate
            // alone is added.
            const auto take = std::min<std::int64_t>(
                static_cast<std::int64_t>(cell.candidates.size()), Q - cell.selectedCount);
            for (std::int64_t i = 0; i < take; ++i) {
                selected[cell.candidates[cell.candidates.size() - 1 - static_cast<std::size_t>(i)]
                             .first] = 1;
            }
        }
    }
    std::vector<std::uint32_t> ids;
    // Walking the flags in order yields ascending ids without duplicates, however many images
    // chose the same track.
    for (std::size_t t = 0; t < N; ++t) {
        if (selected[t] != 0) {
            ids.push_back(static_cast<std::uint32_t>(t));
        }
    }
    logOut() << "selected " << ids.size() << " tracks out of " << N << " in "
             << internal::secondsSince(start) << " sec" << std::endl;
    return pointCloud.filtered(ids);
}

}  // namespace orb
