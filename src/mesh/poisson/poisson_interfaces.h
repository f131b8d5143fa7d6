#pragma once

// The types through which the Poisson reconstruction talks to the outside and to itself: the
// output vertex, the polygon sink the iso-surface sweep writes into, the progress sink every phase
// receives and the oriented-point input the tree build reads.

#include <cstdint>
#include <mutex>
#include <vector>

namespace orb::PoissonLib {

// An output vertex: position in the solver's unit cube and the sample depth estimated there
// (larger where the input points are denser; surface clipping thresholds it).
template <class Real>
struct PlyValueVertex {
    Real x = 0;
    Real y = 0;
    Real z = 0;
    Real value = 0;
};

// The abstract polygon sink of the extraction. Vertices and polygons are numbered by 32-bit
// indices in insertion order; polygons are arrays of vertex indices.
// Threads: the locked operations may be called from any number of threads at once (vertices and
// polygons are serialised separately); everything else by one thread at a time.
template <class Vertex>
class CoredMeshData {
  public:
    // Both read cursors back to 0.
    virtual void rewind() = 0;
    // Appends a vertex and returns its index.
    virtual int addPoint(const Vertex& vertex) = 0;
    // Appends a polygon and returns its index.
    virtual int addPolygon(const std::vector<int>& polygon) = 0;
    // addPoint under the vertex lock. Fails: an exception while appending is rethrown after the
    // lock has been released.
    virtual int addPointLocked(const Vertex& vertex) = 0;
    // addPolygon under the polygon lock (a different lock from the vertices').
    virtual void addPolygonLocked(const std::vector<int>& polygon) = 0;
    // False at the end; otherwise copies the vertex under the cursor and advances it.
    virtual bool nextPoint(Vertex& vertex) = 0;
    // False at the end; otherwise assigns the polygon under the cursor and advances it.
    virtual bool nextPolygon(std::vector<int>& polygon) = 0;
    virtual int pointCount() const = 0;
    virtual int polygonCount() const = 0;

  protected:
    ~CoredMeshData() = default;
};

// CoredMeshData held in two arrays.
// Threads: as CoredMeshData.
template <class Vertex>
class CoredVectorMeshData final : public CoredMeshData<Vertex> {
  public:
    void rewind() override {
        pointCursor_ = 0;
        polygonCursor_ = 0;
    }
    int addPoint(const Vertex& vertex) override {
        points_.push_back(vertex);
        return static_cast<int>(points_.size()) - 1;
    }
    int addPolygon(const std::vector<int>& polygon) override {
        polygons_.push_back(polygon);
        return static_cast<int>(polygons_.size()) - 1;
    }
    int addPointLocked(const Vertex& vertex) override {
        // lock_guard releases the lock while the exception leaves the scope.
        std::lock_guard<std::mutex> lock(pointMutex_);
        return addPoint(vertex);
    }
    void addPolygonLocked(const std::vector<int>& polygon) override {
        std::lock_guard<std::mutex> lock(polygonMutex_);
        addPolygon(polygon);
    }
    bool nextPoint(Vertex& vertex) override {
        if (pointCursor_ >= static_cast<int>(points_.size())) {
            return false;
        }
        vertex = points_[static_cast<size_t>(pointCursor_++)];
        return true;
    }
    bool nextPolygon(std::vector<int>& polygon) override {
        if (polygonCursor_ >= static_cast<int>(polygons_.size())) {
            return false;
        }
        polygon = polygons_[static_cast<size_t>(polygonCursor_++)];
        return true;
    }
    int pointCount() const override { return static_cast<int>(points_.size()); }
    int polygonCount() const override { return static_cast<int>(polygons_.size()); }

    const std::vector<Vertex>& points() const { return points_; }
    const std::vector<std::vector<int>>& polygons() const { return polygons_; }

  private:
    std::vector<Vertex> points_;
    std::vector<std::vector<int>> polygons_;
    int pointCursor_ = 0;
    int polygonCursor_ = 0;
    std::mutex pointMutex_;
    std::mutex polygonMutex_;
};

// The progress sink of the phases.
// Threads: as the implementation says; the phases report from their calling thread.
class Progress {
  public:
    virtual ~Progress();
    // percent in [0, 100] of the receiver's range.
    virtual void setProgress(double percent) = 0;
    // Fails: throws (aborted) when the user cancelled.
    virtual void checkAborted() = 0;
};

// Maps [0, 100] onto [from, to] of a parent sink.
// Borrows: the parent, which may be null (then both operations do nothing).
// Threads: forwards on the calling thread.
class ProgressAdaptor final : public Progress {
  public:
    ProgressAdaptor(Progress* parent, double from, double to)
        : parent_(parent), from_(from), to_(to) {}
    void setProgress(double percent) override;
    void checkAborted() override;

  private:
    Progress* parent_;
    double from_;
    double to_;
};

// Oriented points in the solver's unit cube, read in several passes.
// Threads: read by one thread.
template <class Real>
class PointStream {
  public:
    virtual ~PointStream() = default;
    // Back to the first point.
    virtual void reset() = 0;
    // Fills position and normal (three values each); false at the end.
    virtual bool nextPoint(Real position[3], Real normal[3]) = 0;
};

}  // namespace orb::PoissonLib
