/*
 * Decides which photos share a sensor by reducing their metadata to signatures, one per image
 * plane, and looking the list up among known sensors. assignSensors comes first: it binds a chunk
 * and records the sensors its cameras already use. The findOrCreate methods then turn headers or
 * metadata into signatures and end in findOrCreateSensor, which returns the recorded sensor or
 * adds a new one to the chunk and records it. SensorSignatureLess supplies the ordering for single
 * signatures and for whole lists.
 */
#include "document/model/sensor_assignment.h"

#include <cmath>
#include <utility>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "document/model/sensor_labels.h"
#include "document/photos/camera_metadata.h"
#include "document/photos/exif_metadata.h"

namespace orb {

namespace {

// The two stereo cameras whose left and right images share one file and one model name.
constexpr const char* kStereoModels[] = {"FinePix REAL 3D W1", "FinePix REAL 3D W3"};

// Numeric order with every NaN after all numbers and equal to every other NaN.
bool lessWithNan(double a, double b) {
    // With plain <, a NaN would count as equal to both 1 and 2 although 1 is before 2, and an
    // ordered container cannot work with such an order.
    const bool nanA = std::isnan(a);
    const bool nanB = std::isnan(b);
    if (nanA || nanB) {
        return !nanA && nanB;
    }
    return a < b;
}

// -1, 0, 1 as a is before, equal to or after b.
int compareDoubles(double a, double b) {
    return lessWithNan(a, b) ? -1 : lessWithNan(b, a) ? 1 : 0;
}

// The first field that differs decides. Band names take no part, so signatures that differ in
// nothing else count as the same sensor. Lengths are compared exactly, so the slightest difference
// in focal length separates two sensors.
int compareSignatures(const SensorSignature& a, const SensorSignature& b) {
    if (a.width != b.width) {
        return a.width < b.width ? -1 : 1;
    }
    if (a.height != b.height) {
        return a.height < b.height ? -1 : 1;
    }
    if (const int c = a.make.compare(b.make); c != 0) {
        return c < 0 ? -1 : 1;
    }
    if (const int c = a.model.compare(b.model); c != 0) {
        return c < 0 ? -1 : 1;
    }
    if (const int c = compareDoubles(a.focalLength, b.focalLength); c != 0) {
        return c;
    }
    if (const int c = compareDoubles(a.pixelWidth, b.pixelWidth); c != 0) {
        return c;
    }
    return compareDoubles(a.pixelHeight, b.pixelHeight);
}

// The image size keys are 32-bit; read them back as the unsigned values they were written from.
std::uint64_t sizeValue(std::int32_t value) {
    // Going through the 32-bit unsigned type avoids sign extension: a stored -2147483648 comes
    // back as 2147483648, not as a value near the 64-bit maximum.
    return static_cast<std::uint32_t>(value);
}

}  // namespace

bool SensorSignatureLess::operator()(const SensorSignature& a, const SensorSignature& b) const {
    return compareSignatures(a, b) < 0;
}

bool SensorSignatureLess::operator()(const std::vector<SensorSignature>& a,
                                     const std::vector<SensorSignature>& b) const {
    // Shorter lists come first, whatever their content, so a one-plane camera never matches a rig.
    // It also makes the shared index below valid for both lists.
    if (a.size() != b.size()) {
        return a.size() < b.size();
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (const int c = compareSignatures(a[i], b[i]); c != 0) {
            return c < 0;
        }
    }
    // Equal lists must give false, as a strict ordering requires.
    return false;
}

// Fills everything except the band names, which keep what the caller had in them.
void readSensorSignature(SensorSignature& s, const MetaData& meta) {
    s.width = sizeValue(metaImageWidth(meta));
    s.height = sizeValue(metaImageHeight(meta));
    s.focalLength = exifFocalLength(meta);
    const vector2<double> pixel = exifPixelSize(meta);
    s.pixelWidth = pixel.x;
    s.pixelHeight = pixel.y;
    // Photos read before the keys were trimmed keep their padded text in saved projects; trimmed
    // here too, both group with new photos of the same camera.
    s.make = trimExifText(meta.value("Exif/Make"));
    s.model = trimExifText(meta.value("Exif/Model"));
    // Runs on the trimmed model, since the match is exact. The suffix makes left and right images
    // differ in model, so the two lenses get separate sensors; with another image number the model
    // stays unsuffixed.
    for (const char* stereo : kStereoModels) {
        if (s.model != stereo) {
            continue;
        }
        const int individual = stringToInt(meta.value("MPF/IndividualNum"));
        if (individual == 1) {
            s.model += " L";
        } else if (individual == 2) {
            s.model += " R";
        }
        break;
    }
}

SensorSignature readSensorSignatureWithBands(const ImageInfo& header) {
    MetaData meta;
    collectImageMetadata(meta, header);
    SensorSignature s;
    readSensorSignature(s, meta);
    // Gives one entry per channel other than alpha, in channel order. Four channels with R, G, B,
    // A at 0 to 3 give Red, Green, Blue. A channel with no known colour gets an empty name instead
    // of being left out, because Sensor::masterPlane counts channels by these entries.
    for (std::int32_t i = 0; i < header.channels; ++i) {
        if (i == header.A) {
            continue;
        }
        std::string name;
        if (i == header.R) {
            name = "Red";
        }
        if (i == header.G) {
            name = "Green";
        }
        if (i == header.B) {
            name = "Blue";
        }
        s.bandNames.push_back(std::move(name));
    }
    // With a single band, a name from the metadata is more specific than the colour role and
    // replaces it. With several bands it could not be tied to one of them.
    if (s.bandNames.size() == 1 && meta.contains("Pix4D/BandName")) {
        s.bandNames.front() = meta.value("Pix4D/BandName");
    }
    return s;
}

std::vector<SensorSignature> cameraSensorSignatures(const Camera& camera) {
    const int planes = camera.base() ? camera.base()->planeCount() : 0;
    std::vector<SensorSignature> signatures(planes > 0 ? std::size_t(planes) : 0);
    for (int i = 0; i < planes; ++i) {
        const std::shared_ptr<Photo> photo = camera.photo(i);
        const std::shared_ptr<MetaData> meta = photo ? photo->meta() : nullptr;
        if (!meta) {
            // One plane without a photo or metadata empties the whole result, so a half-filled
            // list is never used as a key.
            return {};
        }
        readSensorSignature(signatures[std::size_t(i)], *meta);
    }
    return signatures;
}

void SensorAssigner::assignSensors(const std::shared_ptr<Chunk>& chunk) {
    // Cleared before the checks, so binding to no chunk also forgets the sensors of the previous
    // one.
    sensors_.clear();
    chunk_ = chunk;
    if (!chunk) {
        return;
    }
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    if (!frame) {
        return;
    }
    for (const std::shared_ptr<Camera>& camera : frame->cameras()) {
        std::shared_ptr<Sensor> sensor = camera->base() ? camera->base()->sensor() : nullptr;
        if (sensor) {
            // Assignment overwrites, so when cameras with equal signatures use different sensors,
            // the sensor of the last camera is the one later photos get.
            sensors_[cameraSensorSignatures(*camera)] = std::move(sensor);
        }
    }
}

// Treats the photo as a one-plane camera. This path leaves the band names empty, unlike
// findOrCreateSensorForPlanes.
std::shared_ptr<Sensor> SensorAssigner::findOrCreateSensorForPhoto(const ImageInfo& header) {
    std::vector<MetaData> planes(1);
    collectImageMetadata(planes.front(), header);
    return findOrCreateSensorForMetadata(planes);
}

// The order of the headers matters: header i describes plane i of the sensor, and the same images
// in another order can give a different key.
std::shared_ptr<Sensor> SensorAssigner::findOrCreateSensorForPlanes(
    const std::vector<ImageInfo>& headers) {
    std::vector<SensorSignature> signatures;
    signatures.reserve(headers.size());
    for (const ImageInfo& header : headers) {
        signatures.push_back(readSensorSignatureWithBands(header));
    }
    return findOrCreateSensor(signatures);
}

std::shared_ptr<Sensor> SensorAssigner::findOrCreateSensorForMetadata(
    const std::vector<MetaData>& planes) {
    std::vector<SensorSignature> signatures(planes.size());
    for (std::size_t i = 0; i < planes.size(); ++i) {
        readSensorSignature(signatures[i], planes[i]);
    }
    return findOrCreateSensor(signatures);
}

std::shared_ptr<Sensor> SensorAssigner::findOrCreateSensor(
    const std::vector<SensorSignature>& planes) {
    // A known sensor is returned as it is; its label, sizes and band names are not updated from
    // the given planes.
    if (const auto it = sensors_.find(planes); it != sensors_.end()) {
        return it->second;
    }
    // Unbound: there is no chunk to own a new sensor, and a sensor outside every chunk could not
    // be saved; the caller gets nothing rather than a detached sensor.
    if (!chunk_) {
        return nullptr;
    }
    const std::string label =
        planes.empty() ? std::string(kUnknownSensorLabel)
                       : makeSensorLabel(planes.front().model, planes.front().focalLength);
    std::shared_ptr<Sensor> sensor = chunk_->addSensor();
    if (!sensor) {
        return nullptr;
    }
    sensor->setLabel(label);
    // Must come before the loop, because the setters ignore a plane that does not exist yet. An
    // empty list leaves the sensor with no planes.
    sensor->setPlaneCount(int(planes.size()));
    for (std::size_t i = 0; i < planes.size(); ++i) {
        const SensorSignature& s = planes[i];
        const int plane = int(i);
        sensor->setSize(s.width, s.height, plane);
        sensor->setFocalLength(s.focalLength, plane);
        sensor->setPixelSize({s.pixelWidth, s.pixelHeight}, plane);
        sensor->setBandNames(s.bandNames, plane);
    }
    // Recorded under the full list, so the next photo with equal signatures reuses this sensor.
    // That includes the empty list, whose later lookups share one sensor.
    sensors_.emplace(planes, sensor);
    return sensor;
}

}  // namespace orb
