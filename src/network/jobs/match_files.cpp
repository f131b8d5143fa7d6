/*
 * Saves and loads the data files of a photo matching job: group lists, keypoint sets and match
 * lists. Group lists go straight to the shared group file functions, with only the element type
 * chosen here. The keypoint and match layouts are defined here: a writer tests its input, then
 * passes writeFileReplacing a lambda that streams structs as raw bytes, and a reader takes the
 * stream length first and measures the stored counts against it. A keypoint file opens with an
 * offset table, so one entry loads without reading the others, while a match file loads whole.
 * Calls share no state except the files themselves.
 */
#include "network/jobs/match_files.h"

#include "network/jobs/group_file.h"

#include <cstring>

namespace orb {

namespace {

// Written and read as raw memory, so the order and width of these fields are the file format. The
// zero defaults matter too: a null set is stored as an untouched RecordHeader.
struct RecordHeader {
    std::uint32_t keypoints = 0;
    std::uint32_t descriptorLength = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t cameraKey = 0;
    std::uint32_t plane = 0;
};
static_assert(sizeof(RecordHeader) == 24, "the keypoint record header is 24 bytes");

// Keypoint and KeypointColor are also copied straight from memory, which makes their sizes part of
// the format: 20 + 3 = 23 bytes, with descriptors counted separately because their length varies
// per set.
constexpr std::uint64_t kBytesPerKeypoint = sizeof(Keypoint) + sizeof(KeypointColor);

// writeKeypoints takes byte counts from the number of keypoints alone, so a shorter colour or
// descriptor vector would be read past its end. The last two limits keep the count within its
// 32-bit header field and the descriptor length within what readKeypoints accepts.
bool consistent(const ColorKeypoints& set) {
    const std::uint64_t k = set.keypoints.size();
    return set.colors.size() == k && set.descriptors.size() == k * set.descriptorLength &&
           k <= UINT32_MAX && set.descriptorLength <= kMaxDescriptorBytes;
}

}  // namespace

std::string imageGroupsPath(const std::string& folder) {
    return folder + "/points.grp";
}

// The letter a before the extension marks the preliminary variant, so both results can lie in one
// folder without overwriting each other.
std::string pairGroupsPath(const std::string& folder, bool preliminary) {
    return folder + (preliminary ? "/matcha.grp" : "/match.grp");
}

std::string pointsPath(const std::string& folder, std::uint64_t group, bool preliminary) {
    return folder + "/points" + std::to_string(group) + (preliminary ? "a.dat" : ".dat");
}

std::string matchesPath(const std::string& folder, std::uint64_t group, bool preliminary) {
    return folder + "/matches" + std::to_string(group) + (preliminary ? "a.dat" : ".dat");
}

// Must agree byte for byte with what writeKeypoints streams, since the offset table is summed from
// it. Three keypoints with 4-byte descriptors give 24 + 23 * 3 + 4 * 3 = 105.
std::uint64_t keypointsRecordSize(const ColorKeypoints* set) {
    if (set == nullptr) {
        return sizeof(RecordHeader);
    }
    const std::uint64_t k = set->keypoints.size();
    return sizeof(RecordHeader) + kBytesPerKeypoint * k + set->descriptorLength * k;
}

// The three image group functions fix the element type to int32 and the pair versions below fix it
// to ImagePair, so a file has to be read by the family that wrote it.
bool writeImageGroups(const std::vector<std::vector<std::int32_t>>& groups,
                      const std::string& path) {
    return writeGroups(groups, path);
}
bool readImageGroup(std::uint64_t index, std::vector<std::int32_t>& group,
                    const std::string& path) {
    return readGroup(index, group, path);
}
bool readImageGroups(std::vector<std::vector<std::int32_t>>& groups, const std::string& path) {
    return readGroups(groups, path);
}
bool writePairGroups(const std::vector<std::vector<ImagePair>>& groups, const std::string& path) {
    return writeGroups(groups, path);
}
bool readPairGroup(std::uint64_t index, std::vector<ImagePair>& group, const std::string& path) {
    return readGroup(index, group, path);
}
bool readPairGroups(std::vector<std::vector<ImagePair>>& groups, const std::string& path) {
    return readGroups(groups, path);
}

bool writeKeypoints(const std::vector<std::shared_ptr<ColorKeypoints>>& sets,
                    const std::string& path) {
    std::vector<std::uint64_t> offsets;
    offsets.reserve(sets.size());
    // Offsets count from the start of the file, so the first record begins right after the table
    // of 8 bytes per entry. Three sets of 105, 24 and 24 bytes get offsets 24, 129 and 153.
    std::uint64_t offset = 8 * static_cast<std::uint64_t>(sets.size());
    for (const auto& set : sets) {
        // Every set is tested in this loop, before the file is opened for writing, so one bad set
        // means no write is attempted. Null sets pass and still take an offset, which keeps entry
        // numbers equal to positions in the input.
        if (set && !consistent(*set)) {
            return false;
        }
        offsets.push_back(offset);
        offset += keypointsRecordSize(set.get());
    }
    return internal::writeFileReplacing(path, [&](std::ostream& out) {
        if (!offsets.empty()) {
            out.write(reinterpret_cast<const char*>(offsets.data()),
                      static_cast<std::streamsize>(8 * offsets.size()));
        }
        for (const auto& set : sets) {
            RecordHeader header;
            if (set) {
                header.keypoints = static_cast<std::uint32_t>(set->keypoints.size());
                header.descriptorLength = static_cast<std::uint32_t>(set->descriptorLength);
                header.width = static_cast<std::uint32_t>(set->width);
                header.height = static_cast<std::uint32_t>(set->height);
                header.cameraKey = static_cast<std::uint32_t>(set->cameraKey);
                header.plane = static_cast<std::uint32_t>(set->plane);
            }
            out.write(reinterpret_cast<const char*>(&header), sizeof(header));
            // A set without keypoints ends after its header, yet keeps its size, camera key, plane
            // and descriptor length there.
            if (set && header.keypoints != 0) {
                const std::uint64_t k = header.keypoints;
                out.write(reinterpret_cast<const char*>(set->keypoints.data()),
                          static_cast<std::streamsize>(k * sizeof(Keypoint)));
                out.write(reinterpret_cast<const char*>(set->colors.data()),
                          static_cast<std::streamsize>(k * sizeof(KeypointColor)));
                out.write(reinterpret_cast<const char*>(set->descriptors.data()),
                          static_cast<std::streamsize>(k * set->descriptorLength));
            }
            if (!out) {
                return false;  // the first record that cannot be written ends the file
            }
        }
        return out.good();
    });
}

bool readKeypoints(std::uint64_t index, ColorKeypoints& set, const std::string& path) {
    utf8::ifstream in(path, std::ios::binary);
    if (!in.good()) {
        return false;
    }
    const std::int64_t size = internal::streamLength(in);
    if (size < 0) {
        return false;
    }
    const auto length = static_cast<std::uint64_t>(size);
    // The first offset is the end of the table: entry `index` must lie inside it.
    std::uint64_t tableEnd = 0;
    // Entry 0 starts where the table ends, so its offset also tells the number of entries: 24
    // means three. A value of 0 gives no entries and fails the index test for any index.
    if (length < 8 || !internal::readValue(in, tableEnd) || tableEnd % 8 != 0 ||
        tableEnd > length || index >= tableEnd / 8) {
        return false;
    }
    in.seekg(static_cast<std::streamoff>(8 * index));
    std::uint64_t offset = 0;
    // The order matters: offset > length is ruled out before length - offset is computed, as the
    // unsigned difference would otherwise wrap to a huge value.
    if (!in || !internal::readValue(in, offset) || offset < tableEnd || offset > length ||
        length - offset < sizeof(RecordHeader)) {
        return false;
    }
    in.seekg(static_cast<std::streamoff>(offset));
    RecordHeader header;
    if (!in || !internal::readValue(in, header)) {
        return false;
    }
    const std::uint64_t k = header.keypoints;
    const std::uint64_t room = length - offset - sizeof(RecordHeader);
    // Dividing the room avoids a product that a hostile count could inflate, and the divisor is at
    // least 23. With 4-byte descriptors a keypoint needs 27 bytes: 27 / 27 allows one, 26 / 27
    // allows none.
    if (header.descriptorLength > kMaxDescriptorBytes ||
        k > room / (kBytesPerKeypoint + header.descriptorLength)) {
        return false;
    }
    // The caller's set is first touched here, so the refusals above leave it unchanged. The
    // resizes below replace whatever an earlier read left in it, also when the entry is empty.
    set.width = header.width;
    set.height = header.height;
    set.cameraKey = header.cameraKey;
    set.plane = header.plane;
    set.descriptorLength = header.descriptorLength;
    set.keypoints.resize(k);
    set.colors.resize(k);
    set.descriptors.resize(k * header.descriptorLength);
    if (k != 0) {
        in.read(reinterpret_cast<char*>(set.keypoints.data()),
                static_cast<std::streamsize>(k * sizeof(Keypoint)));
        in.read(reinterpret_cast<char*>(set.colors.data()),
                static_cast<std::streamsize>(k * sizeof(KeypointColor)));
        in.read(reinterpret_cast<char*>(set.descriptors.data()),
                static_cast<std::streamsize>(set.descriptors.size()));
    }
    return static_cast<bool>(in);
}

// Only the two counts are tested here, because they must fit 32-bit fields. The runs in pairs have
// to lie inside matches, and image numbers must be within 0 to INT32_MAX, or readMatches will
// refuse the file.
bool writeMatches(const KeypointMatches& matches, const std::string& path) {
    if (matches.pairs.size() > UINT32_MAX || matches.matches.size() > UINT32_MAX) {
        return false;
    }
    return internal::writeFileReplacing(path, [&](std::ostream& out) {
        const auto r = static_cast<std::uint32_t>(matches.pairs.size());
        const auto q = static_cast<std::uint32_t>(matches.matches.size());
        out.write(reinterpret_cast<const char*>(&r), 4);
        out.write(reinterpret_cast<const char*>(&q), 4);
        for (const ImagePairMatches& pair : matches.pairs) {
            const std::uint64_t record[4] = {static_cast<std::uint64_t>(pair.firstImage),
                                             static_cast<std::uint64_t>(pair.secondImage),
                                             pair.offset, pair.count};
            out.write(reinterpret_cast<const char*>(record), sizeof(record));
        }
        if (q != 0) {
            out.write(reinterpret_cast<const char*>(matches.matches.data()),
                      static_cast<std::streamsize>(q * sizeof(KeypointMatch)));
        }
        return out.good();
    });
}

bool readMatches(KeypointMatches& matches, const std::string& path) {
    utf8::ifstream in(path, std::ios::binary);
    if (!in.good()) {
        return false;
    }
    const std::int64_t size = internal::streamLength(in);
    std::uint32_t r = 0;
    std::uint32_t q = 0;
    if (size < 8 || !internal::readValue(in, r) || !internal::readValue(in, q)) {
        return false;
    }
    // Computed in 64 bits, where even two counts of 0xffffffff cannot overflow. A file longer than
    // needed is accepted.
    const std::uint64_t need = 8 + 32 * static_cast<std::uint64_t>(r) +
                               sizeof(KeypointMatch) * static_cast<std::uint64_t>(q);
    if (need > static_cast<std::uint64_t>(size)) {
        return false;
    }
    matches.pairs.resize(r);
    for (ImagePairMatches& pair : matches.pairs) {
        std::uint64_t record[4];
        if (!internal::readValue(in, record)) {
            return false;
        }
        // A run outside the match list, or image numbers no int32 holds, would send the track
        // builder past its arrays.
        if (record[0] > INT32_MAX || record[1] > INT32_MAX || record[2] > q ||
            record[3] > q - record[2]) {
            // Testing the offset first keeps q - record[2] from wrapping. With q = 2, offset 0 and
            // count 2 pass, offset 1 and count 2 fail because 2 > 1, and offset 3 fails even with
            // count 0.
            return false;
        }
        pair.firstImage = static_cast<std::int64_t>(record[0]);
        pair.secondImage = static_cast<std::int64_t>(record[1]);
        pair.offset = record[2];
        pair.count = record[3];
    }
    matches.matches.resize(q);
    if (q != 0) {
        in.read(reinterpret_cast<char*>(matches.matches.data()),
                static_cast<std::streamsize>(q * sizeof(KeypointMatch)));
    }
    return static_cast<bool>(in);
}

}  // namespace orb
