/*
 * Cuts cameras into groups of neighbours, deals the stereo pair lists out to those groups, and
 * writes and reads the groups as one binary file. Grouping runs from groupCameraPairs through
 * partitionCameras to a recursive bisection that reorders camera records in place. Saving computes
 * the offset table from record sizes before any group is written, so the put functions, the get
 * functions and the size constants must change together. Loading reads the whole file, checks the
 * table, and only then parses groups from their spans. The functions share no state beyond their
 * arguments.
 */
#include "network/jobs/depth_groups.h"

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "foundation/log.h"
#include "foundation/utf8_stream.h"
#include "network/jobs/group_file.h"
#include "network/jobs/internal/byte_record.h"
#include "numeric/linear_algebra.h"

#include <algorithm>
#include <map>
#include <numeric>

namespace orb {

namespace {

// Key and centre travel together, so a key stays with its camera while the bisection reorders the
// records.
struct PartitionCamera {
    std::int32_t key = 0;
    vector3<double> centre;
};

// Puts the `first` records with the smallest projections on the principal axis of all
// `first + second` records before the others.
void orderAlongPrincipalAxis(PartitionCamera* records, std::uint64_t first, std::uint64_t second) {
    // With one side empty there is nothing to part, and the records keep their order.
    if (first == 0 || second == 0) {
        return;
    }
    const std::uint64_t n = first + second;
    vector3<double> mean;
    for (std::uint64_t i = 0; i < n; ++i) {
        mean = mean + records[i].centre;
    }
    mean = mean * (1.0 / static_cast<double>(n));
    // Sum of the outer products of the offsets from the mean. It is not divided by n, since
    // scaling the matrix leaves its axes unchanged.
    double scatter[9] = {};
    for (std::uint64_t i = 0; i < n; ++i) {
        const vector3<double> d = records[i].centre - mean;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                scatter[3 * r + c] += d[r] * d[c];
            }
        }
    }
    double w[3] = {};
    double vT[9] = {};
    svd(scatter, 3, 3, 3, w, nullptr, 3, vT, 3, nullptr);
    // Projections are taken without subtracting the mean, which would shift them all alike and not
    // change their order. Centres whose projections round to the same float count as tied.
    std::vector<float> keys(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        const vector3<double>& p = records[i].centre;
        keys[i] = static_cast<float>(vT[0] * p.x + vT[1] * p.y + vT[2] * p.z);
    }
    std::vector<std::uint64_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Ties broken by input position, so that equal projections part the same way everywhere.
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(first), order.end(),
                     [&](std::uint64_t a, std::uint64_t b) {
                         return keys[a] != keys[b] ? keys[a] < keys[b] : a < b;
                     });
    // The records are overwritten while being permuted, so the sources must come from a copy.
    std::vector<PartitionCamera> copy(records, records + n);
    for (std::uint64_t i = 0; i < n; ++i) {
        records[i] = copy[order[i]];
    }
}

// Recurses into the first part and loops on the rest. 7 cameras in 5 groups: 7 * 2 / 5 = 2 cameras
// go to 2 groups, one each; the other 5 go to 3 groups as 1, then 2 and 2. With at least as many
// cameras as groups, which partitionCameras ensures, no group is left empty.
void bisectCameras(PartitionCamera* records, std::uint64_t* groupOf, std::uint64_t count,
                   std::uint64_t groupCount, std::uint64_t firstGroup) {
    while (groupCount >= 2) {
        const std::uint64_t half = groupCount / 2;
        // Multiplied before dividing, so the share is rounded down once; the remainder falls to
        // the later part.
        const std::uint64_t d = count * half / groupCount;
        const std::uint64_t rest = count - d;
        orderAlongPrincipalAxis(records, d, rest);
        bisectCameras(records, groupOf, d, half, firstGroup);
        groupCount -= half;
        firstGroup += half;
        // Both pointers move by the same amount, so groupOf[i] keeps describing records[i].
        records += d;
        groupOf += d;
        count = rest;
    }
    // Group numbers are written only here, when the records of this part will no longer move to
    // another group.
    std::fill(groupOf, groupOf + count, firstGroup);
}

// Writes kCalibrationRecordBytes: 8 for the type and the zero word, 16 for the sides, 40 for five
// f64, 8 for the flags and 192 for 24 f64, 264 in all. getRectifiedCalibration reads the same
// order.
void putRectifiedCalibration(internal::ByteWriter& out, const Calibration& c) {
    out.put(static_cast<std::uint32_t>(c.type));
    out.put(std::uint32_t{0});
    out.put(c.width);
    out.put(c.height);
    for (const double v : {c.f, c.cx, c.cy, c.b1, c.b2}) {
        out.put(v);
    }
    out.putFlag(c.hasDistortion);
    out.putFlag(c.hasResidualCorrection);
    for (const double v : {c.k1, c.k2, c.k3,          c.k4,           c.p1, c.p2,  c.p3,  c.p4,
                           c.s1, c.s2, c.radiusLimit, c.residualBase, c.a1, c.a2,  c.a3,  c.a4,
                           c.a5, c.a6, c.a7,          c.a8,           c.a9, c.a10, c.a11, c.a12}) {
        out.put(v);
    }
}

// Stops at the first value that cannot be read, leaving `c` partly filled.
bool getRectifiedCalibration(internal::ByteReader& in, Calibration& c) {
    std::uint32_t type = 0;
    std::uint32_t zero = 0;
    if (!in.get(type) || !in.get(zero) || !in.get(c.width) || !in.get(c.height)) {
        return false;
    }
    c.type = static_cast<Calibration::Type>(type);
    for (double* v : {&c.f, &c.cx, &c.cy, &c.b1, &c.b2}) {
        if (!in.get(*v)) {
            return false;
        }
    }
    if (!in.getFlag(c.hasDistortion) || !in.getFlag(c.hasResidualCorrection)) {
        return false;
    }
    for (double* v :
         {&c.k1, &c.k2, &c.k3,          &c.k4,           &c.p1, &c.p2,  &c.p3,  &c.p4,
          &c.s1, &c.s2, &c.radiusLimit, &c.residualBase, &c.a1, &c.a2,  &c.a3,  &c.a4,
          &c.a5, &c.a6, &c.a7,          &c.a8,           &c.a9, &c.a10, &c.a11, &c.a12}) {
        if (!in.get(*v)) {
            return false;
        }
    }
    return true;
}

// Must write exactly kPairRecordBytes, 884 bytes, because the offsets are computed from that
// constant and not from what is written. A new member needs a change here, in getStereoPair and in
// the constant.
void putStereoPair(internal::ByteWriter& out, const RectifiedPair& p) {
    out.put(p.referenceKey);
    out.put(p.neighbourKey);
    out.putArray(p.poseA.m);
    out.putArray(p.poseB.m);
    putRectifiedCalibration(out, p.calibA.calibration);
    for (const double v : p.calibA.warp) {
        out.put(v);
    }
    putRectifiedCalibration(out, p.calibB.calibration);
    for (const double v : p.calibB.warp) {
        out.put(v);
    }
    out.put(p.width);
    out.put(p.height);
    out.put(p.disparityStart);
    out.put(p.disparityCount);
    out.put(p.angle);
    out.putFlag(p.beyondRegion);
}

// Mirrors putStereoPair field by field; a swap of two fields of equal size would go unnoticed by
// the size checks.
bool getStereoPair(internal::ByteReader& in, RectifiedPair& p) {
    if (!in.get(p.referenceKey) || !in.get(p.neighbourKey) || !in.getArray(p.poseA.m) ||
        !in.getArray(p.poseB.m) || !getRectifiedCalibration(in, p.calibA.calibration)) {
        return false;
    }
    for (double& v : p.calibA.warp) {
        if (!in.get(v)) {
            return false;
        }
    }
    if (!getRectifiedCalibration(in, p.calibB.calibration)) {
        return false;
    }
    for (double& v : p.calibB.warp) {
        if (!in.get(v)) {
            return false;
        }
    }
    return in.get(p.width) && in.get(p.height) && in.get(p.disparityStart) &&
           in.get(p.disparityCount) && in.get(p.angle) && in.getFlag(p.beyondRegion);
}

// 4 bytes for the list count, 8 per list for its key and pair count, then the pairs. One list of 2
// pairs takes 4 + 8 + 2 * 884 = 1780.
std::uint64_t depthGroupBytes(const DepthMapGroup& group) {
    std::uint64_t bytes = 4;
    for (const CameraPairs& list : group) {
        bytes += 8 + kPairRecordBytes * list.pairs.size();
    }
    return bytes;
}

// Parses one group that must fill `size` bytes exactly.
bool parseDepthGroup(const char* data, std::uint64_t size, DepthMapGroup& group) {
    internal::ByteReader in(data, static_cast<std::size_t>(size));
    std::uint32_t lists = 0;
    // A list takes at least 8 bytes even without pairs, so a count that the remaining bytes cannot
    // hold is refused before the vector is sized by it.
    if (!in.get(lists) || !in.fits(lists, 8)) {
        return false;
    }
    group.assign(lists, {});
    for (CameraPairs& list : group) {
        std::uint32_t pairs = 0;
        if (!in.get(list.cameraKey) || !in.get(pairs) || !in.fits(pairs, kPairRecordBytes)) {
            return false;
        }
        list.pairs.assign(pairs, {});
        for (RectifiedPair& pair : list.pairs) {
            if (!getStereoPair(in, pair)) {
                return false;
            }
        }
    }
    // Bytes left over mean that the counts and the offset table disagree, so they are refused as a
    // short group is.
    return in.used() == size;
}

// The file's bytes and its checked offset table: group i spans [offsets[i], offsets[i + 1]).
bool readDepthGroupFile(const std::string& path, std::string& bytes,
                        std::vector<std::uint64_t>& bounds) {
    utf8::ifstream in(path, std::ios::binary);
    if (!in.good()) {
        return false;
    }
    const std::int64_t length = internal::streamLength(in);
    // The group count alone takes 8 bytes, so a shorter file cannot be valid.
    if (length < 8) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(length));
    if (!in.read(bytes.data(), length)) {
        return false;
    }
    internal::ByteReader table(bytes.data(), bytes.size());
    std::uint64_t count = 0;
    if (!table.get(count) || !table.fits(count, 8 + 4)) {
        return false;  // every group takes an offset and at least its count
    }
    // The extra entry holds the file's end, which gives the last group an upper bound like the
    // others. The check above keeps count far below the point where count + 1 would wrap.
    bounds.resize(count + 1);
    const std::uint64_t tableEnd = 8 + 8 * count;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Groups follow each other from the table's end, inside the file.
        if (!table.get(bounds[i]) || bounds[i] > bytes.size() ||
            (i == 0 ? bounds[i] != tableEnd : bounds[i] < bounds[i - 1])) {
            return false;
        }
    }
    bounds[count] = bytes.size();
    // Without groups no offset was checked, so the length must be the bare count.
    return count == 0 ? bytes.size() == 8 : true;
}

}  // namespace

void partitionCameras(const std::vector<std::shared_ptr<Camera>>& cameras,
                      std::vector<std::set<std::int32_t>>& groups, std::uint64_t maxGroupSize) {
    maxGroupSize = std::max<std::uint64_t>(maxGroupSize, 1);
    const std::uint64_t n = cameras.size();
    // Rounded up: 45 cameras at 20 per group make 3 groups. The cap takes precedence over
    // maxGroupSize: 5000 cameras at 20 would need 250 groups, but get 100 of 50 each. Below the
    // cap no group exceeds maxGroupSize.
    const std::uint64_t count = std::min((n + maxGroupSize - 1) / maxGroupSize, kMaxCameraGroups);
    groups.assign(count, {});
    if (count == 0) {
        return;
    }
    std::vector<PartitionCamera> records(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        records[i].key = static_cast<std::int32_t>(cameras[i]->base()->key);
        // Both the camera and its base are dereferenced unchecked, so the caller must pass cameras
        // that have one.
        records[i].centre = cameras[i]->base()->center(0);
    }
    std::vector<std::uint64_t> groupOf(n);
    bisectCameras(records.data(), groupOf.data(), n, count, 0);
    // groupOf follows the reordered records, not the input, so the key has to come from records[i]
    // and not from cameras[i].
    for (std::uint64_t i = 0; i < n; ++i) {
        groups[groupOf[i]].insert(records[i].key);
    }
}

void groupCameraPairs(const Frame& frame, const std::vector<CameraPairs>& pairLists,
                      std::vector<DepthMapGroup>& groups, std::uint64_t maxGroupSize) {
    // A set, so a camera with several lists counts once towards the group sizes.
    KeySet keys;
    for (const CameraPairs& list : pairLists) {
        keys.insert(static_cast<EntityKey>(list.cameraKey));
    }
    std::vector<std::set<std::int32_t>> cameraGroups;
    partitionCameras(frame.camerasByKeys(keys), cameraGroups, maxGroupSize);
    std::map<std::int32_t, std::size_t> groupOf;
    for (std::size_t g = 0; g < cameraGroups.size(); ++g) {
        for (const std::int32_t key : cameraGroups[g]) {
            groupOf[key] = g;
        }
    }
    groups.assign(cameraGroups.size(), {});
    for (const CameraPairs& list : pairLists) {
        // The lookup misses when the frame gave no camera for the key. If it gave none at all,
        // there are no groups either, and the one added below makes index 0 valid.
        const auto found = groupOf.find(list.cameraKey);
        if (groups.empty()) {
            groups.emplace_back();  // lists without a camera of the frame still get their item
        }
        groups[found == groupOf.end() ? 0 : found->second].push_back(list);
    }
    {
        auto line = logOut();
        line << "groups:";
        for (const DepthMapGroup& group : groups) {
            line << " " << group.size();
        }
        line << std::endl;
    }
    std::uint64_t sum = 0;
    std::set<std::int32_t> all;
    for (const DepthMapGroup& group : groups) {
        // Collects each photo once per group, whether it is the list's camera or either side of a
        // pair.
        std::set<std::int32_t> used;
        for (const CameraPairs& list : group) {
            used.insert(list.cameraKey);
            for (const RectifiedPair& pair : list.pairs) {
                used.insert(pair.referenceKey);
                used.insert(pair.neighbourKey);
            }
        }
        sum += used.size();
        all.insert(used.begin(), used.end());
    }
    // A photo needed by several groups counts in each, so the figure shows the cost of the split.
    // Groups needing photos 1, 2, 3 and 3, 4 print 5 of 4, or 125%.
    logOut() << sum << " of " << all.size() << " used ("
             << static_cast<double>(sum) * 100.0 / static_cast<double>(all.size()) << "%)"
             << std::endl;
}

// The same sum that saveDepthGroups runs through for its offsets, carried to the end of the last
// group.
std::uint64_t depthGroupsFileSize(const std::vector<DepthMapGroup>& groups) {
    std::uint64_t size = 8 + 8 * static_cast<std::uint64_t>(groups.size());
    for (const DepthMapGroup& group : groups) {
        size += depthGroupBytes(group);
    }
    return size;
}

bool saveDepthGroups(const std::vector<DepthMapGroup>& groups, const std::string& path) {
    internal::ByteWriter out;
    out.put(static_cast<std::uint64_t>(groups.size()));
    // Starts at the end of the table. With two groups, the first of them empty, the offsets are 24
    // and 28, as an empty group still takes its 4-byte count.
    std::uint64_t offset = 8 + 8 * static_cast<std::uint64_t>(groups.size());
    for (const DepthMapGroup& group : groups) {
        out.put(offset);
        offset += depthGroupBytes(group);
    }
    for (const DepthMapGroup& group : groups) {
        // Counts are stored as u32, so a larger one is refused, not cut down. The file is opened
        // only after all groups are encoded, so this return leaves an existing file as it was.
        if (group.size() > UINT32_MAX) {
            return false;
        }
        out.put(static_cast<std::uint32_t>(group.size()));
        for (const CameraPairs& list : group) {
            if (list.pairs.size() > UINT32_MAX) {
                return false;
            }
            out.put(list.cameraKey);
            out.put(static_cast<std::uint32_t>(list.pairs.size()));
            for (const RectifiedPair& pair : list.pairs) {
                putStereoPair(out, pair);
            }
        }
    }
    const std::string& bytes = out.bytes();
    return internal::writeFileReplacing(path, [&](std::ostream& stream) {
        stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return stream.good();
    });
}

bool loadDepthGroup(std::uint64_t index, DepthMapGroup& group, const std::string& path) {
    std::string bytes;
    std::vector<std::uint64_t> bounds;
    // Compared without index + 1, which wraps for the largest index.
    if (!readDepthGroupFile(path, bytes, bounds) || bounds.size() < 2 ||
        index >= bounds.size() - 1) {
        return false;
    }
    return parseDepthGroup(bytes.data() + bounds[index], bounds[index + 1] - bounds[index], group);
}

bool loadDepthGroups(std::vector<DepthMapGroup>& groups, const std::string& path) {
    std::string bytes;
    std::vector<std::uint64_t> bounds;
    if (!readDepthGroupFile(path, bytes, bounds)) {
        return false;
    }
    // bounds has one entry more than there are groups, and at least one after a successful read,
    // so the subtraction cannot wrap.
    groups.assign(bounds.size() - 1, {});
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (!parseDepthGroup(bytes.data() + bounds[i], bounds[i + 1] - bounds[i], groups[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace orb
