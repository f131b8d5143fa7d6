#include "document/photos/exif_metadata.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "document/photos/xmp_metadata.h"
#include "image/core/image_tag.h"

namespace orb {

namespace {

// EXIF resolution units (FocalPlaneResolutionUnit): 1 no absolute unit, 2 inch (the standard's
// default, when the tag is absent), 3 centimetre, 4 millimetre, 5 micrometre.
constexpr int kResolutionUnitNone = 1;
constexpr int kResolutionUnitInch = 2;
constexpr int kResolutionUnitCentimetre = 3;
constexpr int kResolutionUnitMillimetre = 4;
constexpr int kResolutionUnitMicrometre = 5;
constexpr int kDefaultResolutionUnit = kResolutionUnitInch;

// GPS reference of the southern and western hemispheres.
constexpr const char* kSouth = "S";
constexpr const char* kWest = "W";
// GPSAltitudeRef 1: below sea level.
constexpr int kBelowSeaLevel = 1;
// Largest latitude and longitude, degrees.
constexpr double kMaxLatitude = 90;
constexpr double kMaxLongitude = 180;
// GPSStatus "V": the receiver had no valid measurement ("A" is a measurement in progress).
constexpr const char* kGpsStatusVoid = "V";

struct TextRow {
    int tag;
    const char* key;
};

// Tags copied as their text form, in the order they are written.
constexpr TextRow kExifTextRows[] = {
    {ImageTagMake, "Exif/Make"},
    {ImageTagModel, "Exif/Model"},
    {ImageTagOrientation, "Exif/Orientation"},
    {ImageTagSoftware, "Exif/Software"},
    {ImageTagDateTime, "Exif/DateTime"},
    {ImageTagArtist, "Exif/Artist"},
    {ImageTagExposureTime, "Exif/ExposureTime"},
    {ImageTagFNumber, "Exif/FNumber"},
    {ImageTagISOSpeedRatings, "Exif/ISOSpeedRatings"},
    {ImageTagDateTimeOriginal, "Exif/DateTimeOriginal"},
    {ImageTagShutterSpeedValue, "Exif/ShutterSpeedValue"},
    {ImageTagApertureValue, "Exif/ApertureValue"},
    {ImageTagFocalLength, "Exif/FocalLength"},
    {ImageTagFocalLengthIn35mmFilm, "Exif/FocalLengthIn35mmFilm"},
    {ImageTagPixelXDimension, "Exif/PixelXDimension"},
    {ImageTagPixelYDimension, "Exif/PixelYDimension"},
    {ImageTagGPSStatus, "Exif/GPSStatus"},
};

constexpr TextRow kMpfTextRows[] = {
    {ImageTagMPFIndividualNum, "MPF/IndividualNum"},
    {ImageTagMPFConvergenceAngle, "MPF/ConvergenceAngle"},
    {ImageTagMPFBaselineLength, "MPF/BaselineLength"},
    {ImageTagMPFVerticalDivergence, "MPF/VerticalDivergence"},
    {ImageTagMPFAxisDistanceX, "MPF/AxisDistanceX"},
    {ImageTagMPFAxisDistanceY, "MPF/AxisDistanceY"},
    {ImageTagMPFAxisDistanceZ, "MPF/AxisDistanceZ"},
    {ImageTagMPFYawAngle, "MPF/YawAngle"},
    {ImageTagMPFPitchAngle, "MPF/PitchAngle"},
    {ImageTagMPFRollAngle, "MPF/RollAngle"},
};

constexpr TextRow kGpsAngleRows[] = {
    {ImageTagGPSImgDirection, "Exif/GPSImgDirection"},
    {ImageTagGPSPitch, "Exif/GPSPitch"},
    {ImageTagGPSRoll, "Exif/GPSRoll"},
};

const Variant* findTag(const TagMap& tags, int tag) {
    const auto it = tags.find(tag);
    return it == tags.end() ? nullptr : &it->second;
}

double tagDouble(const TagMap& tags, int tag) {
    const Variant* value = findTag(tags, tag);
    return value == nullptr ? 0.0 : value->toDouble();
}

// The text form of a tag in metadata: a string up to its first NUL, numbers in the metadata
// conversions (float 6, double 15 significant digits, integers in decimal), elements joined by
// ";". The keys are stored in projects and compared between photos, so this form is fixed.
std::string tagText(const Variant& value) {
    std::string text;
    if (value.type() == Variant::Float) {
        for (float v : value.toFloatVector()) {
            text += (text.empty() ? "" : ";") + floatToString(v);
        }
        return text;
    }
    if (value.type() == Variant::Double) {
        for (double v : value.toDoubleVector()) {
            text += (text.empty() ? "" : ";") + doubleToString(v);
        }
        return text;
    }
    return value.toString();
}

template <size_t N>
void copyTextRows(MetaData& meta, const TagMap& tags, const TextRow (&rows)[N]) {
    for (const TextRow& row : rows) {
        if (const Variant* value = findTag(tags, row.tag)) {
            std::string text = tagText(*value);
            // Cameras pad these fields to a fixed length; every other tool shows them trimmed.
            if (row.tag == ImageTagMake || row.tag == ImageTagModel) {
                text = trimExifText(std::move(text));
            }
            meta.setValue(row.key, std::move(text));
        }
    }
}

// Degrees, minutes and seconds into signed decimal degrees; nothing unless exactly three parts
// that are magnitudes (finite, not negative: the reference gives the sign) making at most
// `limit` degrees. Anything else (a signed rational, a NaN or infinite float) is no coordinate
// rather than a wrong one.
void writeCoordinate(MetaData& meta, const TagMap& tags, int tag, int refTag,
                     const char* negativeRef, double limit, const char* key) {
    const Variant* value = findTag(tags, tag);
    if (value == nullptr) {
        return;
    }
    const std::vector<double> parts = value->toDoubleVector();
    if (parts.size() != 3) {
        return;
    }
    for (const double part : parts) {
        if (!std::isfinite(part) || part < 0) {
            return;
        }
    }
    double degrees = (parts[1] / 60 + parts[0]) + parts[2] / 3600;
    if (degrees > limit) {
        return;
    }
    const Variant* ref = findTag(tags, refTag);
    if (ref != nullptr && ref->toString() == negativeRef) {
        degrees = -degrees;
    }
    meta.setValue(key, doubleToString(degrees));
}

// The packet bytes as they are: byte arrays are copied directly, other tags element by element.
std::string packetText(const Variant& value) {
    if ((value.type() == Variant::Int8 || value.type() == Variant::UInt8) && value.size() > 0) {
        return std::string(static_cast<const char*>(value.data()), value.size());
    }
    const std::vector<signed char> bytes = value.toCharVector();
    return std::string(bytes.begin(), bytes.end());
}

int32_t clampToInt32(uint64_t value) {
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(value > kMax ? kMax : value);
}

}  // namespace

std::string trimExifText(std::string text) {
    if (const std::size_t nul = text.find('\0'); nul != std::string::npos) {
        text.resize(nul);
    }
    // Perl's \s on bytes: space, tab, line feed, vertical tab, form feed, carriage return.
    const std::size_t end = text.find_last_not_of(" \t\n\v\f\r");
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text;
}

double millimetresPerResolutionUnit(int unit) {
    switch (unit) {
        case kResolutionUnitInch:
            return 25.4;
        case kResolutionUnitCentimetre:
            return 10.0;
        case kResolutionUnitMillimetre:
            return 1.0;
        case kResolutionUnitMicrometre:
            return 0.001;
        case kResolutionUnitNone:
        default:
            return 0.0;
    }
}

void setMetaImageWidth(MetaData& meta, int32_t width) {
    meta.setValue("File/ImageWidth", intToString(width));
}

void setMetaImageHeight(MetaData& meta, int32_t height) {
    meta.setValue("File/ImageHeight", intToString(height));
}

void setMetaFileInfo(MetaData& meta, const FileInfo& info) {
    meta.setValue("System/FileSize", uint64ToString(static_cast<uint64_t>(info.size)));
    meta.setValue("System/FileModifyDate", formatExifDateTime(info.modified));
}

void readExifMetadata(MetaData& meta, const TagMap& tags) {
    // Focal-plane resolutions, normalised to pixels per millimetre. A resolution without an
    // absolute unit (or with a code the standard does not define) gives no physical pixel size,
    // so no key is written for it.
    double x = tagDouble(tags, ImageTagFocalPlaneXResolution);
    double y = tagDouble(tags, ImageTagFocalPlaneYResolution);
    const Variant* unitTag = findTag(tags, ImageTagFocalPlaneResolutionUnit);
    const double millimetres = millimetresPerResolutionUnit(
        unitTag == nullptr ? kDefaultResolutionUnit : unitTag->toInt());
    if (millimetres == 0) {
        x = 0;
        y = 0;
    } else {
        x /= millimetres;
        y /= millimetres;
    }

    copyTextRows(meta, tags, kExifTextRows);

    if (x != 0) {
        meta.setValue("Exif/FocalPlaneXResolution", doubleToString(x));
    }
    if (y != 0) {
        meta.setValue("Exif/FocalPlaneYResolution", doubleToString(y));
    }

    copyTextRows(meta, tags, kMpfTextRows);

    writeCoordinate(meta, tags, ImageTagGPSLatitude, ImageTagGPSLatitudeRef, kSouth, kMaxLatitude,
                    "Exif/GPSLatitude");
    writeCoordinate(meta, tags, ImageTagGPSLongitude, ImageTagGPSLongitudeRef, kWest, kMaxLongitude,
                    "Exif/GPSLongitude");

    // A NaN or infinite altitude or angle (a float or double entry may hold one) is none.
    const Variant* altitude = findTag(tags, ImageTagGPSAltitude);
    if (altitude != nullptr && std::isfinite(altitude->toDouble())) {
        double metres = altitude->toDouble();
        const Variant* ref = findTag(tags, ImageTagGPSAltitudeRef);
        if (ref != nullptr && ref->toInt() == kBelowSeaLevel) {
            // The sign is taken once: a signed value below sea level stays below it.
            metres = -std::fabs(metres);
        }
        meta.setValue("Exif/GPSAltitude", doubleToString(metres));
    }

    for (const TextRow& row : kGpsAngleRows) {
        const Variant* value = findTag(tags, row.tag);
        if (value != nullptr && std::isfinite(value->toDouble())) {
            meta.setValue(row.key, doubleToString(value->toDouble()));
        }
    }

    if (const Variant* xmp = findTag(tags, ImageTagXMP)) {
        readXmpMetadata(meta, packetText(*xmp));
    }
}

void collectImageMetadata(MetaData& meta, const ImageInfo& info) {
    if (info.width != 0) {
        setMetaImageWidth(meta, clampToInt32(info.width));
    }
    if (info.height != 0) {
        setMetaImageHeight(meta, clampToInt32(info.height));
    }
    readExifMetadata(meta, info.tags);
}

bool hasExifGpsPosition(const MetaData& meta) {
    if (!meta.contains("Exif/GPSLatitude") || !meta.contains("Exif/GPSLongitude")) {
        return false;
    }
    // A receiver without a fix writes status V ("void"), and many write zeros in every field
    // until they have one: neither is a measured position.
    if (meta.value("Exif/GPSStatus", "") == kGpsStatusVoid) {
        return false;
    }
    return stringToDouble(meta.value("Exif/GPSLatitude", "")) != 0 ||
           stringToDouble(meta.value("Exif/GPSLongitude", "")) != 0;
}

}  // namespace orb
