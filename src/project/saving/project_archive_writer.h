#pragma once

// The writer of zipped projects (".orz") in a chosen format version: one archive whose first
// entry "doc.xml" describes the whole document in that version's vocabulary, followed by the
// data entries the XML names by "path" (masks or, for "0.8.5", mask contours, tie points, depth
// maps, thumbnails, dense clouds, model meshes and texture pages, and in "1.2.0" shapes).
//
// The writer is at the same time the context of its element writers: they read the target
// version, the options and the id maps of the chunk being written, and queue the data entries
// they name in the entry lists, numbering each family of names with its own counter; they never
// touch the archive. save() builds the whole XML in memory, then writes doc.xml and the queued
// entries in a fixed order: masks, tie point sets, depth maps, thumbnails, dense clouds, models,
// shapes.
//
// Versions, oldest first: "0.8.5", "0.9.0", "0.9.1", "1.0.0", "1.1.0", "1.2.0" (exact texts).
// From "1.1.0" on an object's id in the XML is its own key, before that its position in the
// chunk's list of its kind. "0.8.5" writes "yes"/"no" for the chunk flags and "1"/"0" for the
// enabled flag of reference records.
//
// Dense clouds, whose component lives above this library, are written through the functions of
// dense_cloud_entries.h: from "1.0.0" on, each as "dense_points<N>" with ".oc3" (its node file,
// "1.2.0") or ".oct" (an octree store, "1.0.0" and "1.1.0"), which the "path" of its "points"
// element names, as every reader of these versions expects. A cloud of several tiles writes its
// first tile there and each further one as "dense_points<N>_<k>" named by a "tile" child of
// "points", which readers that know of one tile only pass over. The octree store has no place for
// points marked removed, nor for a second point in one voxel of a node: they are left out, and
// the log says how many. Versions before "1.0.0" have no place for dense clouds at all: a
// document whose saved chunks hold one is refused before any file is made. Meshes are taken from
// the "mesh.ply" entry of a model archive written by the model itself into a temporary folder
// beside the target, which is removed afterwards; an empty model (no vertices, no faces) is
// saved as one, its mesh entry a PLY of no elements.
//
// Shapes: "1.2.0" gives each frame's shapes a "shapes" element whose "path" names the entry
// "shapes<N>.xml", the shapes archive's own doc.xml (readers that do not know the element pass
// over it and the entry); earlier versions have no place for them. No version has a place for
// elevation models, orthomosaics, tiled models or contours. A document whose saved chunks hold
// anything without a place in the target version is refused before any file is made, saying
// what and where, rather than saved without it silently; a caller whose user agreed to lose
// them (setLeaveOutWhatHasNoPlace) has them left out, the log naming each. What the elements before
// "1.2.0" cannot say of a sensor's antenna (its estimated offset, accuracies, the fixed flag, a
// second sensor's own reference) is left out, and the log says so for each sensor.
//
// Threads: one writer serves one save at a time on one thread; it takes no lock of its own (the
// document accessors lock what they read). Owns: its id maps and entry lists, whose shared
// pointers keep the queued data alive until the writer is destroyed. Borrows: the workspace
// during save.

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "camera/calibration.h"
#include "camera/calibration_covariance.h"
#include "crs/coordinate_system.h"
#include "document/model/region.h"
#include "document/photos/meta_data.h"
#include "foundation/matrix.h"
#include "foundation/progress.h"
#include "foundation/vector.h"
#include "foundation/xml_document.h"

namespace orb {

class Camera;
class Chunk;
class DenseCloudSlot;
class DepthMap;
class DepthMaps;
class Frame;
class Mask;
class Thumbnail;
class Workspace;

class ProjectArchiveWriter {
  public:
    using Node = XMLDocument::Node;
    using NodePtr = std::shared_ptr<XMLDocument::Node>;
    using IdMap = std::map<std::int32_t, std::int32_t>;

    // One queued tie point set: the frame's cloud, or (frame empty) the merged clouds of every
    // frame of the chunk in the layout before "1.1.0".
    struct TiePointEntry {
        std::string tracksEntry;  // empty when none is written
        std::string pointsEntry;  // empty when none is written
        std::map<std::pair<std::int32_t, int>, std::string> projectionEntries;  // (camera, plane)
        std::shared_ptr<Frame> frame;
        std::shared_ptr<Chunk> chunk;
    };

    // One queued dense cloud: an entry per tile that holds points, the first the one "points"
    // names.
    struct DenseCloudEntry {
        std::shared_ptr<DenseCloudSlot> cloud;
        std::vector<std::string> tileEntries;
    };

    // One queued model: its mesh entry and its texture pages by id.
    struct ModelEntry {
        std::string modelEntry;
        std::map<std::uint64_t, std::string> textureEntries;
        std::shared_ptr<Frame> frame;
    };

    static constexpr const char* kVersions[] = {"0.8.5", "0.9.0", "0.9.1",
                                                "1.0.0", "1.1.0", "1.2.0"};

    // Version "1.2.0", relative paths, compression level 6, all chunks, markers written.
    ProjectArchiveWriter();

    // True exactly for one of the six version texts.
    static bool isKnownVersion(const std::string& version);
    // Stores a known version. Fails: false, the version unchanged, for any other text.
    [[nodiscard]] bool setVersion(const std::string& version);
    // When false (the default) photo paths are written relative to the archive's folder, with
    // forward slashes; when true as stored.
    void setAbsolutePaths(bool absolute) { absolutePaths = absolute; }
    // The deflate level of the compressed entries; 0 stores every entry.
    void setCompressionLevel(int level) { compressionLevel = level; }
    // When false the chunk-level markers and scale bars (and their reference records) are left
    // out; marker projections inside the frames of "1.1.0" and later are written all the same.
    void setWriteMarkers(bool write) { writeMarkers = write; }
    // The keys of the chunks to save; empty saves all chunks.
    void setChunkKeys(const std::set<std::int32_t>& keys) { chunkKeys = keys; }
    // When true, what the version has no place for (dense clouds excepted) is left out and the
    // log says so, instead of refusing the save: for a caller whose user agreed to lose it.
    void setLeaveOutWhatHasNoPlace(bool leaveOut) { leaveOutWhatHasNoPlace = leaveOut; }

    // Writes the workspace as an archive at the UTF-8 path (written under a temporary name in
    // the same folder and moved over any file there only when complete). Progress by estimated
    // entry sizes, ending at exactly 100 after a successful close.
    // Fails: false when the archive cannot be created, an entry cannot be written or the archive
    // cannot be closed; an existing file at the path is then left unchanged. std::runtime_error,
    // before any file is made: "Can't save project: version <v> has no place for dense clouds
    // (chunk "<label>" holds one): save in version 1.0.0 or later", the same for shapes ("...
    // holds some): save in version 1.2.0") and "Can't save project: archives (.orz) have no
    // place for <orthomosaics, elevation models, tiled models, contours> (chunk "<label>" holds
    // <one, some>): save the project as .orx" unless they may be left out (see the file
    // comment), "Can't save project: the model of chunk
    // "<label>" has <n> vertices and <m> faces: a model needs both or neither", and "Can't save
    // project: no writer of dense clouds as <form> is installed". Passes the exceptions of the
    // document (disk_io_error "Can't read project: ..." of a component that cannot be loaded,
    // null_chunk, null_frame, null_depth_maps, null_model, null_dense_cloud), of the dense tile
    // reader and of the callback, leaving no file behind.
    [[nodiscard]] bool save(Workspace& workspace, const std::string& path,
                            const ProgressCallback& progress);

    // --- Element writers (each appends to the parent it is given, in the target version) ---

    // The chunk containers, every saved chunk and the document's metadata under the "document"
    // element. Fills the id maps per chunk.
    void writeChunks(Node& document, Workspace& workspace, const std::string& archivePath);
    // One chunk element (attributes and children) into the container.
    void writeChunk(Node& container, const std::shared_ptr<Chunk>& chunk, bool active,
                    const std::string& archivePath);
    // "sensors" ("0.9.1" on): planes, properties, bands, calibrations ("adjusted" is the one in
    // effect), rotation, covariance and ("1.2.0") the antenna; nothing without sensors.
    void writeSensors(Node& chunkElement, const Chunk& chunk);
    // "cameras" ("0.9.0" on), always: groups and references from "1.1.0" on, per-frame photos,
    // size (and for "0.9.0" projection and calibrations) before.
    void writeCameras(Node& chunkElement, const Chunk& chunk, const std::string& archivePath);
    // One camera "frame" of versions "0.9.0" to "1.0.0". Fails: null_chunk, null_frame.
    void writeCameraFrame(Node& frames, const Camera& camera, std::size_t frameIndex,
                          const std::string& archivePath);
    // The short-named EXIF/MPF metadata of versions up to "0.9.1", the focal plane resolution
    // in pixels per millimetre.
    void writeLegacyPhotoMeta(Node& element, const MetaData& meta);
    // The "photo_set" of "0.8.5": the photos of the chunk's first frame, masks queued as
    // contours. Fails: null_frame for a chunk without frames.
    void writePhotoSet(Node& chunkElement, const Chunk& chunk, const std::string& archivePath);
    // Chunk "markers" (with per-frame plane-0 locations up to "1.0.0", references from "1.1.0"
    // on), the frame "markers" of "1.1.0" on, and "scalebars" (camera ends only from "1.1.0").
    void writeChunkMarkers(Node& chunkElement, const Chunk& chunk);
    void writeFrameMarkers(Node& frameElement, const Frame& frame);
    void writeScalebars(Node& chunkElement, const Chunk& chunk);
    // "settings": the master channel only up to "1.0.0"; all settings, accuracies, ("1.1.0")
    // the antenna offset, CIR calibration and raster transform from "1.1.0" on.
    void writeChunkSettings(Node& chunkElement, const Chunk& chunk);
    // "ground_control" up to "1.0.0": coordinate system, reference records, antenna offset and
    // accuracies.
    void writeGroundControl(Node& chunkElement, const Chunk& chunk);
    // "frames" of "1.1.0" on; the chunk-level "depth_maps" of "1.0.0"; the frame "cameras" with
    // photo paths and queued masks and thumbnails.
    void writeFrames(Node& chunkElement, const Chunk& chunk, const std::string& archivePath);
    void writeDepthMapsPerFrame(Node& chunkElement, const Chunk& chunk);
    void writeFrameCameras(Node& frameElement, const Frame& frame, const std::string& archivePath);
    // Fails: null_depth_maps without a component, null_frame when its frame is gone.
    void writeDepthMaps(Node& element, const std::shared_ptr<DepthMaps>& depthMaps);
    // The frame "point_cloud" (tracks, points, projections per camera plane) of "1.1.0" on, and
    // the chunk-level one before (one points entry for all frames); both queue one set.
    void writeFramePointCloud(Node& frameElement, const std::shared_ptr<Frame>& frame);
    void writeLegacyPointCloud(Node& chunkElement, const std::shared_ptr<Chunk>& chunk);
    // "mesh", "texture" per page with a known image format, and the metadata of the frame's
    // model, appended to `parent`; queues the model. Fails: null_frame, null_model.
    void writeModel(Node& parent, const std::shared_ptr<Frame>& frame);
    // The chunk-level "model" of versions up to "1.0.0" ("0.8.5": the first frame's model only).
    void writeModelsPerFrame(Node& chunkElement, const Chunk& chunk);
    // The frame "shapes" of "1.2.0", naming the entry of the frame's shapes document; queues
    // it. Fails: the frame's disk_io_error when its shapes cannot be read.
    void writeShapes(Node& frameElement, const std::shared_ptr<Frame>& frame);
    // "points" (with a "tile" per further tile), "transform" and the metadata of the cloud,
    // appended to `element`; queues the cloud. Fails: null_dense_cloud without a cloud; the
    // runtime_error "no writer ... is installed" of save.
    void writeDenseCloud(Node& element, const std::shared_ptr<DenseCloudSlot>& cloud);
    // The chunk-level "dense_cloud" of "1.0.0": a "frame" per frame, filled where the frame has
    // a dense cloud.
    void writeDenseCloudsPerFrame(Node& chunkElement, const Chunk& chunk);

    // --- Common elements ---

    // "transform" with "rotation", "translation", "scale" for the parts present.
    void writeChunkTransform(Node& parent, const ChunkTransform& transform);
    // "region" with "center", "size" and "R" (rows: the rotation's columns at unit length).
    void writeRegion(Node& parent, const Region& region);
    // A child `element` with "name" then "value" in the value's text form.
    void writeNamedValue(Node& parent, const std::string& element, const std::string& name,
                         int value);
    void writeNamedValue(Node& parent, const std::string& element, const std::string& name,
                         bool value);
    void writeNamedValue(Node& parent, const std::string& element, const std::string& name,
                         const std::string& value);
    void writeNamedValue(Node& parent, const std::string& element, const std::string& name,
                         double value);
    void writeNamedValue(Node& parent, const std::string& element, const std::string& name,
                         const char* value) = delete;
    // "transform" whose text is the 16 numbers; "class" when not empty.
    void writeTransformMatrix(Node& parent, const Matrix4x4& matrix,
                              const std::string& calibrationClass);
    // "covariance" with "params" (names) and "coeffs"; nothing for no parameters.
    void writeCovariance(Node& parent, const CalibrationCovariance& covariance);
    // "calibration" in the fx form of the target version (type word from "0.9.1" on, size as
    // "width"/"height" in "0.9.0", "resolution" from "0.9.1" on, none in "0.8.5").
    void writeCalibration(Node& parent, const Calibration& calibration,
                          const std::string& calibrationClass);
    // "meta" with one "property" per entry in key order; nothing for an empty map.
    void writeMetaMap(Node& parent, const std::map<std::string, std::string>& values);
    // The same for metadata (a repeated key keeps its last value).
    void writeMeta(Node& parent, const MetaData& meta);
    // "crs" with "param" "epsg_crs_code" (authority) and "wkt_crs_code" (WKT) when not empty.
    void writeCrs(Node& parent, const CoordinateSystem& crs);

    // The entry name of a family: prefix, counter value, extension; the counter then grows.
    static std::string entryName(const std::string& prefix, std::uint32_t& counter,
                                 const std::string& extension);
    // Extensions by the stored bytes: masks ".tif"/".png" and the PNM kind the bytes hold
    // (".pbm", ".pgm", ".ppm", ".pfm"), depth maps also ".exr", thumbnails also ".jpg"; empty for
    // other formats.
    static std::string maskExtension(const std::string& bytes);
    static std::string pnmExtension(const std::string& bytes);
    static std::string depthMapExtension(const std::string& bytes);
    static std::string thumbnailExtension(const std::string& bytes);
    // Texture pages: ".jpg", ".png", ".tif", ".exr", "" for another known format; false for
    // bytes of no known format (the page is not saved).
    [[nodiscard]] static bool textureExtension(const std::string& bytes, std::string& extension);

    // The contour text of mask polylines: the polyline count, then per polyline its point count
    // and one "x y" line per point, fixed with one decimal, every line ended by a line feed.
    // Fails: false, nothing written, when the stream is already bad; write errors show in the
    // stream.
    [[nodiscard]] static bool writeContourText(
        const std::vector<std::vector<vector2<float>>>& polylines, std::ostream& out);

    // A chunk that holds what the target version has no place for: dense clouds before "1.0.0"
    // are refused (the runtime_error of save); shapes before "1.2.0", and in every version
    // elevation models, orthomosaics, tiled models and contours, are refused too, or with
    // leaveOutWhatHasNoPlace left out, one log line each saying what and where. Reads no
    // component.
    void handleWhatHasNoPlace(const Chunk& chunk) const;
    // Whether the target version is the given one or later (all six are ordered).
    bool atLeast(const char* version) const;
    // Assigns the ids the chunk's objects are written with (their keys from "1.1.0" on, their
    // positions in the chunk's lists before). The chunk writer calls it first; the element
    // writers look every object up in it.
    void numberObjects(const Chunk& chunk);

    // --- State (see the file comment) ---
    std::string version = "1.2.0";
    bool absolutePaths = false;
    int compressionLevel = 6;
    std::set<std::int32_t> chunkKeys;
    bool writeMarkers = true;
    bool leaveOutWhatHasNoPlace = false;

    IdMap sensorIds, cameraGroupIds, cameraIds, markerIds, scalebarIds, frameIds;

    std::vector<std::pair<std::shared_ptr<Mask>, std::string>> maskEntries;
    std::vector<std::pair<std::shared_ptr<DepthMap>, std::string>> depthMapEntries;
    std::vector<std::pair<std::shared_ptr<Thumbnail>, std::string>> thumbnailEntries;
    std::vector<TiePointEntry> tiePointEntries;
    std::vector<DenseCloudEntry> denseCloudEntries;
    std::vector<ModelEntry> modelEntries;
    // (entry name, the text of the shapes document as it stood when the XML was built).
    std::vector<std::pair<std::string, std::string>> shapesEntries;

    std::uint32_t maskCounter = 0, tracksCounter = 0, projectionsCounter = 0, pointsCounter = 0,
                  depthMapCounter = 0, thumbnailCounter = 0, denseCloudCounter = 0,
                  modelCounter = 0, shapesCounter = 0;

  private:
    // The id written for an object's key. Fails: std::runtime_error "Can't save project: object
    // <key> is not in its chunk" for a key the chunk's lists did not enter.
    static std::int32_t idOf(const IdMap& map, std::int32_t key);
    std::string photoPath(const std::string& stored, const std::string& archivePath) const;
};

}  // namespace orb
