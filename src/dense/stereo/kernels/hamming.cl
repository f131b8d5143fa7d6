// Hamming matching costs of one tile and disparity chunk: disparity disp_min + k at left pixel
// (col0 + x, row0 + y) compares with right column col0 + x - disp_min - k of the same row. A right
// column outside the band costs match_max; every cost is capped at match_max. Costs are
// pixel-major: (y * ncols + x) * disp_num + k.

inline uint hamming_bits(uint v) {
#if defined(__OPENCL_C_VERSION__) && __OPENCL_C_VERSION__ >= 120
    return popcount(v);
#else
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0Fu;
    return (v * 0x01010101u) >> 24;
#endif
}

__kernel void hamming(__global const uint* src_l, __global const uint* src_r,
                      __global ushort* dst, int col0, int row0, int ncols, int nrows, int width,
                      int height, int nbuffs, int disp_min, int disp_num, int match_max) {
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= ncols || y >= nrows) return;
    const long plane = (long)width * height;
    const long row = (long)(row0 + y) * width;
    __global ushort* out = dst + ((long)y * ncols + x) * disp_num;
    for (int k = 0; k < disp_num; ++k) {
        const int xr = col0 + x - disp_min - k;
        uint cost = (uint)match_max;
        if (xr >= 0 && xr < width) {
            cost = 0;
            for (int n = 0; n < nbuffs; ++n) {
                cost += hamming_bits(src_l[n * plane + row + col0 + x] ^ src_r[n * plane + row + xr]);
            }
        }
        out[k] = (ushort)min(cost, (uint)match_max);
    }
}
