#pragma once

// Selection of a dense cloud's points from the points themselves: by colour within a tolerance
// per channel, or by the masks of chosen cameras; and the selection code (dense_cloud_selection.h)
// built from the resulting point flags. Every tile of the cloud takes part.
//
// Point flags (DensePointFlags): per tile of the cloud (its tile number), per node of that tile
// (node numbers of the tile's index, 0 the root), one byte per point stored in the node, in the
// node's point order; 0 not selected, 1 selected. sizeDensePointFlags makes them all 0; the
// methods only ever set bytes to 1, so calling several methods gives their union.
//
// Node walk: every pass visits the nodes of each tile depth first, parent before children,
// children in slot order, the node's cube from the tile's root cube (dense_tree.h). Nodes are
// read through one DenseReader per tile (reads are serialised there) and their points processed
// on the worker pool, a batch of nodes at a time.
//
// Threads: the calling thread runs the passes, reports progress and tests for cancelling between
// batches; the callback is never called from a worker and never under a lock of these functions.
// The cloud must not be edited meanwhile.
// Fails: a reader error in any node ("Can't read dense cloud: ...") ends the pass with that error,
// also when a worker met it, so a partial selection is never taken for a whole one; exceptions of
// the progress callback (aborted) pass unchanged. The flags are then incomplete and are to be
// discarded.

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "foundation/progress.h"

namespace orb {

class DenseCloud;
class DenseCloudSelection;
class DenseReader;
class Frame;

// One byte per point of one node, indexed by node number.
using DenseNodeFlags = std::vector<std::vector<std::uint8_t>>;
// DenseNodeFlags per tile, indexed by tile number.
using DensePointFlags = std::vector<DenseNodeFlags>;

// A colour as hue 0..239, saturation 0..240 and lightness 0..240.
struct HlsColour {
    std::uint8_t hue = 0;
    std::uint8_t saturation = 0;
    std::uint8_t lightness = 0;
};
// The HLS triple of 8-bit red, green and blue, in integer arithmetic (division truncating): a
// grey has hue 120 and saturation 0.
HlsColour rgbToHls(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// Channel bits of a colour selection; other bits have no meaning.
enum DenseColourChannel : int {
    kChannelRed = 1,
    kChannelGreen = 2,
    kChannelBlue = 4,
    kChannelHue = 16,
    kChannelSaturation = 32,
    kChannelLightness = 64,
};

struct DenseColourSelection {
    // Target colour: red in bits 0-7, green in bits 8-15, blue in bits 16-23; the rest ignored.
    std::uint32_t colour = 0;
    // Channels compared (DenseColourChannel bits); 0 compares none, so every point matches.
    int channels = kChannelRed | kChannelGreen | kChannelBlue;
    // Largest difference allowed in every compared channel (hue differences do not wrap around).
    int tolerance = 10;

    // Whether a point of this colour is selected.
    bool matches(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const;
};

struct DenseMaskSelection {
    // Keys of the cameras whose plane-0 masks are used, each once.
    std::set<std::uint32_t> cameras;
    // Edge softness in pixels: a point counts only when its copy moved this many pixels against
    // its normal also lands on a masked-out pixel.
    float softness = 4.0f;
};

// Flags of the right shape for every node of every tile, all 0 (reads every node once).
// Fails: null_dense_cloud; the reader's errors; aborted.
[[nodiscard]] DensePointFlags sizeDensePointFlags(const std::shared_ptr<DenseCloud>& cloud,
                                                  const ProgressCallback& progress);

// Sets the flag of every point whose colour matches. Progress 0 to 100 by nodes.
// Fails: as the passes (above); std::invalid_argument "Point flags do not fit the cloud" when
// `flags` has not one entry per tile.
void flagDensePointsByColour(const std::shared_ptr<DenseCloud>& cloud,
                             const DenseColourSelection& selection, DensePointFlags& flags,
                             const ProgressCallback& progress);

// Sets the flag of every point that lands, for some chosen camera of `frame` with a transform, a
// photo and a mask, on a masked-out (0) pixel of that mask, and whose copy moved against its
// normal by the softness lands on one too (frame cameras: both in front of the camera). Cameras
// without transform, photo or mask pixels, and keys without a camera, add nothing. Progress by
// cameras.
// Fails: as flagDensePointsByColour; disk_io_error when a mask cannot be read.
void flagDensePointsByMasks(const std::shared_ptr<DenseCloud>& cloud, const Frame& frame,
                            const DenseMaskSelection& selection, DensePointFlags& flags,
                            const ProgressCallback& progress);

// Appends the selection code of node `node` of the reader's tile for `flags` (that tile's) to
// `code`: a node of children is the mask of its selected children followed by their codes, or 0
// when every child is wholly selected; a leaf continues into 8 virtual levels over its points'
// position bytes, each selected point under the largest cube (at most an octant of the leaf) that
// holds no unselected point. Removed points take no part. True when anything was appended. A
// leaf whose flag count differs from its point count appends nothing.
// Fails: the reader's errors; "Can't read dense cloud: invalid node" for a node table that leads
// to a node twice or past its levels. `code` may then hold part of the node's code.
[[nodiscard]] bool appendDenseSelectionCode(DenseReader& reader, std::int32_t node,
                                            const DenseNodeFlags& flags,
                                            std::vector<std::uint8_t>& code);

// The selection of every tile's flags: the first tile's code in `tree`, the others' in
// `laterTiles`. Null when no tile selects anything (no flagged point that is not removed).
// Fails: as appendDenseSelectionCode; std::invalid_argument as flagDensePointsByColour.
[[nodiscard]] std::shared_ptr<DenseCloudSelection> denseSelectionFromFlags(
    const std::shared_ptr<DenseCloud>& cloud, const DensePointFlags& flags);

// The whole selection of points of a frame's dense cloud by one method: status "Selecting
// points...", flags sized (every node read), the method run, the code built. The cloud's own
// selection is not touched: the caller installs the result (DenseCloud::setSelection).
enum class DenseSelectionMethod : int { masks = 0, colour = 1 };
struct DensePointSelectionRequest {
    int method = 0;  // a DenseSelectionMethod; other values are refused
    DenseColourSelection colour;
    DenseMaskSelection masks;
};
// Fails: as the passes; std::runtime_error "Unsupported method" (after the sizing pass, as the
// task reports it), null_frame for the masks method without a frame, "Can't append selection"
// when nothing is selected (no flagged point that is not removed, or a cloud without nodes).
[[nodiscard]] std::shared_ptr<DenseCloudSelection> selectDensePoints(
    const std::shared_ptr<DenseCloud>& cloud, const Frame* frame,
    const DensePointSelectionRequest& request, const ProgressCallback& progress);

}  // namespace orb
