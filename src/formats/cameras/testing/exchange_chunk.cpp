/*
 * Builds a chunk filled with varied, fixed content and finds the first difference between two such
 * chunks. The builder goes from sensors to cameras to markers and scale bars, since cameras refer
 * to sensors and markers to cameras; photos and projections are stored through the frame, looked
 * up by the key of the chunk's camera or marker. The comparison pairs entities by their position
 * in the chunk and follows references by label, so two chunks may use different keys and still
 * agree.
 */
#include "formats/cameras/testing/exchange_chunk.h"

#include <cmath>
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
#include "foundation/angles.h"

namespace orb::testing {

namespace {

// Fills the terms with fixed values that differ from one another, so two swapped terms show up in
// a comparison. `shift` moves cx and b1 alone: 0.5 gives cx = 3.75 and b1 = 0.625, which tells an
// adjusted calibration from an initial one made with 0.
Calibration calibrationOf(Calibration::Type type, std::uint64_t w, std::uint64_t h, double f,
                          double shift) {
    Calibration c;
    c.type = type;
    c.width = w;
    c.height = h;
    c.f = f;
    c.cx = 3.25 + shift;
    c.cy = -7.125;
    c.b1 = 0.125 + shift;  // exact in binary: the corner form carries f + b1
    c.b2 = -0.03;
    c.k1 = -0.12345678901234567;
    c.k2 = 0.01;
    c.k3 = -0.001;
    c.k4 = 1e-5;
    c.p1 = 0.0011;
    c.p2 = -0.0022;
    c.p3 = 0.3;
    c.p4 = -0.4;
    c.s1 = 0.0001;
    c.s2 = -0.0002;
    return c;
}

// Puts the rotation in the upper left 3x3 block and the centre in the last column; the bottom row
// stays that of the identity, so the result is a rigid transform without scale.
Matrix4x4 pose(double yaw, double pitch, double roll, const vector3<double>& centre) {
    const Matrix3x3 r = ypr2mat({yaw, pitch, roll});
    Matrix4x4 m = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m(i, j) = r(i, j);
        }
    }
    m(0, 3) = centre.x;
    m(1, 3) = centre.y;
    m(2, 3) = centre.z;
    return m;
}

// Gives an empty string on equality, which the caller's `note` ignores, and otherwise a message
// that names the item but not the two values. Equality is that of T, so plain floating-point
// values must match exactly.
template <class T>
std::string compare(const std::string& what, const T& a, const T& b) {
    if (a == b) {
        return {};
    }
    std::ostringstream out;
    out << what << " differs";
    return out.str();
}

// One sensor of each projection and a two-plane rig.
std::vector<std::shared_ptr<Sensor>> addSensors(const std::shared_ptr<Chunk>& chunk) {
    const Calibration::Type types[] = {
        Calibration::frame,       Calibration::fisheye,
        Calibration::spherical,   Calibration::transverse_spherical,
        Calibration::cylindrical, Calibration::transverse_cylindrical};
    std::vector<std::shared_ptr<Sensor>> sensors;
    int index = 0;
    for (const auto type : types) {
        const auto sensor = chunk->addSensor();
        sensor->setLabel("Sensor " + std::to_string(index) + " (Ünïcode)");
        // Sizes change with the index, from 4000x3000 for sensor 0 to 4080x2960 for sensor 5, so
        // sensors read back in the wrong order are noticed.
        const std::uint64_t w = 4000 + 16 * index;
        const std::uint64_t h = 3000 - 8 * index;
        sensor->setType(type, 0);
        sensor->setSize(w, h, 0);
        // The physical focal length and pixel size are set for the frame and fisheye types; the
        // other four keep what a new sensor has. Of the six, the fisheye sensor (index 1) is the
        // fixed one.
        if (type == Calibration::frame || type == Calibration::fisheye) {
            sensor->setFocalLength(8.8 + index, 0);
            sensor->setPixelSize({0.0024 + 0.0001 * index, 0.0025}, 0);
            sensor->setFixed(index == 1, 0);
        }
        sensor->setUserCalibration(calibrationOf(type, w, h, 3500.5 + index, 0), 0);
        // Sensors 0, 1, 2 and 4 get an adjusted calibration; 3 and 5 keep just the initial one, so
        // both cases occur. The quarter in 3512.25 keeps f + b1 exact: 3512.25 + 0.625 = 3512.875.
        if (index % 2 == 0 || index == 1) {
            sensor->setCalibration(calibrationOf(type, w, h, 3512.25 + index, 0.5), 0);
        }
        sensors.push_back(sensor);
        ++index;
    }
    // A sensor of two planes (a multispectral rig) with a plane rotation.
    const auto rig = chunk->addSensor();
    rig->setLabel("Rig");
    // The plane count is set before the loop addresses plane 1.
    rig->setPlaneCount(2);
    for (int plane = 0; plane < 2; ++plane) {
        rig->setType(Calibration::frame, plane);
        rig->setSize(1280, 960, plane);
        rig->setFocalLength(5.5, plane);
        rig->setPixelSize({0.00375, 0.00375}, plane);
        // The focal length, 1466 on plane 0 and 1467 on plane 1, tells the planes apart, as the
        // rest of their setup is the same.
        rig->setUserCalibration(calibrationOf(Calibration::frame, 1280, 960, 1466 + plane, 0),
                                plane);
    }
    rig->setPlaneRotation(ypr2mat({1, 2, 3}), 1);
    // The rig goes last, at index 6, which is how camera 6 comes to use it.
    sensors.push_back(rig);
    return sensors;
}

// Eight cameras over the sensors, in two groups, with poses, references, metadata and photos.
void addCameras(const std::shared_ptr<Chunk>& chunk, const std::shared_ptr<Frame>& frame,
                const std::vector<std::shared_ptr<Sensor>>& sensors) {
    const auto folder = chunk->addCameraGroup();
    folder->setLabel("Flight 1");
    const auto station = chunk->addCameraGroup();
    station->setLabel("Station");
    station->setType(1);

    for (int i = 0; i < 8; ++i) {
        const auto camera = chunk->addCamera();
        const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
        camera->setLabel(name);
        // There are seven sensors for eight cameras: cameras 0 to 6 take one each, and camera 7
        // wraps round to sensor 0 (7 % 7), so one sensor is shared.
        camera->setSensor(sensors[static_cast<std::size_t>(i) % sensors.size()]);
        // Cameras 0 to 2 go into the folder, 3 and 4 into the station, and 5 to 7 stay without a
        // group.
        camera->setGroup(i < 3 ? folder : i < 5 ? station : nullptr);
        camera->setEnabled(i != 6);
        camera->setOrientation(i == 2 ? 6 : 0);
        // The even cameras are aligned and the odd ones are left without a transform. The tiny
        // step in the height, 100.125000002 for camera 2, is lost if a writer cuts digits.
        if (i % 2 == 0) {
            camera->setTransform(pose(10.0 * i + 0.123456789, 5 - i, 0.1 * i,
                                      {1.5 * i, -2.25 + i, 100.125 + 1e-9 * i}));
        }
        CameraReference r;
        // Camera 7 gets no location, and as 7 % 3 is 1 it gets no rotation either, so its
        // reference holds no measurement.
        if (i != 7) {
            r.location = {7.123456789012345 + 0.001 * i, 45.98765432109876, 312.5 + i};
            r.hasLocation = true;
        }
        // The location set above has z = 315.5 for this camera. It is put back to 0 because an
        // absent altitude gives a reader no value to restore.
        if (i == 3) {  // a GPS fix without an altitude
            r.location.z = 0;
            r.hasAltitude = false;
        }
        if (i % 3 == 0) {
            r.rotation = {123.4 + i, -1.5, 0.25};
            r.hasRotation = true;
        }
        // The rows cover three equal values, a differing third value and a differing first value.
        // Camera 2 takes {1, 2, 2}, and camera 4 starts again at {1, 1, 1}.
        const vector3<double> accuracies[] = {{1, 1, 1}, {1, 1, 2}, {1, 2, 2}, {0.5, 0.5, 0.5}};
        // Accuracies travel with a location or rotation only (camera 7 has neither).
        r.hasAccuracy = i != 5 && i != 7;
        r.accuracy = r.hasAccuracy ? accuracies[i % 4] : vector3<double>();
        const vector3<double> angleAccuracies[] = {{2, 1, 1}, {1, 1, 1}, {3, 2, 1}};
        // Cameras 1, 3 and 5 have angle accuracies, while 0, 3 and 6 have rotations. So camera 3
        // has both, 0 and 6 a rotation alone, and 1 and 5 an angle accuracy beside a location but
        // without a rotation.
        r.hasAccuracyYpr = i % 2 == 1 && i != 7;
        r.accuracy_ypr = r.hasAccuracyYpr ? angleAccuracies[i % 3] : vector3<double>();
        r.enabled = i != 4;
        camera->setReference(r);
        auto meta = std::make_shared<MetaData>();
        meta->setValue("Exif/Model", "Camera " + std::to_string(i));
        meta->setValue("b", "2");
        camera->setMeta(meta);
        const auto photo = Photo::create();
        // Even cameras lie in flight1 and odd ones in flight2, so the photos do not share one
        // folder.
        photo->setPath("/data/flight" + std::to_string(i % 2 + 1) + "/" + name);
        frame->cameraByKey(camera->key)->setPhoto(photo, 0);
    }
}

// Three markers with projections (one on the rig's second plane) and two scale bars.
void addMarkersAndScalebars(const std::shared_ptr<Chunk>& chunk,
                            const std::shared_ptr<Frame>& frame) {
    // The cameras must exist by now: the code below indexes this list up to 7 and relies on their
    // order of creation.
    const auto cameras = chunk->cameras();
    std::vector<std::shared_ptr<MarkerBase>> markers;
    for (int m = 0; m < 3; ++m) {
        const auto marker = chunk->addMarker();
        marker->setLabel("GCP " + std::to_string(m + 1));
        MarkerReference r;
        r.location = {7.1 + 0.01 * m, 45.9, 300.015625 * (m + 1)};
        r.hasLocation = m != 2;
        r.accuracy =
            m == 0 ? vector3<double>{0.005, 0.005, 0.01} : vector3<double>{0.02, 0.02, 0.02};
        r.hasAccuracy = true;
        r.enabled = m != 1;
        // Marker 2 drops the accuracy set above along with its location, since the whole reference
        // is replaced by a default one.
        if (!r.hasLocation) {
            r = MarkerReference();  // a reference without a location is not written
        }
        marker->setReference(r);
        auto meta = std::make_shared<MetaData>();
        meta->setValue("note", "marker " + std::to_string(m));
        marker->setMeta(meta);
        const auto frameMarker = frame->markerByKey(marker->key);
        // Marker 0 is seen in cameras 0, 2, 4 and 6, marker 1 in 1, 3, 5 and 7, and marker 2 in 2,
        // 4 and 6, so the projection counts are 4, 4 and 3 before the extra one below.
        for (int c = m; c < 8; c += 2) {
            MarkerProjection p;
            p.coord = {1234.5678f + c, 987.25f - m};
            p.pinned = (c + m) % 2 == 0;
            frameMarker->setProjectionByKey(cameras[static_cast<std::size_t>(c)]->key, p, 0);
        }
        markers.push_back(marker);
    }
    // A projection on the second plane of the rig camera (camera 6 uses the rig).
    MarkerProjection second;
    second.coord = {640.5f, 480.25f};
    // Marker 0 already has a projection on plane 0 of this camera, so the two entries differ in
    // their plane and a reader must keep both.
    frame->markerByKey(markers[0]->key)->setProjectionByKey(cameras[6]->key, second, 1);

    const auto markerBar = chunk->addMarkerScalebar(markers[0], markers[1]);
    ScalebarReference sr;
    sr.distance = 12.3456789;
    sr.hasDistance = true;
    sr.accuracy = 0.001;
    sr.hasAccuracy = true;
    markerBar->setReference(sr);
    const auto cameraBar = chunk->addCameraScalebar(cameras[0], cameras[2]);
    // The same object is reused, so `hasDistance` stays true from the marker bar. The camera bar
    // thus has a distance, no accuracy, and is disabled.
    sr.distance = 3.5;
    sr.hasAccuracy = false;
    sr.accuracy = 0;
    sr.enabled = false;
    cameraBar->setReference(sr);
}

// A scaled, rotated geocentric transform, a CRS, a region and the accuracies.
void setChunkGeometry(Chunk& chunk) {
    ChunkTransform t;
    Matrix4x4 m = pose(33, 12, -4, {4201234.125, 512345.0625, 4765432.5});
    // The scale goes into the rotation block alone. Multiplying the last column as well would move
    // the origin by the same factor of 2.5.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m(i, j) *= 2.5;
        }
    }
    t.setMatrix(m);
    chunk.setTransform(t);
    chunk.setCrs(CoordinateSystem("EPSG::4326"));
    // Centre and size differ along each axis, so swapped components cannot pass as equal.
    Region region;
    region.center = {1, 2, 3};
    region.size = {10, 20, 5};
    region.rot = ypr2mat({15, 0, 0});
    chunk.setRegion(region);
    Accuracies a;
    a.tiepoints = 0.75;
    a.cameras = {3, 3, 7};
    a.camerasYpr = {5, 1, 1};
    a.markers = {0.01, 0.02, 0.03};
    a.scalebars = 0.002;
    a.projections = 0.4;
    chunk.setAccuracies(a);
    chunk.setMasterChannel(2);
}

}  // namespace

std::shared_ptr<Chunk> makeExchangeChunk() {
    // The frame is added first because the camera and marker steps store photos and projections in
    // it.
    auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    const std::vector<std::shared_ptr<Sensor>> sensors = addSensors(chunk);
    addCameras(chunk, frame, sensors);
    addMarkersAndScalebars(chunk, frame);
    setChunkGeometry(*chunk);
    return chunk;
}

std::string exchangeDifference(const Chunk& a, const Chunk& b, double tolerance) {
    std::string d;
    // Keeps the first non-empty message and ignores later ones, so the order of the checks below
    // decides which difference is reported. The remaining checks still run after a difference.
    auto note = [&d](const std::string& what) {
        if (d.empty()) {
            d = what;
        }
    };
    // Returns at once, because the loops below use the counts of `a` to index both chunks.
    if (a.sensorCount() != b.sensorCount() || a.cameraCount() != b.cameraCount() ||
        a.cameraGroupCount() != b.cameraGroupCount() || a.markerCount() != b.markerCount() ||
        a.scalebarCount() != b.scalebarCount()) {
        return "entity counts differ";
    }
    for (std::size_t i = 0; i < a.sensorCount(); ++i) {
        const auto sa = a.sensorAt(i);
        const auto sb = b.sensorAt(i);
        note(compare("sensor label", sa->label(), sb->label()));
        note(compare("plane count", sa->planeCount(), sb->planeCount()));
        for (int p = 0; p < sa->planeCount(); ++p) {
            note(compare("type", sa->type(p), sb->type(p)));
            note(compare("width", sa->width(p), sb->width(p)));
            note(compare("height", sa->height(p), sb->height(p)));
            note(compare("pixel size", sa->pixelSize(p), sb->pixelSize(p)));
            note(compare("focal length", sa->focalLength(p), sb->focalLength(p)));
            note(compare("fixed", sa->isFixed(p), sb->isFixed(p)));
            note(compare("has user calibration", sa->hasUserCalibration(p),
                         sb->hasUserCalibration(p)));
            note(compare("has adjusted calibration", sa->hasCalibration(p), sb->hasCalibration(p)));
            if (calibrationDiffers(sa->userCalibration(p), sb->userCalibration(p))) {
                note("user calibration of sensor " + sa->label());
            }
            note(compare("plane rotation", sa->hasPlaneRotation(p), sb->hasPlaneRotation(p)));
            note(compare("plane rotation", sa->planeRotation(p), sb->planeRotation(p)));
            if (calibrationDiffers(sa->calibration(p), sb->calibration(p))) {
                note("calibration of sensor " + sa->label());
            }
        }
    }
    for (std::size_t i = 0; i < a.cameraGroupCount(); ++i) {
        note(compare("group label", a.cameraGroupAt(i)->label(), b.cameraGroupAt(i)->label()));
        note(compare("group type", a.cameraGroupAt(i)->type(), b.cameraGroupAt(i)->type()));
    }
    // A chunk without frames gives null here, and the marker loop then leaves out the projections.
    const auto fa = a.frameCount() > 0 ? a.frameAt(0) : nullptr;
    const auto fb = b.frameCount() > 0 ? b.frameAt(0) : nullptr;
    for (std::size_t i = 0; i < a.cameraCount(); ++i) {
        const auto ca = a.cameraAt(i);
        const auto cb = b.cameraAt(i);
        const std::string label = ca->label();
        note(compare("camera label", ca->label(), cb->label()));
        note(compare("enabled of " + label, ca->enabled(), cb->enabled()));
        note(compare("reference of " + label, ca->reference(), cb->reference()));
        note(compare("aligned " + label, ca->hasTransform(0), cb->hasTransform(0)));
        // If `b` lacks this transform, the check above has already noted it, and whatever the loop
        // finds cannot replace that message.
        if (ca->hasTransform(0)) {
            const Matrix4x4 ta = ca->storedTransform();
            const Matrix4x4 tb = cb->storedTransform();
            for (int k = 0; k < 16; ++k) {
                // The negated form also catches NaN: a comparison with NaN is false, so the entry
                // is noted, where a plain `> tolerance` would let it pass.
                if (!(std::abs(ta[k] - tb[k]) <= tolerance)) {
                    note("transform of " + label);
                }
            }
        }
        // Whether a sensor is present is compared first, as labels can be read just when both
        // cameras have one.
        note(compare("sensor index of " + label, ca->sensor() != nullptr, cb->sensor() != nullptr));
        if (ca->sensor() && cb->sensor()) {
            note(compare("sensor of " + label, ca->sensor()->label(), cb->sensor()->label()));
        }
        // A dash stands for no group, so a grouped camera and an ungrouped one differ unless the
        // group itself is labelled with a dash.
        note(compare("group of " + label, ca->group() ? ca->group()->label() : std::string("-"),
                     cb->group() ? cb->group()->label() : std::string("-")));
    }
    for (std::size_t i = 0; i < a.markerCount(); ++i) {
        const auto ma = a.markerAt(i);
        const auto mb = b.markerAt(i);
        note(compare("marker label", ma->label(), mb->label()));
        note(compare("marker reference of " + ma->label(), ma->reference(), mb->reference()));
        note(compare("marker meta of " + ma->label(), *ma->meta(), *mb->meta()));
        if (fa && fb) {
            const auto pa = fa->markerByKey(ma->key);
            const auto pb = fb->markerByKey(mb->key);
            const auto mapA = pa->projectionMap();
            const auto mapB = pb->projectionMap();
            note(compare("projection count of " + ma->label(), mapA.size(), mapB.size()));
            auto itB = mapB.begin();
            // Walks both maps in step and pairs entries by position, so the projections must come
            // in the same order in both chunks. The end tests stop at the shorter map; unequal
            // sizes were noted above.
            for (auto itA = mapA.begin(); itA != mapA.end() && itB != mapB.end(); ++itA, ++itB) {
                // A key has meaning within its own chunk, so each is looked up there and the
                // cameras are compared by label.
                const auto camA = a.cameraByKey(itA->first);
                const auto camB = b.cameraByKey(itB->first);
                note(compare("projection camera", camA->label(), camB->label()));
                note(compare("projection plane", itA->second, itB->second));
                note(compare("projection of " + ma->label(),
                             pa->projectionByKey(itA->first, itA->second),
                             pb->projectionByKey(itB->first, itB->second)));
            }
        }
    }
    for (std::size_t i = 0; i < a.scalebarCount(); ++i) {
        const auto sa = a.scalebarAt(i);
        const auto sb = b.scalebarAt(i);
        note(compare("scale bar label", sa->label(), sb->label()));
        note(compare("scale bar reference", sa->reference(), sb->reference()));
    }
    const FrameBase& ba = *a.frameBase();
    const FrameBase& bb = *b.frameBase();
    note(compare("chunk transform", ba.transform(), bb.transform()));
    // Coordinate systems are compared by their WKT text, so two spellings of one system count as
    // different.
    note(compare("coordinate system", ba.crs().wkt(), bb.crs().wkt()));
    note(compare("region", ba.region(), bb.region()));
    note(compare("accuracies", ba.accuracies(), bb.accuracies()));
    note(compare("master channel", ba.masterChannel(), bb.masterChannel()));
    return d;
}

}  // namespace orb::testing
