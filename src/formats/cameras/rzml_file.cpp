// The RZML camera file.
#include "formats/cameras/rzml_file.h"

#include <cmath>
#include <istream>
#include <map>
#include <ostream>
#include <set>
#include <tuple>

#include "crs/coordinate_transform.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "formats/cameras/internal/camera_xml_names.h"
#include "foundation/angles.h"
#include "foundation/text_form.h"
#include "foundation/utf8.h"

namespace orb {

namespace {

using internal::ExchangeElements;

// Used in both directions of the degree and radian conversion, in fieldOfView for writing and in
// readCamerasRzml for the focal length, so both sides share one value.
constexpr double kPi = 3.14159265358979323846;

// The horizontal angle in degrees, twice the arctangent of half the image width over the focal
// length. A width of 1000 with f = 500 gives atan(1) = 45 degrees for the half and 90 for the
// whole. The principal point plays no part. readCamerasRzml inverts this formula, so a change here
// must be matched there or a round trip loses the focal length.
double fieldOfView(const Sensor& sensor) {
    const double half =
        std::atan(static_cast<double>(sensor.width(0)) * 0.5 / sensor.calibration(0).f);
    return (half + half) * 180 / kPi;
}

// Builds the whole document in memory for both export overloads. A null transform leaves positions
// and rotations in chunk coordinates. `path` serves only as the base for the relative photo names;
// nothing is opened or written here.
XMLDocument rzmlDocument(const Chunk& chunk, const Frame& frame,
                         const CoordinateTransform* transform, const std::string& path) {
    XMLDocument document("RZML");
    XMLDocument::Node& root = *document.root;
    root.setAttribute("v", "1.4.1");
    root.setAttribute("app", "Kestrin");
    const auto cameras = chunk.camerasByKeys(chunk.alignedCameraKeys());
    // The keys of sensors that aligned cameras use. The set drops repeats, and the CINF loop below
    // tests against it, so a sensor with no aligned camera is left out of the file.
    KeySet sensorKeys;
    for (const auto& camera : cameras) {
        if (const auto sensor = camera->sensor()) {
            sensorKeys.insert(sensor->key);
        }
    }
    for (const auto& marker : chunk.markers()) {
        const auto frameMarker = frame.markerByKey(marker->key);
        if (!frameMarker) {
            continue;
        }
        // The marker's key becomes its file id. A marker without a position still gets its L
        // element, just with no P child.
        const auto node = root.addChild("L");
        node->setAttribute("i", toString(static_cast<unsigned long long>(marker->key)));
        node->setAttribute("n", marker->label());
        if (frameMarker->hasPosition()) {
            const vector4<double> p = frameMarker->position();
            // Positions are homogeneous and are divided by w before the transform, which takes a
            // plain point: (2, 4, 6, 2) becomes (1, 2, 3). A w of 0 is replaced by 1 so that the
            // division cannot yield infinities.
            const double w = p.w != 0 ? p.w : 1.0;
            vector3<double> x{p.x / w, p.y / w, p.z / w};
            if (transform != nullptr) {
                x = transform->transformPoint(x);
            }
            const auto position = node->addChild("P");
            position->setAttribute("x", toString(x.x));
            position->setAttribute("y", toString(x.y));
            position->setAttribute("z", toString(x.z));
        }
    }
    for (const auto& sensor : chunk.sensors()) {
        if (sensorKeys.count(sensor->key) == 0) {
            continue;
        }
        const auto node = root.addChild("CINF");
        node->setAttribute("i", toString(static_cast<unsigned long long>(sensor->key)));
        node->setAttribute("n", sensor->label());
        node->setAttribute("sw", toString(static_cast<unsigned long long>(sensor->width(0))));
        node->setAttribute("sh", toString(static_cast<unsigned long long>(sensor->height(0))));
        node->setAttribute("fovx", toString(fieldOfView(*sensor)));
    }
    for (const auto& camera : cameras) {
        const auto frameCamera = frame.cameraByKey(camera->key);
        const auto sensor = camera->sensor();
        // The sensor is dereferenced below for the size and field of view, and the frame's camera
        // for the photo, so a camera lacking either gets no SHOT.
        if (!frameCamera || !sensor) {
            continue;
        }
        const auto shot = root.addChild("SHOT");
        shot->setAttribute("i", toString(static_cast<unsigned long long>(camera->key)));
        shot->setAttribute("n", camera->label());
        // Ties the shot to the CINF element whose "i" holds the same sensor key.
        shot->setAttribute("ci", toString(static_cast<unsigned long long>(sensor->key)));
        shot->setAttribute("w", toString(static_cast<unsigned long long>(sensor->width(0))));
        shot->setAttribute("h", toString(static_cast<unsigned long long>(sensor->height(0))));
        const auto cframe = shot->addChild("CFRM");
        cframe->setAttribute("cf", "1");
        cframe->setAttribute("fovx", toString(fieldOfView(*sensor)));
        const Matrix4x4 m = camera->storedTransform();
        const double w = m(3, 3) != 0 ? m(3, 3) : 1.0;
        vector3<double> c{m(0, 3) / w, m(1, 3) / w, m(2, 3) / w};
        // The rotation part of the pose with its scale removed and its second and third columns
        // negated, which is the F = diag(1, -1, -1) of the header.
        Matrix3x3 d;
        for (int col = 0; col < 3; ++col) {
            const double length =
                std::sqrt(m(0, col) * m(0, col) + m(1, col) * m(1, col) + m(2, col) * m(2, col));
            // A second column of (0, 2, 0) has length 2 and becomes (0, -1, 0). A column of length
            // 0 is copied undivided, which avoids dividing by zero. The sign rule has to stay
            // equal to the one in readCamerasRzml.
            const double sign = col == 0 ? 1 : -1;
            for (int row = 0; row < 3; ++row) {
                d(row, col) = sign * (length > 0 ? m(row, col) / length : m(row, col));
            }
        }
        if (transform != nullptr) {
            // The rotation must be taken before the next line moves the centre, because
            // localRotation is given the point in chunk coordinates. With the two lines swapped it
            // would receive an output coordinate instead.
            d = transform->localRotation(c) * d;
            c = transform->transformPoint(c);
        }
        const vector3<double> opk = mat2opk(d);
        const auto t = cframe->addChild("T");
        t->setAttribute("x", toString(c.x));
        t->setAttribute("y", toString(c.y));
        t->setAttribute("z", toString(c.z));
        const auto r = cframe->addChild("R");
        // The angles are negated on writing and negated again by the reader before opk2mat, so the
        // two signs must change together.
        r->setAttribute("x", toString(-opk.x));
        r->setAttribute("y", toString(-opk.y));
        r->setAttribute("z", toString(-opk.z));
        // A shot without a photo is still written, without its IPLN element.
        if (const auto photo = frameCamera->photo(0)) {
            shot->addChild("IPLN")->setAttribute("img", utf8::relativePath(photo->path(), path, 0));
        }
    }
    return document;
}

bool finite(double v) {
    return std::isfinite(v);
}

}  // namespace

bool exportCamerasRzml(const Chunk* chunk, const CoordinateTransform* transform, std::ostream& out,
                       const std::string& path) {
    // The frame is null when the chunk is, so the one test below guards both dereferences. The
    // stream's state is tested before the document is built.
    const auto frame = chunk != nullptr ? chunk->currentFrame() : nullptr;
    if (!frame || !out) {
        return false;
    }
    const std::string text = rzmlDocument(*chunk, *frame, transform, path).toString();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushing first lets an error that surfaces only when buffered bytes are written out count in
    // the returned state.
    out.flush();
    return static_cast<bool>(out);
}

bool exportCamerasRzml(const Chunk* chunk, const CoordinateTransform* transform,
                       const std::string& path) {
    const auto frame = chunk != nullptr ? chunk->currentFrame() : nullptr;
    return frame && rzmlDocument(*chunk, *frame, transform, path).save(path);
}

// Parses the file, matches its shots to the chunk's cameras and gathers the results without
// touching the chunk. `out` is cleared at the start and filled only at the end, so after a failure
// it is empty rather than half filled.
bool readCamerasRzml(const Chunk& chunk, const CoordinateTransform* transform, std::istream& in,
                     RzmlCameras& out, std::string* message) {
    out = RzmlCameras();
    const auto frame = chunk.currentFrame();
    if (!frame) {
        return internal::reportFailure(message, "The chunk has no frame");
    }
    if (!in) {
        return internal::reportFailure(message, "The RZML file cannot be read");
    }
    XMLDocument document("RZML");
    std::string why;
    if (document.readStream(in, XMLLimits(), &why) != XMLReadStatus::Parsed) {
        return internal::reportFailure(message, "The RZML file cannot be read: " + why);
    }
    const XMLDocument::Node& root = *document.root;
    if (root.name != "RZML") {
        return internal::reportFailure(
            message, "Not an RZML file: the root element is \"" + root.name + "\"");
    }
    // Cameras by width, height and label, the three values that a SHOT must match exactly. When
    // several cameras share all three, the assignment below keeps the last one, and the shot goes
    // to it.
    std::map<std::tuple<std::uint64_t, std::uint64_t, std::string>, std::shared_ptr<CameraBase>>
        index;
    for (const auto& camera : chunk.cameras()) {
        index[{camera->width(0), camera->height(0), camera->label()}] = camera;
    }

    // Everything the file asks for, gathered before the chunk changes.
    RzmlCameras read;
    for (std::size_t i = 0; i < root.childCount(); ++i) {
        const auto child = root.child(i);
        if (child->name == "L") {
            // The id and label are all that is taken from an L. Repeated ids are kept as separate
            // entries here; applyCamerasRzml settles which of them receives the projections.
            read.markers.emplace_back(ExchangeElements::intAttribute(*child, "i", 0),
                                      child->attribute("n"));
        }
    }
    for (std::size_t i = 0; i < root.childCount(); ++i) {
        const auto element = root.child(i);
        if (element->name != "SHOT") {
            continue;
        }
        const auto w = fromString<unsigned long long>(element->attribute("w"));
        const auto h = fromString<unsigned long long>(element->attribute("h"));
        const auto match = index.find({w, h, element->attribute("n")});
        const auto cframe = element->findChild("CFRM");
        const auto t = cframe ? cframe->findChild("T") : nullptr;
        const auto r = cframe ? cframe->findChild("R") : nullptr;
        // The pose needs both T and R, so a shot missing either, or matching no camera, is passed
        // over while the others are still read. Coordinates absent from a present T or R count as
        // 0.
        if (match == index.end() || !t || !r) {
            continue;
        }
        const vector3<double> centre{ExchangeElements::doubleAttribute(*t, "x", 0),
                                     ExchangeElements::doubleAttribute(*t, "y", 0),
                                     ExchangeElements::doubleAttribute(*t, "z", 0)};
        const vector3<double> angles{ExchangeElements::doubleAttribute(*r, "x", 0),
                                     ExchangeElements::doubleAttribute(*r, "y", 0),
                                     ExchangeElements::doubleAttribute(*r, "z", 0)};
        if (!finite(centre.x) || !finite(centre.y) || !finite(centre.z) || !finite(angles.x) ||
            !finite(angles.y) || !finite(angles.z)) {
            continue;
        }
        RzmlCameras::Shot shot;
        const std::shared_ptr<CameraBase>& camera = match->second;
        shot.camera = camera->key;
        // Undoes the writer's negated angles. F is its own inverse, so negating columns 1 and 2
        // again restores the camera's own axes. Angles of (0, 0, 0) give the identity for n and
        // diag(1, -1, -1) for the pose.
        const Matrix3x3 n = opk2mat({-angles.x, -angles.y, -angles.z});
        shot.transform = Matrix4x4::identity();
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col) {
                shot.transform(row, col) = col == 0 ? n(row, col) : -n(row, col);
            }
        }
        shot.transform(0, 3) = centre.x;
        shot.transform(1, 3) = centre.y;
        shot.transform(2, 3) = centre.z;
        // Comes after both rotation and centre are set, since the whole pose is carried back into
        // chunk coordinates at once.
        if (transform != nullptr) {
            shot.transform = transform->inverseTransformPose(shot.transform);
        }
        // In degrees. A missing attribute reads as 0, which the range test below rejects, so the
        // pose is kept and the calibration is not replaced.
        const double fov = ExchangeElements::doubleAttribute(*cframe, "fovx", 0);
        // A field of view of 0 (or none) would make the focal length infinite.
        shot.calibrate = camera->sensor() && fov > 0 && fov < 180;
        if (shot.calibrate) {
            Calibration& c = shot.calibration;
            c.type = Calibration::frame;
            c.width = w;
            c.height = h;
            // The inverse of fieldOfView: 90 degrees at width 1000 gives 500 / tan(45 degrees) =
            // 500. At 180 the tangent would be taken at a right angle, hence the strict upper
            // bound.
            c.f = 0.5 * static_cast<double>(w) / std::tan(0.5 * fov * kPi / 180);
            // "ppx" is a fraction of the image width, while cx is a pixel offset from the image
            // centre. With width 1000, 0.75 gives (0.75 - 0.5) * 1000 = 250, and a missing value
            // gives 0. "ppy" works likewise with the height.
            c.cx = (ExchangeElements::doubleAttribute(*cframe, "ppx", 0.5) - 0.5) *
                   static_cast<double>(w);
            c.cy = (ExchangeElements::doubleAttribute(*cframe, "ppy", 0.5) - 0.5) *
                   static_cast<double>(h);
            // The sign is reversed: an "rd" of 0.1 becomes a k1 of -0.1.
            c.k1 = -ExchangeElements::doubleAttribute(*cframe, "rd", 0);
            // A minute field of view passes the range test yet can overflow the focal length. This
            // second test then drops the calibration but keeps the shot's pose.
            shot.calibrate = finite(c.f) && finite(c.cx) && finite(c.cy) && finite(c.k1);
        }
        const auto plane = element->findChild("IPLN");
        const auto image = plane ? plane->findChild("IFRM") : nullptr;
        // The projections carry the file's marker ids, since the chunk's new markers do not exist
        // until the apply.
        if (image && camera->sensor()) {
            for (const auto& m : image->children("M")) {
                shot.projections.emplace_back(
                    ExchangeElements::intAttribute(*m, "i", 0),
                    vector2<float>{ExchangeElements::floatAttribute(*m, "x", 0),
                                   ExchangeElements::floatAttribute(*m, "y", 0)});
            }
        }
        read.shots.push_back(std::move(shot));
    }
    // Markers alone do not make a successful read: without one matched shot the file is refused,
    // and the markers gathered above are discarded with `read`.
    if (read.shots.empty()) {
        return internal::reportFailure(
            message,
            "No camera of the RZML file matches a camera of the chunk by "
            "label and image size");
    }
    out = std::move(read);
    return true;
}

// Looks cameras up by key rather than holding pointers, so one read result can be applied to the
// chunk and to its copies. Each call adds the file's markers anew, even where the chunk already
// has one with the same label.
void applyCamerasRzml(const RzmlCameras& read, Chunk& chunk) {
    const auto frame = chunk.currentFrame();
    if (!frame) {
        return;
    }

    // Maps file ids to the markers just created. If two L elements share an id, both markers are
    // added, but the later one replaces the earlier here and receives the projections.
    std::map<int, std::shared_ptr<MarkerBase>> markerIds;
    for (const auto& [id, label] : read.markers) {
        const auto marker = chunk.addMarker();
        marker->setLabel(label);
        markerIds[id] = marker;
    }
    for (const RzmlCameras::Shot& shot : read.shots) {
        const auto camera = chunk.cameraByKey(shot.camera);
        // A camera that has gone since the read is skipped, along with its calibration and
        // projections.
        if (!camera) {
            continue;
        }
        camera->setTransform(shot.transform);
        if (shot.calibrate) {
            if (const auto sensor = camera->sensor()) {
                // Sensors can be shared between cameras, so when several shots carry a calibration
                // for one sensor, the last in file order stands.
                sensor->setCalibration(shot.calibration, 0);
            }
        }
        for (const auto& [id, xy] : shot.projections) {
            const auto marker = markerIds.find(id);
            // A projection whose id belongs to no L of the file has no marker to go on and is
            // dropped.
            if (marker == markerIds.end()) {
                continue;
            }
            if (const auto frameMarker = frame->markerByKey(marker->second->key)) {
                MarkerProjection projection;
                projection.coord = xy;
                frameMarker->setProjectionByKey(shot.camera, projection, 0);
            }
        }
    }
}

bool importCamerasRzml(Chunk* chunk, const CoordinateTransform* transform, std::istream& in,
                       std::string* message) {
    // Tested here because readCamerasRzml takes the chunk by reference. The read runs to its end
    // before the apply starts, so a failed read returns with the chunk as it was.
    if (chunk == nullptr) {
        return internal::reportFailure(message, "The chunk has no frame");
    }
    RzmlCameras read;
    if (!readCamerasRzml(*chunk, transform, in, read, message)) {
        return false;
    }
    applyCamerasRzml(read, *chunk);
    return true;
}

}  // namespace orb
