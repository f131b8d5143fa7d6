#include "image/image_writer.h"

ImageWriter::~ImageWriter() = default;

bool ImageWriter::writeTile(int /*x*/, int /*y*/, const void* /*src*/) {
    return false;
}
