/*
 * Holds the parts of the group file code that do not depend on the element type; the templates in
 * the header build on them.
 */
#include "network/jobs/group_file.h"

namespace orb {

namespace internal {

std::int64_t streamLength(std::istream& in) {
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.seekg(0, std::ios::beg);
    return in && end >= 0 ? static_cast<std::int64_t>(end) : -1;
}

bool openGroupFile(const std::string& path, utf8::ifstream& in, std::uint64_t& count,
                   std::uint64_t& length) {
    in.open(path, std::ios::binary);
    if (!in.good()) {
        return false;
    }
    const std::int64_t size = streamLength(in);
    // This check must come before the subtraction below, which would wrap for a shorter file. A
    // 20-byte file has room for (20 - 8) / 8 = 1 offset.
    if (size < 8) {
        return false;
    }
    length = static_cast<std::uint64_t>(size);
    if (!readValue(in, count)) {
        return false;
    }
    // The offset table must fit in the file.
    return count <= (length - 8) / 8;
}

}  // namespace internal

// Sizes 2, 0 and 1 with 4-byte elements give 32 + 12 + 4 + 8 = 56.
std::uint64_t groupFileSize(const std::vector<std::uint64_t>& groupSizes,
                            std::uint64_t elementSize) {
    std::uint64_t size = 8 + 8 * static_cast<std::uint64_t>(groupSizes.size());
    for (const std::uint64_t m : groupSizes) {
        size += 4 + elementSize * m;
    }
    return size;
}

}  // namespace orb
