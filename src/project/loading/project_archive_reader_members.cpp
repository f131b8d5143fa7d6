// The member phase of a zipped project load: the archive members that doc.xml named are read and
// attached to their frames, in the order masks, tie points, depth maps, thumbnails, dense
// clouds, models, shapes.
//
// Every member that is present must read in full: a damaged or truncated member ends the load
// with a message rather than leaving an image empty or zero-filled. Members that are absent are
// skipped.
//
// Meshes are read by the model's own PLY reader, which reopens the project file at the member's
// position; a load from a stream (ProjectArchiveReader::loadStream) therefore skips models.
//
// Dense clouds are read through the functions of dense_cloud_members.h, which the libraries of
// the dense cloud and its stores install; without a maker the section readers made no cloud, and
// the entries are skipped, so that the project still opens with everything else.

#include <algorithm>
#include <climits>
#include <ios>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>

#include "document/components/component_archive.h"
#include "document/components/depth_maps.h"
#include "document/components/masks.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/ply_reader.h"
#include "document/components/point_cloud.h"
#include "document/components/point_cloud_ply.h"
#include "document/components/shapes.h"
#include "document/components/texture.h"
#include "document/components/thumbnails.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "formats/zip/xml_entry.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_string_io.h"
#include "foundation/text_form.h"
#include "image/core/decode_budget.h"
#include "image/processing/polygon_fill.h"
#include "project/loading/dense_cloud_members.h"
#include "project/loading/internal/orz_failure.h"
#include "project/loading/project_archive_reader.h"

namespace orb {

namespace internal {

// Progress of the member phase, in bytes of uncompressed members.
class OrzMemberProgress {
  public:
    OrzMemberProgress(const ProgressCallback& progress, std::uint64_t& done, std::uint64_t total)
        : progress_(progress), done_(done), total_(total) {}

    double percent(std::uint64_t bytes) const {
        return total_ == 0 ? 100 : double(bytes) * 100 / double(total_);
    }
    // A callback over the share of the next member of `size` bytes.
    ProgressAdaptor subrange(std::uint64_t size) const {
        return ProgressAdaptor(progress_, percent(done_), percent(done_ + size));
    }
    void advance(std::uint64_t size) {
        done_ += size;
        progress_.setProgress(percent(done_));
    }

  private:
    const ProgressCallback& progress_;
    std::uint64_t& done_;
    std::uint64_t total_;
};

}  // namespace internal

namespace {

using internal::fail;

// The text from the last '.' on; empty without one.
std::string extensionOf(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot);
}

// Restores a notification switch on every way out.
class CameraNotificationBlock {
  public:
    explicit CameraNotificationBlock(Camera& camera)
        : camera_(camera), was_(camera.blockNotifications(true)) {}
    ~CameraNotificationBlock() { camera_.blockNotifications(was_); }
    CameraNotificationBlock(const CameraNotificationBlock&) = delete;
    CameraNotificationBlock& operator=(const CameraNotificationBlock&) = delete;

  private:
    Camera& camera_;
    bool was_;
};

// The whole member, or the failure message. The members read here are encoded images (and mask
// outlines): a deflated one may state gigabytes in a project of a few megabytes, so its head is
// inflated first and the rest only when the stated size fits the decoding budget and the image
// the head shows (imageEntryFits); otherwise the message names the member and why.
std::string readMember(ZipReader& archive, const std::string& path, std::uint64_t size,
                       const char* message) {
    std::string bytes;
    std::string reason;
    std::istream& in = archive.openEntry(path);
    // A stored member lies whole in the file: its room is made at once, not grown as it arrives.
    if (!readImageEntryBytes(in, size, bytes, reason, archive.storedBytesLeft())) {
        fail(reason == kDamagedEntryReason
                 ? message
                 : (std::string(message) + ": " + path + ": " + reason).c_str());
    }
    return bytes;
}

// Refuses a member that an earlier item of the same kind already took: read once per mention,
// one member named by thousands of items would cost thousands of times its size.
void takeMemberOnce(std::set<std::string>& taken, const std::string& path, const char* message,
                    const char* item) {
    if (!taken.insert(zipEntryKey(path)).second) {
        fail((std::string(message) + ": " + path + " is named by more than one " + item).c_str());
    }
}

// Runs a member reader; damage found by the archive stream while the reader pulls bytes through
// its buffer arrives as std::ios_base::failure and counts as a failed read.
template <class Read>
bool readGuarded(Read&& read) {
    try {
        return read();
    } catch (const std::ios_base::failure&) {
        return false;
    }
}

// Reads a tie point member of `size` bytes (as the archive states) with `read`, which returns
// whether it took the member, its records of `recordBytes` each once in memory. Its header is
// read first: one that does not parse, or declares more than the member's bytes hold, is refused
// naming the member and why (what it declares and what the bytes hold); when its counts fit the
// member, records that would pass the decoding budget are refused naming the member before
// anything is allocated, and memory that runs out while they are read is reported the same way,
// never as a bare std::bad_alloc.
template <class Read>
bool readTieMember(ZipReader& archive, const std::string& path, std::uint64_t size,
                   std::size_t recordBytes, const char* failure, const char* records, Read&& read) {
    std::uint64_t count = 0;
    PlyReader head(archive.openEntry(path), size);
    if (!readGuarded([&] { return head.readHeader(); })) {
        const std::string why = archive.bad() || head.error().empty()
                                    ? "its bytes in the archive are damaged (they do not match "
                                      "their CRC-32, or their compressed data break off)"
                                    : head.error();
        fail((std::string(failure) + ": " + path + ": " + why).c_str());
    }
    const int vertex = head.header().lastElement("vertex");
    count = vertex < 0 ? 0 : head.header().elements[static_cast<std::size_t>(vertex)].count;
    const std::uint64_t bytes = budgetProduct(count, recordBytes);
    const auto refusal = [&](const std::string& why) {
        return std::string(failure) + ": " + path + " declares " + std::to_string(count) + " " +
               records + ", " + std::to_string(bytes) + " bytes in memory, " + why;
    };
    if (const std::uint64_t budget = decodeBudget(); bytes > budget) {
        fail(refusal("more than the decoding budget of " + std::to_string(budget) + " bytes")
                 .c_str());
    }
    try {
        return readGuarded(read);
    } catch (const std::bad_alloc&) {
        fail(refusal("more memory than could be had").c_str());
    }
}

// The model of a mesh member, read from the project file at the member's position.
std::shared_ptr<MeshModel> readMeshModel(ZipReader& archive, const std::string& archiveFile,
                                         const std::string& path, std::uint64_t size,
                                         const ProgressCallback& progress) {
    std::uint64_t entrySize = 0;
    std::uint64_t position = 0;
    if (!archive.locateEntry(path, entrySize, position)) {
        fail("Can't load model");
    }
    auto mesh = std::make_shared<Mesh>();
    mesh->entrySize = size;
    mesh->entryOffset = position;
    mesh->loaded = false;
    if (!mesh->load(archiveFile, progress)) {
        fail("Can't load model");
    }
    // From here on an in-memory mesh of the new model, not one stored in an archive.
    mesh->entrySize = 0;
    mesh->entryOffset = 0;
    mesh->modified = true;
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    return model;
}

std::shared_ptr<Texture> readTexture(ZipReader& archive, const std::string& path,
                                     std::uint64_t size) {
    return Texture::fromData(readMember(archive, path, size, "Can't load model"));
}

}  // namespace

bool ProjectArchiveReader::rasteriseOutline(const Camera& camera, const std::string& bytes,
                                            Mask& mask) {
    PolygonRings rings;
    std::istringstream in(bytes);
    if (!readMaskPolygons(rings, in)) {
        rings.clear();  // an outline that cannot be read has no rings
    }
    const std::uint64_t w = camera.base()->width(0);
    const std::uint64_t h = camera.base()->height(0);
    if (w == 0 || h == 0) {
        return false;
    }
    // The size comes from doc.xml: refuse one that no image could have before allocating it.
    if (w > INT_MAX || h > INT_MAX || w > decodeBudget() / h) {
        fail("Can't load masks");
    }
    const auto it = maskedCameras.find(std::const_pointer_cast<Camera>(camera.shared_from_this()));
    if (!rings.empty() && (it == maskedCameras.end() || it->second == 0)) {
        // The rings enclose the area to keep: mask out the image minus the rings. Only the image
        // matters, so the window is the image with a margin rather than the rings' own bounds.
        const float fw = static_cast<float>(w);
        const float fh = static_cast<float>(h);
        const PolygonRings image = {{{0, 0}, {fw, 0}, {fw, fh}, {0, fh}}};
        PolygonRings outside;
        if (combinePolygons(image, rings, outside, kCombineSubtract, {-1, -1},
                            {static_cast<int>(std::min<std::uint64_t>(w + 1, INT_MAX)),
                             static_cast<int>(std::min<std::uint64_t>(h + 1, INT_MAX))})) {
            rings = std::move(outside);
        } else {
            rings.clear();
        }
        maskedCameras[std::const_pointer_cast<Camera>(camera.shared_from_this())] = 1;
    }
    typed_image<unsigned char> pixels(w, h, 1);
    // Inside the rings is masked out (0), the rest kept (255).
    fillPolygons(rings, pixels.data, pixels.stride, static_cast<int>(w), static_cast<int>(h), 255);
    mask.setImage(pixels);
    return true;
}

void ProjectArchiveReader::readPointCloudMembers(ZipReader& archive,
                                                 internal::OrzMemberProgress& report,
                                                 const PointCloudEntry& e) {
    if (!e.chunk && !e.frame) {
        return;
    }
    const std::shared_ptr<Chunk> chunk = e.chunk ? e.chunk : e.frame->chunk();
    auto cloud = std::make_shared<PointCloud>();
    const std::uint64_t tracksSize = e.tracksPath.empty() ? 0 : archive.entrySize(e.tracksPath);
    if (tracksSize != 0) {
        auto tracks = std::make_shared<PointCloud::Tracks>();
        const ProgressAdaptor sub = report.subrange(tracksSize);
        if (!readTieMember(archive, e.tracksPath, tracksSize, sizeof(PointCloud::Track),
                           "Can't load point tracks", "tracks", [&] {
                               std::istream& in = archive.openEntry(e.tracksPath);
                               return PointCloud::Tracks::readPly(
                                   tracks.get(), sub, in, archive.storedBytesLeft(), tracksSize);
                           })) {
            fail("Can't load point tracks");
        }
        cloud->setTracks(tracks);
        report.advance(tracksSize);
    }
    std::vector<std::int32_t> frameNumbers;
    const std::uint64_t pointsSize = e.pointsPath.empty() ? 0 : archive.entrySize(e.pointsPath);
    if (pointsSize != 0) {
        const ProgressAdaptor sub = report.subrange(pointsSize);
        bool ok = false;
        if (extensionOf(e.pointsPath) == ".pts") {
            ok = readGuarded(
                [&] { return PointCloud::readPts(cloud, archive.openEntry(e.pointsPath)); });
        } else if (!e.tracksPath.empty()) {
            auto points = std::make_shared<PointCloud::Points>();
            ok =
                readTieMember(archive, e.pointsPath, pointsSize, sizeof(PointCloud::Point),
                              "Can't load tie points", "points", [&] {
                                  std::istream& in = archive.openEntry(e.pointsPath);
                                  return PointCloud::Points::readPly(
                                      points.get(), sub, in, archive.storedBytesLeft(), pointsSize);
                              });
            if (ok) {
                cloud->setPoints(points);
            }
        } else {
            std::vector<std::uint32_t> frames;
            // A record of the older single member becomes a point and a track; the records are
            // held until both are made.
            ok = readTieMember(archive, e.pointsPath, pointsSize,
                               kTiePointRecordBytes + sizeof(PointCloud::Point) +
                                   sizeof(PointCloud::Track) + sizeof(std::uint32_t),
                               "Can't load tie points", "points", [&] {
                                   return readTiePointsPly(cloud, sub,
                                                           archive.openEntry(e.pointsPath), &frames,
                                                           pointsSize);
                               });
            // Frame numbers are signed in the member: a negative one reads back as itself.
            for (const std::uint32_t f : frames) {
                frameNumbers.push_back(static_cast<std::int32_t>(f));
            }
        }
        if (!ok) {
            fail("Can't load tie points");
        }
        report.advance(pointsSize);
    }
    for (const auto& projection : e.projections) {
        // Plain references, not a structured binding, which clang does not let a lambda capture.
        const auto& key = projection.first;
        const std::string& path = projection.second;
        const std::uint64_t size = path.empty() ? 0 : archive.entrySize(path);
        if (size == 0) {
            continue;
        }
        bool ok = false;
        if (extensionOf(path) == ".ids") {
            const auto camera =
                chunk ? chunk->cameraByKey(static_cast<EntityKey>(key.first)) : nullptr;
            ok = camera && readGuarded([&] {
                     return PointCloud::readProjectionIds(cloud, camera, archive.openEntry(path),
                                                          size);
                 });
        } else {
            auto projections = std::make_shared<PointCloud::Projections>();
            ok = readTieMember(archive, path, size, sizeof(PointCloud::Projection),
                               "Can't load tie point projections", "projections", [&] {
                                   std::istream& in = archive.openEntry(path);
                                   return PointCloud::Projections::readPly(
                                       projections.get(), in, archive.storedBytesLeft(), size);
                               });
            if (ok) {
                cloud->setProjections(static_cast<EntityKey>(key.first), projections, key.second);
            }
        }
        if (!ok) {
            fail("Can't load tie point projections");
        }
        report.advance(size);
    }
    auto meta = std::make_shared<MetaData>();
    for (const auto& [k, v] : e.properties) {
        meta->setValue(k, v);
    }
    cloud->setMeta(meta);
    cloud->updateValidCount();

    if (frameNumbers.empty()) {
        const auto frame = e.frame ? e.frame : frameAt(chunk, 0);
        if (frame) {
            frame->setPointCloud(cloud);
        }
        return;
    }
    std::map<std::int32_t, std::vector<std::uint32_t>> groups;
    for (std::size_t i = 0; i < frameNumbers.size(); ++i) {
        groups[frameNumbers[i]].push_back(static_cast<std::uint32_t>(i));
    }
    if (groups.size() == 1) {
        const std::int32_t k = groups.begin()->first;
        if (k < 0) {
            fail("Invalid frame number");  // no frame can have a negative number
        }
        frameAt(chunk, static_cast<std::uint64_t>(k))->setPointCloud(cloud);
        return;
    }
    for (const auto& [k, indices] : groups) {
        if (static_cast<std::uint32_t>(k) >= chunk->frameCount()) {
            continue;
        }
        if (const auto part = cloud->filtered(indices)) {
            chunk->frameAt(static_cast<std::uint32_t>(k))->setPointCloud(part);
        }
    }
}

// Masks: ".png" members are kept encoded as they are; any other member is an outline whose rings
// are rasterised at the size of the camera's image.
void ProjectArchiveReader::readMaskMembers(ZipReader& archive,
                                           internal::OrzMemberProgress& report) {
    for (const auto& [camera, path] : pendingMasks) {
        CameraNotificationBlock block(*camera);
        const std::uint64_t size = path.empty() ? 0 : archive.entrySize(path);
        if (size == 0) {
            continue;
        }
        auto mask = std::make_shared<Mask>();
        const std::string bytes = readMember(archive, path, size, "Can't load masks");
        if (extensionOf(path) == ".png") {
            mask->data = bytes;
        } else if (!rasteriseOutline(*camera, bytes, *mask)) {
            mask.reset();  // the camera has no image size to draw into
        }
        const auto frame = camera->frame();
        if (mask && frame) {
            auto masks = frame->masks();
            if (!masks) {
                masks = std::make_shared<Masks>();
                frame->setMasks(masks);
            }
            masks->setMask(camera->key, mask, 0);
        }
        report.advance(size);
    }
}

// Depth maps: the components doc.xml described, each with its members' bytes as stored.
void ProjectArchiveReader::readDepthMapMembers(ZipReader& archive,
                                               internal::OrzMemberProgress& report) {
    std::set<std::string> taken;
    for (const auto& entry : pendingDepthMaps) {
        if (depthMapsOf(entry->frame) != entry) {
            continue;  // replaced by a later element for the same frame
        }
        auto component = std::make_shared<DepthMaps>();
        for (const auto& [key, item] : entry->maps) {
            auto map = std::make_shared<DepthMap>();
            map->calibration = item.calibration;
            const std::uint64_t size = item.path.empty() ? 0 : archive.entrySize(item.path);
            if (size != 0) {
                takeMemberOnce(taken, item.path, "Can't load depth maps", "depth map");
                map->imageData = readMember(archive, item.path, size, "Can't load depth maps");
            }
            component->setDepthMap(key, map);
            report.advance(size);
        }
        if (const auto meta = component->meta()) {
            for (const auto& [k, v] : entry->properties) {
                meta->setValue(k, v);
            }
            renameEarlierDepthMapsKeys(*meta);
        }
        entry->frame->setDepthMaps(component);
    }
}

// Thumbnails, kept encoded as stored.
void ProjectArchiveReader::readThumbnailMembers(ZipReader& archive,
                                                internal::OrzMemberProgress& report) {
    for (const auto& [camera, path] : pendingThumbnails) {
        CameraNotificationBlock block(*camera);
        const std::uint64_t size = path.empty() ? 0 : archive.entrySize(path);
        if (size == 0) {
            continue;
        }
        auto thumbnail = std::make_shared<Thumbnail>();
        thumbnail->data = readMember(archive, path, size, "Can't load thumbnails");
        if (const auto frame = camera->frame()) {
            auto thumbnails = frame->thumbnails();
            if (!thumbnails) {
                thumbnails = std::make_shared<Thumbnails>();
                frame->setThumbnails(thumbnails);
            }
            thumbnails->setThumbnail(camera->key, 0, thumbnail);
        }
        report.advance(size);
    }
}

// Dense clouds: one tile per member present, by the member's extension: a node file (".oc3",
// kept as stored), an octree store (".oct") or a PLY point file (".ply"); then the counters.
void ProjectArchiveReader::readDenseCloudMembers(ZipReader& archive,
                                                 internal::OrzMemberProgress& report) {
    const DenseCloudMemberReaders& readers = denseCloudMemberReaders();
    std::set<std::string> taken;
    for (const DenseCloudEntry& entry : pendingDenseClouds) {
        if (!entry.cloud) {
            continue;
        }
        std::vector<std::string> members{entry.path};
        members.insert(members.end(), entry.tilePaths.begin(), entry.tilePaths.end());
        for (const std::string& path : members) {
            const std::uint64_t size = path.empty() ? 0 : archive.entrySize(path);
            if (size == 0) {
                continue;
            }
            takeMemberOnce(taken, path, "Can't load dense cloud", "dense cloud tile");
            const std::string extension = extensionOf(path);
            const bool installed = extension == ".oc3"   ? readers.addNodeFile != nullptr
                                   : extension == ".oct" ? readers.addOctreeStore != nullptr
                                   : extension == ".ply" ? readers.addPointFile != nullptr
                                                         : true;  // read as nothing
            if (!installed) {
                fail(("Can't load dense cloud: " + path + " has no reader installed").c_str());
            }
            const ProgressAdaptor sub = report.subrange(size);
            bool read = true;
            if (extension == ".oc3") {
                std::string bytes;
                read = readString(archive.openEntry(path), bytes, size) &&
                       readers.addNodeFile(*entry.cloud, std::move(bytes));
            } else if (extension == ".oct") {
                read = readGuarded([&] {
                    return readers.addOctreeStore(*entry.cloud, archive.openEntry(path), sub);
                });
            } else if (extension == ".ply") {
                read = readGuarded([&] {
                    return readers.addPointFile(*entry.cloud, archive.openEntry(path), sub);
                });
            }
            if (!read) {
                fail("Can't load dense cloud");
            }
            report.advance(size);
        }
        if (readers.finish) {
            // A node record damaged behind a sound index shows only once the points are read.
            try {
                readers.finish(*entry.cloud);
            } catch (const std::runtime_error&) {
                fail("Can't load dense cloud");
            }
        }
    }
}

// Models: each queued one with its texture pages, then the single model of the oldest archives
// when none was queued.
void ProjectArchiveReader::readModelMembers(ZipReader& archive,
                                            internal::OrzMemberProgress& report) {
    std::set<std::string> taken;
    for (const ModelEntry& m : pendingModels) {
        const std::uint64_t meshSize = archive.entrySize(m.meshPath);
        if (meshSize == 0) {
            continue;
        }
        std::shared_ptr<MeshModel> model;
        {
            const ProgressAdaptor sub = report.subrange(meshSize);
            model = readMeshModel(archive, archiveFile_, m.meshPath, meshSize, sub);
        }
        report.advance(meshSize);
        for (const auto& [id, path] : m.textures) {
            const std::uint64_t size = path.empty() ? 0 : archive.entrySize(path);
            if (size == 0) {
                continue;
            }
            takeMemberOnce(taken, path, "Can't load model", "texture");
            model->setTexture(id, readTexture(archive, path, size));
            report.advance(size);
        }
        if (const auto meta = model->meta()) {
            meta->clear();
            for (const auto& [k, v] : m.properties) {
                meta->setValue(k, v);
            }
        }
        model->updateStatistics();
        if (m.frame) {
            m.frame->setModel(model);
        } else {
            const auto chunk = Chunk::create();
            chunk->setLabel("Merged model" +
                            toString(static_cast<unsigned long long>(chunks.size() + 1)));
            frameAt(chunk, 0)->setModel(model);
            chunks.push_back(chunk);
        }
    }

    // The single model of the oldest archives.
    if (pendingModels.empty()) {
        const std::uint64_t meshSize = archive.entrySize("mesh1.ply");
        if (meshSize != 0) {
            const auto model =
                readMeshModel(archive, archiveFile_, "mesh1.ply", meshSize, ProgressCallback());
            report.advance(meshSize);
            const std::uint64_t textureSize = archive.entrySize("mesh1.jpg");
            if (textureSize != 0) {
                model->setTexture(0, readTexture(archive, "mesh1.jpg", textureSize));
                report.advance(textureSize);
            }
            model->updateStatistics();
            if (!chunks.empty()) {
                frameAt(chunks.front(), 0)->setModel(model);
            }
        }
    }
}

void ProjectArchiveReader::readMembers(ZipReader& archive, const ProgressCallback& progress) {
    internal::OrzMemberProgress report(progress, done_, total_);
    readMaskMembers(archive, report);
    for (const PointCloudEntry& e : pendingPointClouds) {
        readPointCloudMembers(archive, report, e);
    }
    readDepthMapMembers(archive, report);
    readThumbnailMembers(archive, report);
    readDenseCloudMembers(archive, report);
    if (!archiveFile_.empty()) {
        readModelMembers(archive, report);  // models need the project file (see the file comment)
    }
    readShapesMembers(archive, report);
}

// Shapes: each frame's document, parsed within the limits of one XML document and checked whole
// by the component before it reaches the frame.
void ProjectArchiveReader::readShapesMembers(ZipReader& archive,
                                             internal::OrzMemberProgress& report) {
    std::set<std::string> taken;
    for (const auto& [frame, path] : pendingShapes) {
        const std::uint64_t size = archive.entrySize(path);
        if (size == 0) {
            continue;
        }
        takeMemberOnce(taken, path, "Can't load shapes", "frame");
        auto shapes = std::make_shared<Shapes>();
        std::string message;
        switch (shapes->readDocument(archive, path, &message)) {
            case XMLReadStatus::Parsed:
                break;
            case XMLReadStatus::Unreadable:
            case XMLReadStatus::Malformed:
                fail("Can't load shapes");
            case XMLReadStatus::OverLimit:
                fail(("Can't load shapes: " + message).c_str());
        }
        frame->setShapes(shapes);
        report.advance(size);
    }
}

}  // namespace orb
