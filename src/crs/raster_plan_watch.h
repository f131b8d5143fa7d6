#pragma once

// The second half of a compressed raster product's judgement (crs/raster_plan.h is the first):
// a plan counted at its codec's floor passes whatever its cells compress to, so while it is
// written the product estimates its whole size from what it has written so far and stops, as
// soon as the estimate is sound, when even its lower bound needs more than the disk has free now.
//
// Parts: a writer hands the watch its product in parts (a TIFF's blocks of every level, a file of
// a tiled export, a tile of a pyramid, a photo), counting `units` in each (cells, or tiles of a
// pyramid) and the bytes the product has written in all so far. It writes first a sample of
// sampleParts() parts spread evenly over the product (sampledFirst gives the order), so that
// the sample is the product in small, whatever lies where: a DEM's top rows alone could be flat
// or no-data where the rest is not.
// Estimate: once the sample is written, and after every later part, the rest (the units not yet
// written) is counted at the sample's bytes per unit (its "compression"); the lower bound counts
// it at the sample's mean less kStandardErrors standard errors of its parts' ratios, and never
// below the plan's own floor for it. The product is stopped when that lower bound of the rest is
// more than the disk of plan.folder has free now (another process's writes count as they
// happen), so that a product which fits is never stopped by a sample that compresses worse than
// the rest unless the parts' spread says the rest is alike.
//
// Fails: written() throws std::runtime_error "<what> of <W> x <H> cells refused: it would take
// about <N> at the compression of its first <M> %, more than the <F> free on the disk of
// <folder>" (N the estimate of the whole, M the sample's share of the units, F what is free now
// with what the product wrote so far, which goes with it); the writer's temporaries then go
// as on any failure. A disk the system cannot be asked about is not judged.
// Threads: one writer's, on one thread at a time (a pyramid calls it under its store lock).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crs/raster_plan.h"

namespace orb {

class RasterPlanWatch {
  public:
    // Most parts the sample holds: sixteen spread parts give their mean to a quarter of their
    // spread (the standard error falls as the root of their number), and on the largest products
    // (tens of thousands of 4096 x 4096 blocks) they are a few thousandths of the cells, written
    // in seconds.
    static constexpr std::size_t kSampleParts = 16;
    // The sample is at most this share of the parts (one in four, at least one part), so that a
    // product of few parts is judged before most of it is written.
    static constexpr std::size_t kSampleShareOfParts = 4;
    // The rest is counted at the sample's mean less this many standard errors of it: a sample
    // whose parts compress alike stops the product at once, one whose parts differ widely (part
    // no-data, part terrain) lets the product go on unless even its best reading would not fit.
    static constexpr double kStandardErrors = 2;

    using FreeSpace = std::function<std::optional<std::uint64_t>(const std::string& folder)>;

    // A watch over `plan` (its what, size, folder, and bytes: the floor of what it counts, 0 or
    // NaN for none) written in `parts` parts of `units` units in all (those the sample speaks
    // for: a TIFF its full level's cells, a pyramid its tiles), the disk
    // asked through `freeSpace` (none: not judged).
    RasterPlanWatch(RasterPlan plan, std::size_t parts, long double units, FreeSpace freeSpace);

    // Parts written first: min(kSampleParts, parts / kSampleShareOfParts), at least one.
    std::size_t sampleParts() const { return sample_; }

    // A part of `units` units was written, the product's bytes written in all now `bytes`.
    // Fails: as the header says, once the sample is written.
    void written(long double units, long double bytes);

    // The same for a part of `bytes` bytes, the product's bytes the sum of the parts'.
    void writtenMore(long double units, long double bytes) { written(units, doneBytes_ + bytes); }
    // Whether the sample is written (the rest may go in any order).
    bool sampled() const { return ratios_.size() >= sample_; }

    // The estimate of the whole product's bytes at the sample's compression; NaN before the
    // sample is written.
    long double estimate() const;

  private:
    RasterPlan plan_;
    long double units_ = 0;
    FreeSpace freeSpace_;
    std::size_t sample_ = 1;
    std::size_t parts_ = 0;      // parts written
    long double doneUnits_ = 0;  // units written
    long double doneBytes_ = 0;  // bytes written
    // The sample's units, bytes and per-part ratios.
    long double sampleUnits_ = 0;
    long double sampleBytes_ = 0;
    std::vector<long double> ratios_;
};

// The order in which to write the parts of a grid of `columns` x `rows`, listed row by row (a
// list is one column), so that the first `sample` are spread over it: their rows evenly (row
// floor((i + 0.5) * rows / sample) for the i-th), their columns along the golden ratio's
// sequence, the rest following in their own order. A permutation of 0 .. columns * rows - 1.
std::vector<std::size_t> sampledFirst(std::size_t columns, std::size_t rows, std::size_t sample);

}  // namespace orb
