// The one registry of image readers and writers. Adding a format is its include and one line in
// kCodecs; formats that cannot be written leave the writer slot null.
#include <memory>

#include "image/core/image_reader.h"
#include "image/core/image_writer.h"
#include "image/formats/bmp.h"
#include "image/formats/cr2.h"
#include "image/formats/exr.h"
#include "image/formats/jpeg.h"
#include "image/formats/png.h"
#include "image/formats/pnm.h"
#include "image/formats/seq.h"
#include "image/formats/sgi.h"
#include "image/formats/tiff_reader.h"
#include "image/formats/tiff_writer.h"

namespace orb {

namespace {

using ReaderFactory = std::unique_ptr<ImageReader> (*)();
using WriterFactory = std::unique_ptr<ImageWriter> (*)();

// Each instantiation is a plain function whose address fits a ReaderFactory slot, so a row can
// name a class without building it. T must derive from ImageReader and be default constructible,
// or its row fails to compile.
template <class T>
std::unique_ptr<ImageReader> makeReader() {
    return std::make_unique<T>();
}

// The writer counterpart, instantiated just for formats whose row names a writer class.
template <class T>
std::unique_ptr<ImageWriter> makeWriter() {
    return std::make_unique<T>();
}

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
    // The first match wins, so a second row for the same format would never be reached. The
    // returned pointer refers to the static table and must not be deleted.
    for (const Codec& codec : kCodecs) {
        if (codec.format == format) {
            return &codec;
        }
    }
    return nullptr;
}

}  // namespace

// Builds a new reader on each call and hands ownership to the caller. A format without a row, such
// as ImageFormat::None, gives null, so callers must check.
std::unique_ptr<ImageReader> createImageReader(ImageFormat format) {
    const Codec* codec = findCodec(format);
    return codec != nullptr && codec->reader != nullptr ? codec->reader() : nullptr;
}

std::unique_ptr<ImageWriter> createImageWriter(ImageFormat format) {
    const Codec* codec = findCodec(format);
    // Null has two causes here: None has no row, while SGI has one with an empty writer slot.
    // Testing codec first keeps the missing row from being dereferenced.
    return codec != nullptr && codec->writer != nullptr ? codec->writer() : nullptr;
}

}  // namespace orb
