/*
 * Keeps a pyramid of bounding boxes over a block grid and uses it to match blocks with cameras.
 * init allocates the levels, setBlockBox fills level 0, and update merges boxes upwards and stores
 * the transform that both queries use to turn grid boxes into regions for the cameras.
 * camerasForBlocks works on level 0 alone, while blocksForCameras descends from the top and so
 * depends on update having run after the last change. write saves level 0 and the transform; read
 * rebuilds the coarser levels from them.
 */
#include "tiled/tiled_block_grid.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "foundation/file_utils.h"
#include "foundation/staged_file.h"
#include "foundation/utf8_stream.h"
#include "tiled/internal/binary_io.h"
#include "tiled/tiled_model_builder.h"

namespace orb {

namespace {

// The largest level-0 grid a file may state: its pyramid is allocated whole, so the stated
// counts are held to what a real level has before anything is made for them.
constexpr std::uint64_t kMaxGridFileCells = std::uint64_t{1} << 24;

// Grows `into` to cover `box`. Callers skip empty boxes, because inverted bounds would still widen
// the result: merging minimum 5, maximum 3 into [6, 8] gives [5, 8].
void mergeBox(Box3& into, const Box3& box) {
    for (int a = 0; a < 3; ++a) {
        into[a] = std::min(into[a], box[a]);
        into[a + 3] = std::max(into[a + 3], box[a + 3]);
    }
}

// Does no range check, so callers test the coordinates first. In a 3 x 2 x 2 level, cell (2, 1, 1)
// is 2 + 3 * (1 + 2 * 1) = 11, the last of 12.
std::uint64_t cellIndex(const TiledModelBlockGrid::Level& l, std::uint64_t x, std::uint64_t y,
                        std::uint64_t z) {
    return x + l.nx * (y + l.ny * z);
}

// Returns false so that a caller can set the reason and fail in one statement; a null reason is
// allowed.
bool gridFail(std::string* reason, const std::string& text) {
    if (reason != nullptr) {
        *reason = text;
    }
    return false;
}

}  // namespace

// The old levels go first, so both the zero-count return and the overflow exception leave a grid
// without levels. The transform is not touched here.
void TiledModelBlockGrid::init(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz) {
    levels_.clear();
    if (nx == 0 || ny == 0 || nz == 0) {
        return;
    }
    constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
    // Divides instead of multiplying, since the product itself could wrap. The zero counts were
    // turned away above, so neither division is by zero.
    if (kAll / nx / ny < nz) {
        throw std::runtime_error("Grid size overflow");
    }
    for (;;) {
        Level level;
        level.nx = nx;
        level.ny = ny;
        level.nz = nz;
        level.cells.assign(static_cast<std::size_t>(nx * ny * nz), emptyBox());
        levels_.push_back(std::move(level));
        if (nx == 1 && ny == 1 && nz == 1) {
            return;
        }
        // Rounding up gives the last cell of an odd axis a parent and keeps an axis of 1 at 1, so
        // the loop ends at a single cell. A 5 x 2 x 1 grid gets levels 5 x 2 x 1, 3 x 1 x 1, 2 x 1
        // x 1 and 1 x 1 x 1.
        nx = nx / 2 + nx % 2;
        ny = ny / 2 + ny % 2;
        nz = nz / 2 + nz % 2;
    }
}

void TiledModelBlockGrid::setBlockBox(std::uint64_t x, std::uint64_t y, std::uint64_t z,
                                      const Box3& box) {
    if (levels_.empty()) {
        return;
    }
    Level& l = levels_.front();
    if (x < l.nx && y < l.ny && z < l.nz) {
        // Only level 0 changes; the boxes above stay as they were until update runs.
        l.cells[static_cast<std::size_t>(cellIndex(l, x, y, z))] = box;
    }
}

void TiledModelBlockGrid::update(const CoordinateTransform& transform) {
    if (levels_.empty()) {
        return;
    }
    // Runs from fine to coarse, because each level is merged from the finished one below it.
    for (std::size_t L = 1; L < levels_.size(); ++L) {
        Level& parent = levels_[L];
        // Merging can only grow a box, so the old contents must go first; otherwise a block that
        // shrank or became empty would still count in its parents.
        std::fill(parent.cells.begin(), parent.cells.end(), emptyBox());
        const Level& child = levels_[L - 1];
        for (std::uint64_t z = 0; z < child.nz; ++z) {
            for (std::uint64_t y = 0; y < child.ny; ++y) {
                for (std::uint64_t x = 0; x < child.nx; ++x) {
                    const Box3& b =
                        child.cells[static_cast<std::size_t>(cellIndex(child, x, y, z))];
                    if (!isEmptyBox(b)) {
                        // Halving the coordinates stays in range because the counts were rounded
                        // up: x = 4 of 5 cells goes to parent 2 of 3.
                        mergeBox(parent.cells[static_cast<std::size_t>(
                                     cellIndex(parent, x / 2, y / 2, z / 2))],
                                 b);
                    }
                }
            }
        }
    }
    transform_ = transform;
}

// Both queries convert through here, so they test the cameras against the same region for the same
// box.
Region TiledModelBlockGrid::blockRegion(const Box3& box) const {
    return TiledModelBuilder::blockBox(box, transform_);
}

// Merges the range into one box and tests each camera once against it. A camera may therefore be
// returned that sees only a gap between the blocks.
KeySet TiledModelBlockGrid::camerasForBlocks(const std::shared_ptr<Frame>& frame,
                                             const KeySet& keys, const Range& range) const {
    KeySet out;
    if (levels_.empty() || !frame) {
        return out;
    }
    const Level& l = levels_.front();
    Box3 all = emptyBox();
    for (auto z = static_cast<std::uint64_t>(range.z0); z < static_cast<std::uint64_t>(range.z1);
         ++z) {
        for (auto y = static_cast<std::uint64_t>(range.y0);
             y < static_cast<std::uint64_t>(range.y1); ++y) {
            for (auto x = static_cast<std::uint64_t>(range.x0);
                 x < static_cast<std::uint64_t>(range.x1); ++x) {
                // Without this test a coordinate past its axis would address another cell: x = nx
                // is element 0 of the next row.
                if (x >= l.nx || y >= l.ny || z >= l.nz) {
                    continue;
                }
                const Box3& b = l.cells[static_cast<std::size_t>(cellIndex(l, x, y, z))];
                if (!isEmptyBox(b)) {
                    mergeBox(all, b);
                }
            }
        }
    }
    if (isEmptyBox(all)) {
        return out;
    }
    const Region region = blockRegion(all);
    for (const auto& camera : frame->camerasByKeys(keys)) {
        const auto base = camera ? camera->base() : nullptr;
        // The order matters: a camera without a base, disabled or without a transform is dropped
        // before seesBox is called on it.
        if (base && base->enabled() && base->hasTransform() && base->seesBox(region, 0)) {
            out.insert(camera->key);
        }
    }
    return out;
}

// Unlike camerasForBlocks, this does not look at enabled() or hasTransform(); the caller's list
// decides which cameras count. With no usable camera the descent finds nothing and the result is
// just the non-empty cells of the range.
std::set<TiledModelBlockGrid::Index> TiledModelBlockGrid::blocksForCameras(
    const std::vector<std::shared_ptr<Camera>>& cameras, const Range& range) const {
    std::set<Index> working;
    if (levels_.empty()) {
        return working;
    }
    std::vector<std::shared_ptr<CameraBase>> bases;
    for (const auto& camera : cameras) {
        if (camera && camera->base()) {
            bases.push_back(camera->base());
        }
    }
    working.insert({0, 0, 0});
    // At the start of a pass `working` holds the seen cells of the level above, at its end those
    // of level L, so after L = 0 it holds block indices. The test decrements after comparing,
    // which lets the unsigned counter reach 0 without wrapping.
    for (std::size_t L = levels_.size(); L-- > 0;) {
        const Level& l = levels_[L];
        std::set<Index> next;
        for (const Index& at : working) {
            for (std::uint64_t dz = 0; dz < 2; ++dz) {
                for (std::uint64_t dy = 0; dy < 2; ++dy) {
                    for (std::uint64_t dx = 0; dx < 2; ++dx) {
                        // The top level's only child of (0, 0, 0) is itself.
                        const bool top = L + 1 == levels_.size();
                        const Index c = top ? Index{dx, dy, dz}
                                            : Index{2 * at[0] + dx, 2 * at[1] + dy, 2 * at[2] + dz};
                        // A parent at the end of an odd axis has only one child there: with 5
                        // cells, parent 2 would have children 4 and 5, and 5 does not exist.
                        if (c[0] >= l.nx || c[1] >= l.ny || c[2] >= l.nz) {
                            continue;
                        }
                        const Box3& b =
                            l.cells[static_cast<std::size_t>(cellIndex(l, c[0], c[1], c[2]))];
                        if (isEmptyBox(b)) {
                            continue;
                        }
                        const Region region = blockRegion(b);
                        for (const auto& base : bases) {
                            // A cell that no camera sees is dropped with everything below it. That
                            // is valid because update made its box enclose all its descendants'
                            // boxes. One camera is enough to keep it, hence the break.
                            if (base->seesBox(region, 0)) {
                                next.insert(c);
                                break;
                            }
                        }
                    }
                }
            }
        }
        working.swap(next);
        // Ends only the descent; the range below is still added.
        if (working.empty()) {
            break;
        }
    }
    const Level& l = levels_.front();
    for (auto z = static_cast<std::uint64_t>(range.z0); z < static_cast<std::uint64_t>(range.z1);
         ++z) {
        for (auto y = static_cast<std::uint64_t>(range.y0);
             y < static_cast<std::uint64_t>(range.y1); ++y) {
            for (auto x = static_cast<std::uint64_t>(range.x0);
                 x < static_cast<std::uint64_t>(range.x1); ++x) {
                if (x < l.nx && y < l.ny && z < l.nz &&
                    !isEmptyBox(l.cells[static_cast<std::size_t>(cellIndex(l, x, y, z))])) {
                    // Added whether or not a camera sees the block; the set absorbs cells the
                    // descent already found.
                    working.insert({x, y, z});
                }
            }
        }
    }
    return working;
}

// Builds the whole file in memory and hands it over in one call. Without levels it still writes
// the zero counts and the transform, 160 bytes in all; with two stored boxes the size is 160 + 2 *
// (8 + 48) = 272.
bool TiledModelBlockGrid::write(const std::string& path) const {
    std::string bytes;
    const auto put64 = [&](std::uint64_t v) {
        std::uint8_t b[8];
        internal::putLe(b, v);
        bytes.append(reinterpret_cast<const char*>(b), 8);
    };
    const auto putDouble = [&](double v) {
        std::uint8_t b[8];
        internal::putLe(b, v);
        bytes.append(reinterpret_cast<const char*>(b), 8);
    };
    std::vector<std::uint64_t> indices;
    if (!levels_.empty()) {
        const Level& l = levels_.front();
        for (std::size_t i = 0; i < l.cells.size(); ++i) {
            if (!isEmptyBox(l.cells[i])) {
                indices.push_back(i);
            }
        }
        put64(l.nx);
        put64(l.ny);
        put64(l.nz);
    } else {
        put64(0);
        put64(0);
        put64(0);
    }
    put64(indices.size());
    for (double m : transform_.matrix().m) {
        putDouble(m);
    }
    // All indices come before all boxes, both in the same order, because read pairs the k-th index
    // with the k-th group of six doubles.
    for (std::uint64_t i : indices) {
        put64(i);
    }
    for (std::uint64_t i : indices) {
        for (double v : levels_.front().cells[static_cast<std::size_t>(i)]) {
            putDouble(v);
        }
    }
    return replaceFileWithBytes(path, bytes, nullptr, OutputUse::ProjectData);
}

bool TiledModelBlockGrid::read(const std::string& path, std::string* reason) {
    utf8::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        return gridFail(reason, "the grid file cannot be opened");
    }
    std::uint64_t fileBytes = 0;
    if (!internal::streamBytes(in, fileBytes)) {
        return gridFail(reason, "the grid file cannot be read");
    }
    std::uint8_t head[kBlockGridHeaderBytes];
    if (!internal::readBytes(in, head, sizeof head)) {
        return gridFail(reason, "the grid file is cut short");
    }
    const auto nx = internal::getLe<std::uint64_t>(head);
    const auto ny = internal::getLe<std::uint64_t>(head + 8);
    const auto nz = internal::getLe<std::uint64_t>(head + 16);
    const auto count = internal::getLe<std::uint64_t>(head + 24);
    // Each stored box takes 56 bytes: the count must fit in what follows the header.
    if (count > (fileBytes - kBlockGridHeaderBytes) / 56) {
        return gridFail(reason, "the grid file states more boxes than it holds");
    }
    const bool none = nx == 0 || ny == 0 || nz == 0;
    // Checked before init allocates anything; `none` guards the divisions against zero. 4096 x
    // 4096 x 1 is exactly 2^24 and passes, while 4096 x 4096 x 2 fails because 2^24 / 4096 / 4096
    // = 1 is less than 2.
    if (!none && (kMaxGridFileCells / nx / ny < nz || nx * ny * nz > kMaxGridFileCells)) {
        return gridFail(reason, "the grid file states more cells than a level holds");
    }
    Matrix4x4 m;
    for (int i = 0; i < 16; ++i) {
        m.m[i] = internal::getLe<double>(head + 32 + 8 * i);
    }
    std::vector<std::uint64_t> indices;
    std::vector<double> boxes;
    if (!internal::readArray(in, count, indices) || !internal::readArray(in, count * 6, boxes)) {
        return gridFail(reason, "the grid file is cut short");
    }
    // Everything is built in a local grid and moved into this one at the end, so a failure on the
    // way leaves the present grid as it was.
    TiledModelBlockGrid grid;
    grid.init(nx, ny, nz);
    if (!grid.levels_.empty()) {
        Level& l = grid.levels_.front();
        for (std::size_t k = 0; k < indices.size(); ++k) {
            if (indices[k] >= l.cells.size()) {
                return gridFail(reason, "the grid file places a box outside its grid");
            }
            Box3& b = l.cells[static_cast<std::size_t>(indices[k])];
            // The index order is not checked; if an index occurs twice, the later box wins.
            std::copy_n(boxes.begin() + static_cast<std::ptrdiff_t>(6 * k), 6, b.begin());
        }
    }
    grid.update(CoordinateTransform(m));
    // update returns early without levels and would leave the default transform, so it is set here
    // too; an empty grid then keeps the file's transform.
    grid.transform_ = CoordinateTransform(m);
    *this = std::move(grid);
    return true;
}

}  // namespace orb
