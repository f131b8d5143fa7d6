// Property lists, metadata, transforms, region and the coordinate system element.
#include <cmath>

#include "foundation/text_form.h"
#include "project/archive/project_xml_elements.h"

namespace orb {

// Converts between document values and XML nodes: attributes with defaults, named properties,
// matrices, the chunk transform, the region and the coordinate system. Writers append to the
// parent they are given, while readers take the element itself, so the caller has to pick the
// right child first. The transform, matrix and coordinate system readers report unusable text
// through their result; the region and property readers return nothing and pass over what they
// cannot use. Reader and writer of the region both transpose the rotation and must be changed
// together. This flag is one atomic shared by the whole process.
std::atomic<bool> ProjectXmlElements::absolutePaths{false};

namespace {

// The attribute read by `parse`, or the default when the node does not have it.
template <class T, class Parse>
T attributeOr(const XMLDocument::Node& node, const std::string& name, T defaultValue, Parse parse) {
    // The default covers only an absent attribute. One that is present with unusable text yields
    // whatever the parser returns for it.
    return node.hasAttribute(name) ? parse(node.attribute(name)) : defaultValue;
}

// Which "property" children a reader takes: metadata keeps an empty value (writeMeta writes it,
// and a key with an empty value is not an absent key); settings take only values that say
// something.
enum class EmptyPropertyValues { Keep, Skip };

// Calls `take` with the name and value of every "property" child that has a non-empty name and
// a value attribute (with `Skip`, a non-empty one), in document order.
template <class Take>
void forEachProperty(const XMLDocument::Node& node, EmptyPropertyValues empty, Take take) {
    for (size_t i = 0; i < node.childCount(); ++i) {
        const auto child = node.child(i);
        if (child->name != "property" || !child->hasAttribute("value")) {
            continue;
        }
        const std::string name = child->attribute("name");
        const std::string value = child->attribute("value");
        if (!name.empty() && (!value.empty() || empty == EmptyPropertyValues::Keep)) {
            take(name, value);
        }
    }
}

}  // namespace

// A stored value equal to the default cannot be told from an absent attribute by the result.
// Callers that need the difference ask hasAttribute first, as readKey does.
int ProjectXmlElements::intAttribute(const Node& node, const std::string& name, int defaultValue) {
    return attributeOr(node, name, defaultValue, fromString<int>);
}

double ProjectXmlElements::doubleAttribute(const Node& node, const std::string& name,
                                           double defaultValue) {
    return attributeOr(node, name, defaultValue, fromString<double>);
}

float ProjectXmlElements::floatAttribute(const Node& node, const std::string& name,
                                         float defaultValue) {
    return attributeOr(node, name, defaultValue, fromString<float>);
}

bool ProjectXmlElements::boolAttribute(const Node& node, const std::string& name,
                                       bool defaultValue) {
    return attributeOr(node, name, defaultValue, parseBool);
}

void ProjectXmlElements::readProperties(const Node& node, MetaData& meta) {
    forEachProperty(
        node, EmptyPropertyValues::Keep,
        [&](const std::string& name, const std::string& value) { meta.setValue(name, value); });
}

// Adds to the map without clearing it. When a name occurs twice the later value wins, and entries
// under other names stay.
void ProjectXmlElements::readSettings(const Node& node,
                                      std::map<std::string, std::string>& values) {
    forEachProperty(
        node, EmptyPropertyValues::Skip,
        [&](const std::string& name, const std::string& value) { values[name] = value; });
}

void ProjectXmlElements::writeMeta(Node& parent, const MetaData& meta) {
    // Empty metadata leaves no element behind, so a reader does not meet a meta child at all.
    if (meta.size() == 0) {
        return;
    }
    const auto element = parent.addChild("meta");
    for (size_t i = 0; i < meta.size(); ++i) {
        const auto [key, value] = meta.item(i);
        const auto property = element->addChild("property");
        property->setAttribute("name", key);
        property->setAttribute("value", value);
    }
}

void ProjectXmlElements::writeProperty(Node& parent, const std::string& name, double value) {
    const auto property = parent.addChild("property");
    property->setAttribute("name", name);
    property->setAttribute("value", toString(value));
}

// Unlike the double overload, this one would accept a pointer such as a string literal, which
// converts to bool, so pass a real bool.
void ProjectXmlElements::writeProperty(Node& parent, const std::string& name, bool value) {
    const auto property = parent.addChild("property");
    property->setAttribute("name", name);
    property->setAttribute("value", toString(value));
}

// Shares the element name with writeTransform but puts the matrix into the element's own text, a
// form readTransform also accepts when there are no part children.
void ProjectXmlElements::writeMatrixTransform(Node& parent, const Matrix4x4& matrix) {
    parent.addChild("transform", toString(matrix));
}

bool ProjectXmlElements::readMatrix(const Node& node, Matrix4x4& matrix) {
    return fromString(node.text, matrix);
}

// Writes only the parts whose flag is set. Callers should check that there is one, as
// writeChunkElement does: with no children, readTransform would take the element's empty text for
// a matrix.
void ProjectXmlElements::writeTransform(Node& parent, const ChunkTransform& transform) {
    const auto element = parent.addChild("transform");
    if (transform.hasRotation) {
        element->addChild("rotation", toString(transform.rotation_));
    }
    if (transform.hasTranslation) {
        element->addChild("translation", toString(transform.translation_));
    }
    if (transform.hasScale) {
        element->addChild("scale", toStringScientific(transform.scale_));
    }
}

// A matrix child is applied first and the separate parts afterwards, so a scale child next to a
// matrix replaces the scale taken from it. Use the transform only when the result is true: if the
// rotation parses and the translation does not, the rotation has already been stored. readChunk
// passes a fresh object and drops it on failure.
bool ProjectXmlElements::readTransform(const Node& node, ChunkTransform& transform) {
    const auto matrix = node.findChild("matrix");
    const auto rotation = node.findChild("rotation");
    const auto translation = node.findChild("translation");
    const auto scale = node.findChild("scale");
    if (matrix) {
        Matrix4x4 m;
        if (!fromString(matrix->text, m)) {
            return false;
        }
        transform.setMatrix(m);
    } else if (!rotation && !translation && !scale) {
        // The oldest form: the element's own text is the whole similarity.
        Matrix4x4 m;
        if (!fromString(node.text, m)) {
            return false;
        }
        transform.setMatrix(m);
        return true;
    }
    if (rotation) {
        Matrix3x3 r;
        if (!fromString(rotation->text, r)) {
            return false;
        }
        transform.rotation_ = r;
        transform.hasRotation = true;
    }
    if (translation) {
        vector3<double> t;
        if (!fromString(translation->text, t)) {
            return false;
        }
        transform.translation_ = t;
        transform.hasTranslation = true;
    }
    if (scale) {
        double s = 0;
        if (!fromString(scale->text, s)) {
            return false;
        }
        transform.scale_ = s;
        transform.hasScale = true;
    }
    return true;
}

void ProjectXmlElements::writeRegion(Node& parent, const Region& region) {
    Matrix3x3 rows;
    for (int j = 0; j < 3; ++j) {
        // Length of column j, one axis of the region. It is divided out below, so a scale held in
        // the rotation is not written.
        const double length =
            std::sqrt(region.rot(0, j) * region.rot(0, j) + region.rot(1, j) * region.rot(1, j) +
                      region.rot(2, j) * region.rot(2, j));
        for (int i = 0; i < 3; ++i) {
            // Column j becomes row j of the file. A column (0, 2, 0) has length 2 and is written
            // as 0 1 0; a zero column is written as zeros, which avoids a division by zero.
            rows(j, i) = length > 0 ? region.rot(i, j) / length : 0.0;
        }
    }
    const auto element = parent.addChild("region");
    element->addChild("center", toString(region.center));
    element->addChild("size", toString(region.size));
    element->addChild("R", toString(rows));
}

// Replaces the whole region: a part missing from the element gets its starting value here,
// identity for the rotation, and not what the caller's region held. If a child is repeated, the
// last one that parses counts.
void ProjectXmlElements::readRegion(const Node& node, Region& region) {
    Matrix3x3 rows = Matrix3x3::identity();
    vector3<double> center;
    vector3<double> size;
    for (size_t i = 0; i < node.childCount(); ++i) {
        const auto child = node.child(i);
        // A text without its numbers leaves the value as it was before that child.
        if (child->name == "center") {
            vector3<double> v;
            if (fromString(child->text, v)) {
                center = v;
            }
        } else if (child->name == "size") {
            vector3<double> v;
            if (fromString(child->text, v)) {
                size = v;
            }
        } else if (child->name == "R") {
            Matrix3x3 m;
            if (fromString(child->text, m)) {
                rows = m;
            }
        }
    }
    Region result;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Turns the rows of the file back into columns, so rows(0, 1) ends up in rot(1, 0).
            result.rot(r, c) = rows(c, r);
        }
    }
    result.center = center;
    result.size = size;
    region = result;
}

void ProjectXmlElements::writeCrs(Node& parent, const CoordinateSystem& crs) {
    // An invalid system writes no element, so on reading the chunk's system is not set from the
    // file.
    if (crs.isValid()) {
        parent.addChild("reference", crs.wkt());
    }
}

bool ProjectXmlElements::readCrs(const Node& node, CoordinateSystem& crs) {
    if (node.text.empty()) {
        return false;
    }
    // Parsed into a local object so that the caller's system is unchanged when init fails.
    // readChunk does not count false as a failed read and simply keeps the system the chunk has.
    CoordinateSystem parsed;
    if (!parsed.init(node.text)) {
        return false;
    }
    crs = parsed;
    return true;
}

}  // namespace orb
