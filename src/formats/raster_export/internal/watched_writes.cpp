/*
 * Passes export bytes on to their destination while a watch judges, step by step, whether the
 * product may go on. An encoder's stream counts what its target accepted and, once refused, fails
 * its later writes; a TIFF region is cut into pieces and the watch is told the running totals
 * after each. The stream only reports the refusal through its state, whereas the region writer
 * leaves the refusal to the watch's own calls.
 */
#include "formats/raster_export/internal/watched_writes.h"

#include <algorithm>
#include <limits>

#include "formats/raster/geotiff_writer.h"

namespace orb::internal {

WatchedStream::WatchedStream(std::streambuf& to, RasterPlanWatch& watch, long double before)
    : to_(to),
      watch_(watch),
      before_(before),
      step_(static_cast<std::streamsize>(watch.stepBytes())) {}

std::streamsize WatchedStream::xsputn(const char* s, std::streamsize n) {
    if (stopped_) {
        return 0;
    }
    const std::streamsize put = to_.sputn(s, n);
    // A negative result from the target must not lower the count. The block that crosses a step is
    // already written when the watch is asked, so a refusal takes effect from the next write.
    counted(std::max<std::streamsize>(put, 0));
    return put;
}

WatchedStream::int_type WatchedStream::overflow(int_type c) {
    if (stopped_) {
        return traits_type::eof();
    }
    // An eof argument carries no character to store, so it succeeds without being counted. The
    // stream sets up no buffer of its own, hence every single character arrives here.
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    if (traits_type::eq_int_type(to_.sputc(traits_type::to_char_type(c)), traits_type::eof())) {
        return traits_type::eof();
    }
    counted(1);
    return c;
}

int WatchedStream::sync() {
    return to_.pubsync();
}

void WatchedStream::counted(std::streamsize n) {
    bytes_ += n;
    if (bytes_ - judged_ >= step_) {
        judged_ = bytes_;
        // The stream knows its bytes but not the cells they encode, so NaN is passed for the
        // units.
        stopped_ = !watch_.fits(std::numeric_limits<long double>::quiet_NaN(),
                                before_ + static_cast<long double>(bytes_));
    }
}

void writeWatchedRegion(TiffWriter& writer, std::uint32_t x0, std::uint32_t y0, const Image& image,
                        std::uint64_t tileWidth, std::uint64_t tileHeight, RasterPlanWatch& watch,
                        const WatchedRegion& counting,
                        const std::function<std::runtime_error(const std::string&)>& failure,
                        const std::string& path, const ProgressCallback& progress) {
    // A few tiles at a time, the watch asked after each step: one region can take more than the
    // disk keeps free. A step's cells are some four of the watch's steps uncompressed, a row of
    // a block's tiles on a roomy disk, so that their compression still fills the worker pool.
    const std::uint64_t tx = std::max<std::uint64_t>(tileWidth, 1);
    // A zero tile side would keep the loops below from advancing.
    const std::uint64_t ty = std::max<std::uint64_t>(tileHeight, 1);
    const std::uint64_t tileBytes = tx * ty *
                                    static_cast<std::uint64_t>(std::max(image.channels, 1)) *
                                    std::max<std::uint64_t>(elementSize(image.dataType), 1);
    // With a watch step of 1 MiB, tiles of 256 x 256 RGB bytes take 196608 bytes each, so 4194304
    // / 196608 gives 21 tiles a step. A tile larger than four steps still goes out whole.
    const std::uint64_t across =
        std::max<std::uint64_t>(1, 4 * watch.stepBytes() / std::max<std::uint64_t>(tileBytes, 1));
    const std::uint64_t w = image.width, h = image.height;
    const std::size_t pixelBytes =
        static_cast<std::size_t>(image.channels) * elementSize(image.dataType);
    for (std::uint64_t top = 0; top < h; top += ty) {
        for (std::uint64_t left = 0; left < w; left += across * tx) {
            Image piece = image;
            // Only the start and size change: the piece keeps the full image's stride, because its
            // rows lie inside the full rows.
            piece.data = static_cast<unsigned char*>(image.data) +
                         static_cast<std::size_t>(top) * image.stride +
                         static_cast<std::size_t>(left) * pixelBytes;
            piece.width = static_cast<std::size_t>(std::min(across * tx, w - left));
            piece.height = static_cast<std::size_t>(std::min(ty, h - top));
            if (!writer.writeRegion(x0 + static_cast<std::uint32_t>(left),
                                    y0 + static_cast<std::uint32_t>(top), piece)) {
                throw failure("Can't write image: " + path);
            }
            const long double bytes =
                counting.before + static_cast<long double>(writer.bytesWritten());
            // Full rows above plus this row of tiles up to the piece's right edge. For 1000 x 600
            // cells, a piece ending at column 512 of the 256 rows from row 256 gives 256000 +
            // 131072 = 387072.
            const long double cells = static_cast<long double>(w) * static_cast<long double>(top) +
                                      static_cast<long double>(left + piece.width) *
                                          static_cast<long double>(piece.height);
            // Before the watch judges, so that what a step wrote is seen by the progress too.
            progress.setProgress(100.0 * static_cast<double>(cells) /
                                 static_cast<double>(std::max<std::uint64_t>(w * h, 1)));
            const long double units = counting.unitsBefore + (counting.countsCells ? cells : 0);
            // True only for the piece touching both the right and the bottom edge, so the part is
            // ended once, after its last bytes.
            if (counting.endsPart && left + piece.width >= w && top + piece.height >= h) {
                watch.written(units, bytes);
            } else {
                watch.writing(units, bytes);
            }
        }
    }
}

}  // namespace orb::internal
