/*
 * Implements the component slots in memory, so that frame and document code can run without
 * archives or real data. FakeComponent supplies the loading and writing behaviour shared by all
 * slots, and each derived fake adds its slot's data as public members that a test fills or
 * inspects directly. Failures are switched on by flags and calls are tallied in counters.
 * installFakeComponentFactory has to run before code that needs the factory to make thumbnails or
 * masks.
 */
#pragma once

// In-memory stand-ins for the frame's data components, for the document model's tests: they keep
// an archive path, a loaded flag and a few keyed entries, and count their loads.

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "document/model/frame_component.h"
#include "document/photos/meta_data.h"

namespace orb::testing {

// The common state: archive path, loaded flag (a component with `failLoad` never loads).
template <class Base>
class FakeComponent : public Base {
  public:
    // Loaded by default; pass false to exercise the loading path.
    explicit FakeComponent(std::string path = "", bool loaded = true)
        : path_(std::move(path)), loaded_(loaded) {}
    // Counts calls, not successful loads: a call on a loaded component also raises loads. failLoad
    // matters only while the component is unloaded; a loaded one still returns true.
    bool load(const ProgressCallback&) override {
        ++loads;
        if (!loaded_ && !failLoad) {
            loaded_ = true;
        }
        return loaded_;
    }
    bool isLoaded() const override { return loaded_; }
    std::string archivePath() const override { return path_; }
    // Both sizes are whatever the test put in the fields; they do not follow the entries a derived
    // fake holds.
    std::uint64_t modifiedDataSize() const override { return modified; }
    std::uint64_t dataSize() const override { return workload; }
    bool writeArchive(const std::string& path, const ProgressCallback&) override {
        ++writes;
        // The path changes even when failWrite makes the call return false, so archivePath alone
        // does not prove a successful write.
        path_ = path;
        return !failWrite;
    }
    // Copying and saving are not modelled: both return null whatever the state, and neither
    // touches a counter.
    std::shared_ptr<FrameComponent> copy(const ProgressCallback&) const override { return nullptr; }
    std::shared_ptr<FrameComponent> save(const std::string&,
                                         const ProgressCallback&) const override {
        return nullptr;
    }

    int loads = 0;
    int writes = 0;
    bool failLoad = false;
    bool failWrite = false;
    std::uint64_t modified = 0;
    std::uint64_t workload = 1;

  private:
    std::string path_;
    bool loaded_;
};

}  // namespace orb::testing

namespace orb {

// This library's tests link no component library, so they define the two item classes it
// declares with a value to compare.
class Mask {
  public:
    // The value identifies an item in comparisons: a copied mask has an equal value but a
    // different address.
    explicit Mask(int v) : value(v) {}
    int value;
};

class Thumbnail {
  public:
    explicit Thumbnail(int v) : value(v) {}
    int value;
};

}  // namespace orb

namespace orb::testing {

// Keeps masks by camera and plane. None of its methods looks at the loaded flag, so entries can be
// read even from an unloaded fake.
class FakeMasks : public FakeComponent<MasksSlot> {
  public:
    using FakeComponent<MasksSlot>::FakeComponent;
    std::shared_ptr<Mask> mask(EntityKey camera, int plane) const override {
        auto it = masks.find({camera, plane});
        // Null means either no entry or an entry stored as null; look in masks itself to tell them
        // apart.
        return it == masks.end() ? nullptr : it->second;
    }
    void setMask(EntityKey camera, const std::shared_ptr<Mask>& m, int plane) override {
        // Replaces an existing entry. A null mask is stored as an entry, not treated as a removal.
        masks[{camera, plane}] = m;
    }
    std::shared_ptr<Mask> copyMask(const std::shared_ptr<Mask>& m) const override {
        return m ? std::make_shared<Mask>(*m) : nullptr;
    }
    // Drops a single plane of the camera; an absent key is ignored.
    void remove(EntityKey camera, int plane) override { masks.erase({camera, plane}); }
    void removeKeys(const KeySet& cameras) override {
        // The first half of the map key is the camera, so all planes of a listed camera go at
        // once.
        std::erase_if(masks, [&](const auto& kv) { return cameras.count(kv.first.first) != 0; });
    }
    std::map<std::pair<EntityKey, int>, std::shared_ptr<Mask>> masks;
};

// Works like FakeMasks, but has no removal of a single plane. Note that the plane comes before the
// item in setThumbnail and after it in setMask.
class FakeThumbnails : public FakeComponent<ThumbnailsSlot> {
  public:
    using FakeComponent<ThumbnailsSlot>::FakeComponent;
    std::shared_ptr<Thumbnail> thumbnail(EntityKey camera, int plane) const override {
        auto it = thumbs.find({camera, plane});
        return it == thumbs.end() ? nullptr : it->second;
    }
    void setThumbnail(EntityKey camera, int plane, const std::shared_ptr<Thumbnail>& t) override {
        thumbs[{camera, plane}] = t;
    }
    std::shared_ptr<Thumbnail> copyThumbnail(const std::shared_ptr<Thumbnail>& t) const override {
        return t ? std::make_shared<Thumbnail>(*t) : nullptr;
    }
    void removeKeys(const KeySet& cameras) override {
        std::erase_if(thumbs, [&](const auto& kv) { return cameras.count(kv.first.first) != 0; });
    }
    std::map<std::pair<EntityKey, int>, std::shared_ptr<Thumbnail>> thumbs;
};

// A mesh whose answers are set field by field: box, ownResolution, vertices and faces are
// independent, and changing one does not update another.
class FakeModel : public FakeComponent<MeshModelSlot> {
  public:
    using FakeComponent<MeshModelSlot>::FakeComponent;
    std::shared_ptr<MetaData> meta() const override { return meta_; }
    // The matrix is ignored, so a test that needs transformed bounds must put the transformed box
    // in place.
    Box3 bounds(const Matrix4x4&) const override { return box; }
    double resolution(const ProgressCallback&) const override { return ownResolution; }
    std::size_t vertexCount() const override { return vertices.size(); }
    // The index is not checked; it must be below vertexCount(). The same holds for faceVertices
    // and faceCount().
    vector3<float> vertexPosition(std::size_t i) const override { return vertices[i]; }
    std::size_t faceCount() const override { return faces.size(); }
    std::array<std::uint32_t, 3> faceVertices(std::size_t f) const override { return faces[f]; }
    // meta() hands out this same object, so changes made through the returned pointer are visible
    // here.
    std::shared_ptr<MetaData> meta_ = std::make_shared<MetaData>();
    Box3 box = emptyBox();
    double ownResolution = 0;
    std::vector<vector3<float>> vertices;
    std::vector<std::array<std::uint32_t, 3>> faces;
};

class FakeDenseCloud : public FakeComponent<DenseCloudSlot> {
  public:
    using FakeComponent<DenseCloudSlot>::FakeComponent;
    std::shared_ptr<MetaData> meta() const override { return meta_; }
    std::shared_ptr<MetaData> meta_ = std::make_shared<MetaData>();
};

// Installs makers of FakeThumbnails and FakeMasks for the frames' own components.
inline void installFakeComponentFactory() {
    // Only the two makers below are set. Each call of a maker returns a new component that is
    // loaded, empty and without an archive path.
    ComponentFactory f;
    f.newThumbnails = [] {
        return std::shared_ptr<ThumbnailsSlot>(std::make_shared<FakeThumbnails>());
    };
    f.newMasks = [] { return std::shared_ptr<MasksSlot>(std::make_shared<FakeMasks>()); };
    setComponentFactory(f);
}

}  // namespace orb::testing

namespace orb::testing {

// Tie points with the robust bounds of the real component (10th and 90th percentile per axis of
// the transformed valid points when the region has zero size) and fixed principal axes.
class FakePointCloud : public FakeComponent<PointCloudSlot> {
  public:
    using FakeComponent<PointCloudSlot>::FakeComponent;
    Box3 bounds(const Matrix4x4& m, const Region& region) const override {
        Box3 box = emptyBox();
        // Percentiles are computed only for a region of zero size with at least two points;
        // otherwise the box stays as emptyBox() made it.
        if (points.size() < 2 || region.size != vector3<double>()) {
            return box;
        }
        for (int axis = 0; axis < 3; ++axis) {
            std::vector<double> v;
            for (const auto& p : points) {
                // Points are transformed before sorting, so the percentiles are taken along the
                // axes of the target space. Each axis is sorted on its own, and a box corner need
                // not be one of the points.
                v.push_back(transformPoint(m, p)[axis]);
            }
            std::sort(v.begin(), v.end());
            // Integer division picks the element: 10 points give indices 1 and 9, 2 points give 0
            // and 1. The upper index stays below the size for any non-empty list. Slots 0 to 2 of
            // the box take the lower bounds, 3 to 5 the upper.
            box[axis] = v[v.size() / 10];
            box[axis + 3] = v[9 * v.size() / 10];
        }
        return box;
    }
    // Returns the axes field whatever the box and the other arguments are; a test assigns other
    // axes to simulate a tilted cloud.
    std::array<vector3<double>, 3> principalAxes(const Box3&, const vector3<double>&,
                                                 bool) const override {
        return axes;
    }
    // Does nothing, so a test cannot observe this call through the fake.
    void removeProjectionsOfKeys(const KeySet&) override {}
    void cleanup(const ProgressCallback&) override { ++cleanups; }

    std::vector<vector3<double>> points;
    std::array<vector3<double>, 3> axes = {vector3<double>(1, 0, 0), vector3<double>(0, 1, 0),
                                           vector3<double>(0, 0, 1)};
    // Raised by each cleanup() call, which leaves the points alone.
    int cleanups = 0;
};

}  // namespace orb::testing
