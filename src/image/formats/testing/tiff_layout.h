#pragma once

// Test support: where a TIFF file's data lies, read with libtiff itself, so that a test can cut
// the file inside a given strip or tile.

#include <tiffio.h>

#include <cstdint>
#include <string>

namespace orb::tiff_test {

// The offset and length of the last strip or tile of the last directory of the TIFF at `path`.
// Fails: false when libtiff cannot read it.
inline bool lastStripOrTile(const std::string& path, std::uint64_t& offset, std::uint64_t& length) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) {
        return false;
    }
    bool ok = TIFFSetDirectory(tif, static_cast<tdir_t>(TIFFNumberOfDirectories(tif) - 1)) == 1;
    const bool tiled = TIFFIsTiled(tif) != 0;
    const std::uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    ok = ok && n > 0 &&
         TIFFGetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) == 1 &&
         TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) == 1;
    if (ok) {
        offset = offsets[n - 1];
        length = counts[n - 1];
    }
    TIFFClose(tif);
    return ok;
}

}  // namespace orb::tiff_test
