// Winner-takes-all over the disparity-major costs of one chunk, with an optional left-right check
// and parabolic sub-pixel refinement; a pixel's disparity and cost change only when the chunk's
// best cost is below the cost already stored. Index 0 stands for "no match".
__kernel void wta(__global const ushort* dsi, int dsi_step, __global float* disp,
                  __global float* conf, int ncols, int nrows, int col0, int width, int disp_min,
                  int disp_num, int lr_check) {
    const int i = get_global_id(0), j = get_global_id(1);
    if (i >= ncols || j >= nrows) return;
    __global const ushort* rows = dsi + (long)j * disp_num * dsi_step;
#define COST(k, x) ((int)rows[(long)(k) * dsi_step + (x)])
    const int rightAtZero = col0 + i - disp_min;  // index whose right column is 0
    int vmin = 65535, vpos = 0;
    for (int k = 0; k < disp_num; ++k) {
        const int xr = rightAtZero - k;
        if (xr < 0 || xr >= width) continue;
        const int v = COST(k, i);
        if (v < vmin) {
            vmin = v;
            vpos = k;
        }
    }
    if (vpos == rightAtZero || vpos == rightAtZero - (width - 1) || vpos == disp_num - 1) vpos = 0;
    if (lr_check && vpos != 0) {
        int vposR = vpos;
        for (int k = 0; k < disp_num; ++k) {
            const int xl = i + k - vpos;
            if (xl < 0 || xl >= ncols) continue;
            const int v = COST(k, xl);
            if (v < vmin) {
                vmin = v;
                vposR = k;
            }
        }
        if (abs(vposR - vpos) > 1) vpos = 0;
    }
    const long p = (long)j * ncols + i;
    if (vpos == 0) return;
    const int c1 = COST(vpos, i);
    if (!((float)c1 < conf[p])) return;
    const float l = (float)(COST(vpos - 1, i) - c1), r = (float)(COST(vpos + 1, i) - c1);
    float offset = 0.0f;
    if (l + r > 0.01f) {
        if (l < r) {
            const float x = l / r;
            offset = (x * x + x - 2.0f) * 0.25f;
        } else {
            const float x = r / l;
            offset = (-x * x - x + 2.0f) * 0.25f;
        }
    }
    conf[p] = (float)c1;
    disp[p] = (float)(disp_min + vpos) + offset;
#undef COST
}
