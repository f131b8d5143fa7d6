// The shapes archive: a zip with one stored entry, "doc.xml", holding the coordinate system, the
// groups (the default group left out) and the shapes with their vertices as text.

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>

#include "document/components/component_archive.h"
#include "document/components/shapes.h"
#include "document/photos/meta_data.h"
#include "formats/zip/xml_entry.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_staging.h"
#include "formats/zip/zip_writer.h"
#include "foundation/exceptions.h"
#include "foundation/input_files.h"
#include "foundation/text_form.h"
#include "foundation/xml_document.h"

namespace orb {

namespace {

const char* const kRoot = "shapes";

struct GroupRecord {
    std::int32_t id = 0;
    std::string label;
};

struct ShapeRecord {
    std::int32_t id = 0;
    std::optional<std::int32_t> groupId;
    Shape::Type type = Shape::Point;
    Shape::BoundaryType boundary = Shape::NoBoundary;
    std::string label;
    bool hasZ = false;
    std::vector<vector3<double>> vertices;
};

// What "doc.xml" holds, read and checked whole before the component is touched.
struct ShapesDocument {
    CoordinateSystem crs;
    std::optional<std::int32_t> nextGroupId;
    std::optional<std::int32_t> nextShapeId;
    std::vector<GroupRecord> groups;
    std::vector<ShapeRecord> shapes;
};

// An id-like attribute; "-1" counts as absent.
std::optional<std::int32_t> idAttribute(const XMLDocument::Node& element, const char* name) {
    if (!element.hasAttribute(name)) {
        return std::nullopt;
    }
    const std::string text = element.attribute(name);
    if (text == "-1") {
        return std::nullopt;
    }
    return fromString<int>(text);
}

const char* typeName(Shape::Type type) {
    switch (type) {
        case Shape::Point:
            return "point";
        case Shape::Polyline:
            return "polyline";
        case Shape::Polygon:
            return "polygon";
    }
    return nullptr;
}

Shape::Type typeFromName(const std::string& text) {
    if (text == "polyline") {
        return Shape::Polyline;
    }
    if (text == "polygon") {
        return Shape::Polygon;
    }
    return Shape::Point;
}

Shape::BoundaryType boundaryFromName(const std::string& text) {
    if (text == "outer" || text == "true") {
        return Shape::OuterBoundary;
    }
    if (text == "inner") {
        return Shape::InnerBoundary;
    }
    return Shape::NoBoundary;
}

// Tokens cut at every single blank (two blanks make an empty token, which reads as 0).
std::vector<vector3<double>> parseVertices(const std::string& text, bool hasZ) {
    std::vector<double> numbers;
    std::size_t start = 0;
    while (true) {
        const std::size_t blank = text.find(' ', start);
        numbers.push_back(fromString<double>(text.substr(start, blank - start)));
        if (blank == std::string::npos) {
            break;
        }
        start = blank + 1;
    }
    const std::size_t stride = hasZ ? 3 : 2;
    std::vector<vector3<double>> vertices(numbers.size() / stride);
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        vertices[i] = {numbers[stride * i], numbers[stride * i + 1],
                       hasZ ? numbers[stride * i + 2] : 0.0};
    }
    return vertices;
}

// "doc.xml" read shape by shape (readXMLRecords): the first "params" and each "group" and
// "shape" of the root's first "groups" and "shapes" are records, each built whole and kept as a
// record; nothing else of the document is held. The tree of a million shapes took some 2 KB a
// shape while it was read.
class ShapesDocumentReader : public XMLRecordHandler {
  public:
    explicit ShapesDocumentReader(const CoordinateSystem& current) { content.crs = current; }

    bool isRecord(const std::string& name, std::size_t depth) override {
        return (depth == 1 && name == "params" && !params_) ||
               (depth == 2 && name == "group" && open_ == Open::Groups) ||
               (depth == 2 && name == "shape" && open_ == Open::Shapes);
    }
    bool enter(const XMLDocument::Node& element, std::size_t depth) override {
        if (depth == 0) {
            return element.name == kRoot || refuse();
        }
        if (depth != 1) {
            return true;
        }
        open_ = Open::Other;
        if (element.name == "groups" && !groups_) {
            groups_ = true;
            content.nextGroupId = idAttribute(element, "next_id");
            open_ = Open::Groups;
            return content.nextGroupId.has_value() || refuse();
        }
        if (element.name == "shapes" && !shapes_) {
            shapes_ = true;
            content.nextShapeId = idAttribute(element, "next_id");
            open_ = Open::Shapes;
            return content.nextShapeId.has_value() || refuse();
        }
        return true;
    }
    bool leave(std::size_t depth) override {
        if (depth == 1) {
            open_ = Open::Other;
        }
        return true;
    }
    bool record(const std::shared_ptr<XMLDocument::Node>& element, std::size_t) override {
        if (element->name == "params") {
            params_ = true;
            for (const auto& crs : element->children("crs")) {
                CoordinateSystem system;
                if (system.init(crs->text)) {
                    content.crs = system;  // unreadable text keeps the system before it
                }
            }
            return true;
        }
        const auto id = idAttribute(*element, "id");
        if (!id) {
            return refuse();
        }
        // The record is ours: its label is taken, not copied (a layer's may run to hundreds of
        // megabytes).
        std::string label = element->takeAttribute("label");
        if (element->name == "group") {
            content.groups.push_back({*id, std::move(label)});
            return true;
        }
        ShapeRecord shape;
        shape.id = *id;
        shape.groupId = idAttribute(*element, "group_id");
        shape.type = typeFromName(element->attribute("type"));
        shape.boundary = boundaryFromName(element->attribute("boundary"));
        shape.label = std::move(label);
        shape.hasZ = parseBool(element->attribute("has_z"));
        if (const auto vertices = element->findChild("vertices")) {
            shape.vertices = parseVertices(vertices->text, shape.hasZ);
        }
        content.shapes.push_back(std::move(shape));
        return true;
    }

    // Whether what was read is a whole document of shapes: read to its end, "params" found,
    // every group a shape names among those read (the default group exists once a shape is).
    bool complete() const {
        if (refused_ || !params_) {
            return false;
        }
        std::set<std::int32_t> groupIds{0};
        for (const GroupRecord& group : content.groups) {
            groupIds.insert(group.id);
        }
        for (const ShapeRecord& shape : content.shapes) {
            if (shape.groupId && groupIds.count(*shape.groupId) == 0) {
                return false;
            }
        }
        return true;
    }

    ShapesDocument content;

  private:
    enum class Open { Other, Groups, Shapes };  // the root's child being read

    bool refuse() {
        refused_ = true;
        return false;
    }

    Open open_ = Open::Other;
    bool params_ = false;
    bool groups_ = false;
    bool shapes_ = false;
    bool refused_ = false;
};

}  // namespace

bool Shapes::readArchive() {
    ZipReader zip;
    if (archivePath().empty() || !zip.open(archivePath(), true) ||
        readDocument(zip, kComponentDocumentEntry) != XMLReadStatus::Parsed) {
        return false;
    }
    modified_ = false;
    return true;
}

XMLReadStatus Shapes::readDocument(ZipReader& zip, const std::string& entry, std::string* message) {
    ShapesDocumentReader reader(crs_);
    const XMLReadStatus status = readXMLEntryRecords(zip, entry, reader, XMLLimits(), message);
    if (status != XMLReadStatus::Parsed) {
        return status;
    }
    if (!reader.complete()) {
        if (message) {
            *message = entry + ": not a document of shapes";
        }
        return XMLReadStatus::Malformed;
    }
    ShapesDocument& content = reader.content;
    // Everything checked: replace the content. The labels set here notify the group listeners;
    // the component's own notifications are blocked.
    const bool blocked = blockNotifications(true);
    clearContent();
    crs_ = content.crs;
    for (GroupRecord& record : content.groups) {
        addGroupWithId(record.id)->setLabel(std::move(record.label));
    }
    for (ShapeRecord& record : content.shapes) {
        auto shape = addShapeWithId(record.id);
        if (record.groupId) {
            shape->group = *record.groupId == 0 ? defaultGroup() : group(*record.groupId);
        }
        shape->type = record.type;
        shape->boundary = record.boundary;
        shape->label = std::move(record.label);
        shape->has_z = record.hasZ;
        shape->vertexList = std::move(record.vertices);
    }
    // A stored counter below an id read would hand out that id again: the counters end at the
    // stored value or past the largest id, whichever is higher.
    if (content.nextGroupId) {
        nextGroupId_ = std::max(*content.nextGroupId, nextGroupId_.load());
    }
    if (content.nextShapeId) {
        nextShapeId_ = std::max(*content.nextShapeId, nextShapeId_.load());
    }
    blockNotifications(blocked);
    return XMLReadStatus::Parsed;
}

bool Shapes::load(const ProgressCallback& /*progress*/) {
    return lockedLoad(loaded_, this, [this] { return readArchive(); });
}

namespace {

// The vertices as one text of numbers in the notation of toString(std::vector<double>), written
// in parts of a few thousand numbers: a line of millions of vertices costs no text of its own.
void writeVertexText(XMLStreamWriter& xml, const Shape& shape) {
    constexpr std::size_t kPartNumbers = 3 * 1024;
    std::vector<double> numbers;
    numbers.reserve(kPartNumbers);
    bool first = true;
    const auto flush = [&] {
        if (numbers.empty()) {
            return;
        }
        xml.text(first ? toString(numbers) : " " + toString(numbers));
        first = false;
        numbers.clear();
    };
    for (const auto& v : shape.vertexList) {
        numbers.push_back(v.x);
        numbers.push_back(v.y);
        if (shape.has_z) {
            numbers.push_back(v.z);
        }
        if (numbers.size() >= kPartNumbers) {
            flush();
        }
    }
    flush();
}

}  // namespace

bool Shapes::writeDocument(std::ostream& out) {
    // Written element by element: a tree of a million shapes took some 3 KB a shape. Labels and
    // vertices go to the stream from where they are held, never copied whole.
    XMLStreamWriter xml(out);
    xml.begin(kRoot);
    xml.attribute("version", kComponentArchiveVersion);
    xml.begin("params");
    xml.begin("crs");
    xml.text(crs().wkt());
    xml.end();
    xml.end();
    const auto fallback = defaultGroup();
    const auto groupList = groups();
    const auto shapeList = shapes();
    std::set<const ShapeGroup*> written;
    for (const auto& g : groupList) {
        if (g != fallback) {
            written.insert(g.get());
        }
    }
    if (!written.empty()) {
        xml.begin("groups");
        xml.attribute("next_id", std::to_string(nextGroupId()));
        for (const auto& g : groupList) {
            if (g == fallback) {
                continue;
            }
            xml.begin("group");
            xml.attribute("id", std::to_string(g->id));
            xml.attribute("label", *g->sharedLabel());
            xml.end();
        }
        xml.end();
    }
    if (!shapeList.empty()) {
        xml.begin("shapes");
        xml.attribute("next_id", std::to_string(nextShapeId()));
        for (const auto& s : shapeList) {
            if (!out) {
                return false;  // a full disk: the rest would only cost time
            }
            xml.begin("shape");
            xml.attribute("id", std::to_string(s->id));
            // Only a group written above may be named: any other would make the archive
            // unreadable.
            const auto g = s->group.lock();
            if (g && written.count(g.get()) != 0) {
                xml.attribute("group_id", std::to_string(g->id));
            }
            if (const char* name = typeName(s->type)) {
                xml.attribute("type", name);
            }
            if (s->boundary == Shape::InnerBoundary) {
                xml.attribute("boundary", "inner");
            } else if (s->boundary == Shape::OuterBoundary) {
                xml.attribute("boundary", "outer");
            }
            if (!s->label.empty()) {
                xml.attribute("label", s->label);
            }
            if (s->has_z) {
                xml.attribute("has_z", "true");
            }
            if (!s->vertexList.empty()) {
                xml.begin("vertices");
                writeVertexText(xml, *s);
                xml.end();
            }
            xml.end();
        }
        xml.end();
    }
    xml.end();
    return xml.good();
}

std::string Shapes::documentText() {
    std::ostringstream out;
    (void)writeDocument(out);  // a string stream fails only when memory does, which throws
    return std::move(out).str();
}

bool Shapes::writeArchive(const std::string& path, const ProgressCallback& /*progress*/) {
    if (path.empty()) {
        return false;
    }
    if (path == archivePath() && !modified_) {
        return true;
    }
    // A component never loaded holds none of its shapes: writing it would store it empty.
    if (!load(ProgressCallback())) {
        return false;
    }
    ZipWriter writer;
    // Level 0: "doc.xml", begun as compressed, is stored.
    if (!writeComponentArchive(path, 0, writer, [&](ZipWriter& zip) {
            return writeComponentDocument(zip,
                                          [this](std::ostream& out) { return writeDocument(out); });
        })) {
        return false;
    }
    // A save given up leaves the shapes bound where they were, still to be written.
    recordSaveUndo(path, [weak = weak_from_this(), before = archivePath()] {
        if (const auto shapes = weak.lock()) {
            shapes->bindPath(before);
            shapes->modified_ = true;
        }
    });
    bindPath(path);
    modified_ = false;
    return true;
}

std::shared_ptr<FrameComponent> Shapes::copy(const ProgressCallback& /*progress*/) const {
    auto* self = const_cast<Shapes*>(this);  // the lazy load is a cache fill
    if (!self->load(ProgressCallback())) {
        throw disk_io_error(
            withUnreadableReason("Can't read project: " + archivePath(), archivePath()));
    }
    auto result = std::make_shared<Shapes>();
    for (const auto& g : groups()) {
        auto target = result->addGroupWithId(g->id);
        target->setEnabled(g->enabled());
        target->setLabel(g->sharedLabel());  // shared, not copied: labels never change in place
        if (g->isActive()) {
            result->setActiveGroup(target);
        }
    }
    for (const auto& s : shapes()) {
        auto target = result->addShapeWithId(s->id);
        target->type = s->type;
        target->vertexList = s->vertexList;
        target->boundary = s->boundary;
        target->has_z = s->has_z;
        target->label = s->label;
        const auto g = s->group.lock();
        target->group = g ? result->group(g->id) : nullptr;
    }
    result->crs_ = crs_;
    *result->meta_ = *meta_;
    result->modified_ = true;
    return result;
}

std::shared_ptr<FrameComponent> Shapes::save(const std::string& path,
                                             const ProgressCallback& progress) const {
    if (!const_cast<Shapes*>(this)->load(ProgressCallback())) {
        return nullptr;
    }
    auto result = std::static_pointer_cast<Shapes>(copy(progress));
    if (!result->writeArchive(path, progress)) {
        return nullptr;
    }
    return result;
}

}  // namespace orb
