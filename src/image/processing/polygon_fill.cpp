/*
 * Fills polygon rings into byte masks, traces masks back into rings, and joins both steps to unite
 * or subtract polygon sets. combinePolygons shifts copies of its inputs into a pixel window, fills
 * one mask for each, merges the masks bit by bit, traces the result and shifts it back. Filling
 * uses the even-odd rule over all rings together, so a ring inside another one cuts a hole.
 * Tracing works in place: bit 0 of a pixel marks foreground and the top bit records edges already
 * walked, so the mask is used up by it.
 */
#include "image/processing/polygon_fill.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "foundation/block_pool.h"
#include "numeric/polyline_simplify.h"

namespace orb {

namespace {

// Rows handed to one thread at a time by the parallel fill.
constexpr size_t kFillRowChunk = 10;
// Row-edge tests and pixels one thread should have before another is woken, about half a
// millisecond on one core: smaller fills stay on the calling thread.
constexpr size_t kFillWorkPerThread = size_t{1} << 19;
// Tolerance of the simplification that drops the collinear vertices of traced outlines.
constexpr float kCombineSimplifyTolerance = 0.1f;
// Margin in pixels around the rings' bounds of the automatic combine window.
constexpr int64_t kCombineMargin = 10;
// Largest raster of combinePolygons: its pixel count must stay below 2^31.
constexpr int64_t kCombineMaxPixels = int64_t{1} << 31;

// Marks pixels whose left edge lies on a traced ring.
constexpr unsigned char kTracedFlag = 128;

// Step chosen at a vertex for each case code; -1 stops, -2 is a saddle resolved by the previous
// step. Case code = 1·TL + 2·TR + 4·BR + 8·BL.
constexpr int kStop = -1;
constexpr int kSaddle = -2;
// The steps keep the foreground on the right-hand side of the walk, with y pointing down. A lone
// pixel is circled by codes 4, 8, 1 and 2, which give +x, +y, -x and -y. Codes 0 and 15 have no
// boundary at the vertex.
constexpr int kStepTable[16] = {kStop,      kStepMinusX, kStepMinusY, kStepMinusX,
                                kStepPlusX, kSaddle,     kStepMinusY, kStepMinusX,
                                kStepPlusY, kStepPlusY,  kSaddle,     kStepPlusY,
                                kStepPlusX, kStepPlusX,  kStepMinusY, kStop};
// Both tables are indexed by the step constants, so their order must match the values of those
// constants.
constexpr int kStepDx[4] = {1, 0, -1, 0};
constexpr int kStepDy[4] = {0, 1, 0, -1};

// Each crossing of the row's centre line toggles one byte, and a running XOR then spreads the
// toggles to the right. With outside 0 and crossings at columns 1 and 4 of 6, the row ends as 0,
// 255, 255, 255, 0, 0. Inside pixels always get outside ^ 255.
void fillRow(const PolygonRings& rings, unsigned char* row, int width, int y,
             unsigned char outside) {
    std::memset(row, 0, static_cast<size_t>(width));
    const double yc = y + 0.5;
    const float ycf = static_cast<float>(y) + 0.5f;
    for (const PolygonRing& ring : rings) {
        const size_t n = ring.size();
        if (n < 2) {
            continue;
        }
        for (size_t i = 0; i < n; ++i) {
            const vector2<float>& a = ring[i];
            const vector2<float>& b = ring[i + 1 == n ? 0 : i + 1];
            const double ay = a.y;
            const double by = b.y;
            // One end is exclusive and the other inclusive, so a vertex exactly on the centre line
            // is not counted twice. At yc = 2.5, an edge from 1 to 2.5 crosses and its successor
            // from 2.5 to 4 does not. Horizontal edges never cross, which keeps the division below
            // away from zero.
            const bool crosses = (ay < yc && yc <= by) || (by < yc && yc <= ay);
            if (!crosses) {
                continue;
            }
            float t = (ycf - a.y) / (b.y - a.y);
            t = std::fmin(std::fmax(t, 0.0f), 1.0f);
            // The added half makes truncation pick the first pixel whose centre is right of the
            // crossing: 2.3 becomes 2.8 and gives column 2, while 2.6 becomes 3.1 and gives column
            // 3.
            const float x = (1.0f - t) * a.x + t * b.x + 0.5f;
            // Crossings at or right of the last pixel centre (and non-numbers) change nothing;
            // the comparison also keeps the conversion below in range.
            if (!(x < static_cast<float>(width))) {
                continue;
            }
            // Crossings left of the image still toggle column 0; dropping them would invert the
            // rest of the row.
            const int c = x < 0.0f ? 0 : static_cast<int>(x);
            if (c < width) {
                // XOR and not assignment, so that two crossings in the same column cancel out.
                row[c] ^= 255;
            }
        }
    }
    unsigned char v = outside;
    for (int x = 0; x < width; ++x) {
        v ^= row[x];
        row[x] = v;
    }
}

inline int lowBit(const unsigned char* data, size_t stride, int width, int height, int x, int y) {
    // Everything outside the raster counts as background, so shapes that touch the border get a
    // closed outline along it.
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return 0;
    }
    // Masks out kTracedFlag, which the walk sets in the same bytes.
    return data[static_cast<size_t>(y) * stride + static_cast<size_t>(x)] & 1;
}

}  // namespace

void fillPolygons(const PolygonRings& rings, unsigned char* data, size_t stride, int width,
                  int height, int outsideValue) {
    if (data == nullptr || width <= 0 || height <= 0) {
        return;
    }
    const unsigned char outside = static_cast<unsigned char>(outsideValue & 0xff);
    size_t edges = 0;
    for (const PolygonRing& ring : rings) {
        edges += ring.size();
    }
    // On the library's pool, one thread per share of work; every row is filled alone, so the
    // result does not depend on the split.
    const size_t rows = static_cast<size_t>(height);
    // Each row tests all edges and visits all its pixels. With 100 edges, width 924 and 512 rows
    // that is 1024 * 512 = 2^19, exactly one kFillWorkPerThread.
    const int threads = internal::threadsForWork((edges + static_cast<size_t>(width)) * rows,
                                                 kFillWorkPerThread, internal::loopThreads());
    internal::runRowBlocks(
        rows, threads > 1 ? kFillRowChunk : rows, threads, [&](size_t y0, size_t y1, int) {
            for (size_t y = y0; y < y1; ++y) {
                fillRow(rings, data + y * stride, width, static_cast<int>(y), outside);
            }
        });
}

// Walks pixel corners from (x, y) until it is back there, and appends each step including the
// closing one. Pixel (2, 1) alone gives +x, +y, -x, -y and flags pixels (3, 1) and (2, 1), the
// ones right of its two vertical edges. On false, steps holds only what was walked until then.
bool traceBoundary(unsigned char* data, size_t stride, int width, int height, int x, int y,
                   std::vector<int>& steps) {
    if (x < 0 || y < 0) {
        return false;
    }
    steps.clear();
    int cx = x;
    int cy = y;
    int previous = -1;
    for (;;) {
        const int code = lowBit(data, stride, width, height, cx - 1, cy - 1) |
                         (lowBit(data, stride, width, height, cx, cy - 1) << 1) |
                         (lowBit(data, stride, width, height, cx, cy) << 2) |
                         (lowBit(data, stride, width, height, cx - 1, cy) << 3);
        int step = kStepTable[code];
        if (step == kStop) {
            return false;
        }
        if (step == kSaddle) {
            // Diagonal foreground pixels stay apart: foreground 4-connected.
            if (code == 5) {
                // Coming down, the walk follows the upper left pixel and must turn left to stay on
                // it. Otherwise it belongs to the lower right pixel and leaves along that one's
                // top edge.
                step = previous == kStepPlusY ? kStepMinusX : kStepPlusX;
            } else {
                // The same for the other diagonal: arriving leftwards it stays with the upper
                // right pixel, else with the lower left one.
                step = previous == kStepMinusX ? kStepMinusY : kStepPlusY;
            }
        }
        // An edge on the right image border has no pixel to its right to carry the flag, and the
        // scan in traceContours does not look for one there.
        if (cx < width) {
            if (step == kStepPlusY) {
                data[static_cast<size_t>(cy) * stride + static_cast<size_t>(cx)] |= kTracedFlag;
            } else if (step == kStepMinusY) {
                data[static_cast<size_t>(cy - 1) * stride + static_cast<size_t>(cx)] |= kTracedFlag;
            }
        }
        cx += kStepDx[step];
        cy += kStepDy[step];
        steps.push_back(step);
        previous = step;
        if (cx == x && cy == y) {
            return true;
        }
    }
}

void traceContours(unsigned char* data, size_t stride, int width, int height,
                   PolygonRings& contours, int background) {
    contours.clear();
    if (data == nullptr || width <= 0 || height <= 0) {
        return;
    }
    // The whole raster must be 0 or 1 before the first walk. Otherwise an even value such as 254
    // would read as background, and 255 would look as if it had been traced already.
    for (int y = 0; y < height; ++y) {
        unsigned char* row = data + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            row[x] = static_cast<int>(row[x]) != background ? 1 : 0;
        }
    }
    std::vector<int> steps;
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = data + static_cast<size_t>(y) * stride;
        int previousBit = 0;
        for (int x = 0; x < width; ++x) {
            const int bit = row[x] & 1;
            // Changes in both directions start a walk, so holes get a ring as well as outer
            // outlines. The flag stops a boundary from being traced again at each further row it
            // passes through.
            if (bit != previousBit && (row[x] & kTracedFlag) == 0) {
                // Started on a boundary crossing of a 0/1 raster, the walk always closes.
                (void)traceBoundary(data, stride, width, height, x, y, steps);
                PolygonRing ring;
                ring.reserve(steps.size());
                int vx = x;
                int vy = y;
                ring.push_back({static_cast<float>(vx), static_cast<float>(vy)});
                // Leaves out the last step, which leads back to the first vertex. Rings are closed
                // implicitly, so a lone pixel gives 4 vertices.
                for (size_t i = 0; i + 1 < steps.size(); ++i) {
                    vx += kStepDx[steps[i]];
                    vy += kStepDy[steps[i]];
                    ring.push_back({static_cast<float>(vx), static_cast<float>(vy)});
                }
                contours.push_back(std::move(ring));
            }
            previousBit = bit;
        }
    }
}

// Without any vertices lo stays above hi, which combinePolygons uses as its sign of an empty set.
// fmin and fmax pass over NaN coordinates.
std::pair<vector2<float>, vector2<float>> polygonBounds(const PolygonRings& rings) {
    vector2<float> lo{FLT_MAX, FLT_MAX};
    vector2<float> hi{-FLT_MAX, -FLT_MAX};
    for (const PolygonRing& ring : rings) {
        for (const vector2<float>& p : ring) {
            lo.x = std::fmin(lo.x, p.x);
            lo.y = std::fmin(lo.y, p.y);
            hi.x = std::fmax(hi.x, p.x);
            hi.y = std::fmax(hi.y, p.y);
        }
    }
    return {lo, hi};
}

void translatePolygons(PolygonRings& rings, float dx, float dy) {
    for (PolygonRing& ring : rings) {
        for (vector2<float>& p : ring) {
            p.x += dx;
            p.y += dy;
        }
    }
}

namespace {

// trunc(v) as a 64-bit integer when it lies in the 32-bit range, else false.
bool truncateToInt32(float v, int64_t& out) {
    // The largest 32-bit integer has no exact float, so the comparison is done in double. Written
    // as a negated range test, it turns away NaN too.
    const double t = std::trunc(static_cast<double>(v));
    if (!(t >= std::numeric_limits<int32_t>::min() && t <= std::numeric_limits<int32_t>::max())) {
        return false;
    }
    out = static_cast<int64_t>(t);
    return true;
}

bool inInt32(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

}  // namespace

bool combinePolygons(const PolygonRings& a, const PolygonRings& b, PolygonRings& out, int operation,
                     vector2<int> lo, vector2<int> hi) {
    int64_t x0 = lo.x;
    int64_t y0 = lo.y;
    int64_t x1 = hi.x;
    int64_t y1 = hi.y;
    // A window with lo <= hi is used as given, without a margin. Anything else asks for one
    // computed from the bounds of both sets.
    if (!(lo.x <= hi.x && lo.y <= hi.y)) {
        auto bounds = polygonBounds(a);
        const auto boundsB = polygonBounds(b);
        if (boundsB.first.x <= boundsB.second.x && boundsB.first.y <= boundsB.second.y) {
            bounds.first.x = std::fmin(bounds.first.x, boundsB.first.x);
            bounds.first.y = std::fmin(bounds.first.y, boundsB.first.y);
            bounds.second.x = std::fmax(bounds.second.x, boundsB.second.x);
            bounds.second.y = std::fmax(bounds.second.y, boundsB.second.y);
        }
        // Neither set has a usable vertex. This is the one failure that clears out; the other
        // false returns leave it as it was.
        if (bounds.second.x < bounds.first.x || bounds.second.y < bounds.first.y) {
            out.clear();
            return false;
        }
        int64_t minX = 0;
        int64_t minY = 0;
        int64_t maxX = 0;
        int64_t maxY = 0;
        if (!truncateToInt32(bounds.first.x, minX) || !truncateToInt32(bounds.first.y, minY) ||
            !truncateToInt32(bounds.second.x, maxX) || !truncateToInt32(bounds.second.y, maxY)) {
            return false;
        }
        // Bounds from 3.7 to 8.2 truncate to 3 and 8 and give the window -7 to 18. The margin
        // makes up for the part of a pixel lost by truncation.
        x0 = minX - kCombineMargin;
        y0 = minY - kCombineMargin;
        x1 = maxX + kCombineMargin;
        y1 = maxY + kCombineMargin;
        if (!inInt32(x0) || !inInt32(y0) || !inInt32(x1) || !inInt32(y1)) {
            return false;
        }
    }
    // The tracer and filler index pixels with 32-bit ints: keep the window below 2^31 pixels.
    const int64_t w = x1 - x0;
    const int64_t h = y1 - y0;
    // Each side is tested before the product, so w * h stays below 2^62 and cannot overflow.
    if (w >= kCombineMaxPixels || h >= kCombineMaxPixels ||
        (w > 0 && h > 0 && w * h >= kCombineMaxPixels)) {
        return false;
    }
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    // The extra byte keeps the request above zero for a window without pixels. A failed allocation
    // gives a null pointer here, and so a false result instead of an exception.
    std::unique_ptr<unsigned char[]> first(new (std::nothrow) unsigned char[pixels + 1]);
    std::unique_ptr<unsigned char[]> second(new (std::nothrow) unsigned char[pixels + 1]);
    if (!first || !second) {
        return false;
    }

    // Works on copies, so the inputs keep their coordinates, and out may be the same object as a
    // or b because it is assigned last.
    PolygonRings ca = a;
    PolygonRings cb = b;
    translatePolygons(ca, -static_cast<float>(x0), -static_cast<float>(y0));
    translatePolygons(cb, -static_cast<float>(x0), -static_cast<float>(y0));
    const int wi = static_cast<int>(w);
    const int hi32 = static_cast<int>(h);
    fillPolygons(ca, first.get(), static_cast<size_t>(wi), wi, hi32, 0);
    fillPolygons(cb, second.get(), static_cast<size_t>(wi), wi, hi32, 0);
    // The masks hold only 0 and 255, so bitwise operators act on whole pixels: 255 & ~255 is 0 and
    // 255 & ~0 is 255. With any other operation the first mask is traced unchanged.
    if (operation == kCombineUnion) {
        for (size_t i = 0; i < pixels; ++i) {
            first[i] |= second[i];
        }
    } else if (operation == kCombineSubtract) {
        for (size_t i = 0; i < pixels; ++i) {
            first[i] &= static_cast<unsigned char>(~second[i]);
        }
    }
    second.reset();

    PolygonRings traced;
    traceContours(first.get(), static_cast<size_t>(wi), wi, hi32, traced, 0);
    translatePolygons(traced, static_cast<float>(x0), static_cast<float>(y0));
    // The tracer emits a vertex for every pixel step, so a 10 x 10 square arrives here with 40
    // vertices.
    out = simplifyPolyline(traced, kCombineSimplifyTolerance);
    return true;
}

}  // namespace orb
