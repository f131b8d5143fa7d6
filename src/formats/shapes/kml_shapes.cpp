#include "formats/shapes/kml_shapes.h"

#include <algorithm>
#include <cctype>
#include <iomanip>
#include <iterator>
#include <limits>
#include <locale>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "crs/projections.h"
#include "foundation/input_files.h"
#include "foundation/matrix.h"
#include "foundation/xml_document.h"

namespace orb {

namespace {

const char* const kKmlNamespace = "http://www.opengis.net/kml/2.2";
const char* const kKmlSystem = "EPSG::4326+5773";

CoordinateSystem kmlSystem() {
    CoordinateSystem cs;
    (void)cs.init(kKmlSystem);  // a built-in code: cannot fail short of a broken table
    return cs;
}

const char* folderTitle(std::int32_t type) {
    switch (type) {
        case ShapeFeature::Point:
            return "Point Features";
        case ShapeFeature::Line:
            return "Line Features";
        default:
            return "Area Features";
    }
}

size_t leastVertices(std::int32_t type) {
    switch (type) {
        case ShapeFeature::Point:
            return 1;
        case ShapeFeature::Line:
            return 2;
        case ShapeFeature::Area:
            return 3;
        default:
            return 0;
    }
}

using NodePtr = std::shared_ptr<XMLDocument::Node>;

// The "name" and "description" of a placemark, as its features take them: NAME when it has a
// name, LAYER unless the description is the fallback name of the feature's kind.
struct PlacemarkTexts {
    const std::string* name = nullptr;
    std::string description;  // "" when it has none
};

PlacemarkTexts placemarkTexts(XMLDocument::Node& placemark) {
    PlacemarkTexts texts;
    if (const NodePtr name = placemark.findChild("name")) {
        texts.name = &name->text;
    }
    if (const NodePtr description = placemark.findChild("description")) {
        texts.description = std::move(description->text);  // the record is ours to take from
    }
    return texts;
}

// Gives the features of one placemark its texts, charged to the budget: each feature holds its
// own copy, the last one takes the text itself. Fails: false past the budget's attributes.
bool setPlacemarkAttributes(PlacemarkTexts& texts, std::vector<ShapeFeature>& features,
                            std::size_t first, ShapeBudget& budget) {
    for (std::size_t i = first; i < features.size(); ++i) {
        ShapeFeature& feature = features[i];
        const bool last = i + 1 == features.size();
        if (texts.name) {
            if (!budget.takeAttribute("NAME", *texts.name)) {
                return false;
            }
            feature.setAttribute("NAME", AttributeValue(*texts.name));
        }
        if (texts.description != defaultLayerName(feature.type)) {
            if (!budget.takeAttribute("LAYER", texts.description)) {
                return false;
            }
            AttributeValue layer;
            if (last) {
                layer.text = std::move(texts.description);
            } else {
                layer.text = texts.description;
            }
            feature.attributes.emplace("LAYER", std::move(layer));
        }
    }
    return true;
}

// KmlShapeReader::parseCoordinates, stopping after `most` + 1 vertices. The text is walked in
// place: a "coordinates" text may run to hundreds of megabytes.
void parseCoordinatesUpTo(std::string_view text, ShapeFeature& feature, std::uint64_t most) {
    feature.vertices.clear();
    feature.hasZ = true;
    const auto isBlank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t at = 0;
    while (feature.vertices.size() <= most) {
        while (at < text.size() && isBlank(text[at])) {
            ++at;
        }
        if (at == text.size()) {
            break;
        }
        std::size_t end = at;
        while (end < text.size() && !isBlank(text[end])) {
            ++end;
        }
        const std::string_view token = text.substr(at, end - at);
        at = end;
        // Up to three comma-separated parts; a comma that ends the token begins no part, and
        // what follows a third comma is passed over.
        std::string_view parts[3];
        std::size_t count = 0;
        for (std::size_t from = 0; from < token.size() && count < 3;) {
            const std::size_t comma = token.find(',', from);
            if (comma == std::string_view::npos) {
                parts[count++] = token.substr(from);
                break;
            }
            parts[count++] = token.substr(from, comma - from);
            from = comma + 1;
        }
        if (count < 2) {
            continue;
        }
        // A text that names no finite number gives NaN here, which read() refuses.
        vector3<double> v{0.0, 0.0, 0.0};
        (void)AttributeValue(std::string(parts[0])).toCoordinate(v.x);
        (void)AttributeValue(std::string(parts[1])).toCoordinate(v.y);
        if (count == 3) {
            (void)AttributeValue(std::string(parts[2])).toCoordinate(v.z);
        } else {
            feature.hasZ = false;
        }
        feature.vertices.push_back(v);
    }
    if (feature.vertices.empty()) {
        feature.hasZ = false;
    }
}

// The vertices of a geometry's "coordinates" child when it has at least `least` of them, taken
// from the budget. Fails: false, with the budget's refusal set, past its vertices.
bool readCoordinates(const XMLDocument::Node& geometry, size_t least, ShapeFeature& feature,
                     ShapeBudget& budget, bool& kept) {
    kept = false;
    const NodePtr coordinates = geometry.findChild("coordinates");
    if (!coordinates) {
        return true;
    }
    parseCoordinatesUpTo(coordinates->text, feature, budget.verticesLeft());
    if (feature.vertices.size() < least) {
        return true;
    }
    kept = true;
    return budget.takeVertices(feature.vertices.size()) && budget.takeFeature();
}

// The features of one placemark, as KmlShapeReader::read describes. Fails: false past the
// budget.
bool placemarkFeatures(XMLDocument::Node& placemark, std::vector<ShapeFeature>& out,
                       ShapeBudget& budget) {
    const std::size_t first = out.size();
    const NodePtr multi = placemark.findChild("MultiGeometry");
    const XMLDocument::Node& container = multi ? *multi : placemark;
    for (size_t i = 0; i < container.childCount(); ++i) {
        const NodePtr geometry = container.child(i);
        ShapeFeature feature;
        bool kept = false;
        if (geometry->name == "Point" || geometry->name == "LineString") {
            feature.type = geometry->name == "Point" ? ShapeFeature::Point : ShapeFeature::Line;
            if (!readCoordinates(*geometry, feature.type == ShapeFeature::Point ? 1 : 2, feature,
                                 budget, kept)) {
                return false;
            }
            if (kept) {
                out.push_back(std::move(feature));
            }
        } else if (geometry->name == "Polygon") {
            std::vector<NodePtr> boundaries = geometry->children("outerBoundaryIs");
            for (const auto& inner : geometry->children("innerBoundaryIs")) {
                boundaries.push_back(inner);
            }
            for (const auto& boundary : boundaries) {
                const NodePtr ring = boundary->findChild("LinearRing");
                ShapeFeature area;
                area.type = ShapeFeature::Area;
                if (ring && !readCoordinates(*ring, 4, area, budget, kept)) {
                    return false;
                }
                if (ring && kept) {
                    area.vertices.pop_back();  // the closing repetition of the first vertex
                    out.push_back(std::move(area));
                }
            }
        }
    }
    PlacemarkTexts texts = placemarkTexts(placemark);
    return setPlacemarkAttributes(texts, out, first, budget);
}

// The placemarks of a KML file, read one at a time (readXMLRecords) into the containers that
// hold them: the first "Document" of the root "kml" and the folders under it at any depth. The
// file is never held as a tree: a placemark's features are kept, nothing else of it.
class KmlPlacemarks : public XMLRecordHandler {
  public:
    // A "Document" or "Folder" and what it holds, in reading order.
    struct Container {
        std::vector<ShapeFeature> features;
        std::size_t placemarks = 0;
        // The first of its placemarks with a vertex that is no finite number: its place among
        // them (from 0) and its "name" element's text (cut to 64 bytes), when it has one.
        std::optional<std::size_t> nonFinite;
        std::optional<std::string> nonFiniteName;
        std::vector<std::size_t> folders;  // indices into containers, in document order
    };

    explicit KmlPlacemarks(const ShapeLimits& limits) : budget_(limits) {}

    bool isRecord(const std::string& name, std::size_t /*depth*/) override {
        return name == "Placemark" && open_.back() != kOther;
    }
    bool enter(const XMLDocument::Node& element, std::size_t depth) override {
        const std::string& name = element.name;
        std::ptrdiff_t kind = kOther;
        if (depth == 0) {
            root = name;
        } else if (depth == 1 && root == "kml" && name == "Document" && containers.empty()) {
            containers.emplace_back();
            kind = 0;
        } else if (name == "Folder" && open_.back() != kOther) {
            containers.emplace_back();
            kind = static_cast<std::ptrdiff_t>(containers.size() - 1);
            containers[static_cast<std::size_t>(open_.back())].folders.push_back(
                static_cast<std::size_t>(kind));
        }
        open_.push_back(kind);
        return root == "kml";  // another root: not KML, nothing more to look at
    }
    bool leave(std::size_t /*depth*/) override {
        open_.pop_back();
        return true;
    }
    bool record(const std::shared_ptr<XMLDocument::Node>& element, std::size_t) override {
        Container& into = containers[static_cast<std::size_t>(open_.back())];
        const std::size_t before = into.features.size();
        if (!placemarkFeatures(*element, into.features, budget_)) {
            return false;
        }
        if (!into.nonFinite && !allFiniteFrom(into.features, before)) {
            into.nonFinite = into.placemarks;
            if (const NodePtr name = element->findChild("name")) {
                into.nonFiniteName = name->text.substr(0, 64);
            }
        }
        ++into.placemarks;
        ++placemarkCount;
        return true;
    }

    const ShapeBudget& budget() const { return budget_; }

    std::string root;
    std::vector<Container> containers;  // [0] the document, once found
    std::size_t placemarkCount = 0;

  private:
    static constexpr std::ptrdiff_t kOther = -1;  // an element that holds no placemarks
    static bool allFiniteFrom(const std::vector<ShapeFeature>& features, std::size_t first) {
        for (std::size_t i = first; i < features.size(); ++i) {
            for (const vector3<double>& v : features[i].vertices) {
                if (!v.isFinite()) {
                    return false;
                }
            }
        }
        return true;
    }

    ShapeBudget budget_;
    std::vector<std::ptrdiff_t> open_{kOther};  // the container of each open element
};

}  // namespace

bool KmlShapeWriter::takesSystem(const CoordinateSystem& source) {
    return source.isValid() && !source.isLocal() &&
           isDatumTransformSupported(source.datum(), kmlSystem().datum());
}

void KmlShapeWriter::toGeographic(std::vector<vector3<double>>& vertices,
                                  const CoordinateSystem& source, bool withZ) {
    const CoordinateSystem target = kmlSystem();
    if (!takesSystem(source)) {
        throw UnsupportedDatumTransform();
    }
    const Matrix4x4 m = datumTransform(source.datum(), target.datum());
    for (auto& v : vertices) {
        const vector3<double> p{v.x, v.y, withZ ? v.z : 0.0};
        const vector3<double> g = source.unproject(p);
        const double w = m(3, 0) * g.x + m(3, 1) * g.y + m(3, 2) * g.z + m(3, 3);
        const vector3<double> moved{(m(0, 0) * g.x + m(0, 1) * g.y + m(0, 2) * g.z + m(0, 3)) / w,
                                    (m(1, 0) * g.x + m(1, 1) * g.y + m(1, 2) * g.z + m(1, 3)) / w,
                                    (m(2, 0) * g.x + m(2, 1) * g.y + m(2, 2) * g.z + m(2, 3)) / w};
        v = target.project(moved);
        if (!withZ) {
            v.z = 0;
        }
    }
}

std::string KmlShapeWriter::coordinatesText(const std::vector<vector3<double>>& vertices,
                                            bool withZ) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    for (size_t i = 0; i < vertices.size(); ++i) {
        if (i > 0) {
            out << ' ';
        }
        out << std::fixed << std::setprecision(10) << vertices[i].x << ',' << vertices[i].y;
        if (withZ) {
            out << ',' << std::defaultfloat << std::setprecision(9) << vertices[i].z;
        }
    }
    return out.str();
}

bool KmlShapeWriter::write(const ShapeFeatureSet& set, const std::string& path,
                           std::string* error) const {
    XMLDocument doc("kml");
    doc.root->setAttribute("xmlns", kKmlNamespace);
    const NodePtr document = doc.root->addChild("Document");
    const NodePtr style = document->addChild("Style");
    style->setAttribute("id", "default");
    const NodePtr lineStyle = style->addChild("LineStyle");
    lineStyle->addChild("color", "7F0000FF");
    lineStyle->addChild("width", "3");
    const NodePtr polyStyle = style->addChild("PolyStyle");
    polyStyle->addChild("color", "990000FF");
    polyStyle->addChild("fill", "false");

    NodePtr folders[3];
    for (std::int32_t type = 0; type < 3; ++type) {
        for (const auto& f : set.features) {
            if (f.type == type) {
                folders[type] = document->addChild("Folder");
                folders[type]->addChild("name", folderTitle(type));
                folders[type]->addChild("description", folderTitle(type));
                break;
            }
        }
    }
    for (const auto& f : set.features) {
        const size_t least = leastVertices(f.type);
        if (least == 0 || f.vertices.size() < least ||
            (f.type == ShapeFeature::Point && f.vertices.size() != 1)) {
            continue;
        }
        std::vector<vector3<double>> vertices = f.vertices;
        bool withZ = f.hasZ;
        if (!withZ && f.hasAttribute("ELEVATION")) {
            const double height = f.attribute("ELEVATION").toDouble();
            for (auto& v : vertices) {
                v.z = height;
            }
            withZ = true;
        }
        if (f.type == ShapeFeature::Area) {
            vertices.push_back(vertices.front());
        }
        toGeographic(vertices, set.crs, withZ);
        const NodePtr placemark = folders[f.type]->addChild("Placemark");
        placemark->addChild("description", f.layerName());
        if (!f.name().empty()) {
            placemark->addChild("name", f.name());
        }
        const char* geometryName = f.type == ShapeFeature::Point  ? "Point"
                                   : f.type == ShapeFeature::Line ? "LineString"
                                                                  : "Polygon";
        const NodePtr geometry = placemark->addChild(geometryName);
        if (withZ) {
            geometry->addChild("altitudeMode", "absolute");
        }
        const NodePtr holder = f.type == ShapeFeature::Area
                                   ? geometry->addChild("outerBoundaryIs")->addChild("LinearRing")
                                   : geometry;
        holder->addChild("coordinates", coordinatesText(vertices, withZ));
        placemark->addChild("styleUrl", "#default");
    }
    return doc.save(path, OutputUse::Export, error);
}

void KmlShapeReader::parseCoordinates(const std::string& text, ShapeFeature& feature) {
    parseCoordinatesUpTo(text, feature, std::numeric_limits<std::uint64_t>::max() - 1);
}

bool KmlShapeReader::read(const std::string& path) {
    featureSet = ShapeFeatureSet();
    if (const std::string why = nonRegularFileReason(path); !why.empty()) {
        error_ = path + ": " + why;
        return false;
    }
    error_.clear();
    const auto fail = [&](const std::string& why) {
        error_ = path + ": " + why;
        featureSet = ShapeFeatureSet();
        return false;
    };
    KmlPlacemarks placemarks(limits);
    std::string message;
    const XMLReadStatus status = readXMLRecords(path, placemarks, XMLLimits(), &message);
    if (!placemarks.budget().refusal().empty()) {
        return fail(placemarks.budget().refusal());
    }
    if (status == XMLReadStatus::Unreadable) {
        const std::string system = unreadableFileReason(path);
        return fail(system.empty() ? "the file cannot be read" : system);
    }
    if (placemarks.root.empty() && status != XMLReadStatus::Parsed) {
        return fail(message);
    }
    if (placemarks.root != "kml") {
        return fail("not a KML file: its root element is \"" + placemarks.root.substr(0, 64) +
                    "\", not \"kml\"");
    }
    if (status != XMLReadStatus::Parsed) {
        return fail(message);
    }
    if (placemarks.containers.empty()) {
        return fail("no \"Document\" in the \"kml\" element");
    }
    if (placemarks.placemarkCount == 0) {
        return fail("no placemark in its document");
    }
    // The placemarks directly in the document first, then the folders taken from the end of a
    // list that each folder taken adds its own folders to.
    std::vector<std::size_t> order{0};
    std::vector<std::size_t> folders = placemarks.containers[0].folders;
    while (!folders.empty()) {
        const std::size_t folder = folders.back();
        folders.pop_back();
        order.push_back(folder);
        const auto& inner = placemarks.containers[folder].folders;
        folders.insert(folders.end(), inner.begin(), inner.end());
    }
    std::size_t before = 0;  // placemarks of the containers before
    for (const std::size_t c : order) {
        const KmlPlacemarks::Container& container = placemarks.containers[c];
        // A NaN or infinite vertex would poison every product built on the shape.
        if (container.nonFinite) {
            const auto& name = container.nonFiniteName;
            return fail("placemark " + std::to_string(before + *container.nonFinite + 1) +
                        (name ? " \"" + *name + "\"" : std::string()) +
                        ": a coordinate is not a finite number");
        }
        before += container.placemarks;
    }
    for (const std::size_t c : order) {
        std::vector<ShapeFeature>& features = placemarks.containers[c].features;
        std::move(features.begin(), features.end(), std::back_inserter(featureSet.features));
        std::vector<ShapeFeature>().swap(features);
    }
    featureSet.crs = kmlSystem();
    return true;
}

}  // namespace orb
