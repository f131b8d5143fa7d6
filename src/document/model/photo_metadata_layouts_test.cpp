// Photos whose EXIF and XMP blocks are laid out, byte for byte, the way real cameras lay them out
// (IFD0 with pointers to the EXIF and GPS directories in an APP1 segment, the XMP packet in a
// second APP1 segment), opened as photos: the camera quantities and the reference that the
// metadata gives, one row per layout.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "document/model/camera_reference.h"
#include "document/model/photo.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/formats/image_io.h"
#include "image/formats/testing/jpeg_test_support.h"

namespace orb {
namespace photo_metadata_layouts_test {

using namespace jpegtest;

// A plain JPEG of the given size: the raster the metadata blocks are put in front of.
std::string canvas(size_t width, size_t height) {
    // The inner loop runs over bytes, three per pixel, and rows are found through the stride
    // because it may be larger than width * 3. The cast wraps values past 255.
    typed_image<unsigned char> image(width, height, 3);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width * 3; ++x) {
            image.data[y * image.stride + x] = static_cast<unsigned char>(x * 3 + y * 5);
        }
    }
    std::ostringstream out;
    // The empty TagMap hands the encoder no metadata, so the values the rows check come from the
    // segments that jpegOf inserts. A failed write is reported here, and the function still
    // returns what it has.
    EXPECT_TRUE(writeImageU8(out, ImageFormat::JPEG, image, TagMap()));
    return out.str();
}

// "d m s" as three rationals, seconds to the thousandth, as GPS receivers write them.
Entry dms(uint16_t tag, int degrees, int minutes, double seconds) {
    // Rounding keeps the numerator exact where the product falls just beside an integer: 49.14
    // seconds become 49140/1000 and 17.5 become 17500/1000.
    return rationalEntry(tag, {{degrees, 1}, {minutes, 1}, {std::lround(seconds * 1000), 1000}});
}

std::string ascii(const char* text) {
    // An EXIF ASCII value counts its terminating zero byte, which std::string drops from the
    // literal, so it is added back: "N" becomes two bytes.
    return std::string(text) + '\0';
}

// The DJI packet: every property an attribute of one rdf:Description, signs written out.
std::string djiPacket(const char* gimbalYaw, const char* gimbalPitch, const char* gimbalRoll) {
    // The parameters come as yaw, pitch, roll, but the packet writes roll first. The flight angles
    // differ on purpose from the gimbal angles of the rows (flight yaw -10.50 against gimbal yaw
    // -12.30), so a reader that took the aircraft's attitude for the camera's would fail the
    // rotation check.
    return std::string(
               "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>"
               "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
               "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
               "<rdf:Description rdf:about='DJI Meta Data' "
               "xmlns:drone-dji='http://www.dji.com/drone-dji/1.0/' "
               "drone-dji:AbsoluteAltitude='+171.72' drone-dji:RelativeAltitude='+60.20' "
               "drone-dji:GimbalRollDegree='") +
           gimbalRoll + "' drone-dji:GimbalYawDegree='" + gimbalYaw +
           "' drone-dji:GimbalPitchDegree='" + gimbalPitch +
           "' drone-dji:FlightRollDegree='+2.30' drone-dji:FlightYawDegree='-10.50' "
           "drone-dji:FlightPitchDegree='-4.10'/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

// The rows fill this by position, so the order of the fields matters. An empty exif, gps or xmp
// means that the file has no such block at all, not an empty one.
struct Layout {
    const char* name;
    // Byte order of the whole TIFF block. The rows mix both orders so that neither goes untested.
    bool bigEndian;
    size_t width;  // of the raster
    size_t height;
    std::vector<Entry> ifd0;  // the EXIF and GPS pointers are appended when their lists are set
    std::vector<Entry> exif;
    std::vector<Entry> gps;
    std::string xmp;
};

// The JPEG file of a layout: SOI, APP1 EXIF, APP1 XMP (when given), then the canvas.
std::string jpegOf(const Layout& layout) {
    // Copies, since the pointers are appended to IFD0 and the layout is const. The pointer entries
    // take the addresses of exif and gps, so both must live until build has run.
    Ifd exif{layout.exif};
    Ifd gps{layout.gps};
    Ifd ifd0{layout.ifd0};
    if (!layout.exif.empty()) {
        ifd0.entries.push_back(pointerEntry(0x8769, &exif));
    }
    if (!layout.gps.empty()) {
        ifd0.entries.push_back(pointerEntry(0x8825, &gps));
    }
    std::string segments = segment(0xE1, exifPayload(TiffBlock(layout.bigEndian).build({ifd0})));
    if (!layout.xmp.empty()) {
        // The XMP signature ends in a zero byte, which the literal loses on its way into a
        // std::string, hence the explicit '\0' before the packet.
        segments += segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/") + '\0' + layout.xmp);
    }
    return insertAfterSoi(canvas(layout.width, layout.height), segments);
}

// The square root of 36 * 36 + 24 * 24 = 1872. A 35 mm equivalent focal length becomes pixels by
// the ratio of the diagonals: 28 mm on a 64 x 48 raster, whose diagonal is 80, gives 28 * 80 /
// 43.27 = 51.77 pixels.
constexpr double kFilmDiagonal = 43.266615305567875;  // mm, 36 x 24

double diagonal(double w, double h) {
    return std::sqrt(w * w + h * h);
}

// Builds one JPEG per row, opens it as a Photo and compares the focal length, the model and the
// camera reference with values worked out from the same entries. A new layout needs only a new
// row.
TEST(PhotoMetadataLayouts, CameraLayoutsGiveCalibrationAndReference) {
    // A compact camera's EXIF directory: 4.5 mm, focal plane 4608000/243 pixels per inch on the
    // grid it recorded (4608 x 3456 unless said otherwise).
    const auto compactExifOf = [](uint16_t width, uint16_t height) {
        return std::vector<Entry>{
            rationalEntry(0x829A, {{1, 250}}),
            rationalEntry(0x829D, {{35, 10}}),
            rationalEntry(0x920A, {{4500, 1000}}),
            shortEntry(0xA002, {width}),
            shortEntry(0xA003, {height}),
            rationalEntry(0xA20E, {{4608000, 243}}),
            rationalEntry(0xA20F, {{3456000, 182}}),
            shortEntry(0xA210, {2}),
        };
    };
    // The full-size grid, used with a 64-pixel raster, describes a photo that was shrunk after it
    // was taken while its EXIF stayed the same.
    const std::vector<Entry> compactExif = compactExifOf(4608, 3456);
    const std::vector<Entry> canonIfd0 = {asciiEntry(0x010F, ascii("Canon")),
                                          asciiEntry(0x0110, ascii("Canon PowerShot SX260 HS")),
                                          shortEntry(0x0112, {1})};
    // Mean of the horizontal and vertical densities, per millimetre: (18962.96 + 18989.01) / 2 /
    // 25.4 = 747.09. At 4.5 mm this is 3361.9 pixels on the recorded grid, and 46.69 after the
    // resize from 4608 to 64 pixels.
    const double compactPerMm = (4608000.0 / 243 + 3456000.0 / 182) / 2 / 25.4;
    // A GPS directory as a receiver with a fix writes it: 50 52' 17.5" N, 4 41' 49.14" E.
    const std::vector<Entry> gpsFix = {
        bytesEntry(0x0000, 1, {2, 3, 0, 0}),
        asciiEntry(0x0001, ascii("N")),
        dms(0x0002, 50, 52, 17.5),
        asciiEntry(0x0003, ascii("E")),
        dms(0x0004, 4, 41, 49.14),
        bytesEntry(0x0005, 1, {0}),
        rationalEntry(0x0006, {{171720, 1000}}),
    };
    // Degrees, minutes and seconds as decimal degrees, about 50.87153 north and 4.69698 east. Both
    // hemispheres are the positive ones, so no sign changes.
    const double latitude = 50 + 52 / 60.0 + 17.5 / 3600;
    const double longitude = 4 + 41 / 60.0 + 49.14 / 3600;
    // The position stays valid and only the status entry is added, so nothing but that status can
    // make the photo lose its location.
    std::vector<Entry> gpsVoid = gpsFix;
    gpsVoid.push_back(asciiEntry(0x0009, ascii("V")));
    // A receiver without a fix: every field zero.
    const std::vector<Entry> gpsZeros = {
        bytesEntry(0x0000, 1, {2, 2, 0, 0}),
        asciiEntry(0x0001, ascii("N")),
        dms(0x0002, 0, 0, 0),
        asciiEntry(0x0003, ascii("E")),
        dms(0x0004, 0, 0, 0),
        bytesEntry(0x0005, 1, {0}),
        rationalEntry(0x0006, {{0, 1}}),
    };
    // A phone's GPS directory: position and compass direction, no altitude.
    const std::vector<Entry> phoneGps = {
        asciiEntry(0x0001, ascii("N")), dms(0x0002, 50, 52, 17.5),
        asciiEntry(0x0003, ascii("E")), dms(0x0004, 4, 41, 49.14),
        asciiEntry(0x0010, ascii("T")), rationalEntry(0x0011, {{12325, 100}}),
    };
    // DJI FC6310 (Phantom 4 Pro): 8.8 mm, 24 mm equivalent, 5472 x 3648, no focal plane.
    const std::vector<Entry> djiIfd0 = {asciiEntry(0x010F, ascii("DJI")),
                                        asciiEntry(0x0110, ascii("FC6310"))};
    // Without a focal plane density the 8.8 mm cannot be turned into pixels, so the expected focal
    // length comes from the 24 mm equivalent and the diagonal of the raster: 24 * 77.10 / 43.27 =
    // 42.77 pixels.
    const std::vector<Entry> djiExif = {rationalEntry(0x920A, {{88, 10}}), shortEntry(0xA405, {24}),
                                        longEntry(0xA002, {5472}), longEntry(0xA003, {3648})};

    struct Row {
        Layout layout;
        // Counted in pixels of the raster in the file, not of the grid that the EXIF block
        // records.
        double f;           // calibration focal length, pixels
        const char* model;  // "Exif/Model"
        bool hasLocation;
        vector3<double> location;  // lon, lat, alt
        // True also in the rows without a location; it is false just for the phone, which has a
        // position but no altitude.
        bool hasAltitude;
        // Yaw, pitch, roll in degrees. Yaw is the gimbal's, while pitch is counted from straight
        // down: gimbal pitch -90 gives 0 and -45 gives 45. A compass direction alone gives no
        // rotation.
        std::optional<vector3<double>> rotation;  // with rotation loading on
    };
    // The three focal plane unit rows state one density in three ways: 254 per inch, 10 per
    // millimetre and 1/100 per micrometre are all 10 pixels per millimetre, so a 10 mm lens gives
    // 100 pixels. They record no image size, so no resize factor enters.
    const Row rows[] = {
        {{"compact photo as recorded", false, 64, 48, canonIfd0, compactExifOf(64, 48), {}, ""},
         4.5 * compactPerMm,
         "Canon PowerShot SX260 HS",
         false,
         {},
         true,
         std::nullopt},
        {{"compact photo resized from 4608 to 64 pixels",
          true,
          64,
          48,
          canonIfd0,
          compactExif,
          {},
          ""},
         4.5 * compactPerMm * 64 / 4608,
         "Canon PowerShot SX260 HS",
         false,
         {},
         true,
         std::nullopt},
        {{"focal plane without a unit tag (inch)",
          false,
          64,
          48,
          canonIfd0,
          {rationalEntry(0x920A, {{10, 1}}), rationalEntry(0xA20E, {{254, 1}}),
           rationalEntry(0xA20F, {{254, 1}})},
          {},
          ""},
         100,
         "Canon PowerShot SX260 HS",
         false,
         {},
         true,
         std::nullopt},
        {{"focal plane per millimetre",
          true,
          64,
          48,
          canonIfd0,
          {rationalEntry(0x920A, {{10, 1}}), rationalEntry(0xA20E, {{10, 1}}),
           rationalEntry(0xA20F, {{10, 1}}), shortEntry(0xA210, {4})},
          {},
          ""},
         100,
         "Canon PowerShot SX260 HS",
         false,
         {},
         true,
         std::nullopt},
        {{"focal plane per micrometre",
          false,
          64,
          48,
          canonIfd0,
          {rationalEntry(0x920A, {{10, 1}}), rationalEntry(0xA20E, {{1, 100}}),
           rationalEntry(0xA20F, {{1, 100}}), shortEntry(0xA210, {5})},
          {},
          ""},
         100,
         "Canon PowerShot SX260 HS",
         false,
         {},
         true,
         std::nullopt},
        {{"Model in the EXIF directory, 35 mm focal length in IFD0",
          true,
          64,
          48,
          {asciiEntry(0x010F, ascii("Maker")), shortEntry(0xA405, {28})},
          {rationalEntry(0x920A, {{415, 100}}), asciiEntry(0x0110, ascii("Phone X"))},
          {},
          ""},
         28 * diagonal(64, 48) / kFilmDiagonal,
         "Phone X",
         false,
         {},
         true,
         std::nullopt},
        {{"GPS block of zeros", false, 64, 48, canonIfd0, compactExif, gpsZeros, ""},
         4.5 * compactPerMm * 64 / 4608,
         "Canon PowerShot SX260 HS",
         false,
         {},
         true,
         std::nullopt},
        {{"GPS status void", true, 64, 48, canonIfd0, compactExif, gpsVoid, ""},
         4.5 * compactPerMm * 64 / 4608,
         "Canon PowerShot SX260 HS",
         false,
         {},
         true,
         std::nullopt},
        {{"GPS fix", false, 64, 48, canonIfd0, compactExif, gpsFix, ""},
         4.5 * compactPerMm * 64 / 4608,
         "Canon PowerShot SX260 HS",
         true,
         {longitude, latitude, 171.72},
         true,
         std::nullopt},
        {{"phone without altitude, compass direction only",
          true,
          64,
          48,
          {asciiEntry(0x010F, ascii("Apple")), asciiEntry(0x0110, ascii("iPhone 6"))},
          {rationalEntry(0x920A, {{415, 100}}), shortEntry(0xA405, {29})},
          phoneGps,
          ""},
         29 * diagonal(64, 48) / kFilmDiagonal,
         "iPhone 6",
         true,
         {longitude, latitude, 0},
         false,
         std::nullopt},
        {{"DJI nadir photo", false, 64, 43, djiIfd0, djiExif, gpsFix,
          djiPacket("-12.30", "-90.00", "+0.00")},
         24 * diagonal(64, 43) / kFilmDiagonal,
         "FC6310",
         true,
         {longitude, latitude, 171.72},
         true,
         vector3<double>{-12.3, 0, 0}},
        {{"DJI oblique photo", true, 64, 43, djiIfd0, djiExif, gpsFix,
          djiPacket("+100.00", "-45.00", "+0.00")},
         24 * diagonal(64, 43) / kFilmDiagonal,
         "FC6310",
         true,
         {longitude, latitude, 171.72},
         true,
         vector3<double>{100, 45, 0}},
    };

    ScratchDirectory dir;
    int n = 0;
    for (const Row& row : rows) {
        const std::string what = row.layout.name;
        // The counter gives each row its own file, so no row overwrites the photo of another.
        const std::string path =
            dir.write("photo" + std::to_string(n++) + ".jpg", jpegOf(row.layout));
        Photo photo;
        std::string reason;
        // An assertion, since the checks below mean nothing without the metadata. The default
        // ImageInfo and FileInfo leave it to open to read both from the file.
        ASSERT_TRUE(photo.open(path, 0, ImageInfo(), FileInfo(), &reason))
            << what << ": " << reason;
        // The reference stays valid because the photo holds the map and nothing replaces it during
        // this pass of the loop.
        const MetaData& meta = *photo.meta();
        EXPECT_EQ(photo.imageWidth(), static_cast<int32_t>(row.layout.width)) << what;
        // The tolerance is relative: for 100 pixels it allows a thousandth of a pixel.
        EXPECT_NEAR(photo.calibration().f, row.f, 1e-5 * row.f) << what;
        EXPECT_EQ(meta.value("Exif/Model"), row.model) << what;

        const CameraReference ref = referenceFromExif(meta, true, true);
        EXPECT_EQ(ref.hasLocation, row.hasLocation) << what;
        // Compared in the rows without a location too, where zeros are expected, so a void fix
        // must not leave its coordinates behind.
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(ref.location[k], row.location[k], 1e-9) << what << " location " << k;
        }
        EXPECT_EQ(ref.hasAltitude, row.hasAltitude) << what;
        // Enabled holds for every row, so a photo without a position is not switched off.
        EXPECT_TRUE(ref.enabled) << what;
        EXPECT_EQ(ref.hasRotation, row.rotation.has_value()) << what;
        if (row.rotation) {
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(ref.rotation[k], (*row.rotation)[k], 1e-12) << what << " angle " << k;
            }
        }
    }
}

}  // namespace photo_metadata_layouts_test

}  // namespace orb
