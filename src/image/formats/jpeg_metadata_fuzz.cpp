// libFuzzer entry: untrusted bytes as the payload of a JPEG application segment, handed to the
// EXIF, MPF and XMP parsers (only the one whose identifier matches reads anything).
//
// Seed corpus in testdata/fuzz/jpeg_metadata/: the APP1 EXIF payloads of the jpeg corpus files
// and of a file tagged by exiftool (both byte orders, with EXIF and GPS sub-directories, a
// thumbnail directory, a looping directory chain) and MPF payloads of the MPO seeds, cut out of
// the files with a few lines of Python.
#include <cstddef>
#include <cstdint>

#include "image/formats/jpeg_metadata.h"

using namespace orb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TagMap tags;
    // Any answer is fine: the fuzzer looks for crashes and sanitizer reports.
    (void)parseExifSegment(data, size, tags);
    (void)parseMpfSegment(data, size, tags);
    (void)parseXmpSegment(data, size, tags);
    // Every stored value must be readable as text (strings must be NUL-terminated).
    for (const auto& entry : tags) {
        (void)entry.second.toString();
    }
    return 0;
}
