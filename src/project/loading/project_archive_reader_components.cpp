// The frame-level data of doc.xml (frame cameras with their photos, masks, thumbnails, depth maps,
// dense clouds) in the current and the older layouts, and the legacy photo lists.

#include <stdexcept>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "document/model/notification_block.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/text_form.h"
#include "foundation/utf8.h"
#include "numeric/projection_matrix.h"
#include "project/loading/dense_cloud_members.h"
#include "project/loading/internal/orz_failure.h"
#include "project/loading/internal/orz_numbers.h"
#include "project/loading/project_archive_reader.h"

namespace orb {

namespace {

using internal::fail;
using internal::intAttribute;

// A photo path of the file: '\' becomes '/', and a relative path is taken from the folder of the
// project file. An empty path stays empty (the photo has no file).
std::string photoPath(std::string path, const std::string& projectPath) {
    if (path.empty()) {
        return path;
    }
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    return utf8::absolutePath(path, projectPath, false);
}

// What the children of a camera in the oldest photo lists hold.
struct LegacyCameraFields {
    bool enabled = true;  // "enabled", then the "active" flag
    std::string path;
    int imageIndex = 0;
    std::string contourPath;
    bool interior = false;  // the contour encloses the area to mask out
    Calibration user;
    Calibration refined;
    Calibration optimized;
    // These flags tell a calibration or transform that was read from one still at its defaults.
    // Only "A" and "calibration" set the calibration flags, so coefficients from a lone "K" are
    // filled in, but assignSensor() is told there is no user calibration.
    bool hasUser = false;
    bool hasRefined = false;
    bool hasOptimized = false;
    Matrix4x4 refinedTransform;
    Matrix4x4 optimizedTransform;
    bool hasRefinedTransform = false;
    bool hasOptimizedTransform = false;
};

// Reads the camera element's flag and children; the document is not touched.
LegacyCameraFields readLegacyCameraFields(ProjectArchiveReader& reader,
                                          const ProjectArchiveReader::Node& element) {
    LegacyCameraFields f;
    f.enabled = parseBool(element->attribute("enabled", "true"));
    // Children are applied in document order and later ones win. A "calibration" of class "user"
    // replaces everything "A" and "K" have put into f.user, while a "K" after it changes just four
    // coefficients.
    for (std::size_t i = 0; i < element->childCount(); ++i) {
        const auto child = element->child(i);
        const std::string& name = child->name;
        if (name == "path") {
            f.path = child->text;
        } else if (name == "location") {
            // The fallback is the path so far, so a "location" without the attribute keeps what a
            // "path" element gave.
            f.path = child->attribute("path", f.path);
            if (child->hasAttribute("image_index")) {
                f.imageIndex = intAttribute(child, "image_index", "0");
            }
        } else if (name == "contour") {
            if (child->hasAttribute("path")) {
                f.contourPath = child->attribute("path");
            }
            if (child->hasAttribute("strip")) {
                f.interior = child->attribute("strip") == "interior";
            }
        } else if (name == "flags") {
            if (child->hasAttribute("active")) {
                f.enabled = parseBool(child->attribute("active"));
            }
        } else if (name == "A") {
            // "A" is a 3 x 3 camera matrix in row order. The vertical focal length becomes f and
            // the difference of the two becomes b1: a[0] = 1010 and a[4] = 1000 give f = 1000 and
            // b1 = 10. The principal point stays in image pixels until readLegacyCamera() knows
            // the photo size.
            const auto a = internal::numbersOrZero<9>(child->text);
            f.user.f = a[4];
            f.user.cx = a[2];
            f.user.cy = a[5];
            f.user.b1 = a[0] - a[4];
            f.user.b2 = a[1];
            f.hasUser = true;
        } else if (name == "K") {
            // "K" holds four distortion coefficients here, not a camera matrix.
            const auto k = internal::numbersOrZero<4>(child->text);
            f.user.k1 = k[0];
            f.user.k2 = k[1];
            f.user.p1 = k[2];
            f.user.p2 = k[3];
        } else if (name == "calibration") {
            const std::string cls = child->attribute("class", "user");
            Calibration c;
            reader.readCalibration(child, c);
            if (cls == "user") {
                f.user = c;
                f.hasUser = true;
            } else if (cls == "refined") {
                f.refined = c;
                f.hasRefined = true;
            } else if (cls == "optimized") {
                f.optimized = c;
                f.hasOptimized = true;
            }
        } else if (name == "transform") {
            const std::string cls = child->attribute("class", "refined");
            Matrix4x4 m;
            // An unreadable matrix leaves the flag unset, so the caller skips the transform
            // instead of applying a half-read one.
            if (ProjectArchiveReader::readMatrix(child, m)) {
                if (cls == "refined") {
                    f.refinedTransform = m;
                    f.hasRefinedTransform = true;
                } else if (cls == "optimized") {
                    f.optimizedTransform = m;
                    f.hasOptimizedTransform = true;
                }
            }
        }
    }
    return f;
}

}  // namespace

void ProjectArchiveReader::readFrameCameras(const Node& element,
                                            const std::shared_ptr<Frame>& frame) {
    for (const Node& child : element->children("camera")) {
        readFrameCamera(child, frame);
    }
}

// Fills a camera that is already in the document; nothing is added for an unknown id. Photos are
// attached at once, while masks and thumbnails are only queued as pairs of camera and path.
void ProjectArchiveReader::readFrameCamera(const Node& element,
                                           const std::shared_ptr<Frame>& frame) {
    const int id = intAttribute(element, "camera_id", "-1");
    // -1 stands for a missing attribute, so a camera written with the id -1 is refused in the same
    // way.
    if (id == -1) {
        fail("Missing camera id");
    }
    const auto camera = frameCamera(id, frame);
    // The code below dereferences the camera without another check and so relies on fail() not
    // returning.
    if (!camera) {
        fail("Invalid camera id");
    }
    // Held until the method returns, so that it spans every setPhoto() call and the queueing
    // below.
    NotificationBlock<Camera> block(*camera);
    for (const Node& photoElement : element->children("photo")) {
        const auto photo = Photo::create();
        const std::string path = photoElement->attribute("path");
        const int layer = intAttribute(photoElement, "layer", "0");
        const int plane = intAttribute(photoElement, "plane", "0");
        if (const Node metaElement = photoElement->findChild("meta")) {
            auto meta = std::make_shared<MetaData>();
            readPhotoMeta(metaElement, *meta);
            photo->setMeta(meta);
        }
        photo->setPath(photoPath(path, projectPath));
        // A negative layer is ignored and the photo keeps the layer it was created with.
        if (layer >= 0) {
            photo->layer = layer;
        }
        // The photo is attached last, when its metadata, path and layer are complete. The plane
        // defaults to 0, the one plane the older layouts in readCameraFrame() and
        // readLegacyCamera() use.
        camera->setPhoto(photo, plane);
    }
    if (const Node mask = element->findChild("mask")) {
        const std::string path = mask->attribute("path");
        // A mask without a path queues nothing and leaves the camera out of maskedCameras, so the
        // two stay in step.
        if (!path.empty()) {
            pendingMasks.emplace_back(camera, path);
            maskedCameras[camera] = 1;
        }
    }
    if (const Node thumbnail = element->findChild("thumbnail")) {
        const std::string path = thumbnail->attribute("path");
        if (!path.empty()) {
            pendingThumbnails.emplace_back(camera, path);
        }
    }
}

// The layout with masks in a list of their own: each names its camera by id instead of being
// nested in it. The result goes to the same queue and map that readFrameCamera() fills.
void ProjectArchiveReader::readMasks(const Node& element, const std::shared_ptr<Frame>& frame) {
    for (const Node& child : element->children("mask")) {
        const auto camera = frameCamera(intAttribute(child, "camera_id", "-1"), frame);
        if (!camera) {
            fail("Invalid mask id");
        }
        pendingMasks.emplace_back(camera, child->attribute("path"));
        maskedCameras[camera] = 1;
    }
}

void ProjectArchiveReader::readThumbnails(const Node& element,
                                          const std::shared_ptr<Frame>& frame) {
    for (const Node& child : element->children("thumbnail")) {
        const auto camera = frameCamera(intAttribute(child, "camera_id", "-1"), frame);
        if (!camera) {
            fail("Invalid thumbnail id");
        }
        pendingThumbnails.emplace_back(camera, child->attribute("path"));
    }
}

// Gathers the depth maps of one frame into a single entry, which is registered only at the end. A
// bad camera id therefore fails before the frame's entry has been touched.
void ProjectArchiveReader::readDepthMaps(const Node& element, const std::shared_ptr<Frame>& frame) {
    auto entry = std::make_shared<DepthMapsEntry>();
    entry->frame = frame;
    for (std::size_t i = 0; i < element->childCount(); ++i) {
        const Node child = element->child(i);
        if (child->name == "depth_map") {
            const std::string cameraId = child->attribute("camera_id", "-1");
            // "photo_id" wins over "camera_id": with photo_id 7 and camera_id 3 the camera is 7,
            // and with neither it is -1.
            const int id = fromString<int>(child->attribute("photo_id", cameraId));
            const auto camera = frameCamera(id, frame);
            if (!camera) {
                fail("Invalid depth map id");
            }
            DepthMapEntry map;
            map.path = child->attribute("path");
            if (const Node calibration = child->findChild("calibration")) {
                readCalibration(calibration, map.calibration);
            }
            // The key is the camera's own, not the id in the file. A second map for the same
            // camera replaces the first.
            entry->maps[camera->key] = map;
        } else if (child->name == "meta") {
            readProperties(child, entry->properties);
        }
    }
    // Without a single map the entry is dropped, along with any properties read into it.
    if (!entry->maps.empty()) {
        setDepthMapsOf(frame, entry);
    }
}

void ProjectArchiveReader::readDepthMapsFrames(const Node& element,
                                               const std::shared_ptr<Chunk>& chunk) {
    // Frames are matched by position among the "frame" elements, not by an id: the third one goes
    // to index 2. Other elements in between do not count.
    std::uint64_t n = 0;
    for (const Node& child : element->children("frame")) {
        readDepthMaps(child, frameAt(chunk, n++));
    }
}

// Collects the description of a dense cloud and queues it in pendingDenseClouds; the points
// themselves are not read here.
void ProjectArchiveReader::readDenseCloud(const Node& element,
                                          const std::shared_ptr<Frame>& frame) {
    DenseCloudEntry entry;
    entry.frame = frame;
    // Stays in force when there is no "transform" child or its matrix cannot be read.
    entry.transform = Matrix4x4::identity();
    for (std::size_t i = 0; i < element->childCount(); ++i) {
        const Node child = element->child(i);
        if (child->name == "points") {
            // A later "points" replaces an earlier one, further tiles and all.
            entry.path = child->attribute("path");
            entry.tilePaths.clear();
            for (const Node& tile : child->children("tile")) {
                entry.tilePaths.push_back(tile->attribute("path"));
            }
        } else if (child->name == "transform") {
            Matrix4x4 m;
            if (readMatrix(child, m)) {
                entry.transform = m;
            }
        } else if (child->name == "meta") {
            readProperties(child, entry.properties);
        }
    }
    // A cloud without a main path is skipped altogether, even if tiles, a transform or properties
    // were found.
    if (entry.path.empty()) {
        return;
    }
    // The cloud is made after the loop because it needs the transform and the properties, which
    // may stand before or after "points". Where no maker is set, the entry is still queued, with
    // its cloud left as it was default-constructed.
    if (const auto make = denseCloudMemberReaders().newCloud) {
        entry.cloud = make(entry.transform, entry.properties);
        frame->setDenseCloud(entry.cloud);
    }
    // The entry is moved from here, so anything that needs it has to come earlier.
    pendingDenseClouds.push_back(std::move(entry));
}

void ProjectArchiveReader::readDenseCloudFrames(const Node& element,
                                                const std::shared_ptr<Chunk>& chunk) {
    std::uint64_t n = 0;
    for (const Node& child : element->children("frame")) {
        readDenseCloud(child, frameAt(chunk, n++));
    }
}

// The layout in which a camera holds its frames, rather than a frame its cameras. The n-th "frame"
// element belongs to the n-th frame of the chunk, where the camera is looked up by its key.
void ProjectArchiveReader::readCameraFrames(const Node& element,
                                            const std::shared_ptr<Chunk>& chunk,
                                            const std::shared_ptr<CameraBase>& camera) {
    std::uint64_t n = 0;
    for (const Node& child : element->children("frame")) {
        const auto frame = frameAt(chunk, n++);
        // A frame that is missing or lacks this camera is passed over without an error, but n has
        // already moved on, so later elements still meet their own frames. The local name hides
        // the method frameCamera() within this block.
        if (const auto frameCamera = frame ? frame->cameraByKey(camera->key) : nullptr) {
            readCameraFrame(child, frameCamera);
        }
    }
}

// Reads all children into locals first and applies them afterwards, so the outcome does not hang
// on whether the image, depth, mask or thumbnail comes first.
void ProjectArchiveReader::readCameraFrame(const Node& element,
                                           const std::shared_ptr<Camera>& camera) {
    const auto photo = Photo::create();
    std::string imagePath;
    int layer = 0;
    std::string depthPath;
    std::string maskPath;
    std::string thumbnailPath;
    bool hasDepth = false;
    DepthMapEntry depth;
    for (std::size_t i = 0; i < element->childCount(); ++i) {
        const Node child = element->child(i);
        const std::string& name = child->name;
        if (name == "image") {
            // With the earlier value as fallback, a repeated element without a path does not wipe
            // the one already found. Depth, mask and thumbnail below work the same way.
            imagePath = child->attribute("path", imagePath);
            if (child->hasAttribute("layer")) {
                layer = intAttribute(child, "layer", "0");
            }
            if (const Node metaElement = child->findChild("meta")) {
                auto meta = std::make_shared<MetaData>();
                readPhotoMeta(metaElement, *meta);
                // Metadata may sit inside "image" or directly under the frame element. Each block
                // is read into a fresh object, so the later one replaces the earlier one and the
                // two are not merged.
                photo->setMeta(meta);
            }
        } else if (name == "depth") {
            // A repeated "depth" starts again with an empty calibration, though depthPath survives
            // from the earlier one.
            depth = DepthMapEntry();
            hasDepth = true;
            depthPath = child->attribute("path", depthPath);
            if (const Node calibration = child->findChild("calibration")) {
                readCalibration(calibration, depth.calibration);
            }
        } else if (name == "mask") {
            maskPath = child->attribute("path", maskPath);
        } else if (name == "thumbnail") {
            thumbnailPath = child->attribute("path", thumbnailPath);
        } else if (name == "meta") {
            auto meta = std::make_shared<MetaData>();
            readPhotoMeta(child, *meta);
            photo->setMeta(meta);
        }
    }
    // This runs even without an "image" child: the camera then gets a photo with an empty path,
    // which photoPath() passes through unchanged.
    photo->setPath(photoPath(imagePath, projectPath));
    if (layer >= 0) {
        photo->layer = layer;
    }
    if (!maskPath.empty()) {
        pendingMasks.emplace_back(camera, maskPath);
        maskedCameras[camera] = 1;
    }
    if (!thumbnailPath.empty()) {
        pendingThumbnails.emplace_back(camera, thumbnailPath);
    }
    camera->setPhoto(photo, 0);
    // 0 counts as not set. The orientation belongs to the base camera, so a value already there is
    // kept and this photo only fills a gap.
    if (camera->base()->orientation() == 0) {
        camera->base()->setOrientation(photo->orientation());
    }
    if (hasDepth) {
        const auto frame = camera->frame();
        // One entry serves all cameras of a frame. The first camera with depth creates and
        // registers it, and later calls for other cameras add their maps to it.
        auto entry = depthMapsOf(frame);
        if (!entry) {
            entry = std::make_shared<DepthMapsEntry>();
            entry->frame = frame;
            setDepthMapsOf(frame, entry);
        }
        depth.path = depthPath;
        entry->maps[camera->key] = depth;
    }
}

// --- Legacy photo lists ---

void ProjectArchiveReader::readLegacyCameras(const Node& element,
                                             const std::shared_ptr<Chunk>& chunk) {
    // A single pass takes both element names, so cameras are added in document order even where
    // the names are mixed.
    for (std::size_t i = 0; i < element->childCount(); ++i) {
        const Node child = element->child(i);
        if (child->name == "camera" || child->name == "photo") {
            readLegacyCamera(child, chunk);
        }
    }
}

// Creates the camera, its photo and, through assignSensor(), its sensor from one element. Sizes,
// calibrations and metadata lie together in that element, so the order of the steps below matters.
void ProjectArchiveReader::readLegacyCamera(const Node& element,
                                            const std::shared_ptr<Chunk>& chunk) {
    const int id = intAttribute(element, "id", "-1");
    if (id == -1) {
        fail("Missing camera id");
    }
    // Checked before anything is added: one frame if the chunk has none yet, otherwise zero, and
    // one camera.
    checkGrowth(*chunk, chunk->frameCount() == 0 ? 1 : 0, 1);
    // These lists know a single frame. The first camera creates it and all later ones join it at
    // index 0.
    if (chunk->frameCount() == 0 && !chunk->addFrame()) {
        fail("Duplicate frame id");
    }
    const auto frame = chunk->frameAt(0);
    const auto camera = frame ? frame->addCamera() : nullptr;
    if (!camera) {
        fail("Duplicate camera id");
    }
    const auto base = camera->base();
    const auto photo = Photo::create();
    LegacyCameraFields f = readLegacyCameraFields(*this, element);
    // The new camera has a key of its own, so this map is the only link from the file's id to it.
    // readPhotoSetCamera() looks cameras up here and therefore has to run after the photo list is
    // read.
    cameraById[id] = base;
    base->setEnabled(f.enabled);
    // Only lasts for a camera without a photo path; otherwise the photo's label replaces it below.
    base->setLabel(element->attribute("label"));
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    if (!f.path.empty()) {
        photo->setPath(photoPath(f.path, projectPath));
        if (f.imageIndex >= 0) {
            photo->layer = f.imageIndex;
        }
        auto meta = std::make_shared<MetaData>();
        // The old entries are direct children of the camera element. "width" and "height" are not
        // among the keys readPhotoMeta() renames, so they arrive under their own names and are
        // moved to the "File/" keys here. A missing size is stored as 0.
        readPhotoMeta(element, *meta);
        width = fromString<unsigned long long>(meta->value("width", "0"));
        height = fromString<unsigned long long>(meta->value("height", "0"));
        meta->remove("width");
        meta->remove("height");
        meta->setValue("File/ImageWidth", toString(static_cast<unsigned long long>(width)));
        meta->setValue("File/ImageHeight", toString(static_cast<unsigned long long>(height)));
        photo->setMeta(meta);
        base->setLabel(photo->label());
        camera->setPhoto(photo, 0);
        if (base->orientation() == 0) {
            base->setOrientation(photo->orientation());
        }
    }
    if (!f.contourPath.empty()) {
        pendingMasks.emplace_back(camera, f.contourPath);
        // The value records which side of the contour is masked: 1 for the interior, 0 otherwise.
        // The other layouts always store 1.
        maskedCameras[camera] = f.interior ? 1 : 0;
    }
    // The optimized calibration takes precedence over the refined one, just as the optimized
    // transform does further down.
    if (f.hasOptimized) {
        f.refined = f.optimized;
        f.hasRefined = true;
    }
    // Both calibrations take the photo's size in place of their own. Half of it is subtracted
    // because the principal point of "A" counts from the image corner: for a photo 4000 pixels
    // wide, cx = 2010 becomes 10. Without a photo path both sizes are 0 and nothing moves.
    for (Calibration* c : {&f.user, &f.refined}) {
        c->width = width;
        c->height = height;
        c->cx -= double(width) / 2;
        c->cy -= double(height) / 2;
    }
    // Has to follow setPhoto(), since assignSensor() takes the label, focal length and pixel size
    // from the metadata of this camera's photo in frame 0.
    assignSensor(chunk, base, width, height, Calibration::frame, f.hasUser, f.user, f.hasRefined,
                 f.refined);
    if (f.hasRefinedTransform) {
        base->setTransform(f.refinedTransform);
    }
    // Applied second, so it overrides the refined transform when both are present.
    if (f.hasOptimizedTransform) {
        base->setTransform(f.optimizedTransform);
    }
}

// Adds the pose, calibration and projection file of a camera read earlier by readLegacyCamera().
// It creates no camera.
void ProjectArchiveReader::readPhotoSetCamera(const Node& element, PointCloudEntry& entry) {
    const std::string photoId = element->attribute("photo_id", "-1");
    // "photo" wins over "photo_id"; with neither the id is -1 and is refused.
    const int id = fromString<int>(element->attribute("photo", photoId));
    if (id == -1) {
        fail("Missing camera id");
    }
    const auto it = cameraById.find(id);
    if (it == cameraById.end() || !it->second) {
        fail("Invalid camera id");  // no photo of that id was read before
    }
    const auto camera = it->second;
    entry.chunk = camera->chunk();
    Matrix4x4 transform;
    Calibration calibration;
    std::array<double, 9> rotation{};
    std::array<double, 3> translation{};
    bool hasRotation = false;
    bool hasTranslation = false;
    for (std::size_t i = 0; i < element->childCount(); ++i) {
        const Node child = element->child(i);
        const std::string& name = child->name;
        if (name == "point_indices") {
            if (child->hasAttribute("path")) {
                // Stored under the camera's key in the document, not under the id used in the
                // file.
                entry.projections[{static_cast<std::uint32_t>(camera->key), 0}] =
                    child->attribute("path");
            }
        } else if (name == "P") {
            // "P" is a 3 x 4 projection matrix, split into camera matrix k, rotation r and centre
            // c. The document keeps the camera's pose, the inverse direction, so r goes in
            // transposed (for a rotation that is its inverse) and c becomes the last column.
            const auto p = internal::numbersOrZero<12>(child->text);
            Matrix3x3 k;
            Matrix3x3 r;
            vector3<double> c;
            (void)decomposeProjection(p.data(), k, r, c);  // always succeeds
            transform = Matrix4x4();
            for (int row = 0; row < 3; ++row) {
                for (int col = 0; col < 3; ++col) {
                    transform(row, col) = r(col, row);
                }
            }
            transform(0, 3) = c.x;
            transform(1, 3) = c.y;
            transform(2, 3) = c.z;
            transform(3, 3) = 1;
            // The same split as for "A" in the photo lists: the vertical focal length is f, the
            // horizontal excess is b1 and the skew is b2.
            calibration.f = k(1, 1);
            calibration.cx = k(0, 2);
            calibration.cy = k(1, 2);
            calibration.b1 = k(0, 0) - k(1, 1);
            calibration.b2 = k(0, 1);
        } else if (name == "K") {
            const auto k = internal::numbersOrZero<4>(child->text);
            calibration.k1 = k[0];
            calibration.k2 = k[1];
            calibration.p1 = k[2];
            calibration.p2 = k[3];
        } else if (name == "R") {
            rotation = internal::numbersOrZero<9>(child->text);
            hasRotation = true;
        } else if (name == "t") {
            translation = internal::numbersOrZero<3>(child->text);
            hasTranslation = true;
        } else if (name == "calibration") {
            // Replaces the whole calibration, including what an earlier "P" or "K" had set.
            readCalibration(child, calibration);
        }
    }
    // Needs both parts; one alone is ignored. Evaluated after the loop, the pair overrides the
    // pose from "P" wherever that stands.
    if (hasRotation && hasTranslation) {
        transform = Matrix4x4();
        for (int row = 0; row < 3; ++row) {
            double centre = 0;
            for (int col = 0; col < 3; ++col) {
                // The index 3 * col + row transposes the row-ordered "R", and the centre is minus
                // that transpose times "t". For R = (0 -1 0, 1 0 0, 0 0 1) and t = (1, 0, 0) the
                // centre is (0, 1, 0).
                transform(row, col) = rotation[static_cast<std::size_t>(3 * col + row)];
                centre -= rotation[static_cast<std::size_t>(3 * col + row)] *
                          translation[static_cast<std::size_t>(col)];
            }
            transform(row, 3) = centre;
        }
        transform(3, 3) = 1;
    }
    // Done unconditionally, so this replaces the transform readLegacyCamera() may have set.
    camera->setTransform(transform);
    // assignSensor() lets cameras share a sensor, so each camera read here sets the calibration
    // for all that share it, and the last one stays.
    if (const auto sensor = camera->sensor()) {
        sensor->setCalibration(calibration, 0);
    }
}

}  // namespace orb
