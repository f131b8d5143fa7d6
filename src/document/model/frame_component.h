#pragma once

// The data components a frame holds in its eleven slots, as the frame sees them. The component
// libraries implement these interfaces; the frame installs, removes, loads, sums and copies them
// only through what is declared here.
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

class FrameComponent {
  public:
    virtual ~FrameComponent();

    // True at once when loaded; otherwise reads the archive and sets the loaded flag.
    // Fails: false when the archive cannot be read (the component stays unloaded).
    [[nodiscard]] virtual bool load(const ProgressCallback& progress) = 0;
    virtual bool isLoaded() const = 0;
    // The archive path, "" for a component never written.
    virtual std::string archivePath() const = 0;
    // The folder of the archive path ("" when never written).
    std::string folder() const;
    // The frame reference; the frame reads it to see whether the component belongs to a live
    // frame. Takes no frame lock.
    void setFrame(const std::weak_ptr<Frame>& frame);
    std::shared_ptr<Frame> frame() const;
    // Term of Frame::isModified: bytes (or 1) not yet written, 0 when not modified.
    virtual std::uint64_t modifiedSize() const = 0;
    // Term of Frame::saveWorkload: the weight of writing the component.
    virtual std::uint64_t saveWorkload() const = 0;
    // A deep copy held in memory, with no archive path.
    virtual std::shared_ptr<FrameComponent> copy(const ProgressCallback& progress) const = 0;
    // A copy written at the archive path (folder created when needed, written under a temporary
    // name and renamed). Fails: an empty pointer.
    virtual std::shared_ptr<FrameComponent> copyTo(const std::string& archivePath,
                                                   const ProgressCallback& progress) const = 0;

  private:
    mutable std::mutex frameMutex_;
    std::weak_ptr<Frame> frame_;
};

// One mask image of a camera plane.
class Mask {
  public:
    virtual ~Mask();
    virtual std::shared_ptr<Mask> copy() const = 0;
};

// One thumbnail image of a camera plane.
class Thumbnail {
  public:
    virtual ~Thumbnail();
    virtual std::shared_ptr<Thumbnail> copy() const = 0;
};

class Masks : public FrameComponent {
  public:
    // The mask of a camera plane; empty when none. Fails: disk_io_error when the archive cannot
    // be read.
    virtual std::shared_ptr<Mask> mask(EntityKey camera, int plane) const = 0;
    virtual void setMask(EntityKey camera, const std::shared_ptr<Mask>& mask, int plane) = 0;
    virtual void remove(EntityKey camera, int plane) = 0;
    // Drops every plane of the cameras and marks the component modified.
    virtual void removeKeys(const KeySet& cameras) = 0;
};

class Thumbnails : public FrameComponent {
  public:
    // Fails: disk_io_error when the archive cannot be read.
    virtual std::shared_ptr<Thumbnail> thumbnail(EntityKey camera, int plane) const = 0;
    virtual void setThumbnail(EntityKey camera, int plane,
                              const std::shared_ptr<Thumbnail>& thumbnail) = 0;
    virtual void removeKeys(const KeySet& cameras) = 0;
};

// Tie points.
class PointCloud : public FrameComponent {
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

class DepthMaps : public FrameComponent {
  public:
    virtual void removeKeys(const KeySet& cameras) = 0;
};

class DenseCloud : public FrameComponent {
  public:
    virtual std::shared_ptr<MetaData> meta() const = 0;
};

// The mesh model.
class MeshModel : public FrameComponent {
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

class TiledModel : public FrameComponent {};
class Elevation : public FrameComponent {};

class Orthomosaic : public FrameComponent {
  public:
    // Removes all seamline patches, marks modified, notifies.
    virtual void clearPatches() = 0;
};

class Shapes : public FrameComponent {};
class Contours : public FrameComponent {};

// Makers of the empty in-memory components that the frame creates itself (a new frame's
// thumbnails, a camera's first mask). The component library installs them at start-up; until
// then a frame gets no thumbnails component and a first mask is not stored.
struct ComponentFactory {
    std::shared_ptr<Thumbnails> (*newThumbnails)() = nullptr;
    std::shared_ptr<Masks> (*newMasks)() = nullptr;
};
// Installs the makers (process-wide). Threads: call before documents are built.
void setComponentFactory(const ComponentFactory& factory);
const ComponentFactory& componentFactory();

}  // namespace orb
