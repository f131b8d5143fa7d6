#pragma once

// The loader of zipped projects (".orz"): one zip archive holding the document description
// "doc.xml" beside binary members (masks, thumbnails, depth images, tie points, dense points,
// meshes and textures) and the XML members of shapes ("1.2.0": a frame's "shapes" element names
// the member that holds its shapes document, the shapes archive's own doc.xml). Every format
// version up to "1.2.0", and files without a version, are read. A load runs in three phases: the
// archive and doc.xml are checked (the document is not touched), the document is cleared and filled
// from doc.xml by the section readers below (which never touch the archive, and queue the members
// they name), then the queued members are read and attached, and the chunks of the older document
// forms are inserted.
//
// Hostile files: every id a section names must have been read before it in the same chunk, every
// frame number must name a frame that the file can justify, and every entity created must get
// the key the file asks for; otherwise the load ends with a message (table under load). Members
// are read only as far as their bytes really arrive; a truncated member is an error.
//
// Threads: one reader serves one load on the loading thread; it takes no lock of its own (the
// document model locks what it changes). Owns: its maps and pending lists, which keep every
// object they name alive until the load has dealt with it. Borrows: the document.

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera/calibration.h"
#include "camera/calibration_covariance.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/matrix.h"
#include "foundation/progress.h"
#include "foundation/xml_document.h"
#include "project/loading/orz_document.h"

namespace orb {

namespace internal {
class OrzMemberProgress;
}  // namespace internal

class CameraGroup;
class DenseCloudSlot;
class MarkerBase;
class MetaData;
class ScalebarBase;
class Sensor;
class ZipReader;
class CoordinateSystem;

class ProjectArchiveReader {
  public:
    using Node = std::shared_ptr<XMLDocument::Node>;

    // One queued tie point cloud.
    struct PointCloudEntry {
        std::string tracksPath;
        std::string pointsPath;
        // (camera key, plane) -> member with that camera's projections.
        std::map<std::pair<std::uint32_t, int>, std::string> projections;
        std::map<std::string, std::string> properties;
        std::shared_ptr<Chunk> chunk;
        std::shared_ptr<Frame> frame;  // empty for the chunk-level clouds of older files
    };
    // One queued model.
    struct ModelEntry {
        std::string meshPath;
        std::map<std::uint64_t, std::string> textures;
        std::map<std::string, std::string> properties;
        std::shared_ptr<Frame> frame;  // empty: the model gets a chunk of its own
    };
    // One depth map of a queued depth maps component.
    struct DepthMapEntry {
        Calibration calibration;
        std::string path;  // may be empty (no image data)
    };
    // The depth maps component of a frame as doc.xml describes it; made into the component when
    // the members are read.
    struct DepthMapsEntry {
        std::shared_ptr<Frame> frame;
        std::map<EntityKey, DepthMapEntry> maps;  // by camera key
        std::map<std::string, std::string> properties;
    };
    // The dense cloud of a frame: its members, the first the one "points" names, the others
    // its "tile" children; the cloud installed in the frame (made through
    // dense_cloud_members.h, null when no library installed a maker), which the member phase
    // fills with one tile per member.
    struct DenseCloudEntry {
        std::shared_ptr<Frame> frame;
        std::string path;
        std::vector<std::string> tilePaths;
        Matrix4x4 transform;
        std::map<std::string, std::string> properties;
        std::shared_ptr<DenseCloudSlot> cloud;
    };

    // Binds the document; every other member starts empty.
    explicit ProjectArchiveReader(OrzDocument& document);
    ProjectArchiveReader(const ProjectArchiveReader&) = delete;
    ProjectArchiveReader& operator=(const ProjectArchiveReader&) = delete;

    // Reads the project file at the UTF-8 path into the bound document. Relative photo paths are
    // taken from the folder of utf8::resolvedPath(path), where the writer measured them from.
    // Progress is counted in bytes of uncompressed members and ends at 100.
    // Fails: std::runtime_error with one of these texts, ending the load at once:
    //   "Invalid project file"        the archive does not open, or the root is not "document"
    //   "Missing doc.xml file"        no entry "doc.xml", or an empty one
    //   "Can't read doc.xml file"     doc.xml cannot be read in full
    //   "Invalid doc.xml file format" doc.xml does not parse
    //   "doc.xml holds N bytes of XML: more than the limit of M bytes for one document", or
    //   "doc.xml: XML document with more than M nodes ...": doc.xml states or holds more than
    //                                 one XML document may (foundation/xml_document.h); it is
    //                                 refused before it inflates, or as soon as it passes
    //   "Unsupported project version" the version is above "1.2.0" (a line saying which version
    //                                 is required is printed to the log first)
    //   "Missing camera id", "Invalid camera id", "Duplicate camera id", "Missing sensor id",
    //   "Duplicate sensor id", "Missing camera group id", "Duplicate camera group id",
    //   "Missing station id", "Missing marker id", "Invalid marker id", "Duplicate marker id",
    //   "Duplicate scalebar id", "Wrong scalebar endpoints", "Duplicate frame id",
    //   "Invalid frame number", "Invalid mask id", "Invalid thumbnail id",
    //   "Invalid depth map id", "Empty model path", "Duplicate chunk id"
    //                                 doc.xml refers to something it does not hold
    //   "Project too large"           frames times cameras, markers and scale bars of a chunk
    //                                 beyond what doc.xml can justify (kMinFrameEntities)
    //   "Can't load masks", "Can't load thumbnails", "Can't load depth maps", "Can't load point
    //   tracks", "Can't load tie points", "Can't load tie point projections", "Can't load dense
    //   cloud", "Can't load model", "Can't load shapes"
    //                                 a member is damaged or truncated, or a shapes member is no
    //                                 shapes document (or passes the limits of one XML document,
    //                                 said as for doc.xml), or is named by two frames
    //   "Can't load dense cloud: " followed by the member and " is named by more than one dense
    //   cloud tile", or " has no reader installed": one member read for many, or a form no
    //   library reads
    //   the same texts of masks, thumbnails, depth maps and model followed by ": ", the member and
    //   the reason: an image member states more than its image can take or the decoding budget
    //   allows (readImageEntryBytes, document/components/component_archive.h), refused from its
    //   first bytes; "Can't load depth maps" or "Can't load model" followed by ": ", the member
    //   and " is named by more than one depth map" (or "texture"): one member read for many
    // and what the progress callback throws. Before doc.xml is parsed the document is unchanged;
    // afterwards it keeps what was read (its chunks of the current form), the older-form chunks
    // are dropped.
    void load(const std::string& path, const ProgressCallback& progress);
    // The same over an archive in a seekable stream (which must outlive the call); `path` is the
    // project path against which relative photo paths are resolved. Meshes are not read (their
    // reader reopens the project file).
    void loadStream(std::istream& archive, const std::string& path,
                    const ProgressCallback& progress);

    // Splits "major.minor.patch"; each part is the leading integer of its text (0 when there is
    // none), and missing parts are 0 ("1.2" is 1.2.0).
    static void parseVersion(const std::string& text, int& major, int& minor, int& patch);
    // The element's text as sixteen reals, row by row. Fails: false when fewer were read.
    [[nodiscard]] static bool readMatrix(const Node& element, Matrix4x4& matrix);
    // Frame n of the chunk, adding frames until it exists. Fails: "Invalid frame number" when n
    // is beyond what the loaded doc.xml can describe (see kFramesPerDocByte).
    std::shared_ptr<Frame> frameAt(const std::shared_ptr<Chunk>& chunk, std::uint64_t n);

    // --- Section readers. Each reads one element of doc.xml (the name in its comment or its own
    // name) into the object given, creating document objects through the document model and
    // queueing the archive members it names on the pending lists; none touches the archive.
    // Unknown children and attributes are ignored; numbers that do not parse read as 0.
    // Fails: std::runtime_error with the texts listed under load, ending the read at once; what
    // was created before stays. ---

    // --- Document and chunks ---
    // The root "document": version check, then every child by its name.
    void readDocument(const Node& root);
    // "chunks": the chunk list of the current form, added to the document.
    void readChunks(const Node& element);
    // "chunk": its attributes and sections, then the depth parameters moved to the depth maps and
    // the local system for a complete transform without one. Cameras, markers and scale bars
    // stay in the order the file gives (cameras of groups come with their group).
    void readChunk(const Node& element, const std::shared_ptr<Chunk>& chunk);
    // "settings" of a chunk: reference settings, accuracies, camera shift, CIR calibration and
    // raster transform.
    void readChunkSettings(const Node& element, const std::shared_ptr<Chunk>& chunk);

    // --- Frames, tie points, models, ground control ---
    void readFrames(const Node& element, const std::shared_ptr<Chunk>& chunk);
    void readFrame(const Node& element, const std::shared_ptr<Chunk>& chunk);
    void readPointCloud(const Node& element, const std::shared_ptr<Frame>& frame);
    void readLegacyPointCloud(const Node& element, const std::shared_ptr<Chunk>& chunk);
    // "model" of older files; the chunk may be empty (document-level models).
    void readModels(const Node& element, const std::shared_ptr<Chunk>& chunk);
    // "ground_control" of older chunks: coordinate system, reference records, accuracies and the
    // antenna offset of the sensors read so far.
    void readSettings(const Node& element, const std::shared_ptr<Chunk>& chunk);

    // --- Element readers (no errors of their own): transform (false when a part does not
    // parse), region, coordinate system (params or text; false when none is accepted), the
    // legacy georeferencing, calibration (both forms, overwritten in full), covariance (false for
    // an unknown parameter), properties and name/value lists, and the old photo metadata keys.
    // assignSensor gives a camera without sensor the first matching sensor of the chunk or a new
    // one. ---
    [[nodiscard]] bool readTransform(const Node& element, ChunkTransform& transform);
    void readRegion(const Node& element, Region& region);
    [[nodiscard]] bool readCrsParams(const Node& element, CoordinateSystem& crs);
    void readCoordinateSystem(const Node& element, const std::shared_ptr<Chunk>& chunk);
    void readCalibration(const Node& element, Calibration& calibration);
    [[nodiscard]] bool readCovariance(const Node& element, CalibrationCovariance& covariance);
    void readProperties(const Node& element, MetaData& meta);
    void readProperties(const Node& element, std::map<std::string, std::string>& meta);
    // The name and value pairs of the element's "meta", "param" and "property" children; an
    // empty value only with `keepEmptyValues` (metadata, where it is a value, unlike settings).
    void readMeta(const Node& element, std::map<std::string, std::string>& meta,
                  bool keepEmptyValues = false);
    void readPhotoMeta(const Node& element, MetaData& meta);
    void assignSensor(const std::shared_ptr<Chunk>& chunk,
                      const std::shared_ptr<CameraBase>& camera, std::uint64_t width,
                      std::uint64_t height, int type, bool hasUser, const Calibration& user,
                      bool hasAdjusted, const Calibration& adjusted);

    // --- Frame components ---
    void readFrameCameras(const Node& element, const std::shared_ptr<Frame>& frame);
    void readFrameCamera(const Node& element, const std::shared_ptr<Frame>& frame);
    void readMasks(const Node& element, const std::shared_ptr<Frame>& frame);
    void readThumbnails(const Node& element, const std::shared_ptr<Frame>& frame);
    void readDepthMaps(const Node& element, const std::shared_ptr<Frame>& frame);
    void readDepthMapsFrames(const Node& element, const std::shared_ptr<Chunk>& chunk);
    void readDenseCloud(const Node& element, const std::shared_ptr<Frame>& frame);
    void readDenseCloudFrames(const Node& element, const std::shared_ptr<Chunk>& chunk);
    void readCameraFrames(const Node& element, const std::shared_ptr<Chunk>& chunk,
                          const std::shared_ptr<CameraBase>& camera);
    void readCameraFrame(const Node& element, const std::shared_ptr<Camera>& camera);

    // --- Cameras, sensors, markers, scale bars ---
    void readCameras(const Node& element, const std::shared_ptr<Chunk>& chunk);
    void readGroup(const Node& element, const std::shared_ptr<Chunk>& chunk);
    void readStations(const Node& element, const std::shared_ptr<Chunk>& chunk);
    void readStation(const Node& element, const std::shared_ptr<Chunk>& chunk);
    void readCamera(const Node& element, const std::shared_ptr<Chunk>& chunk,
                    const std::shared_ptr<CameraGroup>& group);
    void readSensors(const Node& element, const std::shared_ptr<Chunk>& chunk);
    void readSensor(const Node& element, const std::shared_ptr<Chunk>& chunk);
    void readMarkers(const Node& element, const std::shared_ptr<Chunk>& chunk);
    void readMarker(const Node& element, const std::shared_ptr<Chunk>& chunk);
    void readFrameMarkers(const Node& element, const std::shared_ptr<Frame>& frame);
    void readFrameMarker(const Node& element, const std::shared_ptr<Frame>& frame);
    void readScalebars(const Node& element, const std::shared_ptr<Chunk>& chunk);
    void readScalebar(const Node& element, const std::shared_ptr<Chunk>& chunk);
    void readModel(const Node& element, ModelEntry& entry);

    // --- Legacy cameras ---
    void readLegacyCameras(const Node& element, const std::shared_ptr<Chunk>& chunk);
    void readLegacyCamera(const Node& element, const std::shared_ptr<Chunk>& chunk);
    void readPhotoSetCamera(const Node& element, PointCloudEntry& entry);

    // Frames one doc.xml byte may justify: frameAt refuses an index at or above
    // kFramesPerDocByte times the size of doc.xml (a frame of any form takes more bytes than
    // that), so a hostile number cannot make the loader create millions of frames.
    static constexpr std::uint64_t kFramesPerDocByte = 1;
    // Every chunk-level camera, marker and scale bar has one copy in every frame, so a short file
    // could ask for frames x entities copies. A chunk may hold at most the larger of
    // kMinFrameEntities and the size of doc.xml in bytes of such copies; beyond it the load ends
    // with "Project too large".
    static constexpr std::uint64_t kMinFrameEntities = std::uint64_t{1} << 20;

    // --- State of one load (see the class comment) ---
    OrzDocument& workspace;
    std::string projectPath;
    std::vector<std::shared_ptr<Chunk>> chunks;
    std::shared_ptr<Chunk> activeChunk;
    std::map<int, std::shared_ptr<Sensor>> sensorById;
    std::map<int, std::shared_ptr<CameraGroup>> groupById;
    std::map<int, std::shared_ptr<CameraBase>> cameraById;
    std::map<int, std::shared_ptr<MarkerBase>> markerById;
    std::map<int, std::shared_ptr<ScalebarBase>> scalebarById;
    // Frame camera -> whether its mask outline encloses the area to mask out.
    std::map<std::shared_ptr<Camera>, std::int32_t> maskedCameras;
    std::vector<std::pair<std::shared_ptr<Camera>, std::string>> pendingMasks;
    std::vector<std::shared_ptr<DepthMapsEntry>> pendingDepthMaps;
    std::vector<std::pair<std::shared_ptr<Camera>, std::string>> pendingThumbnails;
    std::vector<PointCloudEntry> pendingPointClouds;
    std::vector<DenseCloudEntry> pendingDenseClouds;
    std::vector<ModelEntry> pendingModels;
    // (frame, member of its shapes document).
    std::vector<std::pair<std::shared_ptr<Frame>, std::string>> pendingShapes;

  private:
    void run(ZipReader& archive, const std::string& path, const ProgressCallback& progress);
    void insertOlderChunks();
    // Refuses ("Project too large") to grow the chunk by the frames and entities given when the
    // frame copies of its entities would pass the budget (see kMinFrameEntities).
    void checkGrowth(const Chunk& chunk, std::uint64_t moreFrames,
                     std::uint64_t moreEntities) const;
    // The member phase (project_archive_reader_members.cpp).
    void readMembers(ZipReader& archive, const ProgressCallback& progress);
    void readMaskMembers(ZipReader& archive, internal::OrzMemberProgress& report);
    void readPointCloudMembers(ZipReader& archive, internal::OrzMemberProgress& report,
                               const PointCloudEntry& entry);
    void readDepthMapMembers(ZipReader& archive, internal::OrzMemberProgress& report);
    void readThumbnailMembers(ZipReader& archive, internal::OrzMemberProgress& report);
    void readDenseCloudMembers(ZipReader& archive, internal::OrzMemberProgress& report);
    // Models need the project file: the member phase skips them for a load from a stream.
    void readModelMembers(ZipReader& archive, internal::OrzMemberProgress& report);
    void readShapesMembers(ZipReader& archive, internal::OrzMemberProgress& report);
    // Draws a mask outline member into the mask at the camera's image size. Fails: false when
    // the camera has no image size; "Can't load masks" for a size no image could have.
    [[nodiscard]] bool rasteriseOutline(const Camera& camera, const std::string& bytes, Mask& mask);
    // The frame camera of a file camera id in the frame; empty when either is unknown.
    std::shared_ptr<Camera> frameCamera(int id, const std::shared_ptr<Frame>& frame) const;
    // The depth maps entry that the frame currently has (empty when none).
    std::shared_ptr<DepthMapsEntry> depthMapsOf(const std::shared_ptr<Frame>& frame) const;
    void setDepthMapsOf(const std::shared_ptr<Frame>& frame,
                        const std::shared_ptr<DepthMapsEntry>& entry);

    // The project file being read; empty for a load from a stream.
    std::string archiveFile_;
    // Bytes of doc.xml, which bound frame numbers; counters of the member phase.
    std::uint64_t docSize_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    std::map<Frame*, std::shared_ptr<DepthMapsEntry>> depthMapsByFrame_;
};

}  // namespace orb
