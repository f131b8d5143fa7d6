#pragma once

// The position record of one zip entry, kept by name by ZipReader and ZipWriter.
//
// Threads: a plain record, no state of its own.

#include <cstdint>

namespace orb {

// Where one entry of a zip archive lies, as ZipReader and ZipWriter keep it by name.
struct ZipEntryInfo {
    uint64_t index = 0;                // the entry's place in the central directory
    uint64_t localHeaderPosition = 0;  // bytes from the start of the file (or stream) to its header
    uint64_t size = 0;                 // uncompressed size in bytes
};

}  // namespace orb
