#pragma once

// Markers: points placed on the photos (ground control, check points, measured points). The
// chunk-level `MarkerBase` holds key, label, selection, reference coordinates and metadata; the
// frame-level `Marker` holds the pixel positions of the marker on the frame's cameras
// (`MarkerProjection`, keyed by camera key and plane).
//
// Threads: label, metadata and projections are guarded by the objects' own mutexes; flags are
// atomic; listeners run after the mutex is released and may call back into the marker.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "document/model/entity_table.h"
#include "document/model/internal/chunk_entity.h"
#include "document/photos/meta_data.h"
#include "foundation/vector.h"

namespace orb {

class Chunk;
class Camera;
class Frame;
class FrameBase;

// Reference coordinates of a marker in the chunk's coordinate system, with accuracy (metres).
struct MarkerReference {
    vector3<double> location;
    vector3<double> accuracy;
    bool hasLocation = false;
    bool hasAccuracy = false;
    bool enabled = true;
    bool operator==(const MarkerReference&) const = default;
};

// A marker's pixel position on one camera plane (the projection convention of camera_base.h).
struct MarkerProjection {
    vector2<float> coord;
    bool pinned = false;
    bool operator==(const MarkerProjection&) const = default;
};

// Label, metadata, reference, selection and notifications come from internal::ChunkEntity
// (announcing on markerModifiedSignal and markerSelectedSignal); copyFrom copies label,
// selection, reference and an independent copy of the metadata and announces nothing.
class MarkerBase : public std::enable_shared_from_this<MarkerBase>,
                   public internal::ChunkEntity<MarkerBase, MarkerReference> {
  public:
    // Called by FrameBase::makeMarker only.
    MarkerBase(const std::shared_ptr<FrameBase>& frameBase, EntityKey key);

    const EntityKey key;
};

class Marker : public std::enable_shared_from_this<Marker> {
  public:
    // (camera key, plane)
    using ProjectionKey = std::pair<EntityKey, std::int32_t>;

    // Called by Frame::insertMarker only.
    Marker(const std::weak_ptr<Frame>& frame, const std::shared_ptr<MarkerBase>& base);

    const std::shared_ptr<MarkerBase>& base() const { return base_; }
    std::shared_ptr<Frame> frame() const { return frame_.lock(); }

    bool hasProjectionByKey(EntityKey camera, int plane) const;
    bool hasProjection(const Camera& camera, int plane) const;
    // The projection, or the default ((0, 0), not pinned) when there is none.
    MarkerProjection projectionByKey(EntityKey camera, int plane) const;
    MarkerProjection projection(const Camera& camera, int plane) const;
    // Inserts or overwrites; marks the frame modified (no frame signal) and announces on the base.
    void setProjectionByKey(EntityKey camera, const MarkerProjection& projection, int plane);
    void setProjection(const Camera& camera, const MarkerProjection& projection, int plane);
    // Removes one entry when present (then as setProjectionByKey); otherwise nothing.
    void removeProjectionByKey(EntityKey camera, int plane);
    // Plane 0 of the camera.
    void removeProjection(const Camera& camera);
    // Removes every plane of the cameras; marks the frame modified; announces nothing.
    void removeProjections(const KeySet& cameras);
    // Camera keys with at least one entry.
    KeySet projections() const;
    // All (camera key, plane) entries, ordered by camera key then plane.
    std::set<ProjectionKey> projectionMap() const;

    // Exactly one view among aligned cameras (a station group counts as one view).
    bool hasSingleView() const;
    // Georeferenced chunk and an enabled reference location, or more than one view.
    bool hasPosition() const;
    // Linear triangulation over at least two usable projections; false otherwise.
    [[nodiscard]] bool triangulate(vector3<double>& point) const;
    // Homogeneous position in chunk coordinates: w = 1 a point, w = 0 a unit direction (one
    // view, no reference), all zero when nothing is known.
    vector4<double> position() const;

    // The key of the base marker.
    const EntityKey key;

  private:
    mutable std::mutex mutex_;
    std::map<ProjectionKey, MarkerProjection> projections_;
    std::shared_ptr<MarkerBase> base_;
    std::weak_ptr<Frame> frame_;
};

}  // namespace orb

namespace orb {

// The position of a frame marker (see Marker::position); false when nothing is known (result
// all zero).
[[nodiscard]] bool estimateMarkerPosition(const Chunk& chunk, const Marker& marker,
                                          vector4<double>& result);
// The marker's enabled reference location converted to geocentric coordinates by the chunk's
// coordinate system. Fails: false without a location or when disabled; vertical_datum_missing,
// vertical_datum_range from the coordinate system.
[[nodiscard]] bool markerReferencePoint(const Chunk& chunk, const MarkerBase& marker,
                                        vector3<double>& point);

}  // namespace orb
