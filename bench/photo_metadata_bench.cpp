// Metadata of a folder of 1,000 JPEG photos, read by our code beside exiv2 doing the same reads.
//
// The folder: copies of one real phone photo (leuvenA.jpg of the opencv-doc package, with EXIF
// and GPS; a generated picture when the sample is missing) to which the program adds an XMP
// packet with DJI and Pix4D properties (and EXIF and GPS values when the picture has none),
// written through exiv2, in a temporary folder removed at the end.
//
// One call reads every photo of the folder, one after the other on one thread, the way adding
// photos opens them:
// - ours: Photo::open, which reads the header and tags through the image front end, writes the
//   metadata keys (size, EXIF, GPS, MPF, vendor XMP) and the file size and date; then the camera
//   quantities (calibrationFromMetadata, exifPixelSize, the GPS position) and the photo's sensor
//   from a SensorAssigner bound to a new chunk for the folder
//   (findOrCreateSensorForMetadata on the photo's metadata, as for a camera added with it);
// - exiv2: Exiv2::ImageFactory::open and readMetadata, the same EXIF, GPS and XMP values taken
//   from its ExifData and XmpData into the same keys, stat for size and date, then the same
//   camera quantities and the same sensor assignment on the keys it read.
// Both results are compared key by key for every photo kind, and the sensors both runs make,
// before timing. The ratio ours / exiv2 is printed at the end; the target is at most 1.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "document/model/chunk.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "document/model/sensor_assignment.h"
#include "document/photos/camera_metadata.h"
#include "document/photos/exif_metadata.h"
#include "document/photos/meta_data.h"
#include "foundation/typed_image.h"
#include "image/formats/image_io.h"

#include "fair_comparison.h"

namespace orb {

namespace {

constexpr int kPhotoCount = 1000;
const char* const kCase = "metadata_1000_jpeg";

// The camera quantities read after the keys, summed so that nothing is optimised away.
struct Derived {
    double focal = 0;
    double pixel = 0;
    double latitude = 0;
    int positions = 0;
    std::shared_ptr<Chunk> chunk;  // holds the sensors assigned to the folder's photos
};

void derive(const MetaData& meta, Derived& out) {
    const Calibration calibration = calibrationFromMetadata(meta);
    const vector2<double> pixel = exifPixelSize(meta);
    out.focal += calibration.f;
    out.pixel += pixel.x;
    if (hasExifGpsPosition(meta)) {
        out.latitude += stringToDouble(meta.value("Exif/GPSLatitude"));
        ++out.positions;
    }
}

// ---- ours ----

MetaData readOurs(const std::string& path) {
    const std::shared_ptr<Photo> photo = Photo::create();
    if (!photo->open(path, 0)) {
        return MetaData();
    }
    return *photo->meta();
}

// ---- exiv2 ----

struct ExifRow {
    const char* exiv2Key;
    const char* key;
};

// The text keys of our reader and the exiv2 keys of the same tags.
const ExifRow kExifRows[] = {
    {"Exif.Image.Make", "Exif/Make"},
    {"Exif.Image.Model", "Exif/Model"},
    {"Exif.Image.Orientation", "Exif/Orientation"},
    {"Exif.Image.Software", "Exif/Software"},
    {"Exif.Image.DateTime", "Exif/DateTime"},
    {"Exif.Image.Artist", "Exif/Artist"},
    {"Exif.Photo.ExposureTime", "Exif/ExposureTime"},
    {"Exif.Photo.FNumber", "Exif/FNumber"},
    {"Exif.Photo.ISOSpeedRatings", "Exif/ISOSpeedRatings"},
    {"Exif.Photo.DateTimeOriginal", "Exif/DateTimeOriginal"},
    {"Exif.Photo.ShutterSpeedValue", "Exif/ShutterSpeedValue"},
    {"Exif.Photo.ApertureValue", "Exif/ApertureValue"},
    {"Exif.Photo.FocalLength", "Exif/FocalLength"},
    {"Exif.Photo.FocalLengthIn35mmFilm", "Exif/FocalLengthIn35mmFilm"},
};

struct XmpRow {
    const char* exiv2Key;
    const char* key;
};

const XmpRow kXmpRows[] = {
    {"Xmp.drone-dji.AbsoluteAltitude", "DJI/AbsoluteAltitude"},
    {"Xmp.drone-dji.RelativeAltitude", "DJI/RelativeAltitude"},
    {"Xmp.drone-dji.GimbalRollDegree", "DJI/GimbalRollDegree"},
    {"Xmp.drone-dji.GimbalYawDegree", "DJI/GimbalYawDegree"},
    {"Xmp.drone-dji.GimbalPitchDegree", "DJI/GimbalPitchDegree"},
    {"Xmp.drone-dji.FlightRollDegree", "DJI/FlightRollDegree"},
    {"Xmp.drone-dji.FlightYawDegree", "DJI/FlightYawDegree"},
    {"Xmp.drone-dji.FlightPitchDegree", "DJI/FlightPitchDegree"},
    {"Xmp.Camera.GPSXYAccuracy", "Pix4D/GPSXYAccuracy"},
    {"Xmp.Camera.GPSZAccuracy", "Pix4D/GPSZAccuracy"},
    {"Xmp.Camera.BandName", "Pix4D/BandName"},
};

// A datum's text form the way our reader writes the tag: strings up to their first NUL, numbers
// (rationals as their value) joined by ";".
std::string exiv2Text(const Exiv2::Exifdatum& datum) {
    const Exiv2::TypeId type = datum.typeId();
    if (type == Exiv2::asciiString) {
        std::string text = datum.toString();
        return text.substr(0, text.find('\0'));
    }
    std::string text;
    for (long i = 0; i < datum.count(); ++i) {
        if (i > 0) {
            text += ';';
        }
        if (type == Exiv2::unsignedRational || type == Exiv2::signedRational) {
            const Exiv2::Rational r = datum.toRational(i);
            text += doubleToString(r.first == 0 ? 0.0 : double(r.first) / r.second);
        } else {
            text += std::to_string(datum.toLong(i));
        }
    }
    return text;
}

const Exiv2::Exifdatum* findExif(const Exiv2::ExifData& exif, const char* key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? nullptr : &*it;
}

double exiv2Number(const Exiv2::Exifdatum& datum, long i) {
    const Exiv2::Rational r = datum.toRational(i);
    return r.first == 0 ? 0.0 : double(r.first) / r.second;
}

void exiv2Coordinate(MetaData& meta, const Exiv2::ExifData& exif, const char* valueKey,
                     const char* refKey, const char* negative, const char* key) {
    const Exiv2::Exifdatum* value = findExif(exif, valueKey);
    if (value == nullptr || value->count() != 3) {
        return;
    }
    double degrees =
        (exiv2Number(*value, 1) / 60 + exiv2Number(*value, 0)) + exiv2Number(*value, 2) / 3600;
    const Exiv2::Exifdatum* ref = findExif(exif, refKey);
    if (ref != nullptr && exiv2Text(*ref) == negative) {
        degrees = -degrees;
    }
    meta.setValue(key, doubleToString(degrees));
}

MetaData readExiv2(const std::string& path) {
    MetaData meta;
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    if (image->pixelWidth() != 0) {
        meta.setValue("File/ImageWidth", intToString(image->pixelWidth()));
    }
    if (image->pixelHeight() != 0) {
        meta.setValue("File/ImageHeight", intToString(image->pixelHeight()));
    }
    const Exiv2::ExifData& exif = image->exifData();
    for (const ExifRow& row : kExifRows) {
        if (const Exiv2::Exifdatum* datum = findExif(exif, row.exiv2Key)) {
            meta.setValue(row.key, exiv2Text(*datum));
        }
    }
    double x = 0;
    double y = 0;
    if (const Exiv2::Exifdatum* d = findExif(exif, "Exif.Photo.FocalPlaneXResolution")) {
        x = exiv2Number(*d, 0);
    }
    if (const Exiv2::Exifdatum* d = findExif(exif, "Exif.Photo.FocalPlaneYResolution")) {
        y = exiv2Number(*d, 0);
    }
    if (const Exiv2::Exifdatum* d = findExif(exif, "Exif.Photo.FocalPlaneResolutionUnit")) {
        const long unit = d->toLong();
        const double scale = unit == 2 ? 25.4 : unit == 3 ? 10.0 : 1.0;
        x /= scale;
        y /= scale;
    }
    if (x != 0) {
        meta.setValue("Exif/FocalPlaneXResolution", doubleToString(x));
    }
    if (y != 0) {
        meta.setValue("Exif/FocalPlaneYResolution", doubleToString(y));
    }
    exiv2Coordinate(meta, exif, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef", "S",
                    "Exif/GPSLatitude");
    exiv2Coordinate(meta, exif, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef", "W",
                    "Exif/GPSLongitude");
    if (const Exiv2::Exifdatum* d = findExif(exif, "Exif.GPSInfo.GPSAltitude")) {
        double altitude = exiv2Number(*d, 0);
        const Exiv2::Exifdatum* ref = findExif(exif, "Exif.GPSInfo.GPSAltitudeRef");
        if (ref != nullptr && ref->toLong() == 1) {
            altitude = -altitude;
        }
        meta.setValue("Exif/GPSAltitude", doubleToString(altitude));
    }
    if (const Exiv2::Exifdatum* d = findExif(exif, "Exif.GPSInfo.GPSImgDirection")) {
        meta.setValue("Exif/GPSImgDirection", doubleToString(exiv2Number(*d, 0)));
    }
    const Exiv2::XmpData& xmp = image->xmpData();
    for (const XmpRow& row : kXmpRows) {
        const auto it = xmp.findKey(Exiv2::XmpKey(row.exiv2Key));
        if (it == xmp.end()) {
            continue;
        }
        if (it->typeId() == Exiv2::xmpSeq) {
            std::string joined;
            for (long i = 0; i < it->count(); ++i) {
                joined += (i > 0 ? ";" : "") + it->toString(i);
            }
            meta.setValue(row.key, joined);
        } else {
            meta.setValue(row.key, it->toString());
        }
    }
    struct stat status;
    if (::stat(path.c_str(), &status) == 0) {
        meta.setValue("System/FileSize", uint64ToString(static_cast<uint64_t>(status.st_size)));
        struct tm local;
        localtime_r(&status.st_mtime, &local);
        char date[32];
        std::strftime(date, sizeof date, "%Y:%m:%d %H:%M:%S", &local);
        meta.setValue("System/FileModifyDate", date);
    }
    return meta;
}

// ---- the folder ----

std::string testDataRoot() {
    const char* cache = std::getenv("ORB_TESTDATA_DIR");
    return cache != nullptr && *cache ? cache : "/var/cache/orbisculp-testdata";
}

// Adds the XMP packet (and EXIF and GPS values the picture lacks) through exiv2.
void tagSource(const std::string& path) {
    Exiv2::XmpProperties::registerNs("http://www.dji.com/drone-dji/1.0/", "drone-dji");
    Exiv2::XmpProperties::registerNs("http://pix4d.com/camera/1.0/", "Camera");
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    if (exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude")) == exif.end()) {
        exif["Exif.Image.Make"] = "Orbisculp";
        exif["Exif.Image.Model"] = "Bench camera";
        exif["Exif.Photo.FocalLength"] = Exiv2::Rational(88, 10);
        exif["Exif.Photo.FocalLengthIn35mmFilm"] = uint16_t(24);
        exif["Exif.Photo.FocalPlaneXResolution"] = Exiv2::Rational(4000000, 13200);
        exif["Exif.Photo.FocalPlaneYResolution"] = Exiv2::Rational(3000000, 8800);
        exif["Exif.Photo.FocalPlaneResolutionUnit"] = uint16_t(3);
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        exif["Exif.GPSInfo.GPSLatitude"] = "50/1 52/1 1715/100";
        exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
        exif["Exif.GPSInfo.GPSLongitude"] = "4/1 41/1 4914/100";
        exif["Exif.GPSInfo.GPSAltitudeRef"] = uint8_t(0);
        exif["Exif.GPSInfo.GPSAltitude"] = Exiv2::Rational(2118, 100);
    }
    Exiv2::XmpData& xmp = image->xmpData();
    xmp["Xmp.drone-dji.AbsoluteAltitude"] = "+121.35";
    xmp["Xmp.drone-dji.RelativeAltitude"] = "+99.80";
    xmp["Xmp.drone-dji.GimbalRollDegree"] = "+0.00";
    xmp["Xmp.drone-dji.GimbalYawDegree"] = "-12.30";
    xmp["Xmp.drone-dji.GimbalPitchDegree"] = "-90.00";
    xmp["Xmp.drone-dji.FlightRollDegree"] = "+1.20";
    xmp["Xmp.drone-dji.FlightYawDegree"] = "-13.00";
    xmp["Xmp.drone-dji.FlightPitchDegree"] = "+2.10";
    xmp["Xmp.Camera.GPSXYAccuracy"] = "1.25";
    xmp["Xmp.Camera.GPSZAccuracy"] = "2.5";
    image->setXmpData(xmp);
    image->writeMetadata();
}

// The temporary folder of kPhotoCount tagged copies; removed with everything in it at exit.
class PhotoFolder {
  public:
    PhotoFolder() {
        char pattern[] = "/tmp/orb-photo-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        dir_ = pattern;
        const std::string source = dir_ + "/source.jpg";
        const std::string sample =
            testDataRoot() + "/opencv-doc/usr/share/doc/opencv-doc/examples/data/leuvenA.jpg";
        if (std::filesystem::exists(sample)) {
            std::filesystem::copy_file(sample, source);
            kind_ = "leuvenA.jpg (opencv-doc) with an added XMP packet";
        } else {
            typed_image<unsigned char> picture(1600, 1200, 3);
            for (size_t i = 0; i < 1600 * 1200 * 3; ++i) {
                picture.data[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
            }
            std::ofstream out(source, std::ios::binary);
            if (!writeImageU8(out, ImageFormat::JPEG, picture, TagMap())) {
                std::fprintf(stderr, "cannot write the source picture\n");
                std::exit(1);
            }
            kind_ = "a generated 1600 x 1200 JPEG with EXIF, GPS and XMP (opencv-doc missing)";
        }
        tagSource(source);
        for (int i = 0; i < kPhotoCount; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/IMG_%04d.jpg", i);
            files_.push_back(dir_ + name);
            std::filesystem::copy_file(source, files_.back());
        }
        std::filesystem::remove(source);
    }
    ~PhotoFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::vector<std::string>& files() const { return files_; }
    const std::string& kind() const { return kind_; }

  private:
    std::string dir_;
    std::string kind_;
    std::vector<std::string> files_;
};

PhotoFolder& folder() {
    static PhotoFolder f;
    return f;
}

// Reads every photo of the folder and assigns each a sensor of a new chunk, as adding the photos
// to a chunk does.
template <class Reader>
Derived readFolder(Reader&& read) {
    Derived derived;
    derived.chunk = Chunk::create();
    SensorAssigner assigner;
    assigner.assignSensors(derived.chunk);
    std::vector<MetaData> planes(1);
    for (const std::string& path : folder().files()) {
        planes.front() = read(path);
        derive(planes.front(), derived);
        if (!assigner.findOrCreateSensorForMetadata(planes)) {
            std::fprintf(stderr, "no sensor for %s\n", path.c_str());
            std::exit(1);
        }
    }
    return derived;
}

// Whether both runs give the same sensors: count (one for the copies of one photo) and labels.
bool sameSensors() {
    const Derived ours = readFolder(readOurs);
    const Derived peer = readFolder(readExiv2);
    bool same = ours.chunk->sensorCount() == peer.chunk->sensorCount();
    for (std::size_t i = 0; same && i < ours.chunk->sensorCount(); ++i) {
        same = ours.chunk->sensorAt(i)->label() == peer.chunk->sensorAt(i)->label();
    }
    std::printf("sensors: ours %zu (\"%s\"), exiv2 %zu\n", ours.chunk->sensorCount(),
                ours.chunk->sensorCount() > 0 ? ours.chunk->sensorAt(0)->label().c_str() : "",
                peer.chunk->sensorCount());
    return same;
}

void runOurs(benchmark::State& state) {
    Derived last;
    bench::timeCalls(state, [&] { last = readFolder(readOurs); });
    benchmark::DoNotOptimize(last);
    state.SetItemsProcessed(state.iterations() * kPhotoCount);
}

void runExiv2(benchmark::State& state) {
    Derived last;
    bench::timeCalls(state, [&] { last = readFolder(readExiv2); });
    benchmark::DoNotOptimize(last);
    state.SetItemsProcessed(state.iterations() * kPhotoCount);
}

// Both readers on one photo: every key either side wrote, compared as text, or as numbers when
// both read as numbers (exiv2 and our reader may round the last digit differently). Returns the
// largest relative difference; infinity for a key only one side has or differing texts.
double compareReaders() {
    const std::string& path = folder().files().front();
    const MetaData ours = readOurs(path);
    const MetaData peer = readExiv2(path);
    double worst = 0;
    auto check = [&](const MetaData& a, const MetaData& b, const char* side) {
        for (const auto& [key, value] : a) {
            if (!b.contains(key)) {
                std::printf("  key %s only in %s\n", key.c_str(), side);
                worst = INFINITY;
                continue;
            }
            const std::string other = b.value(key);
            if (value == other) {
                continue;
            }
            char* endA = nullptr;
            char* endB = nullptr;
            const double x = std::strtod(value.c_str(), &endA);
            const double y = std::strtod(other.c_str(), &endB);
            if (*endA != '\0' || *endB != '\0' || value.empty() || other.empty()) {
                std::printf("  key %s: \"%s\" / \"%s\"\n", key.c_str(), value.c_str(),
                            other.c_str());
                worst = INFINITY;
                continue;
            }
            worst = std::max(worst, std::abs(x - y) / std::max(1.0, std::abs(y)));
        }
    };
    check(ours, peer, "ours");
    check(peer, ours, "exiv2");
    std::printf("keys per photo: ours %zu, exiv2 %zu\n", ours.size(), peer.size());
    return worst;
}

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
    std::printf("photos: %d copies of %s\n", kPhotoCount, folder().kind().c_str());
    const double keys = compareReaders();
    bench::recordAgreement(kCase, sameSensors() ? keys : INFINITY, 1e-12,
                           "relative, over all keys (infinite when the sensors differ)");

    benchmark::RegisterBenchmark((std::string("ours/") + kCase).c_str(), runOurs)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("exiv2/") + kCase).c_str(), runExiv2)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nours / exiv2 %s (time for the folder; target <= 1):\n",
                Exiv2::versionString().c_str());
    bench::printComparison(reporter, kCase, std::string("ours/") + kCase + "/real_time",
                           std::string("exiv2/") + kCase + "/real_time");
    Exiv2::XmpParser::terminate();
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
