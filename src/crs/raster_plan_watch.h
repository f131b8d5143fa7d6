#pragma once

// The second half of a raster product's judgement (crs/raster_plan.h is the first): a plan
// counted at its codec's floor (or a text's shortest cell) passes whatever its cells take, so
// while it is written the product judges, again and again, what it will take from what it has
// written so far, and stops while the disk still has room for other writers.
//
// Parts: a writer hands the watch its product in parts (a TIFF's blocks of its full level, a
// file of a tiled export, a tile of a pyramid, a photo), counting `units` in each (cells, or tiles
// of a pyramid) and the bytes the product has written in all so far, and within a part as its
// bytes go (a TIFF's tiles a few at a time, every step of an encoded image, a text's rows:
// writing()). It writes first a sample of sampleParts() parts spread evenly over the product
// (sampledFirst gives the order), so that the sample is the product in small, whatever lies
// where: a DEM's top rows alone could be flat or no-data where the rest is not.
// Reserve: the watch keeps reserve() bytes of the disk free, min(kReserveBytes, a
// kReserveShareOfFree-th of what was free when it began): a project's save, another program,
// the system's own files still find room while a product is written, and at any time.
// Judgement, at its start, after every part, at every writing() step and before a part whose
// bytes are known ahead (aboutToWrite), with the disk of plan.folder asked now (another
// process's writes count as they happen):
// - the reserve: the product stops when less than the reserve is free (so the disk never falls
//   under it by more than one step of its writer);
// - the floor: the units not yet written at the plan's floor for them (the least they can take)
//   must fit in what is free less the reserve; before any byte this refuses what would fit the
//   disk only by taking its reserve;
// - the sample, once written: the rest counted at the sample's bytes per unit less
//   kStandardErrors standard errors of its parts' ratios (never below the floor) must fit in
//   what is free less the reserve, so that a product which fits is not stopped by a sample that
//   compresses worse than the rest unless the parts' spread says the rest is alike. What the
//   rest takes beyond the sample's reading the reserve stops.
//
// Fails: the judging calls throw std::runtime_error "<what> of <W> x <H> cells refused: " and
// - the floor: "it would take at least <N>, more than the <F> free on the disk of <folder> less
//   the <R> kept free for other writers";
// - the sample: "it would take about <N> at the compression of its first <M> %, more than the
//   <F> free ..." (the same ending);
// - the reserve: "with <M> % of it written it takes <D>, all of the <F> free on the disk of
//   <folder> less the <R> kept free for other writers; at that compression it would take about
//   <N>";
// N the whole product, D what it has written (with a part it is about to write), M the share
// of its units the estimate rests on, F what is free now with what the product wrote so far
// (which goes with it), R the reserve. The writer's temporaries then go as on any failure. A
// disk the system cannot be asked about is not judged.
// Threads: one writer's, on one thread at a time (a pyramid calls it under its store lock).

#include <algorithm>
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

    // The most the watch keeps free: a project's save of its document and chunk files, another
    // program's temporaries and the system's logs fit in it while a large product is written.
    static constexpr std::uint64_t kReserveBytes = 64000000;
    // On a disk with less than four times that free, the reserve is this share of what was free
    // (a quarter): a small export on a small disk is written, and still leaves it three quarters.
    static constexpr std::uint64_t kReserveShareOfFree = 4;

    // The longest step of a writer between two judgements: the disk is asked a few times a MB.
    static constexpr std::uint64_t kMostStepBytes = std::uint64_t{1} << 20;

    using FreeSpace = std::function<std::optional<std::uint64_t>(const std::string& folder)>;

    // A watch over `plan` (its what, size, folder, and bytes: the floor of what it counts, 0 or
    // NaN for none) written in `parts` parts of `units` units in all (those the sample speaks
    // for: a TIFF its full level's cells, a pyramid its tiles), the disk asked through
    // `freeSpace` (none: not judged). The disk is asked at once: its free space sets the reserve.
    // Fails: as the header says, by the floor, before any byte is written.
    RasterPlanWatch(RasterPlan plan, std::size_t parts, long double units, FreeSpace freeSpace);

    // Parts written first: min(kSampleParts, parts / kSampleShareOfParts), at least one.
    std::size_t sampleParts() const { return sample_; }
    // Bytes kept free on the disk (0 when it is not judged).
    std::uint64_t reserve() const { return reserve_; }
    // The most a writer that can choose its steps writes between two writing() calls: an eighth
    // of the reserve, so that a step never takes much of it, and no more than kMostStepBytes.
    std::uint64_t stepBytes() const {
        return std::max<std::uint64_t>(1, std::min(kMostStepBytes, reserve_ / 8));
    }

    // A part of `units` units was written, the product's bytes written in all now `bytes`.
    // Fails: as the header says.
    void written(long double units, long double bytes);

    // The same for a part of `bytes` bytes, the product's bytes the sum of the parts'.
    void writtenMore(long double units, long double bytes) { written(units, doneBytes_ + bytes); }

    // Within the part being written: `units` of its units are written and the product's bytes
    // in all are `bytes` now. Units NaN: not known (an encoder's stream), and only the reserve
    // is judged; bytes NaN: not known, what it wrote since it last knew is read from the disk's
    // free space. Writers call it every step of theirs (stepBytes, or a text's rows), so that the
    // reserve holds to a step. Fails: as the header says.
    void writing(long double units, long double bytes);
    // Before a part whose `bytes` are known before they are written (a pyramid's tile, encoded
    // in memory): stops the product when they would take the disk's free space under the
    // reserve. Fails: as the header says.
    void aboutToWrite(long double bytes);
    // writing() for a writer that cannot throw where it writes (an encoder's stream): false when
    // the product must stop, whose refusal refuse() then throws.
    [[nodiscard]] bool fits(long double units, long double bytes);
    // Throws the refusal the last judgement found. Fails: always, std::runtime_error.
    [[noreturn]] void refuse() const;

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
    std::uint64_t reserve_ = 0;
    // The free space and product's bytes when a judgement last knew both.
    long double lastFree_ = 0;
    long double lastBytes_ = 0;
    std::string refusal_;  // why the last judgement stopped the product; "" when it did not

    // The cause of a stop at `units` of the part being written and `bytes` in all; "" to go on.
    // `coming`: bytes about to be written, which the reserve counts as gone.
    std::string judge(long double units, long double bytes, long double coming = 0);
    // The same with the disk's free space `free`, asked already.
    std::string judgeAt(std::uint64_t free, long double units, long double bytes,
                        long double coming);
};

// The order in which to write the parts of a grid of `columns` x `rows`, listed row by row (a
// list is one column), so that the first `sample` are spread over it: their rows evenly (row
// floor((i + 0.5) * rows / sample) for the i-th), their columns along the golden ratio's
// sequence, the rest following in their own order. A permutation of 0 .. columns * rows - 1.
std::vector<std::size_t> sampledFirst(std::size_t columns, std::size_t rows, std::size_t sample);

}  // namespace orb
