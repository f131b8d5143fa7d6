#include "network/jobs/match_partitions.h"

#include "foundation/log.h"

#include <algorithm>
#include <set>
#include <string>

namespace orb {

void partitionImages(std::uint64_t count, std::vector<std::vector<std::int32_t>>& groups,
                     std::uint64_t size) {
    size = std::max<std::uint64_t>(1, size);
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
    if (m == 0) {
        return;
    }
    const std::uint64_t d = (p + m - 1) / m;
    for (std::uint64_t k = 0; k < m; ++k) {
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

}  // namespace orb
