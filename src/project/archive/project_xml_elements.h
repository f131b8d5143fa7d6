#pragma once
// The element readers and writers of the project XML documents (document, chunk and frame
// "doc.xml"): property lists and metadata, chunk transform, region and settings, calibrations and
// their covariances, sensors with their planes and antenna, camera groups and cameras, the photos
// of a frame, markers with their projections, and scale bars. `ProjectXml` (project_xml.h) derives
// from this class and adds the documents themselves, so every operation here is also callable as
// `ProjectXml::name`.
//
// Tree: writers append new elements under the parent node they are given
// (XMLDocument::Node::addChild) and never fail; readers get the node of the element itself and
// look attributes and children up by exact, case-sensitive name.
//
// Text forms (classic "C" locale, foundation/text_form.h): integers decimal; doubles in attributes
// and calibration terms with 17 significant digits, floats (projection coordinates) with 8;
// vectors and matrices in element texts as numbers in scientific notation with 16 digits after
// the point, one blank between, row by row; booleans written "true" / "false" and read as true
// exactly for "yes", "true" and "1". Text that is not a number reads as 0.
//
// Reading rules: a missing optional attribute or child takes its default, unknown elements and
// attributes are ignored. Readers that return bool return false only when a required key
// attribute ("id", "next_id", "camera_id", "marker_id") is missing or names no object, or when a
// key is already taken in the chunk (a file with duplicate keys); the enclosing chunk or frame
// reader then gives up, keeping what was created so far. Counters read from "next_id" never move
// below one past the largest key read, so a damaged counter cannot lead to duplicate keys.
//
// Type words of Calibration::Type ("type" attributes of planes and calibrations): 0 "ideal",
// 1 "frame", 2 "fisheye", 3 "equisolid_fisheye", 4 "spherical", 5 "transverse_spherical",
// 6 "cylindrical", 7 "transverse_cylindrical". (Files of earlier versions have no word for types
// 0 and 3; such elements read as frame.)
//
// Threads: the class is stateless (only the process-wide absolutePaths flag, atomic). Readers and
// writers take no lock of their own: they run inside the chunk or frame reader and writer, which
// hold the object's loading lock or work on objects no other thread sees yet; the document model
// accessors they call take the locks of the objects they touch. A node tree is used by one
// thread at a time.
// Fails: readers report by result as described on each; nothing throws except std::bad_alloc.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "camera/calibration.h"
#include "camera/calibration_covariance.h"
#include "crs/coordinate_system.h"
#include "document/model/region.h"
#include "document/photos/meta_data.h"
#include "foundation/matrix.h"
#include "foundation/vector.h"
#include "foundation/xml_document.h"

namespace orb {

struct Accuracies;
struct Antenna;
struct CameraReference;
class CameraGroup;
class Chunk;
class Frame;
class FrameBase;

class ProjectXmlElements {
  public:
    using Node = XMLDocument::Node;

    // When set, photo paths in frame documents are written as stored (absolute) instead of
    // relative to the frame archive's folder. Process-wide, false at start; the save-project
    // task sets it before a project is written.
    static std::atomic<bool> absolutePaths;

    // ---------------------------------------------------------------------------------------
    // Small parsing helpers, shared with the loader of zipped projects.

    // The attribute as an integer, double or boolean; defaultValue when absent; text that is not
    // a number reads as 0 (a boolean as false unless "yes", "true" or "1").
    static int intAttribute(const Node& node, const std::string& name, int defaultValue);
    static double doubleAttribute(const Node& node, const std::string& name, double defaultValue);
    static float floatAttribute(const Node& node, const std::string& name, float defaultValue);
    static bool boolAttribute(const Node& node, const std::string& name, bool defaultValue);

    // The type word of a projection type (table above); empty for a value outside 0 to 7.
    static std::string typeWord(Calibration::Type type);
    // The type of a word. Fails: false (type untouched) for a word outside the table.
    [[nodiscard]] static bool typeFromWord(const std::string& word, Calibration::Type& type);

    // The name of a covariance parameter id ("f", "cx", "cy", "b1", "b2", "k1".."k4",
    // "p1".."p4", "s1", "s2" for 0 to 14); empty for other ids.
    static std::string parameterName(std::uint32_t id);
    // The id of a parameter name (case-sensitive). Fails: false (id untouched) for another name.
    [[nodiscard]] static bool parameterFromName(const std::string& name, std::uint32_t& id);

    // ---------------------------------------------------------------------------------------
    // Property lists and metadata.

    // Sets every "property" child of the node with a non-empty "name" and a "value" attribute
    // into the map, an empty value too (a later one replaces an earlier one); other children
    // are ignored.
    static void readProperties(const Node& node, MetaData& meta);
    // The same, for a "meta" element.
    static void readMeta(const Node& node, MetaData& meta) { readProperties(node, meta); }
    // Collects the "property" children with non-empty name and value into a name-to-value map
    // (a later one replaces an earlier one); the map is not cleared first.
    static void readSettings(const Node& node, std::map<std::string, std::string>& values);
    // Appends "meta" with one "property" (name = key, value = value) per entry in ascending key
    // order; nothing for an empty map.
    static void writeMeta(Node& parent, const MetaData& meta);
    // Appends "property" with "name" then "value": the double with 17 significant digits, or
    // "true" / "false". (No text overload: a text value goes through writeMeta.)
    static void writeProperty(Node& parent, const std::string& name, double value);
    static void writeProperty(Node& parent, const std::string& name, bool value);
    static void writeProperty(Node& parent, const std::string& name, const char* value) = delete;
    static void addDoubleProperty(Node& parent, const std::string& name, double value) {
        writeProperty(parent, name, value);
    }
    static void addBoolProperty(Node& parent, const std::string& name, bool value) {
        writeProperty(parent, name, value);
    }

    // ---------------------------------------------------------------------------------------
    // Transforms, region, coordinate system and chunk settings.

    // Appends "transform" whose text is the sixteen numbers of the matrix.
    static void writeMatrixTransform(Node& parent, const Matrix4x4& matrix);
    // Reads sixteen numbers from the node's own text. Fails: false when there are fewer (the
    // target may then hold part of them and must not be used).
    [[nodiscard]] static bool readMatrix(const Node& node, Matrix4x4& matrix);
    [[nodiscard]] static bool readMatrixTransform(const Node& node, Matrix4x4& matrix) {
        return readMatrix(node, matrix);
    }
    // Appends "transform" (always) with "rotation" (nine numbers), "translation" (three) and
    // "scale" (one, scientific) for the parts whose presence flag is set, in that order.
    static void writeTransform(Node& parent, const ChunkTransform& transform);
    // Reads a "transform" element into a target the caller initialised (identity, no flags):
    // a "matrix" child (sixteen numbers, decomposed with ChunkTransform::setMatrix), then
    // "rotation", "translation" and "scale" children, each overriding its value and setting its
    // flag; with none of the four, the element's own text as a 4x4 matrix.
    // Fails: false when a child (or text) that is present lacks numbers; the target is then
    // partly filled and must be discarded.
    [[nodiscard]] static bool readTransform(const Node& node, ChunkTransform& transform);
    // Appends "region" with "center", "size" and "R"; row j of R is column j of the rotation
    // scaled to unit length (a zero column gives a zero row).
    static void writeRegion(Node& parent, const Region& region);
    // Reads "center", "size" and "R" (later children override earlier ones; a text without all
    // its numbers is skipped); rotation = transpose of R. Starts from the identity rotation,
    // zero centre and zero size, and always replaces the whole region. Never fails.
    static void readRegion(const Node& node, Region& region);
    // Appends "reference" whose text is the WKT of the coordinate system, when it is valid.
    static void writeCrs(Node& parent, const CoordinateSystem& crs);
    // Reads a chunk "reference" element. Fails: false (crs untouched) when its text is empty or
    // CoordinateSystem::init rejects it.
    [[nodiscard]] static bool readCrs(const Node& node, CoordinateSystem& crs);
    // Appends the chunk's "settings" element: master channel, image brightness, the accuracies
    // in their compact property form, then "cir_calibration" and "color_transform" when the
    // chunk has them.
    static void writeSettings(Node& parent, const Chunk& chunk);
    // Appends to a settings element the chunk's "cir_calibration" and "color_transform" (the
    // formula with its levels and the colour ramp), each only when the chunk has one.
    static void writeColorSettings(Node& settings, const FrameBase& base);
    // Applies a "settings" element to the chunk: the properties in their fixed order, the older
    // "camera_shift" (antenna reference of every sensor), "cir_calibration" (fewer than nine
    // coefficients leave the identity) and "color_transform" (ramp entries whose colour is not
    // "#rrggbb" are skipped). Master channel, brightness, CIR calibration and colour transform go
    // through the chunk's setters (each marks the chunk modified and announces its code); the
    // accuracies are stored on the chunk's FrameBase directly, so they alone mark nothing
    // modified and announce nothing. Never fails.
    static void applySettings(const Node& node, Chunk& chunk);
    // Applies the accuracy keys of a settings map in this fixed order, whatever the order in the
    // file: "accuracy_tiepoints"; "accuracy_cameras", then its "_xy", "_x", "_y", "_z";
    // "accuracy_cameras_ypr", then "_pr", "_yaw", "_pitch", "_roll"; "accuracy_markers", then its
    // "_xy", "_x", "_y", "_z"; "accuracy_scalebars"; "accuracy_projections". Each sets only the
    // values it names, so a key for fewer axes overrides one for more; absent keys change
    // nothing. The loader of zipped projects applies its settings through it too.
    static void applyAccuracySettings(const std::map<std::string, std::string>& values,
                                      Accuracies& accuracies);
    // Gives every sensor of the chunk the antenna reference that undoes a camera shift or offset
    // given as a location and the rotation matrix `a` (rows: the axes of the antenna frame):
    // location -a (x, y, z), rotation mat2ypr(a); each antenna is then fixed.
    static void setAntennaReferences(Chunk& chunk, const Matrix3x3& a,
                                     const vector3<double>& location);

    // ---------------------------------------------------------------------------------------
    // Calibrations.

    // Appends "calibration" in the fx form: "type" (for types with a word), "class" (when not
    // empty), "resolution", "fx" = f + b1, "fy" = f, "cx" = width/2 + cx, "cy" = height/2 + cy,
    // then "skew" (b2), "k1".."k4", "p1" (holding p2), "p2" (holding p1), "p3", "p4", "s1",
    // "s2", each when not zero (NaN counts as not zero).
    static void writeCalibration(Node& parent, const Calibration& calibration,
                                 const std::string& calibrationClass);
    // Fills the whole record from a calibration element in the fx or the f form: type from
    // "type" (no or an unknown word: frame), size from "width"/"height" children or
    // "resolution" (which wins), f defaulting from type and size, every other term 0, radius
    // limit 1e9, distortion on, residual correction off. Never fails.
    static void readCalibration(const Node& node, Calibration& calibration);
    // Appends "covariance" with "params" (names joined by blanks) and "coeffs" (scientific
    // numbers); nothing for an empty parameter list.
    static void writeCovariance(Node& parent, const CalibrationCovariance& covariance);
    // Reads "params" and "coeffs". Fails: false, record untouched, when either child is
    // missing, a name is not a parameter name, or the coefficients are not exactly the
    // params x params matrix.
    [[nodiscard]] static bool readCovariance(const Node& node, CalibrationCovariance& covariance);

    // ---------------------------------------------------------------------------------------
    // Reference attributes ("x", "y", "z", "yaw", "pitch", "roll" and the accuracies).

    // What a reference element held.
    struct ReferencePresence {
        bool location = false;          // one of x, y, z
        bool altitude = false;          // z (a camera position without it has no altitude)
        bool rotation = false;          // one of yaw, pitch, roll
        bool locationAccuracy = false;  // one of accuracy, sxyz, sxy, sx, sy, sz
        bool rotationAccuracy = false;  // one of sypr, spr, syaw, spitch, sroll
    };
    // Sets "x", "y", "z" to a location, or "yaw", "pitch", "roll" to a rotation, each with 17
    // significant digits (toString), which read back as the same double.
    static void writeXyz(Node& node, const vector3<double>& location);
    // A camera reference's location: "x", "y", "z", or "x" and "y" alone for a position
    // without an altitude, which a reader takes back as one (ReferencePresence::altitude).
    static void writeCameraLocation(Node& node, const CameraReference& reference);
    static void writeYpr(Node& node, const vector3<double>& rotation);
    // Location accuracy in its compact form: "sx", "sy", "sz" when x and y differ; else "sxy"
    // and "sz" when y and z differ; else "sxyz" (NaN counts as differing).
    static void writeLocationAccuracy(Node& node, const vector3<double>& accuracy);
    // Rotation accuracy: "syaw", "spitch", "sroll" when pitch and roll differ; else "syaw" and
    // "spr" when pitch and yaw differ; else "sypr".
    static void writeRotationAccuracy(Node& node, const vector3<double>& accuracy);
    // Appends a "reference" element holding the camera reference: location and rotation when
    // the reference has them (a location without an altitude as "x" and "y" alone), the
    // accuracies it has (in their compact forms) and "enabled". Callers decide whether a
    // reference is worth writing at all.
    static void writeCameraReference(Node& parent, const CameraReference& reference);
    // Reads the attribute set: location and rotation only when one of their attributes is
    // present (missing ones 0); accuracies in the order accuracy, sxyz, sxy, sx, sy, sz and
    // sypr, spr, syaw, spitch, sroll, each setting only the values it names (others keep what
    // they held). Never fails. The loader of zipped projects reads its references through it
    // too, so both formats apply one set of rules.
    static ReferencePresence readReferenceAttributes(const Node& node, vector3<double>& location,
                                                     vector3<double>& rotation,
                                                     vector3<double>& locationAccuracy,
                                                     vector3<double>& rotationAccuracy);

    // ---------------------------------------------------------------------------------------
    // Sensors.

    // Appends "sensors" ("next_id", one "sensor" per sensor in chunk order). Every plane keeps
    // what it holds: type, size, pixel size, focal length and fixed flag (for every type), band
    // names, initial and adjusted calibrations (the adjusted one as stored, also on a fixed
    // plane), plane rotation (sensors of two or more planes), covariance; "antenna" unless empty.
    static void writeSensors(Node& parent, const Chunk& chunk);
    // Appends a sensor's "antenna" element (location, rotation, reference with its accuracies,
    // the "fixed" property); nothing for an empty antenna (Antenna::isEmpty).
    static void writeAntenna(Node& parent, const Antenna& antenna);
    // Reads every "sensor" child, then sets the next sensor key to "next_id" (never below one
    // past the largest key). Fails: false without "next_id" or when a sensor fails.
    [[nodiscard]] static bool readSensors(const Node& node, Chunk& chunk);
    // Creates and fills one sensor. Fails: false without "id" or when the key is taken.
    [[nodiscard]] static bool readSensor(const Node& node, Chunk& chunk);

    // ---------------------------------------------------------------------------------------
    // Camera groups, cameras and photos.

    // Appends the chunk's "cameras": "next_id", "next_group_id", one "group" per group (each
    // holding the "camera" elements of its cameras), then the cameras without a group.
    static void writeCameras(Node& parent, const Chunk& chunk);
    // Appends one "group": "id" (the text given: the zipped-project writer numbers groups its
    // own way), "label" and, for a folder or a station, "type". Returns it, to hold the group's
    // cameras.
    static std::shared_ptr<Node> writeCameraGroup(Node& parent, const CameraGroup& group,
                                                  const std::string& id);
    // Reads groups and cameras, then sets the next camera key and the next group key from
    // "next_id" and "next_group_id" (never below one past the largest key read).
    // Fails: false without "next_id" or when a camera or group fails.
    [[nodiscard]] static bool readCameras(const Node& node, Chunk& chunk);
    // Creates a group and reads its cameras. Fails: false without "id", when the key is taken
    // or when one of its cameras fails.
    [[nodiscard]] static bool readCameraGroup(const Node& node, Chunk& chunk);
    // Creates and fills one camera in the group (empty for none), its notifications blocked
    // meanwhile. Fails: false without "id" or when the key is taken.
    [[nodiscard]] static bool readCamera(const Node& node, Chunk& chunk,
                                         const std::shared_ptr<CameraGroup>& group);
    // Appends the frame's "cameras": one "camera" ("camera_id") per frame camera with one
    // "photo" per plane that has one ("plane" when the sensor has two or more planes, "path"
    // relative to the folder of frameArchivePath unless absolutePaths is set, "layer" when
    // above 0, "meta"). Nothing for a frame without cameras.
    static void writeFrameCameras(Node& parent, const Frame& frame,
                                  const std::string& frameArchivePath);
    // Reads the photos of the frame's cameras; paths resolved against Frame::path.
    // Fails: false for a "camera" without "camera_id" or with a key the frame does not hold;
    // photos installed before stay.
    [[nodiscard]] static bool readFrameCameras(const Node& node, Frame& frame);

    // ---------------------------------------------------------------------------------------
    // Markers, marker projections and scale bars.

    // Appends "markers" ("next_id", one "marker" per marker with "meta" and "reference");
    // nothing for a chunk without markers. The reference is written whenever it differs from a
    // new marker's (location, accuracy or a cleared enabled flag).
    static void writeMarkers(Node& parent, const Chunk& chunk);
    // Reads every "marker" child, then sets the next marker key (never below one past the
    // largest key). Fails: false without "next_id" or when a marker fails.
    [[nodiscard]] static bool readMarkers(const Node& node, Chunk& chunk);
    // Creates and fills one marker. Fails: false without "id" or when the key is taken.
    [[nodiscard]] static bool readMarker(const Node& node, Chunk& chunk);
    // Appends the frame's "markers": one "marker" ("marker_id") per frame marker with one
    // "location" per projection; nothing for a frame without markers.
    static void writeMarkerProjections(Node& parent, const Frame& frame);
    static void writeFrameMarkers(Node& parent, const Frame& frame) {
        writeMarkerProjections(parent, frame);
    }
    // Reads the projections. Fails: false for a "marker" without "marker_id" or with a key the
    // frame does not hold, and for a "location" without a camera key ("photo_id" wins over
    // "camera_id") or with one the frame does not hold; projections set before stay.
    [[nodiscard]] static bool readMarkerProjections(const Node& node, Frame& frame);
    [[nodiscard]] static bool readFrameMarkers(const Node& node, Frame& frame) {
        return readMarkerProjections(node, frame);
    }
    // Appends "scalebars" ("next_id", one "scalebar" per scale bar that has both end points,
    // with "endpoint", "meta" and "reference"); nothing for a chunk without scale bars. The
    // reference is written whenever it differs from a new scale bar's.
    static void writeScalebars(Node& parent, const Chunk& chunk);
    // Reads every "scalebar" child, then sets the next scale bar key (never below one past the
    // largest key). Fails: false without "next_id" or when a scale bar fails.
    [[nodiscard]] static bool readScalebars(const Node& node, Chunk& chunk);
    // Creates one scale bar between exactly two marker end points, else exactly two camera end
    // points. Fails: false without "id", when the key is taken, without such a pair, or when an
    // end point names no marker or camera of the chunk.
    [[nodiscard]] static bool readScalebar(const Node& node, Chunk& chunk);
};

}  // namespace orb
