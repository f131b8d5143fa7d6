// One pass of a box filter over lines of 16-bit costs: line l starts at element l * pitch_y + w
// and its elements lie pitch_x apart; output element x sums elements x - r .. x + r, clamped to
// the line's first and last element. Sums saturate at 65535.
__kernel void boxFilter(__global const ushort* src, __global ushort* dst, int pitch_x,
                        int pitch_y, int size_x, int size_y, int d, int r) {
    const int w = get_global_id(0), l = get_global_id(1);
    if (w >= d || l >= size_y) return;
    const long start = (long)l * pitch_y + w;
    uint sum = (uint)r * src[start];
    for (int x = 0; x <= r; ++x) sum += src[start + (long)min(x, size_x - 1) * pitch_x];
    for (int x = 0; x < size_x; ++x) {
        dst[start + (long)x * pitch_x] = (ushort)min(sum, 65535u);
        const int enter = min(x + r + 1, size_x - 1), leave = max(x - r, 0);
        sum += src[start + (long)enter * pitch_x];
        sum -= src[start + (long)leave * pitch_x];
    }
}
