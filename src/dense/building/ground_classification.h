#pragma once

// Ground point classification of a dense cloud: the ground surface is estimated from the leaf
// points of every tile (ground_surface.h), then every point within max_distance of the surface
// takes the ground class and every point farther below it the low-point class. Inner nodes take,
// per 4 x 4 x 4 block of position bytes of their octants, the smallest class their children hold
// there. The changed class bytes are written as one edit of the cloud (DenseCloudCmd,
// ReplaceClasses): kept in its undo history, with the redo history dropped, the statistics kept
// in step, the cloud marked modified and its listeners notified; the edit writes every tile or,
// failing, none.
//
// Working frame: the cloud's rotation turned upright by the chunk transform (the local vertical
// of a georeferenced chunk); metric parameters are divided by scale = chunk scale x the cloud's
// transform scale. Console lines: the cover filter's and the planar tree's "initializing... done
// in <s> sec", "estimating ground surface... <*...> done in <s> sec", then "classified <n> low
// points" and "classified <n> ground points" when not zero (n: the leaf points, each counted
// once, that took that class).
// Threads: runs on the caller's thread (the estimation's loops on the worker pool); one call at a
// time on a cloud.

#include <cstdint>

#include "dense/building/ground_surface.h"
#include "foundation/progress.h"

namespace orb {

class DenseCloud;

// What the ground band makes of a point lying dz above the surface (working units): ground for
// -maxDist <= dz < maxDist, low below that, none (the point keeps its class) above the band, for
// a removed point, for a class byte other than cls_from (the whole byte; cls_from >= 0), or when
// the target class is negative.
enum class GroundBand { none, ground, low };
GroundBand groundBand(const GroundClassifier& c, std::uint8_t classByte, float dz, float maxDist);

// Classifies the ground of `cloud` with the parameters of `c` and leaves its working members
// filled. A cloud without points finishes without changes.
// Fails: std::runtime_error "Null dense cloud", "Null chunk" (no owning frame or chunk), "Invalid
// target class" (a target class of 64 or more, which the six class bits cannot hold; checked
// before anything is read), "Zero scale", "Index overflow" (more points than 32-bit indices
// number; nothing written); the reader's and editor's failures; "Aborted by user" from the
// progress checks (while reading, growing the surface and after each node written). A call that
// fails or is cancelled leaves the cloud as it was: its points (nodes already written are put
// back; a working copy the call made is removed), statistics, modified flag and history.
void classifyGroundPoints(GroundClassifier& c, DenseCloud* cloud, const ProgressCallback& progress);

}  // namespace orb
