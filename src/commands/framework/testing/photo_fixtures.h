#pragma once

// Test support for adding photos: small photo files written in the test (JPEG with an XMP
// packet, EXIF tags stamped by exiftool, multi-page TIFF joined by libtiff's own tiffcp), and
// loaded photo files made in memory for the layout rules, whose tags stand for what a header would
// say.

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/framework/photo_groups.h"
#include "foundation/typed_image.h"
#include "foundation/variant.h"
#include "image/core/image.h"
#include "image/core/image_tag.h"
#include "image/formats/image_io.h"

namespace orb::testing {

// An RGB picture of the size with a gradient, so that encoders have something to code.
inline Image gradientPicture(std::size_t width, std::size_t height) {
    typed_image<unsigned char> image(width, height, 3);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                image.at(x, y, c) = static_cast<unsigned char>((x * 7 + y * 13 + c * 50) & 0xFF);
            }
        }
    }
    return Image(image);
}

// The XMP packet of a multi-camera rig's photo: camera index `index` (none when negative) and,
// when `name` is not empty, the rig name.
inline std::string rigXmp(int index, const std::string& name = std::string()) {
    std::string attributes;
    if (index >= 0) {
        attributes += " Camera:RigCameraIndex='" + std::to_string(index) + "'";
    }
    if (!name.empty()) {
        attributes += " Camera:RigName='" + name + "'";
    }
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description xmlns:Camera='http://pix4d.com/camera/1.0/'" +
           attributes + "/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

// Whether exiftool can be run (Debian package libimage-exiftool-perl).
inline bool haveExiftool() {
    return std::system("exiftool -ver > /dev/null 2>&1") == 0;
}

// Writes EXIF tags into an existing JPEG with exiftool; `assignments` are its arguments
// ("-GPSLatitude=50.5 -Orientation#=6"). Our JPEG writer stores no EXIF, and exiftool is the
// independent writer photos of cameras are checked against. Fails: false when exiftool fails.
[[nodiscard]] inline bool stampExif(const std::string& path, const std::string& assignments) {
    const std::string command =
        "exiftool -q -overwrite_original " + assignments + " '" + path + "' > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The exiftool arguments of a GPS position in degrees (north and east positive) with an
// altitude in metres above the ellipsoid.
inline std::string gpsAssignments(double latitude, double longitude, double altitude) {
    return "-GPSLatitude=" + std::to_string(std::abs(latitude)) +
           " -GPSLatitudeRef=" + (latitude < 0 ? "S" : "N") +
           " -GPSLongitude=" + std::to_string(std::abs(longitude)) +
           " -GPSLongitudeRef=" + (longitude < 0 ? "W" : "E") +
           " -GPSAltitude=" + std::to_string(altitude) + " -GPSAltitudeRef=0";
}

// A JPEG photo of the size with the tags. Fails: false when it cannot be written.
[[nodiscard]] inline bool writeTestJpeg(const std::string& path, std::size_t width,
                                        std::size_t height, const TagMap& tags = TagMap()) {
    return writeImageFile(path, ImageFormat::JPEG, gradientPicture(width, height), tags);
}

// Whether libtiff's tiffcp can be run (Debian package libtiff-tools).
inline bool haveTiffcp() {
    return std::system("tiffcp -h > /dev/null 2>&1") != 32512;  // 127 << 8: not found
}

// A TIFF file with one page per size (width, height), joined by tiffcp. Fails: false when a
// page cannot be written or tiffcp fails.
[[nodiscard]] inline bool writeMultiPageTiff(
    const std::string& path, const std::vector<std::pair<std::size_t, std::size_t>>& sizes) {
    std::string command = "tiffcp";
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string page = path + ".page" + std::to_string(i) + ".tif";
        if (!writeImageFile(page, ImageFormat::TIFF,
                            gradientPicture(sizes[i].first, sizes[i].second), TagMap())) {
            return false;
        }
        command += " '" + page + "'";
    }
    command += " '" + path + "' > /dev/null 2>&1";
    const bool joined = std::system(command.c_str()) == 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::remove((path + ".page" + std::to_string(i) + ".tif").c_str());
    }
    return joined;
}

// A loaded photo file made in memory: `pages` headers of width x height, RGB, with the tags on
// the first page.
inline PhotoFile loadedPhotoFile(const std::string& path, int pages = 1,
                                 const TagMap& tags = TagMap(), std::uint64_t width = 64,
                                 std::uint64_t height = 48) {
    PhotoFile file;
    file.path = path;
    for (int p = 0; p < pages; ++p) {
        ImageInfo info;
        info.width = width;
        info.height = height;
        info.channels = 3;
        info.dataType = ImageDataType::U8;
        info.R = 0;
        info.G = 1;
        info.B = 2;
        if (p == 0) {
            info.tags = tags;
        }
        file.pages.push_back(info);
    }
    return file;
}

// The tags of a first page carrying the rig XMP packet.
inline TagMap rigTags(int index, const std::string& name = std::string()) {
    const std::string packet = rigXmp(index, name);
    TagMap tags;
    tags[ImageTagXMP] =
        Variant(reinterpret_cast<const unsigned char*>(packet.data()), packet.size());
    return tags;
}

}  // namespace orb::testing
