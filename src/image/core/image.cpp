/*
 * Converts between the untyped Image, which carries its element type as a run-time value, and
 * typed_image<T>, and keeps the channel roles consistent on the way. Both directions copy the data
 * pointer and geometry rather than the pixels, so the two objects view the same memory. Image
 * counts its stride in bytes and typed_image in elements, so each conversion rescales it. Roles
 * are channel indices, with -1 for a role that is absent.
 */
#include "image/core/image.h"

#include <typeinfo>

namespace orb {

namespace {

// A role copied between images and layouts survives only when it names an existing channel.
int32_t validRole(int32_t role, int32_t channels) {
    // Valid indices run from 0 to channels - 1: with 3 channels, role 2 is kept and role 3 becomes
    // -1.
    return role >= 0 && role < channels ? role : -1;
}

}  // namespace

size_t elementSize(ImageDataType type) {
    switch (type) {
        case ImageDataType::S8:
        case ImageDataType::U8:
            return 1;
        case ImageDataType::S16:
        case ImageDataType::U16:
            return 2;
        case ImageDataType::S32:
        case ImageDataType::U32:
        case ImageDataType::F32:
            return 4;
        case ImageDataType::Wide8A:
        case ImageDataType::Wide8B:
        case ImageDataType::F64:
            return 8;
        default:
            // Types not listed have no known size, so callers must handle 0 before dividing by the
            // result or sizing a buffer with it.
            return 0;
    }
}

// Only the types that hasTypedImage accepts get a name. Others, such as S16, give an empty string
// even though elementSize knows their size.
std::string imageDataTypeName(ImageDataType type) {
    switch (type) {
        case ImageDataType::U8:
            return "U8";
        case ImageDataType::U16:
            return "U16";
        case ImageDataType::U32:
            return "U32";
        case ImageDataType::F32:
            return "F32";
        case ImageDataType::F64:
            return "F64";
        default:
            return std::string();
    }
}

// The list must match the cases in Image::clear and the explicit instantiations at the end; a type
// added here alone would be reported as typed but not cleared.
bool hasTypedImage(ImageDataType type) {
    switch (type) {
        case ImageDataType::U8:
        case ImageDataType::U16:
        case ImageDataType::U32:
        case ImageDataType::F32:
        case ImageDataType::F64:
            return true;
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------------------------
// ChannelLayout

ChannelLayout::ChannelLayout(int kind) {
    switch (kind) {
        case kGray:
            count = 1;
            I = 0;
            break;
        case kGrayAlpha:
            count = 2;
            I = 0;
            A = 1;
            break;
        case kRGB:
            count = 3;
            R = 0;
            G = 1;
            B = 2;
            break;
        case kRGBA:
            count = 4;
            R = 0;
            G = 1;
            B = 2;
            A = 3;
            break;
        case kAlpha:
            count = 1;
            A = 0;
            break;
        default:
            break;  // unknown kinds give the empty layout
    }
}

// Alpha becomes a new last channel: an RGB layout with count 3 gets A = 3 and count 4. A layout
// that already has a valid alpha is left unchanged.
void ChannelLayout::addAlpha() {
    if (valid(A) >= 0) {
        return;
    }
    A = count;
    ++count;
}

void ChannelLayout::removeAlpha() {
    const int32_t a = valid(A);
    if (a < 0) {
        return;
    }
    // Channels behind the removed one move down by one. With A = 0, R = 1, G = 2, B = 3 the result
    // is R = 0, G = 1, B = 2. Absent roles stay at -1, since a is at least 0 here.
    for (int32_t* role : {&R, &G, &B, &I, &Z}) {
        if (*role > a) {
            --*role;
        }
    }
    A = -1;
    --count;
}

// Gives one character per channel in storage order, such as "RGBA" or "IA", with a space for a
// channel that has no role. If several roles name the same channel, the first match in the order
// R, G, B, A, I, Z wins.
std::string ChannelLayout::toString() const {
    std::string text;
    for (int32_t c = 0; c < count; ++c) {
        char letter = ' ';
        if (c == R) {
            letter = 'R';
        } else if (c == G) {
            letter = 'G';
        } else if (c == B) {
            letter = 'B';
        } else if (c == A) {
            letter = 'A';
        } else if (c == I) {
            letter = 'I';
        } else if (c == Z) {
            letter = 'Z';
        }
        text.push_back(letter);
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Image

template <class T>
void Image::wrap(const typed_image<T>& image) {
    // An image without pixels leaves this object as its member defaults made it, including the
    // data type.
    if (image.data == nullptr) {
        return;
    }
    dataType = ImageDataTypeOf<T>::value;
    width = image.width;
    height = image.height;
    channels = image.channels;
    // From elements to bytes: a float row stride of 100 becomes 400.
    stride = image.stride * sizeof(T);
    data = image.data;
    buffer = image.buffer;
    xOrigin = image.xOrigin;
    yOrigin = image.yOrigin;
    // The checks use the channel count assigned above, so channels must be set before the roles.
    R = validRole(image.R, channels);
    G = validRole(image.G, channels);
    B = validRole(image.B, channels);
    A = validRole(image.A, channels);
    I = validRole(image.I, channels);
    Z = validRole(image.Z, channels);
}

Image::Image(const typed_image<unsigned char>& image) {
    wrap(image);
}
Image::Image(const typed_image<unsigned short>& image) {
    wrap(image);
}
Image::Image(const typed_image<unsigned int>& image) {
    wrap(image);
}
Image::Image(const typed_image<float>& image) {
    wrap(image);
}
Image::Image(const typed_image<double>& image) {
    wrap(image);
}

// Picks the typed view that matches dataType and clears through it. The temporary points at this
// image's data, and since each case uses the matching T, its constructor does not throw
// std::bad_cast.
void Image::clear() {
    if (data == nullptr) {
        return;
    }
    switch (dataType) {
        case ImageDataType::U8:
            typed_image<unsigned char>(*this).clear();
            break;
        case ImageDataType::U16:
            typed_image<unsigned short>(*this).clear();
            break;
        case ImageDataType::U32:
            typed_image<unsigned int>(*this).clear();
            break;
        case ImageDataType::F32:
            typed_image<float>(*this).clear();
            break;
        case ImageDataType::F64:
            typed_image<double>(*this).clear();
            break;
        default:
            break;  // no typed image: pixels left as they are
    }
}

// ---------------------------------------------------------------------------------------------
// The members of typed_image that need Image or ChannelLayout.

template <class T>
typed_image<T>::typed_image(const Image& image) {
    // Tested before the type, so an empty Image converts to an empty typed_image of any T instead
    // of throwing.
    if (image.data == nullptr) {
        return;
    }
    // The match must be exact, with no conversion of values; it is what makes the cast of the data
    // pointer below valid.
    if (image.dataType != ImageDataTypeOf<T>::value) {
        throw std::bad_cast();
    }
    width = image.width;
    height = image.height;
    channels = image.channels;
    // Back from bytes to elements, the reverse of Image::wrap; the byte stride has to be a
    // multiple of sizeof(T) for the rows to line up.
    stride = image.stride / sizeof(T);
    data = static_cast<T*>(image.data);
    buffer = image.buffer;
    xOrigin = image.xOrigin;
    yOrigin = image.yOrigin;
    R = validRole(image.R, channels);
    G = validRole(image.G, channels);
    B = validRole(image.B, channels);
    A = validRole(image.A, channels);
    I = validRole(image.I, channels);
    Z = validRole(image.Z, channels);
}

// Changes only the roles: the channel count stays, and layout.count is not consulted. An RGBA
// layout applied to a 3-channel image sets R, G and B and leaves A at -1. The result is true even
// when roles were dropped this way.
template <class T>
bool typed_image<T>::setChannelLayout(const ChannelLayout& layout) {
    R = validRole(layout.R, channels);
    G = validRole(layout.G, channels);
    B = validRole(layout.B, channels);
    A = validRole(layout.A, channels);
    I = validRole(layout.I, channels);
    Z = validRole(layout.Z, channels);
    return true;
}

// The template bodies live in this source file, so other sources can link only against the element
// types instantiated here. A new element type needs a line in both groups.
template typed_image<unsigned char>::typed_image(const Image&);
template typed_image<unsigned short>::typed_image(const Image&);
template typed_image<unsigned int>::typed_image(const Image&);
template typed_image<float>::typed_image(const Image&);
template typed_image<double>::typed_image(const Image&);

template bool typed_image<unsigned char>::setChannelLayout(const ChannelLayout&);
template bool typed_image<unsigned short>::setChannelLayout(const ChannelLayout&);
template bool typed_image<unsigned int>::setChannelLayout(const ChannelLayout&);
template bool typed_image<float>::setChannelLayout(const ChannelLayout&);
template bool typed_image<double>::setChannelLayout(const ChannelLayout&);

}  // namespace orb
