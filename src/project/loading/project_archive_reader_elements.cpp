// Small recurring elements of doc.xml (transform, region, coordinate system, calibration,
// covariance, properties, old photo metadata) and the shared sensor of cameras that name none.

#include <cmath>
#include <locale>
#include <numbers>
#include <sstream>

#include "crs/coordinate_system.h"
#include "document/model/camera.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "document/photos/camera_metadata.h"
#include "foundation/text_form.h"
#include "foundation/variant.h"
#include "project/archive/project_xml_elements.h"
#include "project/loading/internal/orz_numbers.h"
#include "project/loading/project_archive_reader.h"

namespace orb {

bool ProjectArchiveReader::readTransform(const Node& element, ChunkTransform& transform) {
    // The zipped forms are the current format's: a "matrix", parts, or the oldest bare text.
    return ProjectXmlElements::readTransform(*element, transform);
}

void ProjectArchiveReader::readRegion(const Node& element, Region& region) {
    // Parts that are absent keep the values the caller passed in.
    for (std::size_t i = 0; i < element->childCount(); ++i) {
        const Node child = element->child(i);
        if (child->name == "center") {
            const auto v = internal::numbersOrZero<3>(child->text);
            region.center = {v[0], v[1], v[2]};
        } else if (child->name == "size") {
            const auto v = internal::numbersOrZero<3>(child->text);
            region.size = {v[0], v[1], v[2]};
        } else if (child->name == "R") {
            // Stored transposed: the first three numbers form the first column.
            const auto v = internal::numbersOrZero<9>(child->text);
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) {
                    // The second number, v[1], goes to row 1, column 0.
                    region.rot(r, c) = v[static_cast<std::size_t>(3 * c + r)];
                }
            }
        }
    }
}

// Tries the element's own text first and falls back to the "param" children when the text is empty
// or not accepted. Returns whether crs was initialised.
bool ProjectArchiveReader::readCrsParams(const Node& element, CoordinateSystem& crs) {
    if (!element->text.empty() && crs.init(element->text)) {
        return true;
    }
    std::string epsg;
    std::string wkt;
    for (const Node& param : element->children("param")) {
        const std::string name = param->attribute("name");
        if (name == "epsg_crs_code") {
            epsg = param->attribute("value");
        } else if (name == "wkt_crs_code") {
            wkt = param->attribute("value");
        }
    }
    // The EPSG code is preferred. When one is present its result is final, and the WKT value is
    // used only if there is no code.
    if (!epsg.empty()) {
        return crs.init(epsg);
    }
    if (!wkt.empty()) {
        return crs.init(wkt);
    }
    return false;
}

// Sets the chunk's coordinate system in every case and its transform only if a "T" child exists.
void ProjectArchiveReader::readCoordinateSystem(const Node& element,
                                                const std::shared_ptr<Chunk>& chunk) {
    CoordinateSystem crs;
    bool set = false;
    // A starting value only: a "crs" child that follows decides anew.
    if (element->attribute("coordinates") == "geocentric") {
        set = crs.init("EPSG::4326");
    }
    for (std::size_t i = 0; i < element->childCount(); ++i) {
        const Node child = element->child(i);
        if (child->name == "crs") {
            // Overwrites the flag rather than adding to it, so a "crs" that cannot be read leads
            // to the local system even after the geocentric case above has succeeded.
            set = readCrsParams(child, crs);
        } else if (child->name == "T") {
            Matrix4x4 m;
            (void)fromString(child->text, m);  // used whatever the read reports
            ChunkTransform transform;
            transform.setMatrix(m);
            chunk->setTransform(transform);
        }
    }
    // A fresh object is assigned so that nothing a failed init() may have left in crs reaches the
    // chunk.
    if (!set) {
        crs = CoordinateSystem("LOCAL");
    }
    chunk->setCrs(crs);
}

// Rebuilds the calibration from scratch: type and size first, then a default focal length derived
// from them, then the parameters in the element. Values the caller had in it are lost.
void ProjectArchiveReader::readCalibration(const Node& element, Calibration& calibration) {
    // Also the result for a type name that is not listed below.
    Calibration::Type type = Calibration::frame;
    if (element->hasAttribute("type")) {
        const std::string t = element->attribute("type");
        if (t == "transverse_cylindrical") {
            type = Calibration::transverse_cylindrical;
        } else if (t == "cylindrical") {
            type = Calibration::cylindrical;
        } else if (t == "transverse_spherical") {
            type = Calibration::transverse_spherical;
        } else if (t == "spherical") {
            type = Calibration::spherical;
        } else if (t == "fisheye") {
            type = Calibration::fisheye;
        }
    }
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    if (const Node w = element->findChild("width")) {
        width = fromString<unsigned long long>(w->text);
    }
    if (const Node h = element->findChild("height")) {
        height = fromString<unsigned long long>(h->text);
    }
    // "resolution" is looked at last and replaces both numbers, so an attribute missing there
    // gives 0 even if a "width" or "height" child was read.
    if (const Node resolution = element->findChild("resolution")) {
        width = fromString<unsigned long long>(resolution->attribute("width", "0"));
        height = fromString<unsigned long long>(resolution->attribute("height", "0"));
    }
    const double w = double(width);
    const double h = double(height);
    double f = 0;
    // This focal length holds only until the element supplies one. It depends on the size, which
    // is why the size is read beforehand.
    switch (type) {
        case Calibration::frame:
        case Calibration::fisheye:
            // A 50 mm lens on a 36 x 24 mm frame, scaled to the image diagonal.
            f = 50 * std::sqrt((w * w + h * h) / 1872);
            break;
        case Calibration::spherical:
        case Calibration::cylindrical:
            // A full turn of 2 pi spans the image width, so f is the number of pixels per radian:
            // a width of 6283 gives about 1000.
            f = w / (2 * std::numbers::pi);
            break;
        default:
            // The transverse types have the full turn along the height instead.
            f = h / (2 * std::numbers::pi);
            break;
    }
    calibration = Calibration();
    calibration.type = type;
    calibration.width = width;
    calibration.height = height;
    calibration.f = f;

    // Either name is enough to mark the older form. The two forms are read by separate loops
    // because the same names, such as "cx" and "p1", mean different things in them.
    const bool legacy = element->hasChild("fx") || element->hasChild("fy");
    if (!legacy) {
        for (std::size_t i = 0; i < element->childCount(); ++i) {
            const Node child = element->child(i);
            std::uint32_t p = 0;
            // Children that are not parameters are skipped; p is used only when the name was
            // recognised.
            if (ProjectXmlElements::parameterFromName(child->name, p)) {
                *calibration.parameter(p) = fromString<double>(child->text);
            }
        }
        return;
    }
    // Older files: fx and fy apart, the principal point in image pixels, p1 and p2 swapped.
    double fx = 0;
    for (std::size_t i = 0; i < element->childCount(); ++i) {
        const Node child = element->child(i);
        const std::string& n = child->name;
        const double v = fromString<double>(child->text);
        if (n == "fx") {
            fx = v;
        } else if (n == "fy") {
            // With no "fy" child, f keeps the default computed above.
            calibration.f = v;
        } else if (n == "skew") {
            calibration.b2 = v;
        } else if (n == "p1") {
            calibration.p2 = v;
        } else if (n == "p2") {
            // These keep their names in both forms. The list is explicit, so "f", "b1" and "b2"
            // are ignored in an older element; f and b1 come from fx and fy, and b2 from "skew".
            calibration.p1 = v;
        } else if (n == "cx" || n == "cy" || n == "k1" || n == "k2" || n == "k3" || n == "k4" ||
                   n == "p3" || n == "p4" || n == "s1" || n == "s2") {
            std::uint32_t p = 0;
            if (ProjectXmlElements::parameterFromName(n, p)) {
                *calibration.parameter(p) = v;
            }
        }
    }
    // Has to wait until the loop is over, as fx and fy can come in either order: fx = 1010 and fy
    // = 1000 give b1 = 10.
    calibration.b1 = fx - calibration.f;
    // Moves the principal point from the image corner to the image centre: with w = 4000, cx =
    // 2010 becomes 10. If the element gives no size, w and h are 0 and the point stays as it was
    // read.
    calibration.cx -= w / 2;
    calibration.cy -= h / 2;
}

// Parses into locals and assigns both members only at the end, so the caller's covariance is
// unchanged whenever this returns false.
bool ProjectArchiveReader::readCovariance(const Node& element, CalibrationCovariance& covariance) {
    const Node params = element->findChild("params");
    const Node coeffs = element->findChild("coeffs");
    if (!params || !coeffs) {
        return false;
    }
    std::vector<double> values;
    fromString(coeffs->text, values);
    std::vector<std::uint32_t> ids;
    std::istringstream words(params->text);
    // The classic locale makes the splitting at white space independent of the program's global
    // locale.
    words.imbue(std::locale::classic());
    std::string word;
    while (words >> word) {
        std::uint32_t p = 0;
        // One unknown name rejects the whole covariance: the matrix is laid out by the parameter
        // list, and dropping a name would shift the rest against it.
        if (!ProjectXmlElements::parameterFromName(word, p)) {
            return false;
        }
        ids.push_back(p);
    }
    covariance.parameters = std::move(ids);
    covariance.matrix = std::move(values);
    return true;
}

void ProjectArchiveReader::readProperties(const Node& element, MetaData& meta) {
    ProjectXmlElements::readProperties(*element, meta);
}

// This overload fills a plain map and goes through readSettings(), not through the element reader
// used for MetaData above.
void ProjectArchiveReader::readProperties(const Node& element,
                                          std::map<std::string, std::string>& meta) {
    ProjectXmlElements::readSettings(*element, meta);
}

// Collects name and value pairs from three equivalent element names. If a name occurs twice, the
// later value that passes the test below wins.
void ProjectArchiveReader::readMeta(const Node& element, std::map<std::string, std::string>& meta,
                                    bool keepEmptyValues) {
    for (std::size_t i = 0; i < element->childCount(); ++i) {
        const Node child = element->child(i);
        if (child->name != "meta" && child->name != "param" && child->name != "property") {
            continue;
        }
        const std::string name = child->attribute("name");
        const std::string value = child->attribute("value");
        // Entries without a name are dropped. With keepEmptyValues, value="" is stored as an empty
        // text, but an element that lacks the attribute is still skipped.
        if (!name.empty() &&
            (!value.empty() || (keepEmptyValues && child->hasAttribute("value")))) {
            meta[name] = value;
        }
    }
}

// Translates old metadata names to the current ones. Keys outside the table pass through
// unchanged, while a key in the table is kept only if its value passes the row's test.
void ProjectArchiveReader::readPhotoMeta(const Node& element, MetaData& meta) {
    // The tests sort out values that stand for "not known": an empty text, a number that is not
    // above zero, or a zero where negative numbers are valid, as with angles.
    enum Test { TextNotEmpty, Positive, IntNotZero, NotZero };
    struct OldKey {
        const char* oldKey;
        const char* newKey;
        Test test;
    };
    static const OldKey kTable[] = {
        {"make", "Exif/Make", TextNotEmpty},
        {"model", "Exif/Model", TextNotEmpty},
        {"date", "Exif/DateTime", TextNotEmpty},
        {"exposure", "Exif/ExposureTime", Positive},
        {"shutter", "Exif/ShutterSpeedValue", Positive},
        {"aperture", "Exif/ApertureValue", Positive},
        {"fnumber", "Exif/FNumber", Positive},
        {"flength", "Exif/FocalLength", Positive},
        {"orientation", "Exif/Orientation", IntNotZero},
        {"iso", "Exif/ISOSpeedRatings", IntNotZero},
        {"flength35mm", "Exif/FocalLengthIn35mmFilm", Positive},
        {"fplane_xres", "Exif/FocalPlaneXResolution", Positive},
        {"fplane_yres", "Exif/FocalPlaneYResolution", Positive},
        {"convergence_angle", "MPF/ConvergenceAngle", NotZero},
        {"baseline_length", "MPF/BaselineLength", NotZero},
        {"vertical_divergence", "MPF/VerticalDivergence", NotZero},
        {"axis_distance_x", "MPF/AxisDistanceX", NotZero},
        {"axis_distance_y", "MPF/AxisDistanceY", NotZero},
        {"axis_distance_z", "MPF/AxisDistanceZ", NotZero},
        {"yaw_angle", "MPF/YawAngle", NotZero},
        {"pitch_angle", "MPF/PitchAngle", NotZero},
        {"roll_angle", "MPF/RollAngle", NotZero},
        {"quality_sharpness", "Image/Quality", TextNotEmpty},
    };
    std::map<std::string, std::string> entries;
    readMeta(element, entries, true);  // the old keys' tests below drop their empty values
    // The map is sorted by byte value, so capitals come first: if both "Exif/Make" and "make" are
    // present, "make" is handled second and is written under the same new key last.
    for (const auto& [key, text] : entries) {
        std::string newKey = key;
        for (const OldKey& row : kTable) {
            if (key != row.oldKey) {
                continue;
            }
            const Variant value(text);
            bool keep = false;
            switch (row.test) {
                case TextNotEmpty:
                    keep = !value.toString().empty();
                    break;
                case Positive:
                    keep = value.toDouble() > 0;
                    break;
                case IntNotZero:
                    keep = value.toInt() != 0;
                    break;
                case NotZero:
                    keep = value.toDouble() != 0;
                    break;
            }
            // An empty key marks an entry to be dropped: "iso" with "0" fails its test and
            // vanishes, while "exposure" with "0.004" becomes "Exif/ExposureTime". readMeta() lets
            // no empty name through, so the mark cannot be confused with a real key.
            newKey = keep ? row.newKey : "";
            break;
        }
        if (!newKey.empty()) {
            // The original text is stored; the number parsed above serves only for the test.
            meta.setValue(newKey, text);
        }
    }
}

// Gives a camera without a sensor one that fits: an existing sensor with the same properties and
// no conflicting calibration, otherwise a new one. The properties come from the first photo of the
// camera in frame 0, so that photo has to be attached beforehand.
void ProjectArchiveReader::assignSensor(const std::shared_ptr<Chunk>& chunk,
                                        const std::shared_ptr<CameraBase>& camera,
                                        std::uint64_t width, std::uint64_t height, int type,
                                        bool hasUser, const Calibration& user, bool hasAdjusted,
                                        const Calibration& adjusted) {
    // A camera that already has a sensor keeps it, and the calibrations passed in are then not
    // used.
    if (!chunk || !camera || camera->sensor()) {
        return;
    }
    std::string label;
    double focalLength = 0;
    vector2<double> pixelSize;
    if (chunk->frameCount() > 0) {
        // Stands when the photo, its metadata, or both model and focal length are missing. In a
        // chunk without frames the label is empty instead.
        label = "unknown";
        const auto frame = chunk->frameAt(0);
        const auto frameCamera = frame ? frame->cameraByKey(camera->key) : nullptr;
        const auto photo = frameCamera ? frameCamera->photo(0) : nullptr;
        const auto meta = photo ? photo->meta() : nullptr;
        if (meta) {
            std::string model = meta->value("Exif/Model", "");
            if (model == "FinePix REAL 3D W1" || model == "FinePix REAL 3D W3") {
                // For these models the layer becomes part of the label. The search below compares
                // labels, so images of layers 0 and 1 end up with different sensors.
                if (photo->layer == 0) {
                    model += " L";
                } else if (photo->layer == 1) {
                    model += " R";
                }
            }
            std::string focalText;
            if (meta->contains("Exif/FocalLength")) {
                const float f = fromString<float>(meta->value("Exif/FocalLength"));
                if (f != 0) {
                    std::ostringstream out;
                    // Keeps the decimal point whatever the global locale is. The default six
                    // digits also hide the rounding of the float: 5.8 is printed as "5.8".
                    out.imbue(std::locale::classic());
                    out << double(f);
                    focalText = out.str() + " mm";
                }
            }
            focalLength = exifFocalLength(*meta);
            pixelSize = exifPixelSize(*meta);
            if (!model.empty() && !focalText.empty()) {
                // A model "X100" at 50 mm gives "X100 (50 mm)"; with only one of the two known,
                // that one alone is the label.
                label = model + " (" + focalText + ")";
            } else if (!model.empty()) {
                label = model;
            } else if (!focalText.empty()) {
                label = focalText;
            }
        }
    }
    const auto calibrationType = static_cast<Calibration::Type>(type);
    for (std::size_t i = 0; i < chunk->sensorCount(); ++i) {
        const auto sensor = chunk->sensorAt(i);
        // All properties must be equal, the floating-point ones exactly. That works for photos
        // with the same metadata, since the same functions yield the same numbers for them.
        if (!sensor || sensor->type(0) != calibrationType || sensor->width(0) != width ||
            sensor->height(0) != height || sensor->focalLength(0) != focalLength ||
            sensor->pixelSize(0).first != pixelSize.x ||
            sensor->pixelSize(0).second != pixelSize.y || sensor->label() != label) {
            continue;
        }
        // Calibrations conflict only if both sides have one and they differ. A sensor without a
        // calibration accepts a camera that has one, and the other way round.
        if (hasUser && sensor->hasUserCalibration(0) &&
            calibrationDiffers(sensor->userCalibration(0), user)) {
            continue;
        }
        if (hasAdjusted && sensor->hasCalibration(0) &&
            calibrationDiffers(sensor->adjustedCalibration(0), adjusted)) {
            continue;
        }
        // Fills in what the sensor lacked. From then on it counts in the search, so a later camera
        // with a different user calibration no longer matches this sensor.
        if (hasUser) {
            sensor->setUserCalibration(user, 0);
        }
        if (hasAdjusted) {
            sensor->setCalibration(adjusted, 0);
        }
        camera->setSensor(sensor);
        // The first match in sensor order is taken.
        return;
    }
    const auto sensor = chunk->addSensor();
    if (!sensor) {
        throw std::runtime_error("Duplicate sensor id");  // the next sensor key is taken
    }
    // These setters write the very properties the search compares, so the next camera of the same
    // kind finds this sensor instead of adding another.
    sensor->setSize(width, height, 0);
    sensor->setType(calibrationType, 0);
    sensor->setLabel(label);
    sensor->setFocalLength(focalLength, 0);
    sensor->setPixelSize({pixelSize.x, pixelSize.y}, 0);
    if (hasUser) {
        sensor->setUserCalibration(user, 0);
    }
    if (hasAdjusted) {
        sensor->setCalibration(adjusted, 0);
    }
    camera->setSensor(sensor);
}

}  // namespace orb
