#include "image/core/image_writer.h"

namespace orb {

ImageWriter::~ImageWriter() = default;

bool ImageWriter::writeTile(int /*x*/, int /*y*/, const void* /*src*/) {
    return false;
}

}  // namespace orb
