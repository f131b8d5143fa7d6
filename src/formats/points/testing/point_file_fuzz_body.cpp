/*
 * Feeds the same bytes to two readers in turn and adds up what they accept. Each gets its own
 * stream and its own DensePoints, so neither the read position nor a half-read PLY reaches the
 * octree store attempt.
 */
#include "formats/points/testing/point_file_fuzz_body.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include "dense/storage/dense_points.h"
#include "formats/points/points_reader.h"
#include "formats/points/points_store_oct.h"

namespace orb {

std::uint64_t runPointFileFuzzInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::uint64_t points = 0;
    try {
        std::istringstream ply(bytes);
        DensePoints fromPly;
        // An exception skips the addition, and the store read below still runs.
        if (PointsReaderPLY().readStream(fromPly, ProgressCallback(), ply, nullptr)) {
            points += fromPly.points.size();
        }
    } catch (const std::invalid_argument&) {
        // The octree refuses a box it cannot hold; the reader lets that pass.
    }
    std::istringstream oct(bytes);
    DensePoints fromStore;
    if (PointsReaderOCT().readStream(fromStore, oct, ProgressCallback())) {
        points += fromStore.points.size();
    }
    return points;
}

}  // namespace orb
