// The VisionMap detailed report.
#include "formats/cameras/visionmap_report.h"

#include <cmath>
#include <istream>
#include <map>
#include <set>

#include "crs/coordinate_system.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "formats/cameras/reference_csv.h"
#include "formats/cameras/reference_numbers.h"
#include "foundation/angles.h"
#include "foundation/log.h"
#include "numeric/rotation.h"

namespace orb {

namespace {

constexpr int kHeaderLines = 5;
// The highest field read is 32, yet a line must also have field 33 to be a record.
constexpr std::size_t kFields = 34;

// The report's fields of one line, split at tabs with trailing spaces removed.
std::vector<std::string> splitReportLine(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // An empty field between tabs is kept, so the indices stay aligned, but a tab at the very end
    // opens no field: "a\t\tb" gives three fields, "a\t" one.
    while (start < line.size()) {
        std::size_t end = line.find('\t', start);
        if (end == std::string::npos) {
            end = line.size();
        }
        std::string field = line.substr(start, end - start);
        const std::size_t last = field.find_last_not_of(' ');
        field.resize(last == std::string::npos ? 0 : last + 1);
        fields.push_back(field);
        start = end + 1;
    }
    return fields;
}

// Reads the record of a line of 34 or more fields. An empty field reads as 0; a used field that is
// no number (read whole: "12abc", "nan", "8,5") makes the line no record, counted in `unreadable`
// with each such field: a pose or camera model with a 0 in its place would be no camera's.
bool parseRecord(const std::string& line, std::int64_t lineNumber, VisionMapRecord& record,
                 UnreadableNumbers& unreadable) {
    const std::vector<std::string> fields = splitReportLine(line);
    // A short line is passed over silently; it is not counted in `unreadable`.
    if (fields.size() < kFields) {
        return false;
    }
    bool read = true;
    auto judge = [&](int i, FieldReading reading) {
        if (reading == FieldReading::NotANumber) {
            unreadable.add(lineNumber, fields[static_cast<std::size_t>(i)]);
            read = false;
        }
    };
    auto real = [&](int i) {
        double value = 0;
        judge(i, readNumberField(fields[static_cast<std::size_t>(i)], value));
        return value;
    };
    auto integer = [&](int i) {
        std::int32_t value = 0;
        judge(i, readIntegerField(fields[static_cast<std::size_t>(i)], value));
        return value;
    };
    record.name = fields[0];
    record.latitude = real(8);
    record.longitude = real(9);
    record.altitude = real(10);
    record.omega = real(14);
    record.phi = real(15);
    record.kappa = real(16);
    record.height = integer(22);
    record.width = integer(23);
    record.focal = real(24);
    record.x0 = real(25);
    record.y0 = real(26);
    record.k1 = real(27);
    record.k2 = real(28);
    record.p1 = real(29);
    record.p2 = real(30);
    record.scale = real(31);
    record.angle = real(32);
    if (!read) {
        ++unreadable.rows;
    }
    return read;
}

// Exact comparison is enough to group cameras by model: equal record numbers pass through the same
// arithmetic and give equal calibrations. A difference in the last decimal can already make
// another model, and so another sensor.
bool sameModel(const Calibration& a, const Calibration& b) {
    return a.type == b.type && a.width == b.width && a.height == b.height && a.f == b.f &&
           a.cx == b.cx && a.cy == b.cy && a.b1 == b.b1 && a.b2 == b.b2 && a.k1 == b.k1 &&
           a.k2 == b.k2 && a.k3 == b.k3 && a.k4 == b.k4 && a.p1 == b.p1 && a.p2 == b.p2 &&
           a.p3 == b.p3 && a.p4 == b.p4 && a.s1 == b.s1 && a.s2 == b.s2;
}

Matrix3x3 transposed(const Matrix3x3& m) {
    Matrix3x3 t;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            t(i, j) = m(j, i);
        }
    }
    return t;
}

// The rotation part of a 4 x 4 transform, with the scale divided out column by column. A column of
// zeros stays zero instead of dividing by zero.
Matrix3x3 unitColumnBlock(const Matrix4x4& m) {
    Matrix3x3 r;
    for (int c = 0; c < 3; ++c) {
        const double length = std::sqrt(m(0, c) * m(0, c) + m(1, c) * m(1, c) + m(2, c) * m(2, c));
        for (int i = 0; i < 3; ++i) {
            r(i, c) = length > 0 ? m(i, c) / length : 0.0;
        }
    }
    return r;
}

// How well the calibration reproduces the VisionMap model over a 100 x 100 grid.
void logConversion(const VisionMapRecord& record, const Calibration& c, const Matrix3x3& q) {
    double sum = 0;
    double worst = 0;
    const double w = record.width;
    const double h = record.height;
    for (int i = 0; i < 100; ++i) {
        for (int j = 0; j < 100; ++j) {
            // A direction in VisionMap's camera axes, spread from edge to edge of the image: for a
            // width of 4000, (j / 99 - 0.5) * w runs from -2000 to 2000. The calibration's axes
            // are turned by Q, so it gets q * p where the record's own model gets p.
            const vector3<double> p{((j / 99.0 - 0.5) * w - c.cx) / c.f,
                                    ((i / 99.0 - 0.5) * h - c.cy) / c.f, 1};
            const vector2<double> pc = c.project(q * p);
            const vector2<double> pv = visionMapProject(record, p);
            const double d = (pc.x - pv.x) * (pc.x - pv.x) + (pc.y - pv.y) * (pc.y - pv.y);
            sum += d;
            worst = std::max(worst, d);
        }
    }
    // The sum is of squared distances, so the mean printed is a root mean square.
    logOut() << "Calibration converted, mean error = " << std::sqrt(sum / 10000)
             << " pix, max error = " << std::sqrt(worst) << " pix" << std::endl;
}

}  // namespace

vector2<double> visionMapProject(const VisionMapRecord& r, const vector3<double>& point) {
    const double x = point.z != 0 ? point.x / point.z : 0;
    const double y = point.z != 0 ? point.y / point.z : 0;
    const double r2 = x * x + y * y;
    const double g = 1 + r.k1 * r2 + r.k2 * r2 * r2;
    const double xd = x * g + 2 * r.p1 * x * y + r.p2 * (r2 + 2 * x * x);
    const double yd = y * g + 2 * r.p2 * x * y + r.p1 * (r2 + 2 * y * y);
    // The affinity is the symmetric matrix (1 + a, b; b, 1 - a): it stretches by 1 + scale along
    // the direction `angle` and by 1 - scale across it, hence the doubled angle. Scale 0.01 and
    // angle 0 multiply x by 1.01 and y by 0.99.
    const double a = r.scale * std::cos(2 * r.angle);
    const double b = r.scale * std::sin(2 * r.angle);
    return {r.width / 2.0 + r.x0 + r.focal * ((1 + a) * xd + b * yd),
            r.height / 2.0 + r.y0 + r.focal * (b * xd + (1 - a) * yd)};
}

// Writes the linear part of visionMapProject as K and splits it into an upper-triangular R and an
// orthogonal Q. The elements of k not set here have to start as zero. The signs are settled
// afterwards: negating a column of R together with the same row of Q leaves the product unchanged.
// For a scale below 1 in size, Q ends as a turn about the viewing axis and R(2, 2) as 1.
void visionMapCameraMatrix(const VisionMapRecord& record, Matrix3x3& r, Matrix3x3& q) {
    const double a = record.scale * std::cos(2 * record.angle);
    const double b = record.scale * std::sin(2 * record.angle);
    Matrix3x3 k;
    k(0, 0) = record.focal * (1 + a);
    k(0, 1) = record.focal * b;
    k(0, 2) = record.width / 2.0 + record.x0;
    k(1, 0) = record.focal * b;
    k(1, 1) = record.focal * (1 - a);
    k(1, 2) = record.height / 2.0 + record.y0;
    k(2, 2) = 1;
    (void)rqDecomposition(k, r, q);  // always succeeds
    if (r(0, 0) < 0) {
        r(0, 0) = -r(0, 0);
        for (int j = 0; j < 3; ++j) {
            q(0, j) = -q(0, j);
        }
    }
    if (r(1, 1) < 0) {
        r(1, 1) = -r(1, 1);
        r(0, 1) = -r(0, 1);
        for (int j = 0; j < 3; ++j) {
            q(1, j) = -q(1, j);
        }
    }
    if (r(2, 2) < 0) {
        r(2, 2) = -r(2, 2);
        r(0, 2) = -r(0, 2);
        r(1, 2) = -r(1, 2);
        for (int j = 0; j < 3; ++j) {
            q(2, j) = -q(2, j);
        }
    }
    const double det = q(0, 0) * (q(1, 1) * q(2, 2) - q(1, 2) * q(2, 1)) -
                       q(0, 1) * (q(1, 0) * q(2, 2) - q(1, 2) * q(2, 0)) +
                       q(0, 2) * (q(1, 0) * q(2, 1) - q(1, 1) * q(2, 0));
    // K's determinant is focal² (1 - scale²), so with a scale below 1 in size and a focal length
    // other than 0, Q is already a rotation here and nothing is flipped. Negating both factors
    // keeps their product.
    if (det < 0) {
        for (int i = 0; i < 9; ++i) {
            q[i] = -q[i];
            r[i] = -r[i];
        }
    }
}

Calibration visionMapCalibration(const VisionMapRecord& record) {
    Matrix3x3 r, q;
    visionMapCameraMatrix(record, r, q);
    Calibration c;
    c.type = Calibration::frame;
    // A negative size becomes 0 here; cast directly to unsigned it would turn into a huge number.
    c.width = static_cast<std::uint64_t>(std::max(record.width, 0));
    c.height = static_cast<std::uint64_t>(std::max(record.height, 0));
    // R alone goes into the calibration; Q is left for the camera's rotation. The principal point
    // is measured from the image centre, and b1 is what the horizontal focal length has over the
    // vertical one: focal 8000, scale 0.01 and angle 0 give R(0, 0) = 8080 and R(1, 1) = 7920, so
    // f = 7920, b1 = 160 and b2 = 0.
    c.f = r(1, 1);
    c.cx = r(0, 2) - record.width / 2.0;
    c.cy = r(1, 2) - record.height / 2.0;
    c.b1 = r(0, 0) - r(1, 1);
    c.b2 = r(0, 1);
    c.k1 = record.k1;
    c.k2 = record.k2;
    c.p1 = record.p1;
    c.p2 = record.p2;
    return c;
}

bool readCamerasVisionMap(const Chunk& chunk, std::istream& in, VisionMapCameras& out,
                          UnreadableNumbers* unreadable) {
    out = VisionMapCameras();
    const auto frame = chunk.currentFrame();
    if (!frame) {
        return false;
    }
    std::map<std::string, VisionMapRecord> records;
    UnreadableNumbers numbers;
    std::string line;
    // The index counts blank and comment lines too, which keeps index + 1 the line number in the
    // report.
    for (int index = 0; readTextLine(in, line); ++index) {
        VisionMapRecord record;
        if (index >= kHeaderLines && !line.empty() && line[0] != '#' &&
            parseRecord(line, index + 1, record, numbers)) {
            // A name that occurs twice keeps its last record.
            records[record.name] = record;
        }
    }
    if (unreadable != nullptr) {
        *unreadable = numbers;
    } else {
        logUnreadableNumbers("VisionMap report", numbers);
    }
    // Match first: an import that matches no camera changes nothing.
    for (const auto& frameCamera : frame->cameras()) {
        const auto camera = frameCamera->base();
        std::string name = camera->label();
        // Just the last extension goes: "IMG.0002.JPG" looks up "IMG.0002".
        const std::size_t dot = name.rfind('.');
        if (dot != std::string::npos) {
            name.resize(dot);
        }
        const auto found = records.find(name);
        // An empty size field has read as 0, and a negative size would turn huge in the casts
        // below, so both are ruled out before the comparison.
        if (found == records.end() || found->second.width <= 0 || found->second.height <= 0 ||
            camera->width(0) != static_cast<std::uint64_t>(found->second.width) ||
            camera->height(0) != static_cast<std::uint64_t>(found->second.height)) {
            continue;
        }
        out.matches.emplace_back(camera->key, found->second);
    }
    return !out.matches.empty();
}

// Gives each matched camera a sensor, a transform and a reference, then sets the chunk's
// coordinate system and drops the sensors left empty. The system is set even when `read` has no
// matches, so call this after a read that returned true.
void applyCamerasVisionMap(const VisionMapCameras& read, Chunk& chunk) {
    const CoordinateSystem wgs84("EPSG::4326");
    std::vector<std::shared_ptr<Sensor>> created;
    std::set<EntityKey> previous;
    for (const auto& [key, entry] : read.matches) {
        const auto camera = chunk.cameraByKey(key);
        if (!camera) {
            continue;
        }
        const VisionMapRecord* record = &entry;
        // Noted before setSensor replaces it, for the orphan check at the end.
        if (const auto sensor = camera->sensor()) {
            previous.insert(sensor->key);
        }
        const Calibration cal = visionMapCalibration(*record);
        Matrix3x3 r, q;
        visionMapCameraMatrix(*record, r, q);
        std::shared_ptr<Sensor> sensor;
        // Searches the sensors made in this call and not the chunk's earlier ones, so a second
        // import makes new sensors again.
        for (const auto& candidate : created) {
            if (sameModel(candidate->userCalibration(0), cal)) {
                sensor = candidate;
                break;
            }
        }
        if (!sensor) {
            logConversion(*record, cal, q);
            sensor = chunk.addSensor();
            sensor->setType(Calibration::frame, 0);
            sensor->setSize(cal.width, cal.height, 0);
            sensor->setUserCalibration(cal, 0);
            sensor->setCalibration(cal, 0);
            sensor->setLabel("Sensor " + std::to_string(created.size() + 1));
            created.push_back(sensor);
        }
        camera->setSensor(sensor);

        const vector3<double> location{record->longitude, record->latitude, record->altitude};
        const vector3<double> p = wgs84.unproject(location);
        const Matrix3x3 l = unitColumnBlock(wgs84.localframe(p));
        // Reads from right to left: Q transposed goes from the calibration's axes back to
        // VisionMap's, the omega, phi, kappa matrix on to the local axes at p, and l transposed
        // from there to geocentric axes. Without Q the camera would be turned about its viewing
        // axis against its calibration.
        const Matrix3x3 a =
            transposed(l) * opk2mat({record->omega, record->phi, record->kappa}) * transposed(q);
        Matrix4x4 m = Matrix4x4::identity();
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                m(i, j) = a(i, j);
            }
        }
        m(0, 3) = p.x;
        m(1, 3) = p.y;
        m(2, 3) = p.z;
        camera->setTransform(m);

        // Read back from the camera, so this must follow setTransform; unitColumnBlock drops a
        // scale the transform may carry.
        const Matrix3x3 rn = unitColumnBlock(camera->storedTransform());
        CameraReference reference;
        reference.location = location;
        reference.hasLocation = true;
        // l * rn is the camera's rotation in the local axes; the fixed half turn in pitch leads to
        // the axes that yaw, pitch and roll refer to. Zero omega, phi and kappa with an identity Q
        // give the rotation of pitch 180.
        reference.rotation = mat2ypr(l * rn * transposed(ypr2mat({0, 180, 0})));
        reference.hasRotation = true;
        camera->setReference(reference);
    }
    chunk.setCrs(wgs84);
    // Sensors whose last camera moved to a converted one; sensors unused before stay.
    std::set<EntityKey> used;
    // Looks at the whole chunk, so a sensor still held by an unmatched camera is kept.
    for (const auto& camera : chunk.cameras()) {
        if (const auto sensor = camera->sensor()) {
            used.insert(sensor->key);
        }
    }
    KeySet orphans;
    for (const EntityKey key : previous) {
        if (used.count(key) == 0) {
            orphans.insert(key);
        }
    }
    if (!orphans.empty()) {
        chunk.removeSensors(orphans);
    }
}

bool importCamerasVisionMap(Chunk* chunk, std::istream& in, UnreadableNumbers* unreadable) {
    VisionMapCameras read;
    if (chunk == nullptr || !readCamerasVisionMap(*chunk, in, read, unreadable)) {
        return false;
    }
    applyCamerasVisionMap(read, *chunk);
    return true;
}

}  // namespace orb
