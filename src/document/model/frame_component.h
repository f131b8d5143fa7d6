#pragma once

// The data components a frame holds in its eleven slots, as the frame sees them. The component
// libraries implement these slot interfaces (class PointCloud : public PointCloudSlot, ...); the
// frame and the rest of this library install, remove, load, sum and copy them only through what
// is declared here, while the frame's typed getters hand callers the component classes
// themselves.
//
// Common protocol: a component keeps its archive path ("" until written; its folder is the parent
// folder of that path), a loaded flag (a component made empty in memory counts as loaded, one
// made from an archive path does not), and a weak reference to the frame that holds it.
// Threads: implementations guard their own state; `load` must be safe to call from several
// threads at once (one reads, the others wait and find it loaded).

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "document/model/entity_table.h"
#include "document/model/region.h"
#include "foundation/matrix.h"
#include "foundation/progress.h"

namespace orb {

class Frame;
class MetaData;

// The component classes themselves (the component library defines them, deriving from the slot
// interfaces below); the frame hands them out by these names.
class Masks;
class Thumbnails;
class PointCloud;
class DepthMaps;
class DenseCloud;
class MeshModel;
class TiledModel;
class Elevation;
class Orthomosaic;
class Shapes;
class Contours;
// The items of masks and thumbnails (one encoded image of a camera plane).
class Mask;
class Thumbnail;

// Number of component slots of a frame (Frame::Slot).
inline constexpr int kFrameSlotCount = 11;

class FrameComponent {
  public:
    virtual ~FrameComponent();

    // True at once when loaded; otherwise reads the archive and sets the loaded flag.
    // Fails: false when the archive cannot be read (the component stays unloaded).
    [[nodiscard]] virtual bool load(const ProgressCallback& progress) = 0;
    // Why the last load that failed refused what the archive holds, in the component's words
    // ("doc.xml: more than 5000000 vertices, the most one frame's shapes hold"), for the message
    // of the caller, who names the archive; "" when it gave no reason of its own (the default:
    // the archive did not open, which the system's reason tells).
    virtual std::string loadFailure() const;
    virtual bool isLoaded() const = 0;
    // The archive path, "" for a component never written.
    virtual std::string archivePath() const = 0;
    // The folder of the archive path ("" when never written).
    std::string folder() const;
    // The frame reference; the frame reads it to see whether the component belongs to a live
    // frame. Takes no frame lock.
    void setFrame(const std::weak_ptr<Frame>& frame);
    std::shared_ptr<Frame> frame() const;
    // Term of Frame::isModified: bytes not yet written (dataSize when modified), 0 when clean.
    virtual std::uint64_t modifiedDataSize() const = 0;
    // Term of Frame::saveWorkload: the component's data volume in bytes (entry sizes standing in
    // for items not in memory); reads nothing.
    virtual std::uint64_t dataSize() const = 0;
    // The conditional write: writes the component into an archive at `path` when the path differs
    // from its own, or it (or a loaded item) is modified, through "<path>.tmp" renamed into place,
    // and binds the component to it. A clean component at its own path touches no file.
    // Fails: false; the component keeps its path and flags and an archive at `path` is unchanged.
    [[nodiscard]] virtual bool writeArchive(const std::string& path,
                                            const ProgressCallback& progress) = 0;
    // A deep copy held in memory, with no archive path.
    virtual std::shared_ptr<FrameComponent> copy(const ProgressCallback& progress) const = 0;
    // A copy written at the archive path (folder created when needed, written under a temporary
    // name and renamed) and bound to it; this component is unchanged. Fails: an empty pointer.
    virtual std::shared_ptr<FrameComponent> save(const std::string& archivePath,
                                                 const ProgressCallback& progress) const = 0;
    // Why a file beside the archive that the component's data lives in is no longer whole (a
    // node file, a tile): the first that is missing or cut short, named, with why; "" when each
    // is whole or the component keeps everything in its archive (the default). A save that
    // leaves a clean component's files as they are relies on them, so it checks them before it
    // reports success. Reads what it needs to tell (headers, lengths), never the data itself.
    virtual std::string damagedData() const;

  private:
    mutable std::mutex frameMutex_;
    std::weak_ptr<Frame> frame_;
};

class MasksSlot : public FrameComponent {
  public:
    // The mask of a camera plane; empty when none. Fails: disk_io_error when the archive cannot
    // be read.
    virtual std::shared_ptr<Mask> mask(EntityKey camera, int plane) const = 0;
    virtual void setMask(EntityKey camera, const std::shared_ptr<Mask>& mask, int plane) = 0;
    // A new item with the same image (loaded, modified); empty for an empty pointer.
    virtual std::shared_ptr<Mask> copyMask(const std::shared_ptr<Mask>& mask) const = 0;
    virtual void remove(EntityKey camera, int plane) = 0;
    // Drops every plane of the cameras and marks the component modified.
    virtual void removeKeys(const KeySet& cameras) = 0;
};

class ThumbnailsSlot : public FrameComponent {
  public:
    // Fails: disk_io_error when the archive cannot be read.
    virtual std::shared_ptr<Thumbnail> thumbnail(EntityKey camera, int plane) const = 0;
    virtual void setThumbnail(EntityKey camera, int plane,
                              const std::shared_ptr<Thumbnail>& thumbnail) = 0;
    // A new item with the same image (loaded, modified); empty for an empty pointer.
    virtual std::shared_ptr<Thumbnail> copyThumbnail(
        const std::shared_ptr<Thumbnail>& thumbnail) const = 0;
    virtual void removeKeys(const KeySet& cameras) = 0;
};

// Tie points.
class PointCloudSlot : public FrameComponent {
  public:
    // The box of the valid points after the matrix: the 10th to 90th percentile per axis when the
    // region has zero size, else the exact box of the points inside the region. Empty box for
    // fewer than two points.
    virtual Box3 bounds(const Matrix4x4& m, const Region& region) const = 0;
    // Principal directions of the valid points in the box (projected perpendicular to `up` when
    // `horizontal`): a1, a2 and a1 x a2; the identity axes when no point qualifies.
    virtual std::array<vector3<double>, 3> principalAxes(const Box3& box, const vector3<double>& up,
                                                         bool horizontal) const = 0;
    virtual void removeProjectionsOfKeys(const KeySet& cameras) = 0;
    virtual void cleanup(const ProgressCallback& progress) = 0;
};

class DepthMapsSlot : public FrameComponent {
  public:
    virtual void removeKeys(const KeySet& cameras) = 0;
};

class DenseCloudSlot : public FrameComponent {
  public:
    virtual std::shared_ptr<MetaData> meta() const = 0;
};

// The mesh model.
class MeshModelSlot : public FrameComponent {
  public:
    virtual std::shared_ptr<MetaData> meta() const = 0;
    // Box of the vertices after the projective matrix.
    virtual Box3 bounds(const Matrix4x4& m) const = 0;
    // A resolution measure of the mesh (the 10th percentile of a per-face size).
    virtual double resolution(const ProgressCallback& progress) const = 0;
    // The mesh arrays as the frame reads them: vertex positions and the three vertex indices of
    // each face. Fails: disk_io_error when the mesh cannot be read.
    virtual std::size_t vertexCount() const = 0;
    virtual vector3<float> vertexPosition(std::size_t i) const = 0;
    virtual std::size_t faceCount() const = 0;
    virtual std::array<std::uint32_t, 3> faceVertices(std::size_t f) const = 0;
};

class TiledModelSlot : public FrameComponent {};
class ElevationSlot : public FrameComponent {};

class OrthomosaicSlot : public FrameComponent {
  public:
    // Removes all seamline patches, marks modified, notifies.
    virtual void clearPatches() = 0;
};

class ShapesSlot : public FrameComponent {};
class ContoursSlot : public FrameComponent {};

// Makers of components. The component library installs them at start-up
// (registerDocumentComponents); until then a frame gets no thumbnails component, a first mask is
// not stored and the project reader cannot create components from their archive paths.
struct ComponentFactory {
    // The empty in-memory components that the frame creates itself (a new frame's thumbnails, a
    // camera's first mask).
    std::shared_ptr<ThumbnailsSlot> (*newThumbnails)() = nullptr;
    std::shared_ptr<MasksSlot> (*newMasks)() = nullptr;
    // An unloaded component of a frame slot (Frame::Slot order) bound to its archive path, as a
    // project reader creates it; reads nothing. Null for kinds no library provides yet.
    std::array<std::shared_ptr<FrameComponent> (*)(const std::string& path), kFrameSlotCount>
        fromPath{};
};
// Installs the makers (process-wide). Threads: call before documents are built.
void setComponentFactory(const ComponentFactory& factory);
const ComponentFactory& componentFactory();

}  // namespace orb
