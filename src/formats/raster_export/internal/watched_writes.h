#pragma once

// The steps in which the raster exports hand a watched product (crs/raster_plan_watch.h) to
// their writers within one part, so that one large file stops while the disk still holds the
// watch's reserve: an encoder's stream judged every stepBytes() of it, a TIFF's region written
// a few tiles at a time. The raster file exporter and the orthophoto exporter write through them
// alike.
// Fails: as the watch says (std::runtime_error), and as `failure` makes a refused write's error.
// Threads: one writer's; the watch and writer are borrowed for the call (the stream's life).

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <streambuf>
#include <string>

#include "crs/raster_plan_watch.h"
#include "foundation/progress.h"
#include "image/core/image.h"

namespace orb {

class TiffWriter;

namespace internal {

// A stream into another that asks the watch every step of its (stepBytes) whether the product
// may go on, counting its bytes after the product's `before`. Once it may not, every write fails
// as on a full disk, so the encoder gives up through its own failure (its codec's C code is never
// unwound by an exception); stopped() then says so, and the watch's refuse() says why.
// Borrows: `to` and `watch`, which outlive it.
class WatchedStream : public std::streambuf {
  public:
    WatchedStream(std::streambuf& to, RasterPlanWatch& watch, long double before);
    bool stopped() const { return stopped_; }

  protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;
    int sync() override;

  private:
    void counted(std::streamsize n);

    std::streambuf& to_;
    RasterPlanWatch& watch_;
    long double before_;  // the product's bytes before this file
    std::streamsize step_;
    std::streamsize bytes_ = 0;
    std::streamsize judged_ = 0;
    bool stopped_ = false;
};

// How the cells of a region written in steps count for the watch.
struct WatchedRegion {
    // The product's bytes before the writer's file (the writer's own bytesWritten adds to them).
    long double before = 0;
    // The part's units written before the region (a full level's cells under a reduced level).
    long double unitsBefore = 0;
    // Whether the region's cells are units of the part (a full level), else the steps judge the
    // reserve alone, their units unitsBefore.
    bool countsCells = true;
    // Whether the region is a whole part, written (RasterPlanWatch::written) with its last step;
    // else the caller ends the part.
    bool endsPart = false;
};

// Writes `image` into `writer` at (x0, y0) in steps of a few tiles of tileWidth x tileHeight
// (some four of the watch's stepBytes uncompressed, at least one tile, rows of tiles from the
// top), the progress told of its share of the region and then the watch judging after each.
// Fails: `failure` of "Can't write image: <path>" where the writer refuses; the watch's refusal.
void writeWatchedRegion(TiffWriter& writer, std::uint32_t x0, std::uint32_t y0, const Image& image,
                        std::uint64_t tileWidth, std::uint64_t tileHeight, RasterPlanWatch& watch,
                        const WatchedRegion& counting,
                        const std::function<std::runtime_error(const std::string&)>& failure,
                        const std::string& path, const ProgressCallback& progress);

}  // namespace internal
}  // namespace orb
