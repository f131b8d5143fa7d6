// Merging chunks of a document into a new chunk.

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/dense_tree.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/texture.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_component.h"
#include "document/model/marker.h"
#include "document/model/notification_block.h"
#include "document/model/photo.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "foundation/matrix.h"
#include "foundation/region.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"
#include "tasks/internal/chunk_merge.h"

namespace orb {

namespace internal {

// True for a scale that is zero, negative, infinite or not a number; the comparison is negated so
// that NaN is caught too. A transform with no scale set gives false.
bool isZeroScale(const ChunkTransform& t) {
    return t.hasScale && !(std::isfinite(t.scale_) && t.scale_ > 0);
}

// Takes the root mean square length of the rows of the upper 3x3 part. For a rotation times a
// uniform scale s the squares add up to 3s², so the result is s: scale 2 gives 12, then 4, then 2.
// A zero or NaN sum gives 0.
double relativeScale(const Matrix4x4& t) {
    double sum = 0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            sum += t(r, c) * t(r, c);
        }
    }
    const double q = sum / 3;
    return q > 0 ? std::sqrt(q) : 0.0;
}

// Leads from the source chunk's coordinates through the common outer system into the merged
// chunk's. A source without a complete transform gets the identity, so its coordinates are copied
// as they stand.
Matrix4x4 relativeTransform(const Matrix4x4& inverseReference, const Chunk& source) {
    const ChunkTransform t = source.frameBase()->transform();
    return t.isComplete() ? inverseReference * t.matrix() : Matrix4x4::identity();
}

// Returns the value all sources share, with -1 for "none": {2} gives 2, while {2, 4}, {2, -1},
// {-1} and the empty set give -1.
int agreedValue(const std::set<int>& values) {
    return values.size() == 1 && *values.begin() != -1 ? *values.begin() : -1;
}

void checkMergedIndexRange(const std::vector<std::uint64_t>& counts) {
    // Faces number their vertices in 32 bits: a merge that would pass them is refused before
    // anything is copied, never wrapped into faces joining the wrong vertices.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    // `total` never exceeds kMax, so the subtraction can't wrap, whereas adding first could.
    // Counts of 4294967290 and 5 just pass; 4294967290 and 6 throw.
    std::uint64_t total = 0;
    for (const std::uint64_t n : counts) {
        if (n > kMax - total) {
            throw std::runtime_error("Too many vertices in the merged model");
        }
        total += n;
    }
}

}  // namespace internal

namespace {

using internal::agreedValue;
using internal::relativeScale;
using internal::relativeTransform;

// The source objects and the merged objects made for them.
struct EntityMaps {
    // One set of maps serves one source chunk. The keys are plain pointers that own nothing, so
    // the source chunks must outlive the maps; the list of sources in applyToDocument sees to
    // that.
    std::map<const Sensor*, std::shared_ptr<Sensor>> sensors;
    std::map<const CameraGroup*, std::shared_ptr<CameraGroup>> groups;
    std::map<const CameraBase*, std::shared_ptr<CameraBase>> cameras;
    std::map<const MarkerBase*, std::shared_ptr<MarkerBase>> markers;

    // Gives null both for a null key and for an object that was not copied, so callers can pass a
    // source's optional link straight in and test only the result.
    template <class M, class K>
    static auto find(const M& map, const std::shared_ptr<K>& key) -> typename M::mapped_type {
        if (!key) {
            return nullptr;
        }
        auto it = map.find(key.get());
        return it == map.end() ? nullptr : it->second;
    }
};

// Carries a source chunk's reference locations into the merged chunk's coordinate system.
class ReferenceConverter {
  public:
    // The choice is made once per source, but a mismatch is only recorded here. The exception
    // waits for the first location, so a chunk with no reference locations still merges whatever
    // its system.
    ReferenceConverter(const Chunk& source, const CoordinateSystem& target)
        : source_(source.frameBase()->crs()), target_(target) {
        // Local systems (and none) name no place on the earth: their coordinates are taken as
        // they are. Two georeferenced systems convert; a georeferenced one and a local one cannot.
        const bool sourceGeo = source_.isValid() && !source_.isLocal();
        const bool targetGeo = target_.isValid() && !target_.isLocal();
        // Systems with equal WKT skip the conversion, which leaves their coordinates exactly as
        // they were.
        convert_ = sourceGeo && targetGeo && source_.wkt() != target_.wkt();
        incompatible_ = sourceGeo != targetGeo;
        label_ = source.label();
    }

    // Fails: std::runtime_error when the location cannot be expressed in the target system.
    vector3<double> location(const vector3<double>& p) const {
        if (incompatible_) {
            throw std::runtime_error("Chunk " + label_ +
                                     ": reference coordinates cannot be converted between \"" +
                                     source_.name() + "\" and \"" + target_.name() + "\"");
        }
        if (!convert_) {
            return p;
        }
        const vector3<double> q = CoordinateSystem::transform(p, source_, target_);
        // A point outside the range of a projection may come back as infinity or NaN; it is
        // refused here rather than stored in the merged chunk.
        if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) {
            throw std::runtime_error("Chunk " + label_ +
                                     ": a reference location cannot be converted");
        }
        return q;
    }

  private:
    CoordinateSystem source_;
    CoordinateSystem target_;
    bool convert_ = false;
    bool incompatible_ = false;
    std::string label_;
};

void copySensors(const Chunk& source, Chunk& merged, EntityMaps& maps) {
    for (const std::shared_ptr<Sensor>& from : source.sensors()) {
        const std::shared_ptr<Sensor> to = merged.addSensor();
        // Holds back the new sensor's notifications while it is filled, then restores the state it
        // had before instead of simply switching them on.
        const bool blocked = to->blockNotifications(true);
        to->copyFrom(*from);
        for (int p = 0; p < to->planeCount(); ++p) {
            to->resetCovariance(p);  // the covariance belongs to the source's adjustment
        }
        to->blockNotifications(blocked);
        maps.sensors[from.get()] = to;
    }
}

void copyGroups(const Chunk& source, Chunk& merged, EntityMaps& maps) {
    for (const std::shared_ptr<CameraGroup>& from : source.cameraGroups()) {
        const std::shared_ptr<CameraGroup> to = merged.addCameraGroup();
        to->copyFrom(*from);
        maps.groups[from.get()] = to;
    }
}

// Needs the sensor and group maps of the same source, so copySensors and copyGroups must have run.
// Cameras are added anew, never joined by label, so each source camera has a merged camera of its
// own.
void copyCameras(const Chunk& source, Chunk& merged, const Matrix4x4& relative,
                 const ReferenceConverter& references, EntityMaps& maps) {
    for (const std::shared_ptr<CameraBase>& from : source.cameras()) {
        const std::shared_ptr<CameraBase> to = merged.addCamera();
        // The reference is converted in a local copy and set after copyFrom, which brings the
        // source's unconverted one along. In the other order the converted location would be
        // overwritten.
        CameraReference reference = from->reference();
        if (reference.hasLocation) {
            reference.location = references.location(reference.location);
        }
        to->copyFrom(*from);  // label, flags, pose, reference, orientation, metadata
        to->setSensor(EntityMaps::find(maps.sensors, from->sensor()));
        to->setGroup(EntityMaps::find(maps.groups, from->group()));
        to->setReference(reference);
        // Cameras without a pose stay without one; the others move from the source chunk's
        // coordinates into the merged chunk's.
        if (to->hasTransform(0)) {
            to->applyTransform(relative);
        }
        maps.cameras[from.get()] = to;
    }
}

void copyMarkers(const Chunk& source, Chunk& merged, bool mergeByLabel,
                 const ReferenceConverter& references, EntityMaps& maps) {
    for (const std::shared_ptr<MarkerBase>& from : source.markers()) {
        std::shared_ptr<MarkerBase> to;
        // The first merged marker with the same label wins and keeps its own reference. The later
        // marker's reference is neither converted nor stored.
        if (mergeByLabel) {
            for (const std::shared_ptr<MarkerBase>& m : merged.markers()) {
                if (m->label() == from->label()) {
                    to = m;
                    break;
                }
            }
        }
        if (!to) {
            MarkerReference reference = from->reference();
            if (reference.hasLocation) {
                reference.location = references.location(reference.location);
            }
            to = merged.addMarker();
            to->copyFrom(*from);
            to->setReference(reference);
        }
        // Recorded for joined markers too: several source markers may lead to one merged marker,
        // and their projections and scalebars then attach to it.
        maps.markers[from.get()] = to;
    }
}

// A scalebar needs both ends mapped, as two markers or as two cameras, with markers tried first.
// One that has neither pair is left out. The marker and camera maps must be filled by then.
void copyScalebars(const Chunk& source, Chunk& merged, const EntityMaps& maps) {
    for (const std::shared_ptr<ScalebarBase>& from : source.scalebars()) {
        const auto m0 = EntityMaps::find(maps.markers, from->point0Marker());
        const auto m1 = EntityMaps::find(maps.markers, from->point1Marker());
        const auto c0 = EntityMaps::find(maps.cameras, from->point0Camera());
        const auto c1 = EntityMaps::find(maps.cameras, from->point1Camera());
        std::shared_ptr<ScalebarBase> to;
        if (m0 && m1) {
            to = merged.addMarkerScalebar(m0, m1);
        } else if (c0 && c1) {
            to = merged.addCameraScalebar(c0, c1);
        }
        if (to) {
            to->copyFrom(*from);
        }
    }
}

// Photos, masks, thumbnails and marker projections of one source frame into the merged frame.
void copyFrameData(const Frame& from, const std::shared_ptr<Frame>& to, const EntityMaps& maps) {
    const auto fromThumbnails = from.thumbnails<ThumbnailsSlot>();
    const auto toThumbnails = to->thumbnails<ThumbnailsSlot>();
    for (const std::shared_ptr<Camera>& camera : from.cameras()) {
        const auto base = EntityMaps::find(maps.cameras, camera->base());
        // Keys are numbered per chunk, so the source key can't be used in the merged frame. The
        // way leads from the source's base object through the map to the merged base, and from its
        // key to the frame's camera.
        const std::shared_ptr<Camera> target = base ? to->cameraByKey(base->key) : nullptr;
        if (!target) {
            continue;
        }
        const int planes = camera->base()->sensor() ? camera->base()->planeCount() : 0;
        for (int p = 0; p < planes; ++p) {
            // Photos, masks and thumbnails are copied, not shared, so editing the merged chunk
            // leaves the source's objects alone.
            if (const auto photo = camera->photo(p)) {
                target->setPhoto(photo->copy(), p);
            }
            if (const auto mask = camera->mask(p)) {
                target->setMask(camera->maskCopy(p), p);
            }
            if (fromThumbnails && toThumbnails) {
                if (const auto thumbnail = fromThumbnails->thumbnail(camera->base()->key, p)) {
                    toThumbnails->setThumbnail(base->key, p,
                                               fromThumbnails->copyThumbnail(thumbnail));
                }
            }
        }
    }
    for (const std::shared_ptr<Marker>& marker : from.markers()) {
        const auto base = EntityMaps::find(maps.markers, marker->base());
        const std::shared_ptr<Marker> target = base ? to->markerByKey(base->key) : nullptr;
        if (!target) {
            continue;
        }
        // These keys belong to the source chunk too and are translated one by one; a projection
        // whose camera has no counterpart is skipped. As cameras are not joined, markers of two
        // chunks that share a label bring projections under different merged keys and don't
        // overwrite each other.
        for (const auto& [cameraKey, plane] : marker->projectionMap()) {
            const std::shared_ptr<Camera> camera = from.cameraByKey(cameraKey);
            const auto mapped = camera ? EntityMaps::find(maps.cameras, camera->base()) : nullptr;
            if (mapped && marker->hasProjectionByKey(cameraKey, plane)) {
                target->setProjectionByKey(mapped->key, marker->projectionByKey(cameraKey, plane),
                                           plane);
            }
        }
    }
}

// A copy of a source frame's tie points whose projections are stored under the merged cameras.
std::shared_ptr<PointCloud> remappedCloud(const Frame& from, const PointCloud& cloud,
                                          const EntityMaps& maps) {
    // Tracks and points are copied as they are, still in the source chunk's coordinates; append
    // receives the matrix that moves them. Only the projections change keys.
    auto copy = std::make_shared<PointCloud>();
    if (const auto tracks = cloud.tracks()) {
        copy->setTracks(PointCloud::copyTracks(*tracks));
    }
    if (const auto points = cloud.points()) {
        copy->setPoints(PointCloud::copyPoints(*points));
    }
    for (const auto& [cameraKey, plane] : cloud.projectionKeys()) {
        const std::shared_ptr<Camera> camera = from.cameraByKey(cameraKey);
        const auto mapped = camera ? EntityMaps::find(maps.cameras, camera->base()) : nullptr;
        // Projections of a camera without a counterpart are left out, though their tracks and
        // points stay.
        const auto projections = mapped ? cloud.projections(cameraKey, plane) : nullptr;
        if (projections) {
            copy->setProjections(mapped->key, PointCloud::copyProjections(*projections), plane);
        }
    }
    return copy;
}

// Joins the clouds frame by frame, matched by index. `relatives` and `maps` run parallel to
// `sources`, so entry s of each must belong to the same chunk.
void mergeTiePoints(const std::vector<std::shared_ptr<Chunk>>& sources,
                    const std::vector<Matrix4x4>& relatives, const std::shared_ptr<Chunk>& merged,
                    const std::vector<EntityMaps>& maps) {
    for (std::size_t f = 0; f < merged->frameCount(); ++f) {
        auto cloud = std::make_shared<PointCloud>();
        for (std::size_t s = 0; s < sources.size(); ++s) {
            // A chunk without a complete transform has no known place among the others. Its
            // cameras are copied regardless, but its points would mix unrelated coordinates.
            if (!hasCompleteTransform(sources[s].get()) || f >= sources[s]->frameCount()) {
                continue;
            }
            const std::shared_ptr<Frame> frame = sources[s]->frameAt(f);
            const auto source = frame ? frame->pointCloud() : nullptr;
            if (source) {
                cloud->append(remappedCloud(*frame, *source, maps[s]), relatives[s]);
            }
        }
        // A frame with no tracks from any source gets no cloud at all instead of an empty one. The
        // counts are refreshed once, after the last append.
        if (cloud->trackCount() != 0) {
            cloud->updateValidCount();
            cloud->updateSelection();
            merged->frameAt(f)->setPointCloud(cloud);
        }
    }
}

}  // namespace

namespace {

// Blocks handed to the point container: bounded memory whatever the clouds' sizes.
constexpr std::size_t kDenseBlockPoints = 1000000;

// Calls `visit` with every point of the cloud's leaves that is not removed, carried by `m`, one
// leaf in memory at a time; `leafDone(i, n)` after leaf i of n.
template <class Visit, class LeafDone>
void forEachDensePoint(const std::shared_ptr<DenseCloud>& cloud, const Matrix4x4& m, Visit visit,
                       LeafDone leafDone) {
    DenseReader reader;
    reader.open(cloud);
    const DenseTree::Index& index = reader.index();
    if (index.levels <= 0) {
        return;
    }
    // Only nodes of the deepest level are read, so the coarser levels don't add points a second
    // time.
    const std::vector<DenseTree::NodeCursor> leaves =
        DenseTree::nodesAtDepth(index, index.levels - 1);
    // One buffer serves all leaves, which keeps a single leaf in memory; `data` is valid only
    // until the next read.
    DenseTree::NodeData data;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        reader.readNode(leaves[i], data);
        const double* lo = data.cursor.minimum;
        const double* hi = data.cursor.maximum;
        for (std::uint64_t k = 0; k < data.count; ++k) {
            const DenseTree::Point& p = data.points[k];
            if (p.isRemoved()) {
                continue;
            }
            double q[3];
            for (int a = 0; a < 3; ++a) {
                // Positions are stored as steps of 1/256 of the node's box, and the middle of the
                // step is taken. With lo 0, hi 256 and a stored 3 the coordinate is 3.5.
                q[a] = lo[a] + (hi[a] - lo[a]) / 256.0 * (p.position[a] + 0.5);
            }
            // The divisor for a projective matrix; it is 1 when the last row is 0 0 0 1.
            const double w = m(3, 0) * q[0] + m(3, 1) * q[1] + m(3, 2) * q[2] + m(3, 3);
            DensePoints::InputPoint out;
            double n[3] = {0, 0, 0};
            double length = 0;
            for (int r = 0; r < 3; ++r) {
                out.position[r] = static_cast<float>(
                    (m(r, 0) * q[0] + m(r, 1) * q[1] + m(r, 2) * q[2] + m(r, 3)) / w);
                // Normals take the 3x3 part without the translation, as they are directions. Its
                // scale doesn't matter, since the length is divided out below.
                n[r] =
                    (m(r, 0) * p.normal[0] + m(r, 1) * p.normal[1] + m(r, 2) * p.normal[2]) / 127.0;
                length += n[r] * n[r];
            }
            length = std::sqrt(length);
            for (int r = 0; r < 3; ++r) {
                // A point stored without a normal has length 0 and keeps a zero normal, where the
                // division would give NaN.
                out.normal[r] = length < 1e-20 ? 0.0f : static_cast<float>(n[r] / length);
                out.colour[r] = p.colour[r];
            }
            // Only the class bits go over; other bits of that byte describe the point in its old
            // cloud.
            out.classByte = static_cast<std::uint8_t>(p.classByte & DenseTree::kClassMask);
            visit(out);
        }
        // Called even for a leaf whose points are all removed, so the reported progress still
        // reaches n of n.
        leafDone(i + 1, leaves.size());
    }
}

}  // namespace

// Reads each cloud twice. The first pass finds the box, the mean resolution and the settings; the
// second feeds the points in blocks to a container sized from them. Both passes use the same
// matrix and the same rounding to float, so each point of the second lies in the box of the first.
void TaskMergeChunks::mergeDenseCloudsAt(const std::shared_ptr<Chunk>& merged,
                                         const ProgressCallback& progress,
                                         const std::vector<std::shared_ptr<Chunk>>& sources,
                                         std::size_t frameIndex) {
    const Matrix4x4 inverseReference = inverse(merged->frameBase()->transform().matrix());
    struct Source {
        std::shared_ptr<DenseCloud> cloud;
        Matrix4x4 relative;  // cloud coordinates to the merged chunk's
    };
    std::vector<Source> list;
    Box3 box = emptyBox();
    double weighted = 0;
    double weights = 0;
    std::set<int> downscales;
    std::set<int> filterModes;
    for (const std::shared_ptr<Chunk>& chunk : sources) {
        if (!hasCompleteTransform(chunk.get()) || frameIndex >= chunk->frameCount()) {
            continue;
        }
        const std::shared_ptr<Frame> frame = chunk->frameAt(frameIndex);
        const auto cloud = frame ? frame->denseCloud() : nullptr;
        if (!cloud) {
            continue;
        }
        const Matrix4x4 chunkRelative = relativeTransform(inverseReference, *chunk);
        // Applied right to left: the cloud's own transform leads to its chunk's coordinates, then
        // the chunk's leads to the merged ones.
        const Matrix4x4 m = chunkRelative * cloud->transform();
        // The exact box of the points that will be carried over, so none falls outside the
        // container's cube.
        forEachDensePoint(
            cloud, m,
            [&](const DensePoints::InputPoint& p) {
                addToBox(box, vector3<double>(p.position[0], p.position[1], p.position[2]));
            },
            [](std::size_t, std::size_t) {});
        const auto meta = cloud->meta();
        if (meta && meta->contains("dense_cloud/resolution")) {
            const double n = static_cast<double>(cloud->pointCount());
            // Averages the resolution by point count, after scaling each into merged units. One
            // million points at 0.01 with scale 1 and three million at 0.02 with scale 2 give
            // (0.01 + 3 * 0.04) / 4 = 0.0325. Clouds without the key don't count.
            weighted += n * stringToDouble(meta->value("dense_cloud/resolution")) *
                        relativeScale(chunkRelative);
            weights += n;
        }
        // A missing value enters the set as -1, so one cloud that doesn't know its setting is
        // enough to keep the key out of the merged metadata.
        downscales.insert(meta ? stringToInt(meta->value("dense_cloud/depth_downscale", "-1"))
                               : -1);
        filterModes.insert(meta ? stringToInt(meta->value("dense_cloud/depth_filter_mode", "-1"))
                                : -1);
        list.push_back({cloud, m});
    }
    // Without a point there is no box, and without a known resolution the mean below would divide
    // by zero. The merged frame then gets no dense cloud.
    if (isEmptyBox(box) || weights == 0) {
        return;
    }
    const double resolution = weighted / weights;
    auto points = std::make_shared<DensePoints>();
    points->init(box, resolution * 0.25);
    auto cloud = std::make_shared<DenseCloud>();
    cloud->meta()->setValue("dense_cloud/resolution", doubleToString(resolution));
    if (agreedValue(downscales) != -1) {
        cloud->meta()->setValue("dense_cloud/depth_downscale",
                                intToString(agreedValue(downscales)));
    }
    if (agreedValue(filterModes) != -1) {
        cloud->meta()->setValue("dense_cloud/depth_filter_mode",
                                intToString(agreedValue(filterModes)));
    }
    std::vector<DensePoints::InputPoint> block;
    // Hands the collected points over and empties the block for reuse. It is called when the block
    // is full and after each cloud, as the last points seldom fill one; an empty block is not
    // passed on.
    auto flush = [&] {
        if (!block.empty() && !points->addPoints(block)) {
            throw std::runtime_error("Can't merge dense clouds");
        }
        block.clear();
    };
    // Each cloud gets an equal share of the progress, whatever its size: 80% of it for reading,
    // the rest once its last block is in. With two clouds the second runs from 50 to 90 and then
    // jumps to 100.
    const double k = static_cast<double>(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const double from = 100.0 * double(i) / k;
        const double to = 100.0 * double(i + 1) / k;
        forEachDensePoint(
            list[i].cloud, list[i].relative,
            [&](const DensePoints::InputPoint& p) {
                block.push_back(p);
                if (block.size() >= kDenseBlockPoints) {
                    flush();
                }
            },
            [&](std::size_t done, std::size_t leaves) {
                progress.setProgress(from + (to - from) * 0.8 * double(done) / double(leaves));
            });
        flush();
        progress.setProgress(to);
    }
    // Ends the filling, so it must follow the last flush.
    points->finalize();
    points->bounds = box;
    points->hasColours = true;
    // The points were already carried into merged coordinates while reading; any other transform
    // would move them twice.
    cloud->setTransform(Matrix4x4::identity());
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = points;
    cloud->addTile(tile);
    cloud->updateStatistics(ProgressCallback());
    // The frame receives the cloud only when it is complete, so an exception on the way leaves no
    // half-filled cloud in it.
    merged->frameAt(frameIndex)->setDenseCloud(cloud);
}

// Concatenates the meshes of one frame index: vertices are moved into merged coordinates, and
// faces, texture faces and texture pages are renumbered to follow those already there. A chunk
// without a complete transform, frame, model or mesh is passed over.
void TaskMergeChunks::mergeModelsAt(const std::shared_ptr<Chunk>& merged,
                                    const std::vector<std::shared_ptr<Chunk>>& sources,
                                    std::size_t frameIndex) {
    const Matrix4x4 inverseReference = inverse(merged->frameBase()->transform().matrix());
    struct Source {
        std::shared_ptr<MeshModel> model;
        std::shared_ptr<Mesh> mesh;
        Matrix4x4 relative;
    };
    std::vector<Source> list;
    for (const std::shared_ptr<Chunk>& chunk : sources) {
        if (!hasCompleteTransform(chunk.get()) || frameIndex >= chunk->frameCount()) {
            continue;
        }
        const std::shared_ptr<Frame> frame = chunk->frameAt(frameIndex);
        const auto model = frame ? frame->model() : nullptr;
        const auto mesh = model ? model->mesh() : nullptr;
        if (mesh) {
            list.push_back({model, mesh, relativeTransform(inverseReference, *chunk)});
        }
    }
    // Settings that describe the merged model only if all its sources agree; otherwise the key is
    // left out.
    static const char* const kAgreedKeys[] = {"model/depth_downscale",  "model/depth_filter_mode",
                                              "model/mesh_face_count",  "model/mesh_interpolation",
                                              "model/mesh_object_type", "model/mesh_source_data"};
    std::map<std::string, std::set<int>> values;
    double weighted = 0;
    double weights = 0;
    bool allTextured = true;
    bool colours = false;
    for (const Source& s : list) {
        const auto meta = s.model->meta();
        if (meta && meta->contains("model/resolution")) {
            // Weighted by vertices as the dense clouds are by points, so a large mesh counts for
            // more than a small one.
            const double n = static_cast<double>(s.mesh->vertices.size());
            weighted +=
                n * stringToDouble(meta->value("model/resolution")) * relativeScale(s.relative);
            weights += n;
        }
        for (const char* key : kAgreedKeys) {
            values[key].insert(meta ? stringToInt(meta->value(key, "-1")) : -1);
        }
        // One coloured mesh is enough to mark the merged one as coloured.
        colours = colours || s.mesh->hasVertexColors;
        // Texture faces run parallel to faces by index. One mesh without them would shift the
        // texture faces of those after it, so textures are kept for all the meshes or for none.
        allTextured = allTextured && s.mesh->texFaces.size() == s.mesh->faces.size();
    }
    auto model = std::make_shared<MeshModel>();
    auto mesh = std::make_shared<Mesh>();
    if (weights != 0) {
        model->meta()->setValue("model/resolution", doubleToString(weighted / weights));
    }
    for (const char* key : kAgreedKeys) {
        const int v = agreedValue(values[key]);
        if (v != -1) {
            model->meta()->setValue(key, intToString(v));
        }
    }
    std::vector<std::uint64_t> vertexCounts, texCounts;
    for (const Source& s : list) {
        vertexCounts.push_back(s.mesh->vertices.size());
        texCounts.push_back(allTextured ? s.mesh->texVertices.size() : 0);
    }
    // Must come before the loop below: its 32-bit offsets and index sums rely on these totals
    // fitting.
    internal::checkMergedIndexRange(vertexCounts);
    internal::checkMergedIndexRange(texCounts);
    std::uint32_t pageOffset = 0;
    for (const Source& s : list) {
        // Offsets are taken before this mesh's vertices are added. After a first mesh of 100
        // vertices, index 5 of the second becomes 105.
        const std::uint32_t vertexOffset = static_cast<std::uint32_t>(mesh->vertices.size());
        const std::uint32_t texOffset = static_cast<std::uint32_t>(mesh->texVertices.size());
        for (Mesh::Vertex v : s.mesh->vertices) {
            // Keeps the original position, because the loop overwrites v.position one axis at a
            // time: y must not be computed from the new x. The other fields of the copied vertex
            // go over unchanged.
            const vector3<double> p(v.position.x, v.position.y, v.position.z);
            const double w = s.relative(3, 0) * p.x + s.relative(3, 1) * p.y +
                             s.relative(3, 2) * p.z + s.relative(3, 3);
            for (int r = 0; r < 3; ++r) {
                const double q = s.relative(r, 0) * p.x + s.relative(r, 1) * p.y +
                                 s.relative(r, 2) * p.z + s.relative(r, 3);
                (r == 0   ? v.position.x
                 : r == 1 ? v.position.y
                          : v.position.z) = static_cast<float>(q / w);
            }
            mesh->vertices.push_back(v);
        }
        for (Mesh::Face face : s.mesh->faces) {
            for (std::uint32_t& i : face.v) {
                i += vertexOffset;
            }
            mesh->faces.push_back(face);
        }
        if (allTextured) {
            const std::uint32_t pages = s.mesh->textureCount();
            mesh->texVertices.insert(mesh->texVertices.end(), s.mesh->texVertices.begin(),
                                     s.mesh->texVertices.end());
            for (Mesh::TexFace face : s.mesh->texFaces) {
                for (std::uint32_t& i : face.t) {
                    i += texOffset;
                }
                // Pages continue after those of the earlier models: if the first has 3 pages, page
                // 1 of the second becomes 4.
                face.page += static_cast<std::int32_t>(pageOffset);
                mesh->texFaces.push_back(face);
            }
            for (std::uint32_t j = 0; j < pages; ++j) {
                if (const auto texture = s.model->textureById(j)) {
                    model->setTexture(pageOffset + j, Texture::fromData(texture->imageData));
                }
            }
            // Grows by the page count even where a page has no texture, so the page numbers and
            // the texture ids stay in step.
            pageOffset += pages;
        }
    }
    mesh->hasVertexColors = colours;
    // Without faces there is no surface to show: the merged frame is left without a model.
    if (mesh->faces.empty()) {
        return;
    }
    model->setMesh(mesh);
    model->updateStatistics();
    merged->frameAt(frameIndex)->setModel(model);
}

// Builds the merged chunk on its own, apart from the document, and inserts it as the last step. An
// exception before that, from a bad parameter, an unconvertible location or a cancel, leaves the
// document's chunks as they were. Dense clouds and models come first, then cameras, markers and
// scalebars, then frame data and tie points.
void TaskMergeChunks::applyToDocument(const std::shared_ptr<Workspace>& document,
                                      const ProgressCallback& progress) {
    if (!document) {
        throw std::runtime_error("Null document");
    }
    validateParams();
    std::vector<std::shared_ptr<Chunk>> sources;
    // An empty list means all chunks of the document.
    if (chunks.empty()) {
        sources = document->chunks();
    } else {
        ChunkKeySet keys;
        for (EntityKey key : chunks) {
            // A key past the 32-bit range is skipped, as the cast could turn it into the key of
            // another chunk. Keys that match nothing are ignored as long as at least one chunk is
            // found.
            if (key <= static_cast<EntityKey>(std::numeric_limits<std::int32_t>::max())) {
                keys.insert(static_cast<std::int32_t>(key));
            }
        }
        sources = document->chunksByKeys(keys);
        if (sources.empty()) {
            throw task_parameter_error("chunks", "no chunk of the document has one of the keys");
        }
    }
    if (sources.empty()) {
        throw std::runtime_error("Empty chunk list");
    }
    // Geometry that cannot be related is refused before anything is built: a zero scale has no
    // inverse and would carry every point to infinity.
    for (const std::shared_ptr<Chunk>& source : sources) {
        if (internal::isZeroScale(source->frameBase()->transform())) {
            throw std::runtime_error("Chunk " + source->label() + " has a transform of zero scale");
        }
    }
    progress.setStatus("Merging chunks...");
    // The first source sets the frame for the rest: its transform and coordinate system become the
    // merged chunk's, and the others are expressed relative to it.
    const std::shared_ptr<Chunk>& reference = sources.front();
    const CoordinateSystem crs = reference->frameBase()->crs();
    std::vector<ReferenceConverter> converters;
    for (const std::shared_ptr<Chunk>& source : sources) {
        // One converter per source, in the same order, so converters[s] belongs to sources[s].
        converters.emplace_back(*source, crs);
    }

    const std::shared_ptr<Chunk> merged = Chunk::create();
    merged->setLabel("Merged Chunk");
    // Has to be set before any geometry is merged: the dense cloud and model steps read the merged
    // chunk's transform to work out their own matrices.
    merged->setTransform(reference->frameBase()->transform());
    merged->setCrs(crs);
    std::size_t frameCount = 0;
    for (const std::shared_ptr<Chunk>& source : sources) {
        // Frames are matched by index and the longest source decides. Sources of 1 and 3 frames
        // give 3, the last two filled from the second source alone.
        frameCount = std::max(frameCount, source->frameCount());
    }
    while (merged->frameCount() < frameCount) {
        merged->addFrame();
    }
    if (mergeDenseClouds || mergeModels) {
        for (std::size_t w = 0; w < frameCount; ++w) {
            // Frames share the first 90% equally: with three of them, the second reports from 30
            // to 60.
            ProgressAdaptor slice(progress, 90.0 * double(w) / double(frameCount),
                                  90.0 * double(w + 1) / double(frameCount));
            bool anyDense = false;
            bool anyModel = false;
            for (const std::shared_ptr<Chunk>& source : sources) {
                if (w < source->frameCount()) {
                    const std::shared_ptr<Frame> frame = source->frameAt(w);
                    anyDense = anyDense || (frame && frame->denseCloud() != nullptr);
                    anyModel = anyModel || (frame && frame->model() != nullptr);
                }
            }
            const bool dense = mergeDenseClouds && anyDense;
            const bool models = mergeModels && anyModel;
            // Dense clouds take half of the frame's slice if models follow, and all of it
            // otherwise.
            const double d = dense ? (models ? 50.0 : 100.0) : 0.0;
            if (dense) {
                mergeDenseCloudsAt(merged, ProgressAdaptor(slice, 0, d), sources, w);
            }
            if (models) {
                mergeModelsAt(merged, sources, w);
            }
            slice.setProgress(100);
        }
    }

    // Keeps the merged chunk quiet from here until the function returns, so the many additions and
    // the sorting don't each send a notification.
    const NotificationBlock block(*merged);
    const Matrix4x4 inverseReference = inverse(merged->frameBase()->transform().matrix());
    std::vector<Matrix4x4> relatives;
    std::vector<EntityMaps> maps(sources.size());
    for (std::size_t s = 0; s < sources.size(); ++s) {
        const Chunk& source = *sources[s];
        relatives.push_back(relativeTransform(inverseReference, source));
        // The order matters: cameras look up their sensors and groups in the maps, and scalebars
        // look up both markers and cameras.
        copySensors(source, *merged, maps[s]);
        copyGroups(source, *merged, maps[s]);
        copyCameras(source, *merged, relatives[s], converters[s], maps[s]);
        copyMarkers(source, *merged, mergeMarkers, converters[s], maps[s]);
        copyScalebars(source, *merged, maps[s]);
    }
    // A second round, because photos, masks and projections are stored under merged keys, which
    // exist only once the chunk's cameras and markers have been added.
    for (std::size_t s = 0; s < sources.size(); ++s) {
        for (std::size_t f = 0; f < sources[s]->frameCount(); ++f) {
            const std::shared_ptr<Frame> from = sources[s]->frameAt(f);
            if (from) {
                copyFrameData(*from, merged->frameAt(f), maps[s]);
            }
        }
    }
    mergeTiePoints(sources, relatives, merged, maps);
    // Sorting may come this late because the maps hold the objects themselves, not their places in
    // the lists.
    merged->sortCameras();
    merged->sortMarkers();
    merged->sortScalebars();
    // Follows the tie points and geometry, so the region is reset with the chunk's contents in
    // place.
    merged->resetRegion();
    // A refused insertion is an error too; the merged chunk is then released with its last
    // pointer.
    if (!document->insertChunk(merged)) {
        throw std::runtime_error("Can't merge chunks");
    }
}

}  // namespace orb
