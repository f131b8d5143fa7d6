/*
 * Splits images and image pairs into at most kMaxMatchingGroups groups and joins the groups'
 * matches again. Group counts come from rounded-up integer divisions, so empty input gives no
 * groups. orderPairsForGroups repeats the group arithmetic of partitionPairs and has to run before
 * it with the same unit, because its sort is tuned to the run length the cut will use.
 */
#include "network/jobs/match_partitions.h"

#include "foundation/log.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

namespace orb {

void partitionImages(std::uint64_t count, std::vector<std::vector<std::int32_t>>& groups,
                     std::uint64_t size) {
    size = std::max<std::uint64_t>(1, size);
    // 45 images at size 20 give (45 + 19) / 20 = 3 groups. With no images g is 0, but the loop
    // below never runs, so i % g is not evaluated.
    const std::uint64_t g = std::min(kMaxMatchingGroups, (count + size - 1) / size);
    groups.assign(g, {});
    for (std::uint64_t i = 0; i < count; ++i) {
        groups[i % g].push_back(static_cast<std::int32_t>(i));
    }
}

void partitionPairs(const std::vector<ImagePair>& pairs,
                    std::vector<std::vector<ImagePair>>& groups, std::uint64_t unit) {
    unit = std::max<std::uint64_t>(1, unit);
    const std::uint64_t p = pairs.size();
    const std::uint64_t m = std::min(kMaxMatchingGroups, (p + 4 * unit - 1) / (4 * unit));
    groups.assign(m, {});
    // Leaves before the division by m below, and before the percentage whose divisor would be
    // zero.
    if (m == 0) {
        return;
    }
    const std::uint64_t d = (p + m - 1) / m;
    for (std::uint64_t k = 0; k < m; ++k) {
        // Rounding d up can use up the pairs early: 8001 pairs in 100 groups give d = 81, so group
        // 98 gets 63 and group 99, clamped at both ends, is empty.
        const std::uint64_t begin = std::min(p, k * d);
        const std::uint64_t end = std::min(p, (k + 1) * d);
        groups[k].assign(pairs.begin() + static_cast<std::ptrdiff_t>(begin),
                         pairs.begin() + static_cast<std::ptrdiff_t>(end));
    }
    std::string sizes = "groups:";
    std::uint64_t used = 0;
    std::set<std::int32_t> all;
    for (const auto& group : groups) {
        sizes += " " + std::to_string(group.size());
        std::set<std::int32_t> images;
        for (const ImagePair& pair : group) {
            images.insert(pair.first);
            images.insert(pair.second);
        }
        used += images.size();
        all.insert(images.begin(), images.end());
    }
    logOut() << sizes << std::endl;
    logOut() << used << " of " << all.size() << " used ("
             << 100.0 * static_cast<double>(used) / static_cast<double>(all.size()) << "%)"
             << std::endl;
}

void orderPairsForGroups(std::vector<ImagePair>& pairs, std::uint64_t unit) {
    unit = std::max<std::uint64_t>(1, unit);
    const std::uint64_t p = pairs.size();
    const std::uint64_t m = std::min(kMaxMatchingGroups, (p + 4 * unit - 1) / (4 * unit));
    if (m <= 1) {
        return;  // one group holds every pair whatever their order
    }
    const std::uint64_t run = (p + m - 1) / m;
    // All 19900 pairs of 200 images at unit 20 make runs of 199 and blocks of 14, so one run
    // roughly fills a 14 by 14 square of pairs.
    const auto block = static_cast<std::int32_t>(
        std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::sqrt(double(run)))));
    std::stable_sort(pairs.begin(), pairs.end(), [block](const ImagePair& a, const ImagePair& b) {
        return std::make_tuple(a.first / block, a.second / block, a.first, a.second) <
               std::make_tuple(b.first / block, b.second / block, b.first, b.second);
    });
}

KeypointMatches mergeGroupMatches(const std::vector<std::shared_ptr<KeypointMatches>>& groups) {
    struct Ref {
        const KeypointMatches* owner;
        const ImagePairMatches* record;
    };
    std::vector<Ref> refs;
    std::size_t total = 0;
    for (const auto& group : groups) {
        if (!group) {
            continue;
        }
        for (const ImagePairMatches& r : group->pairs) {
            // The owner is kept because a record's offset counts within its own group's matches.
            refs.push_back({group.get(), &r});
            total += r.count;
        }
    }
    std::stable_sort(refs.begin(), refs.end(), [](const Ref& a, const Ref& b) {
        return std::tie(a.record->firstImage, a.record->secondImage) <
               std::tie(b.record->firstImage, b.record->secondImage);
    });
    KeypointMatches out;
    out.pairs.reserve(refs.size());
    out.matches.reserve(total);
    for (const Ref& ref : refs) {
        const ImagePairMatches& r = *ref.record;
        const std::size_t size = ref.owner->matches.size();
        // Testing the offset first keeps size - r.offset from wrapping, and no sum can overflow.
        // With 3 matches, offset 2 and count 2 throws, while offset 3 and count 0 passes.
        if (r.offset > size || r.count > size - r.offset) {
            throw std::out_of_range("Invalid match record");
        }
        const auto begin = ref.owner->matches.begin() + static_cast<std::ptrdiff_t>(r.offset);
        // The new offset is the output's size before this record's matches are appended, so this
        // precedes the insert.
        out.pairs.push_back({r.firstImage, r.secondImage, out.matches.size(), r.count});
        out.matches.insert(out.matches.end(), begin, begin + static_cast<std::ptrdiff_t>(r.count));
    }
    return out;
}

}  // namespace orb
