#pragma once

// Assigning new photos to sensors from their metadata alone. Photos of the same camera model, at
// the same focal length, with the same image size and pixel size share one sensor, so that
// alignment estimates one calibration for all of them. Each image plane of a camera gives a
// `SensorSignature`; a camera's list of signatures (plane 0 first) is looked up among the lists
// of the cameras already in the chunk and of those added earlier in the same run, and a sensor is
// created (labelled by makeSensorLabel, sensor_labels.h) when none matches.
//
// Two special cases are part of the signature: the left and right images of the Fujifilm
// "FinePix REAL 3D W1" / "W3" stereo cameras get the model suffix " L" / " R" from
// "MPF/IndividualNum" and so separate sensors; a single-band plane image takes its band name from
// "Pix4D/BandName".
//
// A photo-adding run: construct a SensorAssigner, call assignSensors(chunk) before the first new
// camera gets a sensor, then for each new camera (its photos opened and placed on its planes)
// findOrCreateSensorForPhoto(header) or findOrCreateSensorForPlanes(headers of the planes, plane
// order) and CameraBase::setSensor with the result; then drop the assigner.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/photos/meta_data.h"
#include "image/core/image_reader.h"

namespace orb {

class Camera;
class Chunk;
class Sensor;

// What the metadata says about one image plane. A new signature has zero numbers, empty texts and
// no band names.
struct SensorSignature {
    std::uint64_t width = 0;   // pixels, "File/ImageWidth"
    std::uint64_t height = 0;  // pixels, "File/ImageHeight"
    std::string make;          // "Exif/Make" (trimExifText), empty when absent
    std::string model;         // "Exif/Model" (trimExifText) with the stereo suffix, or empty
    double focalLength = 0;    // mm, "Exif/FocalLength"
    double pixelWidth = 0;     // mm, exifPixelSize
    double pixelHeight = 0;    // mm, exifPixelSize
    // One name per non-alpha channel ("Red", "Green", "Blue", "Pix4D/BandName", or empty);
    // filled only from an image header.
    std::vector<std::string> bandNames;
};

// The order of signatures and of signature lists that decides which cameras share a sensor.
// Lists: fewer signatures first, then signature by signature from plane 0. Signatures: width,
// height, make, model (byte-wise), focal length, pixel width, pixel height. Band names take no
// part. Doubles compare numerically, with every NaN equal to every other NaN and after all
// numbers, so that photos whose focal length reads as 0/0 still group together and the order
// stays a strict weak order.
struct SensorSignatureLess {
    bool operator()(const SensorSignature& a, const SensorSignature& b) const;
    bool operator()(const std::vector<SensorSignature>& a,
                    const std::vector<SensorSignature>& b) const;
};

// Fills the size, texts and metric values of s from the metadata (camera_metadata.h readers) and
// appends the stereo suffix; leaves s.bandNames as they are. Missing values give empty texts and
// zeros, so photos without EXIF group by image size alone.
void readSensorSignature(SensorSignature& s, const MetaData& meta);

// The signature of one plane from its image header: the metadata collected from the header's size
// and tags (collectImageMetadata), and one band name per channel other than alpha: "Red", "Green"
// or "Blue" by the header's roles, empty otherwise; a single band takes the value of
// "Pix4D/BandName" when the metadata holds it.
SensorSignature readSensorSignatureWithBands(const ImageInfo& header);

// The signatures of an existing frame camera, one per plane of its chunk-level camera's sensor
// (none without a sensor), read from the metadata of the camera's plane photos; band names are
// not filled. Fails: an empty list when a plane has no photo or its photo no metadata.
std::vector<SensorSignature> cameraSensorSignatures(const Camera& camera);

// Finds or creates the sensor of each new camera of a photo-adding run.
//
// Fails: the find-or-create calls return an empty pointer, and change nothing, when the assigner
// is bound to no chunk or the chunk refuses the new sensor. Chunk::currentFrame and
// Chunk::addSensor exceptions (disk_io_error when a frame cannot be loaded) pass through, the
// registered lists then unchanged.
// Threads: belongs to the one thread that runs the photo-adding operation; no lock of its own
// (the chunk and sensor calls lock what they need).
// Owns: a reference to the bound chunk and to every sensor registered, until it is destroyed or
// bound again.
class SensorAssigner {
  public:
    SensorAssigner() = default;

    // Empties the registered lists, binds the chunk and registers the sensor of every camera of
    // its current frame under that camera's signature list (cameraSensorSignatures), in the
    // frame's camera order, so that for equal lists the later camera's sensor wins. Cameras
    // without a sensor are skipped. An empty chunk, or one without frames, leaves nothing
    // registered. May be called again to start over.
    void assignSensors(const std::shared_ptr<Chunk>& chunk);

    // The sensor of a single-plane camera whose photo has this header (no band names).
    [[nodiscard]] std::shared_ptr<Sensor> findOrCreateSensorForPhoto(const ImageInfo& header);
    // The sensor of a multi-plane camera, one header per plane in plane order (with band names).
    [[nodiscard]] std::shared_ptr<Sensor> findOrCreateSensorForPlanes(
        const std::vector<ImageInfo>& headers);
    // The sensor for one metadata map per plane (no band names).
    [[nodiscard]] std::shared_ptr<Sensor> findOrCreateSensorForMetadata(
        const std::vector<MetaData>& planes);
    // The registered sensor of an equal list (band names ignored; nothing changes), else a new
    // sensor of the chunk (Chunk::addSensor) labelled from plane 0's model and focal length
    // ("unknown" for an empty list), with one plane per signature holding its size, focal length,
    // pixel size and band names, registered under the list.
    [[nodiscard]] std::shared_ptr<Sensor> findOrCreateSensor(
        const std::vector<SensorSignature>& planes);

    // The bound chunk; empty before assignSensors.
    const std::shared_ptr<Chunk>& chunk() const { return chunk_; }
    // Number of registered signature lists.
    std::size_t registeredCount() const { return sensors_.size(); }

  private:
    std::map<std::vector<SensorSignature>, std::shared_ptr<Sensor>, SensorSignatureLess> sensors_;
    std::shared_ptr<Chunk> chunk_;
};

}  // namespace orb
