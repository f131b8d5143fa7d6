#include "network/jobs/alignment_files.h"

#include "network/jobs/group_file.h"

namespace orb {

namespace {

// A file of a u64 count and that many records of `recordBytes` bytes each: opens it and reads
// the count, checked against the file's length.
bool openCounted(const std::string& path, utf8::ifstream& in, std::uint64_t recordBytes,
                 std::uint64_t& count) {
    in.open(path, std::ios::binary);
    if (!in.good()) {
        return false;
    }
    const std::int64_t size = internal::streamLength(in);
    if (size < 8 || !internal::readValue(in, count)) {
        return false;
    }
    return count <= (static_cast<std::uint64_t>(size) - 8) / recordBytes;
}

}  // namespace

std::string matchCountsPath(const std::string& folder) {
    return folder + "/matches.dat";
}

std::string alignmentGroupsPath(const std::string& folder, int level) {
    return folder + "/align" + std::to_string(level) + ".grp";
}

std::string blockIndexPath(const std::string& folder, int level) {
    return folder + "/blocks" + std::to_string(level) + ".dat";
}

std::string blocksPath(const std::string& folder, int level, int group) {
    return folder + "/blocks" + std::to_string(level) + "_" + std::to_string(group) + ".dat";
}

bool saveMatchCounts(const MatchCounts& counts, const std::string& path) {
    return internal::writeFileReplacing(path, [&](std::ostream& out) {
        const std::uint64_t n = counts.size();
        out.write(reinterpret_cast<const char*>(&n), 8);
        for (const auto& [pair, count] : counts) {
            const std::int32_t record[3] = {pair.first, pair.second, count};
            out.write(reinterpret_cast<const char*>(record), sizeof(record));
        }
        return out.good();
    });
}

bool loadMatchCounts(MatchCounts& counts, const std::string& path) {
    utf8::ifstream in;
    std::uint64_t n = 0;
    if (!openCounted(path, in, 12, n)) {
        return false;
    }
    counts.clear();
    for (std::uint64_t k = 0; k < n; ++k) {
        std::int32_t record[3];
        if (!internal::readValue(in, record)) {
            return false;
        }
        counts[{record[0], record[1]}] = record[2];
    }
    return true;
}

bool saveAlignmentGroups(const std::vector<AlignmentGroup>& groups, const std::string& path) {
    std::vector<std::vector<std::int32_t>> lists;
    lists.reserve(groups.size());
    for (const AlignmentGroup& g : groups) {
        lists.emplace_back(g.begin(), g.end());
    }
    return writeGroups(lists, path);
}

bool loadAlignmentGroups(std::vector<AlignmentGroup>& groups, const std::string& path) {
    std::vector<std::vector<std::int32_t>> lists;
    if (!readGroups(lists, path)) {
        return false;
    }
    groups.clear();
    for (const auto& list : lists) {
        groups.emplace_back(list.begin(), list.end());
    }
    return true;
}

bool loadAlignmentGroup(std::uint64_t index, AlignmentGroup& group, const std::string& path) {
    std::vector<std::int32_t> list;
    if (!readGroup(index, list, path)) {
        return false;
    }
    group.insert(list.begin(), list.end());
    return true;
}

bool saveMergingGroups(const std::vector<MergingGroup>& groups, const std::string& path) {
    return writeGroups(groups, path);
}

bool loadMergingGroups(std::vector<MergingGroup>& groups, const std::string& path) {
    return readGroups(groups, path);
}

bool loadMergingGroup(std::uint64_t index, MergingGroup& group, const std::string& path) {
    return readGroup(index, group, path);
}

bool saveBlockIndex(const std::vector<BlockRef>& blocks, const std::string& path) {
    return internal::writeFileReplacing(path, [&](std::ostream& out) {
        const std::uint64_t n = blocks.size();
        out.write(reinterpret_cast<const char*>(&n), 8);
        for (const BlockRef& b : blocks) {
            const std::int32_t record[2] = {b.group, b.position};
            out.write(reinterpret_cast<const char*>(record), sizeof(record));
        }
        return out.good();
    });
}

bool loadBlockIndex(std::vector<BlockRef>& blocks, const std::string& path) {
    utf8::ifstream in;
    std::uint64_t n = 0;
    if (!openCounted(path, in, 8, n)) {
        return false;
    }
    blocks.assign(n, BlockRef());
    for (BlockRef& b : blocks) {
        std::int32_t record[2];
        if (!internal::readValue(in, record) || record[0] < 0 || record[1] < 0) {
            return false;
        }
        b.group = record[0];
        b.position = record[1];
    }
    return true;
}

}  // namespace orb
