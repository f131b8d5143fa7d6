#pragma once

// Reading the selected image of an opened reader into a typed image, converted to a requested
// layout, within the decoding budget.
//
// Threads: a call uses the reader it is given, so one call per reader at a time. Fails: the empty
// image, never a partly read one; std::bad_alloc (DecodeBudgetExceeded included) and the reader's
// exceptions leave the call.

#include "foundation/typed_image.h"
#include "image/core/image.h"
#include "image/core/image_reader.h"

namespace orb {

// The selected image of an opened reader as a packed typed_image<T> (stride = width * channels,
// origin (0, 0), a pixel block of its own) in the requested layout; a layout with count below 1
// means the reader's own channels and roles. When the target asks for alpha that the reader lacks,
// the one reader channel left over by its colour roles (R, G, B, I; Z is depth; without any, the
// first channel is the intensity) feeds it; with none or several left over (CMYK, multi-band
// data) the result is opaque. Pixels come row by row, or tile by tile when both tile sizes are
// non-zero, and are converted from the reader's data type (U8, U16, U32, F32 or F64) to T by the
// pixel kernels; an untiled read with nothing to convert lets the reader write straight into the
// result (ImageReader::readWhole).
//
// Before anything is allocated, the destination, the row or tile buffer and the reader's own
// working memory (ImageReader::workingBytes) are added up from the header and checked against the
// decoding budget (image/core/decode_budget.h): past it, DecodeBudgetExceeded (a std::bad_alloc
// naming the declared size and the budget) leaves the call. Memory that runs out within the
// budget leaves it as DecodeMemoryExhausted, naming the same sizes.
//
// Failure gives the empty image: no reader, a reader data type without a kernel (the signed and
// 8-byte integer tags), sizes of 2^31 or more, or any row or tile that the reader fails to
// deliver (a truncated or corrupt file), so no partly-read image is ever returned.
// DecodeBudgetExceeded, DecodeMemoryExhausted, "Negative channel count" and exceptions of the
// reader leave the call. T is one of unsigned char, unsigned short, unsigned int, float, double.
template <class T>
typed_image<T> readPixels(ImageReader* reader, const ChannelLayout& requested);

}  // namespace orb
