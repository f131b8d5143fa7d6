// libFuzzer entry: untrusted bytes as the XMP packet of a photo, handed to the vendor-key reader.
// Whatever the bytes, the reader writes only keys of its vendor groups and keeps the map's other
// keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "document/photos/xmp_metadata.h"

using namespace orb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MetaData meta;
    meta.setValue("Exif/Make", "kept");
    readXmpMetadata(meta, std::string(reinterpret_cast<const char*>(data), size));
    if (meta.value("Exif/Make") != "kept") {
        std::abort();
    }
    for (const auto& [key, value] : meta) {
        const bool vendor = key.rfind("Pix4D/", 0) == 0 || key.rfind("Sensefly/", 0) == 0 ||
                            key.rfind("DJI/", 0) == 0 || key.rfind("Gamaya/", 0) == 0 ||
                            key.rfind("PhaseOne/", 0) == 0;
        if (!vendor && key != "Exif/Make") {
            std::abort();
        }
    }
    return 0;
}
