#pragma once

// Compaction of a dense cloud: a new cloud that holds the old one's points without those marked
// removed, rewritten tile by tile so that no tile's points are lost (a cloud joined or merged from
// parts keeps each part in a tile of its own). The old cloud is only read.
//
// The new cloud has, per tile of the old one that holds points in any form, one tile with the
// same node table and the valid points of each node in their order (a node may end without
// points); a copy of the old cloud's metadata (a map of its own) and its transform; statistics
// recounted from the new tiles; no selection and no history. Stored form: in a new folder
// "dense_cloud" under the given parent folder ("dense_cloud.1", ".2", ... when taken) the first
// tile's "dense_cloud.oc3", each further tile's "dense_cloud_<n>.oc3" (n its tile number), and
// the archive "dense_cloud.zip"; every file written under a temporary name and renamed into place.
// Without a parent folder the tiles are held in memory as node file bytes and nothing is written.
//
// Progress: 0 to 80 writing (by tiles), 80 to 100 recounting the statistics.
// Threads: the caller's; the old cloud must not be edited meanwhile.
// Fails: null_dense_cloud for a null cloud; std::runtime_error "Empty folder path" when the folder
// cannot be made, "Can't write dense cloud: " + node file path (a file that cannot be written,
// closed or put in place; nothing of it is left under that name), "Can't write dense cloud" (into
// memory), "Can't save dense cloud: " + archive path; the reader's runtime_error ("Can't read dense
// cloud: ...") and aborted from the progress callback pass unchanged. The old cloud is unchanged
// whatever fails; files already placed in the new folder stay there.

#include <memory>
#include <string>

#include "foundation/progress.h"

namespace orb {

class DenseCloud;

// The name of the folder a compacted cloud goes into, and of its files.
inline constexpr char kCompactedFolderName[] = "dense_cloud";

[[nodiscard]] std::shared_ptr<DenseCloud> compactDenseCloud(
    const std::shared_ptr<DenseCloud>& cloud, const std::string& parentFolder,
    const ProgressCallback& progress);

}  // namespace orb
