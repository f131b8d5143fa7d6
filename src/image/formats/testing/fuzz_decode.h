#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/core/image_format.h"

namespace orb {

// Body of the image libFuzzer targets and of the corpus replay test: runs the untrusted bytes
// through the front end as format `format` (None: detect, as files of unknown type are read) --
// header listing, then every listed image (at most a few) in its own layout and type, as 8-bit
// RGBA and as a photo is read (ImageTagPhotoColors, against the headers listed so) -- under a
// small decoding budget (image/core/decode_budget.h), and checks that every
// delivered image matches its reported header, and that no image is read of an OpenEXR level
// with a block that OpenEXR's core decoder finds corrupt (exr_oracle.h: one holding less than its
// window, whose rows the library would fill from its buffers). Returns true when at least one
// image was decoded.
// Never throws for bad data; a crash, hang, sanitizer report, std::bad_alloc other than the
// budget's refusal, or failed consistency check (which aborts) is a fault of the reader under
// test.
bool fuzzDecodeImage(const uint8_t* data, size_t size, ImageFormat format);

// The format that the corpus of a fuzz target folder (testdata/fuzz/<name>/) is decoded as:
// "bmp", "pnm", "png", "jpeg", "tiff", "exr", "sgi", "cr2", "seq" and "bzip2" name their format;
// every other name (such as "image_io") means detection from the data.
ImageFormat fuzzTargetFormat(const std::string& targetName);

}  // namespace orb
