// The Inpho project file.
#include "formats/cameras/inpho_project.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <map>
#include <ostream>
#include <sstream>

#include "camera/inpho_calibration.h"
#include "crs/coordinate_transform.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/log.h"

namespace orb {

namespace {

// A sensor as it appears in the file: the id is cited by the photos and repeated in the matching
// camera block, and the parameters are already converted.
struct InphoSensor {
    std::string id;
    InphoCalibration parameters;
};

// The mean of the valid tie points (not at infinity) that the camera sees, through the
// transform; 0 without any.
double terrainHeight(const PointCloud* cloud, const Camera& camera,
                     const CoordinateTransform* transform) {
    if (cloud == nullptr || !cloud->hasProjectionsOfCamera(camera, 0)) {
        return 0;
    }
    const auto points = cloud->points();
    const auto projections = cloud->projectionsOfCamera(camera, 0);
    if (!points || !projections) {
        return 0;
    }
    // Both lists are ordered by track id: one forward walk pairs them.
    const auto& list = points->elements;
    // The cursor only moves forward, so both lists are passed over once. For points 1, 4, 6 and
    // projections 3, 4, the cursor stops at 4 for track 3, finds no match, and is still in place
    // for track 4.
    std::size_t cursor = 0;
    vector3<double> sum;
    std::size_t count = 0;
    for (const auto& projection : projections->elements) {
        const std::uint32_t t = projection.track_id;
        while (cursor < list.size() && list[cursor].track_id < t) {
            ++cursor;
        }
        // No points are left, and later projections have higher track ids, so none of them can
        // match.
        if (cursor == list.size()) {
            break;
        }
        const auto& p = list[cursor];
        if (p.track_id == t && p.valid() && p.coord[3] != 0) {
            sum.x += p.coord[0];
            sum.y += p.coord[1];
            sum.z += p.coord[2];
            ++count;
        }
    }
    // Guards the division: the camera may have projections and still no usable point.
    if (count == 0) {
        return 0;
    }
    vector3<double> mean{sum.x / count, sum.y / count, sum.z / count};
    // The mean is formed first and transformed once. Without a transform the height is the z of
    // the chunk's internal coordinates.
    if (transform != nullptr) {
        mean = transform->transformPoint(mean);
    }
    return mean.z;
}

// Gives the same moment in two forms: the short one, time and then day/month/year, is returned,
// and the long one goes into the parameter. A tm counts months from 0 and years from 1900, so
// tm_mon 0 prints as 01 and tm_year 100 as 2000.
std::string localDates(std::string& asctimeText) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %02d/%02d/%d", local.tm_hour, local.tm_min,
                  local.tm_sec, local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
    char longText[64];
    std::strftime(longText, sizeof longText, "%a %b %e %H:%M:%S %Y", &local);
    asctimeText = longText;
    return text;
}

}  // namespace

// Makes a name without spaces that is unique within the set and records it there. "IMG 1" given
// twice yields IMG_1 and then IMG_1_1. The caller has to pass the same set for all names of one
// kind, or duplicates go unnoticed.
std::string inphoPhotoName(std::string name, std::set<std::string>& used) {
    for (char& c : name) {
        c = c == ' ' ? '_' : c;
    }
    std::string candidate = name;
    for (int n = 1; used.count(candidate) != 0; ++n) {
        candidate = name + "_" + std::to_string(n);
    }
    used.insert(candidate);
    return candidate;
}

// Collects the sensors in use, converts them, then writes header, photos and camera blocks into
// one text. The result reaches the stream only at the end, so each early return leaves the output
// untouched.
bool exportCamerasInpho(const Chunk* chunk, const CoordinateTransform* transform,
                        std::ostream& out) {
    const auto frame = chunk != nullptr ? chunk->currentFrame() : nullptr;
    if (!frame) {
        return false;
    }
    const auto cloud = frame->pointCloud();
    const auto cameras = frame->camerasByKeys(frame->enabledCameraKeys());
    KeySet sensorKeys;
    for (const auto& camera : cameras) {
        const auto sensor = camera->base()->sensor();
        // Only enabled cameras with a transform and a frame-type sensor count. Sensors that no
        // such camera uses are neither converted nor written, so they can't make the export fail.
        if (camera->base()->hasTransform(0) && sensor && sensor->type(0) == Calibration::frame) {
            sensorKeys.insert(sensor->key);
        }
    }
    if (sensorKeys.empty()) {
        return false;
    }
    std::map<EntityKey, InphoSensor> sensors;
    std::set<std::string> sensorIds;
    for (const auto& sensor : chunk->sensors()) {
        if (sensorKeys.count(sensor->key) == 0) {
            continue;
        }
        const Calibration calibration = sensor->calibration(0);
        auto [pw, ph] = sensor->pixelSize(0);
        // With no pixel size known, one is derived so that the image diagonal has the fixed length
        // sqrt(1872): 6000 x 4000 pixels give sqrt(1872 / 52000000) = 0.006. The 64-bit integers
        // keep the squares from overflowing.
        if (pw == 0 || ph == 0) {
            const auto w = static_cast<std::int64_t>(calibration.width);
            const auto h = static_cast<std::int64_t>(calibration.height);
            pw = ph = std::sqrt(1872.0 / static_cast<double>(w * w + h * h));
        }
        InphoSensor entry;
        entry.id = inphoPhotoName(sensor->label(), sensorIds);
        // One sensor that can't be converted ends the whole export, because photos would otherwise
        // cite a camera block that isn't there.
        if (!convertToInpho(entry.parameters, calibration, {pw, ph})) {
            logErr() << "Calibration conversion failed for sensor " << sensor->label()
                     << ": no Inpho project written" << std::endl;
            return false;
        }
        sensors[sensor->key] = entry;
    }

    std::string longDate;
    const std::string date = localDates(longDate);
    std::ostringstream text;
    // Keeps the decimal point a point and the digits ungrouped whatever global locale the program
    // has set.
    text.imbue(std::locale::classic());
    text << std::fixed << std::setprecision(16);
    text << "$PROJECT 5.0.0\n  $STARTING_DATE : " << longDate << "\n  $LAST_CHANGE : " << longDate
         << '\n';
    if (transform != nullptr && transform->isGeoreferenced() &&
        (transform->crs().isGeographic() || transform->crs().isProjected())) {
        text << "  $COORDINATE_SYSTEM :\n     " << transform->crs().wkt() << '\n';
    }
    text << "  $LINEAR_UNITS_OF_OBJECT : m\n  $LINEAR_UNITS_OF_IMAGE : mm\n"
            "  $ANGULAR_UNITS : deg\n$END\n$AAT\n$END\n";
    std::set<std::string> photoNames;
    for (const auto& frameCamera : cameras) {
        const CameraBase& camera = *frameCamera->base();
        const auto sensor = camera.sensor();
        const auto photo = frameCamera->photo(0);
        // The count test drops cameras whose sensor wasn't converted. It must come before the
        // lookup below, since operator[] would add an empty sensor that then gets a camera block
        // of its own.
        if (!camera.hasTransform(0) || !sensor || sensors.count(sensor->key) == 0 || !photo) {
            continue;
        }
        const InphoSensor& s = sensors[sensor->key];
        const Matrix4x4 m = camera.storedTransform();
        Matrix3x3 b;
        for (int c = 0; c < 3; ++c) {
            // Dividing each column by its length takes the scale out of the transform and leaves
            // the rotation. A column of length zero becomes zeros and not a division by zero.
            const double length =
                std::sqrt(m(0, c) * m(0, c) + m(1, c) * m(1, c) + m(2, c) * m(2, c));
            for (int r = 0; r < 3; ++r) {
                b(r, c) = length > 0 ? m(r, c) / length : 0.0;
            }
        }
        const double w = m(3, 3) != 0 ? m(3, 3) : 1.0;
        vector3<double> centre{m(0, 3) / w, m(1, 3) / w, m(2, 3) / w};
        if (transform != nullptr) {
            // The local rotation has to be taken at the untransformed centre, so this line must
            // stay ahead of the one that replaces the centre.
            b = transform->localRotation(centre) * b;
            centre = transform->transformPoint(centre);
        }
        // The pixel size is the inverse of the mean of the two scales: 200 and 200 give 0.005. The
        // name is drawn only here, after the filter, so skipped cameras use up no names.
        text << "$PHOTO\n  $PHOTO_NUM : " << inphoPhotoName(camera.label(), photoNames)
             << "\n  $PHOTO_FILE : " << photo->path() << "\n  $CAMERA_ID : " << s.id
             << "\n  $TERRAIN_HEIGHT : " << terrainHeight(cloud.get(), *frameCamera, transform)
             << "\n  $PIXEL_SIZE : " << 2 / (s.parameters.scaleX + s.parameters.scaleY)
             << "\n  $SCAN_POS : 0\n  $IO_PARS : 2 2\n  $IO_STAT : manual\n  $EXT_ORI : " << date
             << "\n        " << s.parameters.focalLength << "    " << centre.x << "   " << centre.y
             << "       " << centre.z << '\n';
        for (int i = 0; i < 3; ++i) {
            // F is the diagonal matrix 1, -1, -1, which turns the camera's y and z axes around.
            // Each printed row is a column of b with that sign, so an identity b gives the
            // diagonal 1, -1, -1.
            const double sign = i == 0 ? 1 : -1;  // r = (R F)^T, object into image
            text << "      " << sign * b(0, i) << "      " << sign * b(1, i) << "      "
                 << sign * b(2, i) << '\n';
        }
        text << "$END\n";
    }
    // One block per converted sensor, in key order. The signs of skew, scaleY and the second
    // decentring term are turned while printing, so the values in InphoCalibration keep their own
    // convention.
    for (const auto& [key, s] : sensors) {
        const InphoCalibration& p = s.parameters;
        text << "$CAMERA\n  $TYPE : " << s.id << "\n  $DATE : " << date
             << "\n  $BRAND : Custom\n  $KIND : CCDFrame\n  $CCD_INTERIOR_ORIENTATION :\n     "
             << p.scaleX << "       " << -p.skew << "    " << p.originX
             << "\n       0.0000000000    " << -p.scaleY << "    " << p.originY
             << "\n  $CCD_COLUMNS : " << p.columns << "\n  $CCD_ROWS : " << p.rows
             << "\n  $PIXEL_REFERENCE : TopLeftTopLeft\n  $FOCAL_LENGTH :    " << p.focalLength
             << "\n  $PRINCIPAL_POINT_PPA :     0.000000     0.000000\n"
                "  $DISTORTION_TYPE :  Polynomial\n  $RADIAL_COEFFS :\n";
        for (int row = 0; row < 2; ++row) {
            // The eight radial coefficients are stored in one run and printed as two rows: 0 to 3,
            // then 4 to 7.
            const double* r = p.radial + 4 * row;
            text << std::string(22, ' ') << r[0] << std::string(13, ' ') << r[1]
                 << std::string(18, ' ') << r[2] << std::string(18, ' ') << r[3] << '\n';
        }
        text << "  $DECENTRE_COEFFS :\n"
             << std::string(22, ' ') << p.decentre[0] << std::string(13, ' ') << -p.decentre[1]
             << std::string(18, ' ') << p.decentre[2] << std::string(18, ' ') << p.decentre[3]
             << "\n  $GPS_ANTENNA_OFFSET :     0.000000     0.000000     0.000000\n"
                "  $CAMERA_MOUNT_ROTATION :     0.000000\n$END\n";
    }
    // Tie points aren't exported, but the section is written, empty, to close the file.
    text << "$ADJUSTED_POINTS\n$END_POINTS\n";
    const std::string result = text.str();
    out.write(result.data(), static_cast<std::streamsize>(result.size()));
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace orb
