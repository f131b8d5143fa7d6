// CHAN, boujou, PATB, OPK, BINGO and AeroSys camera files.
#include "formats/cameras/orientation_files.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "crs/coordinate_transform.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "foundation/angles.h"
#include "foundation/text_form.h"
#include "numeric/rotation.h"

namespace orb {

namespace {

// Degrees per radian, 180 / pi.
constexpr double kDegrees = 57.29577951308232;
// 400 gon make a full circle of 360 degrees, so 90 degrees become 100 gon.
constexpr double kGonPerDegree = 1.1111111111111112;

// A camera's rotation (columns normalised) and centre in output coordinates.
struct OutputPose {
    Matrix3x3 rotation;
    vector3<double> centre;
};

// Splits the camera's stored 4x4 matrix into a pure rotation and a centre, then carries both
// through the transform if there is one. The exporters below take their positions and rotations
// from here, so a change here reaches each format.
OutputPose outputPose(const CameraBase& camera, const CoordinateTransform* transform) {
    const Matrix4x4 m = camera.storedTransform();
    OutputPose pose;
    for (int c = 0; c < 3; ++c) {
        const double length = std::sqrt(m(0, c) * m(0, c) + m(1, c) * m(1, c) + m(2, c) * m(2, c));
        for (int r = 0; r < 3; ++r) {
            // Dividing by the column's length takes out any scale in the matrix. A column of
            // length zero becomes zeros instead of a division by zero.
            pose.rotation(r, c) = length > 0 ? m(r, c) / length : 0.0;
        }
    }
    // The centre is homogeneous: its three coordinates are divided by the corner element, or left
    // as they are when that is zero.
    const double w = m(3, 3) != 0 ? m(3, 3) : 1.0;
    pose.centre = {m(0, 3) / w, m(1, 3) / w, m(2, 3) / w};
    if (transform != nullptr) {
        // The rotation has to come first: localRotation expects the centre in chunk coordinates,
        // and the next line overwrites it with the output position.
        pose.rotation = transform->localRotation(pose.centre) * pose.rotation;
        pose.centre = transform->transformPoint(pose.centre);
    }
    return pose;
}

// r = (R D)^T: from output into image coordinates (y up, z backwards).
Matrix3x3 imageRotation(const Matrix3x3& b) {
    Matrix3x3 r;
    for (int i = 0; i < 3; ++i) {
        // Reading b(j, i) transposes, and the sign negates the second and third rows, which is D
        // applied from the left. A camera looking straight down, diag(1, -1, -1), gives the
        // identity: element (1, 1) is -1 * -1 = 1.
        const double sign = i == 0 ? 1 : -1;
        for (int j = 0; j < 3; ++j) {
            r(i, j) = sign * b(j, i);
        }
    }
    return r;
}

// Each tab or line end is replaced by one space, so the label keeps its length and "a\tb\nc"
// becomes "a b c". Spaces already in the label stay.
std::string safeLabel(std::string label) {
    for (char& c : label) {
        if (c == '\t' || c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return label;
}

// The aligned cameras of the chunk's current frame; none for a null chunk.
std::vector<std::shared_ptr<CameraBase>> frameAligned(const Chunk* chunk) {
    std::vector<std::shared_ptr<CameraBase>> cameras;
    if (const auto frame = chunk != nullptr ? chunk->currentFrame() : nullptr) {
        for (const auto& camera : frame->camerasByKeys(frame->alignedCameraKeys())) {
            // The transform is tested again even for keys listed as aligned, because outputPose
            // reads the stored transform without a check of its own.
            if (camera->base()->hasTransform(0)) {
                cameras.push_back(camera->base());
            }
        }
    }
    return cameras;
}

// The exporters build their whole text first and hand it over here in one piece, so a refusal
// before this call leaves the stream untouched. The flush brings out errors that buffering would
// hold back; a stream that had already failed also gives false.
bool emit(std::ostream& out, const std::string& text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    return static_cast<bool>(out);
}

// The argument is used as an index without a check, so it must lie in 0 to 5; exportCamerasChan
// tests that before its loop. Example: 1 is XZY, x applied first, and picks YZX, the product Ry Rz
// Rx whose rightmost factor acts first.
EulerOrder eulerOrderOf(std::int32_t chanOrder) {
    // The CHAN order names the axis applied first; EulerOrder names the factors left to right.
    constexpr EulerOrder kOrders[] = {EulerOrder::ZYX, EulerOrder::YZX, EulerOrder::ZXY,
                                      EulerOrder::XZY, EulerOrder::YXZ, EulerOrder::XYZ};
    return kOrders[chanOrder];
}

// A new stream takes the program's global locale, which could write a decimal comma or group
// digits. The classic locale keeps the point whatever that setting is.
std::ostringstream classicStream() {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    return out;
}

// The columns of a BINGO easting and northing.
constexpr std::size_t kBingoPlaneWidth = 14;

// `value` in fixed notation with `digits` decimals, in the classic locale.
std::string fixedText(double value, int digits) {
    // exportCamerasBingo uses the length of this text to learn how wide a value will be, so it
    // must format just as the record line does: fixed, same decimals, same locale.
    std::ostringstream out = classicStream();
    out << std::fixed << std::setprecision(digits) << value;
    return out.str();
}

// BINGO identifiers: spaces as "_", or the letter and the zero-padded key when too long.
std::string bingoId(const std::string& label, char letter, std::uint32_t key) {
    std::string id = label;
    for (char& c : id) {
        c = c == ' ' ? '_' : c;
    }
    id = safeLabel(id);
    // The length is counted in bytes. A label of 16 fills the column and is kept; one of 17 gives
    // way to the key, so "seventeen_chars_x" on the camera with key 12 becomes "C000012".
    if (id.size() <= 16) {
        return id;
    }
    std::ostringstream out = classicStream();
    out << letter << std::setw(6) << std::setfill('0') << key;
    return out.str();
}

}  // namespace

bool exportCamerasChan(const Chunk* chunk, const CoordinateTransform* transform, std::ostream& out,
                       std::int32_t rotationOrder) {
    if (chunk == nullptr || !chunk->currentFrame()) {
        return false;
    }
    const auto cameras = frameAligned(chunk);
    // The order matters only when there is an angle to compute. Without aligned cameras, any order
    // is accepted and the export succeeds with empty text.
    if (!cameras.empty() && (rotationOrder < 0 || rotationOrder > 5)) {
        return false;
    }
    std::string text;
    int n = 0;
    for (const auto& camera : cameras) {
        const OutputPose pose = outputPose(*camera, transform);
        Matrix3x3 chan = pose.rotation;  // R D: the CHAN camera looks along -z with y up
        for (int r = 0; r < 3; ++r) {
            // D multiplies from the right here, which negates columns; imageRotation also
            // transposes, so its result cannot be used in place of this matrix.
            chan(r, 1) = -chan(r, 1);
            chan(r, 2) = -chan(r, 2);
        }
        double x = 0, y = 0, z = 0;
        // The angles come back by axis, not in the order of the product, and in radians; the
        // output loop below converts them.
        matrixToEulerAngles(chan, eulerOrderOf(rotationOrder), x, y, z);
        const double f = camera->calibration(0).f;
        // Half the image height over the focal length, both in pixels, gives half the vertical
        // angle. For H = 3000 and f = 1500 that is atan2(1500, 1500) = 45 degrees, written doubled
        // as 90.
        const double half = std::atan2(0.5 * static_cast<double>(camera->height(0)), f);
        // The number counts the lines written and is not the camera's key, so it has no gaps where
        // cameras are unaligned.
        text += std::to_string(++n);
        for (const double v : {pose.centre.x, pose.centre.y, pose.centre.z, x * kDegrees,
                               y * kDegrees, z * kDegrees, (half + half) * kDegrees}) {
            text += '\t' + toStringRoundTrip(v, 6);
        }
        text += '\n';
    }
    return emit(out, text);
}

bool exportCamerasBoujou(const Chunk* chunk, const CoordinateTransform* transform,
                         std::ostream& out, int precision) {
    const auto frame = chunk != nullptr ? chunk->currentFrame() : nullptr;
    if (!frame || precision < 0 || precision > 17) {
        return false;
    }
    // An empty list is no failure here, unlike in the PATB, OPK and AeroSys exports: the header,
    // the points and the closing line are still written.
    const auto cameras = frameAligned(chunk);
    const std::size_t n = cameras.size();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own structure, where localtime would share one buffer between
    // threads.
    localtime_r(&now, &local);
    char date[64];
    std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &local);
    std::ostringstream text = classicStream();
    // boujou frames count from 0 and image files from 1, so two cameras end at frame 1 and file 2.
    // The test for n > 0 matters because n is unsigned: 0 - 1 would wrap to a huge number.
    text << "# boujou export: text\n# Creation date : " << date << "\n\n"
         << "# The image sequence file name was \n"
         << "# boujou frame 0 is image sequence file 1\n"
         << "# boujou frame " << (n > 0 ? n - 1 : 0) << " is image sequence file " << n << '\n'
         << "# One boujou frame for every image sequence frame\n"
         << "# Exporting camera data for boujou frames 0 to " << (n > 0 ? n - 1 : 0) << '\n'
         << "# First boujou frame indexed to animation frame 1\n"
         << "#The Camera (One line per time frame)\n"
         << "#Line Format: Camera Rotation Matrix (9 numbers - 1st row, 2nd row, 3rd row) "
            "Camera Translation (3 numbers) Focal Length (mm)\n"
         << "#rotation applied before translation\n"
         << "#R(0,0)\tR(0,1)\tR(0,2)\tR(1,0)\tR(1,1)\tR(1,2)\tR(2,0)\tR(2,1)\tR(2,2)\tTx\tTy\tTz\t"
            "F(pix)\n";
    text << std::scientific << std::setprecision(16);
    for (const auto& camera : cameras) {
        const OutputPose pose = outputPose(*camera, transform);
        const Matrix3x3 r = imageRotation(pose.rotation);  // rotation applied before translation
        // The file applies the rotation before the translation, and R' (X - c) = R' X - R' c, so
        // the translation is the rotated centre negated. With R' the identity and the centre at
        // (1, 2, 3), it is (-1, -2, -3).
        const vector3<double> rc = r * pose.centre;
        for (int i = 0; i < 9; ++i) {
            text << r[i] << '\t';
        }
        text << -rc.x << '\t' << -rc.y << '\t' << -rc.z << '\t' << camera->calibration(0).f << '\n';
    }
    text << "\n#3D Scene Points\n#x\ty\tz\n";
    // Number formatting stays set on a stream, so the change from scientific to fixed has to come
    // after the last camera line and before the first point.
    text << std::fixed << std::setprecision(precision);
    if (const auto cloud = frame->pointCloud()) {
        if (const auto points = cloud->points()) {
            for (const auto& p : points->elements) {
                // A fourth coordinate of zero marks a point at infinity, which has no position to
                // write.
                if (!p.valid() || p.coord[3] == 0) {
                    continue;
                }
                vector3<double> x{p.coord[0], p.coord[1], p.coord[2]};
                if (transform != nullptr) {
                    x = transform->transformPoint(x);
                }
                text << x.x << '\t' << x.y << '\t' << x.z << '\n';
            }
        }
    }
    text << "\n#End of boujou export file\n";
    return emit(out, text.str());
}

bool exportCamerasPatb(const Chunk* chunk, const CoordinateTransform* transform,
                       std::ostream& out) {
    const auto cameras = frameAligned(chunk);
    // frameAligned gives an empty list for a null chunk and for a chunk without a current frame
    // too, so this one test covers those cases as well. The OPK and AeroSys exports rely on the
    // same.
    if (cameras.empty()) {
        return false;
    }
    std::ostringstream text = classicStream();
    text << std::fixed << std::setprecision(16);
    for (const auto& camera : cameras) {
        const OutputPose pose = outputPose(*camera, transform);
        const Matrix3x3 r = imageRotation(pose.rotation);
        // Each camera takes three lines: label and centre, then the nine matrix elements row by
        // row, broken after the fifth, so the second row is split between two lines.
        text << safeLabel(camera->label()) << "\t1\t" << pose.centre.x << '\t' << pose.centre.y
             << '\t' << pose.centre.z << '\n'
             << r[0] << '\t' << r[1] << '\t' << r[2] << '\t' << r[3] << '\t' << r[4] << '\n'
             << r[5] << '\t' << r[6] << '\t' << r[7] << '\t' << r[8] << '\n';
    }
    return emit(out, text.str());
}

bool exportCamerasOpk(const Chunk* chunk, const CoordinateTransform* transform, std::ostream& out) {
    const auto cameras = frameAligned(chunk);
    if (cameras.empty()) {
        return false;
    }
    std::ostringstream text = classicStream();
    text << "# Cameras (" << cameras.size() << ")\n"
         << "# PhotoID, X, Y, Z, Omega, Phi, Kappa, r11, r12, r13, r21, r22, r23, r31, r32, r33\n";
    text << std::fixed << std::setprecision(16);
    for (const auto& camera : cameras) {
        const OutputPose pose = outputPose(*camera, transform);
        const Matrix3x3 r = imageRotation(pose.rotation);
        // mat2opk takes the rotation from output into image coordinates, the same matrix that is
        // written after the angles, so angles and elements of a line describe one rotation.
        const vector3<double> opk = mat2opk(r);
        text << safeLabel(camera->label()) << '\t' << pose.centre.x << '\t' << pose.centre.y << '\t'
             << pose.centre.z << '\t' << opk.x << '\t' << opk.y << '\t' << opk.z;
        for (int i = 0; i < 9; ++i) {
            text << '\t' << r[i];
        }
        text << '\n';
    }
    return emit(out, text.str());
}

bool exportCamerasAerosys(const Chunk* chunk, const CoordinateTransform* transform,
                          std::ostream& out) {
    const auto cameras = frameAligned(chunk);
    if (cameras.empty()) {
        return false;
    }
    std::ostringstream text = classicStream();
    text << std::fixed << std::setprecision(16);
    for (const auto& camera : cameras) {
        const OutputPose pose = outputPose(*camera, transform);
        const vector3<double> opk = mat2opk(imageRotation(pose.rotation));
        // The angles come before the position here; the OPK lines have them the other way round.
        text << safeLabel(camera->label()) << '\t' << opk.x << '\t' << opk.y << '\t' << opk.z
             << '\t' << pose.centre.x << '\t' << pose.centre.y << '\t' << pose.centre.z << '\n';
    }
    return emit(out, text.str());
}

bool exportCamerasBingo(const Chunk* chunk, const CoordinateTransform* transform, std::ostream& out,
                        int planeDecimals) {
    if (chunk == nullptr) {
        return false;
    }
    // The cameras come from the chunk itself, not from its current frame through frameAligned, so
    // the missing transform has to be caught in the loop below.
    const auto cameras = chunk->camerasByKeys(chunk->alignedCameraKeys());
    if (cameras.empty()) {
        return false;
    }
    struct Record {
        std::string photo, sensor;
        OutputPose pose;
    };
    // Poses are gathered before anything is written because the decimals of a column depend on all
    // its values. If each camera is skipped below, the file holds the header alone and the export
    // still succeeds.
    std::vector<Record> records;
    for (const auto& camera : cameras) {
        const auto sensor = camera->sensor();
        if (!sensor || !camera->hasTransform(0)) {
            continue;
        }
        records.push_back({bingoId(camera->label(), 'C', camera->key),
                           bingoId(sensor->label(), 'S', sensor->key),
                           outputPose(*camera, transform)});
    }
    // Easting and northing take the digits asked for, as far as every value of the column keeps
    // a blank before it within the column's width: BINGO's layout reads fixed columns, and a
    // value that filled its column would run into the one before it.
    const auto fitted = [&](double vector3<double>::*axis) {
        // A request below 3 is raised to 3, which is also where the loop stops, so it ends even if
        // a value never fits. Example with 9 asked for: -105.123456789 has 14 characters and fills
        // the column, so 8 are tried, and -105.12345679 with 13 leaves its blank.
        int digits = std::max(planeDecimals, kBingoMetreDecimals);
        while (digits > kBingoMetreDecimals &&
               std::any_of(records.begin(), records.end(), [&](const Record& r) {
                   return fixedText(r.pose.centre.*axis, digits).size() >= kBingoPlaneWidth;
               })) {
            --digits;
        }
        return digits;
    };
    // Each column is fitted on its own, so a long easting does not cost the northing any decimals.
    const int eastDigits = fitted(&vector3<double>::x);
    const int northDigits = fitted(&vector3<double>::y);
    std::ostringstream text = classicStream();
    text << "*   <____Photo_ID__><___Easting__><__Northing__><__Height_><___Phi__><__Omega_>"
            "<__Kappa_><____Camera_ID_>\n";
    text << std::fixed;
    for (const Record& r : records) {
        const vector3<double> pok = mat2pok(imageRotation(r.pose.rotation));
        // A width holds for the next value only and is repeated for each field, while a precision
        // stays until changed and is set where the decimals change. The angles follow mat2pok's
        // order: phi, omega, kappa.
        text << "ORIA" << std::setw(16) << r.photo << std::setprecision(eastDigits)
             << std::setw(kBingoPlaneWidth) << r.pose.centre.x << std::setprecision(northDigits)
             << std::setw(kBingoPlaneWidth) << r.pose.centre.y
             << std::setprecision(kBingoMetreDecimals) << std::setw(11) << r.pose.centre.z
             << std::setprecision(4) << std::setw(10) << pok.x * kGonPerDegree << std::setw(10)
             << pok.y * kGonPerDegree << std::setw(10) << pok.z * kGonPerDegree << std::setw(16)
             << r.sensor << '\n';
    }
    return emit(out, text.str());
}

}  // namespace orb
