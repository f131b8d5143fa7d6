/*
 * Brings chunks into a common frame and scores photos for sharpness. Each apply method validates
 * its parameters first, then resolves key sets into a list of objects and works from that list.
 * Alignment hands the list to a ChunkAligner, which keeps its result to itself until the run has
 * succeeded; only then are coordinate systems and transforms written to the chunks. Photo scoring
 * has the same shape: parallel bodies collect scores in a map under one mutex, the first captured
 * error is rethrown, and metadata is touched only after that.
 */
#include "tasks/document_tasks.h"

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "alignment/sfm/chunk_alignment.h"
#include "crs/coordinate_system.h"
#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"
#include "foundation/block_pool.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "foundation/typed_image.h"
#include "image/core/image.h"
#include "image/processing/quality.h"
#include "project/loading/workspace.h"

namespace orb {

namespace {

// Key sets hold unsigned numbers, while the document looks chunks up by signed ones. 2147483647 is
// the last value that survives the cast; 2147483648 would turn negative.
constexpr std::int32_t kChunkKeyMax = std::numeric_limits<std::int32_t>::max();

std::vector<std::shared_ptr<Chunk>> chunkListOf(const Workspace& document, const KeySet& keys) {
    if (keys.empty()) {
        return document.chunks();
    }
    // Keys above the signed range are refused by the parameter rules.
    return document.chunksByKeys(ChunkKeySet(keys.begin(), keys.end()));
}

}  // namespace

// --- Align chunks ---

void TaskAlignChunks::visitParams(ParamVisitor& v) {
    // Both bounds are inclusive: align_method takes 2 and refuses 3. The names are the keys of
    // saved parameter maps, so renaming one breaks maps already stored.
    v.integer("align_method", alignMethod, 0, 2);
    v.flag("fit_scale", fitScale);
    v.integer("match_downscale", matchDownscale, 0, 64);
    v.real("match_blob_threshold", matchBlobThreshold, 0, 1e3);
    v.integer("match_ntrees", matchTreeCount, 0, 64);
    v.integer("match_neighbour_checks", matchNeighbourChecks, 0, 1 << 20);
    v.integer("match_point_limit", matchPointLimit, 0, 1 << 24);
    v.flag("match_filter_mask", matchFilterMask);
    v.flag("match_select_pairs", matchSelectPairs);
    v.keySet("chunks", chunks);
    v.entityKey("reference", reference);
}

void TaskAlignChunks::checkParamRules() const {
    // The set is ordered, so its last key is the largest and one comparison covers them all. The
    // empty test has to come first, as an empty set has no last element.
    if (!chunks.empty() && *chunks.rbegin() > static_cast<std::uint32_t>(kChunkKeyMax)) {
        throw task_parameter_error(
            "chunks", std::to_string(*chunks.rbegin()) + " is no chunk key (0 to 2147483647)");
    }
    // "None" is 4294967295, itself above the limit, so it must be let through before the range is
    // tested.
    if (reference != kNoChunk && reference > static_cast<std::uint32_t>(kChunkKeyMax)) {
        throw task_parameter_error("reference", std::to_string(reference) +
                                                    " is no chunk key (0 to 2147483647, or "
                                                    "4294967295 for none)");
    }
}

bool TaskAlignChunks::isApplicableToDocument(const std::shared_ptr<Workspace>& document) const {
    if (!document) {
        return false;
    }
    const std::vector<std::shared_ptr<Chunk>> list = chunkListOf(*document, chunks);
    if (list.size() < 2) {
        return false;
    }
    if (alignMethod == 1) {
        std::size_t marked = 0;
        for (const std::shared_ptr<Chunk>& chunk : list) {
            // Three points not on one line are the least that fix a similarity in space.
            if (chunk->markerCount() >= 3) {
                ++marked;
            }
        }
        return marked >= 2;
    }
    return true;
}

void TaskAlignChunks::applyToDocument(const std::shared_ptr<Workspace>& document,
                                      const ProgressCallback& progress) {
    // Members can be set directly without loadParams, so the ranges are checked again here, before
    // the keys are cast and the document is read.
    validateParams();
    if (!isApplicableToDocument(document)) {
        throw std::runtime_error("Operation not applicable");
    }
    const std::vector<std::shared_ptr<Chunk>> list = chunkListOf(*document, chunks);
    // "None" is tested before the cast, which would otherwise turn it into -1 and look that up as
    // a key.
    const std::shared_ptr<Chunk> referenceChunk =
        reference == kNoChunk ? nullptr
                              : document->chunkByKey(static_cast<std::int32_t>(reference));
    ChunkAligner aligner;
    aligner.pointLimit = matchPointLimit;
    aligner.ntrees = matchTreeCount;
    aligner.neighbourChecks = matchNeighbourChecks;
    aligner.downscale = matchDownscale;
    aligner.blobThreshold = matchBlobThreshold;
    aligner.filterMask = matchFilterMask;
    aligner.selectPairs = matchSelectPairs;
    aligner.reference = referenceChunk;
    aligner.fitScale = fitScale;
    bool aligned = false;
    switch (alignMethod) {
        case 0:
            aligned = aligner.alignByPoints(list, progress);
            break;
        case 1:
            aligned = aligner.alignByMarkers(list, progress);
            break;
        case 2:
            aligned = aligner.alignByCameras(list, progress);
            break;
        // Validation admits 0 to 2 only. Should another value get here, `aligned` stays false and
        // the run ends in the error below.
        default:
            break;
    }
    if (!aligned) {
        throw std::runtime_error("Can't align chunks");
    }
    // The reference's georeference spreads to the chunks aligned to it; a local system or none
    // would only erase theirs.
    Matrix4x4 unused;
    // Only the answer of transform() matters here, whether the aligner connected the chunk; the
    // matrix it fills in is dropped.
    if (referenceChunk && aligner.transform(referenceChunk->key(), unused)) {
        const CoordinateSystem crs = referenceChunk->frameBase()->crs();
        if (crs.isValid() && !crs.isLocal()) {
            for (const std::shared_ptr<Chunk>& chunk : list) {
                if (chunk != referenceChunk && aligner.transform(chunk->key(), unused)) {
                    chunk->setCrs(crs);
                }
            }
        }
    }
    (void)applyChunkAlignment(aligner, list);  // the count is of no use here
}

// --- Analyze photos ---

void TaskAnalyzePhotos::visitParams(ParamVisitor& v) {
    v.keySet("cameras", cameras);
}

bool TaskAnalyzePhotos::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    // The null test can't be left to whyNotApplicable, which gives an empty reason for a null
    // chunk, the same as for an applicable one.
    return chunk && whyNotApplicable(chunk).empty();
}

std::string TaskAnalyzePhotos::whyNotApplicable(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->cameraCount() == 0 ? "has no cameras" : "";
}

std::vector<std::shared_ptr<Camera>> TaskAnalyzePhotos::camerasToAnalyze(const Frame& frame) const {
    std::vector<std::shared_ptr<Camera>> list = frame.camerasByKeys(cameras);
    // The fallback looks at the cameras found, not at the key set: a selection of {999} in a frame
    // without that key scores all cameras.
    return list.empty() ? frame.cameras() : list;
}

void TaskAnalyzePhotos::applyToFrame(const std::shared_ptr<Frame>& frame,
                                     const ProgressCallback& progress) {
    validateParams();
    if (!frame) {
        throw null_frame();
    }
    const std::vector<std::shared_ptr<Camera>> list = camerasToAnalyze(*frame);
    progress.setStatus("Analyzing photos...");
    logOut() << "analyzing photos... " << std::flush;
    const auto start = std::chrono::steady_clock::now();
    // Counts cameras without a photo too. With three cameras, one of them without a photo, the
    // bodies report 33.3 and 66.7 and the call after the loop supplies the 100.
    const std::size_t n = list.size();
    // Keyed by photo, so a photo shared by several cameras ends up with one score and one metadata
    // update.
    std::map<std::shared_ptr<Photo>, float> scores;
    std::size_t done = 0;
    std::mutex guard;
    // Each body captures its own failure; the holder's kind, read atomically, stops the rest.
    ExceptionHolder holder;
    internal::parallelFor(n, 1, internal::loopThreads(), [&](std::size_t i) {
        runCapturing(holder, [&] {
            const std::shared_ptr<Camera>& camera = list[i];
            if (!camera) {
                return;
            }
            const std::shared_ptr<Photo> photo = camera->photo(0);
            if (!photo) {
                return;
            }
            float score = 0;
            {
                // The inner block ends the image's life before the thread waits for the lock, so
                // waiting threads don't hold on to decoded images.
                const typed_image<float> image =
                    camera->floatImage(ChannelLayout(ChannelLayout::kGray));
                // An empty image is how a failed load shows itself here; the photo supplies the
                // text that says why.
                if (image.width == 0 || image.height == 0) {
                    throw std::runtime_error(photo->loadFailureMessage());
                }
                score = estimateImageQuality(image);
            }
            // Loading and scoring run outside the lock. It covers the map, the log, the counter
            // and the progress call, so the callback is never entered by two bodies at once.
            std::lock_guard<std::mutex> lock(guard);
            if (holder.failed()) {
                return;
            }
            scores[photo] = score;
            logOut() << "*" << std::flush;
            ++done;
            // The callback may throw to cancel. That happens inside runCapturing, so the exception
            // lands in the holder and the lock is released on the way out.
            progress.setProgress(100.0 * static_cast<double>(done) / static_cast<double>(n));
        });
    });
    // Has to stay ahead of the writing loop, or a failed run would leave scores on some photos.
    // The progress call after it may still throw, and nothing has been written then either.
    rethrowCaptured(holder);
    progress.setProgress(100);
    for (const auto& [photo, score] : scores) {
        const std::shared_ptr<MetaData> old = photo->meta();
        // The metadata is copied, extended and swapped in rather than edited in place, so whoever
        // holds the old object sees no change.
        auto meta = old ? std::make_shared<MetaData>(*old) : std::make_shared<MetaData>();
        meta->setValue("Image/Quality", floatToString(score));
        photo->setMeta(meta);
    }
    logOut() << " finished in " << internal::secondsSince(start) << " sec" << std::endl;
    frame->setModifiedFlag(true, 0);
}

}  // namespace orb
