/*
 * Turns PLY vertex records into a quantised point octree. The records are read whole, carried back
 * through the inverse transform when there is one, narrowed to float and boxed; only then is the
 * step known with which the octree is initialised. The archive and file routes just supply a
 * stream to readStream. The octree is built in a local object and moved out last, so a failure
 * leaves the caller's points alone.
 */
#include "formats/points/points_reader.h"
#include "formats/points/internal/normal_length.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "document/components/point_cloud_ply.h"
#include "formats/points/points_store_oct.h"
#include "formats/zip/zip_reader.h"
#include "foundation/utf8_stream.h"
#include "image/core/decode_budget.h"

namespace orb {

namespace {

// Share of the larger horizontal extent that one quantisation step takes: 2^-12 x 0.25.
constexpr double kStepOfExtent = 1.0 / 4096.0 * 0.25;
// Bytes a point costs while it is read and placed: its record, its input point and its octree
// point.
constexpr std::uint64_t kBytesPerPoint =
    sizeof(PlyPointRecord) + sizeof(DensePoints::InputPoint) + sizeof(DenseTree::Point);

}  // namespace

std::unique_ptr<PointsReader> PointsReader::create(std::int32_t number) {
    if (number == 2) {
        return std::make_unique<PointsReaderPLY>();
    }
    if (number == 3) {
        return std::make_unique<PointsReaderOCT>();
    }
    // The base class has no read method, so a caller needs the concrete type to read with the
    // result.
    return nullptr;
}

PointsReader::~PointsReader() = default;

double plyPointStep(const Box3& box) {
    const double dx = box[3] - box[0];
    const double dy = box[4] - box[1];
    const double dz = box[5] - box[2];
    double extent = std::max(dx, dy);
    // Written as a negation so that a NaN extent takes this branch too.
    if (!(extent > 0)) {
        extent = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    double step = extent * kStepOfExtent;
    if (!std::isfinite(step) || !(step > 0)) {
        return 1.0;
    }
    // A box far taller than wide would need more levels than a tile may have: the step grows
    // until the deepest allowed tree (one level to spare) covers the largest extent.
    const double largest = std::max({dx, dy, dz});
    // A box 1e-30 wide and 1e30 tall gets a step of about 6e-35 from its width; this quotient is
    // far larger and wins.
    const double coarsest =
        largest / std::ldexp(double(DenseTree::kCellsPerAxis), DenseTree::kMaxDenseLevels - 2);
    return std::max(step, coarsest);
}

bool PointsReaderPLY::readStream(DensePoints& points, const ProgressCallback& progress,
                                 std::istream& in, const CoordinateTransform* fileTransform,
                                 std::uint64_t bytesPresent) {
    std::vector<PlyPointRecord> records;
    PlyPointFields fields;
    // The division rounds down, so a point that fits the budget only in part does not count.
    const std::uint64_t maxRecords = decodeBudget() / kBytesPerPoint;
    if (!readPlyPoints(in, progress, records, fields, maxRecords, bytesPresent)) {
        return false;
    }
    Box3 box = emptyBox();
    std::vector<DensePoints::InputPoint> input(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const PlyPointRecord& r = records[i];
        vector3<double> position{r.position[0], r.position[1], r.position[2]};
        vector3<double> normal{r.normal[0], r.normal[1], r.normal[2]};
        if (fileTransform != nullptr) {
            position = fileTransform->inverseTransformPoint(position);
            // Needs the position already carried back, so it must follow the line above.
            const Matrix3x3 rot = fileTransform->localRotation(position);
            // Directions go back through the transposed rotation.
            vector3<double> back;
            for (int a = 0; a < 3; ++a) {
                back[a] = rot(0, a) * normal.x + rot(1, a) * normal.y + rot(2, a) * normal.z;
            }
            const double length = back.norm();
            // An absent normal has length 0 and stays zero; dividing it would give NaN. Without a
            // transform normals are kept at the length read.
            normal = length >= internal::kShortestNormal ? back / length : vector3<double>{0, 0, 0};
        }
        // Tested after the transform, so a coordinate that the inverse makes non-finite is refused
        // as well.
        if (!std::isfinite(position.x) || !std::isfinite(position.y) ||
            !std::isfinite(position.z)) {
            return false;  // a point the octree cannot place
        }
        DensePoints::InputPoint& p = input[i];
        for (int a = 0; a < 3; ++a) {
            p.position[a] = static_cast<float>(position[a]);
            p.normal[a] = std::isfinite(normal[a]) ? static_cast<float>(normal[a]) : 0.0f;
            p.colour[a] = r.colour[a];
        }
        p.classByte = r.pointClass;
        // The box grows from the floats that are stored, not from the doubles, so rounding cannot
        // leave a point outside it.
        addToBox(box, {p.position[0], p.position[1], p.position[2]});
    }
    // The swap frees the memory, which clear() would keep, before the octree takes its own.
    std::vector<PlyPointRecord>().swap(records);
    // Without records the box is still the empty one; a zero box gives the step 1 and the result
    // is an octree without points.
    if (isEmptyBox(box)) {
        box = {0, 0, 0, 0, 0, 0};
    }
    DensePoints filled;
    filled.init(box, plyPointStep(box));
    if (!input.empty() && !filled.addPoints(input)) {
        return false;
    }
    filled.bounds = box;
    filled.hasColours = fields.colours;
    points = std::move(filled);
    return true;
}

bool PointsReaderPLY::readFromArchive(DensePoints& points, ZipReader& archive,
                                      const std::string& entry, const ProgressCallback& progress) {
    archive.openEntry(entry);
    if (archive.fail()) {
        return false;
    }
    return readStream(points, progress, archive, transform, archive.storedBytesLeft());
}

bool PointsReaderPLY::readFile(DensePoints& points, const std::string& path,
                               const ProgressCallback& progress) {
    utf8::ifstream in(path, std::ios_base::in | std::ios_base::binary);
    return readStream(points, progress, in, transform);
}

}  // namespace orb
