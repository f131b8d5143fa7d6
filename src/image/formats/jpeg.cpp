#include "image/formats/jpeg.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <string>
#include <utility>

#include "image/core/decode_budget.h"
#include "image/core/image_tag.h"
#include "image/core/ink_convert.h"
#include "image/formats/internal/stream_flush.h"
#include "image/formats/jpeg_metadata.h"

namespace orb {

// libjpeg reports errors by calling error_exit, which must not return. Here it jumps back to the
// one function per operation that called into the library (the functions marked "jump point"
// below). Those functions hold no C++ object with a destructor, so the jump skips no cleanup;
// everything they touch lives in the Decoder or Encoder, whose destructors release the library
// state.

namespace {

// Bytes moved between a stream and libjpeg per call.
constexpr size_t kStreamBufferBytes = 4096;
// Largest saved length of an APP1 or APP2 segment.
constexpr unsigned int kSavedMarkerBytes = 0xFFFF;
// Largest payload of one marker segment (its 16-bit length counts itself).
constexpr size_t kMaxMarkerPayload = 65533;
// Markers.
constexpr int kMarkerApp1 = JPEG_APP0 + 1;
constexpr int kMarkerApp2 = JPEG_APP0 + 2;
constexpr unsigned char kMarkerPrefix = 0xFF;
constexpr unsigned char kMarkerSoi = 0xD8;
constexpr unsigned char kMarkerEoi = 0xD9;
constexpr unsigned char kMarkerSos = 0xDA;
constexpr unsigned char kMarkerApp2Code = 0xE2;
// The scale option value that selects one-eighth decoding.
constexpr int kEighthScale = 8;
// Samples of one pixel as libjpeg delivers CMYK, and as this reader delivers RGB.
constexpr size_t kInkSamples = 4;
constexpr size_t kRgbSamples = 3;
// Why a header without an image fails (the text libjpeg gives when it requires one).
constexpr const char* kNoImageReason = "JPEG datastream contains no image";
// Bytes of one MP entry in an MPF index, and the offset of the MPF block behind an APP2 marker
// (FF E2, two length bytes, "MPF" NUL).
constexpr size_t kMpEntryBytes = 16;
constexpr std::streamoff kMpfBlockOffset = 8;

// The error manager shared by the reader and the writer.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    void (*libraryEmitMessage)(j_common_ptr, int);
    // Set by a warning that means pixels were made up for missing or damaged compressed data.
    bool dataLost;
    // The library's text of the last error or warning, kept for the caller instead of printed.
    char message[JMSG_LENGTH_MAX];
    // Set when the header ended without an image (tables only, or the data ran out first).
    bool noImage;
};

// Replaces libjpeg's printing to standard error: the text is kept for the reader's failure().
void keepMessage(j_common_ptr cinfo) {
    auto* error = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, error->message);
}

[[noreturn]] void errorExit(j_common_ptr cinfo) {
    auto* error = reinterpret_cast<ErrorManager*>(cinfo->err);
    keepMessage(cinfo);
    std::longjmp(error->jump, 1);
}

// Keeps libjpeg's own handling of warnings (counted; the text kept by keepMessage) and notes the
// ones that cost pixel data. An early end of the file is judged by the reader itself (see
// ImageReaderJPEG::readRow), since a file that lacks only its final marker still decodes
// completely.
void emitMessage(j_common_ptr cinfo, int level) {
    auto* error = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level < 0) {
        switch (error->pub.msg_code) {
            case JWRN_HIT_MARKER:
            case JWRN_HUFF_BAD_CODE:
            case JWRN_ARITH_BAD_CODE:
            case JWRN_MUST_RESYNC:
                error->dataLost = true;
                break;
            default:
                break;
        }
    }
    error->libraryEmitMessage(cinfo, level);
}

void installErrorManager(ErrorManager& error) {
    jpeg_std_error(&error.pub);
    error.libraryEmitMessage = error.pub.emit_message;
    error.pub.error_exit = errorExit;
    error.pub.emit_message = emitMessage;
    error.pub.output_message = keepMessage;
    error.dataLost = false;
    error.message[0] = '\0';
    error.noImage = false;
}

// Stream access that never throws (streams may have exceptions enabled).
size_t readSome(std::istream& stream, void* buffer, size_t bytes) {
    try {
        stream.read(static_cast<char*>(buffer), static_cast<std::streamsize>(bytes));
    } catch (...) {
    }
    const std::streamsize got = stream.gcount();
    return got > 0 ? static_cast<size_t>(got) : 0;
}

bool writeAll(std::ostream& stream, const void* buffer, size_t bytes) {
    try {
        stream.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(bytes));
        return static_cast<bool>(stream);
    } catch (...) {
        return false;
    }
}

std::streampos tellStream(std::istream& stream) {
    try {
        return stream.tellg();
    } catch (...) {
        return std::streampos(-1);
    }
}

bool seekStream(std::istream& stream, std::streampos position) {
    try {
        stream.clear();
        stream.seekg(position);
        return !stream.fail();
    } catch (...) {
        return false;
    }
}

// ---- source manager over std::istream ----

struct SourceManager {
    jpeg_source_mgr pub;
    std::istream* stream;
    JOCTET* buffer;
    bool startOfFile;
    bool hitEnd;  // the file ended before libjpeg was done with it
};

void initSource(j_decompress_ptr cinfo) {
    reinterpret_cast<SourceManager*>(cinfo->src)->startOfFile = true;
}

boolean fillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
    size_t n = readSome(*src->stream, src->buffer, kStreamBufferBytes);
    if (n == 0) {
        if (src->startOfFile) {
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        }
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = kMarkerPrefix;
        src->buffer[1] = JPEG_EOI;
        n = 2;
        src->hitEnd = true;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    src->startOfFile = false;
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) {
        return;
    }
    auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
    while (static_cast<unsigned long>(count) > src->pub.bytes_in_buffer) {
        count -= static_cast<long>(src->pub.bytes_in_buffer);
        fillInputBuffer(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void termSource(j_decompress_ptr) {}

// Installs the source manager; may raise a library error (out of memory).
void installSource(j_decompress_ptr cinfo, std::istream* stream) {
    auto* src = static_cast<SourceManager*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(SourceManager)));
    src->buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kStreamBufferBytes));
    src->stream = stream;
    src->startOfFile = true;
    src->hitEnd = false;
    src->pub.init_source = initSource;
    src->pub.fill_input_buffer = fillInputBuffer;
    src->pub.skip_input_data = skipInputData;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = termSource;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    cinfo->src = &src->pub;
}

// ---- destination manager over std::ostream ----

struct DestinationManager {
    jpeg_destination_mgr pub;
    std::ostream* stream;
    JOCTET* buffer;
};

void initDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<DestinationManager*>(cinfo->dest);
    dest->buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kStreamBufferBytes));
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kStreamBufferBytes;
}

boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<DestinationManager*>(cinfo->dest);
    if (!writeAll(*dest->stream, dest->buffer, kStreamBufferBytes)) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kStreamBufferBytes;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<DestinationManager*>(cinfo->dest);
    const size_t used = kStreamBufferBytes - dest->pub.free_in_buffer;
    if (used > 0 && !writeAll(*dest->stream, dest->buffer, used)) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
    if (!internal::flushStream(*dest->stream)) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
}

void installDestination(j_compress_ptr cinfo, std::ostream* stream) {
    auto* dest = static_cast<DestinationManager*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(DestinationManager)));
    dest->stream = stream;
    dest->buffer = nullptr;
    dest->pub.init_destination = initDestination;
    dest->pub.empty_output_buffer = emptyOutputBuffer;
    dest->pub.term_destination = termDestination;
    cinfo->dest = &dest->pub;
}

uint32_t wordAt(const unsigned char* p, TiffByteOrder order) {
    if (order == TiffByteOrder::Big) {
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

bool startsWith(const jpeg_saved_marker_ptr marker, const void* prefix, size_t length) {
    return marker->data_length >= length && std::memcmp(marker->data, prefix, length) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reader

struct ImageReaderJPEG::Decoder {
    jpeg_decompress_struct cinfo;
    ErrorManager error;
    bool created = false;
    bool multiScan = false;
    // CMYK or YCCK data, which libjpeg delivers as CMYK only: decoded into `inks` and converted
    // to RGB or gray.
    bool ink = false;
    // Complemented (255 no ink) when Adobe's APP14 marker says so.
    InkStorage inkStorage = InkStorage::Amounts;
    bool gray = false;
    std::vector<JSAMPLE> inks;

    Decoder() {
        std::memset(&cinfo, 0, sizeof cinfo);
        installErrorManager(error);
        cinfo.err = &error.pub;
    }
    ~Decoder() {
        if (created) {
            jpeg_destroy_decompress(&cinfo);
        }
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    bool hitEnd() const {
        return cinfo.src != nullptr && reinterpret_cast<const SourceManager*>(cinfo.src)->hitEnd;
    }
};

namespace {

// Jump point: creates the decompressor on the stream, reads the header and sets the output
// options. False after a library error (the decompressor is then destroyed).
template <class D>
bool decodeHeader(D& d, std::istream* stream, bool gray, bool eighth) {
    if (setjmp(d.error.jump)) {
        jpeg_destroy_decompress(&d.cinfo);
        d.created = false;
        return false;
    }
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    installSource(&d.cinfo, stream);
    jpeg_save_markers(&d.cinfo, kMarkerApp1, kSavedMarkerBytes);
    jpeg_save_markers(&d.cinfo, kMarkerApp2, kSavedMarkerBytes);
    if (jpeg_read_header(&d.cinfo, FALSE) != JPEG_HEADER_OK) {
        // Tables only, or the data ended before the first scan: no image to decode.
        d.error.noImage = true;
        jpeg_destroy_decompress(&d.cinfo);
        d.created = false;
        return false;
    }
    // libjpeg turns YCCK into CMYK but neither into RGB or gray: that is done here (readRow).
    d.ink = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
    d.gray = gray;
    if (d.ink) {
        d.cinfo.out_color_space = JCS_CMYK;
        // Photoshop writes its CMYK and YCCK complemented and marks them with the Adobe segment;
        // libjpeg writes the marker for every CMYK or YCCK file, and ImageMagick's data is
        // complemented as Photoshop's is. Without the segment nothing says so: the samples are
        // taken as ink amounts, as TIFF stores them (libvips reads them so; djpeg and
        // ImageMagick complement every CMYK file).
        d.inkStorage =
            d.cinfo.saw_Adobe_marker != FALSE ? InkStorage::Complemented : InkStorage::Amounts;
    } else if (gray) {
        d.cinfo.out_color_space = JCS_GRAYSCALE;
    }
    if (eighth) {
        d.cinfo.scale_num = 1;
        d.cinfo.scale_denom = kEighthScale;
        d.cinfo.dct_method = JDCT_IFAST;
        d.cinfo.do_fancy_upsampling = FALSE;
        d.cinfo.do_block_smoothing = FALSE;
    }
    jpeg_calc_output_dimensions(&d.cinfo);
    d.multiScan = jpeg_has_multiple_scans(&d.cinfo) != FALSE;
    return true;
}

// Jump point: decodes one row (starting decompression first when asked). False after a library
// error; the decoder must then be destroyed.
template <class D>
bool decodeRow(D& d, JSAMPROW row, bool start) {
    if (setjmp(d.error.jump)) {
        return false;
    }
    if (start) {
        jpeg_start_decompress(&d.cinfo);
    }
    return jpeg_read_scanlines(&d.cinfo, &row, 1) == 1;
}

// Jump point: reads the rows not yet delivered into scratch (when decompression was started),
// finishes and destroys the decompressor. False after a library error (destroyed as well).
template <class D>
bool finishDecoding(D& d, JSAMPROW scratch, bool started) {
    if (setjmp(d.error.jump)) {
        jpeg_destroy_decompress(&d.cinfo);
        d.created = false;
        return false;
    }
    if (started) {
        while (d.cinfo.output_scanline < d.cinfo.output_height) {
            if (jpeg_read_scanlines(&d.cinfo, &scratch, 1) != 1) {
                break;
            }
        }
        jpeg_finish_decompress(&d.cinfo);
    }
    jpeg_destroy_decompress(&d.cinfo);
    d.created = false;
    return true;
}

}  // namespace

ImageReaderJPEG::ImageReaderJPEG() = default;

ImageReaderJPEG::~ImageReaderJPEG() {
    // A destructor cannot report; callers that need the result call close() first.
    (void)close();
}

bool ImageReaderJPEG::open(std::istream& stream, const TagMap& options) {
    if (stream_ != nullptr) {
        (void)close();  // the earlier file is done with; its leftovers do not matter
    }
    stream_ = &stream;
    options_ = options;
    current_ = -1;
    entries_.clear();
    start_ = tellStream(stream);
    if (!seekImage(0)) {
        abandon();
        return false;
    }
    return true;
}

void ImageReaderJPEG::abandon() {
    decoder_.reset();
    stream_ = nullptr;
    current_ = -1;
    nextRow_ = 0;
    entries_.clear();
}

bool ImageReaderJPEG::close() {
    bool ok = true;
    if (stream_ != nullptr && decoder_ != nullptr && decoder_->created) {
        std::vector<unsigned char> scratch(
            static_cast<size_t>(decoder_->cinfo.output_width) *
                static_cast<size_t>(decoder_->cinfo.output_components) *
                elementSize(ImageDataType::U8),
            0);
        ok = finishDecoding(*decoder_, scratch.data(), nextRow_ > 0);
    }
    abandon();
    return ok;
}

int ImageReaderJPEG::currentImage() const {
    return current_;
}

bool ImageReaderJPEG::findImagePosition(int index, std::streamoff& position) {
    std::istream& in = *stream_;
    if (tellStream(in) != start_) {
        if (!seekStream(in, start_)) {
            return false;
        }
    }
    std::streamoff mpfBase = 0;
    std::vector<unsigned char> segment;
    while (!in.bad()) {
        const std::streampos markerPosition = tellStream(in);
        unsigned char marker[2];
        if (readSome(in, marker, 2) != 2) {
            break;
        }
        if (marker[0] == kMarkerPrefix && marker[1] == kMarkerSoi) {
            continue;
        }
        if (marker[0] == kMarkerPrefix && (marker[1] == kMarkerEoi || marker[1] == kMarkerSos)) {
            break;
        }
        unsigned char lengthBytes[2];
        if (readSome(in, lengthBytes, 2) != 2) {
            break;
        }
        const size_t length = size_t(lengthBytes[0]) << 8 | lengthBytes[1];
        if (length < 2) {
            break;  // a length that does not even count itself: no further segment can be found
        }
        const size_t payload = length - 2;
        if (marker[0] == kMarkerPrefix && marker[1] == kMarkerApp2Code && length > 3) {
            segment.resize(payload);
            if (readSome(in, segment.data(), payload) != payload) {
                break;
            }
            if (payload >= kMpfIdentifierLength &&
                std::memcmp(segment.data(), kMpfIdentifier, kMpfIdentifierLength) == 0) {
                if (markerPosition != std::streampos(-1)) {
                    mpfBase = std::streamoff(markerPosition) + kMpfBlockOffset;
                }
                break;
            }
        } else {
            try {
                in.ignore(static_cast<std::streamsize>(payload));
            } catch (...) {
                break;
            }
        }
    }
    position = std::streamoff(entries_[static_cast<size_t>(index)].offset) + mpfBase;
    return true;
}

bool ImageReaderJPEG::seekImage(int index) {
    const bool exists = index == 0 || (index > 0 && static_cast<size_t>(index) < entries_.size());
    if (!exists) {
        return false;
    }
    if (index == current_) {
        return true;
    }
    if (current_ >= 0) {
        std::vector<MPEntry> entries = std::move(entries_);
        std::istream* stream = stream_;
        const std::streampos start = start_;
        (void)close();  // leaving this image: the rows it still held do not matter
        entries_ = std::move(entries);
        stream_ = stream;
        start_ = start;
    }
    if (stream_ == nullptr || stream_->bad()) {
        return false;
    }
    stream_->clear();

    std::streamoff position = start_;
    if (index > 0 && !findImagePosition(index, position)) {
        return false;
    }
    if (tellStream(*stream_) != std::streampos(position) &&
        !seekStream(*stream_, std::streampos(position))) {
        abandon();
        return false;
    }

    nextRow_ = 0;
    const auto gray = options_.find(ImageTagJpegGray);
    const auto scale = options_.find(ImageTagJpegScale);
    const bool toGray = gray != options_.end() && gray->second.toInt() != 0;
    const bool eighth = scale != options_.end() && scale->second.toInt() == kEighthScale;
    decoder_ = std::make_unique<Decoder>();
    if (!decodeHeader(*decoder_, stream_, toGray, eighth)) {
        // The library's error, or the warning (a premature end) that left it without an image.
        std::string reason = decoder_->error.message;
        if (decoder_->error.noImage) {
            reason += (reason.empty() ? "" : ": ") + std::string(kNoImageReason);
        }
        setFailure(std::move(reason));
        abandon();
        return false;
    }

    const jpeg_decompress_struct& cinfo = decoder_->cinfo;
    if (cinfo.jpeg_color_space == JCS_UNKNOWN) {
        // Two components, or five and more: no colour model says what they are, and reading
        // the first as the gray would pass made-up colours off as the photo's.
        setFailure("a JPEG image of " + std::to_string(cinfo.num_components) +
                   " colour components, in no colour model this program reads");
        abandon();
        return false;
    }
    width = cinfo.output_width;
    height = cinfo.output_height;
    channels = decoder_->ink ? (decoder_->gray ? 1 : static_cast<int>(kRgbSamples))
                             : cinfo.output_components;
    dataType = ImageDataType::U8;
    tileWidth = 0;
    tileHeight = 0;
    ChannelLayout layout;
    if (channels == 1) {
        layout = ChannelLayout(ChannelLayout::kGray);
    } else if (channels == 3) {
        layout = ChannelLayout(ChannelLayout::kRGB);
    }
    layout.count = channels;
    R = layout.valid(layout.R);
    G = layout.valid(layout.G);
    B = layout.valid(layout.B);
    A = layout.valid(layout.A);
    I = layout.valid(layout.I);
    Z = layout.valid(layout.Z);
    tags.clear();

    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
        if (m->marker == kMarkerApp1) {
            if (m->data_length > kExifIdentifierLength - 1 &&
                startsWith(m, kExifIdentifier, kExifIdentifierLength)) {
                // Damaged metadata costs its tags, not the image.
                (void)parseExifSegment(m->data, m->data_length, tags);
            } else if (m->data_length > kXmpIdentifierLength - 1) {
                (void)parseXmpSegment(m->data, m->data_length, tags);  // other APP1 data: skipped
            }
        } else if (m->marker == kMarkerApp2 && m->data_length > kMpfIdentifierLength - 1 &&
                   startsWith(m, kMpfIdentifier, kMpfIdentifierLength)) {
            (void)parseMpfSegment(m->data, m->data_length, tags);  // checked through its tags below
            TiffByteOrder order = TiffByteOrder::Little;
            const bool haveOrder = m->data_length >= kMpfIdentifierLength + 4 &&
                                   tiffByteOrder(m->data + kMpfIdentifierLength, order);
            const auto count = tags.find(ImageTagMPFNumberOfImages);
            const auto list = tags.find(ImageTagMPFEntry);
            if (!entries_.empty() || !haveOrder || count == tags.end() || list == tags.end()) {
                continue;
            }
            const int64_t n = count->second.toInt();
            const std::vector<unsigned char> bytes = list->second.toUCharVector();
            if (n <= 0 || static_cast<uint64_t>(bytes.size()) != kMpEntryBytes * uint64_t(n)) {
                continue;
            }
            for (int64_t k = 0; k < n; ++k) {
                const unsigned char* e = bytes.data() + kMpEntryBytes * size_t(k);
                MPEntry entry;
                entry.attribute = wordAt(e, order);
                entry.size = wordAt(e + 4, order);
                entry.offset = wordAt(e + 8, order);
                entries_.push_back(entry);
            }
        }
    }
    current_ = index;
    return true;
}

uint64_t ImageReaderJPEG::workingBytes(bool /*whole*/) const {
    if (decoder_ == nullptr || !decoder_->created) {
        return 0;
    }
    const jpeg_decompress_struct& c = decoder_->cinfo;
    if (c.comp_info == nullptr || c.num_components <= 0) {
        return 0;
    }
    uint64_t maxH = 1;
    uint64_t maxV = 1;
    for (int ci = 0; ci < c.num_components; ++ci) {
        maxH = std::max<uint64_t>(
            maxH, static_cast<uint64_t>(std::max(c.comp_info[ci].h_samp_factor, 1)));
        maxV = std::max<uint64_t>(
            maxV, static_cast<uint64_t>(std::max(c.comp_info[ci].v_samp_factor, 1)));
    }
    // Upsampling and colour conversion keep a few row groups of the output; ink is converted
    // from a row of its own.
    uint64_t bytes = budgetProduct(
        budgetProduct(c.output_width,
                      static_cast<uint64_t>(std::max(c.out_color_components, c.num_components))),
        budgetProduct(4 * DCTSIZE, maxV));
    if (decoder_->ink) {
        bytes = budgetSum(bytes, budgetProduct(c.output_width, kInkSamples));
    }
    if (decoder_->multiScan) {
        // A multi-scan image keeps every DCT coefficient of every component (at full size even
        // for a reduced-size output) until the last scan has arrived.
        for (int ci = 0; ci < c.num_components; ++ci) {
            const uint64_t h = static_cast<uint64_t>(std::max(c.comp_info[ci].h_samp_factor, 1));
            const uint64_t v = static_cast<uint64_t>(std::max(c.comp_info[ci].v_samp_factor, 1));
            const uint64_t blocksWide =
                (uint64_t{c.image_width} * h + maxH * DCTSIZE - 1) / (maxH * DCTSIZE);
            const uint64_t blocksHigh =
                (uint64_t{c.image_height} * v + maxV * DCTSIZE - 1) / (maxV * DCTSIZE);
            const uint64_t paddedWide = (blocksWide + h - 1) / h * h;
            const uint64_t paddedHigh = (blocksHigh + v - 1) / v * v;
            bytes =
                budgetSum(bytes, budgetProduct(paddedWide, paddedHigh, DCTSIZE2 * sizeof(JCOEF)));
        }
    }
    return bytes;
}

void ImageReaderJPEG::declaredSize(uint64_t& declaredWidth, uint64_t& declaredHeight) const {
    if (decoder_ == nullptr || !decoder_->created) {
        ImageReader::declaredSize(declaredWidth, declaredHeight);
        return;
    }
    declaredWidth = decoder_->cinfo.image_width;
    declaredHeight = decoder_->cinfo.image_height;
}

bool ImageReaderJPEG::readRow(int y, void* dst) {
    if (stream_ == nullptr || decoder_ == nullptr || y < 0 || static_cast<uint64_t>(y) >= height ||
        y != nextRow_ || dst == nullptr) {
        return false;
    }
    if (nextRow_ == 0) {
        // Before libjpeg allocates its buffers: refuse what the budget cannot hold, and cap the
        // library's own requests at the budget too, so that an estimate that falls short still
        // ends in a library error instead of exhausted memory.
        uint64_t declaredWidth = 0;
        uint64_t declaredHeight = 0;
        declaredSize(declaredWidth, declaredHeight);
        checkDecodeBudget(workingBytes(false), declaredWidth, declaredHeight);
        decoder_->cinfo.mem->max_memory_to_use =
            static_cast<long>(std::min<uint64_t>(decodeBudget(), static_cast<uint64_t>(LONG_MAX)));
    }
    Decoder& d = *decoder_;
    if (d.ink && d.inks.empty()) {
        d.inks.resize(static_cast<size_t>(d.cinfo.output_width) * kInkSamples);
    }
    if (!decodeRow(d, d.ink ? d.inks.data() : static_cast<JSAMPROW>(dst), nextRow_ == 0)) {
        abandon();
        return false;
    }
    if (d.ink) {
        const size_t pixels = d.cinfo.output_width;
        auto* out = static_cast<unsigned char*>(dst);
        if (d.gray) {
            convertCMYKToGray(d.inks.data(), out, pixels, d.inkStorage);
        } else {
            convertCMYKToRGB(d.inks.data(), out, pixels, d.inkStorage);
        }
    }
    ++nextRow_;
    // Damaged data, or a file that ends while a multi-scan image still lacks scans (such an
    // image is decoded whole before its first row), gives made-up pixels: refuse them. A
    // single-scan Huffman-coded image that runs out of data reports the damage itself when a
    // row needs it; the arithmetic decoder fills missing data silently, so there the early end
    // of the file is the only sign.
    if (decoder_->error.dataLost ||
        ((decoder_->multiScan || decoder_->cinfo.arith_code) && decoder_->hitEnd())) {
        abandon();
        return false;
    }
    return true;
}

bool ImageReaderJPEG::readTile(int, int, void*) {
    return false;
}

// ---------------------------------------------------------------------------------------------
// Writer

struct ImageWriterJPEG::Encoder {
    jpeg_compress_struct cinfo;
    ErrorManager error;
    bool created = false;

    Encoder() {
        std::memset(&cinfo, 0, sizeof cinfo);
        installErrorManager(error);
        cinfo.err = &error.pub;
    }
    ~Encoder() {
        if (created) {
            jpeg_destroy_compress(&cinfo);
        }
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
};

namespace {

// Jump point: creates the compressor, starts the file and writes the XMP segment when there is
// one. False after a library error (the compressor is then destroyed).
template <class E>
bool startCompression(E& e, std::ostream* stream, JDIMENSION width, JDIMENSION height, bool rgb,
                      int quality, const JOCTET* xmp, unsigned int xmpLength) {
    if (setjmp(e.error.jump)) {
        jpeg_destroy_compress(&e.cinfo);
        e.created = false;
        return false;
    }
    jpeg_create_compress(&e.cinfo);
    e.created = true;
    installDestination(&e.cinfo, stream);
    e.cinfo.image_width = width;
    e.cinfo.image_height = height;
    e.cinfo.input_components = rgb ? 3 : 1;
    e.cinfo.in_color_space = rgb ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, quality, TRUE);
    jpeg_start_compress(&e.cinfo, TRUE);
    if (xmpLength > 0) {
        jpeg_write_marker(&e.cinfo, kMarkerApp1, xmp, xmpLength);
    }
    return true;
}

// Jump point: compresses one row. False after a library error.
template <class E>
bool encodeRow(E& e, JSAMPROW row) {
    if (setjmp(e.error.jump)) {
        return false;
    }
    return jpeg_write_scanlines(&e.cinfo, &row, 1) == 1;
}

// Jump point: finishes the file and destroys the compressor (also after a library error, which
// gives false).
template <class E>
bool finishCompression(E& e) {
    if (setjmp(e.error.jump)) {
        jpeg_destroy_compress(&e.cinfo);
        e.created = false;
        return false;
    }
    jpeg_finish_compress(&e.cinfo);
    jpeg_destroy_compress(&e.cinfo);
    e.created = false;
    return true;
}

// The bytes of an XMP packet held under ImageTagXMP: a byte array as it is, a text without its
// terminating NUL, anything else converted element by element to bytes.
std::vector<unsigned char> xmpBytes(const Variant& value) {
    if (value.type() == Variant::Int8 || value.type() == Variant::UInt8) {
        const auto* p = static_cast<const unsigned char*>(value.data());
        return p != nullptr ? std::vector<unsigned char>(p, p + value.size())
                            : std::vector<unsigned char>();
    }
    if (value.type() == Variant::String) {
        const std::string text = value.toString();
        return std::vector<unsigned char>(text.begin(), text.end());
    }
    return value.toUCharVector();
}

}  // namespace

ImageWriterJPEG::ImageWriterJPEG() = default;

ImageWriterJPEG::~ImageWriterJPEG() {
    // A destructor cannot report; callers that need the result call close() first.
    (void)close();
}

void ImageWriterJPEG::abandon() {
    encoder_.reset();
    stream_ = nullptr;
    nextRow_ = 0;
}

bool ImageWriterJPEG::open(std::ostream& stream, const ImageInfo& requested) {
    if (stream_ != nullptr) {
        return false;
    }
    static_cast<ImageInfo&>(*this) = requested;
    if (width == 0 || height == 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
        return false;
    }
    const auto qualityTag = tags.find(ImageTagJpegQuality);
    const int quality = qualityTag != tags.end() ? qualityTag->second.toInt() : kDefaultQuality;

    const auto validRole = [&](int32_t role) { return role >= 0 && role < requested.channels; };
    const bool rgb = validRole(requested.R) && validRole(requested.G) && validRole(requested.B);
    ChannelLayout layout(rgb ? ChannelLayout::kRGB : ChannelLayout::kGray);
    channels = layout.count;
    dataType = ImageDataType::U8;
    tileWidth = 0;
    tileHeight = 0;
    R = layout.valid(layout.R);
    G = layout.valid(layout.G);
    B = layout.valid(layout.B);
    A = layout.valid(layout.A);
    I = layout.valid(layout.I);
    Z = layout.valid(layout.Z);

    std::vector<unsigned char> xmp;
    const auto packet = tags.find(ImageTagXMP);
    if (packet != tags.end() && packet->second.size() > 0) {
        const std::vector<unsigned char> bytes = xmpBytes(packet->second);
        if (kXmpIdentifierLength + bytes.size() > kMaxMarkerPayload) {
            return false;  // one APP1 segment cannot hold it
        }
        xmp.assign(kXmpIdentifier, kXmpIdentifier + kXmpIdentifierLength);
        xmp.insert(xmp.end(), bytes.begin(), bytes.end());
    }

    encoder_ = std::make_unique<Encoder>();
    if (!startCompression(*encoder_, &stream, static_cast<JDIMENSION>(width),
                          static_cast<JDIMENSION>(height), rgb, quality, xmp.data(),
                          static_cast<unsigned int>(xmp.size()))) {
        abandon();
        return false;
    }
    stream_ = &stream;
    nextRow_ = 0;
    failed_ = false;
    return true;
}

bool ImageWriterJPEG::writeRow(int y, const void* src) {
    if (stream_ == nullptr || y != nextRow_ || y < 0 || static_cast<uint64_t>(y) >= height ||
        src == nullptr) {
        return false;
    }
    // libjpeg does not write through its row pointers.
    if (!encodeRow(*encoder_, static_cast<JSAMPROW>(const_cast<void*>(src)))) {
        abandon();
        failed_ = true;
        return false;
    }
    ++nextRow_;
    return true;
}

bool ImageWriterJPEG::close() {
    if (stream_ == nullptr) {
        const bool ok = !failed_;
        failed_ = false;
        return ok;
    }
    if (static_cast<uint64_t>(nextRow_) < height) {
        // Padding the missing rows would pass a partial image off as a complete file.
        abandon();
        return false;
    }
    const bool ok = finishCompression(*encoder_);
    abandon();
    return ok;
}

}  // namespace orb
