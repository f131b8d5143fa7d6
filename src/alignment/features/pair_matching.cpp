/*
 * Turns a list of image pairs into one merged match record per pair. Partner lists come first, so
 * that an image can serve as the reference for all its partners with a single descriptor index.
 * Each image then fills a result of its own with directed records, reference first and partner
 * second. Once all images are done, the two directions of each pair are looked up in those results
 * and united; the caller's output is not touched before that last step.
 */
#include "alignment/features/pair_matching.h"
#include "foundation/elapsed.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <utility>

#include "alignment/features/descriptor_index.h"
#include "foundation/log.h"

namespace orb {

DescriptorIndexKeeper::~DescriptorIndexKeeper() = default;

namespace {

// The first keypoint of the run of records that share keypoint k's exact position (NaN
// coordinates never share one).
std::vector<std::int32_t> positionRepresentatives(const std::vector<Keypoint>& keypoints) {
    // For x positions 1, 2, 3, 7, 7, 9 in one row the result is 0, 1, 2, 3, 3, 5. Only neighbours
    // are compared, so records at one position must be adjacent to share a representative.
    std::vector<std::int32_t> rep(keypoints.size());
    for (std::size_t k = 0; k < keypoints.size(); ++k) {
        const bool samePlace =
            k > 0 && keypoints[k].x == keypoints[k - 1].x && keypoints[k].y == keypoints[k - 1].y;
        rep[k] = samePlace ? rep[k - 1] : static_cast<std::int32_t>(k);
    }
    return rep;
}

// Null stands both for a number outside the list and for an entry without a keypoint set, so
// callers need a single check.
const ColorKeypoints* imageAt(const std::vector<std::shared_ptr<ColorKeypoints>>& images,
                              std::int32_t i) {
    if (i < 0 || static_cast<std::size_t>(i) >= images.size()) {
        return nullptr;
    }
    return images[static_cast<std::size_t>(i)].get();
}

// Partner queries searched together at most (4 bytes of results each), unless one partner
// alone has more.
constexpr std::size_t kQueriesInFlight = std::size_t{1} << 20;

// Appends to `result` the record of reference image `image` against `partner` (image number
// `partnerImage`) from the partner's nearest reference keypoints: a match for every partner
// keypoint whose nearest reference keypoint no other partner keypoint chose, both through the
// first record at their positions. `hits` has one entry per reference keypoint.
void recordDirection(std::int32_t image, std::int32_t partnerImage, const ColorKeypoints& partner,
                     const std::vector<std::int32_t>& nearest,
                     const std::vector<std::int32_t>& referenceRep, std::vector<std::int32_t>& hits,
                     KeypointMatches& result) {
    // The array is reused and still holds the counts of the previous partner. With nearest = {5,
    // 5, 2, -1}, hits[5] becomes 2 and hits[2] becomes 1, so only partner keypoint 2 gets a match.
    std::fill(hits.begin(), hits.end(), 0);
    for (std::int32_t t : nearest) {
        if (t >= 0 && static_cast<std::size_t>(t) < hits.size()) {
            ++hits[static_cast<std::size_t>(t)];
        }
    }
    // The offset is the place of the next push_back, so it must be taken before the loop appends
    // this partner's matches.
    ImagePairMatches record{image, partnerImage, result.matches.size(), 0};
    std::int32_t partnerRep = 0;
    for (std::size_t k = 0; k < nearest.size(); ++k) {
        const auto& kp = partner.keypoints[k];
        // This is updated for keypoints without a match too, since a later record at the same
        // position still needs the first number of the run.
        if (k == 0 || kp.x != partner.keypoints[k - 1].x || kp.y != partner.keypoints[k - 1].y) {
            partnerRep = static_cast<std::int32_t>(k);
        }
        const std::int32_t t = nearest[k];
        if (t >= 0 && static_cast<std::size_t>(t) < hits.size() &&
            hits[static_cast<std::size_t>(t)] == 1) {
            result.matches.push_back({referenceRep[static_cast<std::size_t>(t)], partnerRep});
            ++record.count;
        }
    }
    if (record.count > 0) {
        result.pairs.push_back(record);
    }
}

}  // namespace

void matchImagePairs(const MatchingParams& params,
                     const std::vector<std::shared_ptr<ColorKeypoints>>& images,
                     const std::vector<ImagePair>& pairs, KeypointMatches& out,
                     std::size_t minMatches, const ProgressCallback& progress,
                     DescriptorIndexKeeper* keeper) {
    // Sized here because buildPartnerLists takes the image count from the number of lists.
    std::vector<std::vector<std::int32_t>> partners(images.size());
    buildPartnerLists(pairs, partners);
    std::vector<std::shared_ptr<KeypointMatches>> perImage(images.size());
    matchAllImages(params, images, partners, perImage, progress, keeper);
    combineMatches(perImage, out, minMatches);
}

void buildPartnerLists(const std::vector<ImagePair>& pairs,
                       std::vector<std::vector<std::int32_t>>& partners) {
    const auto n = static_cast<std::int64_t>(partners.size());
    for (const ImagePair& pair : pairs) {
        if (pair.first == pair.second || pair.first < 0 || pair.second < 0 || pair.first >= n ||
            pair.second >= n) {
            continue;
        }
        // A pair listed twice enters both lists twice and is searched twice; combineMatches then
        // keeps one record per direction.
        partners[static_cast<std::size_t>(pair.first)].push_back(pair.second);
        partners[static_cast<std::size_t>(pair.second)].push_back(pair.first);
    }
}

void matchAllImages(const MatchingParams& params,
                    const std::vector<std::shared_ptr<ColorKeypoints>>& images,
                    const std::vector<std::vector<std::int32_t>>& partners,
                    std::vector<std::shared_ptr<KeypointMatches>>& perImage,
                    const ProgressCallback& progress, DescriptorIndexKeeper* keeper) {
    std::size_t total = 0;
    for (const auto& list : partners) {
        total += list.size();
    }
    const auto start = internal::StageClock::now();
    perImage.assign(partners.size(), nullptr);
    std::size_t before = 0;
    std::size_t found = 0;
    for (std::size_t i = 0; i < partners.size(); ++i) {
        auto result = std::make_shared<KeypointMatches>();
        // Each image gets a share of the progress range in proportion to its partners: with lists
        // of 3 and 1 partners, image 0 covers 0 to 75 percent and image 1 covers 75 to 100. With
        // no partners at all the range stays at 0, which avoids dividing by zero.
        const double from = total == 0 ? 0 : 100.0 * static_cast<double>(before) / total;
        const double to =
            total == 0 ? 0 : 100.0 * static_cast<double>(before + partners[i].size()) / total;
        ProgressAdaptor adaptor(progress, from, to);
        matchImageToPartners(params, images, static_cast<std::int32_t>(i), partners[i], *result,
                             adaptor, keeper);
        // This counts directed matches, so a match found from both sides adds two and the logged
        // number can exceed the merged total.
        found += result->matches.size();
        perImage[i] = std::move(result);
        before += partners[i].size();
    }
    logOut() << found << " matches found in " << internal::secondsSince(start) << " sec"
             << std::endl;
}

void matchImageToPartners(const MatchingParams& params,
                          const std::vector<std::shared_ptr<ColorKeypoints>>& images,
                          std::int32_t image, const std::vector<std::int32_t>& partners,
                          KeypointMatches& result, const ProgressCallback& progress,
                          DescriptorIndexKeeper* keeper) {
    const ColorKeypoints* reference = imageAt(images, image);
    // Leaving here means that no index is built for an image without partners, and that the keeper
    // is neither asked nor given anything for it.
    if (reference == nullptr || partners.empty()) {
        return;
    }
    // The index is owned by this call until it is handed to the keeper at the end; if a search
    // throws, it is destroyed here and does not go back.
    std::unique_ptr<DescriptorIndex> kept = keeper != nullptr ? keeper->take(image) : nullptr;
    if (!kept) {
        kept = std::make_unique<DescriptorIndex>(
            DescriptorIndexParams{params.ntrees, params.neighbourChecks});
        kept->build(*reference);
    }
    DescriptorIndex& index = *kept;
    const std::vector<std::int32_t> referenceRep = positionRepresentatives(reference->keypoints);
    std::vector<std::int32_t> hits(reference->keypoints.size());
    std::vector<const Keypoints*> batch;
    std::vector<std::vector<std::int32_t>> nearest;
    std::size_t a = 0;
    while (a < partners.size()) {
        // The next partners whose queries fit in flight together (at least one), searched at
        // once: one partner's keypoints leave threads idle at the end of every search loop.
        std::size_t end = a;
        std::size_t queries = 0;
        batch.clear();
        while (end < partners.size()) {
            const ColorKeypoints* partner = imageAt(images, partners[end]);
            const std::size_t count = partner == nullptr ? 0 : partner->keypoints.size();
            // The first partner is accepted whatever its size, so each round advances. With
            // 600000, 300000 and 200000 keypoints, the first two make a batch of 900000, and the
            // third would exceed 1048576 and starts the next one.
            if (!batch.empty() && queries + count > kQueriesInFlight) {
                break;
            }
            progress.setProgress(100.0 * static_cast<double>(end) /
                                 static_cast<double>(partners.size()));
            if (partner != nullptr) {
                batch.push_back(partner);
                queries += count;
            }
            ++end;
        }
        index.matchPhotos(batch, nearest);
        // Partners without a keypoint set were left out of the batch, so results are counted
        // separately from the partner position; indexing them by partner would shift every result
        // after a gap.
        std::size_t searched = 0;
        for (; a < end; ++a) {
            const ColorKeypoints* partner = imageAt(images, partners[a]);
            if (partner != nullptr) {
                recordDirection(image, partners[a], *partner, nearest[searched++], referenceRep,
                                hits, result);
            }
        }
    }
    if (keeper != nullptr) {
        // The unpacked descriptors (floats) and the search structures over them.
        const std::size_t length = std::max<std::size_t>(1, reference->descriptorLength);
        // An estimate for the keeper: with 128-byte descriptors it is 4 * 128 + 64 = 576 bytes per
        // keypoint, about 23 MB for 40000 keypoints.
        keeper->keep(image, std::move(kept), reference->keypoints.size() * (4 * length + 64));
    }
}

void combineMatches(const std::vector<std::shared_ptr<KeypointMatches>>& perImage,
                    KeypointMatches& out, std::size_t minMatches) {
    const auto start = internal::StageClock::now();
    // A view into one image's result; the pointer stays good because perImage holds the results
    // for the whole call.
    struct Range {
        const KeypointMatches* owner;
        std::size_t offset;
        std::size_t count;
    };
    std::map<std::pair<std::int32_t, std::int32_t>, Range> directed;
    std::set<std::pair<std::int32_t, std::int32_t>> unordered;
    for (const auto& result : perImage) {
        if (!result) {
            continue;
        }
        for (const ImagePairMatches& r : result->pairs) {
            const auto a = static_cast<std::int32_t>(r.firstImage);
            const auto b = static_cast<std::int32_t>(r.secondImage);
            // emplace leaves an existing entry alone, so a second record for the same direction is
            // ignored.
            directed.emplace(std::make_pair(a, b), Range{result.get(), r.offset, r.count});
            unordered.emplace(std::min(a, b), std::max(a, b));
        }
    }
    // The set both sorts the matches and drops those found from the two sides: (3, 7) from image a
    // and (7, 3) from image b become the single entry (3, 7).
    std::set<std::pair<std::int32_t, std::int32_t>> merged;
    for (const auto& [a, b] : unordered) {
        merged.clear();
        if (auto it = directed.find({a, b}); it != directed.end()) {
            const auto& m = it->second.owner->matches;
            for (std::size_t i = it->second.offset; i < it->second.offset + it->second.count; ++i) {
                merged.emplace(m[i].first, m[i].second);
            }
        }
        if (auto it = directed.find({b, a}); it != directed.end()) {
            const auto& m = it->second.owner->matches;
            for (std::size_t i = it->second.offset; i < it->second.offset + it->second.count; ++i) {
                // Here image b was the reference, so the indices are swapped to put the keypoint
                // of a first.
                merged.emplace(m[i].second, m[i].first);
            }
        }
        // The empty test matters when minMatches is 0, as no record may have a count of zero.
        if (merged.empty() || merged.size() < minMatches) {
            continue;
        }
        out.pairs.push_back({a, b, out.matches.size(), merged.size()});
        for (const auto& [first, second] : merged) {
            out.matches.push_back({first, second});
        }
    }
    logOut() << "matches combined in " << internal::secondsSince(start) << " sec" << std::endl;
}

}  // namespace orb
