/*
 * Turns a camera block into packed bytes and back, alone in memory or many to a file behind a
 * table of offsets. The bytes carry no field names, so putSections and getSections must make
 * matching calls in the same order, and the size constants must follow any change to a field.
 * Writing goes from putSections through a ByteWriter to a string, which writeCameraBlocks lays
 * behind the table. Reading runs the other way: readBlockTable checks the table, readRecordSpan
 * fetches one span, and getSections decodes it.
 */
#include "network/jobs/camera_block_record.h"

#include "network/jobs/group_file.h"
#include "network/jobs/internal/byte_record.h"

#include <utility>

namespace orb {

namespace {

using internal::ByteReader;
using internal::ByteWriter;

// The smallest size of each kind of record: a count is refused when not even that many bytes
// per record are left.
constexpr std::uint64_t kAntennaBytes = 30 * 8 + 4 + 4;
// 372 bytes, of which 260 are the calibration. The two counts after the plane rotation are
// included but not the list entries behind them, so this is a lower bound: a sensor with 2
// covariance parameters and 4 covariance values takes 372 + 2 * 4 + 4 * 8 = 412 bytes.
constexpr std::uint64_t kSensorBytes =
    4 + 4 + 4 + 8 + 8 + 5 * 8 + 4 + 4 + 10 * 8 + 8 + 8 + 12 * 8 + 9 * 8 + 8 + 8 + 3 * 4 + 4;
constexpr std::uint64_t kStationBytes = 4 + 3 * 8 + 4 + 4;
// A camera holds no lists, so its 324 bytes are the exact size and not just the smallest.
constexpr std::uint64_t kCameraBytes =
    9 * 8 + 8 + 8 + 4 + 3 * 4 + 3 * 8 + 9 * 8 + 4 + 3 * 8 + 3 * 8 + 9 * 8;
constexpr std::uint64_t kImageBytes = 8 + 8 + 4 + 4;
// 152 bytes for a marker without projections; each projection adds 24, so a marker with two takes
// 200.
constexpr std::uint64_t kMarkerBytes = 3 * 8 + 8 + 4 * 4 + 8 + 3 * 8 + 9 * 8;
constexpr std::uint64_t kMarkerProjectionBytes = 8 + 8 + 8;
constexpr std::uint64_t kScalebarBytes = 4 + 4 + 4 + 4 + 8 + 8;
constexpr std::uint64_t kPointBytes = 4 + 3 * 8 + 8 + 4 + 4;
constexpr std::uint64_t kSimilarityBytes = 3 * 8 + 9 * 8 + 8 + 3 * 4;

// Terms are written even when hasDistortion or hasResidualCorrection is false. The length is thus
// the same for each calibration, and the reader never has to look at a switch to know what comes
// next.
void putCalibration(ByteWriter& w, const Calibration& c) {
    w.put(static_cast<std::uint32_t>(c.type));
    w.put(c.width);
    w.put(c.height);
    for (const double v : {c.f, c.cx, c.cy, c.b1, c.b2}) {
        w.put(v);
    }
    w.putFlag(c.hasDistortion);
    w.putFlag(c.hasResidualCorrection);
    for (const double v : {c.k1, c.k2, c.k3, c.k4, c.p1, c.p2, c.p3, c.p4, c.s1, c.s2}) {
        w.put(v);
    }
    w.put(c.radiusLimit);
    w.put(c.residualBase);
    for (const double v :
         {c.a1, c.a2, c.a3, c.a4, c.a5, c.a6, c.a7, c.a8, c.a9, c.a10, c.a11, c.a12}) {
        w.put(v);
    }
}

// Reads in the order putCalibration writes. Once a read fails, ok stays false and the && skips the
// later reads, so the remaining terms keep the values c came in with.
bool getCalibration(ByteReader& r, Calibration& c) {
    std::uint32_t type = 0;
    // Compared before the cast, so that no number beyond the last type becomes an enum value. The
    // comparison is unsigned: a stored -1 reads as 4294967295 and is refused too. A type added
    // after transverse_cylindrical needs this bound moved.
    if (!r.get(type) || type > Calibration::transverse_cylindrical) {
        return false;
    }
    c.type = static_cast<Calibration::Type>(type);
    bool ok = r.get(c.width) && r.get(c.height);
    for (double* v : {&c.f, &c.cx, &c.cy, &c.b1, &c.b2}) {
        ok = ok && r.get(*v);
    }
    ok = ok && r.getFlag(c.hasDistortion) && r.getFlag(c.hasResidualCorrection);
    for (double* v : {&c.k1, &c.k2, &c.k3, &c.k4, &c.p1, &c.p2, &c.p3, &c.p4, &c.s1, &c.s2}) {
        ok = ok && r.get(*v);
    }
    ok = ok && r.get(c.radiusLimit) && r.get(c.residualBase);
    for (double* v :
         {&c.a1, &c.a2, &c.a3, &c.a4, &c.a5, &c.a6, &c.a7, &c.a8, &c.a9, &c.a10, &c.a11, &c.a12}) {
        ok = ok && r.get(*v);
    }
    return ok;
}

// Reads a count and sizes the list, leaving the caller to fill the entries. The bytes left are
// checked before the list grows: with 100 left, 3 stations of 36 bytes need 108 and are refused.
// minBytes must never exceed the true smallest record, or good input would be refused.
template <class T>
bool getCount(ByteReader& r, std::uint64_t minBytes, std::vector<T>& list) {
    std::uint64_t n = 0;
    if (!r.get(n) || !r.fits(n, minBytes)) {
        return false;
    }
    list.assign(n, T());
    return true;
}

// Checks no index on the way out. A block whose image names a camera it does not hold is written
// like any other, and getSections refuses it on reading.
void putSections(ByteWriter& w, const CameraBlock& b) {
    w.put<std::uint64_t>(b.antennas.size());
    for (const BlockAntenna& a : b.antennas) {
        w.putArray(a.location);
        w.putArray(a.rotation);
        w.putArray(a.referenceLocation);
        w.putArray(a.referenceRotation);
        w.putArray(a.locationWeight);
        w.putArray(a.rotationWeight);
        w.put(a.sensorKey);
        w.putFlag(a.fixed);
    }
    w.put<std::uint64_t>(b.sensors.size());
    for (const BlockSensor& s : b.sensors) {
        w.put(s.key);
        w.put(s.plane);
        putCalibration(w, s.calibration);
        w.putArray(s.planeRotation);
        w.put<std::uint64_t>(s.covarianceParams.size());
        for (const std::int32_t p : s.covarianceParams) {
            w.put(p);
        }
        w.put<std::uint64_t>(s.covariance.size());
        for (const double v : s.covariance) {
            w.put(v);
        }
        w.putFlag(s.initialised);
        w.putFlag(s.rotationFixed);
        w.putFlag(s.calibrationFixed);
        w.put(s.fitFlags);
    }
    w.put<std::uint64_t>(b.stations.size());
    for (const BlockStation& s : b.stations) {
        w.put(s.groupKey);
        w.putArray(s.position);
        w.putFlag(s.hasPosition);
        w.putFlag(s.fixed);
    }
    w.put<std::uint64_t>(b.cameras.size());
    for (const BlockCamera& c : b.cameras) {
        w.putArray(c.rotation);
        w.put(c.antenna);
        w.put(c.station);
        w.put(c.key);
        w.putFlag(c.aligned);
        w.putFlag(c.fixed);
        w.putFlag(c.hasLocationReference);
        w.putArray(c.referenceLocation);
        w.putArray(c.locationWeight);
        w.putFlag(c.hasRotationReference);
        w.putArray(c.referenceRotation);
        w.putArray(c.rotationWeight);
        w.putArray(c.localRotation);
    }
    w.put<std::uint64_t>(b.images.size());
    for (const BlockImage& i : b.images) {
        w.put(i.camera);
        w.put(i.sensor);
        w.put(i.cameraKey);
        w.put(i.plane);
    }
    w.put<std::uint64_t>(b.markers.size());
    for (const BlockMarker& m : b.markers) {
        w.putArray(m.position);
        // The count stands among the marker's fixed fields, while the projections follow the last
        // of them. The reader has to hold on to the count until then.
        w.put<std::uint64_t>(m.projections.size());
        w.putFlag(m.hasPosition);
        w.putFlag(m.infinite);
        w.putFlag(m.hasReference);
        w.putFlag(m.exactReference);
        w.put(m.projectionWeight);
        w.putArray(m.referenceLocation);
        w.putArray(m.locationWeight);
        for (const BlockMarkerProjection& p : m.projections) {
            w.put(p.image);
            w.put(p.x);
            w.put(p.y);
        }
    }
    w.put<std::uint64_t>(b.scalebars.size());
    for (const BlockScalebar& s : b.scalebars) {
        w.put(s.point0);
        w.put(s.point1);
        // Stored as plain numbers and not through putFlag, so getSections tests for values above 1
        // itself.
        w.put(s.point0IsCamera);
        w.put(s.point1IsCamera);
        w.put(s.distance);
        w.put(s.weight);
    }
    // The count goes in front of the points, so the valid ones are counted in a pass of their own.
    // Both loops must use the same test: if the count included a skipped point, the reader would
    // take the bytes of the similarity for a point.
    std::uint64_t valid = 0;
    for (const BlockPoint& p : b.points) {
        valid += (p.flags & kPointValid) != 0 ? 1 : 0;
    }
    w.put(valid);
    for (const BlockPoint& p : b.points) {
        if ((p.flags & kPointValid) == 0) {
            continue;
        }
        // The chunk's track id of the point; a point whose track slot is outside the list
        // (a block without tracks) keeps its slot.
        w.put<std::uint32_t>(p.track < b.tracks.size() ? b.tracks[p.track] : p.track);
        w.putArray(p.position);
        w.put(p.footprint);
        w.putFlag(p.infinite);
        w.put(p.flags);
    }
    w.putArray(b.translation);
    w.putArray(b.rotation);
    w.put(b.scale);
    w.putFlag(b.hasTranslation);
    w.putFlag(b.hasRotation);
    w.putFlag(b.hasScale);
    w.put(b.tiepointWeight);
}

// Stops at the first failure and leaves b partly filled. The order of sections serves the index
// checks: stations and antennas come before cameras, cameras and sensors before images, images
// before marker projections, stations and markers before scale bars. A section moved ahead of one
// it refers to would be checked against a list still empty.
bool getSections(ByteReader& r, CameraBlock& b) {
    if (!getCount(r, kAntennaBytes, b.antennas)) {
        return false;
    }
    for (BlockAntenna& a : b.antennas) {
        if (!(r.getArray(a.location) && r.getArray(a.rotation) && r.getArray(a.referenceLocation) &&
              r.getArray(a.referenceRotation) && r.getArray(a.locationWeight) &&
              r.getArray(a.rotationWeight) && r.get(a.sensorKey) && r.getFlag(a.fixed))) {
            return false;
        }
    }
    if (!getCount(r, kSensorBytes, b.sensors)) {
        return false;
    }
    for (BlockSensor& s : b.sensors) {
        if (!(r.get(s.key) && r.get(s.plane) && getCalibration(r, s.calibration) &&
              r.getArray(s.planeRotation) && getCount(r, 4, s.covarianceParams))) {
            return false;
        }
        for (std::int32_t& p : s.covarianceParams) {
            if (!r.get(p)) {
                return false;
            }
        }
        // The covariance values have a count of their own, read only after the parameters have
        // been consumed, so the bytes left are measured from the right place.
        if (!getCount(r, 8, s.covariance)) {
            return false;
        }
        for (double& v : s.covariance) {
            if (!r.get(v)) {
                return false;
            }
        }
        if (!(r.getFlag(s.initialised) && r.getFlag(s.rotationFixed) &&
              r.getFlag(s.calibrationFixed) && r.get(s.fitFlags))) {
            return false;
        }
    }
    if (!getCount(r, kStationBytes, b.stations)) {
        return false;
    }
    for (BlockStation& s : b.stations) {
        if (!(r.get(s.groupKey) && r.getArray(s.position) && r.getFlag(s.hasPosition) &&
              r.getFlag(s.fixed))) {
            return false;
        }
    }
    if (!getCount(r, kCameraBytes, b.cameras)) {
        return false;
    }
    for (BlockCamera& c : b.cameras) {
        if (!(r.getArray(c.rotation) && r.get(c.antenna) && r.get(c.station) && r.get(c.key) &&
              r.getFlag(c.aligned) && r.getFlag(c.fixed) && r.getFlag(c.hasLocationReference) &&
              r.getArray(c.referenceLocation) && r.getArray(c.locationWeight) &&
              r.getFlag(c.hasRotationReference) && r.getArray(c.referenceRotation) &&
              r.getArray(c.rotationWeight) && r.getArray(c.localRotation))) {
            return false;
        }
        // An index is compared only with a list that has entries. A camera in a block without
        // stations or antennas keeps whatever index was stored, so code using it must first see
        // that the list is not empty.
        if ((!b.stations.empty() && c.station >= b.stations.size()) ||
            (!b.antennas.empty() && c.antenna >= b.antennas.size())) {
            return false;
        }
    }
    if (!getCount(r, kImageBytes, b.images)) {
        return false;
    }
    for (BlockImage& i : b.images) {
        // The reads stand first in the condition, so the indexes are compared only once all four
        // fields have arrived. Here an empty list makes no exception: a block with images but no
        // cameras or no sensors is refused.
        if (!(r.get(i.camera) && r.get(i.sensor) && r.get(i.cameraKey) && r.get(i.plane)) ||
            i.camera >= b.cameras.size() || i.sensor >= b.sensors.size()) {
            return false;
        }
    }
    if (!getCount(r, kMarkerBytes, b.markers)) {
        return false;
    }
    for (BlockMarker& m : b.markers) {
        std::uint64_t projections = 0;
        if (!(r.getArray(m.position) && r.get(projections) && r.getFlag(m.hasPosition) &&
              r.getFlag(m.infinite) && r.getFlag(m.hasReference) && r.getFlag(m.exactReference) &&
              r.get(m.projectionWeight) && r.getArray(m.referenceLocation) &&
              r.getArray(m.locationWeight)) ||
            !r.fits(projections, kMarkerProjectionBytes)) {
            return false;
        }
        // The fixed fields are consumed by now, so the check above measured just the bytes the
        // projections can draw on: 48 bytes left allow two of them, not three.
        m.projections.resize(projections);
        for (BlockMarkerProjection& p : m.projections) {
            if (!(r.get(p.image) && r.get(p.x) && r.get(p.y)) || p.image >= b.images.size()) {
                return false;
            }
        }
    }
    if (!getCount(r, kScalebarBytes, b.scalebars)) {
        return false;
    }
    for (BlockScalebar& s : b.scalebars) {
        if (!(r.get(s.point0) && r.get(s.point1) && r.get(s.point0IsCamera) &&
              r.get(s.point1IsCamera) && r.get(s.distance) && r.get(s.weight))) {
            return false;
        }
        // Both ends of the bar go through the same test, each paired with the number that says
        // which list it points into.
        for (const auto& [index, isCamera] :
             {std::pair{s.point0, s.point0IsCamera}, std::pair{s.point1, s.point1IsCamera}}) {
            // A camera end is counted against the stations, a marker end against the markers. The
            // sign is tested before the cast, since -1 as a size_t would be a huge number.
            const std::size_t limit = isCamera != 0 ? b.stations.size() : b.markers.size();
            if (isCamera > 1 || index < 0 || static_cast<std::size_t>(index) >= limit) {
                return false;
            }
        }
    }
    if (!getCount(r, kPointBytes, b.points)) {
        return false;
    }
    // One track slot per point, in the same order, so that point i owns slot i. Stored ids 902 and
    // 900 give tracks {902, 900} and points with tracks 0 and 1; written again, the lookup through
    // the slot yields the same ids.
    b.tracks.assign(b.points.size(), 0);
    for (std::size_t i = 0; i < b.points.size(); ++i) {
        BlockPoint& p = b.points[i];
        if (!(r.get(b.tracks[i]) && r.getArray(p.position) && r.get(p.footprint) &&
              r.getFlag(p.infinite) && r.get(p.flags))) {
            return false;
        }
        p.track = static_cast<std::uint32_t>(i);
    }
    // The closing 124 bytes: 24 + 72 + 8 + 12 for the similarity and 8 for the weight. Bytes
    // behind them are not looked at here.
    return r.getArray(b.translation) && r.getArray(b.rotation) && r.get(b.scale) &&
           r.getFlag(b.hasTranslation) && r.getFlag(b.hasRotation) && r.getFlag(b.hasScale) &&
           r.get(b.tiepointWeight);
}

}  // namespace

std::string cameraBlockRecord(const CameraBlock& block) {
    ByteWriter w;
    putSections(w, block);
    return w.bytes();
}

// Builds the whole record just to measure it. A caller that needs the bytes as well does better to
// take the size of the string from cameraBlockRecord.
std::uint64_t cameraBlockRecordSize(const CameraBlock& block) {
    return cameraBlockRecord(block).size();
}

bool readCameraBlockRecord(const char* data, std::size_t size, CameraBlock& block,
                           std::size_t* used) {
    ByteReader r(data, size);
    // Whatever the caller's block held is gone from here on, even if the read then fails.
    block = CameraBlock();
    if (!getSections(r, block)) {
        return false;
    }
    // Set on success only. Bytes left over after the record are no failure here; a caller that
    // minds them compares this number with the size it passed.
    if (used != nullptr) {
        *used = r.used();
    }
    return true;
}

bool writeCameraBlocks(const std::vector<std::shared_ptr<CameraBlock>>& blocks,
                       const std::string& path) {
    std::vector<std::string> records;
    records.reserve(blocks.size());
    // The braces make a list of one element, the count itself; parentheses would make that many
    // zeros. The offsets are pushed behind it, so head becomes the whole start of the file.
    std::vector<std::uint64_t> head{blocks.size()};
    // The first record starts right behind the table: for three blocks at 8 + 24 = 32, and after a
    // record of 188 bytes the second starts at 220.
    std::uint64_t offset = 8 + 8 * static_cast<std::uint64_t>(blocks.size());
    for (const auto& block : blocks) {
        // A null entry ends the call before the file at path is touched.
        if (!block) {
            return false;
        }
        records.push_back(cameraBlockRecord(*block));
        head.push_back(offset);
        offset += records.back().size();
    }
    return internal::writeFileReplacing(path, [&](std::ostream& out) {
        out.write(reinterpret_cast<const char*>(head.data()),
                  static_cast<std::streamsize>(8 * head.size()));
        for (const std::string& record : records) {
            if (!out.write(record.data(), static_cast<std::streamsize>(record.size()))) {
                return false;
            }
        }
        return out.good();
    });
}

namespace {

// The file's offset table, each offset checked to lie after the table, in order, within the
// file; the record spans are [offset i, offset i + 1) and the last ends at the file's end.
bool readBlockTable(utf8::ifstream& in, const std::string& path, std::vector<std::uint64_t>& ends,
                    std::vector<std::uint64_t>& offsets) {
    std::uint64_t count = 0;
    std::uint64_t length = 0;
    if (!internal::openGroupFile(path, in, count, length)) {
        return false;
    }
    offsets.resize(count);
    // A file of no records has no table, and the loops below then do nothing.
    if (count != 0) {
        in.read(reinterpret_cast<char*>(offsets.data()), static_cast<std::streamsize>(8 * count));
        if (!in) {
            return false;
        }
    }
    // Starting at the table's end lets one comparison cover the first offset and the order of the
    // rest. With two records it starts at 24, so a first offset of 20 is refused. Equal offsets
    // pass, but the empty span between them fails later, when not even its first count can be
    // read.
    std::uint64_t previous = 8 + 8 * count;
    for (const std::uint64_t offset : offsets) {
        if (offset < previous || offset > length) {
            return false;
        }
        previous = offset;
    }
    ends.resize(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        ends[i] = i + 1 < count ? offsets[i + 1] : length;
    }
    return true;
}

// Needs begin <= end, which readBlockTable has established; otherwise the subtraction would wrap
// round to a huge size.
bool readRecordSpan(utf8::ifstream& in, std::uint64_t begin, std::uint64_t end,
                    CameraBlock& block) {
    std::string bytes(end - begin, '\0');
    in.seekg(static_cast<std::streamoff>(begin));
    if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        return false;
    }
    // The record must fill its span exactly. An offset that is in order but too far along leaves
    // extra bytes in the span before it, and used then falls short of the size.
    std::size_t used = 0;
    return readCameraBlockRecord(bytes.data(), bytes.size(), block, &used) && used == bytes.size();
}

}  // namespace

bool readCameraBlocks(std::vector<std::shared_ptr<CameraBlock>>& blocks, const std::string& path) {
    utf8::ifstream in;
    std::vector<std::uint64_t> ends;
    std::vector<std::uint64_t> offsets;
    if (!readBlockTable(in, path, ends, offsets)) {
        return false;
    }
    // Cleared only once the table has passed, so a bad table leaves the caller's list alone. A bad
    // record later leaves the blocks read before it in the list.
    blocks.clear();
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        auto block = std::make_shared<CameraBlock>();
        if (!readRecordSpan(in, offsets[i], ends[i], *block)) {
            return false;
        }
        blocks.push_back(std::move(block));
    }
    return true;
}

// Reads the whole table but only one record. A bad table therefore fails for every index, while
// damage inside another record goes unnoticed.
bool readCameraBlockAt(std::uint64_t index, CameraBlock& block, const std::string& path) {
    utf8::ifstream in;
    std::vector<std::uint64_t> ends;
    std::vector<std::uint64_t> offsets;
    if (!readBlockTable(in, path, ends, offsets) || index >= offsets.size()) {
        return false;
    }
    return readRecordSpan(in, offsets[index], ends[index], block);
}

}  // namespace orb
