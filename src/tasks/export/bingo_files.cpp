// The three text files of the match export: the image measurements (BINGO, ORIMA, PATB), the
// BINGO camera and control file and the GPS/IMU file.

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <locale>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "crs/coordinate_system.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/sensor.h"
#include "foundation/angles.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "tasks/export/match_export_task.h"

namespace orb {

namespace {

// The stars stand at columns 1, 10, 20 and so on up to 80, so the line doubles as a ruler for the
// fixed columns. writeGeoin puts it between its sections.
constexpr const char* kBingoRule =
    "*--------*---------*---------*---------*---------*---------*---------*---------*";
// The number BINGO adds to a track id to make a point number.
constexpr std::uint32_t kBingoPointOffset = 10;

// `value` in fixed notation with `digits` after the point, classic locale.
std::string fixedText(double value, int digits) {
    // A stream of its own leaves the flags and locale of the caller's stream alone. The classic
    // locale keeps the decimal sign a point and adds no digit grouping, whatever the global locale
    // is.
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << std::fixed << std::setprecision(digits) << value;
    return s.str();
}

// Right-aligned in `width` characters; a longer text whole.
std::string padded(const std::string& text, std::size_t width) {
    // Nothing is cut: an id or number that is too long pushes the rest of its line to the right,
    // so a shortened id cannot be mistaken for another one.
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Drops the translation and the bottom row. Any scale stays in the columns, which is why the
// callers that need a rotation pass the result through normalizedColumns.
Matrix3x3 upperLeft(const Matrix4x4& m) {
    Matrix3x3 r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r(i, j) = m(i, j);
        }
    }
    return r;
}

// For a rotation this is also the inverse, which writeGpsImu relies on. That holds only once the
// scale is out of the matrix.
Matrix3x3 transposed(const Matrix3x3& m) {
    Matrix3x3 t;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            t(i, j) = m(j, i);
        }
    }
    return t;
}

// Each column divided by its length; a column of length 0 stays.
Matrix3x3 normalizedColumns(const Matrix3x3& m) {
    Matrix3x3 out = m;
    for (int j = 0; j < 3; ++j) {
        // The length is read from `m`, not from `out`, so it is not affected by entries already
        // divided. A column (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8).
        const double n = std::sqrt(m(0, j) * m(0, j) + m(1, j) * m(1, j) + m(2, j) * m(2, j));
        if (n > 0) {
            for (int i = 0; i < 3; ++i) {
                out(i, j) = m(i, j) / n;
            }
        }
    }
    return out;
}

// A half turn about the x axis, with determinant +1, so a rotation multiplied by it stays a
// rotation. On the right it negates the second and third columns, on the left the second and third
// rows. Applied twice it cancels out.
Matrix3x3 flipYZ() {
    Matrix3x3 d = Matrix3x3::identity();
    d(1, 1) = -1;
    d(2, 2) = -1;
    return d;
}

// The export frame applied to a geocentric point, divided by the fourth component.
vector3<double> inExportFrame(const Matrix4x4& q, const vector3<double>& g) {
    // The bottom row of the matrix gives the homogeneous weight. With a bottom row of 0 0 0 1 it
    // is 1 and the division below changes nothing.
    const double w = q(3, 0) * g.x + q(3, 1) * g.y + q(3, 2) * g.z + q(3, 3);
    const vector3<double> p = transformPoint(q, g);
    return {p.x / w, p.y / w, p.z / w};
}

// The sensor plane 0 of a camera with what the millimetre coordinates need, checked.
struct PlaneGeometry {
    // Width and height are in pixels, the pixel sizes in millimetres. The focal length is carried
    // along for the PATB photo line.
    double width = 0, height = 0, pixelWidth = 0, pixelHeight = 0, focal = 0;
};

// Throws when the pixel size cannot be used, naming the sensor by its label. The image size and
// the focal length are taken over without a check, so a caller that divides by the focal length
// has to test it itself, as writeGeoin does.
PlaneGeometry planeGeometry(const Sensor& sensor) {
    PlaneGeometry g;
    g.width = static_cast<double>(sensor.width(0));
    g.height = static_cast<double>(sensor.height(0));
    const auto [pw, ph] = sensor.pixelSize(0);
    g.pixelWidth = pw;
    g.pixelHeight = ph;
    g.focal = sensor.focalLength(0);
    // Written as a negated comparison so that NaN fails too: NaN > 0 is false. The finite test
    // then rejects infinity, which would pass the first one.
    if (!(pw > 0) || !(ph > 0) || !std::isfinite(pw) || !std::isfinite(ph)) {
        throw std::runtime_error("Sensor " + sensor.label() + " has no pixel size");
    }
    return g;
}

}  // namespace

// With `useLabels` the id is the label alone, and key and prefix play no part. Otherwise it is the
// prefix and the key filled with zeros to six digits: key 42 with prefix C gives C000042. A key of
// more than six digits is written whole.
std::string TaskExportMatches::makeId(const std::string& label, std::uint32_t key,
                                      const char* prefix) const {
    if (useLabels) {
        std::string id = label;
        for (char& c : id) {
            // Blanks separate the columns in the written files, so one inside an id would split it
            // into two fields. "Cam 01 a" becomes "Cam_01_a".
            if (c == ' ') {
                c = '_';
            }
        }
        return id;
    }
    std::ostringstream s;
    s.imbue(std::locale::classic());
    // The width holds only for the next item written, so it has to come after the prefix, directly
    // before the key.
    s << prefix << std::setw(6) << std::setfill('0') << key;
    return s.str();
}

// Cameras, markers and sensors each have their own letter, so equal keys stay apart in numbered
// ids: camera 3 is C000003 and marker 3 is M000003.
std::string TaskExportMatches::cameraId(const std::string& label, std::uint32_t key) const {
    return makeId(label, key, "C");
}
std::string TaskExportMatches::markerId(const std::string& label, std::uint32_t key) const {
    return makeId(label, key, "M");
}
std::string TaskExportMatches::sensorId(const std::string& label, std::uint32_t key) const {
    return makeId(label, key, "S");
}

// Makes one pass over the cameras and writes, for each, an optional photo line, the tie points,
// the markers and an optional end line. The three formats share this path and differ only in the
// branches on `format`. Null input and unusable sensors throw before the first character goes out.
void TaskExportMatches::writeImageMeasurements(const std::shared_ptr<Frame>& frame,
                                               std::ostream& out,
                                               const ProgressCallback& progress) const {
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
    if (!cloud) {
        throw null_point_cloud();
    }
    // Tracks with a valid point at a finite place; empty when the cloud lacks either table.
    std::vector<bool> filter;
    const auto tracks = cloud->tracks();
    const auto points = cloud->points();
    if (tracks && points) {
        // Each track starts as rejected, and only a point found below admits it, so measurements
        // of tracks without a 3D point are left out.
        filter.assign(tracks->elements.size(), false);
        for (const PointCloud::Point& p : points->elements) {
            // A fourth coordinate of 0 means a point at infinity. The range test guards the index
            // against a track id beyond the track table.
            if (p.valid() && p.coord[3] != 0 && p.track_id < filter.size()) {
                filter[p.track_id] = true;
            }
        }
    }
    const std::vector<std::shared_ptr<Camera>> cameras = frame->cameras();
    const std::vector<std::shared_ptr<Marker>> markers = frame->markers();
    // Every sensor is checked before a line is written: a file of zeros is worse than none.
    std::vector<PlaneGeometry> geometry;
    for (const std::shared_ptr<Camera>& camera : cameras) {
        const std::shared_ptr<Sensor> sensor = camera->base()->sensor();
        if (!sensor) {
            throw std::runtime_error("Null sensor");
        }
        // One entry per camera in the same order, so the loop below can index `geometry` and
        // `cameras` with the same `i`. Cameras sharing a sensor simply repeat its entry.
        geometry.push_back(planeGeometry(*sensor));
    }
    const int digits = precision;
    std::shared_ptr<Sensor> previous;
    const double n = static_cast<double>(cameras.size());
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        // With no cameras the loop does not run, so the division by `n` does not meet zero.
        progress.setProgress(static_cast<double>(i) * 100 / n);
        const Camera& camera = *cameras[i];
        const std::shared_ptr<Sensor> sensor = camera.base()->sensor();
        const PlaneGeometry& g = geometry[i];
        const std::string photo = cameraId(camera.base()->label(), camera.key);
        // BINGO and PATB open a block per photo. ORIMA has no such line, because its measurement
        // lines each repeat the photo id.
        if (format == Bingo) {
            out << "    " << padded(photo, 15);
            // The sensor is named only where it changes from the camera before. For sensors A, A,
            // B, A it appears on the first, third and fourth photo; `previous` starts null, so the
            // first photo always has it.
            if (sensor != previous) {
                out << "    " << padded(sensorId(sensor->label(), sensor->key), 15);
            }
            out << '\n';
        } else if (format == Patb) {
            out << "    " << padded(photo, 15) << "    " << fixedText(g.focal, digits)
                << "        0\n";
        }
        previous = sensor;
        // Turns pixels counted from the top left corner into millimetres from the image centre,
        // with y pointing up. For a 6000 x 4000 image with 0.004 mm pixels, pixel (4000, 500)
        // gives x = (4000 - 3000) * 0.004 = 4 and y = (2000 - 500) * 0.004 = 6. No distortion is
        // removed here. The lambda holds references to this iteration's photo and geometry, so it
        // must not outlive it.
        auto measurement = [&](const std::string& id, double x, double y) {
            const std::string xs = padded(fixedText((x - g.width / 2) * g.pixelWidth, digits), 15);
            const std::string ys =
                padded(fixedText((g.height / 2 - y) * g.pixelHeight, digits), 15);
            if (format == Bingo) {
                out << padded(id, 15) << ' ' << xs << ' ' << ys << '\n';
            } else if (format == Orima) {
                out << padded(photo, 15) << ' ' << padded(id, 15) << ' ' << xs << ' ' << ys
                    << "   0   M\n";
            } else if (format == Patb) {
                out << padded(id, 15) << ' ' << xs << ' ' << ys << "       0\n";
            }
        };
        if (exportPoints) {
            if (const auto projections = cloud->projections(camera.key, 0, false)) {
                for (const PointCloud::Projection& p : projections->elements) {
                    // An empty filter lets all tracks through, and so does a track id past its
                    // end. Only a track known to have no usable point is skipped.
                    if (!filter.empty() && p.track_id < filter.size() && !filter[p.track_id]) {
                        continue;
                    }
                    const std::uint32_t number =
                        format == Bingo ? p.track_id + kBingoPointOffset : p.track_id;
                    measurement(std::to_string(number), p.coord[0], p.coord[1]);
                }
            }
        }
        if (exportMarkers) {
            for (const std::shared_ptr<Marker>& marker : markers) {
                // Markers not measured in this photo must be passed over before their projection
                // is asked for.
                if (!marker->hasProjection(camera, 0)) {
                    continue;
                }
                const MarkerProjection m = marker->projection(camera, 0);
                measurement(markerId(marker->base()->label(), marker->base()->key), m.coord.x,
                            m.coord.y);
            }
        }
        // Closes the photo's block, also when it holds no measurement. It has to match the
        // branches that opened a block above.
        if (format == Bingo || format == Patb) {
            out << "        -99\n";
        }
    }
}

// Writes the camera constants, then the GPS/IMU section and the control points if they are
// switched on. The sensor checks come before any output. `hasRotation` needs the same value as in
// writeGpsImu: here it announces the angles, there it adds their columns.
void TaskExportMatches::writeGeoin(const std::shared_ptr<Frame>& frame, std::ostream& out,
                                   const Matrix4x4& exportFrame, bool hasRotation) const {
    // A null frame and a frame without a chunk end in the same exception.
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!chunk) {
        throw null_chunk();
    }
    // Gathers the sensors this frame's cameras use, so that one shared by many cameras is written
    // once and unused ones are left out.
    KeySet sensorKeys;
    for (const std::shared_ptr<Camera>& camera : frame->cameras()) {
        const std::shared_ptr<Sensor> sensor = camera->base()->sensor();
        if (!sensor) {
            throw std::runtime_error("Null sensor");
        }
        sensorKeys.insert(sensor->key);
    }
    const std::vector<std::shared_ptr<Sensor>> sensors =
        chunk->frameBase()->sensorsByKeys(sensorKeys);
    // The distortion tables divide by the pixel height and focal length: checked first.
    for (const std::shared_ptr<Sensor>& sensor : sensors) {
        const Calibration c = sensor->calibration(0);
        if (!c.hasDistortion) {
            continue;
        }
        (void)planeGeometry(*sensor);  // called for its check of the pixel size
        // The negated form rejects NaN as well as zero and negative values. Sensors without
        // distortion skip this test, since no table is computed for them.
        if (!(c.f > 0)) {
            throw std::runtime_error("Sensor " + sensor->label() + " has no focal length");
        }
    }
    const Accuracies accuracies = chunk->frameBase()->accuracies();
    const int digits = precision;
    auto num = [&](double v, std::size_t w) { return padded(fixedText(v, digits), w); };

    out << "\n*              !!!  Do not use the tabulator for data files  !!!\n\n"
        << kBingoRule << "\n*\n*   Camera parameters:\n*   ------------------\n*\n"
        << "C   Camera constant and principal point\n"
        << "C   <K><__Camera_Name_><___C'___><___XH'__><___YH'__><__S_C'_><_S_XH'_><_S_YH'_>\n";
    for (const std::shared_ptr<Sensor>& sensor : sensors) {
        const std::string id = sensorId(sensor->label(), sensor->key);
        out << "CAPA   " << padded(id, 16) << num(sensor->focalLength(0), 10) << '\n';
        const Calibration c = sensor->calibration(0);
        if (!c.hasDistortion) {
            continue;
        }
        const PlaneGeometry g = planeGeometry(*sensor);
        // The sensor diagonal in millimetres, which sets both the spacing and the end of the
        // radius table.
        const double diag = std::hypot(g.width * g.pixelWidth, g.height * g.pixelHeight);
        const double a = diag / 20;
        // The largest value of the form 1, 2 or 5 times a power of ten that does not exceed a
        // twentieth of the diagonal. For 36 x 24 mm the diagonal is 43.27 and `a` is 2.16; the
        // candidates are 1, 2 and 0.5, so the step is 2 and the table has 21 entries, from 2 to
        // 42.
        const double step = std::max({std::pow(10.0, std::floor(std::log10(a))),
                                      2 * std::pow(10.0, std::floor(std::log10(a / 2))),
                                      5 * std::pow(10.0, std::floor(std::log10(a / 5)))});
        out << "RADI   " << padded(id, 16) << num(step, 10);
        // The calibration's focal length is in pixels. The radii are in millimetres, so it is
        // converted before the two are divided.
        const double focalMm = c.f * g.pixelHeight;
        for (int k = 1; static_cast<double>(k) * step < diag; ++k) {
            const double r = static_cast<double>(k) * step;
            const double x2 = (r / focalMm) * (r / focalMm);
            const double factor =
                1 + c.k1 * x2 + c.k2 * x2 * x2 + c.k3 * x2 * x2 * x2 + c.k4 * x2 * x2 * x2 * x2;
            // The change of radius in micrometres, undistorted minus distorted. With r = 10, a
            // focal length of 50 and only k1 = 0.01, x2 is 0.04 and the factor 1.0004, which gives
            // -4.0. A positive k1 thus yields negative entries.
            out << ' ' << fixedText(1000 * (r - r * factor), 1);
        }
        out << '\n';
    }
    out << "C\n" << kBingoRule << '\n';
    if (bingoExportGps) {
        // This section only names the GPS/IMU file by `bingoPathGps`; writeGpsImu produces its
        // contents. The x accuracy of the cameras serves for both X and Y, and the two angle
        // deviations are fixed at 2.0.
        out << "*\n*   GPS and IMU data:\n*   -----------------\n*\n"
            << "C   INS data file with projection center coordinates and orientation angles\n"
            << "C    (Key) (_File_name_) [+e] [+9] [+o] [-t] [S_X/Y S_Z S_phi/omega S_kappa]\n"
            << "FILE " << (hasRotation ? "IMU " : "GPS ") << bingoPathGps << " +9 -t "
            << fixedText(accuracies.cameras.x, digits) << ' '
            << fixedText(accuracies.cameras.z, digits) << " 2.0 2.0\n\n"
            << "C   Emp. standard dev. for vector e' and/or IMU calibration angles\n"
            << "C                   <__s_ex__><__s_ey__><__s_ez__><_S_d_phi><_S_d_ome><_S_d_kap>\n"
            << "ECES                                                     0.1       0.1       "
               "0.1\n\n"
            << "C   Ecc. vector e' (from projection centre to antenna) / IMU calibration angles\n"
            << "C   <__Camera_Name_><___ex___><___ey___><___ez___><__d_phi_><_d_omega><_d_kappa>\n";
        for (const std::shared_ptr<Sensor>& sensor : sensors) {
            const Matrix4x4 t = sensor->antenna().transform();
            // The offset is the translation column divided by the fourth component. Y and z change
            // sign, the same axis flip that flipYZ applies to the angles below, so offset and
            // angles must be changed together.
            out << "ECCA " << padded(sensorId(sensor->label(), sensor->key), 15)
                << num(t(0, 3) / t(3, 3), 10) << num(-t(1, 3) / t(3, 3), 10)
                << num(-t(2, 3) / t(3, 3), 10);
            if (hasRotation) {
                const vector3<double> pok = mat2pok(normalizedColumns(flipYZ() * upperLeft(t)));
                out << num(pok.x, 10) << num(pok.y, 10) << num(pok.z, 10);
            }
            out << '\n';
        }
        out << "*\n" << kBingoRule << '\n';
    }
    if (exportMarkers) {
        const CoordinateSystem crs = chunk->frameBase()->crs();
        out << "*\n*   Point coordinates:\n*   ------------------\n*\n"
            << "C   Emp. standard deviations for control points  (default values)\n"
            << "C                   <_____S_X____><_____S_Y____><____S_Z__>\n"
            << "COES                " << num(accuracies.markers.x, 14)
            << num(accuracies.markers.y, 14) << num(accuracies.markers.z, 11) << '\n'
            << "C\nC   Control points (with standard deviations)\n"
            << "C   <___Point_Name_><______X_____><______Y_____><_____Z___><_S_X_><_S_Y_><_S_Z_>\n";
        for (const std::shared_ptr<Marker>& marker : frame->markers()) {
            const MarkerReference ref = marker->base()->reference();
            if (!ref.hasLocation) {
                continue;
            }
            // The reference location is in the chunk's coordinate system, so it goes to geocentric
            // first, which is what the export frame expects.
            const vector3<double> p = inExportFrame(exportFrame, crs.unproject(ref.location));
            // The three deviation columns of the heading stay empty, leaving the default values of
            // the COES line in force.
            out << "CONT" << padded(markerId(marker->base()->label(), marker->base()->key), 16)
                << num(p.x, 14) << num(p.y, 14) << num(p.z, 11) << '\n';
        }
        out << '\n' << kBingoRule << '\n';
    }
    out << '\n';
}

// Writes one line for each camera with a full reference position, using the reference values and
// not the estimated ones. Positions have three decimals and angles four, independent of
// `precision`.
void TaskExportMatches::writeGpsImu(const std::shared_ptr<Frame>& frame, std::ostream& out,
                                    const Matrix4x4& exportFrame, bool hasRotation) const {
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    const CoordinateSystem crs = chunk->frameBase()->crs();
    out << (hasRotation ? "#         Photo      Easting     Northing       Height       phi     "
                          "omega     kappa\n\n"
                        : "#         Photo      Easting     Northing       Height\n\n");
    // The same for each camera, so it is computed once. Scale is removed because only the
    // direction of the axes matters for the angles.
    const Matrix3x3 q3 = normalizedColumns(upperLeft(exportFrame));
    for (const std::shared_ptr<Camera>& camera : frame->cameras()) {
        const CameraReference ref = camera->base()->reference();
        // A GPS observation has its height; a position without one is none.
        if (!ref.hasLocation || !ref.hasAltitude) {
            continue;
        }
        // The angle columns are there for all lines or for none, so a camera without a reference
        // rotation gets the angles that follow from the identity.
        const Matrix3x3 rref = ref.hasRotation ? ypr2mat(ref.rotation) : Matrix3x3::identity();
        const vector3<double> g = crs.unproject(ref.location);
        const vector3<double> p = inExportFrame(exportFrame, g);
        out << padded(cameraId(camera->base()->label(), camera->key), 15) << ' '
            << padded(fixedText(p.x, 3), 12) << ' ' << padded(fixedText(p.y, 3), 12) << ' '
            << padded(fixedText(p.z, 3), 12);
        if (hasRotation) {
            // The local axes depend on the place, so the frame is taken at each camera's own
            // position. Without the normalization the transpose in the next line would not be its
            // inverse.
            const Matrix3x3 l3 = normalizedColumns(upperLeft(crs.localframe(g)));
            // Read from right to left: flip the camera's y and z axes, turn into the local frame
            // by the reference rotation, go from there to geocentric, then into the export frame.
            const Matrix3x3 m = q3 * transposed(l3) * rref * flipYZ();
            // The transpose turns the camera-to-export rotation into export-to-camera, the
            // direction passed to mat2pok here.
            const vector3<double> pok = mat2pok(transposed(m));
            out << ' ' << padded(fixedText(pok.x, 4), 9) << ' ' << padded(fixedText(pok.y, 4), 9)
                << ' ' << padded(fixedText(pok.z, 4), 9);
        }
        out << '\n';
    }
}

}  // namespace orb
