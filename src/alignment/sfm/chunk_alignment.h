#pragma once

// Bringing several chunks into the coordinate frame of one reference chunk. Every chunk maps its
// internal coordinates into its own world frame by its chunk transform C; the aligner computes
// for every chunk it can connect to the reference a new 4x4 similarity (row-major, applied as
// the homogeneous product followed by division by the fourth component) to use as that chunk's
// transform, so that all aligned chunks share the reference chunk's world frame.
//
// Methods: by points (the photos of all chunks are matched against each other across chunks,
// each chunk's cameras become a camera block, and the blocks join the reference block through
// their common tie points), by markers (markers with the same label in the same frame index are
// common points) and by cameras (cameras with the same label are common points, through their
// centres). Markers and cameras hand the common points, carried into each chunk's world frame by
// its current transform, to PartsAlignment (one part per chunk) and store P_i * C_i for every part
// i it aligned, P_i the correction of that part (the identity for the reference, so the reference
// keeps its own transform).
//
// Reference: the last position in the list of the chunk that is the same object as `reference`;
// the first chunk when `reference` is empty or not in the list.
//
// Use: construct; set the options and `reference`; call one method once; read `transform` for each
// chunk key, or let applyChunkAlignment install the results.
// Owns: the result map; shares the reference chunk. Borrows nothing after a call returns.
// Threads: one caller; the document accessors take their own locks. The chunks of the list are
// only read: nothing is written into them by the methods.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "alignment/features/matching_types.h"
#include "document/model/entity_table.h"
#include "foundation/matrix.h"
#include "foundation/progress.h"

namespace orb {

class Camera;
class Chunk;
class PointCloud;

// Matches the photos of the cameras of one frame over the listed pairs (positions in `cameras`)
// and leaves the tie-point tracks in the cloud: the contract of matchPhotos (the default); tests
// install stand-ins.
using ChunkPhotoMatcher = std::function<void(
    const MatchingParams& params, const std::vector<std::shared_ptr<Camera>>& cameras,
    const std::vector<ImagePair>& pairs, PointCloud& cloud, const ProgressCallback& progress)>;

// matchPhotos as a ChunkPhotoMatcher.
ChunkPhotoMatcher matchPhotosMatcher();

class ChunkAligner {
  public:
    // All options at their defaults, no reference, no result.
    ChunkAligner() = default;

    // Aligns by tie points. A combined chunk (combineChunks) holds copies of every chunk's
    // cameras; per frame, `photoMatcher` matches only pairs of aligned cameras of different
    // chunks, its progress mapped onto the first 90 percent of `progress`. Each chunk's cameras
    // then form a camera block (points re-triangulated); blocks join the reference block through
    // alignGroup in passes until a pass joins none, and each joined chunk gets the similarity into
    // the reference chunk's internal frame. When the reference chunk (set and in the list) has a
    // complete transform, every result is carried into its world frame (the reference chunk then
    // keeps its transform); otherwise results stay in the internal frame of the reference chunk,
    // which gets the identity. Nothing is written into the chunks of the list.
    // Fails: false only for an empty list. std::invalid_argument "No photo matcher" when
    // `photoMatcher` was emptied; what the matcher throws ("Empty camera list" / "Not enough
    // cameras" when fewer than two cameras are aligned over all chunks, the abort of `progress`),
    // with `transforms` unchanged; disk_io_error from the document.
    [[nodiscard]] bool alignByPoints(const std::vector<std::shared_ptr<Chunk>>& chunks,
                                     const ProgressCallback& progress);

    // A new chunk outside any document holding copies of the sensors, cameras, photos and masks
    // of all chunks, as many frames as the longest chunk; keySets[i] receives the keys chunk i's
    // cameras got in it (all cameras, aligned or not). Camera groups, markers, scale bars, tie
    // points and the chunk transform are not copied. Empty for an empty list.
    // Fails: disk_io_error when a frame or masks archive cannot be read.
    static std::shared_ptr<Chunk> combineChunks(const std::vector<std::shared_ptr<Chunk>>& chunks,
                                                std::vector<KeySet>& keySets);

    // Aligns by common markers: a marker takes part when Marker::hasPosition holds; its position
    // (divided by w when w is not exactly 0) is carried into the chunk's world frame. A label that
    // occurs twice in one frame of one chunk gives two observations of one point; equal labels in
    // different frames are different points. `progress` is not used.
    // Fails: false only when PartsAlignment reports failure (then `transforms` may hold nothing
    // for some chunks); a chunk without three valid common points with the aligned ones simply
    // gets no entry. Passes on the exceptions of the document (disk_io_error loading a frame).
    [[nodiscard]] bool alignByMarkers(const std::vector<std::shared_ptr<Chunk>>& chunks,
                                      const ProgressCallback& progress);

    // Aligns by common camera labels: every camera takes a point number for its label, but only
    // enabled cameras with a transform give an observation (the centre of plane 0 carried into the
    // chunk's world frame). `progress` is not used.
    // Fails: as alignByMarkers.
    [[nodiscard]] bool alignByCameras(const std::vector<std::shared_ptr<Chunk>>& chunks,
                                      const ProgressCallback& progress);

    // Copies the result for a chunk key into out.
    // Fails: false, out untouched, when the chunk received no result.
    [[nodiscard]] bool transform(std::int32_t chunkKey, Matrix4x4& out) const;

    // Matching options (used by point-based alignment).
    std::int32_t pointLimit = 0;
    std::int32_t ntrees = 0;
    std::int32_t neighbourChecks = 0;
    std::int32_t downscale = 1;
    float blobThreshold = 0.03f;
    bool filterMask = false;
    bool selectPairs = false;
    // Alignment settings of point-based alignment.
    float filterThreshold = 20.0f;
    float modelThreshold = 10.0f;
    float angleThreshold = 2.0f;  // degrees
    std::int32_t matchLevel = 10;
    float confidence = 0.99f;
    std::int32_t minImages = 2;

    // Photo matching of alignByPoints: matchPhotos unless replaced.
    ChunkPhotoMatcher photoMatcher = matchPhotosMatcher();

    // The chunk whose world frame is the common frame; empty: the first chunk of the list.
    std::shared_ptr<Chunk> reference;
    // Markers and cameras: estimate a scale per chunk; false keeps every chunk's scale (the
    // correction put in front of each transform is then a rigid motion).
    bool fitScale = true;
    // The result: chunk key (as an unsigned 32-bit value) -> matrix from the chunk's internal
    // coordinates into the common frame; one entry per aligned chunk.
    std::map<std::uint32_t, Matrix4x4> transforms;

  private:
    std::size_t referenceIndex(const std::vector<std::shared_ptr<Chunk>>& chunks) const;
};

// Installs the results: every chunk of the list with a result gets it as its transform
// (translation, rotation and scale, all present); a chunk without one keeps the transform it has,
// so a chunk that could not be aligned is never left without its georeference. Returns the
// number of chunks changed.
// Rule for callers (the align chunks task): install the results through this function and do not
// reset the transform of a chunk that received none; clearing it would throw away the
// georeference of every chunk the aligner could not connect. A chunk that takes the reference
// chunk's coordinate system is given it (Chunk::setCrs) before this call, and only when it has a
// result (ChunkAligner::transform answers true); the others keep their coordinate system too.
// Threads: the caller's; the chunks announce their change (code 1024) on this thread.
std::size_t applyChunkAlignment(const ChunkAligner& aligner,
                                const std::vector<std::shared_ptr<Chunk>>& chunks);

}  // namespace orb
