/*
 * Saves and loads camera volumes, regions and groups of keys. Volumes and regions are encoded
 * whole in memory, as a 32-bit count and records of fixed size, and written in one go; loading
 * reads the whole file, requires its length to match the count, then decodes and checks each
 * record. Groups of keys go through writeGroups and readGroups as lists of signed 32-bit numbers,
 * so saving refuses larger keys and loading refuses negative ones. A loader that returns false may
 * already have changed its output.
 */
#include "network/jobs/dense_cloud_files.h"

#include "foundation/utf8_stream.h"
#include "network/jobs/group_file.h"
#include "network/jobs/internal/byte_record.h"

#include <cmath>
#include <limits>

namespace orb {

namespace {

using internal::ByteReader;
using internal::ByteWriter;

// Every double a geometry is built from must be finite: a NaN passes every comparison and would
// make its way into tile counts and grids.
bool finite(const double* values, int n) {
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(values[i])) {
            return false;
        }
    }
    return true;
}

void putVolume(ByteWriter& w, EntityKey key, const CameraVolume& v) {
    // The cast loses nothing, because saveVolumes has refused keys above the int32 maximum before
    // calling.
    w.put(static_cast<std::int32_t>(key));
    w.put(v.maxDepth);
    w.put(v.minX);
    w.put(v.minY);
    w.put(v.maxX);
    w.put(v.maxY);
    w.putArray(v.transform.m);
    // A volume made by hand may hold more than `of` keeps: the record holds what a volume sees by.
    const Calibration c = CameraVolume::viewingCalibration(v.calibration);
    w.put(static_cast<std::int32_t>(c.type));
    w.put(v.maxRange);
    w.put(static_cast<std::int64_t>(c.width));
    w.put(static_cast<std::int64_t>(c.height));
    for (const double d : {c.f, c.cx, c.cy, c.b1, c.b2, c.k1, c.k2, c.k3, c.k4, c.p1, c.p2, c.p3,
                           c.p4, c.radiusLimit}) {
        w.put(d);
    }
}

// Reads in putVolume's order. Key, type, width and height go into locals first, so they are
// checked at their stored width before being narrowed; key is set only on success.
bool getVolume(ByteReader& r, EntityKey& key, CameraVolume& v) {
    std::int32_t k = 0;
    std::int32_t type = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (!r.get(k) || !r.get(v.maxDepth) || !r.get(v.minX) || !r.get(v.minY) || !r.get(v.maxX) ||
        !r.get(v.maxY) || !r.getArray(v.transform.m) || !r.get(type) || !r.get(v.maxRange) ||
        !r.get(width) || !r.get(height)) {
        return false;
    }
    Calibration c;
    for (double* d : {&c.f, &c.cx, &c.cy, &c.b1, &c.b2, &c.k1, &c.k2, &c.k3, &c.k4, &c.p1, &c.p2,
                      &c.p3, &c.p4, &c.radiusLimit}) {
        if (!r.get(*d)) {
            return false;
        }
    }
    // maxRange is tested as not >= 0 because that also refuses a NaN, for which each ordered
    // comparison is false. Infinity passes that test and is caught by isfinite.
    if (k < 0 || type < 0 ||
        type > static_cast<std::int32_t>(Calibration::transverse_cylindrical) || width < 0 ||
        height < 0 || width > kMaxVolumeCalibrationSide || height > kMaxVolumeCalibrationSide ||
        !finite(v.transform.m, 16) || !(v.maxRange >= 0) || !std::isfinite(v.maxRange)) {
        return false;
    }
    c.type = static_cast<Calibration::Type>(type);
    c.width = static_cast<decltype(c.width)>(width);
    c.height = static_cast<decltype(c.height)>(height);
    // The record holds neither switch. Distortion is turned on so the k and p terms just read take
    // part; the residual terms were not stored, so their switch stays off.
    c.hasDistortion = true;
    c.hasResidualCorrection = false;
    v.calibration = c;
    // Comes after the transform, range and calibration are set, so it works on the complete
    // volume.
    v.finish();
    key = static_cast<EntityKey>(k);
    return true;
}

// The whole file (its declared counts are then checked against exactly these bytes).
bool readWhole(const std::string& path, std::string& bytes) {
    utf8::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    const std::int64_t length = internal::streamLength(in);
    if (length < 0) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(length));
    // An empty file counts as read. The loaders refuse it afterwards, when they cannot get the
    // count.
    return length == 0 ||
           static_cast<bool>(in.read(bytes.data(), static_cast<std::streamsize>(length)));
}

bool writeBytes(const std::string& path, const std::string& bytes) {
    return internal::writeFileReplacing(path, [&](std::ostream& out) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return out.good();
    });
}

}  // namespace

bool saveVolumes(const std::map<EntityKey, CameraVolume>& volumes, const std::string& path) {
    // The count is stored in 32 bits; a larger one would be cut and no longer match the records
    // behind it.
    if (volumes.size() > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    ByteWriter w;
    w.put(static_cast<std::uint32_t>(volumes.size()));
    for (const auto& [key, volume] : volumes) {
        if (key > static_cast<EntityKey>(std::numeric_limits<std::int32_t>::max())) {
            return false;
        }
        putVolume(w, key, volume);
    }
    return writeBytes(path, w.bytes());
}

bool loadVolumes(std::map<EntityKey, CameraVolume>& volumes, const std::string& path) {
    std::string bytes;
    if (!readWhole(path, bytes)) {
        return false;
    }
    ByteReader r(bytes.data(), bytes.size());
    std::uint32_t n = 0;
    // Exact in both directions: a missing byte and an extra one are both refused. A file of no
    // volumes is just the 4 bytes of the count.
    if (!r.get(n) || bytes.size() != 4 + kVolumeRecordBytes * n) {
        return false;
    }
    volumes.clear();
    for (std::uint32_t i = 0; i < n; ++i) {
        EntityKey key = 0;
        CameraVolume volume;
        if (!getVolume(r, key, volume)) {
            return false;
        }
        // If a key occurs twice, the later record wins and the map ends up with fewer than n
        // entries.
        volumes[key] = volume;
    }
    return true;
}

bool saveRegions(const std::vector<Region>& regions, const std::string& path) {
    if (regions.size() > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    ByteWriter w;
    w.put(static_cast<std::uint32_t>(regions.size()));
    for (const Region& region : regions) {
        // Nine doubles of rotation, then three of center and three of size: 120 bytes a region.
        // loadRegions takes the last six as one array, so their order here fixes what its indexes
        // mean.
        w.putArray(region.rot.m);
        for (const double d : {region.center.x, region.center.y, region.center.z, region.size.x,
                               region.size.y, region.size.z}) {
            w.put(d);
        }
    }
    return writeBytes(path, w.bytes());
}

bool loadRegions(std::vector<Region>& regions, const std::string& path) {
    std::string bytes;
    if (!readWhole(path, bytes)) {
        return false;
    }
    ByteReader r(bytes.data(), bytes.size());
    std::uint32_t n = 0;
    if (!r.get(n) || bytes.size() != 4 + kRegionRecordBytes * n) {
        return false;
    }
    regions.assign(n, Region{});
    for (Region& region : regions) {
        double rest[6] = {};
        // The finite tests are needed beside the sign tests, as a NaN size is not below 0 and
        // would pass those. A size of exactly 0 is accepted.
        if (!r.getArray(region.rot.m) || !r.getArray(rest) || !finite(region.rot.m, 9) ||
            !finite(rest, 6) || rest[3] < 0 || rest[4] < 0 || rest[5] < 0) {
            return false;
        }
        region.center = {rest[0], rest[1], rest[2]};
        region.size = {rest[3], rest[4], rest[5]};
    }
    return true;
}

bool saveFilterGroups(const std::vector<KeySet>& groups, const std::string& path) {
    std::vector<std::vector<std::int32_t>> lists;
    lists.reserve(groups.size());
    for (const KeySet& group : groups) {
        std::vector<std::int32_t>& list = lists.emplace_back();
        for (const EntityKey key : group) {
            // Checked while the lists are being built, so one key that does not fit ends the call
            // before anything is written.
            if (key > static_cast<EntityKey>(std::numeric_limits<std::int32_t>::max())) {
                return false;
            }
            list.push_back(static_cast<std::int32_t>(key));
        }
    }
    return writeGroups(lists, path);
}

bool loadFilterGroups(std::vector<KeySet>& groups, const std::string& path) {
    std::vector<std::vector<std::int32_t>> lists;
    if (!readGroups(lists, path)) {
        return false;
    }
    // One set per list, made up front, so an empty list stays as an empty group and the later
    // groups keep their numbers.
    groups.assign(lists.size(), KeySet{});
    for (std::size_t g = 0; g < lists.size(); ++g) {
        for (std::size_t i = 0; i < lists[g].size(); ++i) {
            // Ascending, each key once: what the writer gives; anything else is not its file.
            if (lists[g][i] < 0 || (i > 0 && lists[g][i] <= lists[g][i - 1])) {
                return false;
            }
            // Reached only by keys in strictly rising order: {2, 5} passes, {5, 2} and {5, 5} are
            // refused at their second entry. A set would otherwise hide both by sorting and
            // merging them.
            groups[g].insert(static_cast<EntityKey>(lists[g][i]));
        }
    }
    return true;
}

}  // namespace orb
