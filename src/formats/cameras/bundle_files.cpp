// The Bundler and BAL files.
#include "formats/cameras/bundle_files.h"

#include <array>
#include <charconv>
#include <cmath>
#include <istream>
#include <limits>
#include <locale>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "crs/coordinate_transform.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "formats/cameras/internal/camera_xml_names.h"
#include "foundation/exceptions.h"
#include "numeric/rotation.h"

namespace orb {

namespace {

// Scientific notation with ten digits after the point, or more when the value needs them to read
// back exactly.
std::string scientific(double value) {
    // A sign, one digit, the point, up to sixteen digits and an exponent of at most five
    // characters make 24, so 64 cannot run out and `end.ec` needs no test.
    char text[64];
    // Raises the precision until the text parses back to the same double: 0.5 stops at ten digits
    // as 5.0000000000e-01, while 1/3 goes on to fifteen, 3.333333333333333e-01.
    for (int precision = 10;; ++precision) {
        const auto end = std::to_chars(text, text + sizeof text, value,
                                       std::chars_format::scientific, precision);
        double back = 0;
        const auto parsed = std::from_chars(text, end.ptr, back);
        // Sixteen digits after the point are seventeen significant ones, enough to identify any
        // double, so the loop ends there. The test for a finite value ends it at once for a NaN,
        // which would never compare equal to what was read back.
        if (precision == 16 || !std::isfinite(value) ||
            (parsed.ec == std::errc() && back == value)) {
            return std::string(text, end.ptr);
        }
    }
}

// Meant for values within float range, as the view positions are: the largest float has 39 digits
// before the point, and with sign, point and four decimals that is 45 characters. A double can
// need over 300 digits, more than this buffer holds.
std::string fixed4(double value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
    return std::string(text, end.ptr);
}

// The camera's pose in the file's frame: R' = D R^T (rows of R^T, the last two negated) and
// t = -R' c, both in output coordinates.
void filePose(const CameraBase& camera, const CoordinateTransform* transform, Matrix3x3& rotation,
              vector3<double>& translation) {
    const Matrix4x4 m = camera.storedTransform();
    Matrix3x3 r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r(i, j) = m(i, j);
        }
    }
    // The last column of the camera's transform is its centre.
    vector3<double> c{m(0, 3), m(1, 3), m(2, 3)};
    if (transform != nullptr) {
        // The rotation is asked for while `c` is still in chunk coordinates. Moving the centre
        // first would ask for the local rotation at a different point.
        r = transform->localRotation(c) * r;
        c = transform->transformPoint(c);
    }
    // Indices are swapped to transpose, and the sign flips the y and z rows. An unrotated camera
    // at (1, 2, 3) gets the rotation diag(1, -1, -1) and, below, the translation (-1, 2, 3).
    for (int i = 0; i < 3; ++i) {
        const double sign = i == 0 ? 1 : -1;
        for (int j = 0; j < 3; ++j) {
            rotation(i, j) = sign * r(j, i);
        }
    }
    const vector3<double> rc = rotation * c;
    translation = {-rc.x, -rc.y, -rc.z};
}

// The chunk transform of a file pose: R_c = R'^T D, c = -R'^T t, carried back from the output
// coordinates of `transform` when one is given.
Matrix4x4 chunkPose(const Matrix3x3& rotation, const vector3<double>& translation,
                    const CoordinateTransform* transform) {
    // Starting from the identity leaves the bottom row at 0 0 0 1; the loop fills just the upper
    // three rows.
    Matrix4x4 m = Matrix4x4::identity();
    vector3<double> c;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Undoes filePose: the transpose stands in for the inverse, which holds for a
            // rotation, and the sign now falls on columns 1 and 2. The rotation diag(1, -1, -1)
            // with translation (-1, 2, 3) gives back an unrotated camera at (1, 2, 3).
            m(i, j) = rotation(j, i) * (j == 0 ? 1 : -1);
        }
        c[i] = -(rotation(0, i) * translation.x + rotation(1, i) * translation.y +
                 rotation(2, i) * translation.z);
        m(i, 3) = c[i];
    }
    return transform != nullptr ? transform->inverseTransformPose(m) : m;
}

// A file point in chunk coordinates.
vector3<double> chunkPoint(const vector3<double>& x, const CoordinateTransform* transform) {
    return transform != nullptr ? transform->inverseTransformPoint(x) : x;
}

// Shared by both readers. The files state no image size, so the caller supplies it from the
// document; fields not set here keep the defaults of Calibration.
Calibration radialCalibration(double f, double k1, double k2, std::uint64_t w, std::uint64_t h) {
    Calibration c;
    c.type = Calibration::frame;
    c.width = w;
    c.height = h;
    c.f = f;
    c.k1 = k1;
    c.k2 = k2;
    return c;
}

// The shared pointers keep the frame, the cloud and its buffers alive while an export holds
// references into their elements, so the struct has to outlive those references.
struct CloudParts {
    std::shared_ptr<PointCloud> cloud;
    std::shared_ptr<PointCloud::Points> points;
    std::shared_ptr<PointCloud::Tracks> tracks;
    std::shared_ptr<Frame> frame;
};

// Walks from chunk to frame to cloud to buffers and throws at the first one missing, so the
// exporters can use the four members without testing them again.
CloudParts cloudOf(const Chunk* chunk) {
    if (chunk == nullptr) {
        throw null_chunk();
    }
    CloudParts parts;
    parts.frame = chunk->currentFrame();
    if (!parts.frame) {
        throw null_frame();
    }
    parts.cloud = parts.frame->pointCloud();
    if (!parts.cloud) {
        throw null_point_cloud();
    }
    parts.points = parts.cloud->points();
    if (!parts.points) {
        throw std::runtime_error("Null points buffer");
    }
    parts.tracks = parts.cloud->tracks();
    if (!parts.tracks) {
        throw std::runtime_error("Null tracks buffer");
    }
    return parts;
}

// Both exporters use this test twice, once to count points and once to write them. The two passes
// have to agree, or the count at the head of the file would not match its records.
bool written(const PointCloud::Point& p) {
    return p.valid() && p.coord[3] != 0;
}

vector3<double> outputPoint(const PointCloud::Point& p, const CoordinateTransform* transform) {
    const vector3<double> x{p.coord[0], p.coord[1], p.coord[2]};
    return transform != nullptr ? transform->transformPoint(x) : x;
}

// Reads numbers in the classic locale from the caller's stream, restoring its locale after.
class NumberReader {
  public:
    // `imbue` returns the locale it replaces, which is what gets kept. In the classic locale the
    // decimal separator is a point and digits are not grouped, whatever the caller's stream was
    // set to.
    explicit NumberReader(std::istream& in) : in_(in), locale_(in.imbue(std::locale::classic())) {}
    // Runs on the early failure returns and on exceptions too, so the caller's stream gets its
    // locale back however the read ends.
    ~NumberReader() { in_.imbue(locale_); }
    NumberReader(const NumberReader&) = delete;
    NumberReader& operator=(const NumberReader&) = delete;

    // A finite number. Fails: false.
    template <class T>
    bool read(T& value) {
        // Extraction skips leading whitespace, line breaks included, so how the numbers are split
        // into lines does not matter. After a failure the stream stays failed and later reads fail
        // as well.
        if (!(in_ >> value)) {
            return false;
        }
        if constexpr (std::is_floating_point_v<T>) {
            return std::isfinite(value);
        }
        return true;
    }
    bool read(Matrix3x3& m) {
        // Relies on the linear index running row by row, since the export writes the rotation one
        // row per line.
        for (int i = 0; i < 9; ++i) {
            if (!read(m[i])) {
                return false;
            }
        }
        return true;
    }
    bool read(vector3<double>& v) { return read(v.x) && read(v.y) && read(v.z); }

  private:
    // Held by reference: the stream has to outlive the reader, whose destructor still uses it.
    std::istream& in_;
    std::locale locale_;
};

// A projection's position relative to the image centre, y upwards, through single precision.
std::pair<float, float> centred(const PointCloud::Projection& p, double w, double h) {
    // In an image of 4000 by 3000 the position (2500, 1000) becomes (500, 500): right of the
    // centre and above it.
    return {static_cast<float>(p.coord[0] - 0.5 * w), static_cast<float>(0.5 * h - p.coord[1])};
}

}  // namespace

// --- Bundler ---

bool exportCamerasBundler(const Chunk* chunk, const CoordinateTransform* transform,
                          std::ostream& out) {
    const CloudParts parts = cloudOf(chunk);
    const auto& points = parts.points->elements;
    // A camera's place in this list is its number in the file. The views further down refer to it
    // by that number.
    const auto cameras = parts.frame->cameras();
    std::uint64_t pointCount = 0;
    // The count stands ahead of the points in the file, so it takes a pass of its own.
    for (const auto& p : points) {
        pointCount += written(p) ? 1 : 0;
    }
    out << "# Bundle file v0.3\n" << cameras.size() << ' ' << pointCount << '\n';
    for (const auto& frameCamera : cameras) {
        const CameraBase& camera = *frameCamera->base();
        if (!camera.hasTransform(0)) {
            // Five lines of zeros fill the place of a block: one for focal length and radial
            // terms, three for rotation, one for translation. Leaving the camera out would shift
            // the number of those after it. The reader finds a zero determinant here and takes no
            // pose from it.
            out << "0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n";
            continue;
        }
        Matrix3x3 r;
        vector3<double> t;
        filePose(camera, transform, r, t);
        const Calibration c = camera.calibration(0);
        out << scientific(c.f) << ' ' << scientific(c.k1) << ' ' << scientific(c.k2) << '\n';
        for (int i = 0; i < 3; ++i) {
            out << scientific(r(i, 0)) << ' ' << scientific(r(i, 1)) << ' ' << scientific(r(i, 2))
                << '\n';
        }
        out << scientific(t.x) << ' ' << scientific(t.y) << ' ' << scientific(t.z) << '\n';
    }
    // Views per track: (camera index, projection index, x, y).
    struct View {
        std::size_t camera;
        std::size_t key;
        float x, y;
    };
    const auto& tracks = parts.tracks->elements;
    // Projections are stored by camera while the file lists views by point, so they are regrouped
    // under their track id. Cameras are visited in order, which leaves a track's views sorted by
    // camera and then by projection index.
    std::vector<std::vector<View>> views(tracks.size());
    for (std::size_t k = 0; k < cameras.size(); ++k) {
        if (!parts.cloud->hasProjectionsOfCamera(*cameras[k], 0)) {
            continue;
        }
        const auto projections = parts.cloud->projectionsOfCamera(*cameras[k], 0);
        if (!projections) {
            continue;
        }
        const double w = static_cast<double>(cameras[k]->base()->width(0));
        const double h = static_cast<double>(cameras[k]->base()->height(0));
        const auto& list = projections->elements;
        for (std::size_t m = 0; m < list.size(); ++m) {
            // The id is used as an index into `views`, so one without a track or past the end of
            // the table has to be passed over.
            if (list[m].track_id == kNoTrack || list[m].track_id >= views.size()) {
                continue;
            }
            const auto [x, y] = centred(list[m], w, h);
            // `m` counts the camera's whole projection list, skipped entries included, so the
            // written key is the position in that list and the keys may have gaps.
            views[list[m].track_id].push_back({k, m, x, y});
        }
    }
    for (const auto& p : points) {
        if (!written(p)) {
            continue;
        }
        const vector3<double> x = outputPoint(p, transform);
        out << scientific(x.x) << ' ' << scientific(x.y) << ' ' << scientific(x.z) << '\n';
        // A point whose track id is outside the table was counted above and must still be written;
        // it gets the colour 0 0 0 and no views.
        const bool known = p.track_id < tracks.size();
        const std::uint8_t* colour = known ? tracks[p.track_id].color : nullptr;
        // The conversion to int matters: a std::uint8_t sent to the stream would come out as a
        // character, not as a number.
        out << (known ? int(colour[0]) : 0) << ' ' << (known ? int(colour[1]) : 0) << ' '
            << (known ? int(colour[2]) : 0) << '\n';
        // One branch is an lvalue and the other a temporary, so the conditional yields a temporary
        // vector, for a known track a copy of its views. Binding it to a const reference keeps it
        // alive to the end of the iteration.
        const auto& list = known ? views[p.track_id] : std::vector<View>();
        out << list.size();
        for (const View& v : list) {
            out << ' ' << v.camera << ' ' << v.key << ' ' << fixed4(v.x) << ' ' << fixed4(v.y);
        }
        out << '\n';
    }
    // Flushed before the state is tested, so that an error showing up only when buffered text is
    // written out still reaches the return value.
    out.flush();
    return static_cast<bool>(out);
}

// Parses in file order: count line, camera blocks, then points with their views. Everything is
// gathered in a local `read` and moved to `out` at the very end, so after a failure `out` is
// empty. Text after the last point is not looked at.
bool readCamerasBundler(const Chunk& chunk, const CoordinateTransform* transform, std::istream& in,
                        BundlerCameras& out, std::string* message) {
    out = BundlerCameras();
    const auto frame = chunk.currentFrame();
    if (!frame) {
        return internal::reportFailure(message, "The chunk has no frame");
    }
    const auto cameras = frame->cameras();

    // The count line: the first that is neither empty nor a comment. Comments are skipped
    // unread, and a count line longer than any real one is refused, so no line is held whole.
    constexpr std::size_t kLongestCountLine = 256;
    std::string line;
    for (;;) {
        // Peeking leaves the character in the stream, so a line that turns out not to be a comment
        // is still whole. A comment is recognised by a '#' in the first column.
        const int first = in.peek();
        if (first == std::char_traits<char>::eof()) {
            return internal::reportFailure(message, "The Bundler file holds no count line");
        }
        if (first == '#') {
            // The largest streamsize means no limit to `ignore`, so it discards up to and
            // including the line break, however long the comment.
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            continue;
        }
        line.clear();
        // `c` is an int so that the end-of-file value stays distinct from real characters. A last
        // line without a line break ends here too.
        for (int c = in.get(); c != std::char_traits<char>::eof() && c != '\n'; c = in.get()) {
            // Tested before appending: a line of 256 characters passes and the 257th character is
            // refused. The limit covers blank lines as well.
            if (line.size() == kLongestCountLine) {
                return internal::reportFailure(message,
                                               "The Bundler file's count line is too long");
            }
            line += static_cast<char>(c);
        }
        // The carriage return counts as blank, so an empty line in a file with CRLF line ends is
        // skipped and not taken for the count line.
        if (line.find_first_not_of(" \t\r") != std::string::npos) {
            break;
        }
    }
    // Parsing the line by itself keeps the two counts on one line: a lone number cannot borrow its
    // partner from the first camera block. Anything after the second count is ignored.
    std::istringstream counts(line);
    counts.imbue(std::locale::classic());
    long long cameraCount = -1;
    long long pointCount = -1;
    // Point `i` gets `i` as its 32-bit track id. Keeping the count at or below kNoTrack's value
    // less one means that no id is cut off by the conversion or equals the mark for no track.
    if (!(counts >> cameraCount >> pointCount) || cameraCount < 0 || pointCount < 0 ||
        pointCount >= static_cast<long long>(kNoTrack)) {
        return internal::reportFailure(message,
                                       "The Bundler file's count line is not two counts: " + line);
    }
    // Once this holds, a camera number below `cameraCount` is a valid index into both `cameras`
    // and `read.projections`; the view loop depends on it.
    if (static_cast<std::size_t>(cameraCount) != cameras.size()) {
        return internal::reportFailure(message,
                                       "The Bundler file holds " + std::to_string(cameraCount) +
                                           " cameras, the frame " + std::to_string(cameras.size()));
    }

    NumberReader reader(in);
    BundlerCameras read;
    read.cameras.resize(cameras.size());
    for (std::size_t k = 0; k < cameras.size(); ++k) {
        BundlerCameras::Camera& camera = read.cameras[k];
        Matrix3x3 r;
        vector3<double> t;
        // The order is that of the file: focal length, two radial terms, nine rotation values,
        // three of translation.
        if (!reader.read(camera.f) || !reader.read(camera.k1) || !reader.read(camera.k2) ||
            !reader.read(r) || !reader.read(t)) {
            return internal::reportFailure(
                message, "The Bundler file ends or breaks inside camera " + std::to_string(k));
        }
        // Blocks carry no name of their own, so position decides: block `k` belongs to camera `k`
        // of the frame. The key is what later finds that camera.
        camera.key = cameras[k]->key;
        // Expansion along the first row. A rotation gives 1 and the zero block of an unposed
        // camera 0, so a tiny threshold separates the two.
        const double det = r(0, 0) * (r(1, 1) * r(2, 2) - r(1, 2) * r(2, 1)) -
                           r(0, 1) * (r(1, 0) * r(2, 2) - r(1, 2) * r(2, 0)) +
                           r(0, 2) * (r(1, 0) * r(2, 1) - r(1, 1) * r(2, 0));
        // No pose without a determinant: the camera stays as it was.
        camera.posed = std::abs(det) >= std::numeric_limits<double>::epsilon();
        if (camera.posed) {
            camera.transform = chunkPose(r, t, transform);
        }
    }
    // Records are appended as they are read: a stated count allocates nothing.
    read.projections.resize(cameras.size());
    for (long long i = 0; i < pointCount; ++i) {
        PointCloud::Point p;
        // Read as int, because extracting into a byte type would take one character and not a
        // number.
        int colour[3] = {0, 0, 0};
        long long views = -1;
        vector3<double> x;
        if (!reader.read(x) || !reader.read(colour[0]) || !reader.read(colour[1]) ||
            !reader.read(colour[2]) || !reader.read(views) || views < 0) {
            return internal::reportFailure(
                message, "The Bundler file ends or breaks inside point " + std::to_string(i));
        }
        // Carried back in double before the narrowing to float. Output coordinates can be large:
        // near 6 million neighbouring floats lie 0.5 apart, and that step would end up in the
        // point's position.
        x = chunkPoint(x, transform);
        for (int c = 0; c < 3; ++c) {
            p.coord[c] = static_cast<float>(x[c]);
        }
        // Tested after the narrowing, because a finite double such as 1e39 exceeds the largest
        // float, about 3.4e38.
        if (!std::isfinite(p.coord[0]) || !std::isfinite(p.coord[1]) ||
            !std::isfinite(p.coord[2])) {
            return internal::reportFailure(
                message, "The Bundler file's point " + std::to_string(i) +
                             " lies beyond what the chunk's coordinates can hold");
        }
        for (long long v = 0; v < views; ++v) {
            long long camera = -1;
            long long key = -1;
            float x = 0;
            float y = 0;
            // `key` is read to get past it and is not used: a projection's place in the new list
            // follows from the order in the file.
            if (!reader.read(camera) || !reader.read(key) || !reader.read(x) || !reader.read(y)) {
                return internal::reportFailure(
                    message,
                    "The Bundler file ends or breaks inside the views of "
                    "point " +
                        std::to_string(i));
            }
            // The skip comes after all four numbers have been taken, so the stream stands at the
            // next view. It also keeps the index below within range.
            if (camera < 0 || camera >= cameraCount) {
                continue;  // a view of no camera of the frame
            }
            const CameraBase& base = *cameras[static_cast<std::size_t>(camera)]->base();
            const double w = static_cast<double>(base.width(0));
            const double h = static_cast<double>(base.height(0));
            PointCloud::Projection projection;
            // The inverse of centred: (500, 500) in an image of 4000 by 3000 goes back to (2500,
            // 1000).
            projection.coord[0] = static_cast<float>(x + 0.5 * w);
            projection.coord[1] = static_cast<float>(0.5 * h - y);
            projection.track_id = static_cast<std::uint32_t>(i);
            read.projections[static_cast<std::size_t>(camera)].push_back(projection);
        }
        p.coord[3] = 1;
        p.flags = PointCloud::Point::kValid;
        // One track is appended per point, so point `i`, `read.tracks[i]` and the projections
        // marked `i` above belong together. A point without usable views still gets its track, or
        // later ids would be off by one.
        p.track_id = static_cast<std::uint32_t>(i);
        read.points.push_back(p);
        PointCloud::Track track;
        for (int c = 0; c < 3; ++c) {
            // Keeps the low eight bits and does not clamp: 255 stays 255, 300 becomes 44 and -1
            // becomes 255.
            track.color[c] = static_cast<std::uint8_t>(colour[c] & 0xFF);
        }
        read.tracks.push_back(track);
    }
    out = std::move(read);
    return true;
}

// Taken by value so that the points, tracks and projections can be moved into the new cloud
// without a copy. Without a current frame nothing is done.
void applyCamerasBundler(BundlerCameras read, Chunk& chunk) {
    const auto frame = chunk.currentFrame();
    if (!frame) {
        return;
    }
    std::vector<std::shared_ptr<Camera>> cameras(read.cameras.size());
    for (std::size_t k = 0; k < read.cameras.size(); ++k) {
        const BundlerCameras::Camera& block = read.cameras[k];
        // Stored before the pose is tested: a camera that is found but has no pose keeps its
        // entry, and its projections are still attached further down.
        cameras[k] = frame->cameraByKey(block.key);
        if (!cameras[k] || !block.posed) {
            continue;  // no pose: the camera stays as it was
        }
        const auto camera = cameras[k]->base();
        camera->setTransform(block.transform);
        // A camera without a sensor gets the pose alone. The image size comes from the sensor,
        // which keeps the one it has.
        if (const auto sensor = camera->sensor()) {
            sensor->setCalibration(
                radialCalibration(block.f, block.k1, block.k2, sensor->width(0), sensor->height(0)),
                0);
        }
    }
    auto points = std::make_shared<PointCloud::Points>();
    points->elements = std::move(read.points);
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->elements = std::move(read.tracks);
    auto cloud = std::make_shared<PointCloud>();
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    // `cameras` and `read.projections` run in parallel by block number; readCamerasBundler makes
    // them equally long, and the second bound covers a struct filled differently.
    for (std::size_t k = 0; k < cameras.size() && k < read.projections.size(); ++k) {
        if (!cameras[k] || read.projections[k].empty()) {
            continue;
        }
        auto holder = std::make_shared<PointCloud::Projections>();
        holder->elements = std::move(read.projections[k]);
        cloud->setProjectionsOfCamera(*cameras[k], holder, 0);
    }
    // The frame receives the cloud once tracks, points and projections are in it, so the old cloud
    // is not replaced by a half-filled one.
    frame->setPointCloud(cloud);
    cloud->cleanup(ProgressCallback());
}

bool importCamerasBundler(Chunk* chunk, const CoordinateTransform* transform, std::istream& in,
                          std::string* message) {
    if (chunk == nullptr) {
        // Tested here because the read takes a reference. A missing chunk is a reported failure in
        // this format, whereas importCamerasBal throws.
        return internal::reportFailure(message, "No chunk");
    }
    BundlerCameras read;
    if (!readCamerasBundler(*chunk, transform, in, read, message)) {
        return false;
    }
    applyCamerasBundler(std::move(read), *chunk);
    return true;
}

// --- BAL ---

bool exportCamerasBal(const Chunk* chunk, const CoordinateTransform* transform, std::ostream& out) {
    const CloudParts parts = cloudOf(chunk);
    const auto& points = parts.points->elements;
    const auto& tracks = parts.tracks->elements;
    // Maps a track id to the number of its point in the file, -1 where no point is written. With
    // four tracks and written points on tracks 2 and 0, in that order, it holds 1, -1, 0, -1.
    std::vector<std::int64_t> pointIndex(tracks.size(), -1);
    std::int64_t pointCount = 0;
    for (const auto& p : points) {
        // Observations reach their point through the track, so a point without an entry in the
        // table is left out here, where the Bundler export still writes it.
        if (written(p) && p.track_id < pointIndex.size()) {
            pointIndex[p.track_id] = pointCount++;
        }
    }
    // The index in this list is the camera number in the observations and the position of its
    // block. readCamerasBal has to build the same order.
    const auto cameras = parts.frame->camerasByKeys(parts.frame->alignedCameraKeys());
    struct Observation {
        std::size_t camera;
        std::int64_t point;
        float x, y;
    };
    // Gathered before anything is written, because their number belongs in the first line of the
    // file.
    std::vector<Observation> observations;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        if (!parts.cloud->hasProjectionsOfCamera(*cameras[i], 0)) {
            continue;
        }
        const auto projections = parts.cloud->projectionsOfCamera(*cameras[i], 0);
        if (!projections) {
            continue;
        }
        const double w = static_cast<double>(cameras[i]->base()->width(0));
        const double h = static_cast<double>(cameras[i]->base()->height(0));
        for (const auto& p : projections->elements) {
            // Drops observations whose track has no written point; they would otherwise carry a
            // point number of -1.
            if (p.track_id >= pointIndex.size() || pointIndex[p.track_id] < 0) {
                continue;
            }
            const auto [x, y] = centred(p, w, h);
            observations.push_back({i, pointIndex[p.track_id], x, y});
        }
    }
    out << cameras.size() << ' ' << pointCount << ' ' << observations.size() << '\n';
    for (const Observation& o : observations) {
        out << o.camera << ' ' << o.point << ' ' << scientific(o.x) << ' ' << scientific(o.y)
            << '\n';
    }
    for (const auto& frameCamera : cameras) {
        const CameraBase& camera = *frameCamera->base();
        if (!camera.hasTransform(0)) {
            // Nine zeros hold the camera's place so that the blocks after it keep their numbers;
            // the reader passes over such a block.
            out << "0\n0\n0\n0\n0\n0\n0\n0\n0\n";
            continue;
        }
        Matrix3x3 r;
        vector3<double> t;
        filePose(camera, transform, r, t);
        vector3<double> rotation;
        // The rotation is written as a vector along its axis with the angle as its length. Because
        // of the flipped y and z axes, an unrotated camera is a half turn about x here, a vector
        // of length pi and not zero.
        matrixToRodrigues(r, rotation);
        const Calibration c = camera.calibration(0);
        for (const double v :
             {rotation.x, rotation.y, rotation.z, t.x, t.y, t.z, c.f, c.k1, c.k2}) {
            out << scientific(v) << '\n';
        }
    }
    // Has to visit the points in the same order and with the same conditions as the numbering loop
    // at the top: the file gives a point no number, its position is the number.
    for (const auto& p : points) {
        if (!written(p) || p.track_id >= pointIndex.size()) {
            continue;
        }
        const vector3<double> x = outputPoint(p, transform);
        out << scientific(x.x) << '\n' << scientific(x.y) << '\n' << scientific(x.z) << '\n';
    }
    out.flush();
    return static_cast<bool>(out);
}

bool readCamerasBal(const Chunk& chunk, const CoordinateTransform* transform, std::istream& in,
                    BalCameras& out, std::string* message) {
    // Cleared first and filled by the last loop alone, which runs after the whole file has been
    // parsed; a failure on the way leaves it empty.
    out = BalCameras();
    const auto frame = chunk.currentFrame();
    if (!frame) {
        throw null_frame();
    }
    NumberReader reader(in);
    long long cameraCount = -1;
    long long pointCount = -1;
    long long observationCount = -1;
    if (!reader.read(cameraCount) || !reader.read(pointCount) || !reader.read(observationCount) ||
        cameraCount < 0 || pointCount < 0 || observationCount < 0) {
        return internal::reportFailure(message, "The BAL file does not begin with three counts");
    }
    // The numbering of the export: aligned cameras by key. A chunk whose cameras are not all
    // aligned yet takes a file of all its cameras in the same key order.
    auto cameras = frame->camerasByKeys(frame->alignedCameraKeys());
    // With ten cameras of which eight are aligned, a file of eight goes to the aligned ones, a
    // file of ten to the whole frame, and a file of nine is refused.
    if (static_cast<std::size_t>(cameraCount) != cameras.size()) {
        auto all = frame->cameras();
        if (static_cast<std::size_t>(cameraCount) != all.size()) {
            throw std::runtime_error("Camera count mismatch");
        }
        // The frame's own order need not be the key order, so the keys are collected and looked up
        // as a set, the same way as for the aligned cameras.
        KeySet keys;
        for (const auto& camera : all) {
            keys.insert(camera->key);
        }
        cameras = frame->camerasByKeys(keys);
    }
    // Observations are parsed to check that they are well formed and to reach the camera blocks
    // behind them; their values are not kept.
    for (long long q = 0; q < observationCount; ++q) {
        long long camera = 0;
        long long point = 0;
        double x = 0;
        double y = 0;
        if (!reader.read(camera) || !reader.read(point) || !reader.read(x) || !reader.read(y)) {
            return internal::reportFailure(
                message, "The BAL file ends or breaks inside observation " + std::to_string(q));
        }
    }
    // The blocks wait here until the points have been read too, since a file that breaks off in
    // its last record must yield no poses at all.
    std::vector<std::array<double, 9>> blocks(cameras.size());
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        for (double& v : blocks[k]) {
            if (!reader.read(v)) {
                return internal::reportFailure(
                    message, "The BAL file ends or breaks inside camera " + std::to_string(k));
            }
        }
    }
    // Points are read to establish that the file is complete and then dropped: this import leaves
    // the frame's tie points alone.
    for (long long p = 0; p < pointCount; ++p) {
        vector3<double> x;
        if (!reader.read(x)) {
            return internal::reportFailure(
                message, "The BAL file ends or breaks inside point " + std::to_string(p));
        }
    }

    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const auto& b = blocks[k];
        // All nine have to be zero. A zero rotation vector with a translation or focal length
        // beside it is a valid pose, the one whose file rotation is the identity.
        bool zero = true;
        for (const double v : b) {
            zero = zero && v == 0;
        }
        if (zero) {
            continue;  // written for a camera without a pose
        }
        Matrix3x3 r;
        rodriguesToMatrix({b[0], b[1], b[2]}, r);
        const auto camera = cameras[k]->base();
        BalCameras::Camera c;
        c.key = cameras[k]->key;
        // Values 0 to 2 are the rotation vector, 3 to 5 the translation, 6 to 8 focal length and
        // radial terms, in the order exportCamerasBal writes them.
        c.transform = chunkPose(r, {b[3], b[4], b[5]}, transform);
        c.calibration = radialCalibration(b[6], b[7], b[8], camera->width(0), camera->height(0));
        // Zero blocks add nothing, so this list can be shorter than the file's and its positions
        // are not camera numbers; the key tells whose pose it is.
        out.cameras.push_back(c);
    }
    return true;
}

void applyCamerasBal(const BalCameras& read, Chunk& chunk) {
    const auto frame = chunk.currentFrame();
    if (!frame) {
        return;
    }
    for (const BalCameras::Camera& c : read.cameras) {
        const auto frameCamera = frame->cameraByKey(c.key);
        // A key that the chunk's current frame does not know is skipped, and the remaining cameras
        // are still applied.
        if (!frameCamera) {
            continue;
        }
        const auto camera = frameCamera->base();
        camera->setTransform(c.transform);
        // Every block has its own focal length and radial terms, so the camera gets a sensor to
        // itself; writing into a sensor shared with other cameras would change theirs too.
        const auto sensor = chunk.addSensor();
        sensor->setSize(c.calibration.width, c.calibration.height, 0);
        sensor->setCalibration(c.calibration, 0);
        // Attached last, when size and calibration are already set, so the camera does not pass
        // through a state with an unfilled sensor.
        camera->setSensor(sensor);
    }
}

bool importCamerasBal(Chunk* chunk, const CoordinateTransform* transform, std::istream& in,
                      std::string* message) {
    if (chunk == nullptr) {
        throw null_chunk();
    }
    BalCameras read;
    if (!readCamerasBal(*chunk, transform, in, read, message)) {
        return false;
    }
    applyCamerasBal(read, *chunk);
    return true;
}

}  // namespace orb
