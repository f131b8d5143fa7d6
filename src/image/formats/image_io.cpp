/*
 * Reads and writes image files over caller-supplied streams or paths by joining a format's reader
 * or writer to the pixel conversion code. Every stream read goes through withInput, which detects
 * the format, peels off compression layers by calling itself, and hands a fresh reader plus a
 * stream at the first byte to a callback that does the actual work. Writes go the other way: a
 * request is built from the image, the writer answers with the header it accepts, and
 * deliverPixels converts rows or tiles to that answer and closes the writer. The path-based
 * functions wrap the stream ones. The failure functions repeat a read just to learn why it fails.
 */
#include "image/formats/image_io.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <streambuf>
#include <string>
#include <vector>

#include "foundation/file_utils.h"
#include "foundation/input_files.h"
#include "foundation/output_file.h"
#include "foundation/utf8_stream.h"
#include "image/core/bzip2_stream.h"
#include "image/core/convert.h"
#include "image/core/decode_budget.h"
#include "image/core/read_pixels.h"

namespace orb {

namespace {

// Parameters of the bzip2 stream put over compressed image files.
constexpr int kBzip2Verbosity = 0;
constexpr bool kBzip2SmallMemory = false;
constexpr size_t kBzip2BufferSize = 1024;
constexpr size_t kBzip2InputBufferSize = 1024;
constexpr size_t kBzip2PutbackSize = 64;
// Compressed files inside compressed files are unwrapped at most this deep; deeper nesting is
// hostile data (each level costs a decompressor's memory and a stack frame).
constexpr int kMaxBzip2Nesting = 8;

// Replays the bytes already taken for format detection, then continues with the source, for
// streams that cannot seek back (decompressed data, pipes). Everything read is kept, so readers
// may tell and seek anywhere in what they have read, and seeks forward or relative to the end
// read on as far as needed. Memory grows only with what the reader actually consumes.
class ReplayStreamBuf : public std::streambuf {
  public:
    // The prefix is copied, but the source is only borrowed and has to outlive this buffer. The
    // source must already stand just past the prefix, since fetch() appends whatever it delivers
    // next.
    ReplayStreamBuf(std::streambuf* source, const char* prefix, size_t size)
        : source_(source), data_(prefix, prefix + size) {
        resetArea(0);
    }

  protected:
    // Called when the get area is used up. Since the area spans all of data_, running out means
    // that the next byte has to come from the source.
    int_type underflow() override {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        // The position is kept as an offset, not a pointer: fetch() resizes data_, and a
        // reallocation would leave gptr() and eback() dangling.
        const size_t position = static_cast<size_t>(gptr() - eback());
        if (!fetch()) {
            // Needed at the end of the data too, because fetch() grows and then trims data_ even
            // when nothing arrives, so the storage may have moved.
            resetArea(position);
            return traits_type::eof();
        }
        resetArea(position);
        return traits_type::to_int_type(*gptr());
    }

    // Turns the three seek origins into an absolute offset for seekTo. With 100 bytes in total, an
    // offset of -10 from the end gives 90. tellg() also arrives here, as offset 0 from the current
    // position.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override {
        if ((which & std::ios_base::in) == 0) {
            return pos_type(off_type(-1));
        }
        int64_t base = 0;
        if (dir == std::ios_base::cur) {
            base = static_cast<int64_t>(gptr() - eback());
        } else if (dir == std::ios_base::end) {
            // The size is unknown until the source runs dry, so a seek from the end pulls all the
            // remaining data into memory. The old position is put back first, so that a target
            // seekTo refuses leaves the reader where it was.
            const size_t position = static_cast<size_t>(gptr() - eback());
            while (fetch()) {
            }
            resetArea(position);
            base = static_cast<int64_t>(data_.size());
        }
        return seekTo(base + off);
    }

    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        if ((which & std::ios_base::in) == 0) {
            return pos_type(off_type(-1));
        }
        return seekTo(static_cast<int64_t>(pos));
    }

  private:
    static constexpr size_t kChunk = 65536;

    // Appends the next chunk of the source; false at its end.
    bool fetch() {
        // Once the source has delivered nothing it is not asked again, so repeated reads or seeks
        // at the end cost nothing.
        if (exhausted_) {
            return false;
        }
        // Grows by a whole chunk, then trims to what came. With 16 bytes held and 1000 received,
        // the size goes from 16 to 65552 and back to 1016.
        const size_t old = data_.size();
        data_.resize(old + kChunk);
        std::streamsize got = 0;
        // An exception from the source, such as a decompressor's, counts as the end of the data:
        // the reader sees a truncated file and fails in its usual way.
        try {
            got = source_->sgetn(data_.data() + old, static_cast<std::streamsize>(kChunk));
        } catch (...) {
            got = 0;
        }
        data_.resize(old + static_cast<size_t>(std::max<std::streamsize>(got, 0)));
        // A short chunk is not yet the end; only a call that yields no bytes is.
        exhausted_ = got <= 0;
        return !exhausted_;
    }

    // Must follow every change to data_. The area starts at the first byte of the file, which is
    // what makes gptr() - eback() the absolute read position throughout the class.
    void resetArea(size_t position) {
        char* begin = data_.data();
        setg(begin, begin + std::min(position, data_.size()), begin + data_.size());
    }

    // Moves to an absolute offset, fetching as needed. With 16 bytes held and a target of 100000,
    // two full chunks bring the size to 131088 before the position is set. A target equal to the
    // size is accepted without fetching, and the next read then goes through underflow().
    pos_type seekTo(int64_t target) {
        if (target < 0) {
            return pos_type(off_type(-1));
        }
        const size_t position = static_cast<size_t>(gptr() - eback());
        while (static_cast<uint64_t>(target) > data_.size()) {
            if (!fetch()) {
                // The target lies past the end: the old position is restored, while the bytes
                // fetched on the way stay available.
                resetArea(position);
                return pos_type(off_type(-1));
            }
        }
        resetArea(static_cast<size_t>(target));
        return pos_type(off_type(target));
    }

    // Not owned.
    std::streambuf* source_;
    std::vector<char> data_;  // every byte read so far, from the first byte of the file
    bool exhausted_ = false;
};

// Reasons of the front end's own failures.
constexpr const char* kUnknownFormat = "not an image file of a known format";
constexpr const char* kUnreadable = "the file cannot be read";

// Runs `op(stream, format)` on the first byte of the image file with a concrete format: detects
// the format (None), unwraps bzip2 data (BZip2), and gives `failure` when neither yields a format
// with a reader. When `reason` is given, such a failure says why there.
template <class Op, class Result>
Result withInput(std::istream& stream, ImageFormat format, const Op& op, const Result& failure,
                 std::string* reason = nullptr, int depth = 0) {
    // Covers only the failures found here, before a reader runs. A failure inside `op` is returned
    // as it is, and `op` has to record its own reason.
    const auto fail = [&](const char* why) {
        if (reason != nullptr) {
            *reason = why;
        }
        return failure;
    };
    if (format == ImageFormat::None) {
        // -1 stands for a stream without a usable position. It selects the replay path below, as
        // does a stream that arrives already failed or that throws from tellg().
        std::streampos start(-1);
        try {
            if (!stream.fail()) {
                start = stream.tellg();
            }
        } catch (...) {
            start = std::streampos(-1);
        }
        if (start != std::streampos(-1)) {
            const ImageFormat detected = detectImageFormat(stream);
            if (detected == ImageFormat::None) {
                return fail(kUnknownFormat);
            }
            try {
                // Detection may have run into the end of a very short file. The state has to be
                // cleared first, because seekg() does nothing on a stream whose failbit is set.
                stream.clear();
                stream.seekg(start);
            } catch (...) {
                return fail(kUnreadable);
            }
            if (stream.fail()) {
                return fail(kUnreadable);
            }
            // The format is concrete now, so the recursion passes this branch by. The depth stays
            // the same, as no compression layer was entered.
            return withInput(stream, detected, op, failure, reason, depth);
        }
        // The stream cannot report its position: replay the detected bytes to the reader.
        std::array<char, kImageFormatSignatureBytes> prefix{};
        std::streamsize got = 0;
        try {
            // Clears a failed state that sent the stream here, since read() would otherwise
            // deliver nothing.
            stream.clear();
            stream.read(prefix.data(), static_cast<std::streamsize>(prefix.size()));
            // A file shorter than the signature sets failbit but still leaves its bytes in the
            // prefix; gcount() tells how many are real, and only those are examined and replayed.
            got = stream.gcount();
        } catch (...) {
            return fail(kUnreadable);
        }
        const ImageFormat detected = detectImageFormat(
            reinterpret_cast<const unsigned char*>(prefix.data()), static_cast<size_t>(got));
        if (detected == ImageFormat::None) {
            return fail(kUnknownFormat);
        }
        // The detected bytes are already gone from the stream, so its buffer supplies only what
        // follows them. Both replay objects live in this frame, which lasts until `op` has
        // returned.
        ReplayStreamBuf replayBuffer(stream.rdbuf(), prefix.data(), static_cast<size_t>(got));
        std::istream replay(&replayBuffer);
        return withInput(replay, detected, op, failure, reason, depth);
    }
    if (format == ImageFormat::BZip2) {
        // Depth counts the layers already unwrapped. Depths 0 to 7 each open one more, so eight
        // layers are accepted and a ninth is refused.
        if (depth >= kMaxBzip2Nesting) {
            return fail("compressed data nested too deeply");
        }
        // Decompresses straight from the stream's buffer, from its current position. What is
        // inside is unknown, so the call below starts again with None and may find an image or
        // another compressed layer.
        bz2istream compressed(stream.rdbuf(), kBzip2Verbosity, kBzip2SmallMemory, nullptr, nullptr,
                              nullptr, kBzip2BufferSize, kBzip2InputBufferSize, kBzip2PutbackSize);
        return withInput(compressed, ImageFormat::None, op, failure, reason, depth + 1);
    }
    // The reader and any stream layered above it are destroyed when this call returns, so `op`
    // must give back results that refer to neither.
    std::unique_ptr<ImageReader> reader = createImageReader(format);
    if (!reader) {
        return fail("no reader for this image format");
    }
    return op(stream, *reader);
}

// Opens the reader with `options` and selects image `index`.
bool openAt(ImageReader& reader, std::istream& stream, const TagMap& options, int index) {
    return reader.open(stream, options) && reader.seekImage(index);
}

// Converts `count` pixels of T into the writer's data type; false when that type has no kernel.
template <class T>
bool convertToWriter(const PixelConverter& converter, const T* src, ImageDataType targetType,
                     void* dst, size_t count) {
    // deliverPixels checks the data type with hasTypedImage before its loops and does not look at
    // this result, so a type accepted there needs a case here.
    switch (targetType) {
        case ImageDataType::U8:
            convertPixels(converter, src, static_cast<unsigned char*>(dst), count);
            return true;
        case ImageDataType::U16:
            convertPixels(converter, src, static_cast<unsigned short*>(dst), count);
            return true;
        case ImageDataType::U32:
            convertPixels(converter, src, static_cast<unsigned int*>(dst), count);
            return true;
        case ImageDataType::F32:
            convertPixels(converter, src, static_cast<float*>(dst), count);
            return true;
        case ImageDataType::F64:
            convertPixels(converter, src, static_cast<double*>(dst), count);
            return true;
        default:
            return false;
    }
}

// Turns a channel index the image does not have into -1, meaning no such role. With 3 channels, 2
// stays 2 while 3 becomes -1.
int32_t validRole(int32_t role, int32_t channels) {
    return role >= 0 && role < channels ? role : -1;
}

// The pixels of the writer's header, after open(): conversion, rows or tiles, and the final
// flush. Split from writeTypedImage so the writer is closed on every path by its destructor.
template <class T>
bool deliverPixels(ImageWriter& writer, const typed_image<T>& image, const ImageInfo& requested) {
    // The writer's answer to the request: channels, data type and tiling may differ from what was
    // asked, and everything below follows this header, not the request.
    const ImageInfo& out = writer.info();
    if (out.width != requested.width || out.height != requested.height || out.channels <= 0) {
        return false;  // a writer must keep the image size
    }
    ChannelLayout source = requested.layout();
    ChannelLayout target = out.layout();
    target.colorSource = -1;
    target.alphaSource = -1;
    PixelConverter converter;
    if (!converter.init(source, target)) {
        return false;
    }
    // True when the bytes of a source pixel are already what the writer wants, for example 8-bit
    // pixels in the same channel layout. Pixels are then copied or passed on without a kernel.
    const bool identity = out.dataType == ImageDataTypeOf<T>::value && converter.isIdentity();
    if (!identity && !hasTypedImage(out.dataType)) {
        return false;  // no kernel writes this data type
    }
    // The casts cannot overflow: writeTypedImageWith has already refused sizes above INT_MAX.
    const int width = static_cast<int>(image.width);
    const int height = static_cast<int>(image.height);
    const size_t imageChannels = static_cast<size_t>(image.channels);

    // Both tile sizes must be nonzero to select tiles; otherwise the writer gets rows.
    if (out.tileWidth != 0 && out.tileHeight != 0) {
        const int tw = out.tileWidth;
        const int th = out.tileHeight;
        // A negative size would make the loops below step backwards.
        if (tw < 0 || th < 0) {
            return false;
        }
        // One buffer serves all tiles and always has the size of a full tile, edge tiles included.
        std::vector<unsigned char> tile(out.tileBytes(), 0);
        if (tile.empty()) {
            return false;
        }
        const size_t pixelBytes = static_cast<size_t>(out.channels) * elementSize(out.dataType);
        for (int y0 = 0; y0 < height; y0 += th) {
            // Edge tiles hold fewer image pixels. With a width of 100 and tiles 64 wide, the
            // second tile starts at 64 and has 36 columns.
            const int rows = std::min(th, height - y0);
            for (int x0 = 0; x0 < width; x0 += tw) {
                const int cols = std::min(tw, width - x0);
                // A partial tile does not overwrite the whole buffer, so it is zeroed first;
                // otherwise its padding would carry pixels of the tile before it.
                if (cols < tw || rows < th) {
                    std::fill(tile.begin(), tile.end(), 0);
                }
                for (int i = 0; i < rows; ++i) {
                    const T* src = image.row(static_cast<size_t>(y0 + i)) +
                                   static_cast<size_t>(x0) * imageChannels;
                    // Rows in the buffer are a full tile width apart, even where fewer columns are
                    // filled. With 64 pixels of 3 bytes each, row 2 starts at byte 384.
                    unsigned char* dst =
                        tile.data() + static_cast<size_t>(i) * static_cast<size_t>(tw) * pixelBytes;
                    if (identity) {
                        // Valid because identity means that source and target pixels have the same
                        // size, so pixelBytes measures both.
                        std::memcpy(dst, src, static_cast<size_t>(cols) * pixelBytes);
                    } else {
                        convertToWriter(converter, src, out.dataType, dst,
                                        static_cast<size_t>(cols));
                    }
                }
                if (!writer.writeTile(x0, y0, tile.data())) {
                    return false;
                }
            }
        }
    } else {
        const size_t rowBytes = out.rowBytes();
        if (rowBytes == 0) {
            return false;
        }
        // Without conversion the writer reads directly from the image's own rows, and no row
        // buffer is needed.
        if (identity) {
            for (int y = 0; y < height; ++y) {
                if (!writer.writeRow(y, image.row(static_cast<size_t>(y)))) {
                    return false;
                }
            }
        } else {
            // Reused for every row, so its content lasts only until the next conversion.
            std::vector<unsigned char> row(rowBytes, 0);
            for (int y = 0; y < height; ++y) {
                convertToWriter(converter, image.row(static_cast<size_t>(y)), out.dataType,
                                row.data(), static_cast<size_t>(width));
                if (!writer.writeRow(y, row.data())) {
                    return false;
                }
            }
        }
    }
    // Formats that keep the pixels until the end write them here: the file is complete only
    // when this succeeds.
    return writer.close();
}

// Opens `reader` on `in` and selects image `index`: false, `reason` saying why, where it can't.
bool openImage(ImageReader& reader, std::istream& in, const TagMap& options, int index,
               std::string& reason) {
    // Reports the reader's own words where it has some and a general sentence where failure() is
    // empty, so `reason` is never left blank by a failure here.
    if (!reader.open(in, options)) {
        reason = reader.failure().empty() ? "damaged or unsupported image data" : reader.failure();
        return false;
    }
    if (!reader.seekImage(index)) {
        // Names the index, then appends the reader's words if there are any: "no image 2 in the
        // file", or the same followed by a colon and the reader's text.
        reason = "no image " + std::to_string(index) + " in the file";
        if (!reader.failure().empty()) {
            reason += ": " + reader.failure();
        }
        return false;
    }
    return true;
}

}  // namespace

bool readImageInfo(std::istream& stream, ImageFormat format, int index, ImageInfo& info) {
    std::string reason;
    return readImageInfo(stream, format, index, info, reason);
}

bool readImageInfo(std::istream& stream, ImageFormat format, int index, ImageInfo& info,
                   std::string& reason) {
    return readImageInfo(stream, format, index, info, reason, TagMap());
}

bool readImageInfo(std::istream& stream, ImageFormat format, int index, ImageInfo& info,
                   std::string& reason, const TagMap& options) {
    // `info` is assigned only after both opening and selecting have succeeded, which is what keeps
    // it unchanged on failure.
    const auto op = [&](std::istream& in, ImageReader& reader) {
        if (!openImage(reader, in, options, index, reason)) {
            return false;
        }
        info = reader.info();
        return true;
    };
    // The same `reason` is filled from two sides: by withInput when no reader is reached, and by
    // openImage when the reader fails. It is not cleared on success.
    return withInput(stream, format, op, false, &reason);
}

bool readImageSize(std::istream& stream, ImageFormat format, size_t& width, size_t& height) {
    // Read into a local header so that the caller's width and height are touched only on success.
    ImageInfo info;
    if (!readImageInfo(stream, format, 0, info)) {
        return false;
    }
    width = static_cast<size_t>(info.width);
    height = static_cast<size_t>(info.height);
    return true;
}

bool readImageInfoList(std::istream& stream, ImageFormat format, std::vector<ImageInfo>& list) {
    return readImageInfoList(stream, format, list, TagMap());
}

bool readImageInfoList(std::istream& stream, ImageFormat format, std::vector<ImageInfo>& list,
                       const TagMap& options) {
    const auto op = [&](std::istream& in, ImageReader& reader) {
        // Opens without selecting an image, as the loop below selects each one itself, index 0
        // included.
        if (!reader.open(in, options)) {
            return false;
        }
        list.clear();
        // The number of images is not asked for: the listing ends at the first index the reader
        // refuses. The INT_MAX bound keeps ++index from overflowing.
        for (int index = 0; index < INT_MAX && reader.seekImage(index); ++index) {
            list.push_back(reader.info());
        }
        return !list.empty();
    };
    return withInput(stream, format, op, false);
}

template <class T>
typed_image<T> readTypedImage(std::istream& stream, ImageFormat format, const ChannelLayout& layout,
                              int index, const TagMap& options) {
    const auto op = [&](std::istream& in, ImageReader& reader) {
        // A reader that does not open or lacks the image gives the same empty result as an unknown
        // format; this path keeps no reason.
        if (!openAt(reader, in, options, index)) {
            return typed_image<T>();
        }
        return readPixels<T>(&reader, layout);
    };
    return withInput(stream, format, op, typed_image<T>());
}

Image readImage(std::istream& stream, ImageFormat format, const ChannelLayout& layout,
                ImageDataType type, int index, const TagMap& options, TagMap* tags) {
    const auto op = [&](std::istream& in, ImageReader& reader) {
        if (!openAt(reader, in, options, index)) {
            return Image();
        }
        // Copied once the image is selected and before its pixels are read, so the tags are filled
        // even if the pixel read then fails. If opening or selecting fails, the caller's map is
        // untouched.
        if (tags != nullptr) {
            *tags = reader.tags;
        }
        // With None, the type is taken from the reader after the image has been selected. A file
        // whose own type is not among the cases below gives the empty Image, so its caller has to
        // name one of them.
        const ImageDataType wanted = type == ImageDataType::None ? reader.dataType : type;
        switch (wanted) {
            case ImageDataType::U8:
                return Image(readPixels<unsigned char>(&reader, layout));
            case ImageDataType::U16:
                return Image(readPixels<unsigned short>(&reader, layout));
            case ImageDataType::U32:
                return Image(readPixels<unsigned int>(&reader, layout));
            case ImageDataType::F32:
                return Image(readPixels<float>(&reader, layout));
            case ImageDataType::F64:
                return Image(readPixels<double>(&reader, layout));
            default:
                return Image();
        }
    };
    return withInput(stream, format, op, Image());
}

typed_image<unsigned char> readImageU8(std::istream& stream, ImageFormat format,
                                       const ChannelLayout& layout, int index,
                                       const TagMap& options) {
    return readTypedImage<unsigned char>(stream, format, layout, index, options);
}

typed_image<unsigned short> readImageU16(std::istream& stream, ImageFormat format,
                                         const ChannelLayout& layout, int index,
                                         const TagMap& options) {
    return readTypedImage<unsigned short>(stream, format, layout, index, options);
}

typed_image<float> readImageF32(std::istream& stream, ImageFormat format,
                                const ChannelLayout& layout, int index, const TagMap& options) {
    return readTypedImage<float>(stream, format, layout, index, options);
}

template <class T>
bool writeTypedImageWith(ImageWriter& writer, std::ostream& stream, const typed_image<T>& image,
                         const TagMap& tags) {
    // Repeats the empty check of writeTypedImage because callers with their own writer enter here.
    // The INT_MAX limit is what the int loops of deliverPixels rely on.
    if (image.empty() || image.channels <= 0 || image.width > static_cast<size_t>(INT_MAX) ||
        image.height > static_cast<size_t>(INT_MAX)) {
        return false;
    }
    ImageInfo requested;
    requested.width = image.width;
    requested.height = image.height;
    requested.channels = image.channels;
    requested.dataType = ImageDataTypeOf<T>::value;
    // Asks for rows; a writer that works in tiles sets its own tile size in the header that
    // deliverPixels reads back.
    requested.tileWidth = 0;
    requested.tileHeight = 0;
    requested.R = validRole(image.R, image.channels);
    requested.G = validRole(image.G, image.channels);
    requested.B = validRole(image.B, image.channels);
    requested.A = validRole(image.A, image.channels);
    requested.I = validRole(image.I, image.channels);
    requested.Z = validRole(image.Z, image.channels);
    requested.tags = tags;
    // A writer that refuses the header gets no pixels and no close() call from here.
    if (!writer.open(stream, requested)) {
        return false;
    }
    return deliverPixels(writer, image, requested);
}

template <class T>
bool writeTypedImage(std::ostream& stream, ImageFormat format, const typed_image<T>& image,
                     const TagMap& tags) {
    if (image.empty()) {
        return false;
    }
    // Owned by this call and destroyed on return, by which time deliverPixels has either closed it
    // or given up.
    std::unique_ptr<ImageWriter> writer = createImageWriter(format);
    if (!writer) {
        return false;
    }
    return writeTypedImageWith(*writer, stream, image, tags);
}

bool writeImage(std::ostream& stream, ImageFormat format, const Image& image, const TagMap& tags) {
    if (image.empty()) {
        return false;
    }
    // The typed view has to match the stored element type, so the data type picks the
    // instantiation; no conversion happens until deliverPixels.
    switch (image.dataType) {
        case ImageDataType::U8:
            return writeTypedImage(stream, format, typed_image<unsigned char>(image), tags);
        case ImageDataType::U16:
            return writeTypedImage(stream, format, typed_image<unsigned short>(image), tags);
        case ImageDataType::U32:
            return writeTypedImage(stream, format, typed_image<unsigned int>(image), tags);
        case ImageDataType::F32:
            return writeTypedImage(stream, format, typed_image<float>(image), tags);
        case ImageDataType::F64:
            return writeTypedImage(stream, format, typed_image<double>(image), tags);
        default:
            return false;
    }
}

bool writeImageU8(std::ostream& stream, ImageFormat format, const typed_image<unsigned char>& image,
                  const TagMap& tags) {
    return writeTypedImage(stream, format, image, tags);
}

bool writeImageU16(std::ostream& stream, ImageFormat format,
                   const typed_image<unsigned short>& image, const TagMap& tags) {
    return writeTypedImage(stream, format, image, tags);
}

bool writeImageF32(std::ostream& stream, ImageFormat format, const typed_image<float>& image,
                   const TagMap& tags) {
    return writeTypedImage(stream, format, image, tags);
}

Image readImageFile(const std::string& path, ImageFormat format, const ChannelLayout& layout,
                    ImageDataType type, int index, const TagMap& options) {
    utf8::ifstream in(path, std::ios_base::in | std::ios_base::binary);  // refuses a FIFO unopened
    if (!in.is_open() || in.fail()) {
        return Image();
    }
    return readImage(in, format, layout, type, index, options);
}

std::string imageReadFailure(std::istream& stream, ImageFormat format, int index,
                             const TagMap& options) {
    std::string reason;
    // The answer of this read is `reason`; the bool only satisfies withInput, and the pixels
    // decoded into the buffer are dropped.
    const auto op = [&](std::istream& in, ImageReader& reader) {
        if (!openImage(reader, in, options, index, reason)) {
            return false;
        }
        // One row or tile at a time, each read once, as a whole read would ask for them.
        const size_t bytes = reader.tiled() ? reader.tileBytes() : reader.rowBytes();
        // Gives up with `reason` still empty, so the caller gets no explanation from here.
        if (bytes == 0) {
            return false;
        }
        (void)checkDecodeBudget(budgetSum(bytes, reader.workingBytes(false)), reader.width,
                                reader.height);
        // Allocated after the budget check above, which has to come first so that a huge declared
        // row is refused before memory is requested.
        std::vector<unsigned char> buffer(bytes);
        // The text may be empty when the reader gives none; imageFileFailure then falls back to
        // its general sentence.
        const auto failed = [&] {
            reason = reader.failure();
            return false;
        };
        if (!reader.tiled()) {
            for (uint64_t y = 0; y < reader.height; ++y) {
                if (!reader.readRow(static_cast<int>(y), buffer.data())) {
                    return failed();
                }
            }
            return true;
        }
        // Steps are 64 bits wide, so adding a tile size to a position near the largest int does
        // not wrap and the loops end.
        const auto tw = static_cast<uint64_t>(reader.tileWidth);
        const auto th = static_cast<uint64_t>(reader.tileHeight);
        for (uint64_t y = 0; y < reader.height; y += th) {
            for (uint64_t x = 0; x < reader.width; x += tw) {
                if (!reader.readTile(static_cast<int>(x), static_cast<int>(y), buffer.data())) {
                    return failed();
                }
            }
        }
        return true;
    };
    try {
        (void)withInput(stream, format, op, false, &reason);
    } catch (const std::bad_alloc&) {
        // The budget's refusal, or memory running out: the reader said nothing of its pixels.
        return {};
    }
    // Still empty when everything was read, as only failures write to it.
    return reason;
}

std::string imageFileFailure(const std::string& path, int index, const TagMap& options) {
    // Asked before anything is opened, so the system's reason for a missing or special file wins
    // over any complaint about the format.
    if (std::string reason = unreadableFileReason(path); !reason.empty()) {
        return reason;
    }
    utf8::ifstream in(path, std::ios_base::in | std::ios_base::binary);
    ImageInfo info;
    std::string reason;
    // If the stream does not open, the header read is skipped and `reason` stays empty, which
    // selects the general sentence below.
    if (!in.is_open() || !readImageInfo(in, ImageFormat::None, index, info, reason, options)) {
        return reason.empty() ? "the file cannot be opened" : reason;
    }
    // The header reads: the reader's own words on the pixels where it has some.
    utf8::ifstream again(path, std::ios_base::in | std::ios_base::binary);
    // A second stream starts at the first byte again, since the header read has moved the first
    // one. If it does not open, or the pixel read names no cause, the closing sentence is used.
    if (again.is_open()) {
        if (std::string why = imageReadFailure(again, ImageFormat::None, index, options);
            !why.empty()) {
            return why;
        }
    }
    return "its pixels cannot be decoded: the file is damaged or truncated";
}

bool writeImageFile(const std::string& path, ImageFormat format, const Image& image,
                    const TagMap& tags) {
    if (format == ImageFormat::None) {
        format = imageFormatFromExtension(path);
    }
    // This writer is made only to learn that the format has one, and is dropped at once;
    // writeTypedImage makes its own. Testing before the output file is claimed means that an
    // impossible write never touches the folder.
    if (image.empty() || !createImageWriter(format)) {
        return false;
    }
    OutputFile file(path);
    if (!file.isOpen()) {
        return false;
    }
    bool ok = false;
    {
        // The inner scope destroys the stream before commit(), so the temporary file is no longer
        // open here when it takes its final name.
        utf8::ofstream out(file.temporaryPath(), std::ios_base::out | std::ios_base::binary);
        ok = out.is_open() && !out.fail() && writeImage(out, format, image, tags);
        // Closed explicitly because buffered bytes may reach the disk only now. A full disk can
        // show up here as a failed state, which the destructor would swallow.
        out.close();
        ok = ok && !out.fail();
    }
    // commit() runs only after a complete write; the short circuit keeps a partial file from
    // replacing an existing one.
    return ok && file.commit();  // a failed write leaves no temporary: the file removes it
}

// The header only declares these templates, so the element types other source files can link
// against are the ones instantiated here. They are the same five that convertToWriter, readImage
// and writeImage switch over; a new type has to be added in all of these places.
#define ORB_INSTANTIATE_IMAGE_IO(T)                                                             \
    template typed_image<T> readTypedImage<T>(std::istream&, ImageFormat, const ChannelLayout&, \
                                              int, const TagMap&);                              \
    template bool writeTypedImage<T>(std::ostream&, ImageFormat, const typed_image<T>&,         \
                                     const TagMap&);                                            \
    template bool writeTypedImageWith<T>(ImageWriter&, std::ostream&, const typed_image<T>&,    \
                                         const TagMap&);
ORB_INSTANTIATE_IMAGE_IO(unsigned char)
ORB_INSTANTIATE_IMAGE_IO(unsigned short)
ORB_INSTANTIATE_IMAGE_IO(unsigned int)
ORB_INSTANTIATE_IMAGE_IO(float)
ORB_INSTANTIATE_IMAGE_IO(double)
#undef ORB_INSTANTIATE_IMAGE_IO

}  // namespace orb
