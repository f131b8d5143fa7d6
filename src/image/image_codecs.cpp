// The one registry of image readers and writers. Adding a format is its include and one line in
// kCodecs; formats that cannot be written leave the writer slot null.
#include <memory>

#include "image/bmp.h"
#include "image/cr2.h"
#include "image/exr.h"
#include "image/image_reader.h"
#include "image/image_writer.h"
#include "image/jpeg.h"
#include "image/png.h"
#include "image/pnm.h"
#include "image/seq.h"
#include "image/sgi.h"
#include "image/tiff_reader.h"
#include "image/tiff_writer.h"

namespace {

using ReaderFactory = std::unique_ptr<ImageReader> (*)();
using WriterFactory = std::unique_ptr<ImageWriter> (*)();

// Each instantiation is a plain function with the ReaderFactory signature, so its address can sit
// in the constant table and no reader exists until one is asked for.
template <class T>
std::unique_ptr<ImageReader> makeReader() {
    return std::make_unique<T>();
}

// The counterpart for WriterFactory. A class used here must derive from ImageWriter and be
// constructible without arguments.
template <class T>
std::unique_ptr<ImageWriter> makeWriter() {
    return std::make_unique<T>();
}

// One row of the registry, pairing a format with its two factories.
struct Codec {
    ImageFormat format;
    ReaderFactory reader;
    WriterFactory writer;  // null: the format is read only
};

// clang-format off
const Codec kCodecs[] = {
    {ImageFormat::JPEG, makeReader<ImageReaderJPEG>, makeWriter<ImageWriterJPEG>},
    {ImageFormat::BMP, makeReader<ImageReaderBMP>, makeWriter<ImageWriterBMP>},
    {ImageFormat::PNM, makeReader<ImageReaderPNM>, makeWriter<ImageWriterPNM>},
    {ImageFormat::PNG, makeReader<ImageReaderPNG>, makeWriter<ImageWriterPNG>},
    {ImageFormat::EXR, makeReader<ImageReaderEXR>, makeWriter<ImageWriterEXR>},
    {ImageFormat::SGI, makeReader<ImageReaderSGI>, nullptr},
    {ImageFormat::TIFF, makeReader<ImageReaderTIFF>, makeWriter<ImageWriterTIFF>},
    {ImageFormat::CR2, makeReader<ImageReaderCR2>, nullptr},
    {ImageFormat::SEQ, makeReader<ImageReaderSEQ>, nullptr},
};
// clang-format on

const Codec* findCodec(ImageFormat format) {
    // A linear search in which the first match wins, so a second row for the same format would
    // never be reached. A format without a row gives null.
    for (const Codec& codec : kCodecs) {
        if (codec.format == format) {
            return &codec;
        }
    }
    return nullptr;
}

}  // namespace

// Every call makes a new reader that the caller owns. The result is null when the format is not
// registered, so callers must test it.
std::unique_ptr<ImageReader> createImageReader(ImageFormat format) {
    const Codec* codec = findCodec(format);
    return codec != nullptr && codec->reader != nullptr ? codec->reader() : nullptr;
}

// Null has two causes here: an unregistered format, or a read-only one such as SGI, whose row
// exists but has an empty writer slot.
std::unique_ptr<ImageWriter> createImageWriter(ImageFormat format) {
    const Codec* codec = findCodec(format);
    return codec != nullptr && codec->writer != nullptr ? codec->writer() : nullptr;
}
