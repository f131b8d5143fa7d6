/*
 * Selects points of a dense cloud by colour or by camera masks and turns the result into the
 * compact tree code of a DenseCloudSelection. selectDensePoints runs three stages:
 * sizeDensePointFlags makes one zero byte per point, arranged by tile, node and point; a flagging
 * pass sets bytes to 1 and never clears them; denseSelectionFromFlags then encodes the set bytes.
 * Each stage opens its own readers through openTiles, so the flags alone carry state between them,
 * and they fit only while the tiles and the nodes' point counts stay the same.
 */
#include "dense/storage/dense_point_selection.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "camera/calibration.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_cloud_selection.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/dense_tree.h"
#include "document/components/masks.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "foundation/matrix.h"
#include "foundation/parallel_for.h"

namespace orb {

namespace {

using Vec3d = vector3<double>;

// Nodes handed to the workers between two progress reports of the calling thread.
constexpr std::size_t kSelectionBatch = 64;
// Virtual levels below a leaf: one per bit of the 8-bit position coordinates.
constexpr int kVirtualLevels = 8;

// The cursors of a tile's nodes in the walk order: depth first, parent before children, children
// in slot order. Each node once: a node table that leads to a node twice is refused.
std::vector<DenseTree::NodeCursor> walkOrder(const DenseTree::Index& index) {
    std::vector<DenseTree::NodeCursor> order;
    if (index.nodes.empty()) {
        return order;
    }
    // Marks visited nodes. Without it a table in which a child refers back to an ancestor would
    // keep the loop running forever.
    std::vector<std::uint8_t> seen(index.nodes.size(), 0);
    std::vector<DenseTree::NodeCursor> stack;
    DenseTree::NodeCursor root;
    root.node = 0;
    for (int a = 0; a < 3; ++a) {
        root.minimum[a] = index.rootOrigin[a];
        root.maximum[a] = index.rootOrigin[a] + index.rootSize[a];
    }
    stack.push_back(root);
    while (!stack.empty()) {
        const DenseTree::NodeCursor cursor = stack.back();
        stack.pop_back();
        const auto n = static_cast<std::size_t>(cursor.node);
        if (n >= index.nodes.size() || seen[n] != 0) {
            throw std::runtime_error("Can't read dense cloud: invalid node");
        }
        seen[n] = 1;
        order.push_back(cursor);
        // Pushed from slot 7 down because the stack returns the last one first: with children in
        // slots 2 and 5, slot 5 is pushed, then slot 2, and slot 2 is visited first.
        for (int s = 7; s >= 0; --s) {
            if (index.nodes[n].child[s] >= 0) {
                stack.push_back(DenseTree::childCursor(index, cursor, s));
            }
        }
    }
    return order;
}

// One open reader per tile that holds points, with its walk.
struct TilePass {
    // Index into the cloud's tiles and into DensePointFlags. It is stored because skipped tiles
    // make a pass's place in the list differ from its tile number.
    std::size_t tile = 0;
    std::shared_ptr<DenseReader> reader;
    std::vector<DenseTree::NodeCursor> order;
};

std::vector<TilePass> openTiles(const std::shared_ptr<DenseCloud>& cloud) {
    if (!cloud) {
        throw null_dense_cloud();
    }
    std::vector<TilePass> passes;
    const auto& tiles = cloud->tiles();
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        // A tile with no points in any form (a part that came out empty) has nothing to select.
        if (!tiles[t] || (t > 0 && !tiles[t]->holdsPoints())) {
            continue;
        }
        TilePass pass;
        pass.tile = t;
        pass.reader = std::make_shared<DenseReader>();
        pass.reader->openTile(tiles[t]);
        pass.order = walkOrder(pass.reader->index());
        passes.push_back(std::move(pass));
    }
    return passes;
}

std::size_t nodeTotal(const std::vector<TilePass>& passes) {
    std::size_t total = 0;
    for (const TilePass& p : passes) {
        total += p.order.size();
    }
    return total;
}

void checkShape(const std::shared_ptr<DenseCloud>& cloud, const DensePointFlags& flags) {
    if (flags.size() != cloud->tiles().size()) {
        throw std::invalid_argument("Point flags do not fit the cloud");
    }
}

// Runs `body(node data, node flags)` over every node of every tile on the worker pool, batch by
// batch, reporting progress in [from, to] and testing for cancelling on the calling thread
// between batches. The first error of a worker ends the pass on the calling thread.
template <class Body>
void processNodes(const std::vector<TilePass>& passes, DensePointFlags& flags,
                  const ProgressCallback& progress, double from, double to, Body&& body) {
    const std::size_t total = nodeTotal(passes);
    std::size_t done = 0;
    const int threads = internal::loopThreads();
    // One buffer per worker slot, reused from node to node, so that two workers do not decode into
    // the same one. At least one exists even if loopThreads returns less than 1.
    std::vector<DenseTree::NodeData> scratch(static_cast<std::size_t>(std::max(1, threads)));
    for (const TilePass& pass : passes) {
        // No lock guards the flags: walkOrder lists a node once, so within a batch each call
        // writes to a different node's vector.
        DenseNodeFlags& tileFlags = flags[pass.tile];
        for (std::size_t begin = 0; begin < pass.order.size(); begin += kSelectionBatch) {
            // Progress counts finished nodes. With the range 50 to 100 and 64 of 256 nodes done,
            // it reports 50 + 50 * 64 / 256 = 62.5.
            progress.setProgress(from + (to - from) * static_cast<double>(done) /
                                            static_cast<double>(std::max<std::size_t>(total, 1)));
            progress.checkAborted();
            const std::size_t end = std::min(pass.order.size(), begin + kSelectionBatch);
            internal::parallelForSlots(end - begin, 1, threads, [&](std::size_t k, int slot) {
                const DenseTree::NodeCursor& cursor = pass.order[begin + k];
                DenseTree::NodeData& data = scratch[static_cast<std::size_t>(slot)];
                // The workers share the pass's reader, so readNode has to allow concurrent calls
                // on one reader.
                pass.reader->readNode(cursor, data);
                const auto n = static_cast<std::size_t>(cursor.node);
                if (n >= tileFlags.size()) {
                    return;
                }
                std::vector<std::uint8_t>& nodeFlags = tileFlags[n];
                // Flags sized for other points (a cloud changed since) are left alone.
                if (data.count == 0 || data.count != nodeFlags.size()) {
                    return;
                }
                body(data, nodeFlags);
            });
            done += end - begin;
        }
    }
    progress.setProgress(to);
}

// The projection of the current camera for the masks method.
struct MaskCamera {
    typed_image<unsigned char> mask;
    Calibration calibration;
    double angularResolution = 0;
    Matrix4x4 cloudToCamera;  // cloud coordinates (scale removed) into camera space
    double softness = 0;
};

// The cloud-to-camera transform: the cloud's transform with its columns' scale removed and its
// translation divided by its homogeneous entry, then the inverse camera transform. False when
// the camera transform cannot be inverted.
bool cloudToCamera(const Matrix4x4& cloud, const Matrix4x4& camera, Matrix4x4& out) {
    Matrix4x4 n = Matrix4x4::identity();
    for (int c = 0; c < 3; ++c) {
        // Each column's length is the scale along that axis: (0, 2, 0) has length 2 and becomes
        // (0, 1, 0). A zero column is copied as it is, to avoid a division by zero.
        const double length = std::sqrt(cloud(0, c) * cloud(0, c) + cloud(1, c) * cloud(1, c) +
                                        cloud(2, c) * cloud(2, c));
        for (int r = 0; r < 3; ++r) {
            n(r, c) = length != 0 ? cloud(r, c) / length : cloud(r, c);
        }
    }
    for (int r = 0; r < 3; ++r) {
        n(r, 3) = cloud(r, 3) / cloud(3, 3);
    }
    const Matrix4x4 inverted = inverse(camera);
    // An all-zero matrix is taken as the sign that the inversion failed; multiplying by it would
    // leave w at 0 for each point in maskedOut.
    bool any = false;
    for (double v : inverted.m) {
        any = any || v != 0;
    }
    if (!any) {
        return false;
    }
    out = inverted * n;
    return true;
}

// The mask pixel under a projected position, or -1 when it lies outside the image.
int maskPixel(const typed_image<unsigned char>& mask, const vector2<double>& pixel) {
    const double w = static_cast<double>(mask.width);
    const double h = static_cast<double>(mask.height);
    // Written as a negated range test because comparisons with NaN are false. It has to come
    // before the conversion to an unsigned index, which is undefined for NaN and for values out of
    // range.
    if (!(pixel.x >= 0 && pixel.x <= w && pixel.y >= 0 && pixel.y <= h)) {
        return -1;  // also NaN
    }
    const double u = std::trunc(pixel.x);
    const double v = std::trunc(pixel.y);
    // The test above admits the far edge itself. With a width of 100, x = 99.9 gives column 99,
    // while x = 100 truncates to 100 and is refused here.
    if (!(u < w) || !(v < h)) {
        return -1;
    }
    return mask.at(static_cast<std::size_t>(u), static_cast<std::size_t>(v), 0);
}

// Tests a point twice: at its own position and at one moved against its normal by a distance that
// grows with softness. Only if both fall on mask value 0 is the point masked out, so a point whose
// shifted position crosses the mask's edge is left unselected.
bool maskedOut(const MaskCamera& cam, const DenseTree::NodeCursor& cube,
               const DenseTree::Point& point) {
    const Vec3d p = DenseTree::pointPosition(cube, point);
    const double unit = static_cast<double>(1.0f / 127.0f);
    const Vec3d normal(point.normal[0] * unit, point.normal[1] * unit, point.normal[2] * unit);
    const Matrix4x4& m = cam.cloudToCamera;
    const double w = m(3, 0) * p.x + m(3, 1) * p.y + m(3, 2) * p.z + m(3, 3);
    const Vec3d pc((m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3)) / w,
                   (m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3)) / w,
                   (m(2, 0) * p.x + m(2, 1) * p.y + m(2, 2) * p.z + m(2, 3)) / w);
    const Vec3d nc(m(0, 0) * normal.x + m(0, 1) * normal.y + m(0, 2) * normal.z,
                   m(1, 0) * normal.x + m(1, 1) * normal.y + m(1, 2) * normal.z,
                   m(2, 0) * normal.x + m(2, 1) * normal.y + m(2, 2) * normal.z);
    const bool frameType = cam.calibration.type == Calibration::frame;
    // For the frame type the depth along the axis sets the size of a pixel at the point; for the
    // others it is the straight distance, which stays positive when z does not.
    const double distance = frameType ? pc.z : std::sqrt(pc.x * pc.x + pc.y * pc.y + pc.z * pc.z);
    const double s = cam.angularResolution * distance * cam.softness;
    const Vec3d ps(pc.x - s * nc.x, pc.y - s * nc.y, pc.z - s * nc.z);
    if (frameType) {
        // A point behind the camera could otherwise project into the image as if it stood in
        // front. Both positions must pass, since the shift can cross the camera plane.
        if (!(pc.z > 0 && ps.z > 0)) {
            return false;
        }
        // Points at the origin's own precision limit are not trusted in front of the camera.
        const double tiny = std::ldexp(p.x * p.x + p.y * p.y + p.z * p.z, -46);
        // Squares are compared, so the factor 2^-46 means 2^-23 in length: for a point 2^23 units
        // from the cloud's origin, positions closer than 1 unit to the camera are refused.
        if (tiny > pc.x * pc.x + pc.y * pc.y + pc.z * pc.z ||
            tiny > ps.x * ps.x + ps.y * ps.y + ps.z * ps.z) {
            return false;
        }
    }
    const vector2<double> origin(0, 0);
    const int a = maskPixel(cam.mask, cam.calibration.projectBounded(pc, origin));
    const int b = maskPixel(cam.mask, cam.calibration.projectBounded(ps, origin));
    // maskPixel's -1 for a position outside the image is not 0, so such a point stays unselected.
    return a == 0 && b == 0;
}

// --- The selection code of a leaf ---

std::uint32_t mortonCode(const DenseTree::Point& p) {
    // Interleaves the three coordinates bit by bit, x lowest, into 24 bits: position (3, 0, 0)
    // gives 1 + 8 = 9 and (0, 2, 0) gives 16. Shifting the code right by 3 * l gives the number of
    // the cube at virtual level l, so the points of one cube are neighbours in sorted order.
    std::uint32_t code = 0;
    for (int k = 0; k < 8; ++k) {
        code |= static_cast<std::uint32_t>((p.position[0] >> k) & 1) << (3 * k);
        code |= static_cast<std::uint32_t>((p.position[1] >> k) & 1) << (3 * k + 1);
        code |= static_cast<std::uint32_t>((p.position[2] >> k) & 1) << (3 * k + 2);
    }
    return code;
}

// Keeps the bits that name a cube at the given level: level 0 keeps all, level 1 clears the low
// three, level 2 the low six. Level 8 stands for the whole leaf and keeps none.
std::uint32_t levelMask(int level) {
    return level >= kVirtualLevels ? 0u : ~std::uint32_t{0} << (3 * level);
}

// The virtual code of a leaf whose valid points are partly flagged.
void appendPartialLeaf(const DenseTree::NodeData& data, const std::vector<std::uint8_t>& flags,
                       std::vector<std::uint8_t>& code) {
    // The valid points are sorted by code, each flagged one is given the largest virtual cube that
    // its unflagged neighbours allow, and the path to that cube is written as one child-mask byte
    // per level, closed by a 0 byte.
    struct Entry {
        std::uint32_t code;
        std::uint32_t index;
        bool flagged;
    };
    std::vector<Entry> list;
    for (std::uint64_t i = 0; i < data.count; ++i) {
        // Removed points are left out entirely: they are not encoded, and a removed unflagged
        // point does not keep a cube from being taken whole.
        if (!data.points[i].isRemoved()) {
            list.push_back(
                {mortonCode(data.points[i]), static_cast<std::uint32_t>(i), flags[i] != 0});
        }
    }
    const auto byCode = [](const Entry& a, const Entry& b) {
        return a.code != b.code ? a.code < b.code : a.index < b.index;
    };
    if (!std::is_sorted(list.begin(), list.end(), byCode)) {
        std::sort(list.begin(), list.end(), byCode);
    }
    const std::size_t n = list.size();
    // The nearest unflagged entry before each entry, and after each run of flagged entries.
    std::vector<long> before(n, -1);
    // Nearest neighbours are enough: a cube is an unbroken range of sorted codes, so if it holds
    // an unflagged point on one side, it also holds the nearest one on that side.
    std::vector<long> after(n, -1);
    long last = -1;
    for (std::size_t j = 0; j < n; ++j) {
        before[j] = last;
        if (!list[j].flagged) {
            last = static_cast<long>(j);
        }
    }
    last = -1;
    for (std::size_t j = n; j-- > 0;) {
        after[j] = last;
        if (!list[j].flagged) {
            last = static_cast<long>(j);
        }
    }
    int maskPosition[kVirtualLevels] = {};  // offsets from `base` of each level's mask byte
    int previousChild[kVirtualLevels] = {};
    const std::size_t base = code.size();
    bool first = true;
    std::uint32_t lastPrefix = 0;
    std::uint32_t lastMask = 0;
    for (std::size_t j = 0; j < n; ++j) {
        if (!list[j].flagged) {
            continue;
        }
        const std::uint32_t e = list[j].code;
        int level = kVirtualLevels - 1;
        // Looks for the smallest enclosing cube, one level up, that contains an unflagged point;
        // the cube below it is the one to write. With flagged code 9 and nearest unflagged code
        // 16, shifting by 3 gives 1 and 2, by 6 gives 0 and 0, so the level is 1 and the cube
        // covers codes 8 to 15. If no such cube turns up, level 7 stands: one of the leaf's eight
        // top cubes.
        for (int l = 0; l < kVirtualLevels - 1; ++l) {
            const int shift = 3 * (l + 1);
            const bool nearBefore =
                before[j] >= 0 &&
                (list[static_cast<std::size_t>(before[j])].code >> shift) == (e >> shift);
            const bool nearAfter =
                after[j] >= 0 &&
                (list[static_cast<std::size_t>(after[j])].code >> shift) == (e >> shift);
            if (nearBefore || nearAfter) {
                level = l;
                break;
            }
        }
        const std::uint32_t mask = levelMask(level);
        const std::uint32_t prefix = e & mask;
        // Only bits that both cubes define are compared. Flagged points of one cube arrive in
        // sequence, so comparing with the last written cube is enough to write it once.
        if (!first && (((prefix ^ lastPrefix) & mask & lastMask) == 0)) {
            continue;  // the same cube, or one inside or around the last written
        }
        int lv = kVirtualLevels - 1;
        if (!first) {
            while (lv >= level && static_cast<int>((prefix >> (3 * lv)) & 7) == previousChild[lv]) {
                --lv;
            }
            if (lv < level) {
                continue;  // the same path throughout: nested, which the test above passes over
            }
            const int child = static_cast<int>((prefix >> (3 * lv)) & 7);
            // The paths part here, so the existing mask byte gets another bit. Codes rise, so the
            // new child has a higher slot and its bytes belong at the end. If codes 9 and 24 are
            // flagged and 16 is not, the first cube writes 1, 1, 1, 1, 1, 1, 2, 0; the second
            // turns the 2 into 10 and adds a single 0.
            code[base + static_cast<std::size_t>(maskPosition[lv])] |=
                static_cast<std::uint8_t>(1u << child);
            previousChild[lv] = child;
            --lv;
        }
        for (; lv >= level; --lv) {
            const int child = static_cast<int>((prefix >> (3 * lv)) & 7);
            maskPosition[lv] = static_cast<int>(code.size() - base);
            code.push_back(static_cast<std::uint8_t>(1u << child));
            previousChild[lv] = child;
        }
        // A 0 byte in place of a child mask means that the whole cube is selected.
        code.push_back(0);
        first = false;
        lastPrefix = prefix;
        lastMask = mask;
    }
}

// The code of a leaf node; true when it appended anything.
bool appendLeaf(DenseReader& reader, std::int32_t node, const DenseNodeFlags& flags,
                std::vector<std::uint8_t>& code) {
    DenseTree::NodeData data;
    reader.readNode(reader.nodeCube(node), data);
    const auto n = static_cast<std::size_t>(node);
    if (n >= flags.size() || data.count == 0 || flags[n].size() != data.count) {
        return false;
    }
    const std::vector<std::uint8_t>& f = flags[n];
    std::uint64_t valid = 0;
    std::uint64_t flagged = 0;
    for (std::uint64_t i = 0; i < data.count; ++i) {
        if (!data.points[i].isRemoved()) {
            ++valid;
            flagged += f[i] != 0 ? 1 : 0;
        }
    }
    // Has to come before the test for a whole leaf: with every point removed, both counts are 0
    // and the leaf would pass as fully selected.
    if (flagged == 0) {
        return false;
    }
    if (flagged == valid) {
        code.push_back(0);
        return true;
    }
    appendPartialLeaf(data, f, code);
    return true;
}

bool hasChildren(const DenseTree::Node& node) {
    for (std::int32_t c : node.child) {
        if (c >= 0) {
            return true;
        }
    }
    return false;
}

// What the sizing pass of a whole selection reports: cancelling only, the method reports the
// progress.
class CancelChecks : public ProgressCallback {
  public:
    explicit CancelChecks(const ProgressCallback& parent) : parent_(parent) {}
    void checkAborted() const override { parent_.checkAborted(); }

  private:
    const ProgressCallback& parent_;
};

}  // namespace

// Integer conversion to hue 0 to 239 and saturation and lightness 0 to 240, rounded by adding
// about half the divisor. Pure red has sum 255 and d 255: lightness is 30727 / 255 = 120,
// saturation 61327 / 255 = 240, and hue comes to 240, which wraps to 0.
HlsColour rgbToHls(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    const int r = red;
    const int g = green;
    const int b = blue;
    const int mx = std::max({r, g, b});
    const int mn = std::min({r, g, b});
    int sum = mx + mn;
    HlsColour out;
    out.lightness = static_cast<std::uint8_t>((sum * 120 + 127) / 255);
    // Grey has no hue and d would be 0, so it leaves here with the fixed hue 120; the later
    // divisions can rely on d and sum being above 0.
    if (mx == mn) {
        out.hue = 120;
        out.saturation = 0;
        return out;
    }
    const int d = mx - mn;
    if (sum > 255) {
        sum = 510 - sum;
    }
    out.saturation = static_cast<std::uint8_t>((d * 240 + sum / 2) / sum);
    int h = 0;
    if (r == mx) {
        // Based on 240 and not on 0, so the dividend stays positive when blue exceeds green and
        // the division rounds the same way.
        h = (240 * d + 40 * (g - b) + d / 2) / d;
    } else if (g == mx) {
        h = (80 * d + 40 * (b - r) + d / 2) / d;
    } else {
        h = (160 * d + 40 * (r - g) + d / 2) / d;
    }
    out.hue = static_cast<std::uint8_t>(h <= 239 ? h : h - 240);
    return out;
}

bool DenseColourSelection::matches(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const {
    const int target[3] = {static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                           static_cast<int>((colour >> 16) & 0xFF)};
    const int point[3] = {red, green, blue};
    // Compared as squares in 64 bits: a tolerance of any size neither overflows nor wraps.
    const std::int64_t limit = static_cast<std::int64_t>(tolerance) * tolerance;
    // The largest difference over the chosen channels decides, not their sum: differences of 8, 10
    // and 3 match a tolerance of 10, since 100 <= 100. With no channel chosen it stays 0.
    std::int64_t worst = 0;
    const auto widen = [&worst](int a, int b) {
        const std::int64_t d = a - b;
        worst = std::max(worst, d * d);
    };
    for (int c = 0; c < 3; ++c) {
        if ((channels & (1 << c)) != 0) {
            widen(point[c], target[c]);
        }
    }
    if ((channels & (kChannelHue | kChannelSaturation | kChannelLightness)) != 0) {
        const HlsColour t =
            rgbToHls(static_cast<std::uint8_t>(target[0]), static_cast<std::uint8_t>(target[1]),
                     static_cast<std::uint8_t>(target[2]));
        const HlsColour p = rgbToHls(red, green, blue);
        if ((channels & kChannelHue) != 0) {
            widen(p.hue, t.hue);
        }
        if ((channels & kChannelSaturation) != 0) {
            widen(p.saturation, t.saturation);
        }
        if ((channels & kChannelLightness) != 0) {
            widen(p.lightness, t.lightness);
        }
    }
    // The sign is tested by itself because squaring hides it: -5 would otherwise act as 5.
    return tolerance >= 0 && worst <= limit;
}

DensePointFlags sizeDensePointFlags(const std::shared_ptr<DenseCloud>& cloud,
                                    const ProgressCallback& progress) {
    const std::vector<TilePass> passes = openTiles(cloud);
    DensePointFlags flags(cloud->tiles().size());
    const std::size_t total = nodeTotal(passes);
    std::size_t done = 0;
    DenseTree::NodeData data;
    for (const TilePass& pass : passes) {
        DenseNodeFlags& tileFlags = flags[pass.tile];
        // Sized by the node table, not by the walk; a node the walk does not reach keeps an empty
        // vector.
        tileFlags.resize(pass.reader->index().nodes.size());
        for (const DenseTree::NodeCursor& cursor : pass.order) {
            pass.reader->readNode(cursor, data);
            tileFlags[static_cast<std::size_t>(cursor.node)].assign(data.count, 0);
            if (++done % kSelectionBatch == 0) {
                progress.setProgress(100.0 * static_cast<double>(done) /
                                     static_cast<double>(total));
                progress.checkAborted();
            }
        }
    }
    progress.setProgress(100);
    return flags;
}

void flagDensePointsByColour(const std::shared_ptr<DenseCloud>& cloud,
                             const DenseColourSelection& selection, DensePointFlags& flags,
                             const ProgressCallback& progress) {
    const std::vector<TilePass> passes = openTiles(cloud);
    checkShape(cloud, flags);
    processNodes(passes, flags, progress, 0, 100,
                 [&](const DenseTree::NodeData& data, std::vector<std::uint8_t>& nodeFlags) {
                     // Removed points are flagged too when they match; appendLeaf leaves them out
                     // of the code.
                     for (std::uint64_t i = 0; i < data.count; ++i) {
                         const std::uint8_t* c = data.points[i].colour;
                         if (selection.matches(c[0], c[1], c[2])) {
                             nodeFlags[i] = 1;
                         }
                     }
                 });
}

void flagDensePointsByMasks(const std::shared_ptr<DenseCloud>& cloud, const Frame& frame,
                            const DenseMaskSelection& selection, DensePointFlags& flags,
                            const ProgressCallback& progress) {
    const std::vector<TilePass> passes = openTiles(cloud);
    checkShape(cloud, flags);
    KeySet keys;
    for (const std::uint32_t key : selection.cameras) {
        keys.insert(key);
    }
    const std::vector<std::shared_ptr<Camera>> cameras = frame.camerasByKeys(keys);
    const double n = static_cast<double>(cameras.size());
    // Cameras add up: a point is flagged if at least one camera masks it out. The nodes are read
    // again for each camera that is used.
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        const double from = 100.0 * static_cast<double>(i) / n;
        progress.setProgress(from);
        progress.checkAborted();
        const std::shared_ptr<Camera>& camera = cameras[i];
        if (!camera || !camera->base() || !camera->base()->hasTransform(0) || !camera->photo(0)) {
            continue;
        }
        const std::shared_ptr<Mask> mask = camera->mask(0);
        if (!mask) {
            continue;
        }
        MaskCamera cam;
        cam.mask = mask->image();
        if (cam.mask.data == nullptr || cam.mask.width == 0 || cam.mask.height == 0) {
            continue;
        }
        cam.calibration = camera->base()->calibration(0);
        cam.angularResolution = cam.calibration.angularResolution();
        cam.softness = selection.softness;
        if (!cloudToCamera(cloud->transform(), camera->base()->transform(0), cam.cloudToCamera)) {
            continue;
        }
        const double to = 100.0 * static_cast<double>(i + 1) / n;
        processNodes(passes, flags, progress, from, to,
                     [&](const DenseTree::NodeData& data, std::vector<std::uint8_t>& nodeFlags) {
                         for (std::uint64_t k = 0; k < data.count; ++k) {
                             if (maskedOut(cam, data.cursor, data.points[k])) {
                                 nodeFlags[k] = 1;
                             }
                         }
                     });
    }
    progress.setProgress(100);
}

// Writes a node's code: a mask byte with one bit per selected child, then the codes of those
// children in slot order. A node whose existing children are all whole shrinks to a single 0. When
// nothing below is selected, the result is false and code keeps its former length.
bool appendDenseSelectionCode(DenseReader& reader, std::int32_t node, const DenseNodeFlags& flags,
                              std::vector<std::uint8_t>& code) {
    const DenseTree::Index& index = reader.index();
    if (node < 0 || static_cast<std::size_t>(node) >= index.nodes.size()) {
        throw std::runtime_error("Can't read dense cloud: invalid node");
    }
    if (!hasChildren(index.nodes[static_cast<std::size_t>(node)])) {
        return appendLeaf(reader, node, flags, code);
    }
    // An explicit stack over the nodes with children: the node table comes from a file.
    struct Step {
        std::int32_t node;
        std::size_t position;  // of the node's mask byte
        int nextSlot;
        bool allWhole;  // every existing child so far wrote the single byte 0
    };
    std::vector<std::uint8_t> seen(index.nodes.size(), 0);
    std::vector<Step> stack;
    seen[static_cast<std::size_t>(node)] = 1;
    stack.push_back({node, code.size(), 0, true});
    code.push_back(0);
    bool result = false;
    while (!stack.empty()) {
        // Growing the stack can invalidate this reference, so it is not used after a child has
        // been pushed.
        Step& top = stack.back();
        const DenseTree::Node& entry = index.nodes[static_cast<std::size_t>(top.node)];
        while (top.nextSlot < 8 && entry.child[top.nextSlot] < 0) {
            ++top.nextSlot;
        }
        if (top.nextSlot < 8) {
            // Advanced before going down, so the parent's nextSlot - 1 names this child when its
            // code is finished.
            const int slot = top.nextSlot++;
            const std::int32_t child = entry.child[slot];
            if (static_cast<std::size_t>(child) >= index.nodes.size() ||
                seen[static_cast<std::size_t>(child)] != 0 ||
                stack.size() >= static_cast<std::size_t>(DenseTree::kMaxDenseLevels)) {
                throw std::runtime_error("Can't read dense cloud: invalid node");
            }
            seen[static_cast<std::size_t>(child)] = 1;
            if (hasChildren(index.nodes[static_cast<std::size_t>(child)])) {
                stack.push_back({child, code.size(), 0, true});
                code.push_back(0);
                continue;
            }
            const std::size_t start = code.size();
            const bool any = appendLeaf(reader, child, flags, code);
            if (any) {
                code[top.position] |= static_cast<std::uint8_t>(1u << slot);
            }
            // One byte can only be the 0 of a whole leaf, because a partial leaf writes at least a
            // mask and a closing 0.
            top.allWhole = top.allWhole && any && code.size() == start + 1;
            continue;
        }
        // Every child done: drop, collapse or keep the node's code.
        const Step done = top;
        stack.pop_back();
        bool any = code[done.position] != 0;
        if (!any) {
            code.resize(done.position);
        } else if (done.allWhole) {
            // With just two children, in slots 0 and 1 and both whole, the bytes are 3, 0, 0; they
            // shrink to a single 0.
            code.resize(done.position + 1);
            code[done.position] = 0;
        }
        if (stack.empty()) {
            result = any;
            break;
        }
        Step& parent = stack.back();
        const int slot = parent.nextSlot - 1;
        if (any) {
            code[parent.position] |= static_cast<std::uint8_t>(1u << slot);
        }
        // After the shrinking above, a length of one byte again means whole, so wholeness can pass
        // up through several levels.
        parent.allWhole = parent.allWhole && any && code.size() == done.position + 1;
    }
    return result;
}

std::shared_ptr<DenseCloudSelection> denseSelectionFromFlags(
    const std::shared_ptr<DenseCloud>& cloud, const DensePointFlags& flags) {
    const std::vector<TilePass> passes = openTiles(cloud);
    checkShape(cloud, flags);
    auto selection = std::make_shared<DenseCloudSelection>();
    bool any = false;
    for (const TilePass& pass : passes) {
        if (pass.order.empty()) {
            continue;
        }
        std::vector<std::uint8_t> code;
        if (!appendDenseSelectionCode(*pass.reader, 0, flags[pass.tile], code)) {
            continue;
        }
        any = true;
        if (pass.tile == 0) {
            selection->reset(*pass.reader);
            selection->tree = std::move(code);
        } else {
            // Tile 0 has its own member, so later tiles shift by one: tile 3 goes to index 2. The
            // list grows to the highest selected tile, and gaps in it stay empty.
            selection->laterTiles.resize(std::max(selection->laterTiles.size(), pass.tile));
            selection->laterTiles[pass.tile - 1] = std::move(code);
        }
    }
    if (!any) {
        return nullptr;
    }
    // front() is valid because something was selected. The tile number is checked since openTiles
    // skips a null first tile.
    if (passes.front().tile == 0 && selection->maxDepth == 0) {
        selection->reset(*passes.front().reader);  // the first tile's cube, even when unselected
    }
    return selection;
}

std::shared_ptr<DenseCloudSelection> selectDensePoints(const std::shared_ptr<DenseCloud>& cloud,
                                                       const Frame* frame,
                                                       const DensePointSelectionRequest& request,
                                                       const ProgressCallback& progress) {
    if (!cloud) {
        throw null_dense_cloud();
    }
    progress.setStatus("Selecting points...");
    DensePointFlags flags = sizeDensePointFlags(cloud, CancelChecks(progress));
    if (request.method == int(DenseSelectionMethod::masks)) {
        // Only the masks method needs a frame; for colour it may be null.
        if (!frame) {
            throw null_frame();
        }
        flagDensePointsByMasks(cloud, *frame, request.masks, flags, progress);
    } else if (request.method == int(DenseSelectionMethod::colour)) {
        flagDensePointsByColour(cloud, request.colour, flags, progress);
    } else {
        throw std::runtime_error("Unsupported method");
    }
    std::shared_ptr<DenseCloudSelection> selection = denseSelectionFromFlags(cloud, flags);
    if (!selection) {
        throw std::runtime_error("Can't append selection");
    }
    progress.setProgress(100);
    return selection;
}

}  // namespace orb
