// The reference export as delimited text: references, accuracies, estimates, errors and totals.
#include <cmath>
#include <ostream>
#include <sstream>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "formats/cameras/reference_csv.h"
#include "foundation/angles.h"
#include "foundation/file_utils.h"
#include "foundation/staged_file.h"

namespace orb {

namespace {

// The upper-left 3x3 block with every column scaled to unit length (a zero column stays).
Matrix3x3 unitColumns(const Matrix4x4& m) {
    // The length is taken over the three upper rows only, so any scale in the matrix drops out and
    // the axis directions remain. The test for a positive length avoids dividing zero by zero,
    // which would spread NaN into the angles and errors computed from the result.
    Matrix3x3 r;
    for (int c = 0; c < 3; ++c) {
        const double length = std::sqrt(m(0, c) * m(0, c) + m(1, c) * m(1, c) + m(2, c) * m(2, c));
        for (int i = 0; i < 3; ++i) {
            r(i, c) = length > 0 ? m(i, c) / length : 0.0;
        }
    }
    return r;
}

// Takes a point through a 4x4 matrix as (x, y, z, 1) and divides by the resulting fourth
// coordinate. A fourth coordinate of exactly 0 is replaced by 1, so the sums are then returned
// undivided instead of as infinities.
vector3<double> carry(const Matrix4x4& m, const vector3<double>& p) {
    double out[4];
    for (int i = 0; i < 4; ++i) {
        out[i] = m(i, 0) * p.x + m(i, 1) * p.y + m(i, 2) * p.z + m(i, 3);
    }
    const double w = out[3] != 0 ? out[3] : 1.0;
    return {out[0] / w, out[1] / w, out[2] / w};
}

double length(const vector3<double>& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// Brings a difference of two angles back to the short way round: an estimate of 359 against a
// reference of 1 gives 358, which becomes -2. Only one turn is added or removed, so the input must
// lie within -540 to 540 for the result to fall in -180 to 180. Both 180 and -180 are kept as they
// are.
double wrapDegrees(double a) {
    if (a > 180) {
        a -= 360;
    }
    if (a < -180) {
        a += 360;
    }
    return a;
}

// A label as one field: quoted when it holds the separator, a quote or a line end.
std::string labelField(const std::string& label, const std::string& separator) {
    if (label.find(separator) == std::string::npos &&
        label.find_first_of("\"\r\n") == std::string::npos) {
        return label;
    }
    // A quote inside the label is written twice, so a"b becomes "a""b" and a reader can tell it
    // from the closing quote.
    std::string quoted = "\"";
    for (const char c : label) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

// What one row holds: reference, estimate and error of an item.
struct Row {
    // The flags decide whether a value is written or its field is left empty, so a vector must not
    // be read while its flag is false. A disabled row is still written with its errors, but stays
    // out of the totals.
    std::string label;
    bool hasLocation = false, hasRotation = false, hasAccuracy = false, enabled = true;
    bool hasAltitude = true;  // a camera position without one writes its z field empty
    vector3<double> location, rotation, accuracy;
    bool hasEstimate = false, hasEstimatedRotation = false;
    vector3<double> estimate, estimatedRotation;
    bool hasError = false, hasRotationError = false;
    vector3<double> error, rotationError;
};

// Writes one line at a time: first() puts the leading text without a separator, and each field
// after it brings its own separator in front. An absent value therefore still takes up its column,
// which keeps the rows aligned with the header. The options and the stream are held by reference
// and must outlive the writer.
class CsvWriter {
  public:
    CsvWriter(const ReferenceExportOptions& options, std::ostringstream& out)
        : options_(options), out_(out) {}
    void first(const std::string& text) { out_ << text; }
    void field() { out_ << options_.separator; }
    // The number format is not chosen here: locale, fixed notation and precision are those set on
    // the stream in referenceText.
    void field(double value) { out_ << options_.separator << value; }
    void field(const std::string& text) { out_ << options_.separator << text; }
    void triple(bool present, const vector3<double>& v) {
        for (int i = 0; i < 3; ++i) {
            present ? field(v[i]) : field();
        }
    }
    // A reference location; a position without an altitude leaves its z field empty, which the
    // import reads back as one.
    void location(bool present, bool hasAltitude, const vector3<double>& v) {
        present ? field(v.x) : field();
        present ? field(v.y) : field();
        present&& hasAltitude ? field(v.z) : field();
    }
    void endLine() { out_ << '\n'; }

  private:
    const ReferenceExportOptions& options_;
    std::ostringstream& out_;
};

// Accuracy columns: 1 (x), 2 (x, z) or 3 (x, y, z), from the default and every item's.
int accuracyColumns(const vector3<double>& defaults, const std::vector<Row>& rows) {
    // The columns are folded only if no value is lost, so one differing row widens the table for
    // all rows. With defaults (10, 10, 10), a row of (2, 2, 3) keeps x equal to y but breaks y
    // equal to z, giving 2 columns; a row of (2, 3, 3) breaks x equal to y, giving 3, even though
    // y equals z. The comparison is exact, and the defaults take part even when every row has its
    // own accuracy.
    bool xy = defaults.x == defaults.y;
    bool yz = defaults.y == defaults.z;
    for (const Row& row : rows) {
        if (row.hasAccuracy) {
            xy = xy && row.accuracy.x == row.accuracy.y;
            yz = yz && row.accuracy.y == row.accuracy.z;
        }
    }
    return xy && yz ? 1 : xy ? 2 : 3;
}

// Writes exactly the number of fields that accuracyColumns chose for the header, empty ones if the
// row has no accuracy. Dropping y, or y and z, loses nothing because that count was derived from
// these same rows.
void writeAccuracy(CsvWriter& csv, int columns, const Row& row) {
    const vector3<double>& a = row.accuracy;
    if (!row.hasAccuracy) {
        for (int i = 0; i < columns; ++i) {
            csv.field();
        }
    } else if (columns == 1) {
        csv.field(a.x);
    } else if (columns == 2) {
        csv.field(a.x);
        csv.field(a.z);
    } else {
        csv.triple(true, a);
    }
}

// Estimate and errors of a point item from its world position.
void estimatePoint(const CoordinateSystem& crs, const vector3<double>& world, Row& row,
                   Matrix3x3& local) {
    // The reference fields of the row must be filled in before this call, since the error is
    // computed from them. The estimate is stored in the coordinates of the reference system, while
    // the error is measured between world positions.
    row.estimate = crs.project(world);
    row.hasEstimate = true;
    // Handed back to the caller as well, because cameraRows needs the same local axes to express
    // the camera's rotation. It is set even when the row has no reference.
    local = unitColumns(crs.localframe(world));
    // A position without an altitude is no 3D reference: it has no error to measure.
    if (row.hasLocation && row.hasAltitude) {
        // The sign is estimate minus reference: an estimate at height 30 against a reference at 29
        // gives +1 in a local system. Turning the world difference into the local axes makes the
        // three parts comparable with the X, Y and Z columns.
        const vector3<double> reference = crs.unproject(row.location);
        row.error = local * vector3<double>{world.x - reference.x, world.y - reference.y,
                                            world.z - reference.z};
        row.hasError = true;
    }
}

// Builds one row per camera of the frame, in the frame's order. The reference is copied for every
// camera; estimate and errors are added only if the chunk transform is complete and the camera has
// a transform, so an unaligned camera keeps its row with those fields empty.
std::vector<Row> cameraRows(const Chunk& chunk, const Frame& frame) {
    const FrameBase& base = *chunk.frameBase();
    const ChunkTransform transform = base.transform();
    const CoordinateSystem crs = base.crs();
    std::vector<Row> rows;
    for (const auto& frameCamera : frame.cameras()) {
        const CameraBase& camera = *frameCamera->base();
        Row row;
        // The label comes from the file name of the first photo, not from the camera's own label.
        // Without a photo the label is empty, and no estimated rotation is given further down.
        const auto photo = frameCamera->photo(0);
        row.label = photo ? fileName(photo->path()) : std::string();
        const CameraReference r = camera.reference();
        row.hasLocation = r.hasLocation;
        row.hasAltitude = r.hasAltitude;
        row.location = r.location;
        row.hasRotation = r.hasRotation;
        row.rotation = r.rotation;
        row.hasAccuracy = r.hasAccuracy;
        row.accuracy = r.accuracy;
        row.enabled = r.enabled;
        if (transform.isComplete() && camera.hasTransform(0)) {
            Matrix4x4 m = transform.matrix() * camera.storedTransform();
            // The chunk's scale has to leave the rotation part before the antenna transform is
            // applied. Otherwise an antenna offset would be multiplied by it: with a chunk scale
            // of 2, an offset of 0.1 would move the position by 0.2. The translation keeps the
            // scale, as it is already a world position.
            const Matrix3x3 unit = unitColumns(m);
            const double w = m(3, 3) != 0 ? m(3, 3) : 1.0;
            for (int i = 0; i < 3; ++i) {
                for (int c = 0; c < 3; ++c) {
                    m(i, c) = unit(i, c);
                }
                m(i, 3) /= w;
            }
            m(3, 3) = 1;
            Matrix4x4 antenna = Matrix4x4::identity();
            if (const auto sensor = camera.sensor()) {
                antenna = sensor->antenna().transform();
            } else {
                // Without a sensor there is no antenna to ask, so only the y and z axes are
                // flipped. This turns the camera's axes, which look along +z, into the reference
                // frame's, which look along -z, and leaves the position where it is.
                antenna(1, 1) = -1;
                antenna(2, 2) = -1;
            }
            const Matrix4x4 pose = m * antenna;
            const double pw = pose(3, 3) != 0 ? pose(3, 3) : 1.0;
            const vector3<double> world{pose(0, 3) / pw, pose(1, 3) / pw, pose(2, 3) / pw};
            Matrix3x3 local;
            estimatePoint(crs, world, row, local);
            if (photo) {
                // The pose is expressed in the local axes at the camera's position before yaw,
                // pitch and roll are read from it, so the angles refer to those axes and not to
                // the world axes.
                row.estimatedRotation = mat2ypr(local * unitColumns(pose));
                row.hasEstimatedRotation = true;
                // Rotation errors also depend on a location error: a camera whose reference has no
                // location, or no altitude, gets none even if it has a reference rotation.
                if (row.hasError && r.hasRotation) {
                    for (int i = 0; i < 3; ++i) {
                        row.rotationError[i] =
                            wrapDegrees(row.estimatedRotation[i] - row.rotation[i]);
                    }
                    row.hasRotationError = true;
                }
            }
        }
        rows.push_back(row);
    }
    return rows;
}

// Mirrors cameraRows without rotations. The altitude flag keeps its default of true, so a marker
// with a location always has its z written and its error measured.
std::vector<Row> markerRows(const Chunk& chunk, const Frame& frame) {
    const FrameBase& base = *chunk.frameBase();
    const ChunkTransform transform = base.transform();
    const CoordinateSystem crs = base.crs();
    std::vector<Row> rows;
    for (const auto& frameMarker : frame.markers()) {
        const MarkerBase& marker = *frameMarker->base();
        Row row;
        row.label = marker.label();
        const MarkerReference r = marker.reference();
        row.hasLocation = r.hasLocation;
        row.location = r.location;
        row.hasAccuracy = r.hasAccuracy;
        row.accuracy = r.accuracy;
        row.enabled = r.enabled;
        if (transform.isComplete() && frameMarker->hasPosition()) {
            // The position is homogeneous and in chunk coordinates, so it is divided by its fourth
            // coordinate first and then carried into the world by the chunk transform.
            const vector4<double> p = frameMarker->position();
            const double w = p.w != 0 ? p.w : 1.0;
            const vector3<double> world = carry(transform.matrix(), {p.x / w, p.y / w, p.z / w});
            Matrix3x3 local;
            estimatePoint(crs, world, row, local);
        }
        rows.push_back(row);
    }
    return rows;
}

void writePointItems(CsvWriter& csv, const ReferenceExportOptions& options,
                     const std::vector<Row>& rows, bool cameras, const vector3<double>& defaults) {
    // Markers have no angles, so the rotation option is ignored for them. This flag and the
    // accuracy count steer the header, the rows and the totals alike; a column added to one of the
    // three has to be added to the others in the same order.
    const bool rotation = cameras && options.exportRotation;
    const int accuracy = options.exportAccuracy ? accuracyColumns(defaults, rows) : 0;
    csv.first("#Label");
    for (const char* name : {"X/East", "Y/North", "Z/Altitude"}) {
        csv.field(std::string(name));
    }
    if (rotation) {
        for (const char* name : {"Yaw", "Pitch", "Roll"}) {
            csv.field(std::string(name));
        }
    }
    if (accuracy == 1) {
        csv.field(std::string("Accuracy_(m)"));
    } else if (accuracy == 2) {
        csv.field(std::string("Accuracy_X/Y_(m)"));
        csv.field(std::string("Accuracy_Z_(m)"));
    } else if (accuracy == 3) {
        for (const char* name : {"Accuracy_X_(m)", "Accuracy_Y_(m)", "Accuracy_Z_(m)"}) {
            csv.field(std::string(name));
        }
    }
    if (options.exportErrors) {
        for (const char* name : {"Error_(m)", "X_error", "Y_error", "Z_error"}) {
            csv.field(std::string(name));
        }
        if (rotation) {
            for (const char* name : {"Error_(deg)", "Yaw_error", "Pitch_error", "Roll_error"}) {
                csv.field(std::string(name));
            }
        }
    }
    if (options.exportEstimated) {
        for (const char* name : {"X_est", "Y_est", "Z_est"}) {
            csv.field(std::string(name));
        }
        if (rotation) {
            for (const char* name : {"Yaw_est", "Pitch_est", "Roll_est"}) {
                csv.field(std::string(name));
            }
        }
    }
    csv.endLine();

    vector3<double> sum, rotationSum;
    int n = 0;
    int m = 0;
    for (const Row& row : rows) {
        csv.first(labelField(row.label, options.separator));
        csv.location(row.hasLocation, row.hasAltitude, row.location);
        if (rotation) {
            csv.triple(row.hasRotation, row.rotation);
        }
        if (accuracy > 0) {
            writeAccuracy(csv, accuracy, row);
        }
        if (options.exportErrors) {
            row.hasError ? csv.field(length(row.error)) : csv.field();
            csv.triple(row.hasError, row.error);
            if (rotation) {
                row.hasRotationError ? csv.field(length(row.rotationError)) : csv.field();
                csv.triple(row.hasRotationError, row.rotationError);
            }
        }
        if (options.exportEstimated) {
            csv.triple(row.hasEstimate, row.estimate);
            if (rotation) {
                csv.triple(row.hasEstimatedRotation, row.estimatedRotation);
            }
        }
        csv.endLine();
        // Disabled rows are skipped here although their errors were written above. Rotation errors
        // have a count of their own, since a row can have a location error without a rotation
        // error.
        if (row.hasError && row.enabled) {
            for (int i = 0; i < 3; ++i) {
                sum[i] += row.error[i] * row.error[i];
            }
            ++n;
            if (row.hasRotationError) {
                for (int i = 0; i < 3; ++i) {
                    rotationSum[i] += row.rotationError[i] * row.rotationError[i];
                }
                ++m;
            }
        }
    }
    if (!options.exportErrors) {
        return;
    }
    csv.first("# Total error");
    // Skips the columns between the label and the first error: three for the location, three more
    // with rotation, and the accuracy columns. With rotation and one accuracy column that is 7
    // empty fields, which puts the total in the ninth column, under Error_(m).
    for (int i = 0; i < 3 + (rotation ? 3 : 0) + accuracy; ++i) {
        csv.field();
    }
    // Writes the root mean square for each axis, preceded by the length of those three values.
    // Errors of 1 and 7 on one axis give sqrt(50 / 2) = 5. With nothing counted, four empty fields
    // keep the columns in place and avoid a division by zero.
    auto total = [&](const vector3<double>& squares, int count) {
        if (count == 0) {
            for (int i = 0; i < 4; ++i) {
                csv.field();
            }
            return;
        }
        const vector3<double> axes{std::sqrt(squares.x / count), std::sqrt(squares.y / count),
                                   std::sqrt(squares.z / count)};
        csv.field(length(axes));
        csv.triple(true, axes);
    };
    total(sum, n);
    if (rotation) {
        total(rotationSum, m);
    }
}

// Estimates each bar as the world distance between its two end points, and writes rows and totals
// in a single pass. Unlike the point items, the accuracy is always one column.
void writeScalebarItems(CsvWriter& csv, const ReferenceExportOptions& options, const Chunk& chunk,
                        const Frame& frame) {
    const ChunkTransform transform = chunk.frameBase()->transform();
    csv.first("# Label");
    csv.field(std::string("Distance_(m)"));
    if (options.exportAccuracy) {
        csv.field(std::string("Accuracy_(m)"));
    }
    if (options.exportErrors) {
        csv.field(std::string("Error_(m)"));
    }
    if (options.exportEstimated) {
        csv.field(std::string("Distance_est"));
    }
    csv.endLine();
    auto endPoint = [](const std::shared_ptr<Marker>& marker, const std::shared_ptr<Camera>& camera,
                       vector3<double>& point) {
        // A marker with a position takes precedence; otherwise the camera's centre is used. Both
        // are chunk coordinates, so the caller still has to apply the chunk transform. On false
        // the point is left untouched and must not be used.
        if (marker && marker->hasPosition()) {
            const vector4<double> p = marker->position();
            const double w = p.w != 0 ? p.w : 1.0;
            point = {p.x / w, p.y / w, p.z / w};
            return true;
        }
        if (camera && camera->base()->hasTransform(0)) {
            point = camera->base()->center(0);
            return true;
        }
        return false;
    };
    double squares = 0;
    int count = 0;
    for (const auto& scalebar : frame.scalebars()) {
        const ScalebarReference r = scalebar->base()->reference();
        csv.first(labelField(scalebar->base()->label(), options.separator));
        r.hasDistance ? csv.field(r.distance) : csv.field();
        if (options.exportAccuracy) {
            r.hasAccuracy ? csv.field(r.accuracy) : csv.field();
        }
        vector3<double> a, b;
        // A length depends on the chunk's scale, so without one no bar is estimated. Both ends
        // must be found; if the first fails, the second is not looked up.
        const bool estimated = transform.hasScale &&
                               endPoint(scalebar->point0Marker(), scalebar->point0Camera(), a) &&
                               endPoint(scalebar->point1Marker(), scalebar->point1Camera(), b);
        double distance = 0;
        if (estimated) {
            const vector3<double> pa = carry(transform.matrix(), a);
            const vector3<double> pb = carry(transform.matrix(), b);
            distance = length({pa.x - pb.x, pa.y - pb.y, pa.z - pb.z});
        }
        if (options.exportErrors) {
            // An error needs both an estimated and a reference distance. It is signed, positive
            // when the estimate is longer than the reference, and enters the total as a square.
            if (estimated && r.hasDistance) {
                const double error = distance - r.distance;
                csv.field(error);
                squares += error * error;
                ++count;
            } else {
                csv.field();
            }
        }
        if (options.exportEstimated) {
            estimated ? csv.field(distance) : csv.field();
        }
        csv.endLine();
    }
    if (options.exportErrors) {
        csv.first("# Total error");
        csv.field();
        if (options.exportAccuracy) {
            csv.field();
        }
        count > 0 ? csv.field(std::sqrt(squares / count)) : csv.field();
    }
}

// The whole text; empty when the chunk has no current frame.
bool referenceText(const ReferenceExportOptions& options, const Chunk& chunk, std::string& text) {
    if (options.precision < 0 || options.precision > 17) {
        return false;
    }
    const auto frame = chunk.currentFrame();
    if (!frame) {
        return false;
    }
    std::ostringstream out;
    // Numbers must not follow the program's global locale: a decimal comma or digit grouping could
    // clash with the separator and would make the files differ between machines.
    out.imbue(std::locale::classic());
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(options.precision);
    const CoordinateSystem crs = chunk.frameBase()->crs();
    if (crs.isValid() && !crs.wkt().empty()) {
        out << "# CoordinateSystem: " << crs.wkt() << '\n';
    }
    CsvWriter csv(options, out);
    const Accuracies accuracies = chunk.frameBase()->accuracies();
    switch (options.items) {
        case ReferenceItems::Cameras:
            writePointItems(csv, options, cameraRows(chunk, *frame), true, accuracies.cameras);
            break;
        case ReferenceItems::Markers:
            writePointItems(csv, options, markerRows(chunk, *frame), false, accuracies.markers);
            break;
        case ReferenceItems::Scalebars:
            writeScalebarItems(csv, options, chunk, *frame);
            break;
    }
    // The text is assigned only here, after all checks have passed, so a refused export leaves the
    // caller's string as it was.
    text = out.str();
    return true;
}

}  // namespace

// The complete text is built before the first byte is written, so a refused export puts nothing
// into the stream. The null test comes before the chunk is dereferenced and relies on the order of
// the conditions.
bool exportReferenceCsv(const ReferenceExportOptions& options, std::ostream& out,
                        const Chunk* chunk) {
    std::string text;
    if (!out || chunk == nullptr || !referenceText(options, *chunk, text)) {
        return false;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Buffered bytes can still fail on their way out. Flushing before the stream state is read
    // lets such a failure reach the return value.
    out.flush();
    return static_cast<bool>(out);
}

// The file is not touched until the text is ready, so an existing file survives an export refused
// for its options, a null chunk or a missing frame.
bool exportReferenceCsv(const ReferenceExportOptions& options, const std::string& path,
                        const Chunk* chunk) {
    std::string text;
    if (chunk == nullptr || !referenceText(options, *chunk, text)) {
        return false;
    }
    return replaceFileWithBytes(path, text);
}

}  // namespace orb
