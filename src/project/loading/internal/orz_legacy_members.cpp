/*
 * Parses the members of older zipped projects: mask polygons as text, tie points as raw floats or
 * PLY, and each camera's list of point ids. Each reader takes an open stream and returns false
 * when the data ends early or does not fit its form. The three tie point readers build new lists
 * and hand them to the cloud only at the end, so a failed read leaves the cloud unchanged. One of
 * the point readers must fill the cloud before readOrzProjectionIds, which projects those points
 * through a camera. In a PLY member, values pass through readValue and readProperty as a PlyValue,
 * which hides the stored type from the caller.
 */
#include "project/loading/internal/orz_legacy_members.h"

#include <cmath>
#include <cstring>
#include <locale>
#include <memory>
#include <sstream>
#include <string>

#include "document/components/point_cloud.h"
#include "document/components/point_cloud_ply.h"
#include "document/model/camera_base.h"

namespace orb::internal {

namespace {

// One PLY value: integers exactly, floats as doubles.
struct PlyValue {
    // Tells which of i and f holds the value; the other stays 0.
    bool isFloat = false;
    std::int64_t i = 0;
    double f = 0;

    double asDouble() const { return isFloat ? f : double(i); }
    // Truncated toward zero when a float (NaN and values beyond 64 bits give 0).
    std::int64_t asInteger() const {
        if (!isFloat) {
            return i;
        }
        // Written as a negated comparison so that NaN, which compares false with everything, takes
        // this branch too. The limit lies just below 2^63 (about 9.223e18), which keeps the cast
        // below defined: -3.9 gives -3, 1e19 gives 0.
        if (!(std::fabs(f) < 9.2e18)) {
            return 0;
        }
        return static_cast<std::int64_t>(f);
    }
};

bool isFloatType(PlyType t) {
    return t == PlyType::Float32 || t == PlyType::Float64;
}

bool isSignedType(PlyType t) {
    return t == PlyType::Int8 || t == PlyType::Int16 || t == PlyType::Int32;
}

// Reads one value of the type; false when the member ends or the text is no number.
bool readValue(std::istream& in, PlyFormat format, PlyType type, PlyValue& v) {
    v = PlyValue();
    v.isFloat = isFloatType(type);
    if (format == PlyFormat::Ascii) {
        std::string token;
        if (!(in >> token)) {
            return false;
        }
        char* end = nullptr;
        if (v.isFloat) {
            // A stream with the classic locale takes "0.5" with a decimal point whatever the
            // program's locale is; strtod would follow the C locale.
            std::istringstream text(token);
            text.imbue(std::locale::classic());
            text >> v.f;
            return !text.fail();
        }
        v.i = isSignedType(type)
                  ? std::strtoll(token.c_str(), &end, 10)
                  : static_cast<std::int64_t>(std::strtoull(token.c_str(), &end, 10));
        // No digit was consumed when end is still at the start. Only the leading number counts:
        // "12abc" gives 12.
        return end != token.c_str();
    }
    unsigned char b[8] = {};
    const std::size_t n = plySize(type);
    if (!in.read(reinterpret_cast<char*>(b), static_cast<std::streamsize>(n))) {
        return false;
    }
    // Puts the bytes together lowest first, so the result does not depend on the host's byte
    // order: 34 12 gives 0x1234. Big-endian files never get here, as readOrzTiePointsPly refuses
    // them.
    std::uint64_t u = 0;
    for (std::size_t k = 0; k < n; ++k) {
        u |= std::uint64_t(b[k]) << (8 * k);
    }
    switch (type) {
        case PlyType::Int8:
            // The cast to the narrow signed type restores the sign before widening: byte FF is 255
            // in u and becomes -1.
            v.i = static_cast<std::int8_t>(u);
            break;
        case PlyType::Int16:
            v.i = static_cast<std::int16_t>(u);
            break;
        case PlyType::Int32:
            v.i = static_cast<std::int32_t>(u);
            break;
        case PlyType::Float32: {
            const auto bits = static_cast<std::uint32_t>(u);
            float f;
            // Copies the bit pattern; a pointer cast would break the aliasing rules.
            std::memcpy(&f, &bits, sizeof f);
            v.f = f;
            break;
        }
        case PlyType::Float64:
            std::memcpy(&v.f, &u, sizeof v.f);
            break;
        default:
            // The remaining integer types are unsigned and stay zero-extended: byte FF gives 255.
            v.i = static_cast<std::int64_t>(u);
            break;
    }
    return true;
}

// Reads (or skips) one property of a record; a list is skipped and counts as 0.
bool readProperty(std::istream& in, PlyFormat format, const PlyProperty& p, PlyValue& v) {
    if (!p.list) {
        return readValue(in, format, p.type, v);
    }
    PlyValue count;
    if (!readValue(in, format, p.countType, count)) {
        return false;
    }
    const std::int64_t n = count.asInteger();
    if (n < 0) {
        return false;
    }
    // The entries must be read one by one even though they are dropped, because the next property
    // starts right after them and text entries have no fixed length. v serves as scratch here and
    // is reset afterwards.
    for (std::int64_t k = 0; k < n; ++k) {
        if (!readValue(in, format, p.type, v)) {
            return false;
        }
    }
    v = PlyValue();
    return true;
}

}  // namespace

// The text is a ring count, then for each ring its point count and x y pairs: "1 3 0 0 10 0 10 10"
// is one ring of three points. A count of 0 is valid, but an empty text is not. When a later ring
// fails, rings keeps those completed before it.
bool readOrzMaskPolygons(PolygonRings& rings, std::istream& in) {
    if (in.bad()) {
        return false;
    }
    in.imbue(std::locale::classic());
    rings.clear();
    long long count = 0;
    if (!(in >> count) || count < 0) {
        return false;
    }
    for (long long r = 0; r < count; ++r) {
        long long points = 0;
        if (!(in >> points) || points < 0) {
            return false;
        }
        PolygonRing ring;
        for (long long k = 0; k < points; ++k) {
            float x = 0;
            float y = 0;
            if (!(in >> x >> y)) {
                return false;
            }
            ring.push_back({x, y});
        }
        rings.push_back(std::move(ring));
    }
    return true;
}

// Text header lines up to "data", then three raw floats for each point. Unknown header lines are
// ignored, and a repeated "nofpoints " line replaces the earlier count.
bool readOrzPts(PointCloud& cloud, std::istream& in) {
    long long count = -1;
    for (;;) {
        std::string line;
        char c;
        while (in.get(c) && c != '\n') {
            line.push_back(c);
            // Stops at the 100th character, so a member that is not of this form is not gathered
            // whole into one line.
            if (line.size() > 99) {
                return false;
            }
        }
        if (!in && line.empty()) {
            return false;
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.compare(0, 10, "nofpoints ") == 0) {
            count = std::strtoll(line.c_str() + 10, nullptr, 10);
        } else if (line == "data") {
            break;
        }
        // The last line had no line end and was not "data", so nothing can follow it.
        if (!in) {
            return false;
        }
    }
    // Still -1 when no "nofpoints " line came before "data"; a count of 0 passes and gives an
    // empty cloud.
    if (count < 0) {
        return false;
    }
    auto tracks = std::make_shared<PointCloud::Tracks>();
    auto points = std::make_shared<PointCloud::Points>();
    for (long long i = 0; i < count; ++i) {
        float xyz[3];
        if (!in.read(reinterpret_cast<char*>(xyz), sizeof xyz)) {
            return false;
        }
        PointCloud::Point p;
        p.coord[0] = xyz[0];
        p.coord[1] = xyz[1];
        p.coord[2] = xyz[2];
        p.coord[3] = 1;
        p.flags = PointCloud::Point::kValid;
        // Point i and track i are appended together, so the track id is simply the index. The form
        // carries no colour, hence the white track below.
        p.track_id = static_cast<std::uint32_t>(i);
        points->elements.push_back(p);
        PointCloud::Track t;
        t.color[0] = t.color[1] = t.color[2] = 255;
        tracks->elements.push_back(t);
    }
    cloud.setTracks(tracks);
    cloud.setPoints(points);
    return true;
}

// The member holds 32-bit ids only, so pixel positions are computed from the points and the
// camera. A size of 10 gives two ids and leaves the last two bytes unread; below 4 it succeeds and
// stores nothing for the camera.
bool readOrzProjectionIds(PointCloud& cloud, const CameraBase& camera, std::istream& in,
                          std::uint64_t size) {
    const auto points = cloud.points();
    if (!points || points->elements.empty()) {
        return false;
    }
    if (size < 4) {
        return true;
    }
    auto projections = std::make_shared<PointCloud::Projections>();
    for (std::uint64_t k = 0; k < size / 4; ++k) {
        unsigned char b[4];
        if (!in.read(reinterpret_cast<char*>(b), 4)) {
            return false;
        }
        const std::uint32_t id = std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) |
                                 (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24);
        // An id beyond the points is skipped, not an error; its four bytes are already consumed,
        // so the next id still starts in the right place.
        if (id >= points->elements.size()) {
            continue;
        }
        const PointCloud::Point& p = points->elements[id];
        vector2<double> pixel;
        if (!camera.project({p.coord[0], p.coord[1], p.coord[2], 1}, pixel, 0)) {
            continue;  // behind the camera: no pixel to store
        }
        PointCloud::Projection projection;
        projection.coord[0] = static_cast<float>(pixel.x);
        projection.coord[1] = static_cast<float>(pixel.y);
        // The id serves as point index and as track id, which agree because both point readers
        // number tracks by position.
        projection.track_id = id;
        projections->elements.push_back(projection);
    }
    cloud.setProjections(camera.key, projections, 0);
    return true;
}

bool readOrzTiePointsPly(PointCloud& cloud, const ProgressCallback& progress, std::istream& in,
                         std::vector<std::int32_t>* frames) {
    PlyHeader header;
    if (!readPlyHeader(in, header) || header.format == PlyFormat::BinaryBigEndian) {
        return false;
    }
    if (header.format == PlyFormat::Ascii) {
        in.imbue(std::locale::classic());
    }
    const int vertex = header.lastElement("vertex");
    auto tracks = std::make_shared<PointCloud::Tracks>();
    auto points = std::make_shared<PointCloud::Points>();
    std::vector<std::int32_t> frameList;
    bool hasFrame = false;
    PlyValue v;
    // Elements lie one after another without offsets, so those before the vertices must be read
    // through to reach them. Those after are never read.
    for (int e = 0; e <= vertex; ++e) {
        const PlyElement& element = header.elements[static_cast<std::size_t>(e)];
        if (element.properties.empty()) {
            continue;  // records without values take no bytes
        }
        if (e != vertex) {
            for (std::uint64_t r = 0; r < element.count; ++r) {
                for (const PlyProperty& p : element.properties) {
                    if (!readProperty(in, header.format, p, v)) {
                        return false;
                    }
                }
            }
            continue;
        }
        // X, Y, Z and Red, Green, Blue must stay consecutive: the switch below subtracts X or Red
        // to get an array index, so Blue - Red is 2.
        enum Field { None, X, Y, Z, Red, Green, Blue, Frame, Flags };
        std::vector<Field> fields;
        for (const PlyProperty& p : element.properties) {
            const std::string& n = p.name;
            // fields runs parallel to the element's properties. Names not known here become None:
            // their values are still read, to keep the stream in step, then dropped.
            fields.push_back(n == "x"       ? X
                             : n == "y"     ? Y
                             : n == "z"     ? Z
                             : n == "red"   ? Red
                             : n == "green" ? Green
                             : n == "blue"  ? Blue
                             : n == "frame" ? Frame
                             : n == "flags" ? Flags
                                            : None);
            hasFrame = hasFrame || (n == "frame" && !p.list);
        }
        for (std::uint64_t i = 0; i < element.count; ++i) {
            if (i % 256 == 0) {
                progress.setProgress(double(i) * 100 / double(element.count));
            }
            PointCloud::Point point;
            PointCloud::Track track;
            track.color[0] = track.color[1] = track.color[2] = 255;
            std::int64_t frame = 0;
            // Without a "flags" property each point counts as valid. With one, only the lowest bit
            // decides: 3 is valid, 2 is not.
            std::int64_t flags = 1;
            for (std::size_t k = 0; k < fields.size(); ++k) {
                if (!readProperty(in, header.format, element.properties[k], v)) {
                    return false;
                }
                switch (fields[k]) {
                    case X:
                    case Y:
                    case Z:
                        point.coord[fields[k] - X] = static_cast<float>(v.asDouble());
                        break;
                    case Red:
                    case Green:
                    case Blue:
                        track.color[fields[k] - Red] = static_cast<std::uint8_t>(v.asInteger());
                        break;
                    case Frame:
                        frame = v.asInteger();
                        break;
                    case Flags:
                        flags = v.asInteger();
                        break;
                    default:
                        break;
                }
            }
            point.track_id = static_cast<std::uint32_t>(i);
            point.flags = (flags & 1) ? PointCloud::Point::kValid : 0;
            points->elements.push_back(point);
            tracks->elements.push_back(track);
            frameList.push_back(static_cast<std::int32_t>(frame));
        }
    }
    // The caller's list is replaced only when the vertices have a single-valued "frame" property,
    // and then has one entry for each point in order; otherwise it keeps its contents.
    if (frames && hasFrame) {
        *frames = std::move(frameList);
    }
    cloud.setPoints(points);
    cloud.setTracks(tracks);
    return true;
}

}  // namespace orb::internal
