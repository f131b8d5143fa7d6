#pragma once

// The image file front end: the one way the rest of the system reads and writes image files (the
// paragraph below says what it does with streams, failures and threads).
//
// Borrows: the caller's streams, never closed here. Threads: every call is self-contained and may
// run on any thread. Fails: false or an empty image; exceptions only for exhausted memory (the
// decoding budget included) and the few cases listed below.

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/typed_image.h"
#include "foundation/variant.h"
#include "image/core/image.h"
#include "image/core/image_format.h"
#include "image/core/image_reader.h"
#include "image/core/image_writer.h"

namespace orb {

// The image file front end: the only way the rest of the system reads and writes image files.
//
// Streams belong to the caller and are never closed here. A read with ImageFormat::None detects
// the format from the first 16 bytes and rewinds to them; BZip2 data is decompressed on the fly
// and the inner file detected (again, for nested compression). The image index selects a page,
// directory, frame or level (0 = first). A requested ChannelLayout with count 0 means the file's
// own channels and roles. Failures (unknown format, no reader or writer, any false answer of a
// reader or writer, a truncated or corrupt file) give false or an empty image; no message is
// printed. Exceptions leave only for exhausted memory, a negative channel count and a failing
// bzip2 decompressor start. Every call is self-contained and may run on any thread.
//
// Every read of a whole image checks, before it allocates, what the image declared in its header
// needs -- pixels, buffers and the reader's own memory -- against the decoding budget
// (image/core/decode_budget.h); past it DecodeBudgetExceeded (a std::bad_alloc naming the
// declared size and the budget) leaves the call and nothing is allocated; memory that runs out
// within the budget leaves it as DecodeMemoryExhausted (a std::bad_alloc naming the same sizes),
// so no caller reports a bare std::bad_alloc. Header reads (info, size, listing) allocate nothing
// from the declared size and report it as declared.

// Header of image `index` into `info`; `info` is left unchanged on failure.
[[nodiscard]] bool readImageInfo(std::istream& stream, ImageFormat format, int index,
                                 ImageInfo& info);
// The same; on failure `reason` says why, in the format library's words where it gave some (a
// damaged JPEG: "Not a JPEG file: starts with 0x89 0x50"), else in the front end's ("not an image
// file of a known format", "no image 2 in the file"). Nothing is printed either way.
[[nodiscard]] bool readImageInfo(std::istream& stream, ImageFormat format, int index,
                                 ImageInfo& info, std::string& reason);
// The same with the reader's read options (ImageTag keys), so that the header describes the
// pixels a read with the same options delivers (ImageTagPhotoColors: an OpenEXR photo's U16).
[[nodiscard]] bool readImageInfo(std::istream& stream, ImageFormat format, int index,
                                 ImageInfo& info, std::string& reason, const TagMap& options);

// Width and height of image 0; both are left unchanged on failure.
[[nodiscard]] bool readImageSize(std::istream& stream, ImageFormat format, size_t& width,
                                 size_t& height);

// Headers of every image of the file, in index order. The vector is emptied only once the file
// has been opened (an earlier failure leaves it as it was). True when at least one was listed.
[[nodiscard]] bool readImageInfoList(std::istream& stream, ImageFormat format,
                                     std::vector<ImageInfo>& list);
// The same with the reader's read options, as readImageInfo takes them.
[[nodiscard]] bool readImageInfoList(std::istream& stream, ImageFormat format,
                                     std::vector<ImageInfo>& list, const TagMap& options);

// Image `index` converted to element type T (unsigned char, unsigned short, unsigned int, float,
// double) and the requested layout; the empty image when the file cannot be read completely.
// Fails: DecodeBudgetExceeded (a std::bad_alloc) when the declared image needs more than the
// decoding budget, std::bad_alloc when memory runs out; nothing is returned then.
template <class T>
typed_image<T> readTypedImage(std::istream& stream, ImageFormat format, const ChannelLayout& layout,
                              int index, const TagMap& options);

// Image `index` in the requested layout and data type (None = the file's own). Only U8, U16, U32,
// F32 and F64 can be delivered; any other type, or a file that cannot be read completely, gives
// the empty Image. `tags`, when given, receives the tags of the image's header as its reader
// reports them (as readImageInfo would, with the same options), from the same read. Fails:
// DecodeBudgetExceeded (a std::bad_alloc) when the declared image needs more than the decoding
// budget, std::bad_alloc when memory runs out; these leave the call.
Image readImage(std::istream& stream, ImageFormat format, const ChannelLayout& layout,
                ImageDataType type, int index, const TagMap& options, TagMap* tags = nullptr);

// readTypedImage for the three common element types: the empty image when the file cannot be
// read completely. Fails: DecodeBudgetExceeded (a std::bad_alloc) past the decoding budget and
// std::bad_alloc when memory runs out leave the call, as for readTypedImage.
typed_image<unsigned char> readImageU8(std::istream& stream, ImageFormat format,
                                       const ChannelLayout& layout, int index,
                                       const TagMap& options);
typed_image<unsigned short> readImageU16(std::istream& stream, ImageFormat format,
                                         const ChannelLayout& layout, int index,
                                         const TagMap& options);
typed_image<float> readImageF32(std::istream& stream, ImageFormat format,
                                const ChannelLayout& layout, int index, const TagMap& options);

// Writes the image in the format (which must have a writer: JPEG, TIFF, PNG, BMP, EXR, PNM),
// converted to the channels and data type the writer asks for. `tags` are the tags and write
// options of the file (ImageTag keys). False when the image is empty, the format has no writer,
// the writer refuses the header, the pixels cannot be converted, or any write, including the
// writer's final flush, fails; the stream may then hold a partial file.
template <class T>
[[nodiscard]] bool writeTypedImage(std::ostream& stream, ImageFormat format,
                                   const typed_image<T>& image, const TagMap& tags);

// The same with a writer made by the caller (a writer outside the registry, or one under test):
// the same request, conversion and row or tile delivery; ends with writer.close(), whose result
// counts. The writer is not destroyed.
template <class T>
[[nodiscard]] bool writeTypedImageWith(ImageWriter& writer, std::ostream& stream,
                                       const typed_image<T>& image, const TagMap& tags);

// writeTypedImage on the typed view of an Image of data type U8, U16, U32, F32 or F64 (pixels are
// viewed, not copied); false for every other data type and for an image without pixels.
[[nodiscard]] bool writeImage(std::ostream& stream, ImageFormat format, const Image& image,
                              const TagMap& tags);

// writeTypedImage for the three common element types.
[[nodiscard]] bool writeImageU8(std::ostream& stream, ImageFormat format,
                                const typed_image<unsigned char>& image, const TagMap& tags);
[[nodiscard]] bool writeImageU16(std::ostream& stream, ImageFormat format,
                                 const typed_image<unsigned short>& image, const TagMap& tags);
[[nodiscard]] bool writeImageF32(std::ostream& stream, ImageFormat format,
                                 const typed_image<float>& image, const TagMap& tags);

// Reads the image file at a UTF-8 path; format None detects it from the data. The empty Image
// when the file cannot be opened or read, or is not a regular file (a FIFO, a device or a folder
// is never opened; foundation/input_files.h says why). Fails: the exceptions of readImage (the
// decoding budget, exhausted memory).
Image readImageFile(const std::string& path, ImageFormat format, const ChannelLayout& layout,
                    ImageDataType type, int index, const TagMap& options);

// Why a read of image `index` of the stream fails, in the reader's words: its header's failure
// where it does not open, else the reason the reader gives for the first row or tile (in order,
// one at a time into one buffer, never the whole image) that does not read (an OpenEXR file's
// block that does not hold its pixels); empty when every row or tile reads, when the reader says
// nothing, and when the decoding budget refuses the row's buffer.
std::string imageReadFailure(std::istream& stream, ImageFormat format, int index,
                             const TagMap& options);

// Why a read of the image file at a UTF-8 path gave no pixels, in the words a message shows after
// the file's name: the system's reason ("No such file or directory", "a FIFO, not a regular
// file": foundation/input_files.h), else the format library's words on the header of image
// `index` ("not an image file of a known format", "Not a JPEG file: starts with 0x89 0x50"), else,
// when that header reads, the reader's words on its pixels (imageReadFailure: they are read again,
// row by row), else "its pixels cannot be decoded: the file is damaged or truncated". Meant for a
// read that failed, with the read's own `options` (a photo's colours refuse files that hold no
// photo).
std::string imageFileFailure(const std::string& path, int index = 0,
                             const TagMap& options = TagMap());

// Writes the image file at a UTF-8 path, claimed as an export (foundation/output_file.h); format
// None takes it from the path's ending. The file is written under a temporary name in the same
// folder and renamed into place only when complete, so a failure or a refused claim leaves an
// existing file unchanged and no partial file behind.
[[nodiscard]] bool writeImageFile(const std::string& path, ImageFormat format, const Image& image,
                                  const TagMap& tags);

}  // namespace orb
