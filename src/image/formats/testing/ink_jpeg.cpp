/*
 * Encodes raw interleaved samples into an in-memory JPEG through libjpeg. Both public functions
 * only choose a layout; encode checks the sample count and holds the error handler and output
 * buffer, and compress makes the libjpeg calls in the order they depend on. A libjpeg error jumps
 * back into compress, whose false result encode turns into an empty string.
 */
#include "image/formats/testing/ink_jpeg.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstdlib>

namespace orb::ink_jpeg {

namespace {

// `pub` must stay the first member: libjpeg hands back only a pointer to it, which fail casts to
// the whole struct.
struct Failure {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void fail(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<Failure*>(cinfo->err)->jump, 1);
}

// How the samples are coded: `components` of `input`, stored as `stored`.
struct Layout {
    int components;
    J_COLOR_SPACE input;
    J_COLOR_SPACE stored;
    bool adobeMarker;
};

// Jump point: holds no C++ object with a destructor.
bool compress(jpeg_compress_struct& c, Failure& failure, int width, int height,
              const unsigned char* samples, Layout layout, unsigned char** out,
              unsigned long* size) {
    // Returns 0 when set up, 1 when fail jumps here. It precedes jpeg_create_compress so that
    // errors there are caught too.
    if (setjmp(failure.jump)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, out, size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = layout.components;
    c.in_color_space = layout.input;
    // The defaults depend on in_color_space, and jpeg_set_colorspace then resets the sampling
    // factors and the Adobe flag, so both are overridden only after it.
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, layout.stored);
    for (int i = 0; i < c.num_components; ++i) {
        c.comp_info[i].h_samp_factor = 1;
        c.comp_info[i].v_samp_factor = 1;
    }
    c.write_Adobe_marker = layout.adobeMarker ? TRUE : FALSE;
    jpeg_set_quality(&c, 100, TRUE);
    // One scan holds at most four components: more go into a scan each.
    jpeg_scan_info scans[MAX_COMPONENTS];
    // Five components, for example, give five scans, each covering coefficients 0 to 63 of one
    // component.
    if (c.num_components > MAX_COMPS_IN_SCAN) {
        for (int i = 0; i < c.num_components; ++i) {
            scans[i] = jpeg_scan_info{1, {i, 0, 0, 0}, 0, DCTSIZE2 - 1, 0, 0};
        }
        c.scan_info = scans;
        c.num_scans = c.num_components;
    }
    jpeg_start_compress(&c, TRUE);
    const size_t rowBytes = size_t(width) * size_t(layout.components);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples + size_t{c.next_scanline} * rowBytes);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

std::string encode(int width, int height, const std::vector<unsigned char>& samples,
                   Layout layout) {
    // The row pointers in compress rely on this exact count: 2 x 3 pixels of 4 components need 24
    // bytes.
    if (width <= 0 || height <= 0 || layout.components <= 0 ||
        samples.size() != size_t(width) * size_t(height) * size_t(layout.components)) {
        return {};
    }
    jpeg_compress_struct c{};
    Failure failure{};
    c.err = jpeg_std_error(&failure.pub);
    failure.pub.error_exit = fail;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool ok = compress(c, failure, width, height, samples.data(), layout, &out, &size);
    std::string file = ok && out != nullptr ? std::string(reinterpret_cast<char*>(out), size) : "";
    std::free(out);
    return file;
}

}  // namespace

std::string write(int width, int height, const std::vector<unsigned char>& samples, Coding coding,
                  bool adobeMarker) {
    const bool ycck = coding == Coding::Ycck;
    return encode(width, height, samples,
                  {4, JCS_CMYK, ycck ? JCS_YCCK : JCS_CMYK, adobeMarker || ycck});
}

std::string writeComponents(int width, int height, int components,
                            const std::vector<unsigned char>& samples) {
    // Equal colour spaces mean no conversion; a count above MAX_COMPONENTS is a libjpeg error.
    return encode(width, height, samples, {components, JCS_UNKNOWN, JCS_UNKNOWN, false});
}

}  // namespace orb::ink_jpeg
