#pragma once

// The camera exchange file: one chunk's sensors, camera groups and cameras, markers with their
// projections, scale bars, frames, chunk transform, coordinate system, region and reference
// settings as an XML document (root "document" with a "version" attribute, one "chunk" child), so
// that camera orientations and marker measurements move between projects and programs.
//
// Versions: the writer knows "0.8.5", "0.9.0", "0.9.1", "1.0.0" (the old layout) and "1.1.0",
// "1.2.0" (the current layout) and writes "1.2.0" unless told otherwise. The reader accepts every
// file
// whose version, compared by its numbers ("1.2" is 1.2.0), is not newer than 1.2.0. The earliest
// files carry their cameras as photo records ("photo_set", and "structure" or "point_cloud" with
// poses as projection matrices or rotations and translations); "0.8.5" is written that way.
//
// Ids: a file names sensors, groups, cameras, markers, scale bars and frames by ids. Current
// versions write each entity's key, old versions its position in the chunk's list. The reader
// resolves ids within one chunk element only.
//
// Import never writes a file's entities straight into the user's chunk: the whole file is read
// into a new temporary chunk first, and then only what the operation is for is carried over, the
// file's cameras matched to the chunk's by image size and label. So a file that cannot be read
// leaves the chunk exactly as it was, and an import that matches nothing changes nothing.
//
// Bounds: a file is read within the XML layer's limits (text size and node count). Every id is
// looked up, never used as an index. Frames, which each hold a record of every camera and
// marker, are made only up to the frame count of the chunk the import goes to (setFrameLimit):
// frame records, camera frame lists and old-form projections that name frames beyond it are
// skipped, as the import could not carry them over anyway, so neither many frame elements nor
// a frame index of 4000000000 can exhaust memory.
//
// Numbers: the reference numbers (a camera's or marker's location, rotation and accuracies, a
// scale bar's distance and accuracy, a ground control record's) are read whole
// (reference_numbers.h): "8,5", "12abc", "nan" are no numbers. A reference whose location (a
// scale bar's distance) holds one is not taken (the camera or marker itself is: a camera import
// leaves the chunk camera's reference as it was, a marker import brings the marker without one);
// a rotation or accuracy that holds one is left unset and the location stands. An absent or blank
// attribute reads as before (0). The readers count these values (unreadable()) and do not log
// them: their callers say them, once, naming the file. Calibrations, poses and projections are
// read as before.
//
// Threads: a writer or reader value serves one export or import on one thread; the document
// entities lock themselves per access. Nothing here starts a thread.
// Fails: by result (false); readers then say why in message(). Nothing throws on a malformed
// file; memory exhaustion (std::bad_alloc) passes through, and so does a stop of the reader's
// progress (`aborted`, see CameraXmlReader::progress).

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "camera/calibration.h"
#include "crs/coordinate_system.h"
#include "document/model/region.h"
#include "document/photos/meta_data.h"
#include "formats/cameras/reference_numbers.h"
#include "foundation/matrix.h"
#include "foundation/xml_document.h"

namespace orb {

class CameraBase;
class CameraGroup;
class ProgressCallback;
class Chunk;
class Frame;
class MarkerBase;
class ScalebarBase;
class Sensor;

// The version text every export writes.
inline constexpr const char* kCameraXmlVersion = "1.2.0";

class CameraXmlWriter {
  public:
    using Node = XMLDocument::Node;

    // Target version "1.2.0", all four section switches on, empty id tables.
    CameraXmlWriter();

    // True exactly for the six versions named at the top of this header.
    static bool isKnownVersion(const std::string& version);
    // Makes a known version the target. Fails: false, nothing changed, for an unknown version.
    [[nodiscard]] bool setVersion(const std::string& version);
    const std::string& targetVersion() const { return targetVersion_; }

    // Section switches: camera and sensor details, markers with frames and projections, scale
    // bars, reference data (ground control, settings, chunk transform, coordinate system, region
    // and the cameras' reference elements).
    bool includeCameraDetails = true;
    bool includeMarkers = true;
    bool includeScalebars = true;
    bool includeReference = true;

    // The whole document ("document" root, "version", one "chunk") as XML text.
    std::string documentText(const Chunk& chunk);
    // Appends the "chunk" element to the document element: fills the id tables, then the
    // sections in the order and form of the target version. Never fails.
    void writeChunk(Node& document, const Chunk& chunk);

    // Writes the cameras: switches as a camera export sets them (details and reference on,
    // markers and scale bars off). Fails: false, nothing written, for a missing chunk or one
    // without cameras, and false when the stream fails while the text is written.
    [[nodiscard]] bool exportCameras(std::ostream& out, const Chunk* chunk);
    // Writes the markers and scale bars with the cameras they refer to (without camera details).
    // Fails: false, nothing written, for a missing chunk or one without markers; false when the
    // stream fails.
    [[nodiscard]] bool exportMarkers(std::ostream& out, const Chunk* chunk);
    // The same into a file: written under a temporary name beside the path and renamed into
    // place once complete, so a failed export leaves any earlier file as it was and no
    // temporary behind. Fails: false as above, and when the file cannot be written.
    [[nodiscard]] bool exportCameras(const std::string& path, const Chunk* chunk);
    [[nodiscard]] bool exportMarkers(const std::string& path, const Chunk* chunk);

    // --- Section and element writers (public for the tests of each element) ---
    void writeSensors(Node& chunkElement, const Chunk& chunk);
    // The "photo_set" of "0.8.5": one "photo" per camera of frame 0 with a photo. Fails: false,
    // nothing written, for a chunk without frames.
    bool writePhoto(Node& chunkElement, const Chunk& chunk);
    void writeCalibration(Node& parent, const Calibration& calibration,
                          const std::string& calibrationClass);
    void writeCameras(Node& chunkElement, const Chunk& chunk);
    void writeMarkers(Node& chunkElement, const Chunk& chunk);
    void writeFrames(Node& chunkElement, const Chunk& chunk);
    void writeFrameMarkers(Node& frameElement, const Frame& frame);
    void writeScalebars(Node& chunkElement, const Chunk& chunk);
    // The old "ground_control" element. Fails: false, nothing appended, when no camera, marker
    // or scale bar has reference data.
    bool writeSettings(Node& chunkElement, const Chunk& chunk);
    // The current "settings" element.
    void writeChunkSettings(Node& chunkElement, const Chunk& chunk);
    static void writeCrs(Node& parent, const CoordinateSystem& crs);
    static void writeParam(Node& parent, const std::string& element, const std::string& name,
                           const std::string& value);

  private:
    // Position of the target version in the list of six (0 for "0.8.5" ... 5 for "1.2.0").
    int level() const { return level_; }
    bool current() const { return level_ >= 4; }
    void fillIds(const Chunk& chunk);
    void writeCamera(Node& parent, const Chunk& chunk, const CameraBase& camera);
    std::uint32_t id(const std::map<std::uint32_t, std::uint32_t>& table, std::uint32_t key) const;

    std::string targetVersion_;
    int level_ = 5;
    std::map<std::uint32_t, std::uint32_t> sensorIds_, groupIds_, cameraIds_, markerIds_,
        scalebarIds_, frameIds_;
};

// The limits of a marker file's XML: 16 MiB of text in at most 1 Mi nodes. Markers take a few
// nodes each and every projection on a photo about six, so this holds thousands of markers seen
// on dozens of photos each; a file past it is refused before its tree takes gigabytes.
inline constexpr XMLLimits kMarkerFileLimits{std::uint64_t{16} << 20, std::uint64_t{1} << 20};
// The limits of a camera file's XML: the 256 MiB of text of every camera and reference text
// (kMaxReferenceTextBytes), in at most 2 Mi nodes: a camera takes a few dozen, so this holds some
// fifty thousand cameras with their references, and its tree stays within a few times the text.
inline constexpr XMLLimits kCameraFileLimits{std::uint64_t{256} << 20, std::uint64_t{2} << 20};

class CameraXmlReader {
  public:
    using Node = XMLDocument::Node;

    CameraXmlReader() = default;

    // Three numbers of a version text: the leading integer of the text (blanks and a sign
    // allowed, saturating), then of what follows each "." in turn; a missing number is 0.
    static std::array<int, 3> parseVersion(const std::string& text);
    // Whether the reader takes a file of that version (not newer than 1.2.0; empty: current).
    static bool supportedVersion(const std::string& text);

    // Why the last call returned false (a sentence for the user); empty after success.
    const std::string& message() const { return message_; }
    // The reference numbers of the last import's kind (the cameras' references for
    // importCameras; the markers' and scale bars' for importMarkers) that were no number: see
    // Numbers above. Empty after a file that reads whole.
    const UnreadableNumbers& unreadable() const { return unreadable_; }

    // The XML limits of the next read: kCameraFileLimits unless set; importMarkers(path) sets
    // kMarkerFileLimits.
    XMLLimits limits = kCameraFileLimits;
    // Asked for a stop (checkAborted) as the walk of a file's tree goes, at every
    // kStepsBetweenStops entities it reads (sensors, cameras, markers and each of their
    // projections, scale bars), so that the walk that follows the parse of a large file stops
    // too, whatever stops the read of its text: the `aborted` passes through, and what was read
    // is dropped. Null (the default): never asked. Borrowed while a read runs.
    const ProgressCallback* progress = nullptr;
    static constexpr std::uint32_t kStepsBetweenStops = 256;

    // The most frames the chunk being read may get (see Bounds; 1 unless set). The import entry
    // points set the target chunk's frame count (at least 1).
    void setFrameLimit(std::size_t frames) { frameLimit_ = frames; }

    // Reads a whole file into the chunk (the entry points give a new, empty one). Notifications
    // of the chunk are blocked meanwhile. Fails: false for a missing chunk, an unreadable or
    // empty stream, text that is not XML or passes the XML limits, a root that is not
    // "document", a newer version, no "chunk" child, or a section that fails; what was read
    // before a failing section stays in the chunk.
    [[nodiscard]] bool readRoot(std::istream& in, Chunk* chunk);
    [[nodiscard]] bool readDocument(const Node& element, Chunk& chunk);
    [[nodiscard]] bool readChunk(const Node& element, Chunk& chunk);

    // Import of cameras: the file's sensors (those its matched cameras use), camera poses,
    // enabled flags and references carried onto the chunk's cameras of equal image size and
    // label; the chunk's region, transform and coordinate system replaced by those the file
    // holds (each only when the file holds one). Sensors that lose their last camera through the
    // import are removed. Fails: false and the chunk unchanged for a file that cannot be read
    // and for one whose cameras match none of the chunk's (message() says which).
    [[nodiscard]] bool importCameras(std::istream& in, Chunk* chunk);
    // importCameras in its two halves, for a caller that reads the file once and carries it onto
    // more than one chunk (a trial copy, then the chunk itself) or stops between them:
    // readCameras reads the whole file into a new chunk of its own, bounded by the frame count
    // of `target` (see Bounds), and changes nothing else; applyCameras carries that file's
    // cameras onto `chunk` as importCameras does, in one pass over the cameras without reading
    // anything, and may be called again, with the same file, for another chunk of the same
    // cameras. unreadable() is that of the file read. Fails: readCameras null, with message()
    // saying why; applyCameras as importCameras, the chunk unchanged.
    std::shared_ptr<Chunk> readCameras(std::istream& in, const Chunk& target);
    [[nodiscard]] bool applyCameras(const Chunk& file, Chunk* chunk);
    // Import of markers: the chunk's markers (and the scale bars ending on them) replaced by the
    // file's, with their projections on the matched cameras of the frames both have; the file's
    // scale bars between markers, and between matched cameras, added, each of the latter
    // replacing the chunk's camera scale bars between the same two cameras (so importing a file
    // twice leaves one set; the chunk's other camera scale bars stay); the chunk's coordinate
    // system replaced only when the file states one. The new markers and scale bars are all
    // added before the old ones are removed. Fails: false and the chunk unchanged for a file
    // that cannot be read and for one without markers; false, with what was added taken back and
    // the chunk's markers as they were, when the chunk refuses a new marker; a frame of the chunk
    // that cannot be loaded throws disk_io_error before anything changes.
    [[nodiscard]] bool importMarkers(std::istream& in, Chunk* chunk);
    // The same from a file path; also false, with message() saying why, for a path that is not
    // a regular file (a FIFO, a device). A marker file is read within kMarkerFileLimits, and one
    // that holds binary data (a photo, an archive) is refused before it is parsed: "The marker
    // file is no XML text: it holds binary data". The messages of a marker import say "The
    // marker file ...", where a camera import's say "The camera file ...".
    [[nodiscard]] bool importCameras(const std::string& path, Chunk* chunk);
    [[nodiscard]] bool importMarkers(const std::string& path, Chunk* chunk);

    // --- Section and element readers (public for the tests of each element) ---
    [[nodiscard]] bool readSensors(const Node& element, Chunk& chunk);
    [[nodiscard]] bool readSensor(const Node& element, Chunk& chunk);
    static void readCalibration(const Node& element, Calibration& calibration);
    [[nodiscard]] bool readGroups(const Node& element, Chunk& chunk);
    [[nodiscard]] bool readGroup(const Node& element, Chunk& chunk);
    [[nodiscard]] bool readCamera(const Node& element, Chunk& chunk,
                                  const std::shared_ptr<CameraGroup>& group);
    // Photo records: a camera per "photo" (or "camera") with its image size ("meta" width and
    // height), calibrations and transform; its sensor is found or made as for the cameras of old
    // files. Fails: false for a record without id.
    [[nodiscard]] bool readPhotoSet(const Node& element, Chunk& chunk);
    [[nodiscard]] bool readCameraElement(const Node& element, Chunk& chunk);
    // Pose records of "structure": projection matrix or rotation and translation, and a
    // calibration, for a camera a photo record made. A record without a pose leaves its camera
    // unaligned. Fails: false for a record without id, one naming no photo record, or a pose
    // that is not finite.
    [[nodiscard]] bool readStructure(const Node& element, Chunk& chunk);
    [[nodiscard]] bool readPhotoCamera(const Node& element, Chunk& chunk);
    [[nodiscard]] bool readCameraFrames(const Node& element, Chunk& chunk,
                                        const CameraBase& camera);
    [[nodiscard]] bool readMarkers(const Node& element, Chunk& chunk);
    [[nodiscard]] bool readMarker(const Node& element, Chunk& chunk);
    [[nodiscard]] bool readFrames(const Node& element, Chunk& chunk);
    [[nodiscard]] bool readFrame(const Node& element, Chunk& chunk);
    [[nodiscard]] bool readFrameMarkers(const Node& element, Frame& frame);
    [[nodiscard]] bool readMarkerProjection(const Node& element, Frame& frame);
    [[nodiscard]] bool readScalebars(const Node& element, Chunk& chunk);
    [[nodiscard]] bool readScalebar(const Node& element, Chunk& chunk);
    void readSettings(const Node& element, Chunk& chunk);
    void readChunkSettings(const Node& element, Chunk& chunk);
    // A coordinate system from an element's text, else from its "epsg_crs_code" (preferred) or
    // "wkt_crs_code" parameter. Fails: false, crs untouched.
    [[nodiscard]] static bool readCrs(const Node& element, CoordinateSystem& crs);
    void readReferenceCrs(const Node& element, Chunk& chunk);
    static void readParams(const Node& element, std::map<std::string, std::string>& values);

    // The chunk's frame of that index, adding frames as the bound above allows. Fails: null.
    std::shared_ptr<Frame> ensureFrame(Chunk& chunk, std::size_t index);

  private:
    bool fail(const std::string& why);
    // One entity read: every kStepsBetweenStops, progress is asked for a stop.
    void stopPoint();
    // Sensor for a camera of an old file, from its size, type, calibrations and photo EXIF.
    void readSensorLabel(Chunk& chunk, CameraBase& camera, std::uint64_t width,
                         std::uint64_t height, Calibration::Type type, bool hasUser,
                         const Calibration& user, bool hasRefined, const Calibration& refined);
    // Reads the stream into a new chunk; null (message set) when it cannot be read.
    std::shared_ptr<Chunk> readFile(std::istream& in, const Chunk& target);

    std::map<int, std::shared_ptr<Sensor>> sensorIds_;
    std::map<int, std::shared_ptr<CameraBase>> cameraIds_;
    std::map<int, std::shared_ptr<MarkerBase>> markerIds_;
    std::map<int, std::shared_ptr<ScalebarBase>> scalebarIds_;
    std::size_t frameLimit_ = 1;
    std::uint32_t steps_ = 0;
    std::string message_;
    // The reference numbers that were no number: of the cameras, of the markers and scale bars,
    // and what the last import reports.
    UnreadableNumbers cameraNumbers_;
    UnreadableNumbers markerNumbers_;
    UnreadableNumbers unreadable_;
    // The cameras (keys in the file's chunk) whose reference was not taken, so that an import
    // leaves the chunk camera's as it was.
    std::set<std::uint32_t> unreadReferences_;
    // How the messages name the file being read: "camera" ("The camera file cannot be read"),
    // "marker" while importMarkers reads one.
    std::string fileKind_ = "camera";
    // What the chunk element held, so that an import changes only that.
    bool hadCrs_ = false;
    bool hadTransform_ = false;
    bool hadRegion_ = false;
};

}  // namespace orb
