#pragma once

// The accumulation grid of one build tile: the valid pixels of the tile's depth images become 3D
// points with normals, colours and weights, each assigned to the grid cell that contains it and
// merged into that cell's sample. The contribution with the largest weight decides a cell's
// position and normal; its colour is the weighted mean of all contributions. So a tile yields at
// most one point per cell, placed where the best-supported pixel put it.
//
// Straggler cells yield no point: where a surface runs just below a cell face, noise carries some
// contributions over it, and the cell above that holds only those would give a point off the
// surface (in front of it or behind), placed where one of them fell. A cell is such a straggler
// when its point lies more than a tenth of a cell off the plane of its neighbourhood (the weighted
// centroid of the points of the 26 neighbouring cells whose unit normals agree with its own,
// cosine 0.8 or more, and the weighted mean of those normals and its own), and the face neighbour
// one cell toward that plane, along the axis nearest the plane's normal, holds more weight, an
// agreeing normal and a point nearer the plane. A slanted surface crossing both cells puts both
// points on the plane, and keeps both. Two surfaces facing the same way less than a cell apart
// keep the stronger one's points where they share a column of cells.
//
// Cells are found through 64 buckets, each with an open-addressing hash table over its part of
// the cell key, so memory grows with the occupied cells only. Cell key of indices (ix, iy, iz) with
// K levels: for level l from K - 1 down to 0, bit l of ix, then of iy, then of iz are appended at
// the low end (3K bits, most significant level first). Its low 6 bits choose the bucket
// (neighbouring cells fall into different buckets); key >> 6 is the bucket-local key its table
// resolves.
//
// Calling order: init once per tile; per camera, on that camera's worker thread: a PointLists,
// addDepthImage, mergeLists; after all cameras, takePoints (or extractPoints) once.
// Owns: its buckets (tables and samples), freed by takePoints.
// Threads: addDepthImage on any number of threads at once (each with its own lists); mergeLists
// likewise, taking one bucket mutex at a time; init and takePoints alone.
// Which of two contributions of equal weight gives a cell its position depends on the merge
// order; the set of cells, their weights and colours do not (up to float addition order).

#include <array>
#include <cstdint>
#include <vector>

#include "camera/calibration.h"
#include "foundation/matrix.h"
#include "foundation/region.h"
#include "foundation/thread.h"
#include "foundation/typed_image.h"

namespace orb {

class DensePoints;

class AccumulationGrid {
  public:
    struct Sample {
        float position[3] = {0, 0, 0};
        float normal[3] = {0, 0, 0};
        float colourSum[3] = {0, 0, 0};  // red, green, blue, each summed colour x weight
        float weight = 0;                // sum of the contributions' weights
        float score = 0;                 // largest single contribution weight so far
    };
    struct Contribution {
        std::uint64_t key = 0;  // cell key >> 6
        Sample sample;          // a fresh contribution has score = weight
    };
    struct Slot {
        std::uint64_t key = 0;    // bucket-local key
        std::int32_t value = -1;  // index of its sample; -1 when the slot is free
    };
    struct alignas(128) Bucket {
        std::vector<Slot> table;  // power-of-two size, at most half full; empty until used
        std::int32_t used = 0;    // occupied slots
        std::int32_t keyBits = 0;
        std::vector<Sample> samples;
        Mutex mutex;

        // The sample of a bucket-local key: the existing index, or `newIndex` stored for a key
        // seen for the first time; only the low keyBits bits of `key` count. With keyBits <= 0
        // every key is one cell, sample 0.
        std::int32_t find(std::uint64_t key, std::int32_t newIndex);
        // Merges a list into the samples: a new cell appends a sample; an existing cell takes the
        // contribution's position, normal and score when its score is strictly larger, and adds
        // its colour sums and weight in every case. The caller holds `mutex`.
        void merge(const std::vector<Contribution>& list);
    };
    // One camera's contributions, by bucket.
    using PointLists = std::array<std::vector<Contribution>, 64>;
    // A point taken out of the grid.
    struct Point {
        float position[3] = {0, 0, 0};
        float normal[3] = {0, 0, 0};  // the sample's normal mapped by the matrix, not renormalised
        std::uint8_t colour[3] = {0, 0, 0};
    };

    // Box axis levels: the largest level count a 64-bit cell key holds.
    static constexpr int kMaxLevels = 21;

    // Sets the tile box and cell size; K = the least level count with 2^K >= the largest of
    // trunc(size_k / cellSize) + 2; empties every bucket.
    // Fails: std::runtime_error "Invalid cell size" when cellSize is not positive and finite or
    // the box's sizes are not finite and non-negative, "Too many cells" when K would exceed 21
    // (cell keys would overflow 64 bits); the grid is unchanged then.
    void init(const Region& box, double cellSize);

    // Appends the contributions of every valid pixel inside the box to `lists`: weight from the
    // depth image's validity weights (single-threaded), position and normal from its
    // triangulation (pixels without a normal are skipped), colour from `colour` (3 packed bytes
    // per pixel; black when it has no data). `lists` entries reserve width * height / 64 each.
    // Fails: false, adding nothing, when the depth image has no data or is not one packed
    // channel, or when the colour image has data but another size, channel count or stride.
    [[nodiscard]] bool addDepthImage(const typed_image<float>& depth,
                                     const typed_image<std::uint8_t>& colour,
                                     const Matrix4x4& transform, const Calibration& calibration,
                                     PointLists& lists) const;

    // Merges all lists into their buckets and empties them: a bucket that can be locked without
    // waiting first; when every remaining bucket is busy, waits for the first.
    void mergeLists(PointLists& lists);

    // Every sample but the straggler cells' as a point, colour = colour sums / weight truncated
    // (low 8 bits), position and normal mapped through the inverse of `matrix` (the all-zero
    // matrix when singular); frees the buckets. Buckets in order, samples in bucket order. The
    // stragglers are found on the samples as merged, so the points are the same at every thread
    // count.
    std::vector<Point> takePoints(const Matrix4x4& matrix);

    // takePoints, then adds the points (class 0) to `octree` between the console texts
    // "building point cloud... " and "done in <s> sec". With `keepInside`, a region in the
    // coordinates the matrix maps the octree's into, a point whose stored position (as the octree
    // quantises it, DensePoints::storedPosition) falls outside it is left out, so that what the
    // cloud counts is what a crop to the region keeps.
    // Fails: std::runtime_error "Can't add points to the dense octree" when the octree refuses
    // the block (the grid is emptied all the same); std::bad_alloc.
    void extractPoints(DensePoints& octree, const Matrix4x4& matrix,
                       const Region* keepInside = nullptr);

    // The cell key of cell indices with `levels` levels.
    static std::uint64_t cellKey(std::uint64_t ix, std::uint64_t iy, std::uint64_t iz, int levels);

    const Region& region() const { return region_; }
    double cellSize() const { return cellSize_; }
    int levelCount() const { return levelCount_; }
    const Bucket& bucket(int i) const { return buckets_[std::size_t(i)]; }
    Bucket& bucket(int i) { return buckets_[std::size_t(i)]; }

  private:
    // Removes the straggler cells' samples (takePoints).
    void dropStragglers();

    Region region_;
    double cellSize_ = 0;
    int levelCount_ = 0;
    std::array<Bucket, 64> buckets_;
};

}  // namespace orb
