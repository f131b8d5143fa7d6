#pragma once

// Scale bars: a measured distance between two markers or between the centres of two cameras.
// The chunk-level `ScalebarBase` holds key, label, selection, reference length, metadata and its
// two chunk-level ends; the frame-level `Scalebar` holds the same ends as the frame's own markers
// or cameras.
//
// Threads: label and metadata under the object's mutex; ends are set once at creation; flags
// atomic; listeners run with no lock held.

#include <memory>
#include <mutex>

#include "document/model/entity_table.h"
#include "document/model/internal/chunk_entity.h"
#include "document/photos/meta_data.h"

namespace orb {

class Chunk;
class Camera;
class CameraBase;
class Frame;
class FrameBase;
class Marker;
class MarkerBase;

// Reference length of a scale bar, in metres.
struct ScalebarReference {
    double distance = 0;
    double accuracy = 0;
    bool hasDistance = false;
    bool hasAccuracy = false;
    bool enabled = true;
    bool operator==(const ScalebarReference&) const = default;
};

// Label, metadata, reference, selection and notifications come from internal::ChunkEntity
// (announcing on scalebarModifiedSignal and scalebarSelectedSignal); copyFrom copies label,
// selection, reference and an independent copy of the metadata, the ends stay, nothing announced.
class ScalebarBase : public std::enable_shared_from_this<ScalebarBase>,
                     public internal::ChunkEntity<ScalebarBase, ScalebarReference> {
  public:
    // Called by FrameBase::makeMarkerScalebar and makeCameraScalebar only.
    ScalebarBase(const std::shared_ptr<FrameBase>& frameBase, EntityKey key);

    void setMarkers(const std::shared_ptr<MarkerBase>& first,
                    const std::shared_ptr<MarkerBase>& second);
    void setCameras(const std::shared_ptr<CameraBase>& first,
                    const std::shared_ptr<CameraBase>& second);
    // Ends of a marker scale bar (empty for a camera scale bar), and the reverse.
    std::shared_ptr<MarkerBase> point0Marker() const;
    std::shared_ptr<MarkerBase> point1Marker() const;
    std::shared_ptr<CameraBase> point0Camera() const;
    std::shared_ptr<CameraBase> point1Camera() const;

    const EntityKey key;

  private:
    // Guarded by the mutex of ChunkEntity.
    std::shared_ptr<CameraBase> camera0_, camera1_;
    std::shared_ptr<MarkerBase> marker0_, marker1_;
};

class Scalebar : public std::enable_shared_from_this<Scalebar> {
  public:
    // Called by Frame::insertMarkerScalebar and insertCameraScalebar only.
    Scalebar(const std::weak_ptr<Frame>& frame, const std::shared_ptr<ScalebarBase>& base);

    const std::shared_ptr<ScalebarBase>& base() const { return base_; }
    void setMarkers(const std::shared_ptr<Marker>& first, const std::shared_ptr<Marker>& second);
    void setCameras(const std::shared_ptr<Camera>& first, const std::shared_ptr<Camera>& second);
    std::shared_ptr<Marker> point0Marker() const;
    std::shared_ptr<Marker> point1Marker() const;
    std::shared_ptr<Camera> point0Camera() const;
    std::shared_ptr<Camera> point1Camera() const;

    const EntityKey key;

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<Marker> marker0_, marker1_;
    std::shared_ptr<Camera> camera0_, camera1_;
    std::shared_ptr<ScalebarBase> base_;
    std::weak_ptr<Frame> frame_;
};

}  // namespace orb
