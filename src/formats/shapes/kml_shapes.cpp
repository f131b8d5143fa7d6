#include "formats/shapes/kml_shapes.h"

#include <iomanip>
#include <locale>
#include <memory>
#include <sstream>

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

void setPlacemarkAttributes(const XMLDocument::Node& placemark, ShapeFeature& feature) {
    if (const NodePtr name = placemark.findChild("name")) {
        feature.setAttribute("NAME", AttributeValue(name->text));
    }
    const NodePtr description = placemark.findChild("description");
    const std::string layer = description ? description->text : std::string();
    if (layer != feature.layerName()) {
        feature.setAttribute("LAYER", AttributeValue(layer));
    }
}

// The vertices of a geometry's "coordinates" child when it has at least `least` of them.
bool readCoordinates(const XMLDocument::Node& geometry, size_t least, ShapeFeature& feature) {
    const NodePtr coordinates = geometry.findChild("coordinates");
    if (!coordinates) {
        return false;
    }
    KmlShapeReader::parseCoordinates(coordinates->text, feature);
    return feature.vertices.size() >= least;
}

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

bool KmlShapeWriter::write(const ShapeFeatureSet& set, const std::string& path) const {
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
    return doc.save(path);
}

void KmlShapeReader::parseCoordinates(const std::string& text, ShapeFeature& feature) {
    feature.vertices.clear();
    feature.hasZ = true;
    std::istringstream tokens(text);
    tokens.imbue(std::locale::classic());
    for (std::string token; tokens >> token;) {
        std::vector<std::string> parts;
        while (!token.empty()) {
            const size_t comma = token.find(',');
            if (comma == std::string::npos) {
                parts.push_back(token);
                break;
            }
            parts.push_back(token.substr(0, comma));
            token.erase(0, comma + 1);
        }
        if (parts.size() < 2) {
            continue;
        }
        // A text that names no finite number gives NaN here, which read() refuses.
        vector3<double> v{0.0, 0.0, 0.0};
        (void)AttributeValue(parts[0]).toCoordinate(v.x);
        (void)AttributeValue(parts[1]).toCoordinate(v.y);
        if (parts.size() >= 3) {
            (void)AttributeValue(parts[2]).toCoordinate(v.z);
        } else {
            feature.hasZ = false;
        }
        feature.vertices.push_back(v);
    }
    if (feature.vertices.empty()) {
        feature.hasZ = false;
    }
}

bool KmlShapeReader::read(const std::string& path) {
    featureSet = ShapeFeatureSet();
    error_ = nonRegularFileMessage(path);
    if (!error_.empty()) {
        return false;
    }
    XMLDocument doc("kml");
    std::string why;
    const XMLReadStatus status = doc.readFile(path, XMLLimits(), &why);
    if (status != XMLReadStatus::Parsed || !doc.root) {
        const std::string system =
            status == XMLReadStatus::Unreadable ? unreadableFileReason(path) : std::string();
        error_ = !system.empty() ? system : why.empty() ? "the file does not read as XML" : why;
        return false;
    }
    if (doc.root->name != "kml") {
        error_ = "the root element is <" + doc.root->name + ">, not <kml>";
        return false;
    }
    const NodePtr document = doc.root->findChild("Document");
    if (!document) {
        error_ = "the <kml> element holds no <Document>";
        return false;
    }
    std::vector<NodePtr> placemarks = document->children("Placemark");
    std::vector<NodePtr> folders = document->children("Folder");
    // A work list, not recursion: folders may nest as deep as the XML layer allows.
    while (!folders.empty()) {
        const NodePtr folder = folders.back();
        folders.pop_back();
        for (const auto& p : folder->children("Placemark")) {
            placemarks.push_back(p);
        }
        for (const auto& f : folder->children("Folder")) {
            folders.push_back(f);
        }
    }
    if (placemarks.empty()) {
        error_ = "the document holds no placemark";
        return false;
    }
    for (std::size_t index = 0; index < placemarks.size(); ++index) {
        const NodePtr& placemark = placemarks[index];
        const std::size_t before = featureSet.features.size();
        const NodePtr multi = placemark->findChild("MultiGeometry");
        const XMLDocument::Node& container = multi ? *multi : *placemark;
        for (size_t i = 0; i < container.childCount(); ++i) {
            const NodePtr geometry = container.child(i);
            ShapeFeature feature;
            if (geometry->name == "Point" || geometry->name == "LineString") {
                feature.type = geometry->name == "Point" ? ShapeFeature::Point : ShapeFeature::Line;
                setPlacemarkAttributes(*placemark, feature);
                if (readCoordinates(*geometry, feature.type == ShapeFeature::Point ? 1 : 2,
                                    feature)) {
                    featureSet.features.push_back(std::move(feature));
                }
            } else if (geometry->name == "Polygon") {
                feature.type = ShapeFeature::Area;
                setPlacemarkAttributes(*placemark, feature);
                std::vector<NodePtr> boundaries = geometry->children("outerBoundaryIs");
                for (const auto& inner : geometry->children("innerBoundaryIs")) {
                    boundaries.push_back(inner);
                }
                for (const auto& boundary : boundaries) {
                    const NodePtr ring = boundary->findChild("LinearRing");
                    ShapeFeature area = feature;
                    if (ring && readCoordinates(*ring, 4, area)) {
                        area.vertices.pop_back();  // the closing repetition of the first vertex
                        featureSet.features.push_back(std::move(area));
                    }
                }
            }
        }
        // A NaN or infinite vertex would poison every product built on the shape.
        for (std::size_t f = before; f < featureSet.features.size(); ++f) {
            for (const vector3<double>& v : featureSet.features[f].vertices) {
                if (!v.isFinite()) {
                    const NodePtr name = placemark->findChild("name");
                    error_ = path + ": placemark " + std::to_string(index + 1) +
                             (name ? " \"" + name->text.substr(0, 64) + "\"" : std::string()) +
                             ": a coordinate is not a finite number";
                    featureSet = ShapeFeatureSet();
                    return false;
                }
            }
        }
    }
    featureSet.crs = kmlSystem();
    return true;
}

}  // namespace orb
