/*
 * Brings several chunks into one common frame by finding a similarity for each, from marker
 * labels, from camera labels or from photos matched across chunks. The label ways number the
 * shared labels as points, observe them in the chunks' world frames and solve the parts together.
 * The photo way copies the chunks into one temporary chunk, matches cameras of different chunks
 * and grows a reference block by joining the others one at a time. The ways all leave their
 * results in transforms, by chunk key, so one of them must run before transform or
 * applyChunkAlignment has anything to give.
 */
#include "alignment/sfm/chunk_alignment.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <utility>

#include <stdexcept>

#include "alignment/bundle/camera_block.h"
#include "alignment/bundle/parts_alignment.h"
#include "alignment/features/match_photos.h"
#include "alignment/sfm/block_loading.h"
#include "alignment/sfm/block_maintenance.h"
#include "alignment/sfm/point_triangulation.h"
#include "alignment/sfm/reference_alignment.h"
#include "document/components/masks.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/region.h"
#include "document/model/sensor.h"
#include "foundation/log.h"
#include "numeric/similarity_transform.h"

namespace orb {

namespace {

Matrix4x4 chunkMatrix(const Chunk& chunk) {
    return chunk.frameBase()->transform().matrix();
}

// Homogeneous application: product, then division by the fourth component when it is not 0.
vector3<double> applyTransform(const Matrix4x4& m, const vector3<double>& p) {
    const vector3<double> q = transformPoint(m, p);
    // The fourth component is worked out here because the division needs it. With a bottom row of
    // 0, 0, 0, 2 the result is halved; with a fourth component of 0 the undivided product is
    // returned.
    const double w = m(3, 0) * p.x + m(3, 1) * p.y + m(3, 2) * p.z + m(3, 3);
    if (w != 0 && w != 1) {
        return {q.x / w, q.y / w, q.z / w};
    }
    return q;
}

// Parts are tied together only by observing the same point number, so the number must come from
// one index shared by the chunks. The position is expected in the chunk's world frame, with its
// matrix already applied.
void addObservation(PartsAlignment& parts, std::size_t part, std::size_t point,
                    const vector3<double>& position) {
    PartsAlignment::Observation o;
    o.point = static_cast<std::int64_t>(point);
    o.position[0] = position.x;
    o.position[1] = position.y;
    o.position[2] = position.z;
    parts.parts[part].observations.push_back(o);
}

// Solves the parts against the reference part and stores each solved chunk's transform (the
// solution applied after the chunk's own matrix) by chunk key; false when the solve fails.
[[nodiscard]] bool solveParts(PartsAlignment& parts, std::size_t reference,
                              const std::vector<std::shared_ptr<Chunk>>& chunks,
                              std::map<std::uint32_t, Matrix4x4>& transforms) {
    if (!parts.optimize(reference)) {
        return false;
    }
    // Part i stands for chunk i, so both lists must keep the same order. A refused chunk is logged
    // and gets no entry, yet the function still returns true: true means that the solve ran, not
    // that the chunks were all placed.
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        Matrix4x4 p;
        if (parts.transform(i, p)) {
            // The observations had the chunk's matrix applied, so the solution p maps from that
            // world frame. Multiplying in this order makes the stored matrix lead straight from
            // the chunk's internal coordinates to the common frame.
            transforms[static_cast<std::uint32_t>(chunks[i]->key())] = p * chunkMatrix(*chunks[i]);
        } else {
            logOut() << "Chunk \"" << chunks[i]->label() << "\" not aligned: its common points "
                     << "fix no similarity: " << similarityRefusalText(parts.parts[i].refusal)
                     << std::endl;
        }
    }
    return true;
}

}  // namespace

// Compares by pointer and falls back to 0 when no reference is set or it is not in the list. An
// empty list gives 0 as well, so callers must deal with that case before using the index.
std::size_t ChunkAligner::referenceIndex(const std::vector<std::shared_ptr<Chunk>>& chunks) const {
    std::size_t r = 0;
    if (reference) {
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            if (chunks[i] == reference) {
                r = i;
            }
        }
    }
    return r;
}

bool ChunkAligner::alignByMarkers(const std::vector<std::shared_ptr<Chunk>>& chunks,
                                  const ProgressCallback& /*progress*/) {
    if (chunks.empty()) {
        return true;
    }
    // Points are numbered by (label, frame index) in order of first appearance.
    std::map<std::pair<std::string, std::size_t>, std::size_t> pointIndex;
    for (const auto& chunk : chunks) {
        const auto frames = chunk->frames();
        for (std::size_t f = 0; f < frames.size(); ++f) {
            for (const auto& marker : frames[f]->markers()) {
                if (marker->hasPosition()) {
                    // The size is read before the insertion, and emplace leaves an existing key
                    // alone, so the numbers have no gaps and a repeat keeps its first number: a,
                    // b, a gives 0, 1, 0. The solver below is sized by this count.
                    pointIndex.emplace(std::make_pair(marker->base()->label(), f),
                                       pointIndex.size());
                }
            }
        }
    }
    PartsAlignment parts(chunks.size(), pointIndex.size());
    parts.fitScale = fitScale;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const Matrix4x4 c = chunkMatrix(*chunks[i]);
        const std::size_t frameCount = chunks[i]->frameCount();
        for (std::size_t f = 0; f < frameCount; ++f) {
            const auto frame = chunks[i]->frameAt(f);
            if (!frame) {
                continue;
            }
            for (const auto& marker : frame->markers()) {
                if (!marker->hasPosition()) {
                    continue;
                }
                const auto it = pointIndex.find(std::make_pair(marker->base()->label(), f));
                if (it == pointIndex.end()) {
                    continue;  // appeared meanwhile; the numbering pass is authoritative
                }
                // Marker positions are homogeneous: (2, 4, 6, 2) stands for (1, 2, 3). With w
                // equal to 0 the first three components are taken as they are.
                const vector4<double> p = marker->position();
                vector3<double> x(p.x, p.y, p.z);
                if (p.w != 0) {  // NaN divides too
                    x = {x.x / p.w, x.y / p.w, x.z / p.w};
                }
                addObservation(parts, i, it->second, applyTransform(c, x));
            }
        }
    }
    return solveParts(parts, referenceIndex(chunks), chunks, transforms);
}

// Works like alignByMarkers with camera labels in place of marker labels, so the same photo must
// carry the same label in the chunks that share it. Only the centres are used, not the
// orientations; centres on one straight line would leave the rotation about that line open.
bool ChunkAligner::alignByCameras(const std::vector<std::shared_ptr<Chunk>>& chunks,
                                  const ProgressCallback& /*progress*/) {
    if (chunks.empty()) {
        return true;
    }
    // Every camera's label takes a number, aligned or not.
    std::map<std::string, std::size_t> pointIndex;
    for (const auto& chunk : chunks) {
        for (const auto& camera : chunk->cameras()) {
            pointIndex.emplace(camera->label(), pointIndex.size());
        }
    }
    PartsAlignment parts(chunks.size(), pointIndex.size());
    parts.fitScale = fitScale;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const Matrix4x4 c = chunkMatrix(*chunks[i]);
        for (const auto& camera : chunks[i]->cameras()) {
            // Cameras without a transform or switched off add no observation, so a numbered label
            // may end up seen by one chunk or by none.
            if (!camera->hasTransform(0) || !camera->enabled()) {
                continue;
            }
            const auto it = pointIndex.find(camera->label());
            if (it == pointIndex.end()) {
                continue;
            }
            addObservation(parts, i, it->second, applyTransform(c, camera->center(0)));
        }
    }
    return solveParts(parts, referenceIndex(chunks), chunks, transforms);
}

// Copies sensors, cameras, photos and masks of the chunks into one new chunk and leaves the
// sources unchanged. keySets[i] receives the new keys of the cameras from chunks[i], which is how
// later steps tell the chunks apart. With no chunks the result is null.
std::shared_ptr<Chunk> ChunkAligner::combineChunks(
    const std::vector<std::shared_ptr<Chunk>>& chunks, std::vector<KeySet>& keySets) {
    keySets.assign(chunks.size(), KeySet());
    if (chunks.empty()) {
        return nullptr;
    }
    auto combined = Chunk::create();
    std::size_t frameCount = 0;
    for (const auto& chunk : chunks) {
        // The longest chunk sets the number of frames. Cameras of a shorter chunk get no photos in
        // the frames beyond its own.
        frameCount = std::max(frameCount, chunk->frameCount());
    }
    while (combined->frameCount() < frameCount) {
        (void)combined->addFrame();
    }
    // Source camera key -> new camera key, per chunk.
    std::vector<std::map<EntityKey, EntityKey>> cameraKeys(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // Built anew for each chunk, so sensors of different chunks stay separate in the combined
        // chunk even when their calibrations agree.
        std::map<const Sensor*, std::shared_ptr<Sensor>> sensors;
        for (const auto& source : chunks[i]->sensors()) {
            auto sensor = combined->addSensor();
            // Label, antenna and every plane (the type before the calibrations).
            sensor->copyFrom(*source);
            sensors[source.get()] = sensor;
        }
        for (const auto& source : chunks[i]->cameras()) {
            auto camera = combined->addCamera();
            if (auto s = source->sensor()) {
                const auto it = sensors.find(s.get());
                if (it != sensors.end()) {
                    camera->setSensor(it->second);
                }
            }
            // Label, flags, transform when present, reference, orientation, metadata copy.
            camera->copyFrom(*source);
            cameraKeys[i][source->key] = camera->key;
            keySets[i].insert(camera->key);
        }
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const std::size_t count = chunks[i]->frameCount();
        for (std::size_t f = 0; f < count; ++f) {
            const auto source = chunks[i]->frameAt(f);
            const auto target = combined->frameAt(f);
            if (!source || !target) {
                continue;
            }
            for (const auto& camera : source->cameras()) {
                const auto it = cameraKeys[i].find(camera->base()->key);
                if (it == cameraKeys[i].end()) {
                    continue;
                }
                const auto copy = target->cameraByKey(it->second);
                if (!copy) {
                    continue;
                }
                const int planes = camera->base()->planeCount();
                for (int plane = 0; plane < planes; ++plane) {
                    // Photos and masks belong to a frame and plane, so they are carried over here
                    // and not with the camera above. A plane without a photo or mask is passed
                    // over.
                    if (const auto photo = camera->photo(plane)) {
                        copy->setPhoto(photo->copy(), plane);
                    }
                    if (const auto mask = camera->maskCopy(plane)) {
                        copy->setMask(mask, plane);
                    }
                }
            }
        }
    }
    return combined;
}

// Wraps matchPhotos in the form that photoMatcher expects; alignByPoints calls whatever is stored
// there and throws when nothing is.
ChunkPhotoMatcher matchPhotosMatcher() {
    return [](const MatchingParams& params, const std::vector<std::shared_ptr<Camera>>& cameras,
              const std::vector<ImagePair>& pairs, PointCloud& cloud,
              const ProgressCallback& progress) {
        matchPhotos(params, cameras, pairs, cloud, progress);
    };
}

// Returns false for an empty list, where the marker and camera ways return true. Otherwise it
// returns true even if no chunk could be joined; transforms then holds the reference chunk alone,
// so a caller has to ask for each chunk's transform to learn whether it was reached.
bool ChunkAligner::alignByPoints(const std::vector<std::shared_ptr<Chunk>>& chunks,
                                 const ProgressCallback& progress) {
    if (!photoMatcher) {
        throw std::invalid_argument("No photo matcher");
    }
    std::vector<KeySet> keySets;
    const auto combined = combineChunks(chunks, keySets);
    if (!combined) {
        return false;
    }
    const std::size_t r = referenceIndex(chunks);

    // Aligned cameras are addressed by their position in key order.
    const KeySet aligned = combined->alignedCameraKeys();
    // Image pairs hold positions in the list of aligned cameras, not keys: aligned keys 2, 5 and 9
    // become 0, 1 and 2. The matcher must therefore be given the cameras of this same set in the
    // same order.
    std::map<EntityKey, std::int32_t> index;
    for (const EntityKey key : aligned) {
        index.emplace(key, static_cast<std::int32_t>(index.size()));
    }
    // Only cameras of different chunks are matched with each other.
    std::vector<ImagePair> pairs;
    for (std::size_t a = 0; a < chunks.size(); ++a) {
        // Starting at a + 1 takes each pair of chunks once and leaves out pairs within a chunk,
        // whose cameras already share a frame. Three chunks of 10 aligned cameras give 3 x 100 =
        // 300 pairs.
        for (std::size_t b = a + 1; b < chunks.size(); ++b) {
            for (const EntityKey t : keySets[a]) {
                const auto it = index.find(t);
                if (it == index.end()) {
                    continue;
                }
                for (const EntityKey u : keySets[b]) {
                    const auto jt = index.find(u);
                    if (jt != index.end()) {
                        pairs.push_back({it->second, jt->second});
                    }
                }
            }
        }
    }

    const std::size_t frameCount = combined->frameCount();
    for (std::size_t j = 0; j < frameCount; ++j) {
        const double n = static_cast<double>(frameCount);
        // The frames share the range from 0 to 90 equally, so two frames cover 0 to 45 and 45 to
        // 90. The joining afterwards reports no progress.
        const ProgressAdaptor adaptor(progress, 90.0 * double(j) / n, 90.0 * double(j + 1) / n,
                                      true);
        auto cloud = std::make_shared<PointCloud>();
        MatchingParams params;
        params.downscale = downscale;
        params.blobThreshold = blobThreshold;
        params.genericPreselection = selectPairs;
        params.ntrees = ntrees;
        params.neighbourChecks = neighbourChecks;
        params.filterMask = filterMask;
        params.keypointLimit = pointLimit;
        params.detectorType = DetectorType::Blob;
        params.filterMatches = false;
        const auto frame = combined->frameAt(j);
        photoMatcher(params, frame->camerasByKeys(aligned), pairs, *cloud, adaptor);
        cloud->cleanup(ProgressCallback());
        // The cloud has to be in its frame before the blocks are built, since loadPoints reads
        // from the combined chunk.
        frame->setPointCloud(cloud);
    }

    AlignmentSettings settings;
    settings.filterThreshold = filterThreshold;
    settings.modelThreshold = modelThreshold;
    // The member is in degrees and the setting in radians: 2 degrees become about 0.035.
    settings.angleThreshold = double(angleThreshold) * M_PI / 180.0;
    settings.sigma = 3.0;
    settings.confidence = confidence;
    settings.matchLevel = matchLevel;
    settings.filterSigma = true;
    settings.adaptiveFitting = true;
    settings.minImages = minImages;
    settings.verbose = 1;

    // Builds the block of one source chunk from its cameras in the combined chunk. The cameras are
    // loaded first, then the points, which are prepared last with the settings above.
    const auto makeBlock = [&](std::size_t i) {
        auto block = std::make_shared<CameraBlock>();
        loadFromChunk(*block, combined, keySets[i]);
        loadPoints(*block, combined);
        preparePoints(*block, settings);
        return block;
    };
    auto referenceBlock = makeBlock(r);
    std::map<std::size_t, Matrix4x4> results;
    // Results are relative to the reference chunk's internal coordinates, so its own entry is the
    // identity. The chunks' world matrices play no part until the end.
    results[r] = Matrix4x4::identity();
    std::vector<std::pair<std::size_t, std::shared_ptr<CameraBlock>>> blocks;
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        if (k != r) {
            blocks.emplace_back(k, makeBlock(k));
        }
    }
    bool merged = true;
    // A chunk may overlap the reference only through another one. If C shares points with B alone
    // and is tried first, it fails, B joins, and the next pass can join C. A pass that joins
    // nothing ends the loop, and any other shortens the list, so it always finishes.
    while (!blocks.empty() && merged) {
        merged = false;
        // The index moves on only when a block stays in the list; after an erase the next block
        // has slid into position b.
        for (std::size_t b = 0; b < blocks.size();) {
            Matrix4x4 m;
            if (alignGroup(*referenceBlock, *blocks[b].second, m, settings) == 0) {
                ++b;
                continue;
            }
            // The union is built in a new block, so a failed append leaves the reference block as
            // it was for the remaining candidates.
            auto grown = std::make_shared<CameraBlock>();
            // A similarity that cannot be applied (not finite, singular) joins nothing.
            if (!append(*grown, *referenceBlock, Matrix4x4::identity()) ||
                !append(*grown, *blocks[b].second, m)) {
                ++b;
                continue;
            }
            // Points are loaded again for the enlarged set of cameras, so that the next candidate
            // is compared with the whole group and not just with the first reference.
            loadPoints(*grown, combined);
            // The group keeps the reference's coordinates because it was appended with the
            // identity, so m is already relative to the reference chunk, even when the overlap is
            // with a chunk joined later.
            results[blocks[b].first] = m;
            referenceBlock = grown;
            blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(b));
            merged = true;
        }
    }
    for (const auto& [i, m] : results) {
        transforms[static_cast<std::uint32_t>(chunks[i]->key())] = m;
    }

    // Into the reference chunk's world frame, when it has one.
    if (hasCompleteTransform(reference.get())) {
        // A reference that is not among the chunks has no entry from this run, as the first chunk
        // served in its place; without an entry the results keep that chunk's coordinates.
        const auto it = transforms.find(static_cast<std::uint32_t>(reference->key()));
        Matrix4x4 inverse;
        // A singular entry is never "inverted" to zeros: the results then stay as they are.
        if (it != transforms.end() && invert4x4(it->second.data(), inverse.data())) {
            // Computed before the loop because the loop also rewrites the reference's own entry.
            // With that entry the identity, a is the reference's world matrix C: the reference
            // gets C back, and a chunk joined by m gets C * m.
            const Matrix4x4 a = chunkMatrix(*reference) * inverse;
            for (auto& [key, e] : transforms) {
                e = a * e;
            }
        }
    }
    return true;
}

// Returns false and leaves out untouched for a chunk that has no result. The cast matches the one
// used when storing, so the same key finds its entry.
bool ChunkAligner::transform(std::int32_t chunkKey, Matrix4x4& out) const {
    const auto it = transforms.find(static_cast<std::uint32_t>(chunkKey));
    if (it == transforms.end()) {
        return false;
    }
    out = it->second;
    return true;
}

// Writes the results into the chunks and returns how many were changed, counting the reference
// chunk when it has an entry.
std::size_t applyChunkAlignment(const ChunkAligner& aligner,
                                const std::vector<std::shared_ptr<Chunk>>& chunks) {
    std::size_t changed = 0;
    for (const auto& chunk : chunks) {
        Matrix4x4 m;
        if (!aligner.transform(chunk->key(), m)) {
            continue;  // not reached: its own georeference stays
        }
        ChunkTransform t;
        // The stored matrix replaces the chunk's transform and is not multiplied onto it, so
        // applying the same aligner twice gives the same result as once.
        t.setMatrix(m);
        chunk->setTransform(t);
        ++changed;
    }
    return changed;
}

}  // namespace orb
