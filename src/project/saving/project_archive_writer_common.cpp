// The writer's state and options, entry naming, and the small elements every element writer of
// the zipped project shares.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "document/components/image_codecs.h"
#include "foundation/text_form.h"
#include "foundation/utf8.h"
#include "project/archive/project_xml_elements.h"
#include "project/saving/project_archive_writer.h"

namespace orb {

// Turns parts of a project into XML child nodes and picks names for the archive's entries. The
// chosen version steers the output: setVersion admits only strings from kVersions, and atLeast
// compares by position in that table, which writeCalibration uses to choose its layout. The
// extension helpers look at an image's bytes rather than its file name, and several of them fall
// back on one another. The write methods append to the parent node they are given, and some leave
// out an element that would be empty. Chunk transforms, regions and photo metadata are handed on
// to ProjectXmlElements.
ProjectArchiveWriter::ProjectArchiveWriter() = default;

// The match is exact and covers the whole string, so a shortened form or one with extra spaces is
// not known.
bool ProjectArchiveWriter::isKnownVersion(const std::string& text) {
    return std::any_of(std::begin(kVersions), std::end(kVersions),
                       [&](const char* v) { return text == v; });
}

// On an unknown version it returns false and keeps the previous one, so the version atLeast relies
// on stays an entry of the table.
bool ProjectArchiveWriter::setVersion(const std::string& text) {
    if (!isKnownVersion(text)) {
        return false;
    }
    version = text;
    return true;
}

// Depends on kVersions running from oldest to newest; an entry placed out of order would change
// the answers without any error.
bool ProjectArchiveWriter::atLeast(const char* wanted) const {
    // The version is always one of the six, so "X or later" is "none of those before X".
    for (const char* v : kVersions) {
        // Tested before the current version so that equality counts as "at least": with version
        // "0.9.1" and wanted "0.9.1" this returns true before the check below can return false.
        if (std::strcmp(v, wanted) == 0) {
            return true;
        }
        if (version == v) {
            return false;
        }
    }
    return false;
}

std::int32_t ProjectArchiveWriter::idOf(const IdMap& map, std::int32_t key) {
    const auto it = map.find(key);
    if (it == map.end()) {
        // An object the chunk's lists did not hold would otherwise be written as id 0, which
        // names another object when the archive is read.
        throw std::runtime_error("Can't save project: object " + std::to_string(key) +
                                 " is not in its chunk");
    }
    return it->second;
}

// With absolutePaths set, the stored path is returned untouched, its separators included.
// Otherwise it is made relative to archivePath and its backslashes become forward slashes, so the
// result reads the same on every platform.
std::string ProjectArchiveWriter::photoPath(const std::string& stored,
                                            const std::string& archivePath) const {
    if (absolutePaths) {
        return stored;
    }
    std::string path = utf8::relativePath(stored, archivePath, 0);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The counter belongs to the caller and moves on by one with each call, which keeps names with the
// same prefix and extension apart. Prefix "c", counter 3 and ".png" give "c3.png" and leave the
// counter at 4.
std::string ProjectArchiveWriter::entryName(const std::string& prefix, std::uint32_t& counter,
                                            const std::string& extension) {
    std::string name = prefix + toString(static_cast<unsigned>(counter)) + extension;
    ++counter;
    return name;
}

// Only meaningful once the bytes have been detected as PNM, because the first byte is not checked
// here. Each kind has a text and a binary digit, so "P2" and "P5" both give ".pgm". Data shorter
// than two bytes takes the default, ".pfm".
std::string ProjectArchiveWriter::pnmExtension(const std::string& bytes) {
    // The PNM family shares one detector; the second byte of the magic tells the kind.
    switch (bytes.size() >= 2 ? bytes[1] : '\0') {
        case '1':
        case '4':
            return ".pbm";
        case '2':
        case '5':
            return ".pgm";
        case '3':
        case '6':
            return ".ppm";
        default:
            return ".pfm";
    }
}

std::string ProjectArchiveWriter::maskExtension(const std::string& bytes) {
    switch (detectImageFormatOfData(bytes)) {
        case ImageFormat::TIFF:
            return ".tif";
        case ImageFormat::PNG:
            return ".png";
        case ImageFormat::PNM:
            return pnmExtension(bytes);
        default:
            // An empty result means the format has no extension here; JPEG and EXR data end up in
            // this branch too.
            return {};
    }
}

// Adds EXR to the formats maskExtension knows. thumbnailExtension adds JPEG on top of this in the
// same way, so a format added to maskExtension reaches all three.
std::string ProjectArchiveWriter::depthMapExtension(const std::string& bytes) {
    switch (detectImageFormatOfData(bytes)) {
        case ImageFormat::EXR:
            return ".exr";
        default:
            return maskExtension(bytes);
    }
}

std::string ProjectArchiveWriter::thumbnailExtension(const std::string& bytes) {
    if (detectImageFormatOfData(bytes) == ImageFormat::JPEG) {
        return ".jpg";
    }
    return depthMapExtension(bytes);
}

// The return value, not the extension, tells whether the bytes are an image. On false the
// extension keeps whatever the caller had in it.
bool ProjectArchiveWriter::textureExtension(const std::string& bytes, std::string& extension) {
    switch (detectImageFormatOfData(bytes)) {
        case ImageFormat::None:
            return false;
        case ImageFormat::JPEG:
            extension = ".jpg";
            return true;
        case ImageFormat::PNG:
            extension = ".png";
            return true;
        case ImageFormat::TIFF:
            extension = ".tif";
            return true;
        case ImageFormat::EXR:
            extension = ".exr";
            return true;
        default:
            // A recognised format without a name here, PNM among them, still succeeds but with an
            // empty extension, so callers must not take an empty extension for failure.
            extension.clear();
            return true;
    }
}

void ProjectArchiveWriter::writeChunkTransform(Node& parent, const ChunkTransform& transform) {
    ProjectXmlElements::writeTransform(parent, transform);
}

void ProjectArchiveWriter::writeRegion(Node& parent, const Region& region) {
    ProjectXmlElements::writeRegion(parent, region);
}

void ProjectArchiveWriter::writeNamedValue(Node& parent, const std::string& element,
                                           const std::string& name, int value) {
    writeNamedValue(parent, element, name, toString(value));
}

void ProjectArchiveWriter::writeNamedValue(Node& parent, const std::string& element,
                                           const std::string& name, bool value) {
    writeNamedValue(parent, element, name, toString(value));
}

void ProjectArchiveWriter::writeNamedValue(Node& parent, const std::string& element,
                                           const std::string& name, double value) {
    writeNamedValue(parent, element, name, toString(value));
}

// The int, bool and double overloads convert their value and end here. Pass text as a std::string:
// a bare string literal as the value would pick the bool overload, since a pointer converts to
// bool ahead of a user-defined conversion.
void ProjectArchiveWriter::writeNamedValue(Node& parent, const std::string& element,
                                           const std::string& name, const std::string& value) {
    const auto child = parent.addChild(element);
    child->setAttribute("name", name);
    child->setAttribute("value", value);
}

void ProjectArchiveWriter::writeTransformMatrix(Node& parent, const Matrix4x4& matrix,
                                                const std::string& calibrationClass) {
    const auto element = parent.addChild("transform", toString(matrix));
    if (!calibrationClass.empty()) {
        element->setAttribute("class", calibrationClass);
    }
}

void ProjectArchiveWriter::writeCovariance(Node& parent, const CalibrationCovariance& covariance) {
    // Without parameters no covariance element is written at all, rather than one with empty
    // children.
    if (covariance.parameters.empty()) {
        return;
    }
    std::string params;
    for (std::size_t i = 0; i < covariance.parameters.size(); ++i) {
        if (i > 0) {
            // The separator depends on the position, not on whether a name was found: if the
            // middle one of three has no name, the outer two are joined by two spaces.
            params += ' ';  // an id without a name still takes its place
        }
        params += ProjectXmlElements::parameterName(covariance.parameters[i]);
    }
    const auto element = parent.addChild("covariance");
    element->addChild("params", params);
    element->addChild("coeffs", toString(covariance.matrix));
}

void ProjectArchiveWriter::writeCalibration(Node& parent, const Calibration& c,
                                            const std::string& calibrationClass) {
    const auto element = parent.addChild("calibration");
    if (atLeast("0.9.1")) {
        // Types 0 and 3 have no word in these files (they read back as frame).
        if (c.type != Calibration::Type(0) && c.type != Calibration::Type(3)) {
            const std::string word = ProjectXmlElements::typeWord(c.type);
            // When typeWord has no word for the type, the attribute is left out instead of being
            // written empty.
            if (!word.empty()) {
                element->setAttribute("type", word);
            }
        }
    }
    if (!calibrationClass.empty()) {
        element->setAttribute("class", calibrationClass);
    }
    const auto width = static_cast<unsigned long long>(c.width);
    const auto height = static_cast<unsigned long long>(c.height);
    // The image size has two layouts: 0.9.0 holds it as two child elements, later versions as
    // attributes of a single resolution element.
    if (version == "0.9.0") {
        element->addChild("width", toString(width));
        element->addChild("height", toString(height));
    } else if (atLeast("0.9.1")) {
        const auto resolution = element->addChild("resolution");
        resolution->setAttribute("width", toString(width));
        resolution->setAttribute("height", toString(height));
    }
    // The files hold two focal lengths, while the calibration holds f and the difference b1. With
    // f = 1000 and b1 = 2, fx is 1002 and fy is 1000.
    element->addChild("fx", toString(c.f + c.b1));
    element->addChild("fy", toString(c.f));
    // c.cx and c.cy are offsets from the image centre, but the files count from the image's edge.
    // A width of 4000 and an offset of -12.5 give 2000 - 12.5 = 1987.5.
    element->addChild("cx", toString(double(c.width) * 0.5 + c.cx));
    element->addChild("cy", toString(double(c.height) * 0.5 + c.cy));
    // The files name the tangential terms the other way round ("p1" holds p2), as every reader
    // of the fx form expects.
    const std::pair<const char*, double> terms[] = {
        {"skew", c.b2}, {"k1", c.k1}, {"k2", c.k2}, {"k3", c.k3}, {"k4", c.k4}, {"p1", c.p2},
        {"p2", c.p1},   {"p3", c.p3}, {"p4", c.p4}, {"s1", c.s1}, {"s2", c.s2}};
    for (const auto& [name, value] : terms) {
        // Zero terms are left out, so an absent element stands for 0, while NaN is written rather
        // than passed off as zero. With p1 = 0.001 and p2 = 0, the only tangential element from
        // that pair is "p2" holding 0.001.
        if (value != 0.0 || std::isnan(value)) {
            element->addChild(name, toString(value));
        }
    }
}

void ProjectArchiveWriter::writeMetaMap(Node& parent,
                                        const std::map<std::string, std::string>& values) {
    if (values.empty()) {
        return;
    }
    const auto element = parent.addChild("meta");
    // std::map iterates in key order, so equal maps give the same sequence of property elements.
    for (const auto& [key, value] : values) {
        writeNamedValue(*element, "property", key, value);
    }
}

void ProjectArchiveWriter::writeMeta(Node& parent, const MetaData& meta) {
    ProjectXmlElements::writeMeta(parent, meta);
}

void ProjectArchiveWriter::writeCrs(Node& parent, const CoordinateSystem& crs) {
    // Added before either value is looked at, so a system with neither an authority nor a WKT
    // still leaves an empty crs element. When both are present both are written, the authority
    // first.
    const auto element = parent.addChild("crs");
    const std::string authority = crs.authority();
    if (!authority.empty()) {
        writeNamedValue(*element, "param", "epsg_crs_code", authority);
    }
    const std::string wkt = crs.wkt();
    if (!wkt.empty()) {
        writeNamedValue(*element, "param", "wkt_crs_code", wkt);
    }
}

}  // namespace orb
