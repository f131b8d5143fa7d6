#pragma once

// Vector shapes of a frame: points, polylines and polygons in layers (ShapeGroup), all in one
// coordinate system, kept in the archive "shapes.zip" (a single stored "doc.xml", root "shapes").
// A frame's shapes hold no more than one shape file brings in (ShapeLimits,
// formats/shapes/shape_features.h): a document past those bounds is refused when read, and shapes
// past them are not written. A save writes labels and vertices from where they are held, so it
// costs no copy of a long label or vertex list (a save under a new name copies the shapes first,
// sharing the groups' labels).
//
// Threads: two process-wide mutexes serve every Shapes and ShapeGroup: the shapes mutex guards
// the shape and group lists and indices and the default and active references; the group mutex
// guards every group's label (taken after the shapes mutex, never before). No listener is called,
// no group created and no self reference taken while the shapes mutex is held. The fields of
// Shape, a group's id, enabled and selected, the id counters, the coordinate system, the flags
// and the path are not guarded: edits run on one thread at a time (loads may come from any).

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/model/frame_component.h"
#include "document/model/signal.h"
#include "formats/shapes/shape_features.h"
#include "foundation/vector.h"
#include "foundation/xml_document.h"

namespace orb {

class Chunk;
class MetaData;
class ZipReader;
class ShapeGroup;

// One shape: a plain record held by shared pointer; users change its fields directly, then set
// the component modified and call Shapes::notifyModified themselves.
class Shape {
  public:
    enum Type : std::int32_t { Point = 0, Polyline = 1, Polygon = 2 };
    enum BoundaryType : std::int32_t { NoBoundary = 0, InnerBoundary = 1, OuterBoundary = 2 };

    explicit Shape(std::int32_t id) : id(id) {}

    void setSelected(bool value) { selected = value; }
    // The x and y of every vertex in order.
    std::vector<vector2<double>> vertices() const;
    // Replaces the vertices; has_z unchanged.
    void setVertices(const std::vector<vector3<double>>& points);
    // Replaces the vertices by (x, y, 0) and clears has_z.
    void setVertices(const std::vector<vector2<double>>& points);

    std::int32_t id;
    bool selected = false;
    Type type = Point;
    BoundaryType boundary = NoBoundary;
    std::vector<vector3<double>> vertexList;  // in the component's coordinate system
    bool has_z = false;                       // false: z kept in memory but not stored
    std::string label;
    std::weak_ptr<ShapeGroup> group;
};

// A layer of shapes. Always held by shared pointer.
class ShapeGroup : public std::enable_shared_from_this<ShapeGroup> {
  public:
    ShapeGroup(const std::weak_ptr<Shapes>& owner, std::int32_t id);

    // The label, under the group mutex.
    std::string label() const;
    // The label as held, shared, under the group mutex: it stays as it is when the label is set
    // anew, and costs no copy of a label that may run to hundreds of megabytes (a description
    // imported as a layer). Never null.
    std::shared_ptr<const std::string> sharedLabel() const;
    // Sets the label under the group mutex, then notifies the group listeners.
    void setLabel(std::string label);
    // The same with a label held elsewhere too (another group's sharedLabel); null sets "".
    void setLabel(std::shared_ptr<const std::string> label);
    // Whether the label is `text`, compared under the group mutex without copying it.
    bool hasLabel(const std::string& text) const;
    bool enabled() const { return enabled_.load(); }
    // Sets the visibility and notifies (also when unchanged).
    void setEnabled(bool enabled);
    void setSelected(bool value) { selected = value; }

    // Calls every group listener with this group unless notifications are blocked.
    void notifyModified();
    // Sets the blocked flag; returns the previous value.
    bool blockNotifications(bool block) { return blocked_.exchange(block); }
    bool notificationsBlocked() const { return blocked_.load(); }

    // Whether the live owner's active (default) group is this one; false without an owner.
    bool isActive() const;
    bool isDefault() const;
    std::shared_ptr<Chunk> chunk() const;
    std::shared_ptr<Shapes> owner() const { return owner_.lock(); }

    // The process-wide list of group listeners, called in connection order.
    static sigslot::signal1<ShapeGroup*>& modifiedSignal();

    std::int32_t id;
    bool selected = false;

  private:
    std::shared_ptr<const std::string> label_;  // guarded by the group mutex; never null
    std::atomic<bool> enabled_{true};
    std::weak_ptr<Shapes> owner_;
    std::atomic<bool> blocked_{false};
};

// The shapes component. Always made through std::make_shared: creating a group needs the
// component's own shared pointer (std::bad_weak_ptr otherwise).
class Shapes : public ShapesSlot, public std::enable_shared_from_this<Shapes> {
  public:
    // Shapes (points, polylines, polygons) of one group.
    using Counts = std::array<std::uint64_t, 3>;
    // Min x, min y, max x, max y.
    using Bounds = std::array<double, 4>;

    // Empty, loaded and modified: no shapes or groups, next ids 0 (shapes) and 1 (groups), the
    // local coordinate system, empty metadata.
    Shapes();
    // The same bound to the archive at `path`, neither loaded nor modified; reads nothing.
    explicit Shapes(const std::string& path);
    ~Shapes() override;

    // --- Lifecycle (FrameComponent) ---
    // Reads the archive unless loaded. The whole document is checked before anything changes:
    // a failed load leaves the content, flags and counters as they were.
    // Fails: false when the archive cannot be opened, "doc.xml" is missing, empty or does not
    // parse, the root is not "shapes", "params" is missing, "groups" or "shapes" lacks "next_id",
    // a group or shape lacks "id", a shape names a group that does not exist, or the document
    // passes the bounds (readDocument); loadFailure then says why, naming the entry.
    [[nodiscard]] bool load(const ProgressCallback& progress) override;
    std::string loadFailure() const override;
    bool isLoaded() const override { return loaded_.load(); }
    std::string archivePath() const override;
    bool isModified() const { return modified_.load(); }
    void setModified(bool modified) { modified_ = modified; }
    std::uint64_t modifiedDataSize() const override { return modified_ ? 1 : 0; }
    std::uint64_t dataSize() const override { return 1; }
    // Writes the archive unless `path` is the own path and nothing changed. A component never
    // loaded is read first (its content is in its archive); when that fails nothing is written.
    // Fails: false; path, flags and any archive at `path` unchanged. Shapes past the bounds
    // (boundsRefusal) are refused before any file is made, the reason noted as
    // "<path>: <boundsRefusal>" (noteOutputFailure, foundation/output_file.h).
    [[nodiscard]] bool writeArchive(const std::string& path,
                                    const ProgressCallback& progress) override;
    // A new loaded, modified, unbound component with the same groups, shapes, active group,
    // coordinate system and metadata (selection not copied). A component never loaded is read
    // first. Fails: disk_io_error "Can't read project: <path>" when that read fails.
    std::shared_ptr<FrameComponent> copy(const ProgressCallback& progress) const override;
    // copy, then its writeArchive(path). Fails: null (this component unchanged).
    std::shared_ptr<FrameComponent> save(const std::string& path,
                                         const ProgressCallback& progress) const override;
    std::shared_ptr<Chunk> chunk() const;
    std::shared_ptr<MetaData> meta() const { return meta_; }

    // --- The document of the archive, also carried inside zipped projects ---
    // "doc.xml" as the archive stores it (root "shapes"): the coordinate system, the groups but
    // the default one, the shapes with their vertices, written to `out` as it goes
    // (XMLStreamWriter), labels and vertices from where they are held, so that it costs a few
    // kilobytes whatever the shapes hold.
    // Reads the content as held: a component never loaded holds none of it (load first).
    // Fails: false once the stream goes bad (the rest is then not written), and false with
    // nothing written and the stream failed when the content passes the bounds
    // (boundsRefusal), which no read would take back.
    [[nodiscard]] bool writeDocument(std::ostream& out);
    // Why the content passes the bounds of one frame's shapes, the bounds of one shape file
    // (ShapeLimits, formats/shapes/shape_features.h): more shapes or groups than features, more
    // vertices, more label bytes than attribute bytes (each label counted as an attribute);
    // "more than 5000000 vertices, the most one frame's shapes hold". "" within them. With
    // `added`, of the content once its shapes are added as an import adds them (each joining
    // the group of its group's label, made when there is none).
    std::string boundsRefusal(const ShapeLimits& limits = ShapeLimits(),
                              const Shapes* added = nullptr);
    // That text as a string (a zipped project's member).
    // Fails: std::runtime_error with boundsRefusal's reason (nothing written).
    std::string documentText();
    // Replaces the content by such a document, the entry `entry` of the open archive (the
    // component's own "doc.xml", a zipped project's member), read shape by shape within the XML
    // limits (readXMLEntryRecords, formats/zip/xml_entry.h) and checked whole first (as load);
    // the flags and the path stay as they are. Parsed on success.
    // The document is held to `limits` as an import is (boundsRefusal) before anything is made
    // of a shape, a group or a vertex text.
    // Fails: nothing changed, for the documents load refuses: the XML layer's status (Unreadable,
    // Malformed, OverLimit), OverLimit for a document past `limits`, or Malformed for a document
    // that holds no shapes as load takes them; `message` then names the entry and why.
    [[nodiscard]] XMLReadStatus readDocument(ZipReader& zip, const std::string& entry,
                                             std::string* message = nullptr,
                                             const ShapeLimits& limits = ShapeLimits());

    // --- Notifications ---
    bool blockNotifications(bool block) { return blocked_.exchange(block); }
    bool notificationsBlocked() const { return blocked_.load(); }
    // Calls every shapes listener with this component unless blocked.
    void notifyModified();
    // The process-wide list of shapes listeners, called in connection order.
    static sigslot::signal1<Shapes*>& modifiedSignal();

    // --- Coordinate system (no lock; setCrs neither marks modified nor notifies) ---
    CoordinateSystem crs() const { return crs_; }
    void setCrs(const CoordinateSystem& crs) { crs_ = crs; }

    // --- Queries (snapshots taken under the shapes mutex) ---
    std::vector<std::shared_ptr<Shape>> shapes() const;
    std::vector<std::shared_ptr<ShapeGroup>> groups() const;
    std::shared_ptr<Shape> shape(std::int32_t id) const;
    std::shared_ptr<ShapeGroup> group(std::int32_t id) const;
    // The first group in list order with exactly this label; null when none.
    std::shared_ptr<ShapeGroup> findGroup(const std::string& label) const;
    // The shapes (groups) found for the ids, in ascending id order.
    std::vector<std::shared_ptr<Shape>> shapesById(const std::set<std::int32_t>& ids) const;
    std::vector<std::shared_ptr<ShapeGroup>> groupsById(const std::set<std::int32_t>& ids) const;
    std::set<std::int32_t> selectedShapeIds() const;
    std::set<std::int32_t> selectedGroupIds() const;
    // Per group id (shapes of a live group only) the counts by type.
    std::map<std::int32_t, Counts> countsByGroup() const;
    Counts counts() const;
    // The 2D box of all vertices (z ignored); without vertices min is the largest double and max
    // its negative.
    Bounds bounds() const;
    std::int32_t nextShapeId() const { return nextShapeId_.load(); }
    std::int32_t nextGroupId() const { return nextGroupId_.load(); }

    // --- Groups ---
    // The default group (id 0, "No Layer"), created and put first when missing; neither marks
    // modified nor notifies the component.
    std::shared_ptr<ShapeGroup> defaultGroup();
    // The group that receives new shapes: the default group when none was set or it is gone.
    std::shared_ptr<ShapeGroup> activeGroup();
    // Makes the group (null: the default group) active; marks modified and notifies unless it is
    // the group already stored as active.
    void setActiveGroup(const std::shared_ptr<ShapeGroup>& group);
    // The group with that id, created when missing (appended); raises nextGroupId to id + 1.
    // Neither marks modified nor notifies.
    std::shared_ptr<ShapeGroup> addGroupWithId(std::int32_t id);
    // A new group with the next group id; marks modified and notifies.
    std::shared_ptr<ShapeGroup> addGroup();
    // Rebuilds the group list in this id order (ids without a group dropped).
    void reorderGroups(const std::vector<std::int32_t>& ids);
    // Removes the groups (never the default group). Their shapes move to the default group, or
    // are removed when `removeShapes`; an active group removed makes the default group active.
    // Marks modified and notifies once.
    void removeGroups(const std::set<std::int32_t>& ids, bool removeShapes);
    void removeGroup(std::int32_t id) { removeGroups({id}, false); }

    // --- Shapes ---
    // A new shape with the id in the active group (an index entry with the same id is replaced;
    // the list then holds both); raises nextShapeId to id + 1; marks modified and notifies.
    std::shared_ptr<Shape> addShapeWithId(std::int32_t id);
    std::shared_ptr<Shape> addShape();
    // Removes the shapes of the ids (others ignored); marks modified and notifies.
    void removeShapes(const std::set<std::int32_t>& ids);
    void removeShape(std::int32_t id) { removeShapes({id}); }

  private:
    bool readArchive();
    // Empties the lists, indices and group references and resets the id counters.
    void clearContent();
    void bindPath(const std::string& path);
    void reorderGroupsLocked(const std::vector<std::int32_t>& ids);
    void raise(std::atomic<std::int32_t>& counter, std::int32_t id);

    std::vector<std::shared_ptr<Shape>> shapes_;  // creation order
    std::map<std::int32_t, std::shared_ptr<Shape>> shapeIndex_;
    std::vector<std::shared_ptr<ShapeGroup>> groups_;
    std::map<std::int32_t, std::shared_ptr<ShapeGroup>> groupIndex_;
    std::weak_ptr<ShapeGroup> defaultGroup_;
    std::weak_ptr<ShapeGroup> activeGroup_;
    std::atomic<std::int32_t> nextShapeId_{0};
    std::atomic<std::int32_t> nextGroupId_{1};
    CoordinateSystem crs_;
    std::shared_ptr<MetaData> meta_;
    std::string path_;
    std::atomic<bool> loaded_{true};
    std::atomic<bool> modified_{true};
    std::atomic<bool> blocked_{false};
    mutable std::mutex loadFailureMutex_;
    std::string loadFailure_;  // guarded by loadFailureMutex_
};

}  // namespace orb
