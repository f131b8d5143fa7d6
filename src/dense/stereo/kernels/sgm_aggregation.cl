// Semi-global aggregation of the 16-bit matching costs of one tile.
//
// Costs are pixel-major: the ndisp costs of tile pixel (x, y) start at (y * ncols + x) * ndisp.
// A path record is four ints: start pixel index, pixel count, index step after an even-numbered
// pixel, index step after an odd-numbered pixel. Every work-group walks one path; the work-items
// of a group share the path's costs through local memory and meet at barriers, so the result does
// not depend on how the device schedules them.

#define SGM_MAX_BLOCKS 64
#define SGM_COST_MAX 65535

// Clears n 32-bit words, each work-item a stride of the buffer.
__kernel void memzero(__global uint* buffer, ulong n) {
    for (ulong i = get_global_id(0); i < n; i += get_global_size(0)) buffer[i] = 0;
}

// The predecessor of (i, j) on a path of the direction; a coordinate leaving the tile is replaced
// by the pixel's own.
inline int2 sgm_predecessor(int i, int j, int width, int height, int di0, int di1, int dj0,
                            int dj1, int bi, int bj) {
    const int even = ((i & bi) + (j & bj)) != 0;
    int i0 = even ? i - di0 : i - di1;
    int j0 = even ? j - dj0 : j - dj1;
    if (i0 < 0 || i0 >= width) i0 = i;
    if (j0 < 0 || j0 >= height) j0 = j;
    return (int2)(i0, j0);
}

inline int sgm_penalty(int dist, int P1, int P2) {
    return max(P2 / dist, P1 + 1);
}

// Penalty P2 of every tile pixel for one direction from the largest channel difference to its
// predecessor in the 8-bit left image band.
__kernel void smooth8u(__global const uchar* im, __global int* costs, int width, int height,
                       int P1, int P2, int di0, int di1, int dj0, int dj1, int bi, int bj,
                       int im_offs, int im_step, int cn) {
    const int i = get_global_id(0), j = get_global_id(1);
    if (i >= width || j >= height) return;
    const int2 p = sgm_predecessor(i, j, width, height, di0, di1, dj0, dj1, bi, bj);
    __global const uchar* a = im + im_offs + j * im_step + i * cn;
    __global const uchar* b = im + im_offs + p.y * im_step + p.x * cn;
    int dist = 0;
    for (int c = 0; c < cn; ++c) dist = max(dist, (int)abs((int)a[c] - (int)b[c]));
    costs[j * width + i] = sgm_penalty(max(dist / 4, 1), P1, P2);
}

// As smooth8u for a float band; the difference is scaled by 64 and truncated.
__kernel void smooth32f(__global const float* im, __global int* costs, int width, int height,
                        int P1, int P2, int di0, int di1, int dj0, int dj1, int bi, int bj,
                        int im_offs, int im_step, int cn) {
    const int i = get_global_id(0), j = get_global_id(1);
    if (i >= width || j >= height) return;
    const int2 p = sgm_predecessor(i, j, width, height, di0, di1, dj0, dj1, bi, bj);
    __global const float* a = im + im_offs + j * im_step + i * cn;
    __global const float* b = im + im_offs + p.y * im_step + p.x * cn;
    float diff = 0.0f;
    for (int c = 0; c < cn; ++c) diff = fmax(diff, fabs(a[c] - b[c]));
    // Saturating conversion: a huge (or non-finite) difference gives the smallest penalty, not an
    // undefined integer.
    const int dist = isnan(diff) ? 1 : convert_int_sat_rtz(diff * 64.0f);
    costs[j * width + i] = sgm_penalty(max(dist, 1), P1, P2);
}

// Walks one path: L(d) = C(p, d) + min(min(L(d), L(d - 1) + P1, L(d + 1) + P1) - min L, P2(p)),
// sum(p, d) += L(d). Work-item lid owns disparities lid + k * h for k < blocks.
inline void sgm_walk(__global const ushort* dsi, __global ushort* sum, __global const int* P2,
                     __global const int* paths, __local ushort* L, __local ushort* reduce,
                     int ndisp, int blocks, int P1) {
    const int lid = get_local_id(0);
    const int h = get_local_size(0);
    __global const int* record = paths + 4 * get_global_id(1);
    const int count = record[1];
    long index = record[0];
    for (int k = 0; k < blocks; ++k) {
        const int d = lid + k * h;
        if (d < ndisp) L[d] = 0;
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    for (int n = 0; n < count; ++n) {
        int candidate[SGM_MAX_BLOCKS];
        int ownMin = SGM_COST_MAX;
        for (int k = 0; k < blocks; ++k) {
            const int d = lid + k * h;
            if (d >= ndisp) break;
            const int value = L[d];
            int best = value;
            if (d > 0) best = min(best, (int)L[d - 1] + P1);
            if (d + 1 < ndisp) best = min(best, (int)L[d + 1] + P1);
            candidate[k] = best;
            ownMin = min(ownMin, value);
        }
        reduce[lid] = (ushort)ownMin;
        barrier(CLK_LOCAL_MEM_FENCE);
        for (int s = 1; s < h; s <<= 1) {
            const ushort other = lid + s < h ? reduce[lid + s] : (ushort)SGM_COST_MAX;
            barrier(CLK_LOCAL_MEM_FENCE);
            reduce[lid] = min(reduce[lid], other);
            barrier(CLK_LOCAL_MEM_FENCE);
        }
        const int lmin = reduce[0];
        const int penalty = P2[index];
        __global const ushort* cost = dsi + index * ndisp;
        __global ushort* acc = sum + index * ndisp;
        for (int k = 0; k < blocks; ++k) {
            const int d = lid + k * h;
            if (d >= ndisp) break;
            const int step = clamp(min(candidate[k] - lmin, penalty), 0, SGM_COST_MAX);
            // Saturate rather than wrap: an overflowing sum must not turn into a small cost.
            const int value = min((int)cost[d] + step, SGM_COST_MAX);
            L[d] = (ushort)value;
            acc[d] = (ushort)min((int)acc[d] + value, SGM_COST_MAX);
        }
        barrier(CLK_LOCAL_MEM_FENCE);
        index += (n & 1) ? record[3] : record[2];
    }
}

// One work-item per disparity: local size (ndisp, 1), one path per work-group.
__kernel void aggregate_b1(__global const ushort* dsi, __global ushort* sum,
                           __global const int* P2, __global const int* paths, __local ushort* L,
                           __local ushort* reduce, int ndisp, int P1) {
    sgm_walk(dsi, sum, P2, paths, L, reduce, ndisp, 1, P1);
}

// blocks work-items' worth of disparities per work-item: local size (h, 1) with h * blocks >= ndisp.
__kernel void aggregate_bn(__global const ushort* dsi, __global ushort* sum,
                           __global const int* P2, __global const int* paths, __local ushort* L,
                           __local ushort* reduce, int ndisp, int blocks, int P1) {
    sgm_walk(dsi, sum, P2, paths, L, reduce, ndisp, blocks, P1);
}

// One work-item walks one path with every disparity, local size (1, 1): no barriers and no
// shared minimum, for a processor device, which runs a group's work-items one after another
// between two barriers. The same recurrence as sgm_walk, so the same sums.
__kernel void aggregate_seq(__global const ushort* dsi, __global ushort* sum,
                            __global const int* P2, __global const int* paths, __local ushort* L,
                            int ndisp, int P1) {
    __global const int* record = paths + 4 * get_global_id(1);
    const int count = record[1];
    long index = record[0];
    for (int d = 0; d < ndisp; ++d) L[d] = 0;
    int lmin = 0;  // the least L of the pixel before
    for (int n = 0; n < count; ++n) {
        const int penalty = P2[index];
        __global const ushort* cost = dsi + index * ndisp;
        __global ushort* acc = sum + index * ndisp;
        // L(d - 1) of the pixel before, which the loop has already replaced.
        int before = 0;
        int least = SGM_COST_MAX;
        for (int d = 0; d < ndisp; ++d) {
            const int value = L[d];
            int best = value;
            if (d > 0) best = min(best, before + P1);
            if (d + 1 < ndisp) best = min(best, (int)L[d + 1] + P1);
            before = value;
            const int step = clamp(min(best - lmin, penalty), 0, SGM_COST_MAX);
            const int next = min((int)cost[d] + step, SGM_COST_MAX);
            L[d] = (ushort)next;
            least = min(least, next);
            acc[d] = (ushort)min((int)acc[d] + next, SGM_COST_MAX);
        }
        lmin = least;
        index += (n & 1) ? record[3] : record[2];
    }
}
