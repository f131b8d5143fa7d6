#include "network/jobs/alignment_files.h"

#include <cstring>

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

// The 132-byte file record of a merge entry: bytes only, so that nothing reads a double at an
// unaligned address.
struct MergeFileRecord {
    unsigned char bytes[4 + 16 * sizeof(double)];
};
static_assert(sizeof(MergeFileRecord) == 132, "a merge entry is a packed 132-byte record");

MergeFileRecord toFileRecord(const MergeRecord& record) {
    MergeFileRecord file;
    std::memcpy(file.bytes, &record.block, 4);
    std::memcpy(file.bytes + 4, record.transform, sizeof record.transform);
    return file;
}

MergeRecord fromFileRecord(const MergeFileRecord& file) {
    MergeRecord record;
    std::memcpy(&record.block, file.bytes, 4);
    std::memcpy(record.transform, file.bytes + 4, sizeof record.transform);
    return record;
}

std::vector<std::vector<MergeFileRecord>> toFileGroups(const std::vector<MergingGroup>& groups) {
    std::vector<std::vector<MergeFileRecord>> files(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        files[g].reserve(groups[g].size());
        for (const MergeRecord& record : groups[g]) {
            files[g].push_back(toFileRecord(record));
        }
    }
    return files;
}

MergingGroup fromFileGroup(const std::vector<MergeFileRecord>& file) {
    MergingGroup group;
    group.reserve(file.size());
    for (const MergeFileRecord& record : file) {
        group.push_back(fromFileRecord(record));
    }
    return group;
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
    return writeGroups(toFileGroups(groups), path);
}

bool loadMergingGroups(std::vector<MergingGroup>& groups, const std::string& path) {
    std::vector<std::vector<MergeFileRecord>> files;
    if (!readGroups(files, path)) {
        return false;
    }
    groups.clear();
    for (const auto& file : files) {
        groups.push_back(fromFileGroup(file));
    }
    return true;
}

bool loadMergingGroup(std::uint64_t index, MergingGroup& group, const std::string& path) {
    std::vector<MergeFileRecord> file;
    if (!readGroup(index, file, path)) {
        return false;
    }
    group = fromFileGroup(file);
    return true;
}

bool saveBlockIndex(const std::vector<BlockLocation>& blocks, const std::string& path) {
    return internal::writeFileReplacing(path, [&](std::ostream& out) {
        const std::uint64_t n = blocks.size();
        out.write(reinterpret_cast<const char*>(&n), 8);
        for (const BlockLocation& b : blocks) {
            const std::int32_t record[2] = {b.group, b.position};
            out.write(reinterpret_cast<const char*>(record), sizeof(record));
        }
        return out.good();
    });
}

bool loadBlockIndex(std::vector<BlockLocation>& blocks, const std::string& path) {
    utf8::ifstream in;
    std::uint64_t n = 0;
    if (!openCounted(path, in, 8, n)) {
        return false;
    }
    blocks.assign(n, BlockLocation());
    for (BlockLocation& b : blocks) {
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
