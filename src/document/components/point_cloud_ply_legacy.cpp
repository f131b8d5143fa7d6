// Tie point members of early zipped projects: the single tie point PLY member, ".pts" point
// files, ".ids" projection files and mask polygon lists.

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <locale>
#include <ostream>
#include <string>

#include "document/components/point_cloud_ply.h"
#include "document/model/camera_base.h"

namespace orb {

namespace {

// Longest header line readPts accepts, counting a '\r' but not the '\n'; a 100th character fails
// the read.
constexpr std::size_t kPtsLine = 99;
// Records per read. A chunk is at most 786432 bytes for the 12-byte points of readPts and 262144
// bytes for the 4-byte ids of readProjectionIds.
constexpr std::size_t kChunkRecords = 1 << 16;

// Appends the bytes of v in little-endian order on any host, as the PLY header written below
// declares. T must be trivially copyable.
template <class T>
void putValue(std::string& out, T v) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) {
        std::reverse(b, b + sizeof(T));
    }
    out.append(reinterpret_cast<const char*>(b), sizeof(T));
}

// The inverse of putValue. Copying through a byte array means p needs no alignment, but sizeof(T)
// bytes must be readable there.
template <class T>
T getValue(const unsigned char* p) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, p, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) {
        std::reverse(b, b + sizeof(T));
    }
    T v;
    std::memcpy(&v, b, sizeof(T));
    return v;
}

}  // namespace

bool writeTiePointsPly(const std::shared_ptr<PointCloud>& cloud, const ProgressCallback& progress,
                       std::ostream& out, const std::vector<std::uint32_t>* frames) {
    if (!cloud) {
        return false;
    }
    const auto tracks = cloud->tracks();
    if (!tracks) {
        return false;
    }
    const auto points = cloud->points();
    // Decides both the header's "frame" property and the value in each record; the two must agree
    // or every later field is read at the wrong offset. A record is 19 bytes without the frame and
    // 23 with it.
    const bool withFrame = frames && !frames->empty();
    const auto& t = tracks->elements;
    out.imbue(std::locale::classic());
    std::string bytes =
        "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(t.size()) +
        "\nproperty float x\nproperty float y\nproperty float z\n"
        "property uchar red\nproperty uchar green\nproperty uchar blue\n" +
        (withFrame ? "property uint frame\n" : "") + "property uint flags\nend_header\n";
    // Never moves back, so the whole walk is linear in tracks plus points. With point track ids 0,
    // 2, 2: track 0 takes the first point, track 1 steps past it and writes zeros, track 2 takes
    // the first of its two points, and track 3 steps past both.
    std::size_t cursor = 0;
    for (std::size_t j = 0; j < t.size(); ++j) {
        if (j % 100 == 0) {
            progress.setProgress(static_cast<double>(j) * 100.0 / static_cast<double>(t.size()));
        }
        float xyz[3] = {0, 0, 0};
        std::uint32_t flags = 0;
        if (points) {
            const auto& p = points->elements;
            while (cursor < p.size() && p[cursor].track_id < j) {
                ++cursor;
            }
            if (cursor < p.size() && p[cursor].track_id == j) {
                std::memcpy(xyz, p[cursor].coord, sizeof xyz);
                // The coordinates are written even when this bit is clear, so a reader has to
                // check the flag to tell whether they count.
                flags = p[cursor].flags & PointCloud::Point::kValid;
            }
        }
        for (float v : xyz) {
            putValue(bytes, v);
        }
        bytes.append(reinterpret_cast<const char*>(t[j].color), 3);
        if (withFrame) {
            putValue(bytes, j < frames->size() ? (*frames)[j] : std::uint32_t(0));
        }
        putValue(bytes, flags);
        // Writing out at 64 KiB keeps the buffer small however many tracks there are.
        if (bytes.size() >= (1 << 16)) {
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            bytes.clear();
        }
    }
    // Writes what is left below the threshold, which for an empty track list is the header alone.
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return true;
}

// Reads text header lines up to "data", then packed little-endian x, y, z floats. The cloud is
// changed only after the last record has been read, so a failure leaves it as it was.
bool PointCloud::readPts(const std::shared_ptr<PointCloud>& cloud, std::istream& in) {
    if (!cloud || !in.good()) {
        return false;
    }
    long long count = -1;
    std::string line;
    while (true) {
        line.clear();
        char c = 0;
        bool ended = false;
        // Reading one character at a time leaves the stream exactly at the first binary byte once
        // the "data" line ends.
        while (in.get(c)) {
            if (c == '\n') {
                ended = true;
                break;
            }
            if (line.size() >= kPtsLine) {
                return false;
            }
            line.push_back(c);
        }
        if (!ended && line.empty()) {
            return false;  // the stream ended before "data"
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // The number starts after the 10 characters of the prefix, so "nofpoints 250" gives 250. A
        // repeated line replaces the earlier count, and unknown lines are passed over.
        if (line.rfind("nofpoints ", 0) == 0) {
            count = std::atoll(line.c_str() + 10);
            if (count < 0) {
                return false;
            }
        } else if (line == "data") {
            break;
        }
        if (!ended) {
            return false;
        }
    }
    // Still -1 when no count line came before "data". A count of 0 is accepted and installs empty
    // tracks and points.
    if (count < 0) {
        return false;
    }
    // Records are read in chunks, so a count larger than the data allocates no more than that.
    auto points = std::make_shared<Points>();
    std::vector<unsigned char> chunk;
    for (long long done = 0; done < count;) {
        // A count of 100000 is read as 65536 records, then 34464.
        const long long n = std::min<long long>(kChunkRecords, count - done);
        chunk.resize(static_cast<std::size_t>(n) * 12);
        in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        if (static_cast<std::size_t>(in.gcount()) != chunk.size()) {
            return false;
        }
        for (long long k = 0; k < n; ++k) {
            Point p;
            for (int c = 0; c < 3; ++c) {
                p.coord[c] = getValue<float>(chunk.data() + k * 12 + c * 4);
            }
            p.flags = Point::kValid;
            // Point i belongs to track i, so the points are already in the track order that
            // writeTiePointsPly relies on.
            p.track_id = static_cast<std::uint32_t>(done + k);
            points->elements.push_back(p);
        }
        done += n;
    }
    auto tracks = std::make_shared<Tracks>();
    tracks->elements.resize(points->elements.size());
    for (Track& t : tracks->elements) {
        // The records carry no colour, so every track becomes white.
        t.color[0] = t.color[1] = t.color[2] = 255;
    }
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    return true;
}

// The member holds only point ids, so pixel positions are computed by projecting each point
// through the camera. The cloud's points must therefore be loaded first, and the camera must
// already be able to project.
bool PointCloud::readProjectionIds(const std::shared_ptr<PointCloud>& cloud,
                                   const std::shared_ptr<CameraBase>& camera, std::istream& in,
                                   std::uint64_t entrySize) {
    if (!cloud || !camera) {
        return false;
    }
    const auto points = cloud->points();
    if (!points || points->elements.empty()) {
        return false;
    }
    // Too small for a single id: succeeds and leaves the camera's existing projections alone.
    if (entrySize < 4) {
        return true;
    }
    // Rounds down, so a 10-byte entry gives 2 ids and its last 2 bytes stay unread.
    const std::uint64_t ids = entrySize / 4;
    auto projections = std::make_shared<Projections>();
    std::vector<unsigned char> chunk;
    for (std::uint64_t done = 0; done < ids;) {
        const std::uint64_t n = std::min<std::uint64_t>(kChunkRecords, ids - done);
        chunk.resize(static_cast<std::size_t>(n) * 4);
        in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        if (static_cast<std::size_t>(in.gcount()) != chunk.size()) {
            return false;  // a short member is damage, not track 0
        }
        for (std::uint64_t k = 0; k < n; ++k) {
            const std::uint32_t id = getValue<std::uint32_t>(chunk.data() + k * 4);
            // The id is used as an index into the points, which matches the track id when point i
            // belongs to track i, as readPts sets up. An id past the end is skipped without
            // failing the read.
            if (id >= points->elements.size()) {
                continue;
            }
            const Point& p = points->elements[id];
            vector2<double> pixel;
            // A point the camera cannot project is dropped, so there may be fewer projections than
            // ids.
            if (!camera->project(vector4<double>(p.coord[0], p.coord[1], p.coord[2], 1), pixel,
                                 0)) {
                continue;
            }
            Projection q;
            q.coord[0] = static_cast<float>(pixel.x);
            q.coord[1] = static_cast<float>(pixel.y);
            q.track_id = id;
            projections->elements.push_back(q);
        }
        done += n;
    }
    cloud->setProjections(camera->key, projections, 0);
    return true;
}

// For example, "1 3 0 0 4 0 4 3" gives one polygon with the points (0,0), (4,0) and (4,3).
bool readMaskPolygons(std::vector<std::vector<vector2<float>>>& polygons, std::istream& in) {
    if (!in.good()) {
        return false;
    }
    // Makes '.' the decimal separator whatever the global locale is; the stream keeps this locale
    // afterwards.
    in.imbue(std::locale::classic());
    long long count = 0;
    if (!(in >> count) || count < 0) {
        return false;
    }
    std::vector<std::vector<vector2<float>>> read;
    for (long long i = 0; i < count; ++i) {
        long long n = 0;
        if (!(in >> n) || n < 0) {
            return false;
        }
        std::vector<vector2<float>> polygon;
        for (long long k = 0; k < n; ++k) {
            vector2<float> p;
            if (!(in >> p.x >> p.y)) {
                return false;
            }
            polygon.push_back(p);
        }
        read.push_back(std::move(polygon));
    }
    // Swapping only at the end keeps the caller's polygons intact on failure. A count of 0
    // succeeds and empties them.
    polygons.swap(read);
    return true;
}

}  // namespace orb
