/*
 * Deals tile keys out round-robin into a capped number of groups, and passes whole partitions and
 * single groups to and from disk through the shared group file functions.
 */
#include "network/jobs/tile_groups.h"

#include "network/jobs/group_file.h"

#include <algorithm>

namespace orb {

void partitionTiles(const std::vector<TileKey>& keys, std::vector<std::vector<TileKey>>& groups,
                    std::uint64_t size) {
    const std::uint64_t p = std::max<std::uint64_t>(size, 1);
    const std::uint64_t n = keys.size();
    // n / p rounded up without the overflow of n + p - 1.
    const std::uint64_t g = std::min<std::uint64_t>(n / p + (n % p != 0 ? 1 : 0), kMaxTileGroups);
    std::vector<std::vector<TileKey>>(g).swap(groups);
    for (std::uint64_t i = 0; i < n; ++i) {
        // With no keys g is 0, but the body never runs, so nothing is divided by zero. 25 keys at
        // size 10 give g = 3 and groups of 9, 8 and 8.
        groups[i % g].push_back(keys[i]);
    }
}

bool writeTileGroups(const std::vector<std::vector<TileKey>>& groups, const std::string& path) {
    return writeGroups(groups, path);
}

bool readTileGroup(std::uint64_t index, std::vector<TileKey>& keys, const std::string& path) {
    return readGroup(index, keys, path);
}

}  // namespace orb
