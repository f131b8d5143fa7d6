// The photo and structure records of the earliest exchange files.
#include <cmath>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/sensor.h"
#include "formats/cameras/camera_xml.h"
#include "formats/cameras/internal/camera_xml_names.h"
#include "foundation/text_form.h"
#include "numeric/projection_matrix.h"

namespace orb {

namespace {

using internal::ExchangeElements;

bool finiteAll(const double* values, int n) {
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(values[i])) {
            return false;
        }
    }
    return true;
}

// A calibration element of the earliest form has no image size and so a principal point from
// the image corner: give it the camera's size and measure the point from the centre.
void centreCalibration(Calibration& c, std::uint64_t width, std::uint64_t height) {
    if (c.width == 0 && c.height == 0) {
        c.width = width;
        c.height = height;
        c.cx -= static_cast<double>(width) * 0.5;
        c.cy -= static_cast<double>(height) * 0.5;
    }
}

// Intrinsics of an upper-triangular K (corner-based principal point) into the record.
void setIntrinsics(Calibration& c, const Matrix3x3& k, std::uint64_t width, std::uint64_t height) {
    c.f = k(1, 1);
    c.b1 = k(0, 0) - k(1, 1);
    c.b2 = k(0, 1);
    c.cx = k(0, 2) - static_cast<double>(width) / 2;
    c.cy = k(1, 2) - static_cast<double>(height) / 2;
    c.width = width;
    c.height = height;
}

// The camera transform of a pose x_camera = R x + t: [R^T | -R^T t].
Matrix4x4 inversePose(const Matrix3x3& r, const vector3<double>& t) {
    Matrix4x4 m = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        m(i, 3) = 0;
        for (int j = 0; j < 3; ++j) {
            m(i, j) = r(j, i);
            m(i, 3) -= r(j, i) * t[j];
        }
    }
    return m;
}

}  // namespace

bool CameraXmlReader::readPhotoSet(const Node& element, Chunk& chunk) {
    for (std::size_t i = 0; i < element.childCount(); ++i) {
        const auto child = element.child(i);
        if ((child->name == "photo" || child->name == "camera") &&
            !readCameraElement(*child, chunk)) {
            return false;
        }
    }
    return true;
}

bool CameraXmlReader::readCameraElement(const Node& element, Chunk& chunk) {
    stopPoint();
    const int id = ExchangeElements::intAttribute(element, "id", -1);
    if (id == -1) {
        return fail("A photo record of the camera file has no id");
    }
    bool enabled = ExchangeElements::boolAttribute(element, "enabled", true);
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    for (const auto& meta : element.children("meta")) {
        if (meta->attribute("name") == "width") {
            width = fromString<unsigned long long>(meta->attribute("value"));
        } else if (meta->attribute("name") == "height") {
            height = fromString<unsigned long long>(meta->attribute("value"));
        }
    }
    Calibration user, refined, optimized;
    bool hasUser = false, hasRefined = false, hasOptimized = false;
    Matrix4x4 refinedPose, optimizedPose;
    bool hasRefinedPose = false, hasOptimizedPose = false;
    for (std::size_t i = 0; i < element.childCount(); ++i) {
        const auto child = element.child(i);
        const std::string& name = child->name;
        if (name == "flags") {
            enabled = ExchangeElements::boolAttribute(*child, "active", enabled);
        } else if (name == "A") {
            Matrix3x3 a;
            if (fromString(child->text, a)) {
                setIntrinsics(user, a, width, height);
                hasUser = true;
            }
        } else if (name == "K") {
            std::vector<double> k;
            if (fromString(child->text, k) && k.size() >= 4) {
                user.k1 = k[0];
                user.k2 = k[1];
                user.p1 = k[2];
                user.p2 = k[3];
            }
        } else if (name == "calibration") {
            const std::string kind = child->attribute("class", "user");
            Calibration c;
            readCalibration(*child, c);
            centreCalibration(c, width, height);
            if (kind == "user") {
                user = c;
                hasUser = true;
            } else if (kind == "refined") {
                refined = c;
                hasRefined = true;
            } else if (kind == "optimized") {
                optimized = c;
                hasOptimized = true;
            }
        } else if (name == "transform") {
            const std::string kind = child->attribute("class", "refined");
            Matrix4x4 m;
            if (!ExchangeElements::readMatrix(*child, m) || !finiteAll(m.m, 16)) {
                continue;
            }
            if (kind == "refined") {
                refinedPose = m;
                hasRefinedPose = true;
            } else if (kind == "optimized") {
                optimizedPose = m;
                hasOptimizedPose = true;
            }
        }
    }
    const auto camera = chunk.addCamera();
    if (!camera) {
        return fail("A camera cannot be added");
    }
    cameraIds_[id] = camera;
    camera->setEnabled(enabled);
    camera->setLabel(element.attribute("label"));
    readSensorLabel(chunk, *camera, width, height, Calibration::frame, hasUser, user,
                    hasRefined || hasOptimized, hasOptimized ? optimized : refined);
    if (hasOptimizedPose || hasRefinedPose) {
        camera->setTransform(hasOptimizedPose ? optimizedPose : refinedPose);
    }
    return true;
}

bool CameraXmlReader::readStructure(const Node& element, Chunk& chunk) {
    for (const auto& camera : element.children("camera")) {
        if (!readPhotoCamera(*camera, chunk)) {
            return false;
        }
    }
    return true;
}

bool CameraXmlReader::readPhotoCamera(const Node& element, Chunk& chunk) {
    stopPoint();
    const int photoId = ExchangeElements::intAttribute(element, "photo_id", -1);
    const int id = ExchangeElements::intAttribute(element, "photo", photoId);
    if (id == -1) {
        return fail("A structure record of the camera file names no photo");
    }
    const auto found = cameraIds_.find(id);
    if (found == cameraIds_.end()) {
        return fail("A structure record names photo id " + toString(id) +
                    ", which the file does not define");
    }
    const auto camera = found->second;
    auto sensor = camera->sensor();
    if (!sensor) {
        sensor = chunk.addSensor();
        camera->setSensor(sensor);
    }
    const std::uint64_t width = sensor->width(0);
    const std::uint64_t height = sensor->height(0);
    Calibration c;
    bool hasPose = false;
    Matrix4x4 pose;
    Matrix3x3 r;
    vector3<double> t;
    bool hasR = false, hasT = false;
    for (std::size_t i = 0; i < element.childCount(); ++i) {
        const auto child = element.child(i);
        const std::string& name = child->name;
        if (name == "P") {
            std::vector<double> p;
            if (!fromString(child->text, p) || p.size() < 12 || !finiteAll(p.data(), 12)) {
                return fail("A structure record's projection matrix is not twelve numbers");
            }
            Matrix3x3 k, rotation;
            vector3<double> centre;
            (void)decomposeProjection(p.data(), k, rotation, centre);  // always succeeds
            // P is known up to a factor, which the decomposition leaves in K (negative for a
            // negative factor): the intrinsics are those of K / K22.
            if (k(2, 2) != 0 && std::isfinite(k(2, 2))) {
                const double scale = k(2, 2);
                for (int e = 0; e < 9; ++e) {
                    k[e] /= scale;
                }
            }
            pose = inversePose(rotation, {0, 0, 0});
            pose(0, 3) = centre.x;
            pose(1, 3) = centre.y;
            pose(2, 3) = centre.z;
            if (!finiteAll(pose.m, 16)) {
                return fail("A structure record's projection matrix is singular");
            }
            setIntrinsics(c, k, width, height);
            hasPose = true;
        } else if (name == "K") {
            std::vector<double> k;
            if (fromString(child->text, k) && k.size() >= 4) {
                c.k1 = k[0];
                c.k2 = k[1];
                c.p1 = k[2];
                c.p2 = k[3];
            }
        } else if (name == "R") {
            hasR = fromString(child->text, r) && finiteAll(r.m, 9);
        } else if (name == "t") {
            hasT = fromString(child->text, t) && std::isfinite(t.x) && std::isfinite(t.y) &&
                   std::isfinite(t.z);
        } else if (name == "calibration") {
            c = Calibration();
            readCalibration(*child, c);
            centreCalibration(c, width, height);
        }
    }
    if (hasR && hasT) {
        pose = inversePose(r, t);
        hasPose = true;
    }
    // A record without a pose says nothing of where the camera was: it stays unaligned.
    if (hasPose) {
        camera->setTransform(pose);
    }
    sensor->setCalibration(c, 0);
    return true;
}

}  // namespace orb
