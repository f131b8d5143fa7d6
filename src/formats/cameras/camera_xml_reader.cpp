// The reader of the camera exchange file: the document and its version, the chunk element, the
// shared elements and the per-frame camera records.
#include <climits>
#include <istream>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/notification_block.h"
#include "document/model/photo.h"
#include "formats/cameras/camera_xml.h"
#include "formats/cameras/internal/camera_xml_names.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "foundation/text_form.h"
#include "project/archive/project_xml_elements.h"

namespace orb {

namespace {

using internal::ExchangeElements;

// The leading integer of text (blanks and a sign allowed), saturated to the range of int; 0
// without digits. `rest` receives what follows the first "." (empty without one).
int leadingVersionNumber(const std::string& text, std::string& rest) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Clamping after each digit keeps value at or below INT_MAX, so the next value * 10 + 9 fits
    // easily in a long long. "99999999999" ends as 2147483647, and with a minus sign as
    // -2147483647.
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = std::min<long long>(value * 10 + (text[i] - '0'), INT_MAX);
    }
    // The dot is searched from the start of the text, not from where the digits stopped, so a
    // suffix is skipped: "2-beta.1" gives 2 and leaves "1".
    const std::size_t dot = text.find('.');
    rest = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    return static_cast<int>(negative ? -value : value);
}

}  // namespace

std::array<int, 3> CameraXmlReader::parseVersion(const std::string& text) {
    std::array<int, 3> numbers{};
    std::string remaining = text;
    for (int& number : numbers) {
        std::string rest;
        number = leadingVersionNumber(remaining, rest);
        remaining = rest;
    }
    return numbers;
}

// The arrays compare number by number from the left, so 1.10 ranks above 1.9, which a comparison
// of the texts would reverse. An empty version is accepted without a comparison.
bool CameraXmlReader::supportedVersion(const std::string& text) {
    return text.empty() || parseVersion(text) <= parseVersion(kCameraXmlVersion);
}

// The first reason wins. A reader deep in the tree reports the exact cause, and the general
// messages its callers add on the way out do not replace it. The result is false so that callers
// can return the call directly.
bool CameraXmlReader::fail(const std::string& why) {
    if (message_.empty()) {
        message_ = why;
    }
    return false;
}

// The counter advances only when a progress object is set, and checkAborted is then called once in
// kStepsBetweenStops steps, which keeps the check cheap in loops over many elements.
void CameraXmlReader::stopPoint() {
    if (progress != nullptr && ++steps_ % kStepsBetweenStops == 0) {
        progress->checkAborted();
    }
}

bool CameraXmlReader::readRoot(std::istream& in, Chunk* chunk) {
    message_.clear();
    // The three tallies start as equal copies with the same wording. Together with the cleared
    // message and key set, this lets one reader object be used for several files without carrying
    // results over.
    cameraNumbers_ = UnreadableNumbers();
    cameraNumbers_.words = UnreadableNumbers::Words::Entries;
    markerNumbers_ = cameraNumbers_;
    unreadable_ = cameraNumbers_;
    unreadReferences_.clear();
    if (chunk == nullptr) {
        return fail("No chunk to read the cameras into");
    }
    // Built after the null test because it needs the chunk, and alive until the function returns,
    // so it spans the whole filling of the chunk on success and on failure alike.
    const NotificationBlock<Chunk> pause(*chunk);
    if (!in) {
        return fail("The " + fileKind_ + " file cannot be read");
    }
    XMLDocument document("document");
    std::string why;
    const XMLReadStatus status = document.readStream(in, limits, &why);
    if (status != XMLReadStatus::Parsed) {
        return fail("The " + fileKind_ +
                    " file cannot be read: " + (why.empty() ? std::string("not XML") : why));
    }
    if (document.root->name == "document") {
        return readDocument(*document.root, *chunk);
    }
    if (document.root->name == "collection") {
        return fail("A collection of camera documents cannot be imported as one chunk");
    }
    return fail("Not a " + fileKind_ + " file: the root element is \"" + document.root->name +
                "\"");
}

bool CameraXmlReader::readDocument(const Node& element, Chunk& chunk) {
    if (element.name != "document") {
        return fail("Not a " + fileKind_ + " file: the root element is \"" + element.name + "\"");
    }
    const std::string version = element.attribute("version");
    // Tested before the chunk receives a value, so a file that is too new leaves the chunk's
    // contents as they were.
    if (!supportedVersion(version)) {
        const std::string line =
            "Software version " + version + " or later is required to open this file.";
        logOut() << line << std::endl;
        return fail(line);
    }
    const auto chunkElement = element.findChild("chunk");
    if (!chunkElement) {
        return fail("The " + fileKind_ + " file holds no chunk");
    }
    return readChunk(*chunkElement, chunk);
}

// Sections are handled in document order, and the id maps filled by one section serve the later
// ones. Markers therefore need the cameras they name to come first, and frames, scale bars and
// ground control rely on the markers. On failure the read stops, and what was added before stays
// in the chunk.
bool CameraXmlReader::readChunk(const Node& element, Chunk& chunk) {
    sensorIds_.clear();
    cameraIds_.clear();
    markerIds_.clear();
    scalebarIds_.clear();
    hadCrs_ = hadTransform_ = hadRegion_ = false;
    if (element.hasAttribute("label")) {
        chunk.setLabel(element.attribute("label"));
    }
    chunk.setEnabled(parseBool(element.attribute("enabled", "true")));

    for (std::size_t i = 0; i < element.childCount(); ++i) {
        const auto child = element.child(i);
        const std::string& name = child->name;
        bool ok = true;
        if (name == "sensors") {
            ok = readSensors(*child, chunk);
        } else if (name == "cameras") {
            ok = readGroups(*child, chunk);
        } else if (name == "photo_set") {
            ok = readPhotoSet(*child, chunk);
        } else if (name == "structure" || name == "point_cloud") {
            ok = readStructure(*child, chunk);
        } else if (name == "markers") {
            ok = readMarkers(*child, chunk);
        } else if (name == "scalebars") {
            ok = readScalebars(*child, chunk);
        } else if (name == "frames") {
            ok = readFrames(*child, chunk);
        } else if (name == "ground_control") {
            // Readers without a result, such as this one, cannot fail the import; what they cannot
            // use they skip.
            readSettings(*child, chunk);
        } else if (name == "transform") {
            // A transform element with a "T" child carries a matrix and possibly a coordinate
            // system, so it takes the same path as a reference element that holds them.
            if (child->hasChild("T")) {
                readReferenceCrs(*child, chunk);
            } else {
                ChunkTransform transform;
                if (ExchangeElements::readTransform(*child, transform)) {
                    chunk.setTransform(transform);
                    hadTransform_ = true;
                }
            }
        } else if (name == "reference") {
            if (child->hasChild("crs") || child->hasChild("T")) {
                readReferenceCrs(*child, chunk);
            } else {
                CoordinateSystem crs;
                if (readCrs(*child, crs)) {
                    chunk.setCrs(crs);
                    hadCrs_ = true;
                }
            }
        } else if (name == "region") {
            Region region;
            ExchangeElements::readRegion(*child, region);
            chunk.setRegion(region);
            hadRegion_ = true;
        } else if (name == "settings") {
            readChunkSettings(*child, chunk);
        } else if (name == "meta") {
            // The entries are read into a copy that is then set, so earlier metadata is kept as
            // the starting point and holders of the old object see no change.
            const auto meta = std::make_shared<MetaData>();
            if (const auto old = chunk.meta()) {
                *meta = *old;
            }
            ExchangeElements::readMeta(*child, *meta);
            chunk.setMeta(meta);
        }
        if (!ok) {
            return fail("The " + fileKind_ + " file's \"" + name + "\" section cannot be read");
        }
    }
    // This has to wait until the loop is done, because the transform and the coordinate system
    // come from separate sections in either order. A placed chunk without a valid system becomes
    // "LOCAL".
    if (hasCompleteTransform(&chunk) && !chunk.frameBase()->crs().isValid()) {
        chunk.setCrs(CoordinateSystem("LOCAL"));
    }
    return true;
}

// The element's own text is tried first, then its parameters. The EPSG code is preferred over the
// WKT wherever each stands, and the WKT is not tried if the code fails. Parsing goes into a
// separate object, so crs is unchanged when the result is false.
bool CameraXmlReader::readCrs(const Node& element, CoordinateSystem& crs) {
    if (!element.text.empty()) {
        CoordinateSystem parsed;
        if (parsed.init(element.text)) {
            crs = parsed;
            return true;
        }
    }
    std::string epsg;
    std::string wkt;
    for (const auto& param : element.children("param")) {
        const std::string name = param->attribute("name");
        if (name == "epsg_crs_code") {
            epsg = param->attribute("value");
        } else if (name == "wkt_crs_code") {
            wkt = param->attribute("value");
        }
    }
    const std::string& text = !epsg.empty() ? epsg : wkt;
    if (text.empty()) {
        return false;
    }
    CoordinateSystem parsed;
    if (!parsed.init(text)) {
        return false;
    }
    crs = parsed;
    return true;
}

// The last "crs" child decides, even over the geocentric default. With coordinates="geocentric"
// and no such child the chunk gets EPSG::4326; with a child that cannot be read, found turns false
// and it gets "LOCAL".
void CameraXmlReader::readReferenceCrs(const Node& element, Chunk& chunk) {
    CoordinateSystem crs;
    bool found = false;
    if (element.attribute("coordinates") == "geocentric") {
        found = crs.init("EPSG::4326");
    }
    for (std::size_t i = 0; i < element.childCount(); ++i) {
        const auto child = element.child(i);
        if (child->name == "crs") {
            found = readCrs(*child, crs);
        } else if (child->name == "T") {
            Matrix4x4 m;
            // A matrix that does not parse leaves the chunk transform as it was.
            if (ExchangeElements::readMatrix(*child, m)) {
                ChunkTransform transform;
                transform.setMatrix(m);
                chunk.setTransform(transform);
                hadTransform_ = true;
            }
        }
    }
    if (!found) {
        crs = CoordinateSystem("LOCAL");
    }
    chunk.setCrs(crs);
    hadCrs_ = true;
}

void CameraXmlReader::readParams(const Node& element, std::map<std::string, std::string>& values) {
    for (std::size_t i = 0; i < element.childCount(); ++i) {
        const auto child = element.child(i);
        if (child->name != "meta" && child->name != "param" && child->name != "property") {
            continue;
        }
        const std::string name = child->attribute("name");
        const std::string value = child->attribute("value");
        // Entries with an empty value are left out, so callers that test count() treat them as
        // absent. A repeated name keeps its last value.
        if (!name.empty() && !value.empty()) {
            values[name] = value;
        }
    }
}

// Existing frames are returned whatever the limit is. Otherwise the gap is filled: index 3 in a
// chunk with one frame adds three. Null means that the frame is unavailable, which callers treat
// as something to skip rather than as an error.
std::shared_ptr<Frame> CameraXmlReader::ensureFrame(Chunk& chunk, std::size_t index) {
    if (index < chunk.frameCount()) {
        return chunk.frameAt(index);
    }
    // Frames beyond those of the target chunk could never be carried over, and each one costs an
    // entity for every camera and marker: a file's frame numbers never add more.
    if (index >= frameLimit_) {
        return nullptr;
    }
    while (chunk.frameCount() <= index) {
        if (!chunk.addFrame()) {
            return nullptr;
        }
    }
    return chunk.frameAt(index);
}

bool CameraXmlReader::readCameraFrames(const Node& element, Chunk& chunk,
                                       const CameraBase& camera) {
    std::size_t index = 0;
    for (const auto& record : element.children("frame")) {
        (void)record;  // only the count and order of the records matter
        // The position of a record is its frame index, so the third record belongs to frame 2,
        // which is created here if it is missing and allowed.
        const auto frame = ensureFrame(chunk, index++);
        if (!frame) {
            break;  // beyond the frames the import can use
        }
        const auto frameCamera = frame->cameraByKey(camera.key);
        if (!frameCamera) {
            return fail("A frame holds no record of camera \"" + camera.label() + "\"");
        }
        // The new photo receives just the image size of plane 0, so the frame has a photo of the
        // right dimensions for this camera.
        const auto photo = Photo::create();
        photo->setImageSize(static_cast<std::int32_t>(camera.width(0)),
                            static_cast<std::int32_t>(camera.height(0)));
        frameCamera->setPhoto(photo, 0);
    }
    return true;
}

}  // namespace orb
