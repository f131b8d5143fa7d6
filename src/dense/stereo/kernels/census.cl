// Census transform of one image band. For every pixel the wsize x wsize window centred on it is
// visited row by row, left to right (centre included), and for each window pixel and channel one
// bit is shifted in: 1 when that sample is below the centre's sample of the same channel. A word
// holds 32 bits (one channel) or 10 window pixels = 30 bits (three channels); word n of pixel
// (x, y) lies at n * width * height + y * width + x, a last partial word with its bits at the low
// end. Samples outside the band count as 0.

#define CENSUS_KERNEL(NAME, T, CN)                                                                 \
    __kernel void NAME(__global const T* src, __global uint* dst, int src_step, int width,         \
                       int height, int radius, int wsize) {                                        \
        const int x = get_global_id(0), y = get_global_id(1);                                      \
        if (x >= width || y >= height) return;                                                     \
        const int perWord = CN == 1 ? 32 : 10;                                                     \
        const long plane = (long)width * height;                                                   \
        __global uint* out = dst + (long)y * width + x;                                            \
        T centre[CN];                                                                              \
        for (int c = 0; c < CN; ++c) centre[c] = src[(long)y * src_step + x * CN + c];             \
        uint word = 0;                                                                             \
        int used = 0, n = 0;                                                                       \
        for (int wy = y - radius; wy <= y + radius; ++wy) {                                        \
            for (int wx = x - radius; wx <= x + radius; ++wx) {                                    \
                const int in = wx >= 0 && wy >= 0 && wx < width && wy < height;                    \
                for (int c = 0; c < CN; ++c) {                                                     \
                    const T v = in ? src[(long)wy * src_step + wx * CN + c] : (T)0;                \
                    word = (word << 1) | (v < centre[c] ? 1u : 0u);                                \
                }                                                                                  \
                if (++used == perWord) {                                                           \
                    out[n++ * plane] = word;                                                       \
                    word = 0;                                                                      \
                    used = 0;                                                                      \
                }                                                                                  \
            }                                                                                      \
        }                                                                                          \
        if (used > 0) out[n * plane] = word;                                                       \
    }

CENSUS_KERNEL(census8u_c1, uchar, 1)
CENSUS_KERNEL(census8u_c3, uchar, 3)
CENSUS_KERNEL(census32f_c1, float, 1)
CENSUS_KERNEL(census32f_c3, float, 3)
