// The shapes archive: a zip with one stored entry, "doc.xml", holding the coordinate system, the
// groups (the default group left out) and the shapes with their vertices as text.

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "document/components/component_archive.h"
#include "document/components/shapes.h"
#include "document/photos/meta_data.h"
#include "formats/shapes/shape_features.h"
#include "formats/zip/xml_entry.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_staging.h"
#include "formats/zip/zip_writer.h"
#include "foundation/exceptions.h"
#include "foundation/input_files.h"
#include "foundation/output_file.h"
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

// The numbers of a vertex text: tokens cut at every single blank (two blanks make an empty
// token, which reads as 0).
std::size_t vertexTokens(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) + 1;
}

// One token as fromString<double> reads it. A plain decimal number, as the writer writes every
// one, is read by from_chars, which rounds as the stream does; anything else (a sign '+', "inf"
// or "nan", which the stream does not take, trailing text, a number past the range of double)
// goes through the stream.
double vertexNumber(std::string_view token) {
    const char* first = token.data();
    const char* last = first + token.size();
    const char* digits = first != last && *first == '-' ? first + 1 : first;
    if (digits != last && ((*digits >= '0' && *digits <= '9') || *digits == '.')) {
        double value = 0;
        const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
        if (error == std::errc() && end == last) {
            return value;
        }
    }
    return fromString<double>(std::string(token));
}

// The vertices of the text, `count` of them (vertexTokens / the stride): a trailing number short
// of a vertex is dropped.
std::vector<vector3<double>> parseVertices(std::string_view text, bool hasZ, std::size_t count) {
    const std::size_t stride = hasZ ? 3 : 2;
    std::vector<vector3<double>> vertices(count);
    std::size_t start = 0;
    const auto next = [&] {
        const std::size_t blank = text.find(' ', start);
        const std::string_view token = text.substr(start, blank - start);
        start = blank == std::string_view::npos ? text.size() : blank + 1;
        return vertexNumber(token);
    };
    for (std::size_t i = 0; i < count; ++i) {
        double xyz[3] = {0.0, 0.0, 0.0};
        for (std::size_t k = 0; k < stride; ++k) {
            xyz[k] = next();
        }
        vertices[i] = {xyz[0], xyz[1], xyz[2]};
    }
    return vertices;
}

// The bounds of one frame's shapes are those of one shape file (formats/shapes/shape_features.h):
// what an import brings in saves and reads back, and a project brings in no more than an import.
// Shapes count as features, their vertices as vertices, each label (of a shape or a group) as an
// attribute; the groups, at most one a feature in an import, are counted apart.
constexpr ShapeBudgetWords kShapesBound{"shapes", "bytes of labels",
                                        "the most one frame's shapes hold"};
constexpr ShapeBudgetWords kGroupsBound{"shape groups", "bytes of labels",
                                        "the most one frame's shapes hold"};

// "doc.xml" read shape by shape (readXMLRecords): the first "params" and each "group" and
// "shape" of the root's first "groups" and "shapes" are records, each built whole and kept as a
// record; nothing else of the document is held. The tree of a million shapes took some 2 KB a
// shape while it was read.
class ShapesDocumentReader : public XMLRecordHandler {
  public:
    ShapesDocumentReader(const CoordinateSystem& current, const ShapeLimits& limits)
        : shapeBudget_(limits, kShapesBound), groupBudget_(limits, kGroupsBound) {
        content.crs = current;
    }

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
        // megabytes). Every count is taken from the budget before anything is made of it.
        std::string label = element->takeAttribute("label");
        if (element->name == "group") {
            if (!groupBudget_.takeFeature()) {
                return overBudget(groupBudget_);
            }
            if (!label.empty() && !shapeBudget_.takeAttribute("LAYER", label)) {
                return overBudget(shapeBudget_);
            }
            content.groups.push_back({*id, std::move(label)});
            return true;
        }
        ShapeRecord shape;
        shape.id = *id;
        shape.groupId = idAttribute(*element, "group_id");
        shape.type = typeFromName(element->attribute("type"));
        shape.boundary = boundaryFromName(element->attribute("boundary"));
        shape.hasZ = parseBool(element->attribute("has_z"));
        if (!shapeBudget_.takeFeature() ||
            (!label.empty() && !shapeBudget_.takeAttribute("NAME", label))) {
            return overBudget(shapeBudget_);
        }
        shape.label = std::move(label);
        if (const auto vertices = element->findChild("vertices")) {
            const std::size_t count = vertexTokens(vertices->text) / (shape.hasZ ? 3 : 2);
            if (!shapeBudget_.takeVertices(count)) {
                return overBudget(shapeBudget_);
            }
            shape.vertices = parseVertices(vertices->text, shape.hasZ, count);
        }
        content.shapes.push_back(std::move(shape));
        return true;
    }

    // Why the document was refused past the bounds ("more than 5000000 vertices, the most one
    // frame's shapes hold"); "" otherwise.
    const std::string& overBounds() const { return overBounds_; }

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
    bool overBudget(const ShapeBudget& budget) {
        overBounds_ = budget.refusal();
        return refuse();
    }

    Open open_ = Open::Other;
    bool params_ = false;
    bool groups_ = false;
    bool shapes_ = false;
    bool refused_ = false;
    ShapeBudget shapeBudget_;
    ShapeBudget groupBudget_;
    std::string overBounds_;
};

}  // namespace

bool Shapes::readArchive() {
    ZipReader zip;
    std::string message;
    const bool read = !archivePath().empty() && zip.open(archivePath(), true) &&
                      readDocument(zip, kComponentDocumentEntry, &message) == XMLReadStatus::Parsed;
    {
        // A document refused says why; an archive that did not open leaves it to the system.
        std::lock_guard<std::mutex> lock(loadFailureMutex_);
        loadFailure_ = read ? std::string() : message;
    }
    if (!read) {
        return false;
    }
    modified_ = false;
    return true;
}

std::string Shapes::loadFailure() const {
    std::lock_guard<std::mutex> lock(loadFailureMutex_);
    return loadFailure_;
}

XMLReadStatus Shapes::readDocument(ZipReader& zip, const std::string& entry, std::string* message,
                                   const ShapeLimits& limits) {
    ShapesDocumentReader reader(crs_, limits);
    const XMLReadStatus status = readXMLEntryRecords(zip, entry, reader, XMLLimits(), message);
    if (!reader.overBounds().empty()) {
        if (message) {
            *message = entry + ": " + reader.overBounds();
        }
        return XMLReadStatus::OverLimit;
    }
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

std::string Shapes::boundsRefusal(const ShapeLimits& limits, const Shapes* added) {
    ShapeBudget shapeBudget(limits, kShapesBound);
    ShapeBudget groupBudget(limits, kGroupsBound);
    const auto takeGroup = [&](const ShapeGroup& group) {
        const auto label = group.sharedLabel();
        if (!groupBudget.takeFeature()) {
            return groupBudget.refusal();
        }
        if (!label->empty() && !shapeBudget.takeAttribute("LAYER", *label)) {
            return shapeBudget.refusal();
        }
        return std::string();
    };
    const auto takeShapes = [&](const Shapes& from) {
        for (const auto& shape : from.shapes()) {
            if (!shapeBudget.takeFeature() ||
                (!shape->label.empty() && !shapeBudget.takeAttribute("NAME", shape->label)) ||
                !shapeBudget.takeVertices(shape->vertexList.size())) {
                return shapeBudget.refusal();
            }
        }
        return std::string();
    };
    const auto fallback = defaultGroup();
    for (const auto& g : groups()) {
        if (g == fallback) {
            continue;  // never written
        }
        if (std::string refused = takeGroup(*g); !refused.empty()) {
            return refused;
        }
    }
    if (std::string refused = takeShapes(*this); !refused.empty() || !added) {
        return refused;
    }
    // The groups an addition makes: those of the added shapes whose label none here has.
    std::set<const ShapeGroup*> counted;
    for (const auto& shape : added->shapes()) {
        const auto group = shape->group.lock();
        if (!group || !counted.insert(group.get()).second) {
            continue;
        }
        const auto label = group->sharedLabel();
        if (!findGroup(*label)) {
            if (std::string refused = takeGroup(*group); !refused.empty()) {
                return refused;
            }
        }
    }
    return takeShapes(*added);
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
    // What the bounds refuse would be a document no read takes back: it is not written at all.
    if (!boundsRefusal().empty()) {
        out.setstate(std::ios::failbit);
        return false;
    }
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
    if (const std::string refused = boundsRefusal(); !refused.empty()) {
        throw std::runtime_error("Can't save shapes: " + refused);
    }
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
    if (const std::string refused = boundsRefusal(); !refused.empty()) {
        noteOutputFailure(path + ": " + refused);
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
        const std::string message = "Can't read project: " + archivePath();
        const std::string why = loadFailure();
        throw disk_io_error(why.empty() ? withUnreadableReason(message, archivePath())
                                        : message + ": " + why);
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
