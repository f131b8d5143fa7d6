#pragma once

// Orbisculp.Image: an image value of the scripting module (width x height pixels of `cn`
// channels of one data type). An Image made from an image of the document shares that image's
// pixel block; one made by a script owns its pixels. `save(path)` answers False with one line on
// sys.stderr saying why ("Error: Can't save image: <path>: <reason>", scripting/module/
// file_problems.h): no format for the extension, a missing folder, a folder, a FIFO or device, a
// photo or file of an open project, or a writer failure.
//
// Owns: the Image value (a share of its pixel block). Threads: with the interpreter lock held.
// Fails: create returns null with the interpreter's exception; cast sets none.

#include <Python.h>

#include <new>
#include <string>

#include "image/core/image.h"

namespace orb {

class PyImage {
  public:
    Image image;

    static PyTypeObject* type();
    // A new Image object sharing the pixels of `image` (new reference).
    static PyObject* create(const Image& image);
    static PyImage* cast(PyObject* object);
};

// Image `layer` of the file at a UTF-8 path in the layout, 8 bits per channel, the format
// detected from the data; the empty Image when it cannot be read.
Image pyReadImageFile(const std::string& path, int layer, const ChannelLayout& layout);

// Why the readable file at `path` gave no image `layer`, for the failure line of the readers
// above: the image reader's own words (imageFileFailure of image/formats/image_io.h: "not an
// image file of a known format", "no image 2 in the file", "a BMP of 8 bits a pixel,
// run-length compressed (RLE8): a form this program does not read").
std::string pyNotAnImage(const std::string& path, int layer);

// Throws a std::bad_alloc whose what() names the image file at `path` before why memory ran out
// while it was decoded: "Can't open image: /data/a.png: Image of 24000 x 16000 pixels needs
// ..." (`action` "open image"; the decoder's sentence, or "memory ran out while decoding it").
[[noreturn]] void pyThrowImageMemory(const std::string& action, const std::string& path,
                                     const std::bad_alloc& cause);

// Runs `decode`, a read of the image file at `path`: memory that runs out in it (the decoding
// budget's refusal, or memory short of the budget) leaves as pyThrowImageMemory's exception,
// which the module raises as MemoryError naming the image, so that a script reading many
// images learns which one. Other exceptions pass unchanged.
template <class Decode>
auto pyDecodingImage(const std::string& action, const std::string& path, Decode&& decode)
    -> decltype(decode()) {
    try {
        return decode();
    } catch (const std::bad_alloc& e) {
        pyThrowImageMemory(action, path, e);
    }
}

}  // namespace orb
