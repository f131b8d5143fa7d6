// Turns the pixel-major costs of a tile ((y * ncols + x) * ndisp + k) into disparity-major rows
// ((y * ndisp + k) * w32 + x) so that the winner-takes-all reads neighbouring pixels together.
__kernel void transpose(__global const ushort* src, __global ushort* dst, int ncols, int ndisp,
                        int nrows, int w32) {
    const int x = get_global_id(0), k = get_global_id(1), y = get_global_id(2);
    if (x >= ncols || k >= ndisp || y >= nrows) return;
    dst[((long)y * ndisp + k) * w32 + x] = src[((long)y * ncols + x) * ndisp + k];
}
