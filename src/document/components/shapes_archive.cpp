// The shapes archive: a zip with one stored entry, "doc.xml", holding the coordinate system, the
// groups (the default group left out) and the shapes with their vertices as text.

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>

#include "document/components/component_archive.h"
#include "document/components/shapes.h"
#include "document/photos/meta_data.h"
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

bool parseDocument(const XMLDocument& doc, const CoordinateSystem& current, ShapesDocument& out) {
    const auto params = doc.root->findChild("params");
    if (!params) {
        return false;
    }
    out.crs = current;
    for (const auto& crs : params->children("crs")) {
        CoordinateSystem system;
        if (system.init(crs->text)) {
            out.crs = system;  // unreadable text keeps the system before it
        }
    }
    std::set<std::int32_t> groupIds{0};  // the default group exists once a shape is read
    if (const auto groups = doc.root->findChild("groups")) {
        out.nextGroupId = idAttribute(*groups, "next_id");
        if (!out.nextGroupId) {
            return false;
        }
        for (const auto& element : groups->children("group")) {
            GroupRecord record;
            const auto id = idAttribute(*element, "id");
            if (!id) {
                return false;
            }
            record.id = *id;
            record.label = element->attribute("label");
            groupIds.insert(record.id);
            out.groups.push_back(std::move(record));
        }
    }
    if (const auto shapes = doc.root->findChild("shapes")) {
        out.nextShapeId = idAttribute(*shapes, "next_id");
        if (!out.nextShapeId) {
            return false;
        }
        for (const auto& element : shapes->children("shape")) {
            ShapeRecord record;
            const auto id = idAttribute(*element, "id");
            if (!id) {
                return false;
            }
            record.id = *id;
            record.groupId = idAttribute(*element, "group_id");
            if (record.groupId && groupIds.count(*record.groupId) == 0) {
                return false;
            }
            record.type = typeFromName(element->attribute("type"));
            record.boundary = boundaryFromName(element->attribute("boundary"));
            record.label = element->attribute("label");
            record.hasZ = parseBool(element->attribute("has_z"));
            if (const auto vertices = element->findChild("vertices")) {
                record.vertices = parseVertices(vertices->text, record.hasZ);
            }
            out.shapes.push_back(std::move(record));
        }
    }
    return true;
}

}  // namespace

bool Shapes::readArchive() {
    ZipReader zip;
    XMLDocument doc(kRoot);
    if (!readComponentDocument(archivePath(), kRoot, zip, doc) || !readDocument(doc)) {
        return false;
    }
    modified_ = false;
    return true;
}

bool Shapes::readDocument(const XMLDocument& doc) {
    ShapesDocument content;
    if (!doc.root || doc.root->name != kRoot || !parseDocument(doc, crs_, content)) {
        return false;
    }
    // Everything checked: replace the content. The labels set here notify the group listeners;
    // the component's own notifications are blocked.
    const bool blocked = blockNotifications(true);
    clearContent();
    crs_ = content.crs;
    for (const GroupRecord& record : content.groups) {
        addGroupWithId(record.id)->setLabel(record.label);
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
    return true;
}

bool Shapes::load(const ProgressCallback& /*progress*/) {
    return lockedLoad(loaded_, this, [this] { return readArchive(); });
}

XMLDocument Shapes::buildDocument() {
    XMLDocument doc = newComponentDocument(kRoot);
    doc.root->addChild("params")->addChild("crs", crs().wkt());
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
        auto groupsElement = doc.root->addChild("groups");
        groupsElement->setAttribute("next_id", std::to_string(nextGroupId()));
        for (const auto& g : groupList) {
            if (g == fallback) {
                continue;
            }
            auto element = groupsElement->addChild("group");
            element->setAttribute("id", std::to_string(g->id));
            element->setAttribute("label", g->label());
        }
    }
    if (!shapeList.empty()) {
        auto shapesElement = doc.root->addChild("shapes");
        shapesElement->setAttribute("next_id", std::to_string(nextShapeId()));
        for (const auto& s : shapeList) {
            auto element = shapesElement->addChild("shape");
            element->setAttribute("id", std::to_string(s->id));
            // Only a group written above may be named: any other would make the archive
            // unreadable.
            const auto g = s->group.lock();
            if (g && written.count(g.get()) != 0) {
                element->setAttribute("group_id", std::to_string(g->id));
            }
            if (const char* name = typeName(s->type)) {
                element->setAttribute("type", name);
            }
            if (s->boundary == Shape::InnerBoundary) {
                element->setAttribute("boundary", "inner");
            } else if (s->boundary == Shape::OuterBoundary) {
                element->setAttribute("boundary", "outer");
            }
            if (!s->label.empty()) {
                element->setAttribute("label", s->label);
            }
            if (s->has_z) {
                element->setAttribute("has_z", "true");
            }
            if (!s->vertexList.empty()) {
                std::vector<double> numbers;
                numbers.reserve(s->vertexList.size() * 3);
                for (const auto& v : s->vertexList) {
                    numbers.push_back(v.x);
                    numbers.push_back(v.y);
                    if (s->has_z) {
                        numbers.push_back(v.z);
                    }
                }
                element->addChild("vertices", toString(numbers));
            }
        }
    }
    return doc;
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
    const XMLDocument doc = buildDocument();
    ZipWriter writer;
    // Level 0: "doc.xml", begun as compressed, is stored.
    if (!writeComponentArchive(path, 0, writer,
                               [&](ZipWriter& zip) { return writeComponentDocument(zip, doc); })) {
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
        target->setLabel(g->label());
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
