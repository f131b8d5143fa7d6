#pragma once

// Group files: how the first step of a distributed job hands its division of the work (groups of
// cameras, images, image pairs, tiles) to the work items that follow, each of which reads only
// its own group (the group with its subtask index) with two seeks, and to the merging steps,
// which read them all.
//
// Layout, little-endian:
//   u64 n                        number of groups
//   u64 offset[n]                absolute offset of each group; offset[0] = 8 + 8 n
//   per group: u32 m, m elements of sizeof(E) bytes each, packed, in group order without gaps
// so a file of n groups is 8 + 8 n + sum(4 + sizeof(E) m(i)) bytes long. E is a trivially
// copyable record written in its in-memory layout (an int32 image index, a pair of int32...).
//
// Readers check what a file says against the file itself before they allocate or seek: n
// against the room for its offset table, every offset against the table's end and the file's
// length, every count against the bytes left after it. A damaged or hostile file is refused
// (false), never allowed to make a huge allocation or a seek outside it.
//
// Threads: free functions; files are written whole by one writer (under a temporary name,
// renamed into place) before any reader opens them. Fails: by result only (false); on false the
// caller's list may hold partial data and must not be used.

#include "foundation/file_utils.h"
#include "foundation/staged_file.h"
#include "foundation/utf8_stream.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

namespace orb {

namespace internal {

// Writes a file whole through `body(stream)` under a temporary name beside `path`, then renames
// it into place; true when every byte went out and the rename succeeded (else nothing of the
// new file is left and an old file at `path` is untouched).
template <class Body>
[[nodiscard]] bool writeFileReplacing(const std::string& path, Body&& body) {
    // A job's files lie in its project: its own data (OutputUse::ProjectData).
    return writeFileStaged(
        path, [&](std::ostream& out) { return body(out); }, true, nullptr, OutputUse::ProjectData);
}

// The size of an open input file, restoring the position to 0; -1 when it cannot be found.
std::int64_t streamLength(std::istream& in);

template <class T>
bool readValue(std::istream& in, T& value) {
    return static_cast<bool>(in.read(reinterpret_cast<char*>(&value), sizeof(T)));
}

// Reads the group at `offset` into `out` after checking its count against the file's `length`.
template <class E>
bool readGroupAt(std::istream& in, std::uint64_t tableEnd, std::uint64_t offset,
                 std::uint64_t length, std::vector<E>& out) {
    if (offset < tableEnd || offset > length || length - offset < 4) {
        return false;
    }
    in.seekg(static_cast<std::streamoff>(offset));
    std::uint32_t m = 0;
    if (!in || !readValue(in, m)) {
        return false;
    }
    if (static_cast<std::uint64_t>(m) > (length - offset - 4) / sizeof(E)) {
        return false;
    }
    out.resize(m);
    if (m != 0) {
        in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(m * sizeof(E)));
    }
    return static_cast<bool>(in);
}

// Opens the file and reads its count after checking it against the room for the offset table.
bool openGroupFile(const std::string& path, utf8::ifstream& in, std::uint64_t& count,
                   std::uint64_t& length);

}  // namespace internal

// The byte length of a group file of these group sizes with elements of `elementSize` bytes.
std::uint64_t groupFileSize(const std::vector<std::uint64_t>& groupSizes,
                            std::uint64_t elementSize);

// Writes every group. False when the file cannot be written whole (an old file stays).
template <class E>
[[nodiscard]] bool writeGroups(const std::vector<std::vector<E>>& groups, const std::string& path) {
    static_assert(std::is_trivially_copyable_v<E>, "group elements are written as bytes");
    std::vector<std::uint64_t> head;
    head.reserve(groups.size() + 1);
    head.push_back(groups.size());
    std::uint64_t offset = 8 + 8 * static_cast<std::uint64_t>(groups.size());
    for (const auto& group : groups) {
        if (group.size() > UINT32_MAX) {
            return false;
        }
        head.push_back(offset);
        offset += 4 + sizeof(E) * static_cast<std::uint64_t>(group.size());
    }
    return internal::writeFileReplacing(path, [&](std::ostream& out) {
        out.write(reinterpret_cast<const char*>(head.data()),
                  static_cast<std::streamsize>(head.size() * 8));
        for (const auto& group : groups) {
            const auto m = static_cast<std::uint32_t>(group.size());
            out.write(reinterpret_cast<const char*>(&m), 4);
            if (m != 0) {
                out.write(reinterpret_cast<const char*>(group.data()),
                          static_cast<std::streamsize>(m * sizeof(E)));
            }
        }
        return out.good();
    });
}

// Reads group `index`. False for an index at or past the group count and for a file that does
// not hold the group whole.
template <class E>
[[nodiscard]] bool readGroup(std::uint64_t index, std::vector<E>& out, const std::string& path) {
    utf8::ifstream in;
    std::uint64_t count = 0;
    std::uint64_t length = 0;
    if (!internal::openGroupFile(path, in, count, length) || index >= count) {
        return false;
    }
    in.seekg(static_cast<std::streamoff>(8 + 8 * index));
    std::uint64_t offset = 0;
    if (!in || !internal::readValue(in, offset)) {
        return false;
    }
    return internal::readGroupAt(in, 8 + 8 * count, offset, length, out);
}

// Reads every group.
template <class E>
[[nodiscard]] bool readGroups(std::vector<std::vector<E>>& out, const std::string& path) {
    utf8::ifstream in;
    std::uint64_t count = 0;
    std::uint64_t length = 0;
    if (!internal::openGroupFile(path, in, count, length)) {
        return false;
    }
    std::vector<std::uint64_t> offsets(count);
    if (count != 0) {
        in.read(reinterpret_cast<char*>(offsets.data()), static_cast<std::streamsize>(8 * count));
        if (!in) {
            return false;
        }
    }
    // Each group needs at least its 4-byte count: more groups than that cannot be real.
    if (count > (length - 8 - 8 * count) / 4) {
        return false;
    }
    out.assign(count, {});
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!internal::readGroupAt(in, 8 + 8 * count, offsets[i], length, out[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace orb
