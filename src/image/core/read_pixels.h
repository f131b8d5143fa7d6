#pragma once

#include "foundation/typed_image.h"
#include "image/core/image.h"
#include "image/core/image_reader.h"

namespace orb {

// The selected image of an opened reader as a packed typed_image<T> (stride = width * channels,
// origin (0, 0), a pixel block of its own) in the requested layout; a layout with count below 1
// means the reader's own channels and roles. When the target asks for alpha that the reader lacks,
// the lowest reader channel that carries none of R, G, B, I, Z feeds it. Pixels come row by row,
// or tile by tile when both tile sizes are non-zero, and are converted from the reader's data
// type (U8, U16, U32, F32 or F64) to T by the pixel kernels; an untiled read with nothing to
// convert lets the reader write straight into the result.
//
// Failure gives the empty image: no reader, a reader data type without a kernel (the signed and
// 8-byte integer tags), sizes of 2^31 or more, or any row or tile that the reader fails to
// deliver (a truncated or corrupt file), so no partly-read image is ever returned.
// std::bad_alloc, "Negative channel count" and exceptions of the reader leave the call.
// T is one of unsigned char, unsigned short, unsigned int, float, double.
template <class T>
typed_image<T> readPixels(ImageReader* reader, const ChannelLayout& requested);

}  // namespace orb
