/*
 * Keeps a set of contour lines with their coordinate system and moves it between memory and a
 * zipped XML document. An object made from a path starts unloaded; load, writeArchive, copy and
 * save all go through lockedLoad before they rely on the contents. readArchive and buildDocument
 * are the two halves of the format and must change together. save works on a deep copy, so the
 * original keeps its own path and state, while writeArchive binds the object itself to the new
 * path.
 */
#include "dem/contours.h"

#include <cmath>
#include <sstream>

#include "document/components/component_archive.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_writer.h"
#include "foundation/exceptions.h"
#include "foundation/input_files.h"
#include "foundation/log.h"
#include "foundation/text_form.h"
#include "foundation/xml_document.h"

namespace orb {

namespace {

constexpr const char* kContoursRoot = "contours";
// Deflated at the zip writer's usual level.
constexpr int kContoursCompression = 6;

// The vertex text: tokens cut at every single blank (two blanks give an empty token, which
// reads as 0); pairs of tokens are points. A text of an odd token count lost a coordinate, and a
// coordinate that is not finite places no point: both refuse the document, since silently
// dropping or keeping them would alter the line. Fails: false with `reason`.
bool readVertexText(const std::string& text, std::vector<vector2<double>>& points,
                    std::string& reason) {
    std::vector<std::string> tokens;
    if (!text.empty()) {
        size_t start = 0;
        while (true) {
            const size_t blank = text.find(' ', start);
            // When no blank is left, blank - start is still larger than the rest of the text, so
            // substr takes everything to the end and the loop stops after this token.
            tokens.push_back(text.substr(start, blank - start));
            if (blank == std::string::npos) {
                break;
            }
            start = blank + 1;
        }
    }
    // "1 2 3 4" gives two points, while "1  2" gives three tokens, the middle one empty, and is
    // refused. An empty text has no tokens and succeeds with no points.
    if (tokens.size() % 2 != 0) {
        reason = "an odd number of coordinates (" + std::to_string(tokens.size()) + ")";
        return false;
    }
    points.assign(tokens.size() / 2, {});
    for (size_t j = 0; j < points.size(); ++j) {
        points[j] = {fromString<double>(tokens[2 * j]), fromString<double>(tokens[2 * j + 1])};
        if (!std::isfinite(points[j].x) || !std::isfinite(points[j].y)) {
            reason = "a vertex that is not finite (vertex " + std::to_string(j) + ")";
            return false;
        }
    }
    return true;
}

}  // namespace

Contours::Contours() {
    (void)crs.init("LOCAL");
}  // the built-in local system always exists

// Only records where the contents are; reading waits for the first load. Until then crs is the
// local system set by the delegated constructor.
Contours::Contours(const std::string& path) : Contours() {
    path_ = path;
    loaded_ = false;
    modified_ = false;
}

Contours::~Contours() = default;

// Returns a copy made under the lock, so the caller's string is unaffected by a later bindPath.
std::string Contours::archivePath() const {
    std::lock_guard<std::mutex> lock(pathMutex_);
    return path_;
}

void Contours::bindPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(pathMutex_);
    path_ = path;
}

// Null when the component has no frame or the frame has no base.
std::shared_ptr<Chunk> Contours::chunk() const {
    const std::shared_ptr<Frame> owner = frame();
    if (!owner || !owner->frameBase()) {
        return nullptr;
    }
    return owner->frameBase()->chunk();
}

bool Contours::load(const ProgressCallback& /*progress*/) {
    return lockedLoad(loaded_, this, [this] { return readArchive(); });
}

// Collects everything in locals and assigns the members at the very end, so a refused document
// leaves crs, segments and modified_ as they were. A missing params node is a failure, but a
// missing segments node means an empty list.
bool Contours::readArchive() {
    ZipReader zip;
    XMLDocument doc(kContoursRoot);
    if (!readComponentDocument(archivePath(), kContoursRoot, zip, doc)) {
        return false;
    }
    const auto params = doc.root->findChild("params");
    if (!params) {
        return false;
    }
    // Starts from the current system, which stays if no crs node can be parsed; with several that
    // parse, the last one wins.
    CoordinateSystem system = crs;
    for (const auto& node : params->children("crs")) {
        CoordinateSystem parsed;
        if (parsed.init(node->text)) {
            system = parsed;
        }
    }
    std::vector<std::shared_ptr<contours::Segment>> list;
    if (const auto segmentsNode = doc.root->findChild("segments")) {
        for (const auto& element : segmentsNode->children("segment")) {
            auto segment = std::make_shared<contours::Segment>();
            // Any type other than "polygon", including a missing one, reads as an open line.
            segment->polygon = element->attribute("type") == "polygon";
            std::string reason;
            if (const auto value = element->findChild("value")) {
                segment->value = fromString<double>(value->text);
                if (!std::isfinite(segment->value)) {
                    reason = "a value that is not finite";
                }
            }
            // Skipped once the value is refused, so the logged reason remains the first one found.
            if (const auto vertices = element->findChild("vertices"); vertices && reason.empty()) {
                (void)readVertexText(vertices->text, segment->vertices, reason);  // sets reason
            }
            if (!reason.empty()) {
                // list.size() is the zero-based index of the refused segment, since it has not
                // been appended yet. One bad segment refuses the whole document.
                logErr() << "Can't read contours " << archivePath() << ": segment " << list.size()
                         << " has " << reason << std::endl;
                return false;
            }
            list.push_back(segment);
        }
    }
    crs = system;
    segments = std::move(list);
    modified_ = false;
    return true;
}

XMLDocument Contours::buildDocument() const {
    XMLDocument doc = newComponentDocument(kContoursRoot);
    const auto params = doc.root->addChild("params");
    if (crs.isValid()) {
        params->addChild("crs", crs.wkt());
    }
    // An empty list writes no segments node, which readArchive takes as no lines.
    if (!segments.empty()) {
        const auto list = doc.root->addChild("segments");
        for (const auto& segment : segments) {
            const auto element = list->addChild("segment");
            element->setAttribute("type", segment->polygon ? "polygon" : "polyline");
            element->addChild("value", toString(segment->value));
            if (!segment->vertices.empty()) {
                std::string text;
                for (const auto& v : segment->vertices) {
                    // Exactly one blank may stand between numbers, and none in front:
                    // readVertexText would turn a leading blank into an extra empty token, and the
                    // odd count would refuse the document.
                    if (!text.empty()) {
                        text += ' ';
                    }
                    text += toStringScientific(v.x) + ' ' + toStringScientific(v.y);
                }
                element->addChild("vertices", text);
            }
        }
    }
    return doc;
}

bool Contours::writeArchive(const std::string& path, const ProgressCallback& /*progress*/) {
    if (path.empty()) {
        return false;
    }
    // Unmodified contents already bound to this path need no rewrite; this also avoids loading
    // them.
    if (path == archivePath() && !modified_) {
        return true;
    }
    // Must come before buildDocument, or an object that is still unloaded would write an empty
    // list over its lines.
    if (!load(ProgressCallback())) {
        return false;
    }
    const XMLDocument doc = buildDocument();
    ZipWriter writer;
    if (!writeComponentArchive(path, kContoursCompression, writer,
                               [&](ZipWriter& zip) { return writeComponentDocument(zip, doc); })) {
        return false;
    }
    // Path and flag change only after a successful write, so after a failure the object still
    // points at its old archive and still counts as modified if it was.
    bindPath(path);
    modified_ = false;
    return true;
}

std::shared_ptr<FrameComponent> Contours::copy(const ProgressCallback& /*progress*/) const {
    if (!const_cast<Contours*>(this)->load(ProgressCallback())) {  // the lazy load is a cache
        throw disk_io_error(
            withUnreadableReason("Can't read project: " + archivePath(), archivePath()));
    }
    auto result = std::make_shared<Contours>();
    result->crs = crs;
    result->interval = interval;
    // Each segment is cloned, not shared, so editing the copy's lines does not touch this object.
    for (const auto& segment : segments) {
        result->segments.push_back(std::make_shared<contours::Segment>(*segment));
    }
    return result;
}

std::shared_ptr<FrameComponent> Contours::save(const std::string& path,
                                               const ProgressCallback& progress) const {
    // Loading here first turns an unreadable archive into a null result; copy would throw
    // disk_io_error for it.
    if (!const_cast<Contours*>(this)->load(ProgressCallback())) {
        return nullptr;
    }
    auto result = std::static_pointer_cast<Contours>(copy(progress));
    if (!result->writeArchive(path, progress)) {
        return nullptr;
    }
    return result;
}

}  // namespace orb
